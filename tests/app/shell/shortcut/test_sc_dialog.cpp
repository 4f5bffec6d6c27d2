// The shortcut manager under key scripts, with the recording engine: slots set, renamed in place
// and deleted against the registry's golden text; the page's icon fetched into the slot's file
// and shown in the list; a slot set again dropping its old icon; the rename edit's Up and its
// refusal of an empty name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_shell.h"
#include "app_shortcut.h"
#include "be_recorder.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/regfile.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

class Shortcuts : public ::testing::Test {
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
    app_->engine = RecorderEngine();
    app_->mainWindow = window_;
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(app_));
    ShortcutIcon_EndFetch();
  }
  void TearDown() override {
    App_ClearDownloadInfo(app_);
    if (IsWindow(window_)) SetWindowLongPtr(window_, GWL_USERDATA, 0);
    std::free(app_);
    if (IsWindow(window_)) DestroyWindow(window_);
    App_SetMainWindow(nullptr);
    App_SetResourceModule(nullptr);
    if (module_) FreeLibrary(module_);
  }
  // Runs the manager for the page under the key script.
  std::intptr_t Show(const char16_t* title, const char16_t* url, const std::string& keys) {
    std::string error;
    EXPECT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    ShortcutRecord record{};
    std::copy(title, title + std::char_traits<char16_t>::length(title), record.first);
    std::copy(url, url + std::char_traits<char16_t>::length(url), record.second);
    const std::intptr_t result = Shortcut_Show(module_, window_, &record);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending()) << keys;
    EXPECT_EQ(App_GetTopDialog(), nullptr);
    return result;
  }
  std::string Registry() { return RegDumpText("HKLM\\SOFTWARE\\Kivo\\User\\Shortcut"); }
  std::string Host(const std::string& name) { return dev_.host(name); }
  // The icon's response on the shell's own road.
  void IconResponse(const char* type, const std::string& body) {
    const std::uint32_t id = app_->download.requestId;
    BeAppContent h = beAppPart(id, kBeAppPartHeaders, 0);
    h.contentType = type;
    h.headers = reinterpret_cast<const std::uint8_t*>("HTTP/1.1 200 OK\r\n\r\n");
    h.headerLength = 19;
    h.httpStatus = 200;
    h.url = u"http://h/img/fav.ico";
    App_EngineCallback(app_, window_, kBeAppAppRequestContent, &h);
    BeAppContent b = beAppPart(id, kBeAppPartBody, 0);
    b.data = reinterpret_cast<const std::uint8_t*>(body.data());
    b.dataLength = static_cast<std::uint32_t>(body.size());
    App_EngineCallback(app_, window_, kBeAppAppRequestContent, &b);
  }
  kivotest::TempDevice dev_;
  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
  AppContext* app_ = nullptr;
};

constexpr char kAfterEdits[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kivo\\User\\Shortcut]\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kivo\\User\\Shortcut\\Shortcut2]\n"
    "\"icon\"=\"2fav.ico\"\n"
    "\"link\"=\"http://h/news\"\n"
    "\"Select\"=dword:00000001\n"
    "\"title\"=\"News\"\n";

TEST_F(Shortcuts, SetRenameAndDeleteAndTheIconFetchedAfterwards) {
  ShortcutIcon_SetUrl(app_, u"http://h/img/fav.ico");
  // Set slot 1 with the left soft key, then slot 2 from the menu the first set brings (Set,
  // Rename, Delete; both free: no question); rename slot 2 to "News"; delete slot 1 (Yes); Done.
  const std::string keys =
      "key f1\nkey down\nkey f2\nkey return\n"
      "key f2\nkey down\nkey return\ndump\ntype News\nkey return\n"
      "key up\nkey f2\nkey down\nkey down\nkey return\ndump\nkey f1\n"
      "dump\nkey f1\n";
  EXPECT_EQ(Show(u"Kivo news", u"http://h/news", keys), -1);
  const std::vector<std::string> dumps = KeyScriptDumps();
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_NE(dumps[0].find("Edit id=0 \"Kivo news\""), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[0].find("left=50311:Done"), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[1].find("Delete the shortcut Kivo news?"), std::string::npos) << dumps[1];
  EXPECT_NE(dumps[2].find("left=50303:Done"), std::string::npos) << dumps[2];
  EXPECT_EQ(Registry(), kAfterEdits);
  // The icon is fetched once the manager has closed, into the slot's file, and no Save As.
  EXPECT_EQ(ShortcutIcon_StartFetch(app_), 0);
  ASSERT_FALSE(Recorder().calls.empty());
  EXPECT_EQ(Recorder().calls.back().name, "beFetchAppRequest");
  EXPECT_EQ(Recorder().calls.back().text, u"http://h/img/fav.ico");
  EXPECT_EQ(ShortcutIcon_IsFetching(), 1);
  const std::string icon = kivotest::ReadFile(KIVO_FIXTURES "/app/ico/fav32.ico");
  IconResponse("image/x-icon", icon);
  EXPECT_EQ(ShortcutIcon_IsFetching(), 0);
  EXPECT_EQ(kivotest::ReadFile(Host("2fav.ico")), icon);
  // The list shows it next time; the back key leaves.
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = tmp ? tmp : "/tmp";
  fs::create_directories(dir);
  const std::string png = (dir / "shortcuts.png").string();
  EXPECT_EQ(Show(u"Other", u"http://h/other", "key down\npng " + png + "\nkey back\n"), 1);
  const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / "shortcuts.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(kivotest::ReadFile(png) == kivotest::ReadFile(ref.string())) << "differs from " << ref << ": " << png;
  EXPECT_EQ(Registry(), kAfterEdits);
}

