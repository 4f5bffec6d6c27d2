// Token tables of the WBXML decoder: tag names, attribute starts and
// attribute values, chosen by the document's public identifier, the code
// page in force and the token.
//
// An attribute start is stored as the attribute's name alone, or as the name,
// "=", a double quote and the text the value begins with (with a closing
// quote when that text is a whole value). The decoder splits it and goes on
// with the value tokens that follow.
#pragma once

#include <cstdint>

// The document type, as the WBXML header's public identifier names it (or as
// a public identifier string in the string table maps to it).
using WBXMLPublicId = uint32_t;
inline constexpr WBXMLPublicId kWbxmlIdNone = 0;         // a string that names no known type
inline constexpr WBXMLPublicId kWbxmlIdSettings = 1;     // "unknown": the characteristic-list settings format
inline constexpr WBXMLPublicId kWbxmlIdWml10 = 2;
inline constexpr WBXMLPublicId kWbxmlIdWta10 = 3;
inline constexpr WBXMLPublicId kWbxmlIdWml11 = 4;
inline constexpr WBXMLPublicId kWbxmlIdSi = 5;
inline constexpr WBXMLPublicId kWbxmlIdSl = 6;
inline constexpr WBXMLPublicId kWbxmlIdCo = 7;
inline constexpr WBXMLPublicId kWbxmlIdChannel = 8;
inline constexpr WBXMLPublicId kWbxmlIdWml12 = 9;
inline constexpr WBXMLPublicId kWbxmlIdWml13 = 10;
inline constexpr WBXMLPublicId kWbxmlIdProv = 11;
inline constexpr WBXMLPublicId kWbxmlIdWtaWml12 = 12;
inline constexpr WBXMLPublicId kWbxmlIdSyncml10 = 4049;  // 0x0FD1
inline constexpr WBXMLPublicId kWbxmlIdDevinf10 = 4050;  // 0x0FD2
inline constexpr WBXMLPublicId kWbxmlIdSyncml11 = 4051;  // 0x0FD3
inline constexpr WBXMLPublicId kWbxmlIdDevinf11 = 4052;  // 0x0FD4
inline constexpr WBXMLPublicId kWbxmlIdDevinf12 = 4054;  // what the DevInf 1.2 string maps to
inline constexpr WBXMLPublicId kWbxmlIdSyncml12 = 4609;  // 0x1201
// The number registered for DevInf 1.2 (0x1203), which encoders write in
// the header; it selects the same table as kWbxmlIdDevinf12.
inline constexpr WBXMLPublicId kWbxmlIdDevinf12Registered = 4611;

// One table: texts[token - first] for tokens first .. first + count - 1,
// null where a token has no entry.
struct WBXMLTokenTable {
  uint8_t first;
  uint8_t count;
  const char* const* texts;
};

// Each lookup answers the table's text for the token, or null when the
// table chosen for the identifier and page has no entry (or no table is
// chosen at all).
const char* zdi_WBXMLTagName(WBXMLPublicId id, uint8_t page, uint8_t token);
const char* zdi_WBXMLAttrStart(WBXMLPublicId id, uint8_t page, uint8_t token);
const char* zdi_WBXMLAttrValue(WBXMLPublicId id, uint8_t page, uint8_t token);

// 1 for the SyncML and DevInf identifiers (whose OPAQUE attribute values are
// text, not dates), else 0.
int32_t zdi_WBXMLIsSyncmlFamily(WBXMLPublicId id);

// 1 for the WML deck identifiers (WML 1.0 to 1.3 and WTA-WML 1.2, whose
// page 0 is WML's), whose texts keep WML source form, else 0.
int32_t zdi_WBXMLIsWmlFamily(WBXMLPublicId id);

// Maps a public identifier string of the string table to its identifier:
// the SyncML and DevInf strings, compared ignoring ASCII case; anything else
// gives kWbxmlIdNone. At most kWbxmlMaxPublicIdString bytes are compared.
WBXMLPublicId zdi_WBXMLPublicIdFromString(const uint8_t* text, uint32_t length);
// The longest public identifier string worth comparing: every known one is
// far shorter, and the string comes from the document.
inline constexpr uint32_t kWbxmlMaxPublicIdString = 255;
