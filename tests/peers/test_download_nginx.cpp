// Downloads in the browser program against nginx on 127.0.0.1, its boxes and the save-file
// dialog answered from the test as a person would press their keys: a 1 MB file saved in
// "\My Documents" byte for byte, a cancelled one leaving no file, and an OMA download whose
// descriptor and object come from the server, confirmed, written to "\Temp\" and saved.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../support/httpc_peers.h"
#include "app_shell.h"
#include "plat/dialog.h"
#include "plat/window.h"
#include "plat/xproc.h"
#include "support/push_peer.h"
#include "testsupport.h"

namespace {

// Runs the real browser program as a child process and drives it only from outside, through its
// windows, and judges it by the files under the device directory and by the server's access log.
// SetUp builds a fresh device tree, writes the served files and starts the server before any
// browser exists. A test then calls Start with a link, Answer once for each box in the order they
// appear, and Close before it starts another browser. The served contents stay in big and object,
// so saved files can be compared with them.
class DownloadPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::getenv("KIVO_DEVICE");
    // The tree that KIVO_DEVICE names is deleted before each test, so a file saved by an earlier
    // test cannot satisfy or break the checks here.
    kivotest::RemoveTree(root);
    kivotest::ChildProcess setup;
    ASSERT_TRUE(setup.start({kivotest::Program("tools/devsetup"), "--root", root, "--browser"}, {}, root + ".setup"));
    ASSERT_EQ(setup.wait(60000), 0);
    port = httpc::freePort();
    const std::string d = dir.path().string();
    dir.mkdir("www");
    // The first term alone repeats every 256 bytes; adding i / 977 shifts the pattern, so a lost,
    // doubled or swapped block shows up in the comparison. Byte 1 is 131, byte 2 is 262 & 0xFF =
    // 6, and byte 977 is 244 where the first term alone gives 243.
    for (std::size_t i = 0; i < 1024 * 1024; ++i) big += static_cast<char>((i * 131 + i / 977) & 0xFF);
    httpc::writeText(dir / "www/big.bin", big);
    httpc::writeText(dir / "www/small.bin", "a small file");
    // The length is the size that pic.dd announces below; change both together.
    object = std::string(1500, 'p');
    httpc::writeText(dir / "www/pic.png", object);
    httpc::writeText(dir / "www/pic.dd",
                     "<?xml version=\"1.0\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n"
                     "<type>image/png</type>\n<size>1500</size>\n<objectURI>http://127.0.0.1:" +
                         std::to_string(port) + "/pic.png</objectURI>\n<name>Sunset</name>\n</media>\n");
    // The log format yields lines such as "GET /big.bin 200", which the tests search for. The
    // final brace closes a block opened by nginxConfHead.
    const std::string conf = httpc::nginxConfHead(dir, "$request_method $request_uri $status") +
                             "  types { application/octet-stream bin; text/plain txt; image/png png;"
                             " application/vnd.oma.dd+xml dd; }\n"
                             "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d +
                             "/www;\n  }\n}\n";
    ASSERT_TRUE(httpc::startNginxConf(nginx, dir, port, conf)) << nginx.error;
  }
  void TearDown() override {
    // A failed assertion leaves a test before Close, with the browser still running.
    if (browser.running()) browser.stop();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  plat::HWND Start(const std::string& commandLine) {
    std::vector<std::string> argv = {kivotest::Program("app/kivo"), commandLine};
    if (!browser.start(argv, {{"KIVO_DEVICE", root}}, root + ".kivo.log")) return nullptr;
    // Polls for up to 20 seconds (400 times 50 ms).
    for (int i = 0; i < 400; ++i) {
      if (plat::HWND w = plat::FindWindow(u"KIVOBrowser", nullptr)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }
  // Waits for the browser's dialog or box of that title and presses the command's key.
  bool Answer(const char16_t* title, std::uint32_t command) {
    for (int i = 0; i < 600; ++i) {
      if (plat::HWND d = plat::FindWindow(plat::kDialogClass, title)) {
        plat::PostMessage(d, plat::WM_COMMAND, command, 0);
        // Waits up to 5 seconds for the box to go, so that a following Answer does not find it
        // again. The result is true once the command is posted, even if the box stays.
        for (int j = 0; j < 200 && plat::IsWindow(d); ++j) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Close(plat::HWND window) {
    plat::COPYDATASTRUCT cds;
    cds.dwData = kCopyDataClose;
    plat::SendMessage(window, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
    EXPECT_EQ(browser.wait(20000), 0);
  }
  std::string File(const std::string& relative) { return kivotest::ReadFile(root + "/" + relative); }
  bool There(const std::string& relative) { return kivotest::PathExists(root + "/" + relative); }

  std::string root;
  httpc::PeerDir dir{"dlnginx"};
  httpc::Peer nginx;
  kivotest::ChildProcess browser;
  std::uint16_t port = 0;
  std::string big, object;
};

TEST_F(DownloadPeer, AMegabyteIsSavedByteForByteAndACancelledOneLeavesNoFile) {
  plat::HWND window = Start("-LINK " + Url("/big.bin"));
  ASSERT_NE(window, nullptr) << kivotest::ReadFile(root + ".kivo.log");
  ASSERT_TRUE(Answer(u"Save as", plat::IDOK)) << kivotest::ReadFile(root + ".kivo.log");
  ASSERT_TRUE(Answer(u"Saved", plat::IDNO));
  // Compared inside EXPECT_TRUE so that a failure does not print two megabyte strings.
  EXPECT_TRUE(File("My Documents/big.bin") == big) << "the saved file differs from the served one";
  EXPECT_FALSE(There("big.bin"));
  // The first browser must have exited, or Start could find its window by class name instead of
  // the new one.
  Close(window);
  window = Start("-LINK " + Url("/small.bin"));
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(Answer(u"Save as", plat::IDCANCEL));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Close(window);
  EXPECT_FALSE(There("small.bin"));
  EXPECT_FALSE(There("My Documents/small.bin"));
  EXPECT_NE(httpc::readText(dir / "access.log").find("GET /big.bin 200"), std::string::npos);
}

TEST_F(DownloadPeer, AnOmaObjectIsConfirmedFetchedAndSaved) {
  plat::HWND window = Start("-LINK " + Url("/pic.dd"));
  ASSERT_NE(window, nullptr) << kivotest::ReadFile(root + ".kivo.log");
  ASSERT_TRUE(Answer(u"Download", plat::IDYES)) << kivotest::ReadFile(root + ".kivo.log");
  ASSERT_TRUE(Answer(u"Save as", plat::IDOK)) << httpc::readText(dir / "access.log");
  ASSERT_TRUE(Answer(u"Saved", plat::IDNO));
  // The name comes from the descriptor's "Sunset" and its image/png type, not from pic.png in the
  // address.
  EXPECT_EQ(File("My Documents/Sunset.png"), object);
  EXPECT_FALSE(There("Temp/Sunset.png"));
  Close(window);
  const std::string log = httpc::readText(dir / "access.log");
  EXPECT_NE(log.find("GET /pic.dd 200"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /pic.png 200"), std::string::npos) << log;
}

}  // namespace
