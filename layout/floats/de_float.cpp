// Pending floats are kept in start order; when an element starts after a
// float's element has ended, the float's box (the last item) is followed by
// its container. Containers close when an item is too wide for them or lies
// below them (deFloatFit), when clear asks for it, and when the block around
// them ends (deFloatCloseTo). A word that must go below a float nested inside
// block boxes closes those boxes, the container, and opens the boxes again
// below it (deFloatBreakOut).
#include "de_float.h"

#include <cstring>
#include <initializer_list>

#include "de_style_services.h"
#include "zdd_log.h"

namespace {

DeLayoutItem* Frame(const RenderingInfo* ri) {
  return ri->parentStack ? static_cast<DeLayoutItem*>(ri->parentStack->box) : nullptr;
}

bool IsTablePart(const XMLNode* e) {
  if (!e || !e->name) return false;
  for (const char* n : {"td", "th", "tr", "table"})
    if (std::strcmp(e->name, n) == 0) return true;
  return false;
}

// The open frame's record, when it is the record of that box.
DeFrameExtra* FrameOf(const RenderingInfo* ri, const DeLayoutItem* box) {
  return box && ri->frames && ri->frames->box == box ? ri->frames : nullptr;
}

// Closes the open float container and ends the line below it. The line
// indents of the elements still open inside it (margins, paddings, list
// markers) carry over to the frame below, in their order.
int32_t CloseContainer(DeContext* ctx, DeLayoutInfo* li) {
  DeSavedOffsets inner{};
  int32_t st = 0;
  if (DeFrameExtra* f = FrameOf(li, Frame(li))) st = deTakeOffsets(ctx, li, f->offsetsAtBox, &inner);
  if (st == 0) st = deUpdateSubWindow(0, ctx, li);
  if (st == 0) {
    deFinishLine(ctx, li);
    st = deMoveToNextLine(ctx, li);
  }
  const int32_t put = dePutBackOffsets(ctx, li, &inner);
  return st != 0 ? st : put;
}

int32_t OpenContainers(const RenderingInfo* ri) {
  int32_t n = 0;
  for (const DeParentStackEntry* e = ri->parentStack; e; e = e->below)
    if (e->box && static_cast<const DeLayoutItem*>(e->box)->kind == kDeItemFloatBox) ++n;
  return n;
}

}  // namespace

void deFloatFreeAll(MemContext* memory, RenderingInfo* ri) {
  DeFloatState* fs = deFloats(ri);
  for (DeFloatEntry* e = fs->head; e;) {
    DeFloatEntry* n = e->next;
    zdi_CUtilsMemFree(memory, e);
    e = n;
  }
  *fs = DeFloatState{};
}

int32_t deFloatAdd(MemContext* memory, XMLNode* element, DeStyle* style, RenderingInfo* ri) {
  if (!element || !style) return kDeBadArgument;
  if (!(style->layoutBits & kDeFloatMask)) return 0;
  DeFloatState* fs = deFloats(ri);
  auto* e = static_cast<DeFloatEntry*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeFloatEntry)));
  if (!e) {
    zdi_CUtilsMemFree(memory, e);
    return kDeOutOfMemory;
  }
  *e = {element, style, nullptr, fs->tail};
  if (fs->tail) fs->tail->next = e;
  else fs->head = e;
  fs->tail = e;
  return 0;
}

int32_t deFloatRemove(MemContext* memory, XMLNode* element, RenderingInfo* ri) {
  if (!element) return kDeBadArgument;
  DeFloatState* fs = deFloats(ri);
  for (DeFloatEntry* e = fs->tail; e;) {
    DeFloatEntry* prev = e->previous;
    if (e->element == element) {
      if (prev) prev->next = e->next;
      else fs->head = e->next;
      if (e->next) e->next->previous = prev;
      else fs->tail = prev;
      zdi_CUtilsMemFree(memory, e);
    }
    e = prev;
  }
  fs->state = fs->head ? 1 : 0;
  return 0;
}

int32_t deFloatClear(uint32_t clear, DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeFloatState* fs = deFloats(ri);
  while (clear && Frame(li) && Frame(li)->kind == kDeItemFloatBox) {
    const bool match = (clear == 0x400 && fs->side == 1) || (clear == 0x800 && fs->side == 2) ||
                       (clear == 0xC00 && fs->side != 0);
    if (!match) break;
    const int32_t st = CloseContainer(ctx, li);
    if (st != 0) return st;
  }
  return 0;
}

