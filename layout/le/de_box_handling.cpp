// The CSS box model around an element. Opening an element opens its margins
// (collapsing vertical ones between blocks), decides whether it gets a box of
// its own (a sub-window item whose children are placed inside it), and opens
// its padding; closing it closes the padding, sizes the box from the content
// laid out inside it and closes the margins. A sub-window frame pushes the
// parent stack: inside it the line state is relative to the box, and popping
// it puts the enclosing frame's state back with the pen after the box.
#include <algorithm>
#include <cstring>

#include "de_bidi_layout.h"
#include "de_datautils.h"
#include "de_le.h"
#include "de_list.h"
#include "de_utils.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "de_box_handling";

// Prints the magnitude of the status, so a negative code appears in hex without its sign. Widening
// to 64 bits before negating keeps the lowest 32-bit value from overflowing.
void LogCode(const char* format, int32_t code) {
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, format, unsigned(code < 0 ? -int64_t(code) : code));
}

// Null means no box is open. Callers use the result to ask what kind of frame the current line
// state is relative to.
DeLayoutItem* FrameBox(const RenderingInfo* ri) {
  return ri->parentStack ? static_cast<DeLayoutItem*>(ri->parentStack->box) : nullptr;
}

bool IsName(const XMLNode* e, const char* name) { return e && e->name && std::strcmp(e->name, name) == 0; }

// The match is exact, with no prefix and in lower case. deIsBoxElement uses it to move these
// elements from inline to inline-replaced display.
bool ReplacedName(const XMLNode* e) {
  for (const char* n : {"input", "img", "image", "object", "select", "textarea"})
    if (IsName(e, n)) return true;
  return false;
}

// Whatever is not one of the two inline displays counts, cells, captions and tables included, so
// callers that must leave those out test for them separately.
bool BlockLevel(uint32_t d) { return d != kDeDisplayInline && d != kDeDisplayInlineReplaced; }
bool Floats(const DeStyle* s) { return (s->layoutBits & kDeFloatMask) != 0; }
bool HasBgImage(const DeStyle* s) { return s->backgroundRecord && s->backgroundRecord->imageUrl; }
// A side without a border style takes no room, whatever width is recorded for it, and a negative
// width counts as 0.
int32_t SideWidth(const DeStyleBorderSide& s) { return s.style ? std::max(0, s.width) : 0; }

// The page's reference width for margins: the normal mode's layout width,
// or the view width.
int32_t MarginReference(const DeContext* ctx) {
  const int32_t w = deReferenceLayoutWidth(ctx);
  // A reference width of 0 means there is none, and the view's own width takes its place.
  return w ? w : ctx->view.width;
}

// Saves the present edges on the offset stack, then narrows the line area by both amounts. Each
// successful call needs one matching deOffsetStackRemove. Negative amounts widen the area.
int32_t PushEdgeOffset(DeContext* ctx, RenderingInfo* li, int32_t left, int32_t right) {
  const int32_t st = deOffsetStackAdd(ctx->memory, 0, 0, li);
  if (st != 0) return st;
  li->areaLeft = deSatAdd(li->areaLeft, left);
  li->areaRight = deSatSub(li->areaRight, right);
  // Large side margins can push the right edge to zero or below, which would leave no line to lay
  // out in. The area is then reopened to half the reference width: with a reference of 240 and a
  // left edge of 20, a right edge of -5 becomes 140.
  if (li->areaRight <= 0) li->areaRight = deSatAdd(li->areaLeft, MarginReference(ctx) / 2);
  return 0;
}

// The item being aligned in the enclosing frame is put aside here and cleared, so alignment inside
// the box starts fresh; PopFrame brings it back. Running out of memory is not reported, which is
// why other code tests li->frames before using it.
void PushFrameExtra(DeContext* ctx, RenderingInfo* li, DeLayoutItem* box) {
  auto* f = static_cast<DeFrameExtra*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeFrameExtra)));
  if (!f) return;
  f->box = box;
  f->offsetsBefore = f->offsetsAtBox = deOffsetDepth(li);
  f->alignedItem = li->alignedItem;
  f->below = li->frames;
  li->frames = f;
  li->alignedItem = nullptr;
}

// Pops the topmost frame and its side record together and hands the aligned item back to the
// enclosing frame. The pen and line top after the box are for the caller to set afterwards.
void PopFrame(DeContext* ctx, RenderingInfo* li) {
  deParentStackPop(ctx->memory, li);
  if (DeFrameExtra* f = li->frames) {
    li->alignedItem = f->alignedItem;
    li->frames = f->below;
    zdi_CUtilsMemFree(ctx->memory, f);
  }
}

}  // namespace

// ---- Offsets carried across an early close

int32_t deOffsetDepth(const RenderingInfo* ri) {
  int32_t n = 0;
  for (const DeOffsetStackEntry* e = ri->offsetStack; e; e = e->below) ++n;
  return n;
}

// Resetting the struct after the release makes a second call harmless and leaves a count of 0,
// which dePutBackOffsets treats as nothing to push.
void deFreeSavedOffsets(DeContext* ctx, DeSavedOffsets* saved) {
  zdi_CUtilsMemFree(ctx->memory, saved->indents);
  *saved = DeSavedOffsets{};
}

// Unwinds the offset stack down to the given depth and records how much each level had indented
// the area, not its absolute edges, so the levels can be applied again to a different area. With
// nothing above that depth, or a negative depth, the result stays empty and the status is 0.
int32_t deTakeOffsets(DeContext* ctx, RenderingInfo* ri, int32_t depth, DeSavedOffsets* saved) {
  *saved = DeSavedOffsets{};
  const int32_t n = deOffsetDepth(ri) - depth;
  if (depth < 0 || n <= 0) return 0;
  // The block is allocated before anything is popped, so running out of memory leaves the offset
  // stack as it was.
  auto* indents = static_cast<int32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(n) * 2, sizeof(int32_t)));
  if (!indents) return kDeOutOfMemory;
  // The top entry is the innermost, so the array fills from its end and reads outermost first.
  // Edges 0 to 200 narrowed by 10/10 and then 5/0 stand at 15 to 190: the first pass stores 5 and
  // 0, the removal brings back 10 to 190, and the second pass stores 10 and 10.
  for (int32_t k = n - 1; k >= 0; --k) {
    const DeOffsetStackEntry* e = ri->offsetStack;
    indents[2 * k] = deSatSub(ri->areaLeft, e->areaLeft);
    indents[2 * k + 1] = deSatSub(e->areaRight, ri->areaRight);
    deOffsetStackRemove(ctx->memory, ri);
  }
  saved->count = n;
  saved->indents = indents;
  return 0;
}

int32_t dePutBackOffsets(DeContext* ctx, RenderingInfo* ri, DeSavedOffsets* saved) {
  // A pen on the left edge is how the code recognises an empty line. The test has to come before
  // the edges move, and the pen then follows the new edge; left behind, it would make the empty
  // line look started.
  const bool empty = ri->penX == ri->areaLeft;
  int32_t st = 0;
  for (int32_t k = 0; k < saved->count && st == 0; ++k)
    st = PushEdgeOffset(ctx, ri, saved->indents[2 * k], saved->indents[2 * k + 1]);
  if (empty) ri->penX = ri->areaLeft;
  // The saved offsets are released even when a push failed, so the caller has nothing left to free
  // on either path.
  deFreeSavedOffsets(ctx, saved);
  return st;
}

// ---- Copies

int32_t deGetBgImageCopy(MemContext* memory, const DeStyleBackground* record, DeStyleBackground** out) {
  *out = nullptr;
  auto* c = static_cast<DeStyleBackground*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleBackground)));
  if (!c) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deGetBgImageCopy: Memory Error for bgimage, Len - %d, Size - %d",
            1, int(sizeof(DeStyleBackground)));
    return kDeOutOfMemory;
  }
  *c = *record;
  // The struct copy has just duplicated the address pointer. Clearing it keeps the copy from
  // sharing the style's string, because the copy is to own a string of its own.
  c->imageUrl = nullptr;
  if (record->imageUrl) {
    size_t n = 0;
    while (record->imageUrl[n]) ++n;
    c->imageUrl = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(n + 1), sizeof(char16_t)));
    if (!c->imageUrl) {
      zdi_CUtilsMemFree(memory, c);
      return kDeOutOfMemory;
    }
    // Copies the n units without the ending zero, so the block must already hold a zero in its
    // last unit when it comes from zdi_CUtilsMemAlloc.
    std::memcpy(c->imageUrl, record->imageUrl, n * sizeof(char16_t));
  }
  *out = c;
  return 0;
}

int32_t deGetBorderCopy(MemContext* memory, const DeStyleBorder* record, DeStyleBorder** out) {
  *out = static_cast<DeStyleBorder*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleBorder)));
  // On failure the caller's pointer has already been set to null, so a layout style passed in by
  // deOpenBoxBorders simply has no border.
  if (!*out) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deGetBorderCopy: Memory Error for border, Len - %d, Size - %d", 1,
            int(sizeof(DeStyleBorder)));
    return kDeOutOfMemory;
  }
  **out = *record;
  return 0;
}

