// The browser in its live window under a real X server (Xvfb, started by the test), driven by
// keyboard events that xdotool sends as a person's keyboard would: the page title in the
// window's caption, typed letters reaching a text field, PageDown moving a screen, and Ctrl+Q
// ending the program while a dialog is up, a key held long enough for its release to come apart
// from its press, letters typed right after a soft key. What the window shows (F12 writes it)
// must equal what a key script with the same keys draws headless. Xvfb and xdotool are required
// packages (.ci/packages.d): without them this test fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ChildProcess;

const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

std::string Root() { return std::getenv("KIVO_DEVICE"); }

struct Xvfb {
  pid_t pid = -1;
  int display = -1;
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool Start() {
    for (int n = 210; n < 320; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) continue;
      const std::string arg = ":" + std::to_string(n);
      pid = fork();
      if (pid == 0) {
        execlp("Xvfb", "Xvfb", arg.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
        _exit(127);
      }
      for (int i = 0; i < 100; ++i) {
        if (access(sock.c_str(), F_OK) == 0) {
          display = n;
          return true;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid > 0) return false;
      if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    }
    return false;
  }
};

std::string LinesPage() {
  std::string lines;
  for (int i = 1; i <= 40; ++i) lines += "<p>Line " + std::to_string(i) + " of the long page.</p>\n";
  return lines;
}

struct Live : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (package xdotool)";
    ASSERT_TRUE(x.Start()) << "Xvfb could not be started (package xvfb)";
    ChildProcess setup;
    ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
    ASSERT_EQ(setup.wait(60000), 0);
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    dir = fs::path(tmp ? tmp : "/tmp") / ("kivo-live-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  void Page(const std::string& name, const std::string& title, const std::string& body) {
    kivotest::WriteFile((fs::path(Root()) / "Windows" / name).string(),
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                        "<head><title>" + title + "</title></head><body>" + body + "</body></html>\n");
  }

  // The same keys as a key script, headless: what the live window must show.
  std::string Headless(const std::string& file, const std::string& keys) {
    kivotest::WriteFile((dir / "ref.keys").string(), keys + "png " + (dir / "ref.png").string() + "\ndown 17\nkey 81\nup 17\n");
    ChildProcess p;
    EXPECT_TRUE(p.start({kKivo, "-FILE \"\\Windows\\" + file + "\""},
                        {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", (dir / "ref.keys").string()}},
                        (dir / "ref.log").string()));
    EXPECT_EQ(p.wait(60000), 0);
    return kivotest::ReadFile((dir / "ref.png").string());
  }

  bool StartLive(const std::string& file) {
    return kivo.start({kKivo, "-FILE \"\\Windows\\" + file + "\""},
                      {{"KIVO_DEVICE", Root()},
                       {"KIVO_DISPLAY", "sdl"},
                       {"SDL_VIDEODRIVER", "x11"},
                       {"DISPLAY", ":" + std::to_string(x.display)},
                       {"KIVO_SHOT_DIR", dir.string()},
                       // The system's display libraries keep allocations past the end.
                       {"ASAN_OPTIONS", "detect_leaks=0"}},
                      (dir / "live.log").string());
  }

  // One xdotool command against the test's display; its exit status.
  int Xdo(const std::vector<std::string>& args, int timeoutMs = 30000) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p;
    if (!p.start(argv, {{"DISPLAY", ":" + std::to_string(x.display)}}, (dir / "xdotool.log").string())) return -100;
    const int status = p.wait(timeoutMs);
    if (status == -2) p.stop();
    return status;
  }

  // Waits for the window's caption to be the page title, then gives it the keyboard.
  void FocusWindowTitled(const std::string& title) {
    ASSERT_EQ(Xdo({"search", "--sync", "--name", "^" + title + "$", "windowfocus", "--sync"}), 0)
        << "no window with the caption " << title;
  }

