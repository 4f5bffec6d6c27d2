/*
 * Replaces the script interpreter and the task module behind entry points wrapped by the linker,
 * passing calls on to the real functions when the doubles do not apply. An execute call takes the
 * next ScriptPlay from the queue and either finishes at once or raises a request to the
 * application callback. If the reply is to wait, the play is kept under its request until the
 * resume call picks it up. Both ways end in finish, which records the answer and writes the
 * outcome into the script call. Tests set up and read all this through one shared ScriptDoubles
 * object, after resetting it.
 */
#include "de_script_doubles.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "de_display.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_wmlvar.h"
#include "wmls_host.h"

namespace detest {

ScriptDoubles& scriptDoubles() {
  static ScriptDoubles doubles;
  return doubles;
}

namespace {

// A missing element and an element without a name are both recorded as an empty string.
std::string nameOf(const XMLNode* element) {
  return element != nullptr && element->name != nullptr ? element->name : "";
}

// Keyed by the request's address, which is how a resume call tells a played run from one of the
// real interpreter.
std::map<WmlsRequest*, ScriptPlay>& suspended() {
  static std::map<WmlsRequest*, ScriptPlay> runs;
  return runs;
}

}  // namespace

// Returns the variable as UTF-8, or an empty string if the lookup leaves the value null. The value
// is freed in the variable store's own memory context, not the page's.
std::string wmlVarText(DeContext* de, const char* name) {
  std::u16string w(name, name + std::strlen(name));
  char16_t* value = nullptr;
  deGetWMLVarValue(de->wmlVars, w.c_str(), kDeWmlVarReadBack, &value);
  std::string out;
  if (value != nullptr) {
    int32_t count = 0;
    // The first call has no buffer and only measures; the second fills the string. The resize then
    // drops the terminator and whatever follows it.
    zdi_CUtilsCharsetEncodeUtf8(value, nullptr, &count, nullptr);
    out.assign(static_cast<size_t>(count), '\0');
    zdi_CUtilsCharsetEncodeUtf8(value, nullptr, &count, out.data());
    out.resize(std::strlen(out.c_str()));
  }
  zdi_CUtilsMemFree(de->wmlVars->memory, value);
  return out;
}

// Drops records, queued plays and settings, then takes over the task calls. Suspended runs are
// forgotten as well, so resuming one of their requests would go to the real interpreter.
void resetScriptDoubles() {
  scriptDoubles() = ScriptDoubles{};
  scriptDoubles().holdsTasks = true;
  suspended().clear();
}

namespace {

// Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would be extended
// to 0xFFE9.
char16_t* widenHeap(const std::string& text, MemContext* memory) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, static_cast<uint32_t>(text.size() + 1), sizeof(char16_t)));
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// Encodes in two passes like wmlVarText; null gives an empty string.
std::string narrowUtf8(const char16_t* text) {
  if (text == nullptr) return "";
  int32_t count = 0;
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, nullptr);
  std::string out(static_cast<size_t>(count), '\0');
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The end of a played run: what it got back, its variable, its navigation.
int32_t finish(const ScriptPlay& play, const std::string& answer, WmlsScriptCall* call) {
  // Each finished play adds one entry: an empty one if it raised no request, and "refused" if the
  // application turned the request down.
  scriptDoubles().answers.push_back(answer);
  DeContext* de = call->displayEngine;
  if (!play.resultVariable.empty() && de != nullptr) {
    std::u16string name(play.resultVariable.begin(), play.resultVariable.end());
    // The answer is UTF-8: decode it as the engine's host calls do.
    int32_t count = 0;
    zdi_CUtilsCharsetDecodeUtf8(answer.c_str(), nullptr, &count, nullptr);
    std::u16string value(static_cast<size_t>(count), u'\0');
    zdi_CUtilsCharsetDecodeUtf8(answer.c_str(), nullptr, &count, value.data());
    zdi_WMLVarSet(de->wmlVars, name.c_str(), value.c_str(), kDeWmlVarReplace);
  }
  if (play.go) {
    // goUrl is C library heap memory, so the old one goes with free and the new one comes from
    // strdup. An address left by an earlier run is replaced.
    std::free(call->goUrl);
    call->goUrl = strdup(play.goUrl.c_str());
    call->goFlag = 1;
  }
  if (play.prev) call->prevFlag = 1;
  if (play.exitFlag) call->exitFlag = 1;
  return play.status;
}

