// The engine's own work per answer: a recorded nginx answer (its head and a
// 12.5 KB gzip body in 1 KB parts) fed to the communicator callback with the
// display-engine double as receiver, against a bare zlib inflate of the same
// body in the same run. Printed beside: the same with the cache storing the
// page, and a cached page served through the 1130 continuations against the
// same page fetched from nginx on 127.0.0.1 through the transport task.
// Goal: the engine's work per answer is at most twice the bare inflate.
//
//   bench_engine [answers]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>

#include "../tests/engine/support/de_double.cpp"
#include "../tests/support/be_pump.h"
#include "../tests/support/httpc_peers.h"
#include "../tests/support/transport_harness.h"
#include "be_instance.h"
#include "plat/device.h"
#include "zdd_file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBodySize = 12800;
constexpr size_t kPart = 1024;
// Header lines only: the status travels apart, in CommHeaderInfo.httpStatus. Content-Encoding has
// to agree with what Gzip() makes, since the body is sent packed and main expects the decoded text
// back.
constexpr char kHead[] =
    "Server: nginx/1.18.0\r\nDate: Thu, 17 Dec 2026 03:00:00 GMT\r\nContent-Type: text/html\r\n"
    "Last-Modified: Thu, 17 Dec 2026 02:00:00 GMT\r\nConnection: keep-alive\r\nETag: W/\"6380-3200\"\r\n"
    "Cache-Control: max-age=600\r\nContent-Encoding: gzip\r\n";

// Adds numbered lines until the size is reached, then cuts to exactly kBodySize, so the last line
// may stop in the middle of a tag. The text is the same on every run.
std::string Text() {
  std::string s;
  for (int i = 0; s.size() < kBodySize; ++i) s += "<p>line " + std::to_string(i) + " of the deck</p>\n";
  s.resize(kBodySize);
  return s;
}

// Window bits 31 are 15 for the largest window plus 16 for a gzip wrapper. deflateBound sizes the
// buffer for the worst case, so one deflate call with Z_FINISH can write the whole stream;
// total_out then trims the unused tail.
std::string Gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

