// Tables: a table element becomes a grid of cells. The table start counts the
// grid, makes the table data and measures every cell's content without laying
// it out (its narrowest and widest widths); the column pass shares the
// available width out over the columns; the row and cell handlers then open a
// box per cell at its column's position, the ordinary layout fills it, and
// the ends of cells, rows and the table settle heights and vertical
// alignment. A table that cannot be a grid (no rows or columns, too large,
// or too wide for the "Table" setting) is laid out as ordinary blocks, and
// the "Table" setting 2 lays every table out linearly, cell after cell.
#pragma once

#include <cstdint>

#include "de_le.h"
#include "de_style.h"
#include "xml_tree.h"

// ---- Status codes
inline constexpr int32_t kDeTableNotAGrid = -0x20241;  // the column pass says: lay it out as blocks

// ---- Bounds on what a page may ask of a grid
inline constexpr int32_t kDeTableMaxColspan = 1000;
inline constexpr int32_t kDeTableMaxRowspan = 65534;
inline constexpr int32_t kDeTableMaxColumns = 1000;
inline constexpr int64_t kDeTableMaxCells = 65536;
// Cell padding and spacing when the attribute is absent.
inline constexpr int32_t kDeTableDefaultPadding = 2;
inline constexpr int32_t kDeTableDefaultSpacing = 2;
// Span cover flags of a grid cell.
inline constexpr int32_t kDeCellColCovered = 0x100;
inline constexpr int32_t kDeCellRowCovered = 0x200;
inline constexpr int32_t kDeCellCoverMask = 0x300;
// Layout defaults used by measuring.
inline constexpr int32_t kDeMeasureTextColumns = 3;       // an unbreakable word counts at most this many em
inline constexpr int32_t kDeMeasureInputChars = 6;        // a text input without size
inline constexpr int32_t kDeMeasureCheckWidth = 16;       // checkbox and radio
inline constexpr int32_t kDeMeasureMediaWidth = 20;       // a media object without size
inline constexpr int32_t kDeMeasureTextareaScroll = 26;   // textarea scroll allowance
inline constexpr int32_t kDeMeasureTextareaCols = 20;     // a textarea without cols
inline constexpr int32_t kDeMeasureTextareaMinCols = 6;
inline constexpr int32_t kDeMeasureControlBorder = 1;
inline constexpr int32_t kDeMeasureImageBorder = 1;
inline constexpr int32_t kDeLinearCellIndent = 20;  // "Table" 2: each further cell's indent
inline constexpr int32_t kDeLinearCellGap = 10;     // "Table" 1: the gap before a cell

struct DeTable;

// One grid cell. The column pass's words are named after what they hold.
struct DeTableCell {
  int32_t continued;  // width given to a cell that continues a row span from above
  int32_t width;      // the cell's width: its column plus the columns it spans
  int32_t fixedMin;   // the widest word: content that cannot shrink
  int32_t height;     // the cell's height once it ends, then the height of its rows
  int32_t minWidth;
  int32_t maxWidth;
  int32_t specWidth;  // given by the cell's style, col or colgroup
  int32_t colspan;    // 0 or 1: not spanning
  int32_t rowspan;
  int32_t flags;      // bits 0-3 alignment, 4-7 vertical alignment, 0x100/0x200 span cover
  int32_t insets;     // its left and right borders and paddings: what a table in it cannot use
  DeLayoutItem* box;  // the cell's box once laid out
  DeTable* nested;    // the tables measured in it, in document order, until each is laid out
};

// One column: the column pass's record.
struct DeTableColumn {
  int32_t fixedMin;  // largest fixed minimum of its single cells
  int32_t minWidth;  // largest minimum, at least fixedMin
  int32_t maxWidth;
  int32_t specWidth;
  int32_t spanMin, spanMax, spanSpec;  // given by spanning cells
  int32_t width;                       // the result
  int32_t leftBorder, rightBorder;     // largest cell borders in the column
};

