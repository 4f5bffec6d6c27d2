// A stand-in for the phone's Java runtime ("midp.exe") in the shell's tests. Started with
// "-install ..." (as the browser's installer starts it) it ends at once: the start itself is
// what the tests read, from the process journal. Started with "-window" it shows a window of
// class "MIDP" to other processes and ends when that window gets message 1027, unless "-stay"
// follows; it never lives longer than a minute.
#include <string>

#include "plat/message.h"
#include "plat/timer.h"
#include "plat/window.h"
#include "plat/xproc.h"

namespace {

constexpr std::uint32_t kCloseRequest = 1027;
constexpr std::uint32_t kLifetimeMs = 60000;
bool gStay = false;

plat::LRESULT Proc(plat::HWND w, std::uint32_t m, plat::WPARAM wp, plat::LPARAM lp) {
  if (m == kCloseRequest && !gStay) {
    plat::DestroyWindow(w);
    plat::PostQuitMessage(0);
    return 0;
  }
  return plat::DefWindowProc(w, m, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string line = argc > 1 ? argv[1] : "";
  if (line.rfind("-window", 0) != 0) return 0;
  gStay = line.find("-stay") != std::string::npos;
  plat::WindowClass wc;
  wc.proc = Proc;
  wc.className = u"MIDP";
  plat::RegisterClass(wc);
  plat::HWND w = plat::CreateWindowEx(0, u"MIDP", u"MIDP", plat::WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  if (!w || plat::XprocListen() != plat::kXprocOk) return 1;
  plat::SetTimer(nullptr, 1, kLifetimeMs, [](plat::HWND, std::uint32_t, std::uintptr_t, std::uint32_t) {
    plat::PostQuitMessage(0);
  });
  plat::Msg msg;
  while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) plat::DispatchMessage(&msg);
  plat::XprocStop();
  return 0;
}
