// WML variables over arbitrary text: the input holds lines of
// "name=value" settings (mode 1 when the line starts with "+"), then, after
// a zero byte, the text to substitute, read both as bytes and as UTF-16
// units. Every conversion runs; a value set in mode 0 must read back as set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutils_mem.h"
#include "de_wmlvar.h"

namespace {

std::u16string widen(const std::string& s) {
  std::u16string w;
  for (char c : s) {
    if (c == 0) break;
    w += static_cast<char16_t>(static_cast<uint8_t>(c));
  }
  return w;
}

std::u16string units(const std::string& s) {
  std::u16string w;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    char16_t u =
        static_cast<char16_t>((static_cast<uint8_t>(s[i]) << 8) | static_cast<uint8_t>(s[i + 1]));
    if (u == 0) break;
    w += u;
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string settings = in.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);

  DeWmlVarStore* store = nullptr;
  if (zdi_WMLVarCreate(nullptr, &store) != 0) return 0;
  size_t at = 0;
  while (at < settings.size()) {
    size_t end = settings.find('\n', at);
    if (end == std::string::npos) end = settings.size();
    std::string line = settings.substr(at, end - at);
    at = end + 1;
    uint32_t mode = kDeWmlVarReplace;
    if (!line.empty() && line[0] == '+') {
      mode = kDeWmlVarPrepend;
      line.erase(0, 1);
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::u16string name = widen(line.substr(0, eq));
    std::u16string value = widen(line.substr(eq + 1));
    if (zdi_WMLVarSet(store, name.c_str(), value.c_str(), mode) != 0) continue;
    if (mode == kDeWmlVarReplace) {
      char16_t* back = nullptr;
      if (zdi_WMLVarGet(store, name.c_str(), kDeWmlVarReadBack, &back) == 0 && back != nullptr &&
          value != back) {
        abort();
      }
      zdi_CUtilsMemFree(nullptr, back);
    }
  }
  for (const std::u16string& t : {widen(text), units(text)}) {
    for (uint32_t conversion : {kDeWmlConvEscape, kDeWmlConvUnescape, kDeWmlConvNone, 9u}) {
      char16_t* out = nullptr;
      zdi_WMLVarSubstitute(store, t.c_str(), conversion, &out);
      zdi_CUtilsMemFree(nullptr, out);
    }
  }
  zdi_WMLVarClear(store);
  zdi_WMLVarDestroy(store);
  return 0;
}
