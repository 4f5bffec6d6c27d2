// The layout tree around tables: every item's parent is the box whose
// children it is among, and what follows a table belongs to the box the
// table stands in, not to the table's last cell.
#include <gtest/gtest.h>

#include <string>

#include "de_layout_item.h"
#include "driver_fixture.h"
#include "layout_doubles.h"
#include "testsupport.h"

namespace {

using layouttest::DriverPage;

struct RealTables {
  RealTables() { layoutdouble::Get().realTables = true; }
  ~RealTables() { layoutdouble::Reset(); }
};

// Items whose parent word is not the box they are listed under.
std::string WrongParents(const DeLayoutItem* first, const DeLayoutItem* box) {
  std::string out;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    if (i->parent != box)
      out += "item k" + std::to_string(i->kind) + " at " + std::to_string(i->x) + "," + std::to_string(i->y) + "\n";
    out += WrongParents(i->firstChild, i);
  }
  return out;
}

// The form page with a paragraph after its nested tables: laid out whole,
// in short slices, and arriving in two pieces cut anywhere in the tables.
TEST(TableTree, ItemsAfterATableBelongToTheBoxAroundIt) {
  RealTables real;
  std::string page = kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/nav/fields.xhtml");
  ASSERT_FALSE(page.empty());
  const size_t end = page.find("</table></td></tr></table>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end + 26, "<p>After <a href=\"/x\">x</a></p>");
  std::string whole;
  for (uint32_t slice : {0u, 1u, 3u}) {
    DriverPage d;
    if (slice) d.SliceEvery(slice);
    d.Feed(page, false);
    ASSERT_EQ(d.Run(), 0);
    const std::string dump = d.Dump();
    EXPECT_EQ(WrongParents(d.li()->firstItem, nullptr), "") << "slices of " << slice << "\n" << dump;
    // The paragraph's items are children of the page's root box, beside the
    // outer table's box, not of either table's last cell.
    const DeLayoutItem* root = d.li()->firstItem;
    ASSERT_NE(root, nullptr);
    const DeLayoutItem* last = root->lastChild;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->parent, root);
    EXPECT_NE(dump.find("\"x\""), std::string::npos) << dump;
    const DeLayoutItem* table = nullptr;
    for (const DeLayoutItem* i = root->firstChild; i; i = i->next)
      if (i->kind == kDeItemBox) table = i;
    ASSERT_NE(table, nullptr);
    EXPECT_LE(int64_t(table->y) + table->height, last->y) << dump;
    if (slice == 0) whole = dump;
    EXPECT_EQ(dump, whole) << "slices of " << slice;
  }
  const size_t from = page.find("<table");
  for (size_t cut = from; cut < page.size(); cut += 97) {
    DriverPage d;
    d.Feed(page.substr(0, cut), true);
    d.Run();
    d.Feed(page.substr(cut), false);
    ASSERT_EQ(d.Run(), 0) << cut;
    EXPECT_EQ(WrongParents(d.li()->firstItem, nullptr), "") << "cut at " << cut << "\n" << d.Dump();
    EXPECT_EQ(d.li()->firstItem->lastChild->parent, d.li()->firstItem) << "cut at " << cut;
  }
}

// A caption with something to draw gets a box between the table's edges;
// the rows start below it. One without stays a line of text in the table.
TEST(TableTree, CaptionBoxes) {
  RealTables real;
  struct Case {
    const char* what;
    const char* caption;
    bool box;
  } cases[] = {
      {"background colour", "<caption style=\"background-color:#ff0\">Cap</caption>", true},
      {"border", "<caption style=\"border:1px solid black\">Cap</caption>", true},
      {"plain", "<caption>Cap</caption>", false},
  };
  for (const Case& c : cases) {
    DriverPage d;
    d.Feed(std::string("<html><body><table width=\"200\" cellspacing=\"4\">") + c.caption +
               "<tr><td>a</td><td>b</td></tr></table><p>after</p></body></html>",
           false);
    ASSERT_EQ(d.Run(), 0) << c.what;
    const std::string dump = d.Dump();
    EXPECT_EQ(WrongParents(d.li()->firstItem, nullptr), "") << c.what << "\n" << dump;
    const DeLayoutItem* root = d.li()->firstItem;
    const DeLayoutItem* table = nullptr;
    for (const DeLayoutItem* i = root->firstChild; i; i = i->next)
      if (i->kind == kDeItemBox && !table) table = i;
    ASSERT_NE(table, nullptr) << c.what << "\n" << dump;
    const DeLayoutItem* first = table->firstChild;
    ASSERT_NE(first, nullptr) << c.what << "\n" << dump;
    if (c.box) {
      // The caption's box: inside the spacing at both edges, holding its text.
      ASSERT_EQ(first->kind, kDeItemBox) << c.what << "\n" << dump;
      EXPECT_EQ(first->x, 4) << c.what;
      EXPECT_EQ(int32_t(first->width), int32_t(table->width) - 8) << c.what << "\n" << dump;
      ASSERT_NE(first->firstChild, nullptr) << c.what;
      EXPECT_NE(first->firstChild->kind, kDeItemBox) << c.what;
      // The first cell lies below the caption's box.
      const DeLayoutItem* cell = first->next;
      while (cell && cell->kind != kDeItemBox) cell = cell->next;
      ASSERT_NE(cell, nullptr) << c.what;
      EXPECT_GT(cell->y, first->y + int32_t(first->height)) << c.what << "\n" << dump;
    } else {
      EXPECT_NE(first->kind, kDeItemBox) << c.what << "\n" << dump;
    }
  }
}

}  // namespace

namespace {

// The box deepest in the tree under first (the first of the deepest), and its depth.
const DeLayoutItem* DeepestBox(const DeLayoutItem* first, int32_t depth, int32_t* best) {
  const DeLayoutItem* found = nullptr;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    if (i->kind == kDeItemBox && depth > *best) {
      *best = depth;
      found = i;
    }
    if (const DeLayoutItem* below = DeepestBox(i->firstChild, depth + 1, best)) found = below;
  }
  return found;
}

// A table nested in a cell takes the width its cell leaves it, and a width
// of its own where that is narrower, a percentage being of the cell it
// stands in (not of the table around it).
TEST(TableTree, NestedTablesTakeTheirCellsWidthOrTheirOwn) {
  RealTables real;
  struct Case {
    const char* width;
    int32_t percent;  // of the outer cell, or
    int32_t pixels;
  } cases[] = {{"", 100, 0}, {" width=\"50%\"", 50, 0}, {" width=\"80\"", 0, 80}, {" width=\"1000\"", 100, 0}};
  for (const Case& c : cases) {
    DriverPage d;
    d.Feed(std::string("<html><body><table cellpadding=\"0\" cellspacing=\"0\"><tr><td>a few words beside</td><td>") +
               "<table" + c.width + " cellpadding=\"0\" cellspacing=\"0\"><tr><td>a</td></tr></table></td></tr></table>" +
               "</body></html>",
           false);
    ASSERT_EQ(d.Run(), 0) << c.width;
    int32_t depth = -1;
    const DeLayoutItem* cell = DeepestBox(d.li()->firstItem, 0, &depth);
    // The nested cell's box, in the nested table's, in the outer cell's.
    const DeLayoutItem* outer = cell && cell->parent ? cell->parent->parent : nullptr;
    ASSERT_NE(outer, nullptr) << c.width << "\n" << d.Dump();
    const int32_t expected = c.pixels ? c.pixels : int32_t(outer->width) * c.percent / 100;
    EXPECT_EQ(int32_t(cell->width), expected) << c.width << "\n" << d.Dump();
  }
}

}  // namespace
