// Tables laid out linearly: under the "Table" setting 2 every cell starts a
// line, the further cells of a row indented when "Indentation" asks for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "de_table.h"
#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;

TEST(TableLinear, CellsOnLinesOfTheirOwn) {
  for (int indentation : {1, 2}) {
    DriverPage p;
    p.ctx.adaptive.table = 2;
    p.ctx.adaptive.indentation = uint8_t(indentation);
    p.Feed("<html><body><table><tr><td>a1</td><td>a2</td></tr><tr><td>b1</td><td>b2</td></tr></table>"
           "</body></html>",
           false);
    ASSERT_EQ(p.Run(), 0);
    const std::string dump = p.Dump();
    SCOPED_TRACE(dump);
    int32_t x[4] = {}, y[4] = {};
    const char* texts[4] = {"a1", "a2", "b1", "b2"};
    for (int i = 0; i < 4; ++i) {
      const size_t at = dump.find(std::string("\"") + texts[i] + "\"");
      ASSERT_NE(at, std::string::npos) << texts[i];
      const size_t line = dump.rfind('\n', at) + 1;
      ASSERT_EQ(std::sscanf(dump.c_str() + line, " %*d k%*d %d,%d", &x[i], &y[i]), 2);
    }
    EXPECT_LT(y[0], y[1]);
    EXPECT_LT(y[1], y[2]);
    EXPECT_LT(y[2], y[3]);
    EXPECT_EQ(x[2], x[0]);  // each row's first cell at the line start
    EXPECT_EQ(x[1] - x[0], indentation == 1 ? kDeLinearCellIndent : 0);
    EXPECT_EQ(x[3], x[1]);
  }
}

TEST(TableLinear, TableWhoseEndHasNotArrivedAsksForARelayout) {
  DriverPage partial;
  partial.Feed("<html><body><table><tr><td>a1</td><td>a2</td></tr>", true);
  partial.Run();
  EXPECT_EQ(partial.ctx.relayoutState, 1u);
  EXPECT_NE(partial.Dump().find("\"a1\""), std::string::npos);  // laid out for now, linearly

  DriverPage whole;
  whole.Feed("<html><body><table><tr><td>a1</td><td>a2</td></tr></table><p>x</p>", true);
  whole.Run();
  EXPECT_EQ(whole.ctx.relayoutState, 0u);
}

}  // namespace
