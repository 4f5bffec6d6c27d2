// Hot paths of page drawing: measuring words in a keyed style (no platform objects made after
// the first call), a full back-buffer copy to the screen, and a scaled image draw.
#include <benchmark/benchmark.h>

#include <vector>

#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/screen.h"
#include "zdd_backbuffer.h"
#include "zdd_font.h"

using namespace plat;

static void BM_TextMeasureKeyed(benchmark::State& state) {
  SIZE s{};
  int32_t fit = 0;
  for (auto _ : state) {
    zdd_TextMeasure(nullptr, 0, FW_NORMAL, 0, 0, 12, u"measuring every word of a page", 100, &s, &fit);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_TextMeasureKeyed);

static void BM_BackBufferToScreen(benchmark::State& state) {
  zdd_BackBufferCreate(nullptr);
  HDC screen = GetDC(nullptr);
  const zdd_BackBuffer* bb = zdd_BackBufferGet();
  for (auto _ : state) BitBlt(screen, 0, 0, bb->rect.right, bb->rect.bottom - 200, bb->dc, 0, 30, SRCCOPY);
  ReleaseDC(nullptr, screen);
}
BENCHMARK(BM_BackBufferToScreen);

static void BM_ImageDrawScaled(benchmark::State& state) {
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 64, 0, 64, 0, 1, 0, 24, 0};
  bmp.resize(26 + 64 * 64 * 3, 0x80);
  Image* img = nullptr;
  ImgDecodeBuffer(bmp.data(), bmp.size(), &img);
  zdd_BackBufferCreate(nullptr);
  RECT dst{0, 0, 200, 150};
  for (auto _ : state) ImgDraw(img, zdd_BackBufferGetDC(), &dst, nullptr);
  ImgRelease(img);
}
BENCHMARK(BM_ImageDrawScaled);

BENCHMARK_MAIN();
