// The imaging service against files made by the real encoders (and BMP/WBMP written out here):
// decoded pixels, scaled drawing, source rectangles, thumbnails, and refusal of every cut,
// damaged or oversized file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <zlib.h>

#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/screen.h"
#include "../support/canvas.h"
#include "../support/image_samples.h"

using namespace plat;
using testgfx::Canvas;
namespace fs = std::filesystem;

namespace {

// Decodes small image files built in memory and checks the pixels against a known picture of red,
// green, blue and white quadrants. Decoded pixels hold alpha in the top byte and red in the
// lowest, so their low 24 bits match the colours GetPixel returns. Samples supplies the files both
// for the drawing test and for the one that cuts and damages them. Each image from a successful
// decode is handed back with ImgRelease, while a failed decode must give an error code and, where
// checked, a null image.
constexpr uint32_t kR = 0xFF0000FF, kG = 0xFF00FF00, kB = 0xFFFF0000, kW = 0xFFFFFFFF, kK = 0xFF000000;

// One encoded file with the format the decoder must report for it. The lossy flag lets pixels
// differ by up to 8 steps in a channel instead of having to match exactly.
struct Sample {
  const char* name;
  samples::Bytes bytes;
  ImageFormat format;
  bool lossy;
};

std::vector<Sample> Samples() {
  auto quads = samples::Quadrants(8, 8);
  std::vector<Sample> out;
  out.push_back({"png", samples::Png(8, 8, quads), ImageFormat::Png, false});
  // At 16 x 16 each quadrant is a full 8 x 8 JPEG block, so no block holds a colour edge.
  out.push_back({"jpeg", samples::Jpeg(16, 16, samples::Quadrants(16, 16), 100), ImageFormat::Jpeg, true});
  // An index is 2 for the lower half plus 1 for the right half: (6, 1) gives 1, green, and (1, 6)
  // gives 2, blue. The GIF and BMP palettes list the colours in that order.
  std::vector<uint8_t> idx(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) idx[size_t(y) * 8 + x] = uint8_t((y >= 4) * 2 + (x >= 4));
  out.push_back({"gif", samples::Gif(8, 8, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}, {{0, 0, 8, 8, idx}}),
                 ImageFormat::Gif, false});
  out.push_back({"bmp24", samples::Bmp24(8, 8, quads), ImageFormat::Bmp, false});
  out.push_back({"bmp4", samples::Bmp4(8, 8, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}, idx), ImageFormat::Bmp, false});
  return out;
}

// Within a few steps per channel (JPEG is lossy even at quality 100).
bool Near(uint32_t a, uint32_t b, int tol) {
  // Compares all four bytes, alpha included, and a difference equal to tol still passes: with 8,
  // 0xFF and 0xF7 are near, 0xFF and 0xF6 are not.
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tol) return false;
  return true;
}

TEST(Imaging, EveryFormatDecodesToTheQuadrantsAndDrawsScaled) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.name);
    Image* img = nullptr;
    ASSERT_EQ(ImgDecodeBuffer(s.bytes.data(), s.bytes.size(), &img), 0);
    ImageInfo info;
    ASSERT_EQ(ImgGetInfo(img, &info), 0);
    EXPECT_EQ(info.format, s.format);
    int w = info.width, h = info.height;
    const uint32_t* px = ImgPixels(img);
    int tol = s.lossy ? 8 : 0;
    // Sample inside each quadrant, away from the edges (JPEG blurs them).
    EXPECT_TRUE(Near(px[size_t(h / 4) * w + w / 4], kR, tol));
    // For an 8 x 8 file this is px[2 * 8 + 6], the pixel at (6, 2).
    EXPECT_TRUE(Near(px[size_t(h / 4) * w + 3 * w / 4], kG, tol));
    EXPECT_TRUE(Near(px[size_t(3 * h / 4) * w + w / 4], kB, tol));
    EXPECT_TRUE(Near(px[size_t(3 * h / 4) * w + 3 * w / 4], kW, tol));

    // Drawn scaled into 40 x 20 at (5, 5): quadrants of 20 x 10.
    Canvas c(50, 30);
    RECT dst{5, 5, 45, 25};
    ASSERT_EQ(ImgDraw(img, c.dc, &dst, nullptr), 0);
    // (4, 4) and (45, 25) lie just outside the target, whose right and bottom edges are exclusive,
    // so both must keep the canvas white.
    EXPECT_EQ(GetPixel(c.dc, 4, 4), 0xFFFFFFu);
    EXPECT_TRUE(Near(GetPixel(c.dc, 6, 6), 0x0000FF, tol));
    EXPECT_TRUE(Near(GetPixel(c.dc, 43, 7), 0x00FF00, tol));
    EXPECT_TRUE(Near(GetPixel(c.dc, 7, 23), 0xFF0000, tol));
    EXPECT_TRUE(Near(GetPixel(c.dc, 40, 22), 0xFFFFFF, tol));
    EXPECT_EQ(GetPixel(c.dc, 45, 25), 0xFFFFFFu);
    ImgRelease(img);
  }
}

