// What the benchmarks that run the display engine on the screen share: the main window's
// procedure (the back buffer shown on a paint), the message loop run until it is empty, and
// the engine's timers kept as the application keeps them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "de_process.h"
#include "plat/message.h"
#include "plat/window.h"
#include "zdd_mmirecords.h"

namespace benchsupport {

inline plat::LRESULT ShowBackBuffer(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_PAINT) {
    plat::PaintStruct ps;
    auto* dc = static_cast<plat::HDC>(plat::BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    plat::EndPaint(hwnd, &ps);
    return 0;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

inline void Pump() {
  plat::Msg m;
  for (int i = 0; i < 10000 && plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE); ++i) plat::DispatchMessage(&m);
}

// The engine's timers, started and stopped through its application callback: each running
// one has a token of its own, which fires it.
struct EngineTimers {
  struct Running {
    void* handle;
    uint32_t kind;
  };
  std::vector<Running> running;
  int tokens[4096] = {};
  int next = 0;

  void Note(DeTimerRequest* timer) {
    if (timer->stop == 0) {
      timer->timer = &tokens[next++ % 4096];
      running.push_back({timer->timer, timer->kind});
    } else {
      std::erase_if(running, [&](const Running& r) { return r.handle == timer->timer; });
    }
  }
};

}  // namespace benchsupport
