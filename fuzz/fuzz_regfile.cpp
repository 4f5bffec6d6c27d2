// The registry's text form from any bytes, applied to the device's registry: every line ends
// with a status, and what the text stored reads back the same way. After the text is applied,
// the three roots are dumped; the dump, applied again, must be taken whole and change nothing.
// The roots are emptied after each input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/regfile.h"
#include "plat/registry.h"

namespace {

constexpr const char* kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT"};

std::string dumpAll() {
  std::string all;
  for (const char* root : kRoots) all += plat::RegDumpText(root);
  return all;
}

void empty(plat::HKEY root) {
  std::vector<std::u16string> keys;
  char16_t name[plat::kRegMaxKeyName + 1];
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t length = plat::kRegMaxKeyName + 1;
    if (plat::RegEnumKeyEx(root, i, name, &length) != 0) break;
    keys.emplace_back(name, length);
  }
  for (const std::u16string& key : keys) plat::RegDeleteKey(root, key.c_str());
  std::vector<std::u16string> values;
  std::vector<char16_t> value(plat::kRegMaxValueName + 1);
  for (std::uint32_t i = 0;; ++i) {
    std::uint32_t length = static_cast<std::uint32_t>(value.size());
    if (plat::RegEnumValue(root, i, value.data(), &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    values.emplace_back(value.data(), length);
  }
  for (const std::u16string& v : values) plat::RegDeleteValue(root, v.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  plat::RegApplyText(text, &error);
  const std::string first = dumpAll();
  if (plat::RegApplyText(first, &error) != 0) std::abort();  // the dump is always readable
  if (dumpAll() != first) std::abort();                        // and stores what it shows
  for (plat::HKEY root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER, plat::HKEY_CLASSES_ROOT}) empty(root);
  return 0;
}
