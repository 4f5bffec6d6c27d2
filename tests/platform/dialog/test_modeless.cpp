// Modeless dialogs driven by the caller's loop: a child dialog inside a frame, its keys through
// IsDialogMessage (tab stops, Enter, arrows the dialog itself wants, soft keys to its own bar),
// a procedure replaced through DWL_DLGPROC, its record gone with its window, and the templates
// that make none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

constexpr std::uint16_t kFirst = 301, kSecond = 302;
constexpr std::uint32_t kCmdLeft = 310, kCmdRight = 311;

struct Heard {
  std::vector<std::string> events;
  bool wantArrows = false;
  bool makeBar = false;
};
Heard gModeless;

std::vector<std::uint8_t> ChildTemplate(std::uint32_t style) {
  std::vector<DlgItemDesc> items;
  for (std::uint16_t id : {kFirst, kSecond}) {
    DlgItemDesc d;
    d.id = id;
    d.atom = 0x80;
    d.text = id == kFirst ? u"One" : u"Two";
    d.style = WS_VISIBLE | WS_TABSTOP;
    d.x = 4;
    d.y = std::int16_t(id == kFirst ? 4 : 30);
    d.cx = 100;
    d.cy = 20;
    items.push_back(d);
  }
  return DlgTemplateBuild(style, u"Inner", 0, 20, 200, 100, items);
}

std::intptr_t ModelessProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      gModeless.events.push_back("init " + std::to_string(lParam));
      if (gModeless.makeBar) SoftKeyBarCreate(dlg, {kCmdLeft, u"Open", nullptr}, {kCmdRight, u"Close", nullptr});
      return 1;
    case WM_COMMAND:
      gModeless.events.push_back("command " + std::to_string(wParam & 0xFFFF));
      return 1;
    case WM_KEYDOWN:
      gModeless.events.push_back("key " + std::to_string(wParam));
      return 1;
    case WM_GETDLGCODE:
      return gModeless.wantArrows ? DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS : 0;
    case WM_DESTROY:
      gModeless.events.push_back("destroy");
      return 0;
    default:
      return 0;
  }
}

std::intptr_t OtherProc(HWND, std::uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND) gModeless.events.push_back("other " + std::to_string(wParam & 0xFFFF));
  return message == WM_COMMAND;
}

LRESULT FrameProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

class Modeless : public ::testing::Test {
 protected:
  void SetUp() override {
    gModeless = Heard{};
    WindowClass wc;
    wc.proc = FrameProc;
    wc.className = u"ModelessFrame";
    RegisterClass(wc);
    frame_ = CreateWindowEx(0, wc.className, u"Frame", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(frame_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(frame_);
    UnregisterClass(u"ModelessFrame", nullptr);
  }
  // One key through the dialog keys, as the caller's loop passes it, then what it posted.
  void Key(HWND dialog, std::uint32_t vk) {
    for (std::uint32_t message : {WM_KEYDOWN, WM_KEYUP}) {
      Msg m;
      m.hwnd = GetFocus();
      m.message = message;
      m.wParam = vk;
      m.posted = true;
      EXPECT_TRUE(IsDialogMessage(dialog, &m));
    }
    for (Msg m; PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);)
      if (!IsDialogMessage(dialog, &m)) DispatchMessage(&m);
  }
  HWND Make(std::uint32_t style, HWND parent) {
    std::vector<std::uint8_t> t = ChildTemplate(style);
    return CreateDialogIndirectParam(nullptr, t.data(), t.size(), parent, ModelessProc, 42);
  }
  HWND frame_ = nullptr;
};

TEST_F(Modeless, ChildDialogRunsInTheCallersLoopAndEndsWithItsWindow) {
  HWND dialog = Make(WS_CHILD | WS_VISIBLE, frame_);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetParent(dialog), frame_);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(gModeless.events, std::vector<std::string>{"init 42"});
  // Made without a loop of its own: nothing counts it as an open modal dialog.
  EXPECT_EQ(OpenDialogCount(), 0);
  HWND first = GetDlgItem(dialog, kFirst), second = GetDlgItem(dialog, kSecond);
  EXPECT_EQ(GetFocus(), first);
  Key(dialog, VK_DOWN);
  EXPECT_EQ(GetFocus(), second);
  Key(dialog, VK_DOWN);
  EXPECT_EQ(GetFocus(), first);
  Key(dialog, VK_RETURN);
  EXPECT_EQ(gModeless.events.back(), "command 1");
  // A message of another window is not the dialog's.
  Msg other;
  other.hwnd = frame_;
  other.message = WM_KEYDOWN;
  other.wParam = VK_DOWN;
  EXPECT_FALSE(IsDialogMessage(dialog, &other));

