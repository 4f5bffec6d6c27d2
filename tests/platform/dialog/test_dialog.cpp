// The dialog manager under a key script: tab stops and a control that claims the arrows, Enter
// as command 1, a soft-key popup, the back key with and without its override, three nested
// dialogs ended at once, damaged templates, a message box on a worker thread while the UI
// thread keeps handling posted event records, and dialogs from a resource library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/listview.h"
#include "plat/menu.h"
#include "plat/resource.h"
#include "plat/softkey.h"
#include "plat/timer.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Plays scripted keys into dialogs, menus and message boxes, and checks what they heard, showed
// and returned. Scripted tests load their keys before they open the modal window, because its loop
// plays them and the opening call returns only once that window has ended. FormProc logs into the
// shared gHeard, while window dumps asked for by the script are read back with KeyScriptDumps and
// searched with Line and Focused. The later tests bring procedures and globals of their own for
// nesting, worker threads, resource libraries and message hooks.
struct Heard {
  std::vector<std::string> events;
  std::vector<std::string> dumps;
  // The result FormProc passes to EndDialog for IDOK; IDCANCEL gives 0, so a test can tell the two
  // endings apart.
  std::intptr_t endWith = 1;
};
Heard gHeard;

constexpr std::uint16_t kEdit = 101, kCheck = 102, kList = 103, kOkButton = 104, kLabel = 105;
constexpr std::uint32_t kCmdMenu = 200, kCmdOpen = 201, kCmdMore = 202, kCmdDeep = 203;

// Returns the part of the dump from the class name to the end of that line, or an empty string
// when the control is not there. The space after the id keeps a search for id 10 from matching
// "id=101".
std::string Line(const std::string& dump, const std::string& cls, int id) {
  std::string key = cls + " id=" + std::to_string(id) + " ";
  for (std::size_t at = 0; (at = dump.find(key, at)) != std::string::npos; ++at) {
    // A match must start the dump or follow a space or newline. Otherwise a class whose name
    // merely ends in cls would be taken for it.
    if (at == 0 || dump[at - 1] == ' ' || dump[at - 1] == '\n') {
      std::size_t end = dump.find('\n', at);
      // On a last line without a newline, end is npos, and substr then cuts the oversized length
      // to what is left.
      return dump.substr(at, end - at);
    }
  }
  return "";
}
// A control missing from the dump gives an empty line and so counts as not focused.
bool Focused(const std::string& dump, const std::string& cls, int id) {
  return Line(dump, cls, id).find(" focus") != std::string::npos;
}

// Builds the form that many of the tests share. The order of the add calls is the tab order: edit,
// check box, list, button. The label comes first but has no WS_TABSTOP, so the focus starts in the
// edit.
std::vector<std::uint8_t> FormTemplate() {
  std::vector<DlgItemDesc> items;
  auto add = [&](std::uint16_t id, std::uint16_t atom, const char16_t* cls, const char16_t* text, std::uint32_t style,
                 std::int16_t y) {
    DlgItemDesc d;
    d.id = id;
    d.atom = atom;
    // The label, edit and buttons are named by a predefined class atom. The list view has none, so
    // it passes atom 0 and its class name.
    if (cls) d.className = cls;
    d.text = text;
    d.style = style | WS_VISIBLE;
    d.x = 4;
    d.y = y;
    d.cx = 200;
    d.cy = 20;
    items.push_back(d);
  };
  add(kLabel, 0x82, nullptr, u"Name:", 0, 4);
  add(kEdit, 0x81, nullptr, u"abc", WS_TABSTOP | ES_AUTOHSCROLL, 26);
  add(kCheck, 0x80, nullptr, u"Remember", WS_TABSTOP | BS_AUTOCHECKBOX, 50);
  add(kList, 0, kListViewClass, u"", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL, 74);
  add(kOkButton, 0x80, nullptr, u"Go", WS_TABSTOP, 130);
  return DlgTemplateBuild(WS_POPUP | WS_CAPTION, u"Form", 0, 0, 240, 274, items);
}

