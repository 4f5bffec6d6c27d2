// CSS property dispatch: the property table, the keyword table, the CSS
// handler's name hashes and the parsers of the general keyword and font
// properties.
//
// A declaration's name is hashed and looked for in the general group first
// (37 rows); otherwise a substring of the name picks one of eight groups,
// whose dispatcher makes the group's sub-record and looks the name up the
// same way. Hashes are compared first and names only on an equal hash; the
// arrays are computed once per instance. Every parser keeps one protocol: a
// property whose mask bit is set is left alone (an important declaration
// decided it for this element), "inherit" copies the parent's field, and an
// important declaration sets the bit whether or not its value was
// understood.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "style/de_css_props.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

// Turns CSS declarations into fields of a DeStyle. Two walks feed it: one takes a linked list of
// parsed declarations, the other cuts up the text of a style attribute. Both hand one declaration
// at a time to deCssApplyProperty, which builds the hash arrays on first use, finds the parser and
// runs it on the style. The parsers share state through DeContext: inheritFlag says whether to
// copy from the parent, the mask records which properties are settled, and the scratch buffer
// holds one short value copy. The list walk sets inheritFlag just before a declaration and clears
// it straight after.
constexpr const char* kSource = "de_style_handler";

struct PropRow {
  const char* name;
  DeCssParser parser;
};
// The meaning of value depends on the table: some tables hold bits already in their place within a
// style word, others plain codes, and the font-size table holds offsets to add to a size.
struct KeywordRow {
  const char* name;
  int32_t value;
};

// clang-format off
constexpr PropRow kWapGroup[] = {
    {"-wap-marquee-style", deCssPropWapMarqueeStyle}, {"-wap-marquee-loop", deCssPropWapMarqueeLoop},
    {"-wap-marquee-dir", deCssPropWapMarqueeDir}, {"-wap-marquee-speed", deCssPropWapMarqueeSpeed},
    {"-wap-accesskey", deCssPropWapAccesskey}, {"-wap-input-format", deCssPropWapInputFormat},
    {"-wap-input-required", deCssPropWapInputRequired}};
// Searched before any substring test, so a name here reaches its parser without DispatchGroup and
// without a sub-record made for it. A parser that needs a record, such as the one for
// table-layout, has to allocate it itself.
constexpr PropRow kGeneralGroup[] = {
    {"bottom", deCssPropBottom}, {"caption-side", deCssPropCaptionSide}, {"clear", deCssPropClear},
    {"clip", deCssPropClip}, {"color", deCssPropColor}, {"content", deCssPropContent},
    {"height", deCssPropHeight}, {"left", deCssPropLeft}, {"overflow", deCssPropOverflow},
    {"right", deCssPropRight}, {"top", deCssPropTop}, {"width", deCssPropWidth},
    {"direction", deCssPropDirection}, {"display", deCssPropDisplay},
    {"empty-cells", deCssPropEmptyCells}, {"float", deCssPropFloat}, {"font", deCssPropFont},
    {"font-family", deCssPropFontFamily}, {"font-size", deCssPropFontSize},
    {"font-size-adjust", deCssPropFontSizeAdjust}, {"font-stretch", deCssPropFontStretch},
    {"font-style", deCssPropFontStyle}, {"font-variant", deCssPropFontVariant},
    {"font-weight", deCssPropFontWeight}, {"letter-spacing", deCssPropLetterSpacing},
    {"line-height", deCssPropLineHeight}, {"marker-offset", deCssPropMarkerOffset},
    {"orphans", deCssPropOrphans}, {"position", deCssPropPosition},
    {"table-layout", deCssPropTableLayout}, {"unicode-bidi", deCssPropUnicodeBidi},
    {"vertical-align", deCssPropVerticalAlign}, {"visibility", deCssPropVisibility},
    {"white-space", deCssPropWhiteSpace}, {"word-spacing", deCssPropWordSpacing},
    {"min-width", deCssPropMinWidth}, {"min-height", deCssPropMinHeight}};
constexpr PropRow kTextGroup[] = {
    {"text-align", deCssPropTextAlign}, {"text-decoration", deCssPropTextDecoration},
    {"text-indent", deCssPropTextIndent}, {"text-transform", deCssPropTextTransform}};
// DispatchGroup makes a border record before any of these parsers runs, and that includes
// border-collapse and border-spacing.
constexpr PropRow kBorderGroup[] = {
    {"border", deCssPropBorder}, {"border-bottom", deCssPropBorderBottom},
    {"border-bottom-color", deCssPropBorderBottomColor}, {"border-bottom-style", deCssPropBorderBottomStyle},
    {"border-bottom-width", deCssPropBorderBottomWidth}, {"border-collapse", deCssPropBorderCollapse},
    {"border-color", deCssPropBorderColor}, {"border-left", deCssPropBorderLeft},
    {"border-left-color", deCssPropBorderLeftColor}, {"border-left-style", deCssPropBorderLeftStyle},
    {"border-left-width", deCssPropBorderLeftWidth}, {"border-top-width", deCssPropBorderTopWidth},
    {"border-right", deCssPropBorderRight}, {"border-right-color", deCssPropBorderRightColor},
    {"border-right-style", deCssPropBorderRightStyle}, {"border-right-width", deCssPropBorderRightWidth},
    {"border-spacing", deCssPropBorderSpacing}, {"border-style", deCssPropBorderStyle},
    {"border-top", deCssPropBorderTop}, {"border-top-color", deCssPropBorderTopColor},
    {"border-top-style", deCssPropBorderTopStyle}, {"border-width", deCssPropBorderWidth}};
constexpr PropRow kMarginGroup[] = {
    {"margin-top", deCssPropMarginTop}, {"margin-bottom", deCssPropMarginBottom},
    {"margin-left", deCssPropMarginLeft}, {"margin-right", deCssPropMarginRight},
    {"margin", deCssPropMargin}};
constexpr PropRow kOutlineGroup[] = {
    {"outline", deCssPropOutline}, {"outline-color", deCssPropOutlineColor},
    {"outline-style", deCssPropOutlineStyle}, {"outline-width", deCssPropOutlineWidth}};
constexpr PropRow kPaddingGroup[] = {
    {"padding", deCssPropPadding}, {"padding-bottom", deCssPropPaddingBottom},
    {"padding-left", deCssPropPaddingLeft}, {"padding-right", deCssPropPaddingRight},
    {"padding-top", deCssPropPaddingTop}};
