// Items and lines. An item is placed at the pen on the current line when it
// fits (or the line is empty); otherwise the line ends first. Items keep the
// line's top as their y until the line is finished: deFinishLine then walks
// the items placed since its last call, groups those that share a vertical
// range into line boxes, moves floats to their side, shifts items for
// horizontal alignment, seats them vertically in the line box and puts the
// sibling list back in x order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "de_le.h"
#include "de_pagelist.h"
#include "de_utils.h"
#include "zdd_config.h"
#include "de_style_services.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_le_utils";

// A negative status is logged as its magnitude, widened to 64 bits first so that negating
// INT32_MIN can't overflow. The line number logged is the one in this helper, so it is the format
// text that tells the callers apart.
void LogFailure(const char* format, int32_t code, uint32_t count, uint32_t size) {
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, format, unsigned(code < 0 ? -int64_t(code) : code),
          int(count), int(size));
}

// Null when no box is open; items are then chained at the top level of the page.
DeLayoutItem* FrameBox(const RenderingInfo* ri) {
  return ri->parentStack ? static_cast<DeLayoutItem*>(ri->parentStack->box) : nullptr;
}

// The half leading counts above and below: height 20 with half leading 3 gives 26. Grouping, line
// height and vertical seating all rest on this sum, which is clamped to 32 bits.
int32_t LineBoxHeight(const DeLayoutItem* i) { return deSat(int64_t(i->height) + 2 * int64_t(i->halfLeading)); }

// The ranges are half open, so an item at y 30 doesn't overlap 10 to 30, nor does one that ends at
// 10. Equal tops count as overlapping even when one of the ranges is empty.
bool Overlaps(int32_t top, int32_t bottom, const DeLayoutItem* i) {
  const int32_t t = i->y;
  const int32_t b = deSatAdd(i->y, LineBoxHeight(i));
  return t == top || (t >= top && t < bottom) || (top >= t && top < b);
}

// deAlignLineItem and deShiftRightAlignedItems treat these cells apart: they aren't moved for left
// or right alignment, and centring moves them the other way.
bool IsRtlCell(const DeLayoutItem* i) {
  if (!i->element || !i->element->name || !i->style) return false;
  const char* n = i->element->name;
  return (std::strcmp(n, "td") == 0 || std::strcmp(n, "th") == 0) &&
         (i->style->layoutBits & kDeDirectionMask) == kDeDirectionRtl;
}

void SetAlign(DeLayoutItem* i, uint32_t code) {
  if (i->style) i->style->layoutBits = (i->style->layoutBits & ~kDeAlignMask) | code;
}

}  // namespace

// ---- Heaps

int32_t deInitializeHeap(DeContext* ctx) {
  // The slot points at the context's own field, so the loop below can both test whether the pool
  // exists and store the new one.
  struct Pool {
    CMemPool** slot;
    uint32_t count;
    uint32_t size;
    const char* log;
  };
  // R1: a pool block holds at least the record it serves.
  const Pool pools[] = {
      {&ctx->itemPool, kDeItemPoolBlocks, uint32_t(sizeof(DeLayoutItem)),
       "deInitializeHeap: Error Initializing layout handle - %x, Len - %d, Size - %d"},
      {&ctx->anchorPool, kDeAnchorPoolBlocks, uint32_t(sizeof(DeAnchorInfo)),
       "deInitializeHeap: Error Initializing anchor handle - %x, Len - %d, Size - %d"},
      {&ctx->layoutStylePool, kDeLayoutStylePoolBlocks, uint32_t(sizeof(DeLayoutStyle)),
       "deInitializeHeap: Error Initializing layout style handle - %x, Len - %d, Size - %d"},
      {&ctx->stylePool, kDeStylePoolBlocks, uint32_t(sizeof(DeStyle)),
       "deInitializeHeap: Error Initializing style handle - %x, Len - %d, Size - %d"},
  };
  // Pools that already exist are skipped, so a call after a partial failure makes just the ones
  // still absent. On failure the pools made so far stay in the context for deDeinitializeHeap.
  for (const Pool& p : pools) {
    if (*p.slot) continue;
    const int32_t st = zdi_CMemCreate(p.count, p.size, p.slot);
    if (st != 0) {
      LogFailure(p.log, st, p.count, p.size);
      return st;
    }
  }
  return 0;
}

void deDeinitializeHeap(DeContext* ctx) {
  for (CMemPool** p : {&ctx->itemPool, &ctx->anchorPool, &ctx->layoutStylePool, &ctx->stylePool}) {
    zdi_CMemDestroy(*p);
    *p = nullptr;
  }
  // The kept styles come from the layout style pool, which is gone now. A pointer left here would
  // be read by the next search in deShareItemStyle.
  for (DeLayoutStyle*& kept : ctx->sharedItemStyles) kept = nullptr;
  ctx->sharedItemStyleNext = 0;
}

// ---- Shared item styles

namespace {

// Alike but for the count of holders.
bool SameLook(const DeLayoutStyle& a, const DeLayoutStyle& b) {
  // The bytes before and after the counter are compared, padding included. A difference in padding
  // alone merely costs a missed match and one more style block.
  constexpr size_t kCount = offsetof(DeLayoutStyle, shares);
  constexpr size_t kAfter = kCount + sizeof(uint32_t);
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  return std::memcmp(x, y, kCount) == 0 && std::memcmp(x + kAfter, y + kAfter, sizeof(DeLayoutStyle) - kAfter) == 0;
}

// Takes its block from the pool only and returns null when there is no pool or no block. The copy
// is shallow: record pointers are carried over as they are, and the count restarts at 0, which
// means one holder.
DeLayoutStyle* NewLayoutStyle(DeContext* ctx, const DeLayoutStyle& content) {
  auto* ls = ctx->layoutStylePool ? static_cast<DeLayoutStyle*>(zdi_CMemAlloc(ctx->layoutStylePool)) : nullptr;
  if (!ls) return nullptr;
  *ls = content;
  ls->shares = 0;
  return ls;
}

}  // namespace

