// Pages with many images: what each image costs, at 10, 100 and 1,000 images on one page,
// two ways.
//
// The porting layer alone: for every image, as the display engine does when its body
// arrives, a name free in the temp folder is found and the body written there, then a
// paint cycle of the image's own rectangle runs in which the image's control is made (20 x 20
// pixels, ten to a row, so the page runs far below the screen). With "whole" each image
// paints the whole screen instead, as arrivals did before. The best of the rounds.
//
// The page path: a page of that many images (no size given, so each is sized as it
// arrives) handed to the display engine as a page response, every image it asks for
// answered between layout slices as a network answers, decoded, laid out and painted, the
// layout timers fired as the browser's message loop fires them; then the page released
// (the engine's release, which removes every image's temp file). The median of 5 runs.
//
// The cost per image should not grow with the number already on the page: the goal is
// within 1.5x from 10 to 1,000 for the porting layer, within 1.3x for the page path and
// for its release.
//
//   bench_images [whole] [rounds]    (rounds of the porting layer; default 3)
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_services.h"
#include "brw_imaginginterface.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "de_le.h"
#include "de_process.h"
#include "de_request.h"
#include "plat/clock.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_file.h"
#include "zdd_mmi.h"
#include "zdd_mmirecords.h"
#include "support/engine_screen.h"
#include "zdi_de.h"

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

// ---- The page path.

benchsupport::EngineTimers gTimers;
std::vector<char16_t*> gAsked;  // the address blocks of the requests the page made, in order

int32_t PageEvents(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventTimer) gTimers.Note(static_cast<DeTimerRequest*>(data));
  if (event == kDeAppEventRequest) gAsked.push_back(static_cast<DeRequestInfo*>(data)->uri);
  return 0;
}

// The image of the address ".../i/<n>.png"; -1 for any other.
int ImageOf(const char16_t* uri) {
  std::u16string_view u(uri);
  const size_t at = u.rfind(u"/i/");
  if (at == std::u16string_view::npos) return -1;
  int n = 0;
  size_t k = at + 3;
  for (; k < u.size() && u[k] >= u'0' && u[k] <= u'9'; ++k) n = n * 10 + (u[k] - u'0');
  return k > at + 3 && u.substr(k) == u".png" ? n : -1;
}

struct PageCost {
  double total, release;  // microseconds per image: the whole path, and the release's part
  int drawn;              // image boxes drawn with their image before the release (the
                          // layout draws the first screens' worth of a long page)
};

int DrawnImages(const DeLayoutItem* item) {
  int n = 0;
  for (; item != nullptr; item = item->next) {
    if ((item->kind == kDeItemImage || item->kind == kDeItemLinkImage) && item->control != nullptr) ++n;
    n += DrawnImages(item->firstChild);
  }
  return n;
}

// One page of `count` images, from its response to its release.
PageCost PagePath(HWND main, MemContext* memory, const std::string& page,
                  const std::vector<std::vector<uint8_t>>& bodies) {
  const int count = int(bodies.size());
  DeContext* de = nullptr;
  if (zdi_DEInitialize(main, PageEvents, nullptr, memory, &de) != 0 || de == nullptr) return {-1, -1, 0};
  gTimers.running.clear();
  gAsked.clear();
  static const std::u16string url = u"http://127.0.0.1/images.html";
  auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, uint32_t(url.size() + 1), sizeof(char16_t)));
  std::copy(url.begin(), url.end(), uri);
  uri[url.size()] = 0;
  char html[] = "text/html", png[] = "image/png";
  DeResponse r{};
  r.requestId = 1;
  r.url = uri;
  r.httpStatus = 200;
  r.contentType = html;
  r.data = reinterpret_cast<uint8_t*>(const_cast<char*>(page.data()));
  r.length = uint32_t(page.size());
  const auto start = Clock::now();
  int32_t rc = zdi_DESetContent(de, &r);
  zdi_CUtilsMemFree(memory, r.url);  // unless the display engine took it
  size_t answered = 0;
  for (int fired = 0; rc == 0 && fired < 100000; ++fired) {
    // What was asked for is answered before the next slice, as a network answers while a
    // long page is still being laid out (answering may ask for more).
    for (; answered < gAsked.size(); ++answered) {
      const int n = ImageOf(gAsked[answered]);
      if (n < 0 || n >= count) continue;
      DeResponse image{};
      image.requestId = uint32_t(answered + 2);
      image.url = gAsked[answered];
      image.httpStatus = 200;
      image.contentType = png;
      image.data = const_cast<uint8_t*>(bodies[size_t(n)].data());
      image.length = uint32_t(bodies[size_t(n)].size());
      zdi_DESetContent(de, &image);
    }
    auto due = std::find_if(gTimers.running.begin(), gTimers.running.end(), [](const auto& t) { return t.kind == 0; });
    if (due == gTimers.running.end()) break;
    DeTimerEvent event{0, due->handle};
    zdi_DESetEvent(de, 24, &event);
    VirtualClockAdvance(10);
    benchsupport::Pump();
  }
  benchsupport::Pump();
  const auto shown = Clock::now();
  const int drawn = DrawnImages(de->laidOutPage);
  const auto released = Clock::now();
  zdi_DEDeinitialize(de);
  const auto end = Clock::now();
  benchsupport::Pump();
  Img_FreeAll();
  const double release = std::chrono::duration<double, std::micro>(end - released).count();
  return {(std::chrono::duration<double, std::micro>(shown - start).count() + release) / count, release / count,
          drawn};
}

