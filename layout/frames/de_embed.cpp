// Embedded content: "object", "embed", "noembed" and "script", the
// classification of an object by type and address, and the things an object
// can become (image, media object, plain-text object, frame window,
// placeholder).
#include <algorithm>
#include <cstddef>

#include "de_frames.h"

#include "cutils_str.h"
#include "de_draw.h"
#include "de_frames_text.h"
#include "de_frames_util.h"
#include "de_handlers.h"
#include "de_pagelist.h"
#include "de_process.h"
#include "de_request.h"
#include "de_utils.h"
#include "zdd_config.h"

namespace {

bool LowerEqual(char16_t a, char b) {
  if (a >= 'A' && a <= 'Z') a = char16_t(a + ('a' - 'A'));
  if (b >= 'A' && b <= 'Z') b = char(b + ('a' - 'A'));
  return a == char16_t(static_cast<unsigned char>(b));
}

}  // namespace

int32_t deTypeInList(const char16_t* type, const char* const* list) {
  if (!type || !list) return 0;
  for (; *list; ++list)
    if (zdi_CUtilsWStrStartsWithStr(type, *list)) return 1;
  return 0;
}

int32_t deUrlHasExtension(const char16_t* url, const char* const* list) {
  if (!url || !list) return 0;
  // The query does not belong to the name: "a.gif?x=1" names a GIF.
  size_t end = 0;
  while (url[end] && url[end] != u'?') ++end;
  for (; *list; ++list) {
    const char* ext = *list;
    size_t n = 0;
    while (ext[n]) ++n;
    if (n > end) continue;
    const char16_t* tail = url + end - n;
    size_t k = 0;
    while (k < n && LowerEqual(tail[k], ext[k])) ++k;
    if (k == n) return 1;
  }
  return 0;
}

// The page title step of the display engine (its header and the layout
// handlers' name an access-key constant each).
int32_t deSetPageTitle(DeContext* context);

namespace {

using deframes::Inside;
using deframes::IsNamed;
using deframes::OwnBlockBox;
using deframes::WaitForSubtree;

const char* const kMarkupTypes[] = {"text/html", "application/xhtml+xml", "application/vnd.wap.xhtml+xml", nullptr};

// While embedded content is laid out in one step the time slice does not
// end, and the layout counts as nested, so that frame pages met inside are
// queued instead of laid out in the middle of it.
class NestedStep {
 public:
  explicit NestedStep(DeContext* ctx) : ctx_(ctx), slice_(ctx->timeSliceMs), nesting_(ctx->layoutNesting) {
    ctx->timeSliceMs = 0;
    ++ctx->layoutNesting;
  }
  ~NestedStep() {
    ctx_->timeSliceMs = slice_;
    ctx_->layoutNesting = nesting_;
  }
  NestedStep(const NestedStep&) = delete;
  NestedStep& operator=(const NestedStep&) = delete;

 private:
  DeContext* ctx_;
  uint32_t slice_;
  uint32_t nesting_;
};

const char16_t* NonEmpty(const char16_t* v) { return v && *v ? v : nullptr; }

bool Hidden(const DeStyle* s) { return s && (s->layoutBits & kDeVisibilityMask) != 0; }

bool Usable(const DeDataNode* n) { return n && n->httpStatus == kDeHttpOk && n->body && n->length > 0; }

DeStyle* CurrentStyle(DeLayoutInfo* li) { return li->styleStack ? li->styleStack->style : nullptr; }

// Products of sizes from pages stay inside their 32-bit fields.
int32_t Scale(int32_t value, int32_t numerator, int32_t denominator) {
  if (denominator <= 0) return value;
  return deSat(int64_t(value) * int64_t(numerator) / int64_t(denominator));
}

// The candidate goes to the image handler; a handler that declines leaves
// the object to its other forms.
int32_t ShowImage(XMLNode* candidate, DeContext* ctx, int32_t* handled) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* saved = li->cursor;
  int32_t rc = deHandleImgElement(candidate, ctx);
  li->cursor = saved;
  if (rc == kDeHandlerDeclined) return 0;
  *handled = 1;
  return rc;
}