// Logs what the form hears and returns 1 for messages it handles, 0 to leave the rest to the
// dialog manager. Other procedures in these tests call it first or last to add one change to its
// behaviour.
std::intptr_t FormProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      gHeard.events.push_back("init " + std::to_string(lParam));
      SHINITDLGINFO info{SHIDIM_FLAGS, dlg, SHIDIF_SIZEDLGFULLSCREEN};
      SHInitDialog(&info);
      HMENU sub = CreatePopupMenu();
      AppendMenu(sub, MF_STRING, kCmdDeep, u"Deep");
      HMENU popup = CreatePopupMenu();
      AppendMenu(popup, MF_STRING, kCmdOpen, u"&Open");
      AppendMenu(popup, MF_STRING | MF_GRAYED, kCmdMore, u"Greyed");
      AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
      // With MF_POPUP the id argument carries the submenu's handle, not a command. This row has
      // position 3, since the separator counts as a row.
      AppendMenu(popup, MF_POPUP, reinterpret_cast<std::uintptr_t>(sub), u"More");
      SoftKeyBarCreate(dlg, {std::uint32_t(IDOK), u"Done", nullptr}, {kCmdMenu, u"Menu", popup});
      // Puts the caret behind the third character of "abc" with nothing selected, so each back key
      // removes one character from the end instead of the whole text.
      SendDlgItemMessage(dlg, kEdit, EM_SETSEL, 3, 3);
      HWND list = GetDlgItem(dlg, kList);
      for (const char16_t* t : {u"one", u"two", u"three"}) {
        LVITEM it;
        it.mask = LVIF_TEXT;
        // 99 lies past the end of the list, so each item is appended and the rows stay in the
        // order one, two, three.
        it.iItem = 99;
        it.pszText = const_cast<char16_t*>(t);
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
      }
      return 1;
    }
    case WM_INITMENUPOPUP:
      gHeard.events.push_back("initmenupopup " + std::to_string(lParam));
      return 1;
    case WM_HOTKEY:
      gHeard.events.push_back("hotkey " + std::to_string(lParam));
      // Hands the key on to the focused control; without it an overridden back key would be logged
      // but would delete nothing in the edit.
      SHSendBackToFocusWindow(message, wParam, lParam);
      return 1;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (hdr->code == NM_RETURN) gHeard.events.push_back("nm_return");
      return 1;
    }
    case WM_COMMAND:
      // Lets through menu and soft-key commands and button clicks. Notifications with other codes,
      // such as an edit's change notices, would otherwise turn up in the event lists that tests
      // compare exactly.
      if (CommandCode(wParam) == 0 || CommandCode(wParam) == BN_CLICKED) {
        const int id = int(wParam & 0xFFFF);
        gHeard.events.push_back("command " + std::to_string(id));
        // Only these two ids end the form. Menu commands such as 203 are just logged, so a script
        // can go on after choosing one.
        if (id == IDOK || id == IDCANCEL) EndDialog(dlg, id == IDOK ? gHeard.endWith : 0);
      }
      return 1;
    default:
      return 0;
  }
}

class DialogRun : public ::testing::Test {
 protected:
  void SetUp() override { gHeard = Heard{}; }
  // Loads the script, runs the form with 77 as its init parameter and returns the dialog's result.
  // It also checks that the script was played to its end without an error. gHeard is reset in
  // SetUp and not here, so a second Run in one test would add to the first one's events.
  std::intptr_t Run(const std::string& script) {
    std::string error;
    EXPECT_EQ(KeyScriptLoad(script, &error), kKeyScriptOk) << error;
    std::vector<std::uint8_t> t = FormTemplate();
    std::intptr_t r = DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, FormProc, 77);
    EXPECT_FALSE(KeyScriptPending());
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    return r;
  }
};

TEST_F(DialogRun, UpAndDownMoveBetweenTabStopsUnlessTheControlClaimsThem) {
  EXPECT_EQ(Run("dump\nkey down\ndump\nkey down\ndump\nkey down\ndump\nkey up\nkey up\ndump\nkey return\n"), 1);
  std::vector<std::string> d = KeyScriptDumps();
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(gHeard.events.front(), "init 77");
  EXPECT_TRUE(Focused(d[0], "Edit", kEdit)) << d[0];
  EXPECT_TRUE(Focused(d[1], "Button", kCheck)) << d[1];
  EXPECT_TRUE(Focused(d[2], "SysListView32", kList)) << d[2];
  // The list view claims the arrows: Down selects within it, Up steps back inside it.
  EXPECT_TRUE(Focused(d[3], "SysListView32", kList)) << d[3];
  EXPECT_TRUE(Focused(d[4], "SysListView32", kList)) << d[4];
  // The list view does not claim Enter: the dialog takes it as command 1.
  EXPECT_EQ(gHeard.events.back(), "command 1");
  // The template's height of 274 becomes 20 to 294 on the screen, and the soft-key bar takes the
  // 26 rows below it, 294 to 320.
  EXPECT_NE(d[0].find("Dialog id=0 \"Form\" [0,20,240,294] visible"), std::string::npos) << d[0];
  EXPECT_NE(d[0].find("KivoSoftKeyBar id=0 \"\" [0,294,240,320] visible left=1:Done right=200:Menu(popup)"),
            std::string::npos)
      << d[0];
}

TEST_F(DialogRun, TabStopsWrapAndSkipDisabledControls) {
  struct Disabler {
    // Lets FormProc set up the form, then disables the check box. The script then goes Up from the
    // edit to the button, Down back to the edit, and Down past the check box to the list.
    static std::intptr_t Proc(HWND dlg, std::uint32_t m, WPARAM w, LPARAM l) {
      if (m == WM_INITDIALOG) {
        FormProc(dlg, m, w, l);
        EnableWindow(GetDlgItem(dlg, kCheck), false);
        return 1;
      }
      return FormProc(dlg, m, w, l);
    }
  };
  std::string error;
  ASSERT_EQ(KeyScriptLoad("key up\ndump\nkey down\ndump\nkey down\ndump\nkey return\n", &error), kKeyScriptOk);
  std::vector<std::uint8_t> t = FormTemplate();
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, Disabler::Proc, 0), 1);
  std::vector<std::string> d = KeyScriptDumps();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(Focused(d[0], "Button", kOkButton)) << d[0];  // up from the first wraps to the last
  EXPECT_TRUE(Focused(d[1], "Edit", kEdit)) << d[1];
  EXPECT_TRUE(Focused(d[2], "SysListView32", kList)) << d[2];  // the disabled check box is passed
}

