// The URL functions over arbitrary text: the input is split at its first
// zero byte into a base and a reference (both widened byte by byte, and the
// reference also read as UTF-16 units).
#include <cstddef>
#include <cstdint>
#include <string>

#include "cutils_url.h"

// Resolves each reading of the reference against the base and against no base, then passes each
// result through the split, parse, compare and host calls. A broken expectation traps; otherwise
// the calls only have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string base = in.substr(0, cut);
  const std::string ref = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  std::u16string b(base.begin(), base.end());
  std::u16string r;
  // Units are big-endian, so 0x00 0x41 gives u'A'; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < ref.size(); i += 2) {
    const char16_t u = static_cast<char16_t>((static_cast<uint8_t>(ref[i]) << 8) | static_cast<uint8_t>(ref[i + 1]));
    if (u == 0) break;
    r += u;
  }
  std::u16string narrowRef;
  for (char c : ref) {
    if (c == 0) break;
    narrowRef += static_cast<char16_t>(static_cast<uint8_t>(c));
  }

  for (const std::u16string* reference : {&r, &narrowRef}) {
    for (const char16_t* baseUrl : {b.c_str(), static_cast<const char16_t*>(nullptr)}) {
      char16_t* out = nullptr;
      // Resolving must succeed for every input, even with a null base or an empty reference.
      if (zdi_CUtilsUrlResolve(baseUrl, reference->c_str(), nullptr, &out) != 0 || out == nullptr) {
        __builtin_trap();
      }
      CUtilsUrlSpans spans;
      zdi_CUtilsUrlSplit(out, &spans);
      const int32_t n = static_cast<int32_t>(std::char_traits<char16_t>::length(out));
      for (int32_t i = 0; i < 12; i += 2) {
        // Reads the spans as six start/end pairs, which relies on twelve int32_t fields lying
        // contiguously from schemeStart.
        const int32_t* pair = &spans.schemeStart + i;
        // An end equal to n traps too, so ends are inclusive: for n = 5 the largest index is 4. A
        // negative start skips the end's sign check.
        if (pair[0] >= n || pair[1] >= n || (pair[0] >= 0 && pair[1] < 0)) __builtin_trap();
      }
      CUtilsParsedUrlW parsed{};
      if (zdi_CUtilsUrlParseW(nullptr, out, 1, &parsed, &spans) == 0) {
        zdi_CUtilsUrlFreeParsedW(nullptr, &parsed);
      }
      if (zdi_CUtilsUrlIsSame(out, out) != 1) __builtin_trap();
      zdi_CUtilsUrlIsOpaque(out);
      zdi_CUtilsUrlIsAbsolute(out);
      int32_t s, e;
      zdi_CUtilsUrlGetHostSpan(out, &s, &e);
      zdi_CUtilsUrlIsSame(out, b.c_str());
      zdi_CUtilsMemFree(nullptr, out);
    }
  }
  // The byte version sees only the base, and its result is freed only after a successful parse.
  CUtilsParsedUrl p{};
  if (zdi_CUtilsUrlParse(nullptr, base.c_str(), 1, &p, nullptr) == 0) zdi_CUtilsUrlFreeParsed(nullptr, &p);
  return 0;
}
