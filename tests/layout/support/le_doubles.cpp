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
int32_t deAddImageRequest(int32_t type, char16_t* uri, void*, int32_t, DeContext* ctx) {
  R().calls.push_back("imageRequest:" + std::to_string(type));
  ++R().imageRequests;
  zdi_CUtilsMemFree(ctx->memory, uri);  // the request list takes the address over
  return 0;
}
int32_t deDeleteRequestHandleByUser(void*, DeContext*) {
  R().calls.push_back("deleteRequest");
  return 0;
}
int32_t deDRMAddWaitingBox(DeDataNode*, DeLayoutItem*, DeContext*) { return 0; }
int32_t deGetScaledImageSize(DeContext*, DeLayoutItem* box, DeDataNode*, int32_t* offsets, int32_t* width,
                             int32_t* height) {
  offsets[0] = offsets[1] = 0;
  *width = deItemWidth(box);
  *height = deItemHeight(box);
  return 0;
}
int32_t deComputeBgPosition(int32_t, int32_t, DeContext*, const DeStyleBackground*, int32_t*) { return 0; }
void deDestroyBoxControls(DeContext*, DeLayoutItem*) {}

// The freeing of a layout tree: children first, then the item's own records.
void deFreeLayoutItem(DeContext* ctx, DeLayoutItem* item) {
  for (DeLayoutItem* c = item->firstChild; c;) {
    DeLayoutItem* n = c->next;
    deFreeLayoutItem(ctx, c);
    c = n;
  }
  if (item->kind >= kDeItemBox) zdi_CUtilsMemFree(ctx->memory, item->extra);
  if ((item->flags & kDeItemValueOwnerMask) == kDeItemOwnerMemory) zdi_CUtilsMemFree(ctx->memory, item->value);
  deFreeLayoutStyle(ctx, item->style);
  zdi_CMemFree(ctx->itemPool, item);
}