int32_t TryCandidate(XMLNode* c, DeContext* ctx, int32_t* handled) {
  const char16_t* type = deGetAttributeValue(c, "type");
  const char16_t* address = NonEmpty(deGetAttributeValue(c, "data"));
  if (!address) address = NonEmpty(deGetAttributeValue(c, "src"));
  const bool images = ctx->imageSuppression == 0;
  const bool media = ctx->objectSetting != 0 && images;
  int32_t rc = 0;
  if (type && address) {
    if (images && zdi_CUtilsWStrFindStr(type, "image/")) {
      if (deTypeInList(type, zdd_CfgGetImageTypes())) rc = ShowImage(c, ctx, handled);
    } else if (!zdi_CUtilsWStrFindStr(type, "text/plain")) {
      if (media && deTypeInList(type, zdd_CfgGetMediaTypes())) {
        rc = deLoadMediaObject(address, c, ctx);
        *handled = 1;
      } else if (deTypeInList(type, kMarkupTypes)) {
        rc = deLoadFrameDocument(address, c, ctx, handled);
      }
    } else {
      rc = deLayoutTextObject(address, c, ctx, handled);
    }
  }
  if (rc != 0 || *handled || !address) return rc;
  if (images && (deUrlHasExtension(address, zdd_CfgGetImageExtensions()) || zdi_CUtilsWStrStartsWithStr(address, "pict")))
    return ShowImage(c, ctx, handled);
  if (deUrlHasExtension(address, zdd_CfgGetTextExtensions())) return deLayoutTextObject(address, c, ctx, handled);
  if (media && deUrlHasExtension(address, zdd_CfgGetMediaExtensions())) {
    *handled = 1;
    return deLoadMediaObject(address, c, ctx);
  }
  if (IsNamed(c, "iframe") || deUrlHasExtension(address, zdd_CfgGetMarkupExtensions()))
    return deLoadFrameDocument(address, c, ctx, handled);
  return 0;
}

// The next candidate after `c`: a node inside the element with its name.
XMLNode* NextCandidate(XMLNode* c, XMLNode* element, XMLNode* after) {
  for (XMLNode* n = c->next; n && Inside(n, element, after); n = n->next)
    if (IsNamed(n, element->name)) return n;
  return nullptr;
}

// The ways a frame page may not be fetched: nested too deep, or naming its
// own page or a page it is shown in.
// (Frame pages nest at most kDeMaxFrameDepth deep below the top page: a
// page of frames that names itself or makes ever new frame pages would
// otherwise be fetched without end.)
bool FrameRefused(const DeContext* ctx, const char16_t* url) {
  uint32_t depth = 0;
  for (const DePageContext* p = ctx->currentPage; p; p = p->parent) {
    const char16_t* own = p->pageUrl ? p->pageUrl : p->contentNode ? p->contentNode->uri : nullptr;
    if (!own && p == ctx->topPage) own = deCurrentAddress(ctx);
    if (own && deframes::SameText(own, url, true)) return true;
    if (++depth > kDeMaxFrameDepth) return true;
  }
  return false;
}

DePageContext* FindFramePage(DeContext* ctx, const DeDataNode* node) {
  DePageContext* top = ctx->topPage;
  for (DePageContext* p = top ? top->next : nullptr; p; p = p->next) {
    const bool shows = p->contentNode == node || (p->firstDataRef && p->firstDataRef->node == node);
    if (shows && !p->frameBox) return p;
  }
  return nullptr;
}

// The area a frame page is laid out in: what is left of the layout area
// from where its frame window's content starts (x, y, width, height).
zdd_MMIRect FrameArea(const DeLayoutInfo* li) {
  return zdd_MMIRect{li->penX, li->lineTop, std::max(0, deSatSub(li->areaRight, li->penX)),
                     std::max(0, deSatSub(li->areaBottom, li->lineTop))};
}

