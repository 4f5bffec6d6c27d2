// Animations stepped by the virtual clock: marquee positions per tick, blinking, and the frames
// of animated GIFs in their player window.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "drawkit_gif.h"
#include "drawkit_scene.h"
#include "plat/timer.h"
#include "zdd_gif.h"

using namespace drawkit;

namespace {

// Marquees, blinking text and GIF players are put on the page's main window, then Advance moves a
// virtual clock, so each tick falls on an exact millisecond. Results are read from the item's
// fields, its timers or pixels on the screen. A marquee runs only once it is painted with the
// focus, so tests set the focus, paint with a begin and end pair, and then advance. Text
// animations share one program-wide list, while a GIF player has a timer on its own window.
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);

class Anim : public Page {
 protected:
  // Controls go while the main window still exists, so this runs before the page's own teardown. A
  // test that destroys a listed control itself must clear the list, or it would be destroyed
  // twice.
  void TearDown() override {
    for (auto* c : controls) zdd_MMIDestroyControl(main, c);
    Page::TearDown();
  }
  // The item returned is the control itself seen as its text record, and it stays owned by the
  // controls list.
  zdd_TextItem* Marquee(int32_t behaviour, int32_t direction, int32_t speed, zdd_MMIRect r,
                        const char16_t* text = u"Ticker") {
    zdd_MMIControlDesc d = TextDesc(text, 0, kRed);
    d.words.text.kind = kZddTextKindMarquee;
    d.words.text.marquee = {behaviour, 0, direction, speed, 0};
    zdd_MMIControl* c = nullptr;
    EXPECT_EQ(zdd_MMICreateControl(main, ZDD_MMI_TEXT, &d, &r, &c), 0);
    controls.push_back(c);
    return reinterpret_cast<zdd_TextItem*>(c);
  }
  static int Timers(const zdd_TextItem* t) {
    int n = 0;
    zdd_PtrArray* list = zdd_MMIAnimationList();
    for (int i = 0; i < zdd_PtrArrayGetCount(list); ++i)
      n += *static_cast<zdd_TextItem* const*>(zdd_PtrArrayGetAt(list, i)) == t;
    return n;
  }
  std::vector<zdd_MMIControl*> controls;
};

