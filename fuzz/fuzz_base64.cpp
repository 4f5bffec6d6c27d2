// Base64 decoder on arbitrary text: never writes past the capacity it is
// promised, and what it decodes survives an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cutils_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  auto length = static_cast<uint32_t>(size);
  std::vector<uint8_t> out(zdi_CUtilsBase64DecodedCapacity(length));
  uint32_t n = 0;
  int32_t rc = zdi_CUtilsBase64Decode(reinterpret_cast<const char*>(data), length, out.data(), &n);
  if (n >= out.size() || out[n] != 0) abort();
  if (rc != 0 && rc != kCUtilsBadArgument) abort();

  // A buffer one byte short of what the bytes need is refused, not overrun.
  if (n > 0) {
    std::vector<uint8_t> small(n);
    uint32_t m = 0;
    if (zdi_CUtilsBase64DecodeBuf(reinterpret_cast<const char*>(data), length, small.data(),
                                  n, &m) != kCUtilsBufferTooShort) {
      abort();
    }
  }

  char* text = nullptr;
  uint32_t textLength = 0;
  if (zdi_CUtilsBase64Encode(nullptr, out.data(), n, &text, &textLength) != 0) abort();
  std::vector<uint8_t> again(zdi_CUtilsBase64DecodedCapacity(textLength - 1));
  uint32_t k = 0;
  if (zdi_CUtilsBase64Decode(text, textLength - 1, again.data(), &k) != 0) abort();
  if (k != n || memcmp(again.data(), out.data(), n) != 0) abort();
  zdi_CUtilsMemFree(nullptr, text);
  return 0;
}
