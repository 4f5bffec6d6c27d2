// Function calls: the entry call, CALL inside a unit and CALL_URL into
// another unit.
//
// The entry call parses the text after the script URL's "#": the name up
// to "(", then the arguments, cut at each "," up to the ")" after the last
// one, each with the quotes and spaces around it dropped, substituted with
// the page's WML variables and typed by its text. CALL runs the callee by a
// nested call of the interpreter on a frame of its own, with the caller's
// variables set aside in that frame; a suspension leaves every frame on
// the frame stack, so a resumed run re-enters the functions innermost
// first. CALL_URL builds url#function(arguments), hands it to the display
// engine as a pending request and suspends until the other unit's run has
// ended; its outcome comes back through the request's unit-load block.
#include "wmls_interp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "wmls_host.h"
#include "wmls_loader.h"
#include "wmls_value.h"

namespace {

char* copyText(const char* text, size_t n) {
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// The run's memory, as wmlsChargeMemory counts it, for the records every
// call makes and frees.
inline int32_t charge(WmlsContext* c, uint64_t bytes) {
  const uint64_t limit = wmlsdetail::gLimits.memory;
  if (bytes > limit - std::min(c->bytesHeld, limit)) return kWmlsOutOfMemory;
  c->bytesHeld += bytes;
  return 0;
}
inline void giveBack(WmlsContext* c, uint64_t bytes) {
  c->bytesHeld = bytes > c->bytesHeld ? 0 : c->bytesHeld - bytes;
}

WmlsVariable* newTextVariable(WmlsContext* c, const char* text) {
  if (wmlsChargeMemory(c, static_cast<int64_t>(sizeof(WmlsVariable) + std::strlen(text) + 1)) != 0) {
    return nullptr;
  }
  WmlsVariable* v = wmlsdetail::takeVariable(c);
  char* copy = copyText(text, std::strlen(text));
  if (v == nullptr || copy == nullptr) {
    if (v != nullptr) wmlsdetail::keepVariable(c, v);
    free(copy);
    wmlsChargeMemory(c, -static_cast<int64_t>(sizeof(WmlsVariable) + std::strlen(text) + 1));
    return nullptr;
  }
  v->text = copy;
  v->type = kWmlsTypeString;
  return v;
}

// Appends the function's locals, each the empty string.
int32_t appendLocals(WmlsContext* c, WmlsVariable** tail, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    WmlsVariable* v = newTextVariable(c, "");
    if (v == nullptr) return kWmlsOutOfMemory;
    *tail = v;
    tail = &v->next;
  }
  return 0;
}

WmlsFrame* newFrame(WmlsContext* c, const WmlsFunction* f, int32_t kind) {
  if (charge(c, sizeof(WmlsFrame)) != 0) return nullptr;
  WmlsFrame* frame = wmlsdetail::takeFrame(c);
  if (frame == nullptr) {
    giveBack(c, sizeof(WmlsFrame));
    return nullptr;
  }
  frame->code = f->code;
  frame->codeSize = f->codeSize;
  frame->decoded = f->decoded;
  frame->kind = kind;
  return frame;
}

void freeFrame(WmlsContext* c, WmlsFrame* frame) {
  giveBack(c, sizeof(WmlsFrame));
  wmlsdetail::keepFrame(c, frame);
}

bool isTrimmed(char ch) { return ch == ' ' || ch == '\''; }

// One argument of the call text: quotes and spaces around it dropped.
std::string trimArgument(const char* begin, const char* end) {
  while (begin < end && isTrimmed(*begin)) ++begin;
  while (end > begin && isTrimmed(end[-1])) --end;
  return std::string(begin, end);
}

bool onlySpaces(const char* begin, const char* end) {
  for (; begin < end; ++begin) {
    if (*begin != ' ') return false;
  }
  return true;
}

// Makes the entry call's argument variables, in order.
int32_t buildEntryArguments(WmlsContext* c, const char* open, WmlsVariable*** tail) {
  const char* lastComma = std::strrchr(open, ',');
  const char* close = std::strchr(lastComma != nullptr ? lastComma : open, ')');
  if (close == nullptr) return kWmlsNoSuchFunction;
  const char* inner = open + 1;
  if (inner == close) return 0;
  DeContext* de = c->scriptCall != nullptr ? c->scriptCall->displayEngine : nullptr;
  while (true) {
    const char* comma = static_cast<const char*>(std::memchr(inner, ',', static_cast<size_t>(close - inner)));
    const char* end = comma != nullptr ? comma : close;
    std::string text = comma == nullptr && onlySpaces(inner, end) ? std::string(kWmlsTextInvalid)
                                                                  : trimArgument(inner, end);
    wmlsCountText(c, text.size());
    // Only a text holding a reference needs the page's variables.
    char* substituted = text.find('$') != std::string::npos ? wmlsHostSubstitute(text.c_str(), de)
                                                             : copyText(text.data(), text.size());
    if (substituted == nullptr) return kWmlsOutOfMemory;
    WmlsVariable* v = newTextVariable(c, substituted);
    free(substituted);
    if (v == nullptr) return kWmlsOutOfMemory;
    wmlsTypeArgument(v);
    **tail = v;
    *tail = &v->next;
    if (comma == nullptr) return 0;
    inner = comma + 1;
  }
}

}  // namespace

