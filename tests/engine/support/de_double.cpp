/*
 * Stands in for the zdi_DE functions, so that tests can see what was asked of them and choose what
 * they return. Nearly every function packs the arguments of interest into a Call and hands it to
 * Record, which logs it in one shared State and picks the result. A test queues results with
 * Answer, runs the code under test, then reads the log through Of, Body and Pieces. The log and
 * the queues last until Reset, so a test that skips it sees what earlier ones left. Only
 * zdi_DESplitUrlFragment does its work without being logged.
 */
#include "de_double.h"

#include <cctype>
#include <cstdlib>

namespace dedouble {

State& Get() {
  static State state;
  return state;
}

// Leaves the live count alone, so contexts that are still open stay counted across a reset.
void Reset() {
  State& s = Get();
  s.calls.clear();
  s.answers.clear();
  s.notShown.clear();
  s.during = nullptr;
}

// Results queue up per function and are used once each, in the order given. The name is the one
// passed to Named, without the zdi_DE prefix, such as "SetContent".
void Answer(const std::string& fn, int32_t result) { Get().answers[fn].push_back(result); }

std::vector<Call> Of(const std::string& fn) {
  std::vector<Call> out;
  for (const Call& c : Get().calls)
    if (c.fn == fn) out.push_back(c);
  return out;
}

// Joins the data of the first delivery and its follow-ups in call order. Deliveries that were
// answered with an error are included, since Record logs them as well.
std::string Body(uint32_t requestId) {
  std::string out;
  for (const Call& c : Get().calls)
    if ((c.fn == "SetContent" || c.fn == "SetContentMore") && c.requestId == requestId) out += c.data;
  return out;
}

// Sizes of the deliveries that carried data: calls with 4, 0 and 2 bytes give 4 and 2.
std::vector<uint32_t> Pieces(uint32_t requestId) {
  std::vector<uint32_t> out;
  for (const Call& c : Get().calls)
    if ((c.fn == "SetContent" || c.fn == "SetContentMore") && c.requestId == requestId && !c.data.empty())
      out.push_back(static_cast<uint32_t>(c.data.size()));
  return out;
}

}  // namespace dedouble

namespace {

// Takes the next queued result for this function, or the fallback if none is left, then logs the
// call and runs the hook. The result is settled before the hook runs, so an Answer given inside
// the hook serves a later call.
int32_t Record(dedouble::Call c, int32_t fallback = 0) {
  dedouble::State& s = dedouble::Get();
  auto it = s.answers.find(c.fn);
  int32_t result = fallback;
  if (it != s.answers.end() && !it->second.empty()) {
    result = it->second.front();
    it->second.pop_front();
  }
  s.calls.push_back(c);
  if (s.during) {
    // Runs a copy, so the hook may replace or clear State::during, or call Reset, without
    // destroying the function being executed.
    auto hook = s.during;
    hook(c);
  }
  return result;
}

dedouble::Call Named(const char* fn, DeContext* context) {
  dedouble::Call c;
  c.fn = fn;
  c.context = context;
  return c;
}

}  // namespace

int32_t zdi_DEInitialize(zdd_MMIHandle ownerWindow, DeAppCallback callback, void* appData, MemContext* mem,
                         DeContext** outContext) {
  // There is no context to log yet. A queued error returns at once, leaving outContext unwritten
  // and the live count as it was.
  const int32_t result = Record(Named("Initialize", nullptr));
  if (result != 0) return result;
  auto* context = static_cast<DeContext*>(std::calloc(1, sizeof(DeContext)));
  context->ownerWindow = ownerWindow;
  context->appCallback = callback;
  context->appData = appData;
  context->memory = mem;
  *outContext = context;
  ++dedouble::Get().live;
  return 0;
}

int32_t zdi_DEDeinitialize(DeContext* context) {
  // Logged before the free, so a hook can still look at the context. The context is freed and
  // counted off even when the queued result is an error.
  const int32_t result = Record(Named("Deinitialize", context));
  std::free(context);
  --dedouble::Get().live;
  return result;
}

int32_t zdi_DESetOption(DeContext* context, int32_t option, void*) {
  dedouble::Call c = Named("SetOption", context);
  // Call has no field for the option, so it travels in event; the option's value is not kept.
  c.event = option;
  return Record(c);
}

int32_t zdi_DEFetchRequest(DeContext* context, DeFetchRequest* request) {
  dedouble::Call c = Named("FetchRequest", context);
  if (request->uri) c.url = request->uri;
  // Only the presence of headers and post data is noted, not their content. The reload flag is
  // stored in more.
  c.hasHeaders = request->headers != nullptr;
  c.hasPost = request->postData != nullptr;
  c.more = request->reload;
  return Record(c);
}

int32_t zdi_DEStopRequest(DeContext* context) { return Record(Named("StopRequest", context)); }