struct DeTableRow {
  int32_t height;
  int32_t minHeight;  // table height / rows when the table has a height
  int32_t group;      // 0 thead, 1 body, 2 tfoot
  DeLayoutItem* box;  // the row's background box, or null
  XMLNode* element;
};

// The table data.
struct DeTable {
  int32_t rows, columns;
  int32_t spacing;     // cellspacing: between cells and at the edges
  int32_t rowSpacing;  // vertical spacing
  int32_t padding;     // cellpadding
  int32_t width;       // the style's width less one spacing, then the final width
  int32_t height;
  int32_t border;      // 0, or the 1-pixel border the attribute asks for
  int32_t borders;     // its own left and right borders (twice the border without a border record)
  int32_t available;   // the width the table may take
  int32_t extras;      // horizontal extras outside the cells
  int32_t minTotal, preferredTotal;
  uint8_t laidOut;     // laid out as a grid
  uint8_t widthsDone;
  uint8_t emptyCellsShow;
  DeTableColumn* cols;
  DeTableCell* cells;  // rows x columns, row after row
  DeTableRow* rowRecords;
  XMLNode* element;
  DeTable* nextNested;  // the next table measured in the same cell
};
// Whether n is an element of that name. Tag names are short and mostly
// differ in their first letters: compared here, not through a library call.
inline bool deTableIsElement(const XMLNode* n, const char* name) {
  if (!n || n->kind != kXmlNodeElement || !n->name) return false;
  const char* a = n->name;
  while (*a && *a == *name) ++a, ++name;
  return *a == *name;
}

// Whether node lies in element's subtree, found from node's ancestors. The
// node after a subtree is found only by walking all of the subtree, which
// for a table holding nested tables is most of the page, again at each level.
inline bool deNodeWithin(const XMLNode* node, const XMLNode* element) {
  if (!node || node->sequence <= element->sequence) return false;
  const XMLNode* p = node->parent;
  while (p && p->sequence > element->sequence) p = p->parent;
  return p == element;
}

// The node after every node's subtree in one table, found in one pass when
// its measuring starts. Measuring skips nested tables, rows and cells and
// tests which nodes lie inside them all the time: with these it looks the
// answer up instead of walking the subtree (or climbing the ancestors) each
// time, which for tables nested in tables was cubic in their depth. A table
// whose end is not in the tree gets none (count 0), and so does a small one:
// walking it costs less than the pass.
inline constexpr uint32_t kDeTableSkipsMinNodes = 128;
struct DeTableSkips {
  uint32_t first;  // the table's sequence number
  uint32_t count;  // nodes of its subtree, the table's own included
  XMLNode** after;
};
void deTableSkipsBuild(DeContext* ctx, XMLNode* table, DeTableSkips* out);
void deTableSkipsFree(DeContext* ctx, DeTableSkips* skips);
// The node after element's subtree (null: none), looked up where skips
// cover element.
inline XMLNode* deSkipsAfter(const DeTableSkips* s, XMLNode* element) {
  const uint32_t i = s ? element->sequence - s->first : 0;
  return s && i < s->count ? s->after[i] : deGetNodeAfterSubtree(element);
}
// Whether node lies in element's subtree.
inline bool deSkipsWithin(const DeTableSkips* s, const XMLNode* node, const XMLNode* element) {
  const uint32_t i = s ? element->sequence - s->first : 0;
  if (!s || i >= s->count) return deNodeWithin(node, element);
  return node && node->sequence > element->sequence && node->sequence < s->after[i]->sequence;
}
inline DeTableCell* deTableCellAt(DeTable* t, int32_t row, int32_t col) {
  return &t->cells[int64_t(row) * t->columns + col];
}

// The content widths of one cell being measured.
struct DeContentWidth {
  int32_t minWidth;
  int32_t maxWidth;
  int32_t widestWord;
  int32_t longestWordLength;
  int32_t extras;  // margins, paddings, borders and list indents open where the next line starts
  int32_t state;   // 0 nothing, 1 text or a border, 3 a replaced element or a fixed width
  uint8_t lineStart;
};

