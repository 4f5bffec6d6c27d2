// The animated-image decoder on arbitrary bytes: the animation test, the block walk with its
// LZW decompressor, and rendering of every frame; then the same bytes through the porting
// layer's animation control, as a page's image item plays them: the container and its player,
// the canvas, frame after frame on the player's timer (driven by the virtual clock), a repaint
// that starts over, and the stop. The decoder is our own, so the bounds on canvas edges, total
// pixels, frame counts and palette indexes are all under the fuzzer here. A decoded image must
// hold together: as many frames as the parse says, each inside the canvas with a palette of 1-8
// bits and a disposal of 0-7, the total of their areas kept; once all are rendered each one has
// its image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_gif.h"

namespace {

plat::HWND gContainer = nullptr;
// Any non-null handle serves as the program's instance for the control's window classes.
int gInstance = 0;
// Past the longest delay a frame can ask for (65535 hundredths of a second).
constexpr std::uint64_t kPastAnyDelayMs = 700000;
// Timer ticks per input: enough to wrap a short animation, bounded for a long one.
constexpr int kMaxTicks = 12;
// Every tick composes and scales the whole canvas: the control is driven for canvases up to this
// many pixels, so that a small file declaring a huge canvas does not make one input take
// seconds. The decoder above still takes every canvas the bounds allow.
constexpr int64_t kMaxPlayedPixels = int64_t(512) * 512;

plat::LRESULT PageProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

void Setup() {
  plat::ScreenConfigure(240, 320, 96);
  plat::VirtualClockStart(1000, 1700000000);
  plat::WindowClass wc;
  wc.proc = PageProc;
  wc.className = u"FuzzGifPage";
  plat::RegisterClass(wc);
  plat::HWND page = plat::CreateWindowEx(0, wc.className, u"", plat::WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr,
                                         nullptr);
  gContainer = GifCtrl_CreateWindow(page, 10, 10, 74, 58, &gInstance);
}

// The decoded image's frames against its canvas and totals.
void Check(const GifImage& gif, int32_t frames) {
  if (gif.frameCount != frames || !gif.frames) std::abort();
  int64_t area = 0;
  for (int32_t i = 0; i < gif.frameCount; ++i) {
    const GifFrame* f = gif.frames[i];
    if (!f || f->width <= 0 || f->height <= 0 || f->left < 0 || f->top < 0 || f->left + f->width > gif.canvasWidth ||
        f->top + f->height > gif.canvasHeight || f->colourBits < 1 || f->colourBits > 8 || f->disposal < 0 ||
        f->disposal > 7 || !f->pixels)
      std::abort();
    area += int64_t(f->width) * f->height;
  }
  if (area != gif.totalPixels) std::abort();
}

void Pump() {
  for (plat::Msg msg; plat::PeekMessage(&msg, nullptr, 0, 0, plat::PM_REMOVE);) plat::DispatchMessage(&msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    Setup();
    return true;
  }();
  (void)ready;
  if (size > 1u << 20) return 0;
  IsAnimatedGIF(data, uint32_t(size), nullptr);
  GifImage gif{};
  const int32_t frames = Gif_Parse(&gif, data, uint32_t(size));
  if (frames > 0) {
    Check(gif, frames);
    if (Gif_RenderAllFrames(&gif) == 1)
      for (int32_t i = 0; i < gif.frameCount; ++i)
        if (!gif.frames[i]->rendered || !gif.frames[i]->pixels) std::abort();
  }
  const bool playable = int64_t(gif.canvasWidth) * gif.canvasHeight <= kMaxPlayedPixels;
  Gif_Free(&gif);
  if (!playable) return 0;

  // A box smaller than most canvases, so the scaled draw runs as well as the plain one.
  if (GifCtrl_LoadBuffer(gContainer, data, uint32_t(size), 64, 48) == 1) {
    plat::HWND player = reinterpret_cast<plat::HWND>(plat::GetWindowLongPtr(gContainer, plat::GWL_USERDATA));
    Pump();
    for (int tick = 0; tick < kMaxTicks && plat::IsWindow(player); ++tick) {
      plat::VirtualClockAdvance(kPastAnyDelayMs);
      Pump();
    }
    if (plat::IsWindow(player)) {
      plat::InvalidateRect(player, nullptr, true);
      plat::UpdateWindow(player);
      plat::SendMessage(player, kGifMsgStop, 0, 0);
      plat::DestroyWindow(player);
    }
    plat::SetWindowLongPtr(gContainer, plat::GWL_USERDATA, 0);
  }
  Pump();
  return 0;
}
