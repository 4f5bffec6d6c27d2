// The go-to dialog in the browser program itself, on a device image made by the device set-up
// tool and under key scripts: an address typed and loaded with Go from nginx on 127.0.0.1 ends
// on the same screen as the loading test's page end; a deck picked in the file list loads as a
// local file; and the home screen of another program hears the dialog open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "httpc_peers.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/window.h"
#include "plat/xproc.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ChildProcess;

const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";
const fs::path kRefs = fs::path(KIVO_FIXTURES) / "app";
// Each script ends with this: 81 (Q) pressed while 17 (Ctrl) is held down. It makes the browser
// end by itself, so that RunKivo can return its exit status instead of running into the time
// limit.
const char* const kQuit = "down 17\nkey 81\nup 17\n";

std::string Root() { return std::getenv("KIVO_DEVICE"); }

// The ASSERT macros return from the function they stand in, which must therefore be void. A failed
// set-up is recorded, but the calling test goes on after it.
void MakeDevice() {
  ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
}

// The folder is emptied on each call, so every test passes a name of its own and calls this once,
// before its run.
fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "kivo-goto" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs the browser in `folder` (relative pictures and dumps land there) under the keys.
int RunKivo(const std::string& keys, const fs::path& folder, int timeoutMs = 90000) {
  kivotest::WriteFile((folder / "run.keys").string(), keys);
  // The child inherits the working folder, which is how plain names such as dialog.txt in a script
  // end up in the run's folder. The setting belongs to the whole test process, so it is put back
  // right after the start, before the early return.
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  ChildProcess p;
  const bool started = p.start({kKivo}, {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", (folder / "run.keys").string()}},
                               (folder / "kivo.log").string());
  fs::current_path(here);
  // -100 stands for a browser that did not start, apart from the -2 of a wait that ran out. The
  // callers expect 0, so either one fails the test.
  if (!started) return -100;
  const int status = p.wait(timeoutMs);
  if (status == -2) p.stop();
  return status;
}

// The defaulted comparison covers width, height and every pixel, so two PNG files that are encoded
// differently but show the same screen are equal.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Picture&) const = default;
};

// A file that cannot be read or decoded gives an empty picture, which is unequal to any picture
// that did load.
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

// Returns the first line of the dump that names the browser window, or an empty text if there is
// none; a title looked for in the result is then not found and the check fails.
std::string BrowserLine(const std::string& dump) {
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (line.find("KIVOBrowser id=0") != std::string::npos) return line;
  return "";
}

// The loading test's page: its end is the committed picture nginx-pageend.png.
std::string FerryPage() {
  // The text ends inside an open XML comment, so the padding added next makes the page longer
  // without showing on the screen.
  std::string page =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Ferry times</title></head>\n"
      "<body><h1>Ferry times</h1><p>The ferry leaves at nine; the harbour office opens at eight.</p>\n<!-- ";
  while (page.size() < 8000 - 40) page += "padding that keeps the line busy. ";
  // Closes the comment. The loop stops at the first size of 7960 or more; with 34 bytes in each
  // piece of padding and 34 in this tail, the page comes to between 7994 and 8027 bytes.
  page += "-->\n<p>The end.</p></body></html>\n";
  return page;
}

TEST(GoToProgram, AnAddressTypedAndLoadedWithGoShowsThePage) {
  MakeDevice();
  httpc::PeerDir dir("gotonginx");
  dir.mkdir("www");
  httpc::writeText(dir / "www" / "ferry.xhtml", FerryPage());
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  const std::string d = dir.path().string();
  // The last closing brace ends a block opened by nginxConfHead. The log format passed to it
  // writes the path and the status, the form the access log is searched for below.
  const std::string conf = httpc::nginxConfHead(dir, "$request_uri $status") +
                           "  types { application/xhtml+xml xhtml; }\n  default_type application/octet-stream;\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d +
                           "/www;\n  }\n}\n";
  if (!httpc::startNginxConf(nginx, dir, port, conf)) {
    KIVO_SKIP_OR_FAIL_WITHOUT(nginx);
  }
  const fs::path run = Scratch("road");
  // The address is typed after the "http://" the dialog opens with.
  const std::string keys = "wait\nkey f1\nwait\ndump dialog.txt\ntype \"127.0.0.1:" + std::to_string(port) +
                           "/ferry.xhtml\"\nwait\ndump typed.txt\nkey f1\nwait\nsleep 1500\nwait\ndump end.txt\n"
                           "png page.png\n" + kQuit;
  // The first F1 opens the dialog from the normal bar and the second is Go. The sleep between two
  // waits gives the load time before the end is dumped.
  EXPECT_EQ(RunKivo(keys, run), 0) << kivotest::ReadFile((run / "kivo.log").string());
  const std::string dialog = kivotest::ReadFile((run / "dialog.txt").string());
  EXPECT_NE(dialog.find("Dialog id=0 \"Go to\""), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("Edit id=1001 \"http://\""), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("left=107:Go right=50203:Menu(popup)"), std::string::npos) << dialog;
  const std::string typed = kivotest::ReadFile((run / "typed.txt").string());
  EXPECT_NE(typed.find("Edit id=1001 \"http://127.0.0.1:" + std::to_string(port) + "/ferry.xhtml\""), std::string::npos)
      << typed;
  const std::string end = kivotest::ReadFile((run / "end.txt").string());
  // The dump names every window, so a missing dialog line shows that Go closed the dialog.
  EXPECT_EQ(end.find("Dialog id=0 \"Go to\""), std::string::npos) << end;
  EXPECT_NE(BrowserLine(end).find("\"Ferry times\""), std::string::npos) << end;
  // Shows that the page was really fetched from this server, which the picture alone could not
  // tell.
  EXPECT_NE(httpc::readText(dir / "access.log").find("/ferry.xhtml 200"), std::string::npos);
  EXPECT_TRUE(Load(run / "page.png") == Load(kRefs / "nginx-pageend.png"))
      << "the page differs from nginx-pageend.png: " << run / "page.png";
}

