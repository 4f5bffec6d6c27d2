// Marquees on the screen: XHTML pages with marquee boxes laid out and drawn
// on the 240 x 320 screen stand-in, the marquee timer fired tick by tick,
// the screen compared with the committed pictures in
// tests/fixtures/marquee/ (look at them to see each pass). KIVO_UPDATE_REFERENCE=1
// rewrites them after a deliberate change of the drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_display.h"
#include "de_driver.h"
#include "de_layout_item.h"
#include "de_marquee.h"
#include "de_draw.h"
#include "de_page_harness.h"
#include "de_screen_window.h"
#include "de_process.h"
#include "de_style.h"
#include "layout_dump.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;

// Drives the marquee code in two ways. The MarqueeScreen tests run an engine on a window: Show
// hands in a page and fires the layout timers, Timers keeps the started ones in gRunning, and Tick
// finds the marquee timer there and fires it, so a marquee moves only as far as a test asks. The
// MarqueeSteps tests build boxes and records by hand and call the marquee functions directly.
// MoveLog can stand between engine and porting layer in either kind to count moves. gRunning,
// gMarqueeStops and the draw port are shared, so SetUp clears the first two and MoveLog removes
// its port when it ends.
struct Timer {
  void* handle;
  uint32_t kind;
};
// Timers started and not yet stopped, in starting order. Firing one does not remove it: an entry
// goes only by a stop request to Timers or by the clear in SetUp.
std::vector<Timer> gRunning;
// Only the addresses matter: a started timer gets the address of the next element as its handle,
// non-null and different from the 255 handles given before it.
int gTokens[256];
int gNext = 0;
// Stop requests for the marquee timer since SetUp; a test reads it to tell one stop from repeated
// ones.
int gMarqueeStops = 0;

LRESULT ScreenProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintStruct ps;
    auto* dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    // The window is filled from the back buffer, so what was drawn there reaches the screen only
    // once Pump has dispatched a paint message.
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Runs the message queue until it is empty. The bound ends the loop even if handling a message
// keeps producing new ones.
void Pump() {
  Msg m;
  for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
}

// Plays the host's part of the timer protocol. The engine raises the same event to start and to
// stop: a start is answered by writing a handle into the request, a stop names its timer by that
// handle. Other events are ignored and answered with 0.
int32_t Timers(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventTimer) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    if (timer->stop == 0) {
      timer->timer = &gTokens[gNext++ % 256];
      gRunning.push_back({timer->timer, timer->kind});
    } else {
      if (timer->kind == kDeTimerKindMarquee) ++gMarqueeStops;
      gRunning.erase(std::remove_if(gRunning.begin(), gRunning.end(),
                                    [&](const Timer& t) { return t.handle == timer->timer; }),
                     gRunning.end());
    }
  }
  return 0;
}

