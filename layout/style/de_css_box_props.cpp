// Property parsers of an element's box: background, list marker, margins,
// paddings, borders, outline and table spacing.
//
// The group dispatch has made the group's sub-record before any of these
// runs. Shorthands cut a copy of the value into words (parenthesised groups
// such as rgb(1, 2, 3) stay one word) and store each field unless its own
// property is locked by an important declaration; an important shorthand
// locks every field it covers.
#include <cstring>
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "style/de_css_props.h"
#include "zdd_config.h"

namespace {

// Turns one CSS declaration at a time into fields of a DeStyle's box records. A longhand parser
// gives up when its mask bit is locked, then copies an inherited value if ctx->inheritFlag is set
// or parses decl->value, and finally passes its bit to deMaskMark. Shorthands split the value,
// test the bit of a field before storing it, and set their bits last, because locking earlier
// would make their own stores be refused. Inherited backgrounds come from the enclosing block box;
// other inherited values come from the parent style. The mask and the inherit flag are shared
// through the context, so the result depends on the order in which declarations are applied.
DeStyle* Parent(DeContext* ctx) { return deParentStyle(ctx); }

// The style of the innermost open block box, else the parent style.
DeStyle* EnclosingBoxStyle(DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  // The entry's style pointer is returned unchecked, so it can be null just like the parent style;
  // callers test the result before reading from it.
  if (ri && ri->parentStack && ri->parentStack->styleEntry) return ri->parentStack->styleEntry->style;
  return Parent(ctx);
}

bool IsColourWord(DeContext* ctx, const char* word, uint32_t* colour) {
  // Tested first because "transparent" yields kZddColourUnset, the same value that below means the
  // word is no colour. The true result is what tells the two apart; on false, *colour is not
  // written.
  if (deWordIsNoCase(word, "transparent")) {
    *colour = kZddColourUnset;
    return true;
  }
  const uint32_t c = deParseColor(ctx, kZddColourUnset, word);
  if (c == kZddColourUnset) return false;
  *colour = c;
  return true;
}

// Covers the keywords and not numeric widths. The border and outline shorthands try this first and
// leave numbers to deParseLength in their last branch.
bool IsWidthKeyword(const char* word) {
  return deWordIs(word, "thin") || deWordIs(word, "medium") || deWordIs(word, "thick");
}

// ---- Borders

struct Side {
  // Points into the style's own DeStyleBorder, so writing through a Side changes the style
  // directly. A Side must not outlive that border record.
  DeStyleBorderSide* side;
  int32_t index;  // colour-set flag
  DeMaskBit width, colour, style;
};

// Pairs a side's storage with its three mask bits, so that the code below can loop over sides. The
// index also selects the entry of colourSet, which is therefore ordered left, right, top, bottom.
// An index outside 0 to 2 yields the bottom side.
Side SideOf(DeStyleBorder* b, int32_t index) {
  switch (index) {
    case 0: return {&b->left, 0, kDeMaskBorderLeftWidth, kDeMaskBorderLeftColor, kDeMaskBorderLeftStyle};
    case 1: return {&b->right, 1, kDeMaskBorderRightWidth, kDeMaskBorderRightColor, kDeMaskBorderRightStyle};
    case 2: return {&b->top, 2, kDeMaskBorderTopWidth, kDeMaskBorderTopColor, kDeMaskBorderTopStyle};
    default: return {&b->bottom, 3, kDeMaskBorderBottomWidth, kDeMaskBorderBottomColor, kDeMaskBorderBottomStyle};
  }
}
// These numbers index colourSet, kMarginBits, kPaddingBits and the wordOf array, and they select
// the cases of SideOf and EdgeField. Changing the order means changing all of those together.
enum : int32_t { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

// The field itself is the output of deCssParseBorderWidth, which leaves it alone on a failed or
// negative value, so the earlier width survives a bad declaration.
int32_t SideWidth(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, int32_t index) {
  Side s = SideOf(style->border, index);
  if (deMaskTest(ctx, s.width)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->border) s.side->width = SideOf(parent->border, index).side->width;
  } else {
    rc = deCssParseBorderWidth(decl->value, ctx, style, &s.side->width);
  }
  // Reached after a failed parse as well; the status goes back to the caller separately.
  deMaskMark(ctx, decl, s.width);
  return rc;
}

int32_t SideStyle(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, int32_t index) {
  Side s = SideOf(style->border, index);
  if (deMaskTest(ctx, s.style)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->border) s.side->style = SideOf(parent->border, index).side->style;
  } else {
    deCssLookupBorderStyle(ctx, decl->value, &s.side->style);
  }
  deMaskMark(ctx, decl, s.style);
  return 0;
}

int32_t SideColour(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, int32_t index) {
  Side s = SideOf(style->border, index);
  if (deMaskTest(ctx, s.colour)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->border) {
      s.side->colour = SideOf(parent->border, index).side->colour;
      // The colour and its flag travel together: copying the colour alone would leave a flag that
      // describes the side's previous colour.
      style->border->colourSet[index] = parent->border->colourSet[index];
    }
  } else if (deWordIsNoCase(decl->value, "transparent")) {
    s.side->colour = kZddColourUnset;
  } else {
    s.side->colour = deParseColor(ctx, kZddColourUnset, decl->value);
    style->border->colourSet[index] = 1;
  }
  deMaskMark(ctx, decl, s.colour);
  return 0;
}

