// The push package's setup over an arbitrary setup document and the files it includes: the
// includes expanded in place, the path prefix and registry root name, the setup parameters, the
// registry tree the document describes, and the registrations and store the parameters choose.
//
// The input is split at its zero bytes: the first part is "\Windows\setup_zPUSH.xml", the next
// three are "\Windows\inc1.xml" to "\Windows\inc3.xml" (absent when the input has no such part).
// The setup must end with its result and never crash or leak; the registry root name it
// recorded must be a terminated text without a backslash. The registry's three roots are
// emptied after each input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "push_setup.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Empty(plat::HKEY root) {
  std::vector<std::u16string> keys;
  char16_t name[plat::kRegMaxKeyName + 1];
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t length = plat::kRegMaxKeyName + 1;
    if (plat::RegEnumKeyEx(root, i, name, &length) != 0) break;
    keys.emplace_back(name, length);
  }
  for (const std::u16string& key : keys) plat::RegDeleteKey(root, key.c_str());
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path windows = [] {
    const std::filesystem::path w = std::filesystem::path(plat::DeviceRoot()) / "Windows";
    std::filesystem::create_directories(w);
    std::string error;
    Check(plat::ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", w.string(), &error) == 0);
    return w;
  }();
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (std::size_t at = 0; parts.size() < 4;) {
    const std::size_t zero = input.find('\0', at);
    parts.push_back(input.substr(at, zero == std::string::npos ? std::string::npos : zero - at));
    if (zero == std::string::npos) break;
    at = zero + 1;
  }
  Write(windows / "setup_zPUSH.xml", parts[0]);
  std::error_code ec;
  for (std::size_t i = 1; i < 4; ++i) {
    const std::filesystem::path include = windows / ("inc" + std::to_string(i) + ".xml");
    if (i < parts.size()) Write(include, parts[i]);
    else std::filesystem::remove(include, ec);
  }
  // The device's registry has its "Software" key, which the setup writes below.
  plat::HKEY software = nullptr;
  Check(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr,
                             &software, nullptr) == 0);
  plat::RegCloseKey(software);
  const std::int32_t result = MMSSetup(1, 0);
  Check(result == 0 || result == 1);
  const char16_t* rootName = Setup_GetRegistryRootName();
  std::size_t n = 0;
  for (; n < kSetupTextUnits && rootName[n]; ++n) Check(rootName[n] != u'\\');
  Check(n < kSetupTextUnits);
  // Each run starts the runner at most once.
  Check(plat::ReadProcessJournal().size() <= 1);
  std::filesystem::remove(plat::ProcessJournalPath(), ec);
  for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER, plat::HKEY_CLASSES_ROOT}) Empty(root);
  return 0;
}
