// Integer forms of the WSP encoding over the bounds-checked reader.
#include "wsp_reader.h"

bool wspReadUintvar(WspReader* r, uint32_t* out) {
  // The 64-bit sum lets a value above 32 bits be refused below instead of wrapping. For example,
  // 0x83 0x74 reads as 3 * 128 + 116 = 500.
  uint64_t value = 0;
  for (uint32_t i = 0; i < kWspUintvarBytesMax; ++i) {
    uint8_t b;
    if (!r->take(&b)) return false;
    value = (value << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      if (value > 0xFFFFFFFFu) return false;
      *out = static_cast<uint32_t>(value);
      return true;
    }
  }
  return false;
}

bool wspReadInteger(WspReader* r, uint32_t maxBytes, uint64_t* out) {
  int32_t b = r->peek();
  if (b < 0) return false;
  if (b & 0x80) {
    r->pos++;
    *out = static_cast<uint32_t>(b) & 0x7F;
    return true;
  }
  if (b >= kWspLengthQuote) return false;
  uint32_t n = static_cast<uint32_t>(b);
  // The check includes the count byte itself, and the position moves only after it passes. 0x02
  // 0x01 0xF4 reads as 500.
  if (n > maxBytes || n + 1 > r->left()) return false;
  r->pos++;
  uint64_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value = (value << 8) | r->data[r->pos++];
  *out = value;
  return true;
}

bool wspReadValueLength(WspReader* r, uint32_t* valueEnd) {
  int32_t b = r->peek();
  if (b < 0 || b > kWspLengthQuote) return false;
  r->pos++;
  uint32_t length = static_cast<uint32_t>(b);
  if (b == kWspLengthQuote && !wspReadUintvar(r, &length)) return false;
  // The length must fit in what remains, so valueEnd stays inside the data.
  if (length > r->left()) return false;
  *valueEnd = r->pos + length;
  return true;
}