// Removes a frame window that nothing will fill (the innermost open box).
void DropFrameWindow(DeContext* ctx, DeLayoutInfo* li, DeLayoutItem* window) {
  if (li->parentStack && li->parentStack->box == window) deDiscardBlockBox(ctx, li);
}

}  // namespace

int32_t deframes::LayOutContent(XMLNode* element, XMLNode* after, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  NestedStep step(ctx);
  int32_t rc = 0;
  XMLNode* n = element->next;
  while (rc == 0 && n && Inside(n, element, after)) {
    li->cursor = n;
    rc = deLayoutNode(n, li, ctx);
    if (rc == kDeSliceUsed) rc = 0;
    // Nothing inside waits: the whole element has arrived.
    li->resumeHandler = nullptr;
    XMLNode* c = li->cursor;
    if (!c) break;
    n = c->sequence > n->sequence ? c : n->next;
  }
  if (rc == 0) li->cursor = after;
  return rc;
}

void deDiscardBlockBox(DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (!li->parentStack || !li->parentStack->box) return;
  deRemoveSubWindow(1, ctx, li, li->parentStack);
  if (li->styleStack) li->styleStack->box = nullptr;
}

int32_t deHandleScript(XMLNode* element, DeContext* ctx) {
  XMLNode* after = nullptr;
  if (WaitForSubtree(element, deHandleScript, ctx, &after)) return kDeWait;
  if (deGetAttributeValue(element, "src"))
    ++ctx->externalScripts;
  else
    ++ctx->inlineScripts;
  deLayoutInfo(ctx)->cursor = after;
  return 0;
}

int32_t deHandleEmbed(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  int32_t handled = 0;
  const int32_t rc = deClassifyObject(element, ctx, &handled);
  li->cursor = element->next;
  if (rc != 0) return rc;
  li->embedHandled = handled ? 1 : 0;
  if (!handled && OwnBlockBox(element, li)) deDiscardBlockBox(ctx, li);
  li->cursor = element->next;
  return 0;
}

int32_t deHandleNoembed(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* after = nullptr;
  if (WaitForSubtree(element, deHandleNoembed, ctx, &after)) return kDeWait;
  int32_t rc = 0;
  if (!li->embedHandled) {
    rc = deframes::LayOutContent(element, after, ctx);
    li->embedHandled = 1;
  }
  li->cursor = after;
  return rc;
}

int32_t deHandleObject(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* after = nullptr;
  if (WaitForSubtree(element, deHandleObject, ctx, &after)) return kDeWait;
  int32_t handled = 0;
  int32_t rc = deClassifyObject(element, ctx, &handled);
  if (rc == 0 && !handled) rc = deLayoutObjectFallback(element, after, ctx);
  li->cursor = after;
  return rc;
}

int32_t deClassifyObject(XMLNode* element, DeContext* ctx, int32_t* handled) {
  *handled = 0;
  if (!element || element->kind != kXmlNodeElement) return kDeBadArgument;
  XMLNode* after = deGetNodeAfterSubtree(element);
  int32_t rc = 0;
  for (XMLNode* c = element; c && rc == 0 && !*handled; c = NextCandidate(c, element, after))
    rc = TryCandidate(c, ctx, handled);
  return rc;
}

int32_t deLayoutObjectFallback(XMLNode* element, XMLNode* after, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const DeLayoutItem* before = li->lastItem;
  int32_t rc = deframes::LayOutContent(element, after, ctx);
  if (rc != 0 || li->lastItem != before) return rc;
  for (XMLNode* n = element; n && n != after && (n == element || Inside(n, element, after)); n = n->next) {
    if (n->kind != kXmlNodeElement) continue;
    char16_t* uri = nullptr;
    if (deGetObjectURI(nullptr, ctx, n, &uri) != 0 || !uri) continue;
    DeStyle* style = CurrentStyle(li);
    if (style) {
      style->width = 0;
      style->height = 0;
    }
    return deLayoutObjectPlaceholder(1, uri, n, style, ctx);
  }
  return 0;
}

