// The push listener's read loop over the router's spool: pushes put into the spool under the
// listener's content types and taken by the listener, a spool file that the router did not write
// (damaged, cut, or left claimed by a reader that is gone), and the program's own WinMain run,
// whose idle waits pass on the virtual clock.
//
// The first byte picks the run: bits 0-1 the way in (0 the read loop over the queues, 1 a spool
// file of the input's bytes, 2 WinMain, 3 a spool file and queued pushes together), bits 2-3 the
// command line WinMain is started with, bit 4 whether every type is registered to the listener
// (so one run reads all four queues), bit 7 whether the registry names the browser. The rest is
// up to four records: a type byte, a two-byte length and that many body bytes (for a spool
// file, the first record's bytes are the file and its type byte also picks its name).
//
// After each run: every push queued was handled or one was kept for a later run (the count the
// loop answers says which), the inbox holds no more messages than pushes were handled, and the
// spool is empty once what was kept is taken out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plat/clock.h"
#include "plat/device.h"
#include "plat/localmem.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "plat/sound.h"
#include "plat/sync.h"
#include "tavrel.h"
#include "tavrel_inbox.h"

// plat::WaitForSingleObject as the listener calls it, linked with --wrap: a wait that would time
// out does at once, and its time passes on the virtual clock, so an idle run ends without sleeping.
extern "C" std::uint32_t __real__ZN4plat19WaitForSingleObjectEPNS_12KernelObjectEj(plat::HANDLE, std::uint32_t);
extern "C" std::uint32_t __wrap__ZN4plat19WaitForSingleObjectEPNS_12KernelObjectEj(plat::HANDLE object,
                                                                                  std::uint32_t ms) {
  const std::uint32_t got = __real__ZN4plat19WaitForSingleObjectEPNS_12KernelObjectEj(object, 0);
  if (got == plat::WAIT_TIMEOUT && ms != plat::INFINITE) plat::VirtualClockAdvance(ms);
  return got;
}

namespace {

// The listener's four types, as it is started for them.
const char* const kTypes[] = {"application/vnd.wap.sic", "application/vnd.wap.slc", "text/vnd.wap.si",
                              "text/vnd.wap.sl"};
const char16_t* const kTypes16[] = {u"application/vnd.wap.sic", u"application/vnd.wap.slc", u"text/vnd.wap.si",
                                    u"text/vnd.wap.sl"};
const char16_t* const kParameters[] = {u"WAPAPPSI", u"WAPAPPSL", u"WAPTXTSI", u"WAPTXTSL"};
constexpr std::size_t kTypeCount = 4;
constexpr std::size_t kMaxRecords = 4;

struct Record {
  std::size_t type;
  std::string_view body;
};

std::vector<Record> ReadRecords(const std::uint8_t* data, std::size_t size) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (out.size() < kMaxRecords && at + 3 <= size) {
    const std::size_t type = data[at];
    std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    out.push_back({type, std::string_view(reinterpret_cast<const char*>(data + at), length)});
    at += length;
  }
  return out;
}

// The spool folder of a type as the router lays it out (the type's bytes in hex).
std::filesystem::path QueueFolder(const char* type) {
  std::string hex;
  for (const char* p = type; *p; ++p) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
    hex += b;
  }
  return std::filesystem::path(plat::DeviceStoreDir()) / "pushrouter" / ("q-" + hex);
}

// A file the router did not write, under a waiting name, a claim of a reader that is gone, or a
// name the router does not read.
void PlaceFile(const Record& r) {
  const std::filesystem::path dir = QueueFolder(kTypes[r.type % kTypeCount]);
  std::filesystem::create_directories(dir);
  static const char* const kNames[] = {"00000000000000000001.push", ".claim-00000000000000000002.push-1-0",
                                       "00000000000000000003.pus", "0000000000000000000x.push"};
  const std::filesystem::path path = dir / kNames[(r.type / kTypeCount) % 4];
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(r.body.data(), 1, r.body.size(), f);
    std::fclose(f);
  }
}

