// The animated-image windows: the container "GIFWND" at the item's rectangle and the player
// "zGIF" inside it, which composes frame after frame into a 16-bit canvas on a window timer
// whose id is the player window's handle value.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/file.h"
#include "plat/message.h"
#include "plat/timer.h"
#include "zdd_gif.h"

using namespace plat;

namespace {

// GifCtrl_CreateWindow sets this before any class is registered; EnsureClass and the player's
// CreateWindowEx both read it, so a container must be created before a player.
void* gInstance = nullptr;  // UI thread only: kept from the container's creation

// One id per window means each window has at most one timer: arming it again replaces the pending
// one, and any handler can cancel it without stored state.
uintptr_t TimerId(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

GifPlayer* PlayerOf(HWND hwnd) { return reinterpret_cast<GifPlayer*>(GetWindowLongPtr(hwnd, GWL_USERDATA)); }

// Registers the class on first use. A class that already exists counts as success, whether the
// query or the failed registration reveals it.
bool EnsureClass(const char16_t* name, WNDPROC proc) {
  WindowClass existing;
  if (GetClassInfo(gInstance, name, &existing)) return true;
  WindowClass wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.proc = proc;
  wc.instance = gInstance;
  wc.className = name;
  // The player gets no background brush, so default erasing paints nothing between frames and
  // cannot flicker. The container is erased in white, the colour its canvas starts with.
  wc.background = proc == GifCtrl_WndProc ? 0 : reinterpret_cast<uintptr_t>(GetStockObject(WHITE_BRUSH));
  return RegisterClass(wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

LRESULT ContainerProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Makes the 16-bit bitmap the frames are composed in, and selects it into its own DC. On failure
// both handles end up null, so canvasDC alone tells the other functions whether a canvas exists.
bool MakeCanvas(HWND hwnd, GifPlayer* p) {
  // Rendering gives each frame the same canvas-sized header, so frame 0 serves for the whole
  // animation. Its negative height puts the top row first in memory, as ComposeFrame expects.
  BITMAPINFO info = p->gif->frames[0]->header;
  void* bits = nullptr;
  HDC screen = GetDC(hwnd);
  p->canvas = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits);
  p->canvasDC = p->canvas ? CreateCompatibleDC(screen) : nullptr;
  if (screen) ReleaseDC(hwnd, screen);
  if (!p->canvas || !p->canvasDC) {
    if (p->canvas) DeleteObject(p->canvas);
    if (p->canvasDC) DeleteDC(p->canvasDC);
    p->canvas = nullptr;
    p->canvasDC = nullptr;
    return false;
  }
  // The DC's original bitmap is kept because DeleteCanvas has to select it back before the canvas
  // can be deleted.
  p->canvasPrevious = SelectObject(p->canvasDC, p->canvas);
  p->canvasBits = static_cast<uint16_t*>(bits);
  std::memset(bits, 0xFF, info.bmiHeader.biSizeImage);
  return true;
}

// The order matters: GDI does not delete a bitmap that is still selected into a DC, so the
// original one goes back first. A second call finds canvasDC null and does nothing.
void DeleteCanvas(GifPlayer* p) {
  if (!p->canvasDC) return;
  SelectObject(p->canvasDC, p->canvasPrevious);
  DeleteObject(p->canvas);
  DeleteDC(p->canvasDC);
  p->canvasDC = nullptr;
  p->canvas = nullptr;
  p->canvasBits = nullptr;
}

// Copies the frame's whole rectangle, transparent pixels included, since rendering has already
// replaced those with what lies beneath. The canvas must exist and the index must be in range.
void ComposeFrame(GifPlayer* p, int32_t index) {
  const GifImage* g = p->gif;
  const GifFrame* f = g->frames[index];
  // Rows are padded to four bytes: a width of 5 gives 6 * 2 = 12 bytes, the same as the (5 * 2 +
  // 3) & ~3 used for frame rows.
  const int32_t canvasRow = ((g->canvasWidth + 1) & ~1) * 2;
  auto* canvas = reinterpret_cast<uint8_t*>(p->canvasBits);
  // Testing index == 0 first also keeps index - 1 from reaching before the first frame.
  bool clear = index == 0 || (f->transparency && g->frames[index - 1]->disposal == 2);
  if (clear) std::memset(canvas, 0xFF, size_t(canvasRow) * size_t(g->canvasHeight));
  const int32_t frameRow = (f->width * 2 + 3) & ~3;
  for (int32_t y = 0; y < f->height; ++y)
    std::memcpy(canvas + size_t(f->top + y) * size_t(canvasRow) + size_t(f->left) * 2,
                f->pixels + size_t(y) * size_t(frameRow), size_t(f->width) * 2);
}

// Draws straight to the window, outside any paint cycle, because frames change on the timer. A
// scaled picture is stretched into an off-screen bitmap first, so the window receives it in one
// copy.
void DrawCanvas(HWND hwnd, GifPlayer* p) {
  const GifImage* g = p->gif;
  SIZE fit = GifCtrl_FitSize(g->canvasWidth, g->canvasHeight, p->maxWidth, p->maxHeight);
  if (fit.cx <= 0 || fit.cy <= 0) return;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  if (fit.cx == g->canvasWidth && fit.cy == g->canvasHeight) {
    BitBlt(dc, 0, 0, fit.cx, fit.cy, p->canvasDC, 0, 0, SRCCOPY);
  } else {
    HDC temp = CreateCompatibleDC(dc);
    HBITMAP bmp = temp ? CreateCompatibleBitmap(dc, fit.cx, fit.cy) : nullptr;
    if (bmp) {
      HGDIOBJ old = SelectObject(temp, bmp);
      StretchBlt(temp, 0, 0, fit.cx, fit.cy, p->canvasDC, 0, 0, g->canvasWidth, g->canvasHeight, SRCCOPY);
      BitBlt(dc, 0, 0, fit.cx, fit.cy, temp, 0, 0, SRCCOPY);
      SelectObject(temp, old);
      DeleteObject(bmp);
    }
    if (temp) DeleteDC(temp);
  }
  ReleaseDC(hwnd, dc);
}

// Delays below the minimum, including the 0 of a frame without a control block, become the slow
// default, so such a file cannot flood the window with timer messages.
uint32_t Period(int32_t delayMs) { return uint32_t(delayMs < kGifMinDelayMs ? kGifSlowDelayMs : delayMs); }

// Shows the current frame and, for an animation, arms the timer with its delay.
void ShowAndAdvance(HWND hwnd, GifPlayer* p) {
  if (p->currentFrame >= p->gif->frameCount) p->currentFrame = 0;
  ComposeFrame(p, p->currentFrame);
  DrawCanvas(hwnd, p);
  if (p->gif->frameCount < 2) return;
  // The delay is read before the index moves on, since it says how long the frame just drawn stays
  // up. With three frames the index runs 0, 1, 2 and back to 0, without end.
  int32_t delay = p->gif->frames[p->currentFrame]->delayMs;
  if (++p->currentFrame >= p->gif->frameCount) p->currentFrame = 0;
  SetTimer(hwnd, TimerId(hwnd), Period(delay), nullptr);
}

// The player owns its GifImage. Gif_Free releases the frames but not the structure itself, which
// is why a separate free follows.
void FreePlayer(GifPlayer* p) {
  if (!p) return;
  DeleteCanvas(p);
  if (p->gif) {
    Gif_Free(p->gif);
    std::free(p->gif);
  }
  std::free(p);
}

}  // namespace

// Shrinks to fit with the proportions kept, and never enlarges. A 400 x 200 canvas in 100 x 100
// has ratios 0.25 and 0.5; the smaller gives 100 x 50. Truncation can bring a very thin picture to
// 0, which callers treat as nothing to show.
SIZE GifCtrl_FitSize(int32_t cw, int32_t ch, int32_t maxW, int32_t maxH) {
  if (cw <= 0 || ch <= 0 || maxW <= 0 || maxH <= 0) return {0, 0};
  if (cw <= maxW && ch <= maxH) return {cw, ch};
  double rx = double(maxW) / cw, ry = double(maxH) / ch, r = rx < ry ? rx : ry;
  return {int32_t(cw * r), int32_t(ch * r)};
}

// On success the caller owns the buffer and releases it with std::free. Every failure, an empty or
// oversized file included, leaves the valid outputs at null and 0.
int32_t GifCtrl_ReadFile(const char16_t* fileName, uint8_t** buffer, uint32_t* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  if (!fileName || !buffer || !length) return 0;
  FILE* f = FileOpenW(fileName, "rb");
  if (!f) return 0;
  int32_t ok = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0 && size <= kGifMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0) {
      auto* data = static_cast<uint8_t*>(std::malloc(size_t(size)));
      if (data && std::fread(data, 1, size_t(size), f) == size_t(size)) {
        *buffer = data;
        *length = uint32_t(size);
        ok = 1;
      } else {
        std::free(data);
      }
    }
  }
  std::fclose(f);
  return ok;
}