// Measuring one table: its data, the open elements of the cell being
// measured, and the running sums.
struct DeMeasureOpen {
  XMLNode* element;
  DeStyle* style;
  int32_t extras;  // what it added to the extras
  uint8_t listIndent;  // it added a list indent
  uint8_t block;       // it broke the line at its start
};
struct DeTableMeasure {
  DeTable* table;
  DeStyle* tableStyle;
  int32_t row, column;  // the cell being measured
  DeTable* lastNested;  // the last table measured in that cell so far
  int32_t running;  // the running line width
  int32_t listLevel;
  XMLNode* link;    // the link open at the current node
  DeContentWidth cw;
  DeMeasureOpen* open;
  int32_t openCount, openCap;
  int32_t depth;           // nesting depth of tables being measured
  DeTableMeasure* outer;   // the enclosing measuring record
  const DeTableSkips* skips;  // the outermost table's, or null
};

// A table laying out its rows, or one laid out linearly.
struct DeTableLayout {
  DeTable* table;      // null for a linear table
  XMLNode* element;
  DeStyle* style;
  int32_t rowStartX, rowTop;
  int32_t tableX, rowsStartY;
  int32_t rowIndex, columnIndex;
  int32_t rowHeight;
  int32_t rowOffset;   // x offset of the next cell in the row
  uint8_t rowspanSeen;
  uint8_t rtl;
  uint8_t rowOpen;
  uint8_t cellOpen;
  int32_t cellRow, cellColumn;  // the open cell's place in the grid
  uint8_t cellPadded;   // the open cell pushed its padding offset
  DeStyle* cellStyle;   // the open cell's style (it outlives the cell's end)
  int32_t linearCells;   // cells of the linear table's current row
  uint8_t linearIndented;
  DeLayoutItem* captionBox;
  uint8_t savedMeasuring, savedTableRows;
  uint8_t borderEntered;  // the rows went into the table's bordered frame by the border gap
  // The walk over the row groups (a table whose rows are not in the order
  // head, body, foot in the document): 0 not started, 1 rows in document
  // order (no walk), 2 to be walked, 3 captions and columns, 4 the head's
  // rows, 5 the body's, 6 the foot's.
  uint8_t phase;
  uint8_t sorted;     // its rows had to be put in order
  uint8_t walkInRow;  // the walk is inside the row walkRow
  int32_t walkRow;    // the row the walk is at (in the table's row order)
  XMLNode* walkGroup; // that row's group element (null for a row directly in the table)
  DeTableLayout* below;
};
inline constexpr uint8_t kDeTablePhaseInOrder = 1;
inline constexpr uint8_t kDeTablePhaseToWalk = 2;
inline constexpr uint8_t kDeTablePhaseCaptions = 3;
inline constexpr uint8_t kDeTablePhaseHead = 4;
inline constexpr uint8_t kDeTablePhaseFoot = 6;

// The page's table state (kept in the rendering state's current-table word).
struct DeFallbackEntry {
  XMLNode* element;
  DeFallbackEntry* next;
};
// A table whose measuring stopped at the end of a slice: where it goes on.
struct DeTablePending {
  XMLNode* element;
  DeTable* table;
  XMLNode** order;  // its rows in the order thead, body, tfoot
  int32_t count;
  int32_t next;     // the next row to measure
  DeTableMeasure m;
  DeTableSkips skips;  // of an outermost table
};
struct DeTableState {
  DeTablePending* pending;     // the table being measured over slices
  DeTableLayout* layouts;      // innermost first
  DeFallbackEntry* fallback;   // tables laid out as blocks
  DeTableMeasure* measuring;   // the innermost table being measured
  DeStyle* rowGroupStyle;
  int64_t gridCells;  // cells of the table being measured with those of its nested tables
};
DeTableState* deTableState(DeContext* ctx);
void deFreeTableState(DeContext* ctx, RenderingInfo* ri);

