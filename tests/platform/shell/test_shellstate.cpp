// Shell state: the key state follows the key messages as a loop takes them (held versus
// toggled), notification icons are added once and deleted once, scroll positions stay in range.
#include <gtest/gtest.h>

#include "plat/message.h"
#include "plat/shellstate.h"
#include "plat/window.h"

namespace {

using namespace plat;

LRESULT Quiet(HWND w, std::uint32_t m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }

TEST(ShellState, KeyStateFollowsTakenMessages) {
  WindowClass wc;
  wc.proc = Quiet;
  wc.className = u"KeyStateTest";
  RegisterClass(wc);
  HWND w = CreateWindowEx(0, u"KeyStateTest", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  auto take = [] {
    Msg m;
    while (PeekMessage(&m, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE)) {
    }
  };
  const std::int16_t before = GetKeyState(VK_CONTROL);
  PostMessage(w, WM_KEYDOWN, VK_CONTROL, 1);
  EXPECT_EQ(GetKeyState(VK_CONTROL), before);  // posted, not yet taken
  take();
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  PostMessage(w, WM_KEYDOWN, VK_CONTROL, 1 | (1 << 30));  // a repeat does not toggle again
  take();
  const int toggled = GetKeyState(VK_CONTROL) & 1;
  PostMessage(w, WM_KEYUP, VK_CONTROL, 0);
  take();
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 1, toggled);  // toggled stays: only "held" means held
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(256), 0);
  DestroyWindow(w);
}

TEST(ShellState, IconsAndScrollBars) {
  WindowClass wc;
  wc.proc = Quiet;
  wc.className = u"ScrollTest";
  RegisterClass(wc);
  HWND w = CreateWindowEx(0, u"ScrollTest", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  NOTIFYICONDATA nid;
  nid.hWnd = w;
  nid.uID = 257;
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));
  EXPECT_TRUE(NotifyIconShown(w, 257));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &nid));
  SCROLLINFO si;
  EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &si));
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 100;
  si.nPage = 20;
  si.nPos = 500;
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, false), 100);
  EXPECT_EQ(SetScrollInfo(w, 7, &si, false), 0);
  SCROLLINFO out;
  ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &out));
  EXPECT_EQ(out.nPage, 20u);
  EXPECT_EQ(out.nPos, 100);
  EXPECT_EQ(SetCursor(LoadCursor(nullptr, IDC_WAIT)), nullptr);
  EXPECT_EQ(SetCursor(nullptr), IDC_WAIT);
  DestroyWindow(w);
}

}  // namespace