constexpr PropRow kListGroup[] = {
    {"list-style", deCssPropListStyle}, {"list-style-type", deCssPropListStyleType},
    {"list-style-position", deCssPropListStylePosition}, {"list-style-image", deCssPropListStyleImage}};
constexpr PropRow kBackgroundGroup[] = {
    {"background", deCssPropBackground}, {"background-attachment", deCssPropBackgroundAttachment},
    {"background-color", deCssPropBackgroundColor}, {"background-image", deCssPropBackgroundImage},
    {"background-position", deCssPropBackgroundPosition}, {"background-repeat", deCssPropBackgroundRepeat}};

constexpr KeywordRow kTextAlignKw[] = {{"left", 1}, {"right", 2}, {"center", 3}, {"justify", 4}};
constexpr KeywordRow kTextTransformKw[] = {{"capitalize", 0x40}, {"lowercase", 0xc0},
                                           {"uppercase", 0x80}, {"none", 0}};
// Offsets, not sizes. The absolute words are added to the root font size, so with a root of 16
// "xx-small" gives 12 and "xx-large" gives 25. "smaller" and "larger" are added to the style's own
// current size instead.
constexpr KeywordRow kFontSizeKw[] = {{"xx-small", -4}, {"x-small", -3}, {"small", -2}, {"medium", 0},
                                      {"large", 3}, {"x-large", 6}, {"xx-large", 9}, {"smaller", -3},
                                      {"larger", 6}};
// The "inherit" row is reached only when the parser runs with inheritFlag clear, as under
// deCssApplyWord; it then gives the same 0 as "normal".
constexpr KeywordRow kFontStyleKw[] = {{"inherit", 0}, {"italic", 1}, {"normal", 0}, {"oblique", 2}};
constexpr KeywordRow kFontStretchKw[] = {{"condensed", 3}, {"expanded", 7}, {"extra-condensed", 2},
                                         {"extra-expanded", 6}, {"semi-condensed", 4}, {"semi-expanded", 8},
                                         {"ultra-condensed", 1}, {"ultra-expanded", 9}};
// Moves a display code to its place in layoutBits. The shift is done on an unsigned value so that
// no bit can overflow into a sign. The codes run from 0 to 16, so the field needs five bits.
constexpr int32_t D(int32_t code) { return int32_t(uint32_t(code) << kDeDisplayShift); }
constexpr KeywordRow kDisplayKw[] = {
    {"inline", 0}, {"block", D(1)}, {"list-item", D(2)}, {"marker", D(3)}, {"table", D(4)},
    {"inline-table", D(5)}, {"table-row-group", D(6)}, {"table-column", D(7)},
    {"table-column-group", D(8)}, {"table-header-group", D(9)}, {"table-footer-group", D(10)},
    {"table-row", D(11)}, {"table-cell", D(12)}, {"table-caption", D(13)}, {"run-in", D(14)},
    {"compact", D(15)}, {"none", D(16)}};
// Two independent bits: "both" is left and right together, 0x400 | 0x800 = 0xc00.
constexpr KeywordRow kClearKw[] = {{"left", 0x400}, {"right", 0x800}, {"both", 0xc00}, {"none", 0}};
// Codes 1 to 8 shifted left by four, so "sub" is 5 << 4 = 0x50. No word gives 0, which keeps a
// field that was never set distinct from "baseline".
constexpr KeywordRow kVerticalAlignKw[] = {{"baseline", 0x10}, {"middle", 0x40}, {"top", 0x20},
                                           {"text-top", 0x70}, {"bottom", 0x30}, {"text-bottom", 0x80},
                                           {"super", 0x60}, {"sub", 0x50}};
constexpr KeywordRow kHalignKw[] = {{"left", 1}, {"right", 2}, {"center", 3}};
constexpr KeywordRow kBackgroundRepeatKw[] = {{"no-repeat", 0}, {"repeat", 3}, {"repeat-x", 5},
                                              {"repeat-y", 4}};
// The codes do not follow row order, and no row gives 9.
constexpr KeywordRow kListStyleTypeKw[] = {{"disc", 0}, {"circle", 1}, {"square", 2}, {"upper-alpha", 5},
                                           {"lower-alpha", 4}, {"upper-roman", 7}, {"lower-roman", 6},
                                           {"decimal", 3}, {"decimal-leading-zero", 8}, {"none", 10}};
constexpr KeywordRow kBorderStyleKw[] = {{"solid", 1}, {"double", 4}, {"dashed", 3}, {"dotted", 2},
                                         {"groove", 5}, {"ridge", 6}, {"inset", 7}, {"outset", 8},
                                         {"none", 0}};
// clang-format on

struct PropGroup {
  const PropRow* rows;
  size_t count;
};
// Takes the row count from the array type, so adding a row to a table cannot leave a stale count
// behind.
template <size_t N>
constexpr PropGroup Props(const PropRow (&rows)[N]) {
  return {rows, N};
}
struct KeywordGroup {
  const KeywordRow* rows;
  size_t count;
};
template <size_t N>
constexpr KeywordGroup Keywords(const KeywordRow (&rows)[N]) {
  return {rows, N};
}

// Hash arrays 0-8, in the handler's order.
constexpr PropGroup kPropGroups[] = {Props(kWapGroup),     Props(kGeneralGroup), Props(kTextGroup),
                                     Props(kBorderGroup),  Props(kMarginGroup),  Props(kOutlineGroup),
                                     Props(kPaddingGroup), Props(kListGroup),    Props(kBackgroundGroup)};
// Each value indexes both kPropGroups and the first nine hash arrays, so the order here must match
// kPropGroups exactly; a swap would compare names of one group with hashes of another.
enum : int32_t { kWap = 0, kGeneral, kText, kBorder, kMargin, kOutline, kPadding, kList, kBackground };
// Hash arrays 9-20.
constexpr KeywordGroup kKeywordGroups[] = {
    Keywords(kTextAlignKw), Keywords(kTextTransformKw),    Keywords(kFontSizeKw),
    Keywords(kFontStyleKw), Keywords(kFontStretchKw),      Keywords(kDisplayKw),
    Keywords(kClearKw),     Keywords(kVerticalAlignKw),    Keywords(kHalignKw),
    Keywords(kBackgroundRepeatKw), Keywords(kListStyleTypeKw), Keywords(kBorderStyleKw)};
