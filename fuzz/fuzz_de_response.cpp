// The display engine's request and response paths driven by an arbitrary
// script: each input byte picks an operation (a page fetch, a page or inline
// response with a status, headers and a body piece, a later piece, an inline
// request, a stop, the stop report, the send-held event, the application's
// next answer) and the bytes after it its arguments. After each step the
// request list must still be whole: its last pointer at its end, the next
// node to send inside it, no more slots free than configured. What the
// engine leaves in a page response after the call is the caller's and is
// freed. The built-in style sheets are in the device folder, as on a phone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_str.h"
#include "de_process.h"
#include "de_request.h"
#include "de_status.h"
#include "fuzz_sheets.h"
#include "zdi_de.h"

namespace {

// A script longer than this only repeats what shorter ones reach.
constexpr size_t kMaxSteps = 64;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text() {
    size_t n = byte() % 24;
    std::string out;
    while (n-- > 0 && !done()) {
      char c = static_cast<char>(byte());
      out += c == 0 ? 'x' : c;
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct App {
  MemContext* memory = nullptr;
  std::vector<char16_t*> pageUris;
  int32_t nextAnswer = 0;
  DeContext* de = nullptr;
  // A page request's URI block is the application's until the response;
  // an inline request's stays its list node's.
  bool listed(const char16_t* uri) const {
    for (const DeRequestNode* r = de != nullptr ? de->firstRequest : nullptr; r != nullptr; r = r->next) {
      if (r->uri == uri) return true;
    }
    return false;
  }
  static int32_t callback(void* data, zdd_MMIHandle, int32_t event, void* payload) {
    auto* self = static_cast<App*>(data);
    if (event == kDeAppEventContentDone) {
      zdi_CUtilsNVListFree(self->memory, static_cast<DeContentDone*>(payload)->headers);
      return 0;
    }
    if (event != kDeAppEventRequest) return 0;
    int32_t answer = self->nextAnswer;
    self->nextAnswer = 0;
    auto* info = static_cast<DeRequestInfo*>(payload);
    // An address the application took for itself (kDeSchemeNotFetched) stays
    // the display engine's.
    if (answer == 0 && !self->listed(info->uri)) {
      self->pageUris.push_back(info->uri);
    }
    return answer;
  }
};

constexpr uint32_t kStatuses[] = {200, 204, 206, 301, 302, 303, 307, 304, 401, 404, 407, 500};
constexpr int32_t kCodes[] = {0, 0, 0, -0x20601, kDeOutOfMemory, kDeStopped};
constexpr int32_t kAnswers[] = {0, kDeAnswerLater, kDeSchemeNotFetched, kDeAccessDenied};
constexpr const char* kHeaderNames[] = {"Location", "location", "WWW-Authenticate",
                                        "Proxy-Authenticate", "Content-Type"};

CUtilsNVList* readHeaders(Reader& in, MemContext* memory) {
  CUtilsNVList* list = nullptr;
  uint8_t count = in.byte() % 3;
  for (uint8_t i = 0; i < count; ++i) {
    auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CUtilsNVList)));
    if (node == nullptr) break;
    node->name = zdi_CUtilsStrDup(memory, kHeaderNames[in.byte() % 5]);
    node->type = kNVTypeStr;
    node->value.str = zdi_CUtilsStrDup(memory, in.text().c_str());
    node->next = list;
    list = node;
  }
  return list;
}

void checkList(const DeContext* de) {
  const DeRequestNode* last = nullptr;
  bool nextSeen = de->nextRequestToSend == nullptr;
  size_t n = 0;
  for (const DeRequestNode* r = de->firstRequest; r != nullptr; r = r->next) {
    if (++n > 10000) abort();
    if (r == de->nextRequestToSend) nextSeen = true;
    if (r->uri == nullptr || r->handles == nullptr) abort();
    last = r;
  }
  if (last != de->lastRequest || !nextSeen) abort();
  if (de->maxRequestsOut != 0 && de->requestsAvailable > de->maxRequestsOut) abort();
}

