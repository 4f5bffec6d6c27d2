// Text layout. A run is prepared once into a text of its own (the instance's
// scratch buffer for short texts, an owned block otherwise), so the steps
// may rewrite it in place: a soft hyphen chosen as a break becomes "-", and
// measuring puts a terminator behind the piece it measures and restores the
// unit after. Each laid-out line is copied into the page's layout buffer,
// which the items point into.
#include "de_text.h"

#include <algorithm>
#include <cstring>

#include "de_float.h"
#include "de_pagelist.h"
#include "de_utils.h"
#include "de_wmlvar.h"

namespace {

// Units a prepared text may have; beyond it the text is refused as too large
// (sums of spacing insertions are formed in 64 bits against it).
constexpr int64_t kMaxRunUnits = int64_t(1) << 28;

// Returns null when there is no enclosing stack entry, so callers test the result before they read
// its kind or style.
DeLayoutItem* FrameBox(const RenderingInfo* ri) {
  return ri->parentStack ? static_cast<DeLayoutItem*>(ri->parentStack->box) : nullptr;
}

// Reads the run style, not the element's style, so it gives a meaningful answer only after
// deLayoutTextString has filled textRunStyle.
uint32_t WhiteSpace(const DeLayoutInfo* li) { return li->textRunStyle.textBits & kDeWhiteSpaceMask; }
constexpr uint32_t kWhiteSpaceNowrap = 0x10;

bool IsLineEnd(char16_t c) { return c == u'\n' || c == u'\r'; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Worked out afresh at each use, because preparing the text replaces the buffer and
// deLayoutTextLines may shorten the run while it loops. A stored end pointer would go stale.
char16_t* RunEnd(const DeLayoutInfo* li) { return li->pendingText + li->pendingTextLength; }

// The run's text buffers: the scratch buffer when the text with its
// terminator fits in kDeScratchTextBytes, else a block of the DE memory.
char16_t* NewRunBuffer(DeContext* ctx, int64_t units, const char16_t* source, uint8_t* owned) {
  // The spacing steps read the current text while writing a longer one. If that text already sits
  // in the scratch buffer, writing there would overwrite units not yet read, so a block is
  // allocated even for a short result; ReplaceRunText moves it back afterwards.
  if ((units + 1) * int64_t(sizeof(char16_t)) <= kDeScratchTextBytes && source != ctx->scratchWide) {
    *owned = 0;
    return ctx->scratchWide;
  }
  // The limit is tested in 64 bits before the count is narrowed for the allocator. The null result
  // reaches callers just like a failed allocation, and they report kDeOutOfMemory for both.
  if (units + 1 > kMaxRunUnits) return nullptr;
  *owned = 1;
  return static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(units + 1), sizeof(char16_t)));
}

// Makes text (of the given buffer kind) the run's text, freeing the one before.
void ReplaceRunText(DeContext* ctx, DeLayoutInfo* li, char16_t* text, int32_t length, uint8_t owned) {
  // The old text may be freed or overwritten from here on, so a caller must have finished reading
  // it. Text that is not owned, such as the string first passed in, is left alone.
  if (li->pendingTextOwned && li->pendingText != text) zdi_CUtilsMemFree(ctx->memory, li->pendingText);
  // A short result built beside the scratch text goes back into the scratch buffer.
  if (owned && (int64_t(length) + 1) * int64_t(sizeof(char16_t)) <= kDeScratchTextBytes) {
    // Only the units are moved, without a terminator; the common path below writes it. The buffer
    // therefore needs room for length + 1 units, which NewRunBuffer provides.
    std::memmove(ctx->scratchWide, text, size_t(length) * sizeof(char16_t));
    zdi_CUtilsMemFree(ctx->memory, text);
    text = ctx->scratchWide;
    owned = 0;
  }
  text[length] = 0;
  li->pendingText = text;
  // The work position goes back to the start, so replacing the text belongs to preparation. Doing
  // it after lines were placed would lay them out again.
  li->pendingTextWork = text;
  li->pendingTextLength = length;
  li->pendingTextOwned = owned;
}

// Maps one unit to one unit, so the text keeps its length and can be changed in place. Letters
// whose capital form needs two letters, such as 0xDF, come back unchanged.
char16_t UpperCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;
  // Latin-1 small letters lie 32 above their capitals: 0xE9 becomes 0xC9. 0xF7 is the division
  // sign in the middle of that range and must stay. 0xFF has its capital outside Latin-1 and is
  // handled separately.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: upper case even below U+0138, odd above it.
    const bool low = c < 0x138 ? (c & 1) : !(c & 1);
    return low ? char16_t(c - 1) : c;
  }
  // 0x3C2, the final sigma, is left out because 32 below it lies 0x3A2, which is not a letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  return c;
}

char16_t LowerCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign within the capitals' range; adding 32 would turn it into the
  // division sign.
  if (c <= 0xDE && c != 0xD7) return char16_t(c + 32);
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    const bool upper = c < 0x138 ? !(c & 1) : (c & 1);
    return upper ? char16_t(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  return c;
}

// Keeps the size at 1 or more, since small caps and sub- or superscript can both shrink the same
// font.
int32_t ShrinkFont(int32_t size, int32_t step) { return std::max(1, size - step); }

// Ends the current line and sets the next one's width.
int32_t EndLine(DeContext* ctx, DeLayoutInfo* li) {
  // The move comes first because deSetTextLineWidth works from the pen position, which has to be
  // that of the new line.
  int32_t st = deMoveToNextLine(ctx, li);
  if (st != 0) return st;
  return deSetTextLineWidth(ctx, li);
}

// The run's layout style for one item, made pending in textStyle2: shared with the
// items of the same look (a holder counted), else a copy.
int32_t PendItemStyle(DeContext* ctx, DeLayoutInfo* li, const DeLayoutStyle* source) {
  DeLayoutStyle* ls = deShareItemStyle(ctx, source);
  if (!ls) return kDeOutOfMemory;
  li->textStyle2 = ls;
  // A value of 1 marks a style that the run still holds. DropPendingStyle frees the style only in
  // that state.
  li->textFlag1 = 1;
  return 0;
}

// Frees a pending item style that no item took.
void DropPendingStyle(DeContext* ctx, DeLayoutInfo* li) {
  if (li->textStyle2 && li->textFlag1 == 1) deFreeLayoutStyle(ctx, li->textStyle2);
  li->textStyle2 = nullptr;
  li->textFlag1 = 0;
}

// Places an item with the run's style (or the given one) through the
// line and float rules of deAddLayoutItem.
int32_t AddItem(DeContext* ctx, DeLayoutInfo* li, XMLNode* element, int32_t width, int32_t height,
                const DeLayoutStyle* style) {
  int32_t st = PendItemStyle(ctx, li, style);
  if (st != 0) return st;
  // The pointer is remembered to tell afterwards whether an item took the style. If textStyle2
  // still holds the same pointer, nobody did, whether or not deAddLayoutItem succeeded, and the
  // style is released here.
  DeLayoutStyle* pending = li->textStyle2;
  const int32_t remaining = deGetRemainingLineWidth(ctx, nullptr);
  st = deAddLayoutItem(width, height, li->textWork1, remaining, li->textStyle, element, ctx);
  if (li->textStyle2 == pending) DropPendingStyle(ctx, li);
  return st;
}

