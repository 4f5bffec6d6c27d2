// Rendering set-up and the bookkeeping around the node walk: the instance's
// built-in sheets and pools, the page's rendering state with its root style
// and layout area, the start of a page's layout, the extents after each
// step with the one re-layout a page may ask for, the image and plain-text
// pages, and the page-level requests (refresh header, page icon, objects).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_bidi_layout.h"
#include "de_driver.h"
#include "de_table.h"
#include "de_float.h"
#include "de_handlers.h"
#include "de_image.h"
#include "de_list.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_style.h"
#include "de_style_services.h"
#include "de_text_calls.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_rendering";

// Widens to 64 bits before negating, so the lowest int32 value has a valid magnitude; a code of -5
// is logged as 5. The line number logged is this helper's, so the message text has to say which
// call failed.
void LogCode(const char* format, int32_t code) {
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, format, unsigned(code < 0 ? -int64_t(code) : code));
}
bool Is(const XMLNode* n, const char* name) {
  return n && n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0;
}
// True while the page's content node is still flagged as having more data to come; a page without
// a content node counts as complete.
bool Arriving(const DePageContext* page) {
  return page && page->contentNode && (page->contentNode->flags & kDeDataMoreData) != 0;
}
bool TopPage(const DePageContext* page) { return page->parent == nullptr && !page->isFrame; }
int32_t ViewRight(const DeContext* ctx) { return deSatAdd(ctx->view.x, ctx->view.width); }
int32_t ViewBottom(const DeContext* ctx) { return deSatAdd(ctx->view.y, ctx->view.height); }

// Zoomed by the instance's percent, rounded up.
int32_t Zoom(const DeContext* ctx, int32_t v) {
  // A percent of 0 means no zoom is set, the same as 100. The product is taken in 64 bits and
  // rounded up: 33 at 150 percent gives (4950 + 99) / 100 = 50.
  if (!ctx->zoomPercent || ctx->zoomPercent == 100) return v;
  return deSat((int64_t(v) * ctx->zoomPercent + 99) / 100);
}

// The style stack owns its styles and rootStyle only borrows one of them, so that pointer is
// cleared before its style goes. The entry must return to the allocator it came from: the page's
// pool if there is one, otherwise the instance memory.
void FreeStyleEntry(DeContext* ctx, RenderingInfo* ri, DeStyleStackEntry* e) {
  if (!e) return;
  if (ri->rootStyle == e->style) ri->rootStyle = nullptr;
  deFreeStyle(ctx, e->style);
  if (ri->styleStackPool)
    zdi_CMemFree(ri->styleStackPool, e);
  else
    zdi_CUtilsMemFree(ctx->memory, e);
}

// The image record of an image page's item.
struct DePageImage {
  // Borrowed from the data node, like the node pointer below; freeing the record leaves both
  // alone.
  char16_t* uri;
  DeDataNode* node;
  int32_t zero;
};

// Walks the siblings and, for kinds from kDeItemBox upward, their children. An image item without
// an element belongs to an image page, and only those carry a DePageImage in extra. Clearing extra
// keeps later freeing code from meeting a dead pointer.
void FreePageImages(DeContext* ctx, DeLayoutItem* item) {
  for (; item; item = item->next) {
    if (item->kind == kDeItemImage && !item->element && item->extra) {
      zdi_CUtilsMemFree(ctx->memory, item->extra);
      item->extra = nullptr;
    }
    if (item->kind >= kDeItemBox) FreePageImages(ctx, item->firstChild);
  }
}

}  // namespace

// ---- Set-up

