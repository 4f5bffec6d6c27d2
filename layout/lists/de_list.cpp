// Lists and list markers. A list element opens a list state (type, counter,
// marker column width and indent by nesting depth); each list item lays out
// its marker: the marker column of each enclosing list places it, a bullet
// shape, a numbering text or an image fills it, and the marker is moved so
// that its right edge meets the column's. Numbers are written into the
// instance's scratch buffer, which every numbering form fits: decimal of any
// 32-bit number, bijective base-26 letters and roman numerals up to 4999.
#include "de_list.h"

#include <algorithm>
#include <cstring>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_draw.h"
#include "de_utils.h"
#include "zdd_mmi.h"

namespace {

// deStartList uses this to decide which elements add nesting depth and block spacing. Names are
// compared case-sensitively, and a null element or name is no list.
bool IsListElement(const XMLNode* e) {
  if (!e || !e->name) return false;
  for (const char* n : {"ol", "ul", "dir", "menu"})
    if (std::strcmp(e->name, n) == 0) return true;
  return false;
}

// A counter at INT32_MAX stays there, since a signed overflow would be undefined.
int32_t SatInc(int32_t v) { return v == INT32_MAX ? v : v + 1; }

// Decimal text of v into out (room for 12 units and the terminator).
void Decimal(int64_t v, bool leadingZero, char16_t* out) {
  char16_t digits[24];
  int n = 0;
  const bool negative = v < 0;
  // Negated in 64 bits, so a counter of INT32_MIN still has a magnitude, 2147483648.
  uint64_t m = negative ? uint64_t(-v) : uint64_t(v);
  // The body runs at least once, so 0 still gives the digit "0".
  do {
    digits[n++] = char16_t(u'0' + m % 10);
    m /= 10;
  } while (m);
  // Digits are stored last first, so a zero appended here is printed in front: 7 gives "07", -7
  // gives "-07", and 10 is left alone.
  if (leadingZero && n == 1) digits[n++] = u'0';
  int k = 0;
  if (negative) out[k++] = u'-';
  while (n) out[k++] = digits[--n];
  out[k] = 0;
}

XMLNode* NodeAfter(XMLNode* e) { return e ? e->next : nullptr; }

}  // namespace

// ---- Numbering

const char16_t* deAlphaNumeral(DeContext* ctx, int32_t type, int32_t number) {
  // The result lies in the shared scratch buffer and lasts until the next number is written there;
  // deListMarkerText copies it for that reason.
  char16_t* out = ctx->scratchWide;
  if (number < 1) {
    Decimal(number, false, out);
    return out;
  }
  // Bijective base 26: 26 is z, 27 aa, 702 zz, 703 aaa.
  char16_t letters[16];
  int n = 0;
  uint32_t v = uint32_t(number);
  const char16_t base = type == kDeListLowerAlpha ? u'a' : u'A';
  while (v > 0) {
    // Taking 1 off first makes the digits run from 1 to 26 instead of 0 to 25. For 28, r is 1 (b)
    // and v becomes 1, then r is 0 (a); reversed, that reads "ab".
    const uint32_t r = (v - 1) % 26;
    letters[n++] = char16_t(base + r);
    v = (v - 1) / 26;
  }
  int k = 0;
  while (n) out[k++] = letters[--n];
  out[k] = 0;
  return out;
}

const char16_t* deRomanNumeral(DeContext* ctx, int32_t type, int32_t number) {
  char16_t* out = ctx->scratchWide;
  if (number < 1 || number > kDeRomanMax) {
    Decimal(number, false, out);
    return out;
  }
  // Rows fall in value and include the subtractive pairs, so taking the largest that fits is
  // enough: 1994 takes m, cm, xc and iv, giving "mcmxciv".
  static constexpr struct {
    int32_t value;
    const char* letters;
  } kTable[] = {{1000, "m"}, {1000, "m"}, {1000, "m"}, {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                {100, "c"},  {90, "xc"},  {50, "l"},   {40, "xl"},  {10, "x"},   {9, "ix"}, {5, "v"},
                {4, "iv"},   {1, "i"}};
  int k = 0;
  int32_t left = number;
  for (const auto& row : kTable)
    while (left >= row.value) {
      for (const char* c = row.letters; *c; ++c) out[k++] = char16_t(*c);
      left -= row.value;
    }
  out[k] = 0;
  if (type == kDeListUpperRoman) zdi_CUtilsWStrToUpper(out);
  return out;
}

// Returns a new string that the caller owns. Null means either a type without text (bullet, image,
// none) or a failed allocation, and deLayoutListMarker tells the two apart by the type.
char16_t* deListMarkerText(int32_t type, const DeListState* list, DeContext* ctx) {
  const int32_t n = list ? list->counter : 0;
  const char16_t* text = nullptr;
  switch (type) {
    case kDeListDecimal:
    case kDeListDecimalLeadingZero:
      Decimal(n, type == kDeListDecimalLeadingZero, ctx->scratchWide);
      text = ctx->scratchWide;
      break;
    case kDeListLowerAlpha:
    case kDeListUpperAlpha:
      text = deAlphaNumeral(ctx, type, n);
      break;
    case kDeListLowerRoman:
    case kDeListUpperRoman:
      text = deRomanNumeral(ctx, type, n);
      break;
    default:
      return nullptr;
  }
  size_t len = 0;
  while (text[len]) ++len;
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(len + 3), sizeof(char16_t)));
  if (!out) return nullptr;
  std::memcpy(out, text, len * sizeof(char16_t));
  out[len] = u'.';
  out[len + 1] = 0;
  return out;
}

