// First paint and peak heap. First paint: the page set's 12.5 KB portal page, with the
// sheet of its style element, from its bytes in memory (a page response handed to the
// display engine) to the first chunk drawn in the back buffer of the 240 x 320 screen,
// the layout timers fired as the browser's message loop fires them. Beside it litehtml
// (with gumbo) parses, styles and lays the page out at 240 pixels, measuring text with
// our fonts; the ratio litehtml / ours is printed. And beside it NetSurf's framebuffer build,
// headless in a 240 x 320 window, from its start to the end of the page's first render,
// less the same for an empty page (its start-up); the ratio NetSurf / ours is printed. Ours
// is timed both ways: warm (the best of the rounds in this process) and cold, as NetSurf is
// (this program started afresh for each run, from its start to the page's first paint, less
// the same for the empty page), and both ratios are printed.
//
// Peak heap: the same page with its body repeated 1, 10 and 100 times, parsed and laid out
// whole by the driver; the most heap held at once, per byte of page, and what the document
// tree, the styles, the layout items and the rest (the form controls among it) hold when
// the layout is done. The goal is under 7.2 bytes per byte of page at every scale.
//
//   bench_first_paint [rounds]    (KIVO_BENCH_PNG=<file>: the screen at first paint)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_arena.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_le.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/device.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "support/engine_screen.h"
#include "support/heap_meter.h"
#include "support/layout_page.h"
#include "support/pool_bytes.h"
#include "support/netsurf_runner.h"
#include "xml_tree.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

extern char** environ;

#ifdef KIVO_HAVE_LITEHTML
#include "support/litehtml_container.h"
#endif

using namespace plat;

namespace {

using Clock = std::chrono::steady_clock;

// ---- The screen and the display engine, as the browser's main window has them.

benchsupport::EngineTimers gTimers;

int32_t Timers(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventTimer) gTimers.Note(static_cast<DeTimerRequest*>(data));
  return 0;
}

// A colour no page of the set draws: the back buffer holds it until the first chunk lands.
constexpr COLORREF kUnpainted = 0x00010203;

bool Painted() {
  HDC dc = zdd_BackBufferGetDC();
  for (int y = 0; y < 320; y += 4)
    for (int x = 0; x < 240; x += 4)
      if (GetPixel(dc, x, y) != kUnpainted) return true;
  return false;
}

struct Screen {
  HWND main = nullptr;
  MemContext* memory = nullptr;
  HMODULE resources = nullptr;

  // `build`: the resource libraries are made first (a fresh process on the same device
  // root finds them made, as the browser finds its own installed).
  explicit Screen(bool build = true) {
    // The resource library, as the browser loads it before any page: list markers and
    // image placeholders are its bitmaps.
    std::string error;
    if (!build || ResBuildLibraries(KIVO_SOURCE_DIR "/resources", DeviceRoot() + "/windows", &error) == 0)
      resources = LoadLibrary(u"KIVORes.dll");
    if (!resources) std::printf("no resource library: %s\n", error.c_str());
    App_SetResourceModule(resources);
    ScreenConfigure(240, 320, 96);
    WindowClass wc;
    wc.proc = benchsupport::ShowBackBuffer;
    wc.className = u"KivoBenchPaint";
    RegisterClass(wc);
    main = CreateWindowEx(0, u"KivoBenchPaint", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    App_SetMainWindow(main);
    zdd_BackBufferCreate(main);
    zdi_CUtilsMemCreate(64, 64, &memory);
  }
  ~Screen() {
    zdi_CUtilsMemDestroy(memory);
    App_SetMainWindow(nullptr);
    DestroyWindow(main);
    App_SetResourceModule(nullptr);
    if (resources) FreeLibrary(resources);
  }

  // Seconds from the page's bytes to its first chunk in the back buffer; negative when
  // the engine did not start, took the page with an error or drew nothing.
  double FirstPaint(std::string& bytes) {
    DeContext* de = nullptr;
    if (zdi_DEInitialize(main, Timers, nullptr, memory, &de) != 0 || !de) return -1;
    gTimers.running.clear();
    zdd_BackBufferFill(kUnpainted);
    static const std::u16string url = u"http://127.0.0.1/portal.xhtml";
    auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(url.size() + 1), sizeof(char16_t)));
    std::copy(url.begin(), url.end(), uri);
    uri[url.size()] = 0;
    DeResponse r{};
    r.requestId = 1;
    r.url = uri;
    r.httpStatus = 200;
    char type[] = "application/xhtml+xml";
    r.contentType = type;
    r.data = reinterpret_cast<uint8_t*>(bytes.data());
    r.length = uint32_t(bytes.size());
    const auto start = Clock::now();
    int32_t rc = zdi_DESetContent(de, &r);
    benchsupport::Pump();
    bool painted = rc == 0 && Painted();
    for (int fired = 0; rc == 0 && !painted && !gTimers.running.empty() && fired < 10000; ++fired) {
      DeTimerEvent event{0, gTimers.running.front().handle};
      zdi_DESetEvent(de, 24, &event);
      VirtualClockAdvance(10);
      benchsupport::Pump();
      painted = Painted();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (const char* png = std::getenv("KIVO_BENCH_PNG"); png && painted) {
      InvalidateRect(main, nullptr, 0);
      benchsupport::Pump();
      ScreenWritePng(png);
    }
    zdi_DEDeinitialize(de);
    return painted ? seconds : -1;
  }
};