bool SliceOver(DeContext* ctx) {
  // A budget of zero turns slicing off. The work counter is compared first, so deIsTimeSliceOver
  // is asked only once the budget has been used up.
  return ctx->layoutBudget != 0 && ctx->layoutWork >= ctx->layoutBudget && deIsTimeSliceOver(ctx);
}

// A negative cost counts as zero. Callers cast the result to unsigned before adding it to
// layoutWork, where a negative number would become a huge one.
int32_t Cost(const DeContext* ctx) { return std::max(0, ctx->layoutCosts[kDeCostIndexText]); }

// The frame depth deFloatBreakOut closes from: 0 in a float container, 1 in
// a box straight inside one; -1 when neither.
int32_t FloatDepth(const DeLayoutInfo* li) {
  const DeLayoutItem* box = FrameBox(li);
  if (!box) return -1;
  if (box->kind == kDeItemFloatBox) return 0;
  if (box->kind == kDeItemBox && box->parent && box->parent->kind == kDeItemFloatBox) return 1;
  return -1;
}

}  // namespace

// ---- Measuring

namespace {
int32_t MeasureWindowed(DeContext* ctx, const DeLayoutStyle* style, char16_t* text, int32_t length,
                        int32_t maxWidth, int32_t firstWindow, zdd_MMITextExtent* out);
}

int32_t deMeasureText(DeContext* ctx, const DeLayoutStyle* style, char16_t* text, int32_t length, int32_t maxWidth,
                      zdd_MMITextExtent* out) {
  // The first window is a third of the width, but at least 32 units: a limit of 240 starts with 80
  // units. With a limit below 1 the window is not used and the whole text is measured.
  return MeasureWindowed(ctx, style, text, length, maxWidth, std::max(32, maxWidth / 3), out);
}

namespace {
int32_t MeasureWindowed(DeContext* ctx, const DeLayoutStyle* style, char16_t* text, int32_t length,
                        int32_t maxWidth, int32_t firstWindow, zdd_MMITextExtent* out) {
  *out = {};
  if (length <= 0 || !text) return 0;
  const zdd_MMIStyleHead head = style->head;
  auto measure = [&](int32_t units, zdd_MMITextExtent* e) {
    // The text must be writable and text[length] must be readable, since the terminator is put
    // there for the length of the call. If that unit is already zero nothing is written. The saved
    // unit goes back before the status is returned, so a failed measurement leaves the text intact
    // too.
    const char16_t saved = text[units];
    if (saved) text[units] = 0;
    const int32_t st = zdd_MMIGetTextExtent(ctx->ownerWindow, &head, text, maxWidth, e);
    if (saved) text[units] = saved;
    return st;
  };
  // The porting layer measures up to the terminator: with a limit, a window
  // of the text gives the same fit as the whole text whenever it does not fit
  // as a whole, so a long text costs the width of a line, not its length. A
  // window that fits doubles. The first is given: as many units as pixels
  // at three pixels a unit (a space), or a little more than the last line of
  // the run held.
  if (maxWidth >= 1) {
    // Held in 64 bits so that doubling cannot overflow. With a limit of 240 and 1000 units of
    // text, the first window of 80 may fit whole; the next is 160, and if 95 of those fit, 95 is
    // the answer.
    int64_t window = std::max(16, firstWindow);
    while (window < length) {
      const int32_t st = measure(int32_t(window), out);
      if (st != 0) return st;
      // Fewer characters than the window means the limit was reached inside it, so units further
      // on cannot change the result.
      if (out->characters < window) return 0;
      window *= 2;
    }
  }
  return measure(length, out);
}
}  // namespace

// ---- Preparing the text

int32_t deCollapseWhiteSpace(const char16_t* text, int32_t length, char16_t* out, uint8_t* softHyphens) {
  // Writes at most length units and no terminator; ReplaceRunText adds that. "a", space, tab, line
  // feed, "b" becomes "a b". A leading or trailing run keeps one space here, because whether it
  // shows depends on the neighbouring runs and the line, which deLayoutTextLines decides. No-break
  // spaces are not collapsed.
  int32_t n = 0;
  bool space = false;
  *softHyphens = 0;
  for (int32_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
    if (c == u' ') {
      if (space) continue;
      space = true;
    } else {
      space = false;
      // The flag tells deEmitTextLine whether it must filter the line unit by unit or can copy it
      // in one go.
      if (c == kDeSoftHyphen) *softHyphens = 1;
    }
    out[n++] = c;
  }
  return n;
}

int32_t deExpandTabs(const char16_t* text, int32_t length, char16_t* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == u'\t') {
      // A tab gives a fixed number of spaces, whatever its column. The output needs kDeTabSpaces -
      // 1 extra units for each tab, which deCollapseRunText counts beforehand.
      for (int32_t k = 0; k < kDeTabSpaces; ++k) out[n++] = u' ';
    } else {
      out[n++] = text[i];
    }
  }
  return n;
}

void deCapitalize(char16_t* text, int32_t length) {
  // Only a plain space or the start of the run begins a word. This must run after white space is
  // collapsed, when the tabs and line ends of ordinary text have become spaces.
  for (int32_t i = 0; i < length; ++i)
    if (i == 0 || text[i - 1] == u' ') text[i] = UpperCase(text[i]);
}

// Counts runs of spaces, by the last space of each: "a  b c " gives 3. The test must stay the same
// as in deApplyWordSpacing, which sizes its buffer from this count.
int32_t deCountWords(const char16_t* text, int32_t length) {
  int32_t runs = 0;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == u' ' && (i + 1 == length || text[i + 1] != u' ')) ++runs;
  return runs;
}

int32_t deSpacesForWidth(DeContext* ctx, const DeLayoutStyle* style, int32_t width, int32_t* spaces) {
  *spaces = 0;
  if (width <= 0) return 0;
  // A writable array with its own terminator, as measuring needs. The limit of 0 asks for the
  // plain width of the space.
  char16_t space[2] = {u' ', 0};
  zdd_MMITextExtent e{};
  const int32_t st = deMeasureText(ctx, style, space, 1, 0, &e);
  if (st != 0) return st;
  if (e.width <= 0) return 0;  // a space of no width makes no spacing
  // Rounds to the nearest whole space. With a space 4 wide, a width of 10 leaves 2, which is not
  // more than half, and gives 2 spaces; a width of 11 leaves 3 and gives 3.
  int64_t n = width / e.width;
  if (width % e.width > e.width / 2) ++n;
  *spaces = int32_t(std::min<int64_t>(n, kDeMaxSpacesPerGap));
  return 0;
}

int32_t deCollapseRunText(DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  const char16_t* text = li->pendingText;
  const int32_t length = li->pendingTextLength;
  int64_t units = length;
  const bool pre = WhiteSpace(li) == kDeWhiteSpacePre;
  if (pre) {
    // Tabs are counted before the buffer is chosen, since expanding them is the one change here
    // that makes the text longer. Collapsing can only keep or shorten it.
    for (int32_t i = 0; i < length; ++i)
      if (text[i] == u'\t') units += kDeTabSpaces - 1;
  }
  uint8_t owned = 0;
  // The result goes to a buffer separate from the source, which may be the caller's read-only
  // string. After this step the run's text can be written, and the case changes and line breaking
  // rely on that.
  char16_t* out = NewRunBuffer(ctx, units, text, &owned);
  if (!out) return kDeOutOfMemory;
  int32_t n;
  if (pre) {
    n = deExpandTabs(text, length, out);
    li->textFlag2 = 0;
    for (int32_t i = 0; i < n && !li->textFlag2; ++i) li->textFlag2 = out[i] == kDeSoftHyphen;
  } else {
    n = deCollapseWhiteSpace(text, length, out, &li->textFlag2);
  }
  ReplaceRunText(ctx, li, out, n, owned);
  return 0;
}

