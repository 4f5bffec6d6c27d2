// Colour and length values of CSS declarations and presentational attributes.
//
// Colours: "transparent" and rgb() are found anywhere in the text, "#" forms
// by their length, names through two tables searched by substring (a base
// name selects its group of variants, so "lightgray", which no table holds,
// is found as gray). Lengths: the unit is found by substring in a fixed
// order, the number read as a decimal with an optional fraction, and the
// pixel value formed in double precision and saturated into the length
// bounds before it becomes an integer, so no page can overflow a field.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "zdd_config.h"
#include "zdd_mmi.h"

namespace {

// Names must be written in lower case, because EqualNoCase folds the page's text and not the
// table's side.
struct ColourRow {
  const char* name;
  uint8_t r, g, b;
};

// clang-format off
constexpr ColourRow kAqua[] = {{"mediumaquamarine", 102, 205, 170}, {"aquamarine", 127, 255, 212},
                               {"aqua", 0, 255, 255}};
constexpr ColourRow kBlack[] = {{"black", 0, 0, 0}};
// "skyblue" stands before "deepskyblue" and "lightskyblue", which contain it. They still get their
// own rows because deCssGetNamedColor compares whole names before it tries substrings.
constexpr ColourRow kBlue[] = {
    {"skyblue", 135, 206, 235}, {"darkblue", 0, 0, 139}, {"aliceblue", 240, 248, 255},
    {"cadetblue", 95, 158, 160}, {"lightblue", 173, 216, 230}, {"royalblue", 65, 105, 225},
    {"slateblue", 106, 90, 205}, {"steelblue", 70, 130, 180}, {"activeblue", 0xf0, 0xf8, 0xff},
    {"blueviolet", 138, 43, 226}, {"dodgerblue", 30, 144, 255}, {"mediumblue", 0, 0, 205},
    {"powderblue", 176, 224, 230}, {"deepskyblue", 0, 191, 255}, {"midnightblue", 25, 25, 112},
    {"lightskyblue", 135, 206, 250}, {"darkslateblue", 72, 61, 139},
    {"cornflowerblue", 100, 149, 237}, {"lightsteelblue", 176, 196, 222},
    {"mediumslateblue", 123, 104, 238}, {"blue", 0, 0, 255}};
constexpr ColourRow kBrown[] = {{"rosybrown", 188, 143, 143}, {"sandybrown", 244, 164, 96},
                                {"saddlebrown", 139, 69, 19}, {"brown", 165, 42, 42}};
constexpr ColourRow kCoral[] = {{"coral", 255, 127, 80}, {"lightcoral", 240, 128, 128}};
constexpr ColourRow kCyan[] = {{"darkcyan", 0, 139, 139}, {"lightcyan", 224, 255, 255},
                               {"cyan", 0, 255, 255}};
constexpr ColourRow kGold[] = {{"palegoldenrod", 238, 232, 170}, {"darkgoldenrod", 184, 134, 11},
                               {"lightgoldenrodyellow", 250, 250, 210},
                               {"goldenrod", 218, 165, 32}, {"gold", 255, 215, 0}};
// Serves both spellings: kGroups lists this table under "gray" and again under "grey", so it needs
// a plain row for each of the two.
constexpr ColourRow kGray[] = {
    {"dimgray", 105, 105, 105}, {"darkgray", 169, 169, 169}, {"lightgrey", 211, 211, 211},
    {"darkslategray", 47, 79, 79}, {"lightslategray", 119, 136, 153},
    {"slategray", 112, 128, 144}, {"gray", 128, 128, 128}, {"grey", 128, 128, 128}};
// Both "yellowgreen" and "greenyellow" belong here and not in kYellow, since the text is tested
// for "green" first.
constexpr ColourRow kGreen[] = {
    {"darkgreen", 0, 100, 0}, {"limegreen", 50, 205, 50}, {"lawngreen", 124, 252, 0},
    {"palegreen", 152, 251, 152}, {"lightgreen", 144, 238, 144}, {"yellowgreen", 154, 205, 50},
    {"greenyellow", 173, 255, 47}, {"forestgreen", 34, 139, 34}, {"darkseagreen", 143, 188, 143},
    {"lightseagreen", 32, 178, 170}, {"darkolivegreen", 85, 107, 47},
    {"mediumseagreen", 60, 179, 113}, {"mediumspringgreen", 0, 250, 154},
    {"seagreen", 46, 139, 87}, {"springgreen", 0, 255, 127}, {"green", 0, 128, 0}};
constexpr ColourRow kKhaki[] = {{"darkkhaki", 189, 183, 107}, {"khaki", 240, 230, 140}};
constexpr ColourRow kLavender[] = {{"lavenderblush", 255, 240, 245}, {"lavender", 230, 230, 250}};
constexpr ColourRow kMagenta[] = {{"darkmagenta", 139, 0, 139}, {"magenta", 255, 0, 255}};
constexpr ColourRow kOlive[] = {{"olivedrab", 107, 142, 35}, {"olive", 128, 128, 0}};
constexpr ColourRow kOrange[] = {{"orangered", 255, 69, 0}, {"darkorange", 255, 140, 0},
                                 {"orange", 255, 165, 0}};
constexpr ColourRow kOrchid[] = {{"darkorchid", 153, 50, 204}, {"mediumorchid", 186, 85, 211},
                                 {"orchid", 218, 112, 214}};
constexpr ColourRow kPink[] = {{"hotpink", 255, 105, 180}, {"deeppink", 255, 20, 147},
                               {"darkpink", 0xff, 0x14, 0x93}, {"lightpink", 255, 182, 193},
                               {"pink", 255, 192, 203}};
constexpr ColourRow kPurple[] = {{"mediumpurple", 147, 112, 219}, {"purple", 128, 0, 128}};
constexpr ColourRow kRed[] = {{"darkred", 139, 0, 0}, {"indianred", 205, 92, 92},
                              {"palevioletred", 219, 112, 147}, {"mediumvioletred", 199, 21, 133},
                              {"violetred", 0xd0, 0x20, 0x90}, {"red", 255, 0, 0}};
constexpr ColourRow kSalmon[] = {{"darksalmon", 233, 150, 122}, {"lightsalmon", 255, 160, 122},
                                 {"salmon", 250, 128, 114}};
constexpr ColourRow kTurquoise[] = {{"darkturquoise", 0, 206, 209}, {"paleturquoise", 175, 238, 238},
                                    {"mediumturquoise", 72, 209, 204}, {"turquoise", 64, 224, 208}};
constexpr ColourRow kViolet[] = {{"darkviolet", 148, 0, 211}, {"violet", 238, 130, 238}};
constexpr ColourRow kWhite[] = {{"ghostwhite", 248, 248, 255}, {"whitesmoke", 245, 245, 245},
                                {"floralwhite", 255, 250, 240}, {"navajowhite", 255, 222, 173},
                                {"antiquewhite", 250, 235, 215}, {"white", 255, 255, 255}};
constexpr ColourRow kYellow[] = {{"lightyellow", 255, 255, 224}, {"yellow", 255, 255, 0}};

// Reached when the text contains no base name of kGroups. A new name that contains a base word,
// such as one ending in "red", would not be found here and must go into that group's table. No
// name in this table contains another, so the order of rows does not matter; keep it so, or put
// the longer name first.
constexpr ColourRow kPlain[] = {
    {"azure", 240, 255, 255}, {"beige", 245, 245, 220}, {"bisque", 255, 228, 196},
    {"blanchedalmond", 255, 235, 205}, {"burlywood", 222, 184, 135}, {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30}, {"cornsilk", 255, 248, 220}, {"crimson", 220, 20, 60},
    {"feldspar", 0xd1, 0x92, 0x75}, {"firebrick", 178, 34, 34}, {"fuchsia", 255, 0, 255},
    {"gainsboro", 220, 220, 220}, {"honeydew", 240, 255, 240}, {"indigo", 75, 0, 130},
    {"ivory", 255, 255, 240}, {"lemonchiffon", 255, 250, 205}, {"lime", 0, 255, 0},
    {"linen", 250, 240, 230}, {"maroon", 128, 0, 0}, {"mintcream", 245, 255, 250},
    {"mistyrose", 255, 228, 225}, {"moccasin", 255, 228, 181}, {"navy", 0, 0, 128},
    {"oldlace", 253, 245, 230}, {"papayawhip", 255, 239, 213}, {"peachpuff", 255, 218, 185},
    {"peru", 205, 133, 63}, {"plum", 221, 160, 221}, {"seashell", 255, 245, 238},
    {"sienna", 160, 82, 45}, {"silver", 192, 192, 192}, {"snow", 255, 250, 250},
    {"tan", 210, 180, 140}, {"teal", 0, 128, 128}, {"thistle", 216, 191, 216},
    {"tomato", 255, 99, 71}, {"wheat", 245, 222, 179}};
// clang-format on

struct ColourGroup {
  const char* base;
  const ColourRow* rows;
  size_t count;
};
// Takes the row count from the array type, so it cannot drift from the table when rows are added.
template <size_t N>
constexpr ColourGroup Group(const char* base, const ColourRow (&rows)[N]) {
  return {base, rows, N};
}
// The order decides which table a name with two base words is looked up in, because the first base
// found wins. "orangered" is in kOrange as orange precedes red, "palevioletred" in kRed as red
// precedes violet, and "lightgoldenrodyellow" in kGold as gold precedes yellow. Moving a group
// means moving such rows with it.
constexpr ColourGroup kGroups[] = {
    Group("aqua", kAqua),         Group("black", kBlack),     Group("blue", kBlue),
    Group("brown", kBrown),       Group("coral", kCoral),     Group("cyan", kCyan),
    Group("gold", kGold),         Group("gray", kGray),       Group("grey", kGray),
    Group("green", kGreen),       Group("khaki", kKhaki),     Group("lavender", kLavender),
    Group("magenta", kMagenta),   Group("olive", kOlive),     Group("orange", kOrange),
    Group("orchid", kOrchid),     Group("pink", kPink),       Group("purple", kPurple),
    Group("red", kRed),           Group("salmon", kSalmon),   Group("turquoise", kTurquoise),
    Group("violet", kViolet),     Group("white", kWhite),     Group("yellow", kYellow)};

uint32_t RowColour(const ColourRow& row) { return zdd_MMIMakeColour(row.r, row.g, row.b); }

// The loop ends at the shorter string, and the last comparison succeeds when both ended together,
// so a mere prefix is not equal.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

bool Contains(const char* text, const char* word) { return zdi_CUtilsStrFindNoCase(text, word) != nullptr; }

// A character that is no hex digit counts as 0, so callers that must reject such text test it with
// IsHex first.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Up to three digits are taken one per component and multiplied by 17, which doubles the digit:
// "#f80" gives 255, 136, 0, the same as "#ff8800", read in pairs. A space ends the reading, and
// components not reached stay 0.
uint32_t HexColour(const char* text) {
  if (*text == '#') ++text;
  size_t length = std::strlen(text);
  uint32_t c[3] = {0, 0, 0};
  int n = 0;
  if (length < 4) {
    for (size_t i = 0; i < length && n < 3 && text[i] != ' '; ++i) c[n++] = uint32_t(HexDigit(text[i]) * 17);
  } else {
    for (size_t i = 0; i + 2 <= length && n < 3 && text[i] != ' ' && text[i + 1] != ' '; i += 2)
      c[n++] = uint32_t(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
  }
  return zdd_MMIMakeColour(c[0], c[1], c[2]);
}

// A decimal integer at the start of text (spaces and a sign allowed),
// saturated; *digits tells whether any digit was read.
int64_t ReadInt(const char* text, bool* digits = nullptr) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // The sign is consumed in either case, and "+" leaves negative false.
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  int64_t v = 0;
  bool any = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    any = true;
    // Once v reaches 2^40 further digits are skipped, so it stays near 10^13 at most and the
    // multiplication cannot overflow however long the number is.
    if (v < (int64_t(1) << 40)) v = v * 10 + (*text - '0');
  }
  if (digits) *digits = any;
  return negative ? -v : v;
}

