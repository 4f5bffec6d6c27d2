// WSP binary headers to HTTP-style text, and WSP multipart bodies.
//
// The decoder turns a WspHeaderBlock (mime_msg.h) into a list of name/value
// nodes, one per header in block order: name owned, value kNVTypeStr (owned
// text; null means the header has no value), kNVTypeWord (a number: lengths,
// ages, dates in seconds since 1970) or kNVTypeInt 0 for the fields that are
// only skipped. In kMimeWspModeParams the parameters of a value become
// HttpHeaderParam nodes on the header's parameter list; otherwise they are
// appended to the value text as "; name=value".
#pragma once

#include <cstdint>

#include "mime_msg.h"

// Decoding modes of a WspHeaderBlock.
inline constexpr uint8_t kMimeWspModeText = 0;
inline constexpr uint8_t kMimeWspModeParams = 1;

// A long integer is at most this many bytes here: numbers are kept in 64-bit
// words, and no header of the standard carries more.
inline constexpr uint32_t kMimeWspLongIntegerMax = 8;

int32_t mimeWspDecodeHeaderList(WspHeaderBlock* block, CUtilsNVList** outList);
void mimeWspFreeHeaderList(CMemPool* pool, CUtilsNVList* list);
int32_t mimeDecodeWspMultipart(CMemPool* pool, const uint8_t* body, uint32_t length,
                               MimePart** outList);
int32_t mimeWspCreatePart(CMemPool* pool, uint32_t dataLength, const uint8_t* header,
                          uint32_t headerLength, MimePart** outPart);

// ---- Assigned-number tables (null beyond a table)
inline constexpr uint32_t kMimeWspFieldCount = 0x48;
inline constexpr uint32_t kMimeWspParamCount = 0x1E;
inline constexpr uint32_t kMimeWspContentTypeCount = 0x4F;
inline constexpr uint32_t kMimeWspLanguageCount = 0x8D;

const char* mimeWspFieldName(uint32_t code);
const char* mimeWspParamName(uint32_t code);
const char* mimeWspContentTypeName(uint32_t code);
const char* mimeWspLanguageName(uint32_t code);
// By IANA MIBenum; null when the registry range has no such entry.
const char* mimeWspCharsetName(uint32_t mibEnum);

struct MimeWspCharset {
  const char* name;
  uint32_t mibEnum;
};
// The character-set rows in ascending MIBenum.
uint32_t mimeWspCharsetCount();
const MimeWspCharset* mimeWspCharsetRow(uint32_t index);

// Small value tables, by the code the encoding carries (null when unassigned).
const char* mimeWspMethodName(uint32_t code);          // 0x40-0x44, 0x60, 0x61
const char* mimeWspCacheDirectiveName(uint32_t code);  // 0-11
const char* mimeWspEncodingName(uint32_t code);        // 0-3
const char* mimeWspRangeUnitName(uint32_t code);       // 0-1
const char* mimeWspDispositionName(uint32_t code);     // 0-2
const char* mimeWspTransferCodingName(uint32_t code);  // 1-6 (TE)
const char* mimeWspWarningCodeText(uint32_t code);     // 10-14, 99