// The count holds the holders beyond the first: the first item gets a style with 0, a second item
// of the same look raises it to 1. deFreeLayoutStyle lowers it and releases the block only when it
// is already 0.
DeLayoutStyle* deShareItemStyle(DeContext* ctx, const DeLayoutStyle* source) {
  // A style with records of its own is never entered in the table, so those records stay with a
  // single item's style.
  if (source->inputFormat || source->backgroundRecord || source->border) return NewLayoutStyle(ctx, *source);
  for (DeLayoutStyle* kept : ctx->sharedItemStyles)
    if (kept && SameLook(*kept, *source)) {
      ++kept->shares;
      return kept;
    }
  DeLayoutStyle* ls = NewLayoutStyle(ctx, *source);
  if (ls) {
    // The table is a ring: the oldest entry is overwritten, not freed, because items may still
    // hold that style. It just can't be found for sharing any more.
    ctx->sharedItemStyles[ctx->sharedItemStyleNext] = ls;
    ctx->sharedItemStyleNext = (ctx->sharedItemStyleNext + 1) % kDeSharedItemStyles;
  }
  return ls;
}

// Call this before changing an item's style, or the change shows on the other holders too. Null
// means either that the item has no style or that no block was left; in the second case the item
// keeps its shared style.
DeLayoutStyle* deOwnItemStyle(DeContext* ctx, DeLayoutItem* item) {
  DeLayoutStyle* shared = item->style;
  // A style with one holder is handed back as it is, even if it still stands in the sharing table.
  // Changing it there only alters which later styles match, since each search compares the current
  // contents.
  if (!shared || shared->shares == 0) return shared;
  DeLayoutStyle* own = NewLayoutStyle(ctx, *shared);
  if (!own) return nullptr;
  // The count drops only once the copy exists. With three holders it goes from 2 to 1, and the
  // copy starts at 0.
  --shared->shares;
  item->style = own;
  return own;
}

int32_t deInitializePageHeap(DeContext* ctx, DePageHeap* heap) {
  (void)ctx;
  *heap = DePageHeap{};
  // The heap was just reset without releasing anything, so one still in use has to go through
  // deDeinitializePageHeap first. If a later step fails, the parts already made stay in the heap.
  int32_t st = zdi_CMemCreate(kDePageStyleStackBlocks, uint32_t(sizeof(DeStyleStackEntry)), &heap->styleStackPool);
  if (st != 0) {
    LogFailure("deInitializePageHeap: Error Initializing style stack handle - %x, Len - %d, Size - %d", st,
               kDePageStyleStackBlocks, uint32_t(sizeof(DeStyleStackEntry)));
    return st;
  }
  st = zdi_CUtilsStackInit(kDePageTagStackLinks, &heap->tagStack);
  if (st != 0) {
    LogFailure("deInitializePageHeap: Error Initializing tag stack - %x, Len - %d", st, kDePageTagStackLinks, 0);
    return st;
  }
  st = zdi_CUtilsArenaCreate(kDePageLayoutBufferBytes, &heap->layoutBuffer);
  if (st != 0) {
    LogFailure("deInitializePageHeap: Error Initializing layout buffer - %x, Len - %d", st,
               kDePageLayoutBufferBytes, 0);
    return st;
  }
  return 0;
}

void deDeinitializePageHeap(DePageHeap* heap) {
  zdi_CMemDestroy(heap->styleStackPool);
  zdi_CUtilsStackDestroy(&heap->tagStack);
  zdi_CUtilsArenaDestroy(heap->layoutBuffer);
  *heap = DePageHeap{};
}

// ---- Layout styles

uint32_t deItemAlign(const DeLayoutItem* i) { return i->style ? i->style->layoutBits & kDeAlignMask : 0; }
// 0 stands for no vertical alignment of its own; deAlignLineItem then uses the one chosen for the
// line.
uint32_t deItemVAlign(const DeLayoutItem* i) { return i->style ? i->style->layoutBits & kDeVAlignMask : 0; }
bool deItemFloats(const DeLayoutItem* i) { return i->style && (i->style->layoutBits & kDeFloatMask) != 0; }

// ---- Placing items

int32_t deGetRemainingLineWidth(DeContext* ctx, int32_t* rightLimit) {
  RenderingInfo* li = deRendering(ctx);
  if (!li) return 0;
  if (rightLimit) *rightLimit = li->areaRight;
  // The tighter of two bounds wins. With view width 240, left margin 10, right edge 200 and pen at
  // 150, the bounds are 230 and 50, so 50 is left. The result is negative once the pen has passed
  // the edge.
  return std::min(deSatSub(ctx->view.width, li->marginLeft), deSatSub(li->areaRight, li->penX));
}

// With the pen at 10, width 50 and gap 2 the pen goes to 62. Height 16 with padding 3 asks for a
// line of 22, and the line keeps the larger of that and its present height.
void deAdvanceLinePosition(int32_t width, int32_t height, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  li->penX = deSat(int64_t(li->penX) + width + li->itemGapX);
  li->currentLineHeight = std::max(li->currentLineHeight, deSat(int64_t(height) + 2 * int64_t(li->itemPadY)));
}