// The box records of a layout style sit in the layout style itself: there is
// no separate record to make.
int32_t deGetLtyWndStyle(DeContext*, DeLayoutStyle*) { return 0; }

// ---- Participation

int32_t deIsBoxElement(DeContext* ctx, XMLNode* element, DeStyle* style, uint8_t* cellOutside) {
  // Answers 1 when the element's margins and padding are to be opened. It may also change the
  // style: an inline replaced element gets another display, and a cell outside table rows loses
  // its size. Opening and closing both ask, so the answer must stay the same between the two
  // calls.
  RenderingInfo* li = deRendering(ctx);
  if (cellOutside) *cellOutside = 0;
  const uint32_t d = deStyleDisplay(style);
  const bool rows = li && li->tableRows;
  switch (d) {
    case kDeDisplayInline: {
      const int32_t kind = deDocKind(ctx->currentPage);
      // In WML pages a "do" element takes no part in the box model, yet its display stays inline,
      // unlike the replaced elements below.
      if ((kind == kXmlKindWml1 || kind == kXmlKindWml2) && (IsName(element, "do") || IsName(element, "wml:do")))
        return 0;
      if (ReplacedName(element)) {
        // A later call with the same style no longer reaches this case and falls to the default,
        // which answers 0 as well, so the change does not upset the pairing of open and close.
        deStyleSetDisplay(style, kDeDisplayInlineReplaced);
        return 0;
      }
      return 1;
    }
    case kDeDisplayBlock:
    case kDeDisplayListItem:
    case kDeDisplayMarker:
    case kDeDisplayTable:
    case kDeDisplayRunIn:
    case kDeDisplayCompact:
      return 1;
    case kDeDisplayCell:
      if (!rows) {
        // With no table to size it, the cell drops its declared width and height. The return value
        // is still 0, but cellOutside lets deMakeElementBox give it a box for a background or a
        // border.
        style->width = 0;
        style->height = 0;
        if (cellOutside) *cellOutside = 1;
      }
      return 0;
    default:
      return 0;
  }
}

// ---- Margins and padding

int32_t deScaleBoxValue(int32_t value, int32_t reference, int32_t base, int32_t minimum) {
  if (base <= 0) return value;  // nothing to scale against
  const int64_t mag = value < 0 ? -int64_t(value) : int64_t(value);
  // Works on the magnitude in 64 bits and puts the sign back at the end, so negative margins
  // shrink towards zero like positive ones. A value of 20 with a reference of 240 and a base of
  // 800 gives 6.
  const int64_t scaled = mag * std::max(0, reference) / base;
  // Keeps a small edge from vanishing through integer division. A value of 2 at 240/800 would come
  // to 0; instead it stays 2, or becomes the minimum if that is smaller. A value of 0 stays 0.
  if (scaled == 0) {
    const int64_t limited = std::min<int64_t>(mag, minimum);
    return deSat(value < 0 ? -limited : limited);
  }
  return deSat(value < 0 ? -scaled : scaled);
}

namespace {
void ScaleEdges(DeStyleEdges* e, int32_t hRef, int32_t vRef) {
  e->left = deScaleBoxValue(e->left, hRef, kDeDesignWidth, kDeAdaptedEdgeLimit);
  e->right = deScaleBoxValue(e->right, hRef, kDeDesignWidth, kDeAdaptedEdgeLimit);
  e->top = deScaleBoxValue(e->top, vRef, kDeDesignHeight, kDeAdaptedEdgeLimit);
  e->bottom = deScaleBoxValue(e->bottom, vRef, kDeDesignHeight, kDeAdaptedEdgeLimit);
}
// A cap from above only: negative values pass through unchanged.
int32_t Limit(int32_t v) { return std::min(v, kDeAdaptedEdgeLimit); }
}  // namespace

// Rewrites the style's margins in place. deCloseMargins later reads the same adapted numbers,
// which is what lets it undo exactly what deOpenMargins applied.
void deAdaptMargins(DeContext* ctx, RenderingInfo* ri, DeStyleEdges* m) {
  RenderingInfo* li = ri;
  uint32_t mode = ctx->adaptive.margin;
  // Modes 3 and 4 are modes 1 and 2 held back until room is short. With a right edge of 200 and
  // side margins of 30 each, 140 is left: a minimum of 120 keeps the margins whole, while a
  // minimum of 150 continues with the adaptation.
  if (mode == 3 || mode == 4) {
    const int64_t left = int64_t(li->areaRight) - m->left - m->right;
    if (left >= li->minSpaceBesideFloat) return;
    mode -= 2;
  }
  if (mode == 1) {
    ScaleEdges(m, MarginReference(ctx), ctx->view.height);
  } else if (mode == 2) {
    const bool narrow = int64_t(li->areaRight) - 10 < li->minSpaceBesideFloat;
    // Negative side margins are left alone here. Positive ones disappear when the area is narrow
    // and are capped otherwise, while the top and bottom margins are capped in both cases.
    for (int32_t* v : {&m->left, &m->right})
      if (*v > 0) *v = narrow ? 0 : Limit(*v);
    m->top = Limit(m->top);
    m->bottom = Limit(m->bottom);
  }
}

// Follows the same modes as deAdaptMargins with two differences: scaling goes by the view's width
// rather than the margin reference width, and in a narrow area mode 2 removes the top and bottom
// padding too.
void deAdaptPadding(DeContext* ctx, RenderingInfo* ri, DeStyleEdges* p) {
  RenderingInfo* li = ri;
  uint32_t mode = ctx->adaptive.padding;
  if (mode == 3 || mode == 4) {
    const int64_t left = int64_t(li->areaRight) - p->left - p->right;
    if (left >= li->minSpaceBesideFloat) return;
    mode -= 2;
  }
  if (mode == 1) {
    ScaleEdges(p, ctx->view.width, ctx->view.height);
  } else if (mode == 2) {
    const bool narrow = int64_t(li->areaRight) - 10 < li->minSpaceBesideFloat;
    for (int32_t* v : {&p->left, &p->right, &p->top, &p->bottom}) *v = narrow ? 0 : Limit(*v);
  }
}

// Fits the padding around a box whose width is declared. Mode 1 scales only when width and side
// padding together exceed the space; mode 2 drops all padding unless at least 10 units remain
// beside the width. Other modes leave the padding as it is.
void deAdaptPaddingToWidth(DeContext* ctx, int32_t width, int32_t available, DeStyleEdges* p) {
  if (ctx->adaptive.padding == 1) {
    if (int64_t(p->left) + p->right + width > available) ScaleEdges(p, ctx->view.width, ctx->view.height);
  } else if (ctx->adaptive.padding == 2) {
    const bool none = int64_t(width) + 10 > available;
    for (int32_t* v : {&p->left, &p->right, &p->top, &p->bottom}) *v = none ? 0 : Limit(*v);
  }
}

// Adds to boxWork1 how far the line must still move for a top margin T, given the margin M that
// already lies above it. boxWork3 holds the bottom margin of the block just closed and boxWork2
// the margin last handled here; when both are set, the larger one counts.
int32_t deCollapseMargins(RenderingInfo* ri, int32_t T) {
  RenderingInfo* li = ri;
  int32_t M = li->boxWork3 ? li->boxWork3 : li->boxWork2;
  if (li->boxWork3 && li->boxWork2) M = std::max(li->boxWork3, li->boxWork2);
  li->boxWork3 = 0;
  if (M != 0 && T != 0) {
    // M is already part of the line's position, so only the excess is added. After a bottom margin
    // of 10, a top margin of 16 adds 6 and the gap becomes 16.
    if (T > M) {
      li->boxWork1 = deSatAdd(li->boxWork1, int64_t(T) - M);
      li->boxWork2 = T;
    } else if (T < 0 && M > 0) {
      // A negative top margin pulls against the positive one above it: -4 after 10 leaves a gap of
      // 6.
      li->boxWork1 = deSatAdd(li->boxWork1, T);
      li->boxWork2 = deSatSub(T, M);
    } else {
      // The margin above already covers this one, so the line does not move: a top margin of 8
      // after a bottom margin of 10 keeps the gap at 10.
      li->boxWork2 = M;
    }
  } else {
    // With a zero on either side there is nothing to collapse, and T counts in full.
    li->boxWork1 = deSatAdd(li->boxWork1, T);
    li->boxWork2 = T;
  }
  return 0;
}

namespace {
// A block opening as the first content of a list item (a paragraph in an
// item) moves the line down by its top margin or padding; the item's marker,
// still alone on that line, goes down with it so that it stands beside the
// block's first line.
void MoveLineMarker(RenderingInfo* li, int32_t by) {
  if (by == 0 || !li->lineMarker || li->lineMarker != li->lastItem) return;
  li->lineMarker->y = deSatAdd(li->lineMarker->y, by);
}
}  // namespace

