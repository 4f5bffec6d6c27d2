// A table laid out in many short slices ends exactly as one laid out in a
// single step: measuring, the width pass and the rows resume where the
// slice left them.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "layout_doubles.h"

namespace {

using layouttest::DriverPage;

// The driver pages' table steps do the real table work for the test's span.
struct RealTables {
  RealTables() { layoutdouble::Get().realTables = true; }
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

}  // namespace