int32_t deInitializeRendering(DeContext* ctx) {
  // Runs once for each page layout, but the sheets and pools belong to the instance and are made
  // only when absent. Until renderingInfo is set on the page, a failure frees just its own block;
  // after that, deFreeRenderingInfo undoes the work.
  DePageContext* page = ctx->currentPage;
  if (!page) return kDeBadArgument;
  int32_t rc = 0;
  if (!ctx->cssHandler) {
    rc = deCssHandlerInit(ctx);
    if (rc != 0) return rc;
  }
  // Slot is the index in the instance's tables, while kind is the loader's own number for the
  // sheet; the two numberings differ, so neither can stand in for the other.
  struct Builtin {
    int32_t slot;
    int32_t kind;
    const char* log;
  };
  static constexpr Builtin kSheets[] = {
      {1, 0, "deInitializeRendering: Error reading WML1 CSS - %x"},
      {2, 1, "deInitializeRendering: Error reading WML2 CSS - %x"},
      {0, 4, "deInitializeRendering: Error reading common CSS - %x"},
  };
  for (const Builtin& b : kSheets) {
    // A filled slot is kept, so later pages reuse the sheets, and a retry after a failure loads
    // only what is still absent.
    if (ctx->builtinSheets[b.slot]) continue;
    auto* sheet = static_cast<CSSStyleSheet*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(CSSStyleSheet)));
    if (!sheet) return kDeOutOfMemory;
    char* text = nullptr;
    rc = deLoadBuiltinStyleSheet(b.kind, ctx, sheet, &text);
    if (rc != 0) {
      zdi_CUtilsMemFree(ctx->memory, sheet);
      if (rc != kDeOutOfMemory) LogCode(b.log, rc);
      return rc;
    }
    // The instance takes the sheet and its text before the option text is parsed, so a parse error
    // below leaves them for deFreeLayoutInstance to release.
    ctx->builtinSheets[b.slot] = sheet;
    ctx->builtinSheetTexts[b.slot] = text;
    // Option properties are parsed into the sheet in slot 0. The pointer is taken off the context
    // first and the text freed whatever the result, so it is applied at most once.
    if (b.slot == 0 && ctx->styleOptionText) {
      char* option = ctx->styleOptionText;
      ctx->styleOptionText = nullptr;
      rc = deInvokeCssParser(option, uint32_t(std::strlen(option)), kDeBuiltinSheetWeight, 0, nullptr, ctx, sheet);
      zdi_CUtilsMemFree(ctx->memory, option);
      if (rc != 0) {
        LogCode("deInitializeRendering: Error parsing style option properties - %x", rc);
        return rc;
      }
    }
  }
  // The page's own style text is not parsed again in relayout state 2. Otherwise it gets a fresh
  // number from the page's counter, which keeps it apart from the page's other sheets.
  if (page->styleText && ctx->relayoutState != 2) {
    const uint32_t number = kDePageSheetBase + page->sheetCounter++;
    rc = deParseCSSContent(page->styleText, uint32_t(std::strlen(page->styleText)), number, 1,
                           deGetPageBaseUrl(ctx), nullptr, ctx);
    if (rc != 0) return rc;
  }
  // The item pool doubles as the sign that the instance heap has been set up.
  if (!ctx->itemPool) {
    // Pages come and go with their pools: the heap they free stays for the next.
    zdi_CUtilsMemKeepFreed();
    rc = deInitializeHeap(ctx);
    if (rc != 0) return rc;
  }
  rc = deStylePoolInit(ctx);
  if (rc != 0) return rc;

  void* block = zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeLayoutInfo));
  if (!block) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deInitializeRendering: Memory Error for RenderingInfo, Len - %d, Size - %d", 1, int(sizeof(DeLayoutInfo)));
    return kDeOutOfMemory;
  }
  // Constructed in place on raw instance memory, so deFreeRenderingInfo has to call the destructor
  // by hand before freeing the block.
  auto* li = new (block) DeLayoutInfo{};
  li->linkColour = li->visitedColour = li->activeColour = kZddColourUnset;
  li->windowText = li->windowBackground = kZddColourUnset;
  li->listDepth = -1;
  li->reservedFlag = 1;
  li->tableMode = ctx->adaptive.table;
  rc = deInitializePageHeap(ctx, &li->pageHeap);
  if (rc != 0) {
    deDeinitializePageHeap(&li->pageHeap);
    zdi_CUtilsMemFree(ctx->memory, li);
    return rc;
  }
  // Tells deFreeRenderingInfo that there is a page heap to take down. The page sees the rendering
  // state only from here on, with its style stack pool ready for the root style pushed below.
  li->heapMade = 1;
  li->styleStackPool = li->pageHeap.styleStackPool;
  li->layoutBuffer = li->pageHeap.layoutBuffer;
  page->renderingInfo = li;

  DeStyle* root = nullptr;
  rc = deGetDefaultStyle(ctx, &root);
  if (rc != 0) {
    LogCode("deInitializeRendering: Error getting default style info - %x", rc);
    deFreeRenderingInfo(ctx, page);
    return rc;
  }
  rc = deStyleStackPush(0, nullptr, root, ctx);
  if (rc != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deInitializeRendering: CMem Error fo stylestack, Size - %d",
            int(sizeof(DeStyleStackEntry)));
    // The push failed, so the stack does not own the root style and it must be freed separately;
    // once pushed, it goes with its stack entry.
    deFreeStyle(ctx, root);
    deFreeRenderingInfo(ctx, page);
    return kDeOutOfMemory;
  }
  li->rootFontSize = root->fontSize;

  // An inline frame's page is a frame page too, though its frame flag is 0.
  if (TopPage(page)) {
    li->areaLeft = ctx->view.x;
    li->areaTop = ctx->view.y;
    li->areaRight = ViewRight(ctx);
    li->areaBottom = ViewBottom(ctx);
    li->penX = li->areaLeft;
    li->lineTop = li->areaTop;
    // A width left by deFinalProcess is used for this layout only and then cleared, and it never
    // makes the area narrower than the view. With the view from 0 to 240, a request for 300 gives
    // a right edge of 300, and one for 200 gives 240.
    if (ctx->relayoutWidth) {
      const int32_t wide = deSatAdd(int32_t(ctx->relayoutWidth), ctx->view.x);
      li->areaRight = std::max(wide, ViewRight(ctx));
      ctx->relayoutWidth = 0;
    } else if (ctx->fixedLayoutWidth) {
      // The fixed width grows with the view and is stored back: 240 with a view reaching 320
      // becomes 320 for later pages too.
      ctx->fixedLayoutWidth = std::max(ctx->fixedLayoutWidth, ViewRight(ctx));
      li->areaRight = ctx->fixedLayoutWidth;
    }
    li->minSpaceBesideFloat = kDeFloatRoomTopPage;
  } else {
    li->areaLeft = page->frameArea.x;
    li->areaTop = page->frameArea.y;
    li->areaRight = deSatAdd(page->frameArea.x, page->frameArea.width);
    li->areaBottom = deSatAdd(page->frameArea.y, page->frameArea.height);
    li->penX = li->areaLeft;
    li->lineTop = li->areaTop;
    li->isFramePage = 1;
    // A frame page lays its items out after the box that holds it, so that box stands as the last
    // item before any content exists.
    li->lastItem = li->renderCursor = page->frameBox;
    li->minSpaceBesideFloat = kDeFloatRoomFramePage;
  }
  // Set by the first page laid out and kept while nonzero, so later root styles do not change the
  // base.
  if (!ctx->baseFontSize) ctx->baseFontSize = uint32_t(root->fontSize);
  li->rootStyle = root;
  li->atLineStart = 1;
  li->keepImageSize = 0;
  // Provisional values that stand while the letter M is measured; the measured width and height
  // replace them below.
  li->emWidth = li->emHeight = 10;
  int32_t w = 0, h = 0;
  rc = deGetFontRelativeLength(nullptr, root, ctx, u'M', &w, &h);
  if (rc != 0) {
    LogCode("deInitializeRendering: Error getting computed length - %x", rc);
    deFreeRenderingInfo(ctx, page);
    return rc;
  }
  li->emWidth = w;
  li->emHeight = h;
  return 0;
}