#ifdef KIVO_HAVE_LITEHTML
double Litehtml(const std::string& page) {
  const auto start = Clock::now();
  benchsupport::PhoneContainer container;
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(
      page.c_str(), &container, benchsupport::PhoneContext(benchsupport::BuiltinSheet("common.css")));
  doc->render(240);
  return std::chrono::duration<double>(Clock::now() - start).count();
}
#endif

// ---- Cold: a fresh process to the first paint.

double MonotonicNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The run in the fresh process: the page in the file `path` to its first paint on the device
// root `root` (made by the first process), then the time of the paint on standard output.
int ColdChild(const char* root, const char* path) {
  SetDeviceRoot(root);
  VirtualClockStart(1000, 1700000000);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string page = bytes.str();
  Screen screen(false);
  if (screen.FirstPaint(page) < 0) return 1;
  std::printf("kivo-mark %.9f\n", MonotonicNow());
  std::fflush(stdout);
  return 0;
}

// Seconds from the start of this program afresh to the first paint of the page in `path`;
// negative when it did not paint.
double ColdRun(const std::string& path) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string self = "/proc/self/exe", root = DeviceRoot();
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--cold"), const_cast<char*>(root.c_str()),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const double start = MonotonicNow();
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  double mark = 0;
  const size_t at = text.find("kivo-mark ");
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos ||
      std::sscanf(text.c_str() + at, "kivo-mark %lf", &mark) != 1) {
    std::fprintf(stderr, "cold run of %s: %s\n", path.c_str(),
                 spawned != 0             ? "not started"
                 : !WIFEXITED(status)     ? ("ended by signal " + std::to_string(WTERMSIG(status))).c_str()
                 : WEXITSTATUS(status) != 0 ? "no first paint"
                                            : "no time reported");
    return -1;
  }
  return mark - start;
}

struct ColdTiming {
  bool ran = false;
  double seconds = 0;   // the page's first paint less the empty page's
  double startup = 0;   // the empty page's
};

// The best of `runs` cold runs of the page and of the empty page, taken in turn. The page's
// part is small beside a process's start, so more runs are taken than for the warm figure.
ColdTiming KivoCold(const std::string& page, int runs) {
  ColdTiming timing;
  const std::string empty = DeviceRoot() + "/empty.xhtml";
  std::ofstream(empty) << benchsupport::kEmptyPage;
  double best = 1e30, bestEmpty = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double s = ColdRun(page), e = ColdRun(empty);
    if (s < 0 || e < 0) return timing;
    best = std::min(best, s);
    bestEmpty = std::min(bestEmpty, e);
  }
  timing.ran = true;
  timing.seconds = best - bestEmpty;
  timing.startup = bestEmpty;
  return timing;
}

// ---- Heap by part.

struct Parts {
  size_t before = 0;  // held before the parse
  size_t tree = 0;
  size_t styles = 0;
  size_t items = 0;
  size_t rest = 0;
};