// ---- Measures and requests

int32_t deMarkerColumnWidth(DeContext* ctx, RenderingInfo*, int32_t type, const DeStyle* style) {
  // Gives the width that markers are right-aligned in. A failed measurement counts as 0, so the
  // list is still laid out, without a column.
  if (type == kDeListNone || !style) return 0;
  // A bullet's column is as wide as the bullet: room for a numbering text
  // before each item would cost every nested level of bullets the width of
  // "MMM." and leave a deep list a sliver of the screen.
  if (type == kDeListDisc || type == kDeListCircle || type == kDeListSquare) {
    int32_t w = 0, h = 0;
    if (zdd_MMIGetSystemIconSize(ctx->ownerWindow, kDeBulletIconBase + type, &w, &h) != 0) return 0;
    return std::max(0, deZoomed(ctx, w));
  }
  const zdd_MMIStyleHead head = deStyleHead(style);
  // Every type other than none and the bullets, images included, gets the width of this sample in
  // the list's own font.
  zdd_MMITextExtent ext{};
  if (zdd_MMIGetTextExtent(ctx->ownerWindow, &head, u"MMM.", INT32_MAX, &ext) != 0) return 0;
  return std::max(0, ext.width);
}

// Switches the list to an image marker if the image is already there; otherwise a request is
// queued and the list keeps its type. The state's element must be set beforehand, as it goes into
// the request.
int32_t deRequestMarkerImage(DeContext* ctx, const char16_t* url, DeListState* list) {
  char16_t* full = nullptr;
  int32_t st = deResolveURL(ctx, url, &full);
  if (st != 0 || !full) return st ? st : kDeOutOfMemory;
  DeDataNode* node = nullptr;
  uint8_t newRef = 0;
  st = deGetInlineDataNode(full, ctx, &node, &newRef);
  // The resolved address is passed on with the request, so this path returns before the free
  // below.
  if (st == kDeNotFound) return deAddImageRequest(kDeRequestListImage, full, list->element, kDeSendByList, ctx);
  zdi_CUtilsMemFree(ctx->memory, full);
  if (st != 0) return st;
  // An answer other than 200 or an empty body is no error: the type stays as it was and the list
  // falls back to that marker.
  if (node && node->httpStatus == 200 && node->body && node->length > 0) {
    list->type = kDeListImage;
    list->image = node;
  }
  return 0;
}

// ---- Markers

void deShrinkBulletToLine(int32_t remaining, int32_t* w, int32_t* h) {
  // Without any room left the bullet keeps its size. Otherwise the height is scaled first, as it
  // needs the old width: 30 x 20 with 15 left becomes 15 x 10.
  if (remaining < 1 || *w <= remaining) return;
  *h = deSat(int64_t(*h) * remaining / *w);  // *w > remaining >= 1
  *w = remaining;
}