int32_t SideShorthand(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, int32_t index) {
  Side s = SideOf(style->border, index);
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->border) {
      Side p = SideOf(parent->border, index);
      if (!deMaskTest(ctx, s.width)) s.side->width = p.side->width;
      if (!deMaskTest(ctx, s.style)) s.side->style = p.side->style;
      if (!deMaskTest(ctx, s.colour)) {
        s.side->colour = p.side->colour;
        style->border->colourSet[index] = parent->border->colourSet[index];
      }
    }
  } else {
    // The locals start from the current fields because the value may name just some of them. With
    // a width of 3 in place, a value of "solid" comes back with width 3 and a new style code.
    // Locals are also needed because deCssParseBorderSide knows nothing of the locks, which are
    // tested below field by field.
    int32_t width = s.side->width;
    uint32_t colour = s.side->colour;
    int32_t code = s.side->style;
    uint8_t colourSet = style->border->colourSet[index];
    rc = deCssParseBorderSide(decl->value, ctx, style, &width, &colour, &code, &colourSet);
    if (!deMaskTest(ctx, s.width)) s.side->width = width;
    if (!deMaskTest(ctx, s.style)) s.side->style = code;
    if (!deMaskTest(ctx, s.colour)) {
      s.side->colour = colour;
      style->border->colourSet[index] = colourSet;
    }
  }
  // Locks the three fields of the side even when the value named fewer of them. This has to follow
  // the stores above, which test the same bits.
  if (deIsImportant(decl)) {
    deMaskSet(ctx, s.width);
    deMaskSet(ctx, s.style);
    deMaskSet(ctx, s.colour);
  }
  return rc;
}

// The four sides of the one-to-four value rule, in top, right, bottom, left order.
void FourSides(int32_t count, int32_t (&wordOf)[4]) {
  // wordOf[side index left,right,top,bottom] = word index
  switch (count) {
    // One word serves the four sides. The caller passes a count from 1 to 4, so the default case
    // below stands for exactly four words.
    case 1: wordOf[kLeft] = wordOf[kRight] = wordOf[kTop] = wordOf[kBottom] = 0; break;
    case 2: wordOf[kTop] = wordOf[kBottom] = 0; wordOf[kLeft] = wordOf[kRight] = 1; break;
    // For "1 2 3" the top takes word 0 (1), left and right share word 1 (2), and the bottom takes
    // word 2 (3).
    case 3: wordOf[kTop] = 0; wordOf[kLeft] = wordOf[kRight] = 1; wordOf[kBottom] = 2; break;
    default: wordOf[kTop] = 0; wordOf[kRight] = 1; wordOf[kBottom] = 2; wordOf[kLeft] = 3; break;
  }
}

// Splits a copy of the value into at most four words; calls apply(word, sides) per word.
template <typename Apply>
int32_t FourValues(DeContext* ctx, CSSDeclaration* decl, Apply apply) {
  // Filled in by deCssCopyValue and handed back to deCssFreeValue, which needs it to release the
  // copy correctly.
  int32_t owned = 0;
  char* copy = deCssCopyValue(ctx, decl, &owned);
  if (!copy) return kDeStyleOutOfMemory;
  char* words[4] = {};
  int32_t count = 0;
  // The words point into the copy, so the copy must stay alive until the last apply call has
  // returned. Words after the fourth are not read.
  int32_t rc = deCssSplitWords(copy, 4, words, &count);
  if (rc == 0 && count > 0) {
    int32_t wordOf[4];
    FourSides(count, wordOf);
    for (int32_t w = 0; w < count; ++w) {
      bool sides[4] = {};
      // Inverts the table: it marks the sides served by word w, so a word is parsed once however
      // many sides it fills. For "1 2" the second word gets left and right set, top and bottom
      // clear.
      for (int32_t s = 0; s < 4; ++s) sides[s] = wordOf[s] == w;
      rc = apply(words[w], sides);
      // A nonzero status ends the loop but not the function, so the copy is still freed. Sides
      // stored by earlier words keep their new values.
      if (rc != 0) break;
    }
  }
  deCssFreeValue(ctx, copy, owned);
  return rc;
}

// ---- Edges (margins and paddings)

int32_t* EdgeField(DeStyleEdges* e, int32_t index) {
  switch (index) {
    case kLeft: return &e->left;
    case kRight: return &e->right;
    case kTop: return &e->top;
    default: return &e->bottom;
  }
}

// Indexed by kLeft, kRight, kTop and kBottom, which is not the order in which a CSS shorthand
// lists its values.
constexpr DeMaskBit kMarginBits[4] = {kDeMaskMarginLeft, kDeMaskMarginRight, kDeMaskMarginTop, kDeMaskMarginBottom};
constexpr DeMaskBit kPaddingBits[4] = {kDeMaskPaddingLeft, kDeMaskPaddingRight, kDeMaskPaddingTop,
                                       kDeMaskPaddingBottom};

// Serves the eight single-edge properties; the padding flag picks both the record and the mask
// bits, which must agree.
int32_t EdgeOne(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, bool padding, int32_t index) {
  const DeMaskBit bit = padding ? kPaddingBits[index] : kMarginBits[index];
  DeStyleEdges* mine = padding ? style->paddings : style->margins;
  if (deMaskTest(ctx, bit)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    DeStyleEdges* theirs = parent ? (padding ? parent->paddings : parent->margins) : nullptr;
    if (theirs) *EdgeField(mine, index) = *EdgeField(theirs, index);
  } else {
    int32_t v = 0;
    rc = deParseLength(decl->value, 1, style, ctx, &v);
    // Margins may be negative and paddings may not. A value of -5 is stored as a margin, while as
    // a padding it leaves the earlier value in place and still returns 0.
    if (rc == 0 && (!padding || v >= 0)) *EdgeField(mine, index) = v;
  }
  deMaskMark(ctx, decl, bit);
  return rc;
}

int32_t EdgeShorthand(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, bool padding) {
  const DeMaskBit* bits = padding ? kPaddingBits : kMarginBits;
  DeStyleEdges* mine = padding ? style->paddings : style->margins;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    DeStyleEdges* theirs = parent ? (padding ? parent->paddings : parent->margins) : nullptr;
    if (theirs)
      for (int32_t i = 0; i < 4; ++i)
        if (!deMaskTest(ctx, bits[i])) *EdgeField(mine, i) = *EdgeField(theirs, i);
  } else {
    rc = FourValues(ctx, decl, [&](char* word, const bool (&sides)[4]) -> int32_t {
      int32_t v = 0;
      const int32_t status = deParseLength(word, 1, style, ctx, &v);
      // Running out of memory is the one length status that stops the shorthand. On any other
      // failure, or a negative padding, the word is skipped: its sides keep their earlier values
      // and the remaining words still apply.
      if (status == kDeStyleOutOfMemory) return status;
      if (status != 0 || (padding && v < 0)) return 0;
      for (int32_t i = 0; i < 4; ++i)
        if (sides[i] && !deMaskTest(ctx, bits[i])) *EdgeField(mine, i) = v;
      return 0;
    });
  }
  // Locks the four edges whether or not the value changed them, for instance when a word was
  // skipped or the parent had no record to copy.
  if (deIsImportant(decl))
    for (int32_t i = 0; i < 4; ++i) deMaskSet(ctx, bits[i]);
  return rc;
}