// Equals the number of property groups. A keyword group number has this subtracted to find its
// table: group 12 is row 3 of kKeywordGroups, the font-style words. The kDeKw constants must
// follow the same order.
constexpr int32_t kFirstKeywordArray = 9;
// 9 property groups plus 12 keyword groups must fill the handler's hash array exactly. This
// catches a group added on one side only, but not two groups that changed places.
static_assert(sizeof(kPropGroups) / sizeof(kPropGroups[0]) + sizeof(kKeywordGroups) / sizeof(kKeywordGroups[0]) ==
              kDeCssHashArrays);
// Pins the row count, so adding or dropping a row in this table also means changing the number
// here.
static_assert(sizeof(kGeneralGroup) / sizeof(PropRow) == 37);
static_assert(sizeof(kBorderGroup) / sizeof(PropRow) == 22);

// Hashes the names of a table of either row type. It gets the address of the first row's name and
// steps by the row size in bytes, so one loop serves PropRow and KeywordRow. The result has one
// hash per row in row order, which lets a matching index lead straight back to the row. The caller
// owns the array, and null means the allocation failed.
uint32_t* MakeHashes(DeContext* ctx, const char* const* names, size_t stride, size_t count) {
  // One word more than there are rows is allocated; the loop does not fill the last one.
  auto* out = static_cast<uint32_t*>(zdi_CUtilsMemAlloc(ctx->memory, uint32_t(count + 1), sizeof(uint32_t)));
  if (!out) return nullptr;
  const char* const* p = names;
  for (size_t i = 0; i < count; ++i) {
    out[i] = zdi_CUtilsStrHash(*p);
    // The step is made on a char pointer because stride counts bytes. With rows of 16 bytes the
    // names are read at offsets 0, 16, 32 and so on.
    p = reinterpret_cast<const char* const*>(reinterpret_cast<const char*>(p) + stride);
  }
  return out;
}

// Finds the row of the name in a property group: hash first, name on an equal hash.
DeCssParser FindParser(const DeContext* ctx, int32_t group, const char* name, uint32_t hash) {
  const PropGroup& g = kPropGroups[group];
  const uint32_t* hashes = ctx->cssHandler->hashes[group];
  for (size_t i = 0; i < g.count; ++i)
    if (hashes[i] == hash && std::strcmp(g.rows[i].name, name) == 0) return g.rows[i].parser;
  return nullptr;
}

// An unknown property has no parser and gives 0, so it is skipped without stopping the declaration
// walk.
int32_t RunParser(DeContext* ctx, DeCssParser parser, CSSDeclaration* decl, DeStyle* style) {
  return parser ? parser(ctx, decl, style) : 0;
}

// An existing record is kept, so a later border declaration adds to what earlier ones set. A new
// one is given the style's text colour as it stands at that moment, which makes the order of
// colour and border declarations matter here.
int32_t MakeBorderRecord(DeContext* ctx, DeStyle* style) {
  if (style->border) return 0;
  return deAllocStyleBorder(ctx->memory, style->colour, deZoomed(ctx, zdd_CfgConst4()), 0, style);
}

// The dispatcher of a group: makes the group's sub-record, then runs the row.
int32_t DispatchGroup(DeContext* ctx, int32_t group, CSSDeclaration* decl, DeStyle* style,
                      uint32_t hash) {
  int32_t rc = 0;
  // The record is made before the name is looked up, so even a name with no row, such as
  // "margin-foo", leaves the style with its group's record. Text and wap names need no record here
  // and take the default branch.
  switch (group) {
    case kBackground:
      if (!style->backgroundRecord) rc = deAllocStyleBox(ctx->memory, style);
      break;
    case kList:
      if (!style->listRecord) rc = deAllocStyleList(ctx, style);
      break;
    case kMargin:
      rc = deAllocStyleEdges(ctx->memory, &style->margins);
      break;
    case kPadding:
      rc = deAllocStyleEdges(ctx->memory, &style->paddings);
      break;
    case kOutline:
      rc = deAllocStyleOutline(ctx->memory, style);
      break;
    case kBorder:
      rc = MakeBorderRecord(ctx, style);
      break;
    default:
      break;
  }
  if (rc != 0) return rc;
  rc = RunParser(ctx, FindParser(ctx, group, decl->name, hash), decl, style);
  // Only the list group drops the "not handled" code here; the other groups pass it up through
  // deCssApplyProperty, where it ends the walk.
  if (group == kList && rc == kDeStyleValueNotHandled) rc = 0;
  return rc;
}

// Can give null, so callers test the result before reading from it.
DeStyle* Parent(DeContext* ctx) { return deParentStyle(ctx); }

// The common shape of a keyword property stored in a bit field.
int32_t KeywordBits(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, DeMaskBit bit, int32_t group,
                    uint32_t* word, uint32_t fieldMask, bool notHandled = false) {
  if (deMaskTest(ctx, bit)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent) {
      // Applies word's distance from the start of style to the parent, which spares callers from
      // naming the field twice. A pointer into a sub-record would give a meaningless offset.
      const uint32_t* from =
          reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(parent) +
                                            (reinterpret_cast<char*>(word) - reinterpret_cast<char*>(style)));
      *word = (*word & ~fieldMask) | (*from & fieldMask);
    }
  } else {
    int32_t value = 0;
    if (deCssLookupKeyword(ctx, group, decl->value, &value))
      *word = (*word & ~fieldMask) | (uint32_t(value) & fieldMask);
    else if (notHandled)
      rc = kDeStyleValueNotHandled;
  }
  deMaskMark(ctx, decl, bit);
  return rc;
}

// The common shape of a property of fixed words stored in a bit field.
struct FixedWord {
  const char* word;
  uint32_t value;
};
// Does the work of KeywordBits for lists too short to need hashing: the words are compared one by
// one. word must again point into style. An unknown word changes nothing and still returns 0,
// while the mask step runs in every case that gets past the first test.
template <size_t N>
int32_t FixedBits(DeContext* ctx, CSSDeclaration* decl, DeStyle* style, DeMaskBit bit, uint32_t* word,
                  uint32_t fieldMask, const FixedWord (&words)[N], bool noCase = false) {
  if (deMaskTest(ctx, bit)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent) {
      const uint32_t* from =
          reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(parent) +
                                            (reinterpret_cast<char*>(word) - reinterpret_cast<char*>(style)));
      *word = (*word & ~fieldMask) | (*from & fieldMask);
    }
  } else {
    for (const FixedWord& w : words) {
      if (noCase ? deWordIsNoCase(decl->value, w.word) : deWordIs(decl->value, w.word)) {
        *word = (*word & ~fieldMask) | w.value;
        break;
      }
    }
  }
  deMaskMark(ctx, decl, bit);
  return 0;
}