TEST(GoToProgram, ADeckPickedInTheFileListLoadsAsALocalFile) {
  MakeDevice();
  // The deck is written before the browser starts, so the file list finds it when the folder is
  // first read.
  kivotest::WriteFile(Root() + "/My Documents/harbour.wml",
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                      "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                      "<wml><card id=\"c\" title=\"Harbour deck\"><p>Boats at noon.</p></card></wml>\n");
  const fs::path run = Scratch("deck");
  // Documents from the menu, Down to the list and onto the deck, Enter takes its path, Go opens.
  const std::string keys =
      "wait\nkey f1\nwait\nkey f2\nkey down 5\nkey return\nwait\nsleep 300\nwait\npng files.png\nkey down\nkey down\n"
      "wait\ndump list.txt\nkey return\nwait\ndump picked.txt\nkey f1\nwait\nsleep 1000\nwait\ndump end.txt\n"
      "png deck.png\n" + std::string(kQuit);
  // The first Down after the folder is listed moves from the address to the list, the second from
  // ".." to the deck.
  EXPECT_EQ(RunKivo(keys, run), 0) << kivotest::ReadFile((run / "kivo.log").string());
  const std::string list = kivotest::ReadFile((run / "list.txt").string());
  // Rows count from 0, so sel=1 is the deck and row 0 is "..".
  EXPECT_NE(list.find("SysListView32 id=100 \"\" [5,60,235,294] visible focus sel=1 items=[\"..\",\"harbour.wml\"]"),
            std::string::npos)
      << list;
  const std::string picked = kivotest::ReadFile((run / "picked.txt").string());
  // Dumps write a backslash doubled, and the C++ literal doubles it again: four here stand for one
  // in the path.
  EXPECT_NE(picked.find("Edit id=1001 \"\\\\My Documents\\\\harbour.wml\""), std::string::npos) << picked;
  // With a file path in the address the left key reads Open, where the test above sees Go for a
  // web address.
  EXPECT_NE(picked.find("left=107:Open"), std::string::npos) << picked;
  const std::string end = kivotest::ReadFile((run / "end.txt").string());
  EXPECT_EQ(end.find("Dialog id=0 \"Go to\""), std::string::npos) << end;
  EXPECT_NE(BrowserLine(end).find("\"Harbour deck\""), std::string::npos) << end;
}

// A home-screen window of this test's own process, offered to other programs.
class Tray {
 public:
  // The window is made on the thread that also takes its messages, because a window's messages go
  // to the thread that created it. The constructor returns only once that thread has set ready_,
  // so listening() is final by then.
  Tray() {
    thread_ = std::thread([this] {
      plat::WindowClass wc;
      wc.proc = &Tray::Proc;
      wc.className = u"Tray";
      plat::RegisterClass(wc);
      plat::HWND w = plat::CreateWindowEx(0, u"Tray", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
      // Must be stored before ready_, since the constructor stops waiting as soon as ready_ is
      // true.
      listening_ = w && plat::XprocListen() == plat::kXprocOk;
      ready_ = true;
      while (!stop_) {
        plat::Msg m;
        while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&m);
        // The wait has a limit, so the loop gets back to stop_ even when no message comes.
        plat::WaitMessage(50);
      }
      // Listening ends before the window is destroyed, and both happen on the thread that set them
      // up.
      plat::XprocStop();
      plat::DestroyWindow(w);
    });
    while (!ready_) std::this_thread::yield();
  }
  ~Tray() {
    // Set before the join, which would otherwise wait forever; a std::thread destroyed without a
    // join ends the whole program.
    stop_ = true;
    thread_.join();
  }
  bool listening() const { return listening_; }
  static std::atomic<int> heard;

 private:
  static plat::LRESULT Proc(plat::HWND w, std::uint32_t m, plat::WPARAM wp, plat::LPARAM lp) {
    // Only this pair of message and parameter is counted; others just go on to the default
    // handling. The counter is static because a window procedure gets no object, and atomic
    // because the test reads it from another thread.
    if (m == 1024 && wp == 8) ++heard;
    return plat::DefWindowProc(w, m, wp, lp);
  }
  // Started in the constructor's body, not in an initialiser: the flags declared below it are in
  // use from the thread's first steps and must be initialised before that.
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false}, listening_{false};
};
std::atomic<int> Tray::heard{0};

TEST(GoToProgram, TheHomeScreenOfAnotherProgramHearsTheDialogOpen) {
  MakeDevice();
  Tray tray;
  // The browser is started only after this, so the message cannot be sent before there is a window
  // to receive it.
  ASSERT_TRUE(tray.listening());
  const fs::path run = Scratch("tray");
  // Opened, then left with the menu's Cancel.
  EXPECT_EQ(RunKivo("wait\nkey f1\nwait\nkey f2\nkey down 6\nkey return\nwait\ndump left.txt\n" + std::string(kQuit), run), 0)
      << kivotest::ReadFile((run / "kivo.log").string());
  // Read after the browser has ended. Exactly 1: opening the dialog sends the message once, and
  // leaving with Cancel adds none.
  EXPECT_EQ(Tray::heard.load(), 1);
  const std::string left = kivotest::ReadFile((run / "left.txt").string());
  EXPECT_EQ(left.find("Dialog id=0 \"Go to\""), std::string::npos) << left;
  EXPECT_NE(left.find("left=50189:Go to"), std::string::npos) << left;
}

}  // namespace
