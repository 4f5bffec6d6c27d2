// The about box from the main window's command: its picture (looked at), Enter on either link
// loading the address kept in the registry, a kept value too short to be an address, and the
// soft key and the back key closing the box without loading anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_about.h"
#include "plat/registry.h"
#include "shell_window.h"

namespace {

using namespace plat;

constexpr char16_t kVelantoKey[] = u"\\Software\\Kivo\\Velanto";

class About : public apptest::ShellWindow {
 protected:
  std::vector<std::u16string> Fetched() {
    std::vector<std::u16string> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchUrl") out.push_back(c.text);
    return out;
  }
};

TEST_F(About, LinksLoadTheirKeptAddresses) {
  struct Case {
    const char16_t* aboutUrl;
    const char16_t* velantoUrl;
    const char* keys;
    std::vector<std::u16string> fetched;
  } cases[] = {
      {u"http://about.example/", u"http://velanto.example/", "key return\n", {u"http://about.example/"}},
      {u"http://about.example/", u"http://velanto.example/", "key down\nkey return\n", {u"http://velanto.example/"}},
      {u"x", u"y", "key return\n", {}},
      {u"x", u"y", "key down\nkey return\n", {}},
      {u"http://about.example/", u"http://velanto.example/", "key f1\n", {}},
      {u"http://about.example/", u"http://velanto.example/", "key down\nkey back\n", {}},
  };
  for (const Case& c : cases) {
    RegSetString(HKEY_LOCAL_MACHINE, kVelantoKey, u"AboutUrl", c.aboutUrl);
    RegSetString(HKEY_LOCAL_MACHINE, kVelantoKey, u"AboutVelantoUrl", c.velantoUrl);
    RecorderReset();
    ASSERT_TRUE(Script(c.keys));
    Command(kCmdAbout);
    ExpectScriptDone();
    EXPECT_EQ(Fetched(), c.fetched) << c.keys;
    EXPECT_EQ(App_GetTopDialog(), nullptr);
    EXPECT_NE(BarLine().find("50189:Go to"), std::string::npos) << BarLine();
  }
}

TEST_F(About, TheBoxAsItIsShown) {
  ASSERT_TRUE(Script("dump\npng PNG:about.png\nkey down\npng PNG:about-second-link.png\nkey f1\n"));
  Command(kCmdAbout);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  const std::string dump = KeyScriptDumps()[0];
  EXPECT_NE(Line(dump, "KivoSoftKeyBar").find("left=3000:Done"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Static id=2004 \"Kivo browser 5.0.42\""), std::string::npos) << dump;
  ExpectPicture("about.png");
  ExpectPicture("about-second-link.png");
}

}  // namespace
