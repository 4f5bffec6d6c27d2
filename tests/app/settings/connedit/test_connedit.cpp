// The connection profile editor and its detail pages, driven by keys over the real profile
// store and the platform's configuration manager: the checks of the first page, what a save
// stores, the detail pages' fields and keys, and the pictures of every form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app_profile.h"
#include "app_provision.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "connedit.h"
#include "plat/configmgr.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/regfile.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr char kDumpKey[] = "HKLM\\Software\\Kivo\\User\\Profiles";

template <std::size_t N>
void Set(char16_t (&field)[N], const std::u16string& text) {
  ASSERT_LT(text.size(), N);
  std::memcpy(field, text.c_str(), 2 * (text.size() + 1));
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// A stored profile as the connection list would have made it.
ConnProfile Stored(const std::u16string& name, const std::u16string& entryStem) {
  ConnProfile r{};
  Set(r.name, name);
  Set(r.homePage, u"http://home.test/");
  Set(r.gprsEntryName, entryStem + u" GPRS");
  Set(r.csdEntryName, entryStem + u" CSD");
  Set(r.gprs.accessPoint, u"apn.test");
  return r;
}

// The line of the control with that class and id in a window dump.
std::string Line(const std::string& dump, const std::string& cls, int id) {
  const std::string key = cls + " id=" + std::to_string(id) + " ";
  for (std::size_t at = 0; (at = dump.find(key, at)) != std::string::npos; ++at)
    if (at == 0 || dump[at - 1] == ' ' || dump[at - 1] == '\n') return dump.substr(at, dump.find('\n', at) - at);
  return "";
}

// A control's text in a dump line.
std::string TextOf(const std::string& dump, const std::string& cls, int id) {
  const std::string line = Line(dump, cls, id);
  const std::size_t open = line.find('"');
  return open == std::string::npos ? "<none>" : line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

// The registry's dump with each sealed password's bytes replaced by "<sealed>".
std::string StoreDump() {
  std::string text = RegDumpText(kDumpKey);
  for (const char* value : {"\"GPRS PassWord\"=hex:", "\"GSM PassWord\"=hex:"})
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
      const std::size_t from = at + std::strlen(value);
      text.replace(from, text.find('\n', from) - from, "<sealed>");
    }
  return text;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ConnEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    resources_ = apptest::LoadShellResources(&error);
    ASSERT_NE(resources_, nullptr) << error;
    App_SetResourceModule(resources_);
    RegisterControlClasses();
    Screen(kDefaultDpi);
    Profile_SetGatewayChoice(0);
  }
  void TearDown() override {
    Profile_SetGatewayChoice(0);
    Screen(kDefaultDpi);
    App_SetResourceModule(nullptr);
    if (resources_) FreeLibrary(resources_);
    FreeContext();
  }
  static void Screen(std::int32_t dpi) {
    ScreenConfigure(kDefaultScreenWidth * dpi / kDefaultDpi, kDefaultScreenHeight * dpi / kDefaultDpi, dpi);
    Settings_Context().dpiX = 0;
    Settings_Context().dpiY = 0;
  }
  // A text of the resource library as a dump writes it.
  std::string Text(std::uint32_t id) {
    char16_t buf[256] = {};
    LoadString(resources_, id, buf, 256);
    std::string out;
    for (char c : Narrow(buf)) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }
  void Store(const ConnProfile& r) { ASSERT_EQ(Profile_Write(nullptr, &r, HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1); }
  // Runs the editor on the stored profile (none: a new one) under the keys; its result.
  std::int32_t Run(const std::string& keys, const std::u16string& stored = u"") {
    FreeContext();
    Set(ctx_.storedName, stored);
    std::string error;
    EXPECT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    const std::int32_t result = ConnEdit_Show(nullptr, &ctx_);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending()) << keys;
    EXPECT_EQ(OpenDialogCount(), 0);
    EXPECT_EQ(App_GetTopDialog(), nullptr);
    dumps_ = KeyScriptDumps();
    return result;
  }
  // The stored profile of that name, read back.
  ConnProfile Read(const std::u16string& name) {
    ConnProfile* p = nullptr;
    ConnProfile out{};
    if (Profile_Read(name.c_str(), &p, HKEY_LOCAL_MACHINE, kProfilesKeyPath) == 1 && p) out = *p;
    Profile_Free(p, 1);
    return out;
  }
  void FreeContext() {
    if (ctx_.labelFont) DeleteObject(ctx_.labelFont);
    Profile_Free(ctx_.profile, 1);
    ctx_ = ConnEditCtx{};
  }
  // The message box's text in a dump, or "".
  static std::string Message(const std::string& dump) {
    const std::string line = Line(dump, "Static", 65535);
    return line.empty() ? "" : TextOf(dump, "Static", 65535);
  }

  kivotest::TempDevice dev;
  HMODULE resources_ = nullptr;
  ConnEditCtx ctx_{};
  std::vector<std::string> dumps_;
};

