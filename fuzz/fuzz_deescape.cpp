// URL escaping and unescaping over arbitrary UTF-16 units (the input read
// two bytes to a unit): the escaped form holds only the kept characters,
// "+" and "%XX" groups, and a text without lone surrogates comes back from
// the unescaper as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutils_mem.h"
#include "de_context.h"
#include "de_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  bool loneSurrogate = false;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t u = static_cast<char16_t>((data[i] << 8) | data[i + 1]);
    if (u == 0) break;
    text += u;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      loneSurrogate = true;
    }
  }
  DeContext context{};
  char16_t* escaped = deEscapeURL(text.c_str(), &context);
  if (escaped == nullptr) return 0;
  for (const char16_t* p = escaped; *p != 0; ++p) {
    char16_t u = *p;
    bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
              u == '_' || u == '-' || u == '.' || u == '*' || u == '+' || u == '%';
    if (!ok) abort();
  }
  char16_t* back = deUnescapeURL(escaped, &context);
  if (back != nullptr && !loneSurrogate && text != back) abort();
  zdi_CUtilsMemFree(nullptr, back);
  zdi_CUtilsMemFree(nullptr, escaped);
  // The raw text unescaped: anything goes, nothing breaks.
  char16_t* raw = deUnescapeURL(text.c_str(), &context);
  zdi_CUtilsMemFree(nullptr, raw);
  return 0;
}