int64_t ReadHexInt(const char* text) {
  while (*text == ' ') ++text;
  int64_t v = 0;
  // Same bound as in ReadInt, with 16 as the factor. No sign is accepted, and a first character
  // that is no hex digit gives 0.
  for (; IsHex(*text); ++text)
    if (v < (int64_t(1) << 40)) v = v * 16 + HexDigit(*text);
  return v;
}

uint32_t RgbColour(const char* text) {
  // One percent sign anywhere makes the whole triple percentages; the components are not judged
  // one by one.
  const bool percent = std::strchr(text, '%') != nullptr;
  const char* p = std::strchr(text, '(');
  uint32_t c[3] = {0, 0, 0};
  if (p) {
    ++p;
    for (int n = 0; n < 3 && *p && *p != ')'; ++n) {
      // At most five characters of a component are read.
      char piece[6] = {};
      int k = 0;
      const char* q = p;
      while (*q && *q != ',' && *q != ')') {
        // Spaces count towards the five characters. The sixth byte of piece stays zero and ends
        // the string, while q runs on to the separator so that an overlong component does not
        // spill into the next.
        if (k < 5) piece[k++] = *q;
        ++q;
      }
      int64_t v = ReadInt(piece);
      // A decimal reading of 0 is tried again as hex: "ff" has no decimal digits and becomes 255,
      // while a real "0" stays 0.
      if (v == 0) v = ReadHexInt(piece);
      if (v < 0) v = 0;
      // Percentages scale with integer division, so 50% becomes 12750 / 100 = 127, and anything
      // above 100% is 255. Plain numbers are capped at 255, and negatives were raised to 0 above.
      if (percent)
        v = v <= 100 ? v * 255 / 100 : 255;
      else if (v >= 256)
        v = 255;
      c[n] = uint32_t(v);
      // A comma is stepped over, but a closing bracket or the end of text is left in place to stop
      // the loop, so missing components stay 0.
      p = *q == ',' ? q + 1 : q;
    }
  }
  return zdd_MMIMakeColour(c[0], c[1], c[2]);
}

