// Memory of hostile table pages: many tables of many cells in one cell of an
// outer table cost memory in proportion to their cells, at their peak and
// once laid out; nothing of a table's own records outlives it. The heap's
// own counters (the address sanitizer's allocator) give the live bytes; a
// build without it skips the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "de_table.h"
#include "driver_fixture.h"
#include "layout_doubles.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_HEAP_COUNTERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_HEAP_COUNTERS 1
#endif
#endif

#ifdef KIVO_HEAP_COUNTERS
// The sanitizer allocator's count of bytes handed out and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using layouttest::DriverPage;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

#ifdef KIVO_HEAP_COUNTERS
size_t gPeak = 0;
void Sample() { gPeak = std::max(gPeak, __sanitizer_get_current_allocated_bytes()); }

struct Cost {
  size_t peak;  // above what was live before the layout
  size_t kept;  // live once laid out
};

// Lays out `tables` tables of 100 rows of 10 cells in one cell of an outer
// table (as a page, parsed first; the parse is not counted).
Cost LayOut(int tables, bool inOneCell) {
  layoutdouble::Get().realTables = true;
  layoutdouble::Get().onCell = Sample;
  const std::string inner = "<table>" + Repeat("<tr>" + Repeat("<td>x</td>", 10) + "</tr>", 100) + "</table>";
  const std::string body = inOneCell ? "<table><tr><td>" + Repeat(inner, tables) + "</td></tr></table>" : Repeat(inner, tables);
  Cost c{};
  {
    DriverPage d;
    d.Feed("<html><body>" + body + "<p>after</p></body></html>", false);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    gPeak = before;
    EXPECT_EQ(d.Run(), 0);
    Sample();
    const size_t after = __sanitizer_get_current_allocated_bytes();
    c.peak = gPeak - before;
    c.kept = after - before;
    // No table is left laying out or measuring.
    const DeTableState* st = static_cast<const DeTableState*>(d.page.renderingInfo->currentTable);
    if (st) {
      EXPECT_EQ(st->layouts, nullptr);
      EXPECT_EQ(st->pending, nullptr);
    }
  }
  layoutdouble::Reset();
  return c;
}
#endif

TEST(TableMemory, ManyTablesInOneCellCostInProportionToTheirCells) {
#ifndef KIVO_HEAP_COUNTERS
  GTEST_SKIP() << "the heap's counters come with the address sanitizer";
#else
  const Cost few = LayOut(4, true), many = LayOut(16, true), apart = LayOut(16, false);
  // Twelve more tables of 1,000 cells: each costs about what one of the
  // first four did, at the peak as kept.
  const double perTableFew = double(few.kept) / 4, perTableMore = double(many.kept - few.kept) / 12;
  EXPECT_LT(perTableMore, perTableFew * 1.25) << few.kept << " " << many.kept;
  EXPECT_LT(double(many.peak), double(few.peak) / 4 * 16 * 1.25) << few.peak << " " << many.peak;
  // Being in one cell costs no more than standing apart.
  EXPECT_LT(double(many.peak), double(apart.peak) * 1.25) << many.peak << " " << apart.peak;
  // What a cell's box and text take, and no more.
  EXPECT_LT(double(many.peak) / 16000, 1024.0) << many.peak;
  std::printf("per cell: peak %.0f bytes, kept %.0f bytes (apart: %.0f, %.0f)\n", double(many.peak) / 16000,
              double(many.kept) / 16000, double(apart.peak) / 16000, double(apart.kept) / 16000);
#endif
}

}  // namespace
