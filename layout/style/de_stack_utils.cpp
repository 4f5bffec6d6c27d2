// The style, offset and parent stacks of a page's rendering state, the
// sub-records of a style and the instance's styling set-up.
#include <initializer_list>

#include "cutils_str.h"
#include "de_style.h"
#include "zdd_log.h"

namespace {
constexpr const char* kSource = "de_stack_utils";
}

int32_t deStylePoolInit(DeContext* ctx) {
  if (!ctx) return kDeStyleBadArgument;
  if (ctx->stylePool) return 0;
  // One pool block holds one style record on this machine (its pointers grew).
  return zdi_CMemCreate(kDeStylePoolBlocks, sizeof(DeStyle), &ctx->stylePool) == 0 && ctx->stylePool
             ? 0
             : kDeStyleOutOfMemory;
}

int32_t deAllocStyleBox(MemContext* memory, DeStyle* style) {
  auto* bg = static_cast<DeStyleBackground*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleBackground)));
  if (!bg) return kDeStyleOutOfMemory;
  bg->repeat = 3;
  style->backgroundRecord = bg;
  return 0;
}

int32_t deAllocStyleBorder(MemContext* memory, uint32_t colour, int32_t width, int32_t borderStyle,
                           DeStyle* style) {
  auto* b = static_cast<DeStyleBorder*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleBorder)));
  if (!b) return kDeStyleOutOfMemory;
  for (DeStyleBorderSide* s : {&b->left, &b->right, &b->top, &b->bottom}) *s = {width, colour, borderStyle};
  style->border = b;
  return 0;
}

int32_t deAllocStyleEdges(MemContext* memory, DeStyleEdges** slot) {
  if (*slot) return 0;
  *slot = static_cast<DeStyleEdges*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleEdges)));
  return *slot ? 0 : kDeStyleOutOfMemory;
}

int32_t deAllocStyleList(DeContext* ctx, DeStyle* style) {
  if (style->listRecord) return 0;
  auto* list = static_cast<DeStyleList*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleList)));
  if (!list) return kDeStyleOutOfMemory;
  RenderingInfo* ri = deRendering(ctx);
  if (ri && ri->listStack) {
    list->type = ri->listStack->type;
    list->position = ri->listStack->position;
  }
  style->listRecord = list;
  return 0;
}

int32_t deAllocStyleTable(MemContext* memory, DeStyle* style) {
  auto* t = static_cast<DeStyleTable*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleTable)));
  if (!t) return kDeStyleOutOfMemory;
  t->hSpacing = -1;
  t->vSpacing = -1;
  style->tableRecord = t;
  return 0;
}

int32_t deAllocStyleOutline(MemContext* memory, DeStyle* style) {
  if (style->outline) return 0;
  style->outline = static_cast<DeStyleOutline*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeStyleOutline)));
  return style->outline ? 0 : kDeStyleOutOfMemory;
}

int32_t deStyleStackPush(int32_t rootFlag, void* box, DeStyle* style, DeContext* ctx) {
  RenderingInfo* ri = deRendering(ctx);
  if (!ri) return kDeStyleBadArgument;
  DeStyleStackEntry* e = nullptr;
  if (ri->styleStackPool)
    e = static_cast<DeStyleStackEntry*>(zdi_CMemAlloc(ri->styleStackPool));
  else
    e = static_cast<DeStyleStackEntry*>(zdi_CUtilsMemAlloc(ctx->memory, 1, sizeof(DeStyleStackEntry)));
  if (!e) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deStyleStackPush: CMem Error for style stack, Size - %d",
            int(sizeof(DeStyleStackEntry)));
    return kDeStyleOutOfMemory;
  }
  *e = {rootFlag, box, style, ri->styleStack};
  ri->styleStack = e;
  if (box && ri->parentStack) ri->parentStack->styleEntry = e;
  return 0;
}

DeStyleStackEntry* deStyleStackPop(RenderingInfo* ri) {
  if (!ri || !ri->styleStack) return nullptr;
  DeStyleStackEntry* e = ri->styleStack;
  ri->styleStack = e->below;
  if (ri->parentStack && ri->parentStack->styleEntry == e) ri->parentStack->styleEntry = nullptr;
  e->below = nullptr;
  return e;
}

int32_t deOffsetStackAdd(MemContext* memory, int32_t leftIndent, int32_t rightIndent, RenderingInfo* ri) {
  if (!ri) return kDeStyleBadArgument;
  auto* e = static_cast<DeOffsetStackEntry*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeOffsetStackEntry)));
  if (!e) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deOffsetStackAdd: Memory Error for offset stack, Len - %d, Size - %d", 1, int(sizeof(DeOffsetStackEntry)));
    return kDeStyleOutOfMemory;
  }
  *e = {ri->areaLeft, ri->areaRight, ri->parentStack ? ri->parentStack->boxLayout[0] : 0, ri->offsetStack};
  ri->offsetStack = e;
  ri->areaLeft = int32_t(int64_t(ri->areaLeft) + leftIndent);
  ri->areaRight = int32_t(int64_t(ri->areaRight) - rightIndent);
  return 0;
}

void deOffsetStackRemove(MemContext* memory, RenderingInfo* ri) {
  if (!ri || !ri->offsetStack) return;
  DeOffsetStackEntry* e = ri->offsetStack;
  ri->areaLeft = e->areaLeft;
  ri->areaRight = e->areaRight;
  ri->offsetStack = e->below;
  zdi_CUtilsMemFree(memory, e);
}

int32_t deParentStackPush(MemContext* memory, void* box, int32_t boxKind, DeStyle* style, RenderingInfo* ri) {
  (void)style;
  if (!ri) return kDeStyleBadArgument;
  auto* e = static_cast<DeParentStackEntry*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeParentStackEntry)));
  if (!e) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deStyleStackPush: Memory Error for parent stack, Len - %d, Size - %d", 1, int(sizeof(DeParentStackEntry)));
    return kDeStyleOutOfMemory;
  }
  e->areaLeft = ri->areaLeft;
  e->areaTop = ri->areaTop;
  e->areaRight = ri->areaRight;
  e->areaBottom = ri->areaBottom;
  e->maxLineRight = ri->maxLineRight;
  e->currentLineHeight = ri->currentLineHeight;
  e->blockValue = ri->blockValue;
  e->box = box;
  e->boxKind = boxKind;
  e->below = ri->parentStack;
  ri->parentStack = e;
  ri->maxLineRight = 0;
  ri->currentLineHeight = 0;
  ri->blockValue = 0;
  return 0;
}

void deParentStackPop(MemContext* memory, RenderingInfo* ri) {
  if (!ri || !ri->parentStack) return;
  DeParentStackEntry* e = ri->parentStack;
  ri->areaLeft = e->areaLeft;
  ri->areaTop = e->areaTop;
  ri->areaRight = e->areaRight;
  ri->areaBottom = e->areaBottom;
  ri->maxLineRight = e->maxLineRight;
  ri->currentLineHeight = e->currentLineHeight;
  ri->blockValue = e->blockValue;
  ri->parentStack = e->below;
  zdi_CUtilsMemFree(memory, e);
}
