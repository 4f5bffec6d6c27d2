// Default-browser registration: the seven open commands, the log of the old ones byte for byte,
// a second registration, a restore (long commands and missing keys included) and message 6027.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_shell.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

using namespace plat;

// The order is part of the log format: line n of the log belongs to path n. The first two take the
// -LINK command and the others -FILE, and the tests below address keys by index.
const std::vector<std::u16string> kPaths = {
    u"\\http\\Shell\\Open\\Command",     u"\\https\\Shell\\Open\\Command",   u"\\htmlfile\\Shell\\Open\\Command",
    u"\\txtfile\\Shell\\Open\\Command",  u"\\wmlfile\\Shell\\Open\\Command", u"\\xhtmlfile\\Shell\\Open\\Command",
    u"\\xmlfile\\Shell\\Open\\Command"};

// Returns distinct markers for a missing key and a missing value, so a failed comparison shows
// which of the two it was.
std::u16string Command(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != 0) return u"(no key)";
  char16_t buffer[600] = {};
  // Leaves the last unit of the zeroed buffer untouched, so the text stays terminated. The room is
  // ample for the 200-character command.
  std::uint32_t type = 0, size = sizeof buffer - 2;
  const bool ok = RegQueryValueEx(key, u"Default", nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer), &size) == 0;
  RegCloseKey(key);
  return ok ? std::u16string(buffer) : u"(no value)";
}

std::string Utf16Le(const std::u16string& text) {
  std::string out;
  // Low byte first and no byte order mark: "a" becomes 61 00.
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

class DefBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
      // Each command ends in its own letter, so a line restored to the wrong key shows up. The one
      // at index 3 is 200 characters long to prove that long commands survive the log.
      old.push_back(i == 3 ? std::u16string(200, u'x') : u"\"\\Windows\\other.exe\" -open " + std::u16string(1, u'a' + i));
      ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kPaths[i].c_str(), u"Default", old.back().c_str()), 0);
    }
  }
  std::string Log() { return kivotest::ReadFile(dev.host("RegSetting.log")); }
  kivotest::TempDevice dev;
  std::vector<std::u16string> old;
};

TEST_F(DefBrowser, RegisterKeepsTheOldCommandsAndRestorePutsThemBack) {
  // The path holds a blank, which is why the registered commands put it in quotes.
  ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto\\", u"ExePath", u"\\Program Files\\KIVO.exe"), 0);
  DefBrowser_Register();
  std::u16string golden;
  for (const std::u16string& o : old) golden += o + u"\n";
  EXPECT_EQ(Log(), Utf16Le(golden));
  for (std::size_t i = 0; i < kPaths.size(); ++i)
    EXPECT_EQ(Command(kPaths[i]), i < 2 ? u"\"\\Program Files\\KIVO.exe\" -LINK %1"
                                        : u"\"\\Program Files\\KIVO.exe\" -FILE \"%1\"");
  // Already the default: the log keeps the commands from before.
  DefBrowser_Register();
  EXPECT_EQ(Log(), Utf16Le(golden));
  DefBrowser_Restore();
  for (std::size_t i = 0; i < kPaths.size(); ++i) EXPECT_EQ(Command(kPaths[i]), old[i]) << i;
}

TEST_F(DefBrowser, WithoutExePathAndWithAKeyMissing) {
  // Index 4 loses its whole key. No ExePath is set here, so registration falls back to its own
  // program path.
  RegDeleteKey(HKEY_CLASSES_ROOT, u"\\wmlfile");
  DefBrowser_Register();
  EXPECT_EQ(Command(kPaths[2]), u"\"Windows\\Start Menu\\KIVO.exe\" -FILE \"%1\"");
  EXPECT_EQ(Command(kPaths[4]), u"(no key)");
  // The missing key keeps an empty line, so the later keys get their own lines back.
  std::u16string golden;
  for (std::size_t i = 0; i < old.size(); ++i) golden += (i == 4 ? u"" : old[i]) + u"\n";
  EXPECT_EQ(Log(), Utf16Le(golden));
  DefBrowser_Restore();
  for (std::size_t i = 0; i < kPaths.size(); ++i) {
    if (i != 4) {
      EXPECT_EQ(Command(kPaths[i]), old[i]) << i;
    }
  }
  // Neither registering nor restoring creates the missing key.
  EXPECT_EQ(Command(kPaths[4]), u"(no key)");
}

TEST_F(DefBrowser, ACommandWithALineBreakKeepsItsKeyAndTheLinesInStep) {
  // Logged as it is, this command would fill two lines and "lines" would be restored into the
  // txtfile key. Registration therefore leaves this key alone and still takes over the ones behind
  // it.
  old[2] = u"two\nlines";
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kPaths[2].c_str(), u"Default", old[2].c_str()), 0);
  DefBrowser_Register();
  EXPECT_EQ(Command(kPaths[2]), old[2]);
  EXPECT_EQ(Command(kPaths[3]), u"\"Windows\\Start Menu\\KIVO.exe\" -FILE \"%1\"");
  DefBrowser_Restore();
  for (std::size_t i = 0; i < kPaths.size(); ++i) EXPECT_EQ(Command(kPaths[i]), old[i]) << i;
}

TEST_F(DefBrowser, NothingWithoutAnHttpCommandOrALog) {
  DefBrowser_Restore();  // no log: nothing changes
  for (std::size_t i = 0; i < kPaths.size(); ++i) EXPECT_EQ(Command(kPaths[i]), old[i]);
  // The http key comes first, and without its command registration stops before it writes a log or
  // touches the https key.
  RegDeleteKey(HKEY_CLASSES_ROOT, u"\\http");
  DefBrowser_Register();
  EXPECT_FALSE(kivotest::PathExists(dev.host("RegSetting.log")));
  EXPECT_EQ(Command(kPaths[1]), old[1]);
  // A log cut in the middle of a unit and of a line restores what is whole.
  ASSERT_TRUE(kivotest::WriteFile(dev.host("RegSetting.log"), Utf16Le(u"\n") + Utf16Le(u"cmd one\n") + Utf16Le(u"half") + "x"));
  // The empty first line belongs to the deleted http key, "cmd one" to https and "half" to
  // htmlfile, even without its line break. The odd last byte is dropped, and keys without a line
  // keep their command.
  DefBrowser_Restore();
  EXPECT_EQ(Command(kPaths[1]), u"cmd one");
  EXPECT_EQ(Command(kPaths[2]), u"half");
  EXPECT_EQ(Command(kPaths[3]), old[3]);
}

}  // namespace
