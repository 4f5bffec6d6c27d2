// Status codes of the push listener's parsers and decoders. Every operation
// of the listener's markup parser, text decoding and WBXML decoder returns 0
// or one of these; callers compare against the names, never the numbers.
#pragma once

#include <cstdint>

inline constexpr int32_t kPushOk = 0;

// The listener's own family.
inline constexpr int32_t kPushBadArgument = -0xA0A06;      // -657926: bad or unsupported input
inline constexpr int32_t kPushMissingArgument = -0xA0A07;  // -657927: a required pointer is null
inline constexpr int32_t kPushOutOfMemory = -0xA0A08;      // -657928
inline constexpr int32_t kPushNameNotFound = -0xA0A0A;     // -657930: no such entity name

// Markup parser.
inline constexpr int32_t kPushXMLStopped = -0x10201;          // incremental stop (never by the listener)
inline constexpr int32_t kPushXMLMalformed = -0x10202;        // -66050
inline constexpr int32_t kPushXMLNoDocument = -0x10203;       // -66051: text outside the root, no root
inline constexpr int32_t kPushXMLBadAttribute = -0x10204;     // -66052
inline constexpr int32_t kPushXMLSecondRoot = -0x10205;       // -66053
inline constexpr int32_t kPushXMLRepeatedAttribute = -0x10206;  // -66054
inline constexpr int32_t kPushXMLEndTagMismatch = -0x10207;   // -66055

// WBXML decoder.
inline constexpr int32_t kPushWBXMLStopped = -0x10301;        // incremental stop (never by the listener)
inline constexpr int32_t kPushWBXMLTruncated = -0x10302;      // -66306: data ended inside a token
inline constexpr int32_t kPushWBXMLNoElement = -0x10303;      // -66307: end or text with no open element
inline constexpr int32_t kPushWBXMLUnknownAttribute = -0x10304;  // -66308
inline constexpr int32_t kPushWBXMLBadStringTable = -0x10305;    // -66309
inline constexpr int32_t kPushWBXMLUnknownTag = -0x10307;        // -66311

// A broken surrogate pair in "utf-16" text; also a WBXML literal name whose
// characters do not fit 8 bits.
inline constexpr int32_t kPushBadCharacter = -0x10802;  // -67586