// Ends the line if the item doesn't fit and leaves the pen where the item goes. The gap is added
// to the pen before any test, so the pen moves even when the line is kept.
int32_t deFitItemOnLine(int32_t rightLimit, int32_t width, DeStyle* style, DeContext* ctx, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  li->penX = deSatAdd(li->penX, li->itemGapX);
  // An item that starts at the left edge stays however wide it is, since a new line would give it
  // no more room.
  if (li->penX == li->areaLeft) return 0;
  // While the open box is the cell being measured, its content stays on one line.
  if (li->measuring && li->measuringCellBox && FrameBox(li) == li->measuringCellBox) return 0;
  // The sum is made in 64 bits so that a huge width can't wrap round and seem to fit. Pen 150 and
  // width 50 against a limit of 200 still fits.
  if (std::max<int64_t>(0, int64_t(li->penX) + width) <= rightLimit) return 0;
  const uint32_t ws = style ? style->textBits & kDeWhiteSpaceMask : 0;
  // Text with a white-space setting other than 0 runs past the limit, unless the adaptive setting
  // asks for wrapping.
  if (ws != 0 && ctx->adaptive.wrapText == 0) return 0;
  const int32_t st = deMoveToNextLine(ctx, ri);
  // The new line starts without the gap, so it is added again if the item still fits beside it. In
  // an area from 0 to 200 with gap 5, width 194 gets the gap and width 195 doesn't.
  if (li->itemGapX != 0 && int64_t(width) < int64_t(li->areaRight) - li->itemGapX - li->areaLeft)
    li->penX = deSatAdd(li->penX, li->itemGapX);
  return st;
}

int32_t deAddLayoutItem(int32_t width, int32_t height, int32_t rightLimit, int32_t remaining, DeStyle* style,
                        XMLNode* element, DeContext* ctx) {
  RenderingInfo* li = deRendering(ctx);
  if (!li || !ctx->itemPool) return kDeBadArgument;
  // This has to come before the item is filled in, because ending the line changes both the pen
  // and the line top that become its position.
  int32_t st = deFitItemOnLine(rightLimit, width, style, ctx, li);
  if (st != 0) return st;
  if (li->itemsInLayout) {
    st = deFloatFit(width, style, ctx, li, &remaining);
    // A float has altered the room on this line, so the limit is read afresh and the item tested
    // once more against it.
    if (st == kDeFloatLimitsChanged) {
      remaining = deGetRemainingLineWidth(ctx, &rightLimit);
      st = deFitItemOnLine(rightLimit, width, style, ctx, li);
    }
    if (st != 0) return st;
  }
  (void)remaining;
  auto* item = static_cast<DeLayoutItem*>(zdi_CMemAlloc(ctx->itemPool));
  if (!item) return kDeOutOfMemory;
  *item = DeLayoutItem{};
  item->rightLimit = rightLimit;
  item->contentWidth = -1;
  item->x = li->penX;
  item->y = li->lineTop;
  // Negative sizes become 0 before the cast; cast directly they would turn into enormous unsigned
  // values.
  item->width = uint32_t(std::max(0, width));
  item->height = uint32_t(std::max(0, height));
  item->halfLeading = li->itemPadY;
  item->gap = li->itemGapX;
  item->element = element;
  item->page = ctx->currentPage;

  // Tells whether this item may get the one-time changes further down, the input mask and the
  // contrast colour.
  bool newStyle = false;
  if (li->textStyle2) {
    item->style = li->textStyle2;
    // With the flag at 1 the waiting style passes to this item and leaves the rendering state.
    // Otherwise it stays there for the following items as well, and counts as not new.
    if (li->textFlag1 == 1) {
      li->textStyle2 = nullptr;
      li->textFlag1 = 0;
      newStyle = true;
    }
  } else {
    auto* ls = ctx->layoutStylePool ? static_cast<DeLayoutStyle*>(zdi_CMemAlloc(ctx->layoutStylePool)) : nullptr;
    if (!ls) {
      zdi_CMemFree(ctx->itemPool, item);  // never linked: nothing else knows it
      return kDeOutOfMemory;
    }
    if (style) {
      deMakeLayoutStyle(ctx, style, ls);
      // Only these groups of layout bits pass from the element's style to the item; the rest are
      // cleared.
      constexpr uint32_t kKept = kDeAlignMask | kDeVAlignMask | kDeDisplayMask | kDeFloatMask | kDeClearMask |
                                 kDeVisibilityMask | kDeDirectionMask | kDeBidiMask | kDeInputRequiredMask;
      ls->layoutBits &= kKept;
    } else {
      *ls = DeLayoutStyle{};
      // Unset colours let deGetTextColor and deGetBgColor go on to the enclosing boxes. A plain 0
      // would count as a set black.
      ls->head.textColour = kZddColourUnset;
      ls->head.backgroundColour = kZddColourUnset;
    }
    // The input mask belongs to one item only: the one it is handed to below.
    ls->inputFormat = nullptr;
    item->style = ls;
    newStyle = true;
  }
  DeStyle* top = li->styleStack ? li->styleStack->style : nullptr;
  if (newStyle && top && top->inputFormat) {
    // The input mask is this item's alone: a shared style is made the item's own first.
    if (!deOwnItemStyle(ctx, item)) {
      // The waiting style may already have left the rendering state, so the item's hold on it is
      // given up here along with the item.
      deFreeLayoutStyle(ctx, item->style);
      zdi_CMemFree(ctx->itemPool, item);  // never linked: nothing else knows it
      return kDeOutOfMemory;
    }
    item->style->inputFormat = top->inputFormat;
    // The mask now belongs to the item's style, and deFreeLayoutStyle frees it from there. Left in
    // both places it would have two owners.
    top->inputFormat = nullptr;
  }

  DeLayoutItem* frame = FrameBox(li);
  // The very first item also becomes the root of the laid-out page and the page's frame box,
  // whether or not a box is open.
  if (!li->lastItem) {
    li->firstItem = item;
    ctx->laidOutPage = item;
    if (ctx->currentPage) ctx->currentPage->frameBox = item;
    if (frame) {
      frame->firstChild = item;
      frame->lastChild = item;
      item->parent = frame;
    }
  } else if (frame) {
    if (!frame->firstChild) {
      frame->firstChild = item;
    } else {
      // Inside an open box the item follows that box's last child, which need not be the last item
      // made: that one may lie deeper in a nested box.
      frame->lastChild->next = item;
      item->previous = frame->lastChild;
    }
    frame->lastChild = item;
    item->parent = frame;
  } else {
    // With no box open the item has no parent and follows the last item directly.
    li->lastItem->next = item;
    item->previous = li->lastItem;
  }
  li->lastItem = item;
  li->atLineStart = 0;

  if (newStyle && item->parent && (item->parent->flags & kDeItemContrastText)) {
    // Only this item's colour changes: a shared style is made the item's own first. The
    // item is linked already; out of memory, it stays and the layout stops.
    if (!deOwnItemStyle(ctx, item)) return kDeOutOfMemory;
    // Both colour lookups climb through the parent, so this works only after the item has been
    // linked.
    item->style->head.textColour = zdd_MMIGetContrastColour(deGetBgColor(item), deGetTextColor(item));
  }
  ++ctx->itemTotal;
  if (ctx->adaptive.general != 2) item->flags |= kDeItemLineDone;
  return 0;
}