int32_t zdi_DEStopPendingRequests(DeContext* context, int32_t code) {
  dedouble::Call c = Named("StopPendingRequests", context);
  c.code = code;
  return Record(c);
}

// Cuts the URL in place at the first '#' found after the first character. The fragment points into
// the caller's buffer, so it lives as long as that and must not be freed by itself. "p.html#a"
// becomes "p.html" and "a", but "p.html#a?b" stays whole because a '?' follows the '#'.
int32_t zdi_DESplitUrlFragment(DeContext* context, char16_t* url, char16_t** outFragment) {
  *outFragment = nullptr;
  for (int i = 1; url[i]; ++i) {
    if (url[i] == u'#') {
      bool query = false;
      for (int j = i + 1; url[j]; ++j) query = query || url[j] == u'?';
      if (!query) {
        url[i] = 0;
        *outFragment = url + i + 1;
      }
      break;
    }
  }
  return 0;
}

int32_t zdi_DESetContent(DeContext* context, DeResponse* r) {
  dedouble::Call c = Named("SetContent", context);
  c.requestId = r->requestId;
  c.code = r->code;
  // The bytes are copied, so the log stays valid after the caller's buffer is gone. Null data or a
  // zero length leaves the string empty.
  if (r->data && r->length) c.data.assign(reinterpret_cast<const char*>(r->data), r->length);
  c.more = r->moreData;
  c.httpStatus = r->httpStatus;
  c.fromCache = r->fromCache;
  c.totalLength = r->totalLength;
  if (r->contentType) c.contentType = r->contentType;
  if (r->url) c.url = r->url;
  c.hasHeaders = r->headers != nullptr;
  for (const CUtilsNVList* h = r->headers; h; h = h->next) {
    // Names are joined in lower case, each closed by a semicolon, so Content-Type reads
    // "content-type;" and tests need not care about case.
    for (const char* p = h->name; p && *p; ++p) c.headerNames += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    c.headerNames += ';';
  }
  c.hasPost = r->postData != nullptr;
  return Record(c);
}

// Follow-up data carries just the request id, code, bytes and more flag; Body and Pieces use the
// id to tie it to its first delivery.
int32_t zdi_DESetContentMore(DeContext* context, DeContentMore* m) {
  dedouble::Call c = Named("SetContentMore", context);
  c.requestId = m->requestId;
  c.code = m->code;
  if (m->data && m->length) c.data.assign(reinterpret_cast<const char*>(m->data), m->length);
  c.more = m->moreData;
  return Record(c);
}

int32_t zdi_DESetEvent(DeContext* context, int32_t event, void* data) {
  dedouble::Call c = Named("SetEvent", context);
  c.event = event;
  // What data points to depends on the event, so it is read as a timer only for the timer event.
  if (event == kDeEventTimer && data) c.timer = static_cast<DeTimerEvent*>(data)->timer;
  return Record(c);
}

int32_t zdi_DEGetPageInfo(DeContext* context, void*) { return Record(Named("GetPageInfo", context)); }
int32_t zdi_DEGetFocusedControlMimeInfo(DeContext* context, void*) {
  return Record(Named("GetFocusedControlMimeInfo", context));
}
int32_t zdi_DEGetFocusedLinkInfo(DeContext* context, char16_t** outUrl) {
  *outUrl = nullptr;
  // No link is ever handed out: even with a result of 0 the URL stays null.
  return Record(Named("GetFocusedLinkInfo", context));
}
int32_t zdi_DEFreeMemory(DeContext* context, void*) { return Record(Named("FreeMemory", context)); }
int32_t zdi_DERedrawPage(DeContext* context) { return Record(Named("RedrawPage", context)); }
int32_t zdi_DEReloadPage(DeContext* context) { return Record(Named("ReloadPage", context)); }
int32_t zdi_DEHandleNavigation(DeContext* context, uint32_t direction) {
  dedouble::Call c = Named("HandleNavigation", context);
  // Direction goes into event, as the page operation and the content kind do below.
  c.event = static_cast<int32_t>(direction);
  return Record(c);
}
int32_t zdi_DECheckContentType(DeContext* context, const char* type, uint32_t length, uint32_t kind,
                               uint32_t* outClass) {
  dedouble::Call c = Named("CheckContentType", context);
  if (type) c.contentType = type;
  c.totalLength = length;
  c.event = static_cast<int32_t>(kind);
  *outClass = 0;
  // Types listed in notShown are refused with this code by default. The comparison is exact, case
  // included, and a result queued with Answer still takes precedence.
  int32_t fallback = 0;
  for (const std::string& t : dedouble::Get().notShown)
    if (type && t == type) fallback = -0x20204;
  return Record(c, fallback);
}
int32_t zdi_DEPageOperation(DeContext* context, uint32_t operation, void*) {
  dedouble::Call c = Named("PageOperation", context);
  c.event = static_cast<int32_t>(operation);
  return Record(c);
}