// Takes ownership of title: it is freed here on a failure before it is stored, and by
// deFreeRenderingInfo afterwards. The result may be kDeSliceUsed, which means that layout is to be
// resumed from ctx->resumePage and is not an error.
int32_t deInitializeLayout(char16_t* title, XMLNode* root, DeContext* ctx, DePageContext* page) {
  ctx->inPageLoads = 0;
  int32_t rc = deInitializeRendering(ctx);
  if (rc != 0) {
    LogCode("deInitializeLayout: Error Initializing rendering - %x", rc);
    zdi_CUtilsMemFree(ctx->memory, title);
    return rc;
  }
  DeLayoutInfo* li = deLayoutInfo(page->renderingInfo);
  // Only a top page asks for an icon, and not again in relayout state 2. A failed request does not
  // stop the page unless memory ran out.
  if (TopPage(page) && ctx->relayoutState != 2) {
    rc = deRequestFavicon(ctx, page);
    if (rc == kDeOutOfMemory) {
      zdi_CUtilsMemFree(ctx->memory, title);
      return rc;
    }
  }
  page->layoutState = kDeLayoutElements;
  li->title = title;
  li->rootElement = root;
  li->cursor = root;
  // Without a given root the walk starts at the document's own root, or nowhere if there is no
  // document.
  if (!root) {
    li->cursor = page->document ? page->document->root : nullptr;
    page->firstContentNode = nullptr;
  }
  li->contentArriving = Arriving(page) ? 1 : 0;
  const int32_t kind = deDocKind(page);
  rc = 0;
  // Pages other than frames and WML decks get a root box around everything, and the html element
  // is styled inside it. A skipped html element is not an error here.
  if (!li->isFramePage && kind != kXmlKindWml1 && kind != kXmlKindWml2) {
    DeLayoutItem* box = nullptr;
    rc = deCreateSubWindow(ctx, page->htmlElement, li->styleStack->style, kDeItemRootBox, &box);
    if (rc == 0 && page->htmlElement) {
      rc = deGetElementStyle(page->htmlElement, ctx);
      if (rc == kDeElementSkipped) rc = 0;
    }
    if (rc == 0) {
      // The root box counts as taken when a plain box is now innermost on the parent stack, or, on
      // a strict page, when the root box's style has something to paint or to space: a background,
      // margin, padding, border or outline.
      if (li->parentStack && li->parentStack->boxKind == kDeItemBox) {
        li->rootBoxTaken = 1;
      } else if (page->strict == 1 && box && box->style) {
        const DeLayoutStyle* ls = box->style;
        if (ls->backgroundRecord || ls->margins || ls->paddings || ls->border || ls->outline ||
            ls->head.backgroundColour != kZddColourUnset)
          li->rootBoxTaken = 1;
      }
    }
  } else if (li->isFramePage && page->frameBox) {
    // The owner's box becomes the bottom parent, so the frame's content is measured into it;
    // deFinishFrameLayout later pops this entry. A child already present after styling html marks
    // the box as taken.
    rc = deParentStackPush(ctx->memory, page->frameBox, page->frameBox->kind, li->styleStack->style, li);
    if (rc == 0 && page->htmlElement) {
      rc = deGetElementStyle(page->htmlElement, ctx);
      if (rc == kDeElementSkipped) rc = 0;
    }
    if (rc == 0 && page->frameBox->firstChild) li->rootBoxTaken = 1;
  }
  if (rc == 0 && ctx->relationLinkMode == 1 && page->headLinks) rc = deLayoutHeadLinks(ctx);
  if (rc != 0) return rc;
  // A root such as html is passed over and the walk starts at the first content node. For body, a
  // card or a frameset the root is itself the content, so the cursor stays on it.
  if (page->firstContentNode && root && !(Is(root, "body") || Is(root, "wml:card") || Is(root, "card") || Is(root, "frameset")))
    li->cursor = page->firstContentNode;
  // Set-up may have used the whole slice; recording the page here lets the walk start on a later
  // turn instead of now.
  if (deIsTimeSliceOver(ctx)) {
    ctx->resumePage = page;
    return kDeSliceUsed;
  }
  return deContinueLayout(ctx);
}

// ---- After each step