// Turns the state of a completed request into the text the played script gets back. It must run
// before the request is deleted, since it reads the request's body.
std::string answerOf(WmlsRequest* request) {
  const WmlsRequestBody* body = request->body;
  switch (body->eventCode) {
    case kWmlsEvPrompt:
      // A prompt that was dismissed, or that has no text, gives "invalid".
      return body->dialog->answerFlag == 1 && body->dialog->answerText != nullptr ? body->dialog->answerText : "invalid";
    case kWmlsEvConfirm:
      return body->dialog->answerFlag >= 1 ? "true" : "false";
    case kWmlsEvAlert:
      return "";
    case kWmlsEvLoadString: {
      const WmlsLoadStringBlock* l = body->loadString;
      // A negative status stands for a failed fetch and reads "408"; a status of 404 reads "404".
      // With 200 the type and body are joined, as in "text/plain|hello".
      if (l->httpStatus < 0) return "408";
      if (l->httpStatus != 200) return std::to_string(l->httpStatus);
      return std::string(l->receivedType != nullptr ? l->receivedType : "") + "|" + (l->body != nullptr ? l->body : "");
    }
    case kWmlsEvMakeCall:
    case kWmlsEvAddPbEntry:
      return std::to_string(body->telephony->result);
    default:
      return "?";
  }
}

// Without a callback the reply is 0, the same as an application that answers at once. A confirm
// then comes out as "false", as its answer field is still 0.
int32_t raise(DeContext* de, int32_t event, void* data) {
  return de->appCallback != nullptr ? de->appCallback(de->appData, de->ownerWindow, event, data) : 0;
}