int32_t deLoadMediaObject(const char16_t* address, XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  char16_t* uri = nullptr;
  int32_t rc = deGetObjectURI(address, ctx, element, &uri);
  if (rc != 0 || !uri) return rc == kDeOutOfMemory ? rc : 0;
  DeDataNode* node = nullptr;
  uint8_t fresh = 0;
  const int32_t found = deGetInlineDataNode(uri, ctx, &node, &fresh);
  if (found == kDeOutOfMemory) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return found;
  }
  if (found == 0 && Usable(node) && node->result[0] > 0 && node->result[1] > 0) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return deLayoutMediaObject(node, element, CurrentStyle(li), ctx);
  }
  if (found != 0 && ctx->relayoutState != 2) {
    // The request list may free the address it is given at once (a request
    // for it stands already): the placeholder keeps a copy of its own.
    char16_t* copy = zdi_CUtilsWStrDup(ctx->memory, uri);
    rc = deAddToRequestList(kDeReqObject, uri, element, kDeSendByList, 0, ctx);
    if (!copy) return kDeOutOfMemory;
    if (rc != 0) {
      zdi_CUtilsMemFree(ctx->memory, copy);
      return rc;
    }
    uri = copy;
  }
  return deLayoutObjectPlaceholder(1, uri, element, CurrentStyle(li), ctx);
}

int32_t deLayoutMediaObject(DeDataNode* node, XMLNode* element, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!node || !style) return kDeBadArgument;
  const char* type = node->contentType ? node->contentType : "";
  const int32_t kind = zdi_CUtilsStrStartsWith(type, "audio")   ? kDeMediaAudio
                       : zdi_CUtilsStrStartsWith(type, "video") ? kDeMediaVideo
                                                                  : kDeMediaOther;
  int32_t rightLimit = li->areaRight;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &rightLimit);
  DeIntrinsicSize intrinsic{node->result[0], node->result[1]};
  int32_t w = 0, h = 0;
  deGetObjectBoxSize(1, ctx, element, style, &w, &h, &intrinsic);
  const bool link = li->inLink != 0;
  int32_t border = 0;
  li->itemPadY = deZoomed(ctx, ctx->objectSpacing);
  li->itemGapX = 0;
  if (link) {
    border = deZoomed(ctx, ctx->imageBorderWidth);
    li->itemGapX = border;
    li->itemPadY = deSatAdd(li->itemPadY, border);
  }
  if (!ctx->fitToWidth && remaining >= 1) {
    const int32_t avail = deSatSub(remaining, 2 * int64_t(border));
    if (avail >= 1 && w > avail) {
      h = Scale(h, avail, w);
      w = avail;
    }
  }
  auto reset = [li] {
    li->itemPadY = 0;
    li->itemGapX = 0;
  };
  int32_t rc = deAddLayoutItem(w, h, rightLimit, remaining, style, element, ctx);
  if (rc != 0) {
    reset();
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  item->kind = link ? kDeItemLinkObject : kDeItemObject;
  auto* media = static_cast<DeMediaInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeMediaInfo)));
  if (!media) {
    reset();
    return kDeOutOfMemory;
  }
  media->uri = node->uri;
  media->node = node;
  media->mediaClass = kind;
  item->extra = media;
  if (!Hidden(style)) {
    item->flags |= kDeItemFocusable;
    ++ctx->focusableCount;
  }
  ++ctx->objects;
  if (link) rc = deAddAnchor(item, li, ctx);
  deAdvanceLinePosition(w, h, li);
  ctx->itemTotal += ctx->itemMedia;
  if (rc == 0 && (node->flags & kDeDataDrm)) rc = deDRMAddWaitingBox(node, item, ctx);
  reset();
  return rc;
}