// ---- The grid (de_table_grid)
// Counts rows and columns; *fallback 1 when the table must go as blocks.
int32_t deTableCountGrid(DeContext* ctx, XMLNode* table, int32_t* rows, int32_t* columns, uint8_t* fallback,
                         const DeTableSkips* skips = nullptr);
int32_t deTableCellSpans(XMLNode* cell, int32_t* rowspan, int32_t* colspan);
int32_t deTableCreate(int32_t rows, int32_t columns, XMLNode* table, DeStyle* style, DeContext* ctx,
                      DeTable** out);
void deTableMarkSpans(DeTable* t, int32_t row, int32_t col, int32_t rowspan, int32_t colspan);
// Rows in the order thead, body, tfoot: the row elements in that order.
int32_t deTableOrderRowGroups(DeContext* ctx, XMLNode* table, XMLNode*** outRows, int32_t* count,
                              const DeTableSkips* skips = nullptr);
XMLNode* deFindTableAncestor(XMLNode* element);
void deFreeTable(DeContext* ctx, DeTable* table);
// A table's ordinary attribute number (digits after optional space), or -1.
int64_t deTableAttrNumber(const XMLNode* element, const char* name);

// ---- The column pass (de_table_widths)
int32_t deBuildColumns(DeTable* t);
// Where the columns' minimums with each widest word kept whole do not fit in
// the available width (when one is given), lowers them (each by the same share of the way down
// to the minimum its words may be broken to) until they do.
void deFitWidestWords(DeTable* t, int32_t available);
int32_t deCountGridColumns(const DeTable* t);
void deSpreadSpanningCells(DeTable* t);
bool deSpreadSpanValue(DeTableColumn* cols, int32_t start, int32_t span, int32_t value, int32_t kind, int32_t mode);
int32_t deDistributeTableWidth(DeTable* t, int32_t available);
void dePreferredWidths(DeTable* t);
int64_t deSumPreferredWidths(const DeTable* t);
int64_t deSumMinimumWidths(const DeTable* t);
void deAssignCellWidths(DeTable* t);
// What a table nested in outer's cell cannot use of the cell's width: the
// outer table's extras, the cell's borders and paddings, the nested table's
// extras and borders.
int64_t deNestedTableExtras(const DeTable* outer, const DeTableCell* cell, const DeTable* nested);
// The tables measured in t's cells get their widths from their cells, and
// theirs from theirs.
int32_t deLayoutNestedTables(DeTable* t);
// A nested table whose own width, where it stands, is narrower than what its
// cell gave it shares out that width instead; its nested tables follow.
int32_t deNarrowNestedTable(DeTable* t, int32_t width);
// The nested table measured for element in the open cell of the table laying
// out its rows, taken out of the cell (the caller owns it), or null.
DeTable* deTakeNestedTable(DeTableLayout* l, XMLNode* element);
// Builds the columns and returns their minimum and preferred totals;
// kDeTableNotAGrid when the "Table" setting is on and they do not fit.
int32_t deMeasureTableColumns(DeTable* t, int32_t tableSetting, int32_t available, int32_t* minTotal,
                              int32_t* preferredTotal);
// The width pass of one table (columns built).
int32_t deComputeTableWidths(DeTable* t, int32_t tableSetting);
int32_t deComputeColumnWidths(DeContext* ctx);
// A table's widths are known: the area takes its width, and its rows start
// in document order or through the row-group walk.
void deTableWidthsReady(DeContext* ctx, DeTableLayout* l);
// The innermost table whose row groups are being walked (phase 2 or more), or null.
DeTableLayout* deWalkingTable(DeContext* ctx);
// Moves a table's walk on one step of phase (3 to 4, ... 5 to 6; 6 stays).
void deAdvanceRowGroupPhase(DeTableLayout* l);
// The row-group walk of the innermost walking table: lays out the nodes of
// each row in the order head, body, foot; then moves the cursor past the
// table and closes it. kDeSliceUsed when the slice ends on the way.
int32_t deWalkTableRowGroups(DeContext* ctx, DeTableLayout* l);

