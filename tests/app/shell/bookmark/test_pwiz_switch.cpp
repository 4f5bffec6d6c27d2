// Form keeping's switch and the engine callback's code 34, against the recording engine: the
// switch read at start (1 without a value), message 6027's first word, the option armed at each
// page end, which submissions are offered at all, and the information page that replaces a
// submission when the prompt asks for it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "de_forms.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;
constexpr char16_t kProfiles[] = u"\\Software\\Kivo\\User\\Profiles";

std::uint32_t StoredSwitch() {
  HKEY key = nullptr;
  std::uint32_t value = 99, size = sizeof value, type = 0;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProfiles, 0, KEY_READ, &key) != 0) return 98;
  RegQueryValueEx(key, u"PWizEnabled", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size);
  RegCloseKey(key);
  return value;
}

std::size_t Armings() {
  std::size_t n = 0;
  for (const BeCall& c : Recorder().calls) n += c.name == "beSetOption" && c.code == 15;
  return n;
}

class PWizSwitch : public ::testing::Test {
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
      wc.proc = KIVOBrowser_WndProc;
      wc.className = u"PWizSwitchMain";
      RegisterClass(wc);
      registered = true;
    }
    window_ = CreateWindowEx(0, u"PWizSwitchMain", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app_));
    app_.mainWindow = window_;
    App_SetMainWindow(window_);
    fs::create_directories(dev_.host("Application Data/Kivo"));
  }
  void TearDown() override {
    SetWindowLongPtr(window_, GWL_USERDATA, 0);
    App_SetMainWindow(nullptr);
    DestroyWindow(window_);
    App_SetResourceModule(nullptr);
    if (resources_) FreeLibrary(resources_);
  }
  // The callback's answer to a submission, with the keys answering a prompt when one comes.
  std::int32_t Submit(const char16_t* target, const char* body, std::uint32_t length, const std::string& keys,
                      bool* prompted) {
    std::string error;
    EXPECT_EQ(KeyScriptLoad(keys.empty() ? "" : keys, &error), kKeyScriptOk) << error;
    DeSubmitNotify note{target, length, 1, reinterpret_cast<const std::uint8_t*>(body)};
    const std::int32_t answer = App_EngineCallback(&app_, nullptr, 34, &note);
    *prompted = !keys.empty() && !KeyScriptPending();
    return answer;
  }

  kivotest::TempDevice dev_;
  HMODULE resources_ = nullptr;
  HWND window_ = nullptr;
  AppContext app_{};
};

TEST_F(PWizSwitch, StartSettingsMessageAndPageEnd) {
  PWiz_LoadEnabled();
  EXPECT_EQ(PWiz_IsEnabled(), 1);  // no value
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kProfiles, u"PWizEnabled", 0), 0);
  PWiz_LoadEnabled();
  EXPECT_EQ(PWiz_IsEnabled(), 0);
  // Switched off, a page end arms nothing.
  std::uint8_t end[2] = {0, 0};
  App_EngineCallback(&app_, nullptr, kBeAppEndOfPage, end);
  EXPECT_EQ(Armings(), 0u);
  // The settings dialog's result: word 0 is form keeping.
  std::uint32_t on[2] = {1, 0};
  SendMessage(window_, kAppMsgSettingsApplied, 0, reinterpret_cast<LPARAM>(on));
  EXPECT_EQ(StoredSwitch(), 1u);
  EXPECT_EQ(PWiz_IsEnabled(), 1);
  EXPECT_EQ(Armings(), 1u);
  App_EngineCallback(&app_, nullptr, kBeAppEndOfPage, end);
  EXPECT_EQ(Armings(), 2u);
  std::uint32_t off[2] = {0, 0};
  SendMessage(window_, kAppMsgSettingsApplied, 0, reinterpret_cast<LPARAM>(off));
  EXPECT_EQ(StoredSwitch(), 0u);
  EXPECT_EQ(PWiz_IsEnabled(), 0);
  bool prompted = true;
  EXPECT_EQ(Submit(u"http://a.example/f", "a=1", 3, "", &prompted), 0);
  EXPECT_FALSE(fs::exists(dev_.host("Application Data/Kivo/Bookmark.dat")));  // not even looked at
}

