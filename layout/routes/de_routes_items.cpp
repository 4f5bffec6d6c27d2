// Routes into bidirectional lines, colours, image sizing and the DRM
// waiting list as items and boxes call them (routes until their modules land; a program whose own stand-ins
// define this group never loads this file).
#include "de_le.h"
#include "de_status.h"

int32_t deBidiCompleteLine(DeContext*, RenderingInfo* ri) {
  DeLayoutInfo* li = deLayoutInfo(ri);
  li->bidiLineItem = nullptr;
  li->bidiLineOpen = 0;
  return 0;
}
int32_t deBidiFlushLine(DeContext*, RenderingInfo*) { return 0; }
int32_t deBidiOnText(DeContext*, DeLayoutItem*, RenderingInfo*) { return 0; }
int32_t deSetupPageDirection(DeContext*, XMLNode*, DeStyle*) { return 0; }
uint32_t deGetTextColor(DeLayoutItem*) { return 0; }
uint32_t deGetBgColor(DeLayoutItem*) { return 0xFFFFFF; }
int32_t deDRMAddWaitingBox(DeDataNode*, DeLayoutItem*, DeContext*) { return kDeNotSupported; }
int32_t deGetScaledImageSize(DeContext*, DeLayoutItem* box, DeDataNode*, int32_t* offsets, int32_t* width,
                             int32_t* height) {
  offsets[0] = offsets[1] = 0;
  *width = deItemWidth(box);
  *height = deItemHeight(box);
  return 0;
}
int32_t deComputeBgPosition(int32_t, int32_t, DeContext*, const DeStyleBackground*, int32_t*) { return 0; }
