// Images and image maps in the layout.
//
// An image element becomes one of four items: the image itself when its
// content is already at hand (cached, or a part of the same multipart body),
// a pictogram for a "pict" address, a placeholder showing the alternative
// text while the image is fetched (the request is made here and the arriving
// image later replaces the placeholder in the same box), or, with a client
// map, a sub-window box that shows the image as its background with one
// focusable area item per region, or the image followed by its map's links.
//
// Maps may come later in the document than the image that uses them: the
// image handler looks ahead for them, and waits (parks itself in the resume
// slot) while a map it meets has not fully arrived. Every map met is kept in
// the page's map list so that later images find it at once.
#include "de_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_draw.h"
#include "de_form.h"
#include "de_driver.h"
#include "de_handlers.h"
#include "de_style.h"
#include "de_text.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"
#include "zdd_pictogram.h"

namespace {

constexpr const char* kSource = "de_image_handler";

bool Is(const XMLNode* n, const char* name) {
  return n && n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0;
}
bool Arriving(const DePageContext* page) {
  return page && page->contentNode && (page->contentNode->flags & kDeDataMoreData) != 0;
}
bool IsWml(const DePageContext* page) {
  const int32_t kind = deDocKind(page);
  return kind == kXmlKindWml1 || kind == kXmlKindWml2;
}
bool Visible(const DeStyle* style) { return style && (style->layoutBits & kDeVisibilityMask) == 0; }

// The integer at the start of a text, saturated at the 32-bit bounds.
int64_t LeadingInteger(const char16_t* t) {
  while (t && (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')) ++t;
  if (!t) return 0;
  bool negative = false;
  if (*t == '-' || *t == '+') negative = *t++ == '-';
  int64_t v = 0;
  for (; *t >= '0' && *t <= '9'; ++t) v = std::min<int64_t>(v * 10 + (*t - '0'), int64_t(INT32_MAX) + 1);
  return negative ? -v : std::min<int64_t>(v, INT32_MAX);
}

// A spacing attribute (vspace, hspace) as pixels: positive values only,
// clamped like every length a page gives.
int32_t Spacing(DeContext* ctx, XMLNode* element, const char* name) {
  const int64_t v = LeadingInteger(deGetAttributeValue(element, name));
  if (v <= 0) return 0;
  return deClampLength(ctx, v);
}

int32_t Cost(const DeContext* ctx, int32_t slot) {
  return slot >= 0 && slot < kDeLayoutCosts ? ctx->layoutCosts[slot] : 0;
}
void AddCost(DeContext* ctx, int32_t slot) {
  const int32_t c = Cost(ctx, slot);
  if (c > 0) ctx->layoutWork += uint32_t(c);
}

// Marks an item focusable when its style is visible and counts it.
void MakeFocusable(DeContext* ctx, DeLayoutItem* item, const DeStyle* style) {
  if (!Visible(style)) return;
  item->flags |= kDeItemFocusable;
  ++ctx->focusableCount;
}

// A good body: arrived whole with status 200, some bytes and a known size.
bool GoodBody(const DeDataNode* node) {
  return node && !(node->flags & kDeDataMoreData) && node->httpStatus == kDeHttpOk && node->body &&
         node->length > 0 && node->result[0] > 0 && node->result[1] > 0;
}

bool StartsWith(const char16_t* text, const char* prefix) {
  if (!text) return false;
  for (; *prefix; ++prefix, ++text) {
    char16_t c = *text;
    if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
    if (c != char16_t(*prefix)) return false;
  }
  return true;
}

bool SameNameNoCase(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

// Gap and half-leading of the line state, put back when a layout step ends.
class LineSpacing {
 public:
  explicit LineSpacing(DeLayoutInfo* li) : li_(li), gap_(li->itemGapX), pad_(li->itemPadY) {}
  ~LineSpacing() {
    li_->itemGapX = gap_;
    li_->itemPadY = pad_;
  }
  LineSpacing(const LineSpacing&) = delete;
  LineSpacing& operator=(const LineSpacing&) = delete;

 private:
  DeLayoutInfo* li_;
  int32_t gap_, pad_;
};

// Step 2 of image layout: the half-leading of images, and the focus gap of
// images that can take the focus.
void OpenImageSpacing(DeContext* ctx, DeLayoutInfo* li, bool focusGap) {
  li->itemPadY = deSatAdd(li->itemPadY, deLayoutDefault(ctx, kDeDefImageLeading));
  if (focusGap) {
    const int32_t g = deLayoutDefault(ctx, kDeDefImageFocusGap);
    li->itemGapX = deSatAdd(li->itemGapX, g);
    li->itemPadY = deSatAdd(li->itemPadY, g);
  }
}

// Narrowing to the line under "Image" 0: a width beyond the line less the
// gaps becomes that, the height following in proportion when asked to.
void NarrowToLine(DeContext* ctx, int32_t remaining, int32_t gap, bool scaleHeight, int32_t* w, int32_t* h) {
  if (ctx->adaptive.image != 0 || remaining <= 0 || *w == 0) return;
  const int64_t c = int64_t(remaining) - 2 * int64_t(gap);
  if (c <= 0 || *w <= c) return;
  if (scaleHeight) *h = deSat(int64_t(*h) * c / *w);  // *w > c > 0
  *w = int32_t(c);
}

bool InLink(const DeLayoutInfo* li) { return deIsLinkRun(li->inLink); }

int32_t AddLinkAnchor(DeContext* ctx, DeLayoutInfo* li, DeLayoutItem* item) {
  return deAddAnchor(item, li, ctx);
}

DePageContext* Page(DeContext* ctx) { return ctx->currentPage; }

// Parks the handler until more of the document has arrived.
int32_t Park(DeContext* ctx, XMLNode* element, DeElementHandler self) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  li->resumeHandler = self;
  li->cursor = element;
  return kDeWait;
}

}  // namespace

// ---- The image handler

int32_t deHandleImageElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  DePageContext* page = Page(ctx);
  XMLNode* after = element->next;
  if (ctx->option0.layoutFlag) {
    li->cursor = after;
    return 0;
  }
  DeStyle* style = li->styleStack ? li->styleStack->style : nullptr;
  if (!style) return kDeBadArgument;
  int32_t rc = 0;
  {
    LineSpacing spacing(li);
    const int32_t vspace = Spacing(ctx, element, "vspace");
    const int32_t hspace = Spacing(ctx, element, "hspace");
    if (vspace > 0) li->itemPadY = vspace;
    if (hspace > 0) li->itemGapX = hspace;

    if (ctx->option2[0] != 1) {
      rc = deLayoutImageAltText(element, style, ctx);
    } else {
      const char16_t* localSrc = nullptr;
      if (IsWml(page)) {
        localSrc = deGetAttributeValue(element, "localsrc");
        if (!localSrc) localSrc = deGetAttributeValue(element, "wml:localsrc");
        if (localSrc) zdd_PictInitialize();
      }
      char16_t* uri = nullptr;
      rc = deGetObjectURI(localSrc, ctx, element, &uri);
      bool pictogramDone = false;
      if (rc == 0 && uri && StartsWith(uri, "pict")) {
        rc = deLayoutPictogram(uri, element, style, ctx);
        // A pictogram that cannot be shown is tried as an ordinary image.
        pictogramDone = rc == 0 || rc == kDeOutOfMemory || rc == kDeSliceUsed;
        if (!pictogramDone) rc = 0;
      }
      if (rc == kDeNotHandled) {
        // No address at all: the alternative text stands for the image.
        rc = deLayoutImageAltText(element, style, ctx);
      } else if (rc == 0 && !pictogramDone) {
        DeDataNode* node = nullptr;
        uint8_t fresh = 0;
        const int32_t found = deGetInlineDataNode(uri, ctx, &node, &fresh);
        if (found != 0 && found != kDeNotFound) {
          rc = found;
        } else {
          bool used = false;
          const char16_t* usemap = deGetAttributeValue(element, "usemap");
          const uint8_t mapMode = ctx->adaptive.imageMap;
          if (usemap && (mapMode == 1 || mapMode == 2)) {
            uint8_t u = 0;
            rc = deHandleUsemap(mapMode == 1 ? kDeMapRegions : kDeMapLinks, usemap, node, element, ctx, &u);
            used = u != 0;
          }
          if (rc == 0 && !used) {
            if (node) {
              rc = GoodBody(node) ? deLayoutImage(node, element, style, ctx)
                                  : deLayoutImageAltText(element, style, ctx);
            } else {
              // The request list takes the address over.
              rc = deAddImageRequest(kDeRequestImage, uri, element, kDeSendByList, ctx);
              uri = nullptr;
              if (rc == 0) rc = deLayoutImageAltText(element, style, ctx);
            }
          }
        }
      }
      zdi_CUtilsMemFree(ctx->memory, uri);
    }
  }
  if (rc == 0 || rc == kDeSliceUsed) ++ctx->imageCount;
  if (rc == kDeSliceUsed) ctx->resumePage = page;
  if (rc != kDeWait) li->cursor = after;
  return rc;
}

// ---- Images whose content is at hand

int32_t deLayoutImage(DeDataNode* node, XMLNode* element, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !node || !style) return kDeBadArgument;
  LineSpacing spacing(li);
  const DeIntrinsicSize natural{node->result[0], node->result[1]};
  int32_t w = 0, h = 0;
  deGetObjectBoxSize(1, ctx, element, style, &w, &h, &natural);
  const bool link = InLink(li);
  OpenImageSpacing(ctx, li, link || ctx->imagesFocusable == 1);
  int32_t right = 0;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  NarrowToLine(ctx, remaining, li->itemGapX, true, &w, &h);
  int32_t rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) return rc;
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  auto* media = static_cast<DeMediaInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeMediaInfo)));
  if (!media) return kDeOutOfMemory;
  *media = DeMediaInfo{node->uri, node, kDeMediaImage};
  item->extra = media;
  if (link) {
    item->kind = kDeItemLinkImage;
    MakeFocusable(ctx, item, style);
    rc = AddLinkAnchor(ctx, li, item);
    if (rc != 0) return rc;
  } else {
    item->kind = kDeItemImage;
    if (ctx->imagesFocusable == 1) MakeFocusable(ctx, item, style);
  }
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotImage);
  if (node->drmLink) return deDRMAddWaitingBox(node, item, ctx);
  return 0;
}

