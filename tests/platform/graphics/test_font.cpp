// Fonts: measuring tables, fit counts against measured prefixes, and where DrawText puts ink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// Text is measured as written and drawn as shown, a right-to-left word turned round by the
// caller. Joining letters take the forms their neighbours in reading order ask for: the
// word looks as its presentation forms, written out one by one in display order, look.
TEST(Font, JoiningLettersTakeTheirJoinedForms) {
  struct Case {
    std::u16string read, forms;
    const char* what;
  } cases[] = {
      {u"\u0643\u062A\u0627\u0628", u"\uFE8F\uFE8E\uFE98\uFEDB", "kaf teh alef beh: initial, medial, final, alone"},
      {u"\u0627\u0644\u0633\u0644\u0645", u"\uFEE2\uFEE0\uFEB4\uFEDF\uFE8D", "alef lam seen lam meem"},
      {u"\u0644\u0627", u"\uFEFB", "lam and alef: one ligature"},
      {u"\u0644\u0627 \u0628\u0628", u"\uFE90\uFE91 \uFEFB", "two words, the first read on the right"},
  };
  for (int pixels : {12, 16}) {
    for (int weight : {FW_NORMAL, FW_BOLD}) {
      for (bool italic : {false, true}) {  // the oblique face has no Arabic: it comes from a fallback face
        TextCanvas c(90, 30, pixels, weight, italic);
        SetTextColor(c.dc, 0);
        for (const Case& k : cases) {
          SCOPED_TRACE(testing::Message() << k.what << " at " << pixels << " px, weight " << weight << ", italic "
                                          << italic);
          const std::u16string shown(k.read.rbegin(), k.read.rend());
          EXPECT_EQ(c.Width(k.read), c.Width(k.forms));
          RECT calc{0, 0, 0, 0};
          DrawText(c.dc, shown.c_str(), int(shown.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
          EXPECT_EQ(calc.right, c.Width(k.forms));
          c.Clear();
          TextOut(c.dc, 2, 2, shown.c_str(), int(shown.size()));
          const std::vector<COLORREF> shaped = c.Pixels();
          c.Clear();
          TextOut(c.dc, 2, 2, k.forms.c_str(), int(k.forms.size()));
          EXPECT_EQ(shaped, c.Pixels());
          // Not the letters' lone forms side by side.
          c.Clear();
          int x = 2;
          for (char16_t u : shown) {
            TextOut(c.dc, x, 2, &u, 1);
            x += c.Width(std::u16string(1, u));
          }
          EXPECT_NE(shaped, c.Pixels());
        }
      }
    }
  }
}

// Shaped or not, a text measured as written ends, drawn as shown, where its measure says:
// the pen after it stands at its width, DrawText's own measure agrees, per-unit extents
// climb to the width, and no ink falls outside it. Hebrew and the Arabic digits join
// nothing and keep one glyph a character.
TEST(Font, TextIsAsWideDrawnAsMeasured) {
  struct Case {
    std::u16string read, shown;
  } cases[] = {
      {u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",  // two Arabic words
       u"\u0645\u0644\u0627\u0639\u0644\u0627\u0628 \u0627\u0628\u062D\u0631\u0645"},
      {u"\u0643\u064E\u062A\u064E\u0628\u064E", u"\u064E\u0628\u064E\u062A\u064E\u0643"},  // vowel marks
      {u"Latin \u0643\u062A\u0627\u0628 text \u0661\u0662\u0663",                       // Latin, a word, digits
       u"Latin \u0628\u0627\u062A\u0643 text \u0661\u0662\u0663"},
      {u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", u"\u05DD\u05DC\u05D5\u05E2 \u05DD\u05D5\u05DC\u05E9"},  // Hebrew
      {u"\u0628\u200D\u0644\u0627", u"\u0627\u0644\u200D\u0628"},  // a joiner
      // A broken surrogate in a word, a lone joiner, a lone mark.
      {u"\u0628\xD800\u0628 \u200D\u064E", u"\u064E\u200D \u0628\xD800\u0628"},
  };
  TextCanvas c(160, 30, 13);
  SetTextColor(c.dc, 0);
  const std::u16string bar = u"|";
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(k.read.begin(), k.read.end())));
    const int w = c.Width(k.read);
    ASSERT_GT(w, 0);
    c.Clear();
    TextOut(c.dc, 3, 2, k.shown.c_str(), int(k.shown.size()));
    const RECT ink = c.Ink();
    EXPECT_GE(ink.left, 3 - 1);
    EXPECT_LT(ink.right, 3 + w + 1);
    TextOut(c.dc, 3 + w, 2, bar.c_str(), 1);
    const std::vector<COLORREF> apart = c.Pixels();
    c.Clear();
    const std::u16string joined = k.shown + bar;
    TextOut(c.dc, 3, 2, joined.c_str(), int(joined.size()));
    EXPECT_EQ(apart, c.Pixels()) << "the pen stops at the measured width";

    RECT calc{0, 0, 0, 0};
    DrawText(c.dc, k.shown.c_str(), int(k.shown.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(calc.right, w);
    c.Clear();
    RECT right{0, 0, 150, 30};
    DrawText(c.dc, k.shown.c_str(), int(k.shown.size()), &right, DT_SINGLELINE | DT_RIGHT | DT_NOPREFIX);
    EXPECT_LT(c.Ink().right, 150);
    EXPECT_GE(c.Ink().left, 150 - w - 1);

    std::vector<int> dx(k.read.size());
    SIZE whole{};
    int fit = -1;
    ASSERT_TRUE(GetTextExtentExPoint(c.dc, k.read.c_str(), int(k.read.size()), w - 1, &fit, dx.data(), &whole));
    EXPECT_EQ(whole.cx, w);
    EXPECT_EQ(dx.back(), w);
    EXPECT_TRUE(std::is_sorted(dx.begin(), dx.end()));
    EXPECT_LT(fit, int(k.read.size()));
    EXPECT_LE(dx[size_t(std::max(fit, 1) - 1)], w - 1);
  }
  // Characters that join nothing: one glyph each, so the width is the sum of theirs
  // whichever way round they come.
  for (const std::u16string t : {u"\u05E9\u05DC\u05D5\u05DD", u"\u0661\u0662\u0663"}) {
    int sum = 0;
    for (char16_t u : t) sum += c.Width(std::u16string(1, u));
    EXPECT_EQ(c.Width(t), sum);
    EXPECT_EQ(c.Width(std::u16string(t.rbegin(), t.rend())), sum);
  }
}

// The extent after each unit of a shaped run: a ligature's advance is counted at its first
// unit, so a fit never takes part of a cluster for nothing.
TEST(Font, ShapedExtentsCountAClusterAtItsFirstUnit) {
  TextCanvas c(10, 10, 13);
  const std::u16string lamAlef = u"\u0644\u0627";  // one glyph
  int dx[2] = {};
  SIZE whole{};
  int fit = -1;
  ASSERT_TRUE(GetTextExtentExPoint(c.dc, lamAlef.c_str(), 2, 0, &fit, dx, &whole));
  EXPECT_GT(whole.cx, 0);
  EXPECT_EQ(dx[0], whole.cx);
  EXPECT_EQ(dx[1], whole.cx);
  EXPECT_EQ(fit, 0);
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

// A font file changed on disk after a face read it: faces opened later read the file as it
// is now, whether it was renamed over, written over in place or removed.
TEST(Font, FacesOpenedAfterTheFileChangedReadItAsItIsNow) {
  namespace fs = std::filesystem;
  const fs::path fonts = "/usr/share/fonts/truetype/dejavu";
  const fs::path dir = fs::temp_directory_path() / ("kivo-font-files-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path sans = dir / "DejaVuSans.ttf";
  const char* before = std::getenv("KIVO_FONT_DIR");
  const std::string kept = before ? before : "";
  setenv("KIVO_FONT_DIR", dir.c_str(), 1);
  enum Change { kRenamedOver, kWrittenOver, kRemoved };
  int pixels = 31;  // a size of its own for every face, so that none is shared
  for (Change change : {kRenamedOver, kWrittenOver, kRemoved}) {
    SCOPED_TRACE(change);
    fs::copy_file(fonts / "DejaVuSansMono.ttf", sans, fs::copy_options::overwrite_existing);
    {
      TextCanvas mono(10, 10, pixels++);
      EXPECT_EQ(mono.Width(u"iiii"), mono.Width(u"MMMM"));
    }
    if (change == kRenamedOver) {
      fs::copy_file(fonts / "DejaVuSans.ttf", dir / "next.ttf", fs::copy_options::overwrite_existing);
      fs::rename(dir / "next.ttf", sans);
    } else if (change == kWrittenOver) {
      fs::copy_file(fonts / "DejaVuSans.ttf", sans, fs::copy_options::overwrite_existing);
    } else {
      fs::remove(sans);
    }
    TextCanvas now(10, 10, pixels++);
    if (change == kRemoved) {
      EXPECT_EQ(now.Width(u"iiii"), 24);  // the box font's cells
      EXPECT_EQ(now.Width(u"MMMM"), 24);
    } else {
      EXPECT_LT(now.Width(u"iiii"), now.Width(u"MMMM"));
    }
  }
  if (before)
    setenv("KIVO_FONT_DIR", kept.c_str(), 1);
  else
    unsetenv("KIVO_FONT_DIR");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
