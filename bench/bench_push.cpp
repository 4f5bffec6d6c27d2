// Pushes from the spool into the message store: what each push costs the push listener's
// read loop (take the oldest from the router, decode it, store it as an inbox message,
// confirm it to the router), at 1, 100 and 1,000 pushes waiting when the loop starts. The
// pushes are SI and SL, text and WBXML in turn, each in its own type's queue as the router
// leaves them, so the loop reads four queues oldest first. Each case stores 1,000 pushes
// in a fresh device, in loops that each start with its number waiting, so every case
// stores and logs as much. The cost per push should not grow with the number waiting:
// the goal is within 1.5x from the smallest to the largest.
//
//   bench_push [rounds]    (the best of the rounds is taken; default 3)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msgstore.h"
#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "tavrel.h"

using namespace plat;

namespace {

using Clock = std::chrono::steady_clock;

struct Type {
  const char* name;
  const char16_t* wide;
  const char16_t* parameter;
};
constexpr Type kTypes[] = {
    {"text/vnd.wap.si", u"text/vnd.wap.si", u"WAPTXTSI"},
    {"text/vnd.wap.sl", u"text/vnd.wap.sl", u"WAPTXTSL"},
    {"application/vnd.wap.sic", u"application/vnd.wap.sic", u"WAPAPPSI"},
    {"application/vnd.wap.slc", u"application/vnd.wap.slc", u"WAPAPPSL"},
};

// The i-th push of the bench, of type i % 4, with an address of its own.
std::string Body(int i) {
  const std::string host = "p" + std::to_string(i) + ".test/";
  const std::string text = "push number " + std::to_string(i);
  switch (i % 4) {
    case 0:
      return "<?xml version=\"1.0\"?><si><indication href=\"http://" + host + "\">" + text + "</indication></si>";
    case 1:
      return "<?xml version=\"1.0\"?><sl href=\"http://" + host + "\"/>";
    case 2:
      return std::string("\x02\x05\x6a\x00\x45\xc6\x0c\x03", 8) + host + std::string("\x00\x01\x03", 3) + text +
             std::string("\x00\x01\x01", 3);
    default:
      return std::string("\x02\x06\x6a\x00\x85\x09\x03", 7) + host + std::string("\x00\x06\x01", 3);
  }
}

// A fresh device with the four types registered and the store made.
std::string FreshDevice() {
  char root[] = "/tmp/kivo_bench_push_XXXXXX";
  if (!mkdtemp(root)) return {};
  SetDeviceRoot(root);
  RegistryReset();
  MessagingReset();
  for (const Type& t : kTypes) PushRouterRegisterClient(t.wide, u"", u"\\windows\\Tavrel.exe", t.parameter);
  MsgStoreSession warm{};
  MsgStore_Open(&warm);
  MsgStore_Close(&warm);
  return root;
}

// Microseconds per push when the read loop starts with `count` pushes waiting, over
// kPushesPerCase pushes in a fresh device (so every case stores as many and logs as
// much); a negative number when not every push was stored.
constexpr int kPushesPerCase = 1000;

double PerPush(int count) {
  const std::string root = FreshDevice();
  if (root.empty()) return -1;
  std::vector<TavrelQueue> queues;
  for (const Type& t : kTypes) {
    TavrelQueue q{t.wide};
    if (PushRouterOpen(t.wide, u"", &q.router, &q.event) < 0) return -1;
    queues.push_back(q);
  }
  Clock::duration spent{};
  int stored = 0;
  for (int done = 0; done < kPushesPerCase; done += count) {
    for (int i = 0; i < count; ++i)
      if (PushRouterEnqueue(kTypes[(done + i) % 4].name, "", Body(done + i)) != S_OK) return -1;
    const auto start = Clock::now();
    const int32_t handled = Tavrel_ReadWaiting(queues.data(), queues.size());
    spent += Clock::now() - start;
    if (handled != count) {
      std::fprintf(stderr, "%d of %d pushes handled\n", handled, count);
      return -1;
    }
    stored += handled;
  }
  for (TavrelQueue& q : queues) PushRouterClose(q.router);
  MessagingReset();
  RegistryReset();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return std::chrono::duration<double, std::micro>(spent).count() / stored;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  const int counts[] = {1, 100, 1000};
  double best[3] = {1e300, 1e300, 1e300};
  for (int round = 0; round <= rounds; ++round)
    for (int k = 0; k < 3; ++k) {
      const double us = PerPush(counts[k]);
      if (us < 0) return 1;
      if (round > 0 && us < best[k]) best[k] = us;  // the first round warms up
    }
  std::printf("pushes waiting   microseconds per push (best of %d)   pushes per second\n", rounds);
  for (int k = 0; k < 3; ++k) std::printf("%6d           %10.1f                        %10.0f\n", counts[k], best[k], 1e6 / best[k]);
  const double low = std::min({best[0], best[1], best[2]}), high = std::max({best[0], best[1], best[2]});
  std::printf("1,000 / 1: %.2fx; largest / smallest: %.2fx (goal: within 1.5x)\n", best[2] / best[0], high / low);
  return 0;
}
