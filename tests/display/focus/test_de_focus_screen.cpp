// The focus on the 240 x 320 screen: a long page after two down keys (the
// focused link drawn in swapped colours, the one it left back in its own),
// and after page down, each compared pixel for pixel with its committed
// reference under tests/fixtures/focus/ (look at them to see what they
// show). KIVO_UPDATE_REFERENCE=1 rewrites them after a deliberate change.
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
#include "de_focus.h"
#include "de_keynav.h"
#include "de_le.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_utils.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

// Drives a display engine on a small virtual screen and checks the pixels it draws as the focus
// moves. MakeScreen sets up screen, clock and window, Load starts the engine and fires its timers
// until the page is laid out, and CloseScreen undoes both. The engine calls back into Events,
// which keeps timer tokens and focus reports in the globals below. Window content comes from a
// back buffer that ScreenProc copies on WM_PAINT, so a test invalidates the window and runs Pump
// before it reads pixels.
std::vector<void*> gRunning;
int gTokens[64];
int gNext = 0;
std::vector<DeFocusReport> gReports;
int gEmptyReports = 0;

LRESULT ScreenProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintStruct ps;
    auto* dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// PeekMessage returns at once when the queue is empty, so this handles what is waiting and stops.
// The limit of 10000 ends it even if handlers keep posting messages.
void Pump() {
  Msg m;
  for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
}

// A timer request with stop 0 gets a token and joins gRunning, one with another value takes its
// token out again. Load relies on this to know when no timer is left.
int32_t Events(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == 2) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    if (timer->stop == 0) {
      // Only the address matters, as the timer's identity. The index wraps: the 64th timer gets
      // entry 63, the 65th entry 0 again.
      timer->timer = &gTokens[gNext++ % 64];
      gRunning.push_back(timer->timer);
    } else {
      gRunning.erase(std::remove(gRunning.begin(), gRunning.end(), timer->timer), gRunning.end());
    }
  }
  if (event == kDeAppEventFocus) {
    if (data == nullptr) {
      ++gEmptyReports;
    } else {
      // Stored as a copy, so a test can read the report after the engine's call has ended.
      gReports.push_back(*static_cast<DeFocusReport*>(data));
    }
  }
  return 0;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Compares decoded pixels, not file bytes, so the same picture compressed differently still
// passes. The ASSERT macros return from this function only; the calling test goes on.
void CompareWithReference(HWND main, const std::string& name) {
  InvalidateRect(main, nullptr, 0);
  Pump();
  fs::path out = fs::path(std::getenv("KIVO_TEST_TMP") ? std::getenv("KIVO_TEST_TMP") : "/tmp") / name;
  fs::create_directories(out.parent_path());
  ASSERT_EQ(ScreenWritePng(out.string()), 0);
  fs::path ref = fs::path(KIVO_FIXTURES) / "focus" / name;
  // The copy comes before the reading, so an updating run compares the picture with itself. Only
  // the first character counts: "1" and "10" both update, "0" does not.
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
  std::vector<uint8_t> want = ReadAll(ref), got = ReadAll(out);
  ASSERT_FALSE(want.empty()) << "missing " << ref;
  Image *a = nullptr, *b = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
  ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
  ImageInfo ia{}, ib{};
  ImgGetInfo(a, &ia);
  ImgGetInfo(b, &ib);
  // The sizes must agree before the loop below, which uses one index, bounded by a's size, for
  // both pixel arrays.
  ASSERT_EQ(ib.width, ia.width);
  ASSERT_EQ(ib.height, ia.height);
  int differing = 0;
  for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i) differing += ImgPixels(a)[i] != ImgPixels(b)[i];
  EXPECT_EQ(differing, 0) << "see " << out;
  ImgRelease(a);
  ImgRelease(b);
}


HWND MakeScreen() {
  // The tests share these globals. A token left by an earlier test would make Load fire a timer of
  // an engine that is gone.
  gRunning.clear();
  gReports.clear();
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  static bool registered = false;
  if (!registered) {
    WindowClass wc;
    wc.proc = ScreenProc;
    wc.className = u"KivoFocusScreenTest";
    RegisterClass(wc);
    registered = true;
  }
  HWND main = CreateWindowEx(0, u"KivoFocusScreenTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  if (main == nullptr) return nullptr;
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);
  return main;
}

// Goes backwards through Load and MakeScreen: the engine ends before the memory context it was
// given, and the main window is unset before it is destroyed.
void CloseScreen(HWND main, DeContext* de, MemContext* memory) {
  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  VirtualClockStop();
}

