// A stand-in for the phone's home screen in the shell's tests: a window titled "Tray" that
// other processes find, noting every message 1024 it gets ("<wParam> <lParam>" a line) in the
// host file given as its argument. It ends after the first such message, or after half a
// minute.
#include <fstream>
#include <string>

#include "plat/message.h"
#include "plat/timer.h"
#include "plat/window.h"
#include "plat/xproc.h"

namespace {

constexpr std::uint32_t kHomeScreenMessage = 1024;
constexpr std::uint32_t kLifetimeMs = 30000;
std::string gJournal;

plat::LRESULT Proc(plat::HWND w, std::uint32_t m, plat::WPARAM wp, plat::LPARAM lp) {
  if (m == kHomeScreenMessage) {
    std::ofstream(gJournal, std::ios::app) << wp << " " << lp << "\n";
    plat::PostQuitMessage(0);
    return 0;
  }
  return plat::DefWindowProc(w, m, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gJournal = argv[1];
  plat::WindowClass wc;
  wc.proc = Proc;
  wc.className = u"HomeScreen";
  plat::RegisterClass(wc);
  plat::HWND w =
      plat::CreateWindowEx(0, u"HomeScreen", u"Tray", plat::WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  if (!w || plat::XprocListen() != plat::kXprocOk) return 1;
  plat::SetTimer(nullptr, 1, kLifetimeMs, [](plat::HWND, std::uint32_t, std::uintptr_t, std::uint32_t) {
    plat::PostQuitMessage(0);
  });
  plat::Msg msg;
  while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) plat::DispatchMessage(&msg);
  plat::XprocStop();
  return 0;
}