// Calls the step function directly, without timer or paint. A plain step is 3 pixels, and the
// result says whether the animation goes on.
TEST_F(Anim, MarqueeStepsByBehaviourAndDirection) {
  struct Case {
    int32_t behaviour, direction, x, y;  // position before the step
    int32_t wantX, wantY, wantDirection;
    // Directions are 0 left, 1 right, 2 down, 3 up. Slide is clamped at its end and stops: 98 + 3
    // passes 200 - 100, so x becomes 100. Alternate going left is clamped at minus the text width
    // and turns; going right it turns once x has reached 200. Scroll restarts when x + 100 - 3 is
    // below 2: -94 gives 3 and moves on, -97 gives 0 and jumps to 199. Ticker adds 103 there
    // instead, so -97 becomes 6, and to the right it stays put.
    bool runs;
  } cases[] = {
      // item 200 x 20, text 100 x 10
      {1, 0, 10, 0, 7, 0, 0, true},      {1, 0, 3, 0, 0, 0, 0, false},     // slide left ends at 0
      {1, 1, 96, 0, 99, 0, 1, true},     {1, 1, 98, 0, 100, 0, 1, false},  // slide right ends at w - tw
      {1, 2, 0, 5, 0, 8, 2, true},       {1, 2, 0, 8, 0, 10, 2, false},
      {1, 3, 0, 3, 0, 0, 3, false},
      {2, 0, 5, 0, 2, 0, 0, true},       {2, 0, -98, 0, -100, 0, 1, true},  // alternate turns right
      {2, 1, 199, 0, 202, 0, 1, true},   {2, 1, 200, 0, 200, 0, 0, true},   // and left again at w
      {2, 2, 0, 20, 0, 20, 3, true},     {2, 3, 0, -8, 0, -10, 2, true},
      {3, 0, -94, 0, -97, 0, 0, true},   {3, 0, -97, 0, 199, 0, 0, true},   // scroll restarts at w - 1
      {3, 1, 200, 0, 0, 0, 1, true},     {3, 3, 0, -8, 0, 19, 3, true},
      {4, 0, -50, 0, -53, 0, 0, true},   {4, 0, -97, 0, 6, 0, 0, true},     // ticker: x grows by tw + 3
      {4, 1, 5, 0, 5, 0, 1, true},
  };
  zdd_TextItem* t = Marquee(1, 0, 0, {0, 0, 200, 20});
  ASSERT_NE(t->marquee, nullptr);
  for (const Case& c : cases) {
    // One item serves all cases, so everything a step reads is set anew. The direction matters
    // most, since alternate writes its turn back into the settings. Fixed text sizes keep the font
    // out of the arithmetic.
    t->marquee->settings.behaviour = c.behaviour;
    t->marquee->settings.direction = c.direction;
    t->marquee->textWidth = 100;
    t->marquee->textHeight = 10;
    t->marquee->x = c.x;
    t->marquee->y = c.y;
    bool runs = zdd_MarqueeStep(t);
    EXPECT_EQ(t->marquee->x, c.wantX) << c.behaviour << "/" << c.direction << " from " << c.x;
    EXPECT_EQ(t->marquee->y, c.wantY) << c.behaviour << "/" << c.direction << " from " << c.y;
    EXPECT_EQ(t->marquee->settings.direction, c.wantDirection) << c.behaviour << "/" << c.direction;
    EXPECT_EQ(runs, c.runs) << c.behaviour << "/" << c.direction << " from " << c.x;
  }
  EXPECT_EQ(zdd_MarqueePeriod(0), 200u);
  EXPECT_EQ(zdd_MarqueePeriod(1), 150u);
  EXPECT_EQ(zdd_MarqueePeriod(2), 100u);
  // A speed outside 0 to 2 gets the middle period.
  EXPECT_EQ(zdd_MarqueePeriod(7), 150u);
}

TEST_F(Anim, FocusedMarqueeScrollsOnItsTimerFromItsStartPosition) {
  zdd_TextItem* t = Marquee(3, 0, 0, {10, 10, 200, 20});
  // Set by hand, so the restart point does not depend on the font.
  t->marquee->textWidth = 100;
  zdd_MMISetControlFocus(main, reinterpret_cast<zdd_MMIControl*>(t), 1);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);  // painted twice: still one timer
  EXPECT_EQ(Timers(t), 1);
  EXPECT_EQ(t->marquee->x, 200);  // the text enters from the right
  // Stopping one millisecond short and then adding it pins the period to exactly 200 ms.
  Advance(199);
  EXPECT_EQ(t->marquee->x, 200);
  Advance(1);
  EXPECT_EQ(t->marquee->x, 197);
  // 98 steps of 3 take x from 197 to -97.
  Advance(200 * 98);  // to x = -97, where x + 97 is below 2
  EXPECT_EQ(t->marquee->x, -97);
  Advance(200);
  // The restart is at width - 1, one less than the 200 of the first entry.
  EXPECT_EQ(t->marquee->x, 199);
  // Unfocused and painted: the timer stops and the item is painted like any other.
  zdd_MMISetControlFocus(main, reinterpret_cast<zdd_MMIControl*>(t), 0);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(Timers(t), 0);
  // Two periods pass, so a timer still running would have moved x.
  Advance(400);
  EXPECT_EQ(t->marquee->x, 199);
}

TEST_F(Anim, SlideStopsAtItsEndAndDrawsOnTheScreen) {
  zdd_TextItem* t = Marquee(1, 1, 2, {10, 40, 200, 20}, u"WWWW");
  // The end is then 200 - 50 = 150, which takes 50 steps of 3 from 0.
  t->marquee->textWidth = 50;
  zdd_MMISetControlFocus(main, reinterpret_cast<zdd_MMIControl*>(t), 1);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(t->marquee->x, 0);
  Advance(100);
  EXPECT_EQ(t->marquee->x, 3);
  // The focused frame comes from the inverse face (filled with the black text colour).
  EXPECT_EQ(At(10 + 3, 40), kBlack);
  // 49 steps remain and 60 periods pass, so x standing at 150 shows that it stopped. The timer is
  // gone as well.
  Advance(100 * 60);
  EXPECT_EQ(t->marquee->x, 150);
  EXPECT_EQ(zdd_AnimationTimer(t, false), 0u);
}