// Picks the size that relative font sizes count from: the style on the rendering's style stack
// first, then the context's base size if it is not zero, and the style's own size as the last
// resort.
int32_t ParentFontSize(DeContext* ctx, const DeStyle* style) {
  RenderingInfo* ri = deRendering(ctx);
  if (ri && ri->styleStack) return ri->styleStack->style->fontSize;
  if (ctx->baseFontSize != 0) return ctx->baseFontSize;
  return style->fontSize;
}

// With font sizes limited, a size whose "M" reaches the display's right edge is refused.
bool FontSizeRefused(DeContext* ctx, const DeStyle* style, int32_t size) {
  const RenderingInfo* ri = deRendering(ctx);
  if (!ri || !ri->limitFontSize) return false;
  DeStyle probe = *style;
  probe.fontSize = size;
  int32_t width = 0;
  if (deGetFontRelativeLength(nullptr, &probe, ctx, u'M', &width, nullptr) != 0) return false;
  return width >= ctx->view.x + ctx->view.width;
}

// Works out a weight from a word or a number; current is the weight that "bolder" and "lighter"
// start from. understood turns false only for a percentage, and current is then returned
// unchanged.
uint32_t ParseWeight(const char* value, uint32_t current, bool* understood) {
  *understood = true;
  if (deWordIs(value, "normal")) return 400;
  if (deWordIs(value, "bold")) return 700;
  if (deWordIs(value, "bolder")) {
    if (current >= 900) return 900;
    // Steps by 200 below the middle and by 100 above it: 300 becomes 500 and 400 becomes 600, but
    // 500 also becomes 600 and 700 becomes 800.
    return current + 100 < 600 ? current + 200 : current + 100;
  }
  if (deWordIs(value, "lighter")) {
    if (current <= 100) return 100;
    // The mirror of the step upwards: 700 becomes 500, 600 becomes 500 and 400 becomes 300. The
    // test for 100 above keeps the unsigned subtraction from wrapping.
    return current - 100 > 500 ? current - 200 : current - 100;
  }
  if (std::strchr(value, '%')) {
    *understood = false;
    return current;
  }
  // Reads leading digits by hand and ignores what follows them. Digits stop being added once the
  // number reaches 0x10000, so a long run cannot overflow; the result is then capped at 0xFFFF,
  // which fits the 16-bit weight field. A negative number gives 0.
  int64_t v = 0;
  const char* p = value;
  while (*p == ' ') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 0x10000) v = v * 10 + (*p - '0');
  if (negative) v = 0;
  return uint32_t(v > 0xFFFF ? 0xFFFF : v);
}

}  // namespace

// ---- Shared helpers

bool deWordIs(const char* value, const char* word) { return value && std::strcmp(value, word) == 0; }

// Folds only value to lower case, so word must be given in lower case; a capital in it could never
// match. Both strings must end together, so "norm" does not match "normal".
bool deWordIsNoCase(const char* value, const char* word) {
  if (!value) return false;
  for (; *value && *word; ++value, ++word) {
    char c = *value >= 'A' && *value <= 'Z' ? char(*value + 32) : *value;
    if (c != *word) return false;
  }
  return *value == 0 && *word == 0;
}

// Lets a shorthand run a single property's parser on one of its words. The parser's return code
// comes back unchanged, so the caller can tell a word that was not handled and offer it to another
// property.
int32_t deCssApplyWord(DeContext* ctx, DeCssParser parser, const char* name, const char* word,
                       DeStyle* style) {
  // The const is cast away only to fit the struct: name and word may be literals, so a parser run
  // this way must copy the value before cutting it. The priority is 0, so the shorthand's own
  // priority does not reach the parser.
  CSSDeclaration d{const_cast<char*>(name), const_cast<char*>(word), nullptr, 0};
  // The flag is cleared for the call so that the parser reads the given word instead of copying
  // the parent's field, then put back for the rest of the outer declaration.
  const uint8_t inherit = ctx->inheritFlag;
  ctx->inheritFlag = 0;
  const int32_t rc = parser(ctx, &d, style);
  ctx->inheritFlag = inherit;
  return rc;
}

// Gathers the font and colour fields into the smaller struct used with the zdd_MMI layer. It is a
// snapshot: later changes to the style do not show in it.
zdd_MMIStyleHead deStyleHead(const DeStyle* s) {
  zdd_MMIStyleHead h{};
  h.fontSize = s->fontSize;
  h.textColour = s->colour;
  h.backgroundColour = s->backgroundColour;
  h.face = s->fontFace;
  h.weight = s->fontWeight;
  h.zoom = s->zoom;
  h.fontStyle = s->fontStyle;
  h.decoration = s->textDecoration;
  return h;
}

// ---- Handler

int32_t deCssHandlerInit(DeContext* ctx) {
  if (!ctx) return kDeStyleBadArgument;
  // Calling this again is harmless, which lets deCssApplyProperty build the handler on demand.
  if (ctx->cssHandler) return 0;
  // The handler is attached to the context before its arrays are made, so that deCssHandlerDeinit
  // can free whatever already exists if a later array fails. After a failure cssHandler is null
  // again, and a new call starts from the beginning.
  ctx->cssHandler = static_cast<DeCssHandler*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeCssHandler)));
  if (!ctx->cssHandler) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deCssHandlerInit: Memory Error - Len - %d, Size - %d",
            1, int(sizeof(DeCssHandler)));
    return kDeStyleOutOfMemory;
  }
  for (int32_t i = 0; i < int32_t(sizeof(kKeywordGroups) / sizeof(kKeywordGroups[0])); ++i) {
    const KeywordGroup& g = kKeywordGroups[i];
    uint32_t* h = MakeHashes(ctx, &g.rows[0].name, sizeof(KeywordRow), g.count);
    if (!h) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deCssHandlerInit: Error Initializing Hash Value - %d",
              int(i));
      deCssHandlerDeinit(ctx);
      return kDeStyleOutOfMemory;
    }
    ctx->cssHandler->hashes[kFirstKeywordArray + i] = h;
  }
  for (int32_t i = 0; i < kFirstKeywordArray; ++i) {
    const PropGroup& g = kPropGroups[i];
    uint32_t* h = MakeHashes(ctx, &g.rows[0].name, sizeof(PropRow), g.count);
    if (!h) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCssHandlerInit: Error Initializing Property Hash Value - %x", unsigned(-kDeStyleOutOfMemory));
      deCssHandlerDeinit(ctx);
      return kDeStyleOutOfMemory;
    }
    ctx->cssHandler->hashes[i] = h;
  }
  return 0;
}

