// The kept-forms folder's password through its two dialogs and the manager: what the registry
// holds (a sealed binary value with no form of the password in it, new at every set), the
// right and the wrong password at the folder, an earlier store's text accepted and replaced,
// short passwords removing the value, and a debug log that never holds one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "shell_resources.h"
#include "testsupport.h"
#include "zdd_log.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr char16_t kProfiles[] = u"\\Software\\Kivo\\User\\Profiles";

LRESULT MainProc(HWND w, std::uint32_t m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }

struct Value {
  bool present = false;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
};

Value Stored() {
  Value v;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProfiles, 0, KEY_READ, &key) != 0) return v;
  std::uint32_t size = 2048;
  v.bytes.resize(size);
  v.present = RegQueryValueEx(key, u"PWizPswd", nullptr, &v.type, v.bytes.data(), &size) == 0;
  v.bytes.resize(v.present ? size : 0);
  RegCloseKey(key);
  return v;
}

bool Holds(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  const std::string all(bytes.begin(), bytes.end());
  return all.find(text) != std::string::npos || all.find(wide) != std::string::npos;
}

class PWizPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    resources_ = apptest::LoadShellResources(&error);
    ASSERT_NE(resources_, nullptr) << error;
    App_SetResourceModule(resources_);
    RegisterControlClasses();
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
    RecorderReset();
    app_.engine = RecorderEngine();
    static bool registered = false;
    if (!registered) {
      WindowClass wc;
      wc.proc = MainProc;
      wc.className = u"PasswordTestMain";
      RegisterClass(wc);
      registered = true;
    }
    window_ = CreateWindowEx(0, u"PasswordTestMain", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app_));
    app_.mainWindow = window_;
    App_SetMainWindow(window_);
    fs::create_directories(dev_.host("Application Data/Kivo"));
    fs::copy_file(fs::path(KIVO_FIXTURES) / "app" / "bookmarks" / "full.dat", dev_.host("Application Data/Kivo/Bookmark.dat"));
  }
  void TearDown() override {
    App_SetMainWindow(nullptr);
    DestroyWindow(window_);
    App_SetResourceModule(nullptr);
    if (resources_) FreeLibrary(resources_);
  }
  void Run(std::uint32_t command, const std::string& keys) {
    std::string error;
    ASSERT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    App_OnCommand(window_, command, nullptr, 0);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk) << keys;
    EXPECT_FALSE(KeyScriptPending()) << keys;
    EXPECT_EQ(OpenDialogCount(), 0);
  }
  // Sets the password with the set dialog: the old one typed first when one is set.
  void Set(const std::string& old, const std::string& fresh, bool refused = false) {
    std::string keys = "wait\n";
    if (!old.empty()) keys += "type " + old + "\nkey down\n";
    if (!fresh.empty()) keys += "type " + fresh + "\n";
    // A refusal's box is closed and the dialog left with Cancel.
    Run(kCmdFormPassword, keys + "key f1\n" + (refused ? "wait\ndump\nkey f1\nwait\nkey f2\n" : ""));
  }
  // Opens the kept-forms folder from the manager with the password typed; the dumps tell what
  // was shown after each try.
  // The last try either opens the folder or is refused (its box closed, the dialog cancelled).
  std::vector<std::string> OpenFolder(const std::vector<std::string>& tries, bool opens) {
    std::string keys = "wait\nkey down\nkey return\nwait\n";
    for (std::size_t i = 0; i < tries.size(); ++i) {
      if (i) keys += "key f1\nwait\nkey back 2\n";  // the box closed, the field cleared
      if (!tries[i].empty()) keys += "type " + tries[i] + "\n";
      keys += "key f1\nwait\ndump\n";
    }
    Run(kCmdBookmarks, keys + (opens ? "key back\nwait\nkey back\n" : "key f1\nwait\nkey f2\nwait\nkey back\n"));
    return KeyScriptDumps();
  }

  kivotest::TempDevice dev_;
  HMODULE resources_ = nullptr;
  HWND window_ = nullptr;
  AppContext app_{};
};

