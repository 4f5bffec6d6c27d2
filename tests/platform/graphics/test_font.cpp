// Fonts: measuring tables, fit counts against measured prefixes, and where DrawText puts ink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/font.h"
#include "plat/gdi.h"

using namespace plat;

namespace {

struct TextCanvas {
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ oldBmp, oldFont = nullptr;
  HFONT font = nullptr;
  int w, h;
  TextCanvas(int width, int height, int pixels, int weight = FW_NORMAL, bool italic = false, bool underline = false,
             const std::u16string& face = u"Some Page Face")
      : w(width), h(height) {
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateCompatibleBitmap(dc, w, h);
    oldBmp = SelectObject(dc, bmp);
    Clear();
    LOGFONT lf{};
    lf.lfHeight = -pixels;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfUnderline = underline;
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    font = CreateFontIndirect(&lf);
    oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~TextCanvas() {
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  void Clear() {
    RECT r{0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  int Width(const std::u16string& s) {
    SIZE sz{};
    GetTextExtentPoint32(dc, s.c_str(), int(s.size()), &sz);
    return sz.cx;
  }
  // Bounding box of every non-white pixel; empty (right < left) when there is none.
  RECT Ink() const {
    RECT r{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (GetPixel(dc, x, y) != 0xFFFFFF) {
          r.left = std::min<int>(r.left, x);
          r.top = std::min<int>(r.top, y);
          r.right = std::max<int>(r.right, x);
          r.bottom = std::max<int>(r.bottom, y);
        }
    return r;
  }
  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px.push_back(GetPixel(dc, x, y));
    return px;
  }
};

TEST(Font, MeasuringTable) {
  TextCanvas c(10, 10, 12);
  TEXTMETRIC tm{};
  ASSERT_TRUE(GetTextMetrics(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_GE(tm.tmHeight, 12);
  EXPECT_LE(tm.tmHeight, 16);

  EXPECT_GT(c.Width(u"MMMM"), c.Width(u"iiii"));
  EXPECT_EQ(c.Width(u"MMMM"), 4 * c.Width(u"M"));  // whole-pixel advances, no kerning
  EXPECT_EQ(c.Width(u""), 0);
  EXPECT_EQ(c.Width(u"ab") + c.Width(u"cd"), c.Width(u"abcd"));
  TextCanvas bold(10, 10, 12, FW_BOLD);
  EXPECT_GT(bold.Width(u"Hello world"), c.Width(u"Hello world"));
  TextCanvas big(10, 10, 24);
  EXPECT_GT(big.Width(u"Hello"), c.Width(u"Hello") * 3 / 2);
  // A surrogate pair is one glyph; its advance belongs to the first unit.
  std::u16string pair = u"a\U0001F600b";
  int dx[4] = {};
  SIZE sz{};
  ASSERT_TRUE(GetTextExtentExPoint(c.dc, pair.c_str(), 4, 0, nullptr, dx, &sz));
  EXPECT_EQ(dx[1], dx[2]);
  EXPECT_EQ(dx[3], sz.cx);
}

// The marks and embedding controls that reordering puts into a line, and the
// placeholder of an object, must not move the text around them.
TEST(Font, DirectionControlsAndObjectPlaceholderTakeNoRoom) {
  TextCanvas c(10, 10, 12);
  for (char16_t u : {u'\u200E', u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\uFFFC'}) {
    SCOPED_TRACE(int(u));
    std::u16string one(1, u);
    EXPECT_EQ(c.Width(one), 0);
    EXPECT_EQ(c.Width(u"ab" + one + u"cd"), c.Width(u"abcd"));
  }
}

// Typewriter face names get fixed-width letters; other names the page's sans face.
TEST(Font, MonospaceNamesGetFixedWidthLetters) {
  for (const char16_t* face : {u"monospace", u"Courier New", u"fixed", u"DejaVu Sans Mono"}) {
    SCOPED_TRACE(std::u16string(face).size());
    TextCanvas c(10, 10, 12, FW_NORMAL, false, false, face);
    EXPECT_EQ(c.Width(u"iiii"), c.Width(u"MMMM"));
  }
  TextCanvas sans(10, 10, 12, FW_NORMAL, false, false, u"serif");
  EXPECT_LT(sans.Width(u"iiii"), sans.Width(u"MMMM"));
}

// A character the face lacks comes from an installed face that has it: it
// is measured and drawn with that face's glyph, each character its own
// shape, the ink within the measured width.
TEST(Font, CharactersTheFaceLacksComeFromAFaceThatHasThem) {
  const std::u16string sun = u"\u65E5", book = u"\u672C";  // two Han characters
  TextCanvas c(60, 30, 14);
  SetTextColor(c.dc, 0);
  const int w = c.Width(sun);
  EXPECT_GE(w, 12);
  EXPECT_EQ(c.Width(sun + book + sun), 2 * w + c.Width(book));
  std::vector<COLORREF> shapes[2];
  int k = 0;
  for (const std::u16string& t : {sun, book}) {
    c.Clear();
    TextOut(c.dc, 2, 2, t.c_str(), int(t.size()));
    const RECT ink = c.Ink();
    ASSERT_GE(ink.right, ink.left) << "drawn";
    EXPECT_LE(ink.right, 2 + c.Width(t));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) shapes[k].push_back(GetPixel(c.dc, x, y));
    ++k;
  }
  EXPECT_NE(shapes[0], shapes[1]) << "not one missing-glyph box for both";
}

TEST(Font, FitCountsAgreeWithMeasuredPrefixes) {
  TextCanvas c(10, 10, 13);
  const std::u16string texts[] = {u"The quick brown fox jumps", u"iiiiMMMMiiii", u"W", u"a&b <c> d"};
  for (const std::u16string& t : texts) {
    for (int max = 0; max <= c.Width(t) + 3; max += 3) {
      int fit = -1;
      SIZE whole{};
      ASSERT_TRUE(GetTextExtentExPoint(c.dc, t.c_str(), int(t.size()), max, &fit, nullptr, &whole));
      EXPECT_EQ(whole.cx, c.Width(t));
      EXPECT_LE(c.Width(t.substr(0, size_t(fit))), max);
      if (size_t(fit) < t.size()) {
        EXPECT_GT(c.Width(t.substr(0, size_t(fit) + 1)), max);
      }
    }
  }
}

TEST(Font, DrawTextPlacesInkByItsFlags) {
  TextCanvas c(120, 40, 12);
  SetTextColor(c.dc, 0);
  TEXTMETRIC tm{};
  GetTextMetrics(c.dc, &tm);
  RECT box{10, 5, 110, 35};
  int w = c.Width(u"Hxy");

  struct Case {
    uint32_t flags;
    int left, right;  // expected ink extent, allowing the glyph bearings (2 px)
    bool bottom;
  } cases[] = {
      {DT_SINGLELINE | DT_LEFT, 10, 10 + w, false},
      {DT_SINGLELINE | DT_RIGHT, 110 - w, 110, false},
      {DT_SINGLELINE | DT_CENTER, 10 + (100 - w) / 2, 10 + (100 - w) / 2 + w, false},
      {DT_SINGLELINE | DT_BOTTOM, 10, 10 + w, true},
  };
  for (const Case& k : cases) {
    c.Clear();
    RECT r = box;
    int height = DrawText(c.dc, u"Hxy", -1, &r, k.flags);
    EXPECT_GT(height, 0);
    RECT ink = c.Ink();
    EXPECT_GE(ink.left, k.left - 2) << k.flags;
    EXPECT_LE(ink.right, k.right + 1) << k.flags;
    EXPECT_LE(ink.right - ink.left, w + 2) << k.flags;
    int cellTop = k.bottom ? box.bottom - tm.tmHeight : box.top;
    EXPECT_GE(ink.top, cellTop) << k.flags;
    // "y" reaches below the baseline, "H" stands on it.
    EXPECT_GT(ink.bottom, cellTop + tm.tmAscent - 1) << k.flags;
    EXPECT_LT(ink.bottom, cellTop + tm.tmHeight) << k.flags;
  }

  // Clipped to the rectangle: nothing lands outside it.
  c.Clear();
  RECT narrow{10, 5, 20, 35};
  DrawText(c.dc, u"WWWWWWWW", -1, &narrow, DT_SINGLELINE);
  EXPECT_LE(c.Ink().right, 19);

  RECT calc{0, 0, 0, 0};
  EXPECT_EQ(DrawText(c.dc, u"Hxy", -1, &calc, DT_SINGLELINE | DT_CALCRECT), tm.tmHeight);
  EXPECT_EQ(calc.right, w);
  EXPECT_EQ(calc.bottom, tm.tmHeight);
}

TEST(Font, PrefixesLineBreaksAndWrapping) {
  TextCanvas a(100, 60, 12), b(100, 60, 12);
  RECT r{0, 0, 100, 20};
  DrawText(a.dc, u"A&&B", -1, &r, DT_SINGLELINE);
  r = {0, 0, 100, 20};
  DrawText(b.dc, u"A&B", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(a.Pixels(), b.Pixels());  // "&&" shows one "&"

  a.Clear();
  b.Clear();
  r = {0, 0, 100, 20};
  DrawText(a.dc, u"&Menu", -1, &r, DT_SINGLELINE);
  r = {0, 0, 100, 20};
  DrawText(b.dc, u"Menu", -1, &r, DT_SINGLELINE);
  EXPECT_NE(a.Pixels(), b.Pixels());  // the mnemonic "M" is underlined
  EXPECT_GT(a.Ink().bottom, b.Ink().bottom - 1);

  TEXTMETRIC tm{};
  GetTextMetrics(a.dc, &tm);
  RECT two{0, 0, 100, 60};
  EXPECT_EQ(DrawText(a.dc, u"one\r\ntwo", -1, &two, DT_CALCRECT), 2 * tm.tmHeight);
  RECT wrap{0, 0, a.Width(u"alpha beta") + 1, 60};
  EXPECT_EQ(DrawText(a.dc, u"alpha beta gamma", -1, &wrap, DT_WORDBREAK | DT_CALCRECT), 2 * tm.tmHeight);
  RECT single{0, 0, 10, 60};
  EXPECT_EQ(DrawText(a.dc, u"one\ntwo", -1, &single, DT_SINGLELINE | DT_CALCRECT), tm.tmHeight);
}

TEST(Font, OpaqueModeFillsTheCellAndPicturesRepeat) {
  TextCanvas a(60, 20, 12);
  SetBkMode(a.dc, OPAQUE);
  SetBkColor(a.dc, RGB(0, 0, 255));
  SetTextColor(a.dc, RGB(255, 255, 255));
  TextOut(a.dc, 2, 2, u"ok", 2);
  EXPECT_EQ(GetPixel(a.dc, 2, 2), RGB(0, 0, 255));  // cell corner: background colour
  EXPECT_EQ(GetPixel(a.dc, 1, 2), 0xFFFFFFu);        // outside the cell: untouched
  std::vector<COLORREF> first = a.Pixels();
  a.Clear();
  TextOut(a.dc, 2, 2, u"ok", 2);
  EXPECT_EQ(a.Pixels(), first);
}

TEST(Font, StylesChangeThePicture) {
  TextCanvas plain(60, 20, 12), italic(60, 20, 12, FW_NORMAL, true), under(60, 20, 12, FW_NORMAL, false, true);
  for (TextCanvas* c : {&plain, &italic, &under}) TextOut(c->dc, 2, 2, u"Il", 2);
  EXPECT_NE(plain.Pixels(), italic.Pixels());
  EXPECT_GT(under.Ink().bottom, plain.Ink().bottom);
  TEXTMETRIC tm{};
  GetTextMetrics(italic.dc, &tm);
  EXPECT_TRUE(tm.tmItalic);
  char16_t face[32];
  ASSERT_TRUE(GetTextFace(plain.dc, 32, face));
  EXPECT_EQ(std::u16string(face), u"Some Page Face");  // the name is kept, the files are DejaVu
}

}  // namespace
