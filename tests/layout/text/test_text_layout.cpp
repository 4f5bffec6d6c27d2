// Text runs laid out through deLayoutText, compared as layout dumps
// ("index kKind x,y wxh "text" fFlags pParent", absolute coordinates). The
// fonts are the platform's: at font-size 10 a space is 3 pixels, "a" 6,
// "M" 9x13; at 12 a space is 4, "M" 10x15.
#include <gtest/gtest.h>

#include <string>

#include "de_text.h"
#include "le_doubles.h"
#include "de_pagelist.h"
#include "le_fixture.h"

namespace {

using layouttest::Layout;

struct Case {
  const char* name;
  int32_t width;      // view width
  const char* css;    // the text's style
  int wrapText;       // the "Wraptext" setting
  std::u16string text;
  const char* dump;   // the items below the root box
};

std::string Items(const Layout& l) {
  std::string d = l.Dump();
  return d.substr(d.find('\n') + 1);  // without the root box
}

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  Layout l(c.width);
  l.ctx.adaptive.wrapText = uint8_t(c.wrapText);
  DeStyle* style = l.Style(c.css);
  ASSERT_EQ(l.Text(c.text, style), 0);
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_EQ(Items(l), c.dump) << c.name;
  EXPECT_EQ(l.li.pendingText, nullptr) << "the run is freed";
}

const Case kCases[] = {
    {"collapsed white space", 176, "", 0, u"a  b\tc\nd", "  1 k0 0,0 33x13 \"a b c d\" f00 p0\n"},
    // The TAB is four spaces; the LF ends the line.
    {"pre", 176, "white-space:pre", 0, u"a  b\tc\nd",
     "  1 k0 0,0 36x13 \"a  b    c\" f00 p0\n"
     "  2 k0 0,13 6x13 \"d\" f00 p0\n"},
    // A word longer than an empty line is cut after what fits; the rest goes on.
    {"long word", 40, "", 0, u"abcdefghijklmnop",
     "  1 k0 0,0 40x13 \"abcdefg\" f00 p0\n"
     "  2 k0 0,13 37x13 \"hijklmn\" f00 p0\n"
     "  3 k0 0,26 12x13 \"op\" f00 p0\n"},
    {"soft hyphen", 40, "", 0, u"ab\u00ADcdefg",
     "  1 k0 0,0 16x13 \"ab-\" f00 p0\n"
     "  2 k0 0,13 28x13 \"cdefg\" f00 p0\n"},
    {"no-break space", 50, "", 0, u"abcdef\u00A0ghijk",
     "  1 k0 0,0 34x13 \"abcdef\" f00 p0\n"
     "  2 k0 0,13 27x13 \"?ghijk\" f00 p0\n"},
    {"nowrap, Wraptext 0", 40, "white-space:nowrap", 0, u"one two three",
     "  1 k0 0,0 68x13 \"one two three\" f00 p0\n"},
    {"nowrap, Wraptext 2", 40, "white-space:nowrap", 2, u"one two three",
     "  1 k4 0,0 40x13 \"one two three\" f01 p0\n"},
    {"word spacing", 176, "font-size:12px;word-spacing:10px", 0, u"a b c", "  1 k0 0,0 38x15 \"a  b  c\" f00 p0\n"},
    {"two LFs in pre", 176, "white-space:pre", 0, u"a\n\nb",
     "  1 k0 0,0 6x13 \"a\" f00 p0\n"
     "  2 k0 0,26 6x13 \"b\" f00 p0\n"},
    // CR LF is one line end; the space before it stays on its line.
    {"CR LF in pre", 176, "white-space:pre", 0, u"ab \r\ncd\r",
     "  1 k0 0,0 15x13 \"ab \" f00 p0\n"
     "  2 k0 0,13 12x13 \"cd\" f00 p0\n"},
    // A line height above the text's centres it: the next line starts 30 down.
    {"line height", 40, "line-height:30px", 0, u"abc defgh",
     "  1 k0 0,8 18x13 \"abc\" f00 p0\n"
     "  2 k0 0,38 28x13 \"defgh\" f00 p0\n"},
    {"capitalize", 176, "text-transform:capitalize", 0, u"hello big world",
     "  1 k0 0,0 77x13 \"Hello Big World\" f00 p0\n"},
    {"uppercase", 176, "text-transform:uppercase", 0, u"hello", "  1 k0 0,0 34x13 \"HELLO\" f00 p0\n"},
    {"small caps", 176, "font-variant:small-caps", 0, u"hello", "  1 k0 0,0 25x10 \"HELLO\" f00 p0\n"},
};

