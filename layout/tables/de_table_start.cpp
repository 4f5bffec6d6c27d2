// The table start: count the grid, make the table data, measure rows and
// cells in the order head, body, foot, and build the column records.
#include <algorithm>
#include <cstring>

#include "cutils_mem.h"
#include "de_style_services.h"
#include "de_table.h"
#include "de_utils.h"

namespace {

bool Is(const XMLNode* n, const char* name) { return deTableIsElement(n, name); }
bool IsCell(const XMLNode* n) { return Is(n, "td") || Is(n, "th"); }
// Sequence numbers follow document order, so a node counts as inside when it comes after the
// element and before the first node past its subtree. A null end means that the subtree runs to
// the end of the document.
bool Inside(const XMLNode* node, const XMLNode* element, const XMLNode* after) {
  return node && node->sequence > element->sequence && (!after || node->sequence < after->sequence);
}
int32_t SideWidth(const DeStyleBorderSide& s) { return s.style ? std::max(0, s.width) : 0; }


// Pops the measuring styles the record still holds (after a failure).
void PopOpen(DeContext* ctx, DeTableMeasure* m, int32_t keep) {
  RenderingInfo* ri = deRendering(ctx);
  while (m->openCount > keep) {
    --m->openCount;
    DeStyleStackEntry* e = deStyleStackPop(ri);
    // The count has already gone down, so an empty style stack can't make this loop run forever.
    if (!e) continue;
    deFreeStyle(ctx, e->style);
    if (ri->styleStackPool)
      zdi_CMemFree(ri->styleStackPool, e);
    else
      zdi_CUtilsMemFree(ctx->memory, e);
  }
}

// Column widths and alignments from col and colgroup (pixel widths).
void ReadColumns(DeTable* t, XMLNode* table, const DeTableSkips* skips) {
  int32_t column = 0;
  // Column elements count only ahead of the first row, row group or nested table. Another element,
  // such as a caption, is passed over with its whole subtree.
  for (XMLNode* n = table->next; deSkipsWithin(skips, n, table) && column < t->columns;) {
    if (Is(n, "tr") || Is(n, "tbody") || Is(n, "thead") || Is(n, "tfoot") || Is(n, "table")) break;
    const bool group = Is(n, "colgroup");
    if (!group && !Is(n, "col")) {
      n = n->kind == kXmlNodeElement ? deSkipsAfter(skips, n) : n->next;
      continue;
    }
    const int64_t groupWidth = deTableAttrNumber(n, "width");
    bool hasCols = false;
    XMLNode* groupAfter = deSkipsAfter(skips, n);
    auto give = [&](XMLNode* el, int64_t width) {
      int64_t span = deTableAttrNumber(el, "span");
      if (span < 1) span = 1;
      // The span is cut to the columns left: with 5 columns and column at 3, a span of 4 becomes
      // 2. A column without a width still moves the position on, so later widths land in the right
      // place.
      span = std::min<int64_t>(span, t->columns - column);
      if (width > 0)
        for (int64_t c = column; c < column + span; ++c)
          for (int32_t r = 0; r < t->rows; ++r) deTableCellAt(t, r, int32_t(c))->specWidth = int32_t(std::min<int64_t>(width, 2048));
      column += int32_t(span);
    };
    if (group) {
      for (XMLNode* c = n->next; Inside(c, n, groupAfter) && column < t->columns; c = c->next)
        if (Is(c, "col")) {
          hasCols = true;
          const int64_t w = deTableAttrNumber(c, "width");
          give(c, w > 0 ? w : groupWidth);
        }
      // A group's own span counts only when it holds no col; otherwise its cols have already moved
      // the position, and the group only lent its width to those without one.
      if (!hasCols) give(n, groupWidth);
    } else {
      give(n, groupWidth);
    }
    n = groupAfter;
  }
}

// Pushes the cell's style, measures the content under it and folds the result into the grid cell
// at row and col. A cell that is not displayed returns 0 and leaves its grid cell as it was. If
// the start itself fails, popping is left to MeasureRow.
int32_t MeasureCell(DeContext* ctx, DeTableMeasure* m, XMLNode* cell, int32_t row, int32_t col) {
  DeTable* t = m->table;
  DeLayoutInfo* li = deLayoutInfo(ctx);
  const int32_t base = m->openCount;
  int32_t rc = deWidthElementStart(ctx, cell, m, 0);
  if (rc == kDeNotDisplayed) return 0;
  if (rc != 0) return rc;
  DeStyle* style = m->open[m->openCount - 1].style;
  li->pendingIndent = style->textIndent;
  int32_t rowspan = 0, colspan = 0;
  deTableCellSpans(cell, &rowspan, &colspan);
  int32_t allowance = 0;
  DeTableColumn& column = t->cols[col];
  // The cell's own borders win over the table's border attribute. With no style border and a table
  // border of 1, the allowance is 2. Each column keeps the widest left and right border met in its
  // cells.
  if (style->border) {
    const int32_t l = SideWidth(style->border->left), r = SideWidth(style->border->right);
    allowance = l + r;
    column.leftBorder = std::max(column.leftBorder, l);
    column.rightBorder = std::max(column.rightBorder, r);
  } else if (t->border) {
    allowance = 2 * t->border;
    column.leftBorder = std::max(column.leftBorder, t->border);
    column.rightBorder = std::max(column.rightBorder, t->border);
  }
  DeTableCell& gc = *deTableCellAt(t, row, col);
  // A table nested in the cell has its width less the cell's borders and paddings.
  const int64_t padding = style->paddings ? int64_t(std::max(0, style->paddings->left)) + std::max(0, style->paddings->right)
                                          : 2 * int64_t(t->padding);
  gc.insets = deSat(allowance + padding);
  m->row = row;
  m->column = col;
  m->lastNested = nullptr;
  // ReadColumns ran earlier, so a positive width on the cell replaces the one from its col.
  if (style->width > 0) gc.specWidth = style->width;
  gc.colspan = colspan;
  gc.rowspan = rowspan;
  m->cw = DeContentWidth{};
  m->cw.lineStart = 1;
  m->cw.extras = style->paddings ? deSat(std::max<int64_t>(0, int64_t(style->paddings->left) + style->paddings->right)) : 0;
  m->running = m->cw.extras;
  m->link = nullptr;
  m->listLevel = -1;
  rc = deMeasureCellContent(ctx, m, cell);
  if (rc != 0) {
    PopOpen(ctx, m, base);
    return rc;
  }
  deWidthLineBreak(m);
  // Padding is not added here because it already went in through extras. With spacing 2 and an
  // allowance of 2, a content minimum of 40 becomes 44.
  const int32_t add = deSatAdd(t->spacing, allowance);
  m->cw.minWidth = deSatAdd(m->cw.minWidth, add);
  m->cw.maxWidth = deSatAdd(m->cw.maxWidth, add);
  if (m->cw.widestWord) m->cw.widestWord = deSatAdd(m->cw.widestWord, add);
  gc.minWidth = std::max(gc.minWidth, m->cw.minWidth);
  // The maximum is kept from falling below the minimum of the same content.
  gc.maxWidth = std::max(gc.maxWidth, std::max(m->cw.maxWidth, m->cw.minWidth));
  if (ctx->currentPage && ctx->currentPage->strict == 1 && gc.specWidth > 0) gc.specWidth = deSatAdd(gc.specWidth, add);
  gc.fixedMin = std::max(gc.fixedMin, m->cw.widestWord);
  deTableMarkSpans(t, row, col, rowspan, colspan);
  // This frees the cell's style, so nothing after this point may read it.
  PopOpen(ctx, m, base);
  li->pendingIndent = 0;
  return 0;
}

// Opens the row's group, if it has one, then the row, then measures its cells from left to right.
// Every style opened here is popped before the return at the end, so no style of the row stays
// open between rows.
int32_t MeasureRow(DeContext* ctx, DeTableMeasure* m, XMLNode* tr, int32_t row) {
  DeTable* t = m->table;
  const int32_t base = m->openCount;
  DeTableState* st = deTableState(ctx);
  // The group style set below belongs to a stack entry that PopOpen frees, so the earlier one has
  // to be put back before returning. The early returns come before it is changed.
  DeStyle* savedGroup = deStyleRowGroupStyle(ctx);
  (void)st;
  int32_t rc = 0;
  XMLNode* parent = tr->parent;
  if (parent && parent != t->element && (Is(parent, "thead") || Is(parent, "tbody") || Is(parent, "tfoot"))) {
    rc = deWidthElementStart(ctx, parent, m, 0);
    if (rc == kDeNotDisplayed) return 0;
    if (rc != 0) return rc;
    deStyleSetRowGroupStyle(ctx, m->open[m->openCount - 1].style);
  }
  rc = deWidthElementStart(ctx, tr, m, 0);
  // A hidden row is no error: it keeps its place in the grid, but its record gets no element and
  // its cells are not measured.
  if (rc == kDeNotDisplayed) {
    rc = 0;
  } else if (rc == 0) {
    t->rowRecords[row].element = tr;
    int32_t col = 0;
    for (XMLNode* c = tr->next; deSkipsWithin(m->skips, c, tr) && rc == 0;) {
      // The walk goes through all descendants of the row, so a nested table must be jumped over or
      // its cells would be taken for this row's.
      if (Is(c, "table")) {
        c = deSkipsAfter(m->skips, c);
        continue;
      }
      if (!IsCell(c)) {
        c = c->next;
        continue;
      }
      while (col < t->columns && (deTableCellAt(t, row, col)->flags & kDeCellCoverMask)) ++col;
      if (col >= t->columns) break;
      rc = MeasureCell(ctx, m, c, row, col);
      ++col;
      c = deSkipsAfter(m->skips, c);
    }
    if (rc == 0 && t->emptyCellsShow) {
      // Positions after the last cell get a width of one em plus spacing; with no em width known
      // and spacing 2, that is 12. Covered positions and those already measured are left alone.
      const int32_t em = deLayoutInfo(ctx)->emWidth > 0 ? deLayoutInfo(ctx)->emWidth : 10;
      for (; col < t->columns; ++col) {
        DeTableCell& gc = *deTableCellAt(t, row, col);
        if ((gc.flags & kDeCellCoverMask) || gc.maxWidth) continue;
        gc.minWidth = gc.maxWidth = deSatAdd(em, t->spacing);
      }
    }
  }
  PopOpen(ctx, m, base);
  deStyleSetRowGroupStyle(ctx, savedGroup);
  return rc;
}

void FreeMeasure(DeContext* ctx, DeTableMeasure* m) {
  PopOpen(ctx, m, 0);
  zdi_CUtilsMemFree(ctx->memory, m->open);
  m->open = nullptr;
}

}  // namespace

