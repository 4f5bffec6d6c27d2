// The shell's dialog helpers: tables of the text checks and address rules, the "&File" extent,
// the file list's selected path, the soft-key item helpers, and the back-key rule and refocusing
// inside a real dialog run by a key script.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_dlgtpl.h"
#include "app_services.h"
#include "app_text.h"
#include "plat/keyscript.h"
#include "plat/listview.h"
#include "plat/registry.h"
#include "plat/screen.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Runs the dialog helpers against tables of input, real windows and a modal dialog. Tests on the
// fixture use a small resource library written to the device's Windows folder and set as the
// shell's, which gives them their strings and menu bar. A key script is loaded before anything
// modal opens, because that call returns only once the script's keys have closed it; the tests
// then read the dumps the script took. The back-key tests also compare gHeard, the messages
// BackProc saw in order.
constexpr std::uint32_t kBarId = 500;
constexpr std::uint32_t kCmdSave = 501, kCmdMenu = 502, kCmdItemA = 503, kCmdItemB = 504;

// A resource library with the address strings and one menu bar, set as the shell's.
class DlgHelpersLibrary : public ::testing::Test {
 protected:
  // The library is written first, then loaded by its bare name, then set as the shell's. TearDown
  // runs even when an ASSERT here fails, possibly with module_ still null. KIVO_DEVICE has to be
  // set, since a path can't be made from a null pointer.
  void SetUp() override {
    fs::path dir = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
    fs::create_directories(dir);
    // Writes each UTF-16 unit low byte first, so u"E" becomes 45 00 in hex. No length or
    // terminator is added.
    auto str = [](const std::u16string& s) {
      std::vector<std::uint8_t> b;
      for (char16_t c : s) b.push_back(std::uint8_t(c)), b.push_back(std::uint8_t(c >> 8));
      return b;
    };
    // Order decides the side: the first entry becomes the left soft key, the second the right one
    // with its popup of two commands.
    std::vector<ResMenuItem> bar = {{kCmdSave, 0, u"Save", {}},
                                    {kCmdMenu, MF_POPUP, u"Menu", {{kCmdItemA, 0, u"A", {}}, {kCmdItemB, 0, u"B", {}}}}};
    ASSERT_EQ(ResLibraryWrite((dir / "KIVORes.dll").string(),
                              {{RT_STRING, 40129, str(u"Enter a web address.")},
                               {RT_STRING, 40130, str(u"Address")},
                               {RT_MENUBAR, kBarId, ResMenuBarPayload(bar)}}),
              0);
    module_ = LoadLibrary(u"KIVORes.dll");
    ASSERT_NE(module_, nullptr);
    App_SetResourceModule(module_);
  }
  void TearDown() override {
    // The shell lets go of the module before it is freed, so it never holds a handle to an
    // unloaded library.
    App_SetResourceModule(nullptr);
    FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST(DlgHelpersText, DottedAddressesAreNormalisedOrRefused) {
  struct {
    const char* in;
    int ok;
    const char* out;
  } cases[] = {
      {"010.001.000.009", 1, "10.1.0.9"}, {"10.0.0.1", 1, "10.0.0.1"}, {"1..2.3", 1, "1.0.2.3"},
      {"0.1.2.3", 0, nullptr},            {"1.2.3", 0, nullptr},       {"256.1.1.1", 0, nullptr},
      {"1.2.3.4.5", 0, nullptr},          {"1234.1.1.1", 0, nullptr},  {"a.1.1.1", 0, nullptr},
      {"1.2.3.4 ", 0, nullptr},           {"", 0, nullptr},            {"...", 0, nullptr},
  };
  for (const auto& c : cases) {
    char buf[32];
    // The address is rewritten in place, so each literal is copied to a writable buffer; the
    // longest needs 16 bytes with its terminator.
    std::strcpy(buf, c.in);
    EXPECT_EQ(Text_NormalizeIPv4(buf), c.ok) << c.in;
    // A refused address must be left exactly as it came in, so the input itself is the expected
    // text.
    EXPECT_STREQ(buf, c.ok ? c.out : c.in) << c.in;
  }
  EXPECT_EQ(Text_NormalizeIPv4(nullptr), 0);
}

TEST(DlgHelpersText, FileNamesTrimmingAndAddressAcceptance) {
  // A backslash passes, so a name accepted here may still hold a folder separator.
  const std::pair<const char16_t*, int> names[] = {{u"a:b", 0}, {u"a?b", 0}, {u"a\\b", 1}, {u"a|b", 0},
                                                   {u"a*b", 0}, {u"a\"b", 0}, {u"<a>", 0},  {u"plain.txt", 1}};
  for (const auto& [name, ok] : names) EXPECT_EQ(Text_IsValidFileName(name), ok);
  char16_t t[] = u" \t a b ";
  // Trims in place, taking spaces and tabs from the front only; the blank at the end stays.
  Text_TrimLeadingSpace(t);
  EXPECT_EQ(std::u16string(t), u"a b ");
  const std::pair<const char16_t*, int> urls[] = {
      {u"www.example.com", 1}, {u"http://", 0},       {u"HTTPS://", 0},      {u"file://", 0}, {u"ftp://x", 0},
      {u"FILE://x", 1},        {u"http://a", 1},      {u"https://a", 1},     {u"a:b", 0},
      // A host and its port, without a scheme.
      {u"localhost:18474/frames.html", 1}, {u"10.0.0.1:8080", 1}, {u"[::1]:80/a", 1}, {u"wap.example:80?q=a:b", 1},
      {u"host:65535#top", 1},
      // Not a port: none, too large, 0, not digits alone, or no host before it.
      {u"host:", 0}, {u"host:65536/", 0}, {u"host:0", 0}, {u"host:80x", 0}, {u":80", 0}, {u"[]:80", 0},
      {u"mailto:a@b.example", 0}, {u"ftp:21x", 0}};
  for (const auto& [url, ok] : urls) {
    // Narrowing unit by unit is enough for the failure message because every address in the table
    // is ASCII.
    const std::u16string u(url);
    EXPECT_EQ(Url_IsAcceptable(url), ok) << std::string(u.begin(), u.end());
  }
}

TEST_F(DlgHelpersLibrary, UrlNormalizeAddsTheSchemeOrTellsTheUser) {
  const std::pair<const char16_t*, const char16_t*> good[] = {
      {u"www.example.com", u"http://www.example.com"},
      {u"FILE://\\a.htm", u"FILE://\\a.htm"},
      {u"https://x", u"https://x"},
      {u"localhost:18474/frames.html", u"http://localhost:18474/frames.html"}};
  for (const auto& [in, want] : good) {
    char16_t* out = nullptr;
    ASSERT_EQ(Url_Normalize(in, &out), 1);
    EXPECT_EQ(std::u16string(out), want);
    // On success the caller owns the text, which has to go back through delete[].
    delete[] out;
  }
  for (const char16_t* bad : {u"http://", u"ftp://host/"}) {
    std::string error;
    // The refusal opens a modal box inside Url_Normalize, so its keys must be waiting beforehand:
    // the dump records the box, then Return closes it and lets the call come back.
    ASSERT_EQ(KeyScriptLoad("dump\nkey return\n", &error), kKeyScriptOk);
    // Starts as a non-null marker, so the null check below proves that a refusal writes the
    // pointer instead of leaving it alone.
    char16_t* out = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(Url_Normalize(bad, &out), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(KeyScriptDumps().size(), 1u);
    const std::string dump = KeyScriptDumps()[0];
    EXPECT_NE(dump.find("\"Address\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"Enter a web address.\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("KivoBoxIcon"), std::string::npos) << dump;
  }
}

TEST(DlgHelpersText, AmpersandLabelExtentHidesOneAmpersand) {
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE amp{}, ampF{};
  GetTextExtentPoint32(dc, u"&", 1, &amp);
  GetTextExtentPoint32(dc, u"&F", 2, &ampF);
  RECT r{};
  ASSERT_EQ(Text_GetRangeExtent(dc, u"&File", 0, 1, &r, 1), 1);
  EXPECT_EQ(r.left, 0);
  // The expected width of F is the difference of two measurements: were "&" 8 wide and "&F" 14,
  // right would have to be 6. With left at 0, the ampersand takes up no room.
  EXPECT_EQ(r.right, ampF.cx - amp.cx);
  EXPECT_GT(r.right, 0);
  DeleteDC(dc);
}

// The file list control: window word 0 points at its record, the folder from byte 4 on.
LRESULT FileListProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

TEST(DlgHelpersFileList, SelectedPathForParentRootAndNestedFolders) {
  RegisterListViewClasses();
  WindowClass wc;
  wc.proc = FileListProc;
  // Reserves the window word at offset 0 that SetWindowLongPtr fills below; without the extra
  // bytes there is nowhere to keep the record's pointer.
  wc.windowExtra = sizeof(void*);
  wc.className = u"DlgHelpersFileList";
  RegisterClass(wc);
  HWND control = CreateWindowEx(0, u"DlgHelpersFileList", u"", WS_VISIBLE, 0, 0, 240, 200, nullptr, 0, nullptr, nullptr);
  HWND list = CreateWindowEx(0, kListViewClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 240, 200, control, kFileListViewId,
                             nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  // Room for 300 UTF-16 units after the first 4 bytes. The window keeps a bare pointer into this
  // vector, so it must not be resized while the control is in use.
  std::vector<std::uint8_t> record(4 + 2 * 300);
  SetWindowLongPtr(control, 0, reinterpret_cast<std::intptr_t>(record.data()));
  // Clears the whole record first, so a shorter folder leaves no tail of the one before. The copy
  // includes the terminator: "\\Top" is 4 units, so 10 bytes.
  auto setFolder = [&](const std::u16string& f) {
    std::fill(record.begin(), record.end(), 0);
    std::memcpy(record.data() + 4, f.c_str(), (f.size() + 1) * 2);
  };
  // Emptying the list first means the new row is always row 0. The insert's mask covers text and
  // data only, so the selection needs its own message afterwards.
  auto setItem = [&](const char16_t* text, std::uintptr_t data) {
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    LVITEM it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.pszText = const_cast<char16_t*>(text);
    it.lParam = data;
    SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    it.stateMask = it.state = LVIS_SELECTED;
    SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&it));
  };
  // ".." cuts the last folder off the path, except that "\\Top" keeps the root's backslash. The
  // root already ends in one, so "\\" and "a.txt" join without a second.
  struct {
    const char16_t* folder;
    const char16_t* item;
    const char16_t* want;
  } cases[] = {
      {u"\\My Documents\\Sub", u"..", u"\\My Documents"},
      {u"\\Top", u"..", u"\\"},
      {u"\\", u"a.txt", u"\\a.txt"},
      {u"\\My Documents", u"b", u"\\My Documents\\b"},
      {u"\\My Documents\\Sub\\Deeper", u"c.wml", u"\\My Documents\\Sub\\Deeper\\c.wml"},
  };
  for (const auto& c : cases) {
    setFolder(c.folder);
    setItem(c.item, 42);
    char16_t out[64] = {};
    std::uintptr_t data = 0;
    EXPECT_EQ(FileList_GetSelectedPath(control, out, 64, &data), 1);
    EXPECT_EQ(std::u16string(out), c.want);
    EXPECT_EQ(data, 42u);
  }
  // A small buffer is cut, never overrun; no out buffer still gives the data.
  setFolder(u"\\My Documents");
  setItem(u"long-name.txt", 7);
  // With a capacity of 5, four characters and the terminator fit, giving "\\My ". The sixth unit
  // lies outside that capacity, and its # shows that nothing was written there.
  char16_t small[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(FileList_GetSelectedPath(control, small, 5, nullptr), 1);
  EXPECT_EQ(std::u16string(small), u"\\My ");
  EXPECT_EQ(small[5], u'#');
  std::uintptr_t data = 0;
  EXPECT_EQ(FileList_GetSelectedPath(control, nullptr, 0, &data), 1);
  EXPECT_EQ(data, 7u);
  // With no row left there is no selection, and the answer is 0.
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(FileList_GetSelectedPath(control, small, 5, &data), 0);
  DestroyWindow(control);
}

// A dialog with a bar from the library whose back key is overridden and handed to Dlg_OnBackKey.
constexpr std::uint16_t kEdit = 10, kList = 11, kCheck = 12;
// Shared by the dialog tests, so each clears it before its run.
std::vector<std::string> gHeard;

// Returns 1 for the messages it handles. It ends the dialog itself only on Save, with 9; any other
// result comes from a helper it calls.
std::intptr_t BackProc(HWND dlg, std::uint32_t m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG: {
      EXPECT_EQ(Dlg_InitFullScreen(dlg), dlg);
      HWND bar = SoftKey_ReplaceBar(dlg, kBarId, 1);
      EXPECT_NE(bar, nullptr);
      // Puts the caret after the fifth letter, so that Back has the "o" of "hello" to delete.
      SendDlgItemMessage(dlg, kEdit, EM_SETSEL, 5, 5);
      LVITEM it;
      it.mask = LVIF_TEXT;
      it.pszText = const_cast<char16_t*>(u"row");
      SendDlgItemMessage(dlg, kList, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
      // Posted rather than done here: returning 1 lets the system give the first control the focus
      // after this message, which would undo a refocus made now.
      if (l == 1) PostMessage(dlg, WM_USER + 5, 0, 0);
      return 1;
    }
    case WM_USER + 5:
      Dlg_RefocusItem(dlg, GetDlgItem(dlg, kCheck));
      return 1;
    case WM_HOTKEY:
      // The low word tells press from release: 0 for the press, 4096 for the release.
      gHeard.push_back("hotkey " + std::to_string(l & 0xFFFF));
      Dlg_OnBackKey(dlg, w, l);
      return 1;
    case WM_COMMAND:
      // Only code 0 is recorded, which keeps control notifications with other codes, such as an
      // edit's changes, out of gHeard.
      if (CommandCode(w) == 0) {
        gHeard.push_back("command " + std::to_string(w & 0xFFFF));
        if ((w & 0xFFFF) == kCmdSave) EndDialog(dlg, 9);
      }
      return 1;
    default:
      return 0;
  }
}

// The param reaches BackProc as the lParam of WM_INITDIALOG. Rectangles are left, top, width and
// height, while dumps give screen edges 20 lower: the list's {4, 30, 200, 60} shows as
// [4,50,204,110]. The template is freed only after the modal run has ended.
std::intptr_t RunBackDialog(const std::string& script, void* param) {
  std::string error;
  EXPECT_EQ(KeyScriptLoad(script, &error), kKeyScriptOk) << error;
  DlgTpl* t = DlgTpl_Create(u"Back", 0);
  const DlgTplRect r1{4, 4, 200, 20}, r2{4, 30, 200, 60}, r3{4, 100, 200, 20};
  DlgTpl_AddEdit(t, kEdit, 0, u"hello", &r1);
  DlgTpl_AddListView(t, kList, 0, nullptr, &r2);
  DlgTpl_AddCheckBox(t, kCheck, 0, u"Check", &r3);
  std::intptr_t result = DlgTpl_Run(nullptr, t, nullptr, BackProc, param);
  DlgTpl_Free(t);
  return result;
}

TEST_F(DlgHelpersLibrary, BackKeyEndsTheDialogOnReleaseUnlessAnEditHasTheFocus) {
  gHeard.clear();
  // Back in the edit: press and release both go on to it (one character deleted), no end.
  // Then on the list: a press alone passes on and leaves the dialog open; the release ends it.
  EXPECT_EQ(RunBackDialog("key back\ndump\nkey down\ndown back\ndump\nup back\n", nullptr), 1);
  std::vector<std::string> d = KeyScriptDumps();
  // The second dump, taken between press and release, proves the press alone did not close the
  // dialog.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[0].find("Edit id=10 \"hell\""), std::string::npos) << d[0];
  EXPECT_NE(d[1].find("SysListView32 id=11 \"\" [4,50,204,110] visible focus"), std::string::npos) << d[1];
  // One press and release pair from the edit, then one from the list.
  const std::vector<std::string> want = {"hotkey 0", "hotkey 4096", "hotkey 0", "hotkey 4096"};
  EXPECT_EQ(gHeard, want);
}

TEST_F(DlgHelpersLibrary, RefocusComesBackToTheControlAndSoftKeysDriveTheBar) {
  gHeard.clear();
  // The dump comes first to catch the focus on the check box. F2 then opens the popup, Down moves
  // from A to B, Return picks B, and F1 presses Save, which ends the run with 9.
  EXPECT_EQ(RunBackDialog("dump\nkey f2\nkey down\nkey return\nkey f1\n", reinterpret_cast<void*>(1)), 9);
  std::vector<std::string> d = KeyScriptDumps();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].find("Button id=12 \"Check\" [4,120,204,140] visible focus"), std::string::npos) << d[0];
  EXPECT_NE(d[0].find("left=501:Save right=502:Menu(popup)"), std::string::npos) << d[0];
  const std::vector<std::string> want = {"command " + std::to_string(kCmdItemB), "command " + std::to_string(kCmdSave)};
  EXPECT_EQ(gHeard, want);
}

LRESULT OwnerProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

TEST_F(DlgHelpersLibrary, SoftKeyButtonAndItemHelpers) {
  WindowClass wc;
  wc.proc = OwnerProc;
  wc.className = u"DlgHelpersOwner";
  RegisterClass(wc);
  HWND owner = CreateWindowEx(0, u"DlgHelpersOwner", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  HWND bar = SoftKey_CreateBar(owner, kBarId);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SHFindMenuBar(owner), bar);
  // The library has no menu bar under the next id, so no bar is made.
  EXPECT_EQ(SoftKey_CreateBar(owner, kBarId + 1), nullptr);

  EXPECT_EQ(SoftKey_EnableButton(bar, kCmdSave, 0), 1);
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, kCmdSave, 0), TBSTATE_INDETERMINATE);
  EXPECT_EQ(SoftKey_EnableButton(bar, kCmdSave, 2), 1);  // only 1 enables
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, kCmdSave, 0), TBSTATE_INDETERMINATE);
  EXPECT_EQ(SoftKey_EnableButton(bar, kCmdSave, 1), 1);
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, kCmdSave, 0), TBSTATE_ENABLED);
  EXPECT_EQ(SoftKey_EnableButton(bar, 9999, 1), 0);

  // Takes the bar's owner, not the bar, and must change both the button and the matching menu
  // entry, which are read back separately.
  SoftKey_SetButtonText(owner, u"Keep", kCmdSave);
  TBBUTTONINFO info;
  char16_t text[16];
  // By index, so that the same request still finds the left button after its command id changes to
  // 601.
  info.dwMask = TBIF_TEXT | TBIF_COMMAND | TBIF_BYINDEX;
  info.pszText = text;
  info.cchText = 16;
  SendMessage(bar, TB_GETBUTTONINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(std::u16string(text), u"Keep");
  HMENU menu = reinterpret_cast<HMENU>(SendMessage(bar, SHCMBM_GETMENU, 0, 0));
  GetMenuString(menu, kCmdSave, text, 16, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"Keep");

  SoftKey_SetItem(bar, 0, 0, 0, 0, 601, u"Next");
  SendMessage(bar, TB_GETBUTTONINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.idCommand, 601);
  EXPECT_EQ(std::u16string(text), u"Next");

  // Replaces one popup entry: A is removed from {A, B}, then 610 goes in at position 1, leaving
  // {B, 610}.
  SoftKey_SetItem(bar, 1, 1, kCmdItemA, 1, 610, u"New");
  HMENU popup = reinterpret_cast<HMENU>(SendMessage(bar, SHCMBM_GETSUBMENU, 0, kCmdMenu));
  ASSERT_EQ(GetMenuItemCount(popup), 2);
  EXPECT_EQ(GetMenuItemID(popup, 0), kCmdItemB);
  EXPECT_EQ(GetMenuItemID(popup, 1), 610u);
  SoftKey_EnableItem(bar, 1, 1, 610, 0);
  EXPECT_EQ(GetMenuState(popup, 610, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  SoftKey_EnableItem(bar, 1, 1, 610, 1);
  EXPECT_EQ(GetMenuState(popup, 610, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // With the third argument 0 the call acts on the soft key itself, not on an entry of its popup.
  SoftKey_EnableItem(bar, 1, 0, 0, 0);
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, kCmdMenu, 0), TBSTATE_INDETERMINATE);

  // Replacing destroys the old bar, so handles taken from it are no longer good after this call.
  HWND replaced = SoftKey_ReplaceBar(owner, kBarId, 0);
  EXPECT_FALSE(IsWindow(bar));
  EXPECT_EQ(SHFindMenuBar(owner), replaced);
  EXPECT_EQ(Ctl_IsEdit(owner), 0);
  DestroyWindow(owner);
}

// Scaling is relative to 96: at 192, 10 becomes 20, and at 120 it is 10 * 120 / 96 = 12.5, cut to
// 12.
TEST(DlgHelpersDevice, DensityScalingAndTheSilentProfile) {
  ScreenConfigure(240, 320, 192);
  EXPECT_EQ(Ui_ScaleX(10), 20);
  EXPECT_EQ(Ui_ScaleY(7), 14);
  ScreenConfigure(240, 320, 120);
  EXPECT_EQ(Ui_ScaleX(10), 12);  // 12.5 truncated
  ScreenConfigure(240, 320, 96);
  EXPECT_EQ(Ui_ScaleY(-7), -7);
  // Each call hands over a font that the caller must delete.
  for (HFONT f : {Dlg_CreateShellFont(), Dlg_CreateUnderlinedFont()}) {
    EXPECT_NE(f, nullptr);
    DeleteObject(f);
  }

  // Asked before the test writes the value, so a missing profile has to count as not silent.
  EXPECT_EQ(Sound_IsSilentProfile(), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"System\\State", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  // "SilentX" shows that the whole value must match, not just its start. Being last, it also
  // leaves the profile not silent.
  for (const auto& [value, want] : {std::pair{std::u16string(u"Silent"), 1}, {u"Normal", 0}, {u"SilentX", 0}}) {
    RegSetValueEx(key, u"Profile", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(value.c_str()),
                  std::uint32_t((value.size() + 1) * 2));
    EXPECT_EQ(Sound_IsSilentProfile(), want);
  }
  RegCloseKey(key);
}

}  // namespace