int32_t deOpenMargins(DeContext* ctx, DeStyle* style, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  DeStyleEdges* m = style->margins;
  if (!m) return 0;
  DeLayoutItem* frame = FrameBox(li);
  // Beside a float, the left margin is measured from where the float begins, so the part the float
  // covers is already used up. With a float at 0 that is 50 wide, a margin of 60 leaves 10 and a
  // margin of 40 leaves none.
  if (frame && frame->kind == kDeItemFloatBox && li->penX == li->areaLeft && m->left > 0 && li->itemsInLayout) {
    const int32_t covered = deSatAdd(li->itemsInLayout->x, deItemWidth(li->itemsInLayout));
    m->left = std::max(0, deSatSub(m->left, covered));
  }
  deAdaptMargins(ctx, li, m);
  // In the middle of a line a negative left margin is not applied to the pen, because that would
  // draw the pen back over what is already there.
  if (m->left >= 0 || li->penX == li->areaLeft) li->penX = deSatAdd(li->penX, m->left);
  if (BlockLevel(deStyleDisplay(style))) {
    deCollapseMargins(li, m->top);
    li->lineTop = deSatAdd(li->lineTop, li->boxWork1);
    MoveLineMarker(li, li->boxWork1);
    // The movement has been spent on lineTop. Left in place it would be added again by the next
    // block's margins.
    li->boxWork1 = 0;
  }
  // The right edge is noted before this element's own margin narrows it. deCloseMargins uses it as
  // the limit up to which the right margin may widen the content.
  if (li->frames) li->frames->savedRightLimit = li->areaRight;
  // Only side margins move the line's edges. An offset saved for top and
  // bottom margins alone would, once a float container closed inside the
  // element, put the container's edges back in place of the page's.
  if (!m->left && !m->right) return 0;
  return PushEdgeOffset(ctx, li, m->left, m->right);
}

int32_t deOpenPadding(DeContext* ctx, DeStyle* style, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  DeStyleEdges* p = style->paddings;
  if (!p) return 0;
  deAdaptPadding(ctx, li, p);
  li->penX = deSatAdd(li->penX, p->left);
  if (BlockLevel(deStyleDisplay(style))) {
    li->lineTop = deSatAdd(li->lineTop, p->top);
    MoveLineMarker(li, p->top);
    // Padding separates the element's top margin from that of its first child, so the collapsing
    // state is cleared and the child's margin counts in full. This happens even when the top
    // padding itself is 0.
    li->boxWork1 = li->boxWork2 = li->boxWork3 = 0;
  }
  // Unlike margins, padding pushes an offset even when both sides are 0, and deClosePadding
  // removes one without looking at the values.
  return PushEdgeOffset(ctx, li, p->left, p->right);
}

namespace {
// Padding and margin offsets are pushed only for elements that take part.
bool OpensPadding(DeContext* ctx, XMLNode* element, DeStyle* style) {
  // This must agree with the condition under which deOpenElementBox calls deOpenPadding. If the
  // two differed, closing would remove an offset that belongs to another element.
  uint8_t cell = 0;
  return style->paddings && deStyleDisplay(style) != kDeDisplayTable && deIsBoxElement(ctx, element, style, &cell);
}
}  // namespace

int32_t deClosePadding(DeContext* ctx, XMLNode* element, DeStyle* style, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  DeStyleEdges* p = style->paddings;
  if (!p) return 0;
  const uint32_t d = deStyleDisplay(style);
  int32_t st = 0;
  // Replaced elements take no part in the box model, so no padding offset was pushed for them.
  // Only the bottom padding is applied, and the offset stack is left untouched.
  if (d == kDeDisplayInlineReplaced) {
    li->lineTop = deSatAdd(li->lineTop, p->bottom);
    li->boxWork3 = 0;
    return 0;
  }
  if (!OpensPadding(ctx, element, style)) return 0;
  if (d == kDeDisplayInline) {
    deOffsetStackRemove(ctx->memory, li);
    li->penX = deSatAdd(li->penX, p->right);
  } else {
    // The open line has to end before the offset goes, because whether it holds anything is judged
    // against the padded left edge.
    if (li->penX != li->areaLeft && !Floats(style)) st = deMoveToNextLine(ctx, li);
    deOffsetStackRemove(ctx->memory, li);
    // The right padding counts towards the widest line only while it stays within the restored
    // right edge, so padding alone does not make the content wider than its area.
    const int32_t wider = deSatAdd(li->maxLineRight, p->right);
    if (wider <= li->areaRight) li->maxLineRight = wider;
    // A float stays in the current line as one tall item, so its padding goes into the line's
    // height instead of moving the line down. With 5 above and 5 below, a height of 20 becomes 30
    // and lineTop returns by 5.
    if (Floats(style)) {
      li->lineTop = deSatSub(li->lineTop, p->top);
      li->currentLineHeight = deSat(int64_t(li->currentLineHeight) + p->top + p->bottom);
    } else {
      li->penX = li->areaLeft;
      li->lineTop = deSatAdd(li->lineTop, p->bottom);
    }
  }
  // The bottom margin of the last child must not collapse with what follows the element once its
  // padding lies between them.
  li->boxWork3 = 0;
  return st;
}

// Undoes deOpenMargins. closeMode 1 means the element's own box has been closed and the pen stands
// behind it; 0 means its content lies directly in the enclosing frame. lineBreak is looked at only
// in the first case.
int32_t deCloseMargins(int32_t closeMode, int32_t lineBreak, DeStyle* style, XMLNode* element, DeContext* ctx,
                       RenderingInfo* ri) {
  RenderingInfo* li = ri;
  DeStyleEdges* m = style->margins;
  if (!m) return 0;
  const uint32_t d = deStyleDisplay(style);
  int32_t st = 0;
  const bool sides = m->left || m->right;  // as deOpenMargins pushed its offset
  if (d == kDeDisplayInline) {
    if (sides) deOffsetStackRemove(ctx->memory, li);
    li->penX = deSatAdd(li->penX, m->right);
    return 0;
  }
  if (d == kDeDisplayCell || d == kDeDisplayInlineTable || d == kDeDisplayNone ||
      (d >= kDeDisplayRowGroup && d <= kDeDisplayFooterGroup) || d == kDeDisplayCaption ||
      (d == kDeDisplayRow && li->tableRows))
    return 0;
  // Without a frame record the fallback has to be read before the offset is removed, so that it is
  // still the edge inside the margins.
  const int32_t saved = li->frames ? li->frames->savedRightLimit : li->areaRight;
  if (sides) deOffsetStackRemove(ctx->memory, li);
  const bool replaced = d == kDeDisplayInlineReplaced;
  // A float that was the last thing laid out keeps the line open even if this element does not
  // float itself, so both cases take the line-height path below.
  const bool floatInvolved = Floats(style) || (li->lastItem && deItemFloats(li->lastItem));
  if (closeMode == 1) {
    if (m->right > 0) li->penX = deSatAdd(li->penX, m->right);
    if (lineBreak) st = deMoveToNextLine(ctx, li);
  } else {
    if (li->penX != li->areaLeft && !floatInvolved && !replaced) st = deMoveToNextLine(ctx, li);
    // A float is no wider than where its pen stopped, so a wider extent recorded before it is cut
    // back ahead of adding the right margin.
    if (Floats(style) && li->maxLineRight > li->penX) li->maxLineRight = li->penX;
    const int32_t wider = deSatAdd(li->maxLineRight, m->right);
    if (m->right > 0 && !replaced && wider <= saved) li->maxLineRight = wider;
  }
  if (floatInvolved) {
    if (closeMode == 0) li->penX = deSatAdd(li->penX, m->right);
    // The top margin moves from the line's position into its height. With margins of 8 and 4,
    // lineTop goes back by 8 and a height of 20 becomes 32.
    li->lineTop = deSatSub(li->lineTop, m->top);
    li->currentLineHeight = deSat(int64_t(li->currentLineHeight) + m->top + m->bottom);
    // With the bottom margin now part of the line's height, zeroing it makes boxWork3 below 0, so
    // the next block does not collapse against it as well.
    if (Floats(style)) m->bottom = 0;
  } else {
    li->penX = li->areaLeft;
    if (replaced && m->right > 0) li->penX = deSatAdd(li->penX, m->right);
    int32_t B = m->bottom;
    const DeStyle* enclosing = li->styleStack ? li->styleStack->style : nullptr;
    // When the element is the last one in its parent, its bottom margin meets the enclosing
    // block's. It is then not added here, because the enclosing block adds its own when it closes:
    // two margins of 10 move the line by 10, not 20.
    if (enclosing && enclosing != style && enclosing->margins && enclosing->margins->bottom != 0 && element) {
      XMLNode* next = deGetNodeAfterSubtree(element);
      const bool noEdge = !deHasBorder(enclosing->border) && !(enclosing->paddings && enclosing->paddings->bottom);
      XMLNode* parent = element->parent;
      // Climbs from the node that follows the subtree. Reaching the parent proves that the element
      // has a later sibling. With no following node at all, the element counts as last.
      bool outside = true;
      for (XMLNode* n = next; n && parent; n = n->parent)
        if (n == parent) outside = false;
      // A bottom border or padding on the enclosing block keeps the two margins apart, so a
      // positive margin still counts there; a negative one is dropped either way.
      if (outside && (noEdge || B < 0)) B = 0;
    }
    if (replaced) {
      // A replaced element shares its line with others, so its vertical margins make the line
      // taller instead of moving it.
      li->currentLineHeight = deSat(int64_t(li->currentLineHeight) + li->boxWork1 + B);
    } else {
      li->lineTop = deSatAdd(li->lineTop, B);
    }
  }
  // The full margin is passed on even if B was dropped above: deCollapseMargins compares the next
  // block's top margin with it.
  li->boxWork3 = m->bottom;
  return st;
}