void dePropagateLayoutExtents(DeContext* ctx, RenderingInfo* ri) {
  // Carries the current line's extent outward from the innermost open box to the document. Boxes
  // only grow here, so it can be called after every step, finished or not.
  DeLayoutInfo* li = deLayoutInfo(ri);
  DePageContext* page = ctx->currentPage;
  const DeMarqueeRecord* marquee = page ? page->marquees : nullptr;
  // Inside the page's first marquee the box takes the full area width, not the reach of its text.
  int32_t width = (marquee && ri->parentStack && marquee->box == ri->parentStack->box) ? ri->areaRight
                                                                                      : std::max(ri->maxLineRight, ri->penX);
  int32_t bottom = deSatAdd(deSatAdd(ctx->lineGap, ri->currentLineHeight), ri->lineTop);
  for (DeParentStackEntry* e = ri->parentStack; e; e = e->below) {
    auto* box = static_cast<DeLayoutItem*>(e->box);
    // An entry without a box passes the width and bottom on unchanged to the one below it.
    if (!box) continue;
    if (width > 0 && box->width < uint32_t(width)) box->width = uint32_t(width);
    if (bottom > 0 && box->height < uint32_t(bottom)) box->height = uint32_t(bottom);
    // Turns the box's size into its parent's terms. A box at x 10 that is 100 wide passes on 110,
    // unless the entry's saved line edge lies further right. For the height, a bottom of 50 in a
    // box at y 20 with a line gap of 2 becomes 72.
    width = std::max(e->maxLineRight, deSatAdd(std::max(box->x, 0), deItemWidth(box)));
    bottom = deSatAdd(bottom, int64_t(box->y) + ctx->lineGap);
  }
  if (!li->isFramePage) {
    // The document is never narrower than the view or the fixed width. A frame page, in the other
    // branch, changes only the document's width and leaves the height alone.
    int32_t docWidth = std::max({ctx->documentSize.x, ctx->fixedLayoutWidth, ViewRight(ctx), width});
    ctx->documentSize.x = docWidth;
    if (bottom > ctx->documentSize.y) ctx->documentSize.y = bottom;
    if (bottom > ctx->previousDocumentHeight) ctx->previousDocumentHeight = bottom;
  } else {
    ctx->documentSize.x = std::max(ctx->documentSize.x, width);
  }
}

int32_t deFinishFrameLayout(DeContext* ctx, RenderingInfo* ri) {
  // Closes every box still open inside the frame until only the bottom entry is left; this relies
  // on each deUpdateSubWindow call taking an entry off the stack.
  int32_t rc = 0;
  while (rc == 0 && ri->parentStack && ri->parentStack->below) rc = deUpdateSubWindow(0, ctx, ri);
  if (rc != 0) return rc;
  dePropagateLayoutExtents(ctx, ri);
  DePageContext* page = ctx->currentPage;
  if (ri->parentStack) {
    // The box is read out before the pop because the entry goes away with it; the box itself lives
    // on and is looked at again afterwards.
    auto* box = static_cast<DeLayoutItem*>(ri->parentStack->box);
    const uint32_t before = box ? box->height : 0;
    if (box && box->style) {
      box->style->width = deItemWidth(box);
      box->style->height = deItemHeight(box);
    }
    deParentStackPop(ctx->memory, ri);
    if (box) page->frameItemGrowth = box->height > before ? int32_t(box->height - before) : 0;
  }
  return 0;
}

// A status of 0 means the walk is finished; any other value means it paused or failed, and comes
// back unchanged once the extents are recorded. Out of memory is returned by the callers in this
// file without coming here.
int32_t deFinalProcess(int32_t status, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  RenderingInfo* ri = deRendering(ctx);
  if (!ri) return status;
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (status == 0) {
    // The bidi order of the last line must be settled before the line is closed. The line is
    // closed only if it holds something: the pen has left the left edge or the line has a height.
    int32_t rc = deBidiCompleteLine(ctx, ri);
    if (rc == 0 && (ri->penX != ri->areaLeft || ri->currentLineHeight)) rc = deMoveToNextLine(ctx, ri);
    if (rc != 0) {
      LogCode("deFinalProcess: Error processing - %x", rc);
      return rc;
    }
    li->maxRight = std::max(li->maxRight, ri->maxLineRight);
  }
  // With boxes still open, a stopped step only updates their extents, and no re-layout is
  // considered. For a frame the growth of its box is noted: from 120 to 150 high gives 30.
  if (status != 0 && ri->parentStack) {
    auto* frame = li->isFramePage ? page->frameBox : nullptr;
    const uint32_t before = frame ? frame->height : 0;
    dePropagateLayoutExtents(ctx, ri);
    if (frame) page->frameItemGrowth = frame->height > before ? int32_t(frame->height - before) : 0;
    return status;
  }
  ri->maxLineRight = std::max(ri->maxLineRight, ri->penX);
  ctx->documentSize.x = std::max(ctx->documentSize.x, ri->maxLineRight);
  if (!li->isFramePage) {
    // Drops any old request, so a width set from here on comes from this layout alone.
    ctx->relayoutWidth = 0;
    const int32_t bottom = deSatAdd(deSatAdd(ri->lineTop, ri->currentLineHeight), ctx->lineGap);
    ctx->documentSize.y = std::max(ctx->documentSize.y, bottom);
  }
  // A finished top document laid out wider than the view may be laid out once more, narrower. With
  // a view edge of 240 and an area edge of 400, content reaching 200 asks for 240, and content
  // reaching 300 asks for 300. Lines that fill all 400 would gain nothing, so no request is made.
  if (status == 0 && page->document && !ctx->relaidOut && !li->isFramePage) {
    const int32_t right = ViewRight(ctx);
    bool want = false;
    int32_t width = 0;
    if (ctx->documentSize.x < right) {
      ctx->documentSize.x = right;
      want = ri->areaRight > right;
      width = right;
    } else {
      want = ri->areaRight > right && ri->maxLineRight < ri->areaRight;
      width = ri->maxLineRight;
    }
    if (want) {
      ctx->relayoutWidth = uint32_t(std::max(width, 0));
      // If a re-layout is already marked and requests are still outstanding, only the width is
      // recorded. relaidOut stays unset, so a later finish can decide again with the loaded
      // content.
      if (!(ctx->relayoutState == 1 && deRequestsOutstanding(ctx))) {
        ctx->relayoutState = 1;
        ctx->relaidOut = 1;
      }
    }
  }
  ctx->documentSize.x = std::max(ctx->documentSize.x, li->maxRight);
  // Keeps the height of the content itself, before the document is stretched to the view: content
  // 100 high in a view ending at 320 records 100 here and 320 as the document size.
  ctx->previousDocumentHeight = ctx->documentSize.y;
  ctx->documentSize.y = std::max(ctx->documentSize.y, ViewBottom(ctx));
  return status;
}

