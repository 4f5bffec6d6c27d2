// Base64 (RFC 2045 alphabet and padding). The decoder reads digits into a
// four-digit group and emits three bytes per full group; "-" skips to the
// end of its line (armour lines), "=" ends the data, anything else outside
// the alphabet is ignored. Output is checked against its capacity.
#include "cutils_base64.h"

namespace {

// Converts between raw bytes and Base64 text. The encoder allocates its result through the given
// pool and hands it to the caller, while the decoders write into a buffer the caller owns.
// Decoding without a size derives a capacity from the text length and runs the bounded decoder.
// Both directions end their output with a zero, but the encoder's reported length counts it and
// the decoder's does not.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int digitValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int32_t zdi_CUtilsBase64Encode(CMemPool* pool, const uint8_t* bytes, uint32_t length,
                               char** outText, uint32_t* outLength) {
  if (outText == nullptr) return kCUtilsNullArgument;
  *outText = nullptr;
  if (bytes == nullptr && length != 0) return kCUtilsNullArgument;
  // Four characters per started group of three bytes, plus the terminator: 4 bytes give (4 + 2) /
  // 3 * 4 + 1 = 9. The 64-bit sum keeps a large length from wrapping before the check below, which
  // also bounds length enough that i + 3 in the loop cannot wrap.
  uint64_t size = (uint64_t{length} + 2) / 3 * 4 + 1;
  if (size > UINT32_MAX) return kCUtilsOutOfMemory;
  auto* text = static_cast<char*>(zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(size), 1));
  if (text == nullptr) return kCUtilsOutOfMemory;
  char* o = text;
  uint32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = kAlphabet[(v >> 6) & 0x3F];
    *o++ = kAlphabet[v & 0x3F];
  }
  if (length - i == 1) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = '=';
    *o++ = '=';
  } else if (length - i == 2) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = kAlphabet[(v >> 6) & 0x3F];
    *o++ = '=';
  }
  *o = 0;
  *outText = text;
  if (outLength != nullptr) *outLength = static_cast<uint32_t>(o - text) + 1;
  return 0;
}

int32_t zdi_CUtilsBase64DecodeBuf(const char* text, uint32_t length, uint8_t* output,
                                  uint32_t outputSize, uint32_t* outLength) {
  if (output == nullptr || outLength == nullptr || outputSize == 0) return kCUtilsNullArgument;
  *outLength = 0;
  // From here on, even a rejected null text leaves an empty, terminated result.
  output[0] = 0;
  if (text == nullptr && length != 0) return kCUtilsNullArgument;
  uint32_t n = 0;  // bytes written
  uint32_t group = 0;
  int digits = 0;
  // Room for `count` more bytes and the terminator.
  auto fits = [&](uint32_t count) { return uint64_t{n} + count + 1 <= outputSize; };
  for (uint32_t i = 0; i < length; ++i) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c == '=') break;
    // The skip stops on the newline and the loop's own ++i steps past it. Digits already collected
    // stay in the group, so a group may continue after the skipped part.
    if (c == '-') {
      while (i < length && text[i] != '\n') ++i;
      continue;
    }
    int v = digitValue(c);
    if (v < 0) continue;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++digits == 4) {
      // A group is written whole or not at all; on failure the earlier groups stay, terminated and
      // counted.
      if (!fits(3)) {
        output[n] = 0;
        *outLength = n;
        return kCUtilsBufferTooShort;
      }
      output[n++] = static_cast<uint8_t>(group >> 16);
      output[n++] = static_cast<uint8_t>(group >> 8);
      output[n++] = static_cast<uint8_t>(group);
      group = 0;
      digits = 0;
    }
  }
  int32_t rc = 0;
  // One leftover digit carries 6 bits, too few for a byte. The bytes already decoded are still
  // reported with the error.
  if (digits == 1) {
    rc = kCUtilsBadArgument;
  } else if (digits > 1) {
    uint32_t extra = static_cast<uint32_t>(digits - 1);
    // Moves the leftover digits to where a full group would hold them: "TQ" is 19 << 6 | 16 =
    // 1232, shifted by 12 more, and its top byte is 77, "M".
    group <<= 6 * (4 - digits);
    if (!fits(extra)) {
      rc = kCUtilsBufferTooShort;
    } else {
      output[n++] = static_cast<uint8_t>(group >> 16);
      if (extra == 2) output[n++] = static_cast<uint8_t>(group >> 8);
    }
  }
  output[n] = 0;
  *outLength = n;
  return rc;
}

int32_t zdi_CUtilsBase64Decode(const char* text, uint32_t length, uint8_t* output,
                               uint32_t* outLength) {
  // No size is passed in, so output must really have this many bytes.
  uint64_t capacity = zdi_CUtilsBase64DecodedCapacity(length);
  return zdi_CUtilsBase64DecodeBuf(text, length, output,
                                   capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity),
                                   outLength);
}
