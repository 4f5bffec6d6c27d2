// The settings dialog and the connection list, driven by keys over the real profile store, the
// platform's configuration manager and the real main window (against the recording engine):
// what opening writes, what saving writes and provisions, what the main window is asked, the
// list's rows, keys and default profile, scrolling at a high density, and the pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_profile.h"
#include "app_provision.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "connedit.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/regfile.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "settings_dialog.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr char kDumpKey[] = "HKLM\\Software\\Kivo\\User\\Profiles";
constexpr char kInternet[] = "{436EF144-B4FB-4863-A041-8F905A62C572}";

template <std::size_t N>
void Set(char16_t (&field)[N], const std::u16string& text) {
  ASSERT_LT(text.size(), N);
  std::memcpy(field, text.c_str(), 2 * (text.size() + 1));
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

ConnProfile Stored(const std::u16string& name, std::uint32_t bearer = CONN_BEARER_GPRS) {
  ConnProfile r{};
  Set(r.name, name);
  Set(r.gprsEntryName, name + u" GPRS");
  Set(r.csdEntryName, name + u" CSD");
  Set(r.gprs.accessPoint, u"apn.test");
  Set(r.csd.phoneNumber, u"5551234");
  r.bearer = bearer;
  return r;
}

// The line of the control with that class and id in a window dump.
std::string Line(const std::string& dump, const std::string& cls, int id) {
  const std::string key = cls + " id=" + std::to_string(id) + " ";
  for (std::size_t at = 0; (at = dump.find(key, at)) != std::string::npos; ++at)
    if (at == 0 || dump[at - 1] == ' ' || dump[at - 1] == '\n') return dump.substr(at, dump.find('\n', at) - at);
  return "";
}
std::string TextOf(const std::string& dump, const std::string& cls, int id) {
  const std::string line = Line(dump, cls, id);
  const std::size_t open = line.find('"');
  return open == std::string::npos ? "<none>" : line.substr(open + 1, line.find('"', open + 1) - open - 1);
}
// A list box's selection in a dump, or -2 without the control.
int SelOf(const std::string& dump, int id) {
  const std::string line = Line(dump, "ListBox", id);
  const std::size_t at = line.find(" sel=");
  return at == std::string::npos ? -2 : std::atoi(line.c_str() + at + 5);
}
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Key(const std::string& name, int times = 1) {
  return times == 1 ? "key " + name + "\n" : "key " + name + " " + std::to_string(times) + "\n";
}
constexpr char kDump[] = "dump\n";
constexpr char kSave[] = "key f1\n";     // the settings dialog's save, the list's done
constexpr char kYes[] = "key f1\n";      // a question's yes
constexpr char kNo[] = "key f2\n";
constexpr char kOk[] = "key f1\n";       // a message's one key
// The settings menu: connections, clear cache, clear cookies, cancel.
std::string Menu(int item) { return "key f2\n" + (item > 0 ? Key("down", item) : "") + Key("return"); }
const std::string kCancel = Menu(3);
const std::string kConnections = Menu(0);
// The list's menu: set as default, edit, delete.
std::string ListMenu(int item) { return "key f2\n" + (item > 0 ? Key("down", item) : "") + Key("return"); }
// The profile editor, from its name field: a new GPRS profile saved.
std::string NewProfile(const std::string& name) { return "type " + name + "\n" + "key f2\nkey f2\n"; }

// Each main-window message the dialogs send, counted; 6028 answered as the test says.
int gPasswordAsked = 0;
LRESULT gPasswordAnswer = 0;
WNDPROC gMainProc = nullptr;
LRESULT MainWindowSpy(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == 6028) {
    ++gPasswordAsked;
    return gPasswordAnswer;
  }
  return CallWindowProc(gMainProc, window, message, wParam, lParam);
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    resources_ = apptest::LoadShellResources(&error);
    ASSERT_NE(resources_, nullptr) << error;
    App_SetResourceModule(resources_);
    RegisterControlClasses();
    Screen(kDefaultDpi);
    RecorderReset();
    app_.engine = RecorderEngine();
    App_RegisterWindowClass(u"SettingsDialogTestWindow");
    window_ = CreateWindowEx(0, u"SettingsDialogTestWindow", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app_));
    gMainProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(window_, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&MainWindowSpy)));
    gPasswordAsked = 0;
    gPasswordAnswer = 0;
    Settings_LoadStringTable();
    Settings_Context().resourceModule = resources_;
  }
  void TearDown() override {
    if (window_) {
      SetWindowLongPtr(window_, GWL_USERDATA, 0);
      DestroyWindow(window_);
    }
    App_SetMainWindow(nullptr);
    Screen(kDefaultDpi);
    Settings_Context().resourceModule = nullptr;
    App_SetResourceModule(nullptr);
    if (resources_) FreeLibrary(resources_);
  }
  static void Screen(std::int32_t dpi) {
    ScreenConfigure(kDefaultScreenWidth * dpi / kDefaultDpi, kDefaultScreenHeight * dpi / kDefaultDpi, dpi);
    Settings_Context().dpiX = 0;
    Settings_Context().dpiY = 0;
  }
  std::string Text(std::uint32_t id) {
    char16_t buf[256] = {};
    LoadString(resources_, id, buf, 256);
    return Narrow(buf);
  }
  void Store(const ConnProfile& r) { ASSERT_EQ(Profile_Write(nullptr, &r, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1); }
  void SetDefault(const std::u16string& name) {
    ASSERT_EQ(Profile_SetDefaultName(name.c_str(), HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
  }
  std::string DefaultName() {
    char16_t name[kConnDefaultNameUnits] = {};
    Profile_GetDefaultName(name, HKEY_LOCAL_MACHINE, kProfilesKeyPath);
    return Narrow(name);
  }
  std::uint32_t Dword(const char16_t* name) {
    std::uint32_t value = 0xFFFFFFFFu;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProfilesKeyPath, 0, KEY_READ, &key) != 0) return value;
    std::uint32_t type = 0, size = sizeof value;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) != 0) value = 0xFFFFFFFFu;
    RegCloseKey(key);
    return value;
  }
  static std::string Preferred() {
    char16_t out[64] = {};
    Prov_QueryPreferred(kInternet, out, 64);
    return Narrow(out);
  }
  bool Exists(const std::u16string& name) {
    ConnProfile* list = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &list, HKEY_LOCAL_MACHINE, kProfilesKeyPath);
    bool found = false;
    for (std::int32_t i = 0; i < count; ++i) found = found || std::u16string(list[i].name) == name;
    Profile_Free(list, count > 0 ? std::uint32_t(count) : 0);
    return found;
  }
  void Load(const std::string& keys) {
    std::string error;
    ASSERT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
  }
  void Finish(const std::string& keys) {
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending()) << keys;
    EXPECT_EQ(OpenDialogCount(), 0);
    EXPECT_EQ(App_GetTopDialog(), nullptr);
    dumps_ = KeyScriptDumps();
  }
  // The settings dialog under the keys; its result.
  std::int32_t Run(const std::string& keys) {
    Load(keys);
    const SettingsParams params{HKEY_LOCAL_MACHINE, 0, kProfilesKeyPath};
    const std::int32_t result = Settings_Show(window_, resources_, &params);
    Finish(keys);
    return result;
  }
  // The connection list under the keys; its result.
  std::int32_t RunList(const std::string& keys) {
    Load(keys);
    const std::int32_t result = ConnList_Show(window_, 0);
    Finish(keys);
    return result;
  }
  // The name an editor opened on shows, from its dump.
  static std::string EditorName(const std::string& dump) { return TextOf(dump, "Edit", kConnEditName); }
  static std::string Message(const std::string& dump) {
    return Line(dump, "Static", 65535).empty() ? "" : TextOf(dump, "Static", 65535);
  }
  bool Called(std::uint32_t code) {
    for (const BeCall& c : Recorder().calls)
      if (c.code == code) return true;
    return false;
  }

  kivotest::TempDevice dev;
  HMODULE resources_ = nullptr;
  AppContext app_{};
  HWND window_ = nullptr;
  std::vector<std::string> dumps_;
};

