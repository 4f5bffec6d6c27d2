// What the cache saves: a 12.5 KB and a 1 KB page stored, then looked up
// and read to the end in pieces of the engine's read size, beside fetching
// the same files from nginx on loopback with the project's HTTP client
// (driven by a plain loop, without the transport's poll tick) and with curl.
// Goals: lookup and read at least 10 times faster than the client's fetch,
// a store cheaper than one fetch; both ratios are printed.
//
// A page lives in one data file, so with the product's files of 10240 bytes
// the 12.5 KB page is refused as too large (-0x20108, the cache stays as it
// was); it is timed as such, and the largest page a data file can hold is
// measured beside it.
//
//   bench_cache [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/httpc_peers.h"
#include "plat/device.h"
#include "zdd_config.h"
#include "zdd_file.h"
#include "zdd_netapi.h"
#include "zdi_cache.h"
#include "zdi_wphttp.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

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

// Seconds per GET with the project's client over one kept connection.
double fetchOurs(const std::string& url, int count) {
  WPHTTPHandle* h = nullptr;
  if (zdi_WPHTTPInitialize(nullptr, 0, nullptr, 1, &h) != 0) return -1;
  uint64_t bytes = 0;
  if (!get(h, url, 1, &bytes)) return -1;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (!get(h, url, static_cast<uint32_t>(i + 2), &bytes)) return -1;
  double s = seconds(start) / count;
  zdi_WPHTTPDeInitialize(h);
  return s;
}

// Seconds per GET with curl, one run over one kept connection, less one
// run's start-up.
double fetchCurl(const httpc::PeerDir& dir, const std::string& url, int count) {
  std::string config;
  for (int i = 0; i <= count; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  httpc::writeText(dir / "curl.conf", config);
  httpc::writeText(dir / "curl1.conf", "url = \"" + url + "\"\noutput = \"/dev/null\"\n");
  Clock::time_point start = Clock::now();
  if (!httpc::runTool({"/usr/bin/curl", "-s", "-f", "--config", (dir / "curl1.conf").string()})) return -1;
  double once = seconds(start);
  start = Clock::now();
  if (!httpc::runTool({"/usr/bin/curl", "-s", "-f", "--config", (dir / "curl.conf").string()})) return -1;
  double s = seconds(start) - once;
  return (s > 0 ? s : seconds(start)) / count;
}

struct CacheTimes {
  double store;
  double read;
};

// Seconds per store (replacing the page each time) and per lookup read to
// its end, or negative on a failure.
CacheTimes timeCache(CacheContext* c, const std::string& url, const std::string& body, int count) {
  const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n";
  CachePageInfo page{};
  page.url = const_cast<char*>(url.c_str());
  page.headers = const_cast<char*>(headers.data());
  page.headersLength = static_cast<uint32_t>(headers.size());
  page.contentLength = static_cast<uint32_t>(body.size());
  page.contentType = const_cast<char*>("text/html");
  page.maxAge = 86400;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    CacheAddHandle* h = nullptr;
    if (zdi_CacheAddHeader(c, &page, 0, &h) != kCacheOk) return {-1, -1};
    if (zdi_CacheAddContent(c, h, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()),
                            0) != kCacheOk)
      return {-1, -1};
  }
  double store = seconds(start) / count;
  std::vector<uint8_t> buffer(static_cast<size_t>(zdd_CfgGetFileReadChunkSize()));
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    CachePageInfo info{};
    CacheRetrieval* r = nullptr;
    if (zdi_CacheRetrieveHeader(c, url.c_str(), nullptr, 0, &info, &r) != kCacheOk) return {-1, -1};
    zdi_CacheFreePageInfo(c, &info);
    size_t total = 0;
    for (uint8_t more = 1; more;) {
      uint32_t got = 0;
      if (zdi_CacheRetrieveContent(c, r, buffer.data(), static_cast<int32_t>(buffer.size()), &got, &more) != kCacheOk)
        return {-1, -1};
      total += got;
    }
    if (total != body.size()) return {-1, -1};
  }
  return {store, seconds(start) / count};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  httpc::PeerDir dir("cache-bench");
  dir.mkdir("www");
  dir.mkdir("device");
  plat::SetDeviceRoot((dir / "device").string());
  zdd_FileMakeDir(0, u"\\Application Data");
  zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
  std::mt19937 rng(11);
  std::string big(12800, 0), largest(9400, 0), small(1024, 0);
  for (std::string* s : {&big, &largest, &small})
    for (char& ch : *s) ch = static_cast<char>('a' + rng() % 26);
  httpc::writeText(dir / "www/big.html", big);
  httpc::writeText(dir / "www/largest.html", largest);
  httpc::writeText(dir / "www/small.html", small);
  const uint16_t port = httpc::freePort();
  httpc::Peer nginx;
  if (!httpc::startNginx(nginx, dir, port)) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.error.c_str());
    return 1;
  }
  if (zdd_NetInitialize() != 0) return 1;
  CacheContext* c = nullptr;
  if (zdi_CacheInitialize(u"\\Application Data\\Kivo\\zCache.dat", 102400, nullptr, 0, nullptr, nullptr, &c) !=
      kCacheOk) {
    std::fprintf(stderr, "the cache did not open\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  int status = 0;
  {
    // The 12.5 KB page: fetched, and refused by the store.
    const std::string url = base + "/big.html";
    double ours = fetchOurs(url, rounds);
    double curl = fetchCurl(dir, url, rounds);
    const std::string headers = "HTTP/1.1 200 OK\r\n";
    CachePageInfo page{};
    page.url = const_cast<char*>(url.c_str());
    page.headers = const_cast<char*>(headers.data());
    page.headersLength = static_cast<uint32_t>(headers.size());
    page.contentLength = static_cast<uint32_t>(big.size());
    CacheAddHandle* h = nullptr;
    Clock::time_point start = Clock::now();
    int32_t refused = 0;
    for (int i = 0; i < rounds; ++i) refused = zdi_CacheAddHeader(c, &page, 0, &h);
    double store = seconds(start) / rounds;
    std::printf("big.html (%zu bytes): client fetch %.1f us, curl fetch %.1f us, store refused with -0x%X in %.1f us\n",
                big.size(), ours * 1e6, curl * 1e6, static_cast<unsigned>(-refused), store * 1e6);
  }
  for (auto [name, body] : {std::pair{"largest.html", &largest}, {"small.html", &small}}) {
    const std::string url = base + "/" + name;
    double ours = fetchOurs(url, rounds);
    double curl = fetchCurl(dir, url, rounds);
    CacheTimes t = timeCache(c, url, *body, rounds);
    if (ours < 0 || curl < 0 || t.store < 0) {
      std::fprintf(stderr, "%s: a run failed (client %g, curl %g, cache %g)\n", name, ours, curl, t.store);
      status = 1;
      continue;
    }
    std::printf("%s (%zu bytes): client fetch %.1f us, curl fetch %.1f us, cache store %.1f us, lookup and read %.1f us\n",
                name, body->size(), ours * 1e6, curl * 1e6, t.store * 1e6, t.read * 1e6);
    std::printf("  fetch / lookup-and-read %.1f (goal at least 10), store / fetch %.2f (goal below 1)\n", ours / t.read,
                t.store / ours);
  }
  zdi_CacheDeinitialize(c);
  return status;
}
