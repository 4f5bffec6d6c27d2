// Script calls: starting a unit, the chain of resumes up the callers that
// wait for a called unit, the pending-script list that fetched units and
// loadString texts answer, and the navigation a finished script asks for.
//
// Ownership: a call record (WmlsScriptCall) is a zero-filled heap block made
// here. While its run is suspended the engine's request holds it; when the
// run ends the engine gives it back (wmlsResume) and it is either handed to
// the calling script's unit-load block (the engine frees it with that
// block) or freed here after its navigation was applied. Holders on the
// pending-script list belong to their suspended runs; dropping the list
// frees each run with the callers waiting above it.
#include "de_script.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "cutils_str.h"
#include "de_display.h"
#include "de_process.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "wmls_host.h"
#include "wmls_loader.h"
#include "wmls_value.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "de_script";

#define LOGT(...) zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, __VA_ARGS__)
#define LOGE(...) zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, __VA_ARGS__)

// The request kind of a page task or link.
constexpr uint32_t kTaskKindTask = 0;

unsigned mag(int32_t code) { return static_cast<unsigned>(-static_cast<int64_t>(code)); }

// A UTF-16 text as UTF-8 on the heap (the engine's side of the boundary).
char* toUtf8(const char16_t* text) {
  if (text == nullptr) return nullptr;
  int32_t count = 0;
  zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, nullptr);
  if (count < 1) return nullptr;
  auto* out = static_cast<char*>(std::calloc(static_cast<size_t>(count), 1));
  if (out == nullptr) return nullptr;
  if (zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, out) != 0) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Resolving the script's address wrote every space before its first "?" as
// "%20", the call text's spaces too: they are put back, so that the call
// reaches the interpreter as the link wrote it. A call text behind a "?"
// was never touched.
void restoreCallSpaces(char* url) {
  char* hash = std::strchr(url, '#');
  if (hash == nullptr) return;
  const char* query = std::strchr(url, '?');
  if (query != nullptr && query < hash) return;
  char* out = hash + 1;
  const char* in = hash + 1;
  for (; *in != 0 && *in != '?'; ++out) {
    if (in[0] == '%' && in[1] == '2' && in[2] == '0') {
      *out = ' ';
      in += 3;
    } else {
      *out = *in++;
    }
  }
  std::memmove(out, in, std::strlen(in) + 1);
}

