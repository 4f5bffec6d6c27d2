// The host interface: pending requests, resuming a suspended run, and the
// host calls through which scripts reach the display engine.
//
// A request's head and body are made together with the one block its
// event needs. Host calls that need an answer raise an application event
// through the display engine's callback; the answer either comes with the
// reply (the run goes on) or later, when the display engine puts it into
// the blocks and calls wmlsResume, which runs the event's resume handler
// and then re-enters the suspended frames from the innermost outward.
// Every text crossing to the display engine is converted between UTF-8
// and UTF-16 by common/'s charset code.
#include "wmls_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "cutils_url.h"
#include "de_context.h"
#include "wmls_interp.h"
#include "wmls_loader.h"
#include "wmls_value.h"

namespace {

// The table is held by value, so the caller's struct need not outlive wmlsSetDisplayServices, but
// later changes to that struct are not seen here. gServicesSet tells an installed table from a
// zeroed one.
WmlsDisplayServices gServices;
bool gServicesSet = false;

// Gives null until a table is installed. An installed table may still have empty entries, so
// callers test each function pointer they are about to use as well as the table itself.
const WmlsDisplayServices* services() { return gServicesSet ? &gServices : nullptr; }

char* copyText(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

// UTF-8 to a new UTF-16 text, on the heap or in the display engine's
// memory context; an empty text gives an empty text.
char16_t* widen(const char* text, MemContext* memory) {
  if (text == nullptr) return nullptr;
  int32_t count = 0;
  // The first pass has no output buffer and only measures, so "output too small" is an expected
  // answer here. A right-to-left report counts as success in both passes. Nothing is added to the
  // count before allocating, so it has to include the terminator.
  int32_t status = zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, nullptr);
  if ((status != 0 && status != kCUtilsCharsetOutputTooSmall && status != kCUtilsCharsetRightToLeft) ||
      count < 1) {
    return nullptr;
  }
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, static_cast<uint32_t>(count), sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  status = zdi_CUtilsCharsetDecodeUtf8(text, nullptr, &count, out);
  if (status != 0 && status != kCUtilsCharsetRightToLeft) {
    zdi_CUtilsMemFree(memory, out);
    return nullptr;
  }
  return out;
}

// UTF-16 to a new UTF-8 text on the heap.
char* narrow(const char16_t* text) {
  if (text == nullptr) return nullptr;
  int32_t count = 0;
  // The status of the measuring pass is not looked at. A count still below 1 is what marks
  // failure, and the status of the second pass decides whether the text is kept.
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, nullptr);
  if (count < 1) return nullptr;
  auto* out = static_cast<char*>(calloc(static_cast<size_t>(count), 1));
  if (out == nullptr) return nullptr;
  if (zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out) != 0) {
    free(out);
    return nullptr;
  }
  return out;
}

// The context must be the one the text was allocated with: null for the heap, de->memory for texts
// made in or handed back from the display engine's context.
void freeWide(char16_t* text, MemContext* memory) {
  if (text != nullptr) zdi_CUtilsMemFree(memory, text);
}

// Frees the wide copies made for an event when it returns.
struct Wide {
  // The destructor frees with a null context, so this may hold only texts made by widen(...,
  // nullptr). A text from de->memory has to go through freeWide with that context.
  char16_t* text = nullptr;
  ~Wide() { freeWide(text, nullptr); }
};

int32_t raise(DeContext* de, int32_t event, void* data) {
  // Without a callback the event counts as answered with 0. An alert is then simply done, and a
  // confirm reads its untouched answer field and comes out as false.
  if (de->appCallback == nullptr) return 0;
  return de->appCallback(de->appData, de->ownerWindow, event, data);
}

bool hasText(const char* text) { return text != nullptr && text[0] != '\0'; }

// Removes the request from the display engine's pending list again.
void unlinkPending(DeContext* de, WmlsRequest* request) {
  // Walks the addresses of the links rather than the nodes, so removing the head needs no special
  // case. A request that is not on the list leaves the list as it is.
  for (WmlsRequest** at = &de->pendingScripts; *at != nullptr; at = &(*at)->next) {
    if (*at == request) {
      *at = request->next;
      request->next = nullptr;
      return;
    }
  }
}

