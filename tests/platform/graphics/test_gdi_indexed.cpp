// Device-independent sections of 1, 4 and 8 bits: the palette after the header, indices read
// through it, drawn colours taken to the nearest entry, and palettes too large refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plat/gdi.h"

namespace {

using namespace plat;

TEST(IndexedSections, PalettesAreReadAndDrawnPixelsTakeTheNearestEntry) {
  for (int bits : {1, 4, 8}) {
    std::vector<std::uint8_t> block(sizeof(BITMAPINFO) + 256 * 4, 0);
    auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 3;
    info->bmiHeader.biHeight = -2;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = std::uint16_t(bits);
    auto* quads = reinterpret_cast<std::uint8_t*>(info->bmiColors);
    // Entry 0 red, entry 1 blue (blue, green, red, reserved).
    const std::uint8_t palette[8] = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0};
    std::memcpy(quads, palette, sizeof palette);
    void* bits_ = nullptr;
    HBITMAP b = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits_);
    ASSERT_NE(b, nullptr) << bits;
    ASSERT_NE(bits_, nullptr);
    // Top row: pixel 1 is index 1.
    auto* row = static_cast<std::uint8_t*>(bits_);
    row[bits / 8] = std::uint8_t(1 << (8 - bits - bits % 8));
    PixelView v;
    ASSERT_TRUE(GetBitmapPixels(b, &v));
    EXPECT_EQ(PixelViewGet(v, 0, 0), 0x0000FFu) << bits;  // red
    EXPECT_EQ(PixelViewGet(v, 1, 0), 0xFF0000u) << bits;  // blue
    PixelViewPut(v, 2, 1, 0xE00010u);  // nearly blue
    EXPECT_EQ(PixelViewGet(v, 2, 1), 0xFF0000u) << bits;
    DeleteObject(b);
  }
  // More entries than the depth holds are refused.
  std::vector<std::uint8_t> block(sizeof(BITMAPINFO) + 8, 0);
  auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = 1;
  info->bmiHeader.biHeight = 1;
  info->bmiHeader.biBitCount = 1;
  info->bmiHeader.biClrUsed = 3;
  EXPECT_EQ(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, nullptr), nullptr);
}

}  // namespace
