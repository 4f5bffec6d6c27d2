// Routes into the handlers that inline content, links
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
// Links, tasks and forms.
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
int32_t deFinishFrameRequest(DeContext*) { return kDeNotSupported; }
