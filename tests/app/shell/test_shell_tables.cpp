// The shell against a recording double of the engine: the key table, menu greying, titles,
// progress texts, scroll values, error and status strings, the security prompt, the loading
// bar, and the records of queue 0 (payloads freed, under ASan), also while a modal loop runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_bookmark.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "de_process.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/menu.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/shellstate.h"
#include "plat/softkey.h"
#include "plat/timer.h"
#include "plat/xproc.h"
#include "shell_resources.h"
#include "testsupport.h"
#include "zdd_queue.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

std::u16string Title(HWND w) { return GetWindowTextString(w); }

// The real resource library, the main window with its bar and back buffer, and a main record
// whose engine is the recorder.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    std::string error;
    module_ = apptest::LoadShellResources(&error);
    ASSERT_NE(module_, nullptr) << error;
    App_SetResourceModule(module_);
    App_RegisterWindowClass(kAppWindowClass);
    window_ = CreateWindowEx(0, kAppWindowClass, nullptr, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);
    app_ = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
    app_->self[0] = app_->self[1] = app_->self[2] = app_;
    app_->engine = RecorderEngine();
    app_->mainWindow = window_;
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(app_));
    BusyWnd_Create(nullptr);
  }
  void TearDown() override {
    BusyWnd_Destroy();
    if (IsWindow(window_)) SetWindowLongPtr(window_, GWL_USERDATA, 0);
    std::free(app_);
    if (IsWindow(window_)) DestroyWindow(window_);
    App_SetMainWindow(nullptr);
    App_SetResourceModule(nullptr);
    if (module_) FreeLibrary(module_);
  }
  std::int32_t Callback(std::int32_t code, void* data) { return App_EngineCallback(app_, window_, code, data); }
  std::string BarDump() {
    const std::string tree = DumpWindowTree();
    const std::size_t at = tree.find("KivoSoftKeyBar");
    return at == std::string::npos ? std::string() : tree.substr(at, tree.find('\n', at) - at);
  }
  // Runs `action`, reads the text of the box it opens and answers it with `button`; the text is
  // empty when no box opened within a few seconds.
  std::string BoxText(const std::function<void()>& action, WPARAM button = IDOK) {
    std::string seen;
    std::atomic<bool> done{false};
    std::thread answer([&] {
      for (int i = 0; i < 300 && !done; ++i) {
        HWND box = FindWindow(kDialogClass, nullptr);
        if (box && IsWindowVisible(box)) {
          if (HWND label = GetDlgItem(box, 65535)) {
            seen = plat::Utf16ToUtf8(GetWindowTextString(label));
            PostMessage(box, WM_COMMAND, button, 0);
            return;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    action();
    done = true;
    answer.join();
    return "\"" + seen + "\"";
  }

  // The composed screen against its reference in tests/fixtures/app/ (the picture written
  // beside the test's scratch files when it differs).
  void ExpectScreen(const std::string& name) {
    Msg m;
    while (PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessage(&m);
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    const fs::path dir = tmp ? tmp : "/tmp";
    fs::create_directories(dir);
    const std::string path = (dir / name).string();
    ASSERT_EQ(ScreenWritePng(path), 0);
    EXPECT_TRUE(kivotest::ReadFile(path) == kivotest::ReadFile(KIVO_FIXTURES "/app/" + name))
        << "differs from tests/fixtures/app/" << name << ": " << path;
  }

  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
  AppContext* app_ = nullptr;
};

TEST_F(Shell, KeysBecomeEngineEvents) {
  struct {
    std::uint32_t key, repeat, flags;
    std::uint32_t code;
    std::int32_t index;  // -1: no access-key record
  } cases[] = {
      {VK_RETURN, 1, 0, 1121, -1}, {VK_UP, 1, 0, 1100, -1},   {VK_UP, 2, 0, 1110, -1},
      // the keyboard's page keys page at every press; Home and End go to the top and bottom
      {33, 1, 0, 1110, -1},        {33, 1, 0x4000, 1110, -1},  {VK_DOWN, 1, 0, 1101, -1},
      {VK_DOWN, 3, 0, 1111, -1},   {VK_DOWN, 1, 0x4000, 1111, -1}, {VK_DOWN, 1, 0xC000, 1101, -1},
      {34, 1, 0, 1111, -1},        {0x24, 1, 0, 1114, -1},     {0x23, 1, 0, 1120, -1},
      {VK_LEFT, 1, 0, 1102, -1},   {VK_RIGHT, 1, 0, 1103, -1},
      {'0', 1, 0, 1121, 0},        {'7', 1, 0, 1121, 7},       {VK_TPOUND, 1, 0, 1121, 10},
      {VK_TSTAR, 1, 0, 1121, 11},
  };
  for (const auto& c : cases) {
    RecorderReset();
    App_OnKeyDown(window_, c.key, 1, c.repeat, c.flags >> 8 << 8);
    ASSERT_EQ(Recorder().calls.size(), 1u) << c.key;
    EXPECT_EQ(Recorder().calls[0].code, c.code) << c.key << " " << c.repeat;
    if (c.index >= 0) {
      EXPECT_EQ(Recorder().calls[0].words, (std::vector<std::uint32_t>{0, 0, 8, std::uint32_t(c.index), 0}));
    } else {
      EXPECT_TRUE(Recorder().calls[0].words.empty());
    }
  }
  RecorderReset();
  App_OnKeyDown(window_, 'A', 1, 1, 0);
  App_OnKeyDown(window_, VK_F1, 1, 1, 0);
  EXPECT_TRUE(Recorder().calls.empty());
}

TEST_F(Shell, TitlesDropTheSchemeAndCutLongOnes) {
  const std::u16string fifty(50, u'x');
  const std::u16string forty(40, u'y');
  struct {
    std::u16string in, shown;
  } cases[] = {
      {u"http://" + fifty, fifty.substr(0, 36) + u"..."},
      {forty, forty},
      {u"HTTP://example.com/a", u"example.com/a"},
      {u"https://example.com/", u"https://example.com/"},
      {forty + u"z", forty.substr(0, 36) + u"..."},
  };
  for (const auto& c : cases) {
    Callback(16, const_cast<char16_t*>(c.in.c_str()));
    EXPECT_EQ(Title(window_), c.shown);
    EXPECT_EQ(app_->pageInfo.title, c.in.c_str());
  }
}

TEST_F(Shell, ProgressTexts) {
  struct {
    std::uint32_t bytes, images, received;
    std::u16string text;
  } cases[] = {
      {1024, 0, 0, u"1 KB "}, {1023, 0, 0, u"1023 B "}, {0, 0, 0, u"0 B "},
      {5000, 3, 1, u"4 KB 1/3 images"}, {12, 2, 2, u"12 B 2/2 images"},
  };
  for (const auto& c : cases) {
    DeProgress p{};
    p.bytesReceived = c.bytes;
    p.imagesRequested = c.images;
    p.imagesFinished = c.received;
    Callback(20, &p);
    EXPECT_EQ(Title(window_), c.text);
  }
  Callback(20, nullptr);  // no data: nothing happens
  EXPECT_EQ(Title(window_), u"12 B 2/2 images");
}

TEST_F(Shell, ScrollValues) {
  // The window is the screen above the soft-key bar, 240 x 294: the vertical page is 294, the
  // horizontal one 240.
  struct {
    std::int32_t code;
    std::uint32_t total, position;
    std::int32_t max, pos;
    std::uint32_t page;
  } cases[] = {
      {8, 1000, 0, 1000, 0, 294},   {8, 1000, 500, 1000, 353, 294}, {8, 1000, 1000, 1000, 706, 294},
      {8, 290, 10, 0, 0, 294},      {8, 0, 0, 0, 0, 294},           {9, 480, 480, 480, 240, 240},
  };
  for (const auto& c : cases) {
    std::uint32_t data[2] = {c.total, c.position};
    Callback(c.code, data);
    SCROLLINFO si;
    ASSERT_TRUE(GetScrollInfo(window_, c.code == 8 ? SB_VERT : SB_HORZ, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, c.max) << c.total;
    EXPECT_EQ(si.nPage, c.page);
    EXPECT_EQ(si.nPos, c.pos) << c.total << " " << c.position;
  }
}

TEST_F(Shell, ErrorsShowTheirStrings) {
  struct {
    std::int32_t code;
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {-0x20602, 0, "The page could not be opened."},
      {-0xA0104, 0, "The server did not answer in time."},
      {-0x12345, 0, "An error occurred."},
      {-0x20608, 404, "The page was not found (404)."},
      {-0x20608, 406, "Not acceptable (406)."},
      {-0x20608, 417, "Expectation failed (417)."},
      {-0x20608, 418, "An error occurred."},
      {-0x20608, 505, "HTTP version not supported (505)."},
  };
  for (const auto& c : cases) {
    BeErrorReport report{c.code, c.status};
    const std::string dump = BoxText([&] { Callback(29, &report); });
    EXPECT_NE(dump.find(std::string("\"") + c.text + "\""), std::string::npos) << c.code << " " << c.status << "[" << dump << "]";
    EXPECT_EQ(Title(window_), u"Kivo");
  }
  // A running application request turns any engine error into the download's failure.
  app_->download.requestId = 9;
  BeErrorReport report{-0x20602, 0};
  EXPECT_NE(BoxText([&] { Callback(29, &report); }).find("\"The download failed.\""), std::string::npos);
  EXPECT_EQ(app_->download.requestId, 0u);
  // Content the display engine has no road for yet leaves an empty page and no box.
  BeErrorReport notBuilt{-0xA0C05, 0};
  EXPECT_EQ(BoxText([&] { Callback(29, &notBuilt); }), "\"\"");
}

TEST_F(Shell, SecurityPrompt) {
  BeSecurityQuestion begin{kBeSecurityIndication, nullptr};
  EXPECT_EQ(Callback(30, &begin), 0);
  EXPECT_TRUE(App_IsSecure());
  EXPECT_EQ(NotifyIconCount(), 1);
  ASSERT_FALSE(Recorder().calls.empty());
  EXPECT_EQ(Recorder().calls.back().name, "beSecurityResponse");
  BeSecurityQuestion leave{kBeSecurityCrossing, nullptr};
  std::int32_t answer = 0;
  const std::string dump = BoxText([&] { answer = Callback(30, &leave); }, IDNO);
  EXPECT_NE(dump.find("You are about to leave a secure page."), std::string::npos) << dump;
  EXPECT_EQ(answer, -1);
  EXPECT_TRUE(App_IsSecure());
  BoxText([&] { answer = Callback(30, &leave); }, IDYES);
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(App_IsSecure());
  // Not secure: no question at all.
  EXPECT_EQ(Callback(30, &leave), 0);
  BeSecurityQuestion ended{kBeSecurityLeftSecure, nullptr};
  Callback(30, &begin);
  Callback(30, &ended);
  EXPECT_EQ(NotifyIconCount(), 0);
  EXPECT_FALSE(App_IsSecure());
}

TEST_F(Shell, UnlistedCodesAnswerZeroAndScriptsAreRefused) {
  for (std::int32_t code : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 21, 22, 23, 24, 25, 27, 32, 35, 36})
    EXPECT_EQ(Callback(code, nullptr), 0) << code;
  EXPECT_EQ(Callback(26, nullptr), -0xA0C05);
  EXPECT_EQ(Callback(28, nullptr), -0xA0C05);
  EXPECT_EQ(App_EngineCallback(nullptr, nullptr, 10, nullptr), 1);
}

TEST_F(Shell, LoadingShowsTheBusyBarAndPageEndRestoresIt) {
  const std::u16string url = u"http://example.com/page";
  DeUrlRecord start{url.c_str()};
  Callback(10, &start);
  EXPECT_TRUE(App_IsLoading());
  EXPECT_TRUE(IsWindowVisible(BusyWnd_GetWindow()));
  EXPECT_NE(BarDump().find("113:Stop"), std::string::npos) << BarDump();
  EXPECT_EQ(Title(window_), u"example.com/page");
  ExpectScreen("loading.png");
  // The animation walks all 22 frames and starts again.
  const std::int32_t first = BusyWnd_GetFrame();
  for (std::int32_t i = 0; i < kBusyFrames; ++i) {
    EXPECT_EQ(BusyWnd_GetFrame(), (first + i) % kBusyFrames);
    SendMessage(BusyWnd_GetWindow(), WM_TIMER, kBusyTimerId, 0);
  }
  EXPECT_EQ(BusyWnd_GetFrame(), first);
  // Stop greys its button and stops the page.
  RecorderReset();
  SendMessage(window_, WM_COMMAND, kCmdStop, 0);
  EXPECT_EQ(RecordedNames(), std::vector<std::string>{"beStopPage"});
  RecorderReset();
  EXPECT_EQ(SendMessage(SHFindMenuBar(window_), TB_GETSTATE, kCmdStop, 0) & TBSTATE_ENABLED, 0);
  // Page end: back and forward from the record, the title from the page, the normal bar.
  Recorder().pageUrl = url.c_str();
  Recorder().pageTitle = u"A page";
  DeEndOfPage end{1, 0, 0, 200, 0};
  PWiz_LoadEnabled();  // form keeping on, as on a fresh device
  EXPECT_EQ(Callback(11, &end), 1);
  EXPECT_FALSE(App_IsLoading());
  EXPECT_EQ(app_->canGoBack, 1);
  EXPECT_EQ(app_->canGoForward, 0);
  EXPECT_EQ(Title(window_), u"A page");
  EXPECT_FALSE(IsWindowVisible(BusyWnd_GetWindow()));
  EXPECT_NE(BarDump().find("50189:Go to"), std::string::npos) << BarDump();
  // Form keeping's option is armed again for the next submission.
  EXPECT_EQ(RecordedNames(), (std::vector<std::string>{"beGetPageInfo", "beSaveCookies", "beSetOption"}));
  EXPECT_EQ(PowerStateLast(), POWER_STATE_ON);
  ExpectScreen("pageend.png");
  // Stopping a hidden indicator leaves the bar alone.
  SoftKey_ReplaceBar(window_, kBarSearch, 0);
  BusyWnd_Stop();
  EXPECT_NE(BarDump().find("50270"), std::string::npos);
}

TEST_F(Shell, MenuGreying) {
  HMENU bar = reinterpret_cast<HMENU>(SendMessage(SHFindMenuBar(window_), SHCMBM_GETMENU, 0, 0));
  HMENU menu = reinterpret_cast<HMENU>(SendMessage(SHFindMenuBar(window_), SHCMBM_GETSUBMENU, 0, 50200));
  ASSERT_NE(menu, nullptr) << bar;
  auto grey = [&](std::uint32_t id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  SendMessage(window_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  for (std::uint32_t id : {kCmdAddBookmark, kCmdSetHomePage, kCmdFind, kCmdAddShortcut, kCmdSendLink, kCmdSavePage,
                           kCmdHomePage, kCmdReload})
    EXPECT_TRUE(grey(id)) << id;
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_GRAYED);
  // Without history the item at position 2 is the plain history command.
  EXPECT_EQ(GetMenuItemID(menu, 2), kCmdHistory);
  app_->pageInfo.url = u"http://example.com/";
  app_->canGoForward = 1;
  SendMessage(window_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  for (std::uint32_t id : {kCmdAddBookmark, kCmdFind, kCmdAddShortcut, kCmdSendLink, kCmdReload})
    EXPECT_FALSE(grey(id)) << id;
  EXPECT_FALSE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_GRAYED);
  // Saving pages follows the operator's permission, which is 0 before start-up read it.
  EXPECT_EQ(grey(kCmdSavePage), App_GetSavePagePermission() != 1);
  app_->pageInfo.url = nullptr;
}

TEST_F(Shell, RecordsOfQueueZero) {
  auto record = [](std::uint32_t source, std::uint32_t id) {
    zdd_Event ev{};
    ev.sourceQueueId = source;
    ev.destQueueId = 0;
    ev.eventId = id;
    ev.payloadLength = 16;
    zdd_QueueAllocPayload(&ev);
    return ev;
  };
  struct {
    std::uint32_t source, id;
    bool routed;
    std::uint32_t code;
  } cases[] = {{10, 920, true, 1129}, {10, 1130, true, 1129}, {0, 1130, true, 1130}, {0, 1131, true, 1131},
               {0, 1132, true, 1132}, {0, 1133, false, 0},    {3, 999, false, 0}};
  for (const auto& c : cases) {
    RecorderReset();
    zdd_Event ev = record(c.source, c.id);
    App_HandleRecord(window_, &ev);
    ASSERT_EQ(Recorder().calls.size(), c.routed ? 1u : 0u) << c.source << " " << c.id;
    if (c.routed) {
      EXPECT_EQ(Recorder().calls[0].code, c.code);
    }
    EXPECT_EQ(ev.payload, nullptr);
  }
  // Met by a modal loop: kept in order, handed on by the main loop afterwards.
  RecorderReset();
  zdd_Event a = record(10, 920), b = record(0, 1132);
  App_KeepRecord(nullptr, &a);
  App_KeepRecord(nullptr, &b);
  EXPECT_EQ(App_KeptRecordCount(), 2);
  EXPECT_TRUE(Recorder().calls.empty());
  App_RunKeptRecords(window_);
  EXPECT_EQ(App_KeptRecordCount(), 0);
  ASSERT_EQ(Recorder().calls.size(), 2u);
  EXPECT_EQ(Recorder().calls[0].code, 1129u);
  EXPECT_EQ(Recorder().calls[1].code, 1132u);
  // Kept at shutdown: freed with their payloads.
  zdd_Event c = record(10, 922);
  App_KeepRecord(nullptr, &c);
  App_FreeKeptRecords();
  EXPECT_EQ(App_KeptRecordCount(), 0);
  // Without a main record a transport payload is still freed.
  SetWindowLongPtr(window_, GWL_USERDATA, 0);
  zdd_Event d = record(10, 922);
  App_HandleRecord(window_, &d);
  EXPECT_EQ(d.payload, nullptr);
  SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(app_));
}

TEST_F(Shell, BackKeyGoesBackOrLeaves) {
  app_->canGoBack = 1;
  SendMessage(window_, WM_HOTKEY, 0, (VK_TBACK << 16) | MOD_KEYUP);
  ASSERT_EQ(Recorder().calls.size(), 1u);
  EXPECT_EQ(Recorder().calls[0].name, "beNavigate");
  EXPECT_EQ(Recorder().calls[0].code, 0u);
  RecorderReset();
  SendMessage(window_, WM_HOTKEY, 0, VK_TBACK << 16);  // the press alone does nothing
  app_->canGoBack = 0;
  SendMessage(window_, WM_HOTKEY, 0, (VK_TBACK << 16) | MOD_KEYUP);
  EXPECT_TRUE(Recorder().calls.empty());
}

}  // namespace

namespace {

// Copy-data type 2 while an engine callback's box is open: the box ends first, and the browser
// closes only once the callback has returned (the close must not pull the engine from under it).
void SendCloseRequest(plat::HWND window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  plat::KillTimer(window, id);
  plat::COPYDATASTRUCT cds;
  cds.dwData = kCopyDataClose;
  plat::SendMessage(window, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
}

TEST_F(Shell, CloseRequestDuringABoxWaitsForTheBox) {
  plat::SetTimer(window_, 99, 50, SendCloseRequest);
  BeErrorReport report{-0x20602, 0};
  std::vector<std::string> duringBox;
  Callback(29, &report);  // returns once the close request has ended the box
  duringBox = RecordedNames();
  EXPECT_TRUE(std::find(duringBox.begin(), duringBox.end(), "beDestroy") == duringBox.end());
  EXPECT_NE(App_GetContext(window_), nullptr);
  // The close itself comes as a posted WM_CLOSE.
  Msg m;
  bool closed = false;
  while (PeekMessage(&m, window_, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    DispatchMessage(&m);
    closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(App_GetContext(window_), nullptr);
  const auto names = RecordedNames();
  EXPECT_TRUE(std::find(names.begin(), names.end(), "beDestroy") != names.end());
  // What the close released is not the fixture's any more.
  app_ = nullptr;
  module_ = nullptr;
  PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

}  // namespace

namespace {

void PostRecordThenAnswer(plat::HWND window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  plat::KillTimer(window, id);
  zdd_Event ev{};
  ev.sourceQueueId = 0;
  ev.destQueueId = 0;
  ev.eventId = 1132;
  ev.payloadLength = 8;
  zdd_QueueAllocPayload(&ev);
  zdd_QueueSend(&ev);
  // The box's own loop takes the record; then the box is answered.
  plat::PostMessage(plat::OpenDialogs().back(), plat::WM_COMMAND, plat::IDOK, 0);
}

TEST_F(Shell, RecordsMetByABoxWaitForTheMainLoop) {
  ASSERT_EQ(zdd_QueueCreate(0, "BrwQ", 28, 128), 0);
  zdd_QueueSetRecordHandler(App_KeepRecord, nullptr);
  plat::SetTimer(window_, 98, 50, PostRecordThenAnswer);
  BeErrorReport report{-0x20602, 0};
  RecorderReset();
  Callback(29, &report);
  EXPECT_EQ(App_KeptRecordCount(), 1);
  EXPECT_TRUE(RecordedNames().empty());
  App_RunKeptRecords(window_);
  ASSERT_EQ(Recorder().calls.size(), 1u);
  EXPECT_EQ(Recorder().calls[0].code, 1132u);
  zdd_QueueSetRecordHandler(nullptr, nullptr);
  zdd_QueueDestroy(0);
  Msg m;
  PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

}  // namespace
