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

int32_t deMoveDisplayTo(DeContext*, int32_t, int32_t, uint8_t, uint8_t) { return kDeNotSupported; }
int32_t deGetFocusedBoxMimeInfo(DeContext*, void*) { return kDeNotSupported; }

// Focus and scrolling.
void deUpdateScrollRatios(DeContext*) {}
int32_t deScrollToTarget(DeContext*) { return kDeNotSupported; }
// Until the focus module lands the focus is only recorded (nothing is
// highlighted or reported) and nothing is moved or reported on a scroll.
int32_t deSetFocus(DeContext* context, DeLayoutItem* box, uint8_t) {
  if (box != nullptr) context->focusedBox = box;
  return 0;
}
int32_t deMoveControls(DeContext*, uint8_t) { return 0; }
void deSendScrollInfo(DeContext*) {}
// Links, tasks and forms.
// Scripts, card timers, marquees and inline content.
