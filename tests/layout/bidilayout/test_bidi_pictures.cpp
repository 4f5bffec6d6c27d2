// Right-to-left pages on the 240 x 320 screen, through the display engine as
// page responses, compared pixel for pixel with the committed references in
// tests/fixtures/bidi/ (look at them to see what each page shows).
// KIVO_UPDATE_REFERENCE=1 rewrites them after a deliberate change.
//   hebrew: an rtl page with Hebrew and Latin words, a text cut at a level
//           change, bdo, nested dir elements, a line wrapped at neutrals,
//           a line ending in neutrals, an ltr paragraph;
//   arabic: Arabic with digits, brackets and bold;
//   cell:   a table's cells in an rtl page, which the table code lays out.
#include <gtest/gtest.h>

#include "layout_doubles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

using namespace plat;
namespace fs = std::filesystem;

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

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Shows tests/fixtures/bidi/pages/<name>.xhtml and compares the screen with
// tests/fixtures/bidi/<name>.png.
void ShowAndCompare(const std::string& name) {
  SCOPED_TRACE(name);
  // Tables are laid out by the table module itself, not the layout tests' stand-ins.
  layoutdouble::Get().realTables = true;
  kivotest::TempDevice device;
  fs::create_directories(device.host("windows"));
  for (const char* sheet : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) {
    const std::string text = kivotest::ReadFile(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + sheet);
    ASSERT_TRUE(kivotest::WriteFile(device.host(std::string("windows/") + sheet), text));
  }
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  gRunning.clear();
  const std::u16string cls = u"KivoBidiPictures";
  static bool registered = false;
  if (!registered) {
    WindowClass wc;
    wc.proc = ScreenProc;
    wc.className = cls.c_str();
    RegisterClass(wc);
    registered = true;
  }
  HWND main = CreateWindowEx(0, cls.c_str(), u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);

  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  ASSERT_EQ(zdi_DEInitialize(main, Timers, nullptr, memory, &de), 0);
  std::string body = kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/bidi/pages/" + name + ".xhtml");
  ASSERT_FALSE(body.empty());
  std::u16string url = u"http://bidi.test/page.xhtml";
  auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
  std::copy(url.begin(), url.end(), uri);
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

  const char* tmp = std::getenv("KIVO_TEST_TMP");
  fs::path out = fs::path(tmp ? tmp : "/tmp") / ("bidi_" + name + ".png");
  fs::create_directories(out.parent_path());
  ASSERT_EQ(ScreenWritePng(out.string()), 0);
  fs::path ref = fs::path(KIVO_FIXTURES) / "bidi" / (name + ".png");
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
  EXPECT_EQ(ib.width, ia.width);
  EXPECT_EQ(ib.height, ia.height);
  int differing = 0;
  if (ia.width == ib.width && ia.height == ib.height)
    for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i) differing += ImgPixels(a)[i] != ImgPixels(b)[i];
  EXPECT_EQ(differing, 0) << "see " << out;
  ImgRelease(a);
  ImgRelease(b);

  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  VirtualClockStop();
}

TEST(BidiPictures, PagesMatchTheirReferences) {
  for (const char* name : {"hebrew", "arabic", "cell"}) ShowAndCompare(name);
}

}  // namespace
