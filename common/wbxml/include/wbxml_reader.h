// The one cursor through which WBXML bytes are read.
//
// A reader sees a span of bytes and a position inside it and never reads
// outside the span: every read checks what remains first and answers
// kWbxmlNeedMoreData when the bytes run out (the caller decides whether that
// means "call again" or "document cut"), so the decoder holds no pointer
// arithmetic of its own. Offsets into the string table are checked by the
// table's reader in the same way and answer kWbxmlBadOffset.
#pragma once

#include <cstdint>

#include "wbxml_status.h"

// Bytes of a multi-byte integer (mb_u_int32): 7 bits each, so five carry
// 32 bits; a sixth, or a fifth whose top bits would overflow, is malformed.
inline constexpr uint32_t kWbxmlMaxIntegerBytes = 5;

struct WBXMLBytes {
  const uint8_t* data;
  uint32_t length;
};

struct WBXMLReader {
  const uint8_t* data;
  uint32_t length;
  uint32_t pos;

  bool atEnd() const { return pos >= length; }
  uint32_t remaining() const { return pos >= length ? 0 : length - pos; }

  int32_t peek(uint8_t* out) const {
    if (pos >= length) return kWbxmlNeedMoreData;
    *out = data[pos];
    return 0;
  }

  int32_t byte(uint8_t* out) {
    if (pos >= length) return kWbxmlNeedMoreData;
    *out = data[pos++];
    return 0;
  }

  int32_t integer(uint32_t* out) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < kWbxmlMaxIntegerBytes; ++i) {
      if (pos >= length) return kWbxmlNeedMoreData;
      uint8_t b = data[pos++];
      if (i == kWbxmlMaxIntegerBytes - 1 && (value >> 25) != 0) return kWbxmlBadInteger;
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        *out = value;
        return 0;
      }
    }
    return kWbxmlBadInteger;
  }

  // An inline string: the bytes up to its 0 byte (not included); the
  // position moves past the 0.
  int32_t string(WBXMLBytes* out) {
    for (uint32_t i = pos; i < length; ++i) {
      if (data[i] == 0) {
        *out = {data + pos, i - pos};
        pos = i + 1;
        return 0;
      }
    }
    return kWbxmlNeedMoreData;
  }

  int32_t bytes(uint32_t count, WBXMLBytes* out) {
    if (count > remaining()) return kWbxmlNeedMoreData;
    *out = {data + pos, count};
    pos += count;
    return 0;
  }
};

// The string table: strings run to their 0 byte or to the table's end.
struct WBXMLStringTable {
  const uint8_t* data;
  uint32_t length;

  // The string at `offset`; `cut` tells whether it ran into the table's end
  // rather than a 0 byte. An offset at or past the end names no string.
  int32_t at(uint32_t offset, WBXMLBytes* out, bool* cut) const {
    if (offset >= length) return kWbxmlBadOffset;
    uint32_t i = offset;
    while (i < length && data[i] != 0) ++i;
    *out = {data + offset, i - offset};
    *cut = i == length;
    return 0;
  }
};
