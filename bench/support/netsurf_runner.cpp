// Each run spawns netsurf-fb on a file: URL with its log on (-v) and netsurf_mark.cpp
// preloaded, and reads its standard error: the end is the first update of the page's area
// after the log reports the page's content opened (ready to be drawn). Then the process is
// killed; nothing it would save on leaving matters, its home folder is thrown away.
#include "support/netsurf_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <string_view>
#include <vector>

namespace benchsupport {
namespace {

// No run may take longer: a NetSurf that never draws the page cannot hold the benchmark.
constexpr int kRunTimeoutSeconds = 10;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The time of an update netsurf_mark.cpp reports, when the update covers at least half
// the window: the page's area, not the status bar or a toolbar button. Otherwise negative.
double PageUpdate(std::string_view line) {
  long long ns = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  const std::string text(line);
  if (std::sscanf(text.c_str(), "netsurf-mark %lld %d %d %u %u", &ns, &x, &y, &w, &h) != 5) return -1;
  return w * h >= 240 * 320 / 2 ? double(ns) * 1e-9 : -1;
}

std::string TempFolder() {
  char pattern[] = "/tmp/kivo-netsurf-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "";
}

// One run: the seconds from the start of netsurf-fb to the end of the first update of the
// page's area after its log reports the content of the file `page` opened. Negative, with
// `why`, when that did not come.
double Run(const std::string& page, std::string& why) {
  const std::string url = "file://" + page;
  const std::string name = page.substr(page.rfind('/') + 1);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    why = "NetSurf not timed: no pipe for its log";
    return -1;
  }
  const std::string home = TempFolder();
  if (home.empty()) {
    why = "NetSurf not timed: no temporary folder for its home";
    close(out[0]);
    close(out[1]);
    return -1;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out[1], 2);
  // netsurf-fb takes the verbose flag (its log) only as the first argument.
  std::vector<std::string> args = {"netsurf-fb", "-v", "-f", "sdl", "-w", "240", "-h", "320", url};
  std::vector<std::string> env = {"HOME=" + home,
                                   "XDG_CONFIG_HOME=" + home + "/config",
                                   "XDG_CACHE_HOME=" + home + "/cache",
                                   "XDG_DATA_HOME=" + home + "/data",
                                   "LANG=C.UTF-8",
                                   "SDL_VIDEODRIVER=dummy",
                                   "LD_PRELOAD=" KIVO_NETSURF_MARK};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  const double start = Now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "netsurf-fb", &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  close(out[1]);
  double end = -1;
  if (spawned == ENOENT) {
    why = "NetSurf (netsurf-fb) not installed: no comparison";
  } else if (spawned != 0) {
    why = std::string("NetSurf not timed: netsurf-fb did not start: ") + std::strerror(spawned);
  } else {
    std::string log;
    size_t done = 0;
    bool opened = false;
    while (end < 0) {
      const double left = start + kRunTimeoutSeconds - Now();
      if (left <= 0) {
        why = "NetSurf not timed: no page drawn in " + std::to_string(kRunTimeoutSeconds) + " s";
        break;
      }
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, int(left * 1000) + 1) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(out[0], chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        why = "NetSurf not timed: netsurf-fb ended before it drew the page";
        break;
      }
      log.append(chunk, size_t(got));
      for (size_t eol; end < 0 && (eol = log.find('\n', done)) != std::string::npos; done = eol + 1) {
        const std::string_view line(log.data() + done, eol - done);
        if (!opened)
          opened = line.find("content_open:") != line.npos && line.find(name) != line.npos;
        else
          end = PageUpdate(line);
      }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return end < 0 ? -1 : end - start;
}

}  // namespace

NetSurfTiming NetSurfFirstRender(const std::string& page, int rounds) {
  NetSurfTiming timing;
  if (!std::filesystem::exists(KIVO_NETSURF_MARK)) {
    timing.why = "NetSurf not timed: " KIVO_NETSURF_MARK " not built";
    return timing;
  }
  const std::string folder = TempFolder();
  if (folder.empty()) {
    timing.why = "NetSurf not timed: no temporary folder for the empty page";
    return timing;
  }
  const std::string empty = folder + "/empty.xhtml";
  std::ofstream(empty) << kEmptyPage;
  double best = 1e30, bestEmpty = 1e30;
  for (int i = 0; i < rounds && timing.why.empty(); ++i) {
    const double s = Run(page, timing.why);
    const double e = s < 0 ? -1 : Run(empty, timing.why);
    best = std::min(best, s);
    bestEmpty = std::min(bestEmpty, e);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (timing.why.empty()) {
    timing.seconds = best - bestEmpty;
    timing.startup = bestEmpty;
  }
  return timing;
}

}  // namespace benchsupport