TEST_F(Shortcuts, SettingASlotAgainDropsItsOldIcon) {
  kivotest::WriteFile(Host("1fav.ico"), "old icon");
  kivotest::WriteFile(Host("fav.ico"), "the user's");
  RegSetString(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Kivo\\User\\Shortcut\\Shortcut1", u"title", u"Old");
  RegSetString(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Kivo\\User\\Shortcut\\Shortcut1", u"icon", u"1fav.ico");
  RegSetString(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Kivo\\User\\Shortcut\\Shortcut3", u"title", u"Bad");
  RegSetString(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Kivo\\User\\Shortcut\\Shortcut3", u"icon", u"..\\fav.ico");
  ShortcutIcon_SetUrl(app_, u"http://h/b/other.png?size=16");
  // Slot 1 holds a shortcut: the question (No keeps it), then Set again from the menu and Yes.
  EXPECT_EQ(Show(u"New", u"http://h/new", "key f1\ndump\nkey f2\nkey f2\nkey return\nkey f1\nkey back\n"), 1);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(KeyScriptDumps()[0].find("Replace the shortcut Old with this page?"), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_FALSE(fs::exists(Host("1fav.ico")));
  const std::string dump = Registry();
  EXPECT_NE(dump.find("\"icon\"=\"1other.png\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"title\"=\"New\""), std::string::npos) << dump;
  // A stored icon name that is no plain base name names no file of ours: slot 3 set over it
  // leaves the user's file alone.
  ShortcutIcon_SetUrl(app_, u"http://h/nofile/");
  EXPECT_EQ(Show(u"Third", u"http://h/3", "key down\nkey down\nkey f1\nkey f1\nkey back\n"), 1);
  EXPECT_EQ(kivotest::ReadFile(Host("fav.ico")), "the user's");
  EXPECT_NE(Registry().find("\"icon\"=\"\""), std::string::npos) << Registry();
  EXPECT_EQ(ShortcutIcon_StartFetch(app_), 0);
}

TEST_F(Shortcuts, TheRenameEditGivesUpOnUpAndRefusesAnEmptyName) {
  RegSetString(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Kivo\\User\\Shortcut\\Shortcut1", u"title", u"Mail");
  // Rename from the first bar's menu (Rename, Delete, Done): "X" typed, then Up gives up.
  EXPECT_EQ(Show(u"P", u"http://h/p", "key f2\nkey return\ntype X\nkey up\ndump\nkey back\n"), 1);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_EQ(KeyScriptDumps()[0].find("Edit id=0"), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_NE(KeyScriptDumps()[0].find("left=50313:Set"), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_NE(Registry().find("\"title\"=\"Mail\""), std::string::npos) << Registry();
  // An emptied name is refused and the edit opens again, empty.
  EXPECT_EQ(Show(u"P", u"http://h/p", "key f2\nkey return\nkey back 10\nkey return\ndump\nkey return\ndump\ntype Post\nkey return\nkey back\n"), 1);
  ASSERT_EQ(KeyScriptDumps().size(), 2u);
  EXPECT_NE(KeyScriptDumps()[0].find("A shortcut needs a name."), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_NE(KeyScriptDumps()[1].find("Edit id=0 \"\""), std::string::npos) << KeyScriptDumps()[1];
  EXPECT_NE(Registry().find("\"title\"=\"Post\""), std::string::npos) << Registry();
}

}  // namespace
