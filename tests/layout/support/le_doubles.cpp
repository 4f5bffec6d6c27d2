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