void Measure(bool done, DeContext& ctx, DePageContext& page, XMLParseResult&, void* user) {
  auto* parts = static_cast<Parts*>(user);
  const size_t live = benchsupport::HeapNow().live;
  if (!done) {
    parts->tree = live - parts->before;
    return;
  }
  parts->styles = PoolBytes(ctx.stylePool) + PoolBytes(ctx.layoutStylePool);
  parts->items = PoolBytes(ctx.itemPool) + PoolBytes(ctx.anchorPool);
  if (RenderingInfo* ri = page.renderingInfo) {
    const DePageHeap& heap = deLayoutInfo(ri)->pageHeap;
    parts->styles += PoolBytes(heap.styleStackPool);
    parts->items += ArenaBytes(heap.layoutBuffer);
  }
  const size_t counted = parts->before + parts->tree + parts->styles + parts->items;
  parts->rest = live > counted ? live - counted : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--cold") return ColdChild(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  benchsupport::Device();
  std::string page = benchsupport::Page("portal.xhtml");

  Screen screen;
  double ours = 1e30;
  for (int i = 0; i <= rounds; ++i) {
    const double s = screen.FirstPaint(page);
    if (s < 0) {
      std::printf("portal.xhtml: no first paint\n");
      return 1;
    }
    if (i > 0) ours = std::min(ours, s);
  }
  std::printf("first paint of portal.xhtml (%zu bytes) at 240 x 320: kivo warm %.1f us (best of %d in one process)\n",
              page.size(), ours * 1e6, rounds);
  const int coldRuns = std::max(rounds, 50);
  const ColdTiming cold = KivoCold(KIVO_FIXTURES "/pages/portal.xhtml", coldRuns);
  if (!cold.ran)
    std::printf("  kivo cold: a fresh process did not paint the page\n");
  else if (cold.seconds <= 0)
    std::printf("  kivo cold: within the start-up's noise (%.1f ms, best of %d)\n", cold.startup * 1e3, coldRuns);
  else
    std::printf("  kivo cold %.1f us (a fresh process each run, best of %d; its start-up, %.1f ms, subtracted)\n",
                cold.seconds * 1e6, coldRuns, cold.startup * 1e3);
#ifdef KIVO_HAVE_LITEHTML
  double theirs = 1e30;
  for (int i = 0; i <= rounds; ++i) {
    const double s = Litehtml(page);
    if (i > 0) theirs = std::min(theirs, s);
  }
  std::printf("litehtml parse, style and layout at 240 px: %.1f us, litehtml/kivo %.2f\n", theirs * 1e6,
              theirs / ours);
#else
  std::printf("litehtml not installed: no comparison\n");
#endif
  const benchsupport::NetSurfTiming netsurf =
      benchsupport::NetSurfFirstRender(KIVO_FIXTURES "/pages/portal.xhtml", rounds);
  if (netsurf.seconds >= 0) {
    std::printf("NetSurf framebuffer first render at 240 x 320: %.1f us (start-up, %.1f ms, subtracted), "
                "netsurf/kivo warm %.2f",
                netsurf.seconds * 1e6, netsurf.startup * 1e3, netsurf.seconds / ours);
    if (cold.ran && cold.seconds > 0)
      std::printf(", netsurf/kivo cold %.2f (both cold: like for like)", netsurf.seconds / cold.seconds);
    std::printf("\n");
  } else
    std::printf("%s\n", netsurf.why.c_str());

  std::printf("peak heap per byte of page (goal under 7.2); held when laid out, per byte:\n");
  for (int scale : {1, 10, 100}) {
    const std::string markup = benchsupport::Scaled(page, scale);
    Parts parts;
    parts.before = benchsupport::HeapNow().live;
    benchsupport::ResetHeapPeak();
    const int32_t rc =
        benchsupport::LayOut(markup, kXmlKindXhtml, "application/xhtml+xml", 240, Measure, &parts);
    const size_t peak = benchsupport::HeapNow().peak - parts.before;
    const double n = double(markup.size());
    std::printf("  %3dx %8zu bytes: peak %6.2f | tree %5.2f styles %5.2f items %5.2f controls and rest %5.2f%s\n",
                scale, markup.size(), peak / n, parts.tree / n, parts.styles / n, parts.items / n, parts.rest / n,
                rc == 0 ? "" : " (the layout failed)");
  }
  return 0;
}
