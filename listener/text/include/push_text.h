// Text decoding of the push listener: 8-bit document text to UTF-16.
//
// The listener's parsers keep a document as 8-bit text and decode every text
// node and attribute value when they make it, by the character-set name the
// document declared. The name picks one of seven decoders; all of them hand
// '&' to one character-reference reader. Output is one UTF-16 unit per input
// byte at most, plus the terminator, so a caller that sizes its buffer that
// way can never be overrun; the decoders still check every write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "push_status.h"

// The decoders, in the order their names are searched for.
enum class PushCharset { kLatin1, kUtf8, kUcs2, kUtf16, kIso8859_7, kGb2312 };

// The double-byte grid: lead bytes 0x81-0xFE by trail bytes 0x40-0xFE. Its cells are the
// character-set tables' GBK table (cutils_charset_tables.h).
inline constexpr uint32_t kPushGbkFirstLead = 0x81;
inline constexpr uint32_t kPushGbkLeadCount = 126;
inline constexpr uint32_t kPushGbkFirstTrail = 0x40;
inline constexpr uint32_t kPushGbkTrailCount = 191;
inline constexpr char16_t kPushNoCharacter = 0xFFFF;

// A reference's ';' must come within this many bytes after its '&': the
// longest reference the reader knows ("&#x" and eleven digits) fits, and an
// '&' in running text never makes the reader look far ahead.
inline constexpr size_t kPushReferenceReach = 14;
// Hexadecimal digits a reference may hold.
inline constexpr size_t kPushReferenceMaxHexDigits = 11;
// The soft hyphen: a reference to it writes nothing.
inline constexpr char16_t kPushSoftHyphen = 173;
inline constexpr char16_t kPushReplacement = 0xFFFD;

// The decoder a character-set name selects (substring, ASCII case ignored);
// null, empty and unknown names select Latin-1.
PushCharset zdi_PushCharsetOf(const char* name);

// Decodes length bytes of text into out (capacity units, at least length + 1)
// by the named character set, resolving references, and terminates it.
// written (may be null) gets the units written before the terminator.
// kPushBadArgument for a missing argument or a short buffer; kPushBadCharacter
// for a broken surrogate pair in "utf-16" text.
int32_t zdi_PushDecodeText(char16_t* out, size_t capacity, const char* text, size_t length,
                           const char* charset, size_t* written);

// Reads the reference at text[0] == '&' (length bytes readable) into out and
// *units (one unit, two for a character above U+FFFF, or the '&' itself) and
// returns the bytes consumed: at least 1, and 0 only for an empty text.
size_t zdi_PushReadReference(char16_t out[2], uint32_t* units, const char* text, size_t length);

// Looks up the entity named by text (from '&' through ';', length bytes).
// kPushNameNotFound when the name is unknown or not ended by ';'.
int32_t zdi_PushLookupEntity(const char* text, size_t length, uint32_t* code);

// Converts a UTF-16 document that starts with its byte-order mark (FF FE or
// FE FF) to UTF-8 in out (capacity bytes, at least length + length / 2 + 1)
// and terminates it; written (may be null) gets the bytes before the
// terminator. kPushBadArgument for a missing argument, a document shorter than
// 3 bytes or without a mark, or a short buffer.
int32_t zdi_PushUtf16ToUtf8(const uint8_t* doc, size_t length, char* out, size_t capacity,
                            size_t* written);
