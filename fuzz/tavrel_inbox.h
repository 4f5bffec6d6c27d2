// What the push listener's targets check of the inbox after a run: every message's push fields
// fit the fields the inbox reads them into. The messages are deleted, so the store stays small
// however long the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "msgstore.h"
#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/registry.h"
#include "service_message.h"
#include "tavrel.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t Units(const char16_t* s) {
  std::uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The device the listener expects: the inbox service named, a notification sound.
void TavrelDeviceSetup() {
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
