// The column pass on hand-made grids: columns built from single and spanning
// cells, and the available width shared out.
#include <gtest/gtest.h>

#include <vector>

#include "de_table.h"

namespace {

struct CellSpec {
  int32_t min, max, spec, colspan;
};

// A one-row grid (spanning cells leave covered cells after them), or rows.
struct Grid {
  std::vector<DeTableCell> cells;
  std::vector<DeTableColumn> cols;
  std::vector<DeTableRow> rows;
  DeTable t{};
  Grid(int32_t rowCount, int32_t columns, const std::vector<std::vector<CellSpec>>& spec) {
    cells.assign(size_t(rowCount * columns), DeTableCell{});
    cols.assign(size_t(columns), DeTableColumn{});
    rows.assign(size_t(rowCount), DeTableRow{});
    t.rows = rowCount;
    t.columns = columns;
    t.cells = cells.data();
    t.cols = cols.data();
    t.rowRecords = rows.data();
    for (int32_t r = 0; r < rowCount; ++r) {
      int32_t c = 0;
      for (const CellSpec& s : spec[size_t(r)]) {
        while (c < columns && (deTableCellAt(&t, r, c)->flags & kDeCellCoverMask)) ++c;
        DeTableCell& cell = *deTableCellAt(&t, r, c);
        cell.minWidth = s.min;
        cell.maxWidth = s.max;
        cell.specWidth = s.spec;
        cell.colspan = s.colspan;
        deTableMarkSpans(&t, r, c, 1, s.colspan);
        ++c;
      }
    }
  }
  std::vector<int32_t> Widths() const {
    std::vector<int32_t> w;
    for (const DeTableColumn& c : cols) w.push_back(c.width);
    return w;
  }
};

TEST(TableWidths, DistributesTheAvailableWidth) {
  struct Case {
    const char* what;
    std::vector<CellSpec> row;
    int32_t available;
    std::vector<int32_t> widths;
  } cases[] = {
      // Maxima that do not fit: 140 extra pixels by deficits 80 and 160 (46 truncated, the rest last).
      {"two auto columns", {{20, 100, 0, 1}, {40, 200, 0, 1}}, 200, {66, 134}},
      // The fixed column to its width, the others to their maxima, the rest by width.
      {"one specified column", {{10, 30, 50, 1}, {10, 30, 0, 1}, {10, 30, 0, 1}}, 300, {50, 125, 125}},
      // 191 over two equal columns: the pixel lost to truncation goes to no column.
      {"truncated remainder", {{10, 10, 0, 1}, {10, 10, 0, 1}}, 191, {95, 95}},
      // Not even the minima fit: every column keeps its minimum.
      {"too narrow", {{50, 80, 0, 1}, {60, 90, 0, 1}}, 100, {50, 60}},
  };
  for (const Case& c : cases) {
    Grid g(1, int32_t(c.row.size()), {c.row});
    deBuildColumns(&g.t);
    g.t.available = c.available;
    ASSERT_EQ(deComputeTableWidths(&g.t, 0), 0) << c.what;
    EXPECT_EQ(g.Widths(), c.widths) << c.what;
  }
}

TEST(TableWidths, NoAvailableWidthGivesPreferredWidths) {
  Grid g(1, 3, {{{10, 30, 0, 1}, {40, 20, 0, 1}, {10, 30, 70, 1}}});
  deBuildColumns(&g.t);
  g.t.available = 0;
  ASSERT_EQ(deComputeTableWidths(&g.t, 0), 0);
  EXPECT_EQ(g.Widths(), (std::vector<int32_t>{30, 40, 70}));
  // Cell widths and the table width follow the columns (with the extras).
  g.t.extras = 2;
  deAssignCellWidths(&g.t);
  EXPECT_EQ(g.t.width, 142);
  EXPECT_EQ(deTableCellAt(&g.t, 0, 2)->width, 70);
}

TEST(TableWidths, SpanningCellsSpreadTheirMinimum) {
  // A cell of minimum 100 over two columns of minimum 30 and maximum 50:
  // no specified room (mode 0), the room to the maxima (mode 1) gives 20 each.
  Grid g(2, 2, {{{30, 50, 0, 1}, {30, 50, 0, 1}}, {{100, 100, 0, 2}}});
  deBuildColumns(&g.t);
  EXPECT_EQ(g.cols[0].spanMin, 50);
  EXPECT_EQ(g.cols[1].spanMin, 50);
  // The spanning cell gets both columns.
  g.t.available = 0;
  ASSERT_EQ(deComputeTableWidths(&g.t, 0), 0);
  EXPECT_EQ(deTableCellAt(&g.t, 1, 0)->width, g.cols[0].width + g.cols[1].width);
}

TEST(TableWidths, TableSettingRefusesWhatDoesNotFit) {
  Grid g(1, 2, {{{150, 200, 0, 1}, {150, 200, 0, 1}}});
  int32_t minTotal = 0, preferred = 0;
  EXPECT_EQ(deMeasureTableColumns(&g.t, 1, 240, &minTotal, &preferred), kDeTableNotAGrid);
  EXPECT_EQ(minTotal, 300);
  EXPECT_EQ(preferred, 400);
  EXPECT_EQ(deMeasureTableColumns(&g.t, 0, 240, &minTotal, &preferred), 0);
}

// Each column's widest word (its fixed minimum) is kept whole where the
// available width holds every column's; where it does not, each column gives
// up the same share of what its widest word adds to its breakable minimum.
TEST(TableWidths, WidestWordsKeptWholeWhereTheyFit) {
  struct Case {
    const char* what;
    std::vector<int32_t> mins, widest;
    int32_t available;
    std::vector<int32_t> result;
  } cases[] = {
      {"room for both words", {30, 30}, {90, 60}, 200, {90, 60}},
      {"just room", {30, 30}, {90, 60}, 150, {90, 60}},
      // 30 over: each column gives up a share of 60 and 30 alike (a third).
      {"short by 30", {30, 30}, {90, 60}, 120, {70, 50}},
      {"no room beyond the breakable minimums", {30, 30}, {90, 60}, 50, {30, 30}},
      {"no available width: whole words", {30, 30}, {90, 60}, 0, {90, 60}},
  };
  for (const Case& c : cases) {
    Grid g(1, 2, {{{c.mins[0], 200, 0, 1}, {c.mins[1], 200, 0, 1}}});
    for (int32_t k = 0; k < 2; ++k) deTableCellAt(&g.t, 0, k)->fixedMin = c.widest[size_t(k)];
    int32_t minTotal = 0, preferred = 0;
    ASSERT_EQ(deMeasureTableColumns(&g.t, 0, c.available, &minTotal, &preferred), 0) << c.what;
    EXPECT_EQ((std::vector<int32_t>{g.cols[0].minWidth, g.cols[1].minWidth}), c.result) << c.what;
    EXPECT_EQ(minTotal, c.result[0] + c.result[1]) << c.what;
    // Fitted again to more room, the whole words come back.
    deFitWidestWords(&g.t, 1000);
    EXPECT_EQ((std::vector<int32_t>{g.cols[0].minWidth, g.cols[1].minWidth}), c.widest) << c.what;
  }
}

TEST(TableWidths, HugeValuesSaturate) {
  Grid g(1, 2, {{{INT32_MAX, INT32_MAX, INT32_MAX, 1}, {INT32_MAX, INT32_MAX, 0, 1}}});
  deBuildColumns(&g.t);
  g.t.available = INT32_MAX;
  g.t.extras = INT32_MAX;
  EXPECT_EQ(deComputeTableWidths(&g.t, 0), 0);
  EXPECT_EQ(g.t.width, INT32_MAX);
  Grid s(2, 3, {{{1, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 1}}, {{INT32_MAX, INT32_MAX, INT32_MAX, 1000}}});
  deBuildColumns(&s.t);
  s.t.available = 500;
  EXPECT_EQ(deComputeTableWidths(&s.t, 0), 0);
  for (const DeTableColumn& c : s.cols) EXPECT_GE(c.width, 0);
}

// Tables nested in a cell share out what the cell's width leaves them after
// the outer table's extras, the cell's borders and paddings, and their own
// extras and borders; their own nested tables follow from their cells.
TEST(TableWidths, NestedTablesTakeTheirCellsWidth) {
  Grid outer(1, 1, {{{10, 10, 0, 1}}});
  Grid first(1, 2, {{{10, 10, 0, 1}, {10, 10, 0, 1}}});
  Grid innermost(1, 1, {{{10, 10, 0, 1}}});
  Grid second(1, 1, {{{10, 10, 0, 1}}});
  for (Grid* g : {&outer, &first, &innermost, &second}) g->t.extras = 2;
  deTableCellAt(&outer.t, 0, 0)->insets = 4;
  first.t.borders = 2;
  deTableCellAt(&outer.t, 0, 0)->nested = &first.t;
  first.t.nextNested = &second.t;
  deTableCellAt(&first.t, 0, 1)->nested = &innermost.t;
  for (Grid* g : {&outer, &first, &innermost, &second}) deBuildColumns(&g->t);
  outer.t.available = 300;
  ASSERT_EQ(deComputeTableWidths(&outer.t, 0), 0);
  EXPECT_EQ(deTableCellAt(&outer.t, 0, 0)->width, 298);
  EXPECT_EQ(deNestedTableExtras(&outer.t, deTableCellAt(&outer.t, 0, 0), &first.t), 10);
  EXPECT_EQ(first.Widths(), (std::vector<int32_t>{144, 144}));  // 298 - 10
  EXPECT_EQ(first.t.width, 290);
  EXPECT_EQ(innermost.Widths(), (std::vector<int32_t>{140}));  // 144 - 2 - 2
  EXPECT_EQ(second.Widths(), (std::vector<int32_t>{290}));      // no borders of its own
  for (Grid* g : {&first, &innermost, &second}) EXPECT_TRUE(g->t.widthsDone);
  // A width of its own where it stands narrows a table, and the tables in it
  // follow; a wider one leaves it as its cell made it.
  ASSERT_EQ(deNarrowNestedTable(&first.t, 1000), 0);
  EXPECT_EQ(first.t.width, 290);
  ASSERT_EQ(deNarrowNestedTable(&first.t, 52), 0);
  EXPECT_EQ(first.Widths(), (std::vector<int32_t>{25, 25}));
  EXPECT_EQ(innermost.Widths(), (std::vector<int32_t>{21}));
  // A cell narrower than the extras leaves its tables their minima.
  Grid narrow(1, 1, {{{5, 5, 0, 1}}});
  Grid squeezed(1, 1, {{{30, 40, 0, 1}}});
  deTableCellAt(&narrow.t, 0, 0)->insets = 1000;
  deTableCellAt(&narrow.t, 0, 0)->nested = &squeezed.t;
  deBuildColumns(&narrow.t);
  deBuildColumns(&squeezed.t);
  narrow.t.available = 10;
  ASSERT_EQ(deComputeTableWidths(&narrow.t, 0), 0);
  EXPECT_EQ(squeezed.Widths(), (std::vector<int32_t>{30}));
}

TEST(TableWidths, RowSpanExcessIsSharedOutLastRowsFirst) {
  Grid g(3, 1, {{{1, 1, 0, 1}}, {{1, 1, 0, 1}}, {{1, 1, 0, 1}}});
  g.rows[0].height = 10;
  g.rows[1].height = 10;
  deTableSpreadRowSpan(&g.t, 0, 1, 7);  // 3 each, one more for the last row
  EXPECT_EQ(g.rows[0].height, 13);
  EXPECT_EQ(g.rows[1].height, 14);
  EXPECT_EQ(g.rows[2].height, 0);
}

// A span is spread at the end of its last row, so the row after it starts
// below the spanning cell; the rows it covers grow, the rows after it not.
TEST(TableWidths, RowSpansAreSpreadAtTheEndOfTheirLastRow) {
  Grid g(4, 2, {{{1, 1, 0, 1}, {1, 1, 0, 1}}, {{1, 1, 0, 1}}, {{1, 1, 0, 1}}, {{1, 1, 0, 1}, {1, 1, 0, 1}}});
  deTableMarkSpans(&g.t, 0, 0, 3, 1);  // the first column's cell spans rows 0 to 2
  deTableCellAt(&g.t, 0, 0)->rowspan = 3;
  deTableCellAt(&g.t, 0, 0)->height = 70;
  g.t.rowSpacing = 2;
  for (DeTableRow& r : g.rows) r.height = 10;
  struct Step {
    int32_t row, above;
    std::vector<int32_t> heights;
  } steps[] = {
      {0, 0, {10, 10, 10, 10}},  // the span goes on
      {1, 0, {10, 10, 10, 10}},
      // 70 against 10 + 2 + 10 + 2 + 10: 36 over, 12 a row; 24 of it above row 2.
      {2, 24, {22, 22, 22, 10}},
      {3, 0, {22, 22, 22, 10}},
      {2, 0, {22, 22, 22, 10}},  // spread once: now the rows hold it
  };
  for (const Step& s : steps) {
    EXPECT_EQ(deTableRowSpanHeights(&g.t, s.row), s.above) << "row " << s.row;
    std::vector<int32_t> heights;
    for (const DeTableRow& r : g.rows) heights.push_back(r.height);
    EXPECT_EQ(heights, s.heights) << "row " << s.row;
  }
}

// Into and out of a bordered frame by the border gap, each side by its
// border; out again puts everything back.
TEST(TableWidths, TheBorderGapIsEnteredAndLeftBySide) {
  DeStyleBorder border{};
  border.left.style = border.top.style = border.right.style = 1;
  RenderingInfo li{};
  li.penX = li.areaLeft = 10;
  li.lineTop = li.areaTop = 20;
  li.areaRight = 200;
  deEnterTableBorder(&li, &border, 3);
  EXPECT_EQ(li.penX, 7);
  EXPECT_EQ(li.areaLeft, 7);
  EXPECT_EQ(li.lineTop, 17);
  EXPECT_EQ(li.areaTop, 17);
  EXPECT_EQ(li.areaRight, 203);
  deLeaveTableBorder(&li, &border, 3);
  EXPECT_EQ(li.penX, 10);
  EXPECT_EQ(li.lineTop, 20);
  EXPECT_EQ(li.areaRight, 200);
  border.top.style = 0;
  deEnterTableBorder(&li, &border, kDeBorderGap);  // none in this product
  deEnterTableBorder(&li, &border, 3);
  EXPECT_EQ(li.lineTop, 20) << "no top border, no gap above";
  EXPECT_EQ(li.areaLeft, 7);
}

TEST(TableWidths, SpanMarksAreCutToTheGrid) {
  Grid g(3, 3, {{{1, 1, 0, 1}}, {}, {}});
  deTableMarkSpans(&g.t, 0, 0, 3, 1);
  EXPECT_EQ(deTableCellAt(&g.t, 1, 0)->flags, kDeCellRowCovered);
  EXPECT_EQ(deTableCellAt(&g.t, 2, 0)->flags, kDeCellRowCovered);
  deTableMarkSpans(&g.t, 1, 1, 65534, 1000);  // far past the grid
  EXPECT_EQ(deTableCellAt(&g.t, 1, 2)->flags, kDeCellColCovered);
  EXPECT_EQ(deTableCellAt(&g.t, 2, 1)->flags, kDeCellRowCovered);
  EXPECT_EQ(deTableCellAt(&g.t, 2, 2)->flags, kDeCellCoverMask);
  EXPECT_EQ(deTableCellAt(&g.t, 1, 0)->flags, kDeCellRowCovered);  // kept its first mark
}

}  // namespace