WmlsVariable* wmlsNewVariable(WmlsContext* c, const WmlsValue* value) {
  const bool number = value->type == kWmlsTypeInteger || value->type == kWmlsTypeFloat;
  WmlsVariable* v = nullptr;
  if (number) {
    // Number texts are made when read; the record counts as one holding
    // the empty text.
    if (charge(c, sizeof(WmlsVariable) + 1) != 0) return nullptr;
    v = wmlsdetail::takeVariable(c);
    if (v == nullptr) {
      giveBack(c, sizeof(WmlsVariable) + 1);
      return nullptr;
    }
  } else {
    char* text = wmlsValueText(value);
    if (text == nullptr) return nullptr;
    v = newTextVariable(c, text);
    free(text);
    if (v == nullptr) return nullptr;
  }
  v->type = value->type;
  if (value->type == kWmlsTypeInteger) v->integer = value->integer;
  if (value->type == kWmlsTypeFloat) v->floatValue = value->floatValue;
  return v;
}

void wmlsFreeRunVariables(WmlsContext* c, WmlsVariable* list) {
  // The bytes of the whole list go back at once: the count stops at 0
  // either way.
  uint64_t bytes = 0;
  while (list != nullptr) {
    WmlsVariable* next = list->next;
    bytes += sizeof(WmlsVariable) + 1;
    if (list->text != nullptr) {
      bytes += std::strlen(list->text);
      free(list->text);
    }
    wmlsdetail::keepVariable(c, list);
    list = next;
  }
  giveBack(c, bytes);
}

int32_t wmlsPushFrame(WmlsFrame* frame, WmlsContext* c) {
  frame->next = c->frames;
  c->frames = frame;
  return 0;
}

WmlsFrame* wmlsPopFrame(WmlsContext* c) {
  WmlsFrame* top = c->frames;
  if (top != nullptr) {
    c->frames = top->next;
    top->next = nullptr;
  }
  return top;
}

int32_t wmlsRestoreVariables(WmlsContext* c, WmlsVariable* saved) {
  int32_t status = 0;
  if (c->stack == nullptr) status = wmlsPush(c, "", 0, 0.0f, kWmlsTypeString);
  wmlsFreeRunVariables(c, c->variables);
  c->variables = saved;
  return status;
}

void wmlsFreeUnitLoadBlock(WmlsUnitLoadBlock* block) {
  if (block == nullptr) return;
  free(block->callerUrl);
  free(block->target);
  if (WmlsScriptCall* callee = block->calleeCall) {
    free(callee->goUrl);
    wmlsFreeValue(&callee->result);
    free(callee);
  }
  free(block);
}