TEST(Imaging, SourceRectangleInHundredthsOfAMillimetre) {
  ScreenConfigure(240, 320, 96);
  auto bytes = samples::Png(8, 8, samples::Quadrants(8, 8));
  Image* img = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(bytes.data(), bytes.size(), &img), 0);
  SIZE phys{};
  ASSERT_EQ(ImgGetPhysicalDimension(img, &phys), 0);
  // 8 * 2540 / 96 is 211.67, so the size is rounded to the nearest hundredth and not cut down to
  // 211.
  EXPECT_EQ(phys.cx, 212);  // 8 px at 96 dpi = 2.1167 mm
  EXPECT_EQ(phys.cy, 212);
  // The right half only: x from 4 px (1.0583 mm) to the edge, top half.
  RECT src{106, 0, phys.cx, phys.cy / 2};
  Canvas c(10, 10);
  RECT dst{0, 0, 10, 10};
  // 106 hundredths are 106 * 96 / 2540 = 4.006 pixels, so the source starts at column 4 and ends
  // at row 4. Only the green quadrant is left; starting a column earlier would let red in.
  ASSERT_EQ(ImgDraw(img, c.dc, &dst, &src), 0);
  for (int y = 0; y < 10; y += 3)
    for (int x = 0; x < 10; x += 3) EXPECT_EQ(GetPixel(c.dc, x, y), 0x00FF00u) << x << "," << y;
  RECT empty{50, 50, 50, 80};
  EXPECT_EQ(ImgDraw(img, c.dc, &dst, &empty), 0);  // nothing to draw is no failure
  EXPECT_EQ(ImgDraw(img, nullptr, &dst, nullptr), kImgErrDraw);
  ImgRelease(img);
}

TEST(Imaging, TransparencyBlendsOverWhatIsThere) {
  // Row by row, (0, 0) is clear, (1, 0) red, (0, 1) half red and (1, 1) clear.
  std::vector<uint32_t> px = {0x00000000, 0xFF0000FF, 0x800000FF, 0x00000000};  // clear, red, half red, clear
  auto png = samples::Png(2, 2, px);
  std::vector<uint8_t> idx = {0, 1, 1, 0};
  // The last 0 makes index 0 the transparent one. Its palette colour is green, so it would show on
  // the black if transparency were ignored.
  auto gif = samples::Gif(2, 2, {0x00FF00, 0xFF0000}, {{0, 0, 2, 2, idx, 0}});
  Canvas c(2, 2);
  for (auto* bytes : {&png, &gif}) {
    RECT all{0, 0, 2, 2};
    // Painted black again for each image, so the second is not judged over pixels left by the
    // first.
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    Image* img = nullptr;
    ASSERT_EQ(ImgDecodeBuffer(bytes->data(), bytes->size(), &img), 0);
    ImageInfo info;
    ImgGetInfo(img, &info);
    EXPECT_TRUE(info.hasAlpha);
    ImgDraw(img, c.dc, &all, nullptr);
    EXPECT_EQ(GetPixel(c.dc, 0, 0), 0u);  // transparent: the black stays
    EXPECT_NE(GetPixel(c.dc, 1, 0), 0u);
    ImgRelease(img);
  }
  // The canvas still holds the last image of the loop, so this check depends on the GIF coming
  // second.
  EXPECT_EQ(GetPixel(c.dc, 1, 0), 0xFF0000u);  // GIF: opaque blue index
}

