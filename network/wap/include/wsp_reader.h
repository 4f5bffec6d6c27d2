// Bounds-checked reader over WSP-encoded bytes (headers, multipart entries).
//
// A cursor over [data, data + end) that knows its end: every read checks it
// and fails instead of going past. A value-length form narrows the end to the
// value (clip) and the caller restores it afterwards, so a value can never
// consume bytes of the next header. The integer forms are those of the WSP
// standard: uintvar (7 bits per byte, top bit = more follows), short integer
// (one byte with the top bit set), long integer (a length byte below 31, then
// that many bytes, most significant first) and value length (a byte below 31,
// or 31 followed by a uintvar).
#pragma once

#include <cstdint>

struct WspReader {
  const uint8_t* data;
  uint32_t pos;
  uint32_t end;

  bool atEnd() const { return pos >= end; }
  uint32_t left() const { return pos < end ? end - pos : 0; }
  // The byte at the position, or -1 at the end.
  int32_t peek() const { return pos < end ? data[pos] : -1; }
  bool take(uint8_t* out) {
    if (pos >= end) return false;
    *out = data[pos++];
    return true;
  }
  bool skip(uint32_t n) {
    if (n > left()) return false;
    pos += n;
    return true;
  }
};

// Bytes of a uintvar at most; 5 x 7 bits cover 32.
inline constexpr uint32_t kWspUintvarBytesMax = 5;
// Length bytes below this are a short length (value length, long integer).
inline constexpr uint8_t kWspLengthQuote = 31;

// false when the uintvar runs past the end, is longer than 5 bytes or does
// not fit 32 bits.
bool wspReadUintvar(WspReader* r, uint32_t* out);
// Short or long integer of at most maxBytes bytes; false for any other form.
bool wspReadInteger(WspReader* r, uint32_t maxBytes, uint64_t* out);
// A value length; *valueEnd is where the value ends, checked against the end.
bool wspReadValueLength(WspReader* r, uint32_t* valueEnd);