int32_t deLayoutObjectPlaceholder(int32_t owned, char16_t* address, XMLNode* element, DeStyle* style,
                                  DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  auto drop = [&] {
    if (owned) zdi_CUtilsMemFree(ctx->memory, address);
  };
  if (!style) {
    drop();
    return kDeBadArgument;
  }
  int32_t rightLimit = li->areaRight;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &rightLimit);
  int32_t w = std::max(0, style->width), h = std::max(0, style->height);
  char16_t* alt = nullptr;
  uint8_t altMade = 0;
  if (element) {
    int32_t rc = deGetAltText(ctx, element, &alt, &altMade);
    if (rc != 0) {
      drop();
      return rc;
    }
    auto zeroAttr = [&](const char* name) {
      const char16_t* v = deGetAttributeValue(element, name);
      return v && v[0] == u'0';
    };
    const bool zero = (style->width == 0 && zeroAttr("width")) || (style->height == 0 && zeroAttr("height"));
    if (!zero && (w == 0 || h == 0)) {
      int32_t mw = 0, mh = 0;
      rc = deGetControlSize(ctx, style, alt ? alt : u"", kDeItemObjectAlt, remaining, &mw, &mh);
      if (rc != 0) {
        if (altMade) zdi_CUtilsMemFree(ctx->memory, alt);
        drop();
        return rc;
      }
      if (w == 0) w = mw;
      if (h == 0) h = mh;
    }
  }
  const int32_t savedPad = li->itemPadY, savedGap = li->itemGapX;
  const bool link = li->inLink != 0;
  li->itemPadY = deSatAdd(li->itemPadY, deZoomed(ctx, ctx->objectSpacing));
  if (link || ctx->imageBorder == 1) {
    const int32_t b = deZoomed(ctx, ctx->imageBorderWidth);
    li->itemGapX = deSatAdd(li->itemGapX, b);
    li->itemPadY = deSatAdd(li->itemPadY, b);
  }
  if (!ctx->fitToWidth && remaining >= 1 && w != 0) {
    const int32_t avail = deSatSub(remaining, 2 * int64_t(li->itemGapX));
    if (avail >= 1 && w > avail) {
      if (style->height) h = Scale(h, avail, w);
      w = avail;
    }
  }
  // The spacing and border of this object are not the next item's.
  auto restore = [&] {
    li->itemPadY = savedPad;
    li->itemGapX = savedGap;
  };
  auto fail = [&](int32_t rc) {
    restore();
    if (altMade) zdi_CUtilsMemFree(ctx->memory, alt);
    drop();
    return rc;
  };
  auto* record = static_cast<DeObjectPlaceholder*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeObjectPlaceholder)));
  if (!record) return fail(kDeOutOfMemory);
  record->address = owned ? address : zdi_CUtilsWStrDup(ctx->memory, address);
  const char16_t* type = element ? deGetAttributeValue(element, "type") : nullptr;
  record->type = type ? zdi_CUtilsWStrDup(ctx->memory, type) : nullptr;
  if ((address && !record->address) || (type && !record->type)) {
    if (!owned) zdi_CUtilsMemFree(ctx->memory, record->address);
    zdi_CUtilsMemFree(ctx->memory, record->type);
    zdi_CUtilsMemFree(ctx->memory, record);
    return fail(kDeOutOfMemory);
  }
  int32_t rc = deAddLayoutItem(w, h, rightLimit, remaining, style, element, ctx);
  if (rc != 0) {
    if (!owned) zdi_CUtilsMemFree(ctx->memory, record->address);
    zdi_CUtilsMemFree(ctx->memory, record->type);
    zdi_CUtilsMemFree(ctx->memory, record);
    return fail(rc);
  }
  DeLayoutItem* item = li->lastItem;
  item->kind = link ? kDeItemLinkObjectAlt : kDeItemObjectAlt;
  item->extra = record;
  item->value = alt;
  if (altMade && alt) item->flags = uint8_t((item->flags & ~kDeItemValueOwnerMask) | kDeItemOwnerMemory);
  if (element) element->reserved = item;
  if (!Hidden(style)) {
    item->flags |= kDeItemFocusable;
    ++ctx->focusableCount;
  }
  ++ctx->objects;
  if (link) rc = deAddAnchor(item, li, ctx);
  deAdvanceLinePosition(w, h, li);
  ctx->itemTotal += ctx->itemObjects;
  restore();
  return rc;
}