int32_t deLayoutPictogram(const char16_t* address, XMLNode* element, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !address || !style) return kDeBadArgument;
  int32_t pw = 0, ph = 0;
  int32_t rc = zdd_PictGetSize(static_cast<plat::HWND>(ctx->ownerWindow), address, &pw, &ph);
  if (rc != 0) return rc;
  // An unknown name has no bitmap and so no size: not a pictogram.
  if (pw <= 0 || ph <= 0) return kDeNotFound;
  LineSpacing spacing(li);
  const DeIntrinsicSize natural{pw, ph};
  int32_t w = 0, h = 0;
  deGetObjectBoxSize(1, ctx, element, style, &w, &h, &natural);
  const bool link = InLink(li);
  OpenImageSpacing(ctx, li, link);
  int32_t right = 0;
  const int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  NarrowToLine(ctx, remaining, li->itemGapX, true, &w, &h);
  auto* record = static_cast<DePictogramInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DePictogramInfo)));
  if (!record) return kDeOutOfMemory;
  record->address = zdi_CUtilsWStrDup(ctx->memory, address);
  if (!record->address) {
    zdi_CUtilsMemFree(ctx->memory, record);
    return kDeOutOfMemory;
  }
  rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) {
    deFreeImageInfo(ctx, kDeItemPictogram, record);
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  item->extra = record;
  if (link) {
    item->kind = kDeItemLinkPictogram;
    MakeFocusable(ctx, item, style);
    rc = AddLinkAnchor(ctx, li, item);
    if (rc != 0) {
      zdi_CUtilsMemFree(ctx->memory, record->address);
      record->address = nullptr;
      return rc;
    }
  } else {
    item->kind = kDeItemPictogram;
  }
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotPictogram);
  return 0;
}

