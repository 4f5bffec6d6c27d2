// Stands in for the browser's shell in end-to-end tests: the engine instance with
// its display engine on the 240 x 320 screen stand-in, the real transport task
// and communicator, and the UI thread's message loop. A page is asked for as
// the shell asks for it (beFetchUrl), fetched through the real engine and
// network code, laid out and drawn chunk by chunk, and the test waits (bounded)
// for the display engine's end of page, which reaches the shell as
// kBeAppEndOfPage. The screen then goes out as a PNG and is compared with a
// reference; KIVO_UPDATE_REFERENCE=1 rewrites the reference after a
// deliberate change (look at it before committing it).
//
// Include it once per executable that links the real display engine. The
// device image (resource library and built-in style sheets) is made in a
// temporary device root, as the device set-up makes it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_services.h"
#include "be_instance.h"
#include "be_pump.h"
#include "de_context.h"
#include "de_process.h"
#include "de_status.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "testsupport.h"
#include "transport_harness.h"
#include "zdd_backbuffer.h"
#include "zdd_file.h"
#include "zdd_log.h"
#include "plat/registry.h"
#include "zdd_mmirecords.h"

namespace e2e {

namespace fs = std::filesystem;

// The main window: the back buffer painted into it, the connection manager's
// notices passed on as the shell's own window passes them.
inline plat::LRESULT ShellWindowProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_PAINT) {
    plat::PaintStruct ps;
    auto* dc = static_cast<plat::HDC>(plat::BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    plat::EndPaint(hwnd, &ps);
    return 0;
  }
  return trtest::MainWindowProc(hwnd, message, wParam, lParam);
}

// What the shell callback saw, in order.
struct ShellEvent {
  int32_t id;
  DeEndOfPage end;
};

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where a test's output pictures go (kept after the run for a look).
inline fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp/kivo-e2e");
  fs::create_directories(dir);
  return dir / name;
}

