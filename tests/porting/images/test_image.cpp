// The decoded-image cache and the header probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../platform/support/image_samples.h"
#include "brw_imaginginterface.h"
#include "plat/screen.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

// The tests here drive two things: the cache of decoded images and the probe that reads a
// picture's size from its header alone. Pictures are built in memory by the samples helpers and
// passed as buffers, or written below the directory named by KIVO_DEVICE, which must be set, and
// opened again as \Temp paths. The cache is one list for the whole program, so its tests count
// records from an empty list and the fixture empties it again after each. The probe tests use no
// fixture.
void WriteDeviceFile(const std::string& name, const samples::Bytes& b) {
  fs::path dir = fs::path(std::getenv("KIVO_DEVICE")) / "Temp";
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the whole file is written before
  // the code under test opens it. Opening truncates, so a shorter picture leaves no tail of a
  // longer one.
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class ImageCache : public ::testing::Test {
 protected:
  // Tests leave their records in the cache and free them here, so no record pointer may outlive
  // its test.
  void TearDown() override { Img_FreeAll(); }
};

// First of all: once the service has been reached, it stays for the life of the program.
TEST_F(ImageCache, WithoutTheImagingServiceNothingDecodes) {
  ImgServiceSetAvailable(false);
  samples::Bytes b = samples::Bmp24(1, 1, {0xFF000000});
  EXPECT_EQ(Img_CreateImage(nullptr, b.data(), uint32_t(b.size()), nullptr), nullptr);
  // The same bytes decode now, so the null above came from the absent service and not from the
  // picture.
  ImgServiceSetAvailable(true);
  ImgRecord* r = Img_CreateImage(nullptr, b.data(), uint32_t(b.size()), nullptr);
  EXPECT_NE(r, nullptr);  // found once it is there
}

TEST_F(ImageCache, EqualBufferSourcesShareARecordAndDifferentPicturesNever) {
  samples::Bytes red = samples::Bmp24(2, 2, std::vector<uint32_t>(4, 0xFF0000FF));
  samples::Bytes blue = samples::Bmp24(2, 2, std::vector<uint32_t>(4, 0xFFFF0000));
  // With equal sizes, only the bytes themselves can tell the two pictures apart.
  ASSERT_EQ(red.size(), blue.size());
  ImgRecord* a = Img_CreateImage(u"http://x/a.bmp", red.data(), uint32_t(red.size()), "image/bmp");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 2);
  EXPECT_EQ(a->dataSize, red.size());
  samples::Bytes copy = red;  // another buffer with the same bytes
  // The hit is by content: the buffer's address differs, yet the same record comes back.
  EXPECT_EQ(Img_CreateImage(u"http://x/a.bmp", copy.data(), uint32_t(copy.size()), "image/bmp"), a);
  // Same size, name and type, other picture: decoded anew, never the cached red one.
  ImgRecord* b = Img_CreateImage(u"http://x/a.bmp", blue.data(), uint32_t(blue.size()), "image/bmp");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  // Another name or type, or none where the record has one, is another source.
  EXPECT_NE(Img_CreateImage(u"http://x/b.bmp", red.data(), uint32_t(red.size()), "image/bmp"), a);
  EXPECT_NE(Img_CreateImage(nullptr, red.data(), uint32_t(red.size()), "image/bmp"), a);
  // The type is compared with case, so capitals make another source.
  EXPECT_NE(Img_CreateImage(u"http://x/a.bmp", red.data(), uint32_t(red.size()), "IMAGE/BMP"), a);
  // Five records: red, blue, the other name, no name, and the type in capitals. The copied buffer
  // added none.
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), 5);
  EXPECT_EQ(Img_MatchImage(a, u"http://x/a.bmp", red.data(), uint32_t(red.size()), "image/bmp"), 1);
  EXPECT_EQ(Img_MatchImage(nullptr, u"http://x/a.bmp", red.data(), uint32_t(red.size()), "image/bmp"), 0);

  Img_FreeImage(b);
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), 4);
  EXPECT_EQ(zdd_PtrArrayGetAt(Img_GetCache(), 0), a);  // order of decoding kept
}

