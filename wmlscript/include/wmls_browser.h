// The WMLBrowser, Dialogs and WTAPublic library bodies as the library
// table calls them: arguments in call order, one result pushed (or the run
// suspended until the display engine brings the answer).
#pragma once

#include <cstdint>

#include "wmls_context.h"

// sendDTMF's answer when the application does not take the tones.
inline constexpr int32_t kWmlsDtmfFailed = -108;

// 1 when the name is not empty, begins with an ASCII letter or "_" and
// holds only letters, digits and "_".
bool wmlsIsVarName(const char* name);

#define WMLS_LIB_BODY(name) int32_t name(WmlsContext* context, WmlsValue* const* arguments)

WMLS_LIB_BODY(wmlsLibWmlBrowserGetVar);
WMLS_LIB_BODY(wmlsLibWmlBrowserSetVar);
WMLS_LIB_BODY(wmlsLibWmlBrowserGo);
WMLS_LIB_BODY(wmlsLibWmlBrowserPrev);
WMLS_LIB_BODY(wmlsLibWmlBrowserNewContext);
WMLS_LIB_BODY(wmlsLibWmlBrowserGetCurrentCard);
WMLS_LIB_BODY(wmlsLibWmlBrowserRefresh);

WMLS_LIB_BODY(wmlsLibDialogsPrompt);
WMLS_LIB_BODY(wmlsLibDialogsConfirm);
WMLS_LIB_BODY(wmlsLibDialogsAlert);

WMLS_LIB_BODY(wmlsLibWtaPublicMakeCall);
WMLS_LIB_BODY(wmlsLibWtaPublicSendDTMF);
WMLS_LIB_BODY(wmlsLibWtaPublicAddPBEntry);

#undef WMLS_LIB_BODY
