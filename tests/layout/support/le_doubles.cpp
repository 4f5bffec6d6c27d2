#include "le_doubles.h"

#include "de_le.h"
#include "de_text.h"

namespace ledouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace ledouble

namespace {
ledouble::Record& R() { return ledouble::Get(); }
}  // namespace

int32_t deBidiCompleteLine(DeContext*, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  li->bidiLineItem = nullptr;
  li->bidiLineOpen = 0;
  return 0;
}
int32_t deBidiFlushLine(DeContext*, RenderingInfo*) { return 0; }
int32_t deBidiOnText(DeContext*, DeLayoutItem*, RenderingInfo*) {
  ++R().bidiTexts;
  if (R().onText) R().onText(R().onTextData);
  return 0;
}
int32_t deSetupPageDirection(DeContext*, XMLNode*, DeStyle*) { return 0; }
uint32_t deGetTextColor(DeLayoutItem*) { return R().textColour; }
uint32_t deGetBgColor(DeLayoutItem*) { return R().bgColour; }
int32_t deDRMAddWaitingBox(DeDataNode*, DeLayoutItem*, DeContext*) { return 0; }