TEST_F(ImageCache, FileSourcesDecodeEachTimeAndDrawScaled) {
  // A path is never matched against earlier records, so the same file gives two records. With no
  // buffer to compare, dataSize stays 0.
  WriteDeviceFile("quads.png", samples::Png(4, 4, samples::Quadrants(4, 4)));
  ImgRecord* a = Img_CreateImage(u"\\Temp\\quads.png", nullptr, 0, "image/png");
  ImgRecord* b = Img_CreateImage(u"\\Temp\\quads.png", nullptr, 0, "image/png");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->dataSize, 0u);
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), 2);
  SIZE s{};
  EXPECT_EQ(Img_GetSize(a, &s), 1);
  EXPECT_EQ(s.cx, 4);
  EXPECT_EQ(Img_GetSize(nullptr, &s), 0);

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 20, 20);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT r{0, 0, 20, 20};
  EXPECT_EQ(Img_Draw(a, dc, &r), 1);
  // Scaling 4 to 20 makes each source pixel 5 wide and each quadrant 10. Points 2 and 17 fall in
  // source pixels 0 and 3, well away from the colour edge at 10.
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 17, 17), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 17, 2), RGB(0, 255, 0));
  EXPECT_EQ(Img_Draw(nullptr, dc, &r), 0);
  // A bitmap still selected into a context cannot be deleted, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);

  // Missing file, no source, empty name and undecodable bytes each give null, and the count below
  // shows that none of them leaves a record.
  EXPECT_EQ(Img_CreateImage(u"\\Temp\\missing.png", nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(Img_CreateImage(nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(Img_CreateImage(u"", nullptr, 0, nullptr), nullptr);
  samples::Bytes junk(40, 'x');
  EXPECT_EQ(Img_CreateImage(nullptr, junk.data(), uint32_t(junk.size()), nullptr), nullptr);
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), 2);
}

TEST_F(ImageCache, WbmpTypeInCapitalsAndTheBackgroundLoader) {
  std::vector<bool> bits = {true, false, false, true};
  samples::Bytes w = samples::Wbmp(2, 2, bits);
  ImgRecord* r = Img_CreateImage(nullptr, w.data(), uint32_t(w.size()), "IMAGE/VND.WAP.WBMP");
  ASSERT_NE(r, nullptr);
  ImageInfo info;
  ImgGetInfo(r->image, &info);
  EXPECT_EQ(info.width, 2);  // drawn from the thumbnail of the same size
  // Pixel 1 is the second of the top row, whose bit is false, and a clear WBMP bit is black.
  EXPECT_EQ(ImgPixels(r->image)[1], 0xFF000000u);

  // At 96 dots per inch the 96 x 48 picture is 1 x 0.5 inch, or 2540 x 1270 hundredths of a
  // millimetre. The physical size follows the picture, not the 40 x 30 display size.
  ScreenConfigure(240, 320, 96);
  samples::Bytes png = samples::Png(96, 48, std::vector<uint32_t>(96 * 48, 0xFF00FF00));
  int32_t ow = 0, oh = 0;
  Image* img = nullptr;
  SIZE phys{};
  ASSERT_EQ(Img_LoadImage(nullptr, png.data(), uint32_t(png.size()), &ow, &oh, &img, 1, &phys, 40, 30), 1);
  EXPECT_EQ(ow, 40);  // the given display size comes back
  EXPECT_EQ(oh, 30);
  EXPECT_EQ(phys.cx, 2540);  // one inch
  EXPECT_EQ(phys.cy, 1270);
  // The one record is the WBMP above. The loaded image belongs to the caller, so it must be
  // released here; emptying the cache would not reach it.
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), 1);  // not cached
  ImgRelease(img);
  EXPECT_EQ(Img_LoadImage(u"\\Temp\\none.png", nullptr, 0, &ow, &oh, &img, 0, &phys, 1, 1), 0);
  // img still held the released image, so a failed load must overwrite it with null.
  EXPECT_EQ(img, nullptr);
}

// The cut-header test picks its strict checks by name, so renaming "png" or "jpeg dht first" would
// silently drop them. The height may be negative.
struct ProbeCase {
  const char* name;
  samples::Bytes bytes;
  int32_t w, h;
};

// Holds just the segments up to the frame header, with no scan data. The probe has to step over
// the table by its length: 6 counts the two length bytes and four of content. The frame stores
// height before width, high byte first, so 640 is 0x02 0x80.
samples::Bytes JpegWithTableBeforeFrame(uint16_t w, uint16_t h) {
  samples::Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  samples::Bytes dht = {0xFF, 0xC4, 0, 6, 0x00, 1, 2, 3};  // a Huffman table segment first
  j.insert(j.end(), dht.begin(), dht.end());
  samples::Bytes sof = {0xFF, 0xC2, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0};
  j.insert(j.end(), sof.begin(), sof.end());
  return j;
}

std::vector<ProbeCase> ProbeCases() {
  std::vector<ProbeCase> c;
  c.push_back({"png", samples::Png(37, 21, std::vector<uint32_t>(37 * 21, 0xFF000000)), 37, 21});
  c.push_back({"jpeg", samples::Jpeg(33, 17, std::vector<uint32_t>(33 * 17, 0xFF808080)), 33, 17});
  c.push_back({"jpeg dht first", JpegWithTableBeforeFrame(640, 480), 640, 480});
  std::vector<uint8_t> idx(100 * 5, 1);
  // A 50-wide screen whose first image lies at left 10 with width 100: 110 wide.
  c.push_back({"gif", samples::Gif(50, 5, {0, 0xFFFFFF}, {{10, 0, 100, 5, idx}}), 110, 5});
  c.push_back({"bmp", samples::Bmp24(13, 7, std::vector<uint32_t>(13 * 7, 0)), 13, 7});
  // A negative height marks rows stored top-down, and the probe hands it on with its sign.
  c.push_back({"bmp top-down", samples::Bmp24(3, 20, std::vector<uint32_t>(60, 0), true), 3, -20});
  // A width of 200 needs two WBMP bytes of seven bits each, 0x81 0x48 (128 + 72).
  c.push_back({"wbmp", samples::Wbmp(200, 3, std::vector<bool>(600, true)), 200, 3});
  return c;
}