int32_t deApplyWordSpacing(DeContext* ctx, RenderingInfo* ri, int32_t spaces) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (spaces < 1) return 0;
  const char16_t* text = li->pendingText;
  const int32_t length = li->pendingTextLength;
  // Each run of spaces grows by spaces - 1, as only its last space is widened. For "a b  c" and 3
  // spaces that is 6 + 2 * 2 = 10 units: gaps of 3 and 4 spaces, and three letters.
  const int64_t units = length + int64_t(deCountWords(text, length)) * (spaces - 1);
  uint8_t owned = 0;
  char16_t* out = NewRunBuffer(ctx, units, text, &owned);
  if (!out) return kDeOutOfMemory;
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] == u' ' && (i + 1 == length || text[i + 1] != u' ')) {
      for (int32_t k = 0; k < spaces; ++k) out[n++] = u' ';
    } else {
      out[n++] = text[i];
    }
  }
  ReplaceRunText(ctx, li, out, n, owned);
  return 0;
}

int32_t deApplyLetterSpacing(DeContext* ctx, RenderingInfo* ri, int32_t spaces) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  if (spaces < 1 || li->pendingTextLength == 0) return 0;
  const char16_t* text = li->pendingText;
  const int32_t length = li->pendingTextLength;
  // An upper bound: "ab" with 2 spaces fills all 6 units as "a  b  ". A surrogate pair gets its
  // spaces only once, so the length really written, n, is what goes on to ReplaceRunText.
  const int64_t units = int64_t(length) * (spaces + 1);
  uint8_t owned = 0;
  char16_t* out = NewRunBuffer(ctx, units, text, &owned);
  if (!out) return kDeOutOfMemory;
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    out[n++] = text[i];
    // A surrogate pair is one character: the spaces go after both units.
    if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) continue;
    for (int32_t k = 0; k < spaces; ++k) out[n++] = u' ';
  }
  ReplaceRunText(ctx, li, out, n, owned);
  return 0;
}

int32_t dePrepareRunText(DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  // The order of the steps matters. Collapsing gives a writable copy, case changes keep its
  // length, and the font is shrunk before any spacing, because spacing widths are turned into
  // spaces measured in the final font. Word spacing precedes letter spacing, whose inserted spaces
  // would otherwise count as word gaps.
  int32_t st = deCollapseRunText(ctx, li);
  if (st != 0) return st;
  DeLayoutStyle& rs = li->textRunStyle;
  const DeStyle* style = li->textStyle;
  char16_t* text = li->pendingText;
  const int32_t length = li->pendingTextLength;
  switch (style->textBits & kDeTransformMask) {
    case 0x40:
      deCapitalize(text, length);
      break;
    case 0x80:
      for (int32_t i = 0; i < length; ++i) text[i] = UpperCase(text[i]);
      break;
    case 0xC0:
      for (int32_t i = 0; i < length; ++i) text[i] = LowerCase(text[i]);
      break;
    default:
      break;
  }
  // Small caps are drawn as capitals in a smaller font. This comes after the case transform and so
  // overrides a lower-case or capitalised result.
  if (style->textBits & kDeSmallCaps) {
    for (int32_t i = 0; i < length; ++i) text[i] = UpperCase(text[i]);
    rs.head.fontSize = ShrinkFont(rs.head.fontSize, kDeSmallCapsStep);
  }
  const uint32_t valign = style->layoutBits & kDeVAlignMask;
  if (valign == kDeVAlignSub || valign == kDeVAlignSuper)
    rs.head.fontSize = ShrinkFont(rs.head.fontSize, kDeSubSuperStep);
  int32_t n = 0;
  if (style->wordSpacing > 0) {
    st = deSpacesForWidth(ctx, &rs, style->wordSpacing, &n);
    if (st == 0 && n >= 1) st = deApplyWordSpacing(ctx, li, n);
    if (st != 0) return st;
  }
  // The length is read from the run again, as word spacing may have replaced the text. The local
  // text pointer and length are stale by this point.
  if (style->letterSpacing > 0 && li->pendingTextLength > 0) {
    st = deSpacesForWidth(ctx, &rs, style->letterSpacing, &n);
    if (st == 0 && n >= 1) st = deApplyLetterSpacing(ctx, li, n);
    if (st != 0) return st;
  }
  return 0;
}

// ---- Lines

int32_t deSetTextLineWidth(DeContext* ctx, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  // While this cell's own box is being measured, neither limit applies, so its text is not wrapped
  // at a width.
  if (li->measuring && li->measuringCellBox && FrameBox(li) == li->measuringCellBox) {
    li->textWork2 = li->textWork3 = kDeTextUnlimited;
    return 0;
  }
  // A pen at or past the right limit has no room left, so the line is ended first. At areaLeft the
  // line is already at its start, and the text stays there however narrow the area is.
  if (li->penX >= li->textWork1 && li->penX != li->areaLeft) {
    const int32_t st = deMoveToNextLine(ctx, li);
    if (st != 0) return st;
  }
  // textWork3 is the real room left and textWork2 the limit used for breaking. With a right limit
  // of 200, a gap of 2 and the pen at 50, both become 200 - 4 - 50 = 146. Text that may not wrap
  // then lifts only textWork2, so deLayoutTextStep can still compare its width with the real room.
  li->textWork3 = std::max(0, deSat(int64_t(li->textWork1) - 2 * int64_t(li->itemGapX) - li->penX));
  li->textWork2 = li->textWork3;
  const uint32_t ws = WhiteSpace(li);
  if ((ws == kWhiteSpaceNowrap || ws == kDeWhiteSpacePre) && ctx->adaptive.wrapText == 0 && !li->tableRows)
    li->textWork2 = kDeTextUnlimited;
  return 0;
}

int32_t deSkipLeadingSpaces(RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  char16_t* end = RunEnd(li);
  while (li->pendingTextWork < end && *li->pendingTextWork == u' ') ++li->pendingTextWork;
  // Returns 1 when nothing but spaces was left, which lets the caller stop before it reads a unit
  // at the end of the text.
  return li->pendingTextWork == end ? 1 : 0;
}

// Returns count when the character is absent. Callers take the smaller of two searches, which
// works because a missing character counts as lying at the end.
int32_t deFindChar(char16_t character, const char16_t* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (text[i] == character) return i;
  return count;
}

void deFindBreakBackward(char16_t character, char16_t* text, int32_t* count) {
  // On return, count is the length of the line. A found character is left for the next line: "ab
  // cd" with 4 units gives 2. A chosen soft hyphen belongs to the line: "ab", soft hyphen, "cd"
  // with 4 units becomes "ab-cd" and gives 3. Zero means no usable break, which includes a match
  // at the very first unit.
  for (int32_t i = *count - 1; i >= 0; --i) {
    if (text[i] == character) {
      *count = i;
      return;
    }
    // A soft hyphen that is the last unit to fit is passed over. The change to "-" is permanent in
    // the run's text, so the copied line shows it.
    if (text[i] == kDeSoftHyphen && i + 1 < *count) {
      text[i] = u'-';
      *count = i + 1;
      return;
    }
  }
  *count = 0;
}