TEST(TextLayout, CaseTable) {
  for (const Case& c : kCases) Check(c);
}

}  // namespace

namespace {

int32_t Width(Layout& l, DeStyle* style, std::u16string text) {
  DeLayoutStyle ls;
  deMakeLayoutStyle(&l.ctx, style, &ls);
  zdd_MMITextExtent e{};
  deMeasureText(&l.ctx, &ls, text.data(), int32_t(text.size()), 0, &e);
  return e.width;
}

// 10 pixels of slack with a 4-pixel space: two spaces more, one per gap (the
// 2 pixels left are not above half a space); the line that ends the node
// keeps its own spacing.
TEST(TextLayout, JustifiedLine) {
  Layout probe;
  DeStyle* s = probe.Style("font-size:12px");
  ASSERT_EQ(Width(probe, s, u" "), 4);
  const int32_t line = Width(probe, s, u"aa bb cc");
  const int32_t wide = Width(probe, s, u"aa  bb  cc");
  ASSERT_EQ(wide, line + 8);

  Layout l(line + 10);
  DeStyle* style = l.Style("display:block;text-align:justify;font-size:12px");
  ASSERT_EQ(l.Text(u"aa bb cc dd ee", style), 0);
  ASSERT_EQ(l.Finish(), 0);
  const std::string dump = Items(l);
  EXPECT_NE(dump.find("0,0 " + std::to_string(wide) + "x15 \"aa  bb  cc\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"dd ee\""), std::string::npos) << dump;
}

// A run of white space right after a word leaves one space; at a line start,
// or after text that ended with a space, it leaves nothing.
TEST(TextLayout, WhiteSpaceRuns) {
  Layout l;
  ASSERT_EQ(l.Text(u"word"), 0);
  ASSERT_EQ(l.Text(u"   \n "), 0);
  ASSERT_EQ(l.Text(u"next "), 0);
  ASSERT_EQ(l.Text(u"  "), 0);
  ASSERT_EQ(l.Break(), 0);
  ASSERT_EQ(l.Text(u" \t "), 0);
  ASSERT_EQ(l.Text(u"  last"), 0);
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_EQ(Items(l),
            "  1 k0 0,0 24x13 \"word\" f00 p0\n"
            "  2 k0 24,0 3x13 \" \" f00 p0\n"
            "  3 k0 27,0 25x13 \"next \" f00 p0\n"
            "  4 k0 0,13 18x13 \"last\" f00 p0\n");
}

}  // namespace

#include "plat/clock.h"
#include "zdd_timerapi.h"

namespace {

// The test's clock: every text item takes 200 ms.
void Tick(void*) { plat::VirtualClockAdvance(200); }

struct SliceRun {
  std::string dump;
  int slices = 0;
};

// Lays the text out, in one slice (budget 0) or with the clock read every
// three work units and resumed through deLayoutTextLines as the driver does.
SliceRun LayOut(const std::u16string& text, const char* css, int wrapText, bool sliced) {
  SliceRun out;
  Layout l(176);
  l.ctx.adaptive.wrapText = uint8_t(wrapText);
  DeStyle* style = l.Style(css);
  XMLNode* node = l.TextNode(text);
  if (sliced) {
    plat::VirtualClockStart(1000, 1700000000);
    ledouble::Get().onText = Tick;
    l.ctx.layoutBudget = 3;
    l.ctx.timeSliceMs = 500;
    l.ctx.sliceStartTick = zdd_GetTickCount();
  }
  deStyleStackPush(0, nullptr, style, &l.ctx);
  int32_t st = deLayoutText(node, &l.ctx);
  while (st == kDeSliceUsed) {
    ++out.slices;
    EXPECT_EQ(l.sp.page.layoutState, kDeLayoutStateText);
    EXPECT_NE(l.li.pendingText, nullptr);
    l.ctx.sliceStartTick = zdd_GetTickCount();
    st = deLayoutTextLines(node, &l.ctx);
  }
  deFreeTextRun(l.ctx.memory, &l.li);
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(l.Finish(), 0);
  ledouble::Get().onText = nullptr;
  if (sliced) plat::VirtualClockStop();
  out.dump = l.Dump();
  return out;
}

std::u16string LongText(bool lines) {
  const std::u16string words[] = {u"Lorem", u"ipsum", u"dolor", u"sit", u"amet,", u"consec\u00ADtetur",
                                  u"adipiscing", u"elit.", u"Sed", u"do", u"eiusmod", u"tempor\u00A0incididunt"};
  std::u16string text;
  for (size_t i = 0; text.size() < 200 * 1024; ++i) {
    text += words[i % 12];
    text += lines && i % 9 == 8 ? u"\n" : i % 5 == 4 ? u"  " : u" ";
  }
  return text;
}

TEST(TextLayout, SlicesGiveTheSameLayout) {
  struct {
    const char* css;
    int wrapText;
    bool lines;
  } const variants[] = {
      {"display:block;text-align:justify", 0, false},
      {"white-space:pre", 1, true},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.css);
    const std::u16string text = LongText(v.lines);
    const SliceRun whole = LayOut(text, v.css, v.wrapText, false);
    const SliceRun sliced = LayOut(text, v.css, v.wrapText, true);
    EXPECT_EQ(whole.slices, 0);
    EXPECT_GT(sliced.slices, 1000);
    EXPECT_TRUE(whole.dump == sliced.dump);
    EXPECT_GT(whole.dump.size(), 100000u);
  }
}

}  // namespace