int32_t wmlsCallEntry(WmlsContext* c) {
  if (c == nullptr) return kWmlsNullArgument;
  wmlsFreeRunVariables(c, c->variables);
  c->variables = nullptr;
  wmlsFreeStack(c);
  if (c->functionNameCount == 0) return kWmlsBadArgument;
  const char* text = c->callText != nullptr ? c->callText : "";
  const char* open = std::strchr(text, '(');
  if (open == nullptr || std::strchr(text, ')') == nullptr) return kWmlsBadCallText;
  // The name ends at "(" or at its first space.
  size_t nameLength = static_cast<size_t>(open - text);
  if (const void* space = std::memchr(text, ' ', nameLength)) {
    nameLength = static_cast<size_t>(static_cast<const char*>(space) - text);
  }
  const WmlsFunctionName* found = nullptr;
  for (uint32_t i = 0; i < c->functionNameCount && found == nullptr; ++i) {
    const WmlsFunctionName* n = wmlsGetFunctionName(c, i);
    if (std::strlen(n->name) == nameLength && std::memcmp(n->name, text, nameLength) == 0) found = n;
  }
  if (found == nullptr) return kWmlsNoSuchFunction;
  const WmlsFunction* f = wmlsGetFunction(c, found->functionIndex);
  if (f == nullptr) return kWmlsBadArgument;

  WmlsVariable** tail = &c->variables;
  int32_t status;
  try {
    status = buildEntryArguments(c, open, &tail);
  } catch (const std::bad_alloc&) {
    status = kWmlsOutOfMemory;
  } catch (const std::length_error&) {
    status = kWmlsOutOfMemory;
  }
  if (status == 0) status = appendLocals(c, tail, f->localCount);
  if (status != 0) return status;
  WmlsFrame* frame = newFrame(c, f, kWmlsFrameEntry);
  if (frame == nullptr) return kWmlsOutOfMemory;
  wmlsPushFrame(frame, c);
  status = wmlsInterpret(frame, c);
  if (status == kWmlsSuspended) return status;
  wmlsFinishRun(c);
  return status;
}

void wmlsdetail::freeSpareRecords(WmlsContext* c) {
  while (WmlsFrame* f = c->spareFrames) {
    c->spareFrames = f->next;
    free(f);
  }
  while (WmlsVariable* v = c->spareVariables) {
    c->spareVariables = v->next;
    free(v);
  }
}

int32_t wmlsOpCall(uint32_t index, WmlsContext* c) {
  WmlsVariable* saved = c->variables;
  c->variables = nullptr;
  const WmlsFunction* f = wmlsGetFunction(c, index);
  auto fail = [&](int32_t code) {
    wmlsFreeRunVariables(c, c->variables);
    c->variables = saved;
    return code;
  };
  if (f == nullptr) return fail(kWmlsNotFound);
  if (c->callDepth >= wmlsRunLimits().callDepth) return fail(kWmlsCallDepth);
  for (uint32_t i = 0; i < f->argumentCount; ++i) {
    WmlsValue value;
    if (!wmlsPopInto(c, &value)) return fail(kWmlsStackEmpty);
    WmlsVariable* v = wmlsNewVariable(c, &value);
    wmlsClearValue(&value);
    if (v == nullptr) return fail(kWmlsOutOfMemory);
    v->next = c->variables;
    c->variables = v;
  }
  WmlsVariable** tail = &c->variables;
  while (*tail != nullptr) tail = &(*tail)->next;
  if (appendLocals(c, tail, f->localCount) != 0) return fail(kWmlsOutOfMemory);
  WmlsFrame* frame = newFrame(c, f, kWmlsFrameCall);
  if (frame == nullptr) return fail(kWmlsOutOfMemory);
  frame->savedVariables = saved;
  wmlsPushFrame(frame, c);
  ++c->callDepth;
  int32_t status = wmlsInterpret(frame, c);
  if (status == kWmlsSuspended) return status;
  wmlsPopFrame(c);
  freeFrame(c, frame);
  --c->callDepth;
  int32_t restored = wmlsRestoreVariables(c, saved);
  return status != 0 ? status : restored;
}

namespace {

int32_t callUrl(uint32_t urlIndex, uint32_t nameIndex, uint32_t count, WmlsContext* c);

}  // namespace