TEST_F(DialogRun, SoftKeyPopupAsksItsOwnerFirstThenSendsTheCommand) {
  // F2 opens the popup, Down goes to "More" and Return opens its submenu, where Return sends 203
  // and closes the menu. The second F2 and Return send 201 from "Open", and F1 presses "Done",
  // which ends the form with 1.
  EXPECT_EQ(Run("key f2\ndump\nkey down\ndump\nkey return\ndump\nkey return\nkey f2\nkey return\n"
                "key f1\n"),
            1);
  std::vector<std::string> d = KeyScriptDumps();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_NE(d[0].find("rows=*&Open|Greyed(grey)|-|More>"), std::string::npos) << d[0];
  // Down passes the greyed item and the separator.
  EXPECT_NE(d[1].find("rows=&Open|Greyed(grey)|-|*More>"), std::string::npos) << d[1];
  EXPECT_NE(d[2].find("rows=*Deep"), std::string::npos) << d[2];
  // The number after initmenupopup is the popup's place in its parent: 0 for the one on the bar,
  // and 3 for "More", counted after Open, Greyed and the separator. Each such entry comes before
  // the command chosen from that popup.
  const std::vector<std::string> want = {"init 77",          "initmenupopup 0", "initmenupopup 3",
                                         "command 203",      "initmenupopup 0", "command 201",
                                         "command 1"};
  EXPECT_EQ(gHeard.events, want);
}

TEST_F(DialogRun, BackKeyWithoutOverrideDeletesInAnEditElseCancels) {
  // The edit has the focus: back deletes a character; on the check box back cancels.
  EXPECT_EQ(Run("key back\nkey back\ndump\nkey down\nkey back\n"), 0);
  std::vector<std::string> d = KeyScriptDumps();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(Line(d[0], "Edit", kEdit).find("\"a\""), std::string::npos) << d[0];
  EXPECT_EQ(gHeard.events.back(), "command 2");
}

TEST_F(DialogRun, OverriddenBackKeyComesAsHotKeyAndIsForwardedIntoTheEdit) {
  struct Overrider {
    static std::intptr_t Proc(HWND dlg, std::uint32_t m, WPARAM w, LPARAM l) {
      std::intptr_t r = FormProc(dlg, m, w, l);
      // This has to follow FormProc, which creates the bar that SHFindMenuBar looks up.
      if (m == WM_INITDIALOG) SendMessage(SHFindMenuBar(dlg), SHCMBM_OVERRIDEKEY, VK_TBACK, 0x30003);
      return r;
    }
  };
  std::string error;
  ASSERT_EQ(KeyScriptLoad("key back\ndump\nkey return\n", &error), kKeyScriptOk);
  std::vector<std::uint8_t> t = FormTemplate();
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, Overrider::Proc, 0), 1);
  std::vector<std::string> d = KeyScriptDumps();
  ASSERT_EQ(d.size(), 1u);
  // One scripted key arrives as two hot keys, the second with the 0x1000 bit added. Both are
  // forwarded to the edit, yet only one character goes: "abc" becomes "ab".
  const std::vector<std::string> want = {"init 0", "hotkey " + std::to_string(0x1B << 16),
                                         "hotkey " + std::to_string(0x1B << 16 | 0x1000), "command 1"};
  EXPECT_EQ(gHeard.events, want);
  EXPECT_NE(Line(d[0], "Edit", kEdit).find("\"ab\""), std::string::npos) << d[0];
}

// Three dialogs, each opening the next from its initialisation; the innermost ends all three,
// innermost first, and each loop hands back its own result.
std::vector<std::string> gNested;
// Keeps its level, 1 to 3, in DWL_USER and posts WM_USER + 1 to itself. The next dialog is opened
// when that message arrives, so the outer dialog's loop is already running when the inner one
// starts.
std::intptr_t NestedProc(HWND dlg, std::uint32_t message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtr(dlg, DWL_USER, lParam);
    PostMessage(dlg, WM_USER + 1, 0, 0);
    return 1;
  }
  if (message != WM_USER + 1) return 0;
  const std::intptr_t level = GetWindowLongPtr(dlg, DWL_USER);
  if (level < 3) {
    gNested.push_back("dump " + std::to_string(OpenDialogCount()));
    std::vector<std::uint8_t> t = DlgTemplateBuild(WS_POPUP, u"Level", 0, 0, 100, 100, {});
    // Blocks until the inner dialog has ended, so the line logged after it shows the state at that
    // time: this dialog has already been ended from inside and is hidden, though its procedure is
    // still running.
    std::intptr_t r = DialogBoxIndirectParam(nullptr, t.data(), t.size(), dlg, NestedProc, level + 1);
    gNested.push_back("level " + std::to_string(level + 1) + " gave " + std::to_string(r) +
                      (IsWindowVisible(dlg) ? " outer shown" : " outer hidden"));
    return 1;
  }
  gNested.push_back("dump " + std::to_string(OpenDialogCount()));
  // The owner chain leads from level 3 to level 2 and on to level 1. The direct owner must be
  // disabled while this dialog is open.
  HWND outer = GetWindow(dlg, GW_OWNER), outermost = GetWindow(outer, GW_OWNER);
  EXPECT_FALSE(IsWindowEnabled(outer));
  EndDialog(dlg, 30);
  // Ending an outer dialog does not cut off the loops inside it. They return from the inside out:
  // 30 goes to level 2, 20 to level 1, and 10 to the test.
  EndDialog(outer, 20);
  EndDialog(outermost, 10);
  return 1;
}