// ---- Freeing

void deFreeRenderingInfo(DeContext* ctx, DePageContext* page) {
  if (!page || !page->renderingInfo) return;
  DeLayoutInfo* li = deLayoutInfo(page->renderingInfo);
  DePageContext* saved = ctx->currentPage;
  // The helpers below are given only the context and may look at its current page, so the page
  // being freed stands in until the end, when the saved one is put back.
  ctx->currentPage = page;
  deFreeTextRun(ctx->memory, li);
  deFreeTableState(ctx, li);
  deBidiFreeMarks(ctx, li);
  while (li->parentStack) deParentStackPop(ctx->memory, li);
  while (li->frames) {
    DeFrameExtra* f = li->frames;
    li->frames = f->below;
    zdi_CUtilsMemFree(ctx->memory, f);
  }
  while (li->listStack) deEndList(ctx, li);
  deFloatFreeAll(ctx->memory, li);
  while (li->offsetStack) deOffsetStackRemove(ctx->memory, li);
  // The element stack hangs on the page, not on the rendering state, so it is unwound separately.
  while (DeElementStackEntry* e = deElementStack(page)) {
    page->elementStack = e->below;
    zdi_CUtilsMemFree(ctx->memory, e);
  }
  while (DeStyleStackEntry* e = deStyleStackPop(li)) FreeStyleEntry(ctx, li, e);
  // The page's anchor records (from the instance's first one: the top
  // page's chain) with their style copies.
  if (!li->isFramePage) {
    while (DeAnchorInfo* a = ctx->firstAnchor) {
      ctx->firstAnchor = a->next;
      for (DeStyle* s : a->styles)
        if (s) deFreeStyle(ctx, s);
      zdi_CMemFree(ctx->anchorPool, a);
    }
  }
  // The anchor records these pointed into may be gone by now.
  li->currentAnchor = li->lastAnchor = nullptr;
  // Has to come before the items are freed, since the image records are reached through them.
  FreePageImages(ctx, li->firstItem);
  for (DeLayoutItem* i = li->firstItem; i;) {
    DeLayoutItem* n = i->next;
    deFreeLayoutItem(ctx, i);
    i = n;
  }
  zdi_CUtilsMemFree(ctx->memory, li->title);
  deFreeElementList(ctx, li->deferredDoFirst);
  li->deferredDoFirst = li->deferredDoLast = nullptr;
  // The page heap goes after everything drawn from it, such as the style stack entries returned to
  // its pool above.
  if (li->heapMade) deDeinitializePageHeap(&li->pageHeap);
  page->renderingInfo = nullptr;
  page->elementStack = nullptr;
  li->~DeLayoutInfo();
  zdi_CUtilsMemFree(ctx->memory, li);
  ctx->currentPage = saved;
}

// Frees the records kept on the page itself, which deFreeRenderingInfo does not touch. Each list
// head or pointer is reset as it is emptied, so a second call finds nothing to free.
void deFreeLayoutPageRecords(DeContext* ctx, DePageContext* page) {
  if (DePageTimer* t = page->timerRecord) {
    zdi_CUtilsMemFree(ctx->memory, t->text);
    zdi_CUtilsMemFree(ctx->memory, t);
    page->timerRecord = nullptr;
  }
  if (DePageIcon* i = page->icon) {
    zdi_CUtilsMemFree(ctx->memory, i->href);
    zdi_CUtilsMemFree(ctx->memory, i->type);
    zdi_CUtilsMemFree(ctx->memory, i);
    page->icon = nullptr;
  }
  while (DeRelationLink* r = page->relationLinks) {
    page->relationLinks = r->next;
    zdi_CUtilsMemFree(ctx->memory, r);
  }
  while (DeHeadLink* h = page->headLinks) {
    page->headLinks = h->next;
    zdi_CUtilsMemFree(ctx->memory, h);
  }
  deFreeMapList(ctx, page);
  // The counter is per page with marquees, not per marquee, so it drops once and must do so before
  // the list is emptied. The test keeps it from going below zero.
  if (page->marquees && ctx->marqueePages) --ctx->marqueePages;
  while (DeMarqueeRecord* m = page->marquees) {
    page->marquees = m->next;
    zdi_CUtilsMemFree(ctx->memory, m);
  }
  zdi_CUtilsMemFree(ctx->memory, page->headTitle);
  page->headTitle = nullptr;
  while (DeAccessKeyCounter* t = page->firstAccessKeyCounter) {
    page->firstAccessKeyCounter = t->next;
    zdi_CUtilsMemFree(ctx->memory, t->name);
    zdi_CUtilsMemFree(ctx->memory, t);
  }
  // This pointed into the list just freed.
  page->currentAccessKeyCounter = nullptr;
  while (DeNamedAnchor* a = page->firstAnchor) {
    page->firstAnchor = a->next;
    zdi_CUtilsMemFree(ctx->memory, a);
  }
}

