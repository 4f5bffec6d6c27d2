// Pictogram names to bitmaps of the pictogram library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/resource.h"
#include "zdd_mmistatus.h"
#include "zdd_pictogram.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

std::vector<COLORREF> Pixels(HBITMAP b) {
  std::vector<COLORREF> px;
  BITMAP info{};
  if (!GetBitmapInfo(b, &info)) return px;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  for (int y = 0; y < info.bmHeight; ++y)
    for (int x = 0; x < info.bmWidth; ++x) px.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteDC(dc);
  return px;
}

// Runs first: the library is looked for on every load until it is there.
TEST(Pictogram, WithoutTheLibraryNothingLoads) {
  fs::remove(fs::path(std::getenv("KIVO_DEVICE")) / "Windows" / "Kivopictogram.dll");
  EXPECT_EQ(zdd_PictInitialize(), 0);
  EXPECT_EQ(zdd_PictLoadBitmap(u"pict:///core/button/5"), nullptr);
  int32_t w = 9, h = 9;
  EXPECT_EQ(zdd_PictGetSize(nullptr, u"pict:///core/button/5", &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

class Pictograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path win = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
    fs::create_directories(win);
    std::string error;
    ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", win.string(), &error), 0) << error;
    lib = LoadLibrary(kZddPictLibrary);
    ASSERT_NE(lib, nullptr);
  }
  static void TearDownTestSuite() { FreeLibrary(lib); }
  // The bitmap the library holds under a resource number, to compare with what a name gives.
  static std::vector<COLORREF> Resource(int id) {
    HBITMAP b = LoadBitmap(lib, id);
    std::vector<COLORREF> px = Pixels(b);
    DeleteObject(b);
    return px;
  }
  static std::vector<COLORREF> ByName(const std::u16string& address) {
    HBITMAP b = zdd_PictLoadBitmap(address.c_str());
    std::vector<COLORREF> px = Pixels(b);
    if (b) DeleteObject(b);
    return px;
  }
  static inline HMODULE lib = nullptr;
};

TEST_F(Pictograms, NamesMapToResourcesByTheirTableIndex) {
  struct {
    const char16_t* address;
    int resource;
  } cases[] = {
      {u"pict:///core/button/5", 165}, {u"pict:///animal/bear", 101}, {u"pict:///weather/wave", 367},
      {u"pict:///cORE/BUTTON/5", 165},  // case is ignored after the first letter
      {u"pict:///emotion/smile", 101 + 121},
  };
  EXPECT_STREQ(zdd_PictNameAt(121), "emotion/smile");
  EXPECT_STREQ(zdd_PictNameAt(64), "core/button/5");
  for (auto& k : cases) {
    std::vector<COLORREF> got = ByName(k.address);
    ASSERT_FALSE(got.empty()) << std::string(k.address, k.address + 20).c_str();
    EXPECT_EQ(got, Resource(k.resource));
  }
  EXPECT_NE(Resource(101), Resource(367));
}

TEST_F(Pictograms, NonPictogramsGiveNothing) {
  const char16_t* refused[] = {
      u"pict:///CORE/BUTTON/5",   // first letter upper case
      u"pict:///bogus/name",      // "b": no pictogram starts with it
      u"pict:///core/button/55",  // unknown name
      u"pict:///core/button/",    //
      u"pict:///",                // empty name
      u"pict:",                   // shorter than the scheme
      u"pict:///c\u0100re/button/5",  // a unit whose low byte spells "o" is not an "o"
  };
  for (const char16_t* a : refused) EXPECT_EQ(zdd_PictLoadBitmap(a), nullptr);
  std::u16string longName = u"pict:///core/" + std::u16string(60, u'a');
  EXPECT_EQ(zdd_PictLoadBitmap(longName.c_str()), nullptr);
  EXPECT_EQ(zdd_PictLoadBitmap(nullptr), nullptr);
}

TEST_F(Pictograms, SizesAndLookup) {
  int32_t w = -1, h = -1;
  EXPECT_EQ(zdd_PictGetSize(nullptr, u"pict:///food/beer", &w, &h), 0);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  EXPECT_EQ(zdd_PictGetSize(nullptr, u"pict:///food/wine", &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(zdd_PictGetSize(nullptr, nullptr, &w, &h), ZDD_ERR_BAD_ARGUMENT);

  EXPECT_EQ(zdd_PictBuildTable(), kZddPictCount);
  EXPECT_EQ(zdd_PictBuildTable(), kZddPictCount);  // rebuilt, not doubled
  zdd_PictRecord r{};
  std::strcpy(r.name, "Vehicle/Taxi");
  r.index = -1;
  EXPECT_EQ(zdd_PictLookup(&r), 256);
  EXPECT_STREQ(r.name, "vehicle/taxi");  // the table's entry is copied over
  zdd_PictRecord miss{};
  std::strcpy(miss.name, "vehicle/ufo");
  miss.index = -1;
  EXPECT_EQ(zdd_PictLookup(&miss), -1);
  EXPECT_STREQ(miss.name, "vehicle/ufo");
}

}  // namespace
