// The command line against the recording engine: tokens, the switch table, what a line loads,
// the fetch agent's request, copy-data command lines and their bounds, and the Java installer's
// start (journalled) with the credentials of its own host only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_shell.h"
#include "be_recorder.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/thread.h"
#include "plat/xproc.h"
#include "shell_resources.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Each test drives the command line through a real window whose GWL_USERDATA holds an AppContext
// wired to the recording engine. CmdLine_Execute and the WM_COPYDATA handler are given only the
// window, so the record stored there is what connects a line to the calls the test then reads from
// Recorder().
class CmdLine : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    std::string error;
    module_ = apptest::LoadShellResources(&error);
    ASSERT_NE(module_, nullptr) << error;
    App_SetResourceModule(module_);
    App_RegisterWindowClass(u"CmdLineTestWindow");
    window_ = CreateWindowEx(0, u"CmdLineTestWindow", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // Zeroed memory, so each field not set below starts as zero or null. It comes from calloc and
    // must go back through free in TearDown.
    app_ = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
    app_->engine = RecorderEngine();
    app_->mainWindow = window_;
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(app_));
  }
  void TearDown() override {
    // The window loses its pointer before the record is freed, so messages sent by DestroyWindow
    // find no record instead of a dead one.
    SetWindowLongPtr(window_, GWL_USERDATA, 0);
    std::free(app_);
    // The fetch-agent mode lives outside the fixture and a "-MIDP" line switches it on, so without
    // this reset it would carry over into the next test.
    App_SetOtherAppMode(0);
    DestroyWindow(window_);
    App_SetMainWindow(nullptr);
    App_SetResourceModule(nullptr);
    FreeLibrary(module_);
  }
  // Keeps page loads only. The fetch agent's beFetchAppRequest is left out, so its test looks at
  // Recorder().calls directly.
  std::vector<std::u16string> Loads() {
    std::vector<std::u16string> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchUrl") out.push_back(c.text);
    return out;
  }
  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
  AppContext* app_ = nullptr;
};

TEST_F(CmdLine, TokensAndSwitches) {
  char16_t* t = nullptr;
  // The last argument is the offset to start from and the result is where the next call goes on:
  // the five characters of "-LINK" plus the blank give 6. The caller frees the token.
  EXPECT_EQ(CmdLine_NextToken(u"-LINK a b", &t, 0), 6u);
  EXPECT_EQ(std::u16string(t), u"-LINK");
  std::free(t);
  EXPECT_EQ(CmdLine_NextToken(u"-LINK a", &t, 6), 7u);
  EXPECT_EQ(std::u16string(t), u"a");
  std::free(t);
  // With no token left the pointer is set to null, so the one freed above does not linger in t. A
  // start past the end is cut back to the length: offset 9 in "x" returns 1.
  EXPECT_EQ(CmdLine_NextToken(u"-LINK ", &t, 6), 6u);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(CmdLine_NextToken(u"x", &t, 9), 1u);
  EXPECT_EQ(t, nullptr);
  // The quoted form stops on the closing quote, index 4 here, not behind it. Without a closing
  // quote the token runs to the end of the line.
  EXPECT_EQ(CmdLine_NextQuotedToken(u"\"a b\" c", &t, 0), 4u);
  EXPECT_EQ(std::u16string(t), u"a b");
  std::free(t);
  EXPECT_EQ(CmdLine_NextQuotedToken(u"\"open", &t, 0), 5u);
  EXPECT_EQ(std::u16string(t), u"open");
  std::free(t);
  struct {
    const char16_t* token;
    std::int32_t id;
  } ids[] = {{u"-get", 1}, {u"-post", 2},  {u"-MIDP", 3}, {u"-PUSH_SI", 4}, {u"-PUSH_SL", 5},  {u"-URL", 6},
             {u"-PUSHINBOX", 8}, {u"-KILL", 9}, {u"-LINK", 10}, {u"-FILE", 11}, {u"-link", -1}, {u"-", -1},
             {u"", -1},   {nullptr, -1}};
  // Switches match by exact case, so "-link" is unknown although "-LINK" is 10. Null and empty
  // tokens give -1 as well.
  for (const auto& c : ids) EXPECT_EQ(CmdLine_SwitchId(c.token), c.id);
  struct {
    const char16_t* line;
    std::int32_t result;
  } parsed[] = {{u"", -1},          {nullptr, -1},       {u"-KILL", -1},           {u"-LINK x", 0},
                {u"-FILE \"p\"", 0}, {u"-PUSH_SI", 0},    {u"-URL", 0},             {u"-PUSHINBOX", 0},
                {u"-MIDP -get u", 0}, {u"-MIDP -post u", 0}, {u"-MIDP -put u", -1}, {u"-MIDP", -1},
                {u"junk", -1}};
  // Having a switch id is not enough to parse: "-KILL" has id 9 and still returns -1. "-URL" and
  // "-PUSHINBOX" pass without an argument, while "-MIDP" needs "-get" or "-post" behind it.
  for (const auto& c : parsed) EXPECT_EQ(CmdLine_Parse(c.line), c.result);
  // A refused "-MIDP" still leaves the fetch-agent mode on.
  EXPECT_EQ(App_IsOtherAppMode(), 1);
}

