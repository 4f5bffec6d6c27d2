// The table steps that styling calls: element ends while a table lays out
// its rows, a cell's padding from its table, and the row group whose style a
// row takes. Kept in a file of their own: a program whose own stand-ins
// define this group never loads this file.
#include "de_style_services.h"
#include "de_table.h"

int32_t deStyleTableElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring) {
  return deTableStyleElementEnd(ctx, element, measuring);
}

int32_t deStyleTableCellInfo(DeContext* ctx, XMLNode* cell, uint32_t* align, uint32_t* valign, int32_t* padding) {
  return deTableStyleCellInfo(ctx, cell, align, valign, padding);
}

DeStyle* deStyleRowGroupStyle(DeContext* ctx) {
  DeTableState* st = deTableState(ctx);
  return st ? st->rowGroupStyle : nullptr;
}
void deStyleSetRowGroupStyle(DeContext* ctx, DeStyle* style) {
  if (DeTableState* st = deTableState(ctx)) st->rowGroupStyle = style;
}
int32_t deStyleNestedCellPadding(DeContext*) { return -1; }