double BareInflate(const std::string& packed) {
  const auto t0 = Clock::now();
  z_stream z{};
  // 47 is 15 plus 32, which makes zlib detect a gzip or zlib header by itself. Set-up and
  // inflateEnd are both inside the timed span.
  inflateInit2(&z, 47);
  uint8_t out[2048];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  // Each pass overwrites the same 2 KB, as the output is not wanted: 12,800 decoded bytes take at
  // least seven passes. The loop leaves on Z_STREAM_END and equally on an error code.
  while (rc == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Bench {
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x81);
  // A deque, because push_back leaves the earlier strings where they are: info.uri points into an
  // element, and a vector would move its strings when it grows.
  std::deque<std::u16string> urls;

  bool Pump(const std::function<bool()>& done) { return bepump::pumpEngine(be, done, 20000, 5); }
  // Looks through all calls recorded since the last dedouble::Reset(), so reset before each Send;
  // otherwise the end of the previous answer would satisfy the wait at once. A call with a nonzero
  // code also counts as an end.
  bool Ended() const {
    for (const dedouble::Call& c : dedouble::Get().calls)
      if ((c.fn == "SetContent" || c.fn == "SetContentMore") && (c.more == 0 || c.code)) return true;
    return false;
  }
  uint32_t Send(const std::u16string& url) {
    urls.push_back(url);
    DeRequestInfo info{};
    info.uri = urls.back().data();
    beDisplayEngineCallback(be, window, 0, &info);
    uint32_t id = 0;
    // Walks to the tail and keeps the last id, which relies on a new request being linked at the
    // end of the list. An empty list gives 0.
    for (BeRequest* r = be->requests; r; r = r->next) id = r->requestId;
    return id;
  }
  void Done(uint32_t id) {
    DeRequestIdRecord done{id};
    beDisplayEngineCallback(be, window, kDeAppEventContentDone, &done);
  }
};

// Seconds spent in the callback for one answer.
double FeedAnswer(Bench& b, const std::string& packed) {
  dedouble::Reset();
  const uint32_t id = b.Send(u"http://bench.test/page.html");
  // The clock starts after Send, so issuing the request is not counted, while the closing Done is.
  const auto t0 = Clock::now();
  CommHeaderInfo h{};
  h.requestId = id;
  h.headerLength = sizeof kHead - 1;
  h.httpStatus = 200;
  h.contentType = "text/html";
  h.headers = reinterpret_cast<const uint8_t*>(kHead);
  beCommunicatorCallback(b.be, kCommCbHeader, &h);
  for (size_t at = 0; at < packed.size(); at += kPart) {
    const size_t n = std::min(kPart, packed.size() - at);
    // The third field says whether more follows: 2,500 bytes would go as 1,024, 1,024 and 452 with
    // flags 1, 1, 0. An exact multiple of kPart still ends with 0 on its last full part.
    CommBodyInfo body{id, static_cast<uint32_t>(n), static_cast<uint8_t>(at + n < packed.size()),
                      reinterpret_cast<const uint8_t*>(packed.data() + at)};
    beCommunicatorCallback(b.be, kCommCbBody, &body);
  }
  b.Done(id);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int answers = argc > 1 ? std::atoi(argv[1]) : 2000;
  httpc::PeerDir dir("benchbe");
  plat::SetDeviceRoot(dir.mkdir("device").string());
  zdd_FileMakeDir(0, u"\\Application Data");
  zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
  trtest::Harness harness;
  const std::string text = Text();
  const std::string packed = Gzip(text);

  Bench b;
  const uint32_t own[2] = {0, 0};
  const uint32_t tr[2] = {10, 10};
  if (beCreate(nullptr, nullptr, own, tr, &b.be) != 0 || beCreateDisplayEngine(b.be, b.window) != 0) return 1;
  ProxyRecord direct{};
  direct.mode = PROXY_MODE_NONE;
  beSetProxy(b.be, &direct);
  b.Pump([&] { return b.be->session->state == kCommSessionReady; });

  double engine = 0, bare = 0;
  // The two measurements alternate, so a slow spell of the machine weighs on both sides of the
  // ratio. The discard falls outside both clocks.
  for (int i = 0; i < answers; ++i) {
    engine += FeedAnswer(b, packed);
    bare += BareInflate(packed);
    if (i % 64 == 0) harness.discard(0);
  }
  // FeedAnswer resets the double each time, so this checks the last answer only. A difference is
  // reported but does not stop the run.
  if (dedouble::Body(dedouble::Of("SetContent").at(0).requestId) != text) std::fprintf(stderr, "body differs\n");
  std::printf("answer of %zu gzip bytes (%zu decoded) in %zu-byte parts, %d answers\n", packed.size(), text.size(),
              kPart, answers);
  std::printf("  engine callback   %8.2f us per answer\n", engine / answers * 1e6);
  std::printf("  bare zlib inflate %8.2f us per answer   ratio %.2f (goal <= 2)\n", bare / answers * 1e6,
              engine / bare);

  // Turned on only now, so that the figures above contain no storing.
  beInitStore(b.be, kBeStoreCache);
  double stored = 0;
  for (int i = 0; i < answers; ++i) stored += FeedAnswer(b, packed);
  std::printf("  storing in cache  %8.2f us per answer\n", stored / answers * 1e6);

  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  if (!httpc::startNginx(nginx, dir, port)) {
    std::printf("  nginx did not start: no served-from-cache comparison\n");
  } else {
    // A data file of the cache holds 10 KiB: the page compared is smaller.
    httpc::writeText(dir / "www/page.html", text.substr(0, 8000));
    const std::string u = "http://127.0.0.1:" + std::to_string(port) + "/page.html";
    const std::u16string url(u.begin(), u.end());
    // A twentieth of the answers, but at least one: 2,000 gives 100 rounds, 10 gives 1.
    const int rounds = std::max(1, answers / 20);
    double network = 0, cached = 0;
    for (int i = 0; i < rounds; ++i) {
      // The order matters: with the cache emptied, the first Send has to go to nginx and leaves
      // the page stored for the second Send of the same URL.
      zdi_CacheClear(b.be->cache, kCacheKindGeneral);
      dedouble::Reset();
      auto t0 = Clock::now();
      uint32_t id = b.Send(url);
      b.Pump([&] { return b.Ended(); });
      // Here the time includes Send and the pumping but not Done, unlike in FeedAnswer.
      network += std::chrono::duration<double>(Clock::now() - t0).count();
      b.Done(id);
      dedouble::Reset();
      t0 = Clock::now();
      id = b.Send(url);
      // Ids from kBeCacheIdFirst up mark requests answered from the cache. A lower one means this
      // round's cached time was really a fetch.
      if (id < kBeCacheIdFirst) std::fprintf(stderr, "the page was not stored\n");
      b.Pump([&] { return b.Ended(); });
      cached += std::chrono::duration<double>(Clock::now() - t0).count();
      b.Done(id);
    }
    std::printf("  page from nginx   %8.2f us per page (%d pages)\n", network / rounds * 1e6, rounds);
    std::printf("  page from cache   %8.2f us per page through 1130\n", cached / rounds * 1e6);
  }
  // The engine goes first, while the harness and the device directory, both locals of main, still
  // exist.
  beDestroy(b.be);
  harness.discard(50);
  return 0;
}
