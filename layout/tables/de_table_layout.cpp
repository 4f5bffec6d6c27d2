// Rows and cells on the page: the table handler measures the table and works
// out its column widths, the row handler starts a row, the cell handler opens
// the cell's box at its column's position with its width, and the ordinary
// layout fills it. The ends of cells, rows and the table give the boxes
// their heights; at the table's end every row gets its final place and
// height, cells spanning rows the height of those rows, and cell contents
// move by their vertical alignment.
#include <algorithm>
#include <string>
#include <cstring>

#include "cutils_mem.h"
#include "de_driver.h"
#include "de_float.h"
#include "de_style_services.h"
#include "de_table.h"
#include "de_utils.h"

namespace {

bool Is(const XMLNode* n, const char* name) { return deTableIsElement(n, name); }
int32_t SideWidth(const DeStyleBorderSide& s) { return s.style ? std::max(0, s.width) : 0; }

DeTableLayout* Current(DeContext* ctx) {
  DeTableState* st = deTableState(ctx);
  return st ? st->layouts : nullptr;
}
// The grid table laying out its rows that the element belongs to, or null.
DeTableLayout* GridFor(DeContext* ctx, XMLNode* element) {
  DeTableLayout* l = Current(ctx);
  if (!l || !l->table) return nullptr;
  return deFindTableAncestor(element) == l->element ? l : nullptr;
}

int32_t PushLayout(DeContext* ctx, DeTable* t, XMLNode* element, DeStyle* style, DeTableLayout** out) {
  DeTableState* st = deTableState(ctx);
  auto* l = static_cast<DeTableLayout*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeTableLayout)));
  if (!st || !l) return kDeOutOfMemory;
  *l = DeTableLayout{};
  l->table = t;
  l->element = element;
  l->style = style;
  l->rowIndex = -1;
  l->below = st->layouts;
  st->layouts = l;
  *out = l;
  return 0;
}

void PopLayout(DeContext* ctx, DeTableLayout* l) {
  DeTableState* st = deTableState(ctx);
  if (!st || st->layouts != l) return;
  st->layouts = l->below;
  deFreeTable(ctx, l->table);
  zdi_CUtilsMemFree(ctx->memory, l);
}

int32_t AddFallback(DeContext* ctx, XMLNode* element) {
  DeTableState* st = deTableState(ctx);
  auto* e = static_cast<DeFallbackEntry*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeFallbackEntry)));
  if (!st || !e) return kDeOutOfMemory;
  e->element = element;
  e->next = st->fallback;
  st->fallback = e;
  return 0;
}

int32_t FinishCellPadding(DeContext* ctx, DeLayoutInfo* li, DeTableLayout* l) {
  int32_t rc = 0;
  if (li->penX != li->areaLeft || li->currentLineHeight) rc = deMoveToNextLine(ctx, li);
  if (l->cellPadded) {
    deOffsetStackRemove(ctx->memory, li);
    l->cellPadded = 0;
    if (l->cellStyle && l->cellStyle->paddings)
      li->lineTop = deSatAdd(li->lineTop, std::max(0, l->cellStyle->paddings->bottom));
  }
  return rc;
}

int32_t RowSum(DeTable* t, int32_t first, int32_t last) {
  int64_t sum = 0;
  for (int32_t r = first; r <= last; ++r) {
    sum += t->rowRecords[r].height;
    if (r > first) sum += t->rowSpacing;
  }
  return deSat(sum);
}

}  // namespace

DeTableState* deTableState(DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  if (!ri) return nullptr;
  if (!ri->currentTable) {
    auto* st = static_cast<DeTableState*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeTableState)));
    if (!st) return nullptr;
    *st = DeTableState{};
    ri->currentTable = st;
  }
  return static_cast<DeTableState*>(ri->currentTable);
}

void deFreeTableState(DeContext* ctx, RenderingInfo* ri) {
  if (!ri || !ri->currentTable) return;
  auto* st = static_cast<DeTableState*>(ri->currentTable);
  deFreeTablePending(ctx, st);
  while (DeTableLayout* l = st->layouts) {
    st->layouts = l->below;
    deFreeTable(ctx, l->table);
    zdi_CUtilsMemFree(ctx->memory, l);
  }
  while (DeFallbackEntry* e = st->fallback) {
    st->fallback = e->next;
    zdi_CUtilsMemFree(ctx->memory, e);
  }
  zdi_CUtilsMemFree(ctx->memory, st);
  ri->currentTable = nullptr;
}

void deTableVAlignChildren(DeLayoutItem* box, int32_t H, int32_t h) {
  const uint32_t code = box->style ? (box->style->layoutBits & kDeVAlignMask) : 0;
  int32_t shift = 0;
  switch (code) {
    case kDeVAlignBottom:
    case kDeVAlignBaseline:
    case kDeVAlignSub:
    case kDeVAlignTextBottom:
      shift = deSatSub(H, h);
      break;
    case kDeVAlignMiddle:
      shift = deSatSub(H, h) / 2;
      break;
    default:
      break;
  }
  if (shift < 1) return;
  for (DeLayoutItem* c = box->firstChild; c; c = c->next) {
    if (c->parent == box) c->y = deSatAdd(c->y, shift);
    if (c == box->lastChild) break;
  }
}