// ---- Background

void SetImage(DeContext* ctx, DeStyleBackground* bg, char16_t* url) {
  // The record owns its image string. The old one is released here and ownership of url passes to
  // the record, so callers hand over a fresh duplicate or null, never a string that another style
  // owns.
  zdi_CUtilsMemFree(ctx->memory, bg->imageUrl);
  bg->imageUrl = url;
}

// The slot is emptied before the value is looked at, so "none", a value without an address and a
// failed allocation all end with no image rather than the previous one.
int32_t ImageFromValue(DeContext* ctx, const char* value, char16_t** slot) {
  zdi_CUtilsMemFree(ctx->memory, *slot);
  *slot = nullptr;
  if (deWordIs(value, "none")) return 0;
  return deCssExtractUrl(ctx->memory, value, slot);
}

void SetPosition(DeContext* ctx, DeStyle* style, bool horizontal, int32_t value, int32_t isLength) {
  // The lock is tested here because deCssBgPositionWord and the background shorthand do not test
  // it themselves. One bit covers both axes.
  if (deMaskTest(ctx, kDeMaskBackgroundPosition)) return;
  DeStyleBackground* bg = style->backgroundRecord;
  // isLength tells how to read the value: 0 means a percentage, 1 a length from deParseLength. The
  // two fields must be written together, or 50 percent could be taken for a length of 50.
  if (horizontal) {
    bg->x = value;
    bg->xIsLength = isLength;
  } else {
    bg->y = value;
    bg->yIsLength = isLength;
  }
}

bool StartsWithNoCase(const char* word, const char* keyword) {
  return zdi_CUtilsStrStartsWithNoCase(word, keyword) != 0;
}

}  // namespace

// ---- Helpers of the shorthands

int32_t deCssSplitWords(char* value, int32_t most, char** words, int32_t* count) {
  if (!words || !count || most < 1) return kDeStyleBadArgument;
  *count = 0;
  char* pos = value;
  // Stops at the limit or when the tokens run out; further words stay unread and are not an error.
  // Entries of words beyond *count are not written, which is why callers clear their arrays first.
  while (*count < most) {
    char* word = deCssNextToken(&pos);
    if (!word) break;
    words[(*count)++] = word;
  }
  return 0;
}

int32_t deCssParseBorderWidth(const char* value, DeContext* ctx, DeStyle* style, int32_t* width) {
  int32_t v = 0;
  int32_t rc = 0;
  if (deWordIs(value, "thin"))
    v = deZoomed(ctx, zdd_CfgConst2());
  else if (deWordIs(value, "medium"))
    v = deZoomed(ctx, zdd_CfgConst4());
  else if (deWordIs(value, "thick"))
    v = deZoomed(ctx, zdd_CfgGetBorderThick());
  else
    rc = deParseLength(value, 1, style, ctx, &v);
  // *width changes on a successful, non-negative result alone. A negative length returns 0 without
  // writing, so a caller that must notice it starts its variable at -1 and checks for that.
  if (rc == 0 && v >= 0) *width = v;
  return rc;
}

int32_t deCssParseBorderSide(const char* value, DeContext* ctx, DeStyle* style, int32_t* width,
                             uint32_t* colour, int32_t* code, uint8_t* colourSet) {
  // A temporary declaration that carries just the value, so that deCssCopyValue can be used on a
  // bare string.
  CSSDeclaration d{nullptr, const_cast<char*>(value), nullptr, 0};
  int32_t owned = 0;
  char* copy = deCssCopyValue(ctx, &d, &owned);
  if (!copy) return kDeStyleOutOfMemory;
  int32_t rc = 0;
  char* pos = copy;
  // Words may come in any order, since each is recognised by kind: width keyword, border style,
  // colour, and a length last. In "2px solid red", "2px" falls through to deParseLength, "solid"
  // sets the code, and "red" sets the colour and its flag. A later word of the same kind replaces
  // an earlier one.
  while (char* word = deCssNextToken(&pos)) {
    int32_t keyword = 0;
    uint32_t c = 0;
    if (IsWidthKeyword(word)) {
      // The result can be ignored: a width keyword takes one of the branches that leave the status
      // at 0.
      deCssParseBorderWidth(word, ctx, style, width);
    } else if (deCssLookupBorderStyle(ctx, word, &keyword)) {
      *code = keyword;
    } else if (IsColourWord(ctx, word, &c)) {
      *colour = c;
      *colourSet = 1;
    } else {
      int32_t v = 0;
      rc = deParseLength(word, 1, style, ctx, &v);
      // Leaves the loop instead of returning so that the copy is freed. Outputs set by earlier
      // words stay set, and SideShorthand still stores them.
      if (rc != 0) break;
      if (v >= 0) *width = v;
    }
  }
  deCssFreeValue(ctx, copy, owned);
  return rc;
}

