// Character-set conversion: the decoders that turn the zero-terminated bytes
// of one text or attribute value into UTF-16, found by charset name; the
// UTF-16 to UTF-8 encoder; and the converter of UTF-16 byte streams (either
// byte order) into UTF-8.
//
// Count convention of the decoders and the encoder: *inOutCount is the
// output's capacity (in UTF-16 units, or bytes for the encoder) with the
// terminator included; on return it is what the whole text needs, terminator
// included. When the output is too small, it holds the first capacity - 1
// units (decoder) or every whole character that fits (encoder), no
// terminator, and the status is kCUtilsCharsetOutputTooSmall: call again
// with the count returned. A capacity of 0 with a null output only asks for
// the size.
#pragma once

#include <cstdint>

#include "cutils_status.h"

// The output buffer is too small; the count tells the size needed.
inline constexpr int32_t kCUtilsCharsetOutputTooSmall = -0x10301;  // -66305
// No decoder (or encoder) of that name.
inline constexpr int32_t kCUtilsCharsetUnknown = -0x10302;         // -66306
// Converted, and at least one stored character is right-to-left.
inline constexpr int32_t kCUtilsCharsetRightToLeft = -0x10303;     // -66307

// Decodes the "&" reference that text begins with: 0 with the unit and the
// number of bytes consumed; any other result makes the decoder take the "&"
// as an ordinary character.
using CUtilsEntityCallback = int32_t (*)(const char* text, char16_t* outUnit,
                                         int32_t* outConsumed);

// source ends in a zero byte (a zero unit for the UTF-16 forms); callback may
// be null. Returns 0, kCUtilsCharsetRightToLeft, kCUtilsCharsetOutputTooSmall
// or kCUtilsBadArgument (null source or count, or a null output with room).
using CUtilsCharsetDecoder = int32_t (*)(const char* source, CUtilsEntityCallback callback,
                                         int32_t* inOutCount, char16_t* output);

// UTF-16 text (zero-terminated) to bytes; the second argument is not used.
using CUtilsCharsetEncoder = int32_t (*)(const char16_t* text, void* unused,
                                         int32_t* inOutCount, char* output);

// Finds the row whose name occurs inside the given name without regard to
// case, the longest such name winning ("charset=UTF-8", "iso-8859-15",
// "utf-16le"). kCUtilsCharsetUnknown and a null decoder when none matches.
int32_t zdi_CUtilsCharsetGetDecoder(const char* name, CUtilsCharsetDecoder* outDecoder);
int32_t zdi_CUtilsCharsetGetEncoder(const char* name, CUtilsCharsetEncoder* outEncoder);

int32_t zdi_CUtilsCharsetDecodeUtf8(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
// 16-bit units, high byte first ("utf-16le": low byte first); the source
// ends at a zero unit (two zero bytes on a unit boundary). A surrogate pair,
// or a surrogate without its partner, gives one U+FFFD, so the output never
// holds half a pair. Character references are not recognised in these forms
// (the callback reads bytes).
int32_t zdi_CUtilsCharsetDecodeUtf16(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeUtf16Le(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeUcs2(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_1(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_2(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_3(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_4(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_5(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_6(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_7(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_8(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_9(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_10(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_11(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_13(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_14(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_15(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeIso8859_16(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeGbk(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeBig5(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeShiftJis(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeEucJp(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeCp1250(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeCp1251(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeCp1252(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeCp1255(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeCp1256(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeCp1258(const char*, CUtilsEntityCallback, int32_t*, char16_t*);
int32_t zdi_CUtilsCharsetDecodeTis620(const char*, CUtilsEntityCallback, int32_t*, char16_t*);

// Units below 0x80 take one byte, below 0x800 two, a surrogate pair four,
// any other unit (a lone surrogate included) three. A character is written
// only when all its bytes fit; kCUtilsBadArgument for a null text or count.
int32_t zdi_CUtilsCharsetEncodeUtf8(const char16_t* text, void* unused, int32_t* inOutCount,
                                    char* output);

// Converts byteLength bytes of UTF-16 (byteOrder 1: little-endian, any other
// value: big-endian) into UTF-8 and terminates it. *inOutCount: the output's
// capacity in bytes in, the bytes written (terminator not counted) out. An odd
// trailing byte is not read: it is the caller's to keep for the next piece.
// Capacity 1.5 x byteLength + 1 always suffices; a smaller one gets every
// whole character that fits, the terminator and kCUtilsCharsetOutputTooSmall.
// kCUtilsBadArgument for a null input or output, a null count or a capacity
// below 3.
int32_t zdi_CUtilsCharsetUtf16ToUtf8(const uint8_t* bytes, uint32_t byteLength, int32_t byteOrder,
                                     int32_t* inOutCount, char* output);
