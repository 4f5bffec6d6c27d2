// Frames: the frameset chosen for the page is laid out frame by frame, each
// frame either loaded into a frame window of its own (a block, one below the
// other: rows and cols are not read) or shown as a link to its address;
// other framesets are skipped. With frames off the noframes content is laid
// out instead, and the layout goes on after the frameset. Inline frames are
// links, frame windows, or their own content laid out in place.
//
// A page revisited through the history may carry the addresses its frames
// showed when it was left (the frame history list); a frame then shows that
// address instead of its "src".
#include "de_frames.h"

#include "cutils_str.h"
#include "de_handlers.h"
#include "de_style.h"
#include "de_frames_text.h"
#include "de_frames_util.h"
#include "de_process.h"
#include "de_utils.h"

namespace {

using deframes::WaitForSubtree;

// A frame shown as a link takes no box of its own size: the box its
// element opened keeps no width or height of the style's.
void ClearOwnBoxSize(XMLNode* element, DeLayoutInfo* li) {
  DeLayoutItem* box = deframes::OwnBlockBox(element, li);
  if (!box || !box->style) return;
  box->style->width = 0;
  box->style->height = 0;
}

const DeFrameHistory* FindIn(const DeFrameHistory* e, uint32_t sequence, const char16_t* src, int32_t depth) {
  // The list mirrors frame pages, which nest at most kDeMaxFrameDepth deep;
  // a deeper list is not ours and is not followed.
  if (depth > int32_t(kDeMaxFrameDepth)) return nullptr;
  for (; e; e = e->next) {
    if (e->sequence == sequence && e->url && !deframes::SameText(e->url, src)) return e;
    if (const DeFrameHistory* c = FindIn(e->firstChild, sequence, src, depth + 1)) return c;
  }
  return nullptr;
}

}  // namespace

const DeFrameHistory* deFindFrameHistory(const DeFrameHistory* list, uint32_t sequence, const char16_t* src) {
  if (!src) return nullptr;
  return FindIn(list, sequence, src, 0);
}

void deFreeFrameHistory(DeContext* ctx, DeFrameHistory* list) {
  while (list) {
    DeFrameHistory* next = list->next;
    deFreeFrameHistory(ctx, list->firstChild);
    zdi_CUtilsMemFree(ctx->memory, list->url);
    zdi_CUtilsMemFree(ctx->memory, list);
    list = next;
  }
}

int32_t deHandleFrameset(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  li->cursor = element->next;
  if (element == li->rootElement) {
    li->framesetElement = element;
    return 0;
  }
  if (li->framesetElement && zdi_XMLIsAncestor(element, li->framesetElement)) return 0;
  XMLNode* after = nullptr;
  if (WaitForSubtree(element, deHandleFrameset, ctx, &after)) return kDeWait;
  li->cursor = after;
  return 0;
}

int32_t deHandleNoframes(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (ctx->framesOff) {
    li->noframesElement = element;
    li->cursor = element->next;
    return 0;
  }
  XMLNode* after = nullptr;
  if (WaitForSubtree(element, deHandleNoframes, ctx, &after)) return kDeWait;
  li->cursor = after;
  return 0;
}

int32_t deHandleFrame(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  li->cursor = element->next;
  if (ctx->frameMode != kDeFrameModeLinks && ctx->frameMode != kDeFrameModeWindows) return 0;
  if (ctx->frameMode == kDeFrameModeWindows) {
    XMLAttr* src = deGetAttributeNode(element, "src");
    bool load = src && src->value && *src->value;
    if (ctx->frameHistory && load) {
      if (const DeFrameHistory* e = deFindFrameHistory(ctx->frameHistory, element->sequence, src->value)) {
        DePageContext* page = ctx->currentPage;
        if (page && page->document) {
          const int32_t rc = zdi_XMLSetAttrValue(page->document, src, e->url);
          if (rc != 0) return kDeOutOfMemory;
        }
      }
    }
    if (load) {
      int32_t handled = 0;
      const int32_t rc = deLoadFrameDocument(src->value, element, ctx, &handled);
      if (rc != 0 || handled) {
        li->cursor = element->next;
        return rc;
      }
    }
  }
  ClearOwnBoxSize(element, li);
  const int32_t rc = deLayoutFrameLink(element, ctx, li);
  li->cursor = element->next;
  return rc;
}

int32_t deLayoutFrameLink(XMLNode* element, DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  const char16_t* src = deGetAttributeValue(element, "src");
  if (!src || !*src) return 0;
  // The name, else the title, else the address; an empty one counts as none, so a frame with an
  // empty name is still reached.
  const char16_t* label = deGetAttributeValue(element, "name");
  if (!label || !*label) label = deGetAttributeValue(element, "title");
  if (!label || !*label) label = src;
  if (!*label) return 0;
  li->cursor = element;
  if (DeStyle* style = li->styleStack ? li->styleStack->style : nullptr) {
    style->width = 0;
    style->height = 0;
    // Drawn as the page's links are drawn, or it reads as plain text that does nothing.
    style->textDecoration = 1;
    if (li->linkColour != kZddColourUnset) style->colour = li->linkColour;
  }
  // The link record takes the frame element from the cursor: the link goes
  // to its "src".
  const int32_t rc = deLayoutLinkText(label, element, ctx);
  li->inLink = 0;
  li->currentAnchor = nullptr;
  li->anchorKind = 0;
  return rc;
}

int32_t deHandleIframe(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  XMLNode* after = nullptr;
  if (WaitForSubtree(element, deHandleIframe, ctx, &after)) return kDeWait;
  if (ctx->inlineFrameMode == kDeInlineFrameLink) {
    ClearOwnBoxSize(element, li);
    const int32_t rc = deLayoutFrameLink(element, ctx, li);
    li->cursor = after;
    return rc;
  }
  if (ctx->inlineFrameMode == kDeInlineFrameInPlace) {
    ClearOwnBoxSize(element, li);
    li->cursor = element->next;
    return 0;
  }
  return deEmbedInlineFrame(element, after, ctx);
}

int32_t deEmbedInlineFrame(XMLNode* element, XMLNode* next, DeContext* ctx) {
  int32_t handled = 0;
  int32_t rc = deClassifyObject(element, ctx, &handled);
  if (rc == 0 && !handled) rc = deLayoutObjectFallback(element, next, ctx);
  deLayoutInfo(ctx)->cursor = next;
  return rc;
}
