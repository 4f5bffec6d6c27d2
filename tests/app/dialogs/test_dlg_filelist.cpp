// The file list control on a device image of the test's own: what a folder lists and in which
// order, its activation and the selection's path, and its worker against new folders asked for
// while it reads, a worker held in the file system past its stop, and the window going first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/gdi.h"
#include "plat/listview.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "plat/window.h"
#include "testsupport.h"

using namespace plat;

namespace {

constexpr std::uint32_t kActivated = 33769;
int gActivations = 0;

LRESULT HostProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == kActivated) ++gActivations;
  return DefWindowProc(window, message, wParam, lParam);
}

void MakeFiles(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& n : names) kivotest::WriteFile(DeviceRoot() + "/" + folder + "/" + n, "x");
}

class FileList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ExpList_RegisterClass(nullptr), 0);
    WindowClass wc;
    wc.proc = HostProc;
    wc.className = u"FileListHost";
    RegisterClass(wc);
    host_ = CreateWindowEx(0, u"FileListHost", u"", WS_VISIBLE, 0, 0, 240, 300, nullptr, 0, nullptr, nullptr);
    control_ = CreateWindowEx(0, kFileListClass, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 240, 200, host_, 102,
                              nullptr, nullptr);
    ASSERT_NE(control_, nullptr);
    list_ = GetDlgItem(control_, kFileListViewId);
    ASSERT_NE(list_, nullptr);
    for (const char16_t* d : {u"\\Docs", u"\\Docs\\b", u"\\Docs\\A", u"\\Big", u"\\Small"}) CreateDirectory(d);
    MakeFiles("Docs", {"z.gif", "a.jpg", "m.JPG", "note.txt", "other.bin", "hid.jpg", "sys.gif"});
    SetFileAttributes(u"\\Docs\\hid.jpg", FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributes(u"\\Docs\\sys.gif", FILE_ATTRIBUTE_SYSTEM);
    MakeFiles("Small", {"one.wml", "two.wml"});
    gActivations = 0;
  }
  void TearDown() override {
    FindHold(false);
    if (IsWindow(host_)) DestroyWindow(host_);
    Pump();
    // Every worker has ended (the sanitizer sees that their loads were freed).
    EXPECT_TRUE(PumpUntil([] { return ExpList_RunningWorkers() == 0; }));
  }

  static void Pump() {
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
  // Runs the loop until the condition holds (false after 20 s).
  template <class F>
  static bool PumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      WaitMessage(20);
    }
    Pump();
    return true;
  }
  // Lists the folder and waits until its worker has ended and its entries are in.
  std::int32_t Show(const char16_t* folder, std::uint32_t flags, const char16_t* filter, std::uint32_t message = 0) {
    ExpListRequest request{};
    std::u16string(folder).copy(request.folder, kExpListFolderUnits - 1);
    request.flags = flags;
    request.message = message;
    request.filter = filter;
    const std::int32_t rc = ExpList_SetFolder(control_, &request);
    EXPECT_TRUE(PumpUntil([] { return ExpList_RunningWorkers() == 0; }));
    return rc;
  }
  std::vector<std::u16string> Items() const {
    std::vector<std::u16string> out;
    const auto n = std::int32_t(SendMessage(list_, LVM_GETITEMCOUNT, 0, 0));
    for (std::int32_t i = 0; i < n; ++i) {
      char16_t text[261] = {};
      LVITEM item;
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = text;
      item.cchTextMax = 261;
      SendMessage(list_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
      out.push_back(text);
    }
    return out;
  }
  void Select(std::int32_t index) {
    LVITEM state;
    state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list_, LVM_SETITEMSTATE, WPARAM(index), reinterpret_cast<LPARAM>(&state));
  }
  std::u16string SelectedPath() {
    char16_t path[261] = {};
    return FileList_GetSelectedPath(control_, path, 261, nullptr) ? std::u16string(path) : u"(none)";
  }

  HWND host_ = nullptr, control_ = nullptr, list_ = nullptr;
};