int32_t deCssExtractUrl(MemContext* memory, const char* value, char16_t** url) {
  *url = nullptr;
  if (!value) return 0;
  // Finds the first quote or opening parenthesis, so both url(...) and a bare quoted string are
  // accepted. A value with neither returns 0 with *url null.
  const char* p = value;
  while (*p && *p != '\'' && *p != '"' && *p != '(') ++p;
  if (!*p) return 0;
  const char* start = nullptr;
  const char* end = nullptr;
  if (*p == '(') {
    ++p;
    while (*p == ' ') ++p;
    char quote = 0;
    if (*p == '\'' || *p == '"') quote = *p++;
    // For url('a.gif') the start is the letter a and the scan stops at the second quote, giving
    // five characters. The end of the value also ends the address, so a missing closing mark is
    // tolerated.
    start = p;
    while (*p && *p != ')' && *p != quote) ++p;
    if (quote == 0)
      while (*p && *p != ')') ++p;
    end = p;
  } else {
    const char quote = *p++;
    start = p;
    while (*p && *p != quote) ++p;
    end = p;
  }
  // Fewer than two characters count as no address: url() and url(a) both return 0 with *url still
  // null. Callers must therefore check the pointer and not rely on the status alone.
  if (end - start < 2) return 0;
  // The condition covers both parts before the question mark: the conversion must report 0 and
  // also have produced a string, otherwise the result is out of memory.
  return zdi_CUtilsStrNToWStrAlloc(memory, start, int32_t(end - start), url) == 0 && *url ? 0 : kDeStyleOutOfMemory;
}

int32_t deCssBgPositionWord(DeContext* ctx, const char* word, DeStyle* style, int32_t* axis) {
  // Remembers which axis the previous word set: 0 none yet, 1 horizontal, 2 vertical. The caller
  // starts it at 0 and passes the same variable for the following words of the value.
  int32_t& s = *axis;
  if (StartsWithNoCase(word, "left") || StartsWithNoCase(word, "right")) {
    SetPosition(ctx, style, true, StartsWithNoCase(word, "left") ? 0 : 100, 0);
    // Centres the other axis unless the previous word has just set it. A lone "left" gives 0% 50%.
    // In "top left", the first word gives x 50, y 0 and state 2, so "left" changes x to 0 and
    // keeps y at 0.
    if (s != 2) SetPosition(ctx, style, false, 50, 0);
    s = 1;
  } else if (StartsWithNoCase(word, "top") || StartsWithNoCase(word, "bottom")) {
    SetPosition(ctx, style, false, StartsWithNoCase(word, "top") ? 0 : 100, 0);
    if (s != 1) SetPosition(ctx, style, true, 50, 0);
    s = 2;
  } else if (StartsWithNoCase(word, "center")) {
    // "center" fits either axis, so the state decides. After a horizontal word it is the vertical
    // value, as in "left center"; otherwise it is the horizontal one. A lone "center" sets both
    // axes to 50.
    if (s == 1) {
      SetPosition(ctx, style, false, 50, 0);
      s = 2;
    } else {
      SetPosition(ctx, style, true, 50, 0);
      if (s != 2) SetPosition(ctx, style, false, 50, 0);
      s = 1;
    }
  } else {
    // A number is vertical right after a horizontal word and horizontal otherwise. In "20% 30%"
    // the first word sets x to 20 and y to the default 50, then the second replaces y with 30.
    const bool vertical = s == 1;
    if (s == 0) SetPosition(ctx, style, false, 50, 0);
    int32_t rc = 0;
    if (std::strchr(word, '%')) {
      int64_t v = 0;
      const char* p = word;
      const bool negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      // Stops adding digits once v reaches 100000, so v stays at or below 999999 and fits the
      // int32_t cast whatever the length of the input. Parsing ends at the first non-digit, so
      // "12.5%" gives 12.
      for (; *p >= '0' && *p <= '9'; ++p)
        if (v < 100000) v = v * 10 + (*p - '0');
      SetPosition(ctx, style, !vertical, int32_t(negative ? -v : v), 0);
    } else {
      int32_t v = 0;
      rc = deParseLength(word, 1, style, ctx, &v);
      SetPosition(ctx, style, !vertical, v, 1);
    }
    s = vertical ? 2 : 1;
    return rc;
  }
  return 0;
}

// ---- Background group

DE_CSS_PARSER(deCssPropBackgroundColor) {
  if (deMaskTest(ctx, kDeMaskBackgroundColor)) return 0;
  if (ctx->inheritFlag) {
    // A background inherits from the enclosing block box, not simply from the parent style;
    // without such a style the field keeps its value.
    if (DeStyle* box = EnclosingBoxStyle(ctx)) style->backgroundColour = box->backgroundColour;
  } else {
    style->backgroundColour = deParseColor(ctx, kZddColourUnset, decl->value);
  }
  deMaskMark(ctx, decl, kDeMaskBackgroundColor);
  return 0;
}

DE_CSS_PARSER(deCssPropBackgroundImage) {
  if (deMaskTest(ctx, kDeMaskBackgroundImage)) return 0;
  int32_t rc = 0;
  DeStyleBackground* bg = style->backgroundRecord;
  if (ctx->inheritFlag) {
    DeStyle* box = EnclosingBoxStyle(ctx);
    if (box && box->backgroundRecord) {
      char16_t* url = nullptr;
      // A box without an image leaves url null, and storing that below removes this style's own
      // image: inheriting "no image" is a real result.
      if (box->backgroundRecord->imageUrl) {
        url = zdi_CUtilsWStrDup(ctx->memory, box->backgroundRecord->imageUrl);
        if (!url) rc = kDeStyleOutOfMemory;
      }
      // Replaces the old image after the duplicate exists. If memory runs out the old image stays,
      // and the order also holds when both styles share one record, since the source is not freed
      // before it is copied.
      if (rc == 0) SetImage(ctx, bg, url);
    }
  } else {
    rc = ImageFromValue(ctx, decl->value, &bg->imageUrl);
  }
  deMaskMark(ctx, decl, kDeMaskBackgroundImage);
  return rc;
}

DE_CSS_PARSER(deCssPropBackgroundRepeat) {
  if (deMaskTest(ctx, kDeMaskBackgroundRepeat)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* box = EnclosingBoxStyle(ctx);
    if (box && box->backgroundRecord) style->backgroundRecord->repeat = box->backgroundRecord->repeat;
  } else {
    deCssLookupBackgroundRepeat(ctx, decl->value, style);
  }
  deMaskMark(ctx, decl, kDeMaskBackgroundRepeat);
  return 0;
}