// ---- Placeholders

int32_t deLayoutImageAltText(XMLNode* element, DeStyle* style, DeContext* ctx) {
  char16_t* text = nullptr;
  uint8_t owned = 0;
  const int32_t rc = deGetAltText(ctx, element, &text, &owned);
  if (rc != 0) return rc;
  return deLayoutImagePlaceholder(text, owned, element, style, ctx);
}

int32_t deLayoutImagePlaceholder(char16_t* text, uint8_t owned, XMLNode* element, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  auto dropText = [&] {
    if (owned) zdi_CUtilsMemFree(ctx->memory, text);
  };
  if (!li || !style) {
    dropText();
    return kDeBadArgument;
  }
  LineSpacing spacing(li);
  int32_t w = std::max(0, style->width), h = std::max(0, style->height);
  auto zeroAttribute = [&](const char* name) {
    const char16_t* v = element ? deGetAttributeValue(element, name) : nullptr;
    return v && v[0] == u'0';
  };
  const bool proportional = !((style->width == 0 && zeroAttribute("width")) || (style->height == 0 && zeroAttribute("height")));
  const bool link = InLink(li);
  int32_t right = 0;
  int32_t remaining = deGetRemainingLineWidth(ctx, &right);
  if (proportional && (w == 0 || h == 0)) {
    const int32_t rc = deGetControlSize(ctx, style, text, kDeItemImageAlt, remaining, &w, &h);
    if (rc != 0) {
      dropText();
      return rc;
    }
  }
  OpenImageSpacing(ctx, li, link || ctx->imagesFocusable == 1);
  NarrowToLine(ctx, remaining, li->itemGapX, style->height > 0, &w, &h);
  int32_t rc = deAddLayoutItem(w, h, right, remaining, style, element, ctx);
  if (rc != 0) {
    dropText();
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  if (element) element->reserved = item;
  item->value = text;
  if (owned && text) item->flags |= kDeItemOwnerMemory;
  if (link) {
    item->kind = kDeItemLinkImageAlt;
    MakeFocusable(ctx, item, style);
    rc = AddLinkAnchor(ctx, li, item);
    if (rc != 0) {
      item->value = nullptr;
      item->flags = uint8_t(item->flags & ~kDeItemValueOwnerMask);
      dropText();
      return rc;
    }
  } else {
    item->kind = kDeItemImageAlt;
  }
  deAdvanceLinePosition(w, h, li);
  AddCost(ctx, kDeCostSlotPlaceholder);
  return 0;
}

// ---- Image maps

int32_t deHandleUsemap(int32_t mode, const char16_t* usemap, DeDataNode* node, XMLNode* image, DeContext* ctx,
                       uint8_t* used) {
  *used = 0;
  if (!usemap) return 0;
  const char16_t* name = usemap[0] == u'#' ? usemap + 1 : usemap;
  if (!*name) return 0;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  DeStyle* style = li && li->styleStack ? li->styleStack->style : nullptr;
  if (!style) return kDeBadArgument;
  XMLNode* map = nullptr;
  int32_t rc = 0;
  if (GoodBody(node)) {
    rc = deFindMap(name, image, ctx, &map);
    if (rc != 0 || !map) return rc;
    *used = 1;
    if (mode == kDeMapLinks) {
      rc = deLayoutImage(node, image, style, ctx);
      if (rc != 0 && rc != kDeOutOfMemory) rc = deLayoutImageAltText(image, style, ctx);
    } else {
      rc = deLayoutMapBox(mode, node, image, map, style, ctx);
    }
  } else if (!node && style->width > 0 && style->height > 0) {
    rc = deFindMap(name, image, ctx, &map);
    if (rc != 0 || !map) return rc;
    *used = 1;
    rc = mode == kDeMapRegions ? deLayoutMapBoxNoData(mode, image, map, style, ctx)
                               : deLayoutImageAltText(image, style, ctx);
  }
  if (rc == 0 && mode == kDeMapLinks && map) {
    map->reserved = image;
    rc = deLayoutMapLinks(map, ctx);
  }
  return rc;
}

int32_t deFindMap(const char16_t* name, XMLNode* element, DeContext* ctx, XMLNode** outMap) {
  *outMap = nullptr;
  DePageContext* page = Page(ctx);
  if (!page || !name) return kDeBadArgument;
  for (DeMapEntry* e = page->maps; e; e = e->next) {
    if (SameNameNoCase(e->name, name)) {
      *outMap = e->element;
      return 0;
    }
  }
  // The list goes with the page's layout, so a redraw finds its maps again
  // by the same walk (registering is idempotent).
  DeLayoutInfo* li = deLayoutInfo(ctx);
  for (XMLNode* n = element ? element->next : nullptr; n; n = n->next) {
    if (!Is(n, "map")) continue;
    if (!deGetNodeAfterSubtree(n) && Arriving(page)) {
      // An image input comes back through its own handler, which lays it out as a link.
      return Park(ctx, element, Is(element, "input") ? deHandleInputElement : deHandleImageElement);
    }
    const int32_t rc = deRegisterMap(n, li ? li->firstItem : nullptr, ctx);
    if (rc != 0) return rc;
    if (SameNameNoCase(deGetAttributeValue(n, "name"), name)) {
      *outMap = n;
      return 0;
    }
  }
  // The map may still be on its way: an image laid out without it now would
  // come out differently from the same page arriving in one piece.
  if (Arriving(page)) return Park(ctx, element, Is(element, "input") ? deHandleInputElement : deHandleImageElement);
  return 0;
}

int32_t deRegisterMap(XMLNode* map, DeLayoutItem* item, DeContext* ctx) {
  DePageContext* page = Page(ctx);
  if (!page || !map) return kDeBadArgument;
  const char16_t* name = deGetAttributeValue(map, "name");
  if (!name) return 0;
  for (DeMapEntry* e = page->maps; e; e = e->next)
    if (e->element == map || SameNameNoCase(e->name, name)) return 0;
  auto* entry = static_cast<DeMapEntry*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeMapEntry)));
  if (!entry) return kDeOutOfMemory;
  *entry = DeMapEntry{name, map, item, page->maps};
  page->maps = entry;
  return 0;
}