// Does nothing on a null context or when no handler exists. Clearing the pointer afterwards makes
// a second call harmless and lets the next property build a new handler.
void deCssHandlerDeinit(DeContext* ctx) {
  if (!ctx || !ctx->cssHandler) return;
  for (uint32_t*& h : ctx->cssHandler->hashes) {
    zdi_CUtilsMemFree(ctx->memory, h);
    h = nullptr;
  }
  zdi_CUtilsMemFree(ctx->memory, ctx->cssHandler);
  ctx->cssHandler = nullptr;
}

// Returns 1 on a match and 0 otherwise. out is written only on a match, so callers preset it. The
// comparison is case-sensitive, and group must be one of the keyword arrays, 9 to 20.
int32_t deCssLookupKeyword(DeContext* ctx, int32_t group, const char* value, int32_t* out) {
  if (!ctx || !ctx->cssHandler || !value || group < kFirstKeywordArray || group >= kDeCssHashArrays) return 0;
  const KeywordGroup& g = kKeywordGroups[group - kFirstKeywordArray];
  const uint32_t hash = zdi_CUtilsStrHash(value);
  const uint32_t* hashes = ctx->cssHandler->hashes[group];
  for (size_t i = 0; i < g.count; ++i) {
    if (hashes[i] == hash && std::strcmp(g.rows[i].name, value) == 0) {
      *out = g.rows[i].value;
      return 1;
    }
  }
  return 0;
}

// Unlike deCssLookupKeyword it writes code on a miss too. Since "none" is also 0, only the return
// value tells a known "none" from an unknown word.
int32_t deCssLookupBorderStyle(DeContext* ctx, const char* value, int32_t* code) {
  int32_t v = 0;
  const int32_t found = deCssLookupKeyword(ctx, kDeKwBorderStyle, value, &v);
  *code = found ? v : 0;
  return found;
}

// Returns 1 for any word it knows, even when the mask or a missing background record keeps it from
// being stored. A caller splitting a shorthand can thus count the word as used. It does not mark
// the mask itself.
int32_t deCssLookupBackgroundRepeat(DeContext* ctx, const char* value, DeStyle* style) {
  int32_t v = 0;
  if (!deCssLookupKeyword(ctx, kDeKwBackgroundRepeat, value, &v)) return 0;
  if (!deMaskTest(ctx, kDeMaskBackgroundRepeat) && style->backgroundRecord) style->backgroundRecord->repeat = v;
  return 1;
}

int32_t deCssApplyProperty(DeContext* ctx, CSSDeclaration* decl, DeStyle* style) {
  if (!ctx || !decl || !style || !decl->name || !decl->value) return kDeStyleBadArgument;
  if (!ctx->cssHandler) {
    const int32_t rc = deCssHandlerInit(ctx);
    if (rc != 0) return rc;
  }
  const char* name = decl->name;
  // Hashed once and passed on, since the group arrays are built with the same hash function.
  const uint32_t hash = zdi_CUtilsStrHash(name);
  if (DeCssParser p = FindParser(ctx, kGeneral, name, hash)) {
    const int32_t rc = p(ctx, decl, style);
    // A value the parser did not take is no error at this level, so the remaining declarations
    // still get their turn.
    return rc == kDeStyleValueNotHandled ? 0 : rc;
  }
  struct Pick {
    const char* word;
    int32_t group;
  };
  // Tried from first to last, and the first word found anywhere in the name decides the group. The
  // word need not be at the start: "-wap-marquee-loop" is picked by "wap".
  static constexpr Pick kPicks[] = {{"background", kBackground}, {"list", kList},       {"margin", kMargin},
                                    {"padding", kPadding},       {"outline", kOutline}, {"border", kBorder},
                                    {"text", kText},             {"wap", kWap}};
  for (const Pick& pick : kPicks)
    if (std::strstr(name, pick.word)) return DispatchGroup(ctx, pick.group, decl, style, hash);
  if (std::strcmp(name, "-kv-halign") == 0) return deCssPropKvHalign(ctx, decl, style);
  return 0;
}

// ---- Value copies and tokens

char* deCssCopyValue(DeContext* ctx, const CSSDeclaration* decl, int32_t* owned) {
  *owned = 0;
  if (!decl || !decl->value) return nullptr;
  const size_t length = std::strlen(decl->value);
  // A shorthand hands words of its own copy to parsers that copy again: a
  // value that already lies in the scratch buffer is copied elsewhere.
  const bool inScratch = decl->value >= ctx->scratch && decl->value < ctx->scratch + sizeof ctx->scratch;
  if (length < sizeof ctx->scratch && !inScratch) {
    std::memcpy(ctx->scratch, decl->value, length + 1);
    return ctx->scratch;
  }
  char* copy = zdi_CUtilsStrDup(ctx->memory, decl->value);
  if (copy) *owned = 1;
  return copy;
}

void deCssFreeValue(DeContext* ctx, char* copy, int32_t owned) {
  if (!copy) return;
  if (owned) zdi_CUtilsMemFree(ctx->memory, copy);
}

// Cuts the next word out of a writable string and moves position to the one after it. Spaces
// inside parentheses do not split, so "url(a b) red" gives "url(a b)" and then "red". Returns null
// once only spaces are left.
char* deCssNextToken(char** position) {
  if (!position || !*position) return nullptr;
  char* p = *position;
  while (*p == ' ') ++p;
  if (*p == 0) {
    *position = p;
    return nullptr;
  }
  char* token = p;
  int depth = 0;
  for (; *p; ++p) {
    // An unclosed parenthesis keeps depth above 0, so the token runs to the end of the string. A
    // stray closing one is ignored and cannot push depth below 0.
    if (*p == '(') ++depth;
    else if (*p == ')' && depth > 0) --depth;
    else if (*p == ' ' && depth == 0) break;
  }
  if (*p == ' ') {
    *p++ = 0;
    while (*p == ' ') ++p;
  }
  *position = p;
  return token;
}