TEST(DialogNesting, ThreeNestedDialogsEndFromTheTopOutward) {
  gNested.clear();
  std::vector<std::uint8_t> t = DlgTemplateBuild(WS_POPUP, u"Level", 0, 0, 100, 100, {});
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, NestedProc, 1), 10);
  const std::vector<std::string> want = {"dump 1", "dump 2", "dump 3", "level 3 gave 30 outer hidden",
                                         "level 2 gave 20 outer hidden"};
  EXPECT_EQ(gNested, want);
  EXPECT_EQ(OpenDialogCount(), 0);
  EXPECT_EQ(FindWindow(kDialogClass, nullptr), nullptr);
}

// A form over a details page, as an editor with its second step: the page may end the form and
// go on until it ends itself, and a field of the form it puts the focus on keeps it.
struct TwoStep {
  // Chooses the case: true lets the page end the form before itself, false leaves the form to end
  // itself once the page has returned.
  bool endOuterFirst = false;
  std::vector<std::string> heard;
  HWND outer = nullptr;
  std::intptr_t innerResult = 0;
};
TwoStep gTwoStep;

// Works in two posted steps. The second message can arrive only if the page's own loop goes on
// after the first step has ended the form, which is what the test is after.
std::intptr_t TwoStepInnerProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    PostMessage(dlg, WM_USER + 1, 0, 0);
    return 1;
  }
  if (message == WM_USER + 1) {
    // The form's second field takes the focus, as after a failed check on it.
    SetFocus(GetDlgItem(gTwoStep.outer, kCheck));
    // The form's call returns 5 only later, after the page has ended and the form's procedure has
    // returned to its loop.
    if (gTwoStep.endOuterFirst) EndDialog(gTwoStep.outer, 5);
    PostMessage(dlg, WM_USER + 2, 0, 0);
    return 1;
  }
  if (message == WM_USER + 2) {
    // Still running: the form is marked and hidden but there, and its loop waits for this one.
    gTwoStep.heard.push_back(std::string("inner runs, outer ") + (IsWindow(gTwoStep.outer) ? "there" : "gone") +
                             (IsWindowVisible(gTwoStep.outer) ? " shown" : " hidden"));
    EndDialog(dlg, 7);
    return 1;
  }
  (void)wParam;
  return 0;
}

std::intptr_t TwoStepOuterProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    gTwoStep.outer = dlg;
    PostMessage(dlg, WM_USER + 1, 0, 0);
    return 1;
  }
  if (message == WM_USER + 1) {
    std::vector<std::uint8_t> t = DlgTemplateBuild(WS_POPUP, u"Page", 0, 0, 100, 100, {});
    gTwoStep.innerResult = DialogBoxIndirectParam(nullptr, t.data(), t.size(), dlg, TwoStepInnerProc, 0);
    // Closing the page must not move the focus away from the check box it was put on, neither when
    // the form is ending nor when it stays open.
    gTwoStep.heard.push_back(std::string("back in outer, focus ") +
                             (GetFocus() == GetDlgItem(dlg, kCheck) ? "on the field" : "elsewhere"));
    // In the other case the page has already ended the form with 5, and the test expects that
    // value back, not 6.
    if (!gTwoStep.endOuterFirst) EndDialog(dlg, 6);
    return 1;
  }
  (void)wParam;
  return 0;
}

TEST(DialogNesting, AnInnerDialogEndsItsOwnerAndGoesOnUntilItEndsItself) {
  RegisterControlClasses();
  std::vector<std::uint8_t> form = FormTemplate();
  struct Case {
    bool endOuterFirst;
    std::intptr_t outerResult;
    const char* innerSaw;
  } cases[] = {{true, 5, "inner runs, outer there hidden"}, {false, 6, "inner runs, outer there shown"}};
  for (const Case& c : cases) {
    // Clears the log, the window handle and the inner result, so that nothing from the first case
    // can satisfy the second.
    gTwoStep = TwoStep{};
    gTwoStep.endOuterFirst = c.endOuterFirst;
    EXPECT_EQ(DialogBoxIndirectParam(nullptr, form.data(), form.size(), nullptr, TwoStepOuterProc, 0), c.outerResult);
    EXPECT_EQ(gTwoStep.innerResult, 7);
    const std::vector<std::string> want = {c.innerSaw, "back in outer, focus on the field"};
    EXPECT_EQ(gTwoStep.heard, want);
    EXPECT_EQ(OpenDialogCount(), 0);
    EXPECT_EQ(FindWindow(kDialogClass, nullptr), nullptr);
  }
}

TEST(DialogDump, APasswordEditIsDumpedAsItShows) {
  RegisterControlClasses();
  HWND edit = CreateWindowEx(0, kEditClass, u"s3cret", WS_VISIBLE | ES_PASSWORD, 0, 0, 100, 20, nullptr, 0, nullptr,
                             nullptr);
  ASSERT_NE(edit, nullptr);
  const std::string dump = DumpWindowTree();
  EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
  // The text has six characters and must appear as six asterisks. The window was created with id 0
  // and no parent, hence the 0 in the search.
  EXPECT_NE(Line(dump, "Edit", 0).find("\"******\""), std::string::npos) << dump;
  DestroyWindow(edit);
}

