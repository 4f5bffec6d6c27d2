#include "layout_doubles.h"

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
int gBox;  // a non-null box address for opened boxes
}  // namespace

int32_t deStyleLineBreak(DeContext*, RenderingInfo*) {
  R().calls.push_back("break");
  return R().lineBreakStatus;
}
int32_t deStyleOpenBox(DeContext*, XMLNode* element, DeStyle* style, int32_t, void** opened) {
  *opened = nullptr;
  if (R().openBoxFor && deStyleDisplay(style) != kDeDisplayInline) {
    *opened = &gBox;
    R().calls.push_back("open:" + Name(element));
  }
  return 0;
}
int32_t deStyleCloseBox(DeContext*, XMLNode* element, DeStyleStackEntry*) {
  R().calls.push_back("close:" + Name(element));
  return 0;
}
int32_t deFloatOnStyle(DeContext*, RenderingInfo*, XMLNode* element, DeStyle*) {
  R().calls.push_back("float:" + Name(element));
  return 0;
}
void deStyleListPop(DeContext*, RenderingInfo*) { R().calls.push_back("listPop"); }
int32_t deHandleQuoteEnd(DeContext*, XMLNode*) {
  R().calls.push_back("quoteEnd");
  return 0;
}
int32_t deStyleTableElementEnd(DeContext*, XMLNode* element, int32_t measuring) {
  R().calls.push_back("tableEnd:" + Name(element) + ":" + std::to_string(measuring));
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