// A UTF-8 text as UTF-16 in the instance's memory context.
char16_t* toWide(const char* text, MemContext* memory) {
  if (text == nullptr) return nullptr;
  int32_t count = 0;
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

void freeCall(WmlsScriptCall* call) {
  if (call == nullptr) return;
  std::free(call->goUrl);
  wmlsFreeValue(&call->result);
  std::free(call);
}

bool isCard(const XMLNode* node) {
  return node->kind == kXmlNodeElement && node->name != nullptr &&
         (std::strcmp(node->name, "card") == 0 || std::strcmp(node->name, "wml:card") == 0);
}

// The address the unit is called from: the page's, with "#" and the first
// card's id when it names no card itself. The unit's access pragmas are
// checked against it.
char* referringUrl(DeContext* context) {
  const char16_t* address = deCurrentAddress(context);
  if (address == nullptr) address = u"";
  char* bytes = toUtf8(address);
  if (bytes == nullptr || std::strchr(bytes, '#') != nullptr) return bytes;
  const DePageContext* page = context->currentPage;
  const XMLNode* root = page != nullptr && page->document != nullptr ? page->document->root : nullptr;
  const char16_t* id = nullptr;
  for (const XMLNode* n = root; n != nullptr; n = n->next) {
    if (isCard(n)) {
      id = deGetAttributeValue(n, "id");
      break;
    }
  }
  if (id == nullptr || id[0] == 0) return bytes;
  char* idBytes = toUtf8(id);
  if (idBytes == nullptr) {
    std::free(bytes);
    return nullptr;
  }
  size_t a = std::strlen(bytes);
  size_t b = std::strlen(idBytes);
  auto* joined = static_cast<char*>(std::calloc(a + b + 2, 1));
  if (joined != nullptr) {
    std::memcpy(joined, bytes, a);
    joined[a] = '#';
    std::memcpy(joined + a + 1, idBytes, b);
  }
  std::free(bytes);
  std::free(idBytes);
  return joined;
}

// A finished run without a waiting caller: its navigation (unless it ended
// by Lang.abort), then its record goes.
int32_t finishRun(int32_t status, WmlsScriptCall* call) {
  if (call->exitFlag != 0) status = 0;
  if (status == 0) status = deApplyScriptResult(call);
  if (status == kWmlsRunAborted) status = 0;
  freeCall(call);
  return status;
}

// Hands a finished call to the script that waits for it and resumes that
// script.
int32_t handToCaller(WmlsRequest* caller, WmlsScriptCall* call, DeContext* context) {
  WmlsUnitLoadBlock* block = caller->body != nullptr ? caller->body->unitLoad : nullptr;
  if (block == nullptr) {
    freeCall(call);
    return kDeScriptBadArgument;
  }
  call->callerRequest = nullptr;
  freeCall(block->calleeCall);
  block->calleeCall = call;
  return deResumeWMLScript(caller, context);
}

// Frees a suspended run with its record and the callers waiting above it.
void dropRun(WmlsRequest* request) {
  while (request != nullptr) {
    WmlsScriptCall* call = request->scriptCall;
    WmlsRequest* caller = call != nullptr ? call->callerRequest : nullptr;
    wmlsFreeContext(request->context);
    wmlsDeleteRequest(request);
    freeCall(call);
    request = caller;
  }
}

// The URL a pending holder asked for, without its fragment (heap), or none.
char* holderUrl(const WmlsRequest* holder) {
  const WmlsRequestBody* body = holder->body;
  if (body == nullptr) return nullptr;
  char* url = nullptr;
  if (holder->kind == kWmlsRequestLoadString && body->loadString != nullptr && body->loadString->url != nullptr) {
    url = strdup(body->loadString->url);
  } else if (holder->kind == kWmlsRequestUnitLoad && body->unitLoad != nullptr &&
             body->unitLoad->callerUrl != nullptr && body->unitLoad->target != nullptr) {
    url = wmlsHostResolveUrl(body->unitLoad->callerUrl, body->unitLoad->target);
  }
  if (url != nullptr) {
    if (char* hash = std::strchr(url, '#')) *hash = 0;
  }
  return url;
}

// The address of the unit whose run waits on the holder, or none.
const char* callingUnitUrl(const WmlsRequest* holder) {
  const WmlsRequestBody* body = holder->body;
  if (holder->kind == kWmlsRequestUnitLoad && body != nullptr && body->unitLoad != nullptr &&
      body->unitLoad->callerUrl != nullptr)
    return body->unitLoad->callerUrl;
  return holder->context != nullptr ? holder->context->scriptUrl : nullptr;
}

// Takes the holder the content answers off the list: the oldest of those
// that asked for its URL, else the newest.
WmlsRequest* takeHolderFor(DeContext* context, const DeDataNode* content) {
  WmlsRequest** found = nullptr;
  char* wanted = content != nullptr && content->uri != nullptr ? toUtf8(content->uri) : nullptr;
  if (wanted != nullptr) {
    if (char* hash = std::strchr(wanted, '#')) *hash = 0;
    for (WmlsRequest** at = &context->pendingScripts; *at != nullptr; at = &(*at)->next) {
      char* url = holderUrl(*at);
      if (url != nullptr && std::strcmp(url, wanted) == 0) found = at;  // later ones are older
      std::free(url);
    }
    std::free(wanted);
  }
  if (found == nullptr) found = &context->pendingScripts;
  WmlsRequest* holder = *found;
  if (holder != nullptr) {
    *found = holder->next;
    holder->next = nullptr;
  }
  return holder;
}

// ---- The operations the script engine's host calls reach.

int32_t servicesSendToTransport(DeContext* context, int32_t mode, char16_t* url) {
  // Noted before it goes: the answer may come before the call returns.
  const char16_t* block = url;
  int32_t status = deNoteScriptFetch(context, block);
  if (status != 0) {
    zdi_CUtilsMemFree(context->memory, url);
    return status;
  }
  status = deSendToTransport(context, static_cast<uint32_t>(mode), kDePageHistoryNew, 0, url, nullptr, nullptr,
                             nullptr);
  if (status != 0) deForgetScriptFetch(context, block);
  return status;
}

int32_t servicesRedraw(int32_t, DeContext* context) { return deRedrawContent(nullptr, context); }

}  // namespace

