// Row groups out of the document's order: the row-group walk (layout state
// 5) lays the head's rows out first, then the body's, the foot's last,
// wherever they stand in the markup; a table nested in a walked row, a
// caption before the rows and slices of any length end as laid out whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_layout_item.h"
#include "driver_fixture.h"
#include "layout_doubles.h"
#include "plat/clock.h"

namespace {

using layouttest::DriverPage;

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

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + " ";
  return out;
}

// The texts' tops in tree order: each row below the one before.
std::vector<int64_t> Tops(const DeLayoutItem* first, int64_t y = 0) {
  std::vector<int64_t> out;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    if (i->kind != 33 && i->kind != 34) out.push_back(y + i->y);
    const std::vector<int64_t> inner = Tops(i->firstChild, y + i->y);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

TEST(TableRowGroups, RowsLaidOutHeadBodyFoot) {
  RealTables real;
  struct Case {
    const char* what;
    const char* table;
    const char* texts;
  } cases[] = {
      {"foot before the body", "<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b1</td></tr><tr><td>b2</td></tr></tbody></table>",
       "b1 b2 f "},
      {"head after body rows", "<table><tr><td>b</td></tr><thead><tr><td>h</td></tr></thead></table>", "h b "},
      {"all three reversed, with a caption",
       "<table><caption>c</caption><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody>"
       "<thead><tr><td>h1</td><td>h2</td></tr></thead></table>",
       "c h1 h2 b f "},
      {"a table nested in a walked row",
       "<table><tfoot><tr><td>f</td></tr></tfoot><tr><td>b<table><tfoot><tr><td>nf</td></tr></tfoot>"
       "<tr><td>nb</td></tr></table></td></tr><thead><tr><td>h</td></tr></thead></table>",
       "h b nb nf f "},
      {"rows in order need no walk", "<table><thead><tr><td>h</td></tr></thead><tr><td>b</td></tr></table>", "h b "},
      // A table in a link: its rows once each, head, body, foot.
      {"in a link", "<a href=\"/t\">link <table><tfoot><tr><td>f</td></tr></tfoot><tr><td>b</td></tr></table></a>",
       "link  b f "},
  };
  for (const Case& c : cases) {
    const std::string page = std::string("<html><body><p>x</p>") + c.table + "<p>after</p></body></html>";
    DriverPage whole;
    whole.Feed(page, false);
    ASSERT_EQ(whole.Run(), 0) << c.what;
    EXPECT_EQ(Join(whole.Texts()), std::string("x ") + c.texts + "after ") << c.what << "\n" << whole.Dump();
    if (std::string(c.what) != "in a link") {
      const std::vector<int64_t> tops = Tops(whole.li()->firstItem);
      for (size_t i = 1; i < tops.size(); ++i) EXPECT_LE(tops[i - 1], tops[i]) << c.what << "\n" << whole.Dump();
    }
    for (uint32_t items : {1u, 2u}) {
      DriverPage sliced;
      sliced.SliceEvery(items);
      sliced.Feed(page, false);
      bool walked = false, widthsWaited = false;
      int32_t rc = 0;
      for (int steps = 0; steps < 100000; ++steps) {
        rc = sliced.Step();
        if (sliced.page.layoutState == kDeLayoutRowGroups) walked = true;
        if (sliced.page.layoutState == kDeLayoutColumnWidths) widthsWaited = true;
        if (rc != kDeSliceUsed) break;
      }
      ASSERT_EQ(rc, 0) << c.what;
      EXPECT_EQ(walked, std::string(c.what) != "rows in order need no walk") << c.what;
      // A slice of one item ends with the measuring: the widths wait for the next (state 6).
      if (items == 1) {
        EXPECT_TRUE(widthsWaited) << c.what;
      }
      EXPECT_EQ(sliced.Dump(), whole.Dump()) << c.what << ", slices of " << items;
    }
  }
}

}  // namespace