// Takes every push still waiting out of the spool, and any file the router does not read, so the
// next input starts from an empty one. Answers how many pushes were waiting.
std::size_t EmptySpool() {
  std::size_t waiting = 0;
  for (std::size_t i = 0; i < kTypeCount; ++i) {
    plat::HPUSHROUTER router = nullptr;
    plat::HANDLE event = nullptr;
    if (plat::PushRouterOpen(kTypes16[i], u"", &router, &event) < 0) continue;
    for (;;) {
      plat::PushRouterMessage m{};
      m.size = plat::kPushRouterMessageSize;
      if (plat::PushRouterGetMessage(router, &m) < 0) break;
      plat::LocalFree(m.headers);
      plat::LocalFree(m.body);
      plat::PushRouterConfirmMessage(router);
      ++waiting;
    }
    plat::PushRouterClose(router);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(QueueFolder(kTypes[i]), ec))
      if (e.path().filename() != ".readers") std::filesystem::remove(e.path(), ec);
  }
  return waiting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = [] {
    plat::VirtualClockStart(1000, 1700000000);
    TavrelDeviceSetup();
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const unsigned mode = data[0] & 3;
  const bool everyType = data[0] & 0x10;
  if (data[0] & 0x80) plat::RegSetString(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath", u"\\Windows\\KIVO.exe");
  else plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto");
  for (std::size_t i = 0; i < kTypeCount; ++i) {
    if (everyType) plat::PushRouterRegisterClient(kTypes16[i], u"", u"\\windows\\Tavrel.exe", kParameters[i]);
    else plat::PushRouterUnregisterClient(kTypes16[i]);
  }

  std::vector<Record> records = ReadRecords(data + 1, size - 1);
  bool placed = false;
  if ((mode == 1 || mode == 3) && !records.empty()) {
    PlaceFile(records.front());
    records.erase(records.begin());
    placed = true;
  }
  std::size_t queued = 0;
  for (const Record& r : records)
    if (plat::PushRouterEnqueue(kTypes[r.type % kTypeCount], "", r.body) == plat::S_OK) ++queued;

  if (mode == 2) {
    const std::size_t started = (data[0] >> 2) & 3;
    WinMain(nullptr, nullptr, kParameters[started], 0);
    // The run read its own type's queue, and every other one when all are registered to it; a
    // push it could not store ends the run and waits for the next.
    const std::size_t stored = CheckAndEmptyInbox();
    const std::size_t left = EmptySpool();
    Check(stored <= queued && left <= queued);
  } else {
    Orvane_Init();
    TavrelQueue queues[kTypeCount];
    std::size_t open = 0;
    for (std::size_t i = 0; i < kTypeCount; ++i) {
      queues[open].contentType = kTypes16[i];
      if (plat::PushRouterOpen(kTypes16[i], u"", &queues[open].router, &queues[open].event) >= 0) ++open;
    }
    Check(open == kTypeCount);
    // A file the router did not write is dropped when its turn comes, and a read that met it
    // as the oldest may end there: the listener's loop reads again, and so does this one.
    std::int32_t handled = 0;
    for (int round = 0; round < (placed ? 2 : 1); ++round) {
      const std::int32_t now = Tavrel_ReadWaiting(queues, open);
      if (now < 0) {
        handled = -1;
        break;
      }
      handled += now;
    }
    for (std::size_t i = 0; i < open; ++i) plat::PushRouterClose(queues[i].router);
    Orvane_Deinit();
    const std::size_t stored = CheckAndEmptyInbox();
    const std::size_t left = EmptySpool();
    if (handled >= 0) {
      // A placed file is handled as a push when it reads as one, and dropped otherwise.
      Check(static_cast<std::size_t>(handled) == queued || (placed && static_cast<std::size_t>(handled) == queued + 1));
      Check(stored <= static_cast<std::size_t>(handled));
      Check(left == 0);
    } else {
      Check(left >= 1 && stored <= queued + (placed ? 1 : 0));
    }
  }
  Check(plat::PushRouterWaitingTypes().empty());
  std::error_code ec;
  std::filesystem::remove(plat::ProcessJournalPath(), ec);
  std::filesystem::remove(plat::SoundJournalPath(), ec);
  return 0;
}