bool startsWithFile(const char* url) {
  // Setting bit 0x20 folds ASCII capitals to small letters, so "FILE:" matches too. Short texts
  // are not overrun: for "fi" the terminator at index 2 becomes 0x20, which is not 'l', and the
  // chain stops there.
  return (url[0] | 0x20) == 'f' && (url[1] | 0x20) == 'i' && (url[2] | 0x20) == 'l' &&
         (url[3] | 0x20) == 'e' && url[4] == ':';
}

// A script of a remote page fetches no local file.
bool fileRefused(const WmlsRequest* request, const char* url) {
  if (!startsWithFile(url)) return false;
  const WmlsContext* c = request->context;
  const char* own = c != nullptr ? c->scriptUrl : nullptr;
  // A script whose own address is unknown is treated as remote, so a request without a context or
  // script URL may not fetch a file either.
  return own == nullptr || !startsWithFile(own);
}

// Puts the request on the pending list and asks for the URL; a refusal
// takes it off the list again.
int32_t sendRequest(WmlsRequest* request, DeContext* de, const char* url, int32_t kind) {
  const WmlsDisplayServices* s = services();
  // Both entries are checked before anything is changed, so a request is never listed when there
  // is no way to send it.
  if (s == nullptr || s->deSendToTransport == nullptr || s->deAddPendingScriptCall == nullptr) {
    return kWmlsBadArgument;
  }
  if (fileRefused(request, url)) return kWmlsFileRefused;
  // Allocated in the display engine's context because the text is handed to its transport. It is
  // freed here only when it turns out empty and is not sent.
  char16_t* wide = widen(url, de->memory);
  if (wide == nullptr || wide[0] == u'\0') {
    freeWide(wide, de->memory);
    return kWmlsBadArgument;
  }
  request->kind = kind;
  // The request is listed before the send, so it can already be found on the pending list while
  // the transport handles the URL. If the send fails it must come off again, because the caller
  // keeps the request and may delete it.
  s->deAddPendingScriptCall(de, request);
  int32_t status = s->deSendToTransport(de, kWmlsFetchDirect, wide);
  if (status != 0) {
    unlinkPending(de, request);
    return status;
  }
  // A successful send never yields 0: the answer can only come later, so the caller is told to
  // wait.
  return kWmlsWait;
}

DeContext* engineOf(const WmlsRequest* request) {
  // Accepts a null request, which lets the host calls ask for the engine first and cover a missing
  // request, call or engine with one null test.
  if (request == nullptr || request->scriptCall == nullptr) return nullptr;
  return request->scriptCall->displayEngine;
}

int32_t freeDialogBlock(WmlsDialogBlock* d) {
  if (d == nullptr) return 0;
  free(d->message);
  free(d->defaultText);
  free(d->okLabel);
  free(d->cancelLabel);
  free(d->answerText);
  free(d);
  return 0;
}

}  // namespace

void wmlsSetDisplayServices(const WmlsDisplayServices* s) {
  // Passing null uninstalls the services, and the table is zeroed as well so that no old function
  // pointers stay behind.
  gServicesSet = s != nullptr;
  gServices = s != nullptr ? *s : WmlsDisplayServices{};
}

const WmlsDisplayServices* wmlsDisplayServices() { return services(); }