int32_t deLayoutTextObject(const char16_t* address, XMLNode* element, DeContext* ctx, int32_t* handled) {
  *handled = 0;
  char16_t* uri = nullptr;
  int32_t rc = deGetObjectURI(address, ctx, element, &uri);
  if (rc != 0 || !uri) return rc == kDeOutOfMemory ? rc : 0;
  DeDataNode* node = nullptr;
  uint8_t fresh = 0;
  const int32_t found = deGetInlineDataNode(uri, ctx, &node, &fresh);
  if (found == kDeOutOfMemory) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return found;
  }
  if (found != 0) {
    *handled = 1;
    if (ctx->relayoutState != 2) return deAddToRequestList(kDeReqObjectText, uri, element, kDeSendByList, 0, ctx);
    zdi_CUtilsMemFree(ctx->memory, uri);
    return 0;
  }
  zdi_CUtilsMemFree(ctx->memory, uri);
  if (!Usable(node) || (node->flags & kDeDataMoreData)) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(node->body);
  uint8_t* read = nullptr;
  if (node->flags & kDeDataInFile) {
    rc = deReadFileToBuffer(ctx->memory, static_cast<const char16_t*>(node->body), node->length, &read);
    if (rc != 0) return rc;
    bytes = read;
  }
  // Byte by byte: a plain-text object's characters are its bytes, up to the
  // first zero byte.
  uint32_t n = 0;
  while (n < node->length && bytes[n]) ++n;
  auto* text = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, n + 1, sizeof(char16_t)));
  if (text)
    for (uint32_t i = 0; i < n; ++i) text[i] = char16_t(bytes[i]);
  zdi_CUtilsMemFree(ctx->memory, read);
  if (!text) return kDeOutOfMemory;
  text[n] = 0;
  *handled = 1;
  return deLayoutTextWith(text, int32_t(std::min<uint32_t>(n, INT32_MAX)), 1, element, ctx);
}

int32_t deLoadFrameDocument(const char16_t* address, XMLNode* element, DeContext* ctx, int32_t* handled) {
  *handled = 0;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  char16_t* uri = nullptr;
  int32_t rc = deGetObjectURI(address, ctx, element, &uri);
  if (rc != 0 || !uri) return rc == kDeOutOfMemory ? rc : 0;
  DeLayoutItem* window = nullptr;
  if (FrameRefused(ctx, uri)) {
    // Shown as an empty frame: never fetched.
    zdi_CUtilsMemFree(ctx->memory, uri);
    *handled = 1;
    return deCreateFrameWindow(element, ctx, li, &window);
  }
  DeDataNode* node = nullptr;
  uint8_t fresh = 0;
  const int32_t found = deGetInlineDataNode(uri, ctx, &node, &fresh);
  if (found == 0) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    if (!Usable(node)) return 0;
    rc = deCreateFrameWindow(element, ctx, li, &window);
    if (rc != 0) return rc;
    rc = deBindFramePage(node, ctx, li, window, handled);
    // A frame page queued for later does not cut this step short.
    if (rc == kDeSliceUsed) rc = 0;
    if (rc == 0 && !*handled) DropFrameWindow(ctx, li, window);
    return rc;
  }
  if (found == kDeOutOfMemory) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return found;
  }
  rc = deCreateFrameWindow(element, ctx, li, &window);
  if (rc != 0) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return rc;
  }
  *handled = 1;
  if (ctx->relayoutState == 2) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return 0;
  }
  auto* record = static_cast<DeFrameRecord*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeFrameRecord)));
  if (!record) {
    zdi_CUtilsMemFree(ctx->memory, uri);
    return kDeOutOfMemory;
  }
  record->frameBox = window;
  const zdd_MMIRect area = FrameArea(li);
  const int32_t words[4] = {area.x, area.y, area.width, area.height};
  for (int i = 0; i < 4; ++i) record->pageWords[i] = reinterpret_cast<void*>(intptr_t(words[i]));
  record->framePage = nullptr;
  rc = deAddToRequestList(kDeReqFrame, uri, record, kDeSendByList, 0, ctx);
  // On failure the list has freed the address but not the record.
  if (rc != 0) zdi_CUtilsMemFree(ctx->memory, record);
  return rc;
}

