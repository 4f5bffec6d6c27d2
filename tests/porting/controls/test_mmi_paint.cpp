// Paint cycles of the control toolkit, checked against golden pictures and by pixel probes:
// sub-window borders, background images, text items, placeholders, pictograms, list markers
// and images; sub-window handles after destruction.
#include <string>
#include <vector>

#include "../../platform/support/image_samples.h"
#include "app_text.h"
#include "brw_imaginginterface.h"
#include "drawkit_scene.h"
#include "plat/font.h"
#include "zdd_pictogram.h"

using namespace drawkit;

namespace {

constexpr COLORREF kYellow = RGB(255, 255, 204), kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0),
                   kBlue = RGB(0, 0, 255), kGrey = RGB(192, 192, 192), kLeaf = RGB(0, 160, 0);

zdd_MMIBorders All(int32_t width, uint32_t colour, int32_t style) {
  zdd_MMIBorder b{width, colour, style};
  return {b, b, b, b};
}

zdd_MMIControl* Create(zdd_MMIHandle owner, int32_t type, const zdd_MMIControlDesc& d, zdd_MMIRect r) {
  zdd_MMIControl* c = nullptr;
  EXPECT_EQ(zdd_MMICreateControl(owner, type, &d, &r, &c), 0) << "type " << type;
  return c;
}

// The screen after an image arrived, and whether a mark made outside its area beforehand
// (at kMarkX, kMarkY, where the page is white) is still there.
struct Arrival {
  std::vector<uint32_t> screen;
  bool markKept;
};
constexpr int kMarkX = 120, kMarkY = 200;

class Paint : public Page {
 protected:
  void TearDown() override {
    Clear();
    Page::TearDown();
  }

 public:
  void Clear() {
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) zdd_MMIDestroyControl(it->first, it->second);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      zdd_MMIClearWallpaper(*it);
      zdd_MMIDestroySubWindow(*it);
    }
    controls.clear();
    windows.clear();
    Img_FreeAll();
  }
  void Forget(zdd_MMIControl* c) {
    for (auto it = controls.begin(); it != controls.end(); ++it)
      if (it->second == c) {
        controls.erase(it);
        return;
      }
  }
  zdd_MMIHandle Sub(zdd_MMIHandle parent, zdd_MMIRect r, uint32_t bg, zdd_MMIBorders b = {}) {
    windows.push_back(SubWindow(parent ? parent : main, r, bg, b));
    return windows.back();
  }
  zdd_MMIControl* Control(zdd_MMIHandle owner, int32_t type, const zdd_MMIControlDesc& d, zdd_MMIRect r) {
    zdd_MMIControl* c = Create(owner, type, d, r);
    if (c) controls.push_back({owner, c});
    return c;
  }
  // A bordered box with text, two images and a placeholder, painted whole; the placeholder's
  // picture then arrives in a cycle of the placeholder's area, with `outside` done in the
  // same cycle. `whole` is then what a whole cycle shows of the same controls.
  template <class Outside>
  Arrival Arrive(Outside outside) {
    Clear();
    zdd_MMIBeginPaint(main);
    zdd_MMIHandle box = Sub(nullptr, {10, 10, 200, 120}, kYellow, All(2, kRed, kZddBorderSolid));
    text = Control(box, ZDD_MMI_TEXT, TextDesc(u"Pictures below", 0, kYellow), {20, 20, 150, 14});
    left = Control(main, ZDD_MMI_IMAGE, Image(quads), {20, 60, 30, 30});
    right = Control(main, ZDD_MMI_IMAGE, Image(blue), {150, 60, 30, 30});
    zdd_MMIControl* placeholder = Control(main, ZDD_MMI_BITMAPTEXT, TextDesc(u"Alt"), {80, 60, 40, 30});
    zdd_MMIEndPaint(main, 0);
    RECT mark{kMarkX, kMarkY + 30, kMarkX + 4, kMarkY + 34};
    zdd_FillRectColour(zdd_BackBufferGetDC(), &mark, kGreen);

    const zdd_MMIRect area{80, 60, 40, 30};
    zdd_MMIBeginPaintArea(main, &area);
    zdd_MMIDestroyControl(main, placeholder);
    Forget(placeholder);
    Control(main, ZDD_MMI_IMAGE, Image(green), {85, 62, 30, 26});
    outside(*this);
    zdd_MMIEndPaint(main, 0);
    Arrival a{Client(), At(kMarkX, kMarkY) == kGreen};
    // What a whole cycle shows of the same controls.
    zdd_MMIBeginPaint(main);
    zdd_MMIEndPaint(main, 0);
    whole = Client();
    return a;
  }
  zdd_MMIControlDesc Image(samples::Bytes& png) {
    zdd_MMIControlDesc d{};
    d.words.image.source = {0, png.data(), uint32_t(png.size()), 0, 0, "image/png", 0};
    return d;
  }
  // The first pixel where the screens differ, away from the mark; -1 when none.
  int FirstDifference(const std::vector<uint32_t>& a) const {
    for (int y = 0; y < kPageHeight; ++y)
      for (int x = 0; x < kPageWidth; ++x) {
        bool mark = x >= kMarkX && x < kMarkX + 4 && y >= kMarkY && y < kMarkY + 4;
        if (!mark && a[size_t(y) * kPageWidth + x] != whole[size_t(y) * kPageWidth + x]) return y * kPageWidth + x;
      }
    return -1;
  }
  samples::Bytes quads = samples::Png(4, 4, samples::Quadrants(4, 4));
  samples::Bytes blue = samples::Png(2, 2, std::vector<uint32_t>(4, 0xFFFF0000));
  samples::Bytes green = samples::Png(2, 2, std::vector<uint32_t>(4, 0xFF00FF00));
  samples::Bytes red = samples::Png(2, 2, std::vector<uint32_t>(4, 0xFF0000FF));
  zdd_MMIControl *text = nullptr, *left = nullptr, *right = nullptr;
  std::vector<uint32_t> whole;

  std::vector<zdd_MMIHandle> windows;
  std::vector<std::pair<zdd_MMIHandle, zdd_MMIControl*>> controls;
};

