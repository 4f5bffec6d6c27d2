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

// The character searches and edits shared by byte and wide strings. Indexes
// past the terminator find nothing; nothing past it is read.
template <typename C>
int32_t length32(const C* s) {
  size_t n = 0;
  while (s[n] != 0 && n < INT32_MAX) ++n;
  return static_cast<int32_t>(n);
}

template <typename C>
int32_t findChar(const C* text, C ch, int32_t from) {
  if (text == nullptr) return -1;
  int32_t len = length32(text);
  for (int32_t i = from < 0 ? 0 : from; i < len; ++i) {
    if (text[i] == ch) return i;
  }
  return -1;
}

template <typename C>
int32_t findLastChar(const C* text, C ch, int32_t upto) {
  if (text == nullptr) return -1;
  int32_t len = length32(text);
  for (int32_t i = upto < len - 1 ? upto : len - 1; i >= 0; --i) {
    if (text[i] == ch) return i;
  }
  return -1;
}

template <typename C>
int32_t countChar(const C* text, C ch, int32_t from) {
  if (text == nullptr) return 0;
  int32_t len = length32(text);
  int32_t n = 0;
  for (int32_t i = from < 0 ? 0 : from; i < len; ++i) n += text[i] == ch;
  return n;
}

// Leading spaces go by moving the rest to the start, trailing ones by
// moving the terminator back.
template <typename C>
C* trimSpaces(C* text) {
  if (text == nullptr) return nullptr;
  size_t lead = 0;
  while (text[lead] == C(' ')) ++lead;
  size_t len = 0;
  while (text[lead + len] != 0) ++len;
  for (size_t i = 0; i <= len; ++i) text[i] = text[lead + i];
  while (len > 0 && text[len - 1] == C(' ')) text[--len] = 0;
  return text;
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