int32_t deHandleMapElement(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !element) return kDeBadArgument;
  XMLNode* after = deGetNodeAfterSubtree(element);
  if (!after && Arriving(Page(ctx))) return Park(ctx, element, deHandleMapElement);
  const int32_t registered = deRegisterMap(element, li->firstItem, ctx);
  if (registered != 0) return registered;
  // The map's areas and links are laid out by the images that use it; any
  // other content of the map is laid out as usual.
  XMLNode* next = after;
  for (XMLNode* n = element->next; n && n != after; n = n->next) {
    if (n->kind == kXmlNodeText || Is(n, "area") || Is(n, "a")) continue;
    bool inside = false;
    for (XMLNode* p = n->parent; p; p = p->parent) {
      if (Is(p, "a") || Is(p, "area")) {
        inside = zdi_XMLIsAncestor(p, element) != 0;
        break;
      }
      if (p == element) break;
    }
    if (inside) continue;
    next = n;
    break;
  }
  li->cursor = next;
  return 0;
}

namespace {

// Step 1 and 2 of the map box: the box size, and the image as the box's
// stretched background.
int32_t PrepareMapBox(DeContext* ctx, DeLayoutInfo* li, DeDataNode* node, XMLNode* image, DeStyle* style,
                      int32_t* width, int32_t* height) {
  int32_t w = style->width, h = style->height;
  if (node) {
    const DeIntrinsicSize natural{node->result[0], node->result[1]};
    deGetObjectBoxSize(1, ctx, image, style, &w, &h, &natural);
  }
  if (ctx->adaptive.image == 0) {
    int32_t right = 0;
    const int32_t remaining = deGetRemainingLineWidth(ctx, &right);
    NarrowToLine(ctx, remaining, li->itemGapX, true, &w, &h);
  }
  style->width = w;
  style->height = h;
  if (!style->backgroundRecord && deAllocStyleBox(ctx->memory, style) != 0) return kDeOutOfMemory;
  DeStyleBackground* bg = style->backgroundRecord;
  const char16_t* src = deGetAttributeValue(image, "src");
  if (!src) src = deGetAttributeValue(image, "data");
  char16_t* copy = src ? zdi_CUtilsWStrDup(ctx->memory, src) : nullptr;
  if (src && !copy) return kDeOutOfMemory;
  zdi_CUtilsMemFree(ctx->memory, bg->imageUrl);
  bg->imageUrl = copy;
  bg->repeat = kZddWallpaperStretched;
  bg->layout[0] = w;
  bg->layout[1] = h;
  *width = w;
  *height = h;
  return 0;
}

int32_t MapBox(int32_t mode, DeDataNode* node, XMLNode* image, XMLNode* map, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !style || !map) return kDeBadArgument;
  const uint8_t general = ctx->adaptive.general;
  if (ctx->adaptive.image != 0) ctx->adaptive.general = 2;
  int32_t w = 0, h = 0;
  int32_t rc = PrepareMapBox(ctx, li, node, image, style, &w, &h);
  DeLayoutItem* box = nullptr;
  if (rc == 0) rc = deCreateSubWindow(ctx, image, style, kDeItemBox, &box);
  if (rc == 0 && box) {
    map->reserved = image;
    if (mode == kDeMapRegions) rc = deAddMapAreas(w, h, map, style, ctx);
    // The areas sit where their coordinates put them: the box's content is
    // the whole image, so closing the box moves none of them.
    li->lineTop = 0;
    li->currentLineHeight = std::max(li->currentLineHeight, h);
    const int32_t closed = deUpdateSubWindow(0, ctx, li);
    if (rc == 0) rc = closed;
    if (!node && box->width == uint32_t(std::max(0, w)) && style->backgroundRecord) {
      // Without content the box only stands for the image: no wallpaper words.
      DeStyleBackground* bg = style->backgroundRecord;
      bg->repeat = 0;
      bg->layout[0] = bg->layout[1] = 0;
    }
  }
  ctx->adaptive.general = general;
  return rc;
}

}  // namespace

