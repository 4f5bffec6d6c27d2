// The browser program loading pages from nginx on 127.0.0.1, sent slowly (limit_rate) so that
// the load lasts: the busy indicator walks its 22 frames over the loading bar, Stop ends the
// transfer early, and the page end brings the normal bar and the page's title back. Also the
// README's headless start under the bundled key script, whose two pictures must equal the
// committed ones (look at tests/fixtures/app/kivo-start-page.png and kivo-deck.png).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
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
const fs::path kRefs = fs::path(KIVO_FIXTURES) / "app";

std::string Root() { return std::getenv("KIVO_DEVICE"); }

void MakeDevice() {
  ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
}

fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "kivo-loading";
  fs::create_directories(dir);
  return dir / name;
}

// Runs the browser in `folder` with the key script file; its exit status.
int RunKivo(const std::string& commandLine, const std::string& keysPath, const fs::path& folder,
            int timeoutMs = 90000) {
  const fs::path here = fs::current_path();
  fs::current_path(folder);  // the child starts in it: relative PNG paths land there
  ChildProcess p;
  const bool started = p.start({kKivo, commandLine}, {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", keysPath}},
                               (folder / "kivo.log").string());
  fs::current_path(here);
  if (!started) return -100;
  const int status = p.wait(timeoutMs);
  if (status == -2) p.stop();
  return status;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Picture&) const = default;
};

Picture Load(const fs::path& png) {
  const std::string bytes = kivotest::ReadFile(png.string());
  plat::Image* image = nullptr;
  Picture p;
  if (bytes.empty() || plat::ImgDecodeBuffer(bytes.data(), bytes.size(), &image) != 0) return p;
  plat::ImageInfo info{};
  plat::ImgGetInfo(image, &info);
  p.width = info.width;
  p.height = info.height;
  p.pixels.assign(plat::ImgPixels(image), plat::ImgPixels(image) + size_t(info.width) * info.height);
  plat::ImgRelease(image);
  return p;
}

// The pixels of a rectangle, row by row.
std::vector<uint32_t> Crop(const Picture& p, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  for (int r = y; r < y + h && r < p.height; ++r)
    for (int c = x; c < x + w && c < p.width; ++c) out.push_back(p.pixels[size_t(r) * p.width + c]);
  return out;
}

// The soft-key bar along the bottom of the screen.
constexpr int kBarY = 294;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// Where a window of the class stands, by the window-tree dump ("Class id=N "text" [l,t,r,b]").
Box WindowBox(const std::string& dump, const std::string& windowClass) {
  Box b;
  const size_t at = dump.find(windowClass + " id=");
  if (at == std::string::npos) return b;
  const size_t open = dump.find('[', at);
  int l = 0, t = 0, r = 0, bottom = 0;
  if (open != std::string::npos && std::sscanf(dump.c_str() + open, "[%d,%d,%d,%d]", &l, &t, &r, &bottom) == 4)
    b = {l, t, r - l, bottom - t};
  return b;
}

// The picture with a rectangle painted over (for what changes by the moment).
Picture Masked(Picture p, const Box& b) {
  for (int y = b.y; y < b.y + b.h && y < p.height; ++y)
    for (int x = b.x; x < b.x + b.w && x < p.width; ++x) p.pixels[size_t(y) * p.width + x] = 0;
  return p;
}

// The browser's top window line of a window-tree dump (its title in quotes), and the bar line.
std::string BrowserLine(const std::string& dump) {
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (line.find("KIVOBrowser id=0") != std::string::npos) return line;
  return "";
}

// nginx serving `www` on 127.0.0.1:port at `rate` bytes a second after the first `burst` bytes,
// access-log lines "$request_uri $status $body_bytes_sent $request_time $msec" (the last the
// moment the request ended, in seconds since 1970).
bool StartSlowNginx(httpc::Peer& nginx, const httpc::PeerDir& dir, uint16_t port, int rate, int burst) {
  const std::string d = dir.path().string();
  const std::string conf =
      httpc::nginxConfHead(dir, "$request_uri $status $body_bytes_sent $request_time $msec") +
      "  types { application/xhtml+xml xhtml; }\n  default_type application/octet-stream;\n"
      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n" +
      "    limit_rate " + std::to_string(rate) + ";\n    limit_rate_after " + std::to_string(burst) + ";\n" +
      "  }\n}\n";
  return httpc::startNginxConf(nginx, dir, port, conf);
}

// A page of the given size: a title and a few lines first, then a comment that only makes
// the transfer last.
std::string SlowPage(const std::string& title, size_t size) {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + title + "</title></head>\n"
      "<body><h1>" + title + "</h1><p>The ferry leaves at nine; the harbour office opens at eight.</p>\n<!-- ";
  while (page.size() < size - 40) page += "padding that keeps the line busy. ";
  page += "-->\n<p>The end.</p></body></html>\n";
  return page;
}