int32_t deBreakPreText(XMLNode* element, DeContext* ctx, int32_t* count, int32_t* broken) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  char16_t* rest = li->pendingTextWork;
  const int32_t restLength = int32_t(RunEnd(li) - rest);
  // With wrapText 2 the whole rest is searched, so a source line longer than what fits can be
  // found and made a marquee. Otherwise only the fitting units are searched; position then cannot
  // exceed count, and the marquee branch is not reached.
  const int32_t span = ctx->adaptive.wrapText == 2 ? restLength : *count;
  const int32_t position = std::min(deFindChar(u'\r', rest, span), deFindChar(u'\n', rest, span));
  if (*count < position) return deMakeLineMarquee(element, ctx, position);
  // For "abc", line feed, "def" with all 7 units fitting, count becomes 3. The line end itself is
  // not consumed here; deLayoutTextLines steps over it on its next round.
  if (*count > position) {
    *count = position;
    *broken = 1;
  }
  return 0;
}

int32_t deFindLineBreak(XMLNode* element, DeContext* ctx, int32_t* count, int32_t* broken) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  char16_t* rest = li->pendingTextWork;
  const int32_t restLength = int32_t(RunEnd(li) - rest);
  *count = std::min(*count, restLength);
  const uint32_t ws = WhiteSpace(li);
  // A nowrap text that does not fit becomes one marquee with all the rest. Its nonzero status
  // makes deLayoutTextStep leave without placing the same text again.
  if (ws == kWhiteSpaceNowrap && *count < restLength && ctx->adaptive.wrapText == 2)
    return deMakeLineMarquee(element, ctx, restLength);
  if (ws == kDeWhiteSpacePre) {
    const int32_t st = deBreakPreText(element, ctx, count, broken);
    if (st != 0) return st;
  }
  // If the preformatted branch has already found a line end, count is final and no word break is
  // looked for.
  if (!*broken && *count < restLength) {
    *broken = 1;
    // A line end is a break as much as a space is: CR (left only in
    // preformatted text) as well as LF.
    const char16_t next = rest[*count];
    if (IsLineEnd(next) || next == u' ') return 0;
    // For "hello world" with 8 units fitting, the search goes back to the space and gives 5. If
    // there is no space or soft hyphen, it starts again from the full count for a no-break space.
    // A count of 0 tells deLayoutTextStep that the first word is too long.
    int32_t n = *count;
    deFindBreakBackward(u' ', rest, &n);
    if (n == 0) {
      n = *count;
      deFindBreakBackward(kDeNoBreakSpace, rest, &n);
    }
    *count = n;
  }
  return 0;
}

int32_t deComputeJustification(DeContext* ctx, RenderingInfo* ri, int32_t count, int32_t* perGap,
                               int32_t* remainder, int32_t* gaps) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  *perGap = *remainder = *gaps = 0;
  const char16_t* line = li->pendingTextWork;
  // The line as it will show: soft hyphens left out.
  char16_t* copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(count) + 1, sizeof(char16_t)));
  if (!copy) return kDeOutOfMemory;
  int32_t n = 0, spaces = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (line[i] == kDeSoftHyphen) continue;
    if (line[i] == u' ') ++spaces;
    copy[n++] = line[i];
  }
  copy[n] = 0;
  zdd_MMITextExtent e{};
  int32_t st = deMeasureText(ctx, &li->textRunStyle, copy, n, 0, &e);
  // Read before the copy is freed. deEmitTextLine drops a space at the end of a justified line, so
  // its width can be shared out as well.
  const bool trailingSpace = n > 0 && copy[n - 1] == u' ';
  zdi_CUtilsMemFree(ctx->memory, copy);
  if (st != 0) return st;
  char16_t space[2] = {u' ', 0};
  zdd_MMITextExtent w{};
  st = deMeasureText(ctx, &li->textRunStyle, space, 1, 0, &w);
  if (st != 0) return st;
  if (w.width <= 0 || li->textWork2 == kDeTextUnlimited) return 0;  // nothing to share out
  // With 100 of room, a text of 84 and a space of 4, the slack is 16 and extra is 4. Over 3 gaps
  // that gives perGap 1 and remainder 1.
  const int64_t slack = int64_t(li->textWork2) - e.width;
  // A line without slack still goes on if it ends in a space, since dropping that space frees room
  // for one elsewhere.
  if (slack <= 0 && !trailingSpace) return 0;
  int64_t extra = std::max<int64_t>(0, slack) / w.width;
  const int64_t rest = std::max<int64_t>(0, slack) % w.width;
  // What is left over after whole spaces matters only above half a space. Inside a line the pen
  // moves right by that amount, which changes the run's state. At the left edge the pen stays so
  // that the margin remains straight, and one more space is added instead.
  if (rest > w.width / 2) {
    if (li->penX != li->areaLeft) li->penX = deSatAdd(li->penX, rest);
    else ++extra;
  }
  if (trailingSpace) ++extra;
  const int32_t g = spaces - (trailingSpace ? 1 : 0);
  if (extra > 0 && g > 0) {
    *perGap = int32_t(extra / g);
    *remainder = int32_t(extra % g);
  }
  *gaps = g > 0 ? g : 0;
  return 0;
}