void deTableSpreadRowSpan(DeTable* t, int32_t first, int32_t last, int32_t excess) {
  const int32_t n = std::max(1, last - first + 1);
  const int32_t each = excess / n, extra = excess % n;
  for (int32_t r = first; r <= last; ++r) {
    int32_t add = each;
    if (r > last - extra) ++add;
    t->rowRecords[r].height = deSatAdd(t->rowRecords[r].height, add);
  }
}

int32_t deTableRowSpanHeights(DeTable* t, int32_t row) {
  if (!t || row < 0 || row >= t->rows) return 0;
  int64_t above = 0;
  for (int32_t c = 0; c < t->columns; ++c) {
    if (!(deTableCellAt(t, row, c)->flags & kDeCellRowCovered)) continue;
    if (row + 1 < t->rows && (deTableCellAt(t, row + 1, c)->flags & kDeCellRowCovered)) continue;
    int32_t first = row;
    while (first > 0 && (deTableCellAt(t, first, c)->flags & kDeCellRowCovered)) --first;
    const DeTableCell& origin = *deTableCellAt(t, first, c);
    // A span that also covers columns is spread once, from its own column.
    if ((origin.flags & kDeCellCoverMask) || origin.rowspan <= 1 || first == row) continue;
    if (std::min(t->rows - 1, first + origin.rowspan - 1) != row) continue;
    const int32_t sum = RowSum(t, first, row);
    if (origin.height <= sum) continue;
    const int32_t before = t->rowRecords[row].height;
    deTableSpreadRowSpan(t, first, row, origin.height - sum);
    above += int64_t(origin.height - sum) - (t->rowRecords[row].height - before);
  }
  return deSat(above);
}

void deEnterTableBorder(DeLayoutInfo* li, const DeStyleBorder* border, int32_t gap) {
  if (!li || !border || gap == 0) return;
  if (border->left.style) {
    li->penX = deSatSub(li->penX, gap);
    li->areaLeft = deSatSub(li->areaLeft, gap);
  }
  if (border->top.style) {
    li->lineTop = deSatSub(li->lineTop, gap);
    li->areaTop = deSatSub(li->areaTop, gap);
  }
  if (border->right.style) li->areaRight = deSatAdd(li->areaRight, gap);
}

void deLeaveTableBorder(DeLayoutInfo* li, const DeStyleBorder* border, int32_t gap) {
  if (!li || !border || gap == 0) return;
  if (border->left.style) {
    li->penX = deSatAdd(li->penX, gap);
    li->areaLeft = deSatAdd(li->areaLeft, gap);
  }
  if (border->top.style) {
    li->lineTop = deSatAdd(li->lineTop, gap);
    li->areaTop = deSatAdd(li->areaTop, gap);
  }
  if (border->right.style) li->areaRight = deSatSub(li->areaRight, gap);
}

void deApplyWmlColumnAlign(const XMLNode* table, int32_t column, int32_t columns, uint32_t* align) {
  const char16_t* letters = deGetAttributeValue(table, "align");
  if (!letters || columns <= 0) return;
  const size_t n = std::char_traits<char16_t>::length(letters);
  const size_t at = size_t(column % columns);
  if (at >= n) return;
  switch (letters[at]) {
    case 'L': case 'l': *align = kDeAlignLeft; break;
    case 'R': case 'r': *align = kDeAlignRight; break;
    case 'C': case 'c': *align = kDeAlignCentre; break;
    default: break;
  }
}

// Rows whose order (head, body, foot) is not the document's.
static uint8_t RowsReordered(const DeTable* t) {
  const XMLNode* last = nullptr;
  for (int32_t r = 0; r < t->rows; ++r) {
    const XMLNode* e = t->rowRecords[r].element;
    if (!e) continue;
    if (last && e->sequence < last->sequence) return 1;
    last = e;
  }
  return 0;
}

void deTableWidthsReady(DeContext* ctx, DeTableLayout* l) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  li->areaRight = std::max(li->areaRight, deSatAdd(l->tableX, l->table->width));
  if (!l->phase) l->phase = l->sorted ? kDeTablePhaseToWalk : kDeTablePhaseInOrder;
}

// ---- Handlers

