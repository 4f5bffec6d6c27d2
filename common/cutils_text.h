// Character helpers shared by the string modules (private to common/).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cutils {

// The C tolower of the "C" locale: ASCII letters only, whatever the unit.
constexpr uint32_t lowerAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr uint32_t upperAscii(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
constexpr bool isAsciiLetter(uint32_t c) { return lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'; }
constexpr bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }
constexpr uint8_t byteOf(char c) { return static_cast<uint8_t>(c); }

inline size_t wideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Reads one character of the lenient UTF-8 of the string helpers: a byte
// below 0x80 is itself; 110xxxxx takes one continuation byte's low 6 bits,
// 1110xxxx two (kept to 16 bits); any other byte is taken as its own value.
// Continuation bytes are not checked, but the terminator is never consumed
// as one: a lead byte that the terminator cuts short stands for itself.
// Returns the character and advances *p; at the terminator returns 0 and
// leaves *p alone.
inline uint32_t nextUtf8(const char** p) {
  const auto* s = reinterpret_cast<const uint8_t*>(*p);
  uint32_t b = s[0];
  if (b == 0) return 0;
  if ((b & 0xE0) == 0xC0 && s[1] != 0) {
    *p += 2;
    return ((b & 0x1F) << 6) | (s[1] & 0x3F);
  }
  if ((b & 0xF0) == 0xE0 && s[1] != 0 && s[2] != 0) {
    *p += 3;
    return (((b & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu)) & 0xFFFF;
  }
  *p += 1;
  return b;
}

}  // namespace cutils
