// The default-browser registration on a device image made by the device set-up tool, with the
// browser itself: the seven open commands seeded, registration writes them with the file name
// quoted, a second registration leaves the log alone, and the FILE command with "%1" replaced
// by a file name holding a blank, started as the platform starts programs, opens that file.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_shell.h"
#include "plat/device.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "plat/xproc.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace plat;

const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";
const std::vector<std::u16string> kPaths = {
    u"\\http\\Shell\\Open\\Command",     u"\\https\\Shell\\Open\\Command",   u"\\htmlfile\\Shell\\Open\\Command",
    u"\\txtfile\\Shell\\Open\\Command",  u"\\wmlfile\\Shell\\Open\\Command", u"\\xhtmlfile\\Shell\\Open\\Command",
    u"\\xmlfile\\Shell\\Open\\Command"};

std::string Root() { return std::getenv("KIVO_DEVICE"); }

std::u16string Command(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != 0) return u"(no key)";
  char16_t buffer[300] = {};
  std::uint32_t type = 0, size = sizeof buffer - 2;
  const bool ok = RegQueryValueEx(key, u"Default", nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer), &size) == 0;
  RegCloseKey(key);
  return ok ? std::u16string(buffer) : u"(no value)";
}

// Ends the started browser by its id if the test left it running.
struct Started {
  ~Started() {
    if (id > 0 && ::kill(id, 0) == 0) ::kill(id, SIGKILL);
  }
  std::int32_t id = 0;
};

bool WaitGone(HWND window, int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    if (!IsWindow(window)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !IsWindow(window);
}

TEST(ShellFileOpen, TheRegisteredFileCommandOpensAFileWithABlankInItsName) {
  kivotest::RemoveTree(Root());
  kivotest::ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
  RegistryReset();
  std::vector<std::u16string> old;
  for (std::size_t i = 0; i < kPaths.size(); ++i) {
    old.push_back(u"\"\\Windows\\viewer.exe\" -open " + std::u16string(1, u'a' + i) + u" %1");
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, kPaths[i].c_str(), u"Default", old.back().c_str()), 0);
  }
  DefBrowser_Register();
  const std::u16string link = u"\"\\Windows\\Kivo.exe\" -LINK %1";
  const std::u16string file = u"\"\\Windows\\Kivo.exe\" -FILE \"%1\"";
  for (std::size_t i = 0; i < kPaths.size(); ++i) EXPECT_EQ(Command(kPaths[i]), i < 2 ? link : file) << i;
  // The program path the set-up tool gave is written "Kivo.exe": a second registration still
  // knows its own commands and keeps the log of the ones before.
  const std::string log = kivotest::ReadFile(Root() + "/RegSetting.log");
  ASSERT_FALSE(log.empty());
  DefBrowser_Register();
  EXPECT_EQ(kivotest::ReadFile(Root() + "/RegSetting.log"), log);
  EXPECT_EQ(Command(kPaths[2]), file);

  // A page whose name holds a blank.
  ASSERT_TRUE(kivotest::WriteFile(Root() + "/My Documents/my page.html",
                                  "<html><head><title>t</title></head><body>local</body></html>"));
  std::u16string command = Command(kPaths[2]);
  const std::size_t mark = command.find(u"%1");
  ASSERT_NE(mark, std::u16string::npos);
  command.replace(mark, 2, u"\\My Documents\\my page.html");
  // As the platform starts the program of an open command: the quoted program, then the rest.
  ASSERT_EQ(command.front(), u'"');
  const std::size_t close = command.find(u'"', 1);
  ASSERT_NE(close, std::u16string::npos);
  const std::u16string program = command.substr(1, close - 1);
  const std::u16string parameters = command.substr(close + 2);
  EXPECT_EQ(parameters, u"-FILE \"\\My Documents\\my page.html\"");
  // The started browser dumps its windows once the page is in, from a key script of its own.
  const std::string dump = std::string(std::getenv("KIVO_TEST_TMP")) + "/fileopen.dump";
  fs::create_directories(std::getenv("KIVO_TEST_TMP"));
  fs::remove(dump);
  const std::string script = dump + ".keys";
  ASSERT_TRUE(kivotest::WriteFile(script, "wait 15000\ndump " + dump + "\n"));
  ::setenv("KIVO_KEYS", script.c_str(), 1);
  ProcessInformation pi;
  const bool startedOk = CreateProcess(program.c_str(), parameters.c_str(), &pi);
  ::unsetenv("KIVO_KEYS");
  ASSERT_TRUE(startedOk);
  Started started;
  started.id = pi.processId;
  std::string tree;
  for (int i = 0; i < 600 && tree.find("TimerDDL") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tree = kivotest::ReadFile(dump);
  }
  // The page shown is that file (its title stands in the caption), and no error box stands
  // over it.
  EXPECT_NE(tree.find("KIVOBrowser id=0 \"t\" [0,0,240,294] visible focus"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("error"), std::string::npos) << tree;
  HWND browser = FindWindow(u"KIVOBrowser", nullptr);
  ASSERT_NE(browser, nullptr);
  COPYDATASTRUCT cds;
  cds.dwData = kCopyDataClose;
  SendMessage(browser, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&cds));
  EXPECT_TRUE(WaitGone(browser, 15000));
  const auto starts = ReadProcessJournal();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back().call, "CreateProcess");
  EXPECT_EQ(starts.back().program, "\\Windows\\Kivo.exe");
  EXPECT_EQ(starts.back().parameters, "-FILE \"\\My Documents\\my page.html\"");
}

}  // namespace
