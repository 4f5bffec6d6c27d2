// Declarations and the style fields they give: every property group through
// the property table, "inherit", important declarations and hostile values.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "de_style.h"
#include "style_harness.h"
#include "zdd_mmi.h"

namespace {

using styletest::Dump;
using styletest::Rgb;

// Declarations written "name: value [!important]; ...".
class Decls {
 public:
  // Splits at every semicolon and then at the first colon, so a value may contain further colons
  // but no semicolon, not even inside quotes. "color: red !important; color: blue" gives two
  // declarations, the first with the important weight and the second with weight 1. A piece
  // without a colon is dropped.
  explicit Decls(const std::string& text) {
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ';')) {
      const size_t colon = piece.find(':');
      if (colon == std::string::npos) continue;
      std::string name = Trim(piece.substr(0, colon));
      std::string value = Trim(piece.substr(colon + 1));
      uint32_t weight = 1;
      const size_t bang = value.find("!important");
      if (bang != std::string::npos) {
        // The marker and whatever follows it are cut off, so the parser under test sees only the
        // plain value and learns of the importance through the weight.
        value = Trim(value.substr(0, bang));
        weight = kCssImportantWeight;
      }
      texts_.push_back(name);
      texts_.push_back(value);
      weights_.push_back(weight);
    }
    // The list is built only when all texts are stored, because it keeps raw pointers into those
    // strings and a growing vector would move them. It gets its final size first for the same
    // reason: each entry points to its neighbour. Name i lies at index 2i and its value at 2i + 1.
    list_.resize(weights_.size());
    for (size_t i = 0; i < list_.size(); ++i) {
      list_[i] = {texts_[2 * i].data(), texts_[2 * i + 1].data(), i + 1 < list_.size() ? &list_[i + 1] : nullptr,
                  weights_[i]};
    }
  }
  // The pointers lead into this object, so the list is usable only while the Decls lives. Text
  // that held no declaration gives null.
  CSSDeclaration* get() { return list_.empty() ? nullptr : &list_[0]; }

 private:
  // Only spaces are stripped, not tabs or line breaks. A text of nothing but spaces becomes empty;
  // without that test the search result npos would be used as a start position.
  static std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
  }
  std::vector<std::string> texts_;
  std::vector<uint32_t> weights_;
  std::vector<CSSDeclaration> list_;
};

// A parent on the style stack and a child style to apply declarations to.
class Styled {
 public:
  // The parent gets values that are easy to recognise, such as width 77 and margins 1 to 4, so an
  // inherited value can be told from a default. It is filled in and pushed before the child is
  // made, so a rejected "color: nonsense" leaves the child with the parent's colour 1, 2, 3.
  explicit Styled(bool strict = true, uint16_t zoom = 0) : page(kXmlKindXhtml, strict) {
    page.ctx.zoomPercent = zoom;
    deNewStyle(&page.ctx, &parent);
    parent->fontSize = 10;
    parent->colour = Rgb(1, 2, 3);
    parent->fontStyle = 1;
    parent->textDecoration = 1;
    deStyleSetDisplay(parent, kDeDisplayBlock);
    parent->width = 77;
    parent->wordSpacing = 3;
    deAllocStyleEdges(nullptr, &parent->margins);
    *parent->margins = {1, 2, 3, 4};
    deAllocStyleBorder(nullptr, Rgb(9, 9, 9), 5, 2, parent);
    page.ri.rootFontSize = 10;
    deStyleStackPush(0, nullptr, parent, &page.ctx);
    deNewStyle(&page.ctx, &style);
    // Display starts out undecided, which the dump prints as d=19. Cases that expect d=19 thus
    // show that a declaration was ignored and left the style alone.
    deStyleSetDisplay(style, kDeDisplayUndecided);
    // The mask remembers which properties an important declaration has set. It belongs to the
    // fixture and not to a single call, so such a lock also holds for later Apply calls on the
    // same object.
    page.ctx.importantFlags = mask;
  }
  // The mask is detached first, because it is a member declared after the page and so ends before
  // it. The child is freed while the parent is still on the stack. The parent is then reached
  // through the popped entry, and style and entry are two separate frees.
  ~Styled() {
    page.ctx.importantFlags = nullptr;
    deFreeStyle(&page.ctx, style);
    DeStyleStackEntry* e = deStyleStackPop(&page.ri);
    deFreeStyle(&page.ctx, e->style);
    zdi_CUtilsMemFree(nullptr, e);
  }
  int32_t Apply(const std::string& text) {
    Decls d(text);
    // An empty list is answered here with 0, because the function under test treats a null list as
    // a bad argument.
    return d.get() ? deApplyStyleDeclarations(&page.ctx, d.get(), style) : 0;
  }
  styletest::Page page;
  DeStyle* parent = nullptr;
  DeStyle* style = nullptr;
  uint32_t mask[kDeMaskWords] = {};
};