// Head, body and block are zeroed, and only the block belonging to the event is made. The other
// block pointers stay null, which is what lets wmlsFreeRequest release a body without looking at
// its event code.
WmlsRequest* wmlsNewRequest(int32_t eventCode) {
  auto* request = static_cast<WmlsRequest*>(calloc(1, sizeof(WmlsRequest)));
  auto* body = static_cast<WmlsRequestBody*>(calloc(1, sizeof(WmlsRequestBody)));
  if (request == nullptr || body == nullptr) {
    free(request);
    free(body);
    return nullptr;
  }
  request->body = body;
  body->eventCode = eventCode;
  bool made = true;
  switch (eventCode) {
    case kWmlsEvPrompt:
    case kWmlsEvConfirm:
    case kWmlsEvAlert:
      made = (body->dialog = static_cast<WmlsDialogBlock*>(calloc(1, sizeof(WmlsDialogBlock)))) != nullptr;
      break;
    case kWmlsEvLoadString:
      made = (body->loadString = static_cast<WmlsLoadStringBlock*>(calloc(1, sizeof(WmlsLoadStringBlock)))) != nullptr;
      break;
    // A refresh has no block. Its only data is the marker text, which wmlsHostRefresh stores in
    // the body.
    case kWmlsEvRefresh: break;
    case kWmlsEvCallUrl:
      made = (body->unitLoad = static_cast<WmlsUnitLoadBlock*>(calloc(1, sizeof(WmlsUnitLoadBlock)))) != nullptr;
      break;
    case kWmlsEvMakeCall:
    case kWmlsEvAddPbEntry:
      made = (body->telephony = static_cast<WmlsTelephonyBlock*>(calloc(1, sizeof(WmlsTelephonyBlock)))) != nullptr;
      if (made) body->telephony->kind = eventCode == kWmlsEvMakeCall ? kWmlsTelMakeCall : kWmlsTelPhoneBookEntry;
      break;
    // An unknown event code takes the same way out as a failed allocation: the half-made request
    // is deleted and the caller gets null.
    default: made = false;
  }
  if (!made) {
    wmlsDeleteRequest(request);
    return nullptr;
  }
  return request;
}

// Frees the body with its blocks but not the head that points to it; wmlsDeleteRequest does both.
void wmlsFreeRequest(WmlsRequestBody* body) {
  if (body == nullptr) return;
  freeDialogBlock(body->dialog);
  if (WmlsLoadStringBlock* l = body->loadString) {
    free(l->url);
    free(l->receivedType);
    free(l->requestedType);
    free(l->body);
    free(l);
  }
  // Called with null for requests of other events, so wmlsFreeUnitLoadBlock has to accept that.
  wmlsFreeUnitLoadBlock(body->unitLoad);
  if (WmlsTelephonyBlock* t = body->telephony) {
    free(t->name);
    free(t->number);
    free(t);
  }
  free(body->refreshMarker);
  free(body);
}

// Does not touch the pending list or the context. A request still on the list must be unlinked
// first, or the list would keep a dangling pointer.
void wmlsDeleteRequest(WmlsRequest* request) {
  if (request == nullptr) return;
  wmlsFreeRequest(request->body);
  free(request);
}

// Counts the given request too: null gives 0, and a request whose call has no caller gives 1. With
// a limit of L the walk stops at 4L + 1 at the latest, which is still above L for a caller
// comparing against it.
uint32_t wmlsWaitingCallers(const WmlsRequest* callerRequest) {
  uint32_t n = 0;
  // The chain is the display engine's; it cannot be longer than the runs
  // it started, but a cycle must not hang the count.
  for (const WmlsRequest* r = callerRequest; r != nullptr && n <= kWmlsWaitingCallerLimit * 4; ++n) {
    r = r->scriptCall != nullptr ? r->scriptCall->callerRequest : nullptr;
  }
  return n;
}

int32_t wmlsFinishRun(WmlsContext* c) {
  if (c == nullptr) return kWmlsNullArgument;
  WmlsScriptCall* call = c->scriptCall;
  // The result is popped before the stack is freed, or it would be lost with it. An earlier result
  // is released first, and the popped value is cut from its stack neighbours, since those are
  // about to be freed. An empty stack leaves the result null.
  if (call != nullptr && call->resultWanted != 0) {
    wmlsFreeValue(&call->result);
    call->result = wmlsPop(c);
    if (call->result != nullptr) call->result->next = nullptr;
  }
  wmlsFreeStack(c);
  return 0;
}