// Without a context or a current page the answer is false, so the lenient readings of colours and
// lengths need a page known not to be strict.
bool Quirks(const DeContext* ctx) { return ctx && ctx->currentPage && !ctx->currentPage->strict; }

// A decimal number with an optional fraction at the start of text.
double ReadNumber(const char* text, bool* any) {
  while (*text == ' ' || *text == '\t') ++text;
  // The number is read by hand: "." is the decimal mark whatever the locale, and no exponent is
  // recognised. ".5" is accepted and gives 0.5; text without digits gives zero and sets *any to
  // false.
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  double v = 0;
  bool digits = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    digits = true;
    // Integer digits beyond about 10^15 are dropped, which keeps v finite for input of any length.
    if (v < 1e15) v = v * 10 + (*text - '0');
  }
  if (*text == '.') {
    double scale = 0.1;
    for (++text; *text >= '0' && *text <= '9'; ++text, scale *= 0.1) {
      digits = true;
      v += (*text - '0') * scale;
    }
  }
  *any = digits;
  return negative ? -v : v;
}

int32_t Saturate(double v, int32_t limit) {
  // NaN fails both range tests below and would reach the cast, where the conversion is undefined;
  // v == v is false for NaN alone. The cast itself truncates towards zero.
  if (!(v == v)) return 0;
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return int32_t(v);
}

}  // namespace

