// The connection profile editor and its detail pages, driven by keys over the real profile
// store and the platform's configuration manager: the checks of the first page, what a save
// stores, the detail pages' fields and keys, and the pictures of every form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_profile.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "connedit.h"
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

TEST_F(ConnEditTest, WithoutAContextNothingOpens) {
  EXPECT_EQ(ConnEdit_Show(nullptr, nullptr), kConnEditNoContext);
  EXPECT_EQ(OpenDialogCount(), 0);
}

}  // namespace