// Takes over the request: it is deleted here except when the event code is unknown. The out
// parameter is set to the script call only when the run has ended; it stays null when the run
// suspends again or cannot be resumed.
int32_t wmlsResume(WmlsRequest* request, WmlsScriptCall** out) {
  if (out != nullptr) *out = nullptr;
  if (request == nullptr) return kWmlsBadArgument;
  WmlsContext* c = request->context;
  if (c == nullptr || request->body == nullptr) {
    wmlsDeleteRequest(request);
    return kWmlsBadArgument;
  }
  // The resume handlers find their answer through this pointer, so it must be set before the
  // dispatch.
  c->pendingRequest = request->body;
  int32_t status;
  switch (request->body->eventCode) {
    case kWmlsEvAddPbEntry: status = wmlsAddPBEntryDone(c); break;
    case kWmlsEvMakeCall: status = wmlsMakeCallDone(c); break;
    case kWmlsEvCallUrl: status = wmlsCallUrlDone(c); break;
    case kWmlsEvRefresh: status = wmlsRefreshDone(c); break;
    case kWmlsEvLoadString: status = wmlsLoadStringDone(c); break;
    case kWmlsEvAlert:
    case kWmlsEvConfirm:
    case kWmlsEvPrompt: status = wmlsDialogDone(c); break;
    default:
      // The display engine deletes the request.
      c->pendingRequest = nullptr;
      wmlsFreeContext(c);
      // The request outlives its context on this path, so the pointer is cleared to keep the
      // display engine from following it.
      request->context = nullptr;
      return kWmlsUnknownEvent;
  }
  // Cleared before the request is deleted, since it points at the body that goes with it. The
  // handlers have already pushed what they need.
  c->pendingRequest = nullptr;
  wmlsDeleteRequest(request);

  // A resume runs on a fresh step budget.
  c->stepCount = 0;
  c->textBytes = 0;
  // The resume handler's own failure ends the run before any frame runs;
  // its other answers (CALL_URL's done code among them) are not results.
  bool handlerFailed = status != 0 && status != kWmlsCallUrlDone;
  // Each turn finishes one frame and leaves its caller on top. With a call frame above an entry
  // frame and a call depth of 1, the first turn runs the callee, lowers the depth to 0 and
  // restores the caller's variables; the second runs the entry frame and ends the loop.
  while (!handlerFailed && c->frames != nullptr) {
    WmlsFrame* top = c->frames;
    status = wmlsInterpret(top, c);
    // Suspended again: the context and its frames must stay alive for the next resume, so none of
    // the cleanup below may run.
    if (status == kWmlsSuspended) return status;
    if (status != 0) break;
    // Only unlinks the frame; it is still read below and freed on each path there.
    wmlsPopFrame(c);
    // An entry or bottom frame closes the run, so there is no caller to restore and any frames
    // below are not run from here.
    if (top->kind == kWmlsFrameEntry || top->kind == kWmlsFrameBottom) {
      free(top);
      break;
    }
    if (top->kind == kWmlsFrameCall && c->callDepth > 0) --c->callDepth;
    // The caller's variables must be back before its frame is interpreted in the next turn. They
    // are reached through the finished frame, which is therefore freed only afterwards.
    int32_t restored = wmlsRestoreVariables(c, top->savedVariables);
    free(top);
    if (restored != 0) {
      status = restored;
      break;
    }
  }
  // Reached after failures too, so the caller gets the script call together with the error status.
  // The call is read from the context before the context is freed.
  wmlsFinishRun(c);
  if (out != nullptr) *out = c->scriptCall;
  wmlsFreeContext(c);
  return status;
}

char* wmlsHostSubstitute(const char* text, DeContext* de) {
  const WmlsDisplayServices* s = services();
  if (text == nullptr || de == nullptr || s == nullptr || s->zdi_WMLVarSubstitute == nullptr) return nullptr;
  // Answered without the display engine, as there is nothing to substitute. The caller owns the
  // returned text, here and below, and releases it with free.
  if (text[0] == '\0') return copyText("");
  char16_t* wide = widen(text, nullptr);
  if (wide == nullptr) return nullptr;
  char16_t* result = nullptr;
  int32_t status = s->zdi_WMLVarSubstitute(de->wmlVars, wide, kWmlsSubstituteMode, &result);
  freeWide(wide, nullptr);
  char* narrowed = status == 0 ? narrow(result) : nullptr;
  // The two wide texts have different owners: the input was made on the heap, the result comes
  // from the display engine's context. The result is released even when the call reported an
  // error.
  freeWide(result, de->memory);
  return narrowed;
}

// Null stands for an empty name, a missing service, a failed lookup and a variable without a value
// alike; the caller cannot tell them apart.
char* wmlsHostGetVar(const char* name, DeContext* de) {
  const WmlsDisplayServices* s = services();
  if (!hasText(name) || de == nullptr || s == nullptr || s->deGetWMLVarValue == nullptr) return nullptr;
  char16_t* wide = widen(name, nullptr);
  if (wide == nullptr) return nullptr;
  char16_t* value = nullptr;
  int32_t status = s->deGetWMLVarValue(de->wmlVars, wide, kWmlsVarReadBack, &value);
  freeWide(wide, nullptr);
  char* narrowed = status == 0 ? narrow(value) : nullptr;
  freeWide(value, de->memory);
  return narrowed;
}