TEST_F(Paint, EmptyCycleLeavesTheWindowWhiteAndAWindowJoinsThePaintListOnce) {
  HWND never = CreateWindowEx(0, u"KivoTestPage", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main, 0, nullptr, nullptr);
  zdd_BackBufferFill(kRed);
  zdd_MMIBeginPaint(main);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(0, 0), kWhite);
  EXPECT_EQ(At(kPageWidth - 1, kPageHeight - 1), kWhite);
  int mains = 0;
  for (int i = 0; i < zdd_PtrArrayGetCount(zdd_MMIPaintList()); ++i) {
    mains += zdd_PtrArrayGetAt(zdd_MMIPaintList(), i) == main;
    EXPECT_NE(zdd_PtrArrayGetAt(zdd_MMIPaintList(), i), never);
  }
  EXPECT_EQ(mains, 1);
  DestroyWindow(never);
}

TEST_F(Paint, BordersOfEveryStyleAndNestedSubWindows) {
  zdd_MMIBeginPaint(main);
  Sub(nullptr, {5, 5, 100, 50}, kYellow, All(1, 0, kZddBorderSolid));
  Sub(nullptr, {125, 5, 100, 50}, kYellow, All(3, kRed, kZddBorderSolid));
  Sub(nullptr, {5, 70, 100, 50}, kYellow, All(3, kBlue, kZddBorderDashed));
  Sub(nullptr, {125, 70, 100, 50}, kYellow, All(1, kLeaf, kZddBorderDashed2));
  Sub(nullptr, {5, 135, 100, 50}, kYellow, All(6, 0, kZddBorderDouble));
  Sub(nullptr, {125, 135, 100, 50}, kYellow, All(5, kRed, kZddBorderNone));
  zdd_MMIHandle parent = Sub(nullptr, {5, 200, 230, 80}, kGrey);
  Sub(parent, {15, 210, 60, 40}, kZddColourUnset, All(1, 0, kZddBorderSolid));
  Sub(parent, {100, 210, 60, 40}, kBlue);
  zdd_MMIEndPaint(main, 0);
  ExpectGolden("borders");

  // Solid 3: three pixels from the left edge; the right one made even (4) lies at its edge.
  EXPECT_EQ(At(125, 30), kRed);
  EXPECT_EQ(At(127, 30), kRed);
  EXPECT_EQ(At(128, 30), kYellow);
  EXPECT_EQ(At(224, 30), kRed);
  EXPECT_EQ(At(220, 30), kYellow);
  // Dashed 3: a one-pixel dashed line in the middle of the three.
  int blue = 0, yellowInLine = 0;
  for (int y = 75; y < 115; ++y) {
    blue += At(6, y) == kBlue;
    yellowInLine += At(6, y) == kYellow;
    EXPECT_EQ(At(5, y), kYellow);
    EXPECT_EQ(At(7, y), kYellow);
  }
  EXPECT_GT(blue, 0);
  EXPECT_GT(yellowInLine, 0);
  // Double 6: two lines of 2 with a gap of 2.
  const char* row = "##..##.";
  for (int i = 0; i < 7; ++i) EXPECT_EQ(At(5 + i, 160), row[i] == '#' ? kBlack : kYellow) << i;
  EXPECT_EQ(At(125, 135), kYellow);  // style 0 draws nothing, whatever the width
  // A transparent child shows the parent's grey; the parent lies under both children.
  EXPECT_EQ(At(40, 230), kGrey);
  EXPECT_EQ(At(15, 230), kBlack);
  EXPECT_EQ(At(130, 230), kBlue);
  EXPECT_EQ(At(90, 230), kGrey);
}