// ---- Declaration walks

int32_t deApplyStyleDeclarations(DeContext* ctx, CSSDeclaration* list, DeStyle* style) {
  if (!ctx || !list || !list->name || !list->value) return kDeStyleBadArgument;
  for (CSSDeclaration* d = list; d; d = d->next) {
    if (!d->name || !d->value) continue;
    const bool inherit = std::strcmp(d->value, "inherit") == 0;
    int32_t rc = 0;
    // Without a rendering there is no parent to copy from, so the declaration is dropped before it
    // can touch the mask.
    if (inherit && !deRendering(ctx)) continue;
    ctx->inheritFlag = inherit ? 1 : 0;
    rc = deCssApplyProperty(ctx, d, style);
    // Cleared before the return code is tested, so an early return cannot leave the flag set for
    // the next caller.
    ctx->inheritFlag = 0;
    if (rc != 0) return rc;
  }
  return 0;
}

// Cuts text in place, writing terminators over the semicolons and colons, so it must be writable
// and cannot be parsed a second time. "color: red; ; width: 10px" applies two properties and skips
// the blank piece. Every declaration gets the same priority.
int32_t deParseStyleAttribute(DeContext* ctx, char* text, uint32_t priority, DeStyle* style) {
  if (!ctx || !text || !style) return kDeStyleBadArgument;
  char* p = text;
  while (*p) {
    char* piece = p;
    char* end = std::strchr(p, ';');
    if (end) {
      *end = 0;
      p = end + 1;
    } else {
      p += std::strlen(p);
    }
    while (*piece == ' ' || *piece == '\t' || *piece == '\n' || *piece == '\r') ++piece;
    if (*piece == 0) continue;
    // Only the first colon separates name from value, so later colons stay part of the value. A
    // piece without a colon is skipped.
    char* colon = std::strchr(piece, ':');
    if (!colon) continue;
    *colon = 0;
    char* name = zdi_CUtilsStrTrim(piece);
    char* value = zdi_CUtilsStrTrim(colon + 1);
    // This walk never sets inheritFlag, so "inherit" is skipped here; a parser would take it for
    // an ordinary word.
    if (!name || !value || *value == 0 || std::strcmp(value, "inherit") == 0) continue;
    CSSDeclaration d{name, value, nullptr, priority};
    const int32_t rc = deCssApplyProperty(ctx, &d, style);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- General keyword parsers

DE_CSS_PARSER(deCssPropClear) {
  return KeywordBits(ctx, decl, style, kDeMaskClear, kDeKwClear, &style->layoutBits, kDeClearMask);
}

DE_CSS_PARSER(deCssPropDisplay) {
  if (deMaskTest(ctx, kDeMaskDisplay)) return 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) deStyleSetDisplay(style, deStyleDisplay(parent));
  } else {
    int32_t value = 0;
    if (deCssLookupKeyword(ctx, kDeKwDisplay, decl->value, &value)) {
      // The table values already carry the display shift, so they go straight into layoutBits
      // without deStyleSetDisplay.
      style->layoutBits = (style->layoutBits & ~kDeDisplayMask) | (uint32_t(value) & kDeDisplayMask);
    } else if (deWordIsNoCase(decl->value, "-wap-marquee")) {
      deStyleSetDisplay(style, kDeDisplayBlock);
      deCssSetMarqueeDefaults(style);
    }
  }
  deMaskMark(ctx, decl, kDeMaskDisplay);
  return 0;
}

// Overwrites all five fields whatever they held, so marquee settings stored in them earlier do not
// survive a later "display: -wap-marquee".
void deCssSetMarqueeDefaults(DeStyle* style) {
  style->marqueeBehaviour = 3;
  style->marqueeLoop = 1;
  style->marqueeDirection = 0;
  style->marqueeSpeed = 1;
  style->marqueeWork = 0;
}

DE_CSS_PARSER(deCssPropFontStretch) {
  (void)style;
  int32_t value = 0;
  deCssLookupKeyword(ctx, kDeKwFontStretch, decl->value, &value);
  return 0;
}

// An unknown word returns "not handled" and leaves the style alone. deCssApplyProperty turns that
// code into 0, but a caller using deCssApplyWord sees it.
DE_CSS_PARSER(deCssPropFontStyle) {
  if (deMaskTest(ctx, kDeMaskFontStyle)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->fontStyle = parent->fontStyle;
  } else {
    int32_t value = 0;
    if (deCssLookupKeyword(ctx, kDeKwFontStyle, decl->value, &value))
      style->fontStyle = value;
    else
      rc = kDeStyleValueNotHandled;
  }
  deMaskMark(ctx, decl, kDeMaskFontStyle);
  return rc;
}

DE_CSS_PARSER(deCssPropFontSize) {
  if (deMaskTest(ctx, kDeMaskFontSize)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->fontSize = parent->fontSize;
  } else {
    RenderingInfo* ri = deRendering(ctx);
    int32_t value = 0;
    // Held in 64 bits so that adding an offset to a large size cannot overflow before
    // deClampLength brings it into range.
    int64_t size = 0;
    bool have = false;
    if (deCssLookupKeyword(ctx, kDeKwFontSize, decl->value, &value)) {
      if (deWordIs(decl->value, "smaller") || deWordIs(decl->value, "larger")) {
        const bool quirks = ctx->currentPage && !ctx->currentPage->strict;
        // Relative to the style's present size. From 16, "smaller" gives 13 and "larger" gives 22
        // on a strict page; on a page that is not strict both come out 2 higher, 15 and 24.
        size = int64_t(style->fontSize) + value + (quirks ? 2 : 0);
        have = true;
      } else if (ri) {
        size = int64_t(ri->rootFontSize) + value;
        have = true;
      }
    } else if (deWordIsNoCase(decl->value, "normal")) {
      rc = kDeStyleValueNotHandled;
    } else {
      // The length is parsed against a copy carrying the parent's font size, so a size relative to
      // the font counts from the parent and not from the size this property is about to replace.
      DeStyle probe = *style;
      probe.fontSize = ParentFontSize(ctx, style);
      int32_t px = 0;
      rc = deParseLength(decl->value, 0, &probe, ctx, &px);
      size = px;
      have = rc == 0;
    }
    if (have) {
      // A result below 1 is reported as not handled. A size turned down by FontSizeRefused just
      // keeps the old one and returns 0.
      const int32_t clamped = deClampLength(ctx, size);
      if (clamped >= 1 && !FontSizeRefused(ctx, style, clamped))
        style->fontSize = clamped;
      else if (clamped < 1)
        rc = kDeStyleValueNotHandled;
    } else if (rc == 0) {
      rc = 0;
    }
  }
  deMaskMark(ctx, decl, kDeMaskFontSize);
  return rc;
}