int32_t deCreateFrameWindow(XMLNode* element, DeContext* ctx, RenderingInfo* ri, DeLayoutItem** out) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  *out = nullptr;
  // The block box the element opened gives way to the window. (A nested
  // object standing for its outer one uses the outer one's style entry:
  // that entry's box gives way likewise, else it would stay open.)
  if (OwnBlockBox(element, li) ||
      (li->parentStack && li->styleStack && li->styleStack->box && li->parentStack->box == li->styleStack->box))
    deDiscardBlockBox(ctx, li);
  int32_t rc = deMoveToNextLine(ctx, li);
  if (rc != 0) return rc;
  DeStyle* style = CurrentStyle(li);
  if (!style) return kDeBadArgument;
  deStyleSetDisplay(style, kDeDisplayBlock);
  DeLayoutItem* box = nullptr;
  rc = deCreateSubWindow(ctx, element, style, kDeItemBox, &box);
  if (rc != 0) return rc;
  if (!box) return kDeBadArgument;
  li->styleStack->box = box;
  box->kind = kDeItemEmbedBox;
  // Left aligned, its page's content at its top: the window takes its
  // page's height when it closes, and nothing is to be shifted inside it.
  if (box->style)
    box->style->layoutBits = (box->style->layoutBits & ~(kDeAlignMask | kDeVAlignMask)) | kDeAlignLeft | kDeVAlignTop;
  *out = box;
  return 0;
}

int32_t deBindFramePage(DeDataNode* node, DeContext* ctx, RenderingInfo* ri, DeLayoutItem* window,
                        int32_t* handled) {
  *handled = 0;
  DeLayoutInfo* li = deLayoutInfo(ri);
  DePageContext* frame = FindFramePage(ctx, node);
  if (!frame || !frame->document || !window) return 0;
  const char16_t* name = deGetAttributeValue(window->element, "name");
  char16_t* nameCopy = nullptr;
  if (name) {
    nameCopy = zdi_CUtilsWStrDup(ctx->memory, name);
    if (!nameCopy) return kDeOutOfMemory;
  }
  DePageContext* current = ctx->currentPage;
  frame->parent = current;
  frame->layoutState = kDeLayoutStart;
  frame->frameBox = window;
  zdi_CUtilsMemFree(ctx->memory, frame->frameName);
  frame->frameName = nameCopy;
  frame->isFrame = IsNamed(window->element, "frame") ? 1 : 0;
  frame->frameId = window->element ? window->element->sequence : 0;
  if (window->style) window->style->head.textColour = kZddColourUnset;
  frame->frameArea = FrameArea(li);
  *handled = 1;
  if (ctx->layoutNesting != 0) {
    ctx->pendingFrameArea = frame->frameArea;
    ++ctx->pendingFrameCount;
    return kDeSliceUsed;
  }
  int32_t rc = 0;
  {
    NestedStep step(ctx);
    ctx->currentPage = frame;
    rc = deHandleLayout(nullptr, ctx);
    if (rc == 0 && frame->renderingInfo) rc = deSetPageTitle(ctx);
  }
  if (rc == kDeWait) {
    // The frame's content is still arriving: its layout goes on with it.
    ctx->currentPage = current;
    return 0;
  }
  // Done. Its rendering state stays with the page until the page goes: the
  // items in the frame window keep their texts in its layout buffer.
  frame->layoutState = kDeLayoutDone;
  ctx->currentPage = current;
  return rc;
}