// ---- Sizes

void deFitBoxToView(int32_t available, DeContext* ctx, DeLayoutStyle* ls, DeLayoutItem* item) {
  RenderingInfo* li = deRendering(ctx);
  const int32_t viewW = ctx->view.width, viewH = ctx->view.height;
  int32_t w = ls->width, h = ls->height;
  auto shrinkTo = [&](int32_t limit) {
    // The height shrinks in proportion to the width: a box of 400 by 200 limited to 200 becomes
    // 200 by 100.
    if (w > 0) h = deSat(int64_t(h) * limit / w);  // never a division by zero: w is positive here
    w = limit;
  };
  // Mode 0 shrinks the box to the available space. Mode 1 shrinks it to the view and lets the line
  // area grow to a box wider than the space. The other modes keep the declared width and give the
  // line area that width.
  switch (ctx->adaptive.general) {
    case 0:
      if (available > 0 && w > available) shrinkTo(available);
      break;
    case 1:
      if (w > viewW && viewW > 0) shrinkTo(viewW);
      if (li && w > available && available > 0) li->areaRight = w;
      break;
    default:
      if (li && w > 0) li->areaRight = w;
      break;
  }
  // The cap on the height does not touch the width, so a tall box loses its proportions here.
  if (h > viewH && viewH > 0) h = viewH;
  if (w != ls->width || h != ls->height) {
    ls->width = w;
    ls->height = h;
    // The item may be null: deMakeElementBox fits the root's layout style without resizing the
    // root item.
    if (item) {
      if (w > 0) item->width = uint32_t(w);
      if (h > 0) item->height = uint32_t(h);
    }
    if (li && w > 0 && w < li->areaRight) li->areaRight = w;
  }
}

void deAddBorderPaddingToSize(DeContext* ctx, const DeStyle* style, int32_t available, int32_t* width, int32_t* height) {
  // Floats and tables keep their declared size as it is.
  if (Floats(style) || deStyleDisplay(style) == kDeDisplayTable) return;
  const DeStyleBorder* b = style->border;
  if (style->width > 0) {
    int64_t w = *width;
    if (b) {
      if (b->left.style) w += int64_t(std::max(0, b->left.width)) + kDeBorderGap;
      if (b->right.style) w += int64_t(std::max(0, b->right.width)) + kDeBorderGap;
    }
    if (style->paddings) {
      if (available > 0) deAdaptPaddingToWidth(ctx, style->width, available, style->paddings);
      w += int64_t(style->paddings->left) + style->paddings->right;
    }
    // The enlarged width is kept only if it fits, if mode 2 lets boxes run wide, or if available
    // is -1, meaning no limit. Otherwise *width keeps the value it came with. A width of 100 with
    // 5 of padding on each side needs 110, plus any border widths and their gaps.
    if (ctx->adaptive.general == 2 || available == -1 || w <= available) *width = deSat(w);
  }
  if (style->height > 0) {
    int64_t h = *height;
    if (style->paddings) h += int64_t(style->paddings->top) + style->paddings->bottom;
    if (b) h += int64_t(SideWidth(b->top)) + SideWidth(b->bottom);
    *height = deSat(h);
  }
}

int32_t deGetBoxLineSpace(DeContext* ctx, RenderingInfo* ri, const DeStyle* style, int32_t kind, int32_t* available) {
  RenderingInfo* li = ri;
  // Inline boxes measure from the pen, ordinary blocks get the whole area between the edges, and
  // tables and the other item kinds get the rest of the line.
  const uint32_t d = deStyleDisplay(style);
  if (d == kDeDisplayInline || d == kDeDisplayInlineReplaced) {
    *available = deSatSub(li->areaRight, li->penX);
    const int64_t pad = style->paddings ? int64_t(style->paddings->left) + style->paddings->right : 0;
    // If the rest of a started line cannot hold even the side padding, the box begins on a new
    // line and is measured again. An empty line is not broken, since a new one would offer no
    // more.
    if (li->penX != li->areaLeft && *available < pad) {
      const int32_t st = deMoveToNextLine(ctx, li);
      *available = deSatSub(li->areaRight, li->penX);
      return st;
    }
  } else if (kind == kDeItemBox && d != kDeDisplayTable) {
    *available = deSatSub(li->areaRight, li->areaLeft);
  } else {
    *available = deGetRemainingLineWidth(ctx, nullptr);
  }
  return 0;
}

// Only a float box depends on what is already laid out; the root takes the view, and other boxes
// take their declared or minimum size, with a default for a missing one. Apart from a float box
// that finds room, the line state stays unchanged.
int32_t deGetSubWindowSpace(DeContext* ctx, RenderingInfo* ri, const DeStyle* style, int32_t kind, int32_t* width,
                            int32_t* height) {
  RenderingInfo* li = ri;
  if (kind == kDeItemRootBox) {
    *width = ctx->view.width;
    *height = ctx->view.height;
    return 0;
  }
  if (kind != kDeItemFloatBox) {
    *width = std::max(style->width, style->minWidth);
    *height = std::max(style->height, style->minHeight);
    if (*width <= 0) *width = kDeBoxDefaultSize;
    if (*height <= 0) *height = kDeBoxDefaultSize;
    return 0;
  }
  // A float box takes the space beside the last item: its height comes from that item including
  // the leading on both sides, and its width from what the item leaves free.
  DeLayoutItem* L = li->lastItem;
  int32_t w = li->areaRight;
  int32_t h = L ? deSat(int64_t(L->height) + 2 * int64_t(L->halfLeading)) : 0;
  int32_t x = li->penX, y = li->lineTop;
  if (li->penX != li->areaLeft) {
    w = std::max(0, deSatSub(li->areaRight, li->penX));
    h = std::max(h, li->currentLineHeight);
    if (ctx->adaptive.general != 2 && L && deItemFloats(L) && (L->style->layoutBits & kDeFloatRight) && L->x < 0)
      w = std::max(0, std::min(w, deSatAdd(li->penX, L->x)));
  } else if (L && L->parent == FrameBox(li)) {
    // The pen is back at the left edge, so the space is reckoned from the item itself. An item 80
    // wide at x 0 in an area of 240 leaves 160, beginning at 80 plus the item's gap and level with
    // its top.
    w = std::max(0, deSat(int64_t(w) - deItemWidth(L) - L->x));
    x = deSat(int64_t(L->gap) + deItemWidth(L) + L->x);
    y = deSatSub(L->y, L->halfLeading);
  }
  // Refusing comes before any line state is written, so the caller can go on laying out below the
  // item as if nothing had been tried.
  if (w <= 0 || h <= 0 || (li->minSpaceBesideFloat <= 0 && w < kDeFloatMinWidth) || li->minSpaceBesideFloat > w)
    return kDeFloatNoRoom;
  li->penX = x;
  li->lineTop = y;
  li->currentLineHeight = h;
  *width = w;
  *height = h;
  return 0;
}

// ---- Borders and backgrounds

int32_t deOpenBoxBorders(DeContext* ctx, RenderingInfo* ri, const DeStyle* style, DeLayoutItem* box) {
  RenderingInfo* li = ri;
  DeLayoutStyle* ls = box->style;
  // The widths are corrected in the layout style's own copy, which leaves the element's style as
  // it was. A copy that already exists is used again.
  if (!ls->border) {
    const int32_t st = deGetBorderCopy(ctx->memory, style->border, &ls->border);
    if (st != 0) return st;
  }
  DeStyleBorder* b = ls->border;
  for (DeStyleBorderSide* s : {&b->left, &b->right, &b->top, &b->bottom})
    if (!s->style) s->width = 0;
    else s->width = std::max(0, s->width);
  // The pen is set, not advanced, because the new frame starts at 0 and positions are relative to
  // the box. A left border of 2 puts the pen at 2 plus kDeBorderGap.
  if (b->left.style) li->penX = deSat(int64_t(b->left.width) + kDeBorderGap);
  if (b->top.style) {
    li->lineTop = deSat(int64_t(b->top.width) + kDeBorderGap);
    // A top border stands between the margins outside and inside the box, so they no longer
    // collapse.
    li->boxWork1 = li->boxWork2 = li->boxWork3 = 0;
  }
  if (b->right.style) {
    int64_t by = int64_t(b->right.width) + kDeBorderGap;
    if (deLayoutDisplay(ls) == kDeDisplayInline) by += kDeBorderGap;
    li->areaRight = deSatSub(li->areaRight, by);
  }
  return 0;
}