int32_t wmlsHostSetVar(const char* name, const char* value, DeContext* de) {
  if (value == nullptr || name == nullptr) return kWmlsBadVariable;
  // Refuses control characters 1 to 7, 11 and 14 to 19 before anything is changed. A value with a
  // tab (9) or line feed (10) passes, one with a vertical tab (11) does not, and an empty value is
  // accepted.
  for (const char* p = value; *p != '\0'; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch >= 1 && ch <= 19 && ch != 8 && ch != 9 && ch != 10 && ch != 12 && ch != 13) return kWmlsBadVariable;
  }
  const WmlsDisplayServices* s = services();
  if (de == nullptr || s == nullptr || s->deCheckVarName == nullptr || s->zdi_WMLVarSet == nullptr) {
    return kWmlsBadArgument;
  }
  // The name is checked in its UTF-8 form, before any conversion, and a refusal goes back to the
  // caller with the checker's own status.
  int32_t status = s->deCheckVarName(name);
  if (status != 0) return status;
  Wide wideName, wideValue;
  wideName.text = widen(name, nullptr);
  wideValue.text = widen(value, nullptr);
  if (wideName.text == nullptr || wideValue.text == nullptr) return kWmlsBadArgument;
  return s->zdi_WMLVarSet(de->wmlVars, wideName.text, wideValue.text, kWmlsVarReplace);
}

char* wmlsHostNewContext(DeContext* de) {
  const WmlsDisplayServices* s = services();
  if (de == nullptr || s == nullptr || s->zdi_WMLVarClear == nullptr) return nullptr;
  s->zdi_WMLVarClear(de->wmlVars);
  // The empty text means the variables were cleared; null means they were not, or that the copy
  // could not be made.
  return copyText("");
}

// Gives null for a null argument, a failed conversion or a failed resolution. The resolved text is
// made with a null context, so it is freed with one too.
char* wmlsHostResolveUrl(const char* base, const char* relative) {
  Wide wideBase, wideRelative;
  wideBase.text = widen(base, nullptr);
  wideRelative.text = widen(relative, nullptr);
  if (wideBase.text == nullptr || wideRelative.text == nullptr) return nullptr;
  char16_t* resolved = nullptr;
  if (zdi_CUtilsUrlResolve(wideBase.text, wideRelative.text, nullptr, &resolved) != 0) return nullptr;
  char* narrowed = narrow(resolved);
  freeWide(resolved, nullptr);
  return narrowed;
}

int32_t wmlsHostLoadString(WmlsRequest* request) {
  if (request == nullptr) return kWmlsNullArgument;
  if (request->body == nullptr || request->body->loadString == nullptr) return kWmlsNotFound;
  DeContext* de = engineOf(request);
  WmlsLoadStringBlock* block = request->body->loadString;
  if (de == nullptr || block->url == nullptr) return kWmlsBadArgument;
  // A relative address names a text beside the unit, as it does in a
  // call into another unit. The block keeps the address asked for, so that
  // the answer finds its request.
  const WmlsContext* c = request->context;
  if (c != nullptr && hasText(c->scriptUrl) && hasText(block->url)) {
    // The old address is released only once the new one exists, so a failure leaves the block
    // intact. An empty address skips this step and is then refused by sendRequest as a bad
    // argument.
    char* resolved = wmlsHostResolveUrl(c->scriptUrl, block->url);
    if (resolved == nullptr) return kWmlsOutOfMemory;
    free(block->url);
    block->url = resolved;
  }
  return sendRequest(request, de, block->url, kWmlsRequestLoadString);
}