TEST_F(Paint, BackgroundImagesInSixModes) {
  samples::Bytes quads = samples::Png(4, 4, samples::Quadrants(4, 4));  // red, green / blue, white
  zdd_MMIImageSource src{0, quads.data(), uint32_t(quads.size()), 0, 0, "image/png", 0};
  auto scene = [&](int32_t modes[4], int32_t xOffsets[4]) {
    const zdd_MMIRect at[4] = {{5, 5, 100, 100}, {125, 5, 100, 100}, {5, 150, 100, 100}, {125, 150, 100, 100}};
    for (int i = 0; i < 4; ++i) {
      if (modes[i] < 0) continue;
      zdd_MMIHandle sw = Sub(nullptr, at[i], kGrey);
      zdd_MMIRect pos{xOffsets[i], 0, 40, 40};
      ASSERT_EQ(zdd_MMISetWallpaper(sw, src, modes[i], &pos), 0);
    }
    zdd_MMIBeginPaint(main);
    zdd_MMIEndPaint(main, 0);
  };
  int32_t modesA[4] = {kZddWallpaperPlaced, kZddWallpaperCentred, kZddWallpaperStretched, -1}, none[4] = {};
  scene(modesA, none);
  ExpectGolden("wallpaper_placed");
  EXPECT_EQ(At(15, 15), kRed);  // placed once at the corner, 20-pixel quadrants
  EXPECT_EQ(At(35, 15), kGreen);
  EXPECT_EQ(At(15, 35), kBlue);
  EXPECT_EQ(At(55, 55), kGrey);
  EXPECT_EQ(At(125 + 35, 5 + 35), kRed);  // centred: the picture starts 30 pixels in
  EXPECT_EQ(At(125 + 25, 5 + 25), kGrey);
  EXPECT_EQ(At(125 + 65, 5 + 65), kWhite);
  EXPECT_EQ(At(125 + 75, 5 + 75), kGrey);
  EXPECT_EQ(At(5 + 25, 150 + 25), kRed);  // stretched to 100 x 100
  EXPECT_EQ(At(5 + 75, 150 + 25), kGreen);
  EXPECT_EQ(At(5 + 25, 150 + 75), kBlue);
  EXPECT_EQ(At(5 + 95, 150 + 95), kWhite);
  for (zdd_MMIHandle h : windows) {
    zdd_MMIClearWallpaper(h);
    zdd_MMIDestroySubWindow(h);
  }
  windows.clear();

  int32_t modesB[4] = {kZddWallpaperTiled, kZddWallpaperTiledDown, kZddWallpaperTiledAcross, kZddWallpaperTiled};
  int32_t offsets[4] = {0, 0, 0, -50};
  scene(modesB, offsets);
  ExpectGolden("wallpaper_tiled");
  EXPECT_EQ(At(5 + 45, 5 + 5), kRed);  // both ways: the whole sub-window, last tiles cut
  EXPECT_EQ(At(5 + 65, 5 + 5), kGreen);
  EXPECT_EQ(At(5 + 95, 5 + 95), kRed);
  EXPECT_EQ(At(125 + 5, 5 + 85), kRed);  // down only: one column 40 wide
  EXPECT_EQ(At(125 + 45, 5 + 5), kGrey);
  EXPECT_EQ(At(5 + 85, 150 + 5), kRed);  // across only: one row 40 high
  EXPECT_EQ(At(5 + 5, 150 + 45), kGrey);
  EXPECT_EQ(At(125 + 5, 150 + 5), kRed);  // offset -50 counts as -10: the pattern starts 10 in
  EXPECT_EQ(At(125 + 15, 150 + 5), kGreen);
  EXPECT_EQ(At(125 + 35, 150 + 5), kRed);
}

TEST_F(Paint, WallpaperRefusalsAndZeroSizes) {
  samples::Bytes quads = samples::Png(4, 4, samples::Quadrants(4, 4));
  zdd_MMIImageSource src{0, quads.data(), uint32_t(quads.size()), 0, 0, "image/png", 0};
  zdd_MMIRect pos{0, 0, 40, 40};
  zdd_MMIHandle sw = Sub(nullptr, {5, 5, 60, 60}, kGrey);
  EXPECT_EQ(zdd_MMISetWallpaper(main, src, 0, &pos), ZDD_ERR_BAD_ARGUMENT);
  zdd_MMIImageSource reserved = src;
  reserved.reserved = 1;
  EXPECT_EQ(zdd_MMISetWallpaper(sw, reserved, 0, &pos), ZDD_ERR_BAD_ARGUMENT);
  const uint8_t junk[] = {1, 2, 3};
  zdd_MMIImageSource broken{0, junk, 3, 0, 0, nullptr, 0};
  EXPECT_EQ(zdd_MMISetWallpaper(sw, broken, 0, &pos), ZDD_ERR_BAD_ARGUMENT);
  EXPECT_EQ(static_cast<zdd_SubWindow*>(sw)->hasWallpaper, 0);
  EXPECT_EQ(zdd_MMIClearWallpaper(main), ZDD_ERR_BAD_ARGUMENT);
  // A zero display size or a zero-sized sub-window draws nothing in any mode.
  for (int32_t mode = 0; mode <= 5; ++mode)
    for (zdd_MMIRect p : {zdd_MMIRect{0, 0, 0, 40}, zdd_MMIRect{-5, -5, 40, 0}}) {
      ASSERT_EQ(zdd_MMISetWallpaper(sw, src, mode, &p), 0);
      zdd_MMIBeginPaint(main);
      zdd_MMIEndPaint(main, 0);
      EXPECT_EQ(At(20, 20), kGrey) << mode;
    }
  zdd_MMIHandle flat = Sub(nullptr, {5, 80, 0, 0}, kGrey);
  ASSERT_EQ(zdd_MMISetWallpaper(flat, src, kZddWallpaperTiled, &pos), 0);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(5, 80), kWhite);
}