int32_t deAddTextItems(XMLNode* element, DeContext* ctx, int32_t count, char16_t* text,
                       const zdd_MMITextExtent* measured) {
  // The items store pointers into text, so it must outlive them; deEmitTextLine passes text from
  // the layout buffer. A line gives one item, or several when keepImageSize limits their width.
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const bool link = deIsLinkRun(li->inLink);
  const bool blink = (li->textRunStyle.textBits & kDeBlink) != 0;
  int32_t pos = 0;
  int32_t st = 0;
  while (pos < count) {
    int32_t length = count - pos;
    zdd_MMITextExtent e = *measured;
    // textWork2 holds the width of the text still to be placed, as set by deEmitTextLine. If it
    // exceeds keepImageSize, the text is cut into pieces that fit. At least one unit is taken even
    // if none fits, or the loop would not advance; that piece is then measured without a limit.
    if (li->keepImageSize > 0 && li->textWork2 > li->keepImageSize) {
      st = deMeasureText(ctx, &li->textRunStyle, text + pos, length, li->keepImageSize, &e);
      if (st != 0) return st;
      length = std::clamp(e.characters, 1, length);
      if (length != e.characters) st = deMeasureText(ctx, &li->textRunStyle, text + pos, length, 0, &e);
    } else if (pos != 0) {
      st = deMeasureText(ctx, &li->textRunStyle, text + pos, length, 0, &e);
    }
    if (st != 0) return st;
    st = AddItem(ctx, li, element, e.width, e.height, &li->textRunStyle);
    if (st != 0) return st;
    ctx->layoutWork += uint32_t(Cost(ctx));
    // AddItem leaves the new item in lastItem. Its text, kind and flags are filled in before the
    // pen advances.
    DeLayoutItem* item = li->lastItem;
    item->value = text + pos;
    item->extra = reinterpret_cast<void*>(intptr_t(length));
    st = deBidiOnText(ctx, item, li);
    if (st != 0) return st;
    if (link) {
      item->kind = blink ? kDeItemBlinkLinkText : li->inLink;
      // Only a visible link can take the focus, and the page's count goes up together with the
      // flag.
      if ((item->style->layoutBits & kDeVisibilityMask) == 0) {
        item->flags |= kDeItemFocusable;
        ++ctx->focusableCount;
      }
      st = deAddAnchor(item, li, ctx);
      if (st != 0) return st;
    } else {
      item->kind = blink ? kDeItemBlinkText : li->inLink;
    }
    const int32_t h = deItemHeight(item);
    const int32_t L = li->textRunStyle.lineHeight;
    int32_t lineHeight = h;
    // The extra height is split above and below the text: a line height of 20 over an item of 14
    // adds 3 to halfLeading. A line height smaller than the item is used only if the adaptive
    // setting is not 1.
    if (L > 0 && L > h) {
      item->halfLeading = deSatAdd(item->halfLeading, (int64_t(L) - h) / 2);
      deMarkMiddleAligned(ctx, item);
      lineHeight = L;
    } else if (L > 0 && ctx->adaptive.lineHeight != 1) {
      lineHeight = L;
    }
    deAdvanceLinePosition(deItemWidth(item), lineHeight, li);
    if (li->textWork2 != kDeTextUnlimited) li->textWork2 = deSatSub(li->textWork2, deItemWidth(item));
    pos += length;
    // The gap is cleared once the link's first item is placed. A link run does not ask for the
    // time slice here, so it is not interrupted between its items.
    if (link) {
      li->itemGapX = 0;
    } else if (SliceOver(ctx)) {
      // The page is marked so that layout can resume with this text. The remaining pieces are
      // still added; each round sets st again, so the caller gets the answer of the last one.
      if (ctx->currentPage) ctx->currentPage->layoutState = kDeLayoutStateText;
      ctx->resumePage = ctx->currentPage;
      st = kDeSliceUsed;
      if (pos < count) continue;  // the rest of the line is still placed
    }
  }
  return st;
}

namespace {

// FNV-1a over the units; false when the line holds a zero unit (never kept).
bool LineHash(const char16_t* line, int32_t length, uint32_t* hash) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; ++i) {
    // Kept texts store no length and end at their terminator, so a line with a zero unit inside
    // could not be compared correctly.
    if (line[i] == 0) return false;
    h = (h ^ line[i]) * 16777619u;
  }
  *hash = h;
  return true;
}

// The kept text `kept` (terminated) is `line`, of `length` non-zero units.
bool SameLine(const char16_t* kept, const char16_t* line, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (kept[i] != line[i]) return false;  // stops at the kept text's terminator too
  return kept[length] == 0;
}

int32_t TerminatedLength(const char16_t* text) {
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

char16_t* deFindLineText(RenderingInfo* ri, const char16_t* line, int32_t length) {
  uint32_t h = 0;
  // The table is valid only for the layout buffer it was built in. If the run now uses another
  // buffer, the old entries point into the wrong one and must not be returned.
  if (!ri->lineTexts || ri->lineTextArena != ri->layoutBuffer || !LineHash(line, length, &h)) return nullptr;
  // Slots are probed one after another from the hash position until an empty one. deKeepLineText
  // leaves at least a quarter of them empty, so the search ends. A match makes two lines share the
  // same units, so later code must not alter them for one line alone.
  for (uint32_t i = h & ri->lineTextMask; ri->lineTexts[i]; i = (i + 1) & ri->lineTextMask)
    if (SameLine(ri->lineTexts[i], line, length)) return const_cast<char16_t*>(ri->lineTexts[i]);
  return nullptr;
}

void deKeepLineText(RenderingInfo* ri, char16_t* line, int32_t length) {
  uint32_t h = 0;
  // The line must lie in the layout buffer, because the table keeps the pointer and not a copy.
  // Duplicates are not looked for, as deEmitTextLine has already called deFindLineText.
  if (!ri->layoutBuffer || !LineHash(line, length, &h)) return;
  if (ri->lineTextArena != ri->layoutBuffer) {
    ri->lineTexts = nullptr;
    ri->lineTextArena = ri->layoutBuffer;
    ri->lineTextMask = 0;
    ri->lineTextCount = 0;
  }
  const uint64_t slots = ri->lineTexts ? uint64_t(ri->lineTextMask) + 1 : 0;
  // Keeps the table at most three quarters full. With 64 slots the 48th line still fits, as 48 * 4
  // equals 64 * 3; the 49th doubles the table to 128. With no table yet, the first line creates
  // one of 64.
  if ((uint64_t(ri->lineTextCount) + 1) * 4 > slots * 3) {
    // A larger table from the buffer; the old one's room goes with the page.
    const uint64_t grown = slots ? slots * 2 : 64;
    // Beyond this size, or if the allocation fails, the line is just not kept. Its text stays
    // valid and only the sharing with later equal lines is lost.
    if (grown > (uint64_t(1) << 26)) return;
    // Sizes are powers of two, so size - 1 works as a mask for the slot index. Empty slots are
    // recognised as null, which relies on the buffer handing out zero-filled room.
    auto* table = static_cast<const char16_t**>(
        zdi_CUtilsArenaAlloc(ri->layoutBuffer, uint32_t(grown), sizeof(const char16_t*)));
    if (!table) return;
    const uint32_t mask = uint32_t(grown - 1);
    // Slots depend on the mask, so each kept line is hashed again and placed anew instead of being
    // copied to its old index.
    for (uint64_t k = 0; k < slots; ++k) {
      const char16_t* kept = ri->lineTexts[k];
      uint32_t kh = 0;
      if (!kept || !LineHash(kept, TerminatedLength(kept), &kh)) continue;
      uint32_t i = kh & mask;
      while (table[i]) i = (i + 1) & mask;
      table[i] = kept;
    }
    ri->lineTexts = table;
    ri->lineTextMask = mask;
  }
  uint32_t i = h & ri->lineTextMask;
  while (ri->lineTexts[i]) i = (i + 1) & ri->lineTextMask;
  ri->lineTexts[i] = line;
  ++ri->lineTextCount;
}

int32_t deEmitTextLine(XMLNode* element, DeContext* ctx, int32_t count, int32_t broken,
                       const zdd_MMITextExtent* measured) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const char16_t* line = li->pendingTextWork;
  // The last line of a run is not justified, since it may be short and would be stretched across
  // the whole width.
  const bool endsText = line + count >= RunEnd(li);
  const uint32_t align = li->textRunStyle.layoutBits & kDeAlignMask;
  int32_t P = 0, R = 0, G = 0;
  const bool justify = !endsText && (align == kDeAlignJustify || align == kDeAlignJustifyRtl);
  int32_t st = 0;
  if (justify) {
    st = deComputeJustification(ctx, li, count, &P, &R, &G);
    if (st != 0) return st;
  }
  // An upper bound with the terminator: 20 units with perGap 1, remainder 1 and 3 gaps need 20 + 1
  // + 3 + 1 = 25. Summed in 64 bits before the limit is checked.
  const int64_t units = int64_t(count) + R + int64_t(G) * P + 1;
  if (!li->layoutBuffer || units > kMaxRunUnits) return kDeOutOfMemory;
  // Built in place, then kept, or given back when an earlier line has the same text.
  auto* out = static_cast<char16_t*>(zdi_CUtilsArenaOpen(li->layoutBuffer, uint32_t(units), sizeof(char16_t)));
  if (!out) return kDeOutOfMemory;
  int32_t n = 0;
  const bool byCharacter = justify || li->textFlag2;
  if (byCharacter) {
    // The remainder goes to the leftmost gaps, one space each. With perGap 1 and remainder 1 the
    // first gap becomes 3 spaces and the others 2.
    int32_t r = R;
    for (int32_t i = 0; i < count; ++i) {
      const char16_t c = line[i];
      if (c == kDeSoftHyphen) continue;
      if (justify && c == u' ') {
        if (i == count - 1) continue;
        out[n++] = c;
        for (int32_t k = 0; k < P; ++k) out[n++] = u' ';
        if (r > 0) {
          out[n++] = u' ';
          --r;
        }
        continue;
      }
      out[n++] = c;
    }
  } else {
    std::memcpy(out, line, size_t(count) * sizeof(char16_t));
    n = count;
  }
  out[n] = 0;
  if (char16_t* kept = deFindLineText(li, out, n)) {
    // The buffer's unused room stays zero-filled, as its allocations expect.
    std::memset(out, 0, (size_t(n) + 1) * sizeof(char16_t));
    zdi_CUtilsArenaClose(li->layoutBuffer, 0, sizeof(char16_t));
    out = kept;
  } else {
    zdi_CUtilsArenaClose(li->layoutBuffer, uint32_t(n) + 1, sizeof(char16_t));
    deKeepLineText(li, out, n);
  }
  // From here textWork2 no longer means the room on the line but the width of the text to place,
  // which deAddTextItems counts down. The next line's width is set again by EndLine.
  li->textWork2 = measured->width;
  zdd_MMITextExtent e = *measured;
  // The given measurement holds only if it covered exactly the units now in out. Going back to a
  // word break shortens the line, as when 8 units fitted and 5 are kept, and justification
  // lengthens it; both need a new width.
  if (byCharacter || n > measured->characters) {
    st = deMeasureText(ctx, &li->textRunStyle, out, n, 0, &e);
  } else if (n < measured->characters) {
    st = deMeasureText(ctx, &li->textRunStyle, out, n, measured->width >= 1 ? measured->width : 0, &e);
  }
  if (st != 0) return st;
  st = deAddTextItems(element, ctx, n, out, &e);
  // A used-up time slice is not a failure: the line has been placed. The position must still
  // advance and the line end, or resuming would place the same text twice.
  if (st != 0 && st != kDeSliceUsed) return st;
  // Advances by count, the units taken from the run, and not by n, which differs when soft hyphens
  // were dropped or spaces added.
  li->pendingTextWork += count;
  if (broken) {
    const int32_t end = EndLine(ctx, li);
    if (end != 0) return end;
  }
  return st;
}