int32_t deLayoutBulletMarker(int32_t type, XMLNode* element, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  int32_t w = 0, h = 0;
  const int32_t st = zdd_MMIGetSystemIconSize(ctx->ownerWindow, kDeBulletIconBase + type, &w, &h);
  if (st != 0) return st;
  w = deZoomed(ctx, w);
  h = deZoomed(ctx, h);
  const int32_t remaining = deSatSub(li->areaRight, li->penX);
  if (!ctx->fitToWidth) deShrinkBulletToLine(remaining, &w, &h);
  const int32_t rc = deAddLayoutItem(w, h, li->areaRight, remaining, style, element, ctx);
  if (rc != 0) return rc;
  // The item just added is the last one, so it may be touched only after deAddLayoutItem has
  // succeeded.
  li->lastItem->kind = kDeItemMarkerShape;
  // The shape number itself is stored in the pointer field; it is not an address and must not be
  // freed or followed.
  li->lastItem->extra = reinterpret_cast<void*>(intptr_t(type));
  deAdvanceLinePosition(w, h, li);
  ctx->itemTotal += ctx->itemMarkers;
  return 0;
}

int32_t deLayoutImageMarker(XMLNode* element, DeStyle* style, DeDataNode* image, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  zdd_MMIImageSource src{};
  src.fromFile = (image->flags & kDeDataInFile) ? 1 : 0;
  src.source = image->body;
  src.length = image->length;
  src.mimeType = image->contentType;
  int32_t w = 0, h = 0;
  // An image that can't be measured still gets an item, of size 0 x 0.
  if (zdd_MMIGetObjectSize(ctx->ownerWindow, &src, 0, &w, &h) != 0) w = h = 0;
  w = deZoomed(ctx, std::max(0, w));
  h = deZoomed(ctx, std::max(0, h));
  // An image item carries its media record, as the drawing and the freeing read it.
  auto* media = static_cast<DeMediaInfo*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeMediaInfo)));
  // Allocated before the item is added, so that running out of memory can't leave an image item
  // without its record.
  if (!media) return kDeOutOfMemory;
  *media = DeMediaInfo{image->uri, image, kDeMediaImage};
  const int32_t st = deAddLayoutItem(w, h, li->areaRight, deSatSub(li->areaRight, li->penX), style, element, ctx);
  if (st != 0) {
    zdi_CUtilsMemFree(ctx->memory, media);
    return st;
  }
  li->lastItem->kind = kDeItemImage;
  li->lastItem->extra = media;
  deAdvanceLinePosition(w, h, li);
  return 0;
}

namespace {

// The numbering text as one run on the line.
int32_t LayoutMarkerText(char16_t* text, XMLNode* element, DeStyle* style, DeContext* ctx) {
  // Takes over the text: it is freed here if no item can be added, else the item holds it, marked
  // by kDeItemOwnerMemory.
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const zdd_MMIStyleHead head = deStyleHead(style);
  zdd_MMITextExtent ext{};
  if (zdd_MMIGetTextExtent(ctx->ownerWindow, &head, text, INT32_MAX, &ext) != 0) ext = {};
  const int32_t st = deAddLayoutItem(ext.width, ext.height, li->areaRight, deSatSub(li->areaRight, li->penX), style,
                                     element, ctx);
  if (st != 0) {
    zdi_CUtilsMemFree(ctx->memory, text);
    return st;
  }
  DeLayoutItem* item = li->lastItem;
  item->kind = kDeItemText;
  item->value = text;
  item->flags |= kDeItemOwnerMemory;
  size_t n = 0;
  while (text[n]) ++n;
  // For a text item this field carries the length in UTF-16 units, not a pointer.
  item->extra = reinterpret_cast<void*>(intptr_t(n));
  deAdvanceLinePosition(ext.width, ext.height, li);
  return 0;
}

}  // namespace