DE_CSS_PARSER(deCssPropFontFamily) {
  if (deMaskTest(ctx, kDeMaskFontFamily)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->fontFace = parent->fontFace;
  } else {
    int32_t owned = 0;
    // A copy is needed because the commas are overwritten below, and decl->value must stay whole
    // for later use.
    char* copy = deCssCopyValue(ctx, decl, &owned);
    if (!copy) {
      rc = kDeStyleOutOfMemory;
    } else {
      char* name = copy;
      while (name) {
        char* comma = std::strchr(name, ',');
        if (comma) *comma = 0;
        int32_t index = -1;
        // The first family that is available wins; 0 means found here, and index is then valid.
        // Each name is passed just as it lies between the commas. If none is available, the style
        // keeps its face and the call still returns 0.
        if (zdd_MMIIsFontAvailable(ctx->ownerWindow, name, 0, &index) == 0) {
          style->fontFace = index;
          break;
        }
        name = comma ? comma + 1 : nullptr;
      }
      deCssFreeValue(ctx, copy, owned);
    }
  }
  deMaskMark(ctx, decl, kDeMaskFontFamily);
  return rc;
}

DE_CSS_PARSER(deCssPropFontSizeAdjust) {
  if (deMaskTest(ctx, kDeMaskFontSizeAdjust)) return 0;
  int32_t rc = 0;
  DeStyle* parent = Parent(ctx);
  if (ctx->inheritFlag) {
    if (parent) style->fontSize = parent->fontSize;
  } else if (!deWordIs(decl->value, "none")) {
    char* end = nullptr;
    const float a = std::strtof(decl->value, &end);
    int32_t h = 0;
    rc = deGetFontRelativeLength(nullptr, parent ? parent : style, ctx, u'x', nullptr, &h);
    const float s = float(style->fontSize);
    const float r = h != 0 ? s / float(h) : s;
    // a == a is false only for NaN, which strtof returns for the text "nan".
    if (rc == 0 && r > 0 && a == a) {
      const double size = double(a / r * s);
      // The size is bounded while still a double, because converting one too large for the integer
      // type is undefined. An infinite factor ends up at 1e9 this way.
      const int64_t bounded = size > 1e9 ? int64_t(1e9) : size < -1e9 ? int64_t(-1e9) : int64_t(size);
      const int32_t v = deClampLength(ctx, bounded);
      if (v >= 1) style->fontSize = v;
    }
  }
  deMaskMark(ctx, decl, kDeMaskFontSizeAdjust);
  return rc;
}

DE_CSS_PARSER(deCssPropFontVariant) {
  if (deMaskTest(ctx, kDeMaskFontVariant)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->textBits = (style->textBits & ~kDeSmallCaps) | (parent->textBits & kDeSmallCaps);
  } else if (deWordIs(decl->value, "small-caps")) {
    style->textBits |= kDeSmallCaps;
  } else if (deWordIs(decl->value, "normal")) {
    style->textBits &= ~kDeSmallCaps;
  } else {
    rc = kDeStyleValueNotHandled;
  }
  deMaskMark(ctx, decl, kDeMaskFontVariant);
  return rc;
}

DE_CSS_PARSER(deCssPropFontWeight) {
  if (deMaskTest(ctx, kDeMaskFontWeight)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->fontWeight = parent->fontWeight;
  } else {
    bool understood = true;
    // "bolder" and "lighter" start from the weight already in this style, not from a fresh look at
    // the parent.
    const uint32_t w = ParseWeight(decl->value, style->fontWeight, &understood);
    if (understood)
      style->fontWeight = uint16_t(w);
    else
      rc = kDeStyleValueNotHandled;
  }
  deMaskMark(ctx, decl, kDeMaskFontWeight);
  return rc;
}

DE_CSS_PARSER(deCssPropLetterSpacing) {
  if (deMaskTest(ctx, kDeMaskLetterSpacing)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->letterSpacing = parent->letterSpacing;
  } else if (deWordIs(decl->value, "normal")) {
    style->letterSpacing = 0;
  } else {
    int32_t v = 0;
    rc = deParseLength(decl->value, 0, style, ctx, &v);
    style->letterSpacing = v;
  }
  deMaskMark(ctx, decl, kDeMaskLetterSpacing);
  return rc;
}

DE_CSS_PARSER(deCssPropLineHeight) {
  if (deMaskTest(ctx, kDeMaskLineHeight)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->lineHeight = parent->lineHeight;
  } else if (ctx->lineHeightSwitch) {
    if (deWordIs(decl->value, "normal")) {
      style->lineHeight = 0;
    } else {
      int32_t v = 0;
      rc = deParseLength(decl->value, 2, style, ctx, &v);
      // 0 stands for "normal" in this field, so a parsed height below 1 is not stored and the
      // earlier one stays.
      if (rc == 0 && v >= 1) style->lineHeight = v;
    }
  }
  deMaskMark(ctx, decl, kDeMaskLineHeight);
  return rc;
}

DE_CSS_PARSER(deCssPropListStyleType) {
  if (deMaskTest(ctx, kDeMaskListStyleType)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    // Both records must exist; otherwise the style keeps its own type.
    if (parent && parent->listRecord && style->listRecord) style->listRecord->type = parent->listRecord->type;
  } else {
    int32_t value = 0;
    if (deCssLookupKeyword(ctx, kDeKwListStyleType, decl->value, &value)) {
      // DispatchGroup has normally made the record already. It is made here for callers that run
      // this parser directly.
      rc = style->listRecord ? 0 : deAllocStyleList(ctx, style);
      if (rc == 0) style->listRecord->type = value;
    } else {
      rc = kDeStyleValueNotHandled;
    }
  }
  deMaskMark(ctx, decl, kDeMaskListStyleType);
  return rc;
}