int32_t deAddMarqueeItem(XMLNode* element, DeContext* ctx, char16_t* text, int32_t length, uint8_t owned,
                         DeLayoutStyle* style) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const int32_t remaining = deGetRemainingLineWidth(ctx, nullptr);
  int32_t width = style->width;
  // Without a width of its own the marquee takes the smaller of the area and the view, measured
  // from the left edge. In either case it is then cut to the room left on the line.
  if (width <= 0) {
    width = std::min(deSatSub(li->areaRight, li->areaLeft), deSatSub(ctx->view.width, li->areaLeft));
  }
  width = std::max(0, std::min(width, remaining));
  DeStyle expanded;
  deExpandLayoutStyle(style, &expanded);
  expanded.width = 0;
  expanded.height = style->height;
  int32_t w = 0, height = 0;
  // Only the height of the result is used; the width has been settled above.
  int32_t st = deGetControlSize(ctx, &expanded, nullptr, kDeItemMarquee, 0, &w, &height);
  if (st != 0) return st;
  st = AddItem(ctx, li, element, width, height, style);
  if (st != 0) return st;
  DeLayoutItem* item = li->lastItem;
  item->value = text;
  item->extra = reinterpret_cast<void*>(intptr_t(length));
  // From here the item owns the text. A failure before this point leaves it with the caller, which
  // is why deLayoutTextString checks the item before it gives up its claim.
  if (owned) item->flags |= kDeItemOwnerMemory;
  st = deBidiOnText(ctx, item, li);
  if (st != 0) return st;
  const bool visible = (item->style->layoutBits & kDeVisibilityMask) == 0;
  if (deIsLinkRun(li->inLink)) {
    item->kind = kDeItemLinkMarquee;
    if (visible) {
      item->flags |= kDeItemFocusable;
      ++ctx->focusableCount;
    }
    st = deAddAnchor(item, li, ctx);
    if (st != 0) return st;
  } else {
    item->kind = kDeItemMarquee;
    // A marquee outside a link takes the focus only when its first setting is 4, the value that
    // deMakeLineMarquee puts there.
    if (style->marquee[0] == 4 && visible) {
      item->flags |= kDeItemFocusable;
      ++ctx->focusableCount;
    }
  }
  deAdvanceLinePosition(deItemWidth(item), deItemHeight(item), li);
  ctx->layoutWork += uint32_t(Cost(ctx));
  // A marquee is the last thing on its line; whatever follows starts on the next one.
  return EndLine(ctx, li);
}

int32_t deMakeLineMarquee(XMLNode* element, DeContext* ctx, int32_t count) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  // A copy, so that the run's style stays as it is for the text after this line. The marquee
  // carries none of the run's borders, spacing boxes, outline or background.
  DeLayoutStyle copy = li->textRunStyle;
  copy.inputFormat = nullptr;
  copy.backgroundRecord = nullptr;
  copy.margins = copy.paddings = nullptr;
  copy.border = nullptr;
  copy.outline = nullptr;
  const int32_t record[5] = {4, -1, 0, 1, 0};
  std::memcpy(copy.marquee, record, sizeof record);
  if (!li->layoutBuffer) return kDeOutOfMemory;
  auto* out = static_cast<char16_t*>(zdi_CUtilsArenaAlloc(li->layoutBuffer, uint32_t(count) + 1, sizeof(char16_t)));
  if (!out) return kDeOutOfMemory;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (li->pendingTextWork[i] != kDeSoftHyphen || !li->textFlag2) out[n++] = li->pendingTextWork[i];
  out[n] = 0;
  const int32_t st = deAddMarqueeItem(element, ctx, out, n, 0, &copy);
  if (st != 0) return st;
  li->pendingTextWork += count;
  // Tells the callers that the text is placed and the step is over. deLayoutTextLines turns it
  // back into 0 and goes on.
  return kDeMarqueeStepHandled;
}