class Shell {
 public:
  // Lays the device image out, opens the screen and the main window, starts the
  // engine with its display engine on that window, with the proxy given (none
  // without one). ok() tells whether it all stood.
  explicit Shell(const ProxyRecord* proxy = nullptr) {
    // KIVO_E2E_LOG=1: the debug log of the run, kept as Scratch("zdd_log.txt").
    if (const char* l = std::getenv("KIVO_E2E_LOG"); l && *l == '1') {
      plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs", 3);
      logging_ = zdd_LogInit(nullptr) == 0;
    }
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    const fs::path windows = fs::path(device_.root()) / "Windows";
    fs::create_directories(windows);
    std::string error;
    if (plat::ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows.string(), &error) != 0) {
      error_ = "resource libraries: " + error;
      return;
    }
    for (const char* sheet : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
      fs::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet, windows / sheet,
                    fs::copy_options::overwrite_existing);
    resources_ = plat::LoadLibrary(u"KIVORes.dll");
    if (resources_ == nullptr) {
      error_ = "no KIVORes.dll";
      return;
    }
    App_SetResourceModule(resources_);
    plat::ScreenConfigure(240, 320, 96);
    static bool registered = false;
    if (!registered) {
      plat::WindowClass wc;
      wc.proc = ShellWindowProc;
      wc.className = u"KivoE2eShell";
      plat::RegisterClass(wc);
      registered = true;
    }
    window_ = plat::CreateWindowEx(0, u"KivoE2eShell", u"", plat::WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr,
                                   nullptr);
    App_SetMainWindow(window_);
    zdd_BackBufferCreate(window_);
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    if (beCreate(this, &Shell::Callback, own, tr, &be) != 0 || beCreateDisplayEngine(be, window_) != 0) {
      error_ = "the engine did not start";
      return;
    }
    ProxyRecord direct{};
    direct.mode = PROXY_MODE_NONE;
    if (beSetProxy(be, proxy ? proxy : &direct) != 0 ||
        !pump([&] { return be->session != nullptr && be->session->state == kCommSessionReady; }, 15000)) {
      error_ = "the communicator session did not come up";
      return;
    }
    ok_ = true;
  }

  ~Shell() {
    if (be) beDestroy(be);
    be = nullptr;
    transport_.discard(50);
    App_SetResourceModule(nullptr);
    if (resources_) plat::FreeLibrary(resources_);
    if (window_) {
      // No notice may reach the window once it is gone.
      App_SetMainWindow(nullptr);
      zdd_BackBufferDestroy();
      plat::DestroyWindow(window_);
    }
    if (logging_) {
      zdd_LogDeinit(nullptr);
      std::error_code ec;
      fs::copy_file(device_.host("zdd_log.txt"), Scratch("zdd_log.txt"), fs::copy_options::overwrite_existing, ec);
    }
  }

  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  plat::HWND window() const { return window_; }
  // The device image's folder on the host.
  const std::string& deviceRoot() const { return device_.root(); }
  DeContext* de() const { return be && be->engines ? be->engines->context : nullptr; }

  // The UI thread's loop until done() holds or the time passes.
  bool pump(const std::function<bool()>& done, int timeoutMs = 20000) {
    return bepump::pumpEngine(be, done, timeoutMs, 5);
  }

  size_t ends() const {
    size_t n = 0;
    for (const ShellEvent& e : events)
      n += e.id == kBeAppEndOfPage;
    return n;
  }

  // Asks for the page as the shell does. Returns beFetchUrl's status.
  int32_t request(const std::string& url) {
    urls_.push_back(Wide(url));
    BeFetchInfo info{};
    info.url = urls_.back().data();
    return beFetchUrl(be, &info);
  }

  // Asks for the page and runs the loop until its end of page (or `timeoutMs`);
  // afterwards `settleMs` more of the loop lets requests of the page that are
  // still under way (images, frames) arrive. Returns the end-of-page record.
  DeEndOfPage load(const std::string& url, int timeoutMs = 30000) {
    const size_t before = ends();
    const int32_t status = request(url);
    EXPECT_TRUE(status == 0 || status == kDeWait) << url << ": " << status;
    EXPECT_TRUE(pump([&] { return ends() > before; }, timeoutMs)) << url << ": no end of page";
    size_t n = 0;
    for (const ShellEvent& e : events)
      if (e.id == kBeAppEndOfPage && n++ == before) return e.end;
    return DeEndOfPage{};
  }

  // Runs the loop until every request of the engine has had its last piece
  // (the display engine keeps some until it lets them go), then a little
  // longer for the display engine's timers (bounded).
  bool settle(int timeoutMs = 20000) {
    const bool done = pump(
        [&] {
          for (const BeRequest* r = be->requests; r; r = r->next)
            if (!r->finished) return false;
          return true;
        },
        timeoutMs);
    pump([] { return false; }, 300);
    return done;
  }

  // The screen as it stands: the back buffer painted into the window.
  void paint() {
    plat::InvalidateRect(window_, nullptr, 0);
    plat::Msg m;
    for (int i = 0; i < 10000 && plat::PeekMessage(&m, window_, plat::WM_PAINT, plat::WM_PAINT, plat::PM_REMOVE); ++i)
      plat::DispatchMessage(&m);
  }

  plat::COLORREF pixel(int x, int y) {
    plat::HDC dc = plat::GetDC(window_);
    const plat::COLORREF c = plat::GetPixel(dc, x, y);
    plat::ReleaseDC(window_, dc);
    return c;
  }

  // Writes the screen to Scratch(name) and compares it pixel for pixel with
  // tests/fixtures/<reference>.
  void expectScreen(const std::string& reference) {
    paint();
    const fs::path out = Scratch(fs::path(reference).filename().string());
    ASSERT_EQ(plat::ScreenWritePng(out.string()), 0);
    const fs::path ref = fs::path(KIVO_FIXTURES) / reference;
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1') {
      fs::create_directories(ref.parent_path());
      fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    }
    const std::vector<uint8_t> want = ReadBytes(ref), got = ReadBytes(out);
    ASSERT_FALSE(want.empty()) << "missing " << ref << " (the screen is in " << out << ")";
    plat::Image *a = nullptr, *b = nullptr;
    ASSERT_EQ(plat::ImgDecodeBuffer(want.data(), want.size(), &a), 0);
    ASSERT_EQ(plat::ImgDecodeBuffer(got.data(), got.size(), &b), 0);
    plat::ImageInfo ia{}, ib{};
    plat::ImgGetInfo(a, &ia);
    plat::ImgGetInfo(b, &ib);
    int differing = -1;
    if (ia.width == ib.width && ia.height == ib.height) {
      differing = 0;
      for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i) differing += plat::ImgPixels(a)[i] != plat::ImgPixels(b)[i];
    }
    plat::ImgRelease(a);
    plat::ImgRelease(b);
    EXPECT_EQ(differing, 0) << reference << " differs from the screen in " << out;
  }

  std::vector<ShellEvent> events;
  // Called with every event the engine raises to the shell.
  std::function<void(int32_t, void*)> hook;
  BeInstance* be = nullptr;

 private:
  static int32_t Callback(void* context, zdd_MMIHandle, int32_t id, void* data) {
    auto* self = static_cast<Shell*>(context);
    ShellEvent e{id, {}};
    if (id == kBeAppEndOfPage && data) e.end = *static_cast<DeEndOfPage*>(data);
    self->events.push_back(e);
    if (self->hook) self->hook(id, data);
    return 0;
  }

  kivotest::TempDevice device_;
  trtest::Harness transport_;
  plat::HMODULE resources_ = nullptr;
  plat::HWND window_ = nullptr;
  std::deque<std::u16string> urls_;
  bool ok_ = false;
  bool logging_ = false;
  std::string error_;
};

}  // namespace e2e
