// A deck's script on the screen stand-in: the deck is shown, the unit its
// link names (compiled by kannel's wmlsc) runs on the real libraries, reads
// the deck's variable, works on it with the String and URL libraries, sets a
// variable to a text beyond ASCII and asks for the second card, which then
// shows that variable: its picture equals the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_request.h"
#include "de_script_doubles.h"
#include "de_wmlvar.h"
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

std::vector<void*> gLayoutTimers;
// The URLs of the page requests the display engine handed out (event 0),
// the application's until it answers them.
std::vector<char16_t*> gHanded;
int gTokens[256];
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

int32_t Application(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventRequest) gHanded.push_back(static_cast<DeRequestInfo*>(data)->uri);
  if (event == kDeAppEventTimer) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    if (timer->stop == 0) {
      timer->timer = &gTokens[gNext++ % 256];
      gLayoutTimers.push_back(timer->timer);
    } else {
      gLayoutTimers.erase(std::remove(gLayoutTimers.begin(), gLayoutTimers.end(), timer->timer), gLayoutTimers.end());
    }
  }
  return 0;
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ScriptOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    detest::resetScriptDoubles();
    gLayoutTimers.clear();
    ScreenConfigure(240, 320, 96);
    VirtualClockStart(1000, 1700000000);
    WindowClass wc;
    wc.proc = ScreenProc;
    wc.className = u"KivoScriptScreenTest";
    RegisterClass(wc);
    main_ = CreateWindowEx(0, u"KivoScriptScreenTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    App_SetMainWindow(main_);
    zdd_BackBufferCreate(main_);
    zdi_CUtilsMemCreate(64, 64, &memory_);
    ASSERT_EQ(zdi_DEInitialize(main_, Application, nullptr, memory_, &de_), 0);
  }
  void TearDown() override {
    zdi_DEDeinitialize(de_);
    for (char16_t* uri : gHanded) zdi_CUtilsMemFree(memory_, uri);
    gHanded.clear();
    zdi_CUtilsMemDestroy(memory_);
    App_SetMainWindow(nullptr);
    DestroyWindow(main_);
    VirtualClockStop();
    detest::resetScriptDoubles();
  }

  int32_t Fetch(const std::string& url) {
    std::u16string w = detest::wide(url);
    DeFetchRequest request{w.data(), nullptr, nullptr, nullptr, nullptr, 0};
    return zdi_DEFetchRequest(de_, &request);
  }
  // Answers the page request for url with the body, then lets the layout
  // run its slices to the end.
  int32_t Serve(const std::string& url, const char* type, const std::string& body) {
    if (gHanded.empty()) return -1;
    char16_t* uri = gHanded.back();
    gHanded.pop_back();
    DeResponse r{};
    r.requestId = ++requestId_;
    r.url = uri;
    r.httpStatus = 200;
    std::string typeCopy = type;
    r.contentType = typeCopy.data();
    std::string bytes = body;
    r.data = reinterpret_cast<uint8_t*>(bytes.data());
    r.length = static_cast<uint32_t>(bytes.size());
    int32_t result = zdi_DESetContent(de_, &r);
    zdi_CUtilsMemFree(memory_, r.url);
    Settle();
    return result;
  }
  void Settle() {
    for (int fired = 0; fired < 1000 && !gLayoutTimers.empty(); ++fired) {
      DeTimerEvent event{0, gLayoutTimers.front()};
      zdi_DESetEvent(de_, 24, &event);
      VirtualClockAdvance(10);
      Pump();
    }
    Pump();
  }

  void ExpectPicture(const std::string& name) {
    InvalidateRect(main_, nullptr, 0);
    Pump();
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    fs::path out = fs::path(tmp != nullptr ? tmp : "/tmp") / (name + ".png");
    fs::create_directories(out.parent_path());
    ASSERT_EQ(ScreenWritePng(out.string()), 0);
    fs::path ref = fs::path(KIVO_FIXTURES) / "wmlscript" / (name + ".png");
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u != nullptr && *u == '1') {
      fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    }
    std::vector<uint8_t> want = ReadBytes(ref), got = ReadBytes(out);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    Image *a = nullptr, *b = nullptr;
    ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
    ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
    ImageInfo ia{}, ib{};
    ImgGetInfo(a, &ia);
    ImgGetInfo(b, &ib);
    ASSERT_EQ(ib.width, ia.width);
    ASSERT_EQ(ib.height, ia.height);
    EXPECT_EQ(std::memcmp(ImgPixels(a), ImgPixels(b), size_t(ia.width) * ia.height * 4), 0) << "see " << out;
    ImgRelease(a);
    ImgRelease(b);
  }

  HWND main_ = nullptr;
  MemContext* memory_ = nullptr;
  DeContext* de_ = nullptr;
  uint32_t requestId_ = 0;
};

constexpr char kDeck[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"start\" title=\"One\"><p><a href=\"page.wmlsc#run()\">Greet</a></p></card>"
    "<card id=\"second\" title=\"Two\"><p>$(greeting)</p></card></wml>";

TEST_F(ScriptOnScreen, TheSecondCardShowsWhatTheScriptSet) {
  const std::string deck = "http://srv.test/c/deck.wml";
  ASSERT_EQ(Fetch(deck), 0);
  ASSERT_EQ(Serve(deck, "text/vnd.wap.wml", kDeck), 0);
  EXPECT_TRUE(gHanded.empty());
  ExpectPicture("script-first-card");

  // The link's unit, fetched and run. Fetched as the user's address it
  // starts a new context, so the deck's variable is set once the request
  // went out, as a link's fetch would have kept it.
  const std::string unit = "http://srv.test/c/page.wmlsc#run()";
  ASSERT_EQ(Fetch(unit), 0);
  ASSERT_EQ(zdi_WMLVarSet(de_->wmlVars, u"name", u"bob", kDeWmlVarReplace), 0);
  ASSERT_EQ(Serve(unit, "application/vnd.wap.wmlscriptc", detest::readFixture("wmlscript/page.wmlsc")), 0);
  ASSERT_EQ(detest::scriptDoubles().tasks.size(), 1u);
  EXPECT_EQ(detest::scriptDoubles().tasks[0].url, "#second");

  // The go the script asked for, carried out as the page's go task does:
  // a navigation inside the browser, which keeps the variables.
  std::u16string second = detest::wide(deck + "#second");
  DeFetchRequest request{second.data(), nullptr, nullptr, nullptr, nullptr, 0};
  DeFetchRequest copy = request;
  ASSERT_EQ(deGetUserFetchRequest(de_, request.uri, nullptr, &copy), 0);
  ASSERT_EQ(deHandleFetchRequest(de_, kDePageHistoryNew, nullptr, &copy, kDeNavNew, nullptr), 0);
  if (!gHanded.empty()) Serve(deck + "#second", "text/vnd.wap.wml", kDeck);
  Settle();
  ExpectPicture("script-second-card");
}

}  // namespace