// The fixture shown through zdi_DESetContent and laid out to its end.
DeContext* Load(HWND main, const std::string& fixture, MemContext** outMemory) {
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  *outMemory = memory;
  if (zdi_DEInitialize(main, Events, nullptr, memory, &de) != 0) return nullptr;
  // Static, so the bytes that r.data points to outlive this call; the next Load replaces them.
  static std::string body;
  body = detest::readFixture(fixture);
  std::u16string url = u"http://focus.test/page.xhtml";
  auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
  std::copy(url.begin(), url.end(), uri);
  uri[url.size()] = 0;
  DeResponse r{};
  r.requestId = 1;
  r.url = uri;
  r.httpStatus = 200;
  static char type[] = "application/xhtml+xml";
  r.contentType = type;
  r.data = reinterpret_cast<uint8_t*>(body.data());
  r.length = static_cast<uint32_t>(body.size());
  if (zdi_DESetContent(de, &r) != 0) return de;
  // Fires the front timer, 10 clock units apart, until stop requests have emptied gRunning. The
  // limit of 1000 turns ends a page whose timers never stop.
  for (int fired = 0; !gRunning.empty() && fired < 1000; ++fired) {
    DeTimerEvent event{0, gRunning.front()};
    zdi_DESetEvent(de, 24, &event);
    VirtualClockAdvance(10);
    Pump();
  }
  return de;
}

// Pixels darker than mid-grey inside the box's rectangle on the screen.
int DarkPixels(DeContext* de, const DeLayoutItem* box) {
  std::vector<uint32_t> pixels;
  SIZE size{};
  ScreenCompose(&pixels, &size);
  zdd_MMIRect r{};
  deGetBoxRect(de, box, &r);
  int dark = 0;
  // Clipped to the screen, because a box may reach past it: y -5 with height 20 is read from row 0
  // to row 14.
  for (int y = std::max(0, r.y); y < std::min<int>(size.cy, r.y + r.height); ++y)
    for (int x = std::max(0, r.x); x < std::min<int>(size.cx, r.x + r.width); ++x) {
      const uint32_t p = pixels[size_t(y) * size.cx + x];
      // Adding the channels makes their order irrelevant. Mid-grey is 3 * 128 = 384: a grey of 127
      // sums to 381 and counts, one of 128 does not.
      const int sum = int(p & 0xFF) + int((p >> 8) & 0xFF) + int((p >> 16) & 0xFF);
      dark += sum < 3 * 128;
    }
  return dark;
}

}  // namespace

TEST(DeFocusScreen, KeysAndPageDownDrawTheFocus) {
  HWND main = MakeScreen();
  ASSERT_NE(main, nullptr);

  MemContext* memory = nullptr;
  DeContext* de = Load(main, "focus/long.xhtml", &memory);
  ASSERT_NE(de, nullptr);
  ASSERT_NE(de->laidOutPage, nullptr);

  // Drops what loading reported, so the reports checked below come from the keys.
  gReports.clear();
  ASSERT_EQ(zdi_DESetEvent(de, kDeEventKeyDown, nullptr), 0);
  ASSERT_EQ(zdi_DESetEvent(de, kDeEventKeyDown, nullptr), 0);
  ASSERT_FALSE(gReports.empty()) << "a focused link with a control is reported";
  EXPECT_EQ(gReports.back().control, de->focusedBox->control);
  EXPECT_EQ(gReports.back().saveClass, 1u);
  CompareWithReference(main, "long_two_keys.png");

  ASSERT_EQ(zdi_DESetEvent(de, kDeEventPageDown, nullptr), 0);
  // One page is the view's height less 5: a view 300 high ends at scroll 295, which keeps a strip
  // of 5 rows in sight.
  EXPECT_EQ(de->scroll.y, de->view.height - 5);
  CompareWithReference(main, "long_page_down.png");

  CloseScreen(main, de, memory);
}

TEST(DeFocusScreen, ALinkInItsBackgroundColourShowsWhenFocused) {
  HWND main = MakeScreen();
  ASSERT_NE(main, nullptr);
  MemContext* memory = nullptr;
  DeContext* de = Load(main, "focus/hidden.xhtml", &memory);
  ASSERT_NE(de, nullptr);
  ASSERT_NE(de->laidOutPage, nullptr);
  InvalidateRect(main, nullptr, 0);
  Pump();
  // Goes down to the first leaf, then along the leaves to the first one that belongs to a link.
  DeLayoutItem* one = de->laidOutPage;
  while (one->firstChild != nullptr) one = one->firstChild;
  while (one != nullptr && one->anchor == nullptr) one = deNextLeafBox(one);
  ASSERT_NE(one, nullptr);
  // One link can own several leaf boxes, so the second link is known by its different anchor, not
  // by being the next box.
  DeLayoutItem* two = nullptr;
  for (DeLayoutItem* b = deNextLeafBox(one); b != nullptr && two == nullptr; b = deNextLeafBox(b))
    if (b->anchor != nullptr && b->anchor != one->anchor) two = b;
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(deSetFocusPainted(one, de), 0);
  InvalidateRect(main, nullptr, 0);
  Pump();
  // The focused link is drawn in its focus colours, readable on the page.
  EXPECT_GT(DarkPixels(de, one), 10);
  EXPECT_EQ(DarkPixels(de, two), 0);
  ASSERT_EQ(deSetFocusPainted(two, de), 0);
  InvalidateRect(main, nullptr, 0);
  Pump();
  EXPECT_EQ(DarkPixels(de, one), 0) << "the link left gets its own colours back";
  EXPECT_GT(DarkPixels(de, two), 10);
  CloseScreen(main, de, memory);
}

