// Measuring cell content with the real styles and fonts: each case is one
// cell of a table without padding and spacing, so the cell's minimum and
// maximum are the content's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "de_table.h"
#include "de_text.h"
#include "driver_fixture.h"
#include "layout_doubles.h"

namespace {

using layouttest::DriverPage;

XMLNode* Find(XMLNode* from, const char* name, int32_t nth = 0) {
  for (XMLNode* n = from; n; n = n->next)
    if (n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0 && nth-- == 0) return n;
  return nullptr;
}

struct Measured {
  int32_t min = -1, max = -1, widest = -1;
};

class TableMeasure : public ::testing::Test {
 protected:
  // The table steps of styling do the real table work, whatever tests ran before.
  void SetUp() override {
    layoutdouble::Reset();
    layoutdouble::Get().realTables = true;
  }
  void TearDown() override { layoutdouble::Reset(); }
  // Lays out the page, then measures its first table again.
  Measured Cell(const std::string& content, int32_t row = 0, int32_t col = 0) {
    page_ = std::make_unique<DriverPage>();
    page_->Feed("<html><body><table cellpadding=\"0\" cellspacing=\"0\"><tr><td>" + content +
                    "</td></tr></table></body></html>",
                false);
    page_->Run();
    DeContext* ctx = &page_->ctx;
    ctx->currentPage = &page_->page;
    Measured m;
    DeTable* t = nullptr;
    if (deMeasureTable(ctx, Find(page_->doc.root, "table"), nullptr, 240, nullptr, &t) != 0 || !t) return m;
    const DeTableCell* c = deTableCellAt(t, row, col);
    m = {c->minWidth, c->maxWidth, c->fixedMin};
    deFreeTable(ctx, t);
    return m;
  }
  int32_t Text(const char* ascii) {
    std::u16string s(ascii, ascii + std::strlen(ascii));
    DeStyle* style = nullptr;
    if (deNewStyle(&page_->ctx, &style) != 0) return -1;
    DeLayoutStyle ls{};
    deMakeLayoutStyle(&page_->ctx, style, &ls);
    zdd_MMITextExtent e{};
    deMeasureText(&page_->ctx, &ls, s.data(), int32_t(s.size()), 0, &e);
    deFreeStyle(&page_->ctx, style);
    return e.width;
  }
  int32_t Em() { return page_->li()->emWidth > 0 ? page_->li()->emWidth : 10; }
  std::unique_ptr<DriverPage> page_;
};

TEST_F(TableMeasure, Text) {
  Measured m = Cell("two words");
  EXPECT_EQ(m.max, Text("two words"));
  EXPECT_EQ(m.min, std::min(m.max, 3 * Em()));
  EXPECT_EQ(m.widest, Text("words"));

  const char* url = "http://example.test/a/very/long/address/without/any/spaces";
  m = Cell(url);
  EXPECT_EQ(m.min, 3 * Em());  // an unbreakable word counts at most three em
  EXPECT_EQ(m.widest, Text(url));

  m = Cell("<span style=\"white-space: nowrap\">one two three four five six</span>");
  EXPECT_EQ(m.min, Text("one two three four five six"));

  // Preformatted text is as wide as its longest line, in its own (fixed-width) face.
  m = Cell("<pre>short\nthe longest line\nmid line</pre>");
  EXPECT_EQ(m.max, Cell("<pre>the longest line</pre>").max);
  EXPECT_GT(m.max, Cell("<pre>mid line</pre>").max);
}

// The widest word is the widest in pixels: a short word of wide letters
// beats a longer one of narrow letters, in the same text or a later one.
TEST_F(TableMeasure, TheWidestWordIsTheWidestInPixels) {
  struct Case {
    const char* content;
    const char* widest;
  } cases[] = {
      {"WWWW iiiiiiiii", "WWWW"},
      {"iiiiiiiii WWWW", "WWWW"},
      {"<span>iiiiiiiii</span> <span>a WWWW</span>", "WWWW"},
      {"WWWW <span>iiiiiiiii</span>", "WWWW"},
  };
  for (const Case& c : cases) {
    const Measured m = Cell(c.content);
    ASSERT_GT(Text("WWWW"), Text("iiiiiiiii"));
    EXPECT_EQ(m.widest, Text(c.widest)) << c.content;
  }
}

TEST_F(TableMeasure, ReplacedAndControls) {
  Measured m = Cell("<img src=\"x.png\" width=\"100\" hspace=\"5\"/>");
  EXPECT_EQ(m.min, 110);
  EXPECT_EQ(m.max, 110);

  m = Cell("<textarea cols=\"40\"></textarea>");
  EXPECT_EQ(m.max, 40 * Em() + 2);
  EXPECT_EQ(m.min, 26 + 6 * Em());

  const Measured six = Cell("<input/>");
  const Measured twenty = Cell("<input size=\"20\"/>");
  EXPECT_GT(six.max, 2);
  EXPECT_EQ((twenty.max - 2) * 6, (six.max - 2) * 20);  // the character count scales the text input

  // The option with the most characters, not the widest in pixels.
  const Measured narrow = Cell("<select><option>iiiiiiii</option><option>WWW</option></select>");
  const Measured wide = Cell("<select><option>iiiiiiii</option></select>");
  EXPECT_EQ(narrow.max, wide.max);
}

TEST_F(TableMeasure, SkippedElementsAndLists) {
  for (const char* skipped : {"<script>var x = 'a long script text';</script>", "<style>p { color: red }</style>",
                              "<map name=\"m\"><area href=\"a\"/>long map text here</map>"}) {
    const Measured m = Cell(skipped);
    EXPECT_EQ(m.max, 0) << skipped;
    EXPECT_EQ(m.min, 0) << skipped;
  }
  // Leaving a list restores the nesting level: two lists in turn indent alike.
  const Measured one = Cell("<ul><li>xx</li></ul>");
  const Measured two = Cell("<ul><li>xx</li></ul><ul><li>xx</li></ul>");
  EXPECT_EQ(one.max, two.max);
  EXPECT_GT(one.max, Text("xx"));
}

TEST_F(TableMeasure, NestedTableRaisesItsCell) {
  const Measured plain = Cell("x");
  const Measured nested = Cell("<table cellpadding=\"0\" cellspacing=\"0\"><tr><td><img width=\"80\" src=\"a\"/></td>"
                               "<td><img width=\"70\" src=\"b\"/></td></tr></table>");
  EXPECT_EQ(nested.min, 150);
  EXPECT_EQ(nested.max, 150);
  EXPECT_LT(plain.max, nested.max);
}

// A nested table is measured with its outer table, and layout lays it out
// with that record: every cell's style is computed once for measuring and
// once for layout, however deep the tables nest (measured again at each
// table, the innermost cells' styles were computed once per table around them).
TEST_F(TableMeasure, NestedTablesAreMeasuredOnceWithTheirOuterTable) {
  static int32_t cells;
  layoutdouble::Get().onCell = [] { ++cells; };
  auto stylesPerTable = [&](int depth) {
    std::string page = "<html><body>";
    for (int i = 0; i < depth; ++i) page += "<table><tr><td>";
    page += "deep";
    for (int i = 0; i < depth; ++i) page += "</td></tr></table>";
    DriverPage d;
    d.Feed(page + "<p>after</p></body></html>", false);
    cells = 0;
    EXPECT_EQ(d.Run(), 0) << depth;
    EXPECT_NE(d.Dump().find("\"after\""), std::string::npos) << depth;
    return double(cells) / depth;
  };
  const double one = stylesPerTable(1);
  EXPECT_GT(one, 0);
  for (int depth : {2, 10, 40}) EXPECT_EQ(stylesPerTable(depth), one) << depth;
}

}  // namespace