// Key steps.
std::string Type(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "type \"" + quoted + "\"\n";
}
std::string Key(const std::string& name, int times = 1) {
  return times == 1 ? "key " + name + "\n" : "key " + name + " " + std::to_string(times) + "\n";
}
// Back presses, one at a time, each a backspace in an edit.
std::string Erase(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += Key("back");
  return out;
}
constexpr char kDump[] = "dump\n";
constexpr char kNext[] = "key f2\n";
constexpr char kSave[] = "key f2\n";
constexpr char kCancel[] = "key f1\n";
constexpr char kBack[] = "key f1\n";
constexpr char kOk[] = "key f1\n";  // a message box's one key

// In the check-box form with the proxy off the tab stops are name, home page, check box and
// bearer; ticking the box adds the address and the port between them.
const std::string kToCheck = Key("down", 2);
const std::string kTickProxy = Key("return");
// From the check box to the address field, clearing the "0.0.0.0" it shows.
const std::string kToAddress = Key("down") + Erase(7);

// Each refusal shows its message over the editor, puts the focus back on its field, and keeps
// the editor open: cancel then leaves the store as it was.
TEST_F(ConnEditTest, TheFirstPageRefusesWhatCannotBeSaved) {
  Store(Stored(u"Home", u"Home"));
  Store(Stored(u"Office Internet 1", u"Office Internet"));
  Store(Stored(u"A/B", u"A/B"));
  const std::string before = StoreDump();
  struct Case {
    std::string keys;  // from the name field
    std::uint32_t message;
    std::uint32_t caption;
    int field;
    std::u16string stored = u"";
  } cases[] = {
      {Type("   "), IDS_CONN_NO_NAME, IDS_CONN_NEW_TITLE, kConnEditName},
      {Type("a\\b"), IDS_CONN_BAD_CHARACTER, IDS_CONN_CHECK_CAPTION, kConnEditName},
      {Type("a/b"), IDS_CONN_BAD_CHARACTER, IDS_CONN_CHECK_CAPTION, kConnEditName},
      {Type("a!b"), IDS_CONN_BAD_CHARACTER, IDS_CONN_CHECK_CAPTION, kConnEditName},
      // A stored name, in other letter case and with spaces around it.
      {Type(" hOME "), IDS_CONN_DUPLICATE, IDS_CONN_CHECK_CAPTION, kConnEditName},
      // Its first 15 characters give the entry names of "Office Internet 1".
      {Type("Office Internet 2"), IDS_CONN_DUPLICATE, IDS_CONN_CHECK_CAPTION, kConnEditName},
      // A stored profile renamed to another's name.
      {Erase(3) + Type("home"), IDS_CONN_DUPLICATE, IDS_CONN_CHECK_CAPTION, kConnEditName, u"A/B"},
      {Type("P") + kToCheck + kTickProxy + kToAddress + Type("256.1.1.1") + Key("down") + Type("80"),
       IDS_CONN_BAD_PROXY, IDS_CONN_CHECK_CAPTION, kConnEditAddress},
      {Type("P") + kToCheck + kTickProxy + kToAddress + Type("10.0.0.1") + Key("down") + Type("0"),
       IDS_CONN_BAD_PORT, IDS_CONN_CHECK_CAPTION, kConnEditPort},
      // The address shown for none, and no port at all.
      {Type("P") + kToCheck + kTickProxy + Key("down"), IDS_CONN_BAD_PROXY, IDS_CONN_CHECK_CAPTION, kConnEditAddress},
      {Type("P") + kToCheck + kTickProxy + kToAddress + Type("10.0.0.1"), IDS_CONN_BAD_PORT, IDS_CONN_CHECK_CAPTION,
       kConnEditPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The message, then the editor with the focus back on the field, then cancel.
    EXPECT_EQ(Run(c.keys + kNext + kDump + kOk + kDump + kCancel, c.stored), kConnEditCancelled);
    ASSERT_EQ(dumps_.size(), 2u);
    EXPECT_EQ(Message(dumps_[0]), Text(c.message)) << dumps_[0];
    EXPECT_TRUE(Has(dumps_[0], "Dialog id=0 \"" + Text(c.caption) + "\"")) << dumps_[0];
    EXPECT_EQ(Message(dumps_[1]), "");
    EXPECT_TRUE(Has(Line(dumps_[1], "Edit", c.field), " focus")) << dumps_[1];
    EXPECT_EQ(StoreDump(), before);
  }
}

// Next is greyed while the name is empty; the back key is a backspace in a field and cancels
// elsewhere.
TEST_F(ConnEditTest, NextWaitsForANameAndBackCancelsOutsideTheFields) {
  EXPECT_EQ(Run(kDump + Type("a") + kDump + Key("back") + kDump + kNext + kDump + Key("down", 2) + Key("back")),
            kConnEditCancelled);
  ASSERT_EQ(dumps_.size(), 4u);
  const std::string grey = "right=15001:" + Text(IDS_CONN_NEXT) + "(grey)";
  EXPECT_TRUE(Has(dumps_[0], grey)) << dumps_[0];
  EXPECT_FALSE(Has(dumps_[1], grey));
  EXPECT_TRUE(Has(dumps_[2], grey));
  EXPECT_EQ(TextOf(dumps_[2], "Edit", kConnEditName), "");
  EXPECT_EQ(Message(dumps_[3]), "");  // a greyed next does nothing
  EXPECT_EQ(Line(dumps_[3], "Edit", kConnAddrApn), "");
}

TEST_F(ConnEditTest, WithoutAContextOrABarNothingOpens) {
  ConnGprsEntry gprs{};
  ConnCsdEntry csd{};
  EXPECT_EQ(ConnEdit_Show(nullptr, nullptr), kConnEditNoContext);
  EXPECT_EQ(ConnAddrA_Show(nullptr, nullptr), kConnEditNoContext);
  EXPECT_EQ(ConnAddrB_Show(nullptr, nullptr), kConnEditNoContext);
  // Without the resource library there is no bar 177.
  App_SetResourceModule(nullptr);
  EXPECT_EQ(ConnEdit_Show(nullptr, &ctx_), kConnEditNotMade);
  EXPECT_EQ(ConnAddrA_Show(nullptr, &gprs), kConnEditNotMade);
  EXPECT_EQ(ConnAddrB_Show(nullptr, &csd), kConnEditNotMade);
  EXPECT_EQ(OpenDialogCount(), 0);
  EXPECT_EQ(App_GetTopDialog(), nullptr);
}

// Names at the edges of what the entries and the platform's queries carry: an entry name never
// ends in half a surrogate pair, and a query name is cut to 31 UTF-8 bytes between characters.
TEST_F(ConnEditTest, EntryAndQueryNamesAreCutBetweenCharacters) {
  // 14 letters, then a character beyond U+FFFF across units 15 and 16.
  EXPECT_EQ(Run(Type("abcdefghijklmn\U0001F600z") + kNext + kSave), kConnEditSaved);
  const ConnProfile cut = Read(u"abcdefghijklmn\U0001F600z");
  EXPECT_EQ(std::u16string(cut.gprsEntryName), u"abcdefghijklmn GPRS");
  EXPECT_EQ(std::u16string(cut.csdEntryName), u"abcdefghijklmn CSD");
  // 15 three-byte characters: the GPRS query's name is cut to 31 bytes of the entry name, which
  // hold ten whole characters.
  const std::size_t before = ConfigReceivedDocuments().size();
  EXPECT_EQ(Run(Type("\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D") + kNext +
                    kBack + kCancel),
            kConnEditCancelled);
  const std::vector<std::string> received = ConfigReceivedDocuments();
  ASSERT_EQ(received.size(), before + 1);
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\xE4\xB8\xAD";
  EXPECT_TRUE(Has(received.back(), "type=\"" + ten)) << received.back();
  EXPECT_FALSE(Has(received.back(), "type=\"" + ten + "\xE4")) << received.back();
}

}  // namespace
namespace {

const plat::Guid& Internet() { return Settings_Context().networkId; }

// Each accepted first page, then the GPRS page's save: the profile is stored with what the
// first page said, and its GPRS entry is provisioned (its dial-up entry is not: no number).
TEST_F(ConnEditTest, SavesWhatTheFirstPageAccepts) {
  Store(Stored(u"A/B", u"A/B"));
  struct Case {
    std::int32_t gatewayChoice;
    std::u16string stored;
    std::string keys;  // from the name field, up to next
    std::u16string name;
    std::vector<std::string> lines;  // of the profile's registry key
    std::string gprsEntry;  // as the configuration paths write it ("/" as "\/")
  } cases[] = {
      // Only the letter case changes: the characters are not checked again, the entry names stay.
      {0, u"A/B", Erase(3) + Type("a/b"), u"a/b", {"\"GPRS Profile Name\"=\"A/B GPRS\"", "\"APN\"=\"apn.test\""},
       "A\\/B GPRS"},
      // With the proxy cleared again, what its fields hold is kept but not checked.
      {0, u"", Type("Plain") + kToCheck + kTickProxy + kToAddress + Type("256.1.1.1") + Key("down") + Type("0") +
                   Key("up", 2) + kTickProxy,
       u"Plain", {"\"Proxy\"=dword:00000000", "\"IP Address\"=\"256.1.1.1\"", "\"Port\"=dword:00000000"},
       "Plain GPRS"},
      // Leading zeros go; a typed "." in the port is dropped.
      {0, u"", Type("Zeros") + kToCheck + kTickProxy + kToAddress + Type("010.001.000.001") + Key("down") + Type("80.80"),
       u"Zeros", {"\"Proxy\"=dword:00000002", "\"IP Address\"=\"10.1.0.1\"", "\"Port\"=dword:00001f90"},
       "Zeros GPRS"},
      // Entry names from the first 15 characters of a longer name; spaces around it go.
      {0, u"", Type("  Twenty characters ok "), u"Twenty characters ok",
       {"\"GPRS Profile Name\"=\"Twenty characte GPRS\"", "\"CSD Profile Name\"=\"Twenty characte CSD\"",
        "\"IP Address\"=\"\""},
       "Twenty characte GPRS"},
      // The gateway spinner: a WAP gateway.
      {1, u"", Type("Gate") + Key("down", 2) + Key("right") + Key("down") + Erase(7) + Type("10.0.0.2") +
                   Key("down") + Type("9201"),
       u"Gate", {"\"Proxy\"=dword:00000001", "\"IP Address\"=\"10.0.0.2\"", "\"Port\"=dword:000023f1"}, "Gate GPRS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Profile_SetGatewayChoice(c.gatewayChoice);
    EXPECT_EQ(Run(c.keys + kNext + kDump + kSave, c.stored), kConnEditSaved);
    ASSERT_EQ(dumps_.size(), 1u);
    EXPECT_NE(Line(dumps_[0], "Edit", kConnAddrApn), "") << dumps_[0];  // the GPRS page
    EXPECT_EQ(std::u16string(ctx_.storedName), c.name);
    const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\Profiles\\" + Narrow(c.name) + "]\n";
    const std::string dump = StoreDump();
    const std::size_t at = dump.find(key);
    ASSERT_NE(at, std::string::npos) << dump;
    const std::string profile = dump.substr(at, dump.find("\n[", at + 1) - at) + "\n";
    for (const std::string& line : c.lines) EXPECT_TRUE(Has(profile, line + "\n")) << line << "\n" << profile;
    bool gprs = false, csd = false;
    for (const ConfigRow& row : ConfigRows()) {
      gprs = gprs || row.path.rfind("CM_GPRSEntries/" + c.gprsEntry + "/", 0) == 0;
      csd = csd || row.path.rfind("CM_PPPEntries/", 0) == 0;
    }
    EXPECT_TRUE(gprs);
    EXPECT_FALSE(csd);
  }
  EXPECT_FALSE(Has(StoreDump(), "Profiles\\A/B]"));
  // The normalised address is what the editor shows next time.
  Profile_SetGatewayChoice(0);
  EXPECT_EQ(Run(kDump + std::string(kCancel), u"Zeros"), kConnEditCancelled);
  EXPECT_EQ(TextOf(dumps_[0], "Edit", kConnEditAddress), "10.1.0.1");
  EXPECT_EQ(TextOf(dumps_[0], "Edit", kConnEditPort), "8080");
  EXPECT_TRUE(Has(Line(dumps_[0], "Button", kConnEditProxyCheck), "check=1"));
}

// A stored GPRS profile moved to dial-up: the store holds every value with both passwords
// sealed, and the platform holds the dial-up entry and, since an access point is set, the
// GPRS entry too; no password is anywhere in the clear but in the platform's answers.
TEST_F(ConnEditTest, AfterASaveTheStoreAndThePlatformHoldTheProfile) {
  ConnProfile home = Stored(u"Home", u"Home");
  Set(home.gprs.password, u"gprs-pw");
  Store(home);
  const std::string keys = Key("down", 3) + Key("right") + kNext + kDump + Type("5551234") + Key("down") +
                           Type("dial") + Key("down") + Type("csd-pw") + Key("down") + Key("right") + kDump + kSave;
  EXPECT_EQ(Run(keys, u"Home"), kConnEditSaved);
  ASSERT_EQ(dumps_.size(), 2u);
  EXPECT_TRUE(Has(Line(dumps_[1], "Edit", kConnAddrCsdPassword), "\"******\"")) << dumps_[1];
  EXPECT_FALSE(Has(dumps_[1], "csd-pw"));
  EXPECT_EQ(StoreDump(),
            "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\Profiles]\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\Profiles\\Home]\n"
            "\"APN\"=\"apn.test\"\n"
            "\"Bearer\"=\"GSM\"\n"
            "\"CSD Profile Name\"=\"Home CSD\"\n"
            "\"DataCallType\"=\"ANALOG\"\n"
            "\"Dial Number\"=\"5551234\"\n"
            "\"DNS\"=dword:00000000\n"
            "\"DNS1\"=\"\"\n"
            "\"DNS2\"=\"\"\n"
            "\"GPRS Login ID\"=\"\"\n"
            "\"GPRS PassWord\"=hex:<sealed>\n"
            "\"GPRS Profile Name\"=\"Home GPRS\"\n"
            "\"GSM Login ID\"=\"dial\"\n"
            "\"GSM PassWord\"=hex:<sealed>\n"
            "\"Home Page\"=\"http://home.test/\"\n"
            "\"IP Address\"=\"\"\n"
            "\"Port\"=dword:00000000\n"
            "\"Proxy\"=dword:00000000\n");
  const ConnProfile back = Read(u"Home");
  EXPECT_EQ(std::u16string(back.csd.password), u"csd-pw");
  EXPECT_EQ(std::u16string(back.gprs.password), u"gprs-pw");
  std::set<std::string> entries;
  for (const ConfigRow& row : ConfigRows()) {
    entries.insert(row.path.substr(0, row.path.find('/', row.path.find('/') + 1)));
    if (Has(row.path, "Password")) {
      EXPECT_TRUE(row.sealed) << row.path;
    }
  }
  EXPECT_EQ(entries, (std::set<std::string>{"CM_GPRSEntries/Home GPRS", "CM_PPPEntries/Home CSD"}));
  std::u16string value;
  ASSERT_TRUE(ConfigQuery(u"CM_PPPEntries/Home CSD/Phone", &value));
  EXPECT_EQ(value, u"5551234");
  ASSERT_TRUE(ConfigQuery(u"CM_PPPEntries/Home CSD/Password", &value));
  EXPECT_EQ(value, u"csd-pw");
  for (const std::string& file : kivotest::ListTree(dev.root())) {
    if (file.back() == '/') continue;
    const std::string bytes = kivotest::ReadFile(dev.root() + "/" + file);
    EXPECT_FALSE(Has(bytes, "csd-pw") || Has(bytes, "gprs-pw")) << file;
  }
}

// The default profile shows the bearer of the entry the platform prefers; other profiles show
// their own.
TEST_F(ConnEditTest, TheDefaultProfileShowsThePlatformsPreferredBearer) {
  ConnProfile csd = Stored(u"Dial", u"Dial");
  csd.bearer = CONN_BEARER_CSD;
  Store(Stored(u"Home", u"Home"));
  Store(csd);
  // A name past 15 characters, renamed since its entries were made.
  Store(Stored(u"Twenty characters ok", u"Twenty characte"));
  Store(Stored(u"Renamed", u"Old name"));
  struct Case {
    std::u16string profile, isDefault, preferred;
    const char* shown;  // the bearer spinner's selection
  } cases[] = {
      {u"Home", u"Home", u"Home CSD", "sel=1"},
      {u"Dial", u"Dial", u"Dial GPRS", "sel=0"},
      {u"Twenty characters ok", u"Twenty characters ok", u"Twenty characte CSD", "sel=1"},
      {u"Renamed", u"Renamed", u"Old name CSD", "sel=1"},
      // An entry of another profile, or none, leaves the stored bearer.
      {u"Home", u"Home", u"Dial CSD", "sel=0"},
      {u"Dial", u"Dial", u"", "sel=1"},
      // Not the default: the platform is not asked.
      {u"Home", u"Dial", u"Home CSD", "sel=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.profile + u" preferring " + c.preferred));
    ASSERT_EQ(Profile_SetDefaultName(c.isDefault.c_str(), HKEY_LOCAL_MACHINE, kProfilesKeyPath), 1);
    ASSERT_EQ(Prov_ApplyPreferred(Internet(), c.preferred.empty() ? u"none" : c.preferred.c_str()), 1);
    EXPECT_EQ(Run(kDump + std::string(kCancel), c.profile), kConnEditCancelled);
    EXPECT_TRUE(Has(Line(dumps_[0], "ListBox", kConnEditBearer), c.shown)) << dumps_[0];
  }
}

// Next fills an empty block from the platform's entry of the profile (a new profile: of the
// entry its name will give); a block with anything in it stays as it is.
TEST_F(ConnEditTest, NextFillsAnEmptyBlockFromThePlatformsEntry) {
  ConnGprsEntry gprs{};
  Set(gprs.accessPoint, u"internet.platform");
  Set(gprs.userName, u"anna");
  Set(gprs.password, u"s3cret");
  Set(gprs.dns, u"10.0.0.1");
  ConnCsdEntry dial{};
  Set(dial.phoneNumber, u"+15550000");
  Set(dial.userName, u"bob");
  for (const char16_t* entry : {u"Empty GPRS", u"Set GPRS", u"Fresh GPRS"})
    ASSERT_EQ(Prov_ApplyGprsEntry(Internet(), entry, &gprs), 1);
  ASSERT_EQ(Prov_ApplyPppEntry(Internet(), u"Empty CSD", &dial), 1);
  ConnProfile empty = Stored(u"Empty", u"Empty");
  empty.gprs = ConnGprsEntry{};
  Store(empty);
  Store(Stored(u"Set", u"Set"));  // its access point is set
  const std::string toCsd = Key("down", 3) + Key("right");
  struct Case {
    std::u16string stored;
    std::string keys;
    int field;
    std::string shown;
  } cases[] = {
      {u"Empty", "", kConnAddrApn, "internet.platform"},
      {u"Empty", "", kConnAddrGprsUser, "anna"},
      {u"Empty", "", kConnAddrGprsPassword, "******"},
      {u"Empty", "", kConnAddrDns, "10.0.0.1"},
      {u"Empty", "", kConnAddrDns2, "0.0.0.0"},
      {u"Set", "", kConnAddrApn, "apn.test"},
      {u"Set", "", kConnAddrGprsUser, ""},
      {u"", Type("Fresh"), kConnAddrApn, "internet.platform"},
      {u"Empty", toCsd, kConnAddrPhone, "+15550000"},
      {u"Empty", toCsd, kConnAddrCsdUser, "bob"},
      {u"Set", toCsd, kConnAddrPhone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.stored) + " " + c.keys + std::to_string(c.field));
    EXPECT_EQ(Run(c.keys + kNext + kDump + kBack + kCancel, c.stored), kConnEditCancelled);
    ASSERT_EQ(dumps_.size(), 1u);
    EXPECT_EQ(TextOf(dumps_[0], "Edit", c.field), c.shown) << dumps_[0];
  }
}

// The GPRS page's save and back with the DNS fields: an invalid address stops the save with its
// message, back still returns (keeping the fields before it), and a valid one loses its zeros.
TEST_F(ConnEditTest, TheGprsPageChecksItsDnsAddresses) {
  const std::string login = Type("apn.one") + Key("down") + Type("user1") + Key("down") + Type("pw1") + Key("down");
  const std::string dns2 = Key("down") + Erase(7);
  // Back past an invalid address: message 91, then the first page; next shows what was kept.
  EXPECT_EQ(Run(Type("Back") + kNext + login + Erase(7) + Type("1.2.3") + kBack + kDump + kOk + kDump + kNext +
                    kDump + Key("down", 3) + Erase(7) + Type("192.168.001.010") + dns2 + Type("256.0.0.1") + kSave + kDump + kOk +
                    Erase(9) + kSave),
            kConnEditSaved);
  ASSERT_EQ(dumps_.size(), 4u);
  EXPECT_EQ(Message(dumps_[0]), Text(IDS_CONN_BAD_DNS));
  EXPECT_TRUE(Has(dumps_[0], "Dialog id=0 \"" + Text(IDS_CONN_DNS_CAPTION) + "\""));
  EXPECT_EQ(Message(dumps_[1]), "");
  EXPECT_NE(Line(dumps_[1], "Edit", kConnEditName), "");
  EXPECT_EQ(Line(dumps_[1], "Edit", kConnAddrApn), "");
  EXPECT_EQ(TextOf(dumps_[2], "Edit", kConnAddrApn), "apn.one");
  EXPECT_EQ(TextOf(dumps_[2], "Edit", kConnAddrGprsUser), "user1");
  EXPECT_EQ(TextOf(dumps_[2], "Edit", kConnAddrGprsPassword), "***");
  EXPECT_EQ(TextOf(dumps_[2], "Edit", kConnAddrDns), "0.0.0.0");
  // The second address is checked too, and its message keeps the page open.
  EXPECT_EQ(Message(dumps_[3]), Text(IDS_CONN_BAD_DNS2));
  const ConnProfile saved = Read(u"Back");
  EXPECT_EQ(std::u16string(saved.gprs.accessPoint), u"apn.one");
  EXPECT_EQ(std::u16string(saved.gprs.userName), u"user1");
  EXPECT_EQ(std::u16string(saved.gprs.password), u"pw1");
  EXPECT_EQ(std::u16string(saved.gprs.dns), u"192.168.1.10");
  EXPECT_EQ(std::u16string(saved.gprs.dns2), u"");
}

// The dial-up page cannot be saved without a phone number; back keeps its fields for the next
// visit, and cancel on the first page stores nothing.
TEST_F(ConnEditTest, TheDialUpPageNeedsANumberAndBackKeepsItsFields) {
  const std::string before = StoreDump();
  const std::string toCsd = Key("down", 3) + Key("right");
  EXPECT_EQ(Run(Type("Dial") + toCsd + kNext + kDump + kSave + kDump + Type("555") + kDump + Erase(3) + kDump +
                    Type("0123") + Key("down") + Type("bob") + Key("down") + Type("pw") + Key("down") + Key("right") +
                    kBack + kNext + kDump + kBack + kCancel),
            kConnEditCancelled);
  ASSERT_EQ(dumps_.size(), 5u);
  const std::string greyed = "right=14000:" + Text(IDS_CONN_SAVE) + "(grey)";
  EXPECT_TRUE(Has(dumps_[0], greyed)) << dumps_[0];
  EXPECT_TRUE(Has(dumps_[0], "left=14001:" + Text(IDS_CONN_BACK)));
  // Save pressed while greyed: still the page.
  EXPECT_NE(Line(dumps_[1], "Edit", kConnAddrPhone), "");
  EXPECT_TRUE(Has(dumps_[2], "right=14000:" + Text(IDS_CONN_SAVE) + "\n")) << dumps_[2];
  EXPECT_TRUE(Has(dumps_[3], greyed));
  EXPECT_EQ(TextOf(dumps_[4], "Edit", kConnAddrPhone), "0123");
  EXPECT_EQ(TextOf(dumps_[4], "Edit", kConnAddrCsdUser), "bob");
  EXPECT_EQ(TextOf(dumps_[4], "Edit", kConnAddrCsdPassword), "**");
  EXPECT_TRUE(Has(Line(dumps_[4], "ListBox", kConnAddrCallType), "sel=1"));
  EXPECT_EQ(StoreDump(), before);
}

}  // namespace
namespace {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// The rectangle of a dump line.
Box RectOf(const std::string& line) {
  Box b;
  const std::size_t open = line.find(" [");
  if (open != std::string::npos) std::sscanf(line.c_str() + open + 2, "%d,%d,%d,%d", &b.left, &b.top, &b.right, &b.bottom);
  return b;
}
// The dump's focused line, and the editor's own line.
std::string FocusLine(const std::string& dump) {
  for (std::size_t at = 0; (at = dump.find(" focus", at)) != std::string::npos; ++at) {
    const std::size_t start = dump.rfind('\n', at) + 1;
    if (dump.compare(start, 2, "  ") == 0) return dump.substr(start, dump.find('\n', at) - start);
  }
  return "";
}

// At 192 dpi the editor is taller than a screen: every field the focus moves to is scrolled
// into view, and after a failed check the first field comes back.
TEST_F(ConnEditTest, TheFocusedFieldStaysOnTheScreen) {
  struct Case {
    std::int32_t width, height, gatewayChoice;
    std::string toProxy;  // from the home page, turning the proxy on
    bool scrolls;         // the form is taller than the screen
  } cases[] = {
      {480, 640, 1, Key("down") + kDump + Key("right"), true},
      {480, 640, 0, Key("down") + kDump + kTickProxy, false},
      {240, 320, 0, Key("down") + kDump + kTickProxy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.gatewayChoice));
    ScreenConfigure(c.width, c.height, 192);
    Settings_Context().dpiX = Settings_Context().dpiY = 0;
    Profile_SetGatewayChoice(c.gatewayChoice);
    const std::string down = Key("down") + kDump;
    EXPECT_EQ(Run(Type("   ") + kDump + down + c.toProxy + down + down + down + kNext + kOk + kDump + kCancel),
              kConnEditCancelled);
    ASSERT_EQ(dumps_.size(), 7u);
    const int ids[] = {kConnEditName, kConnEditHome, c.gatewayChoice ? kConnEditGateway : kConnEditProxyCheck,
                       kConnEditAddress, kConnEditPort, kConnEditBearer, kConnEditName};
    bool scrolled = false;
    for (std::size_t i = 0; i < dumps_.size(); ++i) {
      const Box editor = RectOf(dumps_[i].substr(dumps_[i].find("Dialog id=0")));
      const std::string focus = FocusLine(dumps_[i]);
      EXPECT_TRUE(Has(focus, " id=" + std::to_string(ids[i]) + " ")) << i << "\n" << dumps_[i];
      const Box field = RectOf(focus);
      EXPECT_GE(field.top, editor.top) << i << "\n" << dumps_[i];
      EXPECT_LE(field.bottom, editor.bottom) << i << "\n" << dumps_[i];
      EXPECT_LE(field.right, editor.right) << i;
      scrolled = scrolled || RectOf(Line(dumps_[i], "Static", kConnEditNameLabel)).top < editor.top;
    }
    EXPECT_EQ(scrolled, c.scrolls);
  }
}

