// A table laid out in many short slices ends exactly as one laid out in a
// single step: measuring, the width pass and the rows resume where the
// slice left them.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "layout_doubles.h"
#include "plat/clock.h"

namespace {

using layouttest::DriverPage;

// The driver pages' table steps do the real table work for the test's span.
struct RealTables {
  RealTables() {
    layoutdouble::Get().realTables = true;
    // Measuring takes time too: a millisecond per cell on the virtual clock.
    layoutdouble::Get().onCell = [] {
      if (plat::VirtualClockActive()) plat::VirtualClockAdvance(1);
    };
  }
  ~RealTables() { layoutdouble::Reset(); }
};

std::string BigTable() {
  std::string s = "<html><body><p>before</p><table border=\"1\" cellpadding=\"3\">";
  s += "<thead><tr><th>h1</th><th>h2</th><th>h3</th></tr></thead>";
  s += "<tfoot><tr><td colspan=\"3\">foot</td></tr></tfoot><tbody>";
  for (int r = 0; r < 40; ++r) {
    s += "<tr><td>row " + std::to_string(r) + " one</td>";
    if (r % 7 == 0)
      s += "<td rowspan=\"2\">spanning two rows</td>";
    else if (r % 7 != 1)
      s += "<td>b" + std::to_string(r) + "</td>";
    s += "<td><table><tr><td>in</td><td>" + std::to_string(r) + "</td></tr></table> tail</td></tr>";
  }
  s += "</tbody></table><p>after the table</p></body></html>";
  return s;
}

TEST(TableSlices, SlicedLayoutEqualsWholeLayout) {
  RealTables real;
  const std::string page = BigTable();
  DriverPage whole;
  whole.Feed(page, false);
  ASSERT_EQ(whole.Run(), 0);
  const std::string expected = whole.Dump();
  ASSERT_NE(expected.find("\"after the table\""), std::string::npos) << expected;
  for (uint32_t items : {1u, 2u, 5u}) {
    DriverPage sliced;
    sliced.SliceEvery(items);
    sliced.Feed(page, false);
    ASSERT_EQ(sliced.Run(), 0) << items;
    EXPECT_GT(sliced.steps, 1) << items;
    EXPECT_EQ(sliced.Dump(), expected) << "slices of " << items;
  }
}

TEST(TableSlices, MeasuringStopsBetweenRowsAndGoesOn) {
  RealTables real;
  const std::string page = BigTable();
  DriverPage whole;
  whole.Feed(page, false);
  ASSERT_EQ(whole.Run(), 0);
  DriverPage sliced;
  sliced.SliceEvery(1);
  sliced.Feed(page, false);
  bool measuredOverSlices = false;
  int32_t rc = 0;
  for (int steps = 0; steps < 100000; ++steps) {
    rc = sliced.Step();
    if (sliced.page.layoutState == kDeLayoutTableRows) measuredOverSlices = true;
    if (rc != kDeSliceUsed) break;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(measuredOverSlices);
  EXPECT_EQ(sliced.Dump(), whole.Dump());
}

TEST(TableSlices, PageDroppedWhileMeasuringFreesTheTable) {
  RealTables real;
  DriverPage sliced;
  sliced.SliceEvery(1);
  sliced.Feed(BigTable(), false);
  for (int steps = 0; steps < 100000 && sliced.page.layoutState != kDeLayoutTableRows; ++steps)
    if (sliced.Step() != kDeSliceUsed) break;
  EXPECT_EQ(sliced.page.layoutState, uint32_t(kDeLayoutTableRows));
  // The page goes with its measuring half done: the leak check sees the rest.
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

TEST(TableSlices, HostileTablesInSlicesEndAsWhole) {
  RealTables real;
  const std::string cells = Repeat("<td>x</td>", 10);
  const std::string bodies[] = {
      "<table><tr><td colspan=\"2147483647\">a</td><td rowspan=\"999999\">b</td></tr><tr><td>c</td></tr></table>",
      "<table width=\"99999999\" cellpadding=\"1000000000\" border=\"1\"><tr><td>a</td><td>b</td></tr></table>",
      Repeat("<table><tr><td>", 60) + "deep" + Repeat("</td></tr></table>", 60),
      "<table>" + Repeat("<tr>" + cells + "</tr>", 300) + "</table>",
      "<table><tr><td>" + Repeat("<table>" + Repeat("<tr>" + cells + "</tr>", 5) + "</table>", 20) + "</td></tr></table>",
      // Row groups walked out of the document's order, large and nested.
      "<table><tfoot><tr><td>f</td></tr></tfoot>" + Repeat("<tr>" + cells + "</tr>", 300) + "<thead><tr><td>h</td></tr></thead></table>",
      Repeat("<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>", 30) + "deep" + Repeat("</td></tr></tbody></table>", 30),
  };
  for (const std::string& body : bodies) {
    const std::string page = "<html><body><p>x</p>" + body + "<p>after</p></body></html>";
    DriverPage whole;
    whole.Feed(page, false);
    ASSERT_EQ(whole.Run(), 0) << body.substr(0, 80);
    DriverPage sliced;
    sliced.SliceEvery(1);
    sliced.Feed(page, false);
    ASSERT_EQ(sliced.Run(), 0) << body.substr(0, 80);
    EXPECT_EQ(sliced.Dump(), whole.Dump()) << body.substr(0, 80);
  }
}

}  // namespace

namespace {

// Tables nested three deep in a table large enough to have its subtrees'
// ends found in one pass, arriving in two pieces cut at every byte (some
// cuts laid out a node per slice as well): each ends as the whole page, or
// asks for the re-layout that makes it so (a table laid out linearly while
// its end had not arrived).
TEST(TableSlices, NestedTablesArrivingInPiecesEndAsWhole) {
  RealTables real;
  const std::string inner = "<table><tr><td>i</td><td><table><tr><td>j</td></tr></table></td></tr></table>";
  std::string rows;
  for (int r = 0; r < 8; ++r)
    rows += "<tr><td>r" + std::to_string(r) + "</td><td" + (r % 3 ? "" : " rowspan=\"2\"") + ">" +
            (r % 2 ? inner : "b") + "</td>" + (r % 3 ? "<td colspan=\"2\">c</td>" : "<td>c</td>") + "</tr>";
  const std::string page = "<html><body><p>x</p><table border=\"1\">" + rows + "</table><p>after</p></body></html>";
  DriverPage whole;
  whole.Feed(page, false);
  ASSERT_EQ(whole.Run(), 0);
  const std::string expected = whole.Dump();
  ASSERT_NE(expected.find("\"after\""), std::string::npos);
  int32_t compared = 0;
  for (size_t cut = page.find("<table"); cut < page.size(); ++cut) {
    DriverPage d;
    if (cut % 13 == 0) d.SliceEvery(1);
    d.Feed(page.substr(0, cut), true);
    d.Run();
    d.Feed(page.substr(cut), false);
    ASSERT_EQ(d.Run(), 0) << cut;
    if (d.ctx.relayoutState != 1) {
      EXPECT_EQ(d.Dump(), expected) << "cut at " << cut;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);  // the cuts before the first row are laid out once
}

}  // namespace