int32_t deLayoutListMarker(XMLNode* element, DeStyle* style, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !style) return kDeBadArgument;
  int32_t st = 0;
  // A marker starts its own line, so the column sums below begin at the area's left edge.
  if (li->penX != li->areaLeft) st = deMoveToNextLine(ctx, li);
  if (st != 0) return st;
  DeListState* L = deInnermostList(li);
  DeListState copy{};
  if (L) {
    // The item works on a copy, so its own style, position or image doesn't change the list for
    // the items after it. The counter alone is written back.
    copy = *L;
    copy.element = element;
  } else {
    copy.element = element;
    // Items without a list are numbered by a counter in the layout state, starting at 1;
    // deStartList sets it back to 0.
    li->itemsOutsideLists = SatInc(li->itemsOutsideLists);
    copy.counter = li->itemsOutsideLists;
  }
  auto count = [&] {
    if (L) L->counter = SatInc(L->counter);
  };
  if (style->listRecord) {
    copy.type = style->listRecord->type;
    copy.position = style->listRecord->position;
    if (style->listRecord->imageUrl) {
      st = deRequestMarkerImage(ctx, style->listRecord->imageUrl, &copy);
      if (st != 0) {
        // The number is used up even when the image request fails, so later items keep their
        // numbering.
        count();
        return st;
      }
    }
  }
  // The value is stored in the list too, so numbering goes on from it: an item with value 7 is
  // followed by 8. A value of 0 changes nothing.
  if (const char16_t* value = deGetAttributeValue(element, "value")) {
    const int32_t n = value[0] ? zdi_CUtilsWStrToInt(ctx->memory, value) : -1;
    if (n != 0) {
      copy.counter = n;
      if (L) L->counter = n;
    }
  }
  // An image type without a loaded image has nothing to draw, so a disc stands in.
  if (copy.type == kDeListImage && !copy.image) copy.type = kDeListDisc;
  const int32_t gap = ctx->markerGap;
  if (L) {
    // Summed in 64 bits and clamped once at the end. With a gap of 4, an enclosing list of indent
    // 20 and column 10 adds 34. An own indent of 15 then gives 49, while an own indent of -1 takes
    // back 14 and lands on 20, the enclosing list's marker column.
    int64_t x = li->penX;
    DeListState* enclosing = static_cast<DeListState*>(L->enclosing);
    for (DeListState* e = enclosing; e && !e->placedOutside; e = static_cast<DeListState*>(e->enclosing))
      if (e->indent != -1) x += int64_t(e->indent) + gap + e->columnWidth;
    if (L->indent != -1) x += L->indent;
    else if (enclosing) x -= int64_t(gap) + enclosing->columnWidth;
    li->penX = deSat(x);
  }
  // If too little of the line is left for text, the marker moves back by the enclosing column and
  // gap, or to the left edge when no list encloses this one.
  if (ctx->listIndentMode == 0 && int64_t(li->areaRight) - li->penX < li->minLineWidth) {
    DeListState* enclosing = L ? static_cast<DeListState*>(L->enclosing) : nullptr;
    li->penX = enclosing ? deSat(int64_t(li->penX) - enclosing->columnWidth - gap) : li->areaLeft;
  }
  const int32_t before = li->penX;
  // Compared after the switch to see whether a marker item was really added; type none adds
  // nothing.
  DeLayoutItem* lastBefore = li->lastItem;
  switch (copy.type) {
    case kDeListDisc:
    case kDeListCircle:
    case kDeListSquare:
      st = deLayoutBulletMarker(copy.type, element, style, ctx);
      break;
    case kDeListImage: {
      const uint32_t display = style->layoutBits & kDeDisplayMask;
      // The style is shared with the item's content, so the display bits are cleared just for
      // adding the image and put back before the status is checked.
      style->layoutBits &= ~kDeDisplayMask;
      st = deLayoutImageMarker(element, style, copy.image, ctx);
      style->layoutBits |= display;
      break;
    }
    case kDeListNone:
      // Cancels the gap added at the end, so that text without a marker column isn't shifted.
      if ((style->layoutBits & kDeFloatMask) || !L || L->columnWidth == 0) li->penX = deSatSub(li->penX, gap);
      break;
    default:
      // A null text is an error only for the numbered types, which run without a break from
      // decimal to leading zero; other types simply place no marker.
      if (char16_t* text = deListMarkerText(copy.type, &copy, ctx)) st = LayoutMarkerText(text, element, style, ctx);
      else if (copy.type >= kDeListDecimal && copy.type <= kDeListDecimalLeadingZero) st = kDeOutOfMemory;
      break;
  }
  // kDeSliceUsed is not treated as a failure: positions are still settled below, but the cursor
  // stays on this element.
  if (st != 0 && st != kDeSliceUsed) {
    style->layoutBits &= ~kDeVAlignMask;
    return st;
  }
  count();
  const int32_t C = L ? L->columnWidth : deMarkerColumnWidth(ctx, li, copy.type, style);
  // No item fills the column here, so the pen crosses it to line the text up with that of marked
  // items.
  if (copy.type == kDeListNone && L) li->penX = deSatAdd(li->penX, C);
  DeLayoutItem* marker = li->lastItem != lastBefore ? li->lastItem : nullptr;
  if (marker) {
    // In a column of 30, a marker 12 wide moves 18 to the right; one 40 wide moves 10 to the left.
    // The pen moves along.
    const int32_t by = deSatSub(C, deItemWidth(marker));
    marker->x = deSatAdd(marker->x, by);
    li->penX = deSatAdd(li->penX, by);
    // Outside any list, position 0 hangs the marker left of the text. With a column of 30, a
    // marker 12 wide laid at 100 goes to 118, then to 88, and ends at 100. The pen ends at its old
    // place once the gap is added.
    if (!L && copy.position == 0) {
      marker->x = deSatSub(marker->x, std::max(C, deItemWidth(marker)));
      li->penX = deSatSub(before, gap);
    }
  }
  li->penX = deSatAdd(li->penX, gap);
  if (st == 0) li->cursor = NodeAfter(element);
  style->layoutBits &= ~kDeVAlignMask;
  return 0;
}

