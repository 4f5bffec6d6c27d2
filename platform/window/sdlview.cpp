// SDL2 window over the composed screen: a streaming texture refreshed on every present and
// scaled by the renderer. The library is loaded when a window is first asked for: a program
// that never shows one (the headless browser, every test) pays nothing for SDL and the fifty
// libraries it brings in at start-up.
#include <SDL.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/screen.h"
#include "plat/sdlview.h"
#include "sdlview_x11.h"

namespace plat {
namespace {

struct View {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int32_t width = 0, height = 0, scale = 1;
  KeySink sink = nullptr;
  CharSink chars = nullptr;
  std::string title = "Kivo";
  int shots = 0;
  bool shotDue = false;
};

// Waits on the window's X connection on a thread of its own and tells the wake sink once
// something has come (the UI thread then pumps at once rather than at its next tick). Only the
// UI thread reads the connection; the watcher just sees that it can be read. It is armed again
// after each pump: what the pump's own calls read off the connection is handled by that pump.
struct Watcher {
  std::thread thread;
  int fd = -1;
  int stop[2] = {-1, -1};
  std::mutex m;
  std::condition_variable cv;
  bool armed = true;
  bool ending = false;
};

Watcher& W() {
  static Watcher w;
  return w;
}

std::atomic<WakeSink> gWake{nullptr};

View& V() {
  static View v;
  return v;
}

// The calls of SDL this view makes, bound from the library on first use.
struct SdlCalls {
  decltype(&::SDL_CreateRenderer) CreateRenderer = nullptr;
  decltype(&::SDL_CreateTexture) CreateTexture = nullptr;
  decltype(&::SDL_CreateWindow) CreateWindow = nullptr;
  decltype(&::SDL_DestroyRenderer) DestroyRenderer = nullptr;
  decltype(&::SDL_DestroyTexture) DestroyTexture = nullptr;
  decltype(&::SDL_DestroyWindow) DestroyWindow = nullptr;
  decltype(&::SDL_GetModState) GetModState = nullptr;
  decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&::SDL_PollEvent) PollEvent = nullptr;
  decltype(&::SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&::SDL_RenderClear) RenderClear = nullptr;
  decltype(&::SDL_RenderCopy) RenderCopy = nullptr;
  decltype(&::SDL_RenderPresent) RenderPresent = nullptr;
  decltype(&::SDL_RenderReadPixels) RenderReadPixels = nullptr;
  decltype(&::SDL_SetHint) SetHint = nullptr;
  decltype(&::SDL_SetWindowTitle) SetWindowTitle = nullptr;
  decltype(&::SDL_StartTextInput) StartTextInput = nullptr;
  decltype(&::SDL_UpdateTexture) UpdateTexture = nullptr;
  void* GetWindowWMInfo = nullptr;  // the window's X connection, when there is one
};

SdlCalls gSdl;
bool gSdlLoaded = false;

template <typename F>
bool Bind(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(::dlsym(lib, name));
  return *out != nullptr;
}

bool LoadSdlCalls() {
  SdlCalls c;
  void* lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  if (!Bind(lib, "SDL_CreateRenderer", &c.CreateRenderer)) return false;
  if (!Bind(lib, "SDL_CreateTexture", &c.CreateTexture)) return false;
  if (!Bind(lib, "SDL_CreateWindow", &c.CreateWindow)) return false;
  if (!Bind(lib, "SDL_DestroyRenderer", &c.DestroyRenderer)) return false;
  if (!Bind(lib, "SDL_DestroyTexture", &c.DestroyTexture)) return false;
  if (!Bind(lib, "SDL_DestroyWindow", &c.DestroyWindow)) return false;
  if (!Bind(lib, "SDL_GetModState", &c.GetModState)) return false;
  if (!Bind(lib, "SDL_InitSubSystem", &c.InitSubSystem)) return false;
  if (!Bind(lib, "SDL_PollEvent", &c.PollEvent)) return false;
  if (!Bind(lib, "SDL_QuitSubSystem", &c.QuitSubSystem)) return false;
  if (!Bind(lib, "SDL_RenderClear", &c.RenderClear)) return false;
  if (!Bind(lib, "SDL_RenderCopy", &c.RenderCopy)) return false;
  if (!Bind(lib, "SDL_RenderPresent", &c.RenderPresent)) return false;
  if (!Bind(lib, "SDL_RenderReadPixels", &c.RenderReadPixels)) return false;
  if (!Bind(lib, "SDL_SetHint", &c.SetHint)) return false;
  if (!Bind(lib, "SDL_SetWindowTitle", &c.SetWindowTitle)) return false;
  if (!Bind(lib, "SDL_StartTextInput", &c.StartTextInput)) return false;
  if (!Bind(lib, "SDL_UpdateTexture", &c.UpdateTexture)) return false;
  c.GetWindowWMInfo = ::dlsym(lib, "SDL_GetWindowWMInfo");
  gSdl = c;  // the library stays loaded for the life of the process
  return true;
}

// Loaded once (the window is opened from the UI thread); false when SDL is not there.
bool SdlReady() {
  if (!gSdlLoaded) gSdlLoaded = LoadSdlCalls();
  return gSdlLoaded;
}

const SdlCalls& Sdl() { return gSdl; }

int MapKey(SDL_Keycode k) {
  switch (k) {
    case SDLK_LEFT: return keypad::kLeft;
    case SDLK_RIGHT: return keypad::kRight;
    case SDLK_UP: return keypad::kUp;
    case SDLK_DOWN: return keypad::kDown;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return keypad::kAction;
    case SDLK_F1: return keypad::kSoft1;
    case SDLK_F2: return keypad::kSoft2;
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE: return keypad::kBack;
    case SDLK_PAGEUP: return keypad::kPageUp;
    case SDLK_PAGEDOWN: return keypad::kPageDown;
    case SDLK_HOME: return keypad::kTop;
    case SDLK_END: return keypad::kBottom;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return keypad::kControl;
    case SDLK_ASTERISK:
    case SDLK_KP_MULTIPLY: return keypad::kStar;
    case SDLK_HASH: return keypad::kPound;
    default:
      if (k >= SDLK_0 && k <= SDLK_9) return '0' + int(k - SDLK_0);
      if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return '1' + int(k - SDLK_KP_1);
      if (k == SDLK_KP_0) return '0';
      return 0;
  }
}

// The key path already gives these as characters (the loop translates their keys), so their
// text must not arrive a second time.
bool TypedByKey(char32_t c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// A typed text (UTF-8) to the character sink as UTF-16 units; a malformed sequence ends it.
void SendText(const char* text) {
  View& v = V();
  if (!v.chars) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const int extra = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return;
    char32_t c = extra == 0 ? *p : char32_t(*p & (0x3F >> extra));
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return;
      c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra + 1;
    if (c < 0x20 || c == 0x7F || TypedByKey(c) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if (c < 0x10000) {
      v.chars(char16_t(c));
    } else {
      v.chars(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      v.chars(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
}

void Watch() {
  Watcher& w = W();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(w.m);
      w.cv.wait(lk, [&] { return w.armed || w.ending; });
      if (w.ending) return;
    }
    pollfd p[2] = {{w.fd, POLLIN, 0}, {w.stop[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!p[0].revents) continue;
    {
      std::lock_guard<std::mutex> lk(w.m);
      w.armed = false;
    }
    if (WakeSink sink = gWake.load()) sink();
    // A connection that is gone stays readable: the pump sees the window closed.
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
  }
}

void StartWatching(SDL_Window* window) {
  Watcher& w = W();
  w.fd = SdlWindowConnectionFd(window, Sdl().GetWindowWMInfo);
  if (w.fd < 0 || ::pipe(w.stop) != 0) {
    w.fd = -1;
    return;
  }
  w.armed = true;
  w.ending = false;
  w.thread = std::thread(Watch);
}

void StopWatching() {
  Watcher& w = W();
  if (!w.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(w.m);
    w.ending = true;
  }
  w.cv.notify_all();
  const char one = 1;
  (void)!::write(w.stop[1], &one, 1);
  w.thread.join();
  ::close(w.stop[0]);
  ::close(w.stop[1]);
  w.stop[0] = w.stop[1] = -1;
  w.fd = -1;
}

void Shot() {
  const char* dir = std::getenv("KIVO_SHOT_DIR");
  std::string path = std::string(dir && *dir ? dir : ".") + "/screen-" + std::to_string(++V().shots) + ".png";
  ScreenWritePng(path);
}

}  // namespace

bool SdlViewWanted() {
  const char* d = std::getenv("KIVO_DISPLAY");
  return d && std::strcmp(d, "sdl") == 0;
}

int32_t SdlViewOpen(int scale) {
  View& v = V();
  if (v.window) return 0;
  if (!SdlReady()) return kSdlErrInit;
  // The view only copies our own pixels: keep SDL on its plain software path, so no GL driver
  // (and none of its threads) is ever loaded into the process.
  Sdl().SetHint(SDL_HINT_RENDER_DRIVER, "software");
  Sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  Sdl().SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "0");
  if (Sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) return kSdlErrInit;
  SIZE s = ScreenGetSize();
  v.width = s.cx;
  v.height = s.cy;
  v.scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
  v.window = Sdl().CreateWindow("Kivo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, v.width * v.scale,
                              v.height * v.scale, SDL_WINDOW_SHOWN);
  if (v.window) v.renderer = Sdl().CreateRenderer(v.window, -1, SDL_RENDERER_SOFTWARE);
  if (v.renderer)
    v.texture = Sdl().CreateTexture(v.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, v.width, v.height);
  if (!v.texture) {
    SdlViewClose();
    return kSdlErrWindow;
  }
  Sdl().StartTextInput();
  SdlViewPresent();
  StartWatching(v.window);
  return 0;
}

bool SdlViewIsOpen() { return V().window != nullptr; }

void SdlViewPresent() {
  View& v = V();
  if (!v.texture) return;
  std::vector<uint32_t> px;
  SIZE s{};
  ScreenCompose(&px, &s);
  if (s.cx != v.width || s.cy != v.height) return;
  // COLORREF order is R, G, B bytes in memory order: ABGR8888 with the top byte opaque.
  for (uint32_t& p : px) p |= 0xFF000000u;
  Sdl().UpdateTexture(v.texture, nullptr, px.data(), v.width * 4);
  Sdl().RenderClear(v.renderer);
  Sdl().RenderCopy(v.renderer, v.texture, nullptr, nullptr);
  Sdl().RenderPresent(v.renderer);
}

bool SdlViewPump(bool* handedOn) {
  View& v = V();
  if (handedOn) *handedOn = false;
  if (!v.window) return false;
  // The picture F12 asked for shows what the keys before it did: the pump runs from a timer,
  // which comes only after every posted key and paint has been handled.
  if (v.shotDue) {
    v.shotDue = false;
    Shot();
  }
  SDL_Event e;
  while (Sdl().PollEvent(&e)) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      SdlViewClose();
      return false;
    }
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) SdlViewPresent();
    // A held Control makes letters commands, not text.
    if (e.type == SDL_TEXTINPUT && !(Sdl().GetModState() & KMOD_CTRL)) {
      SendText(e.text.text);
      if (handedOn) *handedOn = true;
    }
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      bool down = e.type == SDL_KEYDOWN;
      if (e.key.keysym.sym == SDLK_F12) {
        if (down && !e.key.repeat) v.shotDue = true;
        if (handedOn) *handedOn = true;  // the picture is taken at the look after this one
        continue;
      }
      int key = MapKey(e.key.keysym.sym);
      // "*" and "#" are shifted keys on most keyboards; the other shifted digits type
      // punctuation, which arrives as text.
      if ((e.key.keysym.mod & KMOD_SHIFT) && e.key.keysym.sym >= SDLK_0 && e.key.keysym.sym <= SDLK_9)
        key = e.key.keysym.sym == SDLK_8 ? keypad::kStar : e.key.keysym.sym == SDLK_3 ? keypad::kPound : 0;
      // With Control held a letter goes as its key (Ctrl+Q ends the browser).
      if (!key && (e.key.keysym.mod & KMOD_CTRL) && e.key.keysym.sym >= SDLK_a && e.key.keysym.sym <= SDLK_z)
        key = 'A' + int(e.key.keysym.sym - SDLK_a);
      if (key && v.sink) {
        v.sink(key, down, down && e.key.repeat != 0);
        if (handedOn) *handedOn = true;
      }
    }
  }
  return true;
}

