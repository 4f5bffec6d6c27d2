// The push listener's WBXML decoder: a binary SI or SL push (WBXML 1.x) to
// the same node list as the listener's markup parser builds (push_xml.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "push_status.h"
#include "push_xml.h"

// Multi-byte integers carry 7 bits per byte: five bytes hold 32 bits, and a
// longer one, or one above 32 bits, is no number of this format.
inline constexpr uint32_t kPushWBXMLMaxIntegerBytes = 5;
// One document's decoded text (UTF-16, every text and value together) stops
// here: string-table references can repeat one long string many times, so a
// 64 KiB push could otherwise ask for gigabytes.
inline constexpr size_t kPushWBXMLMaxTextBytes = size_t{1} << 20;
// The character-set number of UTF-8 in the header.
inline constexpr uint32_t kPushWBXMLCharsetUtf8 = 106;

// Public identifiers that choose the token tables.
inline constexpr uint32_t kPushDocSettings = 1;
inline constexpr uint32_t kPushDocWml10 = 2;
inline constexpr uint32_t kPushDocNone = 3;
inline constexpr uint32_t kPushDocWml11 = 4;
inline constexpr uint32_t kPushDocSi = 5;
inline constexpr uint32_t kPushDocSl = 6;
inline constexpr uint32_t kPushDocCo = 7;
inline constexpr uint32_t kPushDocChannel = 8;
inline constexpr uint32_t kPushDocWml12 = 9;
inline constexpr uint32_t kPushDocWml13 = 10;
inline constexpr uint32_t kPushDocProvisioning = 11;
inline constexpr uint32_t kPushDocWtaWml = 12;
inline constexpr uint32_t kPushDocChannel12 = 13;

// Decodes a whole WBXML document into result (freed by zdi_PushXMLFree
// after a 0; every failure has freed it). The version, public identifier and
// character set of the header are stored in the result. The incremental mode
// of the decoder's family is not offered: the listener always decodes a
// whole push.
int32_t zdi_PushWBXMLDecode(const uint8_t* doc, size_t length, PushXMLResult* result);

// The token tables. Each entry is a name alone, a name, '=', a double quote
// and a value prefix, or a name, '=' and a whole value in double quotes.
// Null for a token the document type and code page do not define.
const char* zdi_PushWBXMLTag(uint32_t publicId, uint32_t page, uint8_t token);
const char* zdi_PushWBXMLAttrStart(uint32_t publicId, uint32_t page, uint8_t token);
const char* zdi_PushWBXMLAttrValue(uint32_t publicId, uint32_t page, uint8_t token);
