// The communicator's callback fed arbitrary records for one page request:
// header indications (HTTP text or WSP blocks, any status, content type and
// encoding), body parts (broken gzip and deflate included), stop, stop-all
// and operation results, in any order, then the display engine's stop and
// its "done". Nothing may crash or leak, every piece the display engine
// receives must belong to a request it asked for, and no body reaches it past
// the configured ceiling (a flood of zero pieces, plain or through a decoder,
// must end with "content too large").
//
// The engine has its cache and cookie store, so a response is stored, a second request of the
// page is served from the cache or revalidated (and a 304 answers it), the expiry is read from
// the headers and Set-Cookie is kept; a page's http-equiv record (display-engine event 35) goes
// to the same stores. A local page ("file:" of a file the input writes into the device) is read
// piece by piece through the engine's own events, which an op delivers as the loop would. Both
// stores are emptied before each input, so every input starts alike.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>
#include <list>
#include <map>
#include <string>

#include "../tests/engine/support/de_double.cpp"
#include "be_de_interface.h"
#include "be_instance.h"
#include "plat/device.h"
#include "plat/message.h"
#include "zdd_config.h"
#include "zdd_file.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"
#include "fuzz_reader.h"

namespace {


const char* const kTypes[] = {"text/html", "text/vnd.wap.wml", "application/zip", "", nullptr};
const char* const kHeads[] = {
    "Content-Encoding: gzip\r\n", "Content-Encoding: deflate\r\nCache-Control: max-age=60\r\n",
    "Set-Cookie: a=b; path=/\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "ETag: \"x\"\r\n", ""};

void Drain() {
  plat::Msg m;
  while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (m.message != zdd_EventMessage) continue;
    zdd_Event ev{};
    if (zdd_QueueTakeRecord(m.lParam, &ev) == 0) zdd_QueueFreePayload(&ev);
  }
}

int32_t Shell(void*, zdd_MMIHandle, int32_t event, void*) { return event == kBeAppContentForShell ? 0 : 0; }

// The engine's own events (cached pieces, file pieces) are taken from the queue and handled as
// the loop does; the rest is dropped. A bounded number, so a piece that posts the next ends.
void TurnLoop(BeInstance* be) {
  plat::Msg m;
  for (int turns = 0; turns < 64 && plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE); ++turns) {
    if (m.message != zdd_EventMessage) continue;
    zdd_Event ev{};
    if (zdd_QueueTakeRecord(m.lParam, &ev) != 0) continue;
    const uint32_t code = ev.eventId;
    zdd_QueueFreePayload(&ev);
    if (code == kBeEventCachedContent || code == kBeEventCachedAppContent || code == kBeEventFilePiece)
      beHandleEvent(be, code, nullptr);
  }
}

// Every request the engine holds, as the display engine may be answered for it.
void NoteRequests(const BeInstance* be, std::set<uint32_t>* ids, uint32_t* newest) {
  for (const BeRequest* r = be->requests; r; r = r->next) {
    if (ids->insert(r->requestId).second) *newest = r->requestId;
  }
}

std::string HostPath(const char* devicePath) {
  std::string host;
  return plat::MapDevicePath(devicePath, &host) ? host : std::string();
}

const char* const kEquivNames[] = {"Cache-Control", "Pragma", "Expires", "Set-Cookie", "Refresh", "Content-Type",
                                   "X-Other"};
const char* const kEquivValues[] = {"max-age=120", "no-cache", "must-revalidate", "Sun, 06 Nov 2033 08:49:37 GMT",
                                    "0", "c=d; path=/", ""};
