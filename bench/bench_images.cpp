// Pages with many images: what each arriving image costs the porting layer, at 10, 100 and
// 1,000 images on one page. For every image, as the display engine does when its body
// arrives: a name free in the temp folder is found and the body written there, then a
// paint cycle of the image's own rectangle runs in which the image's control is made (20 x 20
// pixels, ten to a row, so the page runs far below the screen). With "whole" each image
// paints the whole screen instead, as arrivals did before. The cost per image should not
// grow with the number already on the page: the goal is within 1.5x from 10 to 1,000.
//
//   bench_images [whole] [rounds]    (the best of the rounds is taken; default 3)
#include <png.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_services.h"
#include "brw_imaginginterface.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_file.h"
#include "zdd_mmi.h"
#include "zdd_mmirecords.h"

using namespace plat;

namespace {

using Clock = std::chrono::steady_clock;

// A 20 x 20 PNG whose one pixel differs from image to image, so none is shared in the
// decoded-image cache.
std::vector<uint8_t> Png(int seed) {
  constexpr int kSide = 20;
  std::vector<uint32_t> px(kSide * kSide, 0xFF20A040u);
  px[seed % (kSide * kSide)] = 0xFF000000u | uint32_t(seed * 2654435761u >> 8);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = kSide;
  img.height = kSide;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

LRESULT PageProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

struct Cost {
  double total, files;  // microseconds per image: all of it, and the temp file's part
};

// The cost per image for a page of `count` images, in a fresh temp folder.
Cost PerImage(HWND main, int count, int round, bool whole) {
  std::vector<std::vector<uint8_t>> bodies;
  for (int i = 0; i < count; ++i) bodies.push_back(Png(i + 1));
  std::u16string folder = u"\\TempFiles" + std::u16string(1, char16_t(u'a' + round)) +
                          std::u16string(1, char16_t(u'a' + count % 26)) + u"\\";
  CreateDirectory(folder.c_str());
  std::vector<zdd_MMIControl*> controls;
  Clock::duration files{};
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto fileStart = Clock::now();
    std::string digits = std::to_string(i);
    std::u16string path = folder + u"img" + std::u16string(digits.begin(), digits.end()) + u".png";
    if (zdd_FileExists(0, path.c_str()) == 1) path += u"1";
    std::FILE* f = zdd_FileOpen(0, path.c_str(), ZDD_FILE_CREATE);
    if (f) {
      zdd_FileWrite(bodies[i].data(), 1, uint32_t(bodies[i].size()), f);
      zdd_FileClose(f);
    }
    files += Clock::now() - fileStart;
    zdd_MMIControlDesc d{};
    d.words.image.source = {0, bodies[i].data(), uint32_t(bodies[i].size()), 0, 0, "image/png", 0};
    zdd_MMIRect r{2 + (i % 10) * 23, 2 + (i / 10) * 23, 20, 20};
    if (whole)
      zdd_MMIBeginPaint(main);
    else
      zdd_MMIBeginPaintArea(main, &r);
    zdd_MMIControl* c = nullptr;
    if (zdd_MMICreateControl(main, ZDD_MMI_IMAGE, &d, &r, &c) == 0 && c) controls.push_back(c);
    zdd_MMIEndPaint(main, 0);
  }
  Cost cost{std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count,
            std::chrono::duration<double, std::micro>(files).count() / count};
  for (auto it = controls.rbegin(); it != controls.rend(); ++it) zdd_MMIDestroyControl(main, *it);
  Img_FreeAll();
  if ((int)controls.size() != count) std::fprintf(stderr, "only %zu of %d images made\n", controls.size(), count);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const bool whole = argc > 1 && std::strcmp(argv[1], "whole") == 0;
  if (whole) --argc, ++argv;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  char root[] = "/tmp/kivo_bench_images_XXXXXX";
  if (!mkdtemp(root)) return 1;
  SetDeviceRoot(root);
  ScreenConfigure(240, 320, 96);
  WindowClass wc;
  wc.proc = PageProc;
  wc.className = u"KivoBenchPage";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoBenchPage", u"", WS_VISIBLE, 0, 0, 240, 294, nullptr, 0, nullptr, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);
  if (!zdd_BackBufferGetDC()) return 1;

  const int counts[] = {10, 100, 1000};
  Cost best[3] = {{1e300, 0}, {1e300, 0}, {1e300, 0}};
  for (int round = 0; round < rounds; ++round)
    for (int k = 0; k < 3; ++k) {
      Cost c = PerImage(main, counts[k], round, whole);
      if (c.total < best[k].total) best[k] = c;
    }
  std::printf("%s\n", whole ? "each image paints the whole screen" : "each image paints its own rectangle");
  std::printf("images on the page   microseconds per image (best of %d)   of it the temp file\n", rounds);
  for (int k = 0; k < 3; ++k) std::printf("%6d               %10.1f   %10.1f\n", counts[k], best[k].total, best[k].files);
  std::printf("1,000 / 10: %.2fx, the temp file %.2fx (goal: within 1.5x)\n", best[2].total / best[0].total,
              best[2].files / best[0].files);
  zdd_BackBufferDestroy();
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