TEST_F(Anim, BlinkingAlternatesTextAndWhiteAndPaintTogglesThePhase) {
  zdd_MMIControlDesc d = TextDesc(u"Blink", 0, kBlue);
  d.words.text.kind = kZddTextKindBlink;
  d.words.text.blinkPeriodMs = 0;  // 1000 ms
  zdd_MMIRect r{20, 100, 60, 16};
  zdd_MMIControl* c = nullptr;
  ASSERT_EQ(zdd_MMICreateControl(main, ZDD_MMI_TEXT, &d, &r, &c), 0);
  controls.push_back(c);
  auto* t = reinterpret_cast<zdd_TextItem*>(c);
  ASSERT_NE(t->blink, nullptr);
  EXPECT_EQ(t->blink->periodMs, 1000);
  // Blinking needs neither focus nor a paint call: its timer exists as soon as the item does. The
  // flag picks the blink timer here, the marquee's when false.
  EXPECT_NE(zdd_AnimationTimer(t, true), 0u);
  Pump();
  for (int tick = 0; tick < 4; ++tick) {
    Advance(1000);
    // The item spans x 20 to 80, so this point is near its top right corner. Odd ticks show blue
    // again, so the loop ends with the item visible.
    EXPECT_EQ(At(78, 101), tick % 2 == 0 ? kWhite : kBlue) << tick;
  }
  // Each paint of the item flips the phase: drawn, then left out.
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(78, 101), kBlue);
  zdd_MMIBeginPaint(main);
  zdd_MMIEndPaint(main, 0);
  EXPECT_EQ(At(78, 101), kWhite);
  zdd_MMIDestroyControl(main, c);
  // Already destroyed, so the teardown must not see it again.
  controls.clear();
  EXPECT_EQ(zdd_PtrArrayGetCount(zdd_MMIAnimationList()), 0);
  Advance(2000);  // no tick for the destroyed item
}

// Delays are in hundredths of a second. Palette values keep red in the low byte, as COLORREF does,
// so the frames are red, green and blue in order.
std::vector<uint8_t> ThreeFrames() {
  GifFrameLayout a = Solid(0, 0, 20, 10, 0), b = Solid(0, 0, 20, 10, 1), c = Solid(0, 0, 20, 10, 2);
  a.delay = 2;   // 20 ms: shown for 100 ms
  b.delay = 10;  // 100 ms
  c.delay = 50;  // 500 ms
  return EncodeGif(20, 10, {0x0000FF, 0x00FF00, 0xFF0000}, {a, b, c});
}

TEST_F(Anim, GifFramesFollowTheirDelaysOnTheVirtualClock) {
  std::vector<uint8_t> gif = ThreeFrames();
  HWND container = GifCtrl_CreateWindow(main, 30, 150, 70, 180, resources);
  ASSERT_NE(container, nullptr);
  ASSERT_EQ(GifCtrl_LoadBuffer(container, gif.data(), uint32_t(gif.size()), 40, 30), 1);
  // The container keeps its player's window handle in its user data.
  HWND player = reinterpret_cast<HWND>(GetWindowLongPtr(container, GWL_USERDATA));
  ASSERT_TRUE(IsWindow(player));
  // Must come before the clock moves: a first paint still pending would restart the animation
  // partway through the timings below.
  Pump();  // a first paint restarts from frame 0
  auto shown = [&] {
    HDC dc = GetDC(player);
    COLORREF c = GetPixel(dc, 5, 5);
    ReleaseDC(player, dc);
    return c;
  };
  // RGB565 keeps pure red, green and blue exact.
  EXPECT_EQ(shown(), kRed);
  // Red lasts 100 ms, green until 200 and blue until 700. Each change is checked one millisecond
  // before it is due or exactly on time.
  Advance(99);
  EXPECT_EQ(shown(), kRed);
  Advance(1);
  EXPECT_EQ(shown(), kGreen);
  Advance(100);
  EXPECT_EQ(shown(), kBlue);
  Advance(499);
  EXPECT_EQ(shown(), kBlue);
  Advance(1);
  EXPECT_EQ(shown(), kRed);  // wrapped
  SendMessage(player, kGifMsgStop, 0, 0);
  Advance(1000);
  EXPECT_EQ(shown(), kRed);
  // The timer's id is the player's own handle. False means no such timer was left to kill, so the
  // stop had removed it.
  EXPECT_FALSE(KillTimer(player, reinterpret_cast<uintptr_t>(player)));
  DestroyWindow(container);  // the player goes with it and frees its GIF
  EXPECT_FALSE(IsWindow(player));
}