int32_t deProcessBgImage(DeContext* ctx, const DeStyleBackground* record, DeLayoutItem* item) {
  char16_t* uri = nullptr;
  int32_t st = deResolveURL(ctx, record->imageUrl, &uri);
  if (st != 0 || !uri) {
    LogCode("deProcessBgImage: Error getting formed URI - %x", st);
    return st ? st : kDeOutOfMemory;
  }
  DeDataNode* node = nullptr;
  uint8_t newRef = 0;
  st = deGetInlineDataNode(uri, ctx, &node, &newRef);
  if (st == kDeNotFound || st == kDeNotDisplayed) {
    // On this path the address belongs to the request and must not be freed here; on the paths
    // below it is released at once.
    return deAddImageRequest(6, uri, item, kDeSendByList, ctx);  // the request takes the URI
  }
  zdi_CUtilsMemFree(ctx->memory, uri);
  // An image that failed to load or is empty is no error for the layout: the box is simply left
  // without a background image.
  if (st != 0 || !node || node->httpStatus != 200 || !node->body || node->length == 0 || node->result[0] <= 0)
    return 0;
  auto* ref = static_cast<DeBgImageRef*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeBgImageRef)));
  if (!ref) return kDeOutOfMemory;
  // The reference points at the cached node and does not copy the image data.
  ref->node = node;
  deGetScaledImageSize(ctx, item, node, ref->offsets, &ref->width, &ref->height);
  if (item->style->backgroundRecord && item->style->backgroundRecord->repeat != 3) {
    st = deComputeBgPosition(ref->width, ref->height, ctx, item->style->backgroundRecord, ref->offsets);
    // Only running out of memory stops the work. Any other status from the positioning still
    // leaves the image attached to the box.
    if (st == kDeOutOfMemory) {
      zdi_CUtilsMemFree(ctx->memory, ref);
      return st;
    }
  }
  ctx->layoutWork += kDeCostBgImage;
  // The reference is attached after the last step that frees it, so a failure leaves no dangling
  // pointer in the item. A set extra also tells deRemoveSubWindow that no request is outstanding.
  item->extra = ref;
  if (node->drmLink) return deDRMAddWaitingBox(node, item, ctx);
  return 0;
}

int32_t deApplyBoxBackground(DeContext* ctx, const DeStyle* style, DeLayoutStyle* ls, DeLayoutItem* item) {
  if (HasBgImage(style)) {
    if (ctx->imageSuppression == 0) {
      if (!ls->backgroundRecord) {
        const int32_t st = deGetBgImageCopy(ctx->memory, style->backgroundRecord, &ls->backgroundRecord);
        if (st != 0) return st;
      }
      return deProcessBgImage(ctx, ls->backgroundRecord, item);
    }
    // The image will not be shown, so the item is marked for contrasting text instead. Text chosen
    // to suit the image might not be readable without it.
    item->flags |= kDeItemContrastText;
    return 0;
  }
  // The mark passes down from parent to child until a box brings a background colour of its own.
  if (style->backgroundColour == kZddColourUnset && item->parent && (item->parent->flags & kDeItemContrastText))
    item->flags |= kDeItemContrastText;
  return 0;
}

int32_t deApplyRootBackground(DeContext* ctx, const DeStyle* style) {
  RenderingInfo* li = deRendering(ctx);
  DeLayoutItem* root = li ? li->firstItem : nullptr;
  if (!root || root->kind != kDeItemRootBox) return 0;
  return deApplyBoxBackground(ctx, style, root->style, root);
}

// The image was scaled and placed when the box opened, before its final size was known.
// deUpdateSubWindow calls this after sizing to work both out again for the real box.
int32_t deUpdateBgImagePosition(DeContext* ctx, DeLayoutItem* item) {
  auto* ref = static_cast<DeBgImageRef*>(item->extra);
  if (!ref) return 0;
  deGetScaledImageSize(ctx, item, ref->node, ref->offsets, &ref->width, &ref->height);
  if (item->style->backgroundRecord && item->style->backgroundRecord->repeat != 3)
    return deComputeBgPosition(ref->width, ref->height, ctx, item->style->backgroundRecord, ref->offsets);
  return 0;
}

// ---- Sub-windows

int32_t deCreateSubWindow(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t kind, DeLayoutItem** out) {
  // Opens a box in a fixed order: measure, add the item to the enclosing frame, push the frame,
  // then switch the line state to coordinates relative to the box. What belongs to the enclosing
  // line has to be done before the push.
  RenderingInfo* li = deRendering(ctx);
  *out = nullptr;
  int32_t w = 0, h = 0, available = 0;
  int32_t st = deGetSubWindowSpace(ctx, li, style, kind, &w, &h);
  if (st != 0) return st;
  st = deGetBoxLineSpace(ctx, li, style, kind, &available);
  if (st != 0) return st;
  // In strict pages the declared size is that of the content alone, so border and padding are
  // added to it first.
  if (ctx->currentPage && ctx->currentPage->strict == 1) deAddBorderPaddingToSize(ctx, style, available, &w, &h);
  st = deAddLayoutItem(w, h, li->areaRight, available, style, element, ctx);
  if (st != 0) {
    LogCode("deCreateSubWindow: Error adding layout info - %x", st);
    return st;
  }
  DeLayoutItem* box = li->lastItem;
  DeLayoutStyle* ls = box->style;
  const uint32_t d = deStyleDisplay(style);
  if (BlockLevel(d)) li->subWindowWork1 = li->subWindowWork2 = 0;
  deSetBoxAlign(ctx, li, li->styleStack, ls);
  st = deParentStackPush(ctx->memory, box, kind, style, li);
  if (st != 0) return st;
  li->parentStack->styleEntry = li->styleStack;
  if (kind == kDeItemBox && (st = deBidiPushMark(ctx, element, style, li)) != 0) return st;
  PushFrameExtra(ctx, li, box);
  // The layout style gets a size only where one was declared. A 0 left there tells deFinishBoxSize
  // to size the box from its content.
  if (style->width > 0 || style->minWidth > 0) ls->width = w;
  if (style->height > 0 || style->minHeight > 0) ls->height = h;
  ls->layoutBits = (ls->layoutBits & ~kDeDisplayMask) | (style->layoutBits & kDeDisplayMask);
  // Makes the right edge relative to the box, so it needs the old pen and must come before the pen
  // is reset. A right edge of 240 with the pen at 40 leaves 200 inside the box.
  li->areaRight = deSatSub(li->areaRight, li->penX);
  if (ls->width > 0 || ls->height > 0) deFitBoxToView(available, ctx, ls, box);
  box->kind = kind;
  ++li->subWindowCount;
  ctx->layoutWork += kDeCostSubWindow;
  if (kind == kDeItemFloatBox) {
    // Remembers the item the float space stands beside, which deOpenMargins uses to see how much
    // of a left margin is already covered. A nested float box keeps the first one.
    if (!li->itemsInLayout) li->itemsInLayout = box->previous ? box->previous : box;
    ++li->floatCount;
  } else if (kind == kDeItemRootBox) {
    box->x = 0;
    box->y = 0;
    box->width = uint32_t(std::max(0, deSat(int64_t(ctx->view.width) + li->marginLeft + 2)));
    box->height = uint32_t(std::max(0, deSat(int64_t(ctx->view.height) + li->marginTop + 2)));
    li->penX = 0;
  } else if (Floats(style) && !li->itemsInLayout) {
    li->itemsInLayout = box;
  }
  if (ls->width > 0 && d != kDeDisplayTable && (ctx->adaptive.general == 2 || ls->width < li->areaRight))
    li->areaRight = ls->width;
  if (ls->height > 0) li->areaBottom = ls->height;
  li->penX = 0;
  // A float box starts below a positive bottom margin left over from the previous block; other
  // boxes start at their top edge.
  li->lineTop = (kind == kDeItemFloatBox && li->boxWork3 > 0) ? li->boxWork3 : 0;
  if (kind == kDeItemBox && deHasBorder(style->border)) {
    ctx->layoutWork += kDeCostBorder;
    st = deOpenBoxBorders(ctx, li, style, box);
    if (st != 0) {
      LogCode("deCreateSubWindow: Error - %x", st);
      return st;
    }
  }
  if (kind == kDeItemRootBox) {
    li->penX = deSatAdd(li->penX, li->marginLeft);
    li->lineTop = deSatAdd(li->lineTop, li->marginTop);
    deSetupPageDirection(ctx, element, style);
  }
  // The content origin is taken after borders and page margins have moved the pen. Area edge and
  // pen now agree, which marks the first line as empty.
  li->areaLeft = li->penX;
  li->areaTop = li->lineTop;
  if (li->frames) {
    li->frames->contentX = li->penX;
    li->frames->contentY = li->lineTop;
  }
  li->atLineStart = 1;
  li->lastItem = box;
  // The box stays open and is handed out even if its background fails, so the caller receives both
  // the box and the error status.
  st = deApplyBoxBackground(ctx, style, ls, box);
  if (d == kDeDisplayInline) ls->lineHeight = style->lineHeight;
  *out = box;
  return st;
}