DE_CSS_PARSER(deCssPropBackgroundAttachment) {
  if (deMaskTest(ctx, kDeMaskBackgroundAttachment)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* box = EnclosingBoxStyle(ctx);
    if (box && box->backgroundRecord) style->backgroundRecord->attachment = box->backgroundRecord->attachment;
  } else if (deWordIs(decl->value, "scroll")) {
    // Stored as 0 for scroll and 1 for fixed; any other word leaves the earlier setting.
    style->backgroundRecord->attachment = 0;
  } else if (deWordIs(decl->value, "fixed")) {
    style->backgroundRecord->attachment = 1;
  }
  deMaskMark(ctx, decl, kDeMaskBackgroundAttachment);
  return 0;
}

DE_CSS_PARSER(deCssPropBackgroundPosition) {
  if (deMaskTest(ctx, kDeMaskBackgroundPosition)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* box = EnclosingBoxStyle(ctx);
    if (box && box->backgroundRecord) {
      DeStyleBackground* b = style->backgroundRecord;
      const DeStyleBackground* p = box->backgroundRecord;
      b->x = p->x;
      b->y = p->y;
      b->xIsLength = p->xIsLength;
      b->yIsLength = p->yIsLength;
    }
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) return kDeStyleOutOfMemory;
    char* words[2] = {};
    int32_t count = 0;
    // A position has at most two words here; later ones are ignored. The second word is
    // interpreted in the light of the first through axis.
    deCssSplitWords(copy, 2, words, &count);
    int32_t axis = 0;
    for (int32_t i = 0; i < count && rc == 0; ++i) rc = deCssBgPositionWord(ctx, words[i], style, &axis);
    deCssFreeValue(ctx, copy, owned);
  }
  deMaskMark(ctx, decl, kDeMaskBackgroundPosition);
  return rc;
}

DE_CSS_PARSER(deCssPropBackground) {
  int32_t rc = 0;
  DeStyleBackground* bg = style->backgroundRecord;
  if (ctx->inheritFlag) {
    DeStyle* box = EnclosingBoxStyle(ctx);
    if (!deMaskTest(ctx, kDeMaskBackgroundImage) && box && box->backgroundRecord && box->backgroundRecord != bg) {
      char16_t* url = nullptr;
      if (box->backgroundRecord->imageUrl) {
        url = zdi_CUtilsWStrDup(ctx->memory, box->backgroundRecord->imageUrl);
        if (!url) return kDeStyleOutOfMemory;
      }
      // The order matters. The old string is freed while bg still points to it, the record copy
      // then brings in the box's pointer, and the next line swaps that for the duplicate. Without
      // the swap two records would own one string and both would free it.
      zdi_CUtilsMemFree(ctx->memory, bg->imageUrl);
      *bg = *box->backgroundRecord;
      bg->imageUrl = url;
    }
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) return kDeStyleOutOfMemory;
    char* pos = copy;
    // Lives outside the loop, so two position words still pair up when other words stand between
    // them, as in "left red top".
    int32_t axis = 0;
    while (rc == 0) {
      char* word = deCssNextToken(&pos);
      if (!word) break;
      uint32_t colour = 0;
      // The words are tried in a fixed order: image, attachment, repeat, position keyword, colour.
      // Whatever remains, such as "10px" or "20%", is handed to the position parser, whose failure
      // status ends the loop.
      if (deWordIs(word, "none")) {
        if (!deMaskTest(ctx, kDeMaskBackgroundImage)) SetImage(ctx, bg, nullptr);
      } else if (StartsWithNoCase(word, "url")) {
        if (!deMaskTest(ctx, kDeMaskBackgroundImage)) rc = ImageFromValue(ctx, word, &bg->imageUrl);
      } else if (deWordIs(word, "scroll") || deWordIs(word, "fixed")) {
        if (!deMaskTest(ctx, kDeMaskBackgroundAttachment)) bg->attachment = deWordIs(word, "fixed") ? 1 : 0;
      } else if (deCssLookupBackgroundRepeat(ctx, word, style)) {
      } else if (deWordIs(word, "left") || deWordIs(word, "top") || deWordIs(word, "center") ||
                 deWordIs(word, "right") || deWordIs(word, "bottom")) {
        rc = deCssBgPositionWord(ctx, word, style, &axis);
      } else if (IsColourWord(ctx, word, &colour)) {
        if (!deMaskTest(ctx, kDeMaskBackgroundColor)) style->backgroundColour = colour;
      } else {
        rc = deCssBgPositionWord(ctx, word, style, &axis);
      }
    }
    deCssFreeValue(ctx, copy, owned);
  }
  // Follows the parsing because the branches above test these same bits. Setting them first would
  // make an important shorthand shut out its own values.
  if (deIsImportant(decl)) {
    for (DeMaskBit bit : {kDeMaskBackgroundAttachment, kDeMaskBackgroundColor, kDeMaskBackgroundImage,
                          kDeMaskBackgroundPosition, kDeMaskBackgroundRepeat})
      deMaskSet(ctx, bit);
  }
  return rc;
}

// ---- List group

DE_CSS_PARSER(deCssPropListStylePosition) {
  if (deMaskTest(ctx, kDeMaskListStylePosition)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->listRecord) style->listRecord->position = parent->listRecord->position;
  } else if (deWordIs(decl->value, "inside")) {
    style->listRecord->position = 1;
  } else if (deWordIs(decl->value, "outside")) {
    style->listRecord->position = 0;
  } else {
    // This status is a signal the list-style shorthand relies on: it tells that the word belongs
    // to some other property.
    rc = kDeStyleValueNotHandled;
  }
  deMaskMark(ctx, decl, kDeMaskListStylePosition);
  return rc;
}