int32_t deHandleTableElement(XMLNode* element, DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeTableState* st = deTableState(ctx);
  if (!ri || !st) return kDeOutOfMemory;
  DeStyle* style = deParentStyle(ctx);
  bool grid = style && deStyleDisplay(style) == kDeDisplayTable && ri->tableMode < 2;
  // A table whose end has not arrived is laid out linearly for now.
  // The page is laid out again once whole, the table then as a grid: the
  // end of this layout keeps the redraw wanted.
  if (grid && ri->contentArriving && !deGetNodeAfterSubtree(element)) {
    grid = false;
    if (ctx->relayoutState != 2) ctx->relayoutState = 1;
    ctx->redrawAfterLayout = 1;
  }
  DeTableLayout* l = nullptr;
  if (grid) {
    const int32_t available = std::max(0, deSatSub(li->areaRight, li->penX));
    // A table nested in the cell being laid out was measured with its outer
    // table, and the outer table's width pass gave it its widths.
    DeTable* t = deTakeNestedTable(Current(ctx), element);
    int32_t rc = t ? 0 : deTableMeasureRows(ctx, element, style, available, &t);
    if (rc == kDeSliceUsed) {
      // The rest of the rows in the next slice, from this table again.
      li->resumeHandler = deHandleTableElement;
      ri->cursor = element;
      ctx->currentPage->layoutState = kDeLayoutTableRows;
      ctx->resumePage = ctx->currentPage;
      return rc;
    }
    if (rc == kDeTableNotAGrid) {
      rc = AddFallback(ctx, element);
      if (rc != 0) return rc;
      ri->cursor = element->next;
      return 0;
    }
    if (rc != 0) return rc;
    if (!t->widthsDone) {
      int32_t want = style->width > 0 ? style->width : available;
      if (ri->tableMode == 1 && available > 0) want = std::min(want, available);
      t->available = want;
    } else if (style->width > 0) {
      rc = deNarrowNestedTable(t, style->width);
      if (rc != 0) {
        deFreeTable(ctx, t);
        return rc;
      }
    }
    rc = PushLayout(ctx, t, element, style, &l);
    if (rc != 0) {
      deFreeTable(ctx, t);
      return rc;
    }
    t->laidOut = 1;
    // The table's own bordered frame: its rows go in by the border gap.
    if (li->parentStack && li->parentStack->box && static_cast<DeLayoutItem*>(li->parentStack->box)->element == element &&
        style->border) {
      deEnterTableBorder(li, style->border, kDeBorderGap);
      l->borderEntered = 1;
    }
    l->tableX = li->penX;
    l->rowsStartY = li->lineTop;
    l->rowTop = li->lineTop;
    l->rtl = (style->layoutBits & kDeDirectionMask) == kDeDirectionRtl;
    l->savedMeasuring = ri->measuring;
    l->savedTableRows = li->tableRows;
    // A link is laid out whole in document order, a table in it too.
    l->sorted = li->inLink ? 0 : RowsReordered(t);
    ri->measuring = 1;
    li->tableRows = 1;
    ri->cursor = element->next;
    DePageContext* page = ctx->currentPage;
    if (t->widthsDone) {
      deTableWidthsReady(ctx, l);
    } else if (ctx->layoutBudget && !li->inLink && ctx->layoutWork >= ctx->layoutBudget && deIsTimeSliceOver(ctx)) {
      // The column widths in the next slice (layout state 6).
      page->layoutState = kDeLayoutColumnWidths;
      ctx->resumePage = page;
      return kDeSliceUsed;
    } else {
      rc = deComputeColumnWidths(ctx);
      if (rc != 0) return rc;
    }
    if (l->phase == kDeTablePhaseToWalk) {
      // Rows out of the document's order: the row-group walk lays them out.
      l->phase = kDeTablePhaseCaptions;
      page->layoutState = kDeLayoutRowGroups;
    }
    return 0;
  } else {
    const int32_t rc = PushLayout(ctx, nullptr, element, style, &l);
    if (rc != 0) return rc;
    l->savedMeasuring = ri->measuring;
    l->savedTableRows = li->tableRows;
    ri->measuring = 0;
    li->tableRows = 0;
  }
  ri->cursor = element->next;
  return 0;
}