// The frame must be the topmost one, because PopFrame pops whatever is on top. The box is unlinked
// from the tree, each pointer that may lead into it is moved or cleared, and then it is freed.
// With freeStyle 0 its layout style survives.
void deRemoveSubWindow(int32_t freeStyle, DeContext* ctx, RenderingInfo* ri, DeParentStackEntry* frame) {
  RenderingInfo* li = ri;
  auto* box = static_cast<DeLayoutItem*>(frame->box);
  // An image address without an attached image means its request may still be running. It is
  // withdrawn, since its answer would otherwise arrive for a freed item.
  if (box->style && box->style->backgroundRecord && box->style->backgroundRecord->imageUrl && !box->extra)
    deDeleteRequestHandleByUser(box, ctx);
  DeLayoutItem* prev = box->previous;
  DeLayoutItem* parent = box->parent;
  if (prev) prev->next = box->next;
  else if (parent) parent->firstChild = box->next;
  else {
    // The box was the page's first item, so each place that keeps the head of the list has to move
    // on to the next one.
    li->firstItem = box->next;
    ctx->laidOutPage = box->next;
    if (ctx->currentPage) ctx->currentPage->frameBox = box->next;
  }
  if (box->next) box->next->previous = prev;
  box->next = box->previous = nullptr;
  if (li->renderCursor) {
    // Climbs from the render cursor to see whether it lies inside the box. If so, the cursor moves
    // to the previous item, or to the parent with renderClimb set when there is none.
    for (DeLayoutItem* p = li->renderCursor; p; p = p->parent)
      if (p == box) {
        deDestroyBoxControls(ctx, box);
        li->renderCursor = prev ? prev : parent;
        li->renderClimb = prev ? li->renderClimb : 1;
        break;
      }
  }
  if (li->alignedItem && (li->alignedItem == box)) li->alignedItem = prev;
  if (li->itemsInLayout == box) li->itemsInLayout = nullptr;
  for (DeLayoutItem** p : {&li->bidiLineItem, &li->bidiLineStart})
    for (DeLayoutItem* q = *p; q; q = q->parent)
      if (q == box) {
        *p = nullptr;
        break;
      }
  // The pointer is kept only for comparison: deCloseElementBox recognises by it that its box is
  // gone. The item itself is freed below.
  li->removedBox = box;
  PopFrame(ctx, li);
  // PopFrame has just brought back the enclosing frame's aligned item, which may be this very box,
  // so the test made before the pop has to be repeated.
  if (li->alignedItem == box) li->alignedItem = prev;
  if (parent && parent->lastChild == box) parent->lastChild = prev;
  li->lastItem = prev ? prev : parent;
  // The pen returns to where the box stood, as if it had not been opened. This has to follow the
  // pop and precede the freeing of the item.
  li->penX = box->x;
  li->lineTop = box->y;
  // Detaching the style keeps deFreeLayoutItem from releasing it together with the item.
  if (!freeStyle) box->style = nullptr;
  if (li->measuringCellBox == box) li->measuringCellBox = nullptr;
  box->parent = nullptr;
  deFreeLayoutItem(ctx, box);
}

int32_t deFinishFloatBox(DeContext* ctx, RenderingInfo* ri, DeLayoutItem* box) {
  RenderingInfo* li = ri;
  // A float box without content is taken out. The special status tells deUpdateSubWindow that the
  // item no longer exists and must not be touched.
  if (!box->firstChild) {
    deRemoveSubWindow(1, ctx, li, li->parentStack);
    return kDeEmptyFloatRemoved;
  }
  // The pen can stand beyond the widest finished line when the last line is still open, so the
  // larger of the two counts. The box grows to hold its content and does not shrink.
  const int32_t widest = std::max(li->maxLineRight, li->penX);
  const int32_t bottom = deSatAdd(li->lineTop, li->currentLineHeight);
  box->width = uint32_t(std::max<int64_t>(box->width, std::max(0, widest)));
  box->height = uint32_t(std::max<int64_t>(box->height, std::max(0, bottom)));
  box->contentWidth = deItemWidth(box);
  box->contentHeight = deItemHeight(box);
  return 0;
}

int32_t deFinishBoxSize(int32_t mode, DeContext* ctx, RenderingInfo* ri, DeLayoutItem* box) {
  RenderingInfo* li = ri;
  DeLayoutStyle* ls = box->style;
  const uint32_t d = deLayoutDisplay(ls);
  const int32_t widest = std::max(li->maxLineRight, li->penX);
  const int32_t W = box->contentWidth >= 0 ? std::max(box->contentWidth, widest) : widest;
  const DeStyleBorder* b = ls->border;
  const int32_t rightB = b ? SideWidth(b->right) : 0, bottomB = b ? SideWidth(b->bottom) : 0;
  // The declared width includes the right border, which is taken off here and added back with its
  // gap further down, so both ways of finding S go through the same step.
  int32_t S = ls->width > 0 ? deSatSub(ls->width, rightB) : 0;
  if (S <= 0) S = widest;
  else if (box->contentWidth >= 0) S = std::max(widest, std::min(S, W));
  else S = std::max(S, widest);
  const bool floats = (ls->layoutBits & kDeFloatMask) != 0;
  // An ordinary block fills the line up to its right limit even when its content is narrower.
  // Floats, tables and cells stay as wide as found above.
  if (BlockLevel(d) && d != kDeDisplayTable && d != kDeDisplayCell && !floats)
    S = std::max<int32_t>(S, deSatSub(box->rightLimit, box->x));
  int32_t H = deSatAdd(li->lineTop, li->currentLineHeight);
  const int32_t gap = box->firstChild ? kDeBorderGap : 0;
  S = deSat(int64_t(S) + rightB + (rightB ? gap : 0));
  H = deSat(int64_t(H) + bottomB + (bottomB ? gap : 0));
  int32_t shift = 0;
  if (d != kDeDisplayTable && ls->height > H) {
    // A declared height beyond the content leaves spare room, shared out by the vertical
    // alignment. With a height of 100 and content of 60, middle moves the content down by 20 and
    // bottom by 40. No alignment at all is treated like bottom.
    const int32_t extra = deSatSub(ls->height, H);
    switch (ls->layoutBits & kDeVAlignMask) {
      case kDeVAlignTop:
        break;
      case kDeVAlignMiddle:
        shift = extra / 2;
        break;
      case 0:
      case kDeVAlignBaseline:
      case kDeVAlignBottom:
      case kDeVAlignTextBottom:
        shift = extra;
        break;
      default:
        break;
    }
    H = ls->height;
  }
  if (d == kDeDisplayInline && ls->lineHeight > H) {
    // A line height larger than the box is split evenly above and below: 30 against a box of 20
    // gives 5 on each side.
    box->halfLeading = deSat((int64_t(ls->lineHeight) - H) / 2);
    deMarkMiddleAligned(ctx, box);
  }
  if (mode == 1) {
    S = std::max(S, ctx->view.width);
    H = std::max(H, ctx->view.height);
    ctx->documentSize.y = H;
  }
  box->contentWidth = W;
  box->contentHeight = H;
  if (ls->marquee[0] != 0) {
    // A marquee shows its content through a window of its own size; the
    // content keeps what it needs, and the animation scrolls across the
    // difference.
    const int32_t bottom = deSatAdd(li->lineTop, li->currentLineHeight);
    box->contentWidth = widest > 0 ? widest : -1;
    box->contentHeight = bottom;
    if (ls->width > 0) S = std::min(S, ls->width);
    if (ls->height > 0) H = std::min(H, ls->height);
  }
  // Moving the direct children is enough, because deeper items are placed relative to their
  // parents.
  if (shift)
    for (DeLayoutItem* c = box->firstChild; c; c = c->next) c->y = deSatAdd(c->y, shift);
  if (d == kDeDisplayInline) {
    // The box is only as wide as its content: its last line aligns within
    // that width, not within what was left of the line it opened on.
    for (DeLayoutItem* c = box->firstChild; c; c = c->next) c->rightLimit = S;
    // deUpdateSubWindow skipped this step for inline boxes, since the line needs the right limit
    // set just above.
    deFinishLine(ctx, li);
  }
  if (mode == 1 && box->kind == kDeItemRootBox) {
    const bool plain = !b && !ls->backgroundRecord;
    const bool fixedOrNone = !deHasBorder(b) && (!ls->backgroundRecord || !ls->backgroundRecord->imageUrl ||
                                                 ls->backgroundRecord->attachment == 1);
    // A root with nothing that must stretch over the document stays at view size plus margins.
    // With a border or a scrolling background image it becomes an ordinary box and keeps the full
    // document size, so that these cover the whole page.
    if (plain || fixedOrNone) {
      S = deSat(int64_t(ctx->view.width) + li->marginLeft + 2);
      H = std::max(H, deSat(int64_t(ctx->view.height) + li->marginTop + 2));
    } else {
      box->kind = kDeItemBox;
    }
  }
  box->width = uint32_t(std::max(0, S));
  box->height = uint32_t(std::max(0, H));
  return 0;
}

