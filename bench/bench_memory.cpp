// Memory per page byte, beside the peers, every side measured the same way.
//
// Resident growth: the page set's portal page with its body repeated 1, 10 and 100 times,
// each shown by a fresh process from a local file at 240 x 320; the process's peak resident
// size once the page is shown, less the same for an empty page laid out as the portal page
// is (the program's own start-up). The sides: the page tool (tools/pageview, the display
// engine with the whole layout, as the browser has it), Dillo under Xvfb and NetSurf's
// framebuffer build (SDL's dummy video driver). A process that ends by itself (the page
// tool) is measured when it ends; one that stays (the peers) once it has used no processor
// time for a while, then killed. No side gets the page's images: its addresses are absolute
// ("/img/..."), which a local file resolves to nothing, and the page tool is given an empty
// folder to answer them from. Each figure is the median of the runs; the ratios of the
// peers' growth to ours are printed, with the goal that the small page grows ours by no
// more than half of Dillo's.
//
// Peak heap: the same pages parsed and laid out whole by the driver in this process; the
// most heap held at once, per byte of page, and what the document tree, the styles, the
// layout items and the rest (the form controls among it) hold when the layout is done.
// Beside them the table page of the tables benchmark at the size of 10.9 MB (20 cells a
// row, every seventh holding a small table). Goals: under 7.2 bytes per byte at 10x and
// 100x, under 20 for the table page.
//
//   bench_memory [runs, 5 unless given] [--no-peers] [--no-tables]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cutils_arena.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_le.h"
#include "plat/resource.h"
#include "support/heap_meter.h"
#include "support/layout_page.h"
#include "support/pool_bytes.h"
#include "support/xserver.h"
#include "xml_tree.h"

namespace fs = std::filesystem;

namespace {

// ---- Resident growth of a process showing a page.

// Laid out as the portal page is, with nothing in it.
constexpr const char* kEmptyPage =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title></title></head><body></body></html>\n";

// No run may take longer: a side that never settles cannot hold the benchmark.
constexpr double kRunTimeoutSeconds = 60;
// A process that stays is taken to have shown the page once it has used no processor
// time for this long.
constexpr double kIdleSeconds = 0.6;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string TempFolder(const char* what) {
  std::string pattern = std::string("/tmp/kivo-bench-") + what + "-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made ? made : "";
}

// The peak resident size (VmHWM) of a running process and its processor ticks so far;
// false when it is gone.
bool Sample(pid_t pid, long& peakKb, long long& ticks) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool found = false;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) {
      peakKb = std::atol(line.c_str() + 6);
      found = true;
    }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (!found || close == std::string::npos) return false;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  ticks = utime + stime;
  return true;
}

struct Side {
  const char* name;
  std::vector<std::string> args;  // the page's path stands for "{page}"
  std::vector<std::string> env;   // added to the home folder's settings
  bool stays;                     // keeps running once the page is shown
  std::vector<std::string> stop;  // run in the side's home after its last run (its helpers' end)
};

// The environment of a side's runs: a home folder of its own, kept across the runs so that
// a helper process a side starts once (Dillo's file server) serves every run alike.
std::vector<std::string> Environment(const Side& side, const std::string& home) {
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                   "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
                                   "LANG=C.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin"};
  env.insert(env.end(), side.env.begin(), side.env.end());
  return env;
}

// Starts `args` with `env`, its output thrown away; the process id, or 0 with `why`.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, std::string& why) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned == 0) return pid;
  why = std::string(argv[0]) + " did not start: " + std::strerror(spawned);
  return 0;
}

