// Character references ("&name;", "&#123;", "&#x7B;") of markup text and
// attribute values. The markup parser hands zdi_XMLDecodeCharRef to the
// character-set decoders as their reference callback, and calls it itself
// when no decoder is in force.
#pragma once

#include <cstdint>

#include "cutils_status.h"

// Decodes the reference at `text` (which begins with "&") into one UTF-16
// unit and the number of bytes it consumed. Text that only looks like a
// reference gives "&" and 1, so the rest is read as text. The signature is
// the charset decoders' reference callback. Always 0 unless an
// argument is null or the text does not begin with "&" (kCUtilsBadArgument).
int32_t zdi_XMLDecodeCharRef(const char* text, char16_t* unit, int32_t* length);

// The handful of entities that pages use most, tried before the table; the
// length counts the name's terminator. Falls back to zdi_XMLLookupEntity.
int32_t zdi_XMLLookupQuickEntity(const char* name, uint32_t lengthWithTerminator, char16_t* unit);

// Looks the name up in the entity table (exact case); 0 with the unit, or
// kCUtilsBadArgument when the table does not hold it.
int32_t zdi_XMLLookupEntity(const char* name, char16_t* unit);

// One row of the entity table.
struct XMLEntity {
  const char* name;
  uint32_t codePoint;
};
// The table, ended by a row with no name.
extern const XMLEntity kXmlEntityTable[];