int32_t deLayoutTextStep(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  char16_t* rest = li->pendingTextWork;
  const int32_t restLength = int32_t(RunEnd(li) - rest);
  const bool limited = li->textWork2 != kDeTextUnlimited;
  // Unwrapped preformatted text is measured to its line end: the lines
  // after it have no say in whether this one fits.
  int32_t measureLength = restLength;
  if (!limited && WhiteSpace(li) == kDeWhiteSpacePre)
    measureLength = std::min(deFindChar(u'\r', rest, restLength), deFindChar(u'\n', rest, restLength));
  zdd_MMITextExtent e{};
  // A limit of 0 would mean no limit, so a full line is measured with 1 pixel and its fitting
  // count is then set to 0.
  const int32_t maxWidth = limited ? std::max(1, li->textWork2) : 0;
  // The next line of a run probably holds about as much as the last: a fit of 40 gives a first
  // window of 40 + 10 + 8 = 58 units. The hint is kept only from lines that were filled, as a
  // short last line says nothing about the width.
  const int32_t window = li->textFitHint > 0 ? li->textFitHint + li->textFitHint / 4 + 8 : std::max(32, maxWidth / 3);
  int32_t st = MeasureWindowed(ctx, &li->textRunStyle, rest, measureLength, maxWidth, window, &e);
  if (st != 0) return st;
  if (limited && e.characters < measureLength) li->textFitHint = e.characters;
  if (limited && li->textWork2 < 1) e.characters = 0;  // no room at all
  // Text that may not wrap but is wider than the real room goes to a fresh line first. There the
  // pen is at areaLeft, so this branch is not taken again and the text is placed even if it sticks
  // out.
  if (!limited && li->textWork3 != kDeTextUnlimited && li->penX != li->areaLeft && e.width > li->textWork3)
    return EndLine(ctx, li);
  int32_t count = e.characters;
  int32_t broken = 0;
  st = deFindLineBreak(element, ctx, &count, &broken);
  if (st != 0) return st;
  // Nothing fits up to a break. The remedies are tried one per call: take back the indent, end the
  // line, widen a surrounding float, and at last split the word. textLineEnded remembers how far
  // this has gone, so the loop in deLayoutTextLines cannot repeat a remedy without end.
  if (count == 0) {
    if (li->textLineEnded == 0) {
      const int32_t indentLine = deSatAdd(li->areaLeft, li->pendingIndent);
      const bool lineEmpty = li->penX == li->areaLeft;
      const DeLayoutItem* box = FrameBox(li);
      const bool inInlineBox = box && box->kind == kDeItemBox && deLayoutDisplay(box->style) == kDeDisplayInline;
      if (li->pendingIndent != 0 && li->penX == indentLine) {
        // The indent alone kept the word off the line: take it back.
        li->penX = li->areaLeft;
        if (li->textWork2 != kDeTextUnlimited) li->textWork2 = deSatAdd(li->textWork2, li->pendingIndent);
        li->pendingIndent = 0;
        return 0;
      }
      // Inside an inline box the line is ended even with the pen at the left edge. The flag lets
      // this happen only once for each piece of text placed.
      if (!lineEmpty || inInlineBox) {
        li->textLineEnded = 1;
        return EndLine(ctx, li);
      }
    }
    const int32_t depth = FloatDepth(li);
    if (li->textLineEnded != 2 && depth >= 0) {
      li->textLineEnded = 2;  // widened once; then the text goes in as it is
      st = deFloatBreakOut(depth, ctx, li);
      if (st != 0) return st;
      // Breaking out of the float changes the space available, so both the right limit and the
      // line width are worked out again before the text is retried.
      deGetRemainingLineWidth(ctx, &li->textWork1);
      return deSetTextLineWidth(ctx, li);
    }
    // The last resort cuts the word where the width ends and uses the measured count again. If not
    // even one character fits, one is placed regardless, so each such call consumes text.
    count = std::min(e.characters, restLength);
    if (count == 0) {
      // At least one character: both units of a surrogate pair.
      count = restLength > 1 && IsHighSurrogate(rest[0]) && IsLowSurrogate(rest[1]) ? 2 : 1;
      e.width = 0;
    }
    broken = count < restLength;
  }
  // Text is about to be placed, so the next word starts with all the remedies open to it again.
  li->textLineEnded = 0;
  li->pendingIndent = 0;
  return deEmitTextLine(element, ctx, count, broken, &e);
}

int32_t deLayoutTextLines(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li) return kDeBadArgument;
  if (!li->pendingText) return 0;
  // The start of the run is kept to recognise its first unit and to turn the work position into an
  // offset. The text is not replaced during the loop, only its length may shrink.
  char16_t* const text = li->pendingText;
  const bool pre = WhiteSpace(li) == kDeWhiteSpacePre;
  li->itemPadY = deLayoutDefault(ctx, kDeDefTextHalfLeading);
  if (deIsLinkRun(li->inLink)) li->itemPadY = deSatAdd(li->itemPadY, deLayoutDefault(ctx, kDeDefLinkGap));
  int32_t st = 0;
  while (st == 0 && li->pendingTextWork < RunEnd(li)) {
    char16_t* cur = li->pendingTextWork;
    if (!pre) {
      const bool atStart = cur == text;
      // atLineStart is 1 when the text before this run ended with a space. Leading spaces are then
      // dropped, so "a " followed by " b" shows a single space.
      if (li->penX == li->areaLeft || (atStart && li->atLineStart == 1)) {
        if (deSkipLeadingSpaces(li)) break;
        cur = li->pendingTextWork;
      }
      char16_t* p = cur;
      while (p < RunEnd(li) && *p == u' ') ++p;
      // Only spaces are left. They are dropped, unless they make up the whole run and the text
      // before did not end with a space: then one stays to separate two neighbouring runs, as
      // between two words in different styles.
      if (p == RunEnd(li)) {
        if (!(atStart && li->atLineStart == 0)) {
          li->pendingTextWork = p;
          break;
        }
        li->pendingTextLength = int32_t(cur - text) + 1;  // one space stays
      }
    }
    // The indent moves the pen and narrows the line by the same amount. It stays pending until
    // text is placed, so deLayoutTextStep can undo both if it leaves too little room.
    if (li->pendingIndent != 0 && li->penX == li->areaLeft) {
      li->penX = deSatAdd(li->penX, li->pendingIndent);
      if (li->textWork2 != kDeTextUnlimited) li->textWork2 = deSatSub(li->textWork2, li->pendingIndent);
    }
    const char16_t c = *li->pendingTextWork;
    if (IsLineEnd(c)) {
      // A line end with no text before it on the line, at the start of the run or straight after
      // another line end, is a blank line. It gets emHeight, as it would otherwise have no height.
      // After a line of text the height is left alone.
      const bool afterEnd = cur == text || IsLineEnd(cur[-1]);
      if (li->penX == li->areaLeft && afterEnd) li->currentLineHeight = std::max(li->currentLineHeight, li->emHeight);
      ++li->pendingTextWork;
      // A carriage return with a line feed behind it counts as one line end.
      if (c == u'\r' && li->pendingTextWork < RunEnd(li) && *li->pendingTextWork == u'\n') ++li->pendingTextWork;
      st = EndLine(ctx, li);
      continue;
    }
    st = deLayoutTextStep(element, ctx);
    if (st == kDeMarqueeStepHandled) st = 0;
  }
  if (st != kDeSliceUsed) {
    li->itemPadY = 0;
    li->itemGapX = 0;
  }
  if (st != kDeSliceUsed && st != 0) return st;
  // Leaves word for the next run whether this one ended with a space. An interrupted run records
  // it too.
  if (li->pendingTextLength > 0) li->atLineStart = text[li->pendingTextLength - 1] == u' ' ? 1 : 0;
  if (st == kDeSliceUsed && !li->pendingTextOwned) {
    // The scratch buffer serves the next run: a run that waits keeps a copy.
    auto* copy = static_cast<char16_t*>(
        zdi_CUtilsMemAlloc(ctx->memory, uint32_t(li->pendingTextLength) + 1, sizeof(char16_t)));
    if (!copy) return kDeOutOfMemory;
    std::memcpy(copy, text, (size_t(li->pendingTextLength) + 1) * sizeof(char16_t));
    // The work position is moved into the copy by its offset before pendingText changes, so layout
    // resumes at the same unit.
    li->pendingTextWork = copy + (li->pendingTextWork - text);
    li->pendingText = copy;
    li->pendingTextOwned = 1;
  }
  return st;
}

