// Routes into the handlers that content processing, inline content, display
// control and scripts build. Each answers "not supported" until its module
// replaces it here.
#include "de_process.h"
#include "de_status.h"

int32_t deHandleSetContent(DeResponse*, DeContext*) { return kDeNotSupported; }
int32_t deProcessSetContent(DeResponse*, DeContext*) { return kDeNotSupported; }
int32_t deProcessPageData(const DeContentMore*, DeContext*) { return kDeNotSupported; }
int32_t deProcessContentMore(const DeContentMore*, DeContext*) { return kDeNotSupported; }
int32_t deHandleOtherContentMore(const DeContentMore*, DeDataNode*, DeContext*) {
  return kDeNotSupported;
}
int32_t deProcessDeleteRequest(int32_t, uint8_t, DeRequestNode*, DeContext*) {
  return kDeNotSupported;
}
int32_t deSetEndDisplay(int32_t, DeContext*) { return kDeNotSupported; }
int32_t deDisplayInterPageUrl(DeContext*, const char16_t*) { return kDeNotSupported; }
int32_t deHandleInterPage(DeContext*, const char16_t*) { return kDeNotSupported; }
int32_t deProcessWMLSCRequest(DeContext*) { return kDeNotSupported; }
int32_t deSetZoomOption(DeContext*, const void*) { return kDeNotSupported; }
int32_t deSetScrollOption(DeContext*, const void*) { return kDeNotSupported; }
int32_t deSetStyleOption(DeContext*, const void*) { return kDeNotSupported; }
int32_t deSetStringOption(DeContext*, const void*) { return kDeNotSupported; }
int32_t deRedrawPage(DeContext*) { return kDeNotSupported; }
int32_t deReloadPage(DeContext*, uint8_t) { return kDeNotSupported; }
int32_t deHandleTimerEvent(DeContext*, void*) { return kDeNotSupported; }
int32_t deHandleOtherEvent(DeContext*, int32_t, void*) { return kDeEventNotHandled; }
int32_t deHandlePageEvent(DeContext*, int32_t, void*) { return kDeNotSupported; }
int32_t deMoveDisplayTo(DeContext*, int32_t, int32_t, uint8_t, uint8_t) { return kDeNotSupported; }
int32_t deGetFocusedBoxMimeInfo(DeContext*, void*) { return kDeNotSupported; }
