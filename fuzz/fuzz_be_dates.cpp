// HTTP dates and Cache-Control values over arbitrary text: the first byte
// picks the reader, the rest is one zero-ended value. A date is 0 or a time
// after 1970 and before 2107; a directive value leaves the flags 0 or 1 and
// the max-age within 31 bits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "be_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    uint32_t seconds = 7;
    if (beParseHttpDate(text.c_str(), &seconds) != 0) abort();
    if (seconds != 0 && seconds < 31536000u) abort();  // 1970 itself reads as 0
  } else {
    BeCacheDirectives d{1, 0, 0, 0};
    beParseCacheControl(text.c_str(), &d);
    if (d.cacheable > 1 || d.revalidate > 1 || d.maxAgeGiven > 1 || d.maxAge > 0x7FFFFFFFu) abort();
    if (!d.maxAgeGiven && d.maxAge != 0) abort();
  }
  return 0;
}
