// A page to draw on for the control toolkit's tests: a visible main window at the screen's top
// left that shows the back buffer when painted, the shell's resource library and pictograms,
// the virtual clock, message pumping, and golden pictures.
//
// Golden pictures live in tests/fixtures/drawkit/. A test compares the main window's client
// area with its picture pixel for pixel; with KIVO_UPDATE_GOLDEN=1 it writes the picture
// instead (look at it before committing).
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_services.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmi.h"
#include "zdd_mmirecords.h"

namespace drawkit {

using namespace plat;

constexpr int kPageWidth = 240, kPageHeight = 290;
constexpr COLORREF kWhite = 0xFFFFFF, kBlack = 0;

inline LRESULT PageProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintStruct ps;
    auto* dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

inline void Pump() {
  Msg m;
  for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
}

// Advances the virtual clock in steps of 1 ms, delivering what falls due.
inline void Advance(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    VirtualClockAdvance(1);
    Pump();
  }
}

class Page : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ScreenConfigure(240, 320, 96);
    namespace fs = std::filesystem;
    fs::path win = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
    fs::create_directories(win);
    std::string error;
    ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", win.string(), &error), 0) << error;
    resources = LoadLibrary(u"KIVORes.dll");
    ASSERT_NE(resources, nullptr);
    App_SetResourceModule(resources);
    App_SetInstance(resources);  // any module handle serves as the program's instance
    WindowClass wc;
    wc.proc = PageProc;
    wc.className = u"KivoTestPage";
    RegisterClass(wc);
    main = CreateWindowEx(0, u"KivoTestPage", u"", WS_VISIBLE, 0, 0, kPageWidth, kPageHeight, nullptr, 0, nullptr,
                          nullptr);
    ASSERT_NE(main, nullptr);
    App_SetMainWindow(main);
    zdd_BackBufferCreate(main);
    ASSERT_NE(zdd_BackBufferGetDC(), nullptr);
  }
  static void TearDownTestSuite() {
    App_SetMainWindow(nullptr);
    DestroyWindow(main);
  }
  void SetUp() override {
    VirtualClockStart(1000, 1700000000);
    SetFocus(main);
  }
  void TearDown() override {
    Pump();
    VirtualClockStop();
  }

  // A client pixel of the main window as last copied there.
  static COLORREF At(int x, int y) {
    HDC dc = GetDC(main);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(main, dc);
    return c;
  }
  // A back-buffer pixel at a client position.
  static COLORREF Back(int x, int y) { return GetPixel(zdd_BackBufferGetDC(), x, y + 30); }

  static std::vector<uint32_t> Client() {
    std::vector<uint32_t> px(size_t(kPageWidth) * kPageHeight);
    HDC dc = GetDC(main);
    PixelView v;
    GetDCPixels(dc, &v);
    for (int y = 0; y < kPageHeight; ++y)
      for (int x = 0; x < kPageWidth; ++x) px[size_t(y) * kPageWidth + x] = PixelViewGet(v, x, y) & 0xFFFFFF;
    ReleaseDC(main, dc);
    return px;
  }

  // The client area against tests/fixtures/drawkit/<name>.png.
  static void ExpectGolden(const std::string& name) {
    std::string path = std::string(KIVO_FIXTURES) + "/drawkit/" + name + ".png";
    std::vector<uint32_t> px = Client();
    const char* update = std::getenv("KIVO_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
      std::filesystem::create_directories(std::string(KIVO_FIXTURES) + "/drawkit");
      ASSERT_EQ(WritePng(path, px.data(), kPageWidth, kPageHeight), 0);
      return;
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << "no golden picture " << path;
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr));
    ASSERT_EQ(int(img.width), kPageWidth);
    ASSERT_EQ(int(img.height), kPageHeight);
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < kPageHeight; ++y)
      for (int x = 0; x < kPageWidth; ++x) {
        const uint8_t* p = &rgba[(size_t(y) * kPageWidth + x) * 4];
        uint32_t want = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        if (want != px[size_t(y) * kPageWidth + x] && differ++ == 0) firstX = x, firstY = y;
      }
    EXPECT_EQ(differ, 0) << name << ": first difference at " << firstX << "," << firstY;
  }

  static inline HWND main = nullptr;
  static inline HMODULE resources = nullptr;
};

inline zdd_MMIControlDesc TextDesc(const char16_t* text, uint32_t colour = 0, uint32_t background = kZddColourUnset) {
  zdd_MMIControlDesc d{};
  d.text = text;
  d.style = {12, colour, background, -1, 400, 100, 0, 0};
  return d;
}

inline zdd_MMIHandle SubWindow(zdd_MMIHandle parent, zdd_MMIRect r, uint32_t background,
                               zdd_MMIBorders borders = {}) {
  zdd_MMISubWindowDesc d{};
  d.kind = kZddSubWindowKind;
  d.parent = parent;
  d.borders = borders;
  zdd_MMIHandle h = nullptr;
  EXPECT_EQ(zdd_MMICreateSubWindow(&d, &r, &h), 0);
  zdd_MMISetColours(h, background, 0);
  return h;
}

}  // namespace drawkit