// ---- Ending lines

namespace {

// Splits the open inline box at the line end; the continuation is made after
// the line is finished.
struct Split {
  // While set, either ContinueInlineBox must run or deMoveToNextLine must release the border copy
  // and the removed style itself.
  bool active = false;
  bool removed = false;
  DeStyle scratch{};
  DeStyleEdges margins{}, paddings{};
  DeStyleBorder* borderCopy = nullptr;
  XMLNode* element = nullptr;
  DeStyleStackEntry* entry = nullptr;
  DeLayoutStyle* removedStyle = nullptr;
  DeStyle* elementStyle = nullptr;
};

// Closes this line's piece of the open inline box and saves what the next piece is built from. The
// caller has checked that there is an open box with a style. On failure the split stays active, so
// the caller still cleans up.
int32_t SplitInlineBox(DeContext* ctx, RenderingInfo* li, Split* sp) {
  DeParentStackEntry* frame = li->parentStack;
  auto* box = static_cast<DeLayoutItem*>(frame->box);
  DeLayoutStyle* ls = box->style;
  sp->active = true;
  sp->element = box->element;
  // Taken from the frame now, because the new piece gets a stack entry of its own that must be
  // tied to the same style entry.
  sp->entry = frame->styleEntry;
  sp->elementStyle = sp->entry ? sp->entry->style : nullptr;
  deExpandLayoutStyle(ls, &sp->scratch);
  sp->scratch.layoutBits = ls->layoutBits;
  sp->scratch.textBits = ls->textBits;
  sp->scratch.width = ls->width;
  sp->scratch.height = ls->height;
  sp->scratch.backgroundRecord = ls->backgroundRecord;
  DeStyle* es = sp->elementStyle;
  int32_t st = 0;
  if (es && es->paddings) {
    // The right padding ends with this line's piece of the box.
    li->penX = deSatAdd(li->penX, es->paddings->right);
  }
  // A box with nothing in it yet leaves no piece on this line; it is taken out and starts whole on
  // the next. Its style is kept, since the saved scratch style points to its background record.
  if (!box->firstChild) {
    deRemoveSubWindow(0, ctx, li, frame);
    sp->removed = true;
    sp->removedStyle = ls;
  } else {
    if (ls->border) {
      // The copy is made before either side is cleared. This piece then loses its right side and
      // the copy its left, so a box over three lines shows a left side on the first, neither on
      // the second and a right side on the third.
      st = deGetBorderCopy(ctx->memory, ls->border, &sp->borderCopy);
      if (st != 0) return st;
      ls->border->right.style = 0;
      sp->borderCopy->left.style = 0;
      sp->borderCopy->left.width = 0;
    }
    sp->scratch.border = sp->borderCopy;
    st = deUpdateSubWindow(0, ctx, li);
    if (st != 0) return st;
  }
  // A negative right margin counts as 0 and doesn't pull the pen back.
  if (es && es->margins) li->penX = deSatAdd(li->penX, std::max(0, es->margins->right));
  return st;
}

// Opens the next piece at the start of the new line. It relies on the pen being back at the left
// edge and on the old line being finished.
int32_t ContinueInlineBox(DeContext* ctx, RenderingInfo* li, Split* sp) {
  DeLayoutStyle* pending = li->textStyle2;
  // Set aside while the box is made, because deAddLayoutItem gives this style to whatever item
  // comes next. It is put back on success and on failure.
  li->textStyle2 = nullptr;
  DeStyle* es = sp->elementStyle;
  // The left margin belongs to the first piece only, so it is cleared in the element's own style
  // and stays 0 for later pieces. A removed box has its first piece here and keeps it.
  if (es && es->margins && !sp->removed) es->margins->left = 0;
  if (es && es->margins) li->penX = deSatAdd(li->penX, std::max(0, es->margins->left));
  DeLayoutItem* box = nullptr;
  DeStyle scratch = sp->scratch;
  // Margins and paddings are left out of the style passed on, as the pen is moved for them here:
  // margin before the box is made, padding after.
  scratch.margins = nullptr;
  scratch.paddings = nullptr;
  const int32_t st = deCreateSubWindow(ctx, sp->element, &scratch, kDeItemBox, &box);
  zdi_CUtilsMemFree(ctx->memory, sp->borderCopy);
  sp->borderCopy = nullptr;
  if (st == 0) {
    // Both directions are tied again, stack entry to style entry and style entry to the new box. A
    // later split of this piece finds its element style through the first.
    if (li->parentStack) li->parentStack->styleEntry = sp->entry;
    if (sp->entry) sp->entry->box = box;
    li->textStyle2 = pending;
    if (es && es->paddings) {
      if (!sp->removed) es->paddings->left = 0;
      li->penX = deSatAdd(li->penX, es->paddings->left);
    }
    // Measured again because the box's left edge has used up part of the new line.
    li->textWork1 = deGetRemainingLineWidth(ctx, nullptr);
  } else {
    li->textStyle2 = pending;
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deMoveToNextLine: Error Creating subwindow - %x",
            unsigned(-int64_t(st)));
  }
  // Released only now: the scratch style used to make the box still pointed into it.
  if (sp->removed) deFreeLayoutStyle(ctx, sp->removedStyle);
  return st;
}

}  // namespace