// Releases what deInitializeRendering shares among pages. Pages must have been freed first,
// because deFreeRenderingInfo still gives anchors back to an instance pool.
void deFreeLayoutInstance(DeContext* ctx) {
  for (int i = 0; i < kDeBuiltinSheets; ++i) {
    deFreeRuleIndex(ctx, i);
    if (ctx->builtinSheets[i]) {
      zdi_CSSFreeStyleSheet(ctx->builtinSheets[i]);
      zdi_CUtilsMemFree(ctx->memory, ctx->builtinSheets[i]);
      ctx->builtinSheets[i] = nullptr;
    }
    // The text came from the sheet loader and is released with zdd_MemFree, whereas the sheet
    // block itself was allocated from the instance memory.
    if (ctx->builtinSheetTexts[i]) zdd_MemFree(ctx->builtinSheetTexts[i]);
    ctx->builtinSheetTexts[i] = nullptr;
  }
  zdi_CUtilsMemFree(ctx->memory, ctx->styleOptionText);
  ctx->styleOptionText = nullptr;
  deCssHandlerDeinit(ctx);
  if (ctx->itemPool) deDeinitializeHeap(ctx);
  if (ctx->stylePool) {
    zdi_CMemDestroy(ctx->stylePool);
    ctx->stylePool = nullptr;
  }
}

// ---- Plain-text and image pages

int32_t deHandleInlineLayout(char16_t* text, uint32_t length, uint8_t owned, DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  if (!page) return kDeBadArgument;
  // Text may arrive in several calls; only the first one raises the start event and sets up
  // rendering, and later ones add to the same state.
  if (!page->renderingInfo) {
    ctx->displayStarted = 1;
    deRaise(ctx, kDeAppEventDisplayStart, nullptr);
    const int32_t rc = deInitializeRendering(ctx);
    if (rc != 0) {
      LogCode("deHandleInlineLayout: Error initializing rendering - %x", rc);
      if (owned) zdi_CUtilsMemFree(ctx->memory, text);
      return rc;
    }
    page->layoutState = kDeLayoutElements;
  }
  DeLayoutInfo* li = deLayoutInfo(page->renderingInfo);
  // There is no node tree to walk on a plain-text page.
  li->cursor = nullptr;
  (void)length;  // the text is terminated; the run measures it itself
  const int32_t rc = deLayoutTextString(nullptr, text, li->styleStack->style, ctx);
  if (owned) zdi_CUtilsMemFree(ctx->memory, text);  // the run has its own copy
  if (rc == kDeOutOfMemory) return rc;
  // Passes on a pause as well as success, so the extents so far are recorded before the caller
  // sees the code.
  return deFinalProcess(rc, ctx);
}

int32_t deContinueTextLayout(DeContext* ctx) {
  const int32_t rc = deResumeTextLayout(ctx);
  if (rc == kDeOutOfMemory) return rc;
  return deFinalProcess(rc, ctx);
}

namespace {
// An image page whose size is unknown (or whose fetch failed) shows the
// placeholder box an image without data gets: an image page has no element,
// so no alternative text, and the box takes the control size of an empty
// text unless the page style gives a size.
int32_t LayOutImagePagePlaceholder(DeContext* ctx, DeLayoutInfo* li) {
  DeStyle* style = li->styleStack->style;
  int32_t width = style->width > 0 ? style->width : 0;
  int32_t height = style->height > 0 ? style->height : 0;
  const int32_t remaining = deGetRemainingLineWidth(ctx, nullptr);
  // Only the dimension the style leaves open is filled in: a style width of 50 with no height, and
  // a control size of 20 by 12, gives 50 by 12.
  if (width == 0 || height == 0) {
    int32_t w = 0, h = 0;
    const int32_t st = deGetControlSize(ctx, style, u"", kDeItemImageAlt, remaining, &w, &h);
    if (st != 0) return st;
    if (width == 0) width = w;
    if (height == 0) height = h;
  }
  const int32_t st = deAddLayoutItem(width, height, li->areaRight, remaining, style, nullptr, ctx);
  if (st != 0) {
    LogCode("deHandleImageLayout: Error Adding layout info - %x", st);
    return st;
  }
  // The item just added is the last one, and its kind can be set only now. The pen moves after
  // that, so the item sits where the line stood.
  li->lastItem->kind = kDeItemImageAlt;
  deAdvanceLinePosition(width, height, li);
  return 0;
}
}  // namespace