  // F12 writes the window's screen; the n-th shot's bytes once it is there.
  std::string Shot(int n) {
    EXPECT_EQ(Xdo({"key", "F12"}), 0);
    const fs::path png = dir / ("screen-" + std::to_string(n) + ".png");
    for (int i = 0; i < 400 && !fs::exists(png); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // written whole
    return kivotest::ReadFile(png.string());
  }

  // A press and, a while later, its release: the program handles the press alone first, as it
  // does for a person's key.
  void SlowKey(const std::string& key) {
    EXPECT_EQ(Xdo({"keydown", key}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Xdo({"keyup", key}), 0);
  }

  // The long page: what the keys draw headless, then the live window on it with the keyboard.
  // Empty when either could not be had.
  std::string LongPageLive(const std::string& keys) {
    Page("long.xhtml", "Long page", LinesPage());
    const std::string want = Headless("long.xhtml", keys);
    if (want.empty() || !StartLive("long.xhtml")) return "";
    FocusWindowTitled("Long page");
    return want;
  }

  void Quit() {
    EXPECT_EQ(Xdo({"key", "ctrl+q"}), 0);
    EXPECT_EQ(kivo.wait(20000), 0) << kivotest::ReadFile((dir / "live.log").string());
  }

  Xvfb x;
  fs::path dir;
  ChildProcess kivo;
};


TEST_F(Live, TypedLettersReachATextField) {
  Page("form.xhtml", "Form page",
       "<p>Your name:</p><form action=\"x\"><p><input type=\"text\" name=\"who\" value=\"\"/></p></form>");
  // Down onto the field, the action key to edit it, then the text.
  const std::string want = Headless("form.xhtml", "wait\nkey down\nkey return\ntype \"aB c!\"\nwait\n");
  ASSERT_FALSE(want.empty());
  ASSERT_TRUE(StartLive("form.xhtml"));
  FocusWindowTitled("Form page");
  EXPECT_EQ(Xdo({"key", "Down", "Return"}), 0);
  EXPECT_EQ(Xdo({"type", "aB c!"}), 0);
  EXPECT_TRUE(Shot(1) == want) << "the field differs from the headless run: " << dir;
  EXPECT_EQ(Xdo({"key", "ctrl+q"}), 0);
  EXPECT_EQ(kivo.wait(20000), 0) << kivotest::ReadFile((dir / "live.log").string());
}

TEST_F(Live, PageDownMovesAScreenAndQuitWithADialogUpEnds) {
  std::string lines;
  for (int i = 1; i <= 40; ++i) lines += "<p>Line " + std::to_string(i) + " of the long page.</p>\n";
  Page("long.xhtml", "Long page", lines);
  const std::string want = Headless("long.xhtml", "wait\nkey 34\nwait\n");
  ASSERT_FALSE(want.empty());
  ASSERT_TRUE(StartLive("long.xhtml"));
  FocusWindowTitled("Long page");
  EXPECT_EQ(Xdo({"key", "Next"}), 0);
  EXPECT_TRUE(Shot(1) == want) << "PageDown did not move a screen as the page key does: " << dir;
  // Menu, up round to Display options; once it shows, Ctrl+Q.
  EXPECT_EQ(Xdo({"key", "F2", "Up", "Up", "Up", "Return"}), 0);
  const std::string dialog = Shot(2);
  EXPECT_FALSE(dialog.empty());
  EXPECT_FALSE(dialog == want) << "the dialog did not open";
  EXPECT_EQ(Xdo({"key", "ctrl+q"}), 0);
  // A generous bound: the program ends in well under two seconds; a hang never does.
  EXPECT_EQ(kivo.wait(20000), 0) << kivotest::ReadFile((dir / "live.log").string());
}

// The back key's release comes to the window below the one its press closed: that window must
// not take it as a press of its own (the browser went behind the title strip, which then stayed
// over the page).
TEST_F(Live, ABackKeyThatClosesAWindowLeavesThePageAsItWas) {
  const std::string page = LongPageLive("wait\n");
  ASSERT_FALSE(page.empty());
  struct Case {
    const char* what;
    std::vector<std::string> open;
    const char* back;
  };
  const Case cases[] = {
      {"the history dialog, left with Backspace", {"F2", "Right", "Down", "Return"}, "BackSpace"},
      {"the menu, left with Esc", {"F2"}, "Escape"},
  };
  int shot = 0;
  for (const Case& c : cases) {
    std::vector<std::string> keys = {"key"};
    keys.insert(keys.end(), c.open.begin(), c.open.end());
    EXPECT_EQ(Xdo(keys), 0);
    EXPECT_FALSE(Shot(++shot) == page) << c.what << ": nothing opened";
    SlowKey(c.back);
    EXPECT_TRUE(Shot(++shot) == page) << c.what << ": the page is not shown as it was: " << dir;
  }
  Quit();
}

// The back key closes the menu over the bookmark list, and only the menu.
TEST_F(Live, TheBackKeyClosesTheMenuOverADialogAlone) {
  const std::string list = LongPageLive("wait\nkey f2\nkey down\nkey return\nwait\n");
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(Xdo({"key", "F2", "Down", "Return"}), 0);
  EXPECT_TRUE(Shot(1) == list) << "the bookmark list did not open: " << dir;
  for (const char* back : {"Escape", "BackSpace"}) {
    EXPECT_EQ(Xdo({"key", "F2"}), 0);
    SlowKey(back);
    EXPECT_TRUE(Shot(back[0] == 'E' ? 2 : 3) == list) << back << " did more than close the menu: " << dir;
  }
  Quit();
}

// Letters typed while the dialog a soft key opens is being made go to its field, in order.
TEST_F(Live, LettersTypedRightAfterASoftKeyReachTheDialogItOpens) {
  const std::string want = LongPageLive("wait\nkey f1\nwait\ntype qwerty\nwait\n");
  ASSERT_FALSE(want.empty());
  // Sent at once, the letters are there before the dialog is.
  EXPECT_EQ(Xdo({"key", "--delay", "0", "F1", "type", "--delay", "0", "qwerty"}), 0);
  EXPECT_TRUE(Shot(1) == want) << "the field differs from the headless run: " << dir;
  Quit();
}

}  // namespace
