// A page from its file to pixels: the login page through the display engine
// onto the 240 x 320 screen stand-in, each chunk drawn by the render glue,
// checked by pixel probes (the text of the first line, the colour its style
// sheet gives the second run, and the empty screen below the page).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/message.h"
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

TEST(PageOnScreen, LoginPageIsDrawnFromItsFile) {
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  WindowClass wc;
  wc.proc = ScreenProc;
  wc.className = u"KivoScreenTest";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoScreenTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);

  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  ASSERT_EQ(zdi_DEInitialize(main, Timers, nullptr, memory, &de), 0);
  std::string body = detest::readFixture("pages/login.xhtml");
  ASSERT_FALSE(body.empty());
  std::u16string url = u"http://127.0.0.1/login.xhtml";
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
  ASSERT_EQ(zdi_DESetContent(de, &r), 0);
  for (int fired = 0; !gRunning.empty() && fired < 1000; ++fired) {
    DeTimerEvent event{0, gRunning.front()};
    zdi_DESetEvent(de, 24, &event);
    VirtualClockAdvance(10);
    Pump();
  }
  InvalidateRect(main, nullptr, 0);
  Pump();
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

  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  VirtualClockStop();
}

}  // namespace