// Ends the line in a fixed order: close an open inline box, settle floats and right-to-left text,
// move the line top down and reset the pen, align the finished items, then reopen the box.
int32_t deMoveToNextLine(DeContext* ctx, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  int32_t st = 0;
  Split split;
  if (DeLayoutItem* box = FrameBox(li)) {
    box->flags |= kDeItemLineDone;
    // Only an inline box with no width of its own is split; other boxes stay open across the lines
    // inside them.
    if (box->kind == kDeItemBox && box->style && deLayoutDisplay(box->style) == kDeDisplayInline &&
        box->style->width == 0)
      st = SplitInlineBox(ctx, li, &split);
  }
  // Fetched again, since the split may have closed or removed the box that was open above.
  DeLayoutItem* frame = FrameBox(li);
  if (frame && !frame->element && li->lastItem && li->lastItem->kind != kDeItemFloatBox) {
    // The height is added before the float is fitted and then set to 0, so that the general step
    // further down doesn't add it a second time.
    li->lineTop = deSatAdd(li->lineTop, li->currentLineHeight);
    li->currentLineHeight = 0;
    int32_t remaining = li->lastItem->contentWidth;
    const int32_t fs = deFloatFit(deItemWidth(li->lastItem), nullptr, ctx, li, &remaining);
    if (fs != 0 && fs != kDeFloatLimitsChanged)
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deMoveToNextLine: Error updating float subwindow - %x",
              unsigned(-int64_t(fs)));
  }
  li->maxLineRight = std::max(li->maxLineRight, li->penX);
  if (li->pageRtl) {
    if (li->bidiLineItem != li->lastItem) st = deBidiCompleteLine(ctx, li);
    DeLayoutItem* last = li->lastItem;
    // If no right-to-left line is open, the last item starts one, provided it is inline or text,
    // not a float, and not yet marked done.
    if (!li->bidiLineOpen && last && !(last->flags & kDeItemBidiDone) && !deItemFloats(last) &&
        last->kind != kDeItemFloatBox && last->kind != kDeItemRootBox) {
      const uint32_t d = deLayoutDisplay(last->style);
      if (d == kDeDisplayInline || d == kDeDisplayInlineReplaced || last->kind == kDeItemText) {
        li->bidiLineOpen = 1;
        li->bidiLineItem = last;
        li->bidiLineStart = last;
      }
    }
  }
  li->lineTop = deSatAdd(li->lineTop, li->currentLineHeight);
  // Extra spacing follows only a line whose pen has left the left edge, and not one that ends in a
  // float box. The test needs the old pen, so it comes before the reset.
  if (li->penX != li->areaLeft) {
    li->boxWork2 = 0;
    li->boxWork3 = 0;
    if (!li->lastItem || li->lastItem->kind != kDeItemFloatBox) li->lineTop = deSatAdd(li->lineTop, kDeLineSpacing);
  }
  li->penX = li->areaLeft;
  li->currentLineHeight = 0;
  li->lineWork = 0;
  li->atLineStart = 1;
  li->lineMarker = nullptr;
  // While a right-to-left line is open its items wait, unaligned, for a later call.
  if (!li->bidiLineOpen) deFinishLine(ctx, li);
  // Reopened after the line is finished; earlier, the new piece would be among the items that
  // deFinishLine aligns with the old line.
  if (split.active && st == 0) st = ContinueInlineBox(ctx, li, &split);
  else if (split.active) {
    zdi_CUtilsMemFree(ctx->memory, split.borderCopy);
    if (split.removed) deFreeLayoutStyle(ctx, split.removedStyle);
  }
  return st;
}

// ---- Finishing lines

int32_t deReferenceLayoutWidth(const DeContext* ctx) {
  const RenderingInfo* li = deRendering(ctx);
  // 0 means that no reference width applies, and deAlignLineItem tests for it.
  if (li && li->widerThanView) return 0;
  return static_cast<int32_t>(ctx->option0.maxLayoutWidth);
}

void dePickLineVerticalAlign(const DeLayoutItem* item, int32_t* tallest, uint32_t* vcode) {
  const int32_t h = LineBoxHeight(item);
  // Equal heights pass, so among items of the same height the last decides. The caller starts at
  // INT32_MIN, so the first one measured is always taken.
  if (h < *tallest) return;
  *tallest = h;
  *vcode = deItemVAlign(item);
}

// Changes only x positions and alignment codes; the sibling links keep their order until
// deSortLineItems. The float must have a style.
void deMoveLineFloats(DeLayoutItem* first, DeLayoutItem* fl, int32_t rightEndBefore, DeLayoutItem* last) {
  (void)rightEndBefore;
  if (!(fl->style->layoutBits & kDeFloatRight)) {
    if (fl != first) {
      // The items before the float follow it, in their order.
      const int32_t startX = first->x;
      const int32_t by = deItemWidth(fl);
      // Items at 0 and 30 before a float at 50 of width 40 move to 40 and 70, and the float goes
      // to 0.
      for (DeLayoutItem* i = first; i && i != fl; i = i->next) i->x = deSatAdd(i->x, by);
      fl->x = startX;
    }
    SetAlign(fl, kDeAlignLeft);
    return;
  }
  // The float trades places with each item after it and the gap between them is kept. A float at
  // 10, width 40, before an item at 55, width 30: the item goes to 10 and the float to 45, so the
  // pair still ends at 85.
  for (DeLayoutItem* i = fl->next; i && fl != last; i = i->next) {
    const int32_t gap = deSatSub(i->x, deSatAdd(fl->x, deItemWidth(fl)));
    i->x = fl->x < 1 ? 0 : fl->x;
    fl->x = deSat(int64_t(i->x) + deItemWidth(i) + gap);
    if (i == last) break;
  }
  // Marked right-aligned so that deAlignLineItem then moves it out to the right limit.
  SetAlign(fl, kDeAlignRight);
}

