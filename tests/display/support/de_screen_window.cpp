#include "de_screen_window.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "de_context.h"
#include "de_process.h"
#include "plat/gdi.h"
#include "plat/message.h"
#include "zdd_backbuffer.h"
#include "zdi_de.h"

namespace detest {

namespace {
int gTokens[64];
int gNext = 0;
}  // namespace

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

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace detest
