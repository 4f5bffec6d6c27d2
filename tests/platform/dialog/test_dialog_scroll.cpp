// Dialogs taller than the screen: with WS_VSCROLL the controls scroll so that the focused one
// shows and the bar appears; without it nothing moves; a layout of the dialog's own while
// scrolled starts the scrolling afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

constexpr int kFields = 10, kFirstId = 100, kFieldHeight = 40, kStep = 44;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The screen rectangle of a control in a dump line: "Edit id=N "..." [l,t,r,b] ...".
Box RectOf(const std::string& dump, int id) {
  const std::string key = "Edit id=" + std::to_string(id) + " ";
  std::size_t at = dump.find(key);
  Box b;
  if (at == std::string::npos) return b;
  at = dump.find('[', at);
  std::sscanf(dump.c_str() + at, "[%d,%d,%d,%d]", &b.left, &b.top, &b.right, &b.bottom);
  return b;
}
int FocusedId(const std::string& dump) {
  for (int i = 0; i < kFields; ++i) {
    const std::string key = "Edit id=" + std::to_string(kFirstId + i) + " ";
    std::size_t at = dump.find(key);
    if (at != std::string::npos && dump.substr(at, dump.find('\n', at) - at).find(" focus") != std::string::npos)
      return kFirstId + i;
  }
  return -1;
}

int gClientWidth = 0;
std::intptr_t ScrollProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SHINITDLGINFO info{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN};
      SHInitDialog(&info);
      SoftKeyBarCreate(dlg, {std::uint32_t(IDOK), u"Done", nullptr}, {std::uint32_t(IDCANCEL), u"Lay out", nullptr});
      return 1;
    }
    case WM_COMMAND:
      if ((wParam & 0xFFFF) == IDOK) {
        Rect rc;
        GetClientRect(dlg, &rc);
        gClientWidth = rc.right;
        EndDialog(dlg, 1);
      }
      if ((wParam & 0xFFFF) == IDCANCEL)  // the dialog's own layout, in unscrolled places
        for (int i = 0; i < kFields; ++i)
          MoveWindow(GetDlgItem(dlg, kFirstId + i), 4, 4 + kStep * i, 200, kFieldHeight, true);
      return 1;
    default:
      return 0;
  }
}

std::vector<std::string> RunScrolling(std::uint32_t dialogStyle, const std::string& script) {
  std::vector<DlgItemDesc> items;
  for (int i = 0; i < kFields; ++i) {
    DlgItemDesc d;
    d.id = std::uint16_t(kFirstId + i);
    d.atom = 0x81;
    d.text = u"field " + std::u16string(1, char16_t(u'0' + i));
    d.style = WS_VISIBLE | WS_TABSTOP | WS_BORDER;
    d.x = 4;
    d.y = std::int16_t(4 + kStep * i);
    d.cx = 200;
    d.cy = kFieldHeight;
    items.push_back(d);
  }
  std::vector<std::uint8_t> t = DlgTemplateBuild(WS_POPUP | WS_CAPTION | dialogStyle, u"Scroll", 0, 0, 240, 274, items);
  std::string error;
  EXPECT_EQ(KeyScriptLoad(script, &error), kKeyScriptOk) << error;
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, ScrollProc, 0), 1);
  EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
  return KeyScriptDumps();
}

std::string Walk(int downs, int ups) {
  std::string s = "dump\n";
  for (int i = 0; i < downs; ++i) s += "key down\ndump\n";
  for (int i = 0; i < ups; ++i) s += "key up\ndump\n";
  return s + "key f1\n";
}

TEST(DialogScroll, TheFocusedControlStaysOnTheScreenBothWays) {
  gClientWidth = 0;
  const std::vector<std::string> d = RunScrolling(WS_VSCROLL, Walk(kFields - 1, kFields - 1));
  ASSERT_EQ(d.size(), std::size_t(2 * kFields - 1));
  // The dialog lies below the title strip and above the soft-key bar: [0,20] to [240,294].
  const int top = 20, bottom = 294;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const int want = kFirstId + (i < kFields ? int(i) : int(2 * kFields - 2 - i));
    ASSERT_EQ(FocusedId(d[i]), want) << d[i];
    const Box b = RectOf(d[i], want);
    EXPECT_GE(b.top, top) << i << "\n" << d[i];
    EXPECT_LE(b.bottom, bottom) << i << "\n" << d[i];
  }
  // At the end of the walk down the last field sits at the bottom; back up, the first at its place.
  EXPECT_EQ(RectOf(d[kFields - 1], kFirstId + kFields - 1).bottom, bottom - 4);
  EXPECT_EQ(RectOf(d.back(), kFirstId).top, top + 4);
  EXPECT_EQ(gClientWidth, 240 - GetSystemMetrics(SM_CXVSCROLL));  // the bar shows
}

TEST(DialogScroll, WithoutTheStyleNothingMovesAndNoBarShows) {
  gClientWidth = 0;
  const std::vector<std::string> d = RunScrolling(0, Walk(kFields - 1, 0));
  ASSERT_EQ(d.size(), std::size_t(kFields));
  EXPECT_EQ(RectOf(d.back(), kFirstId + kFields - 1).top, 20 + 4 + kStep * (kFields - 1));  // below the screen
  EXPECT_EQ(gClientWidth, 240);
}

TEST(DialogScroll, ALayoutOfTheDialogsOwnWhileScrolledStartsAfresh) {
  // Down to the last field, the dialog lays its fields out again (unscrolled), then up to the first.
  std::string script = "";
  for (int i = 0; i < kFields - 1; ++i) script += "key down\n";
  script += "key f2\ndump\n";
  for (int i = 0; i < kFields - 1; ++i) script += "key up\n";
  script += "dump\nkey f1\n";
  const std::vector<std::string> d = RunScrolling(WS_VSCROLL, script);
  ASSERT_EQ(d.size(), 2u);
  // The focused last field is brought back into view after the layout ...
  EXPECT_EQ(RectOf(d[0], kFirstId + kFields - 1).bottom, 294 - 4) << d[0];
  // ... and the first comes back to its own place, not below it.
  EXPECT_EQ(RectOf(d[1], kFirstId).top, 20 + 4) << d[1];
}

}  // namespace
