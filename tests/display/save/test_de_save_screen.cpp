// A page saved with its files and opened again from the saved file looks as
// the page did: both are laid out and drawn onto the 240 x 320 screen and the
// two pictures compared pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_datautils.h"
#include "de_process.h"
#include "de_save.h"
#include "de_test_context.h"
#include "plat/clock.h"
#include "plat/device.h"
#include "plat/imaging.h"
#include "plat/message.h"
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
// The test helper's own list, held by reference. Draw fires timers from its front and empties it
// at the end, so a second drawing does not begin with the first one's timers.
std::vector<void*>& gRunning = detest::RunningTimers();

// The page's pixels as the display engine draws it from this body.
std::vector<uint32_t> Draw(const std::u16string& url, std::string body, const std::string& png) {
  // Both drawings start from the same screen size and the same virtual time, so neither can make
  // the two pictures differ.
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  WindowClass wc;
  wc.proc = ScreenProc;
  wc.className = u"KivoSaveScreenTest";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoSaveScreenTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  std::vector<uint32_t> pixels;
  // If the engine does not start, the result stays empty and the caller's size check reports it.
  if (zdi_DEInitialize(main, Timers, nullptr, memory, &de) == 0) {
    auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
    std::copy(url.begin(), url.end(), uri);
    uri[url.size()] = 0;
    DeResponse r{};
    r.requestId = 1;
    r.url = uri;
    r.httpStatus = 200;
    char type[] = "text/html";
    r.contentType = type;
    // Points into Draw's own copy of the body, which outlives the engine shut down below.
    r.data = reinterpret_cast<uint8_t*>(body.data());
    r.length = static_cast<uint32_t>(body.size());
    zdi_DESetContent(de, &r);
    // Layout goes on in timers, so they are fired until none is left. The bound of 1000 turns,
    // 10000 on the virtual clock, ends a page that keeps setting new ones.
    for (int fired = 0; !gRunning.empty() && fired < 1000; ++fired) {
      DeTimerEvent event{0, gRunning.front()};
      zdi_DESetEvent(de, 24, &event);
      VirtualClockAdvance(10);
      Pump();
    }
    // The window is painted once more after the last timer, so the screen written out shows the
    // finished page.
    InvalidateRect(main, nullptr, 0);
    Pump();
    ScreenWritePng(png);
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Image* image = nullptr;
    if (ImgDecodeBuffer(bytes.data(), bytes.size(), &image) == 0) {
      ImageInfo info{};
      ImgGetInfo(image, &info);
      // The pixels are copied out before the image that holds them is released. A full screen
      // gives 240 * 320 = 76800 entries.
      pixels.assign(ImgPixels(image), ImgPixels(image) + size_t(info.width) * info.height);
      ImgRelease(image);
    }
    // The engine goes before the memory context it was given.
    zdi_DEDeinitialize(de);
  }
  gRunning.clear();
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  VirtualClockStop();
  return pixels;
}

char16_t* wideCopy(MemContext* memory, const std::string& s) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(s.size() + 1), sizeof(char16_t)));
  // Widens byte by byte, which suits ASCII addresses. The unsigned cast keeps a byte such as 0x89
  // at 0x0089 instead of sign-extending it to 0xFF89.
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  out[s.size()] = 0;
  return out;
}

TEST(SavePageScreen, SavedPageOpenedAgainLooksTheSame) {
  const std::string page =
      "<html><head><base href=\"http://shop.test/\"><title>Shop</title>"
      "<style>h1 { color: #c00000 } .note { font-weight: bold }</style></head>"
      "<body><h1>Offers</h1><p class=\"note\">Two pictures below.</p>"
      "<img src=\"a.png\" alt=\"first\"> <img src='b.png' alt=\"second\">"
      "<p>Prices: <b>3.75</b> and 12,50.</p></body></html>";
  detest::TestContext t;
  t.page()->pageUrl = wideCopy(t->memory, "http://shop.test/offers.html");
  // The addresses are those the page's src values resolve to against its base. The strings are
  // taken by value because the response fields need writable pointers. The picture bodies are
  // short markers, not decodable images.
  for (auto [url, type, body] : {std::tuple<std::string, std::string, std::string>{
                                     "http://shop.test/offers.html", "text/html", page},
                                 {"http://shop.test/a.png", "image/png", "\x89PNG-a"},
                                 {"http://shop.test/b.png", "image/png", "\x89PNG-b"}}) {
    DeResponse r{};
    r.url = wideCopy(t->memory, url);
    r.contentType = type.data();
    r.data = reinterpret_cast<uint8_t*>(body.data());
    r.length = uint32_t(body.size());
    r.httpStatus = 200;
    DeDataNode* node = nullptr;
    ASSERT_EQ(deAddDataToList(0, &r, t.get(), &node), 0);
  }
  std::string earlier;
  MapDevicePath("\\My Documents\\offers_Inline", &earlier);
  // Removes what an earlier run saved, so old pictures cannot pass for new ones.
  fs::remove_all(earlier);
  fs::create_directories(fs::path(earlier).parent_path());
  DeSavePageState* state = nullptr;
  ASSERT_EQ(deSavePageInit(t.get(), &state), 0);
  DeSaveRequest request{kDeSaveWithFiles, kDeSaveStart, u"\\My Documents\\offers.html", 1};
  ASSERT_EQ(deSavePage(t.get(), state, &request), 0);
  deSavePageFree(state);
  deFreeDataList(t.get());
  zdi_CUtilsMemFree(t->memory, t.page()->pageUrl);

  std::string host;
  MapDevicePath("\\My Documents\\offers.html", &host);
  std::ifstream in(host, std::ios::binary);
  std::ostringstream saved;
  saved << in.rdbuf();
  // Shows that the picture's address was rewritten to the saved file. An unchanged copy of the
  // page could pass the pixel comparison without this.
  ASSERT_NE(saved.str().find("offers_Inline/Imagea.png"), std::string::npos);

  const fs::path tmp = std::getenv("KIVO_TEST_TMP") ? std::getenv("KIVO_TEST_TMP") : "/tmp";
  fs::create_directories(tmp);
  const auto before = Draw(u"http://shop.test/offers.html", page, (tmp / "offers_page.png").string());
  const auto after = Draw(u"file:///My Documents/offers.html", saved.str(), (tmp / "offers_saved.png").string());
  // Two empty results would compare as equal, so the full size is required first.
  ASSERT_EQ(before.size(), size_t(240 * 320));
  ASSERT_EQ(after.size(), before.size());
  int differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
  EXPECT_EQ(differing, 0) << "see " << tmp;
  // Two blank screens would match as well. The mask drops the top byte: 0xFFC00000 counts as ink,
  // 0xFFFFFFFF does not.
  int inked = 0;
  for (uint32_t p : before) inked += (p & 0xFFFFFF) != 0xFFFFFF;
  EXPECT_GT(inked, 200) << "the page is drawn";
}

}  // namespace