int32_t wmlsOpCallUrl(uint32_t urlIndex, uint32_t nameIndex, uint32_t count, WmlsContext* c) {
  // The call text is built in the standard library's strings, which report
  // memory running out by exception; it ends the run here.
  try {
    return callUrl(urlIndex, nameIndex, count, c);
  } catch (const std::bad_alloc&) {
    return kWmlsOutOfMemory;
  } catch (const std::length_error&) {
    return kWmlsOutOfMemory;
  }
}

namespace {

int32_t callUrl(uint32_t urlIndex, uint32_t nameIndex, uint32_t count, WmlsContext* c) {
  const WmlsConstant* url = wmlsGetConstant(c, urlIndex);
  const WmlsConstant* name = wmlsGetConstant(c, nameIndex);
  if (url == nullptr || name == nullptr || url->text == nullptr || name->text == nullptr) {
    return kWmlsCallUrlDone;
  }
  // The arguments come off the stack last first.
  std::string arguments;
  for (uint32_t i = 0; i < count; ++i) {
    WmlsValue value;
    if (!wmlsPopInto(c, &value)) return kWmlsStackEmpty;
    char* text = wmlsValueText(&value);
    wmlsClearValue(&value);
    if (text == nullptr) return kWmlsOutOfMemory;
    std::string piece(text);
    free(text);
    if (i > 0) piece += ',';
    arguments.insert(0, piece);
  }
  std::string target = std::string(url->text) + "#" + name->text + "(" + arguments + ")";
  wmlsCountText(c, target.size());
  if (target.size() > wmlsRunLimits().memory) return kWmlsOutOfMemory;

  WmlsRequest* request = wmlsNewRequest(kWmlsEvCallUrl);
  if (request == nullptr) return kWmlsOutOfMemory;
  request->context = c;
  request->scriptCall = c->scriptCall;
  WmlsUnitLoadBlock* block = request->body->unitLoad;
  block->callerUrl = copyText(c->scriptUrl, std::strlen(c->scriptUrl));
  block->target = copyText(target.data(), target.size());
  if (block->callerUrl == nullptr || block->target == nullptr) {
    wmlsDeleteRequest(request);
    return kWmlsOutOfMemory;
  }
  int32_t status = wmlsHostLoadUnit(request);
  if (status == kWmlsWait) return kWmlsSuspended;
  c->pendingRequest = request->body;
  status = wmlsCallUrlDone(c);
  c->pendingRequest = nullptr;
  wmlsDeleteRequest(request);
  return status;
}

}  // namespace

int32_t wmlsCallUrlDone(WmlsContext* c) {
  const WmlsRequestBody* body = c != nullptr ? c->pendingRequest : nullptr;
  const WmlsUnitLoadBlock* block = body != nullptr ? body->unitLoad : nullptr;
  const WmlsScriptCall* callee = block != nullptr ? block->calleeCall : nullptr;
  WmlsScriptCall* caller = c != nullptr ? c->scriptCall : nullptr;
  if (callee == nullptr || caller == nullptr) return kWmlsCallUrlDone;
  if (callee->exitFlag != 0) {
    caller->exitFlag = 1;
    return kWmlsCallUrlDone;
  }
  if (const WmlsValue* result = callee->result) {
    // A push that fails leaves the caller without the result; the run's
    // memory bound then ends it at its next allocation.
    if (result->type == kWmlsTypeInteger || result->type == kWmlsTypeFloat) {
      wmlsPush(c, nullptr, result->integer, result->floatValue, result->type);
    } else {
      wmlsPush(c, result->text != nullptr ? result->text : "", 0, 0.0f, kWmlsTypeString);
    }
  }
  if (callee->goFlag != 0 && callee->goUrl != nullptr && callee->goUrl[0] != '\0') {
    char* copy = copyText(callee->goUrl, std::strlen(callee->goUrl));
    if (copy != nullptr) {
      free(caller->goUrl);
      caller->goUrl = copy;
      caller->goFlag = 1;
    }
    return kWmlsCallUrlDone;
  }
  if (callee->prevFlag != 0) caller->prevFlag = callee->prevFlag;
  return kWmlsCallUrlDone;
}
