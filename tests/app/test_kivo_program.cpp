// The browser program itself on a device image made by the device set-up tool, driven by key
// scripts: the first start and its splash, Ctrl+Q against a plain q, the missing resource
// library, a second start handing its command line over (and what it may load), copy-data
// closing the browser, and the Java runtime's fetch agent against a small HTTP server of the
// test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_dialogs.h"
#include "app_profile.h"
#include "app_shell.h"
#include "plat/device.h"
#include "plat/message.h"
#include "plat/registry.h"
#include "plat/thread.h"
#include "plat/window.h"
#include "plat/xproc.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ChildProcess;

const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

std::string Root() { return std::getenv("KIVO_DEVICE"); }

void MakeDevice(const std::string& root = Root()) {
  ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", root, "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
}

std::string Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = tmp ? tmp : "/tmp";
  fs::create_directories(dir);
  return (dir / name).string();
}

// Runs the browser with a key script (none when empty); its exit status.
int RunKivoAt(const std::string& root, const std::string& commandLine, const std::string& keys, int timeoutMs = 30000,
              ChildProcess* keep = nullptr) {
  std::map<std::string, std::string> env = {{"KIVO_DEVICE", root}};
  if (!keys.empty()) {
    const std::string script = Scratch("script" + std::to_string(std::rand()) + ".keys");
    kivotest::WriteFile(script, keys);
    env["KIVO_KEYS"] = script;
  }
  std::vector<std::string> argv = {kKivo};
  if (!commandLine.empty()) argv.push_back(commandLine);
  ChildProcess own;
  ChildProcess& p = keep ? *keep : own;
  if (!p.start(argv, env, Scratch("kivo.log"))) return -100;
  if (keep) return 0;
  const int status = p.wait(timeoutMs);
  if (status == -2) p.stop();
  return status;
}

int RunKivo(const std::string& commandLine, const std::string& keys, int timeoutMs = 30000,
            ChildProcess* keep = nullptr) {
  return RunKivoAt(Root(), commandLine, keys, timeoutMs, keep);
}

bool KeyExists(const char16_t* path) {
  plat::RegistryReset();
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path, 0, plat::KEY_READ, &key) != 0) return false;
  plat::RegCloseKey(key);
  return true;
}

// Removes a value of the device's profiles key, as a device just set up has none of them.
void ForgetProfileValue(const char16_t* name) {
  plat::RegistryReset();
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles", 0, plat::KEY_ALL_ACCESS, &key) != 0)
    return;
  plat::RegDeleteValue(key, name);
  plat::RegCloseKey(key);
}

// A one-request-at-a-time HTTP server that notes every request head and answers each with the
// same response.
class TinyServer {
 public:
  explicit TinyServer(std::string response) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lk(m_);
    return heads_;
  }
  bool WaitFor(std::size_t count, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      if (heads().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return heads().size() >= count;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, std::size_t(n));
      }
      {
        std::lock_guard<std::mutex> lk(m_);
        heads_.push_back(head);
      }
      ::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> heads_;
};

