// Key latency of the live window: the browser shows a 400 KB page in its window under an X server
// of the benchmark's own (Xvfb); the benchmark presses Down as a keyboard would (the X test
// extension) and reads the window's pixels back until they change. The figure is the time from
// the press to the first changed picture, as the X server holds it; printed are the median,
// the mean and the slowest of the presses, with the goal of a median of at most 20 ms.
//
//   bench_live_keys [presses, 40 unless given]
//
// Build it Release for figures worth comparing; the program it runs is the build's own browser.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xserver.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPageBytes = 400 * 1024;
constexpr const char* kTitle = "Latency page";
// The window is the phone's screen twice over; the soft-key bar at its foot never changes.
constexpr int kSoftKeysHeight = 52;
// Bounds of the waits: the program's start with the page laid out, one press's picture, and
// the pause that lets a press's drawing end before the next.
constexpr auto kStartBound = std::chrono::seconds(120);
constexpr auto kPressBound = std::chrono::seconds(2);
constexpr auto kSettle = std::chrono::milliseconds(250);
constexpr double kGoalMs = 20;

std::string Page() {
  std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
  page.append(kTitle).append("</title></head><body>");
  for (int i = 1; page.size() < kPageBytes; ++i)
    page.append("<p>Paragraph ")
        .append(std::to_string(i))
        .append(": a line of plain words that wraps onto a second line of the narrow screen, and a third.</p>\n");
  return page.append("</body></html>\n");
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log) {
  std::vector<char*> argv, envp;
  std::vector<std::string> a = args, e = env;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (char** p = environ; *p; ++p) envp.push_back(*p);
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  return r == 0 ? pid : -1;
}

// The top-level window with that name, or 0.
Window FindNamed(Display* d, Window under, const char* name) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, under, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* text = nullptr;
    if (XFetchName(d, kids[i], &text) && text) {
      if (std::string(text) == name) found = kids[i];
      XFree(text);
    }
    if (!found) found = FindNamed(d, kids[i], name);
  }
  if (kids) XFree(kids);
  return found;
}

// A digest of what the window shows above its soft keys.
std::uint64_t Picture(Display* d, Window w, int width, int height) {
  XImage* im = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (!im) return 0;
  std::uint64_t h = 1469598103934665603ull;
  const std::size_t bytes = std::size_t(im->bytes_per_line) * std::size_t(im->height);
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ std::uint8_t(im->data[i])) * 1099511628211ull;
  XDestroyImage(im);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const fs::path build = KIVO_BINARY_DIR;
  const fs::path work = fs::temp_directory_path() / ("bench-live-keys-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  XServer x("800x700x24");
  if (x.display.empty()) {
    std::printf("no X server (%s): no figures\n", x.why.c_str());
    return 0;
  }
  const std::string device = (work / "device").string();
  pid_t setup = Spawn({(build / "tools/devsetup").string(), "--root", device, "--browser"}, {}, (work / "setup.log").string());
  int status = 0;
  if (setup <= 0 || waitpid(setup, &status, 0) != setup || status != 0) {
    std::printf("the device image could not be made\n");
    return 1;
  }
  std::ofstream((fs::path(device) / "Windows" / "latency.xhtml").string()) << Page();
  pid_t kivo = Spawn({(build / "app/kivo").string(), "-FILE \"\\Windows\\latency.xhtml\""},
                     {"KIVO_DEVICE=" + device, "KIVO_DISPLAY=sdl", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display,
                      "ASAN_OPTIONS=detect_leaks=0"},
                     (work / "kivo.log").string());
  if (kivo <= 0) {
    std::printf("the browser did not start\n");
    return 1;
  }
  Display* d = XOpenDisplay(x.display.c_str());
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  using FakeKey = int (*)(Display*, unsigned, int, unsigned long);
  auto fakeKey = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  int code = 0;
  Window w = 0;
  // The caption becomes the page's title once the page has been laid out.
  for (const auto start = Clock::now(); d && !w && Clock::now() - start < kStartBound;) {
    w = FindNamed(d, DefaultRootWindow(d), kTitle);
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!d || !fakeKey || !w) {
    std::printf("%s\n", !d ? "the X server took no connection" : !fakeKey ? "no X test extension (libXtst)" : "the page never showed");
    code = 1;
  } else {
    XWindowAttributes a{};
    XGetWindowAttributes(d, w, &a);
    const int width = a.width, height = a.height - kSoftKeysHeight;
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned down = XKeysymToKeycode(d, XK_Down);
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
      const std::uint64_t before = Picture(d, w, width, height);
      const auto pressed = Clock::now();
      fakeKey(d, down, True, CurrentTime);
      fakeKey(d, down, False, CurrentTime);
      XFlush(d);
      bool changed = false;
      while (!changed && Clock::now() - pressed < kPressBound) changed = Picture(d, w, width, height) != before;
      if (!changed) {
        std::printf("press %d changed nothing on the screen\n", i + 1);
        code = 1;
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
      std::this_thread::sleep_for(kSettle);
    }
    if (!ms.empty()) {
      std::vector<double> sorted = ms;
      std::sort(sorted.begin(), sorted.end());
      double sum = 0;
      for (double v : ms) sum += v;
      const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                              : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
      std::printf("key to screen, Down on a %zu KB page, %zu presses: median %.1f ms, mean %.1f ms, slowest %.1f ms (goal: median at most %.0f ms)\n",
                  kPageBytes / 1024, ms.size(), median, sum / double(ms.size()), sorted.back(), kGoalMs);
    }
  }
  if (d) XCloseDisplay(d);
  kill(kivo, SIGTERM);
  waitpid(kivo, &status, 0);
  fs::remove_all(work);
  return code;
}