int32_t wmlsHostLoadUnit(WmlsRequest* request) {
  if (request == nullptr) return kWmlsNullArgument;
  if (request->body == nullptr || request->body->unitLoad == nullptr) return kWmlsNotFound;
  DeContext* de = engineOf(request);
  const WmlsUnitLoadBlock* block = request->body->unitLoad;
  if (de == nullptr || !hasText(block->callerUrl) || !hasText(block->target)) return kWmlsBadArgument;
  // The block keeps the target as the script wrote it. The resolved address is only needed during
  // the send, because sendRequest works on its own wide copy, so it can be freed whatever the
  // status.
  char* resolved = wmlsHostResolveUrl(block->callerUrl, block->target);
  if (resolved == nullptr) return kWmlsOutOfMemory;
  int32_t status = sendRequest(request, de, resolved, kWmlsRequestUnitLoad);
  free(resolved);
  return status;
}

int32_t wmlsHostAlert(WmlsRequest* request) {
  DeContext* de = engineOf(request);
  WmlsDialogBlock* d = request != nullptr && request->body != nullptr ? request->body->dialog : nullptr;
  if (de == nullptr || d == nullptr) return kWmlsBadArgument;
  Wide message;
  message.text = widen(d->message, nullptr);
  if (message.text == nullptr) return kWmlsBadArgument;
  request->kind = kWmlsRequestAlert;
  // The event and its wide text live only until this function returns. A callback that answers
  // later must copy what it wants to show and keep the request pointer, which is what wmlsResume
  // takes.
  WmlsAlertEvent event{message.text, request};
  int32_t reply = raise(de, kWmlsAppEventAlert, &event);
  if (reply == kWmlsAppAnswerLater) return kWmlsWait;
  return reply;
}

int32_t wmlsHostConfirm(WmlsRequest* request) {
  DeContext* de = engineOf(request);
  WmlsDialogBlock* d = request != nullptr && request->body != nullptr ? request->body->dialog : nullptr;
  if (de == nullptr || d == nullptr) return kWmlsBadArgument;
  Wide message, ok, cancel;
  message.text = widen(d->message, nullptr);
  if (message.text == nullptr) return kWmlsBadArgument;
  // A label that is missing or empty is passed as null, so a null text after widening a non-empty
  // label can only mean failure.
  if (hasText(d->okLabel) && (ok.text = widen(d->okLabel, nullptr)) == nullptr) return kWmlsOutOfMemory;
  if (hasText(d->cancelLabel) && (cancel.text = widen(d->cancelLabel, nullptr)) == nullptr) return kWmlsOutOfMemory;
  request->kind = kWmlsRequestConfirm;
  WmlsConfirmEvent event{message.text, ok.text, cancel.text, 0, request};
  int32_t reply = raise(de, kWmlsAppEventConfirm, &event);
  if (reply == kWmlsAppAnswerLater) return kWmlsWait;
  // Only an answer of exactly 1 counts as yes. For a later answer the block is left alone, since
  // the display engine fills it before resuming.
  if (reply == 0) d->answerFlag = event.answer == 1 ? 1 : 0;
  return reply;
}

int32_t wmlsHostPrompt(WmlsRequest* request) {
  DeContext* de = engineOf(request);
  WmlsDialogBlock* d = request != nullptr && request->body != nullptr ? request->body->dialog : nullptr;
  if (de == nullptr || d == nullptr) return kWmlsBadArgument;
  Wide message, defaultText;
  message.text = widen(d->message, nullptr);
  if (message.text == nullptr) return kWmlsBadArgument;
  if (hasText(d->defaultText) && (defaultText.text = widen(d->defaultText, nullptr)) == nullptr) {
    return kWmlsOutOfMemory;
  }
  request->kind = kWmlsRequestPrompt;
  WmlsPromptEvent event{message.text, defaultText.text, nullptr, 0, request};
  int32_t reply = raise(de, kWmlsAppEventPrompt, &event);
  int32_t status = reply;
  if (reply == kWmlsAppAnswerLater) {
    status = kWmlsWait;
  } else if (reply == 0) {
    // The flag is cleared first and set to 1 only after the answer text is safely stored, so a
    // cancelled or failed prompt never looks answered. An answer flag of 1 without a text is an
    // empty answer, not a cancelled one.
    d->answerFlag = 0;
    if (event.answerFlag == 1) {
      char* answer = event.answerText != nullptr ? narrow(event.answerText) : copyText("");
      if (answer == nullptr) {
        status = kWmlsOutOfMemory;
      } else {
        free(d->answerText);
        d->answerText = answer;
        d->answerFlag = 1;
      }
    }
  }
  // The callback's text belongs to the display engine's context and is released for every reply,
  // after it has been copied into the block.
  freeWide(event.answerText, de->memory);
  return status;
}