TEST(Imaging, WbmpBitsAreWhiteAndBlackAndThumbnailsScale) {
  std::vector<bool> bits(10 * 3, false);
  for (int x = 0; x < 10; ++x) bits[size_t(x)] = x % 2 == 0;  // row 0 alternates, from white
  for (int x = 0; x < 10; ++x) bits[20 + size_t(x)] = true;   // row 2 white, row 1 black
  auto bytes = samples::Wbmp(10, 3, bits);
  Image* img = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(bytes.data(), bytes.size(), &img), 0);
  const uint32_t* px = ImgPixels(img);
  EXPECT_EQ(px[0], kW);
  EXPECT_EQ(px[1], kK);
  EXPECT_EQ(px[9], kK);
  EXPECT_EQ(px[10 + 4], kK);
  // Each row of 10 bits fills two bytes, with 6 bits of padding. Pixel 9 sits in the second byte,
  // so reading rows without skipping the padding would go wrong.
  EXPECT_EQ(px[20 + 9], kW);
  Image* thumb = nullptr;
  ASSERT_EQ(ImgGetThumbnail(img, 20, 6, &thumb), 0);
  ImageInfo ti;
  ImgGetInfo(thumb, &ti);
  EXPECT_EQ(ti.width, 20);
  EXPECT_EQ(ti.height, 6);
  EXPECT_EQ(ImgPixels(thumb)[0], kW);
  EXPECT_EQ(ImgPixels(thumb)[2], kK);     // column 2 of 20 is pixel 1 of 10
  EXPECT_EQ(ImgPixels(thumb)[20 * 3], kK);  // row 3 of 6 is row 1 of 3
  ImgRelease(thumb);
  // The pointer still holds the released thumbnail here, so the null check below proves that a
  // refused call clears it.
  EXPECT_EQ(ImgGetThumbnail(img, 0, 6, &thumb), kImgErrTooLarge);
  EXPECT_EQ(thumb, nullptr);
  ImgRelease(img);
}

TEST(Imaging, BmpVariantsTopDownAndCoreHeader) {
  auto quads = samples::Quadrants(4, 2);
  auto top = samples::Bmp24(4, 2, quads, true);
  Image* img = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(top.data(), top.size(), &img), 0);
  EXPECT_EQ(ImgPixels(img)[0], kR);
  // Index 4 + 3 is the pixel at (3, 1), bottom right. It is white only if the rows of a top-down
  // file are not turned over.
  EXPECT_EQ(ImgPixels(img)[4 + 3], kW);
  ImgRelease(img);
  // 12-byte core header, 24 bits, 1 x 1 blue pixel.
  samples::Bytes core = {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 24, 0,
                         0xFF, 0, 0, 0};
  // The pixel data starts at 26, after a 14-byte file header and the 12-byte core header. Its
  // bytes run blue, green, red, then one byte pads the row to four; the decoder supplies the full
  // alpha.
  ASSERT_EQ(ImgDecodeBuffer(core.data(), core.size(), &img), 0);
  EXPECT_EQ(ImgPixels(img)[0], kB);
  ImgRelease(img);
}

TEST(Imaging, EveryTruncationIsAnErrorAndDamageNeverCrashes) {
  // A fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<Sample> all = Samples();
  std::vector<bool> bits(9 * 5, true);
  all.push_back({"wbmp", samples::Wbmp(9, 5, bits), ImageFormat::Wbmp, false});
  for (const Sample& s : all) {
    SCOPED_TRACE(s.name);
    for (size_t n = 0; n < s.bytes.size(); ++n) {
      // Starts as a pointer that is not null, so the check below proves the decoder cleared it
      // itself.
      Image* img = reinterpret_cast<Image*>(1);
      EXPECT_NE(ImgDecodeBuffer(s.bytes.data(), n, &img), 0) << "cut at " << n;
      EXPECT_EQ(img, nullptr);
    }
    for (int round = 0; round < 300; ++round) {
      samples::Bytes d = s.bytes;
      int flips = 1 + int(rng() % 4);
      // The mask is 1 to 255 and never 0, so each step really changes the byte it hits.
      for (int f = 0; f < flips; ++f) d[rng() % d.size()] ^= uint8_t(1 + rng() % 255);
      Image* img = nullptr;
      int32_t rc = ImgDecodeBuffer(d.data(), d.size(), &img);
      // Damage may still leave a readable file, such as a BMP with one altered pixel. Success is
      // therefore allowed, but the size limits must hold.
      if (rc == 0) {
        ImageInfo info;
        ImgGetInfo(img, &info);
        EXPECT_LE(info.width, kMaxImageEdge);
        EXPECT_LE(info.height, kMaxImageEdge);
        ImgRelease(img);
      }
      // Checksummed PNG chunks make any change to a PNG an error.
      if (s.format == ImageFormat::Png) {
        EXPECT_NE(rc, 0);
      }
    }
  }
}

