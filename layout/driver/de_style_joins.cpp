// Where style computation meets item, box, float and list layout: styling
// decides when an element's line break, box, float or list ends happen, the
// layout modules do them.
#include "de_float.h"
#include "de_le.h"
#include "de_list.h"
#include "de_style_services.h"

// A block starts on a new line, except as the first content of a list item:
// its first line is the one the item's outside marker stands on.
int32_t deStyleLineBreak(DeContext* ctx, RenderingInfo* ri) {
  if (ri->lineMarker && ri->lineMarker == ri->lastItem && ri->penX == ri->areaLeft) return 0;
  return deMoveToNextLine(ctx, ri);
}

int32_t deStyleOpenBox(DeContext* ctx, XMLNode* element, DeStyle* style, int32_t isRoot, void** opened) {
  DeLayoutItem* box = nullptr;
  const int32_t rc = deOpenElementBox(ctx, element, style, isRoot, &box);
  *opened = box;
  return rc;
}

int32_t deStyleCloseBox(DeContext* ctx, XMLNode* element, DeStyleStackEntry* entry) {
  DeElementBoxContext box{0, static_cast<DeLayoutItem*>(entry->box), entry->style};
  return deCloseElementBox(element, ctx, &box);
}

void deStyleListPop(DeContext* ctx, RenderingInfo* ri) { deEndList(ctx, ri); }