void deRegisterScriptServices() {
  WmlsDisplayServices services{};
  services.deCheckVarName = deCheckVarName;
  services.deGetWMLVarValue = deGetWMLVarValue;
  services.zdi_WMLVarSet = zdi_WMLVarSet;
  services.zdi_WMLVarClear = zdi_WMLVarClear;
  services.zdi_WMLVarSubstitute = zdi_WMLVarSubstitute;
  services.deAddPendingScriptCall = deAddPendingScriptCall;
  services.deSendToTransport = servicesSendToTransport;
  services.deRedrawContent = servicesRedraw;
  wmlsSetDisplayServices(&services);
}

void deAddPendingScriptCall(DeContext* context, WmlsRequest* holder) {
  if (context == nullptr || holder == nullptr) return;
  holder->next = context->pendingScripts;
  context->pendingScripts = holder;
}

void deFreePendingScripts(DeContext* context) {
  if (context == nullptr) return;
  while (WmlsRequest* holder = context->pendingScripts) {
    context->pendingScripts = holder->next;
    holder->next = nullptr;
    dropRun(holder);
  }
  for (DeScriptFetch* f = context->scriptFetches; f != nullptr; f = f->next) f->stale = 1;
}

int32_t deNoteScriptFetch(DeContext* context, const char16_t* block) {
  auto* record = static_cast<DeScriptFetch*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeScriptFetch)));
  if (record == nullptr) return kDeOutOfMemory;
  record->address = zdi_CUtilsWStrDup(context->memory, block);
  if (record->address == nullptr) {
    zdi_CUtilsMemFree(context->memory, record);
    return kDeOutOfMemory;
  }
  record->block = block;
  record->next = context->scriptFetches;
  context->scriptFetches = record;
  return 0;
}

namespace {

void freeFetch(DeContext* context, DeScriptFetch* record) {
  zdi_CUtilsMemFree(context->memory, record->address);
  zdi_CUtilsMemFree(context->memory, record);
}

// The block holds the address sent, or that address with its fragment cut
// off (the transport cuts it in place).
bool stillSent(const char16_t* sent, const char16_t* block) {
  while (*block != 0 && *block == *sent) {
    ++block;
    ++sent;
  }
  return *block == 0 && (*sent == 0 || *sent == u'#');
}

// The record of the block whose text is still the one sent, or none.
DeScriptFetch** findFetch(DeContext* context, const char16_t* block, bool compareText) {
  for (DeScriptFetch** at = &context->scriptFetches; *at != nullptr; at = &(*at)->next) {
    if ((*at)->block != block) continue;
    if (!compareText || stillSent((*at)->address, block)) return at;
  }
  return nullptr;
}

}  // namespace

void deForgetScriptFetch(DeContext* context, const char16_t* block) {
  // The block was freed with the refused request: only its place is compared.
  if (DeScriptFetch** at = findFetch(context, block, false)) {
    DeScriptFetch* record = *at;
    *at = record->next;
    freeFetch(context, record);
  }
}

bool deTakeStaleScriptFetch(DeContext* context, const char16_t* url) {
  if (context == nullptr || url == nullptr) return false;
  DeScriptFetch** at = findFetch(context, url, true);
  if (at == nullptr) return false;
  DeScriptFetch* record = *at;
  *at = record->next;
  const bool stale = record->stale != 0;
  freeFetch(context, record);
  return stale;
}

void deFreeScriptFetches(DeContext* context) {
  if (context == nullptr) return;
  while (DeScriptFetch* record = context->scriptFetches) {
    context->scriptFetches = record->next;
    freeFetch(context, record);
  }
}

