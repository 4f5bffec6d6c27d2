// The three shortcut slots as the registry holds them: each slot's "title", "link" and "icon"
// values of any type and bytes (texts cut, unterminated or too long), read into the dialog's
// record, then a slot written again over them with an icon address and texts of the input. A
// slot read has every text terminated within its field and an icon that is a plain base name;
// the icon file replaced is one of the device root's own, never one in a folder or outside;
// a slot written reads back its title and link whole (as far as a field holds them).
//
// Input: for each of the three slots, a presence byte (bit n: value n is set), then per value
// set a type byte and a length byte with that many bytes; then the slot to write (1-3), the
// icon address, title and link, cut at zero bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_shortcut.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "fuzz_reader.h"

namespace {


const char16_t* const kValues[] = {u"title", u"link", u"icon"};
const uint32_t kTypes[] = {plat::REG_SZ, plat::REG_SZ, plat::REG_SZ, plat::REG_DWORD, plat::REG_BINARY};

std::u16string SlotKey(int slot) { return std::u16string(kShortcutKey) + u"\\Shortcut" + static_cast<char16_t>(u'0' + slot); }

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool Terminated(const char16_t (&field)[kShortcutUnits], size_t units) {
  for (size_t i = 0; i < units; ++i)
    if (field[i] == 0) return true;
  return false;
}

bool BaseName(const char16_t* name) {
  if (!name[0]) return true;
  if (name[0] == u'.') return false;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'/' || *p == u'\\' || *p == u':' || *p < 0x20 || (p[0] == u'.' && p[1] == u'.')) return false;
  return true;
}

void Touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path root = plat::DeviceRoot();
  // Icon files an icon value may name: in the root (the slot's own kind), in a folder, and beside
  // the root.
  const std::filesystem::path inFolder = root / "Windows" / "1icon.png";
  const std::filesystem::path beside = root.parent_path() / (root.filename().string() + "-beside.png");
  Touch(inFolder);
  Touch(beside);
  Reader in{data, size};
  for (int slot = 1; slot <= kShortcutSlots; ++slot) {
    plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, SlotKey(slot).c_str());
    const uint8_t present = in.Byte();
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, SlotKey(slot).c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS,
                             nullptr, &key, nullptr) != 0)
      std::abort();
    for (int v = 0; v < 3; ++v) {
      if (!((present >> v) & 1)) continue;
      const uint32_t type = kTypes[in.Byte() % 5];
      std::string bytes = in.Bytes(static_cast<size_t>(in.Byte()) * 4u);
      plat::RegSetValueEx(key, kValues[v], 0, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()));
    }
    plat::RegCloseKey(key);
  }
  for (int slot = 0; slot <= kShortcutSlots + 1; ++slot) {
    ShortcutRecord record;
    const int32_t read = Shortcut_ReadSlot(slot, &record);
    if (read && (slot < 1 || slot > kShortcutSlots)) std::abort();
    if (!Terminated(record.first, kShortcutUnits) || !Terminated(record.second, kShortcutUnits) ||
        !Terminated(record.third, kShortcutUnits / 2 + 1) || !BaseName(record.third))
      std::abort();
  }
  const int slot = 1 + in.Byte() % kShortcutSlots;
  const std::u16string icon = Widen(in.Text());
  const std::u16string title = Widen(in.Text());
  const std::u16string link = Widen(in.Text());
  ShortcutIcon_SetUrl(nullptr, icon.c_str());
  ShortcutRecord written{};
  title.copy(written.first, kShortcutUnits - 1);
  link.copy(written.second, kShortcutUnits - 1);
  Shortcut_WriteSlot(&written, slot);
  ShortcutIcon_EndFetch();
  if (!std::filesystem::exists(inFolder) || !std::filesystem::exists(beside)) std::abort();
  ShortcutRecord back;
  if (!Shortcut_ReadSlot(slot, &back)) std::abort();
  // The dialog's record holds the link first and the title second.
  if (std::u16string(back.first) != std::u16string(written.second) ||
      std::u16string(back.second) != std::u16string(written.first))
    std::abort();
  std::error_code ec;
  std::filesystem::remove(beside, ec);
  return 0;
}
