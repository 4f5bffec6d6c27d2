// Counting grids and making the table data from parsed markup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cutils_mem.h"
#include "de_table.h"
#include "de_utils.h"
#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;

// nth counts from 0 over the matches in document order. The search follows next to the end of the
// document, so it does not stop where the subtree of from ends.
XMLNode* Find(XMLNode* from, const char* name, int32_t nth = 0) {
  for (XMLNode* n = from; n; n = n->next)
    if (n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0 && nth-- == 0) return n;
  return nullptr;
}

struct Counted {
  int32_t rows = 0, columns = 0;
  uint8_t fallback = 0;
};
// Feeds the table as a complete page and counts the first table found. EXPECT is used because the
// fatal ASSERT macros work only in functions returning void; without a table the counts stay 0.
Counted Count(DriverPage& p, const std::string& table) {
  p.Feed("<html><body>" + table + "</body></html>", false);
  Counted c;
  XMLNode* t = Find(p.doc.root, "table");
  EXPECT_NE(t, nullptr);
  if (t) {
    EXPECT_EQ(deTableCountGrid(&p.ctx, t, &c.rows, &c.columns, &c.fallback), 0);
  }
  return c;
}

// The column count is that of the widest row, spans included: rows of 2, 4 and 3 cells give 4, and
// a cell running down from the first row adds 1 to the second row's 2, giving 3. A colspan is cut
// to 1000, which still fits, while 1000 + 1 columns make the count fall back.
TEST(TableGrid, CountsRowsAndColumns) {
  struct Case {
    const char* what;
    std::string markup;
    int32_t rows, columns;
    uint8_t fallback;
  } cases[] = {
      {"rows of 2, 4 and 3 cells",
       "<table><tr><td>a</td><td>b</td></tr><tr><td>a</td><td>b</td><td>c</td><td>d</td></tr>"
       "<tr><td>a</td><td>b</td><td>c</td></tr></table>",
       3, 4, 0},
      {"a running rowspan takes a column of the next row",
       "<table><tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", 2, 3, 0},
      {"colspan counts its columns", "<table><tr><td colspan=\"3\">a</td></tr></table>", 1, 3, 0},
      {"a nested table counts apart",
       "<table><tr><td><table><tr><td>1</td><td>2</td><td>3</td></tr></table></td></tr></table>", 1, 1, 0},
      {"no rows", "<table></table>", 0, 0, 1},
      {"colspan beyond its bound", "<table><tr><td colspan=\"2147483647\">a</td></tr></table>", 1, 1000, 0},
      {"more than a thousand columns",
       "<table><tr><td colspan=\"1000\">a</td><td>b</td></tr></table>", 0, 0, 1},
  };
  for (const Case& c : cases) {
    DriverPage p;
    const Counted got = Count(p, c.markup);
    EXPECT_EQ(got.fallback, c.fallback) << c.what;
    // The 0, 0 in the fallback cases is a filler; the counts are not compared there.
    if (!c.fallback) {
      EXPECT_EQ(got.rows, c.rows) << c.what;
      EXPECT_EQ(got.columns, c.columns) << c.what;
    }
  }
}

// 300 columns stay below the bound of a thousand, so it is the product, 300 x 300, that makes the
// count fall back.
TEST(TableGrid, TooManyCellsFallBack) {
  DriverPage p;
  std::string cells;
  for (int i = 0; i < 300; ++i) cells += "<td>x</td>";
  std::string markup = "<table>";
  for (int i = 0; i < 300; ++i) markup += "<tr>" + cells + "</tr>";
  markup += "</table>";
  EXPECT_EQ(Count(p, markup).fallback, 1);  // 90,000 cells
}

// In WML the columns attribute sets the count even against the cells: three cells in a table of 2
// give 2 columns. A huge value falls back; it is not cut to the bound as a colspan is.
TEST(TableGrid, WmlColumnsFixTheCount) {
  DriverPage p(kXmlKindWml1);
  p.Feed("<wml><card><p><table columns=\"2\"><tr><td>a</td><td>b</td><td>c</td></tr></table></p></card></wml>", false);
  XMLNode* t = Find(p.doc.root, "table");
  ASSERT_NE(t, nullptr);
  Counted c;
  ASSERT_EQ(deTableCountGrid(&p.ctx, t, &c.rows, &c.columns, &c.fallback), 0);
  EXPECT_EQ(c.columns, 2);
  EXPECT_EQ(c.rows, 1);
  DriverPage big(kXmlKindWml1);
  big.Feed("<wml><card><p><table columns=\"2147483647\"><tr><td>a</td></tr></table></p></card></wml>", false);
  ASSERT_EQ(deTableCountGrid(&big.ctx, Find(big.doc.root, "table"), &c.rows, &c.columns, &c.fallback), 0);
  EXPECT_EQ(c.fallback, 1);
}