int32_t deHandleRowElement(XMLNode* element, DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DeLayoutInfo* li = deLayoutInfo(ri);
  ri->cursor = element->next;
  DeTableLayout* l = GridFor(ctx, element);
  if (!l) {
    if (DeTableLayout* c = Current(ctx); c && !c->table) c->linearCells = 0;
    ri->atLineStart = 1;
    return 0;
  }
  DeTable* t = l->table;
  if (l->cellOpen) deTableRowEnd(ctx);
  // Rows mostly come in the table's row order: the one after the last row
  // is looked at first, and only a row out of that order is searched for.
  int32_t idx = -1;
  const int32_t guess = l->rowIndex >= 0 ? l->rowIndex + 1 : 0;
  if (guess < t->rows && t->rowRecords[guess].element == element) {
    idx = guess;
  } else {
    for (int32_t r = 0; r < t->rows; ++r)
      if (t->rowRecords[r].element == element) {
        idx = r;
        break;
      }
  }
  DeStyle* style = deParentStyle(ctx);
  if (l->rtl && style) {
    // Cells copy the row's style: their text starts from the right edge as the table's columns do.
    style->layoutBits = (style->layoutBits & ~kDeAlignMask) | kDeAlignRight;
    style->textBits = (style->textBits & ~kDeTextAlignMask) | kDeAlignRight;
  }
  l->rowIndex = idx;
  l->columnIndex = 0;
  l->rowOffset = 0;
  l->rowHeight = 0;
  l->rowOpen = idx >= 0;
  l->rowStartX = l->tableX;
  l->rowTop = li->lineTop;
  li->penX = l->rowStartX;
  li->currentLineHeight = 0;
  if (idx >= 0) {
    t->rowRecords[idx].box = nullptr;
    if (style && style->backgroundRecord && style->backgroundRecord->imageUrl) {
      // The row's image lies under all its cells and the spacing between them; the box is
      // closed at once so that the cells stay in the table's coordinates, and takes the
      // row's place and height when the table ends.
      const int32_t savedWidth = style->width, savedHeight = style->height;
      style->width = t->width;
      style->height = 1;  // a kept height: an empty box would be dropped on closing
      DePageContext* page = ctx->currentPage;
      const uint8_t strict = page->strict;
      page->strict = 0;
      DeLayoutItem* box = nullptr;
      int32_t rc = deCreateSubWindow(ctx, element, style, kDeItemBox, &box);
      page->strict = strict;
      style->width = savedWidth;
      style->height = savedHeight;
      if (rc != 0) return rc;
      box = li->parentStack ? static_cast<DeLayoutItem*>(li->parentStack->box) : nullptr;
      if (!box) return kDeBadArgument;
      rc = deUpdateSubWindow(0, ctx, li);
      if (rc != 0) return rc;
      box->x = l->tableX;
      t->rowRecords[idx].box = box;
      li->penX = l->rowStartX;
      li->lineTop = l->rowTop;
      li->currentLineHeight = 0;
    }
  }
  return 0;
}

int32_t deHandleCellElement(XMLNode* element, DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DeLayoutInfo* li = deLayoutInfo(ri);
  li->boxWork3 = 0;
  DeStyle* style = deParentStyle(ctx);
  if (style) style->textBits &= ~kDeWhiteSpaceMask;
  ri->cursor = element->next;
  DeTableLayout* l = GridFor(ctx, element);
  if (!l) {
    DeTableLayout* c = Current(ctx);
    if (style) style->layoutBits = (style->layoutBits & ~(kDeVAlignMask | kDeAlignMask)) | kDeVAlignBottom | kDeAlignLeft;
    ri->atLineStart = 1;
    if (ri->tableMode == 2) {
      // Each cell on a line of its own; further cells of a row indented.
      int32_t rc = 0;
      if (li->penX != li->areaLeft || li->currentLineHeight) rc = deMoveToNextLine(ctx, li);
      if (rc != 0) return rc;
      const int32_t cells = c && !c->table ? c->linearCells : 0;
      bool indent = false;
      if (cells > 0) {
        if (ctx->adaptive.indentation == 1)
          indent = true;
        else if (ctx->adaptive.indentation == 0)
          indent = deSatSub(deSatSub(li->areaRight, li->areaLeft), kDeLinearCellIndent) * 2 >= int32_t(ctx->view.width);
      }
      rc = deOffsetStackAdd(ctx->memory, indent ? kDeLinearCellIndent : 0, 0, li);
      if (rc != 0) return rc;
      li->penX = li->areaLeft;
      if (c && !c->table) ++c->linearCells;
    } else if (li->penX != li->areaLeft) {
      li->penX = deSatAdd(deSatAdd(li->penX, li->lineWork), kDeLinearCellGap);
      if (li->penX >= li->areaRight) {
        const int32_t rc = deMoveToNextLine(ctx, li);
        if (rc != 0) return rc;
        li->penX = deSatAdd(li->penX, kDeLinearCellGap);
      }
    }
    return 0;
  }
  DeTable* t = l->table;
  if (l->rowIndex < 0 || !style) return 0;
  if (l->cellOpen) return 0;  // an extra cell: laid out in the row's last cell
  int32_t c = l->columnIndex;
  while (c < t->columns && (deTableCellAt(t, l->rowIndex, c)->flags & kDeCellCoverMask)) {
    l->rowOffset = deSatAdd(l->rowOffset, t->cols[c].width);
    ++c;
  }
  if (c >= t->columns) return 0;
  l->columnIndex = c;
  DeTableCell& gc = *deTableCellAt(t, l->rowIndex, c);
  const int32_t width = std::max(0, deSatSub(gc.width, t->spacing));
  const int32_t x = l->rtl ? deSatSub(deSatSub(deSatAdd(l->tableX, t->width), l->rowOffset), deSatAdd(width, t->spacing))
                           : deSatAdd(deSatAdd(l->rowStartX, t->spacing), l->rowOffset);
  const int32_t y = deSatAdd(l->rowTop, t->rowSpacing);
  const int32_t kind = deDocKind(ctx->currentPage);
  if (kind == kXmlKindWml1 || kind == kXmlKindWml2) {
    uint32_t align = 0;
    deApplyWmlColumnAlign(l->element, c, t->columns, &align);
    if (align) {
      style->layoutBits = (style->layoutBits & ~kDeAlignMask) | align;
      style->textBits = (style->textBits & ~kDeTextAlignMask) | align;
    }
  }
  if (style->backgroundColour == kZddColourUnset && ri->styleStack && ri->styleStack->below) {
    const DeStyle* row = ri->styleStack->below->style;
    if (row && deStyleDisplay(row) == kDeDisplayRow) style->backgroundColour = row->backgroundColour;
  }
  if (!deHasBorder(style->border) && t->border) {
    zdi_CUtilsMemFree(ctx->memory, style->border);  // a record without any side set
    style->border = nullptr;
    const int32_t rc = deAllocStyleBorder(ctx->memory, style->colour, t->border, 1, style);
    if (rc != 0) return rc;
  }
  gc.flags = (gc.flags & ~int32_t(kDeVAlignMask)) | int32_t(style->layoutBits & kDeVAlignMask);
  const int32_t savedHeight = style->height;
  style->width = width;
  style->height = 0;
  li->penX = x;
  li->lineTop = y;
  const int32_t right = deSatAdd(x, width);
  li->areaRight = std::max(li->areaRight, right);
  DePageContext* page = ctx->currentPage;
  const uint8_t strict = page->strict;
  page->strict = 0;  // the column width already holds the cell's padding and borders
  DeLayoutItem* box = nullptr;
  int32_t rc = deCreateSubWindow(ctx, element, style, kDeItemBox, &box);
  page->strict = strict;
  style->height = savedHeight;
  if (rc != 0) return rc;
  box = li->parentStack ? static_cast<DeLayoutItem*>(li->parentStack->box) : nullptr;
  if (!box) return kDeBadArgument;
  box->style->layoutBits = (box->style->layoutBits & ~kDeVAlignMask) | (uint32_t(gc.flags) & kDeVAlignMask);
  if (style->border)
    li->areaRight = std::max(0, deSatSub(width, SideWidth(style->border->right)));
  else
    li->areaRight = width;
  gc.box = box;
  if (style->paddings) {
    const DeStyleEdges* p = style->paddings;
    rc = deOffsetStackAdd(ctx->memory, std::max(0, p->left), std::max(0, p->right), li);
    if (rc != 0) return rc;
    li->penX = li->areaLeft;
    li->lineTop = deSatAdd(li->lineTop, std::max(0, p->top));
    l->cellPadded = 1;
  }
  l->cellStyle = style;
  l->cellRow = l->rowIndex;
  l->cellColumn = c;
  l->cellOpen = 1;
  return 0;
}

