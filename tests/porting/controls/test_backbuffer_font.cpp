// The back buffer, the font face table and keys, the font cache and text measuring.
#include <gtest/gtest.h>

#include <string>

#include "plat/gdi.h"
#include "plat/screen.h"
#include "zdd_backbuffer.h"
#include "zdd_font.h"

using namespace plat;

namespace {

// ScreenConfigure comes first because the buffer takes its size from the screen: 240 wide and 320
// + 200 = 520 high. The first check also needs a process in which no buffer has been left behind.
TEST(BackBuffer, ScreenWideTwoHundredRowsTallerWhiteAndMadeOnce) {
  ScreenConfigure(240, 320, 96);
  EXPECT_EQ(zdd_BackBufferGetDC(), nullptr);
  zdd_BackBufferCreate(nullptr);
  HDC dc = zdd_BackBufferGetDC();
  ASSERT_NE(dc, nullptr);
  const zdd_BackBuffer* bb = zdd_BackBufferGet();
  EXPECT_EQ(bb->rect.right, 240);
  EXPECT_EQ(bb->rect.bottom, 520);
  EXPECT_EQ(GetPixel(dc, 239, 519), 0xFFFFFFu);
  EXPECT_EQ(GetPixel(dc, 240, 0), CLR_INVALID);

  // Green serves as a marker here: if the second create painted the buffer white again, the pixel
  // at 0,0 would show it even with the DC unchanged.
  zdd_BackBufferFill(RGB(0, 128, 0));
  EXPECT_EQ(GetPixel(dc, 100, 500), RGB(0, 128, 0));
  zdd_BackBufferCreate(nullptr);  // kept: the second call does nothing
  EXPECT_EQ(zdd_BackBufferGetDC(), dc);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 128, 0));

  RECT r{10, 10, 20, 20};
  // The last colour has a high byte of 02 that GetPixel does not return, so 0x02336699 is expected
  // back as 0x336699. The pixel at 20,20 stays green because a RECT excludes its right and bottom
  // edges.
  for (COLORREF c : {COLORREF(0xFFFFFF), COLORREF(0), COLORREF(0x02336699)}) {
    zdd_FillRectColour(dc, &r, c);
    EXPECT_EQ(GetPixel(dc, 15, 15), c & 0xFFFFFF);
    EXPECT_EQ(GetPixel(dc, 20, 20), RGB(0, 128, 0));
  }
  zdd_BackBufferDestroy();
  EXPECT_EQ(zdd_BackBufferGetDC(), nullptr);
  zdd_BackBufferFill(0);  // no buffer: nothing happens

  HGDIOBJ previous = nullptr;
  RECT mr{5, 5, 25, 15};
  HDC mem = zdd_CreateMemoryContext(nullptr, &mr, RGB(200, 0, 0), &previous);
  ASSERT_NE(mem, nullptr);
  EXPECT_NE(previous, nullptr);
  // The context starts at 0,0 whatever the rectangle's origin: 25 - 5 = 20 wide and 15 - 5 = 10
  // high make 19,9 the last pixel.
  EXPECT_EQ(GetPixel(mem, 19, 9), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(mem, 20, 0), CLR_INVALID);  // 20 x 10
  // GDI does not delete a bitmap while it is selected into a DC, so the previous one goes back in
  // first; SelectObject then hands over the bitmap to delete.
  HGDIOBJ bmp = SelectObject(mem, previous);
  DeleteObject(bmp);
  DeleteDC(mem);
}

