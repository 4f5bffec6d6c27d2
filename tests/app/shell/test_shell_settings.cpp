// Settings reaching the engine (against the recording engine): cache and cookie options from the
// profile switches, the proxy from the default profile in its normal form or off, the actions of
// messages 6025-6027, the home page, the operator's gateway switch and the settings id table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_profile.h"
#include "app_settings_context.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_dataconnection.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;
// Follows stored settings on their way to the engine: a test writes profiles, switches or operator
// values to the registry, has the shell apply them, and reads the calls the recorder kept. The
// fixture supplies a temporary device and a main record whose engine is that recorder. Recorded
// calls pile up until RecorderReset(), so a test resets before the action it measures. Other
// checks look at return codes, the registry or the settings id table directly.
constexpr char16_t kKey[] = u"Software\\Kivo\\User\\Profiles";

// Copies the text with its closing zero into a fixed field, two bytes a unit: u"g" takes 2 * (1 +
// 1) = 4 bytes. The strict comparison keeps room for the zero. A failed assertion returns from
// this helper only, so the calling test runs on with the field unchanged.
template <std::size_t N>
void Set(char16_t (&field)[N], const std::u16string& text) {
  ASSERT_LT(text.size(), N);
  std::memcpy(field, text.c_str(), 2 * (text.size() + 1));
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    // This choice is not part of the fixture and would outlive it, so TearDown puts it back to 0
    // for the tests that follow.
    Profile_SetGatewayChoice(1);
    app_.engine = RecorderEngine();
  }
  void TearDown() override { Profile_SetGatewayChoice(0); }
  // A default profile with the given proxy.
  void Default(const std::u16string& name, std::uint32_t type, const std::u16string& address, std::uint32_t port) {
    ConnProfile r{};
    Set(r.name, name);
    Set(r.homePage, u"http://home.test/");
    Set(r.gprsEntryName, u"g");
    Set(r.csdEntryName, u"c");
    r.proxyType = type;
    Set(r.proxyAddress, address);
    r.port = port;
    // Clears a profile of the same name left by an earlier call, so a table can store "Op" once
    // per row. The result is not checked because the first call finds nothing to clear.
    Profile_Write(name.c_str(), nullptr, HKEY_LOCAL_MACHINE, kKey);
    // The store refuses what its editor would; a stored oddity is written past it.
    if (Profile_Write(nullptr, &r, HKEY_LOCAL_MACHINE, kKey) != PROFILE_OK) {
      // Saves an acceptable record first so that the profile's key exists, then overwrites just
      // the proxy type and address in it. The port was already in the accepted record and needs no
      // second write.
      r.proxyType = CONN_PROXY_NONE;
      r.proxyAddress[0] = 0;
      ASSERT_EQ(Profile_Write(nullptr, &r, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
      const std::u16string sub = std::u16string(kKey) + u"\\" + name;
      ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, sub.c_str(), u"Proxy", type), 0);
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_ALL_ACCESS, &key), 0);
      // The size is in bytes and includes the closing zero: u"a b" gives 2 * (3 + 1) = 8.
      RegSetValueEx(key, u"IP Address", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(address.c_str()),
                    static_cast<std::uint32_t>(2 * (address.size() + 1)));
      RegCloseKey(key);
    }
    ASSERT_EQ(Profile_SetDefaultName(name.c_str(), HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
  }
  // Returns the first match, or null. For beSetOption the code is the option number; beSetProxy is
  // recorded with code 0, so its name alone is enough. The pointer leads into the recorder's list,
  // so use it before the next reset.
  const BeCall* Find(const std::string& name, std::uint32_t code = 0) {
    for (const BeCall& c : Recorder().calls)
      if (c.name == name && c.code == code) return &c;
    return nullptr;
  }
  kivotest::TempDevice dev;
  AppContext app_{};
};