// A zoom of 0 means no scaling. The product is formed in 64 bits and rounded up, so 10 at 125
// percent is 12.5 and becomes 13, while -10 becomes -12.
int32_t deZoomed(const DeContext* ctx, int32_t value) {
  if (!ctx || ctx->zoomPercent == 0) return value;
  double v = std::ceil(double(int64_t(ctx->zoomPercent) * value) * 0.01);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// The bound grows with the zoom as the lengths do, so a length allowed at 100 percent is not cut
// off merely because the page is enlarged.
int32_t deLengthLimit(const DeContext* ctx) { return deZoomed(ctx, kDeStyleMaxLength); }

// Takes 64 bits so that a caller can pass a sum of lengths and have it bounded here, evenly on
// both sides of zero.
int32_t deClampLength(const DeContext* ctx, int64_t value) {
  const int64_t limit = deLengthLimit(ctx);
  return int32_t(value > limit ? limit : value < -limit ? -limit : value);
}

// Matches by substring, so surrounding spaces or other text do not hinder a name. kZddColourUnset
// means that no row was found.
uint32_t deCssGetSingleColor(const char* name) {
  if (!name) return kZddColourUnset;
  for (const ColourRow& row : kPlain)
    if (Contains(name, row.name)) return RowColour(row);
  return kZddColourUnset;
}

// The first base name found settles the table, and later groups and kPlain are then not consulted.
uint32_t deCssGetNamedColor(const char* name) {
  if (!name) return kZddColourUnset;
  for (const ColourGroup& group : kGroups) {
    if (!Contains(name, group.base)) continue;
    // Whole names come first: "lightcoral" contains "coral", the earlier row of kCoral, and would
    // otherwise get the wrong shade.
    for (size_t i = 0; i < group.count; ++i)
      if (EqualNoCase(name, group.rows[i].name)) return RowColour(group.rows[i]);
    // Each table holds its own base name, so this pass finds at least that row, and the return
    // after it is reached only if a table loses its base.
    for (size_t i = 0; i < group.count; ++i)
      if (Contains(name, group.rows[i].name)) return RowColour(group.rows[i]);
    return kZddColourUnset;
  }
  return deCssGetSingleColor(name);
}

// Tries the forms from the most explicit to the loosest. Null text gives 0xFFFFFF and not
// defaultColour, and "transparent" gives kZddColourUnset, so a caller must not take that value as
// a parse failure.
uint32_t deParseColor(DeContext* ctx, uint32_t defaultColour, const char* text) {
  if (!text) return 0xFFFFFF;
  if (Contains(text, "transparent")) return kZddColourUnset;
  if (Contains(text, "rgb")) return RgbColour(text);
  const size_t length = std::strlen(text);
  // The length includes the "#", so 4 is the three-digit form and 7 the six-digit one. Other
  // lengths fall back to the default without a name lookup.
  if (text[0] == '#') return length == 4 || length == 7 ? HexColour(text) : defaultColour;
  const uint32_t named = deCssGetNamedColor(text);
  if (named != kZddColourUnset) return named;
  // Pages that are not strict may leave out the "#", as in "ff8800". Names were tried before this,
  // and one character that is no hex digit rejects the text.
  if (Quirks(ctx) && (length == 3 || length == 6)) {
    for (size_t i = 0; i < length; ++i)
      if (!IsHex(text[i])) return defaultColour;
    return HexColour(text);
  }
  return defaultColour;
}

// reference counts only when there is no rendering state; otherwise it is replaced by the
// available width. With an area from 0 to 200, "50%" gives 100. A zero or negative width gives 0.
int32_t dePercentOf(const char* text, int32_t reference, DeContext* ctx) {
  RenderingInfo* ri = ctx ? deRendering(ctx) : nullptr;
  if (ri) {
    int64_t width = int64_t(ri->areaRight) - ri->areaLeft;
    const DeParentStackEntry* outer = nullptr;
    // Walks down through the float boxes lying directly on top of the stack and keeps the lowest.
    // Its entry holds the area saved when it was pushed, so nested floats take their percentage
    // from the width around the outermost of them, not from one another.
    for (const DeParentStackEntry* e = ri->parentStack; e && e->boxKind == kDeFloatBoxKind; e = e->below)
      outer = e;
    if (outer) width = int64_t(outer->areaRight) - outer->areaLeft;
    reference = width < 0 ? 0 : width > INT32_MAX ? INT32_MAX : int32_t(width);
  }
  if (reference == 0 || !text) return 0;
  bool any = false;
  const double x = ReadNumber(text, &any);
  return Saturate(x * 0.01 * reference, ctx ? deLengthLimit(ctx) : kDeStyleMaxLength);
}

// Measures one character in the style's font. width and height may each be null, and factor, when
// given, multiplies the width only. If the measurement fails, both outputs are left untouched, so
// callers should preset them.
int32_t deGetFontRelativeLength(const char* factor, const DeStyle* style, DeContext* ctx,
                                char16_t character, int32_t* width, int32_t* height) {
  if (!style) return kDeStyleBadArgument;
  const char16_t text[2] = {character, 0};
  zdd_MMIStyleHead head = deStyleHead(style);
  zdd_MMITextExtent extent{};
  const int32_t rc = zdd_MMIGetTextExtent(ctx ? ctx->ownerWindow : nullptr, &head, text, 0, &extent);
  if (rc != 0) return rc;
  if (width) {
    double w = extent.width;
    if (factor) {
      bool any = false;
      w *= ReadNumber(factor, &any);
    }
    *width = Saturate(w, kDeStyleMaxLength * 100);
  }
  if (height) *height = extent.height;
  return 0;
}

int32_t deParseLength(const char* text, int32_t mode, const DeStyle* style, DeContext* ctx,
                      int32_t* out) {
  if (!out) return kDeStyleBadArgument;
  // The unbounded parser sets *out to 0 before doing anything that can fail, so clamping is valid
  // whatever rc is.
  const int32_t rc = deParseLengthUnbounded(text, mode, style, ctx, out);
  *out = deClampLength(ctx, *out);
  return rc;
}

// Mode 1 takes percentages from the available width, mode 2 reads a bare number as a multiple of
// the font size, and both apply the zoom. Other modes take percentages from the font size and
// leave the result unzoomed. Null text or style gives 0 with success.
int32_t deParseLengthUnbounded(const char* text, int32_t mode, const DeStyle* style, DeContext* ctx,
                               int32_t* out) {
  if (!out) return kDeStyleBadArgument;
  *out = 0;
  if (!text || !style) return 0;
  const int32_t limit = kDeStyleLengthSaturation;
  const int32_t dpi = ctx && ctx->dpi > 0 ? ctx->dpi : zdd_CfgGetScreenDpi();
  const double d = dpi;
  const double f = style->fontSize;
  bool any = false;
  const double x = ReadNumber(text, &any);
  int32_t status = 0;
  bool fromPercent = false;
  double px = 0;
  if (std::strstr(text, "pt")) {
    // A point is 1/72 inch: 12pt at 96 dpi is 12 * 96 / 72 = 16 pixels.
    px = x * d / 72;
  } else if (std::strstr(text, "px")) {
    // Pixels are read as an integer, so "1.5px" is 1 before the zoom.
    px = double(ReadInt(text));
  } else if (std::strstr(text, "em")) {
    px = x * f;
  } else if (std::strstr(text, "ex")) {
    int32_t w = 0;
    // This is the one unit whose conversion can fail. w then stays 0, so the length is 0 and the
    // failure is returned in status.
    status = deGetFontRelativeLength(nullptr, style, ctx, u'x', &w, nullptr);
    const float v = float(w) * float(x) * float(d) / 72.0f;
    px = v == v ? double(v) : 0;
  } else if (std::strchr(text, '%')) {
    fromPercent = true;
    if (mode == 1) {
      const bool wml = ctx && ctx->currentPage &&
                       (deDocKind(ctx->currentPage) == kXmlKindWml1 || deDocKind(ctx->currentPage) == kXmlKindWml2);
      RenderingInfo* ri = ctx ? deRendering(ctx) : nullptr;
      // Outside WML the percentage switch drops these widths to 0, and with the table flag set so
      // does a value of 100 percent or more, in WML too.
      if ((!wml && ctx && ctx->percentageSwitch) || (ri && ri->tableFlags[0] && ReadInt(text) >= 100))
        px = 0;
      else
        px = dePercentOf(text, 0, ctx);
    } else {
      // Here the font size is the base: 150% of size 10 is 15.
      px = x * f / 100;
    }
  } else if (std::strstr(text, "pc")) {
    px = x * 12 * d / 72;
  } else if (std::strstr(text, "in")) {
    px = x * d;
  } else if (std::strstr(text, "cm")) {
    // The factor is 72 / 2.54, the points in a centimetre, so 2.54cm comes out as one inch, or dpi
    // pixels.
    px = x * 28.346456692913385 * d / 72;
  } else if (std::strstr(text, "mm")) {
    px = x * 2.8346456692913384 * d / 72;
  } else if (mode == 2) {
    // "1.2" at font size 10 gives 12. This test must precede the quirks one, which would read the
    // same text as 1 pixel.
    px = x * f;
  } else if (Quirks(ctx)) {
    // A bare number counts as pixels on a page that is not strict; elsewhere px keeps its 0.
    px = double(ReadInt(text));
  }
  // Truncate in the double domain, then bound, so the cast never overflows.
  int32_t result = Saturate(std::trunc(px), limit);
  // The zoom comes after truncation, so it works on whole pixels. Percentages are left out, as
  // they are shares of a base that is used as it stands.
  if ((mode == 1 || mode == 2) && result != 0 && !fromPercent) result = deZoomed(ctx, result);
  *out = result;
  return status;
}