// With no profile only the platform's own entry can be chosen, and opening and cancelling
// writes nothing: neither a default connection nor a cache value appears. A default that names
// a profile no longer stored is turned to the platform's own entry.
TEST_F(SettingsDialogTest, WithoutProfilesOnlyTheBuiltInEntryIsOffered) {
  EXPECT_EQ(Run(kDump + Key("right", 3) + kDump + kCancel), kSettingsCancelled);
  ASSERT_EQ(dumps_.size(), 2u);
  EXPECT_EQ(SelOf(dumps_[0], kSetConnSpinner), 0);
  EXPECT_EQ(SelOf(dumps_[1], kSetConnSpinner), 0);
  EXPECT_EQ(DefaultName(), "");
  EXPECT_EQ(Dword(u"CacheValue"), 0xFFFFFFFFu);
  EXPECT_EQ(Preferred(), "");
  // The dialog's texts: title, labels, switches and the password button.
  EXPECT_TRUE(Has(dumps_[0], "Dialog id=0 \"" + Text(40035) + "\""));
  EXPECT_EQ(TextOf(dumps_[0], "Static", kSetConnLabel), Text(174));
  EXPECT_EQ(TextOf(dumps_[0], "Button", kSetPasswordButton), Text(152));
  // https is refused, and the secure-connections box says so.
  EXPECT_TRUE(Has(Line(dumps_[0], "Button", kSetFixedCheck), "disabled check=0"));
  ASSERT_EQ(Profile_SetDefaultName(u"Gone", HKEY_LOCAL_MACHINE, kProfilesKeyPath), PROFILE_OK);
  EXPECT_EQ(Run(kCancel), kSettingsCancelled);
  EXPECT_EQ(DefaultName(), "FromInternet");
  EXPECT_EQ(Dword(u"CacheValue"), 0xFFFFFFFFu);
}