DE_CSS_PARSER(deCssPropListStyleImage) {
  if (deMaskTest(ctx, kDeMaskListStyleImage)) return 0;
  int32_t rc = 0;
  DeStyleList* list = style->listRecord;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    // Inherits into an empty slot only. A style that already has an image keeps it, so no old
    // string has to be freed before the assignment.
    if (parent && parent->listRecord && parent->listRecord->imageUrl && !list->imageUrl) {
      list->imageUrl = zdi_CUtilsWStrDup(ctx->memory, parent->listRecord->imageUrl);
      if (!list->imageUrl) rc = kDeStyleOutOfMemory;
    }
  } else {
    rc = ImageFromValue(ctx, decl->value, &list->imageUrl);
  }
  deMaskMark(ctx, decl, kDeMaskListStyleImage);
  return rc;
}

DE_CSS_PARSER(deCssPropListStyle) {
  int32_t rc = 0;
  DeStyleList* list = style->listRecord;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->listRecord) {
      if (!deMaskTest(ctx, kDeMaskListStylePosition)) list->position = parent->listRecord->position;
      if (!deMaskTest(ctx, kDeMaskListStyleType)) list->type = parent->listRecord->type;
      if (!deMaskTest(ctx, kDeMaskListStyleImage) && parent->listRecord->imageUrl && !list->imageUrl) {
        list->imageUrl = zdi_CUtilsWStrDup(ctx->memory, parent->listRecord->imageUrl);
        if (!list->imageUrl) rc = kDeStyleOutOfMemory;
      }
    }
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) return kDeStyleOutOfMemory;
    char* pos = copy;
    while (rc == 0) {
      char* word = deCssNextToken(&pos);
      if (!word) break;
      if (std::strstr(word, "url")) {
        rc = deCssApplyWord(ctx, deCssPropListStyleImage, "list-style-image", word, style);
      } else {
        // A word is offered to the type parser first and, if that does not handle it, to the
        // position parser. This is how "inside" ends up as position 1.
        rc = deCssApplyWord(ctx, deCssPropListStyleType, "list-style-type", word, style);
        if (rc == kDeStyleValueNotHandled)
          rc = deCssApplyWord(ctx, deCssPropListStylePosition, "list-style-position", word, style);
        // A word that neither parser knows is skipped and the loop goes on; any other nonzero
        // status ends it.
        if (rc == kDeStyleValueNotHandled) rc = 0;
      }
    }
    deCssFreeValue(ctx, copy, owned);
  }
  // Must come after the loop: the parsers called there return early when their bit is set, so
  // locking first would discard the words.
  if (deIsImportant(decl)) {
    deMaskSet(ctx, kDeMaskListStyleImage);
    deMaskSet(ctx, kDeMaskListStylePosition);
    deMaskSet(ctx, kDeMaskListStyleType);
  }
  return rc;
}

// ---- Margin and padding groups

DE_CSS_PARSER(deCssPropMarginTop) { return EdgeOne(ctx, decl, style, false, kTop); }
DE_CSS_PARSER(deCssPropMarginBottom) { return EdgeOne(ctx, decl, style, false, kBottom); }
DE_CSS_PARSER(deCssPropMarginLeft) { return EdgeOne(ctx, decl, style, false, kLeft); }
DE_CSS_PARSER(deCssPropMarginRight) { return EdgeOne(ctx, decl, style, false, kRight); }
DE_CSS_PARSER(deCssPropMargin) { return EdgeShorthand(ctx, decl, style, false); }
// The true argument selects the padding record and its bits, and with them the refusal of negative
// values.
DE_CSS_PARSER(deCssPropPaddingTop) { return EdgeOne(ctx, decl, style, true, kTop); }
DE_CSS_PARSER(deCssPropPaddingBottom) { return EdgeOne(ctx, decl, style, true, kBottom); }
DE_CSS_PARSER(deCssPropPaddingLeft) { return EdgeOne(ctx, decl, style, true, kLeft); }
DE_CSS_PARSER(deCssPropPaddingRight) { return EdgeOne(ctx, decl, style, true, kRight); }
DE_CSS_PARSER(deCssPropPadding) { return EdgeShorthand(ctx, decl, style, true); }

// ---- Border group

DE_CSS_PARSER(deCssPropBorderTopWidth) { return SideWidth(ctx, decl, style, kTop); }
DE_CSS_PARSER(deCssPropBorderRightWidth) { return SideWidth(ctx, decl, style, kRight); }
DE_CSS_PARSER(deCssPropBorderBottomWidth) { return SideWidth(ctx, decl, style, kBottom); }
DE_CSS_PARSER(deCssPropBorderLeftWidth) { return SideWidth(ctx, decl, style, kLeft); }
DE_CSS_PARSER(deCssPropBorderTopStyle) { return SideStyle(ctx, decl, style, kTop); }
DE_CSS_PARSER(deCssPropBorderRightStyle) { return SideStyle(ctx, decl, style, kRight); }
DE_CSS_PARSER(deCssPropBorderBottomStyle) { return SideStyle(ctx, decl, style, kBottom); }
DE_CSS_PARSER(deCssPropBorderLeftStyle) { return SideStyle(ctx, decl, style, kLeft); }
DE_CSS_PARSER(deCssPropBorderTopColor) { return SideColour(ctx, decl, style, kTop); }
DE_CSS_PARSER(deCssPropBorderRightColor) { return SideColour(ctx, decl, style, kRight); }
DE_CSS_PARSER(deCssPropBorderBottomColor) { return SideColour(ctx, decl, style, kBottom); }
DE_CSS_PARSER(deCssPropBorderLeftColor) { return SideColour(ctx, decl, style, kLeft); }
DE_CSS_PARSER(deCssPropBorderTop) { return SideShorthand(ctx, decl, style, kTop); }
DE_CSS_PARSER(deCssPropBorderRight) { return SideShorthand(ctx, decl, style, kRight); }
DE_CSS_PARSER(deCssPropBorderBottom) { return SideShorthand(ctx, decl, style, kBottom); }
DE_CSS_PARSER(deCssPropBorderLeft) { return SideShorthand(ctx, decl, style, kLeft); }