TEST_F(Paint, TextItemsPlainFocusedHighlightedAndWithAmpersand) {
  zdd_MMIHandle leaf = Sub(nullptr, {5, 5, 230, 120}, kLeaf);
  zdd_MMIBeginPaint(main);
  Control(leaf, ZDD_MMI_TEXT, TextDesc(u"Plain on green"), {10, 10, 120, 16});
  zdd_MMIControl* focused = Control(leaf, ZDD_MMI_TEXT, TextDesc(u"Focused", 0, kWhite), {10, 30, 120, 16});
  zdd_MMIControl* lit = Control(leaf, ZDD_MMI_TEXT, TextDesc(u"Highlight me", 0, kWhite), {10, 50, 120, 16});
  zdd_MMIControl* amp = Control(leaf, ZDD_MMI_TEXT, TextDesc(u"A&B", kBlue, kWhite), {10, 70, 60, 16});
  // Focus is given by the low byte of the flag only.
  zdd_MMISetControlFocus(leaf, focused, 0x101);
  zdd_MMIDrawHighlight(leaf, lit, 5, 0, 1);
  zdd_MMIEndPaint(main, 0);
  ExpectGolden("textitems");

  EXPECT_EQ(At(125, 12), kLeaf);   // transparent: the sub-window's green, not white
  EXPECT_EQ(At(125, 31), kBlack);  // focused: the inverse face, filled with the text colour
  EXPECT_EQ(At(12, 50), kBlack);   // highlighted stretch from the inverse face
  EXPECT_EQ(At(125, 50), kWhite);
  auto* t = reinterpret_cast<zdd_TextItem*>(amp);
  EXPECT_EQ(std::u16string(t->text), u"A&&B");
  EXPECT_EQ(t->rect.right, 10 + 60 + 1);

  // Focus moved away: the next paint shows the normal face again.
  zdd_MMISetControlFocus(leaf, focused, 0);
  zdd_MMIDrawHighlight(leaf, lit, 5, 0, 0);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(125, 31), kWhite);
  EXPECT_EQ(At(12, 50), kWhite);
}

// The focused face shows the same whenever it is made: before or after the item was moved to a
// taller place, and when focus comes back after it left.
TEST_F(Paint, AFocusedTextItemLooksTheSameWhicheverWayItGotThere) {
  enum Order { kFocusThenMove, kMoveThenFocus, kFocusLeavesAndReturns, kHighlightedThenMoved };
  const zdd_MMIRect moved{10, 30, 120, 24};
  whole.clear();  // the first order's screen, which every other order must show
  for (Order order : {kFocusThenMove, kMoveThenFocus, kFocusLeavesAndReturns, kHighlightedThenMoved}) {
    SCOPED_TRACE(order);
    Clear();
    zdd_MMIHandle leaf = Sub(nullptr, {5, 5, 230, 120}, kLeaf);
    zdd_MMIBeginPaint(main);
    zdd_MMIControl* t = Control(leaf, ZDD_MMI_TEXT, TextDesc(u"Focus goes here", 0, kWhite), {10, 30, 120, 16});
    switch (order) {
      case kFocusThenMove:
        zdd_MMISetControlFocus(leaf, t, 1);
        zdd_MMIMoveControl(leaf, t, &moved);
        break;
      case kMoveThenFocus:
        zdd_MMIMoveControl(leaf, t, &moved);
        zdd_MMISetControlFocus(leaf, t, 1);
        break;
      case kFocusLeavesAndReturns:
        zdd_MMISetControlFocus(leaf, t, 1);
        zdd_MMIMoveControl(leaf, t, &moved);
        zdd_MMISetControlFocus(leaf, t, 0);
        zdd_MMISetControlFocus(leaf, t, 1);
        break;
      case kHighlightedThenMoved:
        zdd_MMIDrawHighlight(leaf, t, 3, 0, 1);
        zdd_MMIMoveControl(leaf, t, &moved);
        zdd_MMIDrawHighlight(leaf, t, 3, 0, 0);
        zdd_MMISetControlFocus(leaf, t, 1);
        break;
    }
    zdd_MMIEndPaint(main, 0);
    zdd_MMIBeginPaint(main);
    zdd_MMIEndPaint(main, 0);
    if (whole.empty()) {
      whole = Client();
      EXPECT_EQ(At(125, 31), kBlack);  // the focused face, filled with the text colour
    } else {
      EXPECT_EQ(FirstDifference(Client()), -1);
    }
  }
}

TEST_F(Paint, TextItemsAreClippedToTheirOwner) {
  zdd_MMIHandle box = Sub(nullptr, {50, 20, 100, 40}, kYellow, All(2, 0, kZddBorderSolid));
  zdd_MMIBeginPaint(main);
  // Left of the owner but within its vertical extent: painted, cut at the inner edge.
  Control(box, ZDD_MMI_TEXT, TextDesc(u"WWWWWWWWWW", 0, kRed), {20, 30, 60, 14});
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(45, 35), kWhite);
  EXPECT_EQ(At(51, 35), kBlack);  // the border, not the text
  bool red = false;
  for (int x = 52; x < 80; ++x) red |= At(x, 31) == kRed;
  EXPECT_TRUE(red);
}

TEST_F(Paint, ATextItemLargerThanItsOwnerShowsWithinIt) {
  zdd_MMIHandle box = Sub(nullptr, {50, 20, 60, 12}, kYellow);
  zdd_MMIBeginPaint(main);
  // Past the owner on every side: none of its edges lies within the owner, yet they overlap.
  Control(box, ZDD_MMI_TEXT, TextDesc(u"WWWWWWWWWWWWWWW", 0, kRed), {30, 14, 120, 24});
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(40, 25), kWhite);  // cut at the owner
  bool red = false;
  for (int y = 20; y < 32; ++y)
    for (int x = 50; x < 110; ++x) red |= At(x, y) == kRed;
  EXPECT_TRUE(red);
}

