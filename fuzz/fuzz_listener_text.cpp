// Fuzzes the push listener's text decoding. The first byte picks the
// character-set name; the rest goes through the chosen decoder into a buffer
// of exactly one unit per byte plus the terminator, through the reference
// reader at every '&', and, behind a UTF-16 mark, through the UTF-16 to UTF-8
// conversion into a buffer of exactly the documented size.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "push_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {nullptr, "", "UTF-8", "ucs-2", "utf-16", "ISO-8859-7", "GB2312",
                                       "gb-2312", "x-unknown", "text/html; charset=utf-8"};
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  auto out = std::make_unique<char16_t[]>(length + 1);
  size_t written = 0;
  zdi_PushDecodeText(out.get(), length + 1, text, length, name, &written);
  if (written > length || out[written] != 0) std::abort();

  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '&') continue;
    char16_t unit[2];
    uint32_t units = 0;
    size_t used = zdi_PushReadReference(unit, &units, text + i, length - i);
    if (used < 1 || used > length - i || units < 1 || units > 2 || units > used) std::abort();
  }

  auto doc = std::make_unique<uint8_t[]>(length + 2);
  doc[0] = (data[0] & 1) ? 0xFF : 0xFE;
  doc[1] = (data[0] & 1) ? 0xFE : 0xFF;
  for (size_t i = 0; i < length; ++i) doc[i + 2] = data[i + 1];
  const size_t docLength = length + 2;
  const size_t capacity = docLength + docLength / 2 + 1;
  auto utf8 = std::make_unique<char[]>(capacity);
  size_t bytes = 0;
  if (zdi_PushUtf16ToUtf8(doc.get(), docLength, utf8.get(), capacity, &bytes) == kPushOk &&
      (bytes >= capacity || utf8[bytes] != '\0'))
    std::abort();
  return 0;
}
