// Requests per second and MB/s through the whole fetch path (communicator, transport task with
// its 50 ms poll tick, HTTP client, nginx on 127.0.0.1), beside curl against the same server and
// beside the HTTP client driven in a tight loop without the tick, so the tick's share shows.
//
//   bench_transport [small requests] [large requests]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "../tests/support/be_proxy_stand_in.h"
#include "../tests/support/httpc_driver.h"
#include "../tests/support/httpc_peers.h"
#include "../tests/support/transport_harness.h"
#include "plat/device.h"

namespace {

// The size of each served file and also the exact body length that the two in-process runs demand
// of every reply.
constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 4 * 1024 * 1024;

// Wall-clock seconds of one whole run, or -1 if it reported failure; report() turns any negative
// time into a "failed" line instead of a rate.
double seconds(const std::function<bool()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* path, const char* what, int count, size_t size, double s) {
  if (s < 0) {
    std::printf("%-22s %-6s failed\n", path, what);
    return;
  }
  // MB here is 10^6 bytes, not 2^20: 10 replies of 4194304 bytes in 2 s print as 5.0 requests/s
  // and 20.97 MB/s.
  std::printf("%-22s %-6s %5d x %8zu bytes: %8.1f requests/s %8.2f MB/s\n", path, what, count, size, count / s,
              count * static_cast<double>(size) / s / 1e6);
}

// The measured time includes starting the shell and the curl process; success is judged by the
// exit status alone, as the bodies are discarded.
bool curl(const std::string& url, int count) {
  // One curl process for all requests, so it keeps its connection as the others do.
  std::string cmd = "curl -s";
  for (int i = 0; i < count; ++i) cmd += " " + url;
  cmd += " > /dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int smallCount = argc > 1 ? std::atoi(argv[1]) : 100;
  const int largeCount = argc > 2 ? std::atoi(argv[2]) : 10;

  httpc::PeerDir dir("benchtr");
  zdd_NetInitialize();
  plat::SetDeviceRoot(dir.mkdir("device").string());
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  if (!httpc::startNginx(nginx, dir, port)) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  httpc::writeText(dir / "www/small.bin", std::string(kSmall, 's'));
  httpc::writeText(dir / "www/large.bin", std::string(kLarge, 'l'));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  report("curl", "small", smallCount, kSmall, seconds([&] { return curl(base + "/small.bin", smallCount); }));
  report("curl", "large", largeCount, kLarge, seconds([&] { return curl(base + "/large.bin", largeCount); }));

  {
    httpc::Driver d;
    // Captured by reference and shared by both runs below, so no request id repeats on this
    // driver: with the default counts the small run uses 1 to 100 and the large one 101 to 110.
    uint32_t id = 0;
    auto run = [&](const std::string& url, int count, size_t size) {
      for (int i = 0; i < count; ++i) {
        const httpc::Response r = d.fetch(url, ++id, kWPHTTPGet, "", 0);
        // One body of the wrong length ends the run as failed, so a rate is printed only when
        // every reply had its full size.
        if (r.body.size() != size) return false;
      }
      return true;
    };
    report("http client, no tick", "small", smallCount, kSmall, seconds([&] { return run(base + "/small.bin", smallCount, kSmall); }));
    report("http client, no tick", "large", largeCount, kLarge, seconds([&] { return run(base + "/large.bin", largeCount, kLarge); }));
  }

  {
    // The driver above is destroyed before this harness is built, so the two clients never exist
    // side by side.
    trtest::Harness h;
    h.client.record = false;
    if (!h.bringUp(trtest::Profile(3, "", 0))) {
      std::fprintf(stderr, "the transport did not come up\n");
      return 1;
    }
    auto run = [&](const std::string& path, int count, size_t size) {
      // Widens byte by byte, which is enough because these URLs are pure ASCII.
      const std::u16string url(path.begin(), path.end());
      for (int i = 0; i < count; ++i) {
        // Dropped before each request, so the bodies of earlier replies, 4 MB each in the large
        // run, do not pile up.
        h.client.bodies.clear();
        const uint32_t id = h.fetch(url);
        bool done = false;
        h.client.record = true;
        // Requests go strictly one at a time: the next is issued only once this id has finished,
        // and a pump that gives up fails the whole run.
        if (!h.pump([&] { return (done = h.client.finished(id)); }, 120000)) return false;
        h.client.calls.clear();
        if (h.client.bodies[id].size() != size) return false;
      }
      return true;
    };
    report("whole path", "small", smallCount, kSmall, seconds([&] { return run(base + "/small.bin", smallCount, kSmall); }));
    report("whole path", "large", largeCount, kLarge, seconds([&] { return run(base + "/large.bin", largeCount, kLarge); }));
  }
  nginx.stop();
  return 0;
}