namespace {

// Dark pixels on the one-pixel ring just outside a control's window, where
// the paint cycle frames the window that holds the keyboard focus.
int DarkRing(HWND window) {
  std::vector<uint32_t> pixels;
  SIZE size{};
  ScreenCompose(&pixels, &size);
  Rect r{};
  // -1 fits neither check made on the result, more than 0 or exactly 0, so a window that is gone
  // fails both.
  if (!GetWindowRect(window, &r)) return -1;
  int dark = 0;
  auto probe = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= size.cx || y >= size.cy) return;
    const uint32_t p = pixels[size_t(y) * size.cx + x];
    dark += int(p & 0xFF) + int((p >> 8) & 0xFF) + int((p >> 16) & 0xFF) < 3 * 128;
  };
  // right and bottom are exclusive, so they already lie one pixel outside. The corners belong to
  // these two rows and the columns below leave them out: a 10 x 10 window has a ring of 12 + 12 +
  // 10 + 10 = 44 pixels, none counted twice.
  for (int x = r.left - 1; x <= r.right; ++x) {
    probe(x, r.top - 1);
    probe(x, r.bottom);
  }
  for (int y = r.top; y < r.bottom; ++y) {
    probe(r.left - 1, y);
    probe(r.right, y);
  }
  return dark;
}

// Null when the box has no control, the control's type has no ops, or the ops have no window
// function.
HWND WindowOfBox(const DeLayoutItem* box) {
  auto* c = static_cast<zdd_MMIControl*>(box->control);
  const zdd_MMIControlOps* ops = c != nullptr ? zdd_MMIGetControlOps(c->type) : nullptr;
  return ops != nullptr && ops->window != nullptr ? ops->window(c) : nullptr;
}

}  // namespace

// The focus moved down from the first link over a check box and two radio
// buttons onto the last link: the buttons it left are drawn again without
// their focus marks.
TEST(DeFocusScreen, ButtonsTheFocusLeftLoseTheirFrames) {
  HWND main = MakeScreen();
  ASSERT_NE(main, nullptr);
  MemContext* memory = nullptr;
  DeContext* de = Load(main, "focus/checkbox.xhtml", &memory);
  ASSERT_NE(de, nullptr);
  ASSERT_NE(de->laidOutPage, nullptr);

  std::vector<int32_t> kinds;
  std::vector<HWND> buttons;
  for (int key = 0; key < 5; ++key) {
    ASSERT_EQ(zdi_DESetEvent(de, kDeEventKeyDown, nullptr), 0);
    Pump();
    // Losing the focus ends the walk early; kinds then has fewer than five entries and the
    // comparison below fails.
    if (de->focusedBox == nullptr) break;
    kinds.push_back(de->focusedBox->kind);
    if (de->focusedBox->kind == kDeItemCheckBox || de->focusedBox->kind == kDeItemRadio) {
      HWND w = WindowOfBox(de->focusedBox);
      ASSERT_NE(w, nullptr);
      buttons.push_back(w);
      InvalidateRect(main, nullptr, 0);
      Pump();
      EXPECT_GT(DarkRing(w), 0) << "the focused button is framed (kind " << de->focusedBox->kind << ")";
    }
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{kDeItemLinkText, kDeItemCheckBox, kDeItemRadio, kDeItemRadio,
                                          kDeItemLinkText}));
  // Draws the whole window once more after the last key, so the rings show the final state and not
  // that of a step on the way.
  InvalidateRect(main, nullptr, 0);
  Pump();
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_NE(GetFocus(), buttons[i]) << "button " << i << " keeps the keyboard focus";
    EXPECT_EQ(DarkRing(buttons[i]), 0) << "a frame is left around button " << i;
  }
  CompareWithReference(main, "buttons_focus_left.png");
  CloseScreen(main, de, memory);
}
