// Base64 with the alphabet and padding of RFC 2045, no line breaks.
//
// The decoder is lenient in the way armoured text needs: characters outside
// the alphabet are skipped, "-" skips the rest of its line, "=" ends the
// data. Every four digits give three bytes; two or three digits left at the
// end give one or two more; one left over is an error.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_status.h"

// A new zero-terminated text from the pool in *outText; *outLength is the
// text's length plus one. kCUtilsOutOfMemory (text null) when it cannot be
// had or its size passes 32 bits.
int32_t zdi_CUtilsBase64Encode(CMemPool* pool, const uint8_t* bytes, uint32_t length,
                               char** outText, uint32_t* outLength);
// Decodes into output (outputSize bytes) and writes a zero byte after the
// decoded bytes; *outLength counts the decoded bytes only.
// kCUtilsBadArgument when a single digit is left over at the end (the bytes
// before it stay), kCUtilsBufferTooShort when output is too small.
int32_t zdi_CUtilsBase64DecodeBuf(const char* text, uint32_t length, uint8_t* output,
                                  uint32_t outputSize, uint32_t* outLength);
// output holds 3 bytes per 4 characters of input (rounded up) plus one.
int32_t zdi_CUtilsBase64Decode(const char* text, uint32_t length, uint8_t* output,
                               uint32_t* outLength);
// The output size zdi_CUtilsBase64Decode relies on for an input of length characters.
inline constexpr uint64_t zdi_CUtilsBase64DecodedCapacity(uint32_t length) {
  return (uint64_t{length} + 3) / 4 * 3 + 1;
}