HWND GifCtrl_CreateWindow(HWND parent, int32_t left, int32_t top, int32_t right, int32_t bottom, void* instance) {
  if (!parent || !instance) return nullptr;
  gInstance = instance;
  if (!EnsureClass(kGifContainerClass, ContainerProc)) return nullptr;
  HWND w = CreateWindowEx(0, kGifContainerClass, u"", WS_CHILD | WS_VISIBLE, left, top, right - left,
                          bottom - top, parent, 0, instance, nullptr);
  if (!w) return nullptr;
  ShowWindow(w, SW_SHOW);
  Gif_SetBackground({0xFF, 0xFF, 0xFF, 0});
  return w;
}

// Two links are followed: the container's user data holds the player's window handle, and that
// window's user data holds the GifPlayer. IsWindow guards against a player that has since been
// destroyed.
GifPlayer* GifCtrl_GetPlayer(HWND container) {
  HWND player = reinterpret_cast<HWND>(GetWindowLongPtr(container, GWL_USERDATA));
  return player && IsWindow(player) ? PlayerOf(player) : nullptr;
}

HWND GifCtrl_CreatePlayerWindow(GifPlayer* player, HWND parent, uintptr_t menu, GifImage* gif, uint32_t style,
                                const char16_t* className) {
  if (!player || !gif || gif->frameCount < 1 || !className) return nullptr;
  if (!EnsureClass(className, GifCtrl_WndProc)) return nullptr;
  SIZE fit = GifCtrl_FitSize(gif->canvasWidth, gif->canvasHeight, player->maxWidth, player->maxHeight);
  if (fit.cx <= 0 || fit.cy <= 0) return nullptr;
  return CreateWindowEx(0, className, u"", style, 0, 0, fit.cx, fit.cy, parent, menu, gInstance, player);
}