// The table pins the key as face * 64 + (size - 8) * 8 + 4 for italic + 2 for underline + 1 for
// bold. Face 9, size 15 with all three gives 576 + 56 + 7 = 639. Sizes outside 8 to 15, weight 600
// and faces outside 0 to 9 have no key.
TEST(Font, KeysCoverFacesSizesWeightsAndStyles) {
  struct Case {
    int face, weight, italic, underline, size, ok, key;
  } cases[] = {
      {0, 400, 0, 0, 8, 1, 0},     {0, 700, 0, 0, 8, 1, 1},    {0, 400, 0, 1, 8, 1, 2},
      {0, 400, 1, 0, 8, 1, 4},     {1, 400, 0, 0, 8, 1, 64},   {0, 400, 0, 0, 15, 1, 56},
      {9, 700, 1, 1, 15, 1, 639},  {0, 400, 0, 0, 16, 0, 0},   {0, 400, 0, 0, 7, 0, 0},
      {0, 600, 0, 0, 12, 0, 0},    {-1, 400, 0, 0, 12, 0, 0},  {10, 400, 0, 0, 12, 0, 0},
  };
  for (const Case& c : cases) {
    // No valid key is negative, so -7 exposes a call that reports success without writing the key.
    int key = -7;
    EXPECT_EQ(zdd_FontMakeKey(c.face, c.weight, c.italic, c.underline, c.size, &key), c.ok) << c.key;
    if (c.ok) {
      EXPECT_EQ(key, c.key);
    }
  }
  HFONT f = nullptr;
  EXPECT_EQ(zdd_FontGet(nullptr, 0, 400, 0, 0, 16, &f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(zdd_FontGet(nullptr, 0, 600, 0, 0, 12, &f), 0);
}

// The indices follow the order of adding, so the table has to be empty when this test starts.
TEST(Font, FaceTableFindsWithoutCaseAndRefusesTheEleventhAndLongNames) {
  int32_t idx = -1;
  EXPECT_EQ(zdd_FontFindFace(u"Arial", &idx), 0);  // empty table
  ASSERT_EQ(zdd_FontAddFace(u"Verdana", &idx), 1);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(zdd_FontFindFace(u"verdana", &idx), 1);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(zdd_FontFindFace(u"verdanas", &idx), 0);
  // A name of 31 characters plus its terminator fills the 32 units of a LOGFONT face name. The
  // refused name takes no slot: the next one gets index 1 and the loop continues at 2.
  EXPECT_EQ(zdd_FontAddFace(std::u16string(32, u'x').c_str(), &idx), 0);
  ASSERT_EQ(zdd_FontAddFace(std::u16string(31, u'y').c_str(), &idx), 1);
  for (int i = 2; i < 10; ++i) {
    std::u16string n = u"Face" + std::u16string(1, char16_t(u'A' + i));
    ASSERT_EQ(zdd_FontAddFace(n.c_str(), &idx), 1);
    EXPECT_EQ(idx, i);
  }
  EXPECT_EQ(zdd_FontAddFace(u"Eleventh", &idx), 0);
  EXPECT_EQ(zdd_FontGetFaceCount(), 10);
  EXPECT_EQ(zdd_FontFindFace(u"FACEj", &idx), 1);
  EXPECT_EQ(idx, 9);
}

// Regular and bold at size 12 have the keys 32 and 33, hence two fonts. The handles belong to the
// cache, so the test does not delete them.
TEST(Font, CachedFontsAreSharedPerKey) {
  HFONT a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(zdd_FontGet(nullptr, 0, 400, 0, 0, 12, &a), 1);
  ASSERT_EQ(zdd_FontGet(nullptr, 0, 400, 0, 0, 12, &b), 1);
  ASSERT_EQ(zdd_FontGet(nullptr, 0, 700, 0, 0, 12, &c), 1);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// A max of 0 sets no limit. Italic goes in after a fixed 0, whereas zdd_FontMakeKey above is given
// it directly after the weight.
int32_t Measure(const std::u16string& t, int32_t size, int32_t max = 0, int32_t* fit = nullptr, int italic = 0,
                int weight = 400) {
  SIZE s{};
  int32_t f = -1;
  EXPECT_EQ(zdd_TextMeasure(nullptr, 0, weight, 0, italic, size, t.c_str(), max, &s, &f), 1);
  if (fit) *fit = f;
  return s.cx;
}

TEST(Font, MeasuringTablesAndFitCounts) {
  EXPECT_GT(Measure(u"MMMM", 12), Measure(u"iiii", 12));
  EXPECT_GT(Measure(u"MMMM", 15), Measure(u"MMMM", 8));
  // The allowance is added once for the whole text, not once for each of the five characters.
  EXPECT_EQ(Measure(u"Hello", 12, 0, nullptr, 1), Measure(u"Hello", 12, 0, nullptr, 0) + kZddFontItalicAllowance);
  int32_t fit = -1;
  Measure(u"short", 12, 0, &fit);
  EXPECT_EQ(fit, 5);  // no maximum: the whole text

  // A text about 300 pixels wide measured against 100: the fit count, and the width of the
  // fitting characters only.
  std::u16string t = u"The page text that runs well past the edge of the screen";
  ASSERT_GT(Measure(t, 12), 250);
  int32_t w = Measure(t, 12, 100, &fit);
  EXPECT_GT(fit, 0);
  EXPECT_LT(fit, int32_t(t.size()));
  EXPECT_LE(w, 100);
  EXPECT_EQ(w, Measure(t.substr(0, size_t(fit)), 12));
  // One character more passes the limit, which proves that fit is the longest prefix and not just
  // one that fits.
  EXPECT_GT(Measure(t.substr(0, size_t(fit) + 1), 12), 100);

  // Attributes without a key (size 20, weight 600) take the per-use font and agree the same way.
  int32_t wide = Measure(t, 20, 0, nullptr, 0, 600);
  EXPECT_GT(wide, Measure(t, 12));
  w = Measure(t, 20, 150, &fit, 0, 600);
  EXPECT_LE(w, 150);
  EXPECT_EQ(w, Measure(t.substr(0, size_t(fit)), 20, 0, nullptr, 0, 600));
  SIZE s{};
  EXPECT_EQ(zdd_TextMeasure(nullptr, 0, 400, 0, 0, 12, nullptr, 0, &s, &fit), 0);
}

// Handles taken from the cache die with zdd_FontDeleteAll, so a caller must fetch them again
// afterwards. The second round shows that the refilled cache can be emptied too.
TEST(Font, DeleteAllReleasesFontsAndMeasuringContexts) {
  const int32_t before = Measure(u"warm the caches", 9);
  HFONT cached = nullptr;
  ASSERT_EQ(zdd_FontGet(nullptr, 0, 400, 0, 0, 9, &cached), 1);
  ASSERT_EQ(GetObjectType(cached), OBJ_FONT);
  zdd_FontDeleteAll();
  EXPECT_EQ(GetObjectType(cached), 0);  // the cache's font is gone
  // Measuring afterwards makes fresh objects and gives the same numbers.
  EXPECT_EQ(Measure(u"warm the caches", 9), before);
  EXPECT_GT(Measure(u"MMMM", 9), Measure(u"iiii", 9));
  HFONT fresh = nullptr;
  ASSERT_EQ(zdd_FontGet(nullptr, 0, 400, 0, 0, 9, &fresh), 1);
  EXPECT_EQ(GetObjectType(fresh), OBJ_FONT);
  zdd_FontDeleteAll();
  EXPECT_EQ(GetObjectType(fresh), 0);
}

}  // namespace
