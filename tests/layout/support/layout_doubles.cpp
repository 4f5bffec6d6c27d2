#include "layout_doubles.h"

#include "de_layout_item.h"
#include "de_style_services.h"

namespace layoutdouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace layoutdouble

namespace {
std::string Name(const XMLNode* e) { return e && e->name ? e->name : "?"; }
layoutdouble::Record& R() { return layoutdouble::Get(); }
}  // namespace

int32_t deStyleTableElementEnd(DeContext* ctx, XMLNode* element, int32_t measuring) {
  // With the element of the innermost open box: the table's end comes
  // before the element's own box closes.
  const RenderingInfo* ri = deRendering(ctx);
  const auto* box = ri && ri->parentStack ? static_cast<const DeLayoutItem*>(ri->parentStack->box) : nullptr;
  R().calls.push_back("tableEnd:" + Name(element) + ":" + std::to_string(measuring) + "@" +
                      (box ? Name(box->element) : std::string("-")));
  return R().tableClosed;
}
int32_t deStyleTableCellInfo(DeContext*, XMLNode*, uint32_t* align, uint32_t* valign, int32_t* padding) {
  *align = R().cellAlign;
  *valign = R().cellValign;
  *padding = R().cellPadding;
  return 0;
}
DeStyle* deStyleRowGroupStyle(DeContext*) { return R().rowGroup; }
void deStyleSetRowGroupStyle(DeContext*, DeStyle* style) { R().rowGroup = style; }
int32_t deStyleNestedCellPadding(DeContext*) { return R().nestedCellPadding; }