TEST_F(PWizPassword, StoredSealedAndNewAtEverySet) {
  Set("", "ab12");
  const Value first = Stored();
  ASSERT_TRUE(first.present);
  EXPECT_EQ(first.type, REG_BINARY);
  EXPECT_FALSE(Holds(first.bytes, "ab12"));
  Set("ab12", "ab12");
  const Value second = Stored();
  ASSERT_TRUE(second.present);
  EXPECT_EQ(second.type, REG_BINARY);
  EXPECT_NE(first.bytes, second.bytes);  // a fresh salt and seal each time
  EXPECT_EQ(PWizPswd_Matches(u"ab12"), 1);
  EXPECT_EQ(PWizPswd_Matches(u"ab13"), 0);
  EXPECT_EQ(PWizPswd_Matches(u"ab1"), 0);
  // A wrong old password changes nothing.
  Set("zz99", "cd34", true);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(KeyScriptDumps()[0].find("The password is wrong."), std::string::npos);
  EXPECT_EQ(Stored().bytes, second.bytes);
}

TEST_F(PWizPassword, TheFolderOpensWithTheRightPasswordOnly) {
  Set("", "ab12");
  const std::vector<std::string> shown = OpenFolder({"zz99", "ab12"}, true);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("The password is wrong."), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find("Dialog id=0 \"Bookmarks - Kept forms\""), std::string::npos) << shown[1];
  // Nothing typed: the box asks for a password.
  const std::vector<std::string> empty = OpenFolder({""}, false);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NE(empty[0].find("Enter a password."), std::string::npos) << empty[0];
}

// An earlier store kept the password as text: it still opens the folder, and is then sealed.
// A value that is neither text nor a seal of ours is a password nothing matches.
TEST_F(PWizPassword, AnEarlierTextPasswordIsAcceptedAndSealed) {
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProfiles, u"PWizPswd", u"ab12"), 0);
  EXPECT_EQ(PWizPswd_Matches(u"zz99"), 0);
  EXPECT_EQ(Stored().type, REG_SZ);
  const std::vector<std::string> shown = OpenFolder({"ab12"}, true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("\"Bookmarks - Kept forms\""), std::string::npos) << shown[0];
  const Value sealed = Stored();
  EXPECT_EQ(sealed.type, REG_BINARY);
  EXPECT_FALSE(Holds(sealed.bytes, "ab12"));
  EXPECT_EQ(PWizPswd_Matches(u"ab12"), 1);

  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProfiles, u"PWizPswd", 1234), 0);
  std::uint8_t* value = PWizPswd_Read(nullptr);
  EXPECT_NE(value, nullptr);
  std::free(value);
  EXPECT_EQ(PWizPswd_Matches(u"1234"), 0);
  // A one-character text is no password.
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kProfiles, u"PWizPswd", u"a"), 0);
  EXPECT_EQ(PWizPswd_Read(nullptr), nullptr);
}

// With no password set, the first one given at the folder becomes its password; one of fewer
// than 2 characters removes the value, and the debug log holds none of them.
TEST_F(PWizPassword, ShortPasswordsRemoveTheValueAndTheLogHoldsNone) {
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto", u"BrwLogs", 3), 0);
  ASSERT_EQ(zdd_LogInit(nullptr), 0);
  ASSERT_EQ(PWizPswd_Store(u"ab12"), 1);
  Set("ab12", "x");
  EXPECT_FALSE(Stored().present);
  Set("", "cd34");
  EXPECT_EQ(PWizPswd_Matches(u"cd34"), 1);
  Set("cd34", "");
  EXPECT_FALSE(Stored().present);
  zdd_LogDeinit(nullptr);
  const std::string log = kivotest::ReadFile(dev_.host("zdd_log.txt"));
  for (const char* secret : {"ab12", "cd34"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