TEST(DialogTemplates, DamagedOrForeignTemplatesMakeNoDialog) {
  std::vector<std::uint8_t> good = FormTemplate();
  ASSERT_TRUE(DlgTemplateWellFormed(good.data(), good.size()));
  // Cut at every byte: never a dialog, never a read past the end.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // Each cut gets a vector of exactly n bytes, so the full template's remaining bytes do not lie
    // behind it. The first round passes a size of 0.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
    EXPECT_EQ(DialogBoxIndirectParam(nullptr, cut.data(), cut.size(), nullptr, FormProc, 0), kDialogFailed) << n;
  }
  // These two templates are built in the usual way and fail because of the control they ask for:
  // one names its class by text, the other by the combo box atom 0x85.
  DlgItemDesc tree;
  tree.className = u"SysTreeView32";
  DlgItemDesc combo;
  combo.atom = 0x85;
  for (const DlgItemDesc& d : {tree, combo}) {
    std::vector<std::uint8_t> t = DlgTemplateBuild(WS_POPUP, u"x", 0, 0, 10, 10, {d});
    EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, FormProc, 0), kDialogFailed);
  }
  // An item count that lies about the items that follow.
  std::vector<std::uint8_t> lying = good;
  // Byte 8 follows two four-byte style fields and is the low byte of the item count, so the count
  // goes from 5 to 255 while five items follow.
  lying[8] = 0xFF;
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, lying.data(), lying.size(), nullptr, FormProc, 0), kDialogFailed);
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, nullptr, 0, nullptr, FormProc, 0), kDialogFailed);
  EXPECT_EQ(FindWindow(kDialogClass, nullptr), nullptr);
}

// The UI thread keeps taking posted records (message 1124 to a queue window) while a worker
// thread runs a Yes/No box to its end.
constexpr std::uint32_t kEventMessage = 1124;
std::atomic<int> gRecords{0};
// Counts the records that reach the window through normal dispatch. The hook test below uses it
// the other way round and expects the count to stay 0.
LRESULT QueueProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == kEventMessage) {
    ++gRecords;
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(DialogMessageBox, WorkerThreadBoxWhileTheUiThreadHandlesRecords) {
  WindowClass wc;
  wc.proc = QueueProc;
  wc.className = u"DialogTestQueue";
  RegisterClass(wc);
  HWND queue = CreateWindowEx(0, u"DialogTestQueue", u"", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(queue, nullptr);
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  std::string dump;
  // The script is loaded on the thread that opens the box. Its F2 presses the right soft key,
  // which is No. answer and dump are written before done is set, and dump is read only after the
  // join.
  std::thread worker([&] {
    std::string error;
    KeyScriptLoad("dump\nkey down\nkey f2\n", &error);
    answer = MessageBox(nullptr, u"Keep the page?", u"Question", MB_YESNO | MB_ICONQUESTION);
    if (!KeyScriptDumps().empty()) dump = KeyScriptDumps()[0];
    done = true;
    PostMessage(queue, WM_NULL, 0, 0);
  });
  int posted = 0;
  while (!done) {
    // Posts one record per round, at most 50, so they are spread over the time the box is open.
    // posted keeps the real number, which is smaller if the box ends early.
    if (posted < 50) PostMessage(queue, kEventMessage, 0, 0), ++posted;
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    std::this_thread::yield();
  }
  // Records may still be queued when done turns true. The queue is drained once more after the
  // join, or gRecords could fall short of posted.
  worker.join();
  Msg m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(gRecords, posted);
  EXPECT_NE(dump.find("Dialog id=0 \"Question\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Keep the page?\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("left=6:Yes right=7:No"), std::string::npos) << dump;
  DestroyWindow(queue);
}

TEST(DialogMessageBox, EnterAndBackGiveTheBoxesTheirAnswers) {
  // Return and F1 give the first answer. Back gives IDNO on a Yes/No box, which has no Cancel, and
  // IDOK on a box with OK alone.
  struct Case {
    std::uint32_t type;
    const char* script;
    int want;
  } cases[] = {
      {MB_OK | MB_ICONEXCLAMATION, "key return\n", IDOK},
      {MB_OK, "key back\n", IDOK},
      {MB_YESNO, "key return\n", IDYES},
      {MB_YESNO | MB_ICONHAND, "key back\n", IDNO},
      {MB_YESNO | MB_ICONASTERISK, "key f1\n", IDYES},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_EQ(KeyScriptLoad(c.script, &error), kKeyScriptOk);
    EXPECT_EQ(MessageBox(nullptr, u"text", u"caption", c.type), c.want) << c.script;
  }
}

// Over a main window that has the focus and a bar of its own, the soft keys, Return and Back
// answer the box or dialog on top: the owner's bar is never pressed.
std::atomic<int> gOwnerCommands{0};
std::intptr_t OwnerProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) ++gOwnerCommands;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(DialogMessageBox, KeysAnswerTheBoxNotTheOwnersBar) {
  WindowClass wc;
  wc.proc = OwnerProc;
  wc.className = u"DialogTestOwner";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"DialogTestOwner", u"main", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  // Commands 900 and 901 would reach OwnerProc if a key went to the owner's bar. The focus is put
  // on the main window as well, so a key sent by focus alone would end up there.
  ASSERT_NE(SoftKeyBarCreate(main, {900, u"Go", nullptr}, {901, u"Menu", nullptr}), nullptr);
  SetFocus(main);
  gOwnerCommands = 0;
  struct Case {
    std::uint32_t type;
    const char* script;
    int want;
  } cases[] = {
      {MB_OK, "key f1\n", IDOK},
      {MB_OK, "key return\n", IDOK},
      {MB_OK, "key back\n", IDOK},
      {MB_YESNO, "key f2\n", IDNO},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_EQ(KeyScriptLoad(c.script, &error), kKeyScriptOk);
    EXPECT_EQ(MessageBox(main, u"text", u"caption", c.type), c.want) << c.script;
    EXPECT_FALSE(KeyScriptPending()) << c.script;
  }
  // A dialog whose focus sits in a control: F1 presses the dialog's own bar.
  struct WithBar {
    // Answers only its own "Done" key, with 42, a value neither FormProc nor a message box gives.
    // The form's edit has the focus, so F1 has to find the bar through the dialog.
    static std::intptr_t Proc(HWND dlg, std::uint32_t m, WPARAM w, LPARAM) {
      if (m == WM_INITDIALOG) SoftKeyBarCreate(dlg, {std::uint32_t(IDOK), u"Done", nullptr}, {});
      if (m == WM_COMMAND && (w & 0xFFFF) == IDOK) EndDialog(dlg, 42);
      return m == WM_INITDIALOG ? 1 : 0;
    }
  };
  std::string error;
  ASSERT_EQ(KeyScriptLoad("key f1\n", &error), kKeyScriptOk);
  std::vector<std::uint8_t> t = FormTemplate();
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), main, WithBar::Proc, 0), 42);
  EXPECT_EQ(gOwnerCommands.load(), 0);
  DestroyWindow(main);
}