int32_t deHandleCaptionElement(XMLNode* element, DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DeLayoutInfo* li = deLayoutInfo(ri);
  ri->cursor = element->next;
  DeTableLayout* l = GridFor(ctx, element);
  DeStyle* style = deParentStyle(ctx);
  if (!l) {
    if (style) style->layoutBits = (style->layoutBits & ~(kDeVAlignMask | kDeAlignMask)) | kDeVAlignBottom | kDeAlignLeft;
    return 0;
  }
  // Only before the rows: a caption met inside a row or cell is ordinary content.
  if (l->cellOpen || l->rowOpen || l->rowIndex != -1) return 0;
  DeTable* t = l->table;
  int32_t rc = deOffsetStackAdd(ctx->memory, 0, 0, li);
  if (rc != 0) return rc;
  li->penX = deSatAdd(l->tableX, t->spacing);
  li->areaLeft = li->penX;
  li->areaRight = deSatSub(deSatAdd(l->tableX, t->width), t->spacing);
  li->lineTop = deSatAdd(li->lineTop, t->rowSpacing);
  l->rowOpen = 0;
  l->captionBox = nullptr;
  l->rowIndex = -2;  // inside the caption
  if (style && (style->backgroundColour != kZddColourUnset || deHasBorder(style->border) ||
                (style->backgroundRecord && style->backgroundRecord->imageUrl))) {
    // Something to draw under or around the caption: a box as wide as the
    // space between the table's edges; it takes its content's height.
    const int32_t width = std::max(0, deSatSub(li->areaRight, li->areaLeft));
    const int32_t savedWidth = style->width, savedHeight = style->height;
    style->width = width;
    style->height = 0;
    DePageContext* page = ctx->currentPage;
    const uint8_t strict = page->strict;
    page->strict = 0;  // the width already holds the caption's padding and borders
    DeLayoutItem* box = nullptr;
    rc = deCreateSubWindow(ctx, element, style, kDeItemBox, &box);
    page->strict = strict;
    style->width = savedWidth;
    style->height = savedHeight;
    if (rc != 0) return rc;
    box = li->parentStack ? static_cast<DeLayoutItem*>(li->parentStack->box) : nullptr;
    if (!box) return kDeBadArgument;
    // Borders lie inside the width, as in a cell.
    box->width = uint32_t(width);
    li->areaRight = style->border ? std::max(0, deSatSub(width, SideWidth(style->border->right))) : width;
    l->captionBox = box;
  }
  return 0;
}