namespace {

// Counts the grid, makes the table data and puts the rows in order: the
// measuring of rows can start.
int32_t BeginMeasure(DeContext* ctx, XMLNode* table, DeStyle* style, DeTableMeasure* outer, DeTablePending* p) {
  DeTableState* st = deTableState(ctx);
  if (!st) return kDeOutOfMemory;
  int32_t rows = 0, columns = 0;
  uint8_t fallback = 0;
  // The outermost table finds the ends of the subtrees in it once for all
  // the tables it holds.
  const DeTableSkips* skips = outer ? outer->skips : &p->skips;
  if (!outer) deTableSkipsBuild(ctx, table, &p->skips);
  int32_t rc = deTableCountGrid(ctx, table, &rows, &columns, &fallback, skips);
  if (rc != 0) return rc;
  if (fallback) return kDeTableNotAGrid;
  // A grid counts with the grids nested in it: past the bound the nested
  // table falls back, and the table around it with it.
  if (!outer) st->gridCells = 0;
  // Multiplied in 64 bits so that a huge grid can't overflow before the check. An outer grid of 10
  // by 10 with a nested one of 5 by 4 counts as 120.
  st->gridCells += int64_t(rows) * columns;
  if (st->gridCells > kDeTableMaxCells) return kDeTableNotAGrid;
  DeTable* t = nullptr;
  rc = deTableCreate(rows, columns, table, style, ctx, &t);
  if (rc != 0) return rc;
  if (style && style->width > 0) t->width = std::max(0, deSatSub(style->width, t->spacing));
  if (style && style->height > 0) t->height = style->height;
  ReadColumns(t, table, skips);
  p->element = table;
  // Stored before the rows are ordered, so that FinishMeasure can free the table if the ordering
  // fails.
  p->table = t;
  p->next = 0;
  rc = deTableOrderRowGroups(ctx, table, &p->order, &p->count, skips);
  p->m = DeTableMeasure{};
  // For an outermost table this points into the pending record itself, so the record must not be
  // moved or copied from here on.
  p->m.skips = skips;
  p->m.table = t;
  p->m.tableStyle = style;
  p->m.outer = outer;
  p->m.depth = outer ? outer->depth + outer->openCount + 1 : 0;
  return rc;
}

// The slice is used up: the measuring stops between rows (never inside a
// link, which is laid out in one step).
bool SliceOver(DeContext* ctx) {
  const DeLayoutInfo* li = deLayoutInfo(ctx);
  // Without a budget the measuring never stops. The time is asked for only once the counted work
  // has reached the budget.
  if (!ctx->layoutBudget || (li && li->inLink)) return false;
  return ctx->layoutWork >= ctx->layoutBudget && deIsTimeSliceOver(ctx) != 0;
}

// Measures the rows from the next one; with mayStop, stops with
// kDeSliceUsed after a row once the slice is used up.
int32_t MeasureRows(DeContext* ctx, DeTablePending* p, bool mayStop) {
  DeTableState* st = deTableState(ctx);
  RenderingInfo* ri = deRendering(ctx);
  DeTable* t = p->table;
  // Nested tables come through here while an outer one is being measured, so both values are
  // restored on every way out, a used-up slice included.
  DeTableMeasure* savedMeasure = st->measuring;
  const uint8_t savedFlag = ri->measuring;
  st->measuring = &p->m;
  ri->measuring = 1;
  int32_t rc = 0;
  while (rc == 0 && p->next < p->count && p->next < t->rows) {
    // Advanced before the row is measured, so a resumed call goes on with the following row and
    // measures none twice.
    const int32_t r = p->next++;
    // Groups are 0 for head, 1 for body and 2 for foot; a row outside thead and tfoot counts as
    // body.
    t->rowRecords[r].group = 1;
    for (XMLNode* q = p->order[r]->parent; q && q != p->element; q = q->parent)
      if (Is(q, "thead") || Is(q, "tfoot")) {
        t->rowRecords[r].group = Is(q, "thead") ? 0 : 2;
        break;
      }
    rc = MeasureRow(ctx, &p->m, p->order[r], r);
    // Each row measured is work of the slice, the last one too: the column
    // widths may then wait for the next slice.
    if (rc == 0 && mayStop && ctx->layoutBudget) ++ctx->layoutWork;
    // After the last row the slice is not reported as used, so the caller goes straight on to the
    // columns.
    if (rc == 0 && mayStop && p->next < p->count && p->next < t->rows && SliceOver(ctx)) rc = kDeSliceUsed;
  }
  st->measuring = savedMeasure;
  ri->measuring = savedFlag;
  return rc;
}

// Ends the measuring (rc: how it went so far): the columns are built, or
// the table data is freed.
int32_t FinishMeasure(DeContext* ctx, DeTablePending* p, int32_t rc, int32_t available, DeTable** out) {
  DeTable* t = p->table;
  zdi_CUtilsMemFree(ctx->memory, p->order);
  p->order = nullptr;
  FreeMeasure(ctx, &p->m);
  deTableSkipsFree(ctx, &p->skips);
  p->table = nullptr;
  // No table means that BeginMeasure gave up before creating one, and its code is passed on.
  if (!t) return rc;
  if (rc == 0) {
    int32_t minTotal = 0, preferred = 0;
    rc = deMeasureTableColumns(t, deRendering(ctx)->tableMode, available, &minTotal, &preferred);
  }
  if (rc != 0) {
    deFreeTable(ctx, t);
    return rc;
  }
  *out = t;
  return 0;
}

}  // namespace