int32_t deHandleImageLayout(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  if (!page) return kDeBadArgument;
  ctx->displayStarted = 1;
  deRaise(ctx, kDeAppEventDisplayStart, nullptr);
  int32_t rc = deInitializeRendering(ctx);
  if (rc != 0) {
    LogCode("deHandleImageLayout: Error Initializing Rendering - %x", rc);
    return rc;
  }
  DeLayoutInfo* li = deLayoutInfo(page->renderingInfo);
  page->layoutState = kDeLayoutElements;
  DeDataNode* node = page->contentNode;
  int32_t width = node ? node->result[0] : 0;
  int32_t height = node ? node->result[1] : 0;
  // A null node gives sizes of 0 and so ends here too, which is why the code further down can use
  // node without a test. Placeholder errors other than out of memory still finish the page
  // normally.
  if (width <= 0 || height <= 0 || ctx->resultCode != 0) {
    rc = LayOutImagePagePlaceholder(ctx, li);
    if (rc == kDeOutOfMemory) return rc;
    return deFinalProcess(0, ctx);
  }
  width = Zoom(ctx, width);
  height = Zoom(ctx, height);
  // Fits the zoomed image to the line and then to the area height, keeping its proportions. With
  // 200 of line and 100 of height, 400 by 300 becomes 200 by 150 and then 133 by 100. The tests
  // for a positive room keep an empty area from shrinking the image to nothing.
  if (!li->keepImageSize) {
    const int32_t line = deSatSub(li->areaRight, li->penX);
    if (line > 0 && width > line) {
      height = deSat(int64_t(line) * height / width);
      width = line;
    }
    const int32_t area = deSatSub(li->areaBottom, li->areaTop);
    if (area > 0 && height > area) {
      width = deSat(int64_t(area) * width / height);
      height = area;
    }
  }
  const int32_t remaining = deGetRemainingLineWidth(ctx, nullptr);
  rc = deAddLayoutItem(width, height, li->areaRight, remaining, li->styleStack->style, nullptr, ctx);
  if (rc != 0) {
    LogCode("deHandleImageLayout: Error Adding layout info - %x", rc);
    return rc;
  }
  DeLayoutItem* item = li->lastItem;
  auto* record = static_cast<DePageImage*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DePageImage)));
  if (!record) return kDeOutOfMemory;
  // The record borrows the node and its address text, so the node has to outlive the item.
  record->uri = node->uri;
  record->node = node;
  item->extra = record;
  item->kind = kDeItemImage;
  // An image takes focus only if the style's visibility bits are all zero.
  if (ctx->imagesFocusable && !(li->styleStack->style->layoutBits & kDeVisibilityMask)) item->flags |= kDeItemFocusable;
  ++ctx->imageCount;
  deAdvanceLinePosition(width, height, li);
  return deFinalProcess(0, ctx);
}

// ---- Background images

int32_t deGetScaledImageSize(DeContext* ctx, DeLayoutItem* box, DeDataNode* image, int32_t* offsets,
                             int32_t* width, int32_t* height) {
  // Fills four values for deComputeBgPosition: the origin in 0 and 1, and the zoomed image size in
  // 2 and 3, which is zero without an image. A box 100 wide with a drawn left border of 3 leaves a
  // width of 97 and an origin of 3.
  offsets[0] = offsets[1] = 0;
  offsets[2] = image ? Zoom(ctx, image->result[0]) : 0;
  offsets[3] = image ? Zoom(ctx, image->result[1]) : 0;
  *width = deItemWidth(box);
  *height = deItemHeight(box);
  // The image is placed inside the border: each drawn side takes its width
  // off the room, and the left and top ones move the image's origin.
  const DeStyleBorder* border = box->style ? box->style->border : nullptr;
  if (border) {
    if (border->left.style != 0) {
      *width = deSatSub(*width, border->left.width);
      offsets[0] = border->left.width;
    }
    if (border->right.style != 0) *width = deSatSub(*width, border->right.width);
    if (border->top.style != 0) {
      *height = deSatSub(*height, border->top.width);
      offsets[1] = border->top.width;
    }
    if (border->bottom.style != 0) *height = deSatSub(*height, border->bottom.width);
  }
  return 0;
}

namespace {
// One axis of a background position: a length as it stands, a percentage
// of the room the image leaves (negative when the image is larger).
int32_t BgOffset(int32_t value, int32_t isLength, int32_t room, int32_t image) {
  // A value of 50 percent in a room of 100 puts an image of 40 at 30, and an image of 140 at -20.
  // The result is clamped to the int32 range.
  if (isLength) return value;
  // Both factors may come near 2^32 and 2^31: wider than 64 bits.
  const __int128 shift = (__int128(room) - image) * value / 100;
  return shift > INT32_MAX ? INT32_MAX : shift < INT32_MIN ? INT32_MIN : int32_t(shift);
}
}  // namespace

int32_t deComputeBgPosition(int32_t width, int32_t height, DeContext* ctx, const DeStyleBackground* position,
                            int32_t* offsets) {
  (void)ctx;
  // Expects offsets already filled by deGetScaledImageSize and adds to its origin: a border of 3
  // and a shift of 30 give 33. Without a position the origin stays at the inner border edge.
  if (!position || !offsets) return 0;
  // A repeat value of 5 leaves the horizontal origin as it is, and 4 does the same for the
  // vertical one.
  if (position->repeat != 5)
    offsets[0] = deSatAdd(offsets[0], BgOffset(position->x, position->xIsLength, width, offsets[2]));
  if (position->repeat != 4)
    offsets[1] = deSatAdd(offsets[1], BgOffset(position->y, position->yIsLength, height, offsets[3]));
  return 0;
}

// ---- Page-level requests

int32_t deCheckRefreshHeader(DeContext* ctx, DePageContext* page) {
  DeDataNode* node = page->contentNode;
  // Only the current page may fall back on the context's content node, as that node says nothing
  // about other pages.
  if (!node && page == ctx->currentPage) node = ctx->pageContentNode;
  if (!node || !node->headers) return 0;
  char16_t* value = nullptr;
  const int32_t rc = deGetHeaderWideValue(ctx->memory, node->headers, "refresh", &value);
  if (rc == kDeOutOfMemory) return rc;
  // A header that is absent or cannot be read is no error; the page just has no refresh.
  if (rc != 0 || !value) return 0;
  return deSetRefreshInfo(value, nullptr, ctx, page);
}