// Once the window exists it owns the player, and WM_DESTROY frees it; before that, each failure
// path frees what was made. The input buffer is not kept, as the frames have pixels of their own.
HWND GifCtrl_CreatePlayer(HWND container, int32_t width, int32_t height, const uint8_t* buffer, uint32_t length) {
  auto* gif = static_cast<GifImage*>(std::calloc(1, sizeof(GifImage)));
  if (!gif) return nullptr;
  if (Gif_Parse(gif, buffer, length) < 1 || !Gif_RenderAllFrames(gif)) {
    Gif_Free(gif);
    std::free(gif);
    return nullptr;
  }
  auto* p = static_cast<GifPlayer*>(std::calloc(1, sizeof(GifPlayer)));
  if (!p) {
    Gif_Free(gif);
    std::free(gif);
    return nullptr;
  }
  p->gif = gif;
  p->maxWidth = width;
  p->maxHeight = height;
  HWND w = GifCtrl_CreatePlayerWindow(p, container, 0, gif, WS_CHILD, kGifPlayerClass);
  if (!w) {
    FreePlayer(p);
    return nullptr;
  }
  ShowWindow(w, SW_SHOW);
  p->currentFrame = 0;
  return w;
}

namespace {

int32_t Load(HWND container, const uint8_t* data, uint32_t length, int32_t width, int32_t height) {
  HWND player = GifCtrl_CreatePlayer(container, width, height, data, length);
  if (!player) return 0;
  ShowWindow(container, SW_SHOW);
  ShowWindow(player, SW_SHOW);
  // SendMessage returns only after the first frame was handled. If the canvas fails, the handler
  // destroys the window, so the handle must be checked before the container records it.
  SendMessage(player, kGifMsgStart, 0, 0);
  if (!IsWindow(player)) return 0;  // the canvas could not be made
  SetWindowLongPtr(container, GWL_USERDATA, reinterpret_cast<intptr_t>(player));
  return 1;
}

}  // namespace