TEST_F(Anim, StillGifSetsNoTimerAndLargeCanvasesAreScaledIntoTheLimit) {
  std::vector<uint8_t> still = EncodeGif(20, 10, {0x00FF00}, {Solid(0, 0, 20, 10, 0)});
  HWND container = GifCtrl_CreateWindow(main, 0, 0, 20, 10, resources);
  ASSERT_EQ(GifCtrl_LoadBuffer(container, still.data(), uint32_t(still.size()), 20, 10), 1);
  HWND player = reinterpret_cast<HWND>(GetWindowLongPtr(container, GWL_USERDATA));
  // With a single frame there is nothing to step to, so no timer was ever set.
  EXPECT_FALSE(KillTimer(player, reinterpret_cast<uintptr_t>(player)));
  DestroyWindow(container);

  std::vector<uint8_t> wide = EncodeGif(400, 200, {0x0000FF, 0x00FF00},
                                        {Solid(0, 0, 400, 200, 0), Solid(0, 0, 200, 200, 1)});
  container = GifCtrl_CreateWindow(main, 0, 0, 200, 200, resources);
  ASSERT_EQ(GifCtrl_LoadBuffer(container, wide.data(), uint32_t(wide.size()), 200, 200), 1);
  player = reinterpret_cast<HWND>(GetWindowLongPtr(container, GWL_USERDATA));
  Rect rc{};
  GetClientRect(player, &rc);
  // The ratios are 200/400 and 200/200. The smaller, one half, scales both sides and gives 200 x
  // 100.
  EXPECT_EQ(rc.right, 200);
  EXPECT_EQ(rc.bottom, 100);
  // A valid signature with nothing after it. This and the calls below cover the refusals: no data,
  // a zero width, an empty file name, no parent and no resources.
  const uint8_t junk[] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(GifCtrl_LoadBuffer(container, junk, sizeof junk, 200, 200), 0);
  EXPECT_EQ(GifCtrl_LoadBuffer(container, nullptr, 0, 200, 200), 0);
  EXPECT_EQ(GifCtrl_LoadBuffer(container, wide.data(), uint32_t(wide.size()), 0, 200), 0);
  EXPECT_EQ(GifCtrl_LoadFile(container, u"", 10, 10), 0);
  EXPECT_EQ(GifCtrl_CreateWindow(nullptr, 0, 0, 1, 1, resources), nullptr);
  EXPECT_EQ(GifCtrl_CreateWindow(main, 0, 0, 1, 1, nullptr), nullptr);
  DestroyWindow(container);
}

