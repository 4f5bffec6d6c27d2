// A pushed message after parsing: the push listener's handling of one push (decode, the inbox
// message it stores, the sound, the browser start for Service Loading) on arbitrary bodies under
// each content type the listener is started for, and some it is not.
//
// The first byte picks the content type and whether the registry names the browser; the rest is
// the body. After each push: at most one message was stored, its push fields fit the fields the
// inbox reads them into, a browser start happened only for an address that passes the launch
// check and only with the program the registry names (or the built-in one), and the log file
// stays under its bound. The inbox and the journals are emptied after each input, so the store
// stays small however long the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgstore.h"
#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sound.h"
#include "service_message.h"
#include "tavrel.h"
#include "tavrel_inbox.h"

namespace {

const char16_t* const kTypes[] = {
    u"application/vnd.wap.sic", u"application/vnd.wap.slc", u"text/vnd.wap.si", u"text/vnd.wap.sl",
    u"TEXT/VND.WAP.SL",         u"application/vnd.wap.sic; charset=utf-8",   u"application/vnd.wap.mms-message",
    u"",
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr const char16_t* kBrowser = u"\\Windows\\KIVO.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = [] {
    TavrelDeviceSetup();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > kServiceMaxBody + 1) return 0;
  const char16_t* type = kTypes[data[0] % kTypeCount];
  const bool named = data[0] & 0x80;
  if (named) plat::RegSetString(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath", kBrowser);
  else plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto");
  // An exact-size copy, so that a read past the body is caught.
  std::vector<std::uint8_t> body(data + 1, data + size);
  Pelmora_HandleWDPPush(body.data(), static_cast<std::uint32_t>(body.size()), type);

  Check(CheckAndEmptyInbox() <= 1);
  const std::vector<plat::ProcessStart> starts = plat::ReadProcessJournal();
  Check(starts.size() <= 1);
  for (const plat::ProcessStart& start : starts) {
    Check(start.program == (named ? "\\Windows\\KIVO.exe" : "Windows\\Start Menu\\KIVO.exe"));
    Check(start.parameters.rfind("-LINK ", 0) == 0);
    const std::u16string href = plat::Utf8ToUtf16(start.parameters.substr(6));
    Check(zdi_ServiceIsLaunchable(href.c_str()));
  }
  std::error_code ec;
  std::filesystem::remove(plat::ProcessJournalPath(), ec);
  std::filesystem::remove(plat::SoundJournalPath(), ec);
  const auto logSize = std::filesystem::file_size(std::filesystem::path(plat::DeviceRoot()) / "push_handler.txt", ec);
  Check(ec || logSize <= kTavrelLogMaxBytes);
  return 0;
}