// ---- Ends

int32_t deTableCellEnd(XMLNode* cell, DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  DeTableLayout* l = Current(ctx);
  if (!l || !l->table || !l->cellOpen) return 0;
  DeTable* t = l->table;
  const int32_t rowIndex = l->cellRow;
  DeTableCell& gc = *deTableCellAt(t, rowIndex, l->cellColumn);
  int32_t next = l->cellColumn + 1;
  while (next < t->columns && (deTableCellAt(t, rowIndex, next)->flags & kDeCellColCovered) &&
         !(deTableCellAt(t, rowIndex, next)->flags & kDeCellRowCovered))
    ++next;
  if (cell && next >= t->columns) {
    // Further cells of a full row go inside this one.
    for (XMLNode* s = deGetNodeAfterSubtree(cell); s && s->parent == cell->parent;
         s = s->kind == kXmlNodeElement ? deGetNodeAfterSubtree(s) : s->next)
      if (Is(s, "td") || Is(s, "th")) return 0;
  }
  DeLayoutItem* box = gc.box;
  int32_t rc = FinishCellPadding(ctx, li, l);
  if (rc == 0) rc = deFloatCloseTo(box, ctx, li);
  if (rc != 0) return rc;
  const int32_t wanted = l->cellStyle ? l->cellStyle->height : 0;
  l->cellStyle = nullptr;
  if (li->parentStack && li->parentStack->box == box) {
    rc = deUpdateSubWindow(0, ctx, li);
    if (rc != 0) return rc;
  }
  const int32_t content = deItemHeight(box);
  if (wanted > content) {
    deTableVAlignChildren(box, wanted, content);
    box->height = uint32_t(wanted);
  }
  li->alignedItem = box;
  gc.height = deItemHeight(box);
  if (gc.rowspan <= 1 || rowIndex + 1 >= t->rows)
    t->rowRecords[rowIndex].height = std::max(t->rowRecords[rowIndex].height, gc.height);
  l->rowOffset = deSatAdd(l->rowOffset, gc.width);
  l->columnIndex = next;
  l->cellOpen = 0;
  li->currentLineHeight = 0;
  return 0;
}

int32_t deTableRowEnd(DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  DeTableLayout* l = Current(ctx);
  if (!l || !l->table) return 0;
  if (l->cellOpen) {
    const int32_t rc = deTableCellEnd(nullptr, ctx);
    if (rc != 0) return rc;
  }
  if (!l->rowOpen || l->rowIndex < 0) return 0;
  DeTable* t = l->table;
  if (l->columnIndex < t->columns && t->emptyCellsShow && t->border) {
    const int32_t rc = deTableFillEmptyCells(ctx, l);
    if (rc != 0) return rc;
  }
  // Spans that end in this row make their rows tall enough now: the next
  // row starts below the spanning cells, not inside them.
  l->rowTop = deSatAdd(l->rowTop, deTableRowSpanHeights(t, l->rowIndex));
  DeTableRow& row = t->rowRecords[l->rowIndex];
  li->penX = l->tableX;
  li->lineTop = deSatAdd(deSatAdd(l->rowTop, t->rowSpacing), row.height);
  li->currentLineHeight = 0;
  l->rowTop = li->lineTop;
  l->rowOpen = 0;
  return 0;
}

int32_t deTableFillEmptyCells(DeContext* ctx, DeTableLayout* l) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  DeTable* t = l->table;
  DePageContext* page = ctx->currentPage;
  for (int32_t c = l->columnIndex; c < t->columns; ++c) {
    DeTableCell& gc = *deTableCellAt(t, l->rowIndex, c);
    if ((gc.flags & kDeCellCoverMask) || gc.box) {
      l->rowOffset = deSatAdd(l->rowOffset, t->cols[c].width);
      continue;
    }
    // An empty cell of the table's border, as wide as its column.
    const int32_t width = std::max(0, deSatSub(gc.width, t->spacing));
    DeStyle* style = nullptr;
    int32_t rc = deNewStyle(ctx, &style);
    if (rc != 0) return rc;
    deStyleSetDisplay(style, kDeDisplayCell);
    style->backgroundColour = kZddColourUnset;
    style->width = width;
    rc = deAllocStyleBorder(ctx->memory, style->colour, t->border, 1, style);
    if (rc == 0) {
      li->penX = l->rtl ? deSatSub(deSatSub(deSatAdd(l->tableX, t->width), l->rowOffset), deSatAdd(width, t->spacing))
                        : deSatAdd(deSatAdd(l->rowStartX, t->spacing), l->rowOffset);
      li->lineTop = deSatAdd(l->rowTop, t->rowSpacing);
      li->areaRight = std::max(li->areaRight, deSatAdd(li->penX, width));
      const uint8_t strict = page->strict;
      page->strict = 0;
      DeLayoutItem* box = nullptr;
      rc = deCreateSubWindow(ctx, t->rowRecords[l->rowIndex].element, style, kDeItemBox, &box);
      page->strict = strict;
      box = rc == 0 && li->parentStack ? static_cast<DeLayoutItem*>(li->parentStack->box) : nullptr;
      if (rc == 0 && box) rc = deUpdateSubWindow(0, ctx, li);
      if (rc == 0 && box) {
        gc.box = box;
        gc.height = 0;  // takes the row's height at the table's end
        li->alignedItem = box;
      }
    }
    deFreeStyle(ctx, style);
    if (rc != 0) return rc;
    l->rowOffset = deSatAdd(l->rowOffset, gc.width);
  }
  li->currentLineHeight = 0;
  return 0;
}

