// The browser used as a person uses it, through the real program on a device image and key
// scripts: a long page read to its end with the page key, every dialog and box left with its
// own keys, Ctrl+Q and a close with a dialog or menu up, starts whose command line loads
// nothing, the error boxes of a load, WML back and prev over cards with the place and the
// focused link kept, and (against nginx on 127.0.0.1) an address with a fragment and a
// WMLScript unit started from a deck. Every `wait` here relies on the program's idle probe:
// none of these scripts sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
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
const char* const kQuit = "down 17\nkey 81\nup 17\n";

std::string Root() { return std::getenv("KIVO_DEVICE"); }

void MakeDevice(const std::string& root = Root()) {
  ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", root, "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
}

fs::path RunFolder(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "kivo-person" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs the browser in `folder` under the key script; its exit status (-2: it did not end).
int RunKivo(const std::string& commandLine, const std::string& keys, const fs::path& folder,
            int timeoutMs = 60000, ChildProcess* keep = nullptr, const std::string& device = Root()) {
  kivotest::WriteFile((folder / "run.keys").string(), keys);
  const fs::path here = fs::current_path();
  fs::current_path(folder);  // relative PNG and dump paths land there
  ChildProcess own;
  ChildProcess& p = keep ? *keep : own;
  std::vector<std::string> argv = {kKivo};
  if (!commandLine.empty()) argv.push_back(commandLine);
  const bool started = p.start(argv, {{"KIVO_DEVICE", device}, {"KIVO_KEYS", (folder / "run.keys").string()}},
                               (folder / "kivo.log").string());
  fs::current_path(here);
  if (!started) return -100;
  if (keep) return 0;
  const int status = p.wait(timeoutMs);
  if (status == -2) p.stop();
  return status;
}

std::string Read(const fs::path& p) { return kivotest::ReadFile(p.string()); }

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Picture&) const = default;
};

Picture Load(const fs::path& png) {
  const std::string bytes = Read(png);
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

// The picture must equal its committed reference (KIVO_UPDATE_REFERENCE=1 writes it; look
// at it before committing).
void ExpectLikeReference(const fs::path& got, const std::string& name) {
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(got, kRefs / name, fs::copy_options::overwrite_existing);
  const Picture p = Load(got);
  EXPECT_EQ(p.width, 240) << got;
  EXPECT_TRUE(p == Load(kRefs / name)) << got << " differs from " << kRefs / name;
}

// The dump's line of the browser's main window, and whether a line holds all the words.
std::string Line(const std::string& dump, const std::string& start) {
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (line.find(start) != std::string::npos) return line;
  return "";
}

std::string Lines(int count, const std::string& what) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "<p>Line " + std::to_string(i) + " of " + what + ".</p>\n";
  return out;
}

void WriteDeviceFile(const std::string& name, const std::string& text) {
  kivotest::WriteFile((fs::path(Root()) / "Windows" / name).string(), text);
}

std::string Xhtml(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
         title + "</title></head><body>" + body + "</body></html>\n";
}

std::string Wml(const std::string& cards) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml>" + cards + "</wml>\n";
}

}  // namespace

// The page view ends above the soft-key bar, so page-downs reach the page's last line and it
// shows whole above the bar.
TEST(KivoPerson, PageDownsShowTheLastLineAboveTheBar) {
  MakeDevice();
  WriteDeviceFile("long.xhtml", Xhtml("Long page", Lines(40, "the long page") + "<p>The last line.</p>"));
  const fs::path run = RunFolder("pagedown");
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\long.xhtml\"",
                    std::string("wait\nkey 34\nwait\npng one.png\nkey 34\nkey 34\nkey 34\nwait\npng end.png\n"
                                "dump end.txt\n") + kQuit, run), 0);
  EXPECT_NE(Read(run / "end.txt").find("KIVOBrowser id=0 \"Long page\" [0,0,240,294]"), std::string::npos)
      << Read(run / "end.txt");
  // One press shows the next screen, the last few pixels of the previous one at its top.
  ExpectLikeReference(run / "one.png", "person-pagedown-one.png");
  ExpectLikeReference(run / "end.png", "person-pagedown-end.png");
}