// Gives an empty vector when the file cannot be opened, which ExpectPicture uses to report a
// missing reference.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MarqueeScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    gRunning.clear();
    gMarqueeStops = 0;
    ScreenConfigure(240, 320, 96);
    // From here the tests move time themselves: by 10 for each layout timer fired in Show and by
    // the engine's marqueeInterval for each tick.
    VirtualClockStart(1000, 1700000000);
    WindowClass wc;
    wc.proc = ScreenProc;
    wc.className = u"KivoMarqueeTest";
    RegisterClass(wc);
    main_ = CreateWindowEx(0, u"KivoMarqueeTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    App_SetMainWindow(main_);
    zdd_BackBufferCreate(main_);
    zdi_CUtilsMemCreate(64, 64, &memory_);
    ASSERT_EQ(zdi_DEInitialize(main_, Timers, nullptr, memory_, &de_), 0);
  }
  // The engine goes first, since it was initialised with both the memory context and the window
  // that are released after it.
  void TearDown() override {
    zdi_DEDeinitialize(de_);
    zdi_CUtilsMemDestroy(memory_);
    App_SetMainWindow(nullptr);
    DestroyWindow(main_);
    VirtualClockStop();
  }

  // Wraps the body in an XHTML page, hands it to the engine as a finished response, then fires
  // timers until only marquee timers are left. On return the page is laid out but no marquee has
  // ticked yet, so a test can still read the text's laid-out x.
  void Show(const std::string& body) {
    std::string page =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
        "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>M</title></head><body>" +
        body + "</body></html>";
    std::u16string url = u"http://127.0.0.1/marquee.xhtml";
    auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory_, url.size() + 1, sizeof(char16_t)));
    std::copy(url.begin(), url.end(), uri);
    uri[url.size()] = 0;
    DeResponse r{};
    r.requestId = 1;
    r.url = uri;
    r.httpStatus = 200;
    char type[] = "application/xhtml+xml";
    r.contentType = type;
    r.data = reinterpret_cast<uint8_t*>(page.data());
    r.length = static_cast<uint32_t>(page.size());
    ASSERT_EQ(zdi_DESetContent(de_, &r), 0);
    // The bound ends the loop if the engine never stops its layout timer.
    for (int fired = 0; fired < 1000; ++fired) {
      // Marquee timers are passed over: firing one here would move the text before the test has
      // noted where it was laid out.
      auto layout = std::find_if(gRunning.begin(), gRunning.end(),
                                 [](const Timer& t) { return t.kind != kDeTimerKindMarquee; });
      if (layout == gRunning.end()) break;
      // The handle is copied out before the event is sent, because the engine may start or stop
      // timers while handling it, and that changes gRunning and invalidates the iterator.
      DeTimerEvent event{0, layout->handle};
      zdi_DESetEvent(de_, 24, &event);
      VirtualClockAdvance(10);
      Pump();
    }
  }

  // Handle of the running marquee timer, or null when none runs; the tests use null as the sign
  // that the engine has stopped it.
  void* MarqueeTimer() {
    for (const Timer& t : gRunning)
      if (t.kind == kDeTimerKindMarquee) return t.handle;
    return nullptr;
  }

  // Fires the marquee timer n times (as long as it runs).
  void Tick(int n) {
    for (int i = 0; i < n; ++i) {
      // Looked up anew for each tick, since the tick before may have stopped the timer or started
      // another with a new handle.
      void* t = MarqueeTimer();
      if (t == nullptr) return;
      DeTimerEvent event{0, t};
      zdi_DESetEvent(de_, 24, &event);
      VirtualClockAdvance(de_->marqueeInterval);
      Pump();
    }
  }

  // First marquee of the top page, or null without a page or a marquee. The pages shown here hold
  // one marquee each.
  DeMarqueeRecord* Record() { return de_->topPage != nullptr ? de_->topPage->marquees : nullptr; }

  // The screen now against the reference picture of that name.
  void ExpectPicture(const std::string& name) {
    // Forces a repaint, so the picture holds the current back buffer and not what the last paint
    // left.
    InvalidateRect(main_, nullptr, 0);
    Pump();
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    fs::path out = fs::path(tmp != nullptr ? tmp : "/tmp") / (name + ".png");
    fs::create_directories(out.parent_path());
    ASSERT_EQ(ScreenWritePng(out.string()), 0);
    fs::path ref = fs::path(KIVO_FIXTURES) / "marquee" / (name + ".png");
    // The copy is made before the comparison, so an updating run compares the new picture with
    // itself.
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u != nullptr && *u == '1') {
      fs::create_directories(ref.parent_path());
      fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    }
    std::vector<uint8_t> want = ReadFile(ref), got = ReadFile(out);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    Image *a = nullptr, *b = nullptr;
    ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
    ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
    ImageInfo ia{}, ib{};
    ImgGetInfo(a, &ia);
    ImgGetInfo(b, &ib);
    ASSERT_EQ(ib.width, ia.width);
    ASSERT_EQ(ib.height, ia.height);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < int(ia.height); ++y)
      for (int x = 0; x < int(ia.width); ++x)
        if (ImgPixels(a)[size_t(y) * ia.width + x] != ImgPixels(b)[size_t(y) * ia.width + x] && differing++ == 0) {
          firstX = x;
          firstY = y;
        }
    EXPECT_EQ(differing, 0) << name << ": first difference at " << firstX << "," << firstY << " (see " << out << ")";
    ImgRelease(a);
    ImgRelease(b);
  }

  HWND main_ = nullptr;
  MemContext* memory_ = nullptr;
  DeContext* de_ = nullptr;
};