// Both forms of the editor and both pages, at 96 and 192 dpi, against the pictures that were
// looked at.
TEST_F(ConnEditTest, EveryFormLooksAsItsReference) {
  ConnProfile office = Stored(u"Office", u"Office");
  office.proxyType = CONN_PROXY_HTTP;
  Set(office.proxyAddress, u"10.0.0.1");
  office.port = 8080;
  Set(office.gprs.userName, u"anna");
  Set(office.gprs.password, u"s3cret");
  Set(office.gprs.dns, u"10.0.0.53");
  Set(office.csd.phoneNumber, u"+15551234");
  Set(office.csd.userName, u"bob");
  Set(office.csd.password, u"pw");
  office.csd.dataCallType = CONN_CALL_ANALOG;
  Store(office);
  struct Case {
    const char* name;
    std::int32_t gatewayChoice;
    std::string keys;  // up to the picture
  } cases[] = {
      {"connedit_check", 0, ""},
      {"connedit_gateway", 1, ""},
      {"connedit_gprs", 0, kNext},
      {"connedit_dialup", 0, Key("down", 5) + Key("right") + kNext},
  };
  const bool update = std::getenv("KIVO_UPDATE_REFERENCE") && *std::getenv("KIVO_UPDATE_REFERENCE") == '1';
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  for (std::int32_t dpi : {96, 192}) {
    for (const Case& c : cases) {
      const std::string file = std::string(c.name) + "_" + std::to_string(dpi) + ".png";
      SCOPED_TRACE(file);
      Screen(dpi);
      Profile_SetGatewayChoice(c.gatewayChoice);
      const std::string png = dev.root() + "/" + file;
      const std::string leave = c.keys.empty() ? kCancel : std::string(kBack) + kCancel;
      EXPECT_EQ(Run(c.keys + "png " + png + "\n" + leave, u"Office"), kConnEditCancelled);
      const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / file;
      if (update) fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
      const std::vector<char> want = read(ref);
      ASSERT_FALSE(want.empty()) << "missing " << ref;
      EXPECT_TRUE(want == read(png)) << "the form differs from " << ref << "; see " << png;
    }
  }
}

}  // namespace