int32_t deTableCaptionEnd(DeContext* ctx) {
  DeLayoutInfo* li = deLayoutInfo(ctx);
  DeTableLayout* l = Current(ctx);
  if (!l || !l->table || l->rowIndex != -2) return 0;
  if (li->penX != li->areaLeft || li->currentLineHeight) {
    const int32_t rc = deMoveToNextLine(ctx, li);
    if (rc != 0) return rc;
  }
  if (DeLayoutItem* box = l->captionBox) {
    int32_t rc = deFloatCloseTo(box, ctx, li);
    if (rc == 0 && li->parentStack && li->parentStack->box == box) rc = deUpdateSubWindow(0, ctx, li);
    if (rc != 0) return rc;
    // Closing may widen the box by its right border: it keeps the width
    // between the table's edges. The line goes on below it.
    if (DeTable* t = l->table) box->width = uint32_t(std::max(0, deSatSub(t->width, deSatAdd(t->spacing, t->spacing))));
    li->lineTop = deSatAdd(box->y, deItemHeight(box));
    l->captionBox = nullptr;
  }
  deOffsetStackRemove(ctx->memory, li);
  li->penX = l->tableX;
  li->currentLineHeight = 0;
  // The caption is set off from the rows by the row spacing.
  if (l->table) li->lineTop = deSatAdd(li->lineTop, l->table->rowSpacing);
  l->rowsStartY = li->lineTop;
  l->rowTop = li->lineTop;
  l->rowIndex = -1;
  return 0;
}

int32_t deTableEnd(DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  DeLayoutInfo* li = deLayoutInfo(ri);
  DeTableLayout* l = Current(ctx);
  if (!l) return 0;
  DeTable* t = l->table;
  if (t) {
    if (l->cellOpen || l->rowOpen) {
      const int32_t rc = deTableRowEnd(ctx);
      if (rc != 0) return rc;
    }
    // Cells spanning rows make those rows tall enough, the excess shared (a
    // span whose rows all ended has been spread at the end of its last row).
    for (int32_t r = 0; r < t->rows; ++r)
      for (int32_t c = 0; c < t->columns; ++c) {
        const DeTableCell& gc = *deTableCellAt(t, r, c);
        if ((gc.flags & kDeCellCoverMask) || gc.rowspan <= 1 || !gc.box) continue;
        const int32_t last = std::min(t->rows - 1, r + gc.rowspan - 1);
        const int32_t sum = RowSum(t, r, last);
        if (gc.height > sum) deTableSpreadRowSpan(t, r, last, gc.height - sum);
      }
    int32_t y = deSatAdd(l->rowsStartY, t->rowSpacing);
    for (int32_t r = 0; r < t->rows; ++r) {
      DeTableRow& row = t->rowRecords[r];
      row.height = std::max(row.height, row.minHeight);
      if (row.box) {
        row.box->y = y;
        row.box->height = uint32_t(std::max(0, row.height));
        row.box->contentWidth = int32_t(row.box->width);
        row.box->contentHeight = int32_t(row.box->height);
        const int32_t rc = deUpdateBgImagePosition(ctx, row.box);
        if (rc != 0) return rc;
      }
      for (int32_t c = 0; c < t->columns; ++c) {
        DeTableCell& gc = *deTableCellAt(t, r, c);
        if ((gc.flags & kDeCellCoverMask) || !gc.box) continue;
        const int32_t last = gc.rowspan > 1 ? std::min(t->rows - 1, r + gc.rowspan - 1) : r;
        const int32_t H = RowSum(t, r, last);
        gc.box->y = y;
        if (H > deItemHeight(gc.box)) {
          deTableVAlignChildren(gc.box, H, deItemHeight(gc.box));
          gc.box->height = uint32_t(H);
        }
        gc.height = H;
      }
      y = deSatAdd(deSatAdd(y, row.height), t->rowSpacing);
    }
    li->alignedItem = li->lastItem;
    li->penX = l->tableX;
    li->lineTop = y;
    li->currentLineHeight = 0;
    li->maxLineRight = std::max(li->maxLineRight, deSatAdd(l->tableX, t->width));
  }
  if (l->borderEntered) deLeaveTableBorder(li, l->style ? l->style->border : nullptr, kDeBorderGap);
  ri->measuring = l->savedMeasuring;
  li->tableRows = l->savedTableRows;
  PopLayout(ctx, l);
  return 0;
}


