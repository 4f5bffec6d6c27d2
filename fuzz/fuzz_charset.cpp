// Every character-set decoder over arbitrary bytes (first byte picks the
// charset row, the rest is the text), through the size query and the real
// conversion, plus the UTF-8 encoder and the UTF-16 to UTF-8 converter.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cutils_charset.h"

namespace {

const char* const kNames[] = {
    "utf-8",        "utf-16",       "utf-16le",     "ucs-2",        "iso-8859-1",
    "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",
    "iso-8859-7",   "iso-8859-8",   "iso-8859-9",   "iso-8859-10",  "iso-8859-11",
    "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "gbk",
    "big5",         "shift_jis",    "euc-jp",       "windows-1250", "windows-1251",
    "windows-1252", "windows-1255", "windows-1256", "windows-1258", "tis-620",
};

int32_t reference(const char* text, char16_t* unit, int32_t* consumed) {
  // A callback that accepts "&x" and rejects everything else.
  if (text[1] == 'x') {
    *unit = 0x05D0;
    *consumed = 2;
    return 0;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CUtilsCharsetDecoder decoder = nullptr;
  if (zdi_CUtilsCharsetGetDecoder(kNames[data[0] % (sizeof kNames / sizeof kNames[0])], &decoder) != 0) {
    __builtin_trap();
  }
  // Zero bytes end the text for the byte forms, a zero unit on a unit
  // boundary for the 16-bit forms.
  std::vector<char> text(data + 1, data + size);
  if (text.size() % 2 != 0) text.push_back(0);
  text.push_back(0);
  text.push_back(0);
  int32_t count = 0;
  int32_t rc = decoder(text.data(), reference, &count, nullptr);
  std::vector<char16_t> out(static_cast<size_t>(count));
  int32_t capacity = count;
  rc = decoder(text.data(), reference, &capacity, out.data());
  if (rc == kCUtilsCharsetOutputTooSmall || capacity != count || out[count - 1] != 0) __builtin_trap();

  int32_t bytes = 0;
  zdi_CUtilsCharsetEncodeUtf8(out.data(), nullptr, &bytes, nullptr);
  std::vector<char> utf8(static_cast<size_t>(bytes));
  int32_t room = bytes;
  if (zdi_CUtilsCharsetEncodeUtf8(out.data(), nullptr, &room, utf8.data()) != 0) __builtin_trap();

  // The raw bytes as UTF-16 of either order, into a buffer that is too small.
  std::vector<char> small(size / 2 + 3);
  int32_t smallCount = static_cast<int32_t>(small.size());
  zdi_CUtilsCharsetUtf16ToUtf8(data, static_cast<uint32_t>(size), data[0] & 1, &smallCount, small.data());
  if (smallCount < 0 || static_cast<size_t>(smallCount) >= small.size() || small[smallCount] != 0) __builtin_trap();
  return 0;
}