// Prints left, right, top, bottom, while CSS writes top, right, bottom, left. The margin "1px 2px
// 3px 4px" therefore reads "4,2,1,3". A record that was never allocated prints as "none", which
// differs from four zeros.
std::string Edges(const DeStyleEdges* e) {
  if (!e) return "none";
  return std::to_string(e->left) + "," + std::to_string(e->right) + "," + std::to_string(e->top) + "," +
         std::to_string(e->bottom);
}
std::string Side(const DeStyleBorderSide& s) {
  char b[48];
  // Red is in the lowest byte of a colour, so the bytes are taken from low to high to print the
  // usual red, green, blue order. The buffer has room for two full-length integers, the separators
  // and six hex digits.
  std::snprintf(b, sizeof b, "%d/%d/%02x%02x%02x", s.width, s.style, unsigned(s.colour & 0xFF),
                unsigned((s.colour >> 8) & 0xFF), unsigned((s.colour >> 16) & 0xFF));
  return b;
}
// The digits after "set" tell whether a side was given a colour of its own. They matter because an
// unset side follows the text colour: after "color: blue" a border declared red stays red, while
// one with no colour turns blue.
std::string Border(const DeStyle* s) {
  if (!s->border) return "none";
  const DeStyleBorder* b = s->border;
  return "L" + Side(b->left) + " R" + Side(b->right) + " T" + Side(b->top) + " B" + Side(b->bottom) + " set" +
         std::to_string(b->colourSet[0]) + std::to_string(b->colourSet[1]) + std::to_string(b->colourSet[2]) +
         std::to_string(b->colourSet[3]);
}
std::string Narrow(const char16_t* t) {
  if (!t) return "none";
  std::string o;
  // Anything outside ASCII becomes a question mark, so this helper cannot tell such characters
  // apart. Cases about them read the character codes directly.
  for (; *t; ++t) o += *t < 0x80 ? char(*t) : '?';
  return o;
}

using Probe = std::function<std::string(const DeStyle*)>;
// The last two members have defaults, so most rows leave them out. A row written with "false" runs
// in the non-strict mode, and one with "true, 150" keeps strict mode and sets the zoom.
struct Case {
  const char* decls;
  Probe probe;  // null: the dump, which must contain every word of expected
  const char* expected;
  bool strict = true;
  uint16_t zoom = 0;
};

void RunCase(const Case& c) {
  // Each case runs on a new parent and child, so neither values nor important locks reach the next
  // row.
  Styled s(c.strict, c.zoom);
  // Success is expected for malformed values too: a bad declaration is skipped or clamped and does
  // not make the call fail.
  EXPECT_EQ(s.Apply(c.decls), 0) << c.decls;
  if (c.probe) {
    EXPECT_EQ(c.probe(s.style), c.expected) << c.decls;
    return;
  }
  // The dump and each expected word are padded with spaces before the search, so only whole words
  // match. Without the padding "d=1" would also be found in "d=12" and "d=19".
  const std::string dump = Dump(s.style);
  std::stringstream words(c.expected);
  std::string w;
  while (words >> w) EXPECT_NE((" " + dump + " ").find(" " + w + " "), std::string::npos) << c.decls << " -> " << dump;
}