// A stored 0 and a stored 0xFFFFFFFF differ: 0 sends the option with four zero words, while
// 0xFFFFFFFF sends no cache option at all. A size such as 500 arrives as the third word, behind a
// leading 1.
TEST_F(Settings, CacheValueBecomesTheCacheOption) {
  struct Case {
    std::uint32_t stored;
    bool option;
    std::vector<std::uint32_t> words;
  } cases[] = {
      {0, true, {0, 0, 0, 0}},
      {500, true, {1, 0, 500, 0}},
      {0xFFFFFFFFu, false, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Profile_SetCacheValue(c.stored, HKEY_LOCAL_MACHINE, kKey), 1);
    RecorderReset();
    EXPECT_EQ(App_ApplySettings(&app_), 1);
    const BeCall* cache = Find("beSetOption", 12);
    ASSERT_EQ(cache != nullptr, c.option) << c.stored;
    if (cache) {
      EXPECT_EQ(cache->words, c.words) << c.stored;
    }
  }
  // Without the key the cache is off; the cookie switch is made on with its key.
  RegDeleteKey(HKEY_LOCAL_MACHINE, kKey);
  RecorderReset();
  App_ApplySettings(&app_);
  std::vector<std::string> order;
  // Joining name and code, as in "beSetOption12", lets one comparison fix the order of the calls
  // and also rule out extra ones.
  for (const BeCall& c : Recorder().calls) order.push_back(c.name + std::to_string(c.code));
  EXPECT_EQ(order, (std::vector<std::string>{"beSetOption12", "beSetOption13", "beSetProxy0"}));
  EXPECT_EQ(Find("beSetOption", 12)->words, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(Find("beSetOption", 13)->words, (std::vector<std::uint32_t>{1, 1}));
  ASSERT_EQ(Profile_SetCookieEnabled(0, HKEY_LOCAL_MACHINE, kKey), 1);
  RecorderReset();
  App_ApplySettings(&app_);
  EXPECT_EQ(Find("beSetOption", 13)->words, (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(Settings, ProxyFromTheDefaultProfile) {
  struct Case {
    std::uint32_t type;
    std::u16string address;
    std::int32_t mode;
    std::string host;
    std::uint32_t port;
  } cases[] = {
      {CONN_PROXY_HTTP, u"127.000.000.001", PROXY_MODE_HTTP, "127.0.0.1", 3128},
      {CONN_PROXY_HTTP, u"010.000.000.001", PROXY_MODE_HTTP, "10.0.0.1", 8080},
      {CONN_PROXY_WAP_GATEWAY, u"10.1.2.3", PROXY_MODE_WAP_GATEWAY, "10.1.2.3", 9201},
      {CONN_PROXY_HTTP, u"localhost", PROXY_MODE_HTTP, "localhost", 3128},
      {CONN_PROXY_HTTP, u"proxy-1.test", PROXY_MODE_HTTP, "proxy-1.test", 80},
      // Neither an address nor a host name: the proxy stays off rather than failing every fetch.
      {CONN_PROXY_HTTP, u"a b", PROXY_MODE_NONE, "", 0},
      {CONN_PROXY_HTTP, u"a/b:1", PROXY_MODE_NONE, "", 0},
      {CONN_PROXY_HTTP, u"256.1.1.1_", PROXY_MODE_NONE, "", 0},
      {CONN_PROXY_HTTP, u"", PROXY_MODE_NONE, "", 0},
      {CONN_PROXY_NONE, u"", PROXY_MODE_NONE, "", 0},
  };
  for (const Case& c : cases) {
    Default(u"Op", c.type, c.address, c.port);
    RecorderReset();
    App_ApplySettings(&app_);
    const BeCall* proxy = Find("beSetProxy");
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->words, (std::vector<std::uint32_t>{std::uint32_t(c.mode), c.port})) << c.host;
    EXPECT_EQ(proxy->host, c.host);
  }
  // No default profile: still a proxy record, with the proxy off.
  RegDeleteKey(HKEY_LOCAL_MACHINE, kKey);
  RecorderReset();
  App_ApplySettings(&app_);
  ASSERT_NE(Find("beSetProxy"), nullptr);
  EXPECT_EQ(Find("beSetProxy")->words, (std::vector<std::uint32_t>{PROXY_MODE_NONE, 0}));
  ConnProfile copy{};
  ProxyRecord record{};
  // The result 0 reports that no default profile was found, yet the record is still filled in with
  // the proxy off.
  EXPECT_EQ(Profile_GetProxy(&copy, &record), 0);
  EXPECT_EQ(record.mode, PROXY_MODE_NONE);
}

TEST_F(Settings, FromInternetAsksThePlatform) {
  Default(u"Op", CONN_PROXY_NONE, u"", 0);
  ConnProfile copy{};
  ProxyRecord record{};
  // The result is 1 although this profile has no proxy: it tells that a default profile was found,
  // not that a proxy is in use.
  EXPECT_EQ(Profile_GetProxy(&copy, &record), 1);
  EXPECT_EQ(zdd_DataConnIsInternetConfigured(), 0);
  EXPECT_EQ(std::u16string(copy.name), u"Op");
  EXPECT_EQ(std::u16string(copy.homePage), u"http://home.test/");
  // Only the profile's name differs from the first call, so the name alone turns the flag on.
  Default(kConnFromInternet, CONN_PROXY_NONE, u"", 0);
  EXPECT_EQ(Profile_GetProxy(&copy, &record), 1);
  EXPECT_EQ(zdd_DataConnIsInternetConfigured(), 1);
  // The flag lives outside the fixture and has to be cleared by hand.
  zdd_DataConnSetInternetConfigured(0);
}

TEST_F(Settings, MainWindowMessagesReachTheEngine) {
  Default(u"Op", CONN_PROXY_HTTP, u"1.2.3.4", 81);
  const fs::path dir = dev.host("Windows");
  fs::create_directories(dir);
  std::string error;
  // The library is built into the temporary device's Windows directory, where LoadLibrary then
  // finds it by its bare name.
  ASSERT_EQ(ResBuildLibraries(KIVO_SOURCE_DIR "/resources", dir.string(), &error), 0) << error;
  HMODULE module = LoadLibrary(u"KIVORes.dll");
  App_SetResourceModule(module);
  App_RegisterWindowClass(u"SettingsTestWindow");
  HWND window = CreateWindowEx(0, u"SettingsTestWindow", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The window's messages reach the main record through this slot, so it must be filled before the
  // first message is sent.
  SetWindowLongPtr(window, GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app_));
  SendMessage(window, 6025, 0, 0);
  SendMessage(window, 6026, 0, 0);
  // Nothing was reset since SetUp, so a count of 2 also shows that storing the profile and
  // creating the window made no engine call.
  ASSERT_EQ(Recorder().calls.size(), 2u);
  EXPECT_EQ(Recorder().calls[0].code, 1127u);
  EXPECT_TRUE(Recorder().calls[0].words.empty());
  EXPECT_EQ(Recorder().calls[1].code, 1126u);
  EXPECT_EQ(Recorder().calls[1].words, (std::vector<std::uint32_t>{1, 1}));
  RecorderReset();
  EXPECT_EQ(SendMessage(window, 6027, 0, 0), 1);
  ASSERT_NE(Find("beSetProxy"), nullptr);
  EXPECT_EQ(Find("beSetProxy")->host, "1.2.3.4");
  // With its two words 6027 also makes the browser the default one, or puts the old one back.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, u"\\http\\Shell\\Open\\Command", u"Default", u"other %1"), 0);
  // The second word makes the choice: 1 takes over the http command, 0 restores it. The "other %1"
  // planted above is what must come back.
  std::uint32_t words[2] = {0, 1};
  RecorderReset();
  EXPECT_EQ(SendMessage(window, 6027, 0, reinterpret_cast<LPARAM>(words)), 1);
  EXPECT_NE(Find("beSetProxy"), nullptr);
  EXPECT_TRUE(kivotest::PathExists(dev.host("RegSetting.log")));
  words[1] = 0;
  SendMessage(window, 6027, 0, reinterpret_cast<LPARAM>(words));
  HKEY http = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"\\http\\Shell\\Open\\Command", 0, KEY_READ, &http), 0);
  char16_t command[64] = {};
  // Leaves out the last unit, 128 - 2 = 126 bytes, so the zeroed buffer stays terminated whatever
  // is read.
  std::uint32_t type = 0, size = sizeof command - 2;
  ASSERT_EQ(RegQueryValueEx(http, u"Default", nullptr, &type, reinterpret_cast<std::uint8_t*>(command), &size), 0);
  RegCloseKey(http);
  EXPECT_EQ(std::u16string(command), u"other %1");
  // Set home page takes the page shown.
  Recorder().pageUrl = u"http://page.test/a";
  SendMessage(window, WM_COMMAND, kCmdSetHomePage, 0);
  ConnProfile* profile = nullptr;
  ASSERT_EQ(Profile_GetDefault(&profile, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
  EXPECT_EQ(std::u16string(profile->homePage), u"http://page.test/a");
  Profile_Free(profile, 1);
  // Detached before the window goes, so that its destruction does not work on app_, which belongs
  // to the fixture.
  SetWindowLongPtr(window, GWL_USERDATA, 0);
  DestroyWindow(window);
  App_SetMainWindow(nullptr);
  // The shell lets go of the module handle before the library is freed.
  App_SetResourceModule(nullptr);
  FreeLibrary(module);
}

TEST_F(Settings, HomePageResults) {
  EXPECT_EQ(Profile_SetHomePage(u"http://x.test/"), -5);  // no default profile
  Default(u"Op", CONN_PROXY_NONE, u"", 0);
  // A null page gives the same -5 as a missing default profile, even though a default now exists.
  EXPECT_EQ(Profile_SetHomePage(nullptr), -5);
  EXPECT_EQ(Profile_SetHomePage(u"http://x.test/"), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\Op", 0, KEY_READ, &key), 0);
  char16_t value[64] = {};
  std::uint32_t type = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueEx(key, u"Home Page", nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(value), u"http://x.test/");
  // The stored size counts bytes with the closing zero: 14 characters and the zero make 15 units,
  // or 30 bytes.
  EXPECT_EQ(size, 2u * 15);
  // A default naming no stored profile reads through the last profile but has no key to write.
  ASSERT_EQ(Profile_SetDefaultName(u"Gone", HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
  EXPECT_EQ(Profile_SetHomePage(u"http://y.test/"), -3);
}

TEST_F(Settings, WapUiModeAndIdTable) {
  // Three stages: no key, a key without the value, and the value set. The first two both read as
  // 0.
  EXPECT_EQ(App_ReadWapUiMode(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator"), 0u);
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator", u"Other", 1), 0);
  EXPECT_EQ(App_ReadWapUiMode(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator"), 0u);
  ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator", u"WAP1.x UI", 1), 0);
  EXPECT_EQ(App_ReadWapUiMode(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator"), 1u);
  EXPECT_EQ(Settings_LoadStringTable(), 1);
  const std::uint32_t* ids = Settings_Context().ids;
  // Samples spread over the table, so that a lost row shows: if one before slot 17 were missing,
  // that slot would hold the 0 of slot 18 and not 2.
  EXPECT_EQ(ids[0], 40035u);
  EXPECT_EQ(ids[17], 2u);
  EXPECT_EQ(ids[18], 0u);
  EXPECT_EQ(ids[19], 0u);
  EXPECT_EQ(ids[46], 76u);
  EXPECT_EQ(ids[59], 40130u);
  EXPECT_EQ(ids[76], 178u);
}

}  // namespace
