// Resource libraries: the file layout byte for byte, the libraries built from resources/, and
// refusal of damaged files and of names that are paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/resource.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

// KIVO_DEVICE must be set, since a path cannot be built from the null that getenv returns
// otherwise. Libraries written here are the ones LoadLibrary finds by bare name.
fs::path Windows() {
  fs::path p = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  fs::create_directories(p);
  return p;
}

std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& p, const std::vector<uint8_t>& b) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next line loads it. An existing file is replaced.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Compares the written file with fixed bytes, then reads the same file back through the loader.
// The header takes 8 bytes and the single entry 12, so the payload starts at 20, and two 16-bit
// sizes plus 2 * 3 colour bytes make its length of 10.
TEST(Resource, LibraryLayoutIsByteExact) {
  uint32_t px[2] = {RGB(1, 2, 3), RGB(4, 5, 6)};
  fs::path file = Windows() / "golden.dll";
  ASSERT_EQ(ResLibraryWrite(file.string(), {{RT_BITMAP, 0x0102, ResBitmapPayload(2, 1, px)}}), 0);
  const std::vector<uint8_t> golden = {
      'K', 'V', 'R', 'L', 1, 0, 1, 0,          // magic, version 1, one entry
      2, 0, 0x02, 0x01, 20, 0, 0, 0, 10, 0, 0, 0,  // bitmap, id 0x0102, offset 20, length 10
      2, 0, 1, 0, 1, 2, 3, 4, 5, 6};           // 2 x 1, R G B per pixel
  EXPECT_EQ(Read(file), golden);
  // The name differs in case from the file on disk and must still be found.
  HMODULE m = LoadLibrary(u"GOLDEN.DLL");
  ASSERT_NE(m, nullptr);
  HBITMAP b = LoadBitmap(m, 0x0102);
  ASSERT_NE(b, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(4, 5, 6));
  // The bitmap is taken out of the context before both are deleted, because a selected bitmap must
  // not be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
  EXPECT_EQ(LoadBitmap(m, 7), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  // The library was loaded once, so the second release has nothing left to free.
  EXPECT_FALSE(FreeLibrary(m));
  EXPECT_EQ(LoadBitmap(m, 0x0102), nullptr);  // a freed library is not read
}

TEST(Resource, BuiltLibrariesCarryTheImageIconMarkersAndPictograms) {
  std::string error;
  // Builds into the device's Windows directory, which is why the two libraries can then be loaded
  // by name alone.
  ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", Windows().string(), &error), 0) << error;
  HMODULE res = LoadLibrary(u"KIVORes.dll");
  ASSERT_NE(res, nullptr);
  struct {
    int id, w, h;
  } want[] = {{214, 16, 16}, {155, 7, 7}, {149, 7, 7}, {156, 7, 7}};
  for (auto& k : want) {
    HBITMAP b = LoadBitmap(res, k.id);
    ASSERT_NE(b, nullptr) << k.id;
    BITMAP info{};
    GetBitmapInfo(b, &info);
    EXPECT_EQ(info.bmWidth, k.w);
    EXPECT_EQ(info.bmHeight, k.h);
    DeleteObject(b);
  }
  FreeLibrary(res);
  HMODULE pict = LoadLibrary(u"Kivopictogram.dll");
  ASSERT_NE(pict, nullptr);
  for (int id : {101, 165, 367}) {
    HBITMAP b = LoadBitmap(pict, id);
    EXPECT_NE(b, nullptr) << id;
    DeleteObject(b);
  }
  // The id right after the last one sampled above must be absent.
  EXPECT_EQ(LoadBitmap(pict, 368), nullptr);
  FreeLibrary(pict);
}

TEST(Resource, DamagedLibrariesAndPathNamesDoNotLoad) {
  uint32_t px[1] = {0};
  fs::path good = Windows() / "good.dll";
  ASSERT_EQ(ResLibraryWrite(good.string(), {{RT_BITMAP, 5, ResBitmapPayload(1, 1, px)}}), 0);
  std::vector<uint8_t> bytes = Read(good);
  // Tries every shorter length, from an empty file to one that lacks only its last byte. The good
  // file has 20 + 7 = 27 bytes, so n runs from 0 to 26.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Write(Windows() / "cut.dll", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    EXPECT_EQ(LoadLibrary(u"cut.dll"), nullptr) << n;
  }
  std::vector<uint8_t> lying = bytes;
  // Byte 20 is the low byte of the width. A 255 x 1 bitmap would need 4 + 765 bytes of payload.
  lying[20] = 0xFF;  // bitmap width 255 in a 7-byte payload
  Write(Windows() / "lying.dll", lying);
  EXPECT_EQ(LoadLibrary(u"lying.dll"), nullptr);
  // Starts again from the good bytes, so that the offset is the only damage in the second file.
  lying = bytes;
  lying[12] = 0xF0;  // offset far past the end
  Write(Windows() / "lying.dll", lying);
  EXPECT_EQ(LoadLibrary(u"lying.dll"), nullptr);
  // good.dll does exist in that directory, so it is the path separators in the name that must
  // cause the refusal here and in the next check.
  EXPECT_EQ(LoadLibrary(u"..\\Windows\\good.dll"), nullptr);
  EXPECT_EQ(LoadLibrary(u"Windows/good.dll"), nullptr);
  EXPECT_EQ(LoadLibrary(u"missing.dll"), nullptr);
  EXPECT_EQ(LoadLibrary(nullptr), nullptr);
}

TEST(Resource, BuilderReportsTheFaultyLine) {
  fs::path dir = fs::path(std::getenv("KIVO_TEST_TMP")) / "badres";
  fs::create_directories(dir / "kivores");
  // Only '.' is given a colour, so the 'x' in the second pixel row is the fault. That row is the
  // fifth line of the file, after bitmap, colour, pixels and the first row.
  std::ofstream(dir / "kivores" / "x.kbm") << "bitmap 3\ncolour . ffffff\npixels\n..\n.x\nend\n";
  std::ofstream(dir / "pictograms.txt") << "";
  std::string error;
  EXPECT_EQ(ResBuildLibraries(dir.string(), dir.string(), &error), kResErrSource);
  EXPECT_NE(error.find("x.kbm:5"), std::string::npos) << error;
}

}  // namespace