int32_t wmlsHostMakeCall(WmlsRequest* request) {
  DeContext* de = engineOf(request);
  WmlsTelephonyBlock* t = request != nullptr && request->body != nullptr ? request->body->telephony : nullptr;
  if (de == nullptr || t == nullptr || t->number == nullptr) return kWmlsBadArgument;
  WmlsMakeCallEvent event{t->number, request};
  int32_t reply = raise(de, kWmlsAppEventMakeCall, &event);
  if (reply == kWmlsAppCallLater) return kWmlsWait;
  // A refused call is not an error of this function. It returns 0 and leaves the outcome in the
  // block, where pushTelephonyResult turns it into the value the script sees.
  t->result = reply == 0 ? 0 : kWmlsCallFailed;
  return 0;
}

int32_t wmlsHostAddPBEntry(WmlsRequest* request) {
  DeContext* de = engineOf(request);
  WmlsTelephonyBlock* t = request != nullptr && request->body != nullptr ? request->body->telephony : nullptr;
  if (de == nullptr || t == nullptr || t->number == nullptr) return kWmlsBadArgument;
  Wide name;
  // The name is optional and goes out as null when empty, while the number is required and is
  // passed on without conversion.
  if (hasText(t->name) && (name.text = widen(t->name, nullptr)) == nullptr) return kWmlsOutOfMemory;
  WmlsAddPbEntryEvent event{name.text, t->number, request};
  int32_t reply = raise(de, kWmlsAppEventAddPbEntry, &event);
  if (reply == kWmlsAppCallLater) return kWmlsWait;
  t->result = reply == 0 ? 0 : kWmlsPhoneBookFailed;
  return 0;
}

int32_t wmlsHostSendDTMF(WmlsScriptCall* call, const char* digits) {
  DeContext* de = call != nullptr ? call->displayEngine : nullptr;
  if (de == nullptr || digits == nullptr) return kWmlsBadArgument;
  // There is no request in this event, so it cannot be answered later; the callback's reply is
  // handed straight back. The cast is needed because the event's field is not const.
  WmlsSendDtmfEvent event{const_cast<char*>(digits)};
  return raise(de, kWmlsAppEventSendDtmf, &event);
}

int32_t wmlsHostRefresh(WmlsRequest* request) {
  if (request == nullptr || request->scriptCall == nullptr || request->body == nullptr) return kWmlsNotFound;
  DeContext* de = engineOf(request);
  const WmlsDisplayServices* s = services();
  if (de == nullptr) return kWmlsBadArgument;
  // The reason is set only around the redraw and reset straight after, so that later redraws are
  // not taken for ones asked for by a script.
  de->redrawReason = kWmlsRedrawReasonScript;
  int32_t status = s != nullptr && s->deRedrawContent != nullptr ? s->deRedrawContent(0, de) : 0;
  de->redrawReason = 0;
  (void)status;  // the redraw's own outcome is the display engine's
  // An empty marker records that the refresh took place; wmlsRefreshDone would read a missing one
  // as invalid.
  char* marker = copyText("");
  if (marker == nullptr) return kWmlsOutOfMemory;
  free(request->body->refreshMarker);
  request->body->refreshMarker = marker;
  return 0;
}

// Resume handlers of the suspending library functions.

int32_t wmlsDialogDone(WmlsContext* c) {
  const WmlsRequestBody* body = c->pendingRequest;
  const WmlsDialogBlock* d = body != nullptr ? body->dialog : nullptr;
  if (d == nullptr) return kWmlsNotFound;
  switch (body->eventCode) {
    case kWmlsEvPrompt:
      // A cancelled prompt gives the script invalid, whereas an answer left empty gives an empty
      // string. Both the flag and the text are needed for an answer.
      if (d->answerFlag != 1 || d->answerText == nullptr) return wmlsPush(c, kWmlsTextInvalid, 0, 0.0f, kWmlsTypeInvalid);
      return wmlsPush(c, d->answerText, 0, 0.0f, kWmlsTypeString);
    case kWmlsEvConfirm:
      return wmlsPush(c, d->answerFlag >= 1 ? kWmlsTextTrue : kWmlsTextFalse, 0, 0.0f, kWmlsTypeBoolean);
    default:
      // Alerts end here. wmlsHostAlert stores no answer text, so the script normally gets the
      // empty string.
      return wmlsPush(c, d->answerText != nullptr ? d->answerText : "", 0, 0.0f, kWmlsTypeString);
  }
}