// An inline response hands back its request's own URI block, which stays
// the engine's whatever the call does with it.
void respond(DeContext* de, App& app, DeResponse& r, uint8_t* body, Reader& in, bool inlineUri) {
  r.httpStatus = kStatuses[in.byte() % 12];
  r.code = kCodes[in.byte() % 6];
  r.headers = readHeaders(in, app.memory);
  char type[] = "text/html";
  r.contentType = (in.byte() & 1) != 0 ? type : nullptr;
  r.moreData = in.byte() & 1;
  r.length = in.byte() % 16;
  r.data = r.length > 0 ? body : nullptr;
  zdi_DESetContent(de, &r);
  if (!inlineUri) zdi_CUtilsMemFree(app.memory, r.url);
  zdi_CUtilsNVListFree(app.memory, r.headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsheets::Install();
  App app;
  zdi_CUtilsMemCreate(64, 64, &app.memory);
  DeContext* de = nullptr;
  if (zdi_DEInitialize(nullptr, &App::callback, &app, app.memory, &de) != 0) abort();
  app.de = de;
  Reader in(data, size);
  uint8_t body[16] = "<html>body</htm";
  for (size_t step = 0; step < kMaxSteps && !in.done(); ++step) {
    switch (in.byte() % 9) {
      case 0: {
        std::string url = "http://a.test/" + in.text();
        std::u16string wide(url.begin(), url.end());
        DeFetchRequest request{wide.data(), nullptr, nullptr, nullptr, nullptr, 0};
        zdi_DEFetchRequest(de, &request);
        break;
      }
      case 1: {
        if (app.pageUris.empty()) break;
        DeResponse r{};
        size_t which = in.byte() % app.pageUris.size();
        r.url = app.pageUris[which];
        app.pageUris.erase(app.pageUris.begin() + static_cast<std::ptrdiff_t>(which));
        r.requestId = static_cast<uint32_t>(1 + which % 4);
        respond(de, app, r, body, in, false);
        break;
      }
      case 2: {
        DeContentMore piece{static_cast<uint32_t>(in.byte() % 5), body, in.byte() % 16u,
                            static_cast<uint8_t>(in.byte() & 1), kCodes[in.byte() % 6]};
        zdi_DESetContentMore(de, &piece);
        break;
      }
      case 3: {
        std::string url = "http://i.test/" + in.text();
        char16_t* uri = nullptr;
        zdi_CUtilsStrToWStrAlloc(app.memory, url.c_str(), &uri);
        if (uri == nullptr) break;
        if (de->displayState == kDeDisplayIdle) de->displayState = kDeDisplayShown;
        // Frames need a frame record; the other types carry no user data.
        int32_t type = in.byte() % 11;
        deAddToRequestList(type, uri, nullptr, kDeSendByList, 0, de);
        break;
      }
      case 4: {
        // Inline requests are answered only while their page is in work.
        if (de->firstRequest == nullptr || de->displayState == kDeDisplayIdle) break;
        DeResponse r{};
        r.url = de->firstRequest->uri;
        r.requestId = 100 + in.byte() % 4;
        respond(de, app, r, body, in, true);
        break;
      }
      case 5:
        zdi_DEStopRequest(de);
        break;
      case 6:
        zdi_DEStopPendingRequests(de, (in.byte() & 1) != 0 ? kDeStopped : -0x20601);
        break;
      case 7:
        zdi_DESetEvent(de, kDeEventSendHeld, nullptr);
        break;
      default:
        app.nextAnswer = kAnswers[in.byte() % 4];
        break;
    }
    checkList(de);
  }
  zdi_DEDeinitialize(de);
  for (char16_t* uri : app.pageUris) zdi_CUtilsMemFree(app.memory, uri);
  zdi_CUtilsMemDestroy(app.memory);
  return 0;
}