int32_t deCallWMLScript(WmlsRequest* holder, const DeDataNode* content, DeContext* context) {
  // A calling script that waits for a unit which cannot start would wait
  // for ever: its run goes, with the callers above it.
  auto refuse = [holder](int32_t code) {
    dropRun(holder);
    return code;
  };
  if (context == nullptr || content == nullptr || content->uri == nullptr) return refuse(kDeScriptBadArgument);
  // The engine takes a unit's size as a signed count.
  if (content->length > static_cast<uint32_t>(INT32_MAX)) return refuse(kDeScriptBadArgument);
  bool hasCall = false;
  for (const char16_t* p = content->uri; *p != 0; ++p) hasCall = hasCall || *p == u'#';
  if (!hasCall) {
    LOGE("deCallWMLScript: No function call in the script URL");
    return refuse(kDeScriptBadArgument);
  }
  char* scriptUrl = toUtf8(content->uri);
  if (scriptUrl != nullptr) restoreCallSpaces(scriptUrl);
  // A unit started by a deck is checked against the card's address; one
  // called from another unit against that unit's own address, so a unit
  // of another site never borrows the deck's rights.
  char* referrer = nullptr;
  if (scriptUrl != nullptr && holder == nullptr) {
    referrer = referringUrl(context);
  } else if (scriptUrl != nullptr) {
    const char* caller = callingUnitUrl(holder);
    if (caller == nullptr) {
      std::free(scriptUrl);
      return refuse(kDeScriptBadArgument);
    }
    referrer = strdup(caller);
  }
  auto* call = referrer != nullptr ? static_cast<WmlsScriptCall*>(std::calloc(1, sizeof(WmlsScriptCall))) : nullptr;
  if (call == nullptr) {
    std::free(scriptUrl);
    std::free(referrer);
    return refuse(kDeOutOfMemory);
  }
  call->resultWanted = holder != nullptr ? 1 : 0;
  call->displayEngine = context;
  int32_t status;
  if (holder != nullptr && wmlsWaitingCallers(holder) >= wmlsRunLimits().waitingCallers) {
    // Units calling units without end would hold the whole chain in memory.
    status = kWmlsCallDepth;
  } else {
    static const uint8_t kNoUnit = 0;
    const auto* bytes = content->body != nullptr && (content->flags & kDeDataInFile) == 0
                            ? static_cast<const uint8_t*>(content->body)
                            : &kNoUnit;
    uint32_t length = bytes == &kNoUnit ? 0 : content->length;
    LOGT("deCallWMLScript: Executing - %s", scriptUrl);
    status = wmlsExecute(static_cast<int32_t>(length), bytes, referrer, scriptUrl, call);
  }
  std::free(scriptUrl);
  std::free(referrer);
  if (status == kWmlsSuspended) {
    call->callerRequest = holder;
    return status;
  }
  if (holder != nullptr) return handToCaller(holder, call, context);
  return finishRun(status, call);
}

int32_t deResumeWMLScript(WmlsRequest* holder, DeContext* context) {
  if (holder == nullptr) return kDeScriptBadArgument;
  WmlsScriptCall* own = holder->scriptCall;
  WmlsScriptCall* ended = nullptr;
  int32_t status = wmlsResume(holder, &ended);
  if (status == kWmlsUnknownEvent) {
    // The engine freed the run but not its request: the request, the
    // record and every caller waiting above it go here.
    WmlsRequest* caller = own != nullptr ? own->callerRequest : nullptr;
    wmlsDeleteRequest(holder);
    freeCall(own);
    dropRun(caller);
    return status;
  }
  if (status == kWmlsSuspended || ended == nullptr) return status;
  if (WmlsRequest* caller = ended->callerRequest) {
    return handToCaller(caller, ended, context != nullptr ? context : ended->displayEngine);
  }
  return finishRun(status, ended);
}

int32_t deApplyScriptResult(WmlsScriptCall* call) {
  if (call == nullptr || call->displayEngine == nullptr) return kDeScriptBadArgument;
  DeContext* context = call->displayEngine;
  if (call->goFlag != 0 && call->goUrl != nullptr && call->goUrl[0] != 0) {
    context->entryHandled = 0;
    char16_t* wide = toWide(call->goUrl, context->memory);
    std::free(call->goUrl);
    call->goUrl = nullptr;
    if (wide == nullptr) return kDeOutOfMemory;
    char16_t* resolved = nullptr;
    int32_t status = deResolveURL(context, wide, &resolved);
    zdi_CUtilsMemFree(context->memory, wide);
    if (status != 0) return status;
    // A script of a page that is not itself local never opens a local file.
    if (deIsLocalFileAllowed(context, resolved) == 0) {
      zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deApplyScriptResult: Local file refused - ",
                  resolved);
      zdi_CUtilsMemFree(context->memory, resolved);
      return kDeAccessDenied;
    }
    context->scriptNavigation = 1;
    status = deSendTaskRequest(kTaskKindTask, resolved, nullptr, context);
    context->scriptNavigation = 0;
    return status;
  }
  std::free(call->goUrl);
  call->goUrl = nullptr;
  if (call->prevFlag != 0 && call->goFlag == 0) {
    context->entryHandled = 0;
    return deRunPrevTask(nullptr, context);
  }
  if (context->entryHandled == 1) {
    context->redrawAfterEntry = 1;
  } else {
    context->taskState = kDeTaskStateScript;
  }
  return deRedrawContent(nullptr, context);
}