int32_t deFloatOnStyle(DeContext* ctx, RenderingInfo* ri, XMLNode* element, DeStyle* style) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (!li || !style) return kDeBadArgument;
  if (style->layoutBits & kDeFloatMask) {
    // A float without a width shrinks to its content, which then starts at
    // its left; a centred one keeps its centring.
    if ((style->layoutBits & kDeAlignMask) != kDeAlignCentre && style->width == 0) {
      style->layoutBits = (style->layoutBits & ~kDeAlignMask) | kDeAlignLeft;
      style->textBits = (style->textBits & ~kDeTextAlignMask) | kDeAlignLeft;
    }
    const int32_t st = deFloatAdd(ctx->memory, element, style, li);
    if (st != 0) return st;
    if (li->penX != li->areaLeft) {
      const int32_t br = deMoveToNextLine(ctx, li);
      if (br != 0) return br;
    }
    deFloats(li)->state = 1;
  }
  // A clear closes the containers of earlier floats before this element.
  return deFloatClear(style->layoutBits & kDeClearMask, ctx, li);
}

int32_t deFloatPlace(DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeFloatState* fs = deFloats(ri);
  DeLayoutItem* last = li->lastItem;
  const uint32_t bits = last && last->style ? last->style->layoutBits : 0;
  fs->side = (bits & kDeFloatLeft) ? 1 : (bits & kDeFloatRight) ? 2 : 0;
  fs->state = 2;
  if (OpenContainers(li) >= kDeMaxFloatContainers) {
    const int32_t side = fs->side;
    fs->side = 1;  // any side: clear both closes them all
    const int32_t st = deFloatClear(0xC00, ctx, li);
    fs->side = side;
    if (st != 0) return st;
  }
  DeStyle* style = nullptr;
  int32_t st = deNewStyle(ctx, &style);
  if (st != 0) return st;
  style->width = style->height = 0;
  style->backgroundColour = kZddColourUnset;
  style->layoutBits &= ~(kDeFloatMask | kDeAlignMask);
  deStyleSetDisplay(style, kDeDisplayBlock);
  const uint32_t align = (style->layoutBits & kDeDirectionMask) == kDeDirectionRtl ? kDeAlignRight : kDeAlignLeft;
  style->layoutBits |= align;
  style->textBits = (style->textBits & ~kDeTextAlignMask) | align;
  DeLayoutItem* box = nullptr;
  st = deCreateSubWindow(ctx, nullptr, style, kDeItemFloatBox, &box);
  deFreeStyle(ctx, style);
  if (st == 0) return 0;
  if (li->itemsInLayout == li->lastItem) li->itemsInLayout = nullptr;
  const int32_t br = deMoveToNextLine(ctx, li);
  if (st == kDeFloatNoRoom) return br;
  return st;
}

int32_t deFloatOnElementStart(XMLNode* element, DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeFloatState* fs = deFloats(ri);
  bool placed = false;
  while (fs->state == 1 && fs->tail) {
    XMLNode* fe = fs->tail->element;
    for (XMLNode* p = element; p; p = p->parent)
      if (p == fe) return 0;  // still inside the float
    if (!placed && li->lastItem && li->lastItem->element == fe) {
      placed = true;
      const int32_t st = deFloatPlace(ctx, li);
      fs->state = 1;
      if (st != 0) return st;
    }
    deFloatRemove(ctx->memory, fe, li);
  }
  return 0;
}

int32_t deFloatEndOfLayout(DeContext* ctx, RenderingInfo* ri) { return deFloatOnElementStart(nullptr, ctx, ri); }

int32_t deFloatCloseTo(DeLayoutItem* item, DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  while (Frame(li) && Frame(li) != item && Frame(li)->kind == kDeItemFloatBox) {
    const int32_t st = CloseContainer(ctx, li);
    if (st != 0) return st;
  }
  return 0;
}

