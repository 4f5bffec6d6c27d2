// The connection profile store reading what the registry holds: profile subkeys of any name with
// values of any name, type and bytes (passwords sealed or in clear, sealed blobs damaged), and a
// default name of any form.
//
// Input: a default-name choice, then up to four subkeys, each a name and up to twenty values; a
// value is a name (one of the store's own, or bytes), a type and its bytes. Then every profile
// is read as a list and by name, and the default is read. Every text field of a record read must
// be terminated within its width, and a stored profile's name be one a profile can take; a
// record read by name equals the one read in the list; and a valid record written back in place
// reads back the same.
// The profiles key is removed after each input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_profile.h"
#include "plat/dataprotect.h"
#include "plat/registry.h"

namespace {

constexpr char16_t kRootPath[] = u"Software\\Kivo";
constexpr char16_t kPath[] = u"Software\\Kivo\\User\\Profiles";
const plat::HKEY kRoot = plat::HKEY_LOCAL_MACHINE;

// The store's own value names, so most values land where the reader looks.
const char16_t* const kNames[] = {
    u"Home Page",  u"DNS1",          u"DNS2",          u"Bearer",       u"Proxy",
    u"IP Address", u"Port",          u"APN",           u"GPRS Login ID", u"GPRS PassWord",
    u"Dial Number", u"GSM Login ID", u"GSM PassWord",  u"DataCallType", u"GPRS Profile Name",
    u"CSD Profile Name", u"DNS",
};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];
const std::uint32_t kTypes[] = {plat::REG_SZ, plat::REG_SZ, plat::REG_DWORD, plat::REG_BINARY, plat::REG_EXPAND_SZ, 7};

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::vector<std::uint8_t> Bytes(std::size_t want) {
    want = want < n ? want : n;
    std::vector<std::uint8_t> out(p, p + want);
    p += want;
    n -= want;
    return out;
  }
};

// A short UTF-16 name from the input: letters mostly, any unit sometimes.
std::u16string Name(Reader& r) {
  const std::uint8_t length = r.Byte() % 40;
  std::u16string name;
  for (std::uint8_t i = 0; i < length; ++i) {
    const std::uint8_t b = r.Byte();
    name.push_back(b < 0xF0 ? static_cast<char16_t>(u'A' + b % 26) : static_cast<char16_t>(b == 0xF0 ? u'\\' : b));
  }
  return name;
}

template <std::size_t N>
void Terminated(const char16_t (&field)[N]) {
  bool found = false;
  for (char16_t c : field) found = found || c == 0;
  Check(found);
}

// A stored profile's name is one a subkey of ours can have; the default's record carries the
// name asked for, whatever it is.
void CheckRecord(const ConnProfile& p, bool stored) {
  Terminated(p.name);
  Terminated(p.homePage);
  Terminated(p.gprsEntryName);
  Terminated(p.csdEntryName);
  Terminated(p.gprs.destinationId);
  Terminated(p.gprs.accessPoint);
  Terminated(p.gprs.userName);
  Terminated(p.gprs.password);
  Terminated(p.gprs.dns);
  Terminated(p.gprs.dns2);
  Terminated(p.csd.destinationId);
  Terminated(p.csd.phoneNumber);
  Terminated(p.csd.userName);
  Terminated(p.csd.password);
  Terminated(p.proxyAddress);
  Check(p.bearer <= CONN_BEARER_CSD && p.csd.dataCallType <= CONN_CALL_ANALOG);
  if (!stored) return;
  const std::size_t n = std::char_traits<char16_t>::length(p.name);
  Check(n > 0 && n < kConnNameUnits && std::u16string_view(p.name).find(u'\\') == std::u16string_view::npos);
}

void Fill(Reader& r) {
  plat::HKEY profiles = nullptr;
  Check(plat::RegCreateKeyEx(kRoot, kPath, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &profiles, nullptr) == 0);
  const std::uint8_t def = r.Byte();
  if (def & 1) {
    const std::u16string name = Name(r);
    std::vector<std::uint8_t> bytes;
    for (char16_t c : name) bytes.push_back(static_cast<std::uint8_t>(c)), bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    if (!(def & 2)) bytes.push_back(0), bytes.push_back(0);
    plat::RegSetValueEx(profiles, u"DefaultConnection", 0, kTypes[((def >> 2) & 7) % 6], bytes.data(),
                        static_cast<std::uint32_t>(bytes.size()));
  }
  const std::uint8_t subkeys = r.Byte() % 5;
  for (std::uint8_t k = 0; k < subkeys && r.n > 0; ++k) {
    const std::u16string name = Name(r);
    plat::HKEY key = nullptr;
    if (name.empty() || plat::RegCreateKeyEx(profiles, name.c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr) != 0)
      continue;
    const std::uint8_t values = r.Byte() % 21;
    for (std::uint8_t v = 0; v < values && r.n > 0; ++v) {
      const std::uint8_t which = r.Byte();
      const std::u16string valueName = which < 0xF0 ? std::u16string(kNames[which % kNameCount]) : Name(r);
      const std::uint8_t form = r.Byte();
      const std::uint32_t type = kTypes[(form & 7) % 6];
      std::vector<std::uint8_t> bytes = r.Bytes((form & 0x40) ? 2u * r.Byte() + 300u : r.Byte());
      if (type == plat::REG_BINARY && (form & 0x80)) {
        // A sealed password; bit 0x20 damages one byte of the seal.
        std::vector<std::uint8_t> sealed;
        if (plat::ProtectData(bytes.data(), bytes.size(), &sealed)) {
          if ((form & 0x20) && !sealed.empty()) sealed[bytes.size() % sealed.size()] ^= 0x5A;
          bytes = sealed;
        }
      }
      plat::RegSetValueEx(key, valueName.c_str(), 0, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    plat::RegCloseKey(key);
  }
  plat::RegCloseKey(profiles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  Reader r{data, size};
  Profile_SetGatewayChoice(r.Byte() & 1);
  Fill(r);

  ConnProfile* list = nullptr;
  const std::int32_t count = Profile_Read(nullptr, &list, kRoot, kPath);
  Check((count >= 0) == (list != nullptr));
  for (std::int32_t i = 0; i < count; ++i) {
    CheckRecord(list[i], true);
    ConnProfile* one = nullptr;
    Check(Profile_Read(list[i].name, &one, kRoot, kPath) == PROFILE_OK && one);
    Check(std::memcmp(one, &list[i], sizeof *one) == 0);
    Profile_Free(one, 1);
  }
  ConnProfile* def = nullptr;
  if (Profile_GetDefault(&def, kRoot, kPath) == PROFILE_OK) {
    Check(def != nullptr);
    CheckRecord(*def, false);
  }
  Profile_Free(def, 1);
  Profile_GetCacheValue(kRoot, kPath);
  // Written back in place, a valid record reads back as it was.
  for (std::int32_t i = 0; i < count; ++i) {
    if (Profile_Validate(&list[i]) != PROFILE_OK) continue;
    Check(Profile_Write(list[i].name, &list[i], kRoot, kPath) == PROFILE_OK);
    ConnProfile* again = nullptr;
    Check(Profile_Read(list[i].name, &again, kRoot, kPath) == PROFILE_OK && again);
    Check(std::memcmp(again, &list[i], sizeof *again) == 0);
    Profile_Free(again, 1);
  }
  Profile_Free(list, count > 0 ? static_cast<std::uint32_t>(count) : 0);
  plat::RegDeleteKey(kRoot, kRootPath);
  return 0;
}
