// A page from its file to pixels: a page through the display engine onto the
// 240 x 320 screen stand-in, each chunk drawn by the render glue, checked by
// pixel probes (the login page: the text of the first line, the colour its
// style sheet gives the second run, and the empty screen below the page; the
// start page: its list marker).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "de_le.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

using namespace plat;

namespace {

std::vector<void*> gRunning;
int gTokens[64];
int gNext = 0;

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

void Pump() {
  Msg m;
  for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
}

int32_t Timers(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventTimer) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    if (timer->stop == 0) {
      timer->timer = &gTokens[gNext++ % 64];
      gRunning.push_back(timer->timer);
    } else {
      gRunning.erase(std::remove(gRunning.begin(), gRunning.end(), timer->timer), gRunning.end());
    }
  }
  return 0;
}

int Luma(COLORREF c) { return (int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF)) / 3; }

// The screen, the main window with its back buffer and a display engine on it;
// load() hands a page file over as one response and runs the layout timers out.
class PageOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenConfigure(240, 320, 96);
    VirtualClockStart(1000, 1700000000);
    WindowClass wc;
    wc.proc = ScreenProc;
    wc.className = u"KivoScreenTest";
    RegisterClass(wc);
    main = CreateWindowEx(0, u"KivoScreenTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    App_SetMainWindow(main);
    zdd_BackBufferCreate(main);
    zdi_CUtilsMemCreate(64, 64, &memory);
    ASSERT_EQ(zdi_DEInitialize(main, Timers, nullptr, memory, &de), 0);
  }
  void TearDown() override {
    if (de != nullptr) zdi_DEDeinitialize(de);
    zdi_CUtilsMemDestroy(memory);
    App_SetMainWindow(nullptr);
    DestroyWindow(main);
    gRunning.clear();
    VirtualClockStop();
  }

  int32_t load(std::string body, const std::u16string& url) {
    auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
    std::copy(url.begin(), url.end(), uri);
    uri[url.size()] = 0;
    DeResponse r{};
    r.requestId = 1;
    r.url = uri;
    r.httpStatus = 200;
    char type[] = "application/xhtml+xml";
    r.contentType = type;
    r.data = reinterpret_cast<uint8_t*>(body.data());
    r.length = static_cast<uint32_t>(body.size());
    const int32_t set = zdi_DESetContent(de, &r);
    for (int fired = 0; !gRunning.empty() && fired < 1000; ++fired) {
      DeTimerEvent event{0, gRunning.front()};
      zdi_DESetEvent(de, 24, &event);
      VirtualClockAdvance(10);
      Pump();
    }
    InvalidateRect(main, nullptr, 0);
    Pump();
    return set;
  }

  HWND main = nullptr;
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
};

TEST_F(PageOnScreen, LoginPageIsDrawnFromItsFile) {
  std::string body = detest::readFixture("pages/login.xhtml");
  ASSERT_FALSE(body.empty());
  ASSERT_EQ(load(body, u"http://127.0.0.1/login.xhtml"), 0);
  ASSERT_NE(de->laidOutPage, nullptr);
  EXPECT_NE(de->laidOutPage->control, nullptr);  // the root box stands as a sub-window

  HDC dc = GetDC(main);
  int dark = 0, red = 0, inked = 0;
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 60; ++x) dark += Luma(GetPixel(dc, x, y)) < 100;
  for (int y = 0; y < 13; ++y)
    for (int x = 62; x < 220; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      red += (c & 0xFF) > 100 && ((c >> 8) & 0xFF) < 60 && ((c >> 16) & 0xFF) < 60;
    }
  for (int y = 200; y < 320; ++y)
    for (int x = 0; x < 240; ++x) inked += GetPixel(dc, x, y) != 0xFFFFFF;
  ReleaseDC(main, dc);
  EXPECT_GT(dark, 20) << "the first run's text";
  EXPECT_GT(red, 20) << "the second run in its style sheet's colour";
  EXPECT_EQ(inked, 0) << "nothing below the page";
}

const DeLayoutItem* FindKind(const DeLayoutItem* item, int32_t kind) {
  for (; item != nullptr; item = item->next) {
    if (item->kind == kind) return item;
    if (const DeLayoutItem* inner = FindKind(item->firstChild, kind)) return inner;
  }
  return nullptr;
}

// The browser's own start page has a list: its marker is a bitmap of the
// resource library, which the browser loads before any page. Without its size
// the marker was laid out 0 x 0, making its control failed and ended the page.
TEST_F(PageOnScreen, StartPageListMarkerIsTheResourceLibrarysDisc) {
  const std::filesystem::path windows = std::filesystem::path(std::getenv("KIVO_DEVICE")) / "Windows";
  std::filesystem::create_directories(windows);
  std::string error;
  ASSERT_EQ(ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows.string(), &error), 0) << error;
  // The built-in sheets as the device set-up installs them (the list items come from them);
  // the other pages here are laid out without them.
  const char* const sheets[] = {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"};
  for (const char* sheet : sheets)
    std::filesystem::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet, windows / sheet,
                               std::filesystem::copy_options::overwrite_existing);
  struct Removed {
    const std::filesystem::path& dir;
    const char* const (&names)[5];
    ~Removed() {
      for (const char* n : names) std::filesystem::remove(dir / n);
    }
  } removed{windows, sheets};
  HMODULE resources = LoadLibrary(u"KIVORes.dll");
  ASSERT_NE(resources, nullptr);
  App_SetResourceModule(resources);
  std::ifstream in(KIVO_SOURCE_DIR "/resources/start/start.xhtml", std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  ASSERT_FALSE(body.str().empty());

  EXPECT_EQ(load(body.str(), u"file://\\Windows\\start\\start.xhtml"), 0);
  EXPECT_EQ(de->resultCode, 0);
  const DeLayoutItem* marker = FindKind(de->laidOutPage, kDeItemMarkerShape);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->width, 7);
  EXPECT_EQ(marker->height, 7);
  EXPECT_NE(marker->control, nullptr);
  const DeLayoutItem* link = marker->next;
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->control, nullptr) << "the items after the marker are drawn too";

  // The disc: its middle inked, the corners of its square left white.
  HDC dc = GetDC(main);
  EXPECT_LT(Luma(GetPixel(dc, marker->x + 3, marker->y + 3)), 60);
  EXPECT_EQ(GetPixel(dc, marker->x, marker->y), 0xFFFFFFu);
  EXPECT_EQ(GetPixel(dc, marker->x + 6, marker->y + 6), 0xFFFFFFu);
  ReleaseDC(main, dc);
  zdi_DEDeinitialize(de);
  de = nullptr;
  App_SetResourceModule(nullptr);
  FreeLibrary(resources);
}

}  // namespace