// The style is put directly before the background colour, so it has to end with a semicolon or be
// empty.
std::string Marquee(const std::string& style, const std::string& text) {
  return "<p>Above</p><div style=\"display:-wap-marquee;" + style + "background-color:#ddeeff\">" + text +
         "</div><p>Below</p>";
}

// A slide moves across the box once and stays where it ended, the last
// step shortened; its timer stops with it.
TEST_F(MarqueeScreen, SlideStopsAfterOnePass) {
  Show(Marquee("-wap-marquee-style:slide;-wap-marquee-speed:fast;", "Sliding text"));
  DeMarqueeRecord* r = Record();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(MarqueeTimer(), nullptr);
  DeLayoutItem* text = r->box->firstChild;
  ASSERT_NE(text, nullptr);
  const int32_t laidOut = text->x;
  ExpectPicture("slide_before");
  // The first tick does not step: it works out travel and step and places the text at its entering
  // edge. Counting of steps begins with the second tick.
  Tick(1);
  EXPECT_EQ(r->travel, 229);  // the larger of box and content
  EXPECT_EQ(r->step, 10);
  EXPECT_EQ(text->x, laidOut + 229) << "the text enters at the right edge";
  Tick(6);
  EXPECT_EQ(text->x, laidOut + 229 - 60);
  ExpectPicture("slide_entering");
  Tick(10);
  ExpectPicture("slide_halfway");
  Tick(7);  // 23 steps: 22 of 10 and the last of 9
  EXPECT_EQ(r->passes, 1);
  EXPECT_EQ(r->offset, 0);
  EXPECT_EQ(text->x, laidOut);
  // The same reference as before the first tick: the finished slide must look exactly like the
  // page as laid out.
  ExpectPicture("slide_before");
  ASSERT_NE(MarqueeTimer(), nullptr);
  // The last step and the stop are separate ticks: the timer still runs after the pass has ended,
  // and the next tick finds nothing left to move.
  Tick(1);
  EXPECT_EQ(MarqueeTimer(), nullptr) << "no marquee runs: the timer stops";
  EXPECT_EQ(gMarqueeStops, 1);
  EXPECT_EQ(text->x, laidOut);
}

// An alternate marquee bounces between the edges by the difference of box
// and content width.
TEST_F(MarqueeScreen, AlternateBouncesByTheDifference) {
  Show(Marquee("-wap-marquee-style:alternate;-wap-marquee-loop:infinite;", "Bouncing"));
  DeMarqueeRecord* r = Record();
  ASSERT_NE(r, nullptr);
  DeLayoutItem* text = r->box->firstChild;
  const int32_t laidOut = text->x;
  const int32_t width = r->box->contentWidth;
  Tick(1);
  const int32_t travel = 229 - width;
  EXPECT_EQ(r->travel, travel);
  EXPECT_EQ(text->x, laidOut + travel) << "it starts at the right edge";
  ExpectPicture("alternate_right");
  // Rounded up for steps of 5, the last one shortened: a travel of 183 would take (183 + 4) / 5 =
  // 37 steps, 36 of 5 and one of 3.
  const int32_t steps = (travel + 4) / 5;
  Tick(steps);
  EXPECT_EQ(text->x, laidOut) << "the last step ends at the left edge";
  EXPECT_EQ(r->passes, 1);
  EXPECT_EQ(r->directionState, 1) << "it turns round";
  ExpectPicture("alternate_left");
  // One tick to turn round, which leaves the text in place, then nine steps of 5 make the 45.
  Tick(1 + 9);
  EXPECT_EQ(text->x, laidOut + 45);
  ExpectPicture("alternate_back");
  // Nine steps of the way back are done, so the rest of the same number ends the second pass.
  Tick(steps - 9);
  EXPECT_EQ(text->x, laidOut + travel) << "back at the right edge";
  EXPECT_EQ(r->passes, 2);
  EXPECT_EQ(r->directionState, 0);
  EXPECT_NE(MarqueeTimer(), nullptr);
}