TEST_F(Paint, AnArrivalPaintsItsAreaAsAWholeCycleDoesAndNothingElse) {
  Arrival a = Arrive([](Paint&) {});
  EXPECT_EQ(FirstDifference(a.screen), -1);
  EXPECT_TRUE(a.markKept);  // the rest of the screen was not painted again
  EXPECT_EQ(At(100, 75), kGreen);
  EXPECT_EQ(At(kMarkX, kMarkY), kWhite);
}

TEST_F(Paint, AnythingChangedOutsideTheAreaHasEverythingPainted) {
  struct Case {
    const char* what;
    void (*change)(Paint&);
  } cases[] = {
      {"an image moved", [](Paint& p) {
         zdd_MMIRect r{150, 150, 30, 30};
         zdd_MMIMoveControl(main, p.right, &r);
       }},
      {"a text item gone", [](Paint& p) {
         zdd_MMIDestroyControl(main, p.text);
         p.Forget(p.text);
       }},
      {"an image focused", [](Paint& p) { zdd_MMISetControlFocus(main, p.left, 1); }},
      {"an image made", [](Paint& p) { p.Control(main, ZDD_MMI_IMAGE, p.Image(p.red), {20, 150, 30, 30}); }},
  };
  for (const Case& c : cases) {
    Arrival a = Arrive(c.change);
    EXPECT_EQ(FirstDifference(a.screen), -1) << c.what;
    EXPECT_FALSE(a.markKept) << c.what;
  }
}

TEST_F(Paint, PlaceholdersPictogramsListMarkersAndImages) {
  HMODULE picts = LoadLibrary(kZddPictLibrary);
  ASSERT_NE(picts, nullptr);
  samples::Bytes quads = samples::Png(4, 4, samples::Quadrants(4, 4));
  samples::Bytes other = samples::Png(2, 2, std::vector<uint32_t>(4, 0xFF0000FF));
  zdd_MMIBeginPaint(main);
  zdd_MMIControl* withText = Control(main, ZDD_MMI_BITMAPTEXT, TextDesc(u"Alt text"), {5, 5, 120, 20});
  zdd_MMIControlDesc narrow = TextDesc(u"gone");
  zdd_MMIControl* tooNarrow = Control(main, ZDD_MMI_BITMAPTEXT_ITEM, narrow, {150, 5, 10, 20});
  zdd_MMIControlDesc pict{};
  pict.words.pictogram.address = u"pict:///core/button/5";
  Control(main, ZDD_MMI_PICTOGRAM, pict, {5, 40, 16, 16});
  pict.words.pictogram.address = u"pict:///core/nothing";
  Control(main, ZDD_MMI_PICTOGRAM, pict, {30, 40, 16, 16});
  for (int kind = 1; kind <= 3; ++kind) {
    zdd_MMIControlDesc shape{};
    shape.words.shape.kind = kind;
    Control(main, ZDD_MMI_SYSTEMICON, shape, {5 + 15 * (kind - 1), 70, 7, 7});
  }
  zdd_MMIControlDesc image{};
  image.words.image.source = {0, quads.data(), uint32_t(quads.size()), 0, 0, "image/png", 0};
  Control(main, ZDD_MMI_IMAGE, image, {60, 70, 40, 40});
  image.words.image.source = {0, other.data(), uint32_t(other.size()), 0, 0, "image/png", 0};
  zdd_MMIControl* focusedImage = Control(main, ZDD_MMI_IMAGE, image, {120, 70, 40, 40});
  zdd_MMISetControlFocus(main, focusedImage, 1);
  zdd_MMIEndPaint(main, 0);
  ExpectGolden("controls");

  // Placeholder: icon 2 in from the corner, framed from there less 2; text after icon + 4.
  auto* p = reinterpret_cast<zdd_Placeholder*>(withText);
  EXPECT_EQ(p->type, ZDD_MMI_BITMAPTEXT);
  EXPECT_EQ(At(7, 7), RGB(0x40, 0x40, 0x40));
  EXPECT_EQ(At(5, 12), kBlack);
  ASSERT_NE(p->textItem, nullptr);
  EXPECT_EQ(p->textItem->rect.left, 5 + 16 + 4);
  EXPECT_EQ(tooNarrow->type, ZDD_MMI_BITMAPTEXT);  // type 15 is made as 11
  EXPECT_EQ(reinterpret_cast<zdd_Placeholder*>(tooNarrow)->textItem, nullptr);
  // Pictogram: the library's bitmap 165; an unknown name shows the placeholder icon.
  HBITMAP b = LoadBitmap(picts, 165);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, b);
  for (int y : {0, 8, 15})
    for (int x : {0, 8, 15}) EXPECT_EQ(At(5 + x, 40 + y), GetPixel(mem, x, y)) << x << "," << y;
  SelectObject(mem, old);
  DeleteObject(b);
  DeleteDC(mem);
  FreeLibrary(picts);
  EXPECT_EQ(At(30, 40), RGB(0x40, 0x40, 0x40));
  // List markers: a disc, a circle, a square.
  EXPECT_EQ(At(8, 73), kBlack);
  EXPECT_EQ(At(5, 70), kWhite);
  EXPECT_EQ(At(23, 73), kWhite);
  EXPECT_EQ(At(23, 70), kBlack);
  EXPECT_EQ(At(36, 71), kBlack);
  EXPECT_EQ(At(35, 70), kWhite);
  // Images scaled to their rectangle; the focused one inside the platform's focus rectangle.
  EXPECT_EQ(At(70, 80), kRed);
  EXPECT_EQ(At(90, 80), kGreen);
  EXPECT_EQ(At(70, 100), kBlue);
  EXPECT_EQ(At(90, 100), kWhite);
  EXPECT_EQ(At(140, 90), kRed);
  EXPECT_EQ(At(119, 69), kBlack);  // white inverted by the dotted frame
  EXPECT_EQ(At(119, 70), kWhite);
}

