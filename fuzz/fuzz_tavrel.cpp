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

namespace {

const char16_t* const kTypes[] = {
    u"application/vnd.wap.sic", u"application/vnd.wap.slc", u"text/vnd.wap.si", u"text/vnd.wap.sl",
    u"TEXT/VND.WAP.SL",         u"application/vnd.wap.sic; charset=utf-8",   u"application/vnd.wap.mms-message",
    u"",
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr const char16_t* kBrowser = u"\\Windows\\KIVO.exe";

void Check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t Units(const char16_t* s) {
  std::uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

void Setup() {
  const std::filesystem::path root = plat::DeviceRoot();
  std::filesystem::create_directories(root / "Windows");
  plat::RegSetString(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Inbox\\Svc\\PUSH", u"Name", u"PUSH");
  std::FILE* wav = std::fopen((root / "Windows" / "beep.wav").c_str(), "wb");
  if (wav) {
    std::fputs("RIFF", wav);
    std::fclose(wav);
  }
}

// Every inbox message: its push fields checked, then deleted. Answers how many there were.
std::uint32_t CheckAndEmptyInbox() {
  MsgStoreSession s{};
  Check(plat::Succeeded(MsgStore_Open(&s)) && s.inbox);
  plat::IMessagingTable* table = nullptr;
  Check(plat::Succeeded(s.inbox->GetContentsTable(0, &table)));
  const std::uint32_t columns[] = {plat::PR_ENTRYID, PR_PUSH_HREF, PR_PUSH_SI_ID, PR_PUSH_INDICATION};
  Check(plat::Succeeded(table->SetColumns(4, columns, 0)));
  std::vector<std::vector<std::uint8_t>> ids;
  for (;;) {
    plat::RowSet* rows = nullptr;
    Check(plat::Succeeded(table->QueryRows(16, 0, &rows)) && rows);
    const std::uint32_t count = rows->count;
    for (std::uint32_t r = 0; r < count; ++r) {
      const plat::Row& row = rows->rows[r];
      Check(row.count == 4 && row.props[0].tag == plat::PR_ENTRYID);
      const plat::Binary& id = row.props[0].value.bin;
      ids.emplace_back(id.data, id.data + id.size);
      if (row.props[1].tag == PR_PUSH_HREF) Check(Units(row.props[1].value.str) < kPushHrefUnits);
      if (row.props[2].tag == PR_PUSH_SI_ID) Check(Units(row.props[2].value.str) < kPushSiIdUnits);
      if (row.props[3].tag == PR_PUSH_INDICATION)
        Check(Units(row.props[3].value.str) <= kServiceMaxIndication && Units(row.props[3].value.str) > 0);
    }
    plat::MessagingFreeBuffer(rows);
    if (count == 0) break;
  }
  table->Release();
  for (const auto& id : ids) Check(plat::Succeeded(s.inbox->DeleteMessage(static_cast<std::uint32_t>(id.size()), id.data())));
  MsgStore_Close(&s);
  return static_cast<std::uint32_t>(ids.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = [] {
    Setup();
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