TEST_F(CmdLine, WhatALineLoads) {
  struct {
    const char16_t* line;
    const char16_t* load;  // null: nothing
  } cases[] = {
      {u"-LINK host/b", u"http://host/b"},
      {u"-LINK HTTPS://Host/x", u"HTTPS://Host/x"},
      {u"-LINK http://h/", u"http://h/"},
      {u"-LINK file:///Windows/start/start.xhtml", nullptr},
      {u"-LINK FILE://x", nullptr},
      {u"-LINK", nullptr},
      {u"-FILE \"\\Windows\\start\\start.xhtml\"", u"file://\\Windows\\start\\start.xhtml"},
      {u"-FILE \"\\My Documents\\a page.html\"", u"file://\\My Documents\\a page.html"},
      {u"-KILL", nullptr},
      {u"-PUSH_SI x", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    RecorderReset();
    CmdLine_Execute(window_, c.line);
    const auto loads = Loads();
    if (c.load) {
      ASSERT_EQ(loads.size(), 1u) << plat::Utf16ToUtf8(c.line);
      EXPECT_EQ(loads[0], c.load);
    } else {
      EXPECT_TRUE(loads.empty()) << plat::Utf16ToUtf8(c.line);
    }
  }
  // Without a main record nothing loads.
  SetWindowLongPtr(window_, GWL_USERDATA, 0);
  RecorderReset();
  // Only the window's pointer is gone; the fixture still owns app_ and frees it.
  EXPECT_EQ(CmdLine_Execute(window_, u"-LINK host/b"), -1);
  EXPECT_TRUE(Recorder().calls.empty());
}

TEST_F(CmdLine, FetchAgentRequest) {
  // Starts at a non-zero value, so the 0 read back below proves that the request cleared the
  // earlier error.
  RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Marvix", u"JavaDownloadError", 5);
  EXPECT_EQ(CmdLine_Execute(window_, u"-MIDP -get http://h/a.jad user secret"), 0);
  ASSERT_EQ(Recorder().calls.size(), 1u);
  const BeCall& get = Recorder().calls[0];
  EXPECT_EQ(get.name, "beFetchAppRequest");
  EXPECT_EQ(get.text, u"http://h/a.jad");
  EXPECT_EQ(get.scheme, 1);  // Basic: there is no challenge to answer with Digest
  EXPECT_EQ(get.user, u"user");
  EXPECT_EQ(get.password, u"secret");
  EXPECT_TRUE(get.words.empty());
  EXPECT_EQ(app_->download.requestId, Recorder().nextAppRequest);
  // Preset to 9, so a read that delivers nothing cannot pass for the expected 0.
  std::uint32_t value = 9, size = sizeof value, type = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Marvix", 0, KEY_READ, &key), 0);
  ASSERT_EQ(RegQueryValueEx(key, u"JavaDownloadError", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(value, 0u);
  RecorderReset();
  EXPECT_EQ(CmdLine_Execute(window_, u"-MIDP -post http://h/p body=1 u p"), 0);
  ASSERT_EQ(Recorder().calls.size(), 1u);
  // After "-post" the token behind the address is the body, and the user and password come after
  // it. The one word recorded matches the six characters of "body=1".
  EXPECT_EQ(Recorder().calls[0].words, std::vector<std::uint32_t>{6});
  RecorderReset();
  // An unknown verb is an error, while a missing address is accepted and simply requests nothing.
  EXPECT_EQ(CmdLine_Execute(window_, u"-MIDP -put http://h/p"), -1);
  EXPECT_EQ(CmdLine_Execute(window_, u"-MIDP -get"), 0);  // no address: nothing fetched
  EXPECT_TRUE(Recorder().calls.empty());
}

TEST_F(CmdLine, CopyDataCommandLinesAreBounded) {
  // Twelve characters and the terminator make 13 units, so the sizes tried are 26, 25, 24 and 0
  // bytes.
  std::u16string line = u"-LINK host/c";
  std::vector<char16_t> data(line.begin(), line.end());
  data.push_back(0);
  struct {
    std::uint32_t size;
    bool loads;
  } cases[] = {{std::uint32_t(data.size() * 2), true},
               {std::uint32_t(data.size() * 2 - 1), false},  // odd
               {std::uint32_t(data.size() * 2 - 2), false},  // no terminator
               {0, false}};
  for (const auto& c : cases) {
    RecorderReset();
    COPYDATASTRUCT cds;
    cds.dwData = kCopyDataCommandLine;
    cds.cbData = c.size;
    // The whole buffer is passed each time, so a terminator does follow the 24 bytes of the third
    // row. It must not count, because it lies outside cbData.
    cds.lpData = data.data();
    SendMessage(window_, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&cds));
    EXPECT_EQ(Loads().size(), c.loads ? 1u : 0u) << c.size;
  }
  // A zero first parameter: nothing is acted on.
  RecorderReset();
  COPYDATASTRUCT cds;
  cds.dwData = kCopyDataCommandLine;
  cds.cbData = std::uint32_t(data.size() * 2);
  cds.lpData = data.data();
  // The same 26 bytes loaded a page in the first row, so only the first parameter makes the
  // difference.
  SendMessage(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  EXPECT_TRUE(Loads().empty());
}

// The installer double, installed as "\Windows\midp.exe".
void InstallMidpDouble() {
  std::string host;
  ASSERT_TRUE(MapDevicePath("\\Windows\\midp.exe", &host));
  fs::create_directories(fs::path(host).parent_path());
  // create_symlink fails on an existing name, so a link left by an earlier test has to go first.
  fs::remove(host);
  fs::create_symlink(KIVO_BINARY_DIR "/tests/midp_double", host);
}

// The journal keeps earlier starts, so callers compare with a count taken beforehand. The name
// must match exactly; a start journalled under a full path is not counted.
std::vector<ProcessStart> MidpStarts() {
  std::vector<ProcessStart> out;
  for (const ProcessStart& s : ReadProcessJournal())
    if (s.program == "midp.exe") out.push_back(s);
  return out;
}

TEST_F(CmdLine, InstallerGetsTheCredentialsOfItsOwnHostOnly) {
  InstallMidpDouble();
  struct {
    const char16_t* install;
    const char* args;
  } cases[] = {
      {u"http://shop.example/a.jad", "-install http://shop.example/a.jad ann pw"},
      {u"http://SHOP.example/b.jad", "-install http://SHOP.example/b.jad ann pw"},
      {u"http://evil.example/?shop.example", "-install http://evil.example/?shop.example  "},
      {u"http://shop.example.evil/x", "-install http://shop.example.evil/x  "},
  };
  // The stored address has another path than the installs below, so only the host decides. It is
  // compared whole and without regard to case: "shop.example" in a query or as the beginning of a
  // longer host does not match, and the two empty credentials leave just their blanks.
  Auth_SetLastCredentials(u"http://shop.example/login", u"ann", u"pw");
  std::size_t before = MidpStarts().size();
  for (const auto& c : cases) {
    Midlet_StartInstall(c.install);
    // Waits up to four seconds for the new journal entry.
    for (int i = 0; i < 400 && MidpStarts().size() == before; ++i) Sleep(10);
    const auto starts = MidpStarts();
    ASSERT_EQ(starts.size(), before + 1) << c.args;
    EXPECT_EQ(starts.back().call, "CreateProcess");
    EXPECT_EQ(starts.back().parameters, c.args);
    before = starts.size();
  }
  // The credentials are kept outside the fixture and would otherwise reach later tests.
  Auth_WipeLastCredentials();
}

TEST_F(CmdLine, RuntimeThatStaysGivesUpAfterItsChecks) {
  InstallMidpDouble();
  ProcessInformation pi;
  // The double plays a runtime that is already running: it shows a "MIDP" window and does not
  // leave by itself.
  ASSERT_TRUE(CreateProcess(u"\\Windows\\midp.exe", u"-window -stay", &pi));
  HWND runtime = nullptr;
  for (int i = 0; i < 500 && !runtime; ++i) {
    runtime = FindWindow(u"MIDP", nullptr);
    if (!runtime) Sleep(10);
  }
  ASSERT_NE(runtime, nullptr);
  EXPECT_TRUE(IsWindow(runtime));
  const std::size_t before = MidpStarts().size();
  char16_t* args = static_cast<char16_t*>(std::calloc(8, sizeof(char16_t)));
  // copy writes no terminator; the zeroed rest of the block supplies it. The text is an address
  // followed by an empty user and password.
  std::u16string(u"u  ").copy(args, 3);
  // The call blocks until its message box is answered, so it needs its own thread while this one
  // finds the box and presses OK.
  std::thread worker([&] { Midlet_InstallThread(args); });
  // 41 checks half a second apart, then the message.
  std::string text;
  // Thirty seconds of polling, against the roughly twenty that the checks take.
  for (int i = 0; i < 300 && text.empty(); ++i) {
    HWND box = FindWindow(kDialogClass, u"KIVOBrowser");
    if (box && IsWindowVisible(box)) {
      if (HWND label = GetDlgItem(box, 65535)) {
        // The text is read before OK is posted, since OK closes the box.
        text = Utf16ToUtf8(GetWindowTextString(label));
        PostMessage(box, WM_COMMAND, IDOK, 0);
      }
    }
    if (text.empty()) Sleep(100);
  }
  worker.join();
  EXPECT_EQ(text, "Unable to launch java application");
  EXPECT_EQ(MidpStarts().size(), before);  // never started while the old one stays
  // Ends the double, whose window a later FindWindow could otherwise pick up.
  PostMessage(runtime, WM_QUIT, 0, 0);
}

}  // namespace
