// The live view under a real X server: the test starts Xvfb on a free display, opens the SDL2
// window, checks that it shows the composed screen, that keyboard keys arrive as keypad
// keys (repeats marked) and typed text as characters, and that the X server's events wake the
// view's owner at once, once for each time it watches again. Xvfb is a required package (.ci/packages.d): without it this test fails.
#include <gtest/gtest.h>
#include <SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/gdi.h"
#include "plat/screen.h"
#include "plat/sdlview.h"

using namespace plat;

namespace {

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
    for (int n = 90; n < 200; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) continue;
      std::string arg = ":" + std::to_string(n);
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
          break;  // could not start (missing, or the display was taken): try the next
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid > 0) return false;
      if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    }
    return false;
  }
};

struct Key {
  int key;
  bool down, repeat;
};
std::vector<Key> gKeys;
void Sink(int key, bool down, bool repeat) { gKeys.push_back({key, down, repeat}); }
std::u16string gTyped;
void Chars(char16_t unit) { gTyped += unit; }
std::atomic<int> gWakes{0};
void Wake() { ++gWakes; }

// True once the wakes have come to `count` (within a generous bound: they come at once).
bool WakesReach(int count) {
  for (int i = 0; i < 500 && gWakes.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return gWakes.load() >= count;
}


// Everything SDL does runs in a child process that leaves with _exit: the X and GL client
// libraries it loads keep allocations past their unloading, which the leak checker would
// otherwise charge to this test. Failures come back as the child's gtest output and status.
void ViewChecks(int display) {
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("KIVO_DISPLAY", "sdl", 1);
  EXPECT_TRUE(SdlViewWanted());

  ScreenConfigure(40, 30, 96);
  HDC dc = GetDC(nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{10, 5, 20, 15};
  FillRect(dc, &r, red);
  DeleteObject(red);
  ReleaseDC(nullptr, dc);

  SdlViewSetWakeSink(Wake);
  ASSERT_EQ(SdlViewOpen(2), 0) << SDL_GetError();
  EXPECT_TRUE(SdlViewIsOpen());
  // What the window's own calls read off the connection is the pump's to hand on; an event
  // from another client (a key sent to the window) wakes the owner at once, and once: without
  // watching again nothing more comes. Watched again, the next one wakes it again.
  EXPECT_TRUE(SdlViewPump());
  SdlViewWatch();
  const int before = gWakes.load();
  const std::string send = "xdotool search --sync --name '^Kivo$' key --window %1 x >/dev/null 2>&1";
  ASSERT_EQ(std::system(send.c_str()), 0) << "xdotool is missing (package xdotool)";
  EXPECT_TRUE(WakesReach(before + 1)) << "no wake for a key sent to the window";
  ASSERT_EQ(std::system(send.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gWakes.load(), before + 1) << "woken again without watching again";
  EXPECT_TRUE(SdlViewPump());
  SdlViewWatch();
  ASSERT_EQ(std::system(send.c_str()), 0);
  EXPECT_TRUE(WakesReach(before + 2)) << "no wake once watched again";
  EXPECT_TRUE(SdlViewPump());  // the keys sent go nowhere: no sink yet
  // No GL driver in the process: its threads would race with ours under ThreadSanitizer.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
    EXPECT_EQ(line.find("libGL"), std::string::npos) << line;
  }
  SdlViewPresent();
  std::vector<uint32_t> shown(40 * 30);
  ASSERT_TRUE(SdlViewReadBack(shown.data(), 40, 30));
  EXPECT_EQ(shown[size_t(10) * 40 + 15], RGB(255, 0, 0));
  EXPECT_EQ(shown[0], 0xFFFFFFu);

  SdlViewSetKeySink(Sink);
  SdlViewSetCharSink(Chars);
  struct {
    SDL_Keycode sym;
    int key;
    Uint16 mod = KMOD_NONE;
    Uint8 repeat = 0;
  } keys[] = {{SDLK_UP, keypad::kUp},       {SDLK_RETURN, keypad::kAction}, {SDLK_F1, keypad::kSoft1},
              {SDLK_F2, keypad::kSoft2},    {SDLK_BACKSPACE, keypad::kBack}, {SDLK_7, '7'},
              {SDLK_KP_MULTIPLY, keypad::kStar}, {SDLK_HASH, keypad::kPound},
              {SDLK_ESCAPE, keypad::kBack}, {SDLK_PAGEUP, keypad::kPageUp}, {SDLK_PAGEDOWN, keypad::kPageDown},
              {SDLK_HOME, keypad::kTop},    {SDLK_END, keypad::kBottom},    {SDLK_LCTRL, keypad::kControl},
              // a letter is a key only with Control held (Ctrl+Q); a held key repeats
              {SDLK_q, 'Q', KMOD_LCTRL},    {SDLK_DOWN, keypad::kDown, KMOD_NONE, 1}};
  for (auto& k : keys) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k.sym;
    e.key.keysym.mod = k.mod;
    e.key.repeat = k.repeat;
    SDL_PushEvent(&e);
  }
  SDL_Event letter{};
  letter.type = SDL_KEYDOWN;
  letter.key.keysym.sym = SDLK_a;  // its character comes as text
  SDL_PushEvent(&letter);
  EXPECT_TRUE(SdlViewPump());
  ASSERT_EQ(gKeys.size(), std::size(keys));
  for (size_t i = 0; i < gKeys.size(); ++i) {
    EXPECT_EQ(gKeys[i].key, keys[i].key) << i;
    EXPECT_TRUE(gKeys[i].down);
    EXPECT_EQ(gKeys[i].repeat, keys[i].repeat != 0) << i;
  }

  // Typed text: letters of both cases, blanks, punctuation and a character past U+FFFF come
  // as UTF-16 units; digits, "*" and "#" already came as their keys, and control characters
  // never arrive.
  for (const char* text : {"aB c", "4*#", "!?\xc3\xa9", "\xf0\x9f\x98\x80", "\x01\x7f"}) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
  }
  EXPECT_TRUE(SdlViewPump());
  EXPECT_EQ(gTyped, u"aB c!?\u00e9\U0001F600");
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_FALSE(SdlViewPump());
  EXPECT_FALSE(SdlViewIsOpen());
  SDL_Quit();
}

TEST(SdlView, OpensUnderXvfbShowsTheScreenAndMapsKeys) {
  Xvfb x;
  ASSERT_TRUE(x.Start()) << "Xvfb could not be started (package xvfb)";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ViewChecks(x.display);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the view checks failed (see above)";
}

}  // namespace