// Display options closes with Done (F1) and with Cancel (F2); a message box with F1 and with
// Return; Ctrl+Q ends the browser while a dialog is up.
TEST(KivoPerson, DialogsAndBoxesAreLeftWithTheirOwnKeys) {
  MakeDevice();
  const std::string open = "key f2\nkey down 2\nkey return\nwait\n";  // Menu, Display options
  const fs::path run = RunFolder("dialogs");
  EXPECT_EQ(RunKivo("", "wait\n" + open + "dump open.txt\nkey f1\nwait\ndump done.txt\n" + open +
                            "key f2\nwait\ndump cancel.txt\n" + open + kQuit, run), 0)
      << Read(run / "kivo.log");
  EXPECT_NE(Read(run / "open.txt").find("Dialog id=0 \"Display options\""), std::string::npos) << Read(run / "open.txt");
  EXPECT_NE(Read(run / "open.txt").find("left=50075:Done right=50023:Cancel"), std::string::npos);
  for (const char* after : {"done.txt", "cancel.txt"}) {
    const std::string dump = Read(run / after);
    EXPECT_EQ(dump.find("Dialog id="), std::string::npos) << after << "\n" << dump;
    EXPECT_EQ(dump.find("KivoMenuPopup"), std::string::npos) << after << "\n" << dump;
    EXPECT_NE(Line(dump, "KIVOBrowser id=0").find(" focus"), std::string::npos) << after << "\n" << dump;
  }

  // A load error's box, left with each of its keys; the browser's own bar works after it.
  for (const char* key : {"f1", "return"}) {
    const fs::path box = RunFolder(std::string("box-") + key);
    EXPECT_EQ(RunKivo("-LINK http://127.0.0.1:9/closed", "wait\ndump box.txt\nkey " + std::string(key) +
                                                              "\nwait\ndump after.txt\nkey f2\nwait\ndump menu.txt\n" +
                                                              kQuit, box), 0)
        << key;
    EXPECT_NE(Read(box / "box.txt").find("left=1:OK"), std::string::npos) << Read(box / "box.txt");
    EXPECT_EQ(Read(box / "after.txt").find("Dialog id="), std::string::npos) << key << "\n" << Read(box / "after.txt");
    EXPECT_NE(Read(box / "menu.txt").find("KivoMenuPopup"), std::string::npos) << "no menu after " << key;
  }
}

