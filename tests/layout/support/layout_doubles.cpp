#include "layout_doubles.h"

#include "de_layout_item.h"
#include "de_style_services.h"
#include "de_table.h"

namespace layoutdouble {
namespace {
// The display tests' stand-ins do the real table work throughout: their
// pages' tables must end (else what follows a table lands in its last cell).
Record Fresh() {
  Record r;
#ifdef KIVO_STANDINS_REAL_TABLES
  r.realTables = true;
#endif
  return r;
}
}  // namespace
Record& Get() {
  static Record r = Fresh();
  return r;
}
void Reset() { Get() = Fresh(); }
}  // namespace layoutdouble

namespace {
std::string Name(const XMLNode* e) { return e && e->name ? e->name : "?"; }
layoutdouble::Record& R() { return layoutdouble::Get(); }
}  // namespace

int32_t deStyleTableElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring) {
  // With the element of the innermost open box: the table's end comes
  // before the element's own box closes.
  // The real work is not recorded: a page of a million cells would keep a
  // record of each.
  if (R().realTables) return deTableStyleElementEnd(ctx, element, measuring);
  const RenderingInfo* ri = deRendering(ctx);
  const auto* box = ri && ri->parentStack ? static_cast<const DeLayoutItem*>(ri->parentStack->box) : nullptr;
  R().calls.push_back("tableEnd:" + Name(element) + ":" + std::to_string(measuring) + "@" +
                      (box ? Name(box->element) : std::string("-")));
  return R().tableClosed;
}
int32_t deStyleTableCellInfo(DeContext* ctx, XMLNode* cell, uint32_t* align, uint32_t* valign, int32_t* padding) {
  if (R().onCell) R().onCell();
  if (R().realTables) return deTableStyleCellInfo(ctx, cell, align, valign, padding);
  *align = R().cellAlign;
  *valign = R().cellValign;
  *padding = R().cellPadding;
  return 0;
}
DeStyle* deStyleRowGroupStyle(DeContext* ctx) {
  if (R().realTables) {
    DeTableState* st = deTableState(ctx);
    return st ? st->rowGroupStyle : nullptr;
  }
  return R().rowGroup;
}
void deStyleSetRowGroupStyle(DeContext* ctx, DeStyle* style) {
  if (R().realTables) {
    if (DeTableState* st = deTableState(ctx)) st->rowGroupStyle = style;
    return;
  }
  R().rowGroup = style;
}
int32_t deStyleNestedCellPadding(DeContext*) { return R().nestedCellPadding; }
