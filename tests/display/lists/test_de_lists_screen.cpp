// A page with a left and a right float and every kind of list marker on the
// 240 x 320 screen, compared pixel for pixel with the committed reference
// tests/fixtures/lists/floats_markers.png (look at it to see what the page
// shows). KIVO_UPDATE_REFERENCE=1 rewrites it after a deliberate change.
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
#include "de_page_harness.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"
#include "de_screen_window.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

using detest::Pump;
using detest::ReadAll;
using detest::ScreenProc;
using detest::Timers;
std::vector<void*>& gRunning = detest::RunningTimers();


TEST(DeListsScreen, FloatsAndEveryMarkerMatchTheReference) {
  // The bullets are bitmaps of the resource library and the list items come
  // from the built-in sheets, both installed as the device set-up does.
  const fs::path windows = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  fs::create_directories(windows);
  std::string error;
  ASSERT_EQ(ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows.string(), &error), 0) << error;
  const char* const sheets[] = {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"};
  for (const char* sheet : sheets)
    fs::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet, windows / sheet,
                  fs::copy_options::overwrite_existing);
  struct Removed {
    const fs::path& dir;
    const char* const (&names)[5];
    ~Removed() {
      for (const char* n : names) fs::remove(dir / n);
    }
  } removed{windows, sheets};
  HMODULE resources = LoadLibrary(u"KIVORes.dll");
  ASSERT_NE(resources, nullptr);
  App_SetResourceModule(resources);

  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  WindowClass wc;
  wc.proc = ScreenProc;
  wc.className = u"KivoListsScreenTest";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoListsScreenTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);

  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  ASSERT_EQ(zdi_DEInitialize(main, Timers, nullptr, memory, &de), 0);
  std::string body = detest::readFixture("lists/floats_markers.xhtml");
  ASSERT_FALSE(body.empty());
  std::u16string url = u"http://lists.test/floats_markers.xhtml";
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

  fs::path out = fs::path(std::getenv("KIVO_TEST_TMP") ? std::getenv("KIVO_TEST_TMP") : "/tmp") / "floats_markers.png";
  fs::create_directories(out.parent_path());
  ASSERT_EQ(ScreenWritePng(out.string()), 0);
  fs::path ref = fs::path(KIVO_FIXTURES) / "lists" / "floats_markers.png";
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
  ASSERT_EQ(ib.width, ia.width);
  ASSERT_EQ(ib.height, ia.height);
  int differing = 0;
  for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i) differing += ImgPixels(a)[i] != ImgPixels(b)[i];
  EXPECT_EQ(differing, 0) << "see " << out;
  ImgRelease(a);
  ImgRelease(b);

  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  App_SetResourceModule(nullptr);
  FreeLibrary(resources);
  gRunning.clear();
  VirtualClockStop();
}

}  // namespace