// The porting-layer moves of the draw objects, logged on their way.
struct MoveLog {
  static inline const DeDrawPort* real = nullptr;
  static inline int windowMoves = 0;
  static inline int controlMoves = 0;
  static int32_t moveWindow(zdd_MMIHandle h, const zdd_MMIRect* rect) {
    ++windowMoves;
    return real != nullptr ? real->moveWindow(h, rect) : 0;
  }
  static int32_t moveControl(zdd_MMIHandle owner, zdd_MMIControl* c, const zdd_MMIRect* rect) {
    ++controlMoves;
    return real != nullptr ? real->moveControl(owner, c, rect) : 0;
  }
  DeDrawPort port;
  explicit MoveLog(bool forward) {
    port = *deDrawPort();
    real = forward ? deDrawPort() : nullptr;
    if (forward) {
      static DeDrawPort saved;
      // Copied before the log's own port is installed, so forwarded moves go to the earlier
      // functions and do not come back here. It is static because the static move functions read
      // it after the constructor has returned.
      saved = *deDrawPort();
      real = &saved;
    } else {
      // Boxes built by hand carry made-up handles, so these calls must not reach the porting
      // layer; they report success and do nothing.
      port.beginPaint = [](zdd_MMIHandle) { return int32_t(0); };
      port.endPaint = [](zdd_MMIHandle, uint32_t) { return int32_t(0); };
      port.createControl = [](zdd_MMIHandle, int32_t, const zdd_MMIControlDesc*, const zdd_MMIRect*,
                              zdd_MMIControl**) { return int32_t(0); };
      port.showControl = [](zdd_MMIHandle, zdd_MMIControl*, uint32_t) { return int32_t(0); };
      port.showWindow = [](zdd_MMIHandle, uint32_t) { return int32_t(0); };
    }
    port.moveWindow = moveWindow;
    port.moveControl = moveControl;
    windowMoves = controlMoves = 0;
    deSetDrawPort(&port);
  }
  // The installed port is a member of this object, so it has to be taken out before the object is
  // gone.
  ~MoveLog() { deSetDrawPort(nullptr); }
};

// An infinite scroll keeps running pass after pass; when the page scrolls
// its sub-window is placed again before the next step.
TEST_F(MarqueeScreen, InfiniteScrollRunsAndFollowsTheView) {
  Show(Marquee("-wap-marquee-style:scroll;-wap-marquee-loop:infinite;", "Scrolling news"));
  DeMarqueeRecord* r = Record();
  ASSERT_NE(r, nullptr);
  DeLayoutItem* text = r->box->firstChild;
  const int32_t laidOut = text->x;
  const int32_t width = r->box->contentWidth;
  Tick(1);
  // A scroll crosses the whole box and then its own width, until the text has left at the far
  // side.
  EXPECT_EQ(r->travel, 229 + width);
  EXPECT_EQ(text->x, laidOut + 229);
  Tick(20);
  EXPECT_EQ(text->x, laidOut + 229 - 100);
  ExpectPicture("scroll_running");
  const int steps = (229 + width + 4) / 5;
  // With a width of 71 the travel is 300, which is 60 steps; 20 are done, so 40 finish the pass
  // and one more tick places the text for the next.
  Tick(steps - 20 + 1);  // the pass ends, then the text jumps back to the right edge
  EXPECT_EQ(r->passes, 1);
  EXPECT_EQ(text->x, laidOut + 229);
  Tick(steps + 1);
  EXPECT_EQ(r->passes, 2);
  EXPECT_NE(MarqueeTimer(), nullptr);

  // Installed only now, so the moves made by layout and by the earlier ticks are not counted.
  MoveLog log(true);
  Tick(1);
  EXPECT_EQ(MoveLog::windowMoves, 0) << "a tick moves the text only";
  EXPECT_EQ(MoveLog::controlMoves, 1);
  // Set directly in the engine's context, without a scroll event, so it is the next tick itself
  // that has to notice the change.
  de_->scroll.y = 6;
  Tick(1);
  EXPECT_EQ(MoveLog::windowMoves, 1) << "the view scrolled: the box is placed again";
  Tick(1);
  EXPECT_EQ(MoveLog::windowMoves, 1);
  ExpectPicture("scroll_after_view_moved");
}