// The access-log line of `uri`, waiting up to `ms` for nginx to write it.
std::vector<std::string> LogLine(const httpc::PeerDir& dir, const std::string& uri, int ms) {
  for (int i = 0; i <= ms / 100; ++i) {
    for (const std::string& line : httpc::lines(httpc::readText(dir / "access.log"))) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (!words.empty() && words[0] == uri) return words;
    }
    usleep(100000);
  }
  return {};
}

httpc::Peer* StartOrFail(httpc::Peer& nginx, const httpc::PeerDir& dir, uint16_t port, int rate, int burst) {
  if (StartSlowNginx(nginx, dir, port, rate, burst)) return &nginx;
  // Not installed: the caller skips; installed and not started: the test fails as well.
  if (!nginx.missing) ADD_FAILURE() << nginx.error;
  return nullptr;
}

const char* const kQuit = "down 17\nkey 81\nup 17\n";

}  // namespace

TEST(KivoLoading, BusyFramesOverTheLoadingBarAndStopEndsTheTransfer) {
  MakeDevice();
  httpc::PeerDir dir("kivoload");
  dir.mkdir("www");
  const std::string page = SlowPage("Harbour news", 60000);
  httpc::writeText(dir / "www" / "slow.xhtml", page);
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  if (StartOrFail(nginx, dir, port, 2000, 1000) == nullptr) GTEST_SKIP() << "no nginx: " << nginx.error;

  // Pictures every 100 ms for nine seconds (the indicator turns a frame each 250 ms), then Stop.
  const fs::path run = Scratch("stop");
  fs::remove_all(run);
  fs::create_directories(run);
  // No wait first: a wait would last until the slow page has come.
  std::string keys = "sleep 300\ndump loading.txt\n";
  const int kShots = 90;
  for (int i = 0; i < kShots; ++i) keys += "sleep 100\npng busy" + std::to_string(i) + ".png\n";
  keys += "dump beforestop.txt\nkey f1\nsleep 2000\ndump stopped.txt\n";
  keys += kQuit;
  kivotest::WriteFile((run / "stop.keys").string(), keys);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow.xhtml";
  EXPECT_EQ(RunKivo("-LINK " + url, (run / "stop.keys").string(), run), 0) << kivotest::ReadFile((run / "kivo.log").string());
  const double ended = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  const std::string loading = kivotest::ReadFile((run / "loading.txt").string());
  EXPECT_NE(loading.find("113:Stop"), std::string::npos) << loading;
  EXPECT_NE(kivotest::ReadFile((run / "beforestop.txt").string()).find("113:Stop"), std::string::npos)
      << "still loading when Stop is pressed";
  const Box busy = WindowBox(loading, "ProgressBarWnd");
  ASSERT_EQ(busy.w, 23) << loading;
  ASSERT_EQ(busy.h, 23) << loading;

  // The indicator's box: every one of the 22 frames shows, each a picture of its own, in turn
  // and again from the first; the loading bar stands below all the while.
  std::vector<std::vector<uint32_t>> seen;  // the box's pictures, each change once
  std::vector<uint32_t> bar;
  for (int i = 0; i < kShots; ++i) {
    const Picture shot = Load(run / ("busy" + std::to_string(i) + ".png"));
    ASSERT_EQ(shot.width, 240) << i;
    const std::vector<uint32_t> box = Crop(shot, busy.x, busy.y, busy.w, busy.h);
    if (seen.empty() || seen.back() != box) seen.push_back(box);
    const std::vector<uint32_t> barNow = Crop(shot, 0, kBarY, 240, 320 - kBarY);
    if (i == 0) bar = barNow;
    EXPECT_TRUE(barNow == bar) << "the soft-key bar changed in picture " << i;
  }
  std::set<std::vector<uint32_t>> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), 22u) << "frames seen " << seen.size();
  // The walk comes back to where it began: the 22 frames are a cycle, not 22 pictures by chance.
  // They come in one order, round and round: each frame lights one dot of the ring, so a
  // frame's place in the walk is the angle of its lit dot. Each change steps one frame on
  // clockwise (a few when the machine was slow to take a picture), and the walk comes round.
  auto angle = [&](const std::vector<uint32_t>& box) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int i = 0; i < int(box.size()); ++i)
      if ((box[size_t(i)] & 0xFFFFFF) == 0xA85F1F) {  // the lit dot's blue
        sx += i % busy.w - (busy.w - 1) / 2.0;
        sy += i / busy.w - (busy.h - 1) / 2.0;
        ++n;
      }
    const double a = n ? std::atan2(sx / n, -sy / n) : -10;  // clockwise from the top
    return a < 0 && n ? a + 2 * M_PI : a;
  };
  std::vector<double> angles;
  for (const auto& box : distinct) angles.push_back(angle(box));
  std::sort(angles.begin(), angles.end());
  ASSERT_GE(angles.front(), 0.0) << "a frame without its lit dot";
  int wraps = 0;
  size_t previous = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const size_t place = size_t(std::lower_bound(angles.begin(), angles.end(), angle(seen[i])) - angles.begin());
    if (i > 0) {
      const size_t step = (place + angles.size() - previous) % angles.size();
      EXPECT_TRUE(step >= 1 && step <= 3) << "frame " << previous << " then " << place;
      wraps += place < previous;
    }
    previous = place;
  }
  EXPECT_GE(wraps, 1) << "the walk never came round";
  const Picture last = Load(run / ("busy" + std::to_string(kShots - 1) + ".png"));
  const fs::path barRef = kRefs / "nginx-loading.png";
  EXPECT_TRUE(Crop(last, 0, kBarY, 240, 320 - kBarY) == Crop(Load(barRef), 0, kBarY, 240, 320 - kBarY))
      << "the loading bar differs from the one in " << barRef;

  // Stop: the transfer ended there and then, short of the page and well before the browser
  // itself ended (two seconds after Stop at least), and the normal bar came back.
  const std::vector<std::string> logged = LogLine(dir, "/slow.xhtml", 30000);
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_LT(std::stoul(logged[2]), page.size()) << "bytes sent";
  EXPECT_GT(ended - std::stod(logged[4]), 1.0) << "the connection lasted until the browser ended";
  const std::string stopped = kivotest::ReadFile((run / "stopped.txt").string());
  EXPECT_NE(stopped.find("left=50189:Go to"), std::string::npos) << stopped;
}