std::string ImagePage(int count) {
  std::string page = "<html><head><title>images</title></head><body><p>";
  for (int i = 0; i < count; ++i) page += "<img src=\"i/" + std::to_string(i) + ".png\" alt=\"" + std::to_string(i) + "\">";
  return page + "</p></body></html>";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
  wc.proc = benchsupport::ShowBackBuffer;
  wc.className = u"KivoBenchPage";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoBenchPage", u"", WS_VISIBLE, 0, 0, 240, 294, nullptr, 0, nullptr, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);
  if (!zdd_BackBufferGetDC()) return 1;

  // The built-in sheets and the resource library, as the browser has them before any page
  // (image placeholders are the library's bitmaps). The page path's layout runs on the virtual clock, as the browser's timers
  // would fire it, so that no slice asks the real clock where it is.
  std::filesystem::create_directories(std::string(root) + "/windows");
  for (const char* sheet : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) {
    std::error_code failed;
    std::filesystem::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet,
                               std::string(root) + "/windows/" + sheet, failed);
  }
  std::string error;
  HMODULE resources = nullptr;
  if (ResBuildLibraries(KIVO_SOURCE_DIR "/resources", DeviceRoot() + "/windows", &error) == 0)
    resources = LoadLibrary(u"KIVORes.dll");
  if (!resources) std::printf("no resource library: %s\n", error.c_str());
  App_SetResourceModule(resources);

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

  constexpr int kRuns = 5;
  MemContext* memory = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  VirtualClockStart(1000, 1700000000);
  std::vector<double> totals[3], releases[3];
  int drawn[3] = {};
  for (int k = 0; k < 3; ++k) {
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < counts[k]; ++i) bodies.push_back(Png(i + 1));
    const std::string page = ImagePage(counts[k]);
    PagePath(main, memory, page, bodies);  // the first run of each size warms the caches
    for (int run = 0; run < kRuns; ++run) {
      const PageCost c = PagePath(main, memory, page, bodies);
      if (c.total < 0) {
        std::printf("the display engine did not start\n");
        return 1;
      }
      totals[k].push_back(c.total);
      releases[k].push_back(c.release);
      drawn[k] = c.drawn;
    }
  }
  VirtualClockStop();
  zdi_CUtilsMemDestroy(memory);
  double total[3], release[3];
  for (int k = 0; k < 3; ++k) total[k] = Median(totals[k]), release[k] = Median(releases[k]);
  std::printf("\nthe page path: the page handed over, its images answered, decoded, laid out and painted, then released\n");
  std::printf("images on the page   microseconds per image (median of %d)   of it the release   images drawn\n", kRuns);
  for (int k = 0; k < 3; ++k)
    std::printf("%6d               %10.1f   %10.1f   %6d\n", counts[k], total[k], release[k], drawn[k]);
  std::printf("1,000 / 10: %.2fx, the release %.2fx (goal: within 1.3x)\n", total[2] / total[0],
              release[2] / release[0]);

  App_SetResourceModule(nullptr);
  if (resources) FreeLibrary(resources);
  zdd_BackBufferDestroy();
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