namespace {

// A frame page bound into its window inside a nested layout and not laid
// out yet.
bool Queued(const DePageContext* p) { return p->frameBox && p->document && p->layoutState == kDeLayoutStart; }

DePageContext* NextQueued(DeContext* ctx) {
  for (DePageContext* p = ctx->topPage->next; p; p = p->next)
    if (Queued(p)) return p;
  return nullptr;
}

}  // namespace

bool deHasQueuedFrames(DeContext* ctx) {
  if (!ctx || !ctx->topPage || ctx->pendingFrameCount == 0) return false;
  if (NextQueued(ctx)) return true;
  // Its pages went (a new page, a frame loaded again): nothing waits.
  ctx->pendingFrameCount = 0;
  return false;
}

int32_t deLayoutQueuedFrames(DeContext* ctx) {
  if (!ctx || !ctx->topPage || ctx->layoutNesting != 0) return 0;
  DePageContext* p = deHasQueuedFrames(ctx) ? NextQueued(ctx) : nullptr;
  if (!p) return 0;
  --ctx->pendingFrameCount;
  DePageContext* current = ctx->currentPage;
  const int64_t before = p->frameBox->height;
  int32_t rc = 0;
  {
    NestedStep step(ctx);
    // Laid out from level 0 so that its own frames bind as they come; what
    // they queue in turn follows in the slices after this one.
    ctx->layoutNesting = 0;
    ctx->currentPage = p;
    rc = deHandleLayout(nullptr, ctx);
    if (rc == 0 && p->renderingInfo) rc = deSetPageTitle(ctx);
  }
  ctx->currentPage = current;
  if (rc == kDeWait || rc == kDeSliceUsed) {
    // Still arriving: its layout goes on with its content.
    rc = 0;
    if (p->layoutState == kDeLayoutStart) p->layoutState = kDeLayoutDone;
  } else {
    p->layoutState = kDeLayoutDone;
  }
  // Its window closed (and may be on the screen) before it was filled: what
  // it grew by moves the items after it and grows the boxes around it, and
  // the window shows what it holds now.
  const int64_t growth = int64_t(p->frameBox->height) - before;
  p->frameItemGrowth = 0;
  if (rc == 0 && growth != 0) rc = deAdjustPageHeight(int32_t(growth), p->frameBox, ctx);
  if (rc == 0 && p->frameBox->control) rc = deUpdateSubWindowControl(ctx, p->frameBox, 0);
  if (rc == kDeLayoutBusy) rc = 0;
  if (rc != 0) return rc;
  return deHasQueuedFrames(ctx) ? kDeSliceUsed : 0;
}

void deEmbedMediaToPlaceholder(DeContext* ctx, DeLayoutItem* item) {
  auto* media = static_cast<DeMediaInfo*>(item->extra);
  item->extra = nullptr;
  if (!media) return;
  auto* record = static_cast<DeObjectPlaceholder*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeObjectPlaceholder)));
  if (record) {
    record->address = media->uri ? zdi_CUtilsWStrDup(ctx->memory, media->uri) : nullptr;
    item->extra = record;
  }
  zdi_CUtilsMemFree(ctx->memory, media);
}

bool deFreeEmbedRecord(DeContext* ctx, DeLayoutItem* item) {
  switch (item->kind) {
    case kDeItemObject:
    case kDeItemLinkObject:
      zdi_CUtilsMemFree(ctx->memory, item->extra);
      item->extra = nullptr;
      return true;
    case kDeItemObjectAlt:
    case kDeItemLinkObjectAlt:
      if (auto* r = static_cast<DeObjectPlaceholder*>(item->extra)) {
        zdi_CUtilsMemFree(ctx->memory, r->address);
        zdi_CUtilsMemFree(ctx->memory, r->type);
        zdi_CUtilsMemFree(ctx->memory, r);
      }
      item->extra = nullptr;
      return true;
    default:
      return false;
  }
}
