// The bidirectional class table: boundaries of its ranges and the
// right-to-left test the decoders rely on.
#include <gtest/gtest.h>

#include "bidi_class.h"

namespace {

// Many rows pair neighbouring code units whose class changes between them, such as 0x05BD (NSM)
// and 0x05BE (R), so a range bound off by one fails here.
TEST(BidiClass, RangeBoundaries) {
  struct Case {
    uint32_t unit;
    uint8_t cls;
  } cases[] = {
      {0x0041, BIDI_L},   {0x05BD, BIDI_NSM}, {0x05BE, BIDI_R},  {0x05CF, BIDI_NSM},
      {0x05D0, BIDI_R},   {0x05FF, BIDI_R},   {0x0600, BIDI_CS}, {0x061B, BIDI_AL},
      {0x064A, BIDI_AL},  {0x064B, BIDI_NSM}, {0x0660, BIDI_AN}, {0x066A, BIDI_ET},
      {0x066C, BIDI_AN},  {0x066D, BIDI_AL},  {0x0030, BIDI_EN}, {0x002F, BIDI_ES},
      {0x0009, BIDI_S},   {0x000A, BIDI_B},   {0x000C, BIDI_WS}, {0x0000, BIDI_BN},
      {0x202A, BIDI_LRE}, {0x202B, BIDI_RLE}, {0x202C, BIDI_PDF}, {0x202D, BIDI_LRO},
      {0x202E, BIDI_RLO}, {0x202F, BIDI_WS},  {0x2069, BIDI_ON}, {0x206A, BIDI_BN},
      {0xFB1D, BIDI_R},   {0xFB1E, BIDI_NSM}, {0xFB29, BIDI_ET}, {0xFB50, BIDI_AL},
      {0xFD3E, BIDI_ON},  {0xFEFE, BIDI_AL},  {0xFEFF, BIDI_BN}, {0xFFFF, BIDI_ON},
      {0x4E00, BIDI_L},   {0x0780, BIDI_AL},  {0x07FF, BIDI_NSM}, {0x0800, BIDI_L},
      {0x3000, BIDI_WS},  {0x10000, BIDI_L},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bidiGetCharClass(c.unit), c.cls) << std::hex << c.unit;
  }
}

TEST(BidiClass, RightToLeftMeansRAlAnAndTheRightToLeftControls) {
  // The counter is wider than 16 bits because a uint16_t would wrap after 0xFFFF and the loop
  // would never end.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const uint8_t c = bidiGetCharClass(u);
    const bool expected = c == BIDI_R || c == BIDI_AL || c == BIDI_AN || c == BIDI_RLE || c == BIDI_RLO;
    ASSERT_EQ(bidiIsRtlChar(u), expected ? 1 : 0) << std::hex << u;
    // Checked one way only: bidiMayBeRtl may say yes to a unit that is not right-to-left, but must
    // not miss one that is.
    ASSERT_TRUE(!expected || bidiMayBeRtl(u)) << std::hex << u;
  }
  EXPECT_EQ(bidiIsRtlChar(0x05D0), 1);
  EXPECT_EQ(bidiIsRtlChar(0x0041), 0);
  EXPECT_EQ(bidiIsRtlChar(0x200F), 1);
  // Above the loop's range: cut to 16 bits, 0x105D0 would become 0x05D0 and wrongly give 1.
  EXPECT_EQ(bidiIsRtlChar(0x10000 + 0x05D0), 0);
}

}  // namespace