DE_CSS_PARSER(deCssPropMarkerOffset) {
  if (deMaskTest(ctx, kDeMaskMarkerOffset)) return 0;
  int32_t rc = 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->markerOffset = parent->markerOffset;
  } else if (deWordIs(decl->value, "auto")) {
    // "auto" is stored as 0, so it cannot be told from an offset of zero.
    style->markerOffset = 0;
  } else {
    int32_t v = 0;
    rc = deParseLength(decl->value, 1, style, ctx, &v);
    style->markerOffset = v;
  }
  deMaskMark(ctx, decl, kDeMaskMarkerOffset);
  return rc;
}

DE_CSS_PARSER(deCssPropOrphans) {
  if (deMaskTest(ctx, kDeMaskOrphans)) return 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) style->orphans = parent->orphans;
  } else {
    const char* p = decl->value;
    while (*p == ' ') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Digits stop being added once v reaches INT32_MAX, so v stays far inside 64 bits, and the
    // result is then capped. The sign is kept: "-2" stores -2. Text without digits stores 0.
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (v < INT32_MAX) v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;
    style->orphans = int32_t(negative ? -v : v);
  }
  deMaskMark(ctx, decl, kDeMaskOrphans);
  return 0;
}

DE_CSS_PARSER(deCssPropOverflow) {
  static constexpr FixedWord kWords[] = {
      {"visible", 0}, {"hidden", 0x2000000}, {"scroll", 0x4000000}, {"auto", 0x6000000}};
  return FixedBits(ctx, decl, style, kDeMaskOverflow, &style->layoutBits, kDeOverflowMask, kWords);
}

DE_CSS_PARSER(deCssPropPosition) {
  static constexpr FixedWord kWords[] = {
      {"static", 0}, {"relative", 0x1000}, {"absolute", 0x2000}, {"fixed", 0x3000}};
  return FixedBits(ctx, decl, style, kDeMaskPosition, &style->textBits, kDePositionMask, kWords);
}

DE_CSS_PARSER(deCssPropEmptyCells) {
  // The table record comes before the mask test, since every branch below writes through it. A
  // settled property therefore still leaves the style with a table record.
  if (!style->tableRecord && deAllocStyleTable(ctx->memory, style) != 0) return kDeStyleOutOfMemory;
  if (deMaskTest(ctx, kDeMaskEmptyCells)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->tableRecord) style->tableRecord->emptyCellsHide = parent->tableRecord->emptyCellsHide;
  } else if (deWordIs(decl->value, "show")) {
    style->tableRecord->emptyCellsHide = 0;
  } else if (deWordIs(decl->value, "hide")) {
    style->tableRecord->emptyCellsHide = 1;
  }
  deMaskMark(ctx, decl, kDeMaskEmptyCells);
  return 0;
}

DE_CSS_PARSER(deCssPropTableLayout) {
  if (!style->tableRecord && deAllocStyleTable(ctx->memory, style) != 0) return kDeStyleOutOfMemory;
  if (deMaskTest(ctx, kDeMaskTableLayout)) return 0;
  if (ctx->inheritFlag) {
    DeStyle* parent = Parent(ctx);
    if (parent && parent->tableRecord) style->tableRecord->fixedLayout = parent->tableRecord->fixedLayout;
  } else if (deWordIs(decl->value, "fixed")) {
    style->tableRecord->fixedLayout = 1;
  } else if (deWordIs(decl->value, "auto")) {
    style->tableRecord->fixedLayout = 0;
  }
  deMaskMark(ctx, decl, kDeMaskTableLayout);
  return 0;
}

DE_CSS_PARSER(deCssPropFloat) {
  if (deMaskTest(ctx, kDeMaskFloat)) return 0;
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx)) {
      // Inheriting copies the alignment bits along with the float bits, so a parent's "-kv-halign"
      // comes too. The words below change the float bits only.
      const uint32_t bits = kDeFloatMask | kDeAlignMask;
      style->layoutBits = (style->layoutBits & ~bits) | (parent->layoutBits & bits);
    }
  } else if (deWordIs(decl->value, "left")) {
    style->layoutBits = (style->layoutBits & ~kDeFloatMask) | kDeFloatLeft;
  } else if (deWordIs(decl->value, "right")) {
    style->layoutBits = (style->layoutBits & ~kDeFloatMask) | kDeFloatRight;
  } else if (deWordIs(decl->value, "none")) {
    style->layoutBits &= ~kDeFloatMask;
  }
  deMaskMark(ctx, decl, kDeMaskFloat);
  return 0;
}

DE_CSS_PARSER(deCssPropVerticalAlign) {
  // Only the words of the table are understood. A length or percentage leaves the bits alone and
  // returns 0.
  return KeywordBits(ctx, decl, style, kDeMaskVerticalAlign, kDeKwVerticalAlign, &style->layoutBits, kDeVAlignMask);
}

DE_CSS_PARSER(deCssPropTextAlign) {
  return KeywordBits(ctx, decl, style, kDeMaskTextAlign, kDeKwTextAlign, &style->textBits, kDeTextAlignMask);
}

DE_CSS_PARSER(deCssPropTextTransform) {
  return KeywordBits(ctx, decl, style, kDeMaskTextTransform, kDeKwTextTransform, &style->textBits, kDeTransformMask);
}

// Has no mask bit, so unlike the other parsers it neither tests nor marks one: the last
// declaration wins whatever its priority.
DE_CSS_PARSER(deCssPropKvHalign) {
  if (ctx->inheritFlag) {
    if (DeStyle* parent = Parent(ctx))
      style->layoutBits = (style->layoutBits & ~kDeAlignMask) | (parent->layoutBits & kDeAlignMask);
    return 0;
  }
  int32_t value = 0;
  // The value is ored in unmasked, so the codes 1 to 3 in kHalignKw must lie within kDeAlignMask.
  // An unknown word leaves the alignment as it was.
  if (deCssLookupKeyword(ctx, kDeKwHalign, decl->value, &value))
    style->layoutBits = (style->layoutBits & ~kDeAlignMask) | uint32_t(value);
  return 0;
}