// Each stored cache value shows its choice, and saving writes the value of the choice shown.
TEST_F(SettingsDialogTest, CacheValuesShowTheirChoiceAndSaveIt) {
  Store(Stored(u"Office"));
  const struct {
    std::uint32_t stored;
    int choice;
    std::uint32_t saved;
  } cases[] = {{0, 0, 0}, {100, 1, 100}, {200, 2, 200}, {500, 3, 500}, {1024, 4, 1024}, {300, 5, 2048}, {2048, 5, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(Profile_SetCacheValue(c.stored, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
    EXPECT_EQ(Run(std::string(kDump) + kSave), kSettingsSaved);
    ASSERT_EQ(dumps_.size(), 1u);
    EXPECT_EQ(SelOf(dumps_[0], kSetCacheSpinner), c.choice);
    EXPECT_EQ(Dword(u"CacheValue"), c.saved);
  }
}

// A default that is no longer stored selects the built-in entry; saving it writes
// "FromInternet" and leaves the platform's preferred connection alone.
TEST_F(SettingsDialogTest, TheBuiltInEntryProvisionsNothing) {
  Store(Stored(u"Alpha"));
  Store(Stored(u"Beta"));
  SetDefault(u"Gone");
  ASSERT_EQ(Prov_ApplyPreferred(Settings_Context().networkId, u"Beta GPRS"), 1);
  EXPECT_EQ(Run(std::string(kDump) + kSave), kSettingsSaved);
  EXPECT_EQ(SelOf(dumps_[0], kSetConnSpinner), 0);
  EXPECT_EQ(DefaultName(), "FromInternet");
  EXPECT_EQ(Preferred(), "Beta GPRS");
}

// Saving a profile makes its bearer's entry preferred and writes every switch; the main window
// then registers the browser as the default one and re-applies the store to the engine.
TEST_F(SettingsDialogTest, SavingAProfileProvisionsItAndTellsTheMainWindow) {
  Store(Stored(u"Alpha"));
  Store(Stored(u"Beta", CONN_BEARER_CSD));
  Store(Stored(u"Gamma"));
  SetDefault(u"Alpha");
  ASSERT_EQ(Profile_SetDefaultBrowser(0, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
  ASSERT_EQ(Profile_SetCookieEnabled(1, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
  ASSERT_EQ(Profile_SetPWizEnabled(1, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, u"\\http\\Shell\\Open\\Command", u"Default", u"other %1"), 0);
  // Right twice: the spinner's order is the built-in entry, then the store's.
  const std::string keys = kDump + Key("right") + kDump +   // to Beta
                           Key("down", 2) + Key("return") +  // cookies off
                           Key("down") + Key("return") +     // form keeping off
                           Key("down") + Key("return") +     // default browser on
                           kSave;
  EXPECT_EQ(Run(keys), kSettingsSaved);
  ASSERT_EQ(dumps_.size(), 2u);
  EXPECT_EQ(SelOf(dumps_[0], kSetConnSpinner), 1);
  EXPECT_EQ(SelOf(dumps_[1], kSetConnSpinner), 2);
  EXPECT_EQ(DefaultName(), "Beta");
  EXPECT_EQ(Preferred(), "Beta CSD");
  EXPECT_EQ(Dword(u"CookieEnabled"), 0u);
  EXPECT_EQ(Dword(u"PWizEnabled"), 0u);
  EXPECT_EQ(Dword(u"KIVOSelected"), 1u);
  // 6027 carried {0, 1}: the registration was made and the settings re-applied.
  EXPECT_TRUE(kivotest::PathExists(dev.host("RegSetting.log")));
  EXPECT_FALSE(Recorder().calls.empty());
}

// Cancel and back leave the store as it was, whatever was changed on the screen.
TEST_F(SettingsDialogTest, CancelAndBackLeaveTheStoreAsItWas) {
  Store(Stored(u"Alpha"));
  Store(Stored(u"Beta"));
  SetDefault(u"Alpha");
  ASSERT_EQ(Profile_SetCacheValue(500, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
  const std::string changes = Key("right") + Key("down") + Key("right") + Key("down") + Key("return");
  const struct {
    std::string leave;
    std::int32_t result;
  } cases[] = {{kCancel, kSettingsCancelled}, {Key("back"), kSettingsSaved}};
  const std::string before = RegDumpText(kDumpKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leave);
    RecorderReset();
    EXPECT_EQ(Run(changes + c.leave), c.result);
    EXPECT_EQ(RegDumpText(kDumpKey), before);
    EXPECT_EQ(Preferred(), "");
    EXPECT_TRUE(Recorder().calls.empty());
  }
}

// The menu's questions: yes asks the main window to clear, no leaves everything.
TEST_F(SettingsDialogTest, ClearQuestionsAskTheMainWindow) {
  Store(Stored(u"Alpha"));
  const struct {
    int item;
    std::uint32_t caption, text, engineCode;
  } cases[] = {{1, 172, 93, 1126}, {2, 173, 94, 1127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    for (const char* answer : {kNo, kYes}) {
      RecorderReset();
      EXPECT_EQ(Run(Menu(c.item) + kDump + answer + kDump + kCancel), kSettingsCancelled);
      ASSERT_EQ(dumps_.size(), 2u);
      EXPECT_EQ(Message(dumps_[0]), Text(c.text));
      EXPECT_TRUE(Has(dumps_[0], "\"" + Text(c.caption) + "\""));
      EXPECT_EQ(Message(dumps_[1]), "");
      EXPECT_EQ(Called(c.engineCode), answer == kYes);
      // The focus is back in the dialog.
      EXPECT_TRUE(Has(Line(dumps_[1], "ListBox", kSetConnSpinner), "focus"));
    }
  }
}

// Enter on the password button asks the main window for the password dialog; the dialog stays
// unless that dialog could not be made.
TEST_F(SettingsDialogTest, ThePasswordButtonAsksTheMainWindow) {
  Store(Stored(u"Alpha"));
  const std::string toButton = Key("down", 5);
  gPasswordAnswer = 0;
  EXPECT_EQ(Run(toButton + Key("down") + Key("return") + kDump + kCancel), kSettingsCancelled);
  EXPECT_EQ(gPasswordAsked, 1);
  EXPECT_TRUE(Has(Line(dumps_[0], "Button", kSetPasswordButton), "focus"));  // Down stays on it
  gPasswordAnswer = -1;
  EXPECT_EQ(Run(toButton + Key("return")), kSettingsSaved);
  EXPECT_EQ(gPasswordAsked, 2);
}

// At twice the density, walking down and back up: every control takes the focus in turn, Down
// stops on the button and Up on the connection spinner, and the focused control is always
// inside the dialog.
TEST_F(SettingsDialogTest, TheFocusedControlStaysOnTheScreenAt192Dpi) {
  Screen(192);
  Store(Stored(u"Alpha"));
  std::string keys = kDump;
  for (int i = 0; i < 6; ++i) keys += Key("down") + kDump;
  for (int i = 0; i < 6; ++i) keys += Key("up") + kDump;
  EXPECT_EQ(Run(keys + kCancel), kSettingsCancelled);
  auto rect = [](const std::string& line) {
    Rect r{};
    const std::size_t at = line.find('[');
    std::sscanf(line.c_str() + at, "[%d,%d,%d,%d]", &r.left, &r.top, &r.right, &r.bottom);
    return r;
  };
  const std::vector<int> order = {kSetConnSpinner, kSetCacheSpinner, kSetCookies,       kSetFormKeeping,
                                  kSetDefaultBrowser, kSetPasswordButton, kSetPasswordButton};
  ASSERT_EQ(dumps_.size(), 13u);
  for (std::size_t i = 0; i < dumps_.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& d = dumps_[i];
    std::string focused;
    for (std::size_t at = 0; (at = d.find(" focus", at)) != std::string::npos; ++at) {
      const std::size_t start = d.rfind('\n', at) + 1;
      focused = d.substr(start, d.find('\n', at) - start);
    }
    ASSERT_FALSE(focused.empty());
    const int want = i < 7 ? order[i] : order[i < 11 ? 11 - i : 0];
    EXPECT_TRUE(Has(focused, "id=" + std::to_string(want) + " ")) << focused;
    const Rect dialog = rect(Line(d, "Dialog", 0));
    const Rect control = rect(focused);
    EXPECT_GE(control.top, dialog.top);
    EXPECT_LE(control.bottom, dialog.bottom);
  }
}

// The main menu's settings command opens the dialog over the main window.
TEST_F(SettingsDialogTest, TheSettingsCommandOpensTheDialog) {
  Store(Stored(u"Alpha"));
  SetDefault(u"Alpha");
  Load(kDump + kCancel);
  SendMessage(window_, WM_COMMAND, kCmdSettings, 0);
  Finish("");
  ASSERT_EQ(dumps_.size(), 1u);
  EXPECT_TRUE(Has(dumps_[0], "Dialog id=0 \"" + Text(40035) + "\""));
  EXPECT_EQ(SelOf(dumps_[0], kSetConnSpinner), 1);
}

// ---- the connection list

// The first profile made becomes the default; the rows are sorted without regard to case,
// the new row first; the settings dialog offers what the list made once it closes.
TEST_F(SettingsDialogTest, NewProfilesAreSortedAndTheFirstIsTheDefault) {
  const std::string keys = Key("return") + NewProfile("beta") + Key("return") + NewProfile("Alpha") +
                           Key("return") + NewProfile("Charlie") +
                           // rows 1 to 3 opened in turn, each editor left with cancel
                           Key("down") + Key("return") + kDump + "key f1\n" + Key("down") + Key("return") + kDump +
                           "key f1\n" + Key("down") + Key("return") + kDump + "key f1\n" + kSave;
  EXPECT_EQ(Run(kConnections + keys + kDump + kCancel), kSettingsCancelled);
  ASSERT_EQ(dumps_.size(), 4u);
  EXPECT_EQ(EditorName(dumps_[0]), "Alpha");
  EXPECT_EQ(EditorName(dumps_[1]), "beta");
  EXPECT_EQ(EditorName(dumps_[2]), "Charlie");
  EXPECT_EQ(DefaultName(), "beta");
  // The spinner was filled again (the store lists its profiles by name): beta is selected.
  EXPECT_EQ(SelOf(dumps_[3], kSetConnSpinner), 2);
}

// Up on the new row goes to the last row, Down on the last back to the new row; Enter there
// makes a profile, and with 20 profiles it shows the limit instead.
TEST_F(SettingsDialogTest, TheListWrapsAndStopsAtTwentyProfiles) {
  Store(Stored(u"Alpha"));
  Store(Stored(u"Zulu"));
  EXPECT_EQ(RunList(Key("up") + Key("return") + kDump + "key f1\n" + Key("down") + Key("return") + kDump +
                    "key f1\n" + kSave),
            kConnListClosed);
  ASSERT_EQ(dumps_.size(), 2u);
  EXPECT_EQ(EditorName(dumps_[0]), "Zulu");
  EXPECT_TRUE(Has(dumps_[1], "\"" + Text(83) + "\""));  // the new-profile editor
  EXPECT_EQ(EditorName(dumps_[1]), "");
  for (int i = 0; i < 18; ++i) Store(Stored(u"P" + std::u16string(1, char16_t(u'a' + i))));
  EXPECT_EQ(RunList(Key("return") + kDump + kOk + kSave), kConnListClosed);
  ASSERT_EQ(dumps_.size(), 1u);
  EXPECT_EQ(Message(dumps_[0]), Text(86));
  EXPECT_EQ(Line(dumps_[0], "Edit", kConnEditName), "");
}

// Set as default writes the name, makes its entry preferred and has the main window re-apply
// the store; the menu offers it only for a profile that is not the default.
TEST_F(SettingsDialogTest, SetAsDefaultProvisionsTheProfile) {
  Store(Stored(u"Alpha"));
  Store(Stored(u"Beta", CONN_BEARER_CSD));
  SetDefault(u"Alpha");
  // On the new row the menu is greyed; on the default only set as default is ("*" marks the
  // highlighted item).
  EXPECT_EQ(RunList("key f2\n" + std::string(kDump) + Key("left") + Key("down") + "key f2\n" + kDump + Key("left") +
                    Key("down") + "key f2\n" + kDump + Key("left") + kSave),
            kConnListClosed);
  ASSERT_EQ(dumps_.size(), 3u);
  const std::string set = Text(40024), edit = Text(40063), del = Text(40186);
  EXPECT_TRUE(Has(dumps_[0], "rows=" + set + "(grey)|" + edit + "(grey)|" + del + "(grey)\n"));
  EXPECT_TRUE(Has(dumps_[1], "rows=" + set + "(grey)|*" + edit + "|" + del + "\n")) << dumps_[1];
  EXPECT_TRUE(Has(dumps_[2], "rows=*" + set + "|" + edit + "|" + del + "\n")) << dumps_[2];
  EXPECT_EQ(DefaultName(), "Alpha");
  EXPECT_EQ(Preferred(), "");
  RecorderReset();
  EXPECT_EQ(RunList(Key("down", 2) + ListMenu(0) + kSave), kConnListClosed);
  EXPECT_EQ(DefaultName(), "Beta");
  EXPECT_EQ(Preferred(), "Beta CSD");
  EXPECT_FALSE(Recorder().calls.empty());
}

// A bearer changed in the editor makes the new entry preferred only for the default profile; a
// renamed default stays the default.
TEST_F(SettingsDialogTest, EditingTheDefaultFollowsItsNameAndBearer) {
  Store(Stored(u"Alpha"));
  Store(Stored(u"Beta"));
  SetDefault(u"Beta");
  // The editor of a stored GPRS profile: name, home page, check box, bearer.
  const std::string toDialup = Key("down", 3) + Key("right") + "key f2\nkey f2\n";
  EXPECT_EQ(RunList(Key("down") + Key("return") + toDialup + kSave), kConnListClosed);
  EXPECT_EQ(Preferred(), "");
  EXPECT_EQ(RunList(Key("down", 2) + Key("return") + "type 2\n" + toDialup + kSave), kConnListClosed);
  EXPECT_EQ(DefaultName(), "Beta2");
  EXPECT_FALSE(Exists(u"Beta"));
  EXPECT_EQ(Preferred(), "Beta CSD");
}

// Delete asks (naming the profile, in the default's own words for the default), removes the
// profile and its entries; the default's row above takes over unless it was the first row.
TEST_F(SettingsDialogTest, DeletingProfiles) {
  for (auto name : {u"Alpha", u"Beta", u"Gamma"}) Store(Stored(name));
  SetDefault(u"Gamma");
  // No keeps it.
  EXPECT_EQ(RunList(Key("down", 3) + Key("0x08") + kDump + kNo + kSave), kConnListClosed);
  std::string question = Text(88);
  question.replace(question.find("%s"), 2, "Gamma");
  EXPECT_EQ(Message(dumps_[0]), question);
  EXPECT_TRUE(Exists(u"Gamma"));
  // The default in row 3: Beta above it becomes the default and is provisioned.
  RecorderReset();
  EXPECT_EQ(RunList(Key("down", 3) + Key("0x2E") + kYes + kSave), kConnListClosed);
  EXPECT_FALSE(Exists(u"Gamma"));
  EXPECT_EQ(DefaultName(), "Beta");
  EXPECT_EQ(Preferred(), "Beta GPRS");
  EXPECT_FALSE(Recorder().calls.empty());
  ConnGprsEntry entry{};
  Prov_QueryGprsEntry("Gamma GPRS", &entry);
  EXPECT_EQ(entry.accessPoint[0], 0);
  // The menu's delete on a profile that is not the default asks the other question.
  SetDefault(u"Alpha");
  EXPECT_EQ(RunList(Key("down", 2) + ListMenu(2) + kDump + kYes + kSave), kConnListClosed);
  question = Text(87);
  question.replace(question.find("%s"), 2, "Beta");
  EXPECT_EQ(Message(dumps_[0]), question);
  EXPECT_FALSE(Exists(u"Beta"));
  EXPECT_EQ(DefaultName(), "Alpha");
  // A name holding a format of its own is shown as it is.
  Store(Stored(u"B%s%n"));
  EXPECT_EQ(RunList(Key("down", 2) + Key("0x08") + kDump + kNo + kSave), kConnListClosed);
  question = Text(87);
  question.replace(question.find("%s"), 2, "B%s%n");
  EXPECT_EQ(Message(dumps_[0]), question);
  // The default in the first row: the name stays, naming no profile.
  Store(Stored(u"Omega"));
  EXPECT_EQ(RunList(Key("down") + Key("0x08") + kYes + kSave), kConnListClosed);
  EXPECT_FALSE(Exists(u"Alpha"));
  EXPECT_EQ(DefaultName(), "Alpha");
}

// The pictures, looked at before they were committed: the settings dialog without a profile
// and with three, the second the default, and the connection list.
TEST_F(SettingsDialogTest, TheDialogsLookAsTheirReferences) {
  const bool update = std::getenv("KIVO_UPDATE_REFERENCE") && *std::getenv("KIVO_UPDATE_REFERENCE") == '1';
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  auto check = [&](const std::string& file) {
    const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / file;
    const std::string png = dev.root() + "/" + file;
    if (update) fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
    const std::vector<char> want = read(ref);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    EXPECT_TRUE(want == read(png)) << "the picture differs from " << ref << "; see " << png;
  };
  EXPECT_EQ(Run("png " + dev.root() + "/settings_empty.png\n" + kCancel), kSettingsCancelled);
  check("settings_empty.png");
  Store(Stored(u"Alpha"));
  Store(Stored(u"beta", CONN_BEARER_CSD));
  Store(Stored(u"Gamma"));
  SetDefault(u"beta");
  EXPECT_EQ(Run("png " + dev.root() + "/settings_profiles.png\n" + kConnections + Key("down", 2) + "png " +
                dev.root() + "/connlist.png\n" + kSave + kCancel),
            kSettingsCancelled);
  check("settings_profiles.png");
  check("connlist.png");
}

}  // namespace