plat::HWND WaitForBrowser(int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    if (plat::HWND w = plat::FindWindow(u"KIVOBrowser", nullptr)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

TEST(KivoProgram, FirstStartShowsTheSplashAndCtrlQCloses) {
  MakeDevice();
  const std::string splash = Scratch("splash.png");
  const std::string tree = Scratch("tree.txt");
  const int status = RunKivo("", "wait\npng " + splash + "\nkey 81\nwait\ndump " + tree + "\ndown 17\nkey 81\nup 17\n");
  EXPECT_EQ(status, 0);
  // Plain q left the browser running, on its empty page with the normal bar.
  const std::string dump = kivotest::ReadFile(tree);
  EXPECT_NE(dump.find("KIVOBrowser id=0 \"Kivo\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("left=50189:Go to right=50200:Menu(popup)"), std::string::npos) << dump;
  EXPECT_TRUE(kivotest::ReadFile(splash) == kivotest::ReadFile(KIVO_FIXTURES "/app/splash.png"))
      << "the splash differs from tests/fixtures/app/splash.png: " << splash;
  EXPECT_TRUE(KeyExists(u"Software\\Kivo\\Operator"));
  EXPECT_TRUE(KeyExists(u"Software\\Kivo\\User\\Profiles"));
  // Nothing listens any more.
  EXPECT_EQ(plat::FindWindow(u"KIVOBrowser", nullptr), nullptr);
}

TEST(KivoProgram, WithoutTheResourceLibraryItSaysSoAndEnds) {
  MakeDevice();
  fs::remove(Root() + "/Windows/KIVORes.dll");
  const std::string tree = Scratch("nolib.txt");
  EXPECT_EQ(RunKivo("", "wait\ndump " + tree + "\nkey return\n"), 0);
  const std::string dump = kivotest::ReadFile(tree);
  EXPECT_NE(dump.find("\"Resource Dll Not Found\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Creation Error\""), std::string::npos) << dump;
}

TEST(KivoProgram, SecondStartHandsItsLineOverAndCopyDataCloses) {
  MakeDevice();
  TinyServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ChildProcess first;
  ASSERT_EQ(RunKivo("", "", 0, &first), 0);
  plat::HWND running = WaitForBrowser(10000);
  ASSERT_NE(running, nullptr);
  // Lines that must send nothing: a refused switch, an empty line, a local file after -LINK.
  EXPECT_EQ(RunKivo("-KILL", ""), 0);
  EXPECT_EQ(RunKivo("", ""), 0);
  EXPECT_EQ(RunKivo("-LINK file:///Windows/start/start.xhtml", ""), 0);
  EXPECT_EQ(RunKivo("-LINK 127.0.0.1:" + std::to_string(server.port()) + "/b", ""), 0);
  ASSERT_TRUE(server.WaitFor(1, 15000));
  const auto heads = server.heads();
  EXPECT_EQ(heads[0].rfind("GET /b HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_TRUE(first.running());
  // Whatever box the 404 opened is ended first; then the browser closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  plat::COPYDATASTRUCT cds;
  cds.dwData = 2;
  plat::SendMessage(running, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
  EXPECT_EQ(first.wait(15000), 0);
  EXPECT_FALSE(plat::IsWindow(running));
  EXPECT_EQ(server.heads().size(), 1u);
}

// Starts that come at once, as from two taps: one browser runs and the others hand it their
// lines and end. Each line handed over replaces the page still loading, so the server may see
// a request cut before its head; what it sees whole is one of the lines.
TEST(KivoProgram, StartsAtOnceMakeOneBrowser) {
  MakeDevice();
  const std::string body = "<html><body>ok</body></html>";
  TinyServer server("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
  constexpr int kStarts = 3;
  ChildProcess starts[kStarts];
  for (int i = 0; i < kStarts; ++i)
    ASSERT_EQ(RunKivo("-LINK 127.0.0.1:" + std::to_string(server.port()) + "/s" + std::to_string(i), "", 0, &starts[i]),
              0);
  int ended = 0;
  for (int waited = 0; waited < 20000 && ended < kStarts - 1; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = 0;
    for (ChildProcess& p : starts) ended += p.running() ? 0 : 1;
  }
  EXPECT_EQ(ended, kStarts - 1);
  ASSERT_TRUE(server.WaitFor(1, 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::size_t whole = 0;
  for (const std::string& head : server.heads()) {
    if (head.empty()) continue;
    ++whole;
    EXPECT_TRUE(head.rfind("GET /s", 0) == 0 && head.size() > 7 && head[6] >= '0' && head[6] < '0' + kStarts) << head;
  }
  EXPECT_GE(whole, 1u);
  plat::HWND running = WaitForBrowser(5000);
  ASSERT_NE(running, nullptr);
  plat::COPYDATASTRUCT cds;
  cds.dwData = 2;
  plat::SendMessage(running, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
  for (ChildProcess& p : starts) EXPECT_EQ(p.wait(15000), 0);
  EXPECT_EQ(plat::FindWindow(u"KIVOBrowser", nullptr), nullptr);
}

// A device folder of exactly `length` characters beneath /tmp (the bare base when shorter),
// ending in `last`, so that two of one length differ in their last character only.
std::string DeviceFolderOf(std::size_t length, char last) {
  std::string path = "/tmp/kivo-depth-" + std::to_string(::getpid()) + "/d";
  constexpr std::size_t kLongestName = 200;  // a folder name holds at most 255 bytes
  while (path.size() + 1 < length) path += "/" + std::string(std::min(length - path.size() - 1, kLongestName), 'd');
  if (path.size() < length) path += 'd';
  path.back() = last;
  return path;
}

// Messages between programs wherever the device folder lies (a socket's name holds 107 bytes
// at most): the home screen hears that a dialog opens, a second start hands its line over to
// the running browser, and programs of another device folder see neither window.
TEST(KivoProgram, ProgramsFindEachOtherWhateverTheDeviceFoldersLength) {
  const std::string body = "<html><body>ok</body></html>";
  TinyServer server("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
  struct Restore {
    ~Restore() {
      plat::SetDeviceRoot(Root());
      fs::remove_all(fs::path(DeviceFolderOf(0, 'd')).parent_path());
    }
  } restore;
  std::size_t loads = 0;
  for (const std::size_t length : {std::size_t{0}, std::size_t{90}, std::size_t{110}, std::size_t{200},
                                   std::size_t{400}}) {
    const std::string root = DeviceFolderOf(length, 'a');
    const std::string twin = DeviceFolderOf(length, 'b');
    SCOPED_TRACE(root.size());
    if (length) {
      ASSERT_EQ(root.size(), length);
    }
    ASSERT_NO_FATAL_FAILURE(MakeDevice(root));
    fs::create_directories(twin);
    plat::SetDeviceRoot(root);
    const std::string journal = root + "/tray.txt";
    ChildProcess tray;
    ASSERT_TRUE(tray.start({KIVO_BINARY_DIR "/tests/tray_double", journal}, {{"KIVO_DEVICE", root}}));
    plat::HWND home = nullptr;
    for (int i = 0; i < 500 && !home; ++i) {
      home = plat::FindWindow(nullptr, u"Tray");
      if (!home) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(home, nullptr);
    plat::SetDeviceRoot(twin);
    EXPECT_EQ(plat::FindWindow(nullptr, u"Tray"), nullptr);
    plat::SetDeviceRoot(root);
    Dlg_TellTrayDialogOpens();
    EXPECT_EQ(tray.wait(10000), 0);
    EXPECT_EQ(kivotest::ReadFile(journal), "8 0\n");

    ChildProcess first;
    ASSERT_EQ(RunKivoAt(root, "", "", 0, &first), 0);
    plat::HWND running = WaitForBrowser(10000);
    ASSERT_NE(running, nullptr);
    plat::SetDeviceRoot(twin);
    EXPECT_EQ(plat::FindWindow(u"KIVOBrowser", nullptr), nullptr);
    plat::SetDeviceRoot(root);
    const std::string path = "/at" + std::to_string(length);
    EXPECT_EQ(RunKivoAt(root, "-LINK 127.0.0.1:" + std::to_string(server.port()) + path, ""), 0);
    ASSERT_TRUE(server.WaitFor(++loads, 15000));
    EXPECT_EQ(server.heads().back().rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u) << server.heads().back();
    plat::COPYDATASTRUCT cds;
    cds.dwData = 2;
    plat::SendMessage(running, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
    EXPECT_EQ(first.wait(15000), 0);
  }
}

// A refused line starts the browser as a start without a line does: its window opens, loads
// nothing the line names, and closes on Ctrl+Q.
TEST(KivoProgram, RefusedLineStartsTheBrowserWithoutALine) {
  MakeDevice();
  TinyServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a.html";
  const std::string lines[] = {"-MIDP -foo " + url, "-MIDP", "-KILL " + url, "junk " + url};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string tree = Scratch("refused.txt");
    std::filesystem::remove(tree);
    EXPECT_EQ(RunKivo(line, "wait\ndump " + tree + "\ndown 17\nkey 81\nup 17\n"), 0);
    EXPECT_NE(kivotest::ReadFile(tree).find("KIVOBrowser id=0"), std::string::npos) << kivotest::ReadFile(tree);
  }
  EXPECT_TRUE(server.heads().empty());
}

// A stored WAP-gateway profile, with the operator's gateway choice on, is a gateway from the
// first fetch of a browser just started (the settings dialog never opened): the request goes
// to the gateway's port as datagrams, never as HTTP to a proxy there.
TEST(KivoProgram, AGatewayProfileIsAGatewayFromTheFirstFetch) {
  MakeDevice();
  TinyServer proxy("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(proxy.port()));
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  plat::RegistryReset();
  // The later tests of the device go without the gateway.
  struct Restore {
    ~Restore() {
      plat::RegistryReset();
      Profile_Write(u"Gw", nullptr, plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles");
      plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator", u"WAP1.x UI", 0);
      ForgetProfileValue(u"DefaultConnection");
    }
  } restore;
  ConnProfile gateway{};
  std::memcpy(gateway.name, u"Gw", 6);
  std::memcpy(gateway.gprsEntryName, u"g", 4);
  std::memcpy(gateway.csdEntryName, u"c", 4);
  std::memcpy(gateway.proxyAddress, u"127.0.0.1", 20);
  gateway.proxyType = CONN_PROXY_WAP_GATEWAY;
  gateway.port = static_cast<std::uint32_t>(proxy.port());
  ASSERT_EQ(Profile_Write(nullptr, &gateway, plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles"), PROFILE_OK);
  ASSERT_EQ(Profile_SetDefaultName(u"Gw", plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles"), PROFILE_OK);
  ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator", u"WAP1.x UI", 1), 0);
  // No gateway answers: the browser closes while its fetch still waits, or after a stop ended
  // it, and lets the fetch's blocks go exactly once.
  for (const bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stopped, then closed" : "closed while waiting");
    char drained[2048];
    while (::recv(udp, drained, sizeof drained, MSG_DONTWAIT) > 0) {
    }
    ChildProcess browser;
    ASSERT_EQ(RunKivo("-LINK 127.0.0.1:9/page.wml", "", 0, &browser), 0);
    pollfd wait{udp, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 15000), 1);
    EXPECT_TRUE(proxy.heads().empty()) << proxy.heads().front();
    plat::HWND running = WaitForBrowser(10000);
    ASSERT_NE(running, nullptr);
    if (stopFirst) plat::SendMessage(running, plat::WM_COMMAND, kCmdStop, 0);
    plat::COPYDATASTRUCT cds;
    cds.dwData = 2;
    plat::SendMessage(running, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
    const int status = browser.wait(15000);
    if (status == -2) browser.stop();
    EXPECT_EQ(status, 0) << kivotest::ReadFile(Scratch("kivo.log"));
  }
  ::close(udp);
}

// A visit to the settings without a stored profile, left with Back, changes no setting; and
// with the platform's own connection as the default (what saving the built-in entry writes)
// the next start still loads its page, straight from the server.
TEST(KivoProgram, ALookAtTheSettingsChangesNothingAndPagesStillLoad) {
  MakeDevice();
  ForgetProfileValue(u"DefaultConnection");
  ForgetProfileValue(u"CacheValue");
  constexpr char16_t kProfiles[] = u"Software\\Kivo\\User\\Profiles";
  TinyServer server("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  const std::string seen = Scratch("settings-seen.txt");
  std::filesystem::remove(seen);
  // Menu, Settings (the fourth row the keys reach), Back, then Ctrl+Q.
  EXPECT_EQ(RunKivo("", "wait\nkey f2\nkey down 3\nkey return\nwait\ndump " + seen +
                          "\nkey back\nwait\ndown 17\nkey 81\nup 17\n"),
            0);
  EXPECT_NE(kivotest::ReadFile(seen).find("Dialog id=0 \"Settings\""), std::string::npos) << kivotest::ReadFile(seen);
  plat::RegistryReset();
  char16_t name[kConnDefaultNameUnits] = {};
  EXPECT_NE(Profile_GetDefaultName(name, plat::HKEY_LOCAL_MACHINE, kProfiles), PROFILE_OK);
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kProfiles, 0, plat::KEY_ALL_ACCESS, &key), 0);
  std::uint32_t value = 0, size = sizeof value, type = 0;
  EXPECT_NE(plat::RegQueryValueEx(key, u"CacheValue", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size), 0);
  plat::RegCloseKey(key);
  ASSERT_EQ(Profile_SetDefaultName(kConnFromInternet, plat::HKEY_LOCAL_MACHINE, kProfiles), PROFILE_OK);
  const std::string tree = Scratch("settings-after.txt");
  EXPECT_EQ(RunKivo("-LINK 127.0.0.1:" + std::to_string(server.port()) + "/after",
                    "wait\ndump " + tree + "\ndown 17\nkey 81\nup 17\n"),
            0);
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_EQ(server.heads()[0].rfind("GET /after HTTP/1.1\r\n", 0), 0u) << server.heads()[0];
  EXPECT_EQ(kivotest::ReadFile(tree).find("An error occurred."), std::string::npos) << kivotest::ReadFile(tree);
  ForgetProfileValue(u"DefaultConnection");
}

TEST(KivoProgram, FetchAgentSendsBasicCredentialsAndCloses) {
  MakeDevice();
  plat::RegistryReset();
  ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\OEM\\JAVA", u"JavaSupport", 1), 0);
  ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Marvix", u"JavaDownloadError", 3), 0);
  const std::string body = "MIDlet-Name: Demo\nMIDlet-Version: 1.0\n";
  TinyServer server("HTTP/1.1 200 OK\r\nContent-Type: text/vnd.sun.j2me.app-descriptor\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/app.jad";
  EXPECT_EQ(RunKivo("-MIDP -get " + url + " ann secret", "", 30000), 0);
  const auto heads = server.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET /app.jad HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("Authorization: Basic YW5uOnNlY3JldA==\r\n"), std::string::npos) << heads[0];
  plat::RegistryReset();
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Marvix", 0, plat::KEY_READ, &key), 0);
  std::uint32_t value = 9, size = sizeof value, type = 0;
  EXPECT_EQ(plat::RegQueryValueEx(key, u"JavaDownloadError", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size), 0);
  plat::RegCloseKey(key);
  EXPECT_EQ(value, 0u);
}

// The README's headless start: the bundled start page (a list with one link) ends its load
// without an error box, so the key script goes on and closes the browser.
TEST(KivoProgram, StartPageLoadsWithoutAnErrorBox) {
  MakeDevice();
  const std::string tree = Scratch("startpage.txt");
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\start\\start.xhtml\"", "wait\ndump " + tree + "\ndown 17\nkey 81\nup 17\n"),
            0);
  const std::string dump = kivotest::ReadFile(tree);
  EXPECT_NE(dump.find("KIVOBrowser id=0"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("An error occurred."), std::string::npos) << dump;
}

// A disk that fills is a write that fails, not the end of the program: under a file-size limit
// that a large page's stores pass, the browser goes on and closes when asked.
TEST(KivoProgram, AFileSizeLimitFailsWritesAndTheBrowserGoesOn) {
  MakeDevice();
  std::string page = "<html><head><title>Big</title></head><body>";
  for (int i = 0; i < 6000; ++i) page += "<p>Paragraph " + std::to_string(i) + " with some text to fill the page.</p>";
  kivotest::WriteFile(Root() + "/Windows/big.html", page + "</body></html>");
  const std::string script = Scratch("fsize.keys");
  kivotest::WriteFile(script, "wait 20000\ndown 17\nkey 81\nup 17\n");
  ChildProcess p;
  ASSERT_TRUE(p.start({"prlimit", "--fsize=65536", "--", kKivo, "-FILE \"\\Windows\\big.html\""},
                      {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", script}}, Scratch("fsize.log")));
  const int status = p.wait(60000);
  if (status == -2) p.stop();
  EXPECT_EQ(status, 0) << kivotest::ReadFile(Scratch("fsize.log"));
}

}  // namespace