TEST_F(Anim, AnimatedGifImageControlGetsItsOwnWindow) {
  std::vector<uint8_t> gif = ThreeFrames();
  zdd_MMIControlDesc d{};
  // A leading 0 marks a source in memory, with its size in the third field. The file test below
  // uses 1 and a path, with size 0.
  d.words.image.source = {0, gif.data(), uint32_t(gif.size()), 0, 0, "image/gif", 0};
  zdd_MMIRect r{50, 60, 20, 10};
  zdd_MMIControl* c = nullptr;
  int listed = zdd_PtrArrayGetCount(zdd_MMIImageControlList());
  ASSERT_EQ(zdd_MMICreateControl(main, ZDD_MMI_IMAGE, &d, &r, &c), 0);
  auto* img = reinterpret_cast<zdd_ImageControl*>(c);
  EXPECT_EQ(img->still, 0);
  // An animated picture is drawn by its own window and stays out of the image control list, so the
  // count taken before creation still holds.
  EXPECT_EQ(zdd_PtrArrayGetCount(zdd_MMIImageControlList()), listed);
  ASSERT_TRUE(IsWindow(img->animatedWindow));
  EXPECT_TRUE(IsWindowVisible(img->animatedWindow));
  Rect wr{};
  GetWindowRect(img->animatedWindow, &wr);
  EXPECT_EQ(wr.left, 50);
  EXPECT_EQ(wr.top, 60);
  zdd_MMIRect moved{80, 90, 20, 10};
  zdd_MMIMoveControl(main, c, &moved);
  GetWindowRect(img->animatedWindow, &wr);
  EXPECT_EQ(wr.left, 80);
  // Copied before the control is destroyed, because img must not be read afterwards.
  HWND window = img->animatedWindow;
  zdd_MMIDestroyControl(main, c);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(Anim, AnimatedGifFromAFileOfTheDevice) {
  std::vector<uint8_t> gif = ThreeFrames();
  std::filesystem::path dir = std::filesystem::path(std::getenv("KIVO_DEVICE")) / "Temp";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "anim.gif", std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), long(gif.size()));
  EXPECT_EQ(IsAnimatedGIF(nullptr, 0, u"\\Temp\\anim.gif"), 1);
  zdd_MMIControlDesc d{};
  d.words.image.source = {1, u"\\Temp\\anim.gif", 0, 0, 0, "image/gif", 0};
  zdd_MMIRect r{10, 10, 20, 10};
  zdd_MMIControl* c = nullptr;
  ASSERT_EQ(zdd_MMICreateControl(main, ZDD_MMI_IMAGE, &d, &r, &c), 0);
  HWND container = reinterpret_cast<zdd_ImageControl*>(c)->animatedWindow;
  GifPlayer* first = GifCtrl_GetPlayer(container);
  ASSERT_NE(first, nullptr);
  // The last use of first, since the next load puts another player in its place.
  EXPECT_EQ(first->gif->frameCount, 3);
  // Loading again replaces the player; a missing file leaves the container empty.
  ASSERT_EQ(GifCtrl_LoadFile(container, u"\\Temp\\anim.gif", 20, 10), 1);
  EXPECT_NE(GifCtrl_GetPlayer(container), nullptr);
  EXPECT_EQ(GifCtrl_LoadFile(container, u"\\Temp\\absent.gif", 20, 10), 0);
  EXPECT_EQ(GifCtrl_GetPlayer(container), nullptr);
  zdd_MMIDestroyControl(main, c);
}

TEST_F(Anim, MovingATransparentItemCapturesWhatLiesUnderItsNewPlace) {
  zdd_MMIHandle box = SubWindow(main, {0, 200, 200, 40}, kGreen);
  // The item is created within a paint, so its face takes in the green ground already there.
  zdd_MMIBeginPaint(main);
  zdd_MMIControlDesc d = TextDesc(u"x");
  zdd_MMIRect r{10, 210, 60, 16};
  zdd_MMIControl* c = nullptr;
  ASSERT_EQ(zdd_MMICreateControl(box, ZDD_MMI_TEXT, &d, &r, &c), 0);
  controls.push_back(c);
  zdd_MMIEndPaint(main, 0);
  // The item reaches from x 10 to 70 and the single letter sits at its left, so this point shows
  // only ground.
  EXPECT_EQ(At(60, 212), kGreen);
  // The owner turned red: a move takes the new ground into the face; left in place it would
  // still show the green it was made on.
  zdd_MMISetColours(box, kRed, 0);
  zdd_MMIBeginPaint(main);
  zdd_MMIRect there{100, 210, 60, 16};
  zdd_MMIMoveControl(box, c, &there);
  zdd_MMIEndPaint(main, 0);
  // Within the new place, x 100 to 160, and again to the right of the letter.
  EXPECT_EQ(At(150, 212), kRed);
  zdd_MMIDestroyControl(main, c);
  controls.clear();
  zdd_MMIDestroySubWindow(box);
}

}  // namespace
