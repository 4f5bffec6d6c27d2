// HTTP date parser on arbitrary text: no read past the terminator, no
// undefined arithmetic, and every count maps back to a valid date.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutils_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t seconds = zdi_CUtilsDateParseHttp(text.c_str());
  CUtilsDate d;
  zdi_CUtilsDateFromSeconds(seconds, &d);
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
      d.second > 59 || d.year < 1970 || d.year > 2106) {
    abort();
  }
  return 0;
}