int32_t deLayoutMapBox(int32_t mode, DeDataNode* node, XMLNode* image, XMLNode* map, DeStyle* style,
                       DeContext* ctx) {
  if (!node) return kDeBadArgument;
  return MapBox(mode, node, image, map, style, ctx);
}

int32_t deLayoutMapBoxNoData(int32_t mode, XMLNode* image, XMLNode* map, DeStyle* style, DeContext* ctx) {
  return MapBox(mode, nullptr, image, map, style, ctx);
}

int32_t deAddMapAreas(int32_t width, int32_t height, XMLNode* map, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* after = deGetNodeAfterSubtree(map);
  int32_t rc = 0;
  for (XMLNode* n = map->next; n && n != after; n = n->next) {
    if (!Is(n, "area") && !Is(n, "a")) continue;
    rc = deAddAreaItem(width, height, deGetAttributeValue(n, "shape"), map, n, style, ctx);
    li->currentAnchor = nullptr;
    if (rc == kDeOutOfMemory) break;
  }
  return rc;
}

int32_t deSplitCoords(DeContext* ctx, const char16_t* text, char16_t*** outPieces, uint32_t* outCount) {
  *outPieces = nullptr;
  *outCount = 0;
  if (!text) return 0;
  bool comma = false;
  size_t length = 0;
  for (; text[length]; ++length) comma = comma || text[length] == u',';
  const auto separator = [&](char16_t c) {
    return comma ? c == u',' : (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n');
  };
  uint32_t count = 0;
  for (size_t i = 0; i < length;) {
    while (i < length && separator(text[i])) ++i;
    if (i >= length) break;
    ++count;
    while (i < length && !separator(text[i])) ++i;
  }
  if (comma) {
    // Pieces between commas count even when empty ("1,,2" is three values).
    count = 1;
    for (size_t i = 0; i < length; ++i) count += text[i] == u',' ? 1 : 0;
  }
  count = std::min<uint32_t>(count, kDeMaxAreaCoords);
  if (count == 0) return 0;
  // One block: the pointer array, then the pieces' text.
  const size_t bytes = sizeof(char16_t*) * count + sizeof(char16_t) * (length + count + 1);
  auto* block = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(ctx->memory, 1, uint32_t(bytes)));
  if (!block) return kDeOutOfMemory;
  auto** pieces = reinterpret_cast<char16_t**>(block);
  auto* out = reinterpret_cast<char16_t*>(block + sizeof(char16_t*) * count);
  uint32_t k = 0;
  size_t i = 0;
  while (k < count) {
    if (!comma) while (i < length && separator(text[i])) ++i;
    pieces[k++] = out;
    while (i < length && !separator(text[i])) *out++ = text[i++];
    *out++ = 0;
    if (i < length) ++i;  // the separator
  }
  *outPieces = pieces;
  *outCount = count;
  return 0;
}