// A marquee element, with the built-in sheets the device holds: its attributes choose the
// behaviour, the passes and the direction, and its text moves tick by tick.
TEST_F(MarqueeScreen, MarqueeElementMovesAsItsAttributesSay) {
  const fs::path windows = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  detest::InstallBuiltinSheets(windows.string());
  // Removes the sheets on leaving the test, also when an assertion returns early, so that later
  // tests do not find them. It holds a reference to the path, which is declared before it and so
  // outlives it.
  struct Removed {
    const fs::path& dir;
    ~Removed() {
      for (const char* n : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) fs::remove(dir / n);
    }
  } removed{windows};
  Show("<p>Above</p><marquee behavior=\"scroll\" direction=\"right\" loop=\"2\">Scrolling text</marquee>"
       "<p>Below</p>");
  DeMarqueeRecord* r = Record();
  ASSERT_NE(r, nullptr) << "the element made no marquee";
  ASSERT_NE(r->box, nullptr);
  EXPECT_EQ(r->box->kind, kDeItemBox);
  const DeLayoutStyle* ls = r->box->style;
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(ls->marquee[0], 3) << "behavior scroll";
  EXPECT_EQ(ls->marquee[1], 2) << "loop";
  EXPECT_EQ(ls->marquee[2], 1) << "direction right";
  DeLayoutItem* text = r->box->firstChild;
  ASSERT_NE(text, nullptr);
  const int32_t laidOut = text->x;
  Tick(1);
  const int32_t first = text->x;
  EXPECT_NE(first, laidOut) << "the first tick places the text at its entering edge";
  Tick(4);
  EXPECT_NE(text->x, first) << "the text did not move";
  EXPECT_GT(text->x, first) << "it moves to the right";
  ExpectPicture("element_scroll_right");
}

// A marquee hidden by its style counts as running but moves nothing.
TEST_F(MarqueeScreen, HiddenMarqueeMovesNothing) {
  Show(Marquee("visibility:hidden;-wap-marquee-style:scroll;", "Hidden"));
  DeMarqueeRecord* r = Record();
  ASSERT_NE(r, nullptr);
  const int32_t laidOut = r->box->firstChild->x;
  MoveLog log(true);
  Tick(30);
  // These zeros count only if the ticks were really fired, as Tick returns at once without a
  // timer; the check for a running timer below confirms that they were.
  EXPECT_EQ(MoveLog::windowMoves + MoveLog::controlMoves, 0);
  EXPECT_EQ(r->started, 0);
  EXPECT_EQ(r->box->firstChild->x, laidOut);
  EXPECT_NE(MarqueeTimer(), nullptr) << "it still counts as active";
}