int32_t GifCtrl_LoadFile(HWND container, const char16_t* fileName, int32_t width, int32_t height) {
  if (!container || !fileName || !*fileName) return 0;
  HWND old = reinterpret_cast<HWND>(GetWindowLongPtr(container, GWL_USERDATA));
  if (old) {
    // Destroying the old window also frees its GifPlayer and frames. This happens before the new
    // file is read, so a file that cannot be read leaves the container empty.
    if (IsWindow(old)) DestroyWindow(old);
    SetWindowLongPtr(container, GWL_USERDATA, 0);
  }
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!GifCtrl_ReadFile(fileName, &data, &length)) return 0;
  int32_t ok = Load(container, data, length, width, height);
  std::free(data);
  return ok;
}

int32_t GifCtrl_LoadBuffer(HWND container, const uint8_t* buffer, uint32_t length, int32_t width, int32_t height) {
  if (!container || !buffer || width == 0) return 0;
  return Load(container, buffer, length, width, height);
}

LRESULT GifCtrl_WndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  GifPlayer* p = PlayerOf(hwnd);
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CreateStruct*>(lParam);
      // The GifPlayer arrives as the creation parameter. Until it is stored here PlayerOf yields
      // null, which is why the other handlers test p.
      SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<intptr_t>(cs ? cs->createParams : nullptr));
      return 0;
    }
    case kGifMsgStart:
    case kGifMsgRestart:
      if (!p) break;
      if (p->currentFrame >= p->gif->frameCount) p->currentFrame = 0;
      if (!p->canvasDC && !MakeCanvas(hwnd, p)) {
        // DestroyWindow runs WM_DESTROY before it returns, and that frees p, so nothing may touch
        // p afterwards.
        DestroyWindow(hwnd);
        return 0;
      }
      ShowAndAdvance(hwnd, p);
      return 0;
    case WM_TIMER:
      if (!p || wParam != TimerId(hwnd)) break;
      KillTimer(hwnd, TimerId(hwnd));
      if (p->canvasDC) ShowAndAdvance(hwnd, p);
      return 0;
    // Only the timer ends; currentFrame stays, so a later start message goes on with the next
    // frame.
    case kGifMsgStop:
      KillTimer(hwnd, TimerId(hwnd));
      return 0;
    case WM_ACTIVATE:
      // The low word is 0 when the window is being deactivated.
      if ((wParam & 0xFFFF) == 0) KillTimer(hwnd, TimerId(hwnd));
      return 0;
    case WM_PAINT:
      if (p && p->canvasDC) {
        // A repaint starts the animation again from frame 0, which rebuilds the canvas from a
        // cleared state.
        KillTimer(hwnd, TimerId(hwnd));
        p->currentFrame = 0;
        SendMessage(hwnd, kGifMsgRestart, 0, 0);
      }
      // Default processing must still run, because it validates the update region; otherwise
      // WM_PAINT would keep coming back.
      break;
    case WM_DESTROY:
      KillTimer(hwnd, TimerId(hwnd));
      FreePlayer(p);
      // Messages that arrive after WM_DESTROY then find a null player instead of freed memory.
      SetWindowLongPtr(hwnd, GWL_USERDATA, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}