// One run of `side` on the page at `page`: its peak resident size in KB, or negative with
// `why` when the run failed.
long RunOnce(const Side& side, const std::string& page, const std::string& home, std::string& why) {
  std::vector<std::string> args = side.args;
  for (std::string& a : args)
    if (const size_t at = a.find("{page}"); at != std::string::npos) a.replace(at, 6, page);
  pid_t pid = Spawn(args, Environment(side, home), why);
  long peak = -1;
  if (pid != 0) {
    const double start = Now();
    long long lastTicks = -1;
    double quietSince = start;
    for (;;) {
      int status = 0;
      rusage usage{};
      if (wait4(pid, &status, WNOHANG, &usage) == pid) {
        if (side.stays || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          why = std::string(side.name) + " ended before it showed the page";
        else
          peak = usage.ru_maxrss;
        pid = 0;
        break;
      }
      long kb = 0;
      long long ticks = 0;
      const double now = Now();
      if (side.stays && Sample(pid, kb, ticks)) {
        if (ticks != lastTicks) {
          lastTicks = ticks;
          quietSince = now;
        } else if (now - quietSince >= kIdleSeconds) {
          peak = kb;
          break;
        }
      }
      if (now - start > kRunTimeoutSeconds) {
        why = std::string(side.name) + " did not settle in " + std::to_string(int(kRunTimeoutSeconds)) + " s";
        break;
      }
      // The next look at the process: its end wakes nothing here, so look again soon.
      poll(nullptr, 0, 20);
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  return peak;
}

// The median peak resident size of `runs` runs, or negative.
long MedianKb(const Side& side, const std::string& page, const std::string& home, int runs, std::string& why) {
  std::vector<long> kb;
  for (int i = 0; i < runs; ++i) {
    const long k = RunOnce(side, page, home, why);
    if (k < 0) return -1;
    kb.push_back(k);
  }
  std::sort(kb.begin(), kb.end());
  return kb[kb.size() / 2];
}

// Ends what the runs left behind: helpers a side started as daemons come to this process
// once their parents are gone (it is their reaper), so every child but `keep` is ended.
void EndStrays(pid_t keep) {
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(all.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    const pid_t pid = pid_t(std::atol(name.c_str()));
    if (parent != self || pid == keep) continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

bool Installed(const char* program) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  return false;
}

// A device image for the page tool: the resource library and the built-in sheets.
std::string PageToolDevice(std::string& why) {
  const std::string root = TempFolder("device");
  if (root.empty()) return why = "no temporary folder for a device image", "";
  fs::create_directories(root + "/windows");
  if (plat::ResBuildLibraries(KIVO_SOURCE_DIR "/resources", root + "/windows", &why) != 0) return "";
  for (const char* n : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
    std::ofstream(root + "/windows/" + n) << benchsupport::BuiltinSheet(n);
  return root;
}

void ResidentGrowth(const std::string& portal, int runs, bool peers) {
  const std::string folder = TempFolder("pages");
  std::string why;
  const std::string device = PageToolDevice(why);
  if (folder.empty() || device.empty()) {
    std::printf("resident growth not measured: %s\n", why.c_str());
    return;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  fs::create_directories(folder + "/none");
  std::ofstream(folder + "/empty.html") << kEmptyPage;
  const int scales[] = {1, 10, 100};
  for (int scale : scales)
    std::ofstream(folder + "/portal" + std::to_string(scale) + "x.html") << benchsupport::Scaled(portal, scale);

  std::vector<Side> sides = {{"kivo",
                              {KIVO_PAGEVIEW, "{page}", "application/xhtml+xml", folder + "/shown.png",
                               folder + "/shown.layout.txt", folder + "/none"},
                              {"KIVO_DEVICE=" + device},
                              false,
                              {}}};
  XServer* x = nullptr;
  if (peers) {
    if (Installed("dillo") && Installed("Xvfb")) {
      x = new XServer("240x320x24");
      if (x->display.empty())
        std::printf("Dillo not measured: %s\n", x->why.c_str());
      else
        sides.push_back({"dillo",
                         {"dillo", "-g", "240x320", "{page}"},
                         {"DISPLAY=" + x->display},
                         true,
                         {"/usr/libexec/dillo/dpidc", "stop"}});
    } else {
      std::printf("Dillo (dillo, under Xvfb) not installed: no comparison\n");
    }
    if (Installed("netsurf-fb"))
      sides.push_back({"netsurf", {"netsurf-fb", "-f", "sdl", "-w", "240", "-h", "320", "file://{page}"},
                       {"SDL_VIDEODRIVER=dummy"}, true, {}});
    else
      std::printf("NetSurf (netsurf-fb) not installed: no comparison\n");
  }
  std::printf("resident growth above an empty page, KB (median of %d runs; %zu bytes at 1x):\n", runs,
              portal.size());
  std::vector<std::vector<long>> growth(sides.size());
  for (size_t i = 0; i < sides.size(); ++i) {
    why.clear();
    const std::string home = TempFolder("home");
    const long empty = MedianKb(sides[i], folder + "/empty.html", home, runs, why);
    std::printf("  %-8s empty page %6ld KB |", sides[i].name, empty);
    for (int scale : scales) {
      const long kb = empty < 0 ? -1
                                : MedianKb(sides[i], folder + "/portal" + std::to_string(scale) + "x.html", home, runs, why);
      growth[i].push_back(kb < 0 ? -1 : kb - empty);
      std::printf(" %3dx %7ld", scale, kb < 0 ? -1 : kb - empty);
    }
    std::printf("%s%s\n", why.empty() ? "" : "  not measured: ", why.c_str());
    if (!sides[i].stop.empty()) {
      std::string ignoredWhy;
      if (const pid_t stop = Spawn(sides[i].stop, Environment(sides[i], home), ignoredWhy)) waitpid(stop, nullptr, 0);
    }
    EndStrays(x ? x->pid : 0);
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  for (size_t i = 1; i < sides.size(); ++i) {
    std::printf("  %s/kivo:", sides[i].name);
    for (size_t s = 0; s < growth[i].size(); ++s)
      if (growth[0][s] > 0 && growth[i][s] > 0)
        std::printf(" %3dx %5.2f", scales[s], double(growth[i][s]) / double(growth[0][s]));
      else
        std::printf(" %3dx   n/a", scales[s]);
    if (std::string(sides[i].name) == "dillo")
      std::printf("  (goal at 1x: 2.00 or more, ours at most half of Dillo's)");
    std::printf("\n");
  }
  delete x;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::remove_all(device, ignored);
}

// ---- Heap by part, in this process.

struct Parts {
  size_t before = 0;  // held before the parse
  size_t tree = 0;
  size_t styles = 0;
  size_t itemStyles = 0;  // of the styles, the layout items' own
  size_t items = 0;
  size_t links = 0;       // of the items, the link records
  size_t lineTexts = 0;   // of the items, the texts of the lines (the page's layout buffer)
  size_t rest = 0;
};

void Measure(bool done, DeContext& ctx, DePageContext& page, XMLParseResult&, void* user) {
  auto* parts = static_cast<Parts*>(user);
  const size_t live = benchsupport::HeapNow().live;
  if (!done) {
    parts->tree = live - parts->before;
    return;
  }
  parts->itemStyles = PoolBytes(ctx.layoutStylePool);
  parts->styles = PoolBytes(ctx.stylePool) + parts->itemStyles;
  parts->links = PoolBytes(ctx.anchorPool);
  parts->items = PoolBytes(ctx.itemPool) + parts->links;
  if (RenderingInfo* ri = page.renderingInfo) {
    const DePageHeap& heap = deLayoutInfo(ri)->pageHeap;
    parts->styles += PoolBytes(heap.styleStackPool);
    parts->lineTexts = ArenaBytes(heap.layoutBuffer);
    parts->items += parts->lineTexts;
  }
  const size_t counted = parts->before + parts->tree + parts->styles + parts->items;
  parts->rest = live > counted ? live - counted : 0;
}

// The peak heap per byte of `markup`, laid out on an instance of its own, with its parts.
void PeakHeap(const char* name, const std::string& markup, const char* goal) {
  Parts parts;
  parts.before = benchsupport::HeapNow().live;
  benchsupport::ResetHeapPeak();
  const int32_t rc = benchsupport::LayOut(markup, kXmlKindXhtml, "application/xhtml+xml", 240, Measure, &parts);
  const size_t peak = benchsupport::HeapNow().peak - parts.before;
  const double n = double(markup.size());
  std::printf("  %-11s %8zu bytes: peak %5.2f (%s) | tree %5.2f | styles %5.2f (items' %5.2f) | items %5.2f "
              "(links %5.2f, line texts %5.2f) | controls and rest %5.2f%s\n",
              name, markup.size(), peak / n, goal, parts.tree / n, parts.styles / n, parts.itemStyles / n,
              parts.items / n, parts.links / n, parts.lineTexts / n, parts.rest / n,
              rc == 0 ? "" : " (the layout failed)");
}

// The tables benchmark's table page: rows x 20 cells, every seventh holding a small table.
std::string TablePage(int rows) {
  std::string s = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><table border=\"1\">";
  for (int r = 0; r < rows; ++r) {
    s += "<tr>";
    for (int c = 0; c < 20; ++c) {
      if ((r * 20 + c) % 7 == 0)
        s += "<td><table><tr><td>in</td><td>" + std::to_string(c) + "</td></tr></table></td>";
      else
        s += "<td>cell " + std::to_string(c) + "</td>";
    }
    s += "</tr>";
  }
  return s + "</table><p>after</p></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool peers = true, tables = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-peers")
      peers = false;
    else if (a == "--no-tables")
      tables = false;
    else
      runs = std::max(1, std::atoi(argv[i]));
  }
  benchsupport::Device();
  const std::string portal = benchsupport::Page("portal.xhtml");
  ResidentGrowth(portal, runs, peers);

  // What the process makes once for its first page (the fonts opened, their glyphs) is made
  // before the heap is counted, as a browser that has shown its start page has it.
  benchsupport::LayOut(portal, kXmlKindXhtml, "application/xhtml+xml");
  std::printf("peak heap per byte of page; held when laid out, per byte:\n");
  for (int scale : {1, 10, 100})
    PeakHeap((std::string("portal ") + std::to_string(scale) + "x").c_str(), benchsupport::Scaled(portal, scale),
             scale == 1 ? "no goal" : "goal under 7.2");
  if (tables) PeakHeap("table page", TablePage(25350), "goal under 20");
  return 0;
}