TEST(KivoLoading, PageEndRestoresTheNormalBarAndTheTitle) {
  MakeDevice();
  httpc::PeerDir dir("kivoend");
  dir.mkdir("www");
  const std::string page = SlowPage("Ferry times", 8000);
  httpc::writeText(dir / "www" / "ferry.xhtml", page);
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  if (StartOrFail(nginx, dir, port, 2000, 600) == nullptr) GTEST_SKIP() << "no nginx: " << nginx.error;

  const fs::path run = Scratch("end");
  fs::remove_all(run);
  fs::create_directories(run);
  kivotest::WriteFile((run / "end.keys").string(),
                      std::string("sleep 1000\ndump loading.txt\npng loading.png\nwait 30000\n"
                                  "dump end.txt\npng pageend.png\n") + kQuit);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ferry.xhtml";
  EXPECT_EQ(RunKivo("-LINK " + url, (run / "end.keys").string(), run), 0) << kivotest::ReadFile((run / "kivo.log").string());

  const std::string loading = kivotest::ReadFile((run / "loading.txt").string());
  EXPECT_NE(loading.find("113:Stop"), std::string::npos) << loading;
  const std::string end = kivotest::ReadFile((run / "end.txt").string());
  EXPECT_NE(end.find("left=50189:Go to right=50200:Menu(popup)"), std::string::npos) << end;
  EXPECT_NE(BrowserLine(end).find("\"Ferry times\""), std::string::npos) << end;
  const std::vector<std::string> logged = LogLine(dir, "/ferry.xhtml", 10000);
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[1], "200");
  EXPECT_EQ(std::stoul(logged[2]), page.size());

  const fs::path ref = kRefs / "nginx-pageend.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(run / "pageend.png", ref, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(Load(run / "pageend.png") == Load(ref)) << "page end differs from " << ref << ": " << run / "pageend.png";
  // While loading: the first lines of the page, the loading bar and the indicator, whose frame
  // depends on the moment (its box is left out of the comparison).
  const fs::path loadRef = kRefs / "nginx-loading.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(run / "loading.png", loadRef, fs::copy_options::overwrite_existing);
  const Box busy = WindowBox(loading, "ProgressBarWnd");
  ASSERT_EQ(busy.w, 23) << loading;
  EXPECT_TRUE(Masked(Load(run / "loading.png"), busy) == Masked(Load(loadRef), busy))
      << "the loading picture differs from " << loadRef << ": " << run / "loading.png";
}

// The README's headless start: start.sh runs the browser on the bundled start page under
// resources/start/tour.keys, which writes the page and the deck it links to into the working
// folder.
TEST(KivoLoading, HeadlessStartWritesTheReferencePictures) {
  MakeDevice();
  const fs::path run = Scratch("tour");
  fs::remove_all(run);
  fs::create_directories(run);
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\start\\start.xhtml\"", KIVO_SOURCE_DIR "/resources/start/tour.keys", run),
            0);
  for (const char* name : {"kivo-start-page.png", "kivo-deck.png"}) {
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      fs::copy_file(run / name, kRefs / name, fs::copy_options::overwrite_existing);
    const Picture got = Load(run / name);
    EXPECT_EQ(got.width, 240) << name;
    EXPECT_TRUE(got == Load(kRefs / name)) << name << " differs from its reference: " << run / name;
  }
}