TEST(ImageProbe, ReadsEachFormatsSizeFromBufferAndFile) {
  for (const ProbeCase& k : ProbeCases()) {
    SCOPED_TRACE(k.name);
    SIZE s{-1, -1};
    ASSERT_EQ(ImgProbe_GetSize(nullptr, k.bytes.data(), uint32_t(k.bytes.size()), &s), 1);
    EXPECT_EQ(s.cx, k.w);
    EXPECT_EQ(s.cy, k.h);
    WriteDeviceFile("probe.img", k.bytes);
    // Reset, so that the buffer's answer cannot pass for the file's.
    s = {-1, -1};
    // Capitals find the file written in small letters, and the neutral extension leaves the format
    // to the content.
    ASSERT_EQ(ImgProbe_GetSize(u"\\Temp\\PROBE.IMG", nullptr, 0, &s), 1);
    EXPECT_EQ(s.cx, k.w);
    EXPECT_EQ(s.cy, k.h);
  }
}

TEST(ImageProbe, RefusesTextCutHeadersAndHugeSizes) {
  SIZE s{7, 7};
  EXPECT_EQ(ImgProbe_GetSize(nullptr, "plain text", 10, &s), 0);
  EXPECT_EQ(s.cx, 7);  // untouched
  EXPECT_EQ(ImgProbe_GetSize(u"\\Temp\\absent.png", nullptr, 0, &s), 0);
  EXPECT_EQ(ImgProbe_GetSize(nullptr, nullptr, 0, &s), 0);
  // Each 0x83 0xFF 0x7F reads as 3 * 16384 + 127 * 128 + 127 = 65535.
  samples::Bytes huge = {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F};  // WBMP 65535 x 65535
  EXPECT_EQ(ImgProbe_GetSize(nullptr, huge.data(), uint32_t(huge.size()), &s), 0);
  samples::Bytes png = samples::Png(1, 1, {0});
  // Bytes 16 to 19 hold the width, high byte first, so this one turns 1 into 0xFF01 = 65281.
  png[18] = 0xFF;  // width 65536 + 1
  EXPECT_EQ(ImgProbe_GetSize(nullptr, png.data(), uint32_t(png.size()), &s), 0);
  // Cut headers: the PNG before its IHDR values, the JPEG before its frame, never a crash.
  for (const ProbeCase& k : ProbeCases()) {
    for (size_t n = 1; n < std::min<size_t>(k.bytes.size(), 64); ++n) {
      SIZE t{};
      int32_t rc = ImgProbe_GetSize(nullptr, k.bytes.data(), uint32_t(n), &t);
      // Signature (8), chunk length and type (8), width and height (8): below 24 bytes the size is
      // incomplete.
      if (std::string(k.name) == "png" && n < 24) {
        EXPECT_EQ(rc, 0) << n;
      }
      // Four bytes follow the width in this 41-byte sample, so any cut below 37 loses part of the
      // size.
      if (std::string(k.name) == "jpeg dht first" && n < k.bytes.size() - 4) {
        EXPECT_EQ(rc, 0) << n;
      }
    }
  }
}

TEST(ImageProbe, SniffStepsBackOverWhatItRead) {
  samples::Bytes gif = samples::Gif(2, 2, {0, 0xFFFFFF}, {{0, 0, 2, 2, {0, 1, 1, 0}}});
  ImgProbeStream s{};
  s.buffer = gif.data();
  s.size = int64_t(gif.size());
  // Gives fewer bytes than asked for near the end, and 0 once nothing is left.
  s.read = [](ImgProbeStream* st, void* out, int32_t n) {
    int32_t k = int32_t(std::min<int64_t>(n, st->size - st->position));
    if (k <= 0) return 0;
    std::memcpy(out, st->buffer + st->position, size_t(k));
    st->position += k;
    return k;
  };
  // A negative n steps back, which is how the sniff returns to the start. A move outside the
  // buffer is refused and leaves the position as it was.
  s.skip = [](ImgProbeStream* st, int64_t n) {
    if (st->position + n < 0 || st->position + n > st->size) return 0;
    st->position += n;
    return 1;
  };
  int32_t f = -1;
  EXPECT_EQ(ImgProbe_Sniff(&s, &f), 1);
  EXPECT_EQ(f, kImgProbeGif);
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(ImgProbe_Sniff(nullptr, &f), 0);
}

}  // namespace