// Boxes built by hand, for content wider than its box (layout wraps text,
// so a page cannot make one): both directions bounce by content - box.
TEST(MarqueeSteps, WideAlternateBouncesByTheOverhang) {
  // Directions 0 and 1 move along x, 2 and 3 along y. Box and content are square, so the overhang
  // is 300 - 100 = 200 on either axis, and the text lies between 0 and -200.
  struct Case {
    int32_t direction;
    int32_t placed;  // the text's x at the start of the first pass
    int32_t turned;  // ... at its end
  } cases[] = {{0, 0, -200}, {1, -200, 0}, {3, 0, -200}, {2, -200, 0}};
  for (const Case& c : cases) {
    detest::PageHarness h;
    MoveLog log(false);
    DeLayoutStyle style{};
    style.marquee[0] = kDeMarqueeAlternate;
    style.marquee[1] = kDeMarqueeInfinite;
    style.marquee[2] = c.direction;
    style.marquee[3] = 1;
    DeLayoutItem box{}, text{};
    static int handles[2];
    box.kind = 33;  // a box item: its own sub-window
    box.style = &style;
    box.width = 100;
    box.height = 100;
    box.contentWidth = 300;
    box.contentHeight = 300;
    // Any distinct addresses will do as handles, since the log does not forward the calls that
    // would use them.
    box.control = &handles[0];
    box.controlOwner = &handles[1];
    box.firstChild = box.lastChild = &text;
    text.parent = &box;
    text.width = text.height = 300;
    text.control = &handles[1];
    text.controlOwner = &handles[0];
    DeMarqueeRecord record{};
    record.box = &box;
    h->topPage->marquees = &record;
    bool vertical = c.direction >= 2;
    auto pos = [&] { return vertical ? text.y : text.x; };
    EXPECT_EQ(deMarqueeTick(h.get()), 0);
    EXPECT_EQ(record.travel, 200) << c.direction;
    EXPECT_EQ(pos(), c.placed) << c.direction;
    // The tick above only placed the text; 40 steps of 5 now cover the 200 and end the first pass.
    for (int i = 0; i < 40; ++i) deMarqueeTick(h.get());
    EXPECT_EQ(pos(), c.turned) << c.direction;
    EXPECT_EQ(record.passes, 1);
    // One tick more than the first pass, for the turn, then 40 steps back to the starting place.
    for (int i = 0; i < 41; ++i) deMarqueeTick(h.get());
    EXPECT_EQ(pos(), c.placed) << c.direction;
    EXPECT_EQ(record.passes, 2);
    EXPECT_GT(MoveLog::controlMoves, 80);
    // The record lives in this loop body and is gone before the harness, so the page must not keep
    // pointing to it.
    h->topPage->marquees = nullptr;
  }
}

// Travel and placing by behaviour, with padding and a start inside it.
TEST(MarqueeSteps, TravelAndPlace) {
  // Expected values for a text laid out at childX. A slide travels the larger of 80 and 60, a
  // scroll 80 + 60 = 140, an alternate 80 - 60 = 20. Direction 0 enters at 10 + 80 = 90, except
  // that the alternate starts at 10 + 20 = 30, still inside the box. The last case starts 10
  // further in and still expects 80 and 90: the entering edge does not depend on the start.
  struct Case {
    int32_t behaviour, direction;
    int32_t childX;
    int32_t travel, placed;
  } cases[] = {
      // box 100 wide, padding 10 left and right (inner 80), content 60 from the padding edge
      {kDeMarqueeSlide, 0, 10, 80, 90},
      {kDeMarqueeScroll, 0, 10, 80 - 0 + 60, 90},
      {kDeMarqueeScroll, 1, 10, 140, 10 - 60},
      {kDeMarqueeAlternate, 0, 10, 20, 10 - 60 + 80},
      {kDeMarqueeAlternate, 1, 10, 20, 10},
      {kDeMarqueeSlide, 0, 20, 80, 90},  // start 10 inside the padding
  };
  for (const Case& c : cases) {
    DeLayoutStyle style{};
    DeStyleEdges padding{10, 10, 0, 0};
    style.paddings = &padding;
    style.marquee[0] = c.behaviour;
    style.marquee[2] = c.direction;
    DeLayoutItem box{}, text{};
    box.style = &style;
    box.width = 100;
    // Counted from the box's edge: the left padding of 10 and the 60 of content.
    box.contentWidth = 70;
    box.firstChild = &text;
    text.x = c.childX;
    DeMarqueeRecord r{};
    r.box = &box;
    // The start is measured from the padding edge, so a text at 10 has the start 0 and one at 20
    // the start 10.
    r.startX = c.childX - 10;
    // Travel comes first, as in a running marquee, where the first tick sets the distance and
    // places the text. Neither call is given an engine or a window: the record, its box and the
    // style are the whole input.
    deMarqueeTravel(&r);
    EXPECT_EQ(r.travel, c.travel) << c.behaviour << "/" << c.direction;
    deMarqueePlace(&r);
    EXPECT_EQ(text.x, c.placed) << c.behaviour << "/" << c.direction;
  }
}

}  // namespace