TEST(Imaging, HeadersClaimingHugeSizesAreRefusedBeforeAllocating) {
  samples::Bytes png = samples::Png(1, 1, {0xFF000000});
  // IHDR width and height at offsets 16 and 20, then its CRC at 29.
  for (int i : {16, 20}) {
    png[size_t(i)] = 0;
    png[size_t(i) + 1] = 0;
    png[size_t(i) + 2] = 0xFF;
    png[size_t(i) + 3] = 0xFF;
  }
  // The checksum covers the 4-byte chunk type and 13 data bytes from offset 12. Without a new one
  // the file would be refused as damaged, and the size check would not be what is tested.
  uint32_t crc = uint32_t(crc32(0, png.data() + 12, 17));
  for (int k = 0; k < 4; ++k) png[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
  samples::Bytes bmp = samples::Bmp24(1, 1, {0xFF000000});
  // Width is at 18 and height at 22, lowest byte first, so each becomes 65535.
  bmp[18] = 0xFF; bmp[19] = 0xFF; bmp[20] = 0; bmp[22] = 0xFF; bmp[23] = 0xFF; bmp[24] = 0;
  // Each byte carries 7 bits, and a set top bit means more follow: 3 * 16384 + 127 * 128 + 127 =
  // 65535.
  samples::Bytes wbmp = {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F, 0};  // 65535 x 65535
  samples::Bytes gif = samples::Gif(1, 1, {0, 0xFFFFFF}, {{0, 0, 1, 1, {1}}});
  // Only the screen size in the header grows; the frame itself stays 1 x 1.
  gif[6] = 0xFF; gif[7] = 0xFF; gif[8] = 0xFF; gif[9] = 0xFF;
  samples::Bytes jpeg = samples::Jpeg(8, 8, std::vector<uint32_t>(64, 0xFF808080));
  // Looks for the frame header marker FF C0. After it come two bytes of length and one of
  // precision, so height starts at i + 5 and width at i + 7. The loop bound keeps all four writes
  // inside the file.
  for (size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0xFF; jpeg[i + 6] = 0xFF; jpeg[i + 7] = 0xFF; jpeg[i + 8] = 0xFF;
      break;
    }
  const char* names[] = {"png", "bmp", "wbmp", "gif", "jpeg"};
  int n = 0;
  for (auto* b : {&png, &bmp, &wbmp, &gif, &jpeg}) {
    Image* img = nullptr;
    // The exact code matters: any other error would mean the file was refused for a different
    // reason than its size.
    EXPECT_EQ(ImgDecodeBuffer(b->data(), b->size(), &img), kImgErrTooLarge) << names[n];
    ++n;
    EXPECT_EQ(img, nullptr);
  }
}

TEST(Imaging, FilesComeFromTheDeviceImageOnly) {
  // The environment must name the device's root directory, or the test stops here.
  const char* root = std::getenv("KIVO_DEVICE");
  ASSERT_NE(root, nullptr);
  fs::create_directories(fs::path(root) / "Temp");
  auto bytes = samples::Png(3, 2, std::vector<uint32_t>(6, kG));
  // The stream is a temporary, so it is closed at the end of this statement and the file is
  // complete before it is decoded.
  std::ofstream(fs::path(root) / "Temp" / "Pic.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  Image* img = nullptr;
  ASSERT_EQ(ImgDecodeFile(u"\\temp\\PIC.PNG", &img), 0);  // components match without case
  ImageInfo info;
  ImgGetInfo(img, &info);
  EXPECT_EQ(info.width, 3);
  ImgRelease(img);
  // A path that climbs above the device's root gets the same answer as a file that is not there.
  EXPECT_EQ(ImgDecodeFile(u"\\Temp\\..\\..\\etc\\passwd", &img), kImgErrNoFile);
  EXPECT_EQ(ImgDecodeFile(u"\\Temp\\missing.png", &img), kImgErrNoFile);
  EXPECT_EQ(ImgDecodeFile(nullptr, &img), kImgErrNoFile);
  EXPECT_EQ(ImgDecodeBuffer("hello world", 11, &img), kImgErrFormat);
  EXPECT_EQ(ImgDecodeBuffer(nullptr, 0, &img), kImgErrArgument);
}

}  // namespace