namespace {

TEST_F(TableMeasure, TextIsMeasuredTransformed) {
  const Measured upper = Cell("<span style=\"text-transform: uppercase\">wide words</span>");
  EXPECT_EQ(upper.max, Text("WIDE WORDS"));
  EXPECT_EQ(upper.widest, Text("WORDS"));
  const Measured lower = Cell("<span style=\"text-transform: lowercase\">WIDE</span>");
  EXPECT_EQ(lower.max, Text("wide"));
}

TEST_F(TableMeasure, EmbeddedObjectsByTypeAndAddress) {
  struct Case {
    const char* content;
    int32_t max;  // -1: whatever the fallback text gives
  } cases[] = {
      {"<embed src=\"pic.png\" width=\"90\"/>", 90},                         // an image by its extension
      {"<object data=\"pic\" type=\"image/png\" width=\"70\">fallback text</object>", 70},  // an image by its type
      {"<object data=\"notes.txt\">fallback text</object>", 0},             // a text object: no width
      {"<object data=\"x\" type=\"text/plain\">fallback text</object>", 0},
      {"<object data=\"unknown.zzz\">fallback text</object>", -1},          // not recognised: the fallback
  };
  for (const Case& c : cases) {
    const Measured m = Cell(c.content);
    SCOPED_TRACE(c.content);
    if (c.max >= 0)
      EXPECT_EQ(m.max, c.max) << c.content;
    else
      EXPECT_EQ(m.max, Text("fallback text")) << c.content;
  }
}

TEST_F(TableMeasure, DeeplyNestedObjectsStayBounded) {
  std::string nest;
  for (int i = 0; i < 3000; ++i) nest += "<object data=\"x.zzz\">";
  nest += "deep";
  for (int i = 0; i < 3000; ++i) nest += "</object>";
  const Measured m = Cell(nest);
  EXPECT_GE(m.max, 0);
}

}  // namespace

namespace {

// Once a nested table passes the bound on grid cells, the tables around it
// fall back: the ones after it are not counted or measured. WML's columns
// make large grids of few cells.
TEST_F(TableMeasure, MeasuringStopsAtTheNestedTableThatPassesTheGridBound) {
  std::string rows;
  for (int i = 0; i < 30; ++i) rows += "<tr><td>a</td></tr>";
  std::string nested;
  for (int i = 0; i < 4; ++i) nested += "<table columns=\"1000\">" + rows + "</table>";  // 30,000 grid cells each
  page_ = std::make_unique<DriverPage>(kXmlKindWml1);
  page_->Feed("<wml><card><p><table columns=\"1\"><tr><td>" + nested + "</td></tr></table></p></card></wml>", false);
  page_->Run();
  DeContext* ctx = &page_->ctx;
  ctx->currentPage = &page_->page;
  DeTable* t = nullptr;
  EXPECT_EQ(deMeasureTable(ctx, Find(page_->doc.root, "table"), nullptr, 240, nullptr, &t), kDeTableNotAGrid);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(deTableState(ctx)->gridCells, 1 + 3 * 30000);  // the third passes 65,536; the fourth is never counted
}

}  // namespace