// Starts a played run's request: 1 when it waits, 0 when it was answered
// at once, or a failure.
int32_t startRequest(const ScriptPlay& play, WmlsRequest* request, DeContext* de) {
  // The event carries the request itself, so the application can keep it and answer later. For
  // dialogs, a reply that is neither 0 nor "later" is passed back as a failure, which the execute
  // double turns into "refused".
  WmlsRequestBody* body = request->body;
  switch (play.suspendOn) {
    case kWmlsEvAlert: {
      request->kind = kWmlsRequestAlert;
      WmlsAlertEvent e{const_cast<char16_t*>(u"Alert"), request};
      int32_t reply = raise(de, kWmlsAppEventAlert, &e);
      return reply == kWmlsAppAnswerLater ? 1 : reply;
    }
    case kWmlsEvConfirm: {
      request->kind = kWmlsRequestConfirm;
      WmlsConfirmEvent e{const_cast<char16_t*>(u"Sure?"), nullptr, nullptr, 0, request};
      int32_t reply = raise(de, kWmlsAppEventConfirm, &e);
      // The answer is copied only when it was given at once; for a later one the dialog block has
      // to be filled before the run is resumed.
      if (reply == 0) body->dialog->answerFlag = e.answer == 1 ? 1 : 0;
      return reply == kWmlsAppAnswerLater ? 1 : reply;
    }
    case kWmlsEvPrompt: {
      request->kind = kWmlsRequestPrompt;
      WmlsPromptEvent e{const_cast<char16_t*>(u"Name?"), nullptr, nullptr, 0, request};
      int32_t reply = raise(de, kWmlsAppEventPrompt, &e);
      if (reply == 0 && e.answerFlag == 1) {
        // The text is stored as UTF-8 on the C library heap, so it no longer depends on the
        // application's string.
        body->dialog->answerText = strdup(narrowUtf8(e.answerText).c_str());
        body->dialog->answerFlag = 1;
      }
      return reply == kWmlsAppAnswerLater ? 1 : reply;
    }
    case kWmlsEvMakeCall: {
      WmlsMakeCallEvent e{const_cast<char*>("123"), request};
      int32_t reply = raise(de, kWmlsAppEventMakeCall, &e);
      if (reply == kWmlsAppCallLater) return 1;
      // Unlike with the dialogs, a refusal here is an ordinary answer: the failure code becomes
      // the result the script sees, and the run goes on.
      body->telephony->result = reply == 0 ? 0 : kWmlsCallFailed;
      return 0;
    }
    case kWmlsEvAddPbEntry: {
      WmlsAddPbEntryEvent e{nullptr, const_cast<char*>("123"), request};
      int32_t reply = raise(de, kWmlsAppEventAddPbEntry, &e);
      if (reply == kWmlsAppCallLater) return 1;
      body->telephony->result = reply == 0 ? 0 : kWmlsPhoneBookFailed;
      return 0;
    }
    case kWmlsEvLoadString: {
      const WmlsDisplayServices* s = wmlsDisplayServices();
      body->loadString->url = strdup(play.loadUrl.c_str());
      body->loadString->requestedType = strdup("text/plain");
      request->kind = kWmlsRequestLoadString;
      // The request joins the pending list before the address is sent, so it can already be found
      // there while the transport call runs.
      s->deAddPendingScriptCall(de, request);
      int32_t status = s->deSendToTransport(de, kWmlsFetchDirect, widenHeap(play.loadUrl, de->memory));
      if (status != 0) {
        // The caller deletes the request as soon as this returns 0, so it must leave the list
        // first. Walking by the address of each link lets the head be unlinked like any other
        // entry.
        for (WmlsRequest** at = &de->pendingScripts; *at != nullptr; at = &(*at)->next) {
          if (*at == request) {
            *at = request->next;
            break;
          }
        }
        // The negative status makes answerOf report "408".
        body->loadString->httpStatus = -1;
        return 0;
      }
      return 1;
    }
    default:
      // Other event codes raise nothing and count as answered at once, with "?" as the answer.
      return 0;
  }
}

}  // namespace

}  // namespace detest

using detest::scriptDoubles;

// The task module's three entry points, wrapped by the linker in display_tests: while the
// script tests hold the doubles (from resetScriptDoubles on) the calls are recorded and
// answered here; otherwise they go on to the task module.
extern "C" {
// Weak, as the real entry points exist only where the linker wraps them.
__attribute__((weak)) int32_t __real__Z17deSendTaskRequestjPDsP7XMLNodeP9DeContext(uint32_t, char16_t*, XMLNode*,
                                                                                   DeContext*);
__attribute__((weak)) int32_t __real__Z13deRunPrevTaskP7XMLNodeP9DeContext(XMLNode*, DeContext*);
__attribute__((weak)) int32_t __real__Z16deRunElementTaskP9DeContextP7XMLNode(DeContext*, XMLNode*);

// The linker matches these functions by the mangled C++ name, which spells out the parameter
// types. If the signature of the real function changes, both the wrap and the real name must
// change with it.
int32_t __wrap__Z17deSendTaskRequestjPDsP7XMLNodeP9DeContext(uint32_t kind, char16_t* url, XMLNode* element,
                                                            DeContext* context) {
  if (!scriptDoubles().holdsTasks) return __real__Z17deSendTaskRequestjPDsP7XMLNodeP9DeContext(kind, url, element, context);
  scriptDoubles().tasks.push_back({kind, detest::narrowUtf8(url), detest::nameOf(element)});
  // Keeps the context's navigation state as it was at this call, with one entry for each entry in
  // tasks.
  scriptDoubles().scriptNavigation.push_back(context->scriptNavigation);
  // When forwarding, the address goes on to the transport call and must not be freed here.
  if (scriptDoubles().forwardTasks) {
    return deSendToTransport(context, kDeTransportNavigate, kind, 0, url, element, nullptr, nullptr);
  }
  // The call takes over the address, so the double frees it in place of the real function.
  zdi_CUtilsMemFree(context->memory, url);
  return scriptDoubles().taskReply;
}

// Records the element's name and reports success without navigating.
int32_t __wrap__Z13deRunPrevTaskP7XMLNodeP9DeContext(XMLNode* element, DeContext* context) {
  if (!scriptDoubles().holdsTasks) return __real__Z13deRunPrevTaskP7XMLNodeP9DeContext(element, context);
  scriptDoubles().prevTasks.push_back(detest::nameOf(element));
  return 0;
}

int32_t __wrap__Z16deRunElementTaskP9DeContextP7XMLNode(DeContext* context, XMLNode* element) {
  if (!scriptDoubles().holdsTasks) return __real__Z16deRunElementTaskP9DeContextP7XMLNode(context, element);
  scriptDoubles().elementTasks.push_back(detest::nameOf(element));
  return 0;
}
}