int32_t deGetInnerRect(const char16_t* shape, XMLNode* area, DeContext* ctx, zdd_MMIRect* rect) {
  const char16_t* coords = deGetAttributeValue(area, "coords");
  if (!coords) return 0;
  char16_t** pieces = nullptr;
  uint32_t count = 0;
  if (deSplitCoords(ctx, coords, &pieces, &count) != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deGetInnerRect: Memory Error getting coords");
    return kDeOutOfMemory;
  }
  // Coordinates saturate like every size a page gives, then are clamped.
  const auto value = [&](uint32_t i) -> int64_t {
    return std::clamp<int64_t>(LeadingInteger(pieces[i]), -kDeStyleMaxLength, kDeStyleMaxLength);
  };
  int kind = 0;  // 1 circle, 2 rect, 3 poly
  if (shape) {
    if (zdi_CUtilsWStrCmpStrNoCase(shape, "circle") == 0) kind = 1;
    else if (zdi_CUtilsWStrCmpStrNoCase(shape, "rect") == 0) kind = 2;
    else if (zdi_CUtilsWStrCmpStrNoCase(shape, "poly") == 0) kind = 3;
  } else {
    kind = count == 3 ? 1 : count == 4 ? 2 : count > 4 ? 3 : 0;
  }
  bool made = false;
  int64_t x = 0, y = 0, w = 0, h = 0;
  if (kind == 1 && count >= 3) {
    const double cx = double(value(0)), cy = double(value(1)), r = double(value(2));
    x = int64_t(cx - r * 0.70710678);
    y = int64_t(cy - r * 0.70710678);
    w = h = int64_t(r * 1.41421356);
    made = true;
  } else if (kind == 2 && count >= 4) {
    x = value(0);
    y = value(1);
    w = value(2) - x;
    h = value(3) - y;
    made = true;
  } else if (kind == 3 && count >= 6) {
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      minX = std::min(minX, value(i));
      maxX = std::max(maxX, value(i));
      minY = std::min(minY, value(i + 1));
      maxY = std::max(maxY, value(i + 1));
    }
    x = minX;
    y = minY;
    w = maxX - minX;
    h = maxY - minY;
    made = true;
  }
  zdi_CUtilsMemFree(ctx->memory, pieces);
  if (!made) return 0;
  if (ctx->zoomPercent != 0) {
    const auto zoom = [&](int64_t v) { return int64_t(std::ceil(double(v) * ctx->zoomPercent * 0.01)); };
    x = zoom(x);
    y = zoom(y);
    w = zoom(w);
    h = zoom(h);
  }
  *rect = zdd_MMIRect{deSat(x), deSat(y), deSat(w), deSat(h)};
  return 0;
}

