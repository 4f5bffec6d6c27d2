// The WMLBrowser, Dialogs and WTAPublic libraries: what a script asks of
// the browser around it.
//
// Variables, navigation, the context and the current card are answered at
// once. Dialogs, telephony and refresh build a pending request and hand it
// to the host: an answer that comes with the host call's return runs the
// request's resume handler here and frees the request; an answer that comes
// later leaves the run suspended, and wmlsResume runs the same handler. The
// handler pushes the function's result either way.
#include "wmls_browser.h"

#include <cstdlib>
#include <cstring>

#include "wmls_host.h"
#include "wmls_lib_push.h"
#include "wmls_url.h"

namespace {

using namespace wmlslib;

char* heapCopy(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

// Text or boolean text: a number's text, a string's or a boolean's own;
// kWmlsLibRefused for invalid.
int32_t textOrBoolean(const WmlsValue* value, char** out) {
  *out = nullptr;
  if (value->type == kWmlsTypeBoolean) {
    *out = heapCopy(value->text != nullptr ? value->text : "");
    return *out != nullptr ? 0 : kWmlsOutOfMemory;
  }
  return wmlsArgText(value, out);
}

struct Owned {
  char* text = nullptr;
  ~Owned() { free(text); }
};

WmlsRequest* newRequest(WmlsContext* c, int32_t event) {
  WmlsRequest* request = wmlsNewRequest(event);
  if (request == nullptr) return nullptr;
  request->context = c;
  request->scriptCall = c->scriptCall;
  return request;
}

// Hands the request to the host. Answered at once: the resume handler
// pushes the result here and the request is freed. Answered later: the
// run is suspended with the request pending. Any other answer ends the run.
int32_t hand(WmlsContext* c, WmlsRequest* request, int32_t (*host)(WmlsRequest*),
             int32_t (*done)(WmlsContext*)) {
  int32_t status = host(request);
  if (status == kWmlsWait) return kWmlsSuspended;
  if (status == 0) {
    c->pendingRequest = request->body;
    status = done(c);
    c->pendingRequest = nullptr;
  }
  wmlsDeleteRequest(request);
  return status;
}

// Fills a dialog request's texts; false when memory ran out.
bool fillDialog(WmlsDialogBlock* d, const char* message, const char* defaultText, const char* ok,
                const char* cancel) {
  d->message = heapCopy(message);
  if (defaultText != nullptr) d->defaultText = heapCopy(defaultText);
  if (ok != nullptr) d->okLabel = heapCopy(ok);
  if (cancel != nullptr) d->cancelLabel = heapCopy(cancel);
  return d->message != nullptr && (defaultText == nullptr || d->defaultText != nullptr) &&
         (ok == nullptr || d->okLabel != nullptr) && (cancel == nullptr || d->cancelLabel != nullptr);
}

int32_t dialog(WmlsContext* c, int32_t event, const char* message, const char* defaultText, const char* ok,
               const char* cancel, int32_t (*host)(WmlsRequest*)) {
  WmlsRequest* request = newRequest(c, event);
  if (request == nullptr) return kWmlsOutOfMemory;
  if (!fillDialog(request->body->dialog, message, defaultText, ok, cancel)) {
    wmlsDeleteRequest(request);
    return kWmlsOutOfMemory;
  }
  return hand(c, request, host, wmlsDialogDone);
}

int32_t telephony(WmlsContext* c, int32_t event, const char* name, const char* number,
                  int32_t (*host)(WmlsRequest*), int32_t (*done)(WmlsContext*)) {
  WmlsRequest* request = newRequest(c, event);
  if (request == nullptr) return kWmlsOutOfMemory;
  WmlsTelephonyBlock* t = request->body->telephony;
  t->number = heapCopy(number);
  if (name != nullptr) t->name = heapCopy(name);
  if (t->number == nullptr || (name != nullptr && t->name == nullptr)) {
    wmlsDeleteRequest(request);
    return kWmlsOutOfMemory;
  }
  return hand(c, request, host, done);
}

DeContext* engineOf(const WmlsContext* c) { return c->scriptCall != nullptr ? c->scriptCall->displayEngine : nullptr; }

}  // namespace

bool wmlsIsVarName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  auto letter = [](unsigned char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    auto ch = static_cast<unsigned char>(*p);
    if (!letter(ch) && !(ch >= '0' && ch <= '9')) return false;
  }
  return true;
}

// WMLBrowser.

int32_t wmlsLibWmlBrowserGetVar(WmlsContext* c, WmlsValue* const* args) {
  const char* name;
  if (wmlsArgString(args[0], &name) != 0) return Invalid(c);
  Owned value;
  value.text = wmlsHostGetVar(name, engineOf(c));
  if (value.text != nullptr) return Text(c, value.text);
  return wmlsIsVarName(name) ? Text(c, "") : Invalid(c);
}

int32_t wmlsLibWmlBrowserSetVar(WmlsContext* c, WmlsValue* const* args) {
  Owned name, value;
  int32_t status = textOrBoolean(args[1], &value.text);
  if (status == 0) status = textOrBoolean(args[0], &name.text);
  if (status == kWmlsOutOfMemory) return kWmlsCallUrlDone;
  if (status != 0) return Invalid(c);
  if (wmlsHostSetVar(name.text, value.text, engineOf(c)) != 0) return Invalid(c);
  return Boolean(c, true);
}

