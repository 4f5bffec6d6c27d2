// The icon reader against icons made by real encoders (1, 4, 8, 24 and 32 bits), each compared
// pixel for pixel with the picture it was made from, and against damaged icons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_shortcut.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "testsupport.h"

namespace {

using namespace plat;

// Loads icons through Ico_Load, from memory or from a device file, and compares the resulting
// bitmaps with separately decoded PNG pictures. Both sides are flattened into lists of pixels, top
// row first, so that a plain comparison of vectors covers size, order and colour. The damage test
// starts from one good icon, changes a single field or cuts the file short, and expects a null
// result each time.
std::vector<std::uint8_t> Bytes(const std::string& name) {
  const std::string s = kivotest::ReadFile(KIVO_FIXTURES "/app/ico/" + name);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The picture's pixels, top row first, in COLORREF order.
std::vector<std::uint32_t> Decoded(const std::string& png) {
  const std::vector<std::uint8_t> data = Bytes(png);
  Image* image = nullptr;
  // A failed decode is reported here but does not end the test; the empty list returned below then
  // differs from the icon's pixels.
  EXPECT_EQ(ImgDecodeBuffer(data.data(), data.size(), &image), 0) << png;
  std::vector<std::uint32_t> out;
  if (!image) return out;
  ImageInfo info;
  ImgGetInfo(image, &info);
  const std::uint32_t* p = ImgPixels(image);
  // The top byte is masked off, leaving the three colour bytes to compare.
  for (int i = 0; i < info.width * info.height; ++i) out.push_back(p[i] & 0xFFFFFF);
  ImgRelease(image);
  return out;
}

std::vector<std::uint32_t> Pixels(HBITMAP bitmap) {
  PixelView v;
  EXPECT_TRUE(GetBitmapPixels(bitmap, &v));
  std::vector<std::uint32_t> out;
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) out.push_back(PixelViewGet(v, x, y));
  return out;
}

TEST(IcoLoad, IconsOfEveryDepthGiveTheirPicture) {
  // One and four bits hold at most 2 and 16 colours, so those icons have pictures of their own. A
  // 16 by 16 picture has no more than 256 pixels, so 8 bits are enough for src.png.
  struct {
    const char* ico;
    const char* png;
    int bits;
  } cases[] = {
      {"fav1.ico", "src2.png", 1},   {"fav4.ico", "src16.png", 4}, {"fav8.ico", "src.png", 8},
      {"fav24.ico", "src.png", 24},  {"fav32.ico", "src.png", 32}, {"magick.ico", "src.png", 32},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> data = Bytes(c.ico);
    IcoImage* icon = Ico_Load(nullptr, data.data(), static_cast<std::uint32_t>(data.size()));
    ASSERT_NE(icon, nullptr) << c.ico;
    BITMAP info{};
    ASSERT_TRUE(GetBitmapInfo(icon->colour, &info));
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 16);
    // The colour bitmap must keep the icon's own depth and not be converted to a common one.
    EXPECT_EQ(info.bmBitsPixel, c.bits) << c.ico;
    EXPECT_EQ(Pixels(icon->colour), Decoded(c.png)) << c.ico;
    // Every pixel of these pictures is drawn: the mask is all black.
    for (std::uint32_t p : Pixels(icon->mask)) ASSERT_EQ(p, 0u) << c.ico;
    Ico_Free(icon);
  }
}

TEST(IcoLoad, AFileOfTheDeviceIsReadWhole) {
  kivotest::TempDevice dev;
  const std::string s = kivotest::ReadFile(KIVO_FIXTURES "/app/ico/fav4.ico");
  kivotest::WriteFile(dev.host("2fav.ico"), s);
  // With a path given, the data pointer is null and the size 0; the other tests do the reverse.
  IcoImage* icon = Ico_Load(u"\\2fav.ico", nullptr, 0);
  ASSERT_NE(icon, nullptr);
  Ico_Free(icon);
  EXPECT_EQ(Ico_Load(u"\\missing.ico", nullptr, 0), nullptr);
}

// Low byte first, as icon files store numbers; the vector must already reach past at + 1.
void Put16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) {
  d[at] = std::uint8_t(v);
  d[at + 1] = std::uint8_t(v >> 8);
}
// Low byte first again: 0x10000 is written as 0, 0, 1, 0.
void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(v >> (8 * i));
}

// The directory takes 6 bytes and its first entry 16, so the entry's offset field lies at 18 and
// the bitmap header at 22, with width at 26, height at 30, depth at 36 and compression at 38. The
// height counts colour and mask rows together, 32 for 16 pixels, so 33 cannot be halved. Offset
// 0xFFFFFFF0 plus a 40-byte header wraps to 24 in 32 bits, which a careless end check would
// accept.
TEST(IcoLoad, DamagedIconsGiveNothing) {
  const std::vector<std::uint8_t> good = Bytes("fav4.ico");
  const std::uint32_t image = 22;  // the first entry's offset in these files
  struct {
    const char* what;
    void (*damage)(std::vector<std::uint8_t>&);
  } cases[] = {
      {"first word", [](std::vector<std::uint8_t>& d) { Put16(d, 0, 1); }},
      {"resource type", [](std::vector<std::uint8_t>& d) { Put16(d, 2, 2); }},
      {"no images", [](std::vector<std::uint8_t>& d) { Put16(d, 4, 0); }},
      {"offset past the end", [](std::vector<std::uint8_t>& d) { Put32(d, 18, std::uint32_t(d.size())); }},
      {"offset wrapping", [](std::vector<std::uint8_t>& d) { Put32(d, 18, 0xFFFFFFF0u); }},
      {"header size past the end", [](std::vector<std::uint8_t>& d) { Put32(d, 22, 0x10000); }},
      {"header too small", [](std::vector<std::uint8_t>& d) { Put32(d, 22, 12); }},
      {"width 0", [](std::vector<std::uint8_t>& d) { Put32(d, 26, 0); }},
      {"huge width", [](std::vector<std::uint8_t>& d) { Put32(d, 26, 0x7FFFFFFF); }},
      {"negative height", [](std::vector<std::uint8_t>& d) { Put32(d, 30, 0xFFFFFFE0u); }},
      {"odd height", [](std::vector<std::uint8_t>& d) { Put32(d, 30, 33); }},
      {"huge height", [](std::vector<std::uint8_t>& d) { Put32(d, 30, 0x40000000); }},
      {"3 bits", [](std::vector<std::uint8_t>& d) { Put16(d, 36, 3); }},
      {"rows past the end (wider)", [](std::vector<std::uint8_t>& d) { Put32(d, 26, 64); }},
      {"compressed", [](std::vector<std::uint8_t>& d) { Put32(d, 38, 1); }},
  };
  // The fixed positions in the table hit the bitmap header only if it starts at 22.
  ASSERT_EQ(good[18], image);
  for (const auto& c : cases) {
    // A fresh copy for each case, so one damage cannot hide behind another.
    std::vector<std::uint8_t> d = good;
    c.damage(d);
    EXPECT_EQ(Ico_Load(nullptr, d.data(), static_cast<std::uint32_t>(d.size())), nullptr) << c.what;
  }
  // Cut at every byte: nothing is read past the end (the sanitizer watches) and nothing loads.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The cut icon gets a vector of its own with exactly n bytes. Passing the full buffer with a
    // smaller size would leave valid memory behind the end, and the sanitizer would miss a read
    // there.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Ico_Load(nullptr, cut.data(), static_cast<std::uint32_t>(n)), nullptr) << n;
  }
}

}  // namespace