int32_t deAddAreaItem(int32_t width, int32_t height, const char16_t* shape, XMLNode* map, XMLNode* area,
                      DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  zdd_MMIRect r{};
  int32_t rc = deGetInnerRect(shape, area, ctx, &r);
  if (rc != 0) return rc;
  XMLNode* image = static_cast<XMLNode*>(map->reserved);
  if (ctx->adaptive.image == 0 && image) {
    // The natural size of the image's content, when the image was shown smaller.
    DeDataNode* node = nullptr;
    char16_t* uri = nullptr;
    if (deGetObjectURI(nullptr, ctx, image, &uri) == 0 && uri) {
      uint8_t fresh = 0;
      deGetInlineDataNode(uri, ctx, &node, &fresh);
    }
    zdi_CUtilsMemFree(ctx->memory, uri);
    const int32_t nw = node ? node->result[0] : 0, nh = node ? node->result[1] : 0;
    if (nw > width && width >= 0) {
      const float f = float(nw - width) / float(nw);
      r.x = deSat(int64_t(r.x - r.x * f));
      r.width = deSat(int64_t(r.width - r.width * f));
    }
    if (nh > height && height >= 0) {
      const float f = float(nh - height) / float(nh);
      r.y = deSat(int64_t(r.y - r.y * f));
      r.height = deSat(int64_t(r.height - r.height * f));
    }
    r.height = std::min(r.height, height);
  }
  r.width = std::max(0, r.width);
  r.height = std::max(0, r.height);
  li->penX = 0;
  li->lineTop = 0;
  rc = deAddLayoutItem(r.width, r.height, li->areaRight, deSatSub(li->areaRight, li->penX), style, area, ctx);
  if (rc != 0) return rc;
  DeLayoutItem* item = li->lastItem;
  deSetBoxAlign(ctx, li, li->styleStack, item->style);
  if (item->style) {
    item->style->head.backgroundColour = kZddColourUnset;
    // Top-aligned as well, so that finishing the box's line leaves each area
    // where its coordinates put it.
    item->style->layoutBits = (item->style->layoutBits & ~(kDeAlignMask | kDeVAlignMask)) | kDeAlignLeft | kDeVAlignTop;
  }
  item->value = nullptr;
  item->x = r.x;
  item->y = r.y;
  li->cursor = area;
  item->kind = kDeItemRectangle;
  MakeFocusable(ctx, item, style);
  // Keep the areas in reading order among their siblings.
  DeLayoutItem* parent = item->parent;
  while (item->previous) {
    DeLayoutItem* p = item->previous;
    const bool overlap = p->y < item->y + int64_t(item->height) && item->y < p->y + int64_t(p->height);
    const bool swap = overlap ? p->x > item->x : p->y > item->y;
    if (!swap) break;
    // Unlink item, put it before p.
    DeLayoutItem* before = p->previous;
    DeLayoutItem* after = item->next;
    if (before) before->next = item;
    else if (parent) parent->firstChild = item;
    item->previous = before;
    item->next = p;
    p->previous = item;
    p->next = after;
    if (after) after->previous = p;
    else if (parent && parent->lastChild == item) parent->lastChild = p;
    if (li->lastItem == item) li->lastItem = p;
  }
  rc = deAddAnchor(item, li, ctx);
  if (rc != 0) {
    item->value = nullptr;
    return rc;
  }
  deAdvanceLinePosition(r.width, r.height, li);
  AddCost(ctx, kDeCostSlotPlaceholder);
  return 0;
}

