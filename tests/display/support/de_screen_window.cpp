/*
 * Shows one page on a simulated screen and compares the picture with a stored one. ScreenPage
 * builds the window, back buffer, memory context and engine in that order; Load hands over a body
 * and then fires the layout timers, advancing the virtual clock as it goes. The engine starts and
 * stops timers through the Timers callback, which shares one list with the firing loop. Painting
 * goes through the message queue, so a change reaches the screen only once Pump has dispatched it.
 */
#include "de_screen_window.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "zdd_backbuffer.h"
#include "zdi_de.h"

namespace detest {

namespace {
// Only the addresses are used, as timer handles; they repeat after 64 starts.
int gTokens[64];
int gNext = 0;
}  // namespace

// The list is shared by the whole program because the engine is given no application data from
// which Timers could find its page.
std::vector<void*>& RunningTimers() {
  static std::vector<void*> running;
  return running;
}

plat::LRESULT ScreenProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_PAINT) {
    plat::PaintStruct ps;
    auto* dc = static_cast<plat::HDC>(plat::BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    plat::EndPaint(hwnd, &ps);
    return 0;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

void Pump() {
  plat::Msg m;
  for (int i = 0; i < 10000 && plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE); ++i) plat::DispatchMessage(&m);
}

// The handle stored here is what a later stop request is matched against. Events other than timers
// are answered with 0 and otherwise ignored.
int32_t Timers(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventTimer) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    std::vector<void*>& running = RunningTimers();
    if (timer->stop == 0) {
      timer->timer = &gTokens[gNext++ % 64];
      running.push_back(timer->timer);
    } else {
      running.erase(std::remove(running.begin(), running.end(), timer->timer), running.end());
    }
  }
  return 0;
}

// An unreadable file gives an empty vector, which the picture comparison reports as a missing
// reference.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void InstallBuiltinSheets(const std::string& windowsFolder) {
  std::filesystem::create_directories(windowsFolder);
  for (const char* name : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) {
    std::filesystem::copy_file(std::filesystem::path(KIVO_SOURCE_DIR) / "resources" / "stylesheets" / name,
                               std::filesystem::path(windowsFolder) / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// A failed step leaves the later pointers null, so ok() turns false and the destructor skips what
// was not made. The class name is kept in a member because the window class is registered with a
// pointer to it.
ScreenPage::ScreenPage(const char16_t* className) : className_(className) {
  plat::ScreenConfigure(240, 320, 96);
  plat::VirtualClockStart(1000, 1700000000);
  plat::WindowClass wc;
  wc.proc = ScreenProc;
  wc.className = className_.c_str();
  plat::RegisterClass(wc);
  window = plat::CreateWindowEx(0, className_.c_str(), u"", plat::WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr,
                                nullptr);
  if (window == nullptr) return;
  App_SetMainWindow(window);
  zdd_BackBufferCreate(window);
  zdi_CUtilsMemCreate(64, 64, &memory);
  if (memory != nullptr && zdi_DEInitialize(window, Timers, nullptr, memory, &de) != 0) de = nullptr;
}

// The engine goes before its memory and its window. The timer list is cleared because it outlives
// the page and would pass stale handles to the next one.
ScreenPage::~ScreenPage() {
  if (de != nullptr) zdi_DEDeinitialize(de);
  if (memory != nullptr) zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  if (window != nullptr) plat::DestroyWindow(window);
  RunningTimers().clear();
  plat::VirtualClockStop();
}

// The result is -1 when the address cannot be allocated, otherwise the engine's status; timers are
// fired only on status 0. A further Load replaces body_, so the bytes of the earlier answer are
// gone then.
int32_t ScreenPage::Load(const std::string& body, const std::u16string& url, const char* type) {
  body_ = body;
  auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
  if (uri == nullptr) return -1;
  std::copy(url.begin(), url.end(), uri);
  uri[url.size()] = 0;
  std::string contentType = type;
  DeResponse r{};
  r.requestId = 1;
  r.url = uri;
  r.httpStatus = 200;
  r.contentType = contentType.data();
  r.data = reinterpret_cast<uint8_t*>(body_.data());
  r.length = static_cast<uint32_t>(body_.size());
  const int32_t status = zdi_DESetContent(de, &r);
  if (status == 0) RunTimers();
  return status;
}

// Each round fires the oldest timer, moves the clock on by 10 and dispatches messages. The bound
// of 1000 rounds thus moves the clock by 10000 at most.
void ScreenPage::RunTimers() {
  std::vector<void*>& running = RunningTimers();
  for (int fired = 0; !running.empty() && fired < 1000; ++fired) {
    DeTimerEvent event{0, running.front()};
    zdi_DESetEvent(de, 24, &event);
    plat::VirtualClockAdvance(10);
    Pump();
  }
}

// Invalidating only marks the window for painting; the pump brings the paint message to
// ScreenProc.
void ScreenPage::Repaint() {
  plat::InvalidateRect(window, nullptr, 0);
  Pump();
}

::testing::AssertionResult ScreenMatchesReference(const std::string& reference) {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path out = fs::path(tmp ? tmp : "/tmp") / reference;
  fs::create_directories(out.parent_path());
  if (plat::ScreenWritePng(out.string()) != 0) return ::testing::AssertionFailure() << "cannot write " << out;
  const fs::path ref = fs::path(KIVO_FIXTURES) / reference;
  // The update comes before the reference is read, so such a run compares the new picture with its
  // own copy.
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
  std::vector<uint8_t> want = ReadAll(ref), got = ReadAll(out);
  if (want.empty()) return ::testing::AssertionFailure() << "missing " << ref;
  plat::Image *a = nullptr, *b = nullptr;
  if (plat::ImgDecodeBuffer(want.data(), want.size(), &a) != 0 || plat::ImgDecodeBuffer(got.data(), got.size(), &b) != 0) {
    if (a) plat::ImgRelease(a);
    return ::testing::AssertionFailure() << "undecodable " << ref << " or " << out;
  }
  plat::ImageInfo ia{}, ib{};
  plat::ImgGetInfo(a, &ia);
  plat::ImgGetInfo(b, &ib);
  size_t differing = 0, first = 0;
  // Sizes are compared first, as one pixel index serves both pictures and could run past the
  // smaller one.
  const bool sameSize = ia.width == ib.width && ia.height == ib.height;
  if (sameSize) {
    // The counter goes up for each unequal pixel, but first is set only while the count is still
    // 0.
    for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i)
      if (plat::ImgPixels(a)[i] != plat::ImgPixels(b)[i] && differing++ == 0) first = i;
  }
  plat::ImgRelease(a);
  plat::ImgRelease(b);
  if (!sameSize) return ::testing::AssertionFailure() << "size differs from " << ref << ", see " << out;
  // The index is turned back into a position: at width 240, index 485 is reported as 5,2.
  if (differing != 0)
    return ::testing::AssertionFailure() << differing << " pixels differ from " << ref << ", the first at "
                                         << first % ia.width << "," << first / ia.width << "; see " << out;
  return ::testing::AssertionSuccess();
}

}  // namespace detest
