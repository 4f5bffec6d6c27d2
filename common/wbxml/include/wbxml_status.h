// Status codes of the WBXML decoder (module 0x104).
#pragma once

#include <cstdint>

// The data ended, or the budget was used up, while more data may follow: a
// partial tree was handed out; a second call only ends the decode.
inline constexpr int32_t kWbxmlNeedMoreData = -0x10401;        // -66561
// The data ended inside a token and no more will come, or the header is cut.
inline constexpr int32_t kWbxmlDataEnded = -0x10402;           // -66562
// Text or opaque data outside any element.
inline constexpr int32_t kWbxmlContentOutsideElement = -0x10403;  // -66563
// An attribute start that the tables do not list.
inline constexpr int32_t kWbxmlUnknownAttrStart = -0x10404;    // -66564
// A UTF-8 sequence of a string-table string cut by the end of the table.
inline constexpr int32_t kWbxmlUtf8Cut = -0x10405;             // -66565
// A byte of a string-table string that starts no UTF-8 sequence.
inline constexpr int32_t kWbxmlBadUtf8 = -0x10406;             // -66566
// A tag that the tables do not list (every tag of a type without tables).
inline constexpr int32_t kWbxmlUnknownTag = -0x10407;          // -66567
// A string-table offset (or public identifier index) at or past the
// table's end.
inline constexpr int32_t kWbxmlBadOffset = -0x10408;           // -66568
// A multi-byte integer longer than 32 bits.
inline constexpr int32_t kWbxmlBadInteger = -0x10409;          // -66569
