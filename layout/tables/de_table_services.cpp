// What the table steps that styling calls do: element ends while a table
// lays out its rows, and a cell's alignment and padding from its table.
// Apart from the steps themselves (de_table_styles) so that a program with
// stand-ins of its own for the steps can still have them do the real work.
#include <cstring>

#include "de_style_services.h"
#include "de_table.h"
#include "de_utils.h"

namespace {
bool Is(const XMLNode* n, const char* name) { return deTableIsElement(n, name); }
DeTableLayout* Current(DeContext* ctx) {
  DeTableState* st = deTableState(ctx);
  return st ? st->layouts : nullptr;
}
struct Code {
  const char* name;
  uint32_t code;
};
constexpr Code kVAligns[] = {{"top", 32}, {"middle", 64}, {"center", 64}, {"bottom", 48}, {"baseline", 16}, {nullptr, 0}};
constexpr Code kAligns[] = {{"left", 1}, {"right", 2}, {"center", 3}, {"middle", 3}, {"justify", 4}, {nullptr, 0}};
uint32_t AttributeCode(const XMLNode* element, const char* attribute, const Code* codes) {
  const char16_t* v = deGetAttributeValue(element, attribute);
  if (!v) return 0;
  for (const Code* c = codes; c->name; ++c) {
    size_t i = 0;
    for (; c->name[i] && v[i]; ++i) {
      char16_t ch = v[i];
      if (ch >= 'A' && ch <= 'Z') ch = char16_t(ch - 'A' + 'a');
      if (ch != char16_t(c->name[i])) break;
    }
    if (!c->name[i] && !v[i]) return c->code;
  }
  return 0;
}
}  // namespace

int32_t deTableStyleElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring) {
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
    const DeTableCell* gc = deTableCellAt(l->table, l->cellRow, l->cellColumn);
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

int32_t deTableStyleCellInfo(DeContext* ctx, XMLNode* cell, uint32_t* align, uint32_t* valign, int32_t* padding) {
  *align = 0;
  *valign = 0;
  *padding = -1;
  DeTableState* st = deTableState(ctx);
  if (!st) return 0;
  XMLNode* table = cell ? deFindTableAncestor(cell) : nullptr;
  if (cell) {
    // The cell's own alignment attributes, else its row's.
    *valign = AttributeCode(cell, "valign", kVAligns);
    if (!*valign && cell->parent && Is(cell->parent, "tr")) *valign = AttributeCode(cell->parent, "valign", kVAligns);
    *align = AttributeCode(cell, "align", kAligns);
    if (!*align && cell->parent && Is(cell->parent, "tr")) *align = AttributeCode(cell->parent, "align", kAligns);
  }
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