// ---- Measuring (de_table_measure, de_width_measure)
int32_t deMeasureTable(DeContext* ctx, XMLNode* table, DeStyle* style, int32_t available, DeTableMeasure* outer,
                       DeTable** out);
// The table start's measuring: row after row, stopping with kDeSliceUsed
// between rows when the slice is used up, going on when called again for
// the same table.
int32_t deTableMeasureRows(DeContext* ctx, XMLNode* table, DeStyle* style, int32_t available, DeTable** out);
void deFreeTablePending(DeContext* ctx, DeTableState* st);
int32_t deMeasureCellContent(DeContext* ctx, DeTableMeasure* m, XMLNode* cell);
int32_t deWidthText(XMLNode* text, DeContext* ctx, DeTableMeasure* m);
int32_t deWidthElementStart(DeContext* ctx, XMLNode* element, DeTableMeasure* m, int32_t withWidth);
int32_t deWidthElementEnd(DeContext* ctx, XMLNode* next, DeTableMeasure* m, int32_t withWidth);
int32_t deWidthDispatch(DeContext* ctx, XMLNode** node, DeTableMeasure* m);
void deWidthLineBreak(DeTableMeasure* m);
void deWidthUpdate(DeTableMeasure* m, int32_t w, bool setState, bool keepWidest);
void deWidthFixed(DeTableMeasure* m, int32_t w);
int32_t deFindLongestWord(const char16_t* text, int32_t length, int32_t* start);
// The style's text-transform applied to the text in place.
void deApplyTextTransform(const DeStyle* style, char16_t* text, int32_t length);

// ---- Layout handlers and ends (de_table_layout)
int32_t deHandleTableElement(XMLNode* element, DeContext* ctx);
int32_t deHandleRowElement(XMLNode* element, DeContext* ctx);
int32_t deHandleCellElement(XMLNode* element, DeContext* ctx);
int32_t deHandleCaptionElement(XMLNode* element, DeContext* ctx);
int32_t deTableCellEnd(XMLNode* cell, DeContext* ctx);
int32_t deTableRowEnd(DeContext* ctx);
// Under empty-cells show in a bordered table, the row's missing cells as empty bordered boxes.
int32_t deTableFillEmptyCells(DeContext* ctx, DeTableLayout* l);
int32_t deTableCaptionEnd(DeContext* ctx);
int32_t deTableEnd(DeContext* ctx);
void deTableVAlignChildren(DeLayoutItem* box, int32_t newHeight, int32_t contentHeight);
void deTableSpreadRowSpan(DeTable* t, int32_t firstRow, int32_t lastRow, int32_t excess);
// At the end of a row: each cell whose row span ends in that row and is
// taller than its rows spreads the excess over them. Returns how much the
// rows above that row grew (the row's own top moves down by as much).
int32_t deTableRowSpanHeights(DeTable* t, int32_t row);
// Into and out of a table's bordered frame by the border gap (a product
// setting; nothing moves when it is 0): the line start and the area's left
// edge move left over a left border, the line and the area's top up over a
// top border, the area's right edge right over a right border.
void deEnterTableBorder(DeLayoutInfo* li, const DeStyleBorder* border, int32_t gap);
void deLeaveTableBorder(DeLayoutInfo* li, const DeStyleBorder* border, int32_t gap);
void deApplyWmlColumnAlign(const XMLNode* table, int32_t column, int32_t columns, uint32_t* align);

// ---- The work of the styling steps (de_table_services)
int32_t deTableStyleElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring);
int32_t deTableStyleCellInfo(DeContext* ctx, XMLNode* cell, uint32_t* align, uint32_t* valign, int32_t* padding);