int32_t deFloatBreakOut(int32_t depth, DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  // A suspended box: its element and style entry, the indents given inside
  // it (its padding and what its content opened) and those given for it
  // before it opened (its margins, a list marker).
  struct Suspended {
    XMLNode* element;
    DeStyleStackEntry* entry;
    DeSavedOffsets inner, outer;
  };
  if (depth < 0 || depth > kDeStyleMaxDepth) return kDeBadArgument;
  auto* stack = static_cast<Suspended*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(depth + 1), sizeof(Suspended)));
  if (!stack) return kDeOutOfMemory;
  int32_t n = 0, st = 0;
  while (st == 0 && n <= depth && Frame(li) && Frame(li)->kind == kDeItemBox) {
    DeLayoutItem* box = Frame(li);
    Suspended& s = stack[n++];
    s = {box->element, li->parentStack->styleEntry, {}, {}};
    const DeFrameExtra* f = FrameOf(li, box);
    const int32_t before = f ? f->offsetsBefore : -1;
    if (f) st = deTakeOffsets(ctx, li, f->offsetsAtBox, &s.inner);
    if (st == 0) st = deUpdateSubWindow(0, ctx, li);
    if (st == 0 && before >= 0) st = deTakeOffsets(ctx, li, before, &s.outer);
  }
  const int32_t made = n;
  if (st == 0 && Frame(li) && Frame(li)->kind == kDeItemFloatBox) st = CloseContainer(ctx, li);
  DeLayoutStyle* pending = li->textStyle2;
  li->textStyle2 = nullptr;
  while (st == 0 && n > 0) {
    Suspended& s = stack[--n];
    if (!s.entry || !s.entry->style) continue;
    const int32_t before = deOffsetDepth(li);
    st = dePutBackOffsets(ctx, li, &s.outer);
    DeLayoutItem* box = nullptr;
    if (st == 0) st = deCreateSubWindow(ctx, s.element, s.entry->style, kDeItemBox, &box);
    if (st == 0) {
      li->parentStack->styleEntry = s.entry;
      s.entry->box = box;
      if (DeFrameExtra* f = FrameOf(li, box)) f->offsetsBefore = before;
      st = dePutBackOffsets(ctx, li, &s.inner);
    }
  }
  li->textStyle2 = pending;
  for (int32_t k = 0; k < made; ++k) {
    deFreeSavedOffsets(ctx, &stack[k].inner);
    deFreeSavedOffsets(ctx, &stack[k].outer);
  }
  zdi_CUtilsMemFree(ctx->memory, stack);
  return st;
}

int32_t deFloatFit(int32_t W, DeStyle* style, DeContext* ctx, RenderingInfo* ri, int32_t* remaining) {
  (void)style;
  DeLayoutInfo* li = deLayoutInfo(ri);
  bool closed = false;
  int32_t st = 0;
  while (DeLayoutItem* c = Frame(li)) {
    if (c->kind != kDeItemFloatBox) break;
    const bool oneLine = !(c->flags & kDeItemLineDone);
    if (int64_t(W) <= int64_t(c->width) && (oneLine || int64_t(li->lineTop) + kDeLineSpacing < int64_t(c->height))) break;
    st = CloseContainer(ctx, li);
    if (st != 0) return st;
    closed = true;
    if (remaining) *remaining = deGetRemainingLineWidth(ctx, nullptr);
  }
  DeLayoutItem* c = Frame(li);
  if (c && c->kind != kDeItemFloatBox) {
    int64_t y = li->lineTop;
    int32_t depth = 1;
    DeLayoutItem* item = c;
    DeLayoutItem* F = nullptr;
    while (item && depth <= kDeStyleMaxDepth) {
      y += item->y;
      DeLayoutItem* p = item->parent;
      if (!p) break;
      if (p->kind == kDeItemFloatBox) {
        F = p;
        break;
      }
      if (!(p->flags & kDeItemLineDone) || p->kind != kDeItemBox || IsTablePart(p->element)) break;
      item = p;
      ++depth;
    }
    if (F && item->kind == kDeItemBox && !IsTablePart(item->element)) {
      const bool fits = int64_t(W) <= int64_t(F->width) && (!(F->flags & kDeItemLineDone) || y < int64_t(F->height));
      if (!fits) {
        st = deFloatBreakOut(depth, ctx, li);
        if (st != 0) return st;
        closed = true;
      }
    }
  }
  if (closed && remaining) *remaining = deGetRemainingLineWidth(ctx, nullptr);
  return closed ? kDeFloatLimitsChanged : 0;
}