namespace {

// Copies the parent's side fields for the flags not set.
void InheritSides(DeContext* ctx, DeStyle* style, bool width, bool colour, bool code) {
  DeStyle* parent = Parent(ctx);
  // Without a parent border there is nothing to copy, and the sides keep the values they already
  // have.
  if (!parent || !parent->border) return;
  for (int32_t i = 0; i < 4; ++i) {
    Side s = SideOf(style->border, i);
    Side p = SideOf(parent->border, i);
    // Two conditions guard a copy: the flag says that the property being parsed covers this field,
    // and the mask bit says that no important declaration holds it.
    if (width && !deMaskTest(ctx, s.width)) s.side->width = p.side->width;
    if (code && !deMaskTest(ctx, s.style)) s.side->style = p.side->style;
    if (colour && !deMaskTest(ctx, s.colour)) {
      s.side->colour = p.side->colour;
      style->border->colourSet[i] = parent->border->colourSet[i];
    }
  }
}

// The locking half of the border shorthands. Call it after the values are stored, with the same
// three flags that describe the property, or fields the property does not cover would be locked
// too.
void MarkSides(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, bool width, bool colour, bool code) {
  if (!deIsImportant(decl)) return;
  for (int32_t i = 0; i < 4; ++i) {
    Side s = SideOf(style->border, i);
    if (width) deMaskSet(ctx, s.width);
    if (colour) deMaskSet(ctx, s.colour);
    if (code) deMaskSet(ctx, s.style);
  }
}

}  // namespace

DE_CSS_PARSER(deCssPropBorderWidth) {
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    InheritSides(ctx, style, true, false, false);
  } else {
    rc = FourValues(ctx, decl, [&](char* word, const bool (&sides)[4]) -> int32_t {
      // Starts at -1 so that a negative length, which returns 0 without writing, can be recognised
      // below. In "thin -2" the top and bottom become thin, while left and right keep their
      // widths.
      int32_t v = -1;
      const int32_t status = deCssParseBorderWidth(word, ctx, style, &v);
      // Unlike the margin shorthand, any failed length ends the border-width value here; sides
      // filled by earlier words stay changed.
      if (status != 0) return status;
      if (v < 0) return 0;
      for (int32_t i = 0; i < 4; ++i) {
        Side s = SideOf(style->border, i);
        if (sides[i] && !deMaskTest(ctx, s.width)) s.side->width = v;
      }
      return 0;
    });
  }
  MarkSides(ctx, decl, style, true, false, false);
  return rc;
}

DE_CSS_PARSER(deCssPropBorderStyle) {
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    InheritSides(ctx, style, false, false, true);
  } else {
    rc = FourValues(ctx, decl, [&](char* word, const bool (&sides)[4]) -> int32_t {
      int32_t code = 0;
      deCssLookupBorderStyle(ctx, word, &code);
      for (int32_t i = 0; i < 4; ++i) {
        Side s = SideOf(style->border, i);
        if (sides[i] && !deMaskTest(ctx, s.style)) s.side->style = code;
      }
      return 0;
    });
  }
  MarkSides(ctx, decl, style, false, false, true);
  return rc;
}

DE_CSS_PARSER(deCssPropBorderColor) {
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    InheritSides(ctx, style, false, true, false);
  } else if (deWordIsNoCase(decl->value, "transparent")) {
    for (int32_t i = 0; i < 4; ++i) {
      Side s = SideOf(style->border, i);
      if (!deMaskTest(ctx, s.colour)) s.side->colour = kZddColourUnset;
    }
  } else {
    rc = FourValues(ctx, decl, [&](char* word, const bool (&sides)[4]) -> int32_t {
      const uint32_t c = deParseColor(ctx, kZddColourUnset, word);
      for (int32_t i = 0; i < 4; ++i) {
        Side s = SideOf(style->border, i);
        if (sides[i] && !deMaskTest(ctx, s.colour)) s.side->colour = c;
      }
      return 0;
    });
    // FourSides gives every side a word, so the flag is raised for the four sides at once. Locked
    // sides are left out, and the loop must run before MarkSides, which would otherwise lock the
    // sides before their flags are set.
    for (int32_t i = 0; i < 4; ++i)
      if (!deMaskTest(ctx, SideOf(style->border, i).colour)) style->border->colourSet[i] = 1;
  }
  MarkSides(ctx, decl, style, false, true, false);
  return rc;
}

DE_CSS_PARSER(deCssPropBorder) {
  int32_t rc = 0;
  DeStyleBorder* b = style->border;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->border) {
      InheritSides(ctx, style, true, true, true);
      b->work[0] = parent->border->work[0];
      b->work[1] = parent->border->work[1];
    }
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) return kDeStyleOutOfMemory;
    char* pos = copy;
    while (char* word = deCssNextToken(&pos)) {
      int32_t width = -1;
      int32_t code = 0;
      uint32_t colour = 0;
      // A word raises at most one of these flags, and its value then goes to all four sides, so
      // "thin solid" sets four widths and then four styles. The one-to-four value rule does not
      // apply to this property.
      bool setWidth = false, setCode = false, setColour = false;
      if (IsWidthKeyword(word)) {
        deCssParseBorderWidth(word, ctx, style, &width);
        setWidth = true;
      } else if (deCssLookupBorderStyle(ctx, word, &code)) {
        setCode = true;
      } else if (IsColourWord(ctx, word, &colour)) {
        setColour = true;
      } else {
        rc = deParseLength(word, 1, style, ctx, &width);
        if (rc != 0) break;
        // A negative length returns 0 but leaves setWidth false, so the word has no effect and
        // parsing continues. A length that fails outright ends the loop above.
        setWidth = width >= 0;
      }
      for (int32_t i = 0; i < 4; ++i) {
        Side s = SideOf(b, i);
        if (setWidth && !deMaskTest(ctx, s.width)) s.side->width = width;
        if (setCode && !deMaskTest(ctx, s.style)) s.side->style = code;
        if (setColour && !deMaskTest(ctx, s.colour)) {
          s.side->colour = colour;
          b->colourSet[i] = 1;
        }
      }
    }
    deCssFreeValue(ctx, copy, owned);
  }
  MarkSides(ctx, decl, style, true, true, true);
  return rc;
}

