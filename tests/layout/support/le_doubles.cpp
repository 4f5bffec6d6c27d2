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

// The text tests count the items laid out and step a clock on each: the
// layout's own call goes through here (linked with --wrap) to the real one;
// programs linked without it never call it, and need no real one.
__attribute__((weak)) int32_t RealOnText(DeContext* ctx, DeLayoutItem* item, RenderingInfo* ri) __asm__("__real__Z12deBidiOnTextP9DeContextP12DeLayoutItemP13RenderingInfo");
int32_t WrapOnText(DeContext* ctx, DeLayoutItem* item, RenderingInfo* ri) __asm__("__wrap__Z12deBidiOnTextP9DeContextP12DeLayoutItemP13RenderingInfo");
int32_t WrapOnText(DeContext* ctx, DeLayoutItem* item, RenderingInfo* ri) {
  ++R().bidiTexts;
  if (R().onText) R().onText(R().onTextData);
  return RealOnText(ctx, item, ri);
}
uint32_t deGetTextColor(DeLayoutItem*) { return R().textColour; }
uint32_t deGetBgColor(DeLayoutItem*) { return R().bgColour; }