// Looks ahead over a whole group before its items are aligned, as each needs the group's right end
// and height.
void deComputeLineBox(DeLayoutItem* first, uint32_t* vcode, int32_t* rightEnd, int32_t* height) {
  *vcode = kDeVAlignBaseline;
  *height = 0;
  int32_t tallest = INT32_MIN;
  // The first item's range is the measure for the whole group and doesn't grow with taller items
  // behind it.
  const int32_t top = first->y;
  const int32_t bottom = deSatAdd(first->y, LineBoxHeight(first));
  DeLayoutItem* leftFloat = nullptr;
  DeLayoutItem* rightFloat = nullptr;
  int32_t endBeforeLeft = 0, endBeforeRight = 0, end = first->x;
  DeLayoutItem* last = first;
  for (DeLayoutItem* i = first; i; i = i->next) {
    if (i != first && i->parent != first->parent) break;
    // An item of zero width doesn't end the group even when it lies outside the range.
    if (i != first && i->width != 0 && !Overlaps(top, bottom, i)) break;
    if (i->kind == kDeItemRootBox || i->height == 0) {
      if (i != first && !Overlaps(top, bottom, i)) continue;
    } else {
      dePickLineVerticalAlign(i, &tallest, vcode);
      *height = std::max(*height, LineBoxHeight(i));
    }
    if (deItemFloats(i)) {
      // Only the first float of each side is noted, and a right float is moved in preference to a
      // left one.
      if ((i->style->layoutBits & kDeFloatRight) && !rightFloat) {
        rightFloat = i;
        endBeforeRight = end;
      } else if (!(i->style->layoutBits & kDeFloatRight) && !leftFloat) {
        leftFloat = i;
        endBeforeLeft = end;
      }
    }
    end = deSat(int64_t(i->x) + deItemWidth(i));
    last = i;
  }
  *rightEnd = end;
  if (rightFloat) deMoveLineFloats(first, rightFloat, endBeforeRight, last);
  else if (leftFloat) deMoveLineFloats(first, leftFloat, endBeforeLeft, last);
}

// R is the group's right end, H its height and W the reference width. The two running totals are
// shared by the calls for one group, so items must come in list order.
void deAlignLineItem(DeContext* ctx, RenderingInfo* ri, int32_t R, int32_t H, int32_t W, uint32_t vcode,
                     int32_t* shift, int32_t* leftWidth, DeLayoutItem* item) {
  (void)ctx;
  RenderingInfo* li = ri;
  const uint32_t code = deItemAlign(item);
  const bool floats = deItemFloats(item);
  const bool rtlCell = IsRtlCell(item);
  bool moved = false;
  switch (code) {
    case 0:
    case 1:
    case 4:
    case 6:
    case 9:
      // Right-aligned items met earlier have left their places, so this one closes up by their
      // widths.
      if (!rtlCell) item->x = deSatSub(item->x, *shift);
      if (!floats) *leftWidth = deSatAdd(*leftWidth, deItemWidth(item));
      break;
    case 2:
    case 5:
    case 7:
      if (R < item->rightLimit) {
        // The item moves by the free room: with the group ending at 120 and a limit of 200, by 80.
        // Room freed by left-aligned items after it is added later by deShiftRightAlignedItems.
        if (!rtlCell) item->x = deSat(int64_t(item->x) + (int64_t(item->rightLimit) - R));
        *shift = deSatAdd(*shift, deItemWidth(item));
        moved = true;
      }
      break;
    case 3:
    case 8:
      if (R < item->rightLimit) {
        // Half of the free room goes in front: 40 for a group ending at 120 with a limit of 200.
        const int64_t half = (int64_t(item->rightLimit) - R) / 2;
        item->x = deSat(rtlCell ? item->x - half : item->x + half);
        moved = true;
      }
      break;
    default:
      break;
  }
  if (moved) {
    // If line and area lie within the reference width, the item's limit can only lower the maximum
    // right edge; otherwise it can only raise the widest line.
    if (W != 0 && li->maxLineRight <= W && li->areaRight <= W) {
      if (item->rightLimit < li->maxRight) li->maxRight = item->rightLimit;
    } else if (item->rightLimit > li->maxLineRight) {
      li->maxLineRight = item->rightLimit;
    }
  }
  const int32_t h = deItemHeight(item);
  if (floats) {
    item->y = deSatAdd(item->y, item->halfLeading);
    return;
  }
  // The item's own vertical alignment goes first; without one it follows the tallest item of the
  // group.
  const uint32_t v = deItemVAlign(item) ? deItemVAlign(item) : vcode;
  switch (v) {
    case kDeVAlignMiddle:
      if (h < H) item->y = deSatAdd(item->y, (int64_t(H) - h) / 2);
      break;
    case kDeVAlignTop:
    case kDeVAlignSuper:
    case kDeVAlignTextTop:
      item->y = deSatAdd(item->y, item->halfLeading);
      break;
    default:
      // Seats the item at the bottom with its half leading kept below: height 16 and half leading
      // 2 in a line of 30 move it down by 12.
      if (h < H) item->y = deSat(int64_t(item->y) + H - h - item->halfLeading);
      break;
  }
}

void deShiftRightAlignedItems(DeLayoutItem* first, DeLayoutItem* stop, int32_t leftTotal) {
  // A right-aligned item moves right by what the left-aligned items after it
  // in the group add to the group's left width: one pass at the group's end
  // gives each the sum of those growths.
  int32_t running = 0;
  // A right item of width 30 at 0 before a left one of width 50 at 30, limit 200: alignment put
  // them at 120 and 0. The left total is 50 and nothing precedes the right item, so it moves to
  // 170 and ends at 200.
  for (DeLayoutItem* i = first; i; i = i->next) {
    const uint32_t code = deItemAlign(i);
    const bool floats = deItemFloats(i);
    if ((code == 0 || code == 1 || code == 4 || code == 6 || code == 9) && !floats)
      running = deSatAdd(running, deItemWidth(i));
    else if (code == kDeAlignRight && !floats && i->kind != kDeItemFloatBox && !IsRtlCell(i))
      i->x = deSat(int64_t(i->x) + leftTotal - running);
    if (i == stop) break;
  }
}