// Closing the window (as the live window's close and a second start's close do) with a dialog
// or a menu up ends the process; before, the close came back to the menu's loop for ever.
TEST(KivoPerson, CloseWithADialogOrMenuUpEndsTheProcess) {
  MakeDevice();
  struct Case {
    const char* name;
    const char* keys;
  } cases[] = {{"dialog", "wait\nkey f2\nkey down 2\nkey return\nwait\ndump up.txt\n"},
               {"menu", "wait\nkey f2\ndump up.txt\n"},
               // A key step runs only once what it caused has been handled: the sub-menu is up
               // for the dump without a wait, which a menu's loop may hold while the page loads.
               {"sub-menu", "wait\nkey f2\nkey return\ndump up.txt\n"}};
  for (const Case& c : cases) {
    const fs::path run = RunFolder(std::string("close-") + c.name);
    ChildProcess kivo;
    ASSERT_EQ(RunKivo("", c.keys, run, 0, &kivo), 0);
    for (int i = 0; i < 1200 && !fs::exists(run / "up.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(run / "up.txt")) << c.name;
    plat::HWND browser = plat::FindWindow(u"KIVOBrowser", nullptr);
    ASSERT_NE(browser, nullptr) << c.name;
    plat::COPYDATASTRUCT cds;
    cds.dwData = 2;
    plat::SendMessage(browser, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
    // A generous bound: the close takes well under a second; a hang never ends.
    EXPECT_EQ(kivo.wait(20000), 0) << c.name << "\n" << Read(run / "up.txt");
    if (kivo.running()) kivo.stop();
  }
}

// A command line that loads nothing starts as a start without one does (the splash, the
// browser's bar and its menu); a file that is not there gets the file's error.
TEST(KivoPerson, StartsWhoseLineLoadsNothing) {
  MakeDevice();
  for (const char* line : {"http://127.0.0.1:9/page", "-URL http://127.0.0.1:9/page"}) {
    const fs::path run = RunFolder("nothing");
    EXPECT_EQ(RunKivo(line, std::string("wait\npng splash.png\nkey f2\nwait\ndump menu.txt\n") + kQuit, run), 0)
        << line;
    EXPECT_NE(Read(run / "menu.txt").find("KivoMenuPopup"), std::string::npos) << line << "\n" << Read(run / "menu.txt");
    ExpectLikeReference(run / "splash.png", "person-splash.png");
  }
  const fs::path run = RunFolder("nofile");
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\nothere.xhtml\"", std::string("wait\ndump box.txt\nkey return\nwait\n") + kQuit,
                    run), 0);
  EXPECT_NE(Read(run / "box.txt").find("\"The page could not be opened.\""), std::string::npos) << Read(run / "box.txt");
}

// Each failed load says what failed, under the browser's name.
TEST(KivoPerson, ErrorBoxesNameWhatFailed) {
  MakeDevice();
  const uint16_t closed = httpc::freePort();
  struct Case {
    std::string address, text;
  } cases[] = {{"http://127.0.0.1:" + std::to_string(closed) + "/", "The server could not be reached."},
               {"https://127.0.0.1:" + std::to_string(closed) + "/", "Secure (https) pages cannot be opened"}};
  for (const Case& c : cases) {
    const fs::path run = RunFolder("errors");
    EXPECT_EQ(RunKivo("-LINK " + c.address, std::string("wait\ndump box.txt\nkey return\nwait\n") + kQuit, run), 0);
    const std::string dump = Read(run / "box.txt");
    EXPECT_NE(dump.find("Dialog id=0 \"Kivo\""), std::string::npos) << dump;
    EXPECT_NE(dump.find(c.text), std::string::npos) << dump;
  }
}

// The caption shows the page's title again once a link to a place on the same page is
// followed; Down goes through a card's soft-key buttons one by one; the folder-password dialog
// opened from the settings covers them whole.
TEST(KivoPerson, InPageJumpsSoftKeyButtonsAndADialogOverTheSettings) {
  MakeDevice();
  WriteDeviceFile("jump.xhtml", Xhtml("Time page", "<p>Intro.</p><p><a href=\"#later\">To later</a></p>" +
                                                       Lines(30, "the page") + "<p id=\"later\">Later part.</p>" +
                                                       Lines(30, "the page's end")));
  const fs::path jump = RunFolder("jump");
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\jump.xhtml\"",
                    std::string("wait\nkey down\nwait\nkey return\nwait\npng jump.png\ndump jump.txt\n") + kQuit, jump), 0);
  EXPECT_NE(Line(Read(jump / "jump.txt"), "KIVOBrowser id=0").find("\"Time page\""), std::string::npos)
      << Read(jump / "jump.txt");
  ExpectLikeReference(jump / "jump.png", "person-jump.png");

  WriteDeviceFile("dos.wml", Wml("<card id=\"c\" title=\"Do card\"><do type=\"prev\" label=\"[&lt;&lt;]\"><prev/></do>"
                                 "<do type=\"accept\" label=\"[&gt;&gt;]\"><go href=\"#d\"/></do><p>Text of the card.</p>"
                                 "<p><a href=\"#d\">A link</a></p></card><card id=\"d\" title=\"D\"><p>Second.</p></card>"));
  const fs::path dos = RunFolder("dos");
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\dos.wml\"",
                    std::string("wait\nkey down\nwait\nkey down\nwait\nkey down\nwait\ndump down.txt\nkey up\nwait\n"
                                "dump up.txt\n") + kQuit, dos), 0);
  EXPECT_NE(Line(Read(dos / "down.txt"), "\"[>>]\"").find(" focus"), std::string::npos) << Read(dos / "down.txt");
  EXPECT_NE(Line(Read(dos / "up.txt"), "\"[<<]\"").find(" focus"), std::string::npos) << Read(dos / "up.txt");

  // Menu, Settings (second from the end), its last control, Enter. On a device of its own: the
  // settings dialog once opened leaves the device's stored settings changed for later starts.
  const fs::path over = RunFolder("password");
  const std::string device = RunFolder("password-device").string();
  MakeDevice(device);
  kivotest::WriteFile((fs::path(device) / "Windows" / "jump.xhtml").string(), Read(fs::path(Root()) / "Windows" / "jump.xhtml"));
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\jump.xhtml\"",
                    std::string("wait\nkey f2\nwait\nkey up 2\nkey return\nwait\nkey down 5\nwait\nkey return\nwait\n"
                                "dump password.txt\npng password.png\n") + kQuit, over, 60000, nullptr, device), 0);
  EXPECT_NE(Read(over / "password.txt").find("Dialog id=0 \"Folder password\""), std::string::npos)
      << Read(over / "password.txt");
  ExpectLikeReference(over / "password.png", "person-password-over-settings.png");
}