TEST_F(Paint, ADestroyedSubWindowIsLeftAloneWhereverItsHandleTurnsUp) {
  zdd_MMIHandle parent = SubWindow(main, {10, 10, 100, 100}, kBlue);
  zdd_MMIHandle child = Sub(parent, {20, 20, 40, 40}, kZddColourUnset);
  Control(parent, ZDD_MMI_TEXT, TextDesc(u"owned", 0, kRed), {60, 60, 40, 14});
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(65, 62), kRed);
  ASSERT_EQ(zdd_MMIDestroySubWindow(parent), 0);
  EXPECT_EQ(zdd_MMIIsSubWindow(parent), 0);
  EXPECT_FALSE(zdd_PtrArrayContains(zdd_MMIPaintList(), parent));
  // Painted again, asked, moved, destroyed twice: nothing reads freed memory (ASan).
  zdd_MMIBeginPaint(parent);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  zdd_MMIEndPaint(parent, 0);
  EXPECT_EQ(At(12, 12), kWhite);
  EXPECT_EQ(At(65, 62), kWhite);  // its text item has no owner to be painted in
  EXPECT_EQ(At(30, 30), kWhite);  // the child has no colour of its own and its parent is gone
  uint32_t bg = 0, fg = 0;
  EXPECT_EQ(zdd_MMIGetColours(child, &bg, &fg), 0);
  zdd_MMIRect r{0, 0, 5, 5};
  EXPECT_EQ(zdd_MMIMoveWindow(parent, &r), 0);
  EXPECT_EQ(zdd_MMIDestroySubWindow(parent), 0);
  zdd_MMIRect area{};
  EXPECT_EQ(zdd_MMIGetClientArea(child, &area), 0);
  EXPECT_EQ(area.width, 40 - GetSystemMetrics(SM_CXVSCROLL));
}

TEST_F(Paint, CreationByTypeAndDispatchOfHandlesThatAreNotControls) {
  zdd_MMIControlDesc d = TextDesc(u"x");
  zdd_MMIRect r{0, 0, 10, 10};
  for (int32_t type : {7, 8, 9, 16, -1}) {
    auto* out = reinterpret_cast<zdd_MMIControl*>(&d);
    EXPECT_EQ(zdd_MMICreateControl(main, type, &d, &r, &out), ZDD_ERR_NULL_ARGUMENT) << type;
    EXPECT_EQ(out, nullptr);
  }
  zdd_MMIControlDesc none = TextDesc(nullptr);
  zdd_MMIControl* out = nullptr;
  EXPECT_EQ(zdd_MMICreateControl(main, ZDD_MMI_TEXT, &none, &r, &out), ZDD_ERR_NULL_ARGUMENT);
  // A reserved word in the image source fails before any decoding.
  zdd_MMIControlDesc image{};
  samples::Bytes quads = samples::Png(4, 4, samples::Quadrants(4, 4));
  image.words.image.source = {0, quads.data(), uint32_t(quads.size()), 0, 0, "image/png", 7};
  int cached = zdd_PtrArrayGetCount(Img_GetCache());
  EXPECT_EQ(zdd_MMICreateControl(main, ZDD_MMI_IMAGE, &image, &r, &out), ZDD_ERR_IMAGE);
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), cached);
  const uint8_t junk[] = {'n', 'o', 'p', 'e'};
  image.words.image.source = {0, junk, 4, 0, 0, nullptr, 0};
  EXPECT_EQ(zdd_MMICreateControl(main, ZDD_MMI_IMAGE, &image, &r, &out), ZDD_ERR_IMAGE);
  // Dispatchers ignore null controls and operations a type does not have.
  zdd_MMIControl* text = Control(main, ZDD_MMI_TEXT, d, r);
  for (zdd_MMIControl* c : {static_cast<zdd_MMIControl*>(nullptr), text}) {
    EXPECT_EQ(zdd_MMIShowControl(main, c, 1), 0);
    EXPECT_EQ(zdd_MMISetText(main, c, u"y"), 0);
    char16_t* got = reinterpret_cast<char16_t*>(&d);
    EXPECT_EQ(zdd_MMIGetText(main, c, &got), 0);
    EXPECT_EQ(got, nullptr);
    int32_t flag = 9;
    EXPECT_EQ(zdd_MMIGetButtonState(main, c, &flag), 0);
    EXPECT_EQ(flag, 9);
    int32_t* sel = &flag;
    int32_t count = 3;
    EXPECT_EQ(zdd_MMIListGetSelection(main, c, &sel, &count), 0);
    EXPECT_EQ(sel, nullptr);
  }
  EXPECT_EQ(zdd_MMISetControlFocus(main, nullptr, 1), 0);
  EXPECT_EQ(zdd_MMIDestroyControl(main, nullptr), 0);
  EXPECT_EQ(zdd_MMISetColours(nullptr, 0, 0), ZDD_ERR_NULL_ARGUMENT);
  zdd_MMIRect area{};
  EXPECT_EQ(zdd_MMIGetClientArea(nullptr, &area), ZDD_ERR_NULL_ARGUMENT);
  zdd_MMIHandle hundred = Sub(nullptr, {3, 4, 100, 20}, kGrey);
  EXPECT_EQ(zdd_MMIGetClientArea(hundred, &area), 0);
  EXPECT_EQ(area.x, 3);
  EXPECT_EQ(area.width, 100 - GetSystemMetrics(SM_CXVSCROLL));
  zdd_MMISubWindowDesc other{};
  other.kind = 2;
  zdd_MMIHandle h = main;
  EXPECT_EQ(zdd_MMICreateSubWindow(&other, &r, &h), 0);
  EXPECT_EQ(h, nullptr);
}