int32_t deLoadStringAnswer(WmlsRequest* holder, const DeDataNode* content, DeContext* context) {
  WmlsLoadStringBlock* block = holder->body != nullptr ? holder->body->loadString : nullptr;
  if (block == nullptr) {
    dropRun(holder);
    return kDeScriptBadArgument;
  }
  std::free(block->body);
  std::free(block->receivedType);
  block->body = nullptr;
  block->receivedType = nullptr;
  // A fetch that failed before any status arrived reads as such (negative),
  // not as a status of 0.
  block->httpStatus = content->httpStatus == 0 && content->errorCode < 0 ? content->errorCode
                                                                          : static_cast<int32_t>(content->httpStatus);
  if (content->httpStatus == kDeHttpOk) {
    bool inMemory = (content->flags & kDeDataInFile) == 0;
    uint32_t length = inMemory && content->body != nullptr ? content->length : 0;
    block->body = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (content->contentType != nullptr) block->receivedType = strdup(content->contentType);
    if (block->body == nullptr || (content->contentType != nullptr && block->receivedType == nullptr)) {
      dropRun(holder);
      return kDeOutOfMemory;
    }
    if (length > 0) std::memcpy(block->body, content->body, length);
  }
  return deResumeWMLScript(holder, context);
}

int32_t deHandleScriptContent(const DeDataNode* content, DeContext* context) {
  if (context == nullptr || content == nullptr) return kDeScriptBadArgument;
  if (context->pendingScripts == nullptr) return kDeScriptBadArgument;
  WmlsRequest* holder = takeHolderFor(context, content);
  switch (holder->kind) {
    case kWmlsRequestUnitLoad:
      return deCallWMLScript(holder, content, context);
    case kWmlsRequestLoadString:
      return deLoadStringAnswer(holder, content, context);
    default:
      // Only fetches wait on this list; anything else cannot be answered.
      dropRun(holder);
      return kDeScriptBadArgument;
  }
}

// ---- Units fetched as pages and for running scripts

namespace {

// Brings the page data node's body into memory and ends the script's page
// load; the node and the post data are then the caller's.
int32_t prepareUnit(DeContext* context, DeDataNode** outNode) {
  *outNode = nullptr;
  DeDataNode* node = context->pageDataNode;
  if (node == nullptr) return kDeScriptBadArgument;
  if (node->body != nullptr) {
    int32_t status = deLoadFileBody(context->memory, node->length, &node->flags, &node->body);
    if (status != 0) return status;
  }
  deSendEndOfPage(0, node->httpStatus, context);
  context->pageType = kDePageMarkup;
  context->pageDataNode = nullptr;
  *outNode = node;
  return 0;
}

void releaseUnit(DeContext* context, DeDataNode* node) {
  deFreeDataNode(context, node);
  zdi_CUtilsMemFree(context->memory, context->pagePostData);
  context->pagePostData = nullptr;
  context->pagePostDataLength = 0;
}

}  // namespace

int32_t deProcessWMLSC(DeContext* context) {
  if (context == nullptr) return kDeScriptBadArgument;
  DeDataNode* node = nullptr;
  int32_t status = prepareUnit(context, &node);
  if (status == 0) status = deCallWMLScript(nullptr, node, context);
  if (node != nullptr) releaseUnit(context, node);
  if (status == kWmlsAccessRefused) status = kDeAccessDenied;
  if (status == kWmlsSuspended) status = 0;
  if (status != 0) LOGE("deProcessWMLSC: Error processing - %x", mag(status));
  return status;
}

int32_t deProcessWMLSCRequest(DeContext* context) {
  if (context == nullptr) return kDeScriptBadArgument;
  DeDataNode* node = nullptr;
  int32_t status = prepareUnit(context, &node);
  if (status == 0) status = deHandleScriptContent(node, context);
  if (node != nullptr) releaseUnit(context, node);
  if (status == kWmlsSuspended) status = 0;
  if (status != 0) LOGE("deProcessWMLSCRequest: Error processing - %x", mag(status));
  return status;
}
