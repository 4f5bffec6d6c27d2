// String helpers of the push listener.
#include "push_str.h"

#include <cstdlib>
#include <cstring>

namespace {

// Folds only A to Z, so a unit such as 0x00C4 is compared as it is. Bytes must come in through
// unsigned char: where char is signed, 0xE9 would otherwise widen to 0xFFFFFFE9 and never equal
// the UTF-16 unit 0x00E9.
uint32_t lowerAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

size_t Str_WideLength(const char16_t* text) {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

int32_t Str_WideToNarrow(char* out, const char16_t* in, size_t limit) {
  if (out == nullptr || in == nullptr || limit == 0) return kPushMissingArgument;
  size_t n = 0;
  // One unit stays reserved for the terminator, so a limit of 4 copies at most 3. The mask drops
  // the high byte: 0x0141 becomes 'A', and 0x0100 becomes a zero byte that ends the narrow text
  // early.
  for (; n + 1 < limit && in[n] != 0; ++n) out[n] = static_cast<char>(in[n] & 0xFF);
  out[n] = '\0';
  return kPushOk;
}

int32_t Str_NarrowToWide(char16_t* out, const char* in, size_t limit) {
  if (out == nullptr || in == nullptr || limit == 0) return kPushMissingArgument;
  size_t n = 0;
  for (; n + 1 < limit && in[n] != '\0'; ++n) out[n] = static_cast<unsigned char>(in[n]);
  out[n] = 0;
  return kPushOk;
}

int32_t Str_NarrowToWideN(char16_t* out, const char* in, size_t length, size_t limit) {
  if (out == nullptr || in == nullptr || limit == 0) return kPushMissingArgument;
  size_t n = 0;
  // length is tested before in[n] is read, so the input needs no terminator within its length
  // bytes.
  for (; n < length && n + 1 < limit && in[n] != '\0'; ++n) out[n] = static_cast<unsigned char>(in[n]);
  out[n] = 0;
  return kPushOk;
}

int32_t Str_DupWideToNarrow(char** out, const char16_t* in) {
  if (out == nullptr) return kPushMissingArgument;
  *out = nullptr;
  if (in == nullptr || in[0] == 0) return kPushMissingArgument;
  size_t n = Str_WideLength(in);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return kPushOutOfMemory;
  // The limit matches the allocation, so nothing is cut off and the result needs no check.
  Str_WideToNarrow(copy, in, n + 1);
  *out = copy;
  return kPushOk;
}

int32_t Str_AppendNarrow(char16_t* str, size_t capacity, const char* text) {
  if (str == nullptr || text == nullptr || capacity == 0) return kPushMissingArgument;
  size_t n = 0;
  while (n < capacity && str[n] != 0) ++n;
  if (n == capacity) return kPushBadArgument;  // not terminated inside its buffer
  // Text that is cut short still gives kPushOk. With capacity 8 and 5 units held, 2 more fit
  // before the terminator.
  for (const char* p = text; *p != '\0' && n + 1 < capacity; ++p) str[n++] = static_cast<unsigned char>(*p);
  str[n] = 0;
  return kPushOk;
}

int32_t Str_CountChar(const char* text, char byte, int32_t start) {
  if (text == nullptr) return -1;
  if (start < 0) start = 0;
  size_t length = std::strlen(text);
  int32_t count = 0;
  // A start beyond the end gives 0, and the terminator itself is never counted.
  for (size_t i = static_cast<size_t>(start); i < length; ++i)
    if (text[i] == byte) ++count;
  return count;
}

int32_t Str_FindChar(char byte, const char* text, int32_t start) {
  if (text == nullptr) return -1;
  if (start < 0) start = 0;
  size_t length = std::strlen(text);
  for (size_t i = static_cast<size_t>(start); i < length; ++i)
    if (text[i] == byte) return static_cast<int32_t>(i);
  return -1;
}

int32_t Str_CompareWideNoCase(const char16_t* wide, const char* narrow) {
  // A missing text sorts before a present one; two missing texts are equal.
  if (wide == nullptr || narrow == nullptr) return (wide == nullptr && narrow == nullptr) ? 0 : (wide == nullptr ? -1 : 1);
  for (size_t i = 0;; ++i) {
    uint32_t a = lowerAscii(wide[i]);
    uint32_t b = lowerAscii(static_cast<unsigned char>(narrow[i]));
    if (a != b) return a < b ? -1 : 1;
    // Both units are equal here, so a zero means both texts ended together. A shorter text has
    // already lost above, its zero being the smaller value.
    if (a == 0) return 0;
  }
}

const char16_t* Str_FindInWideNoCase(const char16_t* wide, const char* narrow) {
  if (wide == nullptr || narrow == nullptr) return nullptr;
  size_t n = std::strlen(narrow);
  for (const char16_t* p = wide;; ++p) {
    size_t k = 0;
    while (k < n && p[k] != 0 && lowerAscii(p[k]) == lowerAscii(static_cast<unsigned char>(narrow[k]))) ++k;
    // Tested before the end of wide, so an empty narrow matches at once, even in an empty wide.
    if (k == n) return p;
    if (*p == 0) return nullptr;
  }
}

const char* Str_FindNoCase(const char* hay, const char* needle) {
  if (hay == nullptr || needle == nullptr) return nullptr;
  size_t n = std::strlen(needle);
  for (const char* p = hay;; ++p) {
    size_t k = 0;
    // The zero test keeps a partial match near the end from reading past hay's terminator.
    while (k < n && p[k] != '\0' &&
           lowerAscii(static_cast<unsigned char>(p[k])) == lowerAscii(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == n) return p;
    if (*p == '\0') return nullptr;
  }
}