namespace {

// An item counts as containing itself.
bool Contains(const DeLayoutItem* box, const DeLayoutItem* item) {
  for (const DeLayoutItem* p = item; p; p = p->parent)
    if (p == box) return true;
  return false;
}

}  // namespace

// Relinks the siblings from first to stop, both included, in x order.
void deSortLineItems(RenderingInfo* li, DeLayoutItem* first, DeLayoutItem* stop) {
  if (!first || first == stop) return;
  bool sorted = true;
  for (DeLayoutItem* i = first; i != stop && i->next; i = i->next)
    if (i->next->x < i->x) sorted = false;
  if (sorted) return;
  std::vector<DeLayoutItem*> items;
  for (DeLayoutItem* i = first;; i = i->next) {
    items.push_back(i);
    if (i == stop || !i->next) break;
  }
  // The outer neighbours and the old order are saved before the links are overwritten.
  DeLayoutItem* before = first->previous;
  DeLayoutItem* after = items.back()->next;
  DeLayoutItem* parent = first->parent;
  std::vector<DeLayoutItem*> original = items;
  // A stable sort keeps items at the same x, such as those of zero width, in their former order.
  std::stable_sort(items.begin(), items.end(), [](const DeLayoutItem* a, const DeLayoutItem* b) { return a->x < b->x; });
  for (size_t k = 0; k < items.size(); ++k) {
    items[k]->previous = k ? items[k - 1] : before;
    items[k]->next = k + 1 < items.size() ? items[k + 1] : after;
  }
  if (before) before->next = items.front();
  else if (parent) parent->firstChild = items.front();
  else {
    li->firstItem = items.front();
  }
  if (after) after->previous = items.back();
  else if (parent) parent->lastChild = items.back();
  // The rendering state's last item must follow the new order, or deAddLayoutItem would link the
  // next top-level item into the middle of the line.
  if (li->lastItem == original.back()) li->lastItem = items.back();
  if (li->renderCursor) {
    bool moved = false;
    // The cursor matters only if it stands in, or inside, an item that has changed places. It is
    // then set back to what comes before the group, or to the parent when nothing does.
    for (size_t k = 0; k < items.size() && !moved; ++k)
      moved = items[k] != original[k] && Contains(original[k], li->renderCursor);
    if (moved) {
      if (before) {
        li->renderCursor = before;
        if (before->kind == kDeItemBox) {
          li->renderCursor = before->lastChild ? before->lastChild : before;
          li->renderClimb = 1;
        }
      } else {
        li->renderCursor = parent;
        li->renderClimb = 1;
      }
    }
  }
}

void deFinishLine(DeContext* ctx, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  const int32_t W = deReferenceLayoutWidth(ctx);
  DeLayoutItem* start;
  // Resumes behind the last item handled, so items aren't aligned twice. Before any has been
  // handled, the open box's children or the page's first item are the start.
  if (li->alignedItem) {
    start = li->alignedItem->next;
  } else if (DeLayoutItem* box = FrameBox(li)) {
    start = box->kind == kDeItemEmbedBox ? box : box->firstChild;
  } else {
    start = li->firstItem;
  }
  DeLayoutItem* first = nullptr;
  DeLayoutItem* prev = nullptr;
  int32_t top = 0, bottom = 0, R = 0, H = 0, shift = 0, leftWidth = 0;
  uint32_t vcode = kDeVAlignBaseline;
  for (DeLayoutItem* i = start; i; i = i->next) {
    if (i->kind != kDeItemRootBox && i->height != 0) {
      // A new group begins at a change of parent or outside the current vertical range, and the
      // previous group is then completed.
      const bool fresh = !first || i->parent != first->parent || !Overlaps(top, bottom, i);
      if (fresh) {
        if (first) {
          // The final x positions must stand before sorting. The sort relinks only items before
          // the current one, so the walk can go on from it.
          deShiftRightAlignedItems(first, prev, leftWidth);
          deSortLineItems(li, first, prev);
        }
        first = i;
        top = i->y;
        deComputeLineBox(i, &vcode, &R, &H);
        bottom = deSatAdd(top, H);
        shift = leftWidth = 0;
      }
      deAlignLineItem(ctx, li, R, H, W, vcode, &shift, &leftWidth, i);
      prev = i;
    }
    // Recorded for skipped items too, so that root boxes and items of zero height aren't visited
    // again.
    li->alignedItem = i;
    if (i == li->bidiLineItem) break;
  }
  // The last group has no successor to complete it in the loop.
  if (first) {
    deShiftRightAlignedItems(first, prev, leftWidth);
    deSortLineItems(li, first, prev);
  }
}

void deMarkMiddleAligned(DeContext* ctx, DeLayoutItem* item) {
  const int32_t top = item->y;
  const int32_t bottom = deSatAdd(item->y, LineBoxHeight(item));
  // Walks back only as far as items share the given item's vertical range. Those with no alignment
  // or baseline become middle; other explicit choices stay.
  for (DeLayoutItem* i = item->previous; i && Overlaps(top, bottom, i); i = i->previous) {
    const uint32_t v = deItemVAlign(i);
    if (!i->style || (v != 0 && v != kDeVAlignBaseline)) continue;
    // Out of memory for a copy of a shared style, the item keeps its alignment.
    if (DeLayoutStyle* ls = deOwnItemStyle(ctx, i))
      ls->layoutBits = (ls->layoutBits & ~kDeVAlignMask) | kDeVAlignMiddle;
  }
}

// ---- Alignment inheritance

void deMapAlignAttribute(uint32_t code, uint32_t* bits) {
  // Codes 6 to 9 map to 1 to 4, so 8 becomes 3.
  if (code >= 6 && code <= 9) code -= 5;
  *bits = (*bits & ~kDeAlignMask) | (code & kDeAlignMask);
}

