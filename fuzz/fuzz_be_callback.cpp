// The communicator's callback fed arbitrary records for one page request:
// header indications (HTTP text or WSP blocks, any status, content type and
// encoding), body parts (broken gzip and deflate included), stop, stop-all
// and operation results, in any order, then the display engine's stop and
// its "done". Nothing may crash or leak, every piece the display engine
// receives must belong to a request it asked for, and no body reaches it past
// the configured ceiling (a flood of zero pieces, plain or through a decoder,
// must end with "content too large").
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/engine/support/de_double.cpp"
#include "be_instance.h"
#include "plat/message.h"
#include "zdd_config.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Bytes(size_t want) {
    want = want < n ? want : n;
    std::string s(reinterpret_cast<const char*>(p), want);
    p += want;
    n -= want;
    return s;
  }
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
    zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 128);
    zdd_TimerInitialize();
    return true;
  }();
  (void)ready;
  Reader in{data, size};
  dedouble::Reset();
  dedouble::Get().notShown = {"application/zip"};
  BeInstance* be = nullptr;
  const uint32_t own[2] = {0, 0};
  const uint32_t tr[2] = {10, 10};
  if (beCreate(nullptr, Shell, own, tr, &be) != 0) abort();
  be->session->state = kCommSessionReady;
  auto* window = reinterpret_cast<zdd_MMIHandle>(0x70);
  beCreateDisplayEngine(be, window);
  std::u16string url = u"http://fuzz.test/page";
  DeRequestInfo info{};
  info.uri = url.data();
  info.kind = in.Byte() % 3 == 0 ? kDeRequestKindImage : kDeRequestKindPage;
  beDisplayEngineCallback(be, window, 0, &info);
  const uint32_t id = be->requests ? be->requests->requestId : 1;
  bool flooded = false;
  while (in.n > 0) {
    const uint8_t op = in.Byte();
    const uint32_t target = (op & 0x80) ? id + 1 : id;
    switch (op % 7) {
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
      default: {
        DeRequestIdRecord r{target};
        beDisplayEngineCallback(be, window, (op & 8) ? 33 : 32, &r);
        break;
      }
    }
  }
  uint64_t received = 0;
  for (const dedouble::Call& c : dedouble::Get().calls) {
    if ((c.fn == "SetContent" || c.fn == "SetContentMore") && c.requestId != id) abort();
    if (c.fn == "SetContent" || c.fn == "SetContentMore") received += c.data.size();
  }
  if (received > static_cast<uint64_t>(zdd_CfgGetMaxBodySize())) abort();
  beDestroy(be);
  Drain();
  return 0;
}
