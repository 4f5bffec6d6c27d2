// The host interface: how a run reaches the browser through the display
// engine, and how a suspended run is resumed.
//
// Everything that needs the user, the network or the phone is asynchronous.
// A library function or CALL_URL records a pending request (WmlsRequest),
// the host call answers kWmlsWait, the interpreter saves its position and
// the run returns kWmlsSuspended. The display engine keeps the request,
// writes the answer into its blocks and calls wmlsResume.
//
// The engine links nothing of the display engine: the operations it needs
// come through WmlsDisplayServices, which the display engine registers once
// at initialisation (tests register a double). The DeContext fields used
// here (owner window, application callback and data, memory context, WML
// variable store, redraw reason, pending script list) are read through the
// display engine's public header.
//
// Texts cross as UTF-8 on this side and UTF-16 on the display engine's; an
// empty text converts to an empty text.
#pragma once

#include <cstdint>

#include "wmls_context.h"
#include "wmls_status.h"

struct DeWmlVarStore;

// The display-engine operations the host calls use; each field is named
// after the operation it stands for.
struct WmlsDisplayServices {
  int32_t (*deCheckVarName)(const char* name);
  int32_t (*deGetWMLVarValue)(DeWmlVarStore* store, const char16_t* name, uint32_t mode,
                              char16_t** outValue);
  int32_t (*zdi_WMLVarSet)(DeWmlVarStore* store, const char16_t* name, const char16_t* value,
                           uint32_t mode);
  void (*zdi_WMLVarClear)(DeWmlVarStore* store);
  int32_t (*zdi_WMLVarSubstitute)(DeWmlVarStore* store, const char16_t* text, uint32_t mode,
                                  char16_t** outText);
  void (*deAddPendingScriptCall)(DeContext* displayEngine, WmlsRequest* request);
  // A direct fetch (mode 0) of the URL, which passes to the display engine
  // (allocated in its memory context); 0 when sent, else the refusal.
  int32_t (*deSendToTransport)(DeContext* displayEngine, int32_t mode, char16_t* url);
  int32_t (*deRedrawContent)(int32_t mode, DeContext* displayEngine);
};

// Registers the table (copied); none unregisters. Host calls made with no
// table registered fail as a missing display engine does.
void wmlsSetDisplayServices(const WmlsDisplayServices* services);
const WmlsDisplayServices* wmlsDisplayServices();

// Variable modes the host calls use.
inline constexpr uint32_t kWmlsVarReadBack = 0;     // what setVar stored
inline constexpr uint32_t kWmlsVarReplace = 0;
inline constexpr uint32_t kWmlsSubstituteMode = 1;
inline constexpr int32_t kWmlsFetchDirect = 0;
inline constexpr int32_t kWmlsRedrawReasonScript = 2;

// A script of a remote page may not fetch a local file.
inline constexpr int32_t kWmlsFileRefused = -0x20203;  // -131587

// Application events raised through the display engine's callback.
inline constexpr int32_t kWmlsAppEventAlert = 18;
inline constexpr int32_t kWmlsAppEventConfirm = 19;
inline constexpr int32_t kWmlsAppEventPrompt = 20;
inline constexpr int32_t kWmlsAppEventMakeCall = 21;
inline constexpr int32_t kWmlsAppEventSendDtmf = 22;
inline constexpr int32_t kWmlsAppEventAddPbEntry = 23;

// Their data records. Wide texts are UTF-16 copies made for the call and
// freed after it; an answer text the application fills is allocated in the
// display engine's memory context and freed by the host call.
struct WmlsAlertEvent {
  char16_t* message;
  WmlsRequest* request;
};
struct WmlsConfirmEvent {
  char16_t* message;
  char16_t* okLabel;      // none when absent or empty
  char16_t* cancelLabel;  // none when absent or empty
  int32_t answer;         // filled: 1 = ok
  WmlsRequest* request;
};
struct WmlsPromptEvent {
  char16_t* message;
  char16_t* defaultText;  // none when absent or empty
  char16_t* answerText;   // filled
  int32_t answerFlag;     // filled: 1 = entered
  WmlsRequest* request;
};
struct WmlsMakeCallEvent {
  char* number;
  WmlsRequest* request;
};
struct WmlsSendDtmfEvent {
  char* digits;
};
struct WmlsAddPbEntryEvent {
  char16_t* name;  // none for an empty name
  char* number;
  WmlsRequest* request;
};

// Requests.
WmlsRequest* wmlsNewRequest(int32_t eventCode);
void wmlsFreeRequest(WmlsRequestBody* body);
void wmlsDeleteRequest(WmlsRequest* request);

// Run control.
int32_t wmlsResume(WmlsRequest* request, WmlsScriptCall** outScriptCall);
int32_t wmlsFinishRun(WmlsContext* context);
// Callers waiting above the run a request belongs to (through the caller
// requests of their script call records); the display engine starts a
// unit for CALL_URL only below kWmlsWaitingCallerLimit.
uint32_t wmlsWaitingCallers(const WmlsRequest* callerRequest);

// Host calls.
char* wmlsHostSubstitute(const char* text, DeContext* displayEngine);
char* wmlsHostGetVar(const char* name, DeContext* displayEngine);
int32_t wmlsHostSetVar(const char* name, const char* value, DeContext* displayEngine);
char* wmlsHostNewContext(DeContext* displayEngine);
char* wmlsHostResolveUrl(const char* base, const char* relative);
int32_t wmlsHostLoadString(WmlsRequest* request);
int32_t wmlsHostLoadUnit(WmlsRequest* request);
int32_t wmlsHostAlert(WmlsRequest* request);
int32_t wmlsHostConfirm(WmlsRequest* request);
int32_t wmlsHostPrompt(WmlsRequest* request);
int32_t wmlsHostMakeCall(WmlsRequest* request);
int32_t wmlsHostAddPBEntry(WmlsRequest* request);
int32_t wmlsHostSendDTMF(WmlsScriptCall* scriptCall, const char* digits);
int32_t wmlsHostRefresh(WmlsRequest* request);

// Resume handlers of the library functions that suspend: each reads the
// context's pending request and pushes the function's result.
int32_t wmlsDialogDone(WmlsContext* context);
int32_t wmlsLoadStringDone(WmlsContext* context);
int32_t wmlsRefreshDone(WmlsContext* context);
int32_t wmlsMakeCallDone(WmlsContext* context);
int32_t wmlsAddPBEntryDone(WmlsContext* context);