// Closes the topmost frame: ends its last line, sizes the box, removes it if nothing came of it,
// and otherwise pops the frame and puts the pen behind the box. A return of 0 does not promise
// that the box still exists; removedBox tells.
int32_t deUpdateSubWindow(int32_t mode, DeContext* ctx, RenderingInfo* ri) {
  RenderingInfo* li = ri;
  DeLayoutItem* box = FrameBox(li);
  if (!box) return 0;
  DeLayoutStyle* ls = box->style;
  if (BlockLevel(deLayoutDisplay(ls)) || (ls->layoutBits & kDeFloatMask)) deBidiFlushLine(ctx, li);
  if (li->penX != li->areaLeft || li->currentLineHeight) {
    li->maxLineRight = std::max(li->maxLineRight, li->penX);
  }
  // An inline box aligns its last line once its width is known.
  const bool inlineBox = box->kind == kDeItemBox && deLayoutDisplay(ls) == kDeDisplayInline;
  if (!inlineBox) deFinishLine(ctx, li);
  int32_t st = 0;
  if (box->kind == kDeItemFloatBox) {
    st = deFinishFloatBox(ctx, li, box);
    if (st == kDeEmptyFloatRemoved) return 0;  // the float is gone, which is what its caller wants
  } else {
    st = deFinishBoxSize(mode, ctx, li, box);
  }
  if (st != 0) return st;
  // A frame window stays though empty: its page is still to come, and the
  // frame request keeps the window.
  if (!box->firstChild && box->kind != kDeItemEmbedBox &&
      (box->width == 0 || box->height == 0 || deLayoutDisplay(ls) == kDeDisplayTable)) {
    deRemoveSubWindow(1, ctx, li, li->parentStack);
    return 0;
  }
  if (ls->backgroundRecord && box->extra) {
    st = deUpdateBgImagePosition(ctx, box);
    if (st != 0 && st != kDeEmptyFloatRemoved) {
      LogCode("deUpdateSubWindow: Error updating subwindow - %x", st);
      return st;
    }
  }
  if (box->kind == kDeItemEmbedBox && box->height == 0) box->height = kDeBoxDefaultSize;
  // From here on the line state is the enclosing frame's again, so the pen and line height below
  // have to be written after the pop.
  PopFrame(ctx, li);
  li->lineTop = box->y;
  li->penX = deSat(int64_t(box->x) + (mode == 1 ? box->contentWidth : deItemWidth(box)));
  const int64_t h = mode == 1 ? box->contentHeight : int64_t(box->height);
  // The enclosing line grows to hold the box with its leading above and below, but keeps its
  // height if something taller already stands in it.
  li->currentLineHeight = std::max<int32_t>(li->currentLineHeight, deSat(h + 2 * int64_t(box->halfLeading)));
  // The last item of the enclosing line is the box itself, not the last item laid out inside it.
  li->lastItem = box;
  return 0;
}

// ---- Elements

int32_t deMakeElementBox(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t forced, int32_t part,
                         uint8_t cellOutside, DeLayoutItem** outBox) {
  // Decides from the style whether the element needs an item of its own. *outBox stays as the
  // caller set it when none is made, which is no error. A background image or border needs a box
  // to carry it; so do tables, floats and declared sizes.
  RenderingInfo* li = deRendering(ctx);
  const uint32_t d = deStyleDisplay(style);
  const bool replaced = d == kDeDisplayInlineReplaced;
  const bool takes = part || cellOutside;
  const int32_t kind = deDocKind(ctx->currentPage);
  const bool wml = kind == kXmlKindWml1 || kind == kXmlKindWml2;
  if (forced && !wml && element == li->rootElement) {
    // The page's root element dresses the root box instead of a box of its own.
    int32_t st = deApplyRootBackground(ctx, style);
    DeLayoutItem* root = FrameBox(li);
    if (root && root->kind == kDeItemRootBox && root->style) {
      root->style->head.backgroundColour = style->backgroundColour;
      if (style->height > 0) {
        root->style->height = style->height;
        li->areaBottom = style->height;
      }
      if (style->width > 0) {
        root->style->width = style->width;
        // The item is passed as null so that only the layout style is fitted and the root item
        // keeps its own size.
        deFitBoxToView(li->areaRight, ctx, root->style, nullptr);
        if (ctx->adaptive.general == 2 || root->style->width < li->areaRight) li->areaRight = root->style->width;
      }
    }
    return st;
  }
  bool make = false;
  DeStyleBackground* heldBg = nullptr;
  uint32_t heldColour = style->backgroundColour;
  if (HasBgImage(style) && takes) {
    make = true;
  } else if (style->backgroundColour != kZddColourUnset && !forced && (cellOutside || (part && !replaced))) {
    make = true;
  } else if (deHasBorder(style->border) && takes) {
    make = true;
    if (forced) {
      // A forced box with a border is created without its background. The record is held back only
      // during the creation, because the style still owns it.
      heldBg = style->backgroundRecord;
      style->backgroundRecord = nullptr;
      style->backgroundColour = kZddColourUnset;
    }
  } else if (!forced && part && !replaced &&
             (d == kDeDisplayTable || style->width > 0 || style->height > 0 || Floats(style))) {
    make = true;
  }
  if (!make) return 0;
  int32_t st = 0;
  // A box with a declared width that does not fit in the rest of a started line begins on the next
  // one.
  if (style->width > 0 && li->penX != li->areaLeft && style->width > deGetRemainingLineWidth(ctx, nullptr))
    st = deMoveToNextLine(ctx, li);
  if (st == 0) st = deCreateSubWindow(ctx, element, style, kDeItemBox, outBox);
  // Both background values go back into the style whatever the status was, so the caller finds it
  // unchanged.
  if (forced && heldBg) style->backgroundRecord = heldBg;
  style->backgroundColour = heldColour;
  return st;
}

namespace {
int64_t LeftEdges(const DeStyle* style) {
  const int64_t m = style->margins ? std::max(0, style->margins->left) : 0;
  const int64_t p = style->paddings ? std::max(0, style->paddings->left) : 0;
  return m + p;
}

// Where the line area's left edge lies on the page: the open boxes' places
// added up (each item stands in its parent box).
int64_t PageLeft(const RenderingInfo* li) {
  int64_t x = li->areaLeft;
  for (const DeLayoutItem* b = li->frames ? li->frames->box : nullptr; b; b = b->parent) x += b->x;
  return x;
}

// A hanging first line is hung into the block's own left margin and padding.
// Where the view mode cut those edges down, the indent shrinks by the same
// factor and never reaches past what is left of them: kept whole, it would
// start the line left of the block, beyond the screen's edge. In no mode does
// an indent put the line left of the page.
void FitHangingIndent(DeContext* ctx, RenderingInfo* li, const DeStyle* style, int64_t wholeEdges) {
  // Applies only to a negative indent that still equals this style's own. One that was already
  // used up or comes from elsewhere is left alone.
  if (li->pendingIndent >= 0 || li->pendingIndent != style->textIndent) return;
  int64_t indent = li->pendingIndent;
  if (ctx->adaptive.margin != 0 || ctx->adaptive.padding != 0) {
    const int64_t edges = LeftEdges(style);
    // An indent of -20 hung into edges of 40 that were cut to 10 becomes -5, and the next step
    // keeps it from going below -10.
    if (wholeEdges > edges) indent = indent * edges / wholeEdges;
    indent = std::max(indent, -edges);
  }
  // The final bound is the distance to the page's left edge: if the line area begins 3 from it, an
  // indent of -5 becomes -3.
  li->pendingIndent = deSat(std::max(indent, std::min<int64_t>(0, -PageLeft(li))));
}
}  // namespace