// ---- Lists

int32_t deStartList(XMLNode* element, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  if (!li || !li->styleStack || !li->styleStack->style) return kDeBadArgument;
  DeStyle* S = li->styleStack->style;
  auto* state = static_cast<DeListState*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeListState)));
  if (!state) {
    // Without a state the list can't be laid out, so its whole subtree is skipped.
    li->cursor = deGetNodeAfterSubtree(element);
    return kDeOutOfMemory;
  }
  li->itemsOutsideLists = 0;
  const uint32_t d = deStyleDisplay(S);
  bool newLine = false;
  int32_t st = 0;
  if (d != kDeDisplayInline && d != kDeDisplayInlineReplaced) {
    newLine = true;
    if (li->penX != li->areaLeft) st = deMoveToNextLine(ctx, li);
  }
  const bool isList = IsListElement(element);
  bool spaced = false;
  // Default spacing is for outermost list elements only, and only if the style sets no margins of
  // its own.
  if (isList && newLine && !li->listStack && !S->margins && li->blockSpacing) {
    li->boxWork1 = 0;
    deCollapseMargins(li, li->blockSpacing);
    // If the list has its own box, the box moves down by the collapsed margin; otherwise the
    // current line does.
    DeLayoutItem* frame = li->parentStack ? static_cast<DeLayoutItem*>(li->parentStack->box) : nullptr;
    if (frame && li->styleStack->box == frame) frame->y = deSatAdd(frame->y, li->boxWork1);
    else li->lineTop = deSatAdd(li->lineTop, li->boxWork1);
    li->boxWork1 = 0;
    spaced = true;
  }
  state->counter = 1;
  state->element = element;
  if (S->listRecord) {
    state->type = S->listRecord->type;
    state->position = S->listRecord->position;
    if (S->listRecord->imageUrl) {
      st = deRequestMarkerImage(ctx, S->listRecord->imageUrl, state);
      // The state isn't linked into the list stack yet, so it can be freed right here.
      if (st != 0) {
        zdi_CUtilsMemFree(ctx->memory, state);
        return st;
      }
    }
  } else {
    state->type = element && element->name && std::strcmp(element->name, "ol") == 0 ? kDeListDecimal : kDeListDisc;
  }
  if (const char16_t* start = deGetAttributeValue(element, "start")) {
    const int32_t n = zdi_CUtilsWStrToInt(ctx->memory, start);
    // A start of 0 or less is ignored and the list begins at 1.
    if (n > 0) state->counter = n;
  }
  state->enclosing = li->listStack;
  li->listStack = state;
  // Measured after the image request, which may have changed the type.
  state->columnWidth = deMarkerColumnWidth(ctx, li, state->type, S);
  if (isList) {
    li->listDepth = std::min(SatInc(li->listDepth), kDeListMaxDepth);
    // Own margins already place the list, so no indent is added. In mode 0 the depth picks the
    // indent, and depths beyond the table get -1, none.
    if (S->margins) state->indent = 0;
    else if (ctx->listIndentMode == 0)
      state->indent = li->listDepth >= 0 && li->listDepth < kDeListIndentLevels ? ctx->listIndents[li->listDepth] : -1;
    else if (ctx->listIndentMode == 1) state->indent = ctx->listIndents[0];
    else state->indent = 0;
  } else {
    state->indent = S->margins && S->margins->left == 0 ? 0 : -1;
  }
  // Must come after the indent is chosen: it creates the margins, and their mere presence would
  // set the indent to 0.
  if (spaced && deAllocStyleEdges(ctx->memory, &S->margins) == 0) S->margins->bottom = li->blockSpacing;
  li->cursor = NodeAfter(element);
  return st;
}

void deEndList(DeContext* ctx, RenderingInfo* ri) {
  DeListState* state = deInnermostList(ri);
  // Closing an element without an open list does nothing.
  if (!state) return;
  // The nesting depth is lowered by the element end, for list elements only.
  ri->listStack = state->enclosing;
  zdi_CUtilsMemFree(ctx->memory, state);
}
