// Requests per second and MB/s of the HTTP client on loopback against nginx, side by side with
// curl fetching the same URLs over one kept connection. The client is driven by a plain loop
// (send, poll until the response is complete, delete), without the transport's poll tick.
//
//   bench_http [requests of 1 KB] [10 MB bodies]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "../tests/support/httpc_peers.h"
#include "zdd_netapi.h"
#include "zdi_wphttp.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One GET to its end; the body bytes are counted, not kept. False on any failure.
bool get(WPHTTPHandle* h, const std::string& url, uint32_t id, uint64_t* bytes) {
  WPHTTPRequestDesc d{url.c_str(), 0, id, kWPHTTPGet, kWPHTTPKindNone};
  if (zdi_WPHTTPCreateTransaction(h, &d) != 0) return false;
  uint32_t sendId = 0;
  int32_t st = zdi_WPHTTPSendData(h, &sendId);
  bool ok = st == 0 || st == kWPHTTPInProgress;
  while (ok) {
    WPHTTPResponsePart part{};
    st = zdi_WPHTTPDataPoll(h, &part);
    *bytes += part.bodyLength;
    zdi_WPHTTPFreePart(h, &part);
    if (st == 0 || st == kWPHTTPDoneMorePending) break;
    ok = st == kWPHTTPMoreBody || st == kWPHTTPNeedMore || st == kWPHTTPInProgress;
  }
  zdi_WPHTTPDeleteTransaction(h, id);
  return ok;
}

// Seconds the client takes for `count` GETs of the URL, or a negative number on failure.
double ours(const std::string& url, int count, uint64_t* bytes) {
  WPHTTPHandle* h = nullptr;
  if (zdi_WPHTTPInitialize(nullptr, 0, nullptr, 1, &h) != 0) return -1;
  // One warm-up request opens the connection.
  uint64_t warm = 0;
  if (!get(h, url, 1, &warm)) return -1;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!get(h, url, static_cast<uint32_t>(i + 2), bytes)) {
      zdi_WPHTTPDeInitialize(h);
      return -1;
    }
  }
  double s = seconds(start);
  zdi_WPHTTPDeInitialize(h);
  return s;
}

// Seconds curl takes for the same GETs in one run (one kept connection), after one warm-up
// request; negative when curl fails.
double curl(const httpc::PeerDir& dir, const std::string& url, int count) {
  std::string config;
  for (int i = 0; i <= count; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  httpc::writeText(dir / "curl.conf", config);
  httpc::writeText(dir / "curl1.conf", "url = \"" + url + "\"\noutput = \"/dev/null\"\n");
  Clock::time_point start = Clock::now();
  if (!httpc::runTool({"/usr/bin/curl", "-s", "-f", "--config", (dir / "curl1.conf").string()})) return -1;
  double once = seconds(start);
  start = Clock::now();
  if (!httpc::runTool({"/usr/bin/curl", "-s", "-f", "--config", (dir / "curl.conf").string()})) return -1;
  // The single run's cost (start-up and one request) is taken off.
  double s = seconds(start) - once;
  return s > 0 ? s : seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 10;
  httpc::PeerDir dir("httpc-bench");
  dir.mkdir("www");
  std::mt19937 rng(7);
  std::string kb(1024, 0), mb10(10u << 20, 0);
  for (char& c : kb) c = static_cast<char>(rng());
  for (char& c : mb10) c = static_cast<char>(rng());
  httpc::writeText(dir / "www/1k.bin", kb);
  httpc::writeText(dir / "www/10m.bin", mb10);
  const uint16_t port = httpc::freePort();
  httpc::Peer nginx;
  if (!httpc::startNginx(nginx, dir, port)) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.error.c_str());
    return 1;
  }
  if (zdd_NetInitialize() != 0) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  uint64_t bytes = 0;
  double tOurs = ours(base + "/1k.bin", small, &bytes);
  double tCurl = curl(dir, base + "/1k.bin", small);
  if (tOurs < 0 || tCurl < 0) {
    std::fprintf(stderr, "1 KB requests failed (client %.3f s, curl %.3f s)\n", tOurs, tCurl);
    return 1;
  }
  const double rOurs = small / tOurs, rCurl = small / tCurl;
  std::printf("1 KB keep-alive GETs x %d: client %.0f requests/s, curl %.0f requests/s, ratio %.2f\n", small, rOurs,
              rCurl, rOurs / rCurl);

  bytes = 0;
  tOurs = ours(base + "/10m.bin", large, &bytes);
  tCurl = curl(dir, base + "/10m.bin", large);
  if (tOurs < 0 || tCurl < 0 || bytes != static_cast<uint64_t>(large) * mb10.size()) {
    std::fprintf(stderr, "10 MB bodies failed (client %.3f s, %llu bytes; curl %.3f s)\n", tOurs,
                 static_cast<unsigned long long>(bytes), tCurl);
    return 1;
  }
  const double mOurs = large * 10.0 / tOurs, mCurl = large * 10.0 / tCurl;
  std::printf("10 MB bodies x %d: client %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", large, mOurs, mCurl, mOurs / mCurl);
  return 0;
}