int32_t wmlsLibWmlBrowserGo(WmlsContext* c, WmlsValue* const* args) {
  if (args[0]->type == kWmlsTypeString && args[0]->text == nullptr) return kWmlsNoText;
  const char* url;
  if (wmlsArgString(args[0], &url) != 0) return Invalid(c);
  WmlsScriptCall* call = c->scriptCall;
  if (call == nullptr) return Invalid(c);
  char* copy = heapCopy(url);
  if (copy == nullptr) return kWmlsOutOfMemory;
  free(call->goUrl);
  call->goUrl = copy;
  call->goFlag = 1;
  call->prevFlag = 0;
  return Text(c, "");
}

int32_t wmlsLibWmlBrowserPrev(WmlsContext* c, WmlsValue* const*) {
  WmlsScriptCall* call = c->scriptCall;
  if (call == nullptr) return Invalid(c);
  call->prevFlag = 1;
  call->goFlag = 0;
  return Text(c, "");
}

int32_t wmlsLibWmlBrowserNewContext(WmlsContext* c, WmlsValue* const*) {
  Owned answer;
  answer.text = wmlsHostNewContext(engineOf(c));
  if (answer.text == nullptr || std::strcmp(answer.text, kWmlsTextInvalid) == 0) return Invalid(c);
  return Text(c, answer.text);
}

int32_t wmlsLibWmlBrowserGetCurrentCard(WmlsContext* c, WmlsValue* const*) {
  const char* referrer = c->referringUrl;
  if (referrer == nullptr) return Invalid(c);
  size_t end = std::strcspn(referrer, "?");
  const char* slash = nullptr;
  for (size_t i = end; i > 0; --i) {
    if (referrer[i - 1] == '/') {
      slash = referrer + i - 1;
      break;
    }
  }
  if (slash == nullptr || slash == referrer) return Invalid(c);
  return Text(c, slash + 1);
}

int32_t wmlsLibWmlBrowserRefresh(WmlsContext* c, WmlsValue* const*) {
  WmlsRequest* request = newRequest(c, kWmlsEvRefresh);
  if (request == nullptr) return kWmlsOutOfMemory;
  int32_t status = hand(c, request, wmlsHostRefresh, wmlsRefreshDone);
  // A refresh that could not be made is the script's invalid, not the
  // run's end.
  if (status != 0 && status != kWmlsSuspended && status != kWmlsOutOfMemory) return Invalid(c);
  return status;
}

// Dialogs.

int32_t wmlsLibDialogsPrompt(WmlsContext* c, WmlsValue* const* args) {
  const char *message, *defaultInput;
  if (wmlsArgString(args[0], &message) != 0 || wmlsArgString(args[1], &defaultInput) != 0) return Invalid(c);
  return dialog(c, kWmlsEvPrompt, message, defaultInput, nullptr, nullptr, wmlsHostPrompt);
}

int32_t wmlsLibDialogsConfirm(WmlsContext* c, WmlsValue* const* args) {
  const char *message, *ok, *cancel;
  if (wmlsArgString(args[0], &message) != 0 || wmlsArgString(args[1], &ok) != 0 ||
      wmlsArgString(args[2], &cancel) != 0) {
    return Invalid(c);
  }
  return dialog(c, kWmlsEvConfirm, message, nullptr, ok, cancel, wmlsHostConfirm);
}

int32_t wmlsLibDialogsAlert(WmlsContext* c, WmlsValue* const* args) {
  const char* message;
  if (wmlsArgString(args[0], &message) != 0) return Invalid(c);
  return dialog(c, kWmlsEvAlert, message, nullptr, nullptr, nullptr, wmlsHostAlert);
}

// WTAPublic.

int32_t wmlsLibWtaPublicMakeCall(WmlsContext* c, WmlsValue* const* args) {
  Owned number;
  int32_t status = wmlsArgText(args[0], &number.text);
  if (status == kWmlsOutOfMemory) return status;
  if (status != 0) return Invalid(c);
  return telephony(c, kWmlsEvMakeCall, nullptr, number.text, wmlsHostMakeCall, wmlsMakeCallDone);
}

int32_t wmlsLibWtaPublicSendDTMF(WmlsContext* c, WmlsValue* const* args) {
  const char* dtmf;
  if (wmlsArgString(args[0], &dtmf) != 0) return Invalid(c);
  if (wmlsHostSendDTMF(c->scriptCall, dtmf) != 0) return Integer(c, kWmlsDtmfFailed);
  return Text(c, "");
}

int32_t wmlsLibWtaPublicAddPBEntry(WmlsContext* c, WmlsValue* const* args) {
  const char* name;
  if (wmlsArgString(args[1], &name) != 0) return Invalid(c);
  Owned number;
  int32_t status = wmlsArgText(args[0], &number.text);
  if (status == kWmlsOutOfMemory) return status;
  if (status != 0) return Invalid(c);
  return telephony(c, kWmlsEvAddPbEntry, name, number.text, wmlsHostAddPBEntry, wmlsAddPBEntryDone);
}