int32_t wmlsLoadStringDone(WmlsContext* c) {
  const WmlsRequestBody* body = c->pendingRequest;
  const WmlsLoadStringBlock* l = body != nullptr ? body->loadString : nullptr;
  if (l == nullptr) return kWmlsNotFound;
  // A failed fetch reads as a timeout.
  constexpr int32_t kHttpOk = 200;
  // Success may arrive as an HTTP status or in the WSP encoding, where 200 OK is 0x20, that is 32.
  constexpr int32_t kWspOk = 32;
  constexpr char kFailedFetch[] = "408";
  if (l->httpStatus < 0) return wmlsPush(c, kFailedFetch, 0, 0.0f, kWmlsTypeString);
  if (l->httpStatus != kHttpOk && l->httpStatus != kWspOk) {
    char buffer[kWmlsNumberTextSize];
    // Failures are pushed as text: a status of 404 reaches the script as the string "404", not as
    // a number.
    std::snprintf(buffer, sizeof buffer, "%d", l->httpStatus);
    return wmlsPush(c, buffer, 0, 0.0f, kWmlsTypeString);
  }
  const char* wanted = l->requestedType != nullptr ? l->requestedType : "";
  // The requested type is matched as a prefix: "text/" accepts "text/plain", and a missing or
  // empty request accepts whatever type was received. If no type was received, nothing matches.
  if (l->receivedType != nullptr && std::strncmp(l->receivedType, wanted, std::strlen(wanted)) == 0) {
    const char* text = l->body != nullptr ? l->body : "";
    wmlsCountText(c, std::strlen(text));
    return wmlsPush(c, text, 0, 0.0f, kWmlsTypeString);
  }
  // The fetch worked but the type is not the one wanted. The status goes out as an integer, for
  // example 200, which a script can tell from both a loaded text and a failure, as those are
  // strings.
  return wmlsPush(c, nullptr, l->httpStatus, 0.0f, kWmlsTypeInteger);
}

int32_t wmlsRefreshDone(WmlsContext* c) {
  const WmlsRequestBody* body = c->pendingRequest;
  const char* marker = body != nullptr ? body->refreshMarker : nullptr;
  // A marker that spells out the invalid text is pushed with the invalid type, not as an ordinary
  // string.
  if (marker == nullptr || std::strcmp(marker, kWmlsTextInvalid) == 0) {
    return wmlsPush(c, kWmlsTextInvalid, 0, 0.0f, kWmlsTypeInvalid);
  }
  return wmlsPush(c, marker, 0, 0.0f, kWmlsTypeString);
}

namespace {

// The telephony results a script sees: 0 the empty string, the codes it
// knows as integers, anything else -1.
int32_t pushTelephonyResult(WmlsContext* c, int32_t low, int32_t high) {
  const WmlsRequestBody* body = c->pendingRequest;
  const WmlsTelephonyBlock* t = body != nullptr ? body->telephony : nullptr;
  if (t == nullptr) return kWmlsNotFound;
  if (t->result == 0) return wmlsPush(c, "", 0, 0.0f, kWmlsTypeString);
  // Both bounds are inclusive and compared as plain numbers, so low must be the numerically
  // smaller end of the range, or every code would turn into -1.
  int32_t code = t->result >= low && t->result <= high ? t->result : -1;
  return wmlsPush(c, nullptr, code, 0.0f, kWmlsTypeInteger);
}

}  // namespace

int32_t wmlsMakeCallDone(WmlsContext* c) { return pushTelephonyResult(c, kWmlsMakeCallErrorFirst, kWmlsMakeCallErrorLast); }

int32_t wmlsAddPBEntryDone(WmlsContext* c) { return pushTelephonyResult(c, kWmlsPhoneBookErrorFirst, kWmlsPhoneBookErrorLast); }