TEST(DialogKeyScript, BadLinesAndTimedOutWaitsFailTheRun) {
  std::string error;
  // Covers missing arguments, an unknown key or verb, a repeat count of 0, negative times, and
  // extra words after a complete line.
  for (const char* bad : {"key\n", "key nosuchkey\n", "key up 0\n", "wait -1\n", "png\n", "jump\n", "key up 2 x\n",
                          "sleep\n", "sleep -5\n", "sleep 10 x\n"})
    EXPECT_EQ(KeyScriptLoad(bad, &error), kKeyScriptErrLine) << bad;
  // Comment and blank lines are skipped, and a key may be given by its code in hex with a repeat
  // count.
  EXPECT_EQ(KeyScriptLoad("# comment\n\nkey 0x41 3\n", &error), kKeyScriptOk) << error;
  // A probe that never reports idle makes the wait time out; the dialog still ends by its key.
  KeyScriptSetIdleProbe([](void*) { return false; }, nullptr);
  ASSERT_EQ(KeyScriptLoad("wait 20\nkey return\n", &error), kKeyScriptOk);
  std::vector<std::uint8_t> t = FormTemplate();
  // Ender has no case for WM_COMMAND, so the result 5 can come only from its 200 ms timer. That
  // leaves the wait time to run out while the dialog is open.
  struct Ender {
    static std::intptr_t Proc(HWND dlg, std::uint32_t m, WPARAM w, LPARAM l) {
      if (m == WM_INITDIALOG) SetTimer(dlg, 1, 200, nullptr);
      if (m == WM_TIMER) EndDialog(dlg, 5);
      return m == WM_INITDIALOG ? 1 : 0;
    }
  };
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, Ender::Proc, 0), 5);
  // The probe is shared state; left in place, it would make waits in later scripts time out too.
  KeyScriptSetIdleProbe(nullptr, nullptr);
  EXPECT_EQ(KeyScriptStatus(), kKeyScriptErrTimeout);
}

