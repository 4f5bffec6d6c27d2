// Bidirectional class of a UTF-16 unit: the layout's two-level class table and
// the right-to-left test that the character-set decoders and the WBXML decoder
// ask about every character they store. A pure lookup with no state.
#pragma once

#include <cstdint>

// Class numbers as the table stores them (2, 3, 20 and 22 are not used; 23-26
// are working values of the reordering, never stored in the table).
enum BidiClass : uint8_t {
  BIDI_L = 0,
  BIDI_R = 1,
  BIDI_EN = 4,
  BIDI_ES = 5,
  BIDI_ET = 6,
  BIDI_AN = 7,
  BIDI_CS = 8,
  BIDI_B = 9,
  BIDI_S = 10,
  BIDI_WS = 11,
  BIDI_AL = 12,
  BIDI_NSM = 13,
  BIDI_LRE = 14,
  BIDI_RLE = 15,
  BIDI_LRO = 16,
  BIDI_RLO = 17,
  BIDI_PDF = 18,
  BIDI_ON = 19,
  BIDI_BN = 21,
};

// A quick superset of the right-to-left units, for callers that test every
// character: false means bidiIsRtlChar answers 0 (Hebrew to Thaana, the
// marks and controls, the presentation forms).
constexpr bool bidiMayBeRtl(uint32_t unit) {
  return (unit >= 0x05BE && unit <= 0x07FF) || (unit >= 0x200F && unit <= 0x202E) ||
         (unit >= 0xFB1D && unit <= 0xFEFE);
}

// Class of one UTF-16 unit (a page the table lacks is all L).
uint8_t bidiGetCharClass(uint32_t unit);

// 1 when the unit's class is R, AL, AN, RLE or RLO, else 0. Values above
// 0xFFFF are not UTF-16 units and answer 0.
int32_t bidiIsRtlChar(uint32_t unit);