int32_t deOpenElementBox(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t forced, DeLayoutItem** outBox) {
  RenderingInfo* li = deRendering(ctx);
  *outBox = nullptr;
  if (!li || !style) return kDeBadArgument;
  uint8_t cellOutside = 0;
  const int32_t part = deIsBoxElement(ctx, element, style, &cellOutside);
  li->boxWork1 = 0;
  // Taken before any margin is pushed. The box's frame keeps this depth, so the offsets that
  // belong to the element can be told from those of its surroundings.
  const int32_t offsetsBefore = deOffsetDepth(li);
  // The edges have to be measured before deOpenMargins and deOpenPadding shrink them in place,
  // because FitHangingIndent needs the size they had.
  const int64_t wholeEdges = LeftEdges(style);
  int32_t st = 0;
  if (!part) {
    // Margins that are not opened must not be closed either. Removing them from the style keeps
    // deCloseElementBox from undoing something that never took place.
    zdi_CUtilsMemFree(ctx->memory, style->margins);
    style->margins = nullptr;
  } else if (style->margins) {
    st = deOpenMargins(ctx, style, li);
    if (st != 0) return st;
  }
  const uint32_t d = deStyleDisplay(style);
  const bool listItem = d == kDeDisplayListItem;
  const bool markerInside = listItem && style->listRecord && style->listRecord->position == 1;
  if (listItem && !markerInside) {
    // An outside marker is laid out before the box is created, so it stands in the enclosing
    // frame. Comparing the last item before and after shows whether a marker was produced at all.
    DeLayoutItem* before = li->lastItem;
    deLayoutListMarker(element, style, ctx);
    li->lineMarker = li->lastItem != before ? li->lastItem : nullptr;
    // The item's line start now includes its list's indent and marker
    // column: a list nested in it must not add them again.
    if (DeListState* list = deInnermostList(li)) list->placedOutside = 1;
    st = deOffsetStackAdd(ctx->memory, 0, 0, li);
    if (st != 0) return st;
    // The content's left edge moves to the pen behind the marker, so wrapped lines align with the
    // text and not with the marker. deCloseElementBox removes this offset.
    li->areaLeft = li->penX;
    li->atLineStart = 1;
  }
  if (forced || part || cellOutside) {
    if (d == kDeDisplayInlineReplaced || d == kDeDisplayTable) style->minWidth = style->minHeight = 0;
    st = deMakeElementBox(ctx, element, style, forced, part, cellOutside, outBox);
    if (st != 0) return st;
    // deCreateSubWindow recorded the depth after the margins were pushed. It is replaced by the
    // earlier one, so that the margins count as part of the element.
    if (*outBox && li->frames && li->frames->box == *outBox) li->frames->offsetsBefore = offsetsBefore;
  }
  if (markerInside) {
    DeLayoutItem* before = li->lastItem;
    deLayoutListMarker(element, style, ctx);
    const int32_t markerWidth = li->lastItem != before && li->lastItem ? deItemWidth(li->lastItem) : 0;
    // An inside marker shifts what follows by its width and the gap: a marker of 8 with a gap of 4
    // gives 12. No marker means no shift, not even the gap.
    const int32_t by = markerWidth ? deSatAdd(markerWidth, ctx->markerGap) : 0;
    if (!*outBox) {
      st = deOffsetStackAdd(ctx->memory, 0, 0, li);
      if (st != 0) return st;
      li->areaLeft = li->penX;
    } else if (by) {
      (*outBox)->x = deSatAdd((*outBox)->x, by);
      // The box moved right by the marker, so its content width and line area shrink by the same
      // amount and its right edge stays in place. A content width of -1 means unknown and is kept.
      if ((*outBox)->contentWidth >= 0) (*outBox)->contentWidth = deSatSub((*outBox)->contentWidth, by);
      li->areaRight = deSatSub(li->areaRight, by);
    }
  }
  if (part && d != kDeDisplayTable && style->paddings) {
    st = deOpenPadding(ctx, style, li);
    if (st != 0) return st;
    if (*outBox && li->frames) {
      // The padding has moved the pen, so the content origin noted when the box was created is
      // replaced by the padded one.
      li->frames->contentX = li->penX;
      li->frames->contentY = li->lineTop;
    }
  }
  if (part && BlockLevel(d) && d != kDeDisplayTable) FitHangingIndent(ctx, li, style, wholeEdges);
  return 0;
}

int32_t deCloseElementBox(XMLNode* element, DeContext* ctx, DeElementBoxContext* ec) {
  RenderingInfo* li = deRendering(ctx);
  if (!li || !ec || !ec->style) return kDeBadArgument;
  DeStyle* style = ec->style;
  DeLayoutItem* box = ec->box;
  const int32_t mode = ec->closeMode;
  // Margins met inside the element must not collapse with its own closing ones. deCloseMargins
  // sets boxWork3 anew for what follows.
  li->boxWork2 = li->boxWork3 = 0;
  int32_t st = 0;
  // Cleared first, so that a match further down can only come from this close and not from a box
  // removed earlier.
  li->removedBox = nullptr;
  int32_t floatSt = 0;
  // Another frame on top of this box is a float space opened inside it. It has to close first,
  // because the closing below works on the topmost frame.
  if (box && li->parentStack && li->parentStack->box != box) floatSt = deFloatCloseTo(box, ctx, li);
  const uint32_t d = deStyleDisplay(style);
  const bool listItem = d == kDeDisplayListItem;
  // A float met inside a list item ends with the item. The item's own
  // offset (its marker, margins or padding, the top one now that its
  // content has closed) remembers the frame the item was opened in: close
  // the float spaces down to that one and no further, so the next item goes
  // on in the float space the list itself was laid out in.
  if (floatSt == 0 && listItem && li->offsetStack && FrameBox(li) && FrameBox(li)->kind == kDeItemFloatBox)
    floatSt = deFloatCloseTo(static_cast<DeLayoutItem*>(li->offsetStack->box), ctx, li);
  const bool markerInside = listItem && style->listRecord && style->listRecord->position == 1;
  if (markerInside && !box) deOffsetStackRemove(ctx->memory, li);
  if (style->paddings) st = deClosePadding(ctx, element, style, li);
  bool closed = false;
  bool boxFloats = false;
  if (box && st == 0) {
    boxFloats = box->style && (box->style->layoutBits & kDeFloatMask);
    const bool table = d >= kDeDisplayRowGroup && d <= kDeDisplayCaption && d != kDeDisplayRow && d != kDeDisplayCell;
    if (d == kDeDisplayInline || d == kDeDisplayInlineReplaced) {
      st = deUpdateSubWindow(mode, ctx, li);
      closed = true;
    } else if (table || d == kDeDisplayInlineTable || ((d == kDeDisplayRow || d == kDeDisplayCell) && li->tableRows)) {
      // the table layout closes these
    } else {
      if (li->penX != li->areaLeft) st = deMoveToNextLine(ctx, li);
      DeLayoutItem* frame = FrameBox(li);
      if (st == 0 && frame == box) {
        // A bordered box is sized in mode 0 even when the element closes in mode 1, so it is
        // measured like any other box and not stretched to the view.
        if (mode == 1 && deHasBorder(box->style->border)) {
          st = deUpdateSubWindow(0, ctx, li);
          closed = true;
          // Without margins the line break after the box has to happen here. With margins,
          // deCloseMargins makes it after the right margin has been applied.
          if (st == 0 && !boxFloats && !style->margins) st = deMoveToNextLine(ctx, li);
        } else if (mode == 1 ? (frame && frame->kind == kDeItemRootBox) : (frame->kind != kDeItemFloatBox)) {
          st = deUpdateSubWindow(mode, ctx, li);
          closed = true;
          if (st == 0 && !style->margins && !boxFloats) st = deMoveToNextLine(ctx, li);
        }
      }
    }
  } else if (!box && st == 0 && BlockLevel(d) && d != kDeDisplayInlineReplaced && !style->margins &&
             li->penX != li->areaLeft && deIsBoxElement(ctx, element, style, nullptr)) {
    st = deMoveToNextLine(ctx, li);
  }
  if (box && li->removedBox == box) {
    // The pointer leads to freed memory by now, so the caller's record is cleared and nobody uses
    // the box after the close.
    ec->box = nullptr;  // it had no content and is gone
  } else if (box) {
    // A box left open past its element (another frame still open inside it)
    // must not reach the element's style-stack entry, which goes now.
    for (DeParentStackEntry* f = li->parentStack; f; f = f->below)
      if (f->box == box) f->styleEntry = nullptr;
  }
  // The marker's offset was pushed after the margins, so it has to go before deCloseMargins
  // removes theirs.
  if (listItem && !markerInside) deOffsetStackRemove(ctx->memory, li);
  if (style->margins && st == 0) st = deCloseMargins(closed ? 1 : 0, closed && !boxFloats, style, element, ctx, li);
  // A real error takes precedence. Otherwise the status of closing the inner floats is passed on,
  // even though the element itself closed properly.
  return st != 0 ? st : floatSt;
}