DE_CSS_PARSER(deCssPropBorderCollapse) {
  // The collapse setting lives in the table record rather than the border record, so it is created
  // on demand. This runs before the lock test, so the record exists even when the declaration is
  // then ignored.
  if (!style->tableRecord && deAllocStyleTable(ctx->memory, style) != 0) return kDeStyleOutOfMemory;
  if (deMaskTest(ctx, kDeMaskBorderCollapse)) return 0;
  if (deWordIs(decl->value, "collapse"))
    style->tableRecord->collapse = 1;
  else if (deWordIs(decl->value, "separate"))
    style->tableRecord->collapse = 0;
  deMaskMark(ctx, decl, kDeMaskBorderCollapse);
  return 0;
}

DE_CSS_PARSER(deCssPropBorderSpacing) {
  if (!style->tableRecord && deAllocStyleTable(ctx->memory, style) != 0) return kDeStyleOutOfMemory;
  if (deMaskTest(ctx, kDeMaskBorderSpacing)) return 0;
  int32_t owned = 0;
  char* copy = deCssCopyValue(ctx, decl, &owned);
  if (!copy) return kDeStyleOutOfMemory;
  char* pos = copy;
  char* first = deCssNextToken(&pos);
  // Stays null when there is one word, and ends up as the last of several. "2 5" gives 2
  // horizontally and 5 vertically, while "1 2 3" gives 1 and 3.
  char* last = nullptr;
  while (char* w = deCssNextToken(&pos)) last = w;
  int32_t rc = 0;
  if (first) {
    int32_t h = 0;
    rc = deParseLength(first, 1, style, ctx, &h);
    // A single value serves both directions, so "3" gives 3 and 3; a second word overwrites v
    // alone.
    int32_t v = h;
    if (rc == 0 && last) rc = deParseLength(last, 1, style, ctx, &v);
    // Negative spacing becomes 0 here, whereas a negative padding or border width is ignored and
    // leaves the earlier value.
    style->tableRecord->hSpacing = h < 0 ? 0 : h;
    style->tableRecord->vSpacing = v < 0 ? 0 : v;
  }
  deCssFreeValue(ctx, copy, owned);
  deMaskMark(ctx, decl, kDeMaskBorderSpacing);
  return rc;
}

// ---- Outline group

DE_CSS_PARSER(deCssPropOutlineWidth) {
  if (deMaskTest(ctx, kDeMaskOutlineWidth)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->outline) style->outline->width = parent->outline->width;
  } else {
    // An outline has one width for the whole box, so the field is passed directly; a failed or
    // negative value leaves it unchanged.
    rc = deCssParseBorderWidth(decl->value, ctx, style, &style->outline->width);
  }
  deMaskMark(ctx, decl, kDeMaskOutlineWidth);
  return rc;
}

DE_CSS_PARSER(deCssPropOutlineStyle) {
  if (deMaskTest(ctx, kDeMaskOutlineStyle)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->outline) style->outline->style = parent->outline->style;
  } else {
    deCssLookupBorderStyle(ctx, decl->value, &style->outline->style);
  }
  deMaskMark(ctx, decl, kDeMaskOutlineStyle);
  return 0;
}

DE_CSS_PARSER(deCssPropOutlineColor) {
  if (deMaskTest(ctx, kDeMaskOutlineColor)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->outline) style->outline->colour = parent->outline->colour;
  } else if (deWordIs(decl->value, "invert")) {
    // "invert" has no colour value of its own and is stored as kZddColourUnset.
    style->outline->colour = kZddColourUnset;
  } else {
    style->outline->colour = deParseColor(ctx, kZddColourUnset, decl->value);
  }
  deMaskMark(ctx, decl, kDeMaskOutlineColor);
  return 0;
}

DE_CSS_PARSER(deCssPropOutline) {
  int32_t rc = 0;
  DeStyleOutline* o = style->outline;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->outline) {
      if (!deMaskTest(ctx, kDeMaskOutlineWidth)) o->width = parent->outline->width;
      if (!deMaskTest(ctx, kDeMaskOutlineStyle)) o->style = parent->outline->style;
      if (!deMaskTest(ctx, kDeMaskOutlineColor)) o->colour = parent->outline->colour;
    }
  } else {
    int32_t owned = 0;
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) return kDeStyleOutOfMemory;
    char* pos = copy;
    while (char* word = deCssNextToken(&pos)) {
      int32_t code = 0;
      uint32_t colour = 0;
      if (IsWidthKeyword(word)) {
        int32_t w = -1;
        deCssParseBorderWidth(word, ctx, style, &w);
        if (!deMaskTest(ctx, kDeMaskOutlineWidth)) o->width = w;
      } else if (deCssLookupBorderStyle(ctx, word, &code)) {
        if (!deMaskTest(ctx, kDeMaskOutlineStyle)) o->style = code;
      } else if (IsColourWord(ctx, word, &colour)) {
        if (!deMaskTest(ctx, kDeMaskOutlineColor)) o->colour = colour;
      } else {
        int32_t w = 0;
        // A word that is no usable length is skipped without setting rc, so later words still
        // count. The border shorthand differs: there a failed length ends parsing and is returned.
        if (deParseLength(word, 1, style, ctx, &w) == 0 && w >= 0 && !deMaskTest(ctx, kDeMaskOutlineWidth))
          o->width = w;
      }
    }
    deCssFreeValue(ctx, copy, owned);
  }
  // Locks the three fields even if the value named just one of them, and does so after the stores
  // that test the same bits.
  if (deIsImportant(decl)) {
    deMaskSet(ctx, kDeMaskOutlineWidth);
    deMaskSet(ctx, kDeMaskOutlineStyle);
    deMaskSet(ctx, kDeMaskOutlineColor);
  }
  return rc;
}
