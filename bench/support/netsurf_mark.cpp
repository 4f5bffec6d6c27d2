// Loaded into NetSurf's framebuffer build by netsurf_runner.cpp (LD_PRELOAD). Each screen
// update it hands to SDL goes to its standard error, among its log lines, with the
// monotonic time at which the update was done: its log says when a page is ready, but
// not when the page has been drawn.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

extern "C" void SDL_UpdateRect(void* screen, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  using Update = void (*)(void*, int32_t, int32_t, uint32_t, uint32_t);
  static const auto next = reinterpret_cast<Update>(dlsym(RTLD_NEXT, "SDL_UpdateRect"));
  if (next) next(screen, x, y, w, h);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[96];
  const int n = std::snprintf(line, sizeof line, "netsurf-mark %lld %d %d %u %u\n",
                              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, x, y, w, h);
  if (n > 0 && n < int(sizeof line)) {
    // One write, so that the line never mixes with a log line.
    const ssize_t written = write(2, line, size_t(n));
    (void)written;
  }
}