namespace {

// Closes the elements opened above `keep` (their styles and tags): a probe
// node inside `keep` tells the closing step where to stop.
int32_t CloseTo(XMLNode* keep, DeContext* ctx) {
  XMLNode probe{};
  probe.kind = kXmlNodeText;
  probe.parent = keep;
  return deCloseElements(&probe, ctx);
}

// The style of an element laid out by the map links; a hidden one only
// leaves the element stack again.
int32_t OpenStyle(XMLNode* element, DeContext* ctx, bool* shown) {
  *shown = false;
  const int32_t rc = deGetElementStyle(element, ctx);
  if (rc == kDeNotDisplayed) {
    DePageContext* page = ctx->currentPage;
    RenderingInfo* ri = deRendering(ctx);
    if (DeElementStackEntry* top = deElementStack(page); top && top->element == element) {
      page->elementStack = top->below;
      --ri->elementDepth;
      zdi_CUtilsMemFree(ctx->memory, top);
    }
    return 0;
  }
  *shown = rc == 0;
  return rc;
}

}  // namespace

int32_t deLayoutMapLinks(XMLNode* map, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* image = static_cast<XMLNode*>(map->reserved);
  if (!li || !image) return kDeBadArgument;
  // A map around its own image cannot become the image's child: the parent
  // chain would close on itself. Its links are its own content then.
  if (image == map || zdi_XMLIsAncestor(image, map)) return 0;
  XMLNode* parent = map->parent;
  XMLNode* savedCursor = li->cursor;
  const int32_t savedRun = li->inLink;
  DeAnchorInfo* savedAnchor = li->currentAnchor;
  XMLNode* after = deGetNodeAfterSubtree(map);
  map->parent = image;
  bool mapShown = false;
  int32_t rc = OpenStyle(map, ctx, &mapShown);
  if (rc == 0 && mapShown) {
    li->inLink = kDeRunPlain;
    li->currentAnchor = nullptr;
    char16_t* alt = nullptr;
    uint8_t owned = 0;
    rc = deGetAltText(ctx, image, &alt, &owned);
    if (rc == 0 && alt && *alt) {
      li->cursor = image;
      rc = deLayoutTextWith(alt, 0, owned, image, ctx);
      owned = 0;
      if (rc == 0) rc = deMoveToNextLine(ctx, li);
    }
    if (owned) zdi_CUtilsMemFree(ctx->memory, alt);
    for (XMLNode* n = map->next; rc == 0 && n && n != after; n = n->next) {
      if (!Is(n, "area") && !Is(n, "a")) continue;
      char16_t* text = nullptr;
      uint8_t textOwned = 0;
      rc = deGetAltText(ctx, n, &text, &textOwned);
      if (rc != 0) break;
      if (!text || !*text) {
        if (textOwned) zdi_CUtilsMemFree(ctx->memory, text);
        textOwned = 0;
        text = const_cast<char16_t*>(deGetAttributeValue(n, "href"));
      }
      if (!text || !*text) continue;
      bool shown = false;
      rc = OpenStyle(n, ctx, &shown);
      if (rc == 0 && shown) {
        rc = deLayoutLinkText(text, n, ctx);
        if (rc == 0) rc = deMoveToNextLine(ctx, li);
        const int32_t closed = CloseTo(map, ctx);
        if (rc == 0) rc = closed;
      }
      if (textOwned) zdi_CUtilsMemFree(ctx->memory, text);
    }
    const int32_t closed = CloseTo(image, ctx);
    if (rc == 0) rc = closed;
  }
  map->parent = parent;
  li->cursor = savedCursor;
  li->inLink = savedRun;
  li->currentAnchor = savedAnchor;
  return rc;
}

// ---- Freeing

void deFreeMapList(DeContext* ctx, DePageContext* page) {
  if (!page) return;
  DeMapEntry* e = page->maps;
  page->maps = nullptr;
  while (e) {
    DeMapEntry* next = e->next;
    zdi_CUtilsMemFree(ctx->memory, e);
    e = next;
  }
}

void deFreeImageInfo(DeContext* ctx, int32_t kind, void* extra) {
  if (!extra) return;
  switch (kind) {
    case kDeItemImage:
    case kDeItemLinkImage:
    case kDeItemImageAlt:  // an image the drawing could not show keeps its media record
    case kDeItemLinkImageAlt:
      zdi_CUtilsMemFree(ctx->memory, extra);
      break;
    case kDeItemPictogram:
    case kDeItemLinkPictogram: {
      auto* record = static_cast<DePictogramInfo*>(extra);
      zdi_CUtilsMemFree(ctx->memory, record->address);
      zdi_CUtilsMemFree(ctx->memory, record);
      break;
    }
    default:
      break;
  }
}