using Names = std::vector<std::u16string>;

TEST_F(FileList, ListsParentFoldersThenFilesByFilterAndFlags) {
  constexpr const char16_t* kJpgGif = u"*.jpg; *.gif";
  struct Case {
    const char16_t* folder;
    std::uint32_t flags;
    const char16_t* filter;
    Names want;
  } cases[] = {
      {u"\\Docs", 0, kJpgGif, {u"..", u"A", u"b", u"a.jpg", u"m.JPG", u"z.gif"}},
      {u"\\Docs", kExpListShowHidden, kJpgGif, {u"..", u"A", u"b", u"a.jpg", u"hid.jpg", u"m.JPG", u"z.gif"}},
      {u"\\Docs", kExpListShowSystem, kJpgGif, {u"..", u"A", u"b", u"a.jpg", u"m.JPG", u"sys.gif", u"z.gif"}},
      {u"\\Docs", 3, u"*.gif;*.jpg", {u"..", u"A", u"b", u"sys.gif", u"z.gif", u"a.jpg", u"hid.jpg", u"m.JPG"}},
      {u"\\Docs", 0, nullptr, {u"..", u"A", u"b", u"a.jpg", u"m.JPG", u"note.txt", u"other.bin", u"z.gif"}},
      // A pattern that would reach out of its folder, or match everything, adds nothing.
      {u"\\Docs", 0, u"*.txt;*./../*;*.", {u"..", u"A", u"b", u"note.txt"}},
      {u"\\Docs\\A", 0, kJpgGif, {u".."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Show(c.folder, c.flags, c.filter), 1);
    EXPECT_EQ(Items(), c.want) << Utf16ToUtf8(c.folder) << " flags " << c.flags << " filter "
                               << (c.filter ? Utf16ToUtf8(c.filter) : "none");
    EXPECT_TRUE(IsWindowVisible(list_));
  }
  // The root lists no "..": its folders come first.
  EXPECT_EQ(Show(u"\\", 0, nullptr), 1);
  const Names root = Items();
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(std::count(root.begin(), root.end(), u".."), 0);
  EXPECT_EQ(root[0], u"Big");
  // A folder that is not there, or one outside the device, empties the list and answers 0.
  EXPECT_EQ(Show(u"\\Docs", 0, nullptr), 1);
  for (const char16_t* missing : {u"\\Nowhere", u"\\Docs\\a.jpg", u"\\..\\..\\etc"}) {
    EXPECT_EQ(Show(missing, 0, nullptr), 0);
    EXPECT_TRUE(Items().empty());
  }
}

TEST_F(FileList, SelectionPathsAndActivation) {
  ASSERT_EQ(Show(u"\\Docs", 0, nullptr), 1);
  EXPECT_EQ(SelectedPath(), u"(none)");
  Select(1);
  EXPECT_EQ(SelectedPath(), u"\\Docs\\A");
  Select(0);
  EXPECT_EQ(SelectedPath(), u"\\");
  Select(3);
  EXPECT_EQ(SelectedPath(), u"\\Docs\\a.jpg");
  // Without a message Enter on a folder opens it, and ".." goes back up.
  Select(2);
  SetFocus(list_);
  SendMessage(list_, WM_KEYDOWN, VK_RETURN, 1);
  PumpUntil([] { return ExpList_RunningWorkers() == 0; });
  EXPECT_EQ(Items(), Names{u".."});
  Select(0);
  SendMessage(list_, WM_KEYDOWN, VK_RETURN, 1);
  PumpUntil([] { return ExpList_RunningWorkers() == 0; });
  EXPECT_EQ(Items().size(), 8u);
  // With a message every activation, file or folder, goes to the parent and nothing opens.
  ASSERT_EQ(Show(u"\\Docs", 0, nullptr, kActivated), 1);
  for (std::int32_t row : {0, 1, 4}) {
    Select(row);
    SendMessage(list_, WM_KEYDOWN, VK_RETURN, 1);
  }
  Pump();
  EXPECT_EQ(gActivations, 3);
  EXPECT_EQ(Items().size(), 8u);
  // Up on the first row lets the selection go.
  SetFocus(control_);
  EXPECT_EQ(GetFocus(), list_);
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 0);
  SendMessage(list_, WM_KEYDOWN, VK_UP, 1);
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), -1);
}