namespace {
uint32_t ByDirection(uint32_t layoutBits) {
  return (layoutBits & kDeDirectionMask) == kDeDirectionRtl ? kDeAlignRight : kDeAlignLeft;
}
bool InlineDisplay(uint32_t d) { return d == kDeDisplayInline || d == kDeDisplayInlineReplaced; }
}  // namespace

void deInheritBlockAlign(const DeStyleStackEntry* entry, DeLayoutStyle* ls) {
  uint32_t code = 0;
  uint32_t dirBits = ls->layoutBits;
  // The style stack holds at most the depth limit of entries.
  for (const DeStyleStackEntry* e = entry; e; e = e->below) {
    // Inline entries are passed over; the nearest block decides both the alignment and the
    // direction used if it names none. With no block on the stack, the direction comes from the
    // style being filled.
    if (!e->style || InlineDisplay(deStyleDisplay(e->style))) continue;
    code = e->style->textBits & kDeTextAlignMask;
    dirBits = e->style->layoutBits;
    break;
  }
  if (code == 0) code = ByDirection(dirBits);
  ls->layoutBits = (ls->layoutBits & ~kDeAlignMask) | code;
}

void deAlignFromStyle(const DeStyle* style, DeLayoutStyle* ls) {
  uint32_t code = style->layoutBits & kDeAlignMask;
  // Codes 0 and 9 name no side, so the direction chooses it.
  if (code == 0 || code == 9) code = ByDirection(style->layoutBits);
  ls->layoutBits = (ls->layoutBits & ~kDeAlignMask) | code;
}

namespace {
// True means that the alignment has been set and the caller must skip its own rule. It applies
// only during measuring and when the cell's own alignment code is 0 or 1.
bool CellRule(DeContext* ctx, RenderingInfo* ri, const DeStyleStackEntry* entry, DeLayoutStyle* ls) {
  if (!ri->measuring || !entry || !entry->style) return false;
  uint32_t align = 0, valign = 0;
  int32_t padding = -1;
  if (deStyleTableCellInfo(ctx, nullptr, &align, &valign, &padding) != 0 || align > 1) return false;
  ls->layoutBits = (ls->layoutBits & ~kDeAlignMask) | (entry->style->textBits & kDeTextAlignMask);
  return true;
}
}  // namespace

void deSetTextRunAlign(DeContext* ctx, RenderingInfo* ri, const DeStyleStackEntry* entry, const DeStyle* style,
                       DeLayoutStyle* ls) {
  if (!CellRule(ctx, ri, entry, ls)) {
    if (!InlineDisplay(deStyleDisplay(style))) {
      uint32_t code = style->textBits & kDeTextAlignMask;
      if (code == 0) code = ByDirection(style->layoutBits);
      ls->layoutBits = (ls->layoutBits & ~kDeAlignMask) | code;
    } else {
      deInheritBlockAlign(entry, ls);
    }
  }
  // Cleared whichever way the alignment was found, so a text run carries no display value.
  ls->layoutBits &= ~kDeDisplayMask;
}

void deSetBoxAlign(DeContext* ctx, RenderingInfo* ri, const DeStyleStackEntry* entry, DeLayoutStyle* ls) {
  if (CellRule(ctx, ri, entry, ls)) return;
  if (InlineDisplay(deLayoutDisplay(ls))) {
    deInheritBlockAlign(entry, ls);
    return;
  }
  const uint32_t code = ls->layoutBits & kDeAlignMask;
  // Codes 6 to 9 are settled from the style on the stack. Of the rest, only 0 and justify are
  // replaced by the direction's side.
  if (code >= 6 && code <= 9 && entry && entry->style) {
    deAlignFromStyle(entry->style, ls);
  } else if (code == 0 || code == kDeAlignJustify) {
    ls->layoutBits = (ls->layoutBits & ~kDeAlignMask) | ByDirection(ls->layoutBits);
  }
}

// ---- Predicates

int32_t deIsWhitespaceText(const char16_t* text) {
  // Null and empty text count as whitespace; a no-break space doesn't.
  if (!text) return 1;
  for (; *text; ++text)
    if (*text != u' ' && *text != u'\t' && *text != u'\r' && *text != u'\n') return 0;
  return 1;
}

int32_t deHasBorder(const DeStyleBorder* b) {
  if (!b) return 0;
  const DeStyleBorderSide* sides[] = {&b->left, &b->right, &b->top, &b->bottom};
  bool styled = false, wide = false;
  for (const DeStyleBorderSide* s : sides) {
    // Style and width are gathered over the four sides separately, so one side may supply the
    // style and another the width.
    styled = styled || s->style != 0;
    wide = wide || s->width > 0;
  }
  return styled && wide ? 1 : 0;
}

// ---- Built-in style sheets

int32_t deLoadBuiltinStyleSheet(int32_t kind, DeContext* ctx, CSSStyleSheet* sheet, char** outText) {
  *outText = nullptr;
  char* text = nullptr;
  uint32_t length = 0;
  int32_t owned = 0;
  int32_t st = zdd_CfgLoadStyleSheet(kind, &text, &length, &owned);
  // Only running out of memory is passed on from loading; other failures go on with an empty
  // sheet.
  if (st == kDeOutOfMemory) return st;
  if (st != 0 || !text) {
    // A sheet that cannot be read is an empty sheet.
    if (owned) zdd_MemFree(text);
    text = nullptr;
    length = 0;
    owned = 0;
  }
  char empty[1] = {0};
  // An owned text is parsed in place and lives as long as the sheet; any
  // other text is copied by the parser.
  st = deInvokeCssParser(text ? text : empty, length, kDeBuiltinSheetWeight, owned ? 1 : 0, nullptr, ctx, sheet);
  // On success the caller gets the owned text and must keep it as long as the sheet. For text that
  // isn't owned the output stays null.
  if (owned) {
    if (st != 0) zdd_MemFree(text);
    else *outText = text;
  }
  return st;
}