// ---- Runs

void deFreeTextRun(MemContext* memory, RenderingInfo* ri) {
  if (!ri) return;
  DeLayoutInfo* li = deLayoutInfo(ri);
  // Owned text is freed and each pointer cleared, so calling this again for the same run does
  // nothing more. A text handed to a marquee must have its owned flag cleared beforehand.
  if (li->pendingTextOwned) zdi_CUtilsMemFree(memory, li->pendingText);
  li->pendingText = nullptr;
  li->pendingTextWork = nullptr;
  li->pendingTextLength = 0;
  li->pendingTextOwned = 0;
  li->textFlag2 = 0;
  li->textLineEnded = 0;
  li->textFitHint = 0;
  li->textStyle = nullptr;
  li->textRunStyle = DeLayoutStyle{};
  li->textWork2 = li->textWork3 = 0;
}

int32_t deLayoutTextString(XMLNode* element, const char16_t* text, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !style) return kDeBadArgument;
  // Clears whatever an earlier run left behind before any early return, so that a run with nothing
  // to show does not leave old text pending.
  deFreeTextRun(ctx->memory, li);
  const bool pre = (style->textBits & kDeWhiteSpaceMask) == kDeWhiteSpacePre;
  // White space alone is skipped when the text before already ended with a space, as it could add
  // nothing. In preformatted text it still counts.
  if (!text || !*text || deStyleDisplay(style) == kDeDisplayNone ||
      (!pre && li->atLineStart == 1 && deIsWhitespaceText(text)))
    return 0;
  int64_t length = 0;
  while (text[length]) ++length;
  if (length >= kMaxRunUnits) return kDeOutOfMemory;
  char16_t* substituted = nullptr;
  const int32_t kind = deDocKind(ctx->currentPage);
  // Variables are replaced only in WML pages, and only if the text holds a dollar sign. The length
  // is counted again because the substituted text may differ in size.
  if ((kind == kXmlKindWml1 || kind == kXmlKindWml2) && deFindChar(u'$', text, int32_t(length)) < length) {
    const int32_t st = zdi_WMLVarSubstitute(ctx->wmlVars, text, kDeWmlConvNone, &substituted);
    if (st != 0) return st;
    text = substituted;
    length = 0;
    while (text[length]) ++length;
  }
  li->itemPadY = deLayoutDefault(ctx, kDeDefTextHalfLeading);
  if (deIsLinkRun(li->inLink)) {
    li->itemGapX = deLayoutDefault(ctx, kDeDefLinkGap);
    li->itemPadY = deSatAdd(li->itemPadY, li->itemGapX);
  }
  // The run text starts as the given text, read only: preparing copies it.
  li->pendingText = const_cast<char16_t*>(text);
  li->pendingTextWork = li->pendingText;
  li->pendingTextLength = int32_t(length);
  // A substituted text belongs to the run from here, and ReplaceRunText frees it once the prepared
  // copy exists. The caller's own string is not freed.
  li->pendingTextOwned = substituted ? 1 : 0;
  li->textStyle = style;
  deMakeLayoutStyle(ctx, style, &li->textRunStyle);
  deSetTextRunAlign(ctx, li, li->styleStack, style, &li->textRunStyle);
  li->textRunStyle.inputFormat = nullptr;  // the input mask is an input item's
  li->textRunStyle.lineHeight = style->lineHeight;
  li->textStyle2 = nullptr;
  li->textFlag1 = 0;
  li->textLineEnded = 0;
  int32_t st = dePrepareRunText(ctx, li);
  if (st == 0) {
    // Done after preparation and before any item is made, so the items of the text carry no float
    // or background colour from the element.
    li->textRunStyle.layoutBits &= ~kDeFloatMask;
    li->textRunStyle.head.backgroundColour = kZddColourUnset;
    if (style->marqueeBehaviour != 0) {
      const int32_t record[5] = {style->marqueeBehaviour, style->marqueeLoop, style->marqueeDirection,
                                 style->marqueeSpeed, style->marqueeWork};
      std::memcpy(li->textRunStyle.marquee, record, sizeof record);
      deGetRemainingLineWidth(ctx, &li->textWork1);
      // The item keeps the text: an owned text is handed over, a scratch
      // text is copied into the layout buffer first.
      char16_t* mtext = li->pendingText;
      uint8_t owned = li->pendingTextOwned;
      if (!owned) {
        mtext = li->layoutBuffer ? static_cast<char16_t*>(zdi_CUtilsArenaAlloc(
                                       li->layoutBuffer, uint32_t(li->pendingTextLength) + 1, sizeof(char16_t)))
                                 : nullptr;
        if (mtext) std::memcpy(mtext, li->pendingText, size_t(li->pendingTextLength) * sizeof(char16_t));
      }
      if (!mtext) {
        st = kDeOutOfMemory;
      } else {
        st = deAddMarqueeItem(element, ctx, mtext, li->pendingTextLength, owned, &li->textRunStyle);
        // If the item already points to the text, the item is its owner even when a later step
        // failed. Without this check deFreeTextRun would free a text that the item still uses.
        if (owned && (st == 0 || li->lastItem->value == mtext)) li->pendingTextOwned = 0;
        if (st == 0 && li->pendingTextLength > 0)
          li->atLineStart = li->pendingText[li->pendingTextLength - 1] == u' ' ? 1 : 0;
      }
    } else {
      deGetRemainingLineWidth(ctx, &li->textWork1);
      st = deSetTextLineWidth(ctx, li);
      li->pendingTextWork = li->pendingText;
      if (st == 0) st = deLayoutTextLines(element, ctx);
    }
  }
  li->itemPadY = 0;
  li->itemGapX = 0;
  // An interrupted run keeps its text, style and position so that deLayoutTextLines can go on with
  // it. In all other cases, failures included, the run is released here.
  if (st == kDeSliceUsed) return st;
  deFreeTextRun(ctx->memory, li);
  return st;
}

int32_t deLayoutText(XMLNode* element, DeContext* ctx) {
  if (!element || element->kind != kXmlNodeText) return kDeBadArgument;
  const char16_t* text = element->text;
  // A line break right after the start tag of a preformatted block only
  // puts the first line on its own line in the source: it is not shown.
  const XMLNode* parent = element->parent;
  if (text && parent && element->previous == parent && parent->name && std::strcmp(parent->name, "pre") == 0) {
    // Removes one line end at most: a carriage return with its line feed, or either alone. Two
    // line feeds leave one, which then shows as a blank line.
    if (text[0] == u'\r') ++text;
    if (text[0] == u'\n') ++text;
  }
  return deLayoutTextString(element, text, deParentStyle(ctx), ctx);
}