  // Another procedure through DWL_DLGPROC takes the messages from then on.
  SetWindowLongPtr(dialog, DWL_DLGPROC, reinterpret_cast<std::intptr_t>(OtherProc));
  SendMessage(dialog, WM_COMMAND, 7, 0);
  EXPECT_EQ(gModeless.events.back(), "other 7");
  SetWindowLongPtr(dialog, DWL_DLGPROC, reinterpret_cast<std::intptr_t>(ModelessProc));

  // The window's close, when the procedure leaves it, is command 2; destroying ends the dialog.
  SendMessage(dialog, WM_CLOSE, 0, 0);
  Key(dialog, 0);
  EXPECT_EQ(gModeless.events.back(), "command 2");
  EXPECT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(gModeless.events.back(), "destroy");
  EXPECT_FALSE(IsWindow(dialog));
  Msg late;
  late.hwnd = dialog;
  late.message = WM_KEYDOWN;
  EXPECT_FALSE(IsDialogMessage(dialog, &late));
}

TEST_F(Modeless, TheDialogItselfTakesTheArrowsButEnterStaysItsCommand) {
  gModeless.wantArrows = true;
  HWND dialog = Make(WS_CHILD | WS_VISIBLE, frame_);
  ASSERT_NE(dialog, nullptr);
  SetFocus(dialog);
  EXPECT_EQ(SendMessage(dialog, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS);
  Key(dialog, VK_DOWN);
  EXPECT_EQ(GetFocus(), dialog);
  EXPECT_EQ(gModeless.events.back(), "key " + std::to_string(VK_DOWN));
  Key(dialog, VK_RETURN);
  EXPECT_EQ(gModeless.events.back(), "command 1");
  // Without the wish the arrows move to the tab stops.
  gModeless.wantArrows = false;
  Key(dialog, VK_DOWN);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kFirst));
  DestroyWindow(dialog);
}

TEST_F(Modeless, SoftKeysPressTheBarOfADialogInsideAFrameWithoutOne) {
  gModeless.makeBar = true;
  HWND dialog = Make(WS_CHILD | WS_VISIBLE, frame_);
  ASSERT_NE(dialog, nullptr);
  HWND bar = SHFindMenuBar(dialog);
  ASSERT_NE(bar, nullptr);
  Key(dialog, VK_F1);
  EXPECT_EQ(gModeless.events.back(), "command " + std::to_string(kCmdLeft));
  Key(dialog, VK_F2);
  EXPECT_EQ(gModeless.events.back(), "command " + std::to_string(kCmdRight));
  // A frame with a bar of its own keeps the soft keys: the dialog's bar is not pressed here.
  HWND frameBar = SoftKeyBarCreate(frame_, {900, u"Frame", nullptr}, {901, u"Keys", nullptr});
  ASSERT_NE(frameBar, nullptr);
  const std::size_t before = gModeless.events.size();
  Msg m;
  m.hwnd = GetFocus();
  m.message = WM_KEYDOWN;
  m.wParam = VK_F1;
  IsDialogMessage(dialog, &m);
  for (Msg p; PeekMessage(&p, nullptr, 0, 0, PM_REMOVE);) DispatchMessage(&p);
  for (std::size_t i = before; i < gModeless.events.size(); ++i)
    EXPECT_NE(gModeless.events[i], "command " + std::to_string(kCmdLeft));
  DestroyWindow(frameBar);
  DestroyWindow(dialog);
}

TEST_F(Modeless, TemplatesThatMakeNoDialog) {
  // A child needs its parent.
  EXPECT_EQ(Make(WS_CHILD | WS_VISIBLE, nullptr), nullptr);
  // Cut at every length, the template makes no dialog and no window is left.
  std::vector<std::uint8_t> t = ChildTemplate(WS_CHILD | WS_VISIBLE);
  for (std::size_t n = 0; n < t.size(); ++n)
    EXPECT_EQ(CreateDialogIndirectParam(nullptr, t.data(), n, frame_, ModelessProc, 0), nullptr) << n;
  EXPECT_EQ(GetWindow(frame_, GW_CHILD), nullptr);
  EXPECT_EQ(CreateDialogIndirectParam(nullptr, nullptr, 0, frame_, ModelessProc, 0), nullptr);
  // No library, or an id out of range.
  EXPECT_EQ(CreateDialogParam(nullptr, 208, frame_, ModelessProc, 0), nullptr);
  EXPECT_EQ(CreateDialogParam(nullptr, 0, frame_, ModelessProc, 0), nullptr);
  // Without WS_CHILD the dialog is a top-level window of its own, owned by the parent.
  HWND top = Make(WS_POPUP, frame_);
  ASSERT_NE(top, nullptr);
  EXPECT_FALSE(IsWindowVisible(top));
  EXPECT_FALSE(GetWindowLongPtr(top, GWL_STYLE) & WS_CHILD);
  DestroyWindow(top);
}

}  // namespace
