// Find in page on the real road: the browser itself on a device image loads a page from nginx
// on 127.0.0.1, the find dialog is opened from the menu and answered by a key script, and the
// word found is marked in the page's picture; find-next then finds nothing more and the normal
// bar comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "httpc_peers.h"
#include "plat/imaging.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ChildProcess;

const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

std::string Root() { return std::getenv("KIVO_DEVICE"); }

// Creates only the shared kivo-find folder, not the path it returns, so the caller decides whether
// name becomes a file or a folder. Without KIVO_TEST_TMP the folder goes under /tmp.
fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "kivo-find";
  fs::create_directories(dir);
  return dir / name;
}

// Pixels lie row by row without padding, so in a picture 240 wide the pixel at x 5, y 2 has index
// 485. at() checks no range; callers must keep x and y inside the picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// A file that is missing, empty or not decodable gives a picture of width and height 0, which the
// width checks in the test then catch.
Picture Load(const fs::path& png) {
  const std::string bytes = kivotest::ReadFile(png.string());
  plat::Image* image = nullptr;
  Picture p;
  if (bytes.empty() || plat::ImgDecodeBuffer(bytes.data(), bytes.size(), &image) != 0) return p;
  plat::ImageInfo info{};
  plat::ImgGetInfo(image, &info);
  p.width = info.width;
  p.height = info.height;
  // The pixels are copied out while the image is still held; after ImgRelease the picture no
  // longer depends on it.
  p.pixels.assign(plat::ImgPixels(image), plat::ImgPixels(image) + size_t(info.width) * info.height);
  plat::ImgRelease(image);
  return p;
}

// Pixels of the page area (below the title strip, above the bar) that differ between the two.
int Changed(const Picture& a, const Picture& b) {
  int n = 0;
  for (int y = 20; y < 294 && y < a.height && y < b.height; ++y)
    for (int x = 0; x < a.width && x < b.width; ++x) n += a.at(x, y) != b.at(x, y);
  return n;
}

TEST(FindPage, AWordFoundIsMarkedInThePage) {
  ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
  httpc::PeerDir dir("kivofind");
  dir.mkdir("www");
  httpc::writeText(dir / "www" / "ferry.xhtml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Ferry times</title></head>\n"
                   "<body><h1>Ferry times</h1><p>The ferry leaves at nine; the harbour office opens at "
                   "eight.</p></body></html>\n");
  httpc::Peer nginx;
  // The port is picked first because the same number goes into the server's listen line and into
  // the address the browser is started with.
  const uint16_t port = httpc::freePort();
  // The last closing brace ends a block that nginxConfHead leaves open; the one before it ends the
  // server block.
  const std::string conf = httpc::nginxConfHead(dir, "$request_uri $status") +
                           "  types { application/xhtml+xml xhtml; }\n  server {\n    listen 127.0.0.1:" +
                           std::to_string(port) + ";\n    root " + dir.path().string() + "/www;\n  }\n}\n";
  if (!httpc::startNginxConf(nginx, dir, port, conf)) {
    KIVO_SKIP_OR_FAIL_WITHOUT(nginx);
  }

  const fs::path run = Scratch("road");
  // Dumps and pictures of an earlier run are removed, so a script that stops early cannot be
  // hidden by old files.
  fs::remove_all(run);
  fs::create_directories(run);
  auto at = [&](const char* name) { return (run / name).string(); };
  // The menu's Find is three below History, where the menu opens.
  const std::string keys = "sleep 3000\nwait\npng " + at("page.png") + "\nkey f2\nkey down 3\nkey return\n" +
                           "type harbour\ndump " + at("dialog.txt") + "\nkey f1\nwait\npng " + at("found.png") +
                           "\ndump " + at("found.txt") + "\nkey f1\ndump " + at("nomore.txt") +
                           "\nkey return\nwait\ndump " + at("after.txt") + "\ndown 17\nkey 81\nup 17\n";
  // In the script the first F1 searches and the second, now on the find bar, is find-next.
  // page.png is taken before the dialog opens, so it shows the page unmarked. The last keys press
  // 81 (Q) while 17 (Ctrl) is held, which ends the browser.
  kivotest::WriteFile(at("find.keys"), keys);
  ChildProcess kivo;
  ASSERT_TRUE(kivo.start({kKivo, "-LINK http://127.0.0.1:" + std::to_string(port) + "/ferry.xhtml"},
                         {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", (run / "find.keys").string()}},
                         (run / "kivo.log").string()));
  const int status = kivo.wait(90000);
  // A status of -2 is the wait running out: the browser is stopped here, and the checks below
  // still show how far the script came.
  if (status == -2) kivo.stop();
  EXPECT_EQ(status, 0) << kivotest::ReadFile((run / "kivo.log").string());
  const std::string dialog = kivotest::ReadFile(at("dialog.txt"));
  EXPECT_NE(dialog.find("Edit id=1191 \"harbour\""), std::string::npos) << dialog;
  const std::string found = kivotest::ReadFile(at("found.txt"));
  EXPECT_NE(found.find("left=50270:Next right=50272:Done"), std::string::npos) << found;
  const std::string nomore = kivotest::ReadFile(at("nomore.txt"));
  // The page holds "harbour" once, so searching on from the first match must fail.
  EXPECT_NE(nomore.find("\"No further match was found.\""), std::string::npos) << nomore;
  const std::string after = kivotest::ReadFile(at("after.txt"));
  EXPECT_NE(after.find("left=50189:Go to right=50200:Menu(popup)"), std::string::npos) << after;

  // The match is marked: the page differs from the one before only in the word's line.
  const Picture before = Load(run / "page.png"), marked = Load(run / "found.png");
  // The loop below reads 240 columns through the unchecked at(), so a picture of another width, or
  // one that failed to load, has to end the test here.
  ASSERT_EQ(before.width, 240);
  ASSERT_EQ(marked.width, 240);
  // The start values lie outside the scanned rows, so the first differing pixel sets both. With no
  // difference at all, bottom - top is -320 and would pass the height check; the count of changed
  // pixels is what demands a mark.
  int top = 320, bottom = 0;
  for (int y = 20; y < 294; ++y)
    for (int x = 0; x < 240; ++x)
      if (before.at(x, y) != marked.at(x, y)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_GT(Changed(before, marked), 100);
  // Differences from row 100 to row 139 give 39 and pass; one more row gives 40 and fails.
  EXPECT_LT(bottom - top, 40) << "rows " << top << " to " << bottom;
  const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / "find-page.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(run / "found.png", ref, fs::copy_options::overwrite_existing);
  // The files are compared byte by byte, so a change in the PNG encoding counts as a difference
  // too. Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
  EXPECT_TRUE(kivotest::ReadFile(ref.string()) == kivotest::ReadFile((run / "found.png").string()))
      << "the marked page differs from " << ref << ": " << run / "found.png";
}

}  // namespace