// ---- The row-group walk

DeTableLayout* deWalkingTable(DeContext* ctx) {
  for (DeTableLayout* l = Current(ctx); l; l = l->below)
    if (l->table && l->phase >= kDeTablePhaseToWalk) return l;
  return nullptr;
}

void deAdvanceRowGroupPhase(DeTableLayout* l) {
  if (l->phase < kDeTablePhaseFoot) ++l->phase;
}

namespace {

bool IsRowOrGroup(const XMLNode* n) {
  return Is(n, "tr") || Is(n, "thead") || Is(n, "tbody") || Is(n, "tfoot");
}
// Inside the element whose subtree ends before `after` (found once: finding
// it walks the subtree).
bool InsideNode(const XMLNode* node, const XMLNode* element, const XMLNode* after) {
  if (!node || node->sequence < element->sequence) return false;
  return !after || node->sequence < after->sequence;
}
// The walk's time test: stops between nodes once the slice is used up (never
// inside a link, which is laid out in one step).
bool WalkSliceOver(DeContext* ctx) {
  const DeLayoutInfo* li = deLayoutInfo(ctx);
  return ctx->layoutBudget && !li->inLink && ctx->layoutWork >= ctx->layoutBudget && deIsTimeSliceOver(ctx);
}
// One node of the walk; the cursor moves on.
int32_t WalkNode(DeContext* ctx, RenderingInfo* ri) {
  XMLNode* node = ri->cursor;
  const int32_t rc = deLayoutNode(node, ri, ctx);
  if (rc == 0 && ri->cursor == node && !deLayoutInfo(ri)->resumeHandler) ri->cursor = node->next;
  return rc;
}
constexpr int32_t kWalkNested = 1;  // a table inside the row walks its own row groups now

}  // namespace

int32_t deWalkTableRowGroups(DeContext* ctx, DeTableLayout* l) {
  RenderingInfo* ri = deRendering(ctx);
  DeTable* t = l->table;
  XMLNode* table = l->element;
  int32_t rc = 0;
  XMLNode* tableAfter = deGetNodeAfterSubtree(table);
  if (l->phase == kDeTablePhaseToWalk) l->phase = kDeTablePhaseCaptions;
  if (l->phase == kDeTablePhaseCaptions) {
    // Captions and columns, up to the first row or row group.
    while (ri->cursor && InsideNode(ri->cursor, table, tableAfter) && !IsRowOrGroup(ri->cursor)) {
      rc = WalkNode(ctx, ri);
      if (rc != 0) return rc;
      if (deWalkingTable(ctx) != l) return kWalkNested;
      if (WalkSliceOver(ctx)) return kDeSliceUsed;
    }
    l->phase = kDeTablePhaseHead;
    l->walkRow = -1;
    l->walkInRow = 0;
  }
  for (;;) {
    if (!l->walkInRow) {
      const bool first = l->walkRow < 0;
      int32_t r = l->walkRow + 1;
      while (r < t->rows && !t->rowRecords[r].element) ++r;
      l->walkRow = r;
      if (r >= t->rows) break;
      XMLNode* tr = t->rowRecords[r].element;
      while (l->phase < kDeTablePhaseHead + t->rowRecords[r].group && l->phase < kDeTablePhaseFoot)
        deAdvanceRowGroupPhase(l);
      XMLNode* group = tr->parent && tr->parent != table && IsRowOrGroup(tr->parent) ? tr->parent : nullptr;
      l->walkInRow = 1;
      if (group != l->walkGroup || first) {
        l->walkGroup = group;
        ri->rowGroupElement = group;
        if (group) {
          // The group's own element first: its style is the group's.
          ri->cursor = group;
          rc = WalkNode(ctx, ri);
          if (rc != 0) return rc;
        }
      }
      ri->cursor = tr;
    }
    XMLNode* tr = t->rowRecords[l->walkRow].element;
    const XMLNode* rowAfter = deGetNodeAfterSubtree(tr);
    ri->rowGroupElement = l->walkGroup;  // a table walked inside the row had its own
    while (ri->cursor && InsideNode(ri->cursor, tr, rowAfter)) {
      rc = WalkNode(ctx, ri);
      if (rc != 0) return rc;
      if (deWalkingTable(ctx) != l) return kWalkNested;
      if (WalkSliceOver(ctx)) return kDeSliceUsed;
    }
    l->walkInRow = 0;
  }
  // All rows laid out: the walk goes on after the table, which closes there.
  ri->rowGroupElement = nullptr;
  l->phase = kDeTablePhaseInOrder;  // walked: what is left of it closes as in document order
  ri->cursor = tableAfter;
  if (ri->cursor) {
    rc = deCloseElements(ri->cursor, ctx);
    if (rc != 0) return rc;
  }
  return 0;
}