TEST_F(Paint, ColoursOfSubWindowsComeFromTheirParentsWhenUnset) {
  zdd_MMISetColours(main, RGB(1, 2, 3), kZddColourUnset);
  zdd_MMIHandle outer = Sub(nullptr, {0, 0, 50, 50}, kZddColourUnset);
  zdd_MMISetColours(outer, kZddColourUnset, RGB(9, 9, 9));
  zdd_MMIHandle inner = Sub(outer, {0, 0, 10, 10}, kZddColourUnset);
  zdd_MMISetColours(inner, kZddColourUnset, kZddColourUnset);
  uint32_t bg = 0, fg = 0;
  zdd_MMIGetColours(inner, &bg, &fg);
  EXPECT_EQ(bg, RGB(1, 2, 3));
  EXPECT_EQ(fg, RGB(9, 9, 9));
  zdd_MMISetColours(main, kWhite, kZddColourUnset);
  EXPECT_EQ(zdd_MMIMakeColour(0x12, 0x34, 0x56), 0x02563412u);
}

TEST(ContrastColour, LightAndDarkByTwoChannelsOf151) {
  struct {
    uint32_t background, text, want;
  } cases[] = {
      {zdd_MMIMakeColour(0, 0, 128), 0, 0x2FFFFFF},        // dark on dark: white
      {0xFFFFFF, zdd_MMIMakeColour(200, 200, 200), 0x2000000},  // light on light: black
      {0, 0xFFFFFF, 0xFFFFFF},                             // readable already
      {zdd_MMIMakeColour(151, 151, 0), 0xFFFFFF, 0x2000000},   // red and green of 151: light
      {zdd_MMIMakeColour(150, 151, 0), 0, 0x2FFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(zdd_MMIGetContrastColour(c.background, c.text), c.want);
}

TEST(TextPrepare, AmpersandsDoubledAndTheC1RangeAsWindows1252) {
  struct {
    std::u16string in, out;
    int32_t amps;
  } cases[] = {
      {u"A&B", u"A&&B", 1},
      {u"&&", u"&&&&", 2},
      {std::u16string{0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x9F, 0x99}, std::u16string{0x20AC, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x178, 0x2122}, 0},
      {u"", u"", 0},
  };
  for (const auto& c : cases) {
    int32_t amps = -1;
    char16_t* out = zdd_TextItemPrepare(c.in.c_str(), &amps);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out), c.out);
    EXPECT_EQ(amps, c.amps);
    std::free(out);
  }
}

TEST(RangeExtent, MeasuresCharactersWithAndWithoutAmpersandPairs) {
  HDC dc = CreateCompatibleDC(nullptr);
  auto width = [&](const std::u16string& s) {
    SIZE sz{};
    GetTextExtentPoint32(dc, s.c_str(), int(s.size()), &sz);
    return sz.cx;
  };
  RECT r{};
  ASSERT_EQ(Text_GetRangeExtent(dc, u"&File", 0, 1, &r, 1), 1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, width(u"&F") - width(u"&"));
  EXPECT_GT(r.bottom, 0);
  ASSERT_EQ(Text_GetRangeExtent(dc, u"Hello world", 6, 5, &r, 0), 1);
  EXPECT_EQ(r.left, width(u"Hello "));
  EXPECT_EQ(r.right, width(u"Hello world"));
  // "A&&B": the pair counts as one character, so characters 2..2 of "A&B" are the B.
  ASSERT_EQ(Text_GetRangeExtent(dc, u"A&&B", 2, 1, &r, 1), 1);
  EXPECT_EQ(r.right, width(u"A&&B") - width(u"&"));
  EXPECT_EQ(r.left, width(u"A&&") - width(u"&"));
  ASSERT_EQ(Text_GetRangeExtent(dc, u"ab", 1, 50, &r, 0), 1);  // past the end: its end
  EXPECT_EQ(r.right, width(u"ab"));
  EXPECT_EQ(Text_GetRangeExtent(nullptr, u"ab", 0, 1, &r, 0), 0);
  DeleteDC(dc);
}