TEST(StyleDeclarations, GeneralKeywordsFontsAndImportance) {
  // Relative sizes start from the parent's 10: 2em gives 20 and 150% gives 15. 12pt becomes 12 *
  // 96 / 72 = 16 pixels. Values that are too large are clamped, 2048 for a font size and 65535 for
  // a weight, while a zero or negative font size leaves 10 in place. A line height of 0.01 comes
  // to 0.1 pixel and is cut to 0. The large numbers such as 3072 and 8192 are bit fields read in
  // place, without shifting.
  const Case cases[] = {
      {"display: block", nullptr, "d=1"},
      {"display: table-cell", nullptr, "d=12"},
      {"display: none", nullptr, "d=16"},
      {"display: inherit", nullptr, "d=1"},
      {"display: Block", nullptr, "d=19"},  // keywords are case-sensitive
      {"display: -WAP-marquee", [](const DeStyle* s) {
         // The four marquee digits follow one another without separators: "1 3101" is display 1,
         // then behaviour 3, loop 1, direction 0 and speed 1. The keyword thus makes a block and
         // also fills in the marquee fields.
         return std::to_string(deStyleDisplay(s)) + " " + std::to_string(s->marqueeBehaviour) + std::to_string(s->marqueeLoop) +
                std::to_string(s->marqueeDirection) + std::to_string(s->marqueeSpeed);
       }, "1 3101"},
      {"float: left", nullptr, "fl=1"},
      {"float: right; float: sideways", nullptr, "fl=2"},
      {"clear: both", [](const DeStyle* s) { return std::to_string(s->layoutBits & kDeClearMask); }, "3072"},
      {"vertical-align: text-bottom", nullptr, "va=8"},
      {"text-align: center", nullptr, "ta=3"},
      {"text-align: inherit", [](const DeStyle* s) { return std::to_string(s->textBits & 0xF); }, "0"},
      {"text-transform: uppercase", [](const DeStyle* s) { return std::to_string(s->textBits & kDeTransformMask); }, "128"},
      {"overflow: hidden", nullptr, "ov=1"},
      {"overflow: Hidden", nullptr, "d=19"},
      {"position: absolute", [](const DeStyle* s) { return std::to_string(s->textBits & kDePositionMask); }, "8192"},
      {"-kv-halign: center", nullptr, "al=3"},
      {"-kv-halign: right !important; -kv-halign: left", nullptr, "al=1"},  // no mask for -kv-halign
      {"font-style: italic", nullptr, "fi=1"},
      {"font-style: oblique !important; font-style: normal !important; font-style: normal", nullptr, "fi=2"},
      {"font-style: inherit", nullptr, "fi=1"},
      {"font-variant: small-caps", [](const DeStyle* s) { return std::to_string(s->textBits & kDeSmallCaps); }, "1024"},
      {"font-weight: bold", nullptr, "fw=700"},
      {"font-weight: bolder", nullptr, "fw=600"},
      {"font-weight: 100; font-weight: bolder", nullptr, "fw=300"},
      {"font-weight: 500; font-weight: bolder", nullptr, "fw=600"},
      {"font-weight: 600; font-weight: bolder", nullptr, "fw=700"},
      {"font-weight: 900; font-weight: lighter", nullptr, "fw=700"},
      {"font-weight: 600; font-weight: lighter", nullptr, "fw=500"},
      {"font-weight: 400; font-weight: lighter", nullptr, "fw=300"},
      {"font-weight: 50%", [](const DeStyle* s) { return std::to_string(s->fontWeight); }, "400"},
      {"font-weight: 99999999999", [](const DeStyle* s) { return std::to_string(s->fontWeight); }, "65535"},
      {"font-size: larger", nullptr, "fs=16"},
      {"font-size: larger", nullptr, "fs=18", false},
      {"font-size: smaller", nullptr, "fs=9", false},
      {"font-size: medium", nullptr, "fs=10"},
      {"font-size: xx-large", nullptr, "fs=19"},
      {"font-size: xx-small; font-size: xx-small", nullptr, "fs=6"},
      {"font-size: 2em", nullptr, "fs=20"},
      {"font-size: 150%", nullptr, "fs=15"},
      {"font-size: 12pt", nullptr, "fs=16"},
      {"font-size: 0px", nullptr, "fs=10"},
      {"font-size: -4px", nullptr, "fs=10"},
      {"font-size: 2147483648px", nullptr, "fs=2048"},
      {"font-size: 20px !important; font-size: 8px", nullptr, "fs=20"},
      {"font-size: 10px", nullptr, "fs=10", true, 150},  // font sizes are not zoomed
      {"letter-spacing: 3px; word-spacing: -2px", [](const DeStyle* s) {
         return std::to_string(s->letterSpacing) + " " + std::to_string(s->wordSpacing);
       }, "3 -2"},
      {"word-spacing: inherit", [](const DeStyle* s) { return std::to_string(s->wordSpacing); }, "3"},
      {"line-height: 2", nullptr, "lh=20"},
      {"line-height: 0.01", [](const DeStyle* s) { return std::to_string(s->lineHeight); }, "0"},
      {"orphans: 3", [](const DeStyle* s) { return std::to_string(s->orphans); }, "3"},
      {"orphans: 99999999999999", [](const DeStyle* s) { return std::to_string(s->orphans); }, "2147483647"},
      {"marker-offset: 7px", [](const DeStyle* s) { return std::to_string(s->markerOffset); }, "7"},
      {"list-style-type: square", nullptr, "lst=2"},
      {"empty-cells: hide; table-layout: fixed", [](const DeStyle* s) {
         // The third value is -1, not a third digit: neither declaration touches the spacing, and
         // -1 is what the table record holds while none has been given.
         return std::to_string(s->tableRecord->emptyCellsHide) + std::to_string(s->tableRecord->fixedLayout) +
                std::to_string(s->tableRecord->hSpacing);
       }, "11-1"},
      {"font-stretch: condensed; no-such-property: 1", nullptr, "d=19"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(StyleDeclarations, FontFamilyAndTheFontShorthand) {
  Styled s;
  ASSERT_EQ(s.Apply("font-family: NoSuchFaceKivo, serif"), 0);
  int32_t index = -2;
  zdd_MMIIsFontAvailable(nullptr, "NoSuchFaceKivo", 0, &index);
  // The index is looked up after the declaration was applied and is only compared with the
  // style's, so the test does not depend on which fonts a machine has.
  EXPECT_EQ(s.style->fontFace, index);  // the first name decides, installed or not

  Styled f;
  f.page.ctx.lineHeightSwitch = 1;
  ASSERT_EQ(f.Apply("font: italic bold 12px/1.5 KivoShorthandFace"), 0);
  EXPECT_EQ(f.style->fontStyle, 1);
  EXPECT_EQ(f.style->fontWeight, 700);
  EXPECT_EQ(f.style->fontSize, 12);
  // The factor applies to the size named in the same shorthand: 12 * 1.5 = 18. Taken from the
  // parent's size of 10 it would have been 15.
  EXPECT_EQ(f.style->lineHeight, 18);
  zdd_MMIIsFontAvailable(nullptr, "KivoShorthandFace", 0, &index);
  EXPECT_EQ(f.style->fontFace, index);

  // An important shorthand locks every part of the font.
  Styled g;
  // The shorthand names no line height and no style, yet both are locked with the rest. The later
  // "line-height: 3" is refused and the value stays 0.
  ASSERT_EQ(g.Apply("font: 14px serif !important; font-size: 20px; line-height: 3; font-style: italic"), 0);
  EXPECT_EQ(g.style->fontSize, 14);
  EXPECT_EQ(g.style->lineHeight, 0);
  EXPECT_EQ(g.style->fontStyle, 1);  // inherited italic, untouched by the later declaration
}

TEST(StyleDeclarations, SizesOffsetsColourTextAndExtensions) {
  // Limits differ by property. A width above 2048 is dropped and leaves 0, while an offset is
  // clamped to 2048. The width limit is checked before zoom, so at 150 % 2048 becomes 3072 but
  // 2049 is refused. "auto" resets an earlier width but leaves an earlier height alone. The clip
  // rectangle takes its numbers as top, right, bottom, left and ignores a fifth one.
  const Case cases[] = {
      {"width: 0", nullptr, "d=19 fs=10", false},
      {"width: 3000px", [](const DeStyle* s) { return std::to_string(s->width); }, "0"},
      {"width: 2048px", nullptr, "w=2048"},
      {"width: 2048px", nullptr, "w=3072", true, 150},
      {"width: 2049px", [](const DeStyle* s) { return std::to_string(s->width); }, "0", true, 150},
      {"width: 40px; width: auto", [](const DeStyle* s) { return std::to_string(s->width); }, "0"},
      {"height: 40px; height: auto", nullptr, "h=40"},
      {"width: inherit", nullptr, "w=77"},
      {"min-width: 5px; min-height: 50%", [](const DeStyle* s) {
         // The percentage is taken of the page height: 50% of 320 is 160. The same 320 appears as
         // the bottom edge in the "clip: auto" case.
         return std::to_string(s->minWidth) + " " + std::to_string(s->minHeight);
       }, "5 160"},
      {"left: -5px; top: auto; right: 3px; bottom: 4px", [](const DeStyle* s) { return Edges(s->positionRecord); },
       "-5,3,0,4"},
      {"bottom: 4px !important; bottom: 9px", [](const DeStyle* s) { return Edges(s->positionRecord); }, "0,0,0,9"},
      {"left: 2147483648px", [](const DeStyle* s) { return Edges(s->positionRecord); }, "2048,0,0,0"},
      {"color: red", nullptr, "c=#ff0000"},
      {"color: nonsense", nullptr, "c=#010203"},
      {"color: red !important; color: blue", nullptr, "c=#ff0000"},
      {"color: rgb(", nullptr, "c=#000000"},
      {"text-indent: 2em", [](const DeStyle* s) { return std::to_string(s->textIndent); }, "20"},
      {"text-decoration: underline blink", [](const DeStyle* s) {
         // Blinking is kept in a bit of its own and not in the decoration value, so "underline
         // blink" yields decoration 1 and, separately, the blink bit.
         return std::to_string(s->textDecoration) + " " + std::to_string((s->textBits & kDeBlink) != 0);
       }, "1 1"},
      {"text-decoration: none", nullptr, "td=1"},  // an underlined block keeps its decoration
      {"text-decoration: line-through", nullptr, "td=3"},
      {"unicode-bidi: bidi-override; direction: rtl", nullptr, "bidi=2 dir=rtl"},
      {"visibility: hidden", [](const DeStyle* s) { return std::to_string(s->layoutBits & kDeVisibilityMask); }, "4096"},
      {"white-space: pre", nullptr, "ws=2"},
      {"caption-side: right", [](const DeStyle* s) { return std::to_string(s->textBits & kDeCaptionSideMask); }, "768"},
      {"clip: rect(1px 2px 3px 4px)", [](const DeStyle* s) { return Edges(s->clipRecord); }, "4,2,1,3"},
      {"clip: rect(1px, 2px, 3px, 4px, 5px)", [](const DeStyle* s) { return Edges(s->clipRecord); }, "4,2,1,3"},
      {"clip: nothing", [](const DeStyle* s) { return Edges(s->clipRecord); }, "-1,-1,-1,-1"},
      {"clip: (1px 2px)", [](const DeStyle* s) { return Edges(s->clipRecord); }, "-1,-1,-1,-1"},
      {"clip: auto", [](const DeStyle* s) { return Edges(s->clipRecord); }, "0,240,0,320"},
      {"clip: rect(1px 2px", [](const DeStyle* s) { return Edges(s->clipRecord); }, "0,2,1,0"},
      {"content: \"x\"; content: inherit", [](const DeStyle* s) { return s->contentText ? s->contentText : "none"; },
       "none"},
      {"-wap-marquee-loop: infinite; -wap-marquee-style: slide", [](const DeStyle* s) {
         return std::to_string(s->marqueeLoop) + " " + std::to_string(s->marqueeBehaviour);
       }, "1 1"},
      {"-wap-marquee-loop: 99999999999", [](const DeStyle* s) { return std::to_string(s->marqueeLoop); }, "65535"},
      {"-wap-marquee-loop: inherit", [](const DeStyle* s) { return std::to_string(s->marqueeLoop); }, "1"},
      {"-wap-marquee-dir: ltr; -wap-marquee-speed: fast", [](const DeStyle* s) {
         // Two values without a separator: "12" is direction 1 and speed 2, not the number twelve.
         return std::to_string(s->marqueeDirection) + std::to_string(s->marqueeSpeed);
       }, "12"},
      {"-wap-input-required: TRUE", [](const DeStyle* s) { return std::to_string(s->layoutBits & kDeInputRequiredMask); },
       "524288"},
      {"-wap-input-required: yes", [](const DeStyle* s) { return std::to_string(s->layoutBits & kDeInputRequiredMask); },
       "262144"},
      {"-wap-input-format: \"NNN\\\\a\" tail", [](const DeStyle* s) { return Narrow(s->inputFormat); }, "NNN\\a"},
      {"-wap-input-format: 'x\xC3\xA9y'", [](const DeStyle* s) { return std::to_string(s->inputFormat[1]); }, "233"},
      {"-wap-input-format: ab\xE2\x82", [](const DeStyle* s) {
         // Quoted and unquoted text is decoded from UTF-8: the bytes C3 A9 in the case above form
         // one character, 233. Here E2 opens a three-byte sequence of which only two bytes are
         // present, so they stay as the separate values 226 and 130, followed by the closing 0.
         return std::to_string(s->inputFormat[2]) + "," + std::to_string(s->inputFormat[3]) + "," +
                std::to_string(s->inputFormat[4]);
       }, "226,130,0"},  // a cut sequence is copied byte for byte and ends there
      {"-wap-input-format: \"ab\xC3", [](const DeStyle* s) { return std::to_string(s->inputFormat[2]) + "," + std::to_string(s->inputFormat[3]); },
       "195,0"},
      {"-wap-accesskey: 5", [](const DeStyle* s) { return s->accessKey; }, "5"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(StyleDeclarations, BoxRecords) {
  // Fewer than four values fill the sides as in CSS: "1px 2px 3px" is top 1, both sides 2 and
  // bottom 3. At 150 % each is rounded up, giving 2, 3 and 5. Margins may be negative, while
  // negative paddings become 0. An important side resists a later shorthand, which still sets the
  // other three. An untouched border side reads width 4, style 0 and the text colour, and a
  // negative width leaves that 4 in place.
  const Case cases[] = {
      {"margin: 1px 2px 3px", [](const DeStyle* s) { return Edges(s->margins); }, "2,2,1,3"},
      {"margin: 1px 2px 3px 4px 5px", [](const DeStyle* s) { return Edges(s->margins); }, "4,2,1,3"},
      {"margin: 1px 2px 3px", [](const DeStyle* s) { return Edges(s->margins); }, "3,3,2,5", true, 150},
      {"margin-left: -3px", [](const DeStyle* s) { return Edges(s->margins); }, "-3,0,0,0"},
      {"margin: inherit", [](const DeStyle* s) { return Edges(s->margins); }, "1,2,3,4"},
      {"margin-top: 9px !important; margin: 1px", [](const DeStyle* s) { return Edges(s->margins); }, "1,1,9,1"},
      {"padding: -3px", [](const DeStyle* s) { return Edges(s->paddings); }, "0,0,0,0"},
      {"padding: 1px -2px", [](const DeStyle* s) { return Edges(s->paddings); }, "0,0,1,1"},
      {"padding-top: 2147483648px", [](const DeStyle* s) { return Edges(s->paddings); }, "0,0,2048,0"},
      {"border: 2px dashed red; color: blue", Border, "L2/3/ff0000 R2/3/ff0000 T2/3/ff0000 B2/3/ff0000 set1111"},
      {"border-top-color: transparent; color: blue", Border,
       "L4/0/0000ff R4/0/0000ff T4/0/0000ff B4/0/0000ff set0000"},
      {"border-style: groove hidden", Border, "L4/0/010203 R4/0/010203 T4/5/010203 B4/5/010203 set0000"},
      {"border-width: thin thick", Border, "L6/0/010203 R6/0/010203 T2/0/010203 B2/0/010203 set0000"},
      {"border-width: 1px -2px", Border, "L4/0/010203 R4/0/010203 T1/0/010203 B1/0/010203 set0000"},
      {"border-color: red green blue", Border, "L4/0/008000 R4/0/008000 T4/0/ff0000 B4/0/0000ff set1111"},
      {"border-left: 3px solid rgb(0, 0, 255)", Border, "L3/1/0000ff R4/0/010203 T4/0/010203 B4/0/010203 set1000"},
      {"border: inherit", Border, "L5/2/090909 R5/2/090909 T5/2/090909 B5/2/090909 set0000"},
      {"border-spacing: 4px", [](const DeStyle* s) { return std::to_string(s->tableRecord->hSpacing) + "," + std::to_string(s->tableRecord->vSpacing); }, "4,4"},
      {"border-spacing: -2px 3px", [](const DeStyle* s) { return std::to_string(s->tableRecord->hSpacing) + "," + std::to_string(s->tableRecord->vSpacing); }, "0,3"},
      {"border-collapse: collapse", [](const DeStyle* s) { return std::to_string(s->tableRecord->collapse); }, "1"},
      {"background-position: right", [](const DeStyle* s) {
         // A single "right" sets x to 100 and leaves y centred at 50. The two closing zeros are
         // the length flags and mark both numbers as percentages.
         auto* b = s->backgroundRecord;
         return std::to_string(b->x) + "," + std::to_string(b->y) + "," + std::to_string(b->xIsLength) + std::to_string(b->yIsLength);
       }, "100,50,00"},
      {"background-position: top", [](const DeStyle* s) {
         // "top" belongs to the vertical axis although it is the first word, so y becomes 0 and x
         // gets the centre value of 50.
         return std::to_string(s->backgroundRecord->x) + "," + std::to_string(s->backgroundRecord->y);
       }, "50,0"},
      {"background-position: 10px 20%", [](const DeStyle* s) {
         // The flags are kept for each axis, so units can be mixed: 10 is a length in pixels with
         // flag 1, and 20 is a percentage with flag 0.
         auto* b = s->backgroundRecord;
         return std::to_string(b->x) + "," + std::to_string(b->y) + "," + std::to_string(b->xIsLength) + std::to_string(b->yIsLength);
       }, "10,20,10"},
      {"background: url(a.png) no-repeat #f00", [](const DeStyle* s) {
         // The shorthand spreads over two places: the image and the repeat mode go to the
         // background record, and the colour goes to the style itself.
         return Narrow(s->backgroundRecord->imageUrl) + " " + std::to_string(s->backgroundRecord->repeat) + " " +
                std::to_string(s->backgroundColour == Rgb(255, 0, 0));
       }, "a.png 0 1"},
      {"background-image: url( 'b.gif' )", [](const DeStyle* s) { return Narrow(s->backgroundRecord->imageUrl); }, "b.gif"},
      {"background-image: url(x", [](const DeStyle* s) { return Narrow(s->backgroundRecord->imageUrl); }, "none"},
      {"background-image: url(ab", [](const DeStyle* s) { return Narrow(s->backgroundRecord->imageUrl); }, "ab"},
      {"background-color: nonsense", [](const DeStyle* s) { return std::to_string(s->backgroundColour == kZddColourUnset); }, "1"},
      {"background-attachment: fixed; background-repeat: repeat-y", [](const DeStyle* s) {
         return std::to_string(s->backgroundRecord->attachment) + std::to_string(s->backgroundRecord->repeat);
       }, "14"},
      {"list-style: square inside", [](const DeStyle* s) {
         // "21" is type 2, the same number that "list-style-type: square" gives, followed by
         // position 1 for "inside".
         return std::to_string(s->listRecord->type) + std::to_string(s->listRecord->position);
       }, "21"},
      {"list-style: url(m.png)", [](const DeStyle* s) { return Narrow(s->listRecord->imageUrl); }, "m.png"},
      {"outline: thick dotted red", [](const DeStyle* s) {
         // The widths share the border's keywords, where "thick" is also 6. The last digit is the
         // result of the colour comparison, not a colour.
         return std::to_string(s->outline->width) + "/" + std::to_string(s->outline->style) + "/" +
                std::to_string(s->outline->colour == Rgb(255, 0, 0));
       }, "6/2/1"},
      {"outline-color: invert", [](const DeStyle* s) { return std::to_string(s->outline->colour == kZddColourUnset); }, "1"},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(StyleDeclarations, ManyWordsAndLongValuesStayInsideTheirBuffers) {
  std::string words;
  // The words rotate through a position, a colour and an image address, so that a shorthand finds
  // something to accept among the 500 words wherever it starts or stops reading.
  for (int i = 0; i < 500; ++i) words += (i % 3 == 0 ? "left " : i % 3 == 1 ? "red " : "url(a.png) ");
  Styled s;
  EXPECT_EQ(s.Apply("background: " + words), 0);
  EXPECT_EQ(s.style->backgroundColour, Rgb(255, 0, 0));
  std::string family(300, 'f');
  // Only the return value is checked here. The text is split into three declarations, since
  // neither the long name nor the word list contains a semicolon or a colon.
  EXPECT_EQ(s.Apply("font-family: " + family + "; border: " + words + "; margin: " + words), 0);
  EXPECT_EQ(s.Apply("text-decoration: " + words + "; list-style: " + words + "; clip: rect(" + words + ")"), 0);
}

TEST(StyleDeclarations, AccessKeyCounters) {
  Styled s;
  DeAccessKeyCounter* counter = nullptr;
  // The declarations take effect in the order written, so the counter named "k" exists when it is
  // reset to 3. The style keeps only the bare word "counter", and the name goes into the page's
  // table.
  ASSERT_EQ(s.Apply("-wap-accesskey: counter(k); counter-reset: k 3"), 0);
  EXPECT_STREQ(s.style->accessKey, "counter");
  counter = s.page.page.currentAccessKeyCounter;
  ASSERT_NE(counter, nullptr);
  EXPECT_STREQ(counter->name, "k");
  std::string slots;
  for (int v : counter->slots) slots += std::to_string(v);
  // A reset to 3 reserves the slots below 3, which are 0, 1 and 2.
  EXPECT_EQ(slots, "111000000000");
  counter->slots[1] = 3;  // a slot in state 3 is left alone
  // Naming "k" again must find the existing table and not add a second one. The last reset, to 1,
  // decides: slot 0 stays reserved, slot 2 is freed again and slot 1 keeps its 3.
  ASSERT_EQ(s.Apply("-wap-accesskey: counter(k); counter-reset: k 12; counter-reset: k 1"), 0);
  EXPECT_EQ(s.page.page.firstAccessKeyCounter, counter);
  EXPECT_EQ(counter->next, nullptr);
  slots.clear();
  for (int v : counter->slots) slots += std::to_string(v);
  EXPECT_EQ(slots, "130000000000");
  ASSERT_EQ(s.Apply("-wap-accesskey: counter(j)"), 0);
  EXPECT_EQ(s.page.page.firstAccessKeyCounter->next, counter);  // a new counter goes to the head
  deFreeStyleSheetEntries(&s.page.ctx, &s.page.page);
}

TEST(StyleDeclarations, StyleAttributeWalk) {
  Styled s;
  // The text mixes stray semicolons, spaces around names and values, a piece without a colon and
  // one without a value. None of these may stop the walk, which is why the last declaration, the
  // bold weight, is checked too.
  char text[] = "  ;color:red; width :  40px;;nocolon; height:; margin: inherit ;font-weight:bold";
  ASSERT_EQ(deParseStyleAttribute(&s.page.ctx, text, 100000, s.style), 0);
  EXPECT_EQ(s.style->colour, Rgb(255, 0, 0));
  EXPECT_EQ(s.style->width, 40);
  EXPECT_EQ(s.style->fontWeight, 700);
  // The same declaration given through Apply would copy the parent's margins 1, 2, 3, 4. Here the
  // record is not even allocated.
  EXPECT_EQ(s.style->margins, nullptr);  // "inherit" in a style attribute is skipped
  CSSDeclaration empty{nullptr, nullptr, nullptr, 0};
  // A declaration without name and value is refused in the same way as a missing list, unlike an
  // unknown property or a bad value, which still returns 0.
  EXPECT_EQ(deApplyStyleDeclarations(&s.page.ctx, &empty, s.style), kDeStyleBadArgument);
  EXPECT_EQ(deApplyStyleDeclarations(&s.page.ctx, nullptr, s.style), kDeStyleBadArgument);
}

}  // namespace
