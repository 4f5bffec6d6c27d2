// Freeing a layout style with the records it owns. Apart from the item code
// so that the display engine's freeing of boxes links without the layout.
#include "de_le.h"

void deFreeLayoutStyle(DeContext* ctx, DeLayoutStyle* ls) {
  if (!ls) return;
  if (ls->shares > 0) {
    --ls->shares;
    return;
  }
  for (DeLayoutStyle*& kept : ctx->sharedItemStyles)
    if (kept == ls) kept = nullptr;
  zdi_CUtilsMemFree(ctx->memory, ls->inputFormat);
  if (ls->backgroundRecord) zdi_CUtilsMemFree(ctx->memory, ls->backgroundRecord->imageUrl);
  zdi_CUtilsMemFree(ctx->memory, ls->backgroundRecord);
  zdi_CUtilsMemFree(ctx->memory, ls->border);
  if (!ctx->layoutStylePool || !zdi_CMemFree(ctx->layoutStylePool, ls)) zdi_CUtilsMemFree(ctx->memory, ls);
}