// Submissions that cannot be sent again from a bookmark are never offered; the others are, the
// store gaining the kept-forms folder as they are checked. With "PWizUrl", Enter on the link
// loads it in place of the submission.
TEST_F(PWizSwitch, WhichSubmissionsAreOfferedAndTheInformationPage) {
  std::uint32_t on[2] = {1, 0};
  SendMessage(window_, kAppMsgSettingsApplied, 0, reinterpret_cast<LPARAM>(on));
  struct Case {
    const char* name;
    const char* body;  // null: none
    std::uint32_t length;
    bool offered;
  } cases[] = {
      {"multipart", "--b\r\nname=a\r\n--b--", 19, false},
      {"line feed", "a=1\nb=2", 7, false},
      {"NUL", "a=1\0b", 5, false},
      {"file body", nullptr, 40, false},
      {"GET", nullptr, 0, true},
      {"form", "a=1&b=2", 7, true},
  };
  for (const Case& c : cases) {
    bool prompted = false;
    EXPECT_EQ(Submit(u"http://a.example/f?q=1", c.body, c.length, "wait\ndump\nkey f2\n", &prompted), 0) << c.name;
    EXPECT_EQ(prompted, c.offered) << c.name;
  }
  EXPECT_NE(kivotest::ReadFile(dev_.host("Application Data/Kivo/Bookmark.dat")).find("X-CAT-NAME: Kept forms"),
            std::string::npos);
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto", u"PWizUrl", u"http://info.example/kept"), 0);
  RecorderReset();
  bool prompted = false;
  EXPECT_EQ(Submit(u"http://a.example/g", "x=1", 3, "wait\nkey return\n", &prompted), kAppReplacedLoad);
  EXPECT_TRUE(prompted);
  std::vector<std::u16string> loads;
  for (const BeCall& call : Recorder().calls)
    if (call.name == "beFetchUrl") loads.push_back(call.text);
  EXPECT_EQ(loads, std::vector<std::u16string>{u"http://info.example/kept"});
}

// Keeping a form under a name: none, or one with a character a name cannot hold, is refused
// with a message that asks for a name, under a caption that fits the check (not "Address").
TEST_F(PWizSwitch, KeptFormNamesThatAreRefused) {
  std::uint32_t on[2] = {1, 0};
  SendMessage(window_, kAppMsgSettingsApplied, 0, reinterpret_cast<LPARAM>(on));
  for (const char* typed : {"", "   ", "a:b"}) {
    bool prompted = false;
    const std::string keys = std::string("wait\nkey f1\nwait\n") + (*typed ? "type \"" + std::string(typed) + "\"\n" : "") +
                             "key f1\nwait\ndump\nkey return\nwait\nkey f2\n";
    EXPECT_EQ(Submit(u"http://a.example/f", "a=1", 3, keys, &prompted), 0) << typed;
    EXPECT_TRUE(prompted) << typed;
    const std::vector<std::string> dumps = KeyScriptDumps();
    ASSERT_FALSE(dumps.empty()) << typed;
    const std::string& box = dumps.back();
    EXPECT_NE(box.find("Dialog id=0 \"Please check\""), std::string::npos) << typed << "\n" << box;
    EXPECT_NE(box.find("Enter a name."), std::string::npos) << typed << "\n" << box;
    EXPECT_EQ(box.find("folder name"), std::string::npos) << typed << "\n" << box;
  }
  EXPECT_EQ(kivotest::ReadFile(dev_.host("Application Data/Kivo/Bookmark.dat")).find("a.example/f"), std::string::npos);
}

}  // namespace