namespace {

// A link's text is laid out to its end in one step: the slice test is not
// made inside it, however long it is.
TEST(TextLayout, LinksAreNotSliced) {
  Layout l(60);
  plat::VirtualClockStart(1000, 1700000000);
  ledouble::Get().onText = Tick;
  l.ctx.layoutBudget = 1;
  l.ctx.timeSliceMs = 500;
  l.ctx.sliceStartTick = zdd_GetTickCount();
  l.li.inLink = kDeRunLink;
  l.li.cursor = l.Element("a");
  EXPECT_EQ(l.Text(u"a link text that takes several lines to lay out"), 0);
  EXPECT_EQ(l.li.pendingText, nullptr);
  l.li.inLink = kDeRunPlain;
  EXPECT_EQ(l.Text(u"and plain text that does"), kDeSliceUsed);
  deFreeTextRun(l.ctx.memory, &l.li);
  ledouble::Get().onText = nullptr;
  plat::VirtualClockStop();
  for (DeAnchorInfo* r = l.ctx.firstAnchor; r;) {
    DeAnchorInfo* n = r->next;
    zdi_CMemFree(l.ctx.anchorPool, r);
    r = n;
  }
}

}  // namespace

#include "de_wmlvar.h"

namespace {

// On a WML page the text's variables are substituted before it is laid out.
TEST(TextLayout, WmlVariables) {
  Layout l;
  XMLParseResult doc{};
  doc.kind = kXmlKindWml1;
  l.sp.page.document = &doc;
  DeWmlVarStore* store = nullptr;
  ASSERT_EQ(zdi_WMLVarCreate(l.ctx.memory, &store), 0);
  ASSERT_EQ(zdi_WMLVarSet(store, u"who", u"world", kDeWmlVarReadBack), 0);
  l.ctx.wmlVars = store;
  ASSERT_EQ(l.Text(u"hello $(who) $$1"), 0);
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_NE(l.Dump().find("\"hello world $1\""), std::string::npos) << l.Dump();
  l.ctx.wmlVars = nullptr;
  zdi_WMLVarDestroy(store);
  l.sp.page.document = nullptr;
}

}  // namespace

#include "de_float.h"

namespace {

// A word too wide for the room beside a float leaves the float's container
// and goes on below the float at the full width.
TEST(TextLayout, WordTooWideBesideAFloat) {
  Layout l;
  XMLNode* e = l.Element("div");
  DeStyle* s = l.Style("display:block;float:left;width:120px");
  ASSERT_EQ(deFloatAdd(l.ctx.memory, e, s, &l.li), 0);
  deFloats(&l.li)->state = 1;
  DeLayoutItem* box = nullptr;
  ASSERT_EQ(l.Open(e, s, &box), 0);
  l.Item("f", 120, 40);
  ASSERT_EQ(l.Close(e, s, box), 0);
  ASSERT_EQ(deFloatOnElementStart(l.Element("p"), &l.ctx, &l.li), 0);
  ASSERT_EQ(l.Text(u"abcdefghijklmn op"), 0);
  ASSERT_EQ(l.Finish(), 0);
  const std::string d = l.Dump();
  EXPECT_NE(d.find("\"abcdefghijklmn op\""), std::string::npos) << d;
  EXPECT_NE(d.find("k0 0,40 "), std::string::npos) << d;
}

}  // namespace
