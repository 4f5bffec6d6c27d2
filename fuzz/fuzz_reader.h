// Reads a fuzz input field by field: past its end every byte reads as zero and every text as
// empty, so a target never reads outside the input however short it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Four bytes, the first the highest.
  int32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }
  std::string Bytes(size_t want) {
    want = want < n ? want : n;
    std::string s(reinterpret_cast<const char*>(p), want);
    p += want;
    n -= want;
    return s;
  }
  // The bytes up to the next zero byte (taken, not kept) or the end.
  std::string Text() {
    std::string s;
    while (n > 0) {
      const uint8_t c = Byte();
      if (c == 0) break;
      s += static_cast<char>(c);
    }
    return s;
  }
};

}  // namespace