int32_t deMeasureTable(DeContext* ctx, XMLNode* table, DeStyle* style, int32_t available, DeTableMeasure* outer,
                       DeTable** out) {
  *out = nullptr;
  DeTablePending p{};
  int32_t rc = BeginMeasure(ctx, table, style, outer, &p);
  // The record lives on the stack, so this way can't stop between rows and resume later.
  if (rc == 0) rc = MeasureRows(ctx, &p, false);
  return FinishMeasure(ctx, &p, rc, available, out);
}

// Measures an outermost table over several calls. If the slice ends after the first of 3 rows,
// kDeSliceUsed is returned with next at 1, and calling again with the same element continues
// there. On any other result the pending record is gone, and the table, if the measuring
// succeeded, belongs to the caller.
int32_t deTableMeasureRows(DeContext* ctx, XMLNode* table, DeStyle* style, int32_t available, DeTable** out) {
  *out = nullptr;
  DeTableState* st = deTableState(ctx);
  if (!st) return kDeOutOfMemory;
  DeTablePending* p = st->pending;
  if (p && p->element != table) {
    // A measuring left by a page walk that went elsewhere: dropped.
    deFreeTablePending(ctx, st);
    p = nullptr;
  }
  int32_t rc = 0;
  if (!p) {
    p = static_cast<DeTablePending*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeTablePending)));
    if (!p) return kDeOutOfMemory;
    *p = DeTablePending{};
    st->pending = p;
    rc = BeginMeasure(ctx, table, style, nullptr, p);
  } else {
    // A resumed measuring uses the style given by this call, not the pointer kept from the earlier
    // one.
    p->m.tableStyle = style;
  }
  if (rc == 0) rc = MeasureRows(ctx, p, true);
  if (rc == kDeSliceUsed) return rc;
  rc = FinishMeasure(ctx, p, rc, available, out);
  st->pending = nullptr;
  zdi_CUtilsMemFree(ctx->memory, p);
  return rc;
}

// Drops a measuring that stopped between rows, along with the table data, which has not been
// handed to a caller yet. The pointer is cleared so that the next call starts afresh.
void deFreeTablePending(DeContext* ctx, DeTableState* st) {
  DeTablePending* p = st ? st->pending : nullptr;
  if (!p) return;
  zdi_CUtilsMemFree(ctx->memory, p->order);
  FreeMeasure(ctx, &p->m);
  deTableSkipsFree(ctx, &p->skips);
  deFreeTable(ctx, p->table);
  zdi_CUtilsMemFree(ctx->memory, p);
  st->pending = nullptr;
}
