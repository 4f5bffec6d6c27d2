// The shell's state records under arbitrary calls: notification icons added, changed and taken
// away, scroll bars set part by part with any range, page and position, and keys pressed and let
// go. Each op byte picks a call (value mod 4) and the bytes after it its fields. Against a model:
// an icon is shown exactly while added and not taken away, adding one shown or taking one away
// that is not fails, the count is the model's; a scroll bar's parts are the last ones set, its
// position always inside its range; a key is down between its press and its release, and its
// toggle flips on each press from up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "plat/message.h"
#include "plat/shellstate.h"
#include "plat/window.h"
#include "fuzz_reader.h"

namespace {


constexpr int kWindows = 2;
plat::HWND gWindows[kWindows] = {};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    plat::WindowClass wc;
    wc.proc = plat::DefWindowProc;
    wc.className = u"KivoFuzzShellState";
    plat::RegisterClass(wc);
    for (plat::HWND& w : gWindows)
      w = plat::CreateWindowEx(0, u"KivoFuzzShellState", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    return gWindows[0] && gWindows[1];
  }();
  Check(ready);
  // Each input starts from no icon, no bar and no key down.
  for (plat::HWND w : gWindows)
    for (uint32_t id = 0; id < 8; ++id) {
      plat::NOTIFYICONDATA d;
      d.hWnd = w;
      d.uID = id;
      plat::Shell_NotifyIcon(plat::NIM_DELETE, &d);
    }
  for (uint32_t vk = 0; vk < 256; ++vk) plat::KeyStateNote(plat::WM_KEYUP, vk);
  const int32_t baseCount = plat::NotifyIconCount();
  std::set<std::pair<int, uint32_t>> icons;
  std::map<std::pair<int, int32_t>, plat::SCROLLINFO> bars;
  std::map<uint32_t, bool> toggled;
  for (uint32_t vk = 0; vk < 256; ++vk) toggled[vk] = plat::GetKeyState(static_cast<int32_t>(vk)) & 1;
  Reader in{data, size};
  for (int ops = 0; ops < 256 && in.n > 0; ++ops) {
    const uint8_t op = in.Byte();
    switch (op % 4) {
      case 0: {
        const uint8_t b = in.Byte();
        const int w = b & 1;
        const uint32_t id = (b >> 1) & 7;
        static const uint32_t kMessages[] = {plat::NIM_ADD, plat::NIM_MODIFY, plat::NIM_DELETE, 7};
        const uint32_t message = kMessages[(b >> 4) & 3];
        plat::NOTIFYICONDATA d;
        d.hWnd = gWindows[w];
        d.uID = id;
        if (b & 0x40) d.cbSize = 3;
        const bool ok = plat::Shell_NotifyIcon(message, &d);
        const bool shown = icons.count({w, id}) != 0;
        bool expect = false;
        if (d.cbSize == sizeof d) {
          if (message == plat::NIM_ADD) expect = !shown, icons.insert({w, id});
          else if (message == plat::NIM_MODIFY) expect = shown;
          else if (message == plat::NIM_DELETE) expect = shown, icons.erase({w, id});
        }
        Check(ok == expect);
        break;
      }
      case 1: {
        const uint8_t b = in.Byte();
        const int w = b & 1;
        const int32_t bar = (b >> 1) % 3;  // horizontal, vertical, or a bar that is neither
        plat::SCROLLINFO s;
        s.fMask = in.Byte() & (plat::SIF_RANGE | plat::SIF_PAGE | plat::SIF_POS);
        s.nMin = in.Word();
        s.nMax = in.Word();
        s.nPage = static_cast<uint32_t>(in.Word());
        s.nPos = in.Word();
        const int32_t pos = plat::SetScrollInfo(gWindows[w], bar, &s, (b & 8) != 0);
        if (bar != plat::SB_HORZ && bar != plat::SB_VERT) {
          Check(pos == 0);
          break;
        }
        plat::SCROLLINFO& m = bars[{w, bar}];
        if (s.fMask & plat::SIF_RANGE) m.nMin = s.nMin, m.nMax = s.nMax;
        if (s.fMask & plat::SIF_PAGE) m.nPage = s.nPage;
        if (s.fMask & plat::SIF_POS) m.nPos = s.nPos;
        m.nPos = std::clamp(m.nPos, m.nMin, std::max(m.nMin, m.nMax));
        plat::SCROLLINFO got;
        Check(plat::GetScrollInfo(gWindows[w], bar, &got));
        Check(pos == got.nPos && got.cbSize == sizeof got);
        Check(got.nPos >= got.nMin && got.nPos <= std::max(got.nMin, got.nMax));
        if (s.fMask & plat::SIF_RANGE) Check(got.nMin == m.nMin && got.nMax == m.nMax);
        if (s.fMask & plat::SIF_PAGE) Check(got.nPage == m.nPage);
        break;
      }
      default: {
        const uint32_t vk = in.Byte() | ((op & 0x80) ? 0x100u : 0u);
        const bool down = op % 4 == 2;
        const bool wasDown = plat::GetKeyState(static_cast<int32_t>(vk)) & 0x8000;
        plat::KeyStateNote(down ? plat::WM_KEYDOWN : plat::WM_KEYUP, vk);
        if (vk >= 256) {
          Check(plat::GetKeyState(static_cast<int32_t>(vk)) == 0);
          break;
        }
        if (down && !wasDown) toggled[vk] = !toggled[vk];
        const int16_t state = plat::GetKeyState(static_cast<int32_t>(vk));
        Check(((state & 0x8000) != 0) == down && ((state & 1) != 0) == toggled[vk]);
        break;
      }
    }
    Check(plat::NotifyIconCount() == baseCount + static_cast<int32_t>(icons.size()));
  }
  return 0;
}
