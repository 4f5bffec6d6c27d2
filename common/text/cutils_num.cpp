// Number conversions, the name hash and the numeric IPv4 address test.
#include <cstdlib>
#include <cstring>

#include "cutils_str.h"
#include "cutils_text.h"

using cutils::byteOf;

namespace {

int hexValue(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  c = cutils::lowerAscii(c);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// The ELF form of the PJW hash over unsigned characters.
template <typename C>
uint32_t nameHash(const C* text) {
  if (text == nullptr) return 0;
  uint32_t h = 0;
  for (; *text != 0; ++text) {
    uint32_t c;
    if constexpr (sizeof(C) == 1) {
      c = byteOf(*text);
    } else {
      c = static_cast<uint32_t>(*text);
    }
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h % kCUtilsHashBuckets;
}

// A host written as one number is read as at most 24 bits; a larger number
// is taken for a name, not an address.
constexpr uint64_t kIPv4SinglePartMax = 16777215;
constexpr uint64_t kIPv4PartMax = 255;
constexpr int kIPv4MaxParts = 4;

}  // namespace

int32_t zdi_CUtilsHexToInt(const char* text, uint32_t* outValue) {
  if (text == nullptr || outValue == nullptr) return kCUtilsBadArgument;
  uint32_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    int d = hexValue(byteOf(*p));
    if (d < 0) return kCUtilsBadHexDigit;
    value = (value << 4) | static_cast<uint32_t>(d);  // more than 8 digits keep the last 8
  }
  *outValue = value;
  return 0;
}

char* zdi_CUtilsIntToStr(CMemPool* pool, int32_t value) {
  char digits[12];
  int n = 0;
  // The magnitude as unsigned, so that INT32_MIN has one too.
  uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  int sign = value < 0 ? 1 : 0;
  auto* s = static_cast<char*>(zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(n + sign + 1), 1));
  if (s == nullptr) return nullptr;
  if (sign) s[0] = '-';
  for (int i = 0; i < n; ++i) s[sign + i] = digits[n - 1 - i];
  return s;
}

int32_t zdi_CUtilsWStrToInt(CMemPool* pool, const char16_t* text) {
  char* narrow = nullptr;
  if (zdi_CUtilsWStrToStrAlloc(pool, text, &narrow) != 0) return -1;
  // atoi reading, but a value beyond 32 bits saturates instead of being undefined.
  long v = strtol(narrow, nullptr, 10);
  zdi_CUtilsMemFree(pool, narrow);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t zdi_CUtilsStrHash(const char* text) { return nameHash(text); }

uint32_t zdi_CUtilsWStrHash(const char16_t* text) { return nameHash(text); }

int32_t zdi_CUtilsStrIsIPv4Address(const char* text) {
  if (text == nullptr) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint64_t parts[kIPv4MaxParts];
  int count = 0;
  while (true) {
    if (!cutils::isDigit(*p)) return 0;
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    } else if (p[0] == '0') {
      base = 8;
    }
    uint64_t v = 0;
    while (true) {
      int d = hexValue(*p);
      if (d < 0 || static_cast<uint32_t>(d) >= base) break;
      v = v * base + static_cast<uint32_t>(d);
      if (v > UINT32_MAX) return 0;
      ++p;
    }
    parts[count++] = v;
    if (*p != '.') break;
    if (v > kIPv4PartMax || count == kIPv4MaxParts) return 0;
    ++p;
  }
  if (*p != 0) return 0;
  uint64_t last = parts[count - 1];
  if (count == 1 && (last < 1 || last > kIPv4SinglePartMax)) return 0;
  if (count > 1 && last > kIPv4PartMax) return 0;
  for (int i = 0; i < count; ++i) {
    if (parts[i] != 0) return 1;
  }
  return 0;
}