// The source order is f, b1, b2, h. A row standing directly in the table counts as body and keeps
// its place before the tbody's row.
TEST(TableGrid, RowGroupsComeHeadBodyFoot) {
  DriverPage p;
  p.Feed("<html><body><table><tfoot><tr id=\"f\"><td>f</td></tr></tfoot><tr id=\"b1\"><td>b</td></tr>"
         "<tbody><tr id=\"b2\"><td>b</td></tr></tbody><thead><tr id=\"h\"><td>h</td></tr></thead></table></body></html>",
         false);
  XMLNode** rows = nullptr;
  int32_t count = 0;
  ASSERT_EQ(deTableOrderRowGroups(&p.ctx, Find(p.doc.root, "table"), &rows, &count), 0);
  ASSERT_EQ(count, 4);
  std::string order;
  for (int32_t i = 0; i < count; ++i) order += layouttest::Narrow(deGetAttributeValue(rows[i], "id")) + " ";
  EXPECT_EQ(order, "h b1 b2 f ");
  // The array belongs to the caller, its nodes to the document.
  zdi_CUtilsMemFree(p.ctx.memory, rows);
}

// Without attributes padding and spacing are 2. Bounds cut 1000000000 to 2048 and raise -3 to 0;
// the border is only a flag, so 5 and the word true both give 1.
TEST(TableGrid, PaddingSpacingAndBorder) {
  struct Case {
    const char* attributes;
    int32_t padding, spacing, border;
  } cases[] = {
      {"", 2, 2, 0},
      {" border=\"5\" cellpadding=\"4\" cellspacing=\"0\"", 4, 0, 1},
      {" border=\"0\" cellpadding=\"1000000000\" cellspacing=\"-3\"", 2048, 0, 0},
      {" border=\"true\"", 2, 2, 1},
  };
  for (const Case& c : cases) {
    DriverPage p;
    p.Feed(std::string("<html><body><table") + c.attributes + "><tr><td>a</td></tr></table></body></html>", false);
    DeTable* t = nullptr;
    ASSERT_EQ(deTableCreate(1, 1, Find(p.doc.root, "table"), nullptr, &p.ctx, &t), 0);
    EXPECT_EQ(t->padding, c.padding) << c.attributes;
    EXPECT_EQ(t->spacing, c.spacing) << c.attributes;
    EXPECT_EQ(t->border, c.border) << c.attributes;
    deFreeTable(&p.ctx, t);
  }
}

}  // namespace

// The ends of subtrees looked up from one pass over a table agree with the
// walks they stand for, at every node and for every element around it.
TEST(TableGrid, SkipsAgreeWithTheWalks) {
  DriverPage p;
  std::string rows;
  for (int i = 0; i < 20; ++i) rows += "<tr><td>a<b>b</b></td><td/></tr>";  // past the size worth a pass
  p.Feed("<html><body><table><caption>c</caption><colgroup><col/></colgroup><tbody><tr><td>a<b>b</b></td>"
         "<td><table><tr><td><table><tr><td><select><option>o</option></select></td></tr></table></td>"
         "<td/></tr></table>x</td></tr></tbody>" + rows + "<tr><td><br/></td></tr></table><p>after</p></body></html>",
         false);
  XMLNode* table = Find(p.doc.root, "table");
  ASSERT_NE(table, nullptr);
  DeTableSkips skips{};
  deTableSkipsBuild(&p.ctx, table, &skips);
  XMLNode* end = deGetNodeAfterSubtree(table);
  ASSERT_NE(end, nullptr);
  // Guards the test itself: a table below this size is not worth a pass, and the lookups would not
  // be put to the test.
  ASSERT_GE(end->sequence - table->sequence, kDeTableSkipsMinNodes);
  // Sequence numbers run in document order, so the difference is the number of nodes in the
  // subtree, the table included.
  ASSERT_EQ(skips.count, end->sequence - table->sequence);
  // Every node of the table is tested against every node of the document, so nodes before and
  // after the table must come out as outside too.
  for (XMLNode* e = table; e != end; e = e->next) {
    EXPECT_EQ(deSkipsAfter(&skips, e), deGetNodeAfterSubtree(e)) << e->sequence;
    for (XMLNode* n = p.doc.root; n; n = n->next)
      EXPECT_EQ(deSkipsWithin(&skips, n, e), deNodeWithin(n, e)) << n->sequence << " in " << e->sequence;
  }
  // Outside the table the walks answer.
  XMLNode* after = Find(p.doc.root, "p");
  EXPECT_EQ(deSkipsAfter(&skips, after), deGetNodeAfterSubtree(after));
  deTableSkipsFree(&p.ctx, &skips);
  EXPECT_EQ(skips.after, nullptr);

  // A table whose end has not arrived gets none: its subtree may still grow.
  DriverPage part;
  part.Feed("<html><body><table>" + rows + "<tr><td>a</td><td>b", true);
  deTableSkipsBuild(&part.ctx, Find(part.doc.root, "table"), &skips);
  // The struct is used a second time here, so the build has to leave it empty.
  EXPECT_EQ(skips.count, 0u);
  EXPECT_EQ(skips.after, nullptr);
}
