// A media preview downloaded from nginx on 127.0.0.1 by the browser program: the download hand-off
// opens the media dialog titled after the "pre-", the player's play reaches the sound journal, and
// the dialog's close leaves the browser with the preview deleted.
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

TEST(MediaPeer, ADownloadedPreviewPlaysInTheMediaDialog) {
  const std::string root = std::getenv("KIVO_DEVICE");
  kivotest::RemoveTree(root);
  kivotest::ChildProcess setup;
  ASSERT_TRUE(setup.start({kivotest::Program("tools/devsetup"), "--root", root, "--browser"}, {}, root + ".setup"));
  ASSERT_EQ(setup.wait(60000), 0);
  const std::uint16_t port = httpc::freePort();
  httpc::PeerDir dir{"medianginx"};
  dir.mkdir("www");
  const std::string song = kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/media/pre-song.wav");
  ASSERT_FALSE(song.empty());
  httpc::writeText(dir / "www/pre-song.wav", song);
  const std::string conf = httpc::nginxConfHead(dir, "$request_method $request_uri $status") +
                           "  types { audio/wav wav; }\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                           ";\n    root " + dir.path().string() + "/www;\n  }\n}\n";
  httpc::Peer nginx;
  ASSERT_TRUE(httpc::startNginxConf(nginx, dir, port, conf)) << nginx.error;

  kivotest::ChildProcess browser;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/pre-song.wav";
  ASSERT_TRUE(browser.start({kivotest::Program("app/kivo"), "-LINK " + url}, {{"KIVO_DEVICE", root}}, root + ".kivo.log"));
  plat::HWND dialog = nullptr;
  for (int i = 0; i < 600 && !dialog; ++i) {
    dialog = plat::FindWindow(plat::kDialogClass, u"song.wav");
    if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(dialog, nullptr) << kivotest::ReadFile(root + ".kivo.log");
  // The dialog stands before its player starts: the play reaches the journal a moment later.
  const auto played = [&] {
    return kivotest::ReadFile(root + "/.platform/sound_journal.txt").find("\\pre-song.wav\t20001") != std::string::npos;
  };
  for (int j = 0; j < 400 && !played(); ++j) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(played()) << kivotest::ReadFile(root + "/.platform/sound_journal.txt");
  plat::PostMessage(dialog, plat::WM_COMMAND, 50246, 0);
  for (int j = 0; j < 400 && plat::IsWindow(dialog); ++j) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(plat::IsWindow(dialog));
  plat::HWND window = plat::FindWindow(u"KIVOBrowser", nullptr);
  ASSERT_NE(window, nullptr);
  for (int j = 0; j < 400 && kivotest::PathExists(root + "/pre-song.wav"); ++j)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(kivotest::PathExists(root + "/pre-song.wav")) << "the preview was kept";
  plat::COPYDATASTRUCT cds;
  cds.dwData = kCopyDataClose;
  plat::SendMessage(window, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
  EXPECT_EQ(browser.wait(20000), 0);
  EXPECT_NE(httpc::readText(dir / "access.log").find("GET /pre-song.wav 200"), std::string::npos);
}

}  // namespace