TEST_F(FileList, ANewFolderWhileALargeOneLoadsShowsOnlyTheNewOne) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("f" + std::to_string(1000 + i) + ".wml");
  MakeFiles("Big", many);
  ExpListRequest big{};
  std::u16string(u"\\Big").copy(big.folder, 4);
  ASSERT_EQ(ExpList_SetFolder(control_, &big), 1);
  ASSERT_TRUE(PumpUntil([&] { return Items().size() > 10; }));
  EXPECT_TRUE(IsWindowVisible(list_)) << "shown once the rows fill it";
  // Taller than the list, the rows bring its scroll bar: the column keeps to the narrower client.
  Rect client;
  GetClientRect(list_, &client);
  EXPECT_EQ(client.right, 240 - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(SendMessage(list_, LVM_GETCOLUMNWIDTH, 0, 0), client.right);
  EXPECT_EQ(Show(u"\\Small", 0, nullptr), 1);
  EXPECT_EQ(Items(), (Names{u"..", u"one.wml", u"two.wml"}));
}

TEST_F(FileList, AWorkerHeldPastItsStopIsLeftToEndAndItsLateEntriesAreDropped) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("g" + std::to_string(100 + i) + ".wml");
  MakeFiles("Big", many);
  ExpListRequest big{};
  std::u16string(u"\\Big").copy(big.folder, 4);
  ASSERT_EQ(ExpList_SetFolder(control_, &big), 1);
  // Once the worker has posted an entry (queued, not taken), the file system holds it.
  Msg m;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PeekMessage(&m, control_, kExpListMsgEntry, kExpListMsgEntry, PM_NOREMOVE) &&
         std::chrono::steady_clock::now() < end)
    WaitMessage(5);
  FindHold(true);
  while (FindHoldWaiters() < 1 && std::chrono::steady_clock::now() < end) Sleep(5);
  ASSERT_EQ(FindHoldWaiters(), 1);
  // The new folder's load stops the held worker in vain: it is left running, not killed.
  ExpListRequest small{};
  std::u16string(u"\\Small").copy(small.folder, 6);
  ASSERT_EQ(ExpList_SetFolder(control_, &small), 1);
  EXPECT_EQ(ExpList_RunningWorkers(), 2);
  FindHold(false);
  ASSERT_TRUE(PumpUntil([] { return ExpList_RunningWorkers() == 0; }));
  EXPECT_EQ(Items(), (Names{u"..", u"one.wml", u"two.wml"}));
  // A stale entry arriving now is dropped (and freed) as well.
  auto* stale = new FindData;
  std::u16string(u"stale.wml").copy(stale->fileName, 9);
  PostMessage(control_, kExpListMsgEntry, 0, reinterpret_cast<LPARAM>(stale));
  Pump();
  EXPECT_EQ(Items().size(), 3u);
}

TEST_F(FileList, TheWindowGoingFirstLeavesTheWorkerToFreeItsLoad) {
  MakeFiles("Big", {"a.wml", "b.wml", "c.wml"});
  FindHold(true);
  ExpListRequest big{};
  std::u16string(u"\\Big").copy(big.folder, 4);
  ASSERT_EQ(ExpList_SetFolder(control_, &big), 1);
  DestroyWindow(host_);
  EXPECT_EQ(ExpList_RunningWorkers(), 1);  // the worker's
  FindHold(false);
  // TearDown waits for the worker to let go; the sanitizer sees that nothing leaked.
}

}  // namespace
