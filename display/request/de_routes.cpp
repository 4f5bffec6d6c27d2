// Routes into the handlers that inline content, focus and scrolling, links
// and tasks, scripts and the render glue build. Each answers "not supported"
// until its module replaces it here, except the render steps: until the
// render glue lands a laid-out chunk stays in the layout tree undrawn, and an
// image body keeps the size its content node gives.
#include "de_display.h"
#include "de_process.h"
#include "de_status.h"

int32_t deHandleOtherContentMore(const DeContentMore*, DeDataNode*, DeContext*) {
  return kDeNotSupported;
}
int32_t deProcessDeleteRequest(int32_t, uint8_t, DeRequestNode*, DeContext*) {
  return kDeNotSupported;
}
int32_t deProcessWMLSCRequest(DeContext*) { return kDeNotSupported; }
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
int32_t deRunElementTask(DeContext*, XMLNode*) { return kDeNotSupported; }
int32_t deControlsToVariables(DeContext*) { return kDeNotSupported; }
// Scripts, card timers, marquees and inline content.
int32_t deProcessWMLSC(DeContext*) { return kDeNotSupported; }
int32_t deHandleWmlTimer(DeContext*) { return kDeNotSupported; }
int32_t deMarqueeTick(DeContext*) { return kDeNotSupported; }
int32_t deInlineContentStep(DeContext*) { return kDeNotSupported; }
int32_t deHandleInlineAsync(DeAsyncResult*, DeContext*) { return kDeNotSupported; }
int32_t deHandleScriptAnswer(DeContext*, int32_t, void*) { return kDeNotSupported; }
int32_t deProcessInlineContent(uint32_t, DeResponse*, DeContext*) { return kDeNotSupported; }
int32_t deFinishFrameRequest(DeContext*) { return kDeNotSupported; }