// A sleep holds the script for real time while the loop goes on: the timers of the program
// keep firing, and the key after it comes only once the time has passed.
TEST(DialogKeyScript, SleepLetsTheProgramRunBeforeTheNextStep) {
  // Static, so that the timer callback, a lambda without captures, can reach it. It is set to 0
  // below because a static keeps its value when the test is repeated.
  static std::atomic<int> ticks{0};
  ticks = 0;
  std::string error;
  ASSERT_EQ(KeyScriptLoad("sleep 300\nkey return\n", &error), kKeyScriptOk) << error;
  const std::uintptr_t timer =
      SetTimer(nullptr, 0, 20, [](HWND, std::uint32_t, std::uintptr_t, std::uint32_t) { ++ticks; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MessageBox(nullptr, u"text", u"caption", MB_OK), IDOK);
  const auto waited = std::chrono::steady_clock::now() - start;
  KillTimer(nullptr, timer);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  // A 20 ms timer could fire about 15 times in 300 ms. Asking for 3 leaves room for a slow machine
  // and still proves that the timers ran during the sleep.
  EXPECT_GE(ticks.load(), 3);
  EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
  EXPECT_FALSE(KeyScriptPending());
}

TEST(DialogResources, MenuBarsStringsAndDialogsFromTheLibrary) {
  // KIVO_DEVICE must be set before this test runs, since a path cannot be built from the null that
  // getenv returns for a missing variable.
  fs::path dir = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  fs::create_directories(dir);
  std::vector<ResMenuItem> bar(2);
  bar[0] = {1, 0, u"OK", {}};
  bar[1] = {300, MF_POPUP, u"Menu", {{301, 0, u"First", {}}, {0, MF_POPUP, u"Sub", {{302, MF_GRAYED, u"Deep", {}}}}}};
  std::vector<std::uint8_t> tpl = FormTemplate();
  std::u16string s = u"Hello";
  std::vector<std::uint8_t> str;
  // Stores each character low byte first, so "H" becomes 0x48 0x00. No terminator is written: the
  // 10 bytes give the length of 5 that LoadString returns.
  for (char16_t c : s) str.push_back(std::uint8_t(c)), str.push_back(0);
  ASSERT_EQ(ResLibraryWrite((dir / "dlg.dll").string(),
                            {{RT_MENUBAR, 50, ResMenuBarPayload(bar)}, {RT_DIALOG, 60, tpl}, {RT_STRING, 70, str}}),
            0);
  HMODULE m = LoadLibrary(u"dlg.dll");
  ASSERT_NE(m, nullptr);
  char16_t buf[8];
  EXPECT_EQ(LoadString(m, 70, buf, 8), 5);
  EXPECT_EQ(std::u16string(buf), u"Hello");
  // A buffer of 3 holds two characters and the terminator, and the result counts the two
  // characters copied, not the full length.
  EXPECT_EQ(LoadString(m, 70, buf, 3), 2);  // cut to fit, terminated
  EXPECT_EQ(std::u16string(buf), u"He");
  EXPECT_EQ(LoadString(m, 71, buf, 8), 0);

  struct Proc {
    // A local class cannot have a static data member, so the module handle lives in a function's
    // static variable, where the dialog procedure can reach it.
    static HMODULE& Module() {
      static HMODULE mod;
      return mod;
    }
    static std::intptr_t Run(HWND dlg, std::uint32_t msg, WPARAM w, LPARAM l) {
      if (msg == WM_INITDIALOG) {
        SHMENUBARINFO info;
        info.hwndParent = dlg;
        info.dwFlags = SHCMBF_HMENU;
        info.nToolBarId = 50;
        info.hInstRes = Module();
        EXPECT_TRUE(SHCreateMenuBar(&info));
        HMENU popup = reinterpret_cast<HMENU>(SendMessage(info.hwndMB, SHCMBM_GETSUBMENU, 0, 300));
        // Counts the popup's own rows, First and Sub. The lookup by command below goes deeper and
        // finds 302 inside Sub.
        EXPECT_EQ(GetMenuItemCount(popup), 2);
        EXPECT_EQ(GetMenuState(popup, 302, MF_BYCOMMAND), MF_GRAYED);
        // The library has a menu bar 50 but no 51, so the second call must fail.
        info.nToolBarId = 51;
        EXPECT_FALSE(SHCreateMenuBar(&info));
        return 1;
      }
      if (msg == WM_COMMAND && CommandCode(w) == 0 && (w & 0xFFFF) >= 300) {
        EndDialog(dlg, std::intptr_t(w & 0xFFFF));
        return 1;
      }
      return 0;
    }
  };
  Proc::Module() = m;
  std::string error;
  ASSERT_EQ(KeyScriptLoad("key f2\nkey return\n", &error), kKeyScriptOk);
  EXPECT_EQ(DialogBoxParam(m, 60, nullptr, Proc::Run, 0), 301);
  EXPECT_EQ(DialogBoxParam(m, 61, nullptr, Proc::Run, 0), kDialogFailed);
  FreeLibrary(m);

  // A damaged entry of any of the new kinds keeps the whole library from loading.
  std::vector<std::uint8_t> badBar = ResMenuBarPayload(bar);
  badBar.pop_back();
  // Three popups inside one another, a, b and c, around the item d. The bar that loaded above has
  // two, Menu and Sub, so this entry is refused for its depth.
  std::vector<std::uint8_t> deep = ResMenuBarPayload(
      {{1, MF_POPUP, u"a", {{0, MF_POPUP, u"b", {{0, MF_POPUP, u"c", {{5, 0, u"d", {}}}}}}}}});
  // One byte is half a UTF-16 unit, so it cannot be a string entry.
  std::vector<std::uint8_t> oddString = {0x41};
  std::vector<std::uint8_t> cutTemplate(tpl.begin(), tpl.end() - 3);
  const std::vector<ResEntry> damaged[] = {{{RT_MENUBAR, 1, badBar}},
                                           {{RT_MENUBAR, 1, deep}},
                                           {{RT_STRING, 1, oddString}},
                                           {{RT_DIALOG, 1, cutTemplate}}};
  for (const auto& entries : damaged) {
    ASSERT_EQ(ResLibraryWrite((dir / "bad.dll").string(), entries), 0);
    EXPECT_EQ(LoadLibrary(u"bad.dll"), nullptr);
  }
}

}  // namespace

