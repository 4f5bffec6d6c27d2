// The table steps that styling calls: element ends while a table lays out
// its rows, a cell's padding from its table, and the row group whose style a
// row takes. Kept in a file of their own: a program whose own stand-ins
// define this group never loads this file.
#include <cstring>

#include "de_style_services.h"
#include "de_table.h"

namespace {
bool Is(const XMLNode* n, const char* name) {
  return n && n->kind == kXmlNodeElement && n->name && std::strcmp(n->name, name) == 0;
}
DeTableLayout* Current(DeContext* ctx) {
  DeTableState* st = deTableState(ctx);
  return st ? st->layouts : nullptr;
}
}  // namespace

int32_t deStyleTableElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring) {
  DeTableLayout* l = Current(ctx);
  if (!l) return 0;
  if (Is(element, "table")) {
    if (l->element != element) return 0;
    const bool grid = l->table != nullptr;
    deTableEnd(ctx);
    return grid ? 1 : 0;
  }
  if (!measuring || !l->table || deFindTableAncestor(element) != l->element) return 0;
  if (Is(element, "td") || Is(element, "th")) {
    if (!l->cellOpen) return 0;
    const DeTableCell* gc = deTableCellAt(l->table, l->rowIndex, l->columnIndex);
    if (!gc->box || gc->box->element != element) return 0;
    deTableCellEnd(element, ctx);
    return 1;
  }
  if (Is(element, "tr")) {
    deTableRowEnd(ctx);
    return 1;
  }
  if (Is(element, "caption")) {
    deTableCaptionEnd(ctx);
    return 1;
  }
  return 0;
}

int32_t deStyleTableCellInfo(DeContext* ctx, XMLNode* cell, uint32_t* align, uint32_t* valign, int32_t* padding) {
  *align = 0;
  *valign = 0;
  *padding = -1;
  DeTableState* st = deTableState(ctx);
  if (!st) return 0;
  XMLNode* table = cell ? deFindTableAncestor(cell) : nullptr;
  for (DeTableMeasure* m = st->measuring; m; m = m->outer)
    if (!cell || m->table->element == table) {
      *padding = m->table->padding;
      return 0;
    }
  for (DeTableLayout* l = st->layouts; l; l = l->below)
    if (l->table && (!cell || l->element == table)) {
      *padding = l->table->padding;
      return 0;
    }
  return 0;
}

DeStyle* deStyleRowGroupStyle(DeContext* ctx) {
  DeTableState* st = deTableState(ctx);
  return st ? st->rowGroupStyle : nullptr;
}
void deStyleSetRowGroupStyle(DeContext* ctx, DeStyle* style) {
  if (DeTableState* st = deTableState(ctx)) st->rowGroupStyle = style;
}
int32_t deStyleNestedCellPadding(DeContext*) { return -1; }