// The interpreter double, reached through the linker's wrapping of the two
// entry points in display_tests.
// The real entry points exist only where the linker wraps them; elsewhere
// nothing calls the double.
extern "C" {
__attribute__((weak)) int32_t __real__Z11wmlsExecuteiPKhPKcS2_P14WmlsScriptCall(int32_t, const uint8_t*,
                                                                                const char*, const char*,
                                                                                WmlsScriptCall*);
__attribute__((weak)) int32_t __real__Z10wmlsResumeP11WmlsRequestPP14WmlsScriptCall(WmlsRequest*,
                                                                                    WmlsScriptCall**);

// Referrer and script address are recorded even when no play is queued and the real interpreter
// runs. The played path ignores the script bytes.
int32_t __wrap__Z11wmlsExecuteiPKhPKcS2_P14WmlsScriptCall(int32_t size, const uint8_t* bytes, const char* referrer,
                                                          const char* scriptUrl, WmlsScriptCall* call) {
  auto& d = scriptDoubles();
  d.referrers.push_back(referrer != nullptr ? referrer : "");
  d.scriptUrls.push_back(scriptUrl != nullptr ? scriptUrl : "");
  if (d.plays.empty()) return __real__Z11wmlsExecuteiPKhPKcS2_P14WmlsScriptCall(size, bytes, referrer, scriptUrl, call);
  // The play is copied and taken off the queue before anything is raised, so an execute call made
  // from within the callback would get the next play.
  detest::ScriptPlay play = d.plays.front();
  d.plays.pop_front();
  if (play.suspendOn == 0) return detest::finish(play, "", call);
  WmlsRequest* request = wmlsNewRequest(play.suspendOn);
  // The resume call gets only the request, so this link is its way back to the script call.
  request->scriptCall = call;
  int32_t started = detest::startRequest(play, request, call->displayEngine);
  if (started == 1) {
    detest::suspended()[request] = play;
    // Points to the run suspended last; the resume double clears it when it deletes that request.
    d.lastHolder = request;
    return kWmlsSuspended;
  }
  // The answer is built before the request is deleted. A refused request is not read at all, as
  // its blocks hold no answer.
  std::string answer = started == 0 ? detest::answerOf(request) : "refused";
  wmlsDeleteRequest(request);
  return detest::finish(play, answer, call);
}

// Finishes a suspended play with whatever answer the request holds by now. A request that is not
// in the map belongs to the real interpreter.
int32_t __wrap__Z10wmlsResumeP11WmlsRequestPP14WmlsScriptCall(WmlsRequest* request, WmlsScriptCall** out) {
  auto it = detest::suspended().find(request);
  if (it == detest::suspended().end()) return __real__Z10wmlsResumeP11WmlsRequestPP14WmlsScriptCall(request, out);
  detest::ScriptPlay play = it->second;
  detest::suspended().erase(it);
  // The script call and the answer are both read out first, because the request is gone after the
  // delete.
  WmlsScriptCall* call = request->scriptCall;
  std::string answer = detest::answerOf(request);
  wmlsDeleteRequest(request);
  if (scriptDoubles().lastHolder == request) scriptDoubles().lastHolder = nullptr;
  *out = call;
  return detest::finish(play, answer, call);
}
}