namespace {

// Records posted while a dialog runs on the UI thread reach the pre-dispatch hook from inside the
// dialog's loop (and the popup's), in order; the queue window's procedure never sees them.
std::vector<int> gHooked;
// Returning true claims the message, so it is not dispatched to the window. That is why the test
// expects gRecords to stay 0.
bool Hook(void*, const plat::Msg& m) {
  gHooked.push_back(int(m.wParam));
  return true;
}

std::intptr_t PostingProc(plat::HWND dlg, std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
  using namespace plat;
  if (message == WM_INITDIALOG) {
    HMENU popup = CreatePopupMenu();
    AppendMenu(popup, MF_STRING, 5, u"Five");
    SoftKeyBarCreate(dlg, {1, u"OK", nullptr}, {4, u"Menu", popup});
    HWND queue = reinterpret_cast<HWND>(l);
    // The queue window arrives as the init parameter and is kept here, because the later
    // WM_INITMENUPOPUP needs it and its own parameters do not carry it.
    SetWindowLongPtr(dlg, DWL_USER, l);
    PostMessage(queue, kEventMessage, 1, 0);
    PostMessage(queue, kEventMessage, 2, 0);
    return 1;
  }
  if (message == WM_INITMENUPOPUP) {
    // Posted as the popup opens, so this record is waiting when the menu's loop starts, whereas 1
    // and 2 were posted before the dialog's loop.
    PostMessage(reinterpret_cast<HWND>(GetWindowLongPtr(dlg, DWL_USER)), kEventMessage, 3, 0);
    return 1;
  }
  if (message == WM_COMMAND && CommandCode(w) == 0) EndDialog(dlg, std::intptr_t(w & 0xFFFF));
  return 0;
}

// A program's modal filter sees the keys of a dialog's loop and of a menu's before they do
// (a quit key works wherever the user is); EndMenu ends a menu's loop from inside it.
TEST(DialogLoops, ModalFilterSeesKeysAndEndMenuEndsTheMenu) {
  static std::vector<std::uint32_t> filtered;
  static std::uint32_t chosen = 99;
  static int dialogKeys = 0;
  filtered.clear();
  dialogKeys = 0;
  SetModalFilter([](const Msg& m) {
    // Claims only the press of Q, key code 81 in the scripts; everything else passes on. Because
    // it returns true for Q, dialogKeys must stay 0.
    if (m.message != WM_KEYDOWN || m.wParam != 'Q') return false;
    filtered.push_back(GetOpenPopupWindow() ? 2u : 1u);  // 2: inside the menu
    return true;
  });
  struct Proc {
    static std::intptr_t Run(HWND dlg, std::uint32_t m, WPARAM w, LPARAM) {
      if (m == WM_INITDIALOG) SetTimer(dlg, 1, 10, nullptr);
      if (m == WM_KEYDOWN && w == 'Q') ++dialogKeys;
      // Timer 1 polls until the first script has been played, so the first Q is seen in the
      // dialog's loop before the menu opens.
      if (m == WM_TIMER && w == 1 && KeyScriptPending() == false) {
        // Stopped before the menu opens, because the menu's loop also delivers timers and a
        // further tick could open a second menu from inside the first.
        KillTimer(dlg, 1);
        HMENU menu = CreatePopupMenu();
        AppendMenu(menu, MF_STRING, 7, u"Item");
        SetTimer(dlg, 2, 50, nullptr);
        std::string error;
        KeyScriptLoad("key 81\n", &error);
        chosen = TrackPopupMenu(menu, dlg, Rect{0, 100, 100, 120});
        DestroyMenu(menu);
        EndDialog(dlg, 3);
      }
      // Runs inside TrackPopupMenu's loop and waits until the filter has logged a 2, so the menu
      // is closed only after it has had its Q. TrackPopupMenu then returns 0, which replaces the
      // 99 in chosen.
      if (m == WM_TIMER && w == 2 && !filtered.empty() && filtered.back() == 2) {
        KillTimer(dlg, 2);
        EndMenu();
      }
      return m == WM_INITDIALOG ? 1 : 0;
    }
  };
  std::string error;
  ASSERT_EQ(KeyScriptLoad("key 81\n", &error), kKeyScriptOk);
  std::vector<std::uint8_t> t = FormTemplate();
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, Proc::Run, 0), 3);
  SetModalFilter(nullptr);
  EXPECT_EQ(filtered, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(dialogKeys, 0);
  EXPECT_EQ(chosen, 0u) << "the menu ended by EndMenu chose nothing";
  EXPECT_EQ(GetOpenPopupWindow(), nullptr);
}

TEST(DialogHook, PostedRecordsPassTheHookInsideDialogAndMenuLoops) {
  using namespace plat;
  // The worker thread test above leaves its count in gRecords, so it is cleared before the check
  // for 0.
  gRecords = 0;
  gHooked.clear();
  WindowClass wc;
  wc.proc = QueueProc;
  wc.className = u"DialogHookQueue";
  RegisterClass(wc);
  HWND queue = CreateWindowEx(0, u"DialogHookQueue", u"", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
  SetPreDispatchHook(kEventMessage, u"DialogHookQueue", Hook, nullptr);
  std::string error;
  ASSERT_EQ(KeyScriptLoad("key f2\nkey return\n", &error), kKeyScriptOk);
  std::vector<std::uint8_t> t = DlgTemplateBuild(WS_POPUP, u"Hook", 0, 0, 100, 100, {});
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, PostingProc, reinterpret_cast<LPARAM>(queue)), 5);
  // The hook is shared state and is removed before the queue window is destroyed.
  SetPreDispatchHook(0, nullptr, nullptr, nullptr);
  EXPECT_EQ(gHooked, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gRecords, 0);
  DestroyWindow(queue);
}

}  // namespace