TEST_F(Paint, TextExtentsAndShapeSizes) {
  zdd_MMIStyleHead style{12, 0, kZddColourUnset, -1, 400, 100, 0, 0};
  zdd_MMITextExtent whole{}, cut{};
  ASSERT_EQ(zdd_MMIGetTextExtent(main, &style, u"Measure this text", 0, &whole), 0);
  EXPECT_EQ(whole.characters, 17);
  ASSERT_GT(whole.width, 50);
  ASSERT_EQ(zdd_MMIGetTextExtent(main, &style, u"Measure this text", 50, &cut), 0);
  EXPECT_LE(cut.width, 50);
  EXPECT_GT(cut.characters, 0);
  EXPECT_LT(cut.characters, 17);
  zdd_MMITextExtent untouched{7, 7, 7};
  EXPECT_EQ(zdd_MMIGetTextExtent(main, &style, nullptr, 0, &untouched), 0);
  EXPECT_EQ(untouched.width, 7);

  int32_t w = 0, h = 0;
  ASSERT_EQ(zdd_MMIGetSystemIconSize(main, 1, &w, &h), 0);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 7);
  // The kept size answers the same kind again without the library; another kind needs it.
  App_SetResourceModule(nullptr);
  w = h = 0;
  zdd_MMIGetSystemIconSize(main, 1, &w, &h);
  EXPECT_EQ(w, 7);
  w = h = -1;
  zdd_MMIGetSystemIconSize(main, 2, &w, &h);
  EXPECT_EQ(w, -1);
  App_SetResourceModule(resources);
}

TEST_F(Paint, StillImagesShareDecodedRecordsAndFreeThemOnce) {
  samples::Bytes quads = samples::Png(4, 4, samples::Quadrants(4, 4));
  samples::Bytes copy = quads;
  zdd_MMIControlDesc d{};
  d.words.image.source = {0, quads.data(), uint32_t(quads.size()), 0, 0, "image/png", 0};
  zdd_MMIControlDesc d2 = d;
  d2.words.image.source.source = copy.data();
  zdd_PtrArray* list = zdd_MMIImageControlList();
  int before = zdd_PtrArrayGetCount(list);
  zdd_MMIControl* a = Create(main, ZDD_MMI_IMAGE, d, {10, 10, 20, 20});
  // The same picture at the same size elsewhere: the layout moved it, the control is taken over.
  zdd_MMIControl* moved = Create(main, ZDD_MMI_IMAGE, d2, {50, 10, 20, 20});
  EXPECT_EQ(moved, a);
  EXPECT_EQ(reinterpret_cast<zdd_ImageControl*>(a)->rect.left, 50);
  EXPECT_EQ(zdd_PtrArrayGetCount(list), before + 1);
  // The same size at the same place: a second control, showing the same decoded record.
  zdd_MMIControl* twin = Create(main, ZDD_MMI_IMAGE, d, {50, 10, 20, 20});
  ASSERT_NE(twin, a);
  EXPECT_EQ(reinterpret_cast<zdd_ImageControl*>(twin)->image, reinterpret_cast<zdd_ImageControl*>(a)->image);
  zdd_MMIDestroyControl(main, twin);  // the other still shows it
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(55, 15), kRed);
  // Another size: the old control goes and hands its picture to the new one.
  zdd_MMIControl* bigger = Create(main, ZDD_MMI_IMAGE, d, {50, 10, 40, 40});
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(zdd_PtrArrayGetCount(list), before + 1);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(85, 45), kWhite);
  EXPECT_EQ(At(55, 15), kRed);
  zdd_MMIDestroyControl(main, bigger);
  EXPECT_EQ(zdd_PtrArrayGetCount(list), before);
  EXPECT_EQ(zdd_PtrArrayGetCount(Img_GetCache()), 0);

  // Shutdown frees the records of the list.
  Create(main, ZDD_MMI_IMAGE, d, {10, 10, 20, 20});
  zdd_MMIControlDesc shape{};
  shape.words.shape.kind = 1;
  Create(main, ZDD_MMI_SYSTEMICON, shape, {0, 0, 7, 7});
  BrwImageCtrl_DestroyAll();
  EXPECT_EQ(zdd_PtrArrayGetCount(list), 0);
}

TEST_F(Paint, ObjectSizesFromImageHeadersAndFontFaceLookup) {
  samples::Bytes png = samples::Png(5, 3, std::vector<uint32_t>(15, 0xFF000000));
  zdd_MMIImageSource src{0, png.data(), uint32_t(png.size()), 0, 0, "image/png", 0};
  int32_t w = -1, h = -1;
  EXPECT_EQ(zdd_MMIGetObjectSize(main, &src, 0, &w, &h), 0);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  zdd_MMIImageSource bad{0, junk, sizeof junk, 0, 0, nullptr, 0};
  w = h = -1;
  EXPECT_EQ(zdd_MMIGetObjectSize(main, &bad, 0, &w, &h), ZDD_ERR_IMAGE);
  EXPECT_EQ(w, -1);
  zdd_MMIImageSource missing{1, u"\\Temp\\none.png", 0, 0, 0, nullptr, 0};
  EXPECT_EQ(zdd_MMIGetObjectSize(main, &missing, 0, &w, &h), ZDD_ERR_IMAGE);

  int32_t index = -2, again = -3;
  EXPECT_EQ(zdd_MMIIsFontAvailable(main, nullptr, 0, &index), ZDD_ERR_BAD_ARGUMENT);
  EXPECT_EQ(zdd_MMIIsFontAvailable(main, "Toolkit Sans", 0, &index), 0);
  EXPECT_GE(index, 0);
  EXPECT_EQ(zdd_MMIIsFontAvailable(main, "TOOLKIT SANS", 0, &again), 0);  // found, not added again
  EXPECT_EQ(again, index);
}

}  // namespace
