// Right-to-left lines through text layout, compared as layout dumps
// ("index kKind x,y wxh "text" fFlags pParent"; Hebrew letters shown as
// capitals, alef "A"). Flag 10 marks an item that was put in visual order.
#include <gtest/gtest.h>

#include "bidi_page.h"

namespace {

using bidipage::Page;

constexpr const char16_t* kAlefBetGimel = u"\u05D0\u05D1\u05D2";  // "ABC"
constexpr const char16_t* kDaletHeVav = u"\u05D3\u05D4\u05D5";    // "DEF"

std::u16string U(const char16_t* a) { return a; }

struct Case {
  const char* name;
  int32_t width;
  const char* blockCss;  // the paragraph's style
  const char* spanName;  // an inline element around the second text, or null
  const char* spanCss;
  std::u16string first, second;
  const char* dump;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  Page p(true, c.width);
  XMLNode* para = p.Open(nullptr, "p", c.blockCss);
  ASSERT_EQ(p.Text(para, c.first), 0);
  if (!c.second.empty()) {
    XMLNode* span = c.spanName ? p.Open(para, c.spanName, c.spanCss) : para;
    ASSERT_EQ(p.Text(span, c.second), 0);
    if (c.spanName) p.Close(span);
  }
  p.Close(para);
  ASSERT_EQ(p.l.Finish(), 0);
  EXPECT_EQ(p.Items(), c.dump) << p.Items();
  EXPECT_EQ(p.l.li.bidiLineOpen, 0);
}

TEST(BidiLayout, Lines) {
  const Case cases[] = {
      {"rtl paragraph, Hebrew and Latin words", 176, "display:block;direction:rtl", nullptr, "",
       u"abc " + U(kAlefBetGimel) + u" " + kDaletHeVav, u"",
       // One item: reordered whole, the Hebrew words right to left, Latin unchanged.
       "  1 k0 120,0 56x13 \"FED CBA abc\" f14 p0\n"},
      {"text split at the level change", 176, "display:block;direction:rtl", nullptr, "",
       u"hello" + U(kAlefBetGimel), u"", "  1 k0 135,0 41x13 \"CBAhello\" f14 p0\n"},
      // Two items: the first is cut where Latin turns Hebrew, the second
      // where the space turns Latin; the fragments go right to left.
      {"items split at level changes", 176, "display:block;direction:rtl", "span", "", u"abc" + U(kAlefBetGimel),
       u" z",
       "  1 k0 133,0 5x13 \"z\" f14 p0\n"
       "  2 k0 138,0 3x13 \" \" f14 p0\n"
       "  3 k0 141,0 17x13 \"CBA\" f14 p0\n"
       "  4 k0 158,0 18x13 \"abc\" f14 p0\n"},
      {"bdo reverses Latin", 176, "display:block;direction:rtl", "bdo", "direction:rtl", u"x ", u"hello",
       "  1 k0 143,0 24x13 \"olleh\" f14 p0\n"
       "  2 k0 167,0 3x13 \" \" f14 p0\n"
       "  3 k0 170,0 6x13 \"x\" f14 p0\n"},
      {"nested ltr span in rtl", 176, "display:block;direction:rtl", "span", "direction:ltr;unicode-bidi:embed",
       U(kAlefBetGimel) + u" ", u"one two",
       "  1 k0 117,0 39x13 \"one two\" f10 p0\n"
       "  2 k0 156,0 20x13 \" CBA\" f14 p0\n"},
      // An rtl embedding inside an ltr one inside the rtl paragraph.
      {"rtl inside ltr inside rtl", 176, "display:block;direction:rtl", "span", "direction:ltr;unicode-bidi:embed",
       u"\u05D0 ", u"ab \u202Bcd ef\u202C gh",
       // The page's own embedding characters take no room and stay in place.
       "  1 k0 111,0 15x13 \"ab \" f14 p0\n"
       "  2 k0 126,0 0x13 \"?\" f14 p0\n"
       "  3 k0 126,0 25x13 \"cd ef\" f14 p0\n"
       "  4 k0 151,0 0x13 \"?\" f14 p0\n"
       "  5 k0 151,0 15x13 \" gh\" f14 p0\n"
       "  6 k0 166,0 10x13 \" A\" f14 p0\n"},
      {"Arabic", 176, "display:block;direction:rtl", nullptr, "", u"\u0627\u0644\u0639 12 abc", u"",
       "  1 k0 129,0 47x13 \"abc 12 ###\" f14 p0\n"},
      {"two lines", 60, "display:block;direction:rtl", nullptr, "",
       U(kAlefBetGimel) + u" abc " + kDaletHeVav + u" def " + kAlefBetGimel + u" ghi", u"",
       "  1 k0 4,0 56x13 \"FED abc CBA\" f14 p0\n"
       "  2 k0 6,13 54x13 \"ghi CBA def\" f14 p0\n"},
  };
  for (const Case& c : cases) Check(c);
}

// Without right-to-left text nothing is marked, nothing waits and no item
// moves: the same layout as the text layout gives alone.
TEST(BidiLayout, PagesWithoutRightToLeftTextAreUntouched) {
  Page p(false, 60);
  XMLNode* para = p.Open(nullptr, "p", "display:block");
  XMLNode* span = p.Open(para, "span", "direction:ltr");
  ASSERT_EQ(p.Text(span, u"one two three four five"), 0);
  EXPECT_EQ(p.l.li.bidiLineOpen, 0);
  p.Close(span);
  p.Close(para);
  ASSERT_EQ(p.l.Finish(), 0);
  EXPECT_EQ(p.l.li.bidiMarks, nullptr);
  EXPECT_EQ(p.l.sp.doc.rightToLeft, 0);
  EXPECT_EQ(p.Items(),
            "  1 k0 0,0 39x13 \"one two\" f00 p0\n"
            "  2 k0 0,13 49x13 \"three four\" f00 p0\n"
            "  3 k0 0,26 19x13 \"five\" f00 p0\n");
}

// A line that ends in neutrals waits for the first directional character of
// what follows: the "!!" after Latin goes with the Latin before a Latin word
// and with the paragraph's direction before a Hebrew one.
TEST(BidiLayout, PendingLineTakesTheNextStrongCharacter) {
  struct {
    const char16_t* next;
    const char* firstLine;
  } const cases[] = {
      {u"xyz", "\"abc !! \""},
      {u"\u05D0\u05D1", "\" !! abc\""},
  };
  for (const auto& c : cases) {
    Page p(true, 40);
    XMLNode* para = p.Open(nullptr, "p", "display:block;direction:rtl");
    ASSERT_EQ(p.Text(para, u"abc !! "), 0);
    ASSERT_EQ(p.l.Break(), 0);
    EXPECT_EQ(p.l.li.bidiLineOpen, 1) << "the line waits";
    EXPECT_EQ(p.l.li.bidiLineItem, p.l.li.lastItem);
    ASSERT_EQ(p.Text(para, c.next), 0);
    EXPECT_EQ(p.l.li.bidiLineOpen, 0) << "completed by the next text";
    p.Close(para);
    ASSERT_EQ(p.l.Finish(), 0);
    const std::string items = p.Items();
    EXPECT_NE(items.substr(0, items.find('\n')).find(c.firstLine), std::string::npos) << items;
  }
}

// The block's end completes a waiting line whatever it ends in.
TEST(BidiLayout, BlockEndCompletesTheLine) {
  Page p(true, 176);
  XMLNode* para = p.Open(nullptr, "p", "display:block;direction:rtl");
  ASSERT_EQ(p.Text(para, u"\u05D0\u05D1 ..."), 0);
  p.Close(para);
  EXPECT_EQ(p.l.li.bidiLineOpen, 0);
  ASSERT_EQ(p.l.Finish(), 0);
  EXPECT_EQ(p.Items(), "  1 k0 151,0 25x13 \"... BA\" f14 p0\n");
}

// An inline element with a box of its own is cut into one box per fragment of
// its content, each moved along the line by itself.
TEST(BidiLayout, InlineBoxesSplitIntoOnePerFragment) {
  Page p(true, 176);
  XMLNode* para = p.Open(nullptr, "p", "display:block;direction:rtl");
  ASSERT_EQ(p.Text(para, u"\u05D0\u05D1 "), 0);
  XMLNode* span = p.Open(para, "span", "border:1px solid red", true);
  ASSERT_EQ(p.Text(span, u"abc \u05D3\u05D4"), 0);
  p.Close(span);
  ASSERT_EQ(p.Text(para, u" xy"), 0);
  p.Close(para);
  ASSERT_EQ(p.l.Finish(), 0);
  EXPECT_EQ(p.Items(),
            "  1 k0 110,2 12x13 \"xy\" f14 p0\n"
            "  2 k0 122,2 3x13 \" \" f14 p0\n"
            "  3 k33 125,0 15x15 f10 p0\n"
            "    4 k0 125,1 15x13 \"ED \" f04 p3\n"
            "  5 k33 140,0 20x15 f10 p0\n"
            "    6 k0 142,1 18x13 \"abc\" f04 p5\n"
            "  7 k0 160,2 16x13 \" BA\" f14 p0\n");
  // Each box copy has a border record of its own.
  const DeLayoutItem* first = p.l.li.firstItem->firstChild->next->next;
  ASSERT_EQ(first->kind, kDeItemBox);
  ASSERT_NE(first->style, first->next->style);
  ASSERT_NE(first->style->border, nullptr);
  EXPECT_NE(first->style->border, first->next->style->border);
}

// Embeddings are kept as deep as layout nests elements; a mark is removed
// from the tail, or from wherever its element's is; an unknown one is ignored.
TEST(BidiLayout, MarksAreBoundedAndRemovedByElement) {
  Page p(true, 176);
  XMLNode* parent = p.Open(nullptr, "div", "display:block;direction:rtl");
  XMLNode* second = nullptr;
  for (int k = 0; k < 300; ++k) {
    parent = p.Open(parent, "span", k % 2 ? "direction:rtl;unicode-bidi:embed" : "direction:ltr;unicode-bidi:bidi-override");
    if (k == 1) second = parent;
  }
  EXPECT_EQ(p.l.li.bidiMarkCount, kDeBidiMaxMarks);
  EXPECT_EQ(p.l.li.bidiMarks->embedding, kDeBidiRle);
  EXPECT_EQ(p.l.li.bidiMarks->next->embedding, kDeBidiLro);
  deBidiRemoveMark(&p.l.ctx, second, &p.l.li);
  EXPECT_EQ(p.l.li.bidiMarkCount, kDeBidiMaxMarks - 1);
  deBidiRemoveMark(&p.l.ctx, p.l.Element("never"), &p.l.li);
  EXPECT_EQ(p.l.li.bidiMarkCount, kDeBidiMaxMarks - 1);
  ASSERT_EQ(p.Text(parent, u"abc \u05D0"), 0);
  for (int k = 0; k < 300; ++k) zdi_CUtilsMemFree(p.l.ctx.memory, deStyleStackPop(&p.l.li));
  ASSERT_EQ(p.l.Finish(), 0);
  EXPECT_EQ(p.l.li.bidiLineOpen, 0);
}

// A table cell's line is left to the table code.
TEST(BidiLayout, TableCellLinesAreNotReordered) {
  Page p(true, 176);
  XMLNode* cell = p.Open(nullptr, "td", "display:block;direction:rtl");
  ASSERT_EQ(p.Text(cell, u"abc \u05D0\u05D1"), 0);
  p.Close(cell);
  ASSERT_EQ(p.l.Finish(), 0);
  EXPECT_EQ(p.l.li.bidiLineOpen, 0);
  EXPECT_EQ(p.Items().find("f1"), std::string::npos) << p.Items();
}

}  // namespace
