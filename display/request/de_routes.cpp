// Routes into the handlers that inline content, focus and scrolling, links
// and tasks, scripts and the render glue build. Each answers "not supported"
// until its module replaces it here, except the render steps: until the
// render glue lands a laid-out chunk stays in the layout tree undrawn, and an
// image body keeps the size its content node gives.
#include "de_display.h"
#include "de_drm.h"
#include "de_process.h"
#include "cutils_mem.h"
#include "de_status.h"

int32_t deHandleOtherContentMore(const DeContentMore*, DeDataNode*, DeContext*) {
  return kDeNotSupported;
}
int32_t deProcessDeleteRequest(int32_t, uint8_t, DeRequestNode*, DeContext*) {
  return kDeNotSupported;
}
int32_t deReloadPage(DeContext*, uint8_t) { return kDeNotSupported; }
int32_t deMoveDisplayTo(DeContext*, int32_t, int32_t, uint8_t, uint8_t) { return kDeNotSupported; }
int32_t deGetFocusedBoxMimeInfo(DeContext*, void*) { return kDeNotSupported; }

// Focus and scrolling.
void deUpdateScrollRatios(DeContext*) {}
int32_t deScrollToTarget(DeContext*) { return kDeNotSupported; }
int32_t deSetFocus(DeContext*, DeLayoutItem*, uint8_t) { return kDeNotSupported; }
// Links, tasks and forms.
int32_t deActivateLink(DeContext*, DeLayoutItem*) { return kDeNotSupported; }
int32_t deActivateBox(DeContext*, DeLayoutItem*) { return kDeNotSupported; }
// Weak until the tasks land, so that tests may put doubles in their place.
__attribute__((weak)) int32_t deRunElementTask(DeContext*, XMLNode*) { return kDeNotSupported; }
__attribute__((weak)) int32_t deSendTaskRequest(uint32_t, char16_t* url, XMLNode*, DeContext* context) {
  zdi_CUtilsMemFree(context->memory, url);
  return kDeNotSupported;
}
__attribute__((weak)) int32_t deRunPrevTask(XMLNode*, DeContext*) { return kDeNotSupported; }
int32_t deControlsToVariables(DeContext*) { return kDeNotSupported; }
// Scripts, card timers, marquees and inline content.
int32_t deInlineContentStep(DeContext*) { return kDeNotSupported; }
int32_t deHandleInlineAsync(DeAsyncResult*, DeContext*) { return kDeNotSupported; }
int32_t deProcessInlineContent(uint32_t, DeResponse*, DeContext*) { return kDeNotSupported; }
// Decoded DRM content as inline content, and the refresh of the boxes that
// waited for its rights (the refresh owns the list it is given).
int32_t deProcessInlineContent(uint32_t, DeRequestNode*, DeResponse*, DeContext*, const DeDrmResponse*,
                               DeDataNode*) {
  return kDeNotSupported;
}
int32_t deRefreshDrmBoxes(DeContext* context, DeDrmWaitingBox* boxes) {
  while (boxes != nullptr) {
    DeDrmWaitingBox* next = boxes->next;
    zdi_CUtilsMemFree(context->memory, boxes);
    boxes = next;
  }
  return kDeNotSupported;
}
int32_t deFinishFrameRequest(DeContext*) { return kDeNotSupported; }
