// Service Indication and Service Loading documents: one push body in, one
// interpreted PushRecord out. The body is parsed by the listener's markup
// parser or WBXML decoder, by content type, and the tree is read as an SI or
// an SL document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "push_status.h"
#include "push_xml.h"

inline constexpr int32_t kServiceBadSL = -0x20721;  // -132897: not a usable SL document
inline constexpr int32_t kServiceBadSI = -0x20722;  // -132898: not a usable SI document

inline constexpr int32_t kServiceKindSI = 0;
inline constexpr int32_t kServiceKindSL = 1;

// A push body is one WSP datagram at most; the router refuses larger ones.
inline constexpr size_t kServiceMaxBody = 64 * 1024;
// The stored message's href field holds 511 units; a longer href refuses
// the document rather than being cut into another address.
inline constexpr size_t kServiceMaxHref = 511;
// The stored message's si-id field holds 99 bytes; a longer si-id is cut.
inline constexpr size_t kServiceMaxSiId = 99;
// The indication (the message's subject) is cut here, never inside a pair.
inline constexpr size_t kServiceMaxIndication = 1024;

// Action codes, as stored with the message.
inline constexpr int32_t kServiceActionSignalNone = 0;
inline constexpr int32_t kServiceActionSignalLow = 1;
inline constexpr int32_t kServiceActionSignalMedium = 2;
inline constexpr int32_t kServiceActionSignalHigh = 3;
inline constexpr int32_t kServiceActionDelete = 4;
inline constexpr int32_t kServiceActionExecuteLow = 5;
inline constexpr int32_t kServiceActionExecuteHigh = 6;
inline constexpr int32_t kServiceActionCache = 7;

struct PushDate {
  uint16_t year;
  uint8_t month;   // 1-12
  uint8_t day;     // 1-31
  uint8_t hour;    // 0-23
  uint8_t minute;  // 0-59
  uint8_t second;  // 0-59
  uint8_t spare;
};

struct PushRecord {
  char16_t* href;        // heap; the pushed address
  char* siId;            // heap 8-bit (SI only)
  PushDate* created;     // heap (SI only), when present and well formed
  PushDate* expires;     // heap (SI only), from "si-expires"
  PushDate* received;    // heap: when the push was decoded, UTC
  int32_t action;        // kServiceAction*; 0 when the document gives none
  char16_t* indication;  // heap (SI only): the indication's text
  int32_t isSL;          // 1 Service Loading, 0 Service Indication
};

// Parses the body (length bytes) by the content type's substrings and reads
// it as an SI (kind 0) or SL (kind 1) document into a new record in *out,
// which the caller frees with zdi_ServiceFreeMessage. Any other kind gives 0
// and no record. kPushBadArgument for a missing argument, a body over
// kServiceMaxBody or a content type of neither kind; the parsers' codes pass
// through; kServiceBadSI, kServiceBadSL refuse the document.
int32_t zdi_ServiceParseMessage(const uint8_t* body, size_t length, const char* contentType, PushRecord** out,
                                int32_t kind);
int32_t zdi_ServiceParseSI(PushRecord** out, const PushXMLNode* root);
int32_t zdi_ServiceParseSL(PushRecord** out, const PushXMLNode* root);
// Frees the record, its strings and dates, and clears *record.
void zdi_ServiceFreeMessage(PushRecord** record);

// 1 when the text fits the pattern YYYY-MM-DDThh:mm:ssZ as far as it goes
// (an empty text and every correct prefix included), else 0.
int32_t zdi_ServiceIsValidDate(const char16_t* text);
// Reads the fields the text reaches; the others stay 0.
int32_t zdi_ServiceParseDate(const char16_t* text, PushDate* out);
// Seconds since 1970-01-01 00:00:00 UTC, from the system clock.
uint32_t zdi_ServiceNow();
void zdi_ServiceSecondsToDate(uint32_t seconds, PushDate* out);

// The one launch check of a pushed address, for the listener and the inbox
// library alike: "http://" or "https://" (ASCII case ignored), no unit at or
// below U+0020 and no U+007F, at most kServiceMaxHref units.
bool zdi_ServiceIsLaunchable(const char16_t* href);