const char* const kFileExtensions[] = {"html", "wml", "txt", "gif", "zip", "xhtml"};

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
    zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 128);
    zdd_TimerInitialize();
    // The folder of the engine's stores, as the device's set-up makes it.
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    return true;
  }();
  (void)ready;
  Reader in{data, size};
  dedouble::Reset();
  dedouble::Get().notShown = {"application/zip"};
  std::error_code ec;
  for (const char* store : {"\\Application Data\\Kivo\\zCache.dat", "\\Application Data\\Kivo\\zCookie.dat"}) {
    const std::string host = HostPath(store);
    if (!host.empty()) std::filesystem::remove(host, ec);
  }
  BeInstance* be = nullptr;
  const uint32_t own[2] = {0, 0};
  const uint32_t tr[2] = {10, 10};
  if (beCreate(nullptr, Shell, own, tr, &be) != 0) abort();
  if (beInitStore(be, kBeStoreCache) != 0 || beInitStore(be, kBeStoreCookies) != 0 || !be->cache || !be->cookies)
    abort();
  be->session->state = kCommSessionReady;
  auto* window = reinterpret_cast<zdd_MMIHandle>(0x70);
  beCreateDisplayEngine(be, window);
  std::u16string url = u"http://fuzz.test/page";
  DeRequestInfo info{};
  info.uri = url.data();
  info.kind = in.Byte() % 3 == 0 ? kDeRequestKindImage : kDeRequestKindPage;
  beDisplayEngineCallback(be, window, 0, &info);
  std::list<std::u16string> addresses;
  std::set<uint32_t> asked;
  uint32_t id = 1;
  NoteRequests(be, &asked, &id);
  bool flooded = false;
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    const uint32_t target = (op & 0x80) ? id + 1 : id;
    switch (op % 11) {
      case 0: {
        std::string head = kHeads[in.Byte() % 5];
        const uint8_t wsp = in.Byte() & 1;
        if (wsp) head = in.Bytes(in.Byte());
        else head += in.Bytes(in.Byte());
        CommHeaderInfo h{};
        h.requestId = target;
        h.headerLength = static_cast<uint32_t>(head.size());
        h.contentLength = in.Byte() * 97u;
        static const uint32_t kStatus[] = {200, 304, 404, 302, 206, 500};
        h.httpStatus = kStatus[in.Byte() % 6];
        h.wspEncoded = wsp;
        h.contentType = kTypes[in.Byte() % 5];
        h.headers = reinterpret_cast<const uint8_t*>(head.data());
        h.url = url.c_str();
        beCommunicatorCallback(be, kCommCbHeader, &h);
        break;
      }
      case 1:
      case 2: {
        if ((op & 0x40) && !flooded) {
          // One flood an input: zero pieces until the ceiling is passed.
          flooded = true;
          static const std::string zeros(64 * 1024, '\0');
          const uint64_t pieces = static_cast<uint64_t>(zdd_CfgGetMaxBodySize()) / zeros.size() + 2;
          for (uint64_t i = 0; i < pieces; ++i) {
            CommBodyInfo b{target, static_cast<uint32_t>(zeros.size()), 1,
                           reinterpret_cast<const uint8_t*>(zeros.data())};
            beCommunicatorCallback(be, kCommCbBody, &b);
          }
          break;
        }
        std::string part = in.Bytes(in.Byte() * 4u);
        CommBodyInfo b{target, static_cast<uint32_t>(part.size()), static_cast<uint8_t>(in.Byte() & 1),
                       reinterpret_cast<const uint8_t*>(part.data())};
        beCommunicatorCallback(be, kCommCbBody, &b);
        break;
      }
      case 3: {
        CommStopInfo s{target, (in.Byte() & 1) ? 0 : -0x90114};
        beCommunicatorCallback(be, (op & 8) ? kCommCbStopAll : kCommCbStop, &s);
        break;
      }
      case 4: {
        CommResultInfo r{static_cast<uint32_t>(in.Byte() % 6), target, -static_cast<int32_t>(in.Byte())};
        beCommunicatorCallback(be, kCommCbResult, &r);
        break;
      }
      case 5: beDisplayEngineCallback(be, window, 31, nullptr); break;
      case 7: {
        // The page (or another) asked for again: from the cache, revalidated, or fetched anew.
        const uint8_t flags = in.Byte();
        DeRequestInfo again{};
        // The display engine keeps a request's address until the request ends.
        addresses.push_back((flags & 1) ? u"http://fuzz.test/other" : url);
        again.uri = addresses.back().data();
        again.kind = (flags & 2) ? kDeRequestKindImage : kDeRequestKindPage;
        again.reload = (flags & 4) ? 1 : 0;
        beDisplayEngineCallback(be, window, 0, &again);
        NoteRequests(be, &asked, &id);
        break;
      }
      case 8: {
        // An http-equiv record of the page: a name of the stores' own or another, a value of the
        // table's or the input's.
        const uint8_t pick = in.Byte();
        std::u16string name = Widen(kEquivNames[(pick & 0x3f) % 7]);
        std::u16string value = (pick & 0x80) ? Widen(in.Bytes(in.Byte() % 64)) : Widen(kEquivValues[((pick & 0x3f) / 7) % 7]);
        std::string post = (pick & 0x40) ? in.Bytes(in.Byte() % 16) : std::string();
        DeHttpEquivRecord r{name.data(), value.data(), url.data(),
                            post.empty() ? nullptr : reinterpret_cast<uint8_t*>(post.data()),
                            static_cast<uint32_t>(post.size()), target};
        beDisplayEngineCallback(be, window, 35, &r);
        break;
      }
      case 9: TurnLoop(be); break;
      case 10: {
        // A local page written into the device, asked for by the user or by a remote page.
        const uint8_t flags = in.Byte();
        const char* ext = kFileExtensions[flags % 6];
        const std::string device = std::string("\\My Documents\\page.") + ext;
        std::filesystem::create_directories(plat::DeviceRoot() + "/My Documents", ec);
        const std::string host = HostPath(device.c_str());
        const std::string bytes = in.Bytes(in.Byte() * 8u);
        if (std::FILE* f = host.empty() ? nullptr : std::fopen(host.c_str(), "wb")) {
          std::fwrite(bytes.data(), 1, bytes.size(), f);
          std::fclose(f);
        }
        addresses.push_back(u"file://" + Widen(device));
        DeRequestInfo local{};
        local.uri = addresses.back().data();
        local.kind = (flags & 0x20) ? kDeRequestKindImage : kDeRequestKindPage;
        be->shellNavigating = (flags & 0x10) ? 1 : 0;
        beDisplayEngineCallback(be, window, 0, &local);
        be->shellNavigating = 0;
        NoteRequests(be, &asked, &id);
        TurnLoop(be);
        break;
      }
      default: {
        DeRequestIdRecord r{target};
        beDisplayEngineCallback(be, window, (op & 8) ? 33 : 32, &r);
        break;
      }
    }
  }
  std::map<uint32_t, uint64_t> received;
  for (const dedouble::Call& c : dedouble::Get().calls) {
    if (c.fn != "SetContent" && c.fn != "SetContentMore") continue;
    if (!asked.count(c.requestId)) abort();
    received[c.requestId] += c.data.size();
  }
  for (const auto& [request, bytes] : received)
    if (bytes > static_cast<uint64_t>(zdd_CfgGetMaxBodySize())) abort();
  beDestroy(be);
  Drain();
  return 0;
}