int32_t deRequestFavicon(DeContext* ctx, DePageContext* page) {
  // Without an icon link on the page, the conventional path at the site's root is asked for.
  const char16_t* href = page->icon && page->icon->href ? page->icon->href : u"/favicon.ico";
  char16_t* url = nullptr;
  int32_t rc = deResolveURL(ctx, href, &url);
  if (rc == 0 && url) rc = deRaiseUrl(ctx, kDeAppEventFavicon, url);
  zdi_CUtilsMemFree(ctx->memory, url);
  // The icon record serves one request; a later call for the same page would use the default path.
  if (page->icon) {
    zdi_CUtilsMemFree(ctx->memory, page->icon->href);
    zdi_CUtilsMemFree(ctx->memory, page->icon->type);
    zdi_CUtilsMemFree(ctx->memory, page->icon);
    page->icon = nullptr;
  }
  return rc;
}

int32_t deLayoutHeadLinks(DeContext* ctx) {
  DePageContext* page = ctx->currentPage;
  RenderingInfo* ri = deRendering(ctx);
  int32_t rc = 0;
  while (DeHeadLink* link = page->headLinks) {
    // Each link is taken off the list before it is laid out, so the list is used up even when an
    // error stops the layout. The element outlives its link record.
    page->headLinks = link->next;
    XMLNode* el = link->element;
    zdi_CUtilsMemFree(ctx->memory, link);
    if (rc != 0) continue;  // the rest are freed only
    rc = deGetElementStyle(el, ctx);
    if (rc == kDeElementSkipped) {
      // Styling may have pushed the skipped element. Its entry is removed only if it is on top,
      // and the depth count goes down with it so the two stay in step.
      if (DeElementStackEntry* top = deElementStack(page); top && top->element == el) {
        page->elementStack = top->below;
        --ri->elementDepth;
        zdi_CUtilsMemFree(ctx->memory, top);
      }
      rc = 0;
      continue;
    }
    if (rc != 0) continue;
    // The label is the first of title, rel and rev that is present; with none the element is still
    // closed, but shows no text.
    const char16_t* text = deGetAttributeValue(el, "title");
    if (!text) text = deGetAttributeValue(el, "rel");
    if (!text) text = deGetAttributeValue(el, "rev");
    if (text) rc = deLayoutLinkText(text, el, ctx);
    // Closing happens even after a failed text, because the element was opened above; the earlier
    // error is the one reported.
    const int32_t cl = deCloseElements(ri->cursor, ctx);
    if (rc == 0) rc = cl;
  }
  return rc;
}

// ---- Image and object operations

int32_t deGetAltText(DeContext* ctx, XMLNode* element, char16_t** outText, uint8_t* outOwned) {
  *outText = nullptr;
  *outOwned = 0;
  // outOwned tells the caller whether to free the text. A WML page gets a fresh copy with its
  // variables filled in; elsewhere the result points at the attribute's own text, which must be
  // neither changed nor freed.
  const char16_t* v = deGetAttributeValue(element, "alt");
  if (!v) v = deGetAttributeValue(element, "standby");
  // An empty text and the word no-save, in any letter case, count as no alternative text.
  if (!v || !*v || zdi_CUtilsWStrCmpStrNoCase(v, "no-save") == 0) return 0;
  const int32_t kind = deDocKind(ctx->currentPage);
  if (kind == kXmlKindWml1 || kind == kXmlKindWml2) {
    char16_t* t = nullptr;
    const int32_t rc = zdi_WMLVarSubstitute(ctx->wmlVars, v, kDeWmlConvNone, &t);
    if (rc != 0) {
      LogCode("deGetAltText: Error zdi_WMLVarSubstitute - %x", rc);
      return rc;
    }
    *outText = t;
    *outOwned = 1;
    return 0;
  }
  *outText = const_cast<char16_t*>(v);
  return 0;
}

int32_t deGetObjectURI(const char16_t* uri, DeContext* ctx, XMLNode* element, char16_t** outUri) {
  *outUri = nullptr;
  // The caller's address wins over the data attribute, and that over src; with none of them the
  // result is kDeNotHandled and outUri stays null.
  const char16_t* u = uri;
  if (!u) u = deGetAttributeValue(element, "data");
  if (!u) u = deGetAttributeValue(element, "src");
  if (!u) return kDeNotHandled;
  char16_t* based = const_cast<char16_t*>(u);
  uint8_t owned = 0;
  // May replace the address with one joined to the code base; owned then says that the new string
  // has to be freed once it is resolved.
  int32_t rc = deGetCodeBaseURI(ctx, element, &based, &owned);
  if (rc != 0) return rc;
  rc = deResolveURL(ctx, based, outUri);
  if (owned) zdi_CUtilsMemFree(ctx->memory, based);
  return rc;
}

int32_t deSendObjectRequest(XMLNode* element, DeDataNode* node, DeContext* ctx) {
  // Nothing is sent without a node, or once an object has been handed over on this context.
  if (ctx->objectHandedOver || !node) return 0;
  DeObjectEvent record{};
  record.inFile = node->flags & kDeDataInFile;
  record.body = node->body;
  record.length = node->length;
  record.contentType = node->contentType;
  record.one = 1;
  record.element = element;
  record.drm = 0;
  // Set before the event is raised, so a handler that leads back here does not send the object
  // twice. The record lives on the stack and its body is the node's, so neither may be kept past
  // its owner.
  ctx->objectHandedOver = 1;
  return deRaise(ctx, kDeAppEventObject, &record);
}