// Back and <prev/> return to the card left, where the user was on it and with the link that
// had the focus; a card entered forward opens at its top.
TEST(KivoPerson, WmlBackAndPrevReturnToTheCardAsItWasLeft) {
  MakeDevice();
  const std::string first = "<card id=\"first\" title=\"Long first\">" + Lines(19, "the first card") +
                            "<p><a href=\"#second\">To the second card</a></p>" + Lines(25, "the first card's end") +
                            "</card>";
  const std::string second = "<card id=\"second\" title=\"Long second\">" + Lines(30, "the second card") +
                             "<p><a href=\"#third\">To the third card</a></p></card>";
  const std::string third = "<card id=\"third\" title=\"Third\"><p>The third card.</p>"
                            "<do type=\"prev\" label=\"Back\"><prev/></do><p><anchor>Previous<prev/></anchor></p></card>";
  WriteDeviceFile("cards.wml", Wml(first + second + third));
  const fs::path run = RunFolder("cards");
  // Down the first card a screen (the page key focuses the link it brings into view), to the
  // second card (which opens at its top), Back; then forward again, a screen down the second
  // card to its link, on to the third card and back with <prev/>.
  EXPECT_EQ(RunKivo("-FILE \"\\Windows\\cards.wml\"",
                    std::string("wait\nkey 34\nwait\npng left.png\nkey return\nwait\npng second.png\n"
                                "dump second.txt\nkey back\nwait\npng back.png\ndump back.txt\n"
                                "key return\nwait\nkey 34\nwait\npng second-left.png\nkey return\n"
                                "wait\ndump third.txt\nkey down\nwait\nkey return\nwait\npng prev.png\ndump prev.txt\n") +
                        kQuit, run), 0);
  EXPECT_NE(Line(Read(run / "second.txt"), "KIVOBrowser id=0").find("\"Long second\""), std::string::npos);
  EXPECT_NE(Line(Read(run / "back.txt"), "KIVOBrowser id=0").find("\"Long first\""), std::string::npos)
      << Read(run / "back.txt");
  ExpectLikeReference(run / "left.png", "person-card-left.png");
  ExpectLikeReference(run / "second.png", "person-card-second.png");
  EXPECT_TRUE(Load(run / "back.png") == Load(run / "left.png")) << "back did not return to the first card as left";
  EXPECT_NE(Line(Read(run / "third.txt"), "KIVOBrowser id=0").find("\"Third\""), std::string::npos);
  EXPECT_NE(Line(Read(run / "prev.txt"), "KIVOBrowser id=0").find("\"Long second\""), std::string::npos)
      << Read(run / "prev.txt");
  EXPECT_TRUE(Load(run / "prev.png") == Load(run / "second-left.png")) << "prev did not return to the second card as left";
}

// Against nginx: an address with a fragment opens there (the first `wait` waits for the load
// itself), and a deck's link to a WMLScript unit's function runs it.
TEST(KivoPerson, FragmentsAndScriptsFromNginx) {
  MakeDevice();
  httpc::PeerDir dir("kivoperson");
  dir.mkdir("www");
  std::string lines;
  for (int i = 1; i <= 40; ++i)
    lines += std::string(i == 30 ? "<p id=\"thirty\">" : "<p>") + "Line " + std::to_string(i) + " of the long page.</p>\n";
  httpc::writeText(dir / "www" / "long.xhtml", Xhtml("Long page", lines + "<p>The last line.</p>"));
  httpc::writeText(dir / "www" / "deck.wml",
                   Wml("<card id=\"first\" title=\"First\"><p>A script:</p><p><a href=\"page.wmlsc#run()\">Run the "
                       "script</a></p></card><card id=\"second\" title=\"Second\"><p>Said: $(greeting)</p></card>"));
  httpc::writeText(dir / "www" / "page.wmlsc", kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/wmlscript/page.wmlsc"));
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  const std::string conf = httpc::nginxConfHead(dir, "$request_uri $status") +
                           "  types { application/xhtml+xml xhtml; text/vnd.wap.wml wml; "
                           "application/vnd.wap.wmlscriptc wmlsc; }\n  server {\n    listen 127.0.0.1:" +
                           std::to_string(port) + ";\n    root " + dir.path().string() + "/www;\n  }\n}\n";
  if (!httpc::startNginxConf(nginx, dir, port, conf)) {
    KIVO_SKIP_OR_FAIL_WITHOUT(nginx);
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const fs::path at = RunFolder("fragment");
  EXPECT_EQ(RunKivo("-LINK " + base + "/long.xhtml#thirty", std::string("wait\npng at.png\ndump at.txt\n") + kQuit, at), 0);
  EXPECT_EQ(Read(at / "at.txt").find("113:Stop"), std::string::npos)
      << "the first wait returned before the page was there:\n" << Read(at / "at.txt");
  ExpectLikeReference(at / "at.png", "person-fragment.png");

  const fs::path script = RunFolder("script");
  EXPECT_EQ(RunKivo("-LINK " + base + "/deck.wml",
                    std::string("wait\nkey down\nwait\nkey return\nwait\npng said.png\ndump said.txt\n") + kQuit, script),
            0);
  EXPECT_NE(Line(Read(script / "said.txt"), "KIVOBrowser id=0").find("\"Second\""), std::string::npos)
      << Read(script / "said.txt");
  ExpectLikeReference(script / "said.png", "person-script.png");
  const std::string log = httpc::readText(dir / "access.log");
  EXPECT_NE(log.find("/page.wmlsc 200"), std::string::npos) << log;
}