void SdlViewWatch() {
  Watcher& w = W();
  {
    std::lock_guard<std::mutex> lk(w.m);
    if (w.armed) return;
    w.armed = true;
  }
  w.cv.notify_all();
}

void SdlViewSetWakeSink(WakeSink sink) { gWake.store(sink); }

void SdlViewClose() {
  StopWatching();
  View& v = V();
  if (v.texture) Sdl().DestroyTexture(v.texture);
  if (v.renderer) Sdl().DestroyRenderer(v.renderer);
  if (v.window) Sdl().DestroyWindow(v.window);
  bool was = v.window != nullptr || v.renderer != nullptr;
  v.texture = nullptr;
  v.renderer = nullptr;
  v.window = nullptr;
  if (was) Sdl().QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlViewSetKeySink(KeySink sink) { V().sink = sink; }
void SdlViewSetCharSink(CharSink sink) { V().chars = sink; }

void SdlViewSetTitle(const char16_t* title) {
  View& v = V();
  if (!v.window) return;
  std::string utf8;
  for (const char16_t* p = title; p && *p; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      utf8 += char(c);
    } else if (c < 0x800) {
      utf8 += char(0xC0 | (c >> 6));
      utf8 += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += char(0xE0 | (c >> 12));
      utf8 += char(0x80 | ((c >> 6) & 0x3F));
      utf8 += char(0x80 | (c & 0x3F));
    } else {
      utf8 += char(0xF0 | (c >> 18));
      utf8 += char(0x80 | ((c >> 12) & 0x3F));
      utf8 += char(0x80 | ((c >> 6) & 0x3F));
      utf8 += char(0x80 | (c & 0x3F));
    }
  }
  if (utf8 == v.title) return;
  v.title = utf8;
  Sdl().SetWindowTitle(v.window, utf8.c_str());
}

bool SdlViewReadBack(uint32_t* pixels, int32_t width, int32_t height) {
  View& v = V();
  if (!v.renderer || !pixels || width != v.width || height != v.height) return false;
  std::vector<uint32_t> full(size_t(v.width) * v.scale * v.height * v.scale);
  if (Sdl().RenderReadPixels(v.renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, full.data(), v.width * v.scale * 4) != 0)
    return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] = full[size_t(y * v.scale) * v.width * v.scale + size_t(x * v.scale)] & 0xFFFFFF;
  return true;
}

}  // namespace plat
