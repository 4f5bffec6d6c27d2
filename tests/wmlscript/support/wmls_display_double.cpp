/*
 * Stands in for the display engine around script runs, with the network and the application
 * replaced by recorded lists and scripted replies. Call starts a unit; when the run suspends, its
 * request waits in de.pendingScripts until it is taken off, given its answer and passed to Resume.
 * Call and Resume both end in Finish, which records the outcome and, for a run started by another
 * run, hands the call record to the waiting caller and resumes it. The installed services and two
 * file-level variables are shared by the whole process, so one double can be active at a time.
 */
#include "wmls_display_double.h"

#include <cstdlib>
#include <cstring>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "de_wmlvar.h"
#include "wmls_interp.h"
#include "wmls_loader.h"
#include "wmls_test_describe.h"
#include "wmls_value.h"

namespace wmlstest {

namespace {

// The requests the double sent, with the URL each asked for.
std::map<const WmlsRequest*, std::string> gSentUrls;
// Set when a request is queued and read when a URL is sent, so a request must be queued before its
// fetch. It serves as a map key and is not dereferenced.
WmlsRequest* gLastAdded = nullptr;

// The context's application data is the double itself (set when it is made).
DisplayDouble* doubleOf(DeContext* de) { return static_cast<DisplayDouble*>(de->appData); }

int32_t appCallback(void* appData, zdd_MMIHandle, int32_t event, void* data) {
  auto* d = static_cast<DisplayDouble*>(appData);
  d->events.push_back(event);
  auto it = d->app.find(event);
  return it != d->app.end() ? it->second(data) : 0;
}

// New requests go to the front, so the list runs from newest to oldest; the Take methods and
// ServeUnits rely on that order.
void addPending(DeContext* de, WmlsRequest* request) {
  request->next = de->pendingScripts;
  de->pendingScripts = request;
  gLastAdded = request;
}

// Frees the URL, so the copy has to be made first. The fetch is recorded even when the mode is
// refused.
int32_t sendToTransport(DeContext* de, int32_t mode, char16_t* url) {
  DisplayDouble* d = doubleOf(de);
  std::string narrowed = Narrow(url);
  zdi_CUtilsMemFree(de->memory, url);
  d->fetched.push_back(narrowed);
  if (gLastAdded != nullptr) gSentUrls[gLastAdded] = narrowed;
  return mode == kWmlsFetchDirect ? d->sendReply : kWmlsBadArgument;
}

int32_t redraw(int32_t, DeContext* de) {
  doubleOf(de)->redrawReasons.push_back(de->redrawReason);
  return 0;
}

void freeCall(WmlsScriptCall* call) {
  if (call == nullptr) return;
  free(call->goUrl);
  wmlsFreeValue(&call->result);
  free(call);
}

// Frees a suspended run with its record and the callers waiting above it.
void dropRun(WmlsRequest* request) {
  // The caller is read from the call record before freeCall releases it. The sent URL is erased
  // too, as a later request could get the same address.
  while (request != nullptr) {
    WmlsScriptCall* call = request->scriptCall;
    WmlsRequest* caller = call != nullptr ? call->callerRequest : nullptr;
    gSentUrls.erase(request);
    wmlsFreeContext(request->context);
    wmlsDeleteRequest(request);
    freeCall(call);
    request = caller;
  }
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

}  // namespace

std::string Narrow(const char16_t* text) {
  if (text == nullptr) return {};
  int32_t count = 0;
  // The first pass has no buffer and just yields the byte count; the second fills the buffer.
  // Cutting at the first NUL drops a terminator that was counted.
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, nullptr);
  std::string out(static_cast<size_t>(count), '\0');
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

DisplayDouble::DisplayDouble() {
  de.appCallback = appCallback;
  de.appData = this;
  zdi_WMLVarCreate(nullptr, &de.wmlVars);
  WmlsDisplayServices s{};
  s.deCheckVarName = deCheckVarName;
  s.deGetWMLVarValue = deGetWMLVarValue;
  s.zdi_WMLVarSet = zdi_WMLVarSet;
  s.zdi_WMLVarClear = zdi_WMLVarClear;
  s.zdi_WMLVarSubstitute = zdi_WMLVarSubstitute;
  s.deAddPendingScriptCall = addPending;
  s.deSendToTransport = sendToTransport;
  s.deRedrawContent = redraw;
  wmlsSetDisplayServices(&s);
}

DisplayDouble::~DisplayDouble() {
  DropAll();
  zdi_WMLVarDestroy(de.wmlVars);
  wmlsSetDisplayServices(nullptr);
  gLastAdded = nullptr;
}

// Owns the new call record until the run suspends; from then on it comes back through wmlsResume.
// Otherwise Finish takes it over.
int32_t DisplayDouble::Call(const std::vector<uint8_t>& unit, const std::string& scriptUrl,
                            WmlsRequest* callerRequest) {
  if (scriptUrl.find('#') == std::string::npos) return kWmlsBadArgument;
  auto* call = static_cast<WmlsScriptCall*>(calloc(1, sizeof(WmlsScriptCall)));
  call->displayEngine = &de;
  call->resultWanted = callerRequest != nullptr || wantResults ? 1 : 0;
  call->callerRequest = callerRequest;
  int32_t code;
  // At the limit the unit is not started: with a limit of 4, a count of 4 already refuses. The
  // empty record still goes through Finish, so the caller is resumed and not left waiting.
  if (callerRequest != nullptr && wmlsWaitingCallers(callerRequest) >= wmlsRunLimits().waitingCallers) {
    code = kWmlsCallDepth;
  } else {
    // data() of an empty vector may be null, which would read as a missing argument and not as an
    // empty unit.
    static const uint8_t kNone = 0;
    code = wmlsExecute(static_cast<int32_t>(unit.size()), unit.empty() ? &kNone : unit.data(),
                       referrer.c_str(), scriptUrl.c_str(), call);
    if (code == kWmlsSuspended) return code;
  }
  return Finish(code, call);
}

int32_t DisplayDouble::Finish(int32_t code, WmlsScriptCall* call) {
  if (WmlsRequest* caller = call->callerRequest) {
    WmlsUnitLoadBlock* block = caller->body != nullptr ? caller->body->unitLoad : nullptr;
    if (block == nullptr) {
      freeCall(call);
      return kWmlsBadArgument;
    }
    // A record left by an earlier callee is freed before the block takes the new one.
    freeCall(block->calleeCall);
    block->calleeCall = call;
    // A callee's end is recorded with its code and exit flag; its go and prev requests are not
    // applied.
    ended.push_back({code, {}, false, false, call->exitFlag != 0});
    return Resume(caller);
  }
  Ended e{code};
  e.exitFlag = call->exitFlag != 0;
  e.result = Describe(call->result);
  // An exit counts as a proper end whatever the code. Go wins over prev, and a run asking for
  // neither gives a redraw; other codes set none of the three.
  if (call->exitFlag != 0 || code == 0) {
    if (call->goFlag != 0 && call->goUrl != nullptr) {
      e.goUrl = call->goUrl;
    } else if (call->prevFlag != 0) {
      e.prev = true;
    } else {
      e.redraw = true;
    }
  }
  // e already holds the code, so `ended` shows kWmlsRunAborted while the method returns 0.
  if (code == kWmlsRunAborted) code = 0;
  ended.push_back(e);
  freeCall(call);
  return code;
}

int32_t DisplayDouble::Resume(WmlsRequest* request) {
  WmlsScriptCall* call = nullptr;
  // Saved beforehand, so the request need not be read after wmlsResume.
  WmlsScriptCall* own = request != nullptr ? request->scriptCall : nullptr;
  gSentUrls.erase(request);
  int32_t code = wmlsResume(request, &call);
  if (code == kWmlsSuspended) return code;
  if (code == kWmlsUnknownEvent) {
    // The run is gone; its record and the callers above it go too.
    WmlsRequest* caller = own != nullptr ? own->callerRequest : nullptr;
    wmlsDeleteRequest(request);
    freeCall(own);
    dropRun(caller);
    ended.push_back({code});
    return code;
  }
  if (call == nullptr) return code;
  return Finish(code, call);
}

WmlsRequest* DisplayDouble::TakeNewest() {
  WmlsRequest* r = de.pendingScripts;
  if (r != nullptr) {
    de.pendingScripts = r->next;
    r->next = nullptr;
  }
  return r;
}

WmlsRequest* DisplayDouble::TakeFor(const std::string& url) {
  WmlsRequest** found = nullptr;
  for (WmlsRequest** at = &de.pendingScripts; *at != nullptr; at = &(*at)->next) {
    auto it = gSentUrls.find(*at);
    if (it != gSentUrls.end() && it->second == url) found = at;  // the last is the oldest
  }
  if (found == nullptr) return nullptr;
  WmlsRequest* r = *found;
  *found = r->next;
  r->next = nullptr;
  return r;
}

// A served unit may queue loads of its own, so the list is searched afresh on each round. A
// missing unit stays pending, and the code of the last one served is returned, or 0 when none was.
int32_t DisplayDouble::ServeUnits() {
  int32_t code = 0;
  for (;;) {
    WmlsRequest* oldest = nullptr;
    for (WmlsRequest* r = de.pendingScripts; r != nullptr; r = r->next) {
      if (r->kind == kWmlsRequestUnitLoad) oldest = r;
    }
    if (oldest == nullptr) return code;
    std::string url = gSentUrls[oldest];
    auto unit = units.find(withoutFragment(url));
    if (unit == units.end()) return code;
    WmlsRequest* r = TakeFor(url);
    gSentUrls.erase(r);
    // The lookup drops the fragment, but Call needs it: it names the function to run.
    code = Call(unit->second, url, r);
  }
}

int32_t DisplayDouble::DeliverString(int32_t status, const char* type, const char* body) {
  WmlsRequest* r = TakeNewest();
  if (r == nullptr || r->kind != kWmlsRequestLoadString) return kWmlsBadArgument;
  WmlsLoadStringBlock* l = r->body->loadString;
  l->httpStatus = status;
  if (status == 200) {
    l->receivedType = type != nullptr ? strdup(type) : nullptr;
    l->body = body != nullptr ? strdup(body) : nullptr;
  }
  return Resume(r);
}

int32_t DisplayDouble::AlertClosed(WmlsRequest* request) {
  if (request == nullptr) return kWmlsBadArgument;
  return Resume(request);
}

int32_t DisplayDouble::ConfirmAnswered(WmlsRequest* request, int32_t answer) {
  if (request == nullptr) return kWmlsBadArgument;
  // Only 1 is a yes; 2, for example, is stored as 0.
  request->body->dialog->answerFlag = answer == 1 ? 1 : 0;
  return Resume(request);
}

int32_t DisplayDouble::PromptAnswered(WmlsRequest* request, int32_t flag, const char16_t* text) {
  if (request == nullptr) return kWmlsBadArgument;
  WmlsDialogBlock* d = request->body->dialog;
  if (flag == 1) {
    free(d->answerText);
    d->answerText = strdup(Narrow(text).c_str());
    d->answerFlag = 1;
  } else {
    d->answerFlag = 0;
  }
  return Resume(request);
}

int32_t DisplayDouble::CallDone(int32_t result, WmlsRequest* request) {
  if (request == nullptr) return kWmlsNullArgument;
  // Any nonzero result becomes the one failure code, so 7 and -1 give the same answer.
  request->body->telephony->result = result != 0 ? kWmlsCallFailed : 0;
  return Resume(request);
}

int32_t DisplayDouble::PhoneBookDone(int32_t result, WmlsRequest* request) {
  if (request == nullptr) return kWmlsNullArgument;
  request->body->telephony->result = result != 0 ? kWmlsPhoneBookFailed : 0;
  return Resume(request);
}

void DisplayDouble::DropAll() {
  while (WmlsRequest* r = TakeNewest()) dropRun(r);
}

size_t DisplayDouble::Pending() const {
  size_t n = 0;
  for (const WmlsRequest* r = de.pendingScripts; r != nullptr; r = r->next) ++n;
  return n;
}

std::string DisplayDouble::Var(const std::string& name) {
  // Widened byte by byte, which fits ASCII names.
  std::u16string wide(name.begin(), name.end());
  char16_t* value = nullptr;
  deGetWMLVarValue(de.wmlVars, wide.c_str(), kWmlsVarReadBack, &value);
  std::string out = Narrow(value);
  zdi_CUtilsMemFree(nullptr, value);
  return out;
}

}  // namespace wmlstest
