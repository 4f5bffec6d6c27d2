// The screen: geometry from the environment, the desktop, window surfaces in z-order, and PNG
// output through libpng.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "graphics/gdi_internal.h"
#include "plat/screen.h"

namespace plat {

// Keeps a white desktop bitmap and a list of off-screen surfaces, and flattens them into one pixel
// array that can be saved as a PNG. Drawing reaches the bitmaps through DCs from GetDC or
// SurfaceGetDC; ScreenCompose later reads the pixels back, desktop first, then the visible
// surfaces from lowest to highest. A single ScreenState holds the geometry, desktop and surface
// list, and reads the environment the first time a call needs them. A surface owns its bitmap
// until SurfaceDestroy, though SurfaceMove swaps in a new one when the size changes.
struct Surface {
  HWND window = nullptr;
  RECT rect{};
  int32_t z = 0;
  // Creation number that breaks ties in z: of two surfaces with equal z, the later one is painted
  // on top.
  uint64_t order = 0;
  bool visible = true;
  // Where the surface may show on the screen: a child window shows only inside its
  // ancestors' client areas, however far it is scrolled or moved.
  bool clipped = false;
  // In screen coordinates, right and bottom exclusive; read only while clipped is true.
  RECT clip{};
  BitmapObject* pixels = nullptr;
};

namespace {

struct ScreenState {
  std::mutex lock;
  bool configured = false;
  int32_t width = kDefaultScreenWidth, height = kDefaultScreenHeight, dpi = kDefaultDpi;
  BitmapObject* desktop = nullptr;
  std::vector<Surface*> surfaces;
  uint64_t nextOrder = 1;
  // Until one is set, GetDC returns null for every window and serves only the desktop.
  WindowSurfaceResolver resolver = nullptr;
};

ScreenState& State() {
  static ScreenState s;
  return s;
}

// Both bounds are inclusive. The end pointer is set even when the value is rejected, and trailing
// text is left for the caller to judge.
int32_t ParseBounded(const char* text, int32_t lo, int32_t hi, int32_t fallback, const char** end) {
  char* e = nullptr;
  long v = std::strtol(text, &e, 10);
  if (end) *end = e;
  if (e == text || v < lo || v > hi) return fallback;
  return int32_t(v);
}

// Edges are raised to at least 1, so an empty rectangle still gets a 1x1 bitmap and the view can
// be larger than the rectangle asked for.
BitmapObject* WhiteBitmap(int32_t w, int32_t h) {
  BitmapObject* b = gdi::NewBitmap(std::max(w, 1), std::max(h, 1), 32, false);
  if (!b) return nullptr;
  b->surfaceOwned = true;
  gdi::FillView(b->view, 0, 0, b->view.width, b->view.height, 0xFFFFFF);
  gdi::RegisterObject(b);
  return b;
}

// Caller holds the lock.
void EnsureConfigured(ScreenState& s) {
  if (s.configured) return;
  s.configured = true;
  if (const char* env = std::getenv("KIVO_SCREEN")) {
    const char* end = nullptr;
    int32_t w = ParseBounded(env, kMinScreenEdge, kMaxScreenEdge, -1, &end);
    int32_t h = -1;
    // For "800x600" the first parse stops at the x and the second starts just after it. Both
    // halves must be in range, or the default size stays.
    if (w > 0 && end && (*end == 'x' || *end == 'X'))
      h = ParseBounded(end + 1, kMinScreenEdge, kMaxScreenEdge, -1, nullptr);
    if (w > 0 && h > 0) {
      s.width = w;
      s.height = h;
    }
  }
  if (const char* env = std::getenv("KIVO_DPI")) s.dpi = ParseBounded(env, kMinDpi, kMaxDpi, kDefaultDpi, nullptr);
  s.desktop = WhiteBitmap(s.width, s.height);
}

void Unregistered(BitmapObject* b) { gdi::FreeSurfaceBitmap(b); }

// Windows draw through surfaces as soon as any drawing code is linked in.
const bool gWindowDrawing = (InstallWindowDrawing(), true);

}  // namespace

SIZE ScreenGetSize() {
  ScreenState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  EnsureConfigured(s);
  return {s.width, s.height};
}

int32_t ScreenGetDpi() {
  ScreenState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  EnsureConfigured(s);
  return s.dpi;
}

void ScreenConfigure(int32_t width, int32_t height, int32_t dpi) {
  ScreenState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  // Must come before the assignments: otherwise the first later query would read the environment
  // and overwrite the values set here.
  EnsureConfigured(s);
  s.width = std::clamp(width, kMinScreenEdge, kMaxScreenEdge);
  s.height = std::clamp(height, kMinScreenEdge, kMaxScreenEdge);
  s.dpi = std::clamp(dpi, kMinDpi, kMaxDpi);
  if (s.desktop) gdi::FreeSurfaceBitmap(s.desktop);
  s.desktop = WhiteBitmap(s.width, s.height);
}

Surface* SurfaceCreate(const RECT& screenRect, int32_t z) {
  auto* surf = new Surface;
  surf->rect = screenRect;
  surf->z = z;
  surf->pixels = WhiteBitmap(screenRect.right - screenRect.left, screenRect.bottom - screenRect.top);
  if (!surf->pixels) {
    delete surf;
    return nullptr;
  }
  ScreenState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  surf->order = s.nextOrder++;
  s.surfaces.push_back(surf);
  return surf;
}

void SurfaceDestroy(Surface* surf) {
  if (!surf) return;
  ScreenState& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = std::find(s.surfaces.begin(), s.surfaces.end(), surf);
    // A pointer not in the list is left alone; the search compares addresses without dereferencing
    // it.
    if (it == s.surfaces.end()) return;
    s.surfaces.erase(it);
  }
  Unregistered(surf->pixels);
  delete surf;
}

void SurfaceMove(Surface* surf, const RECT& r) {
  if (!surf) return;
  int32_t w = r.right - r.left, h = r.bottom - r.top;
  BitmapObject* old = surf->pixels;
  // Compares with the bitmap, not the old rectangle, so a pure move keeps the bitmap and its
  // contents.
  if (w != old->view.width || h != old->view.height) {
    BitmapObject* nb = WhiteBitmap(w, h);
    // On failure the surface keeps both its old bitmap and its old position.
    if (!nb) return;
    // Only the shared top-left area is carried over: going from 100x50 to 80x70 copies 80x50 and
    // leaves the lowest 20 rows white.
    int cw = std::min(nb->view.width, old->view.width), ch = std::min(nb->view.height, old->view.height);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) PixelViewPut(nb->view, x, y, PixelViewGet(old->view, x, y));
    surf->pixels = nb;
    Unregistered(old);
  }
  surf->rect = r;
}

void SurfaceShow(Surface* surf, bool visible) {
  if (surf) surf->visible = visible;
}
void SurfaceSetZ(Surface* surf, int32_t z) {
  if (surf) surf->z = z;
}
void SurfaceSetClip(Surface* surf, const RECT* clip) {
  if (!surf) return;
  surf->clipped = clip != nullptr;
  if (clip) surf->clip = *clip;
}
RECT SurfaceGetRect(const Surface* surf) { return surf ? surf->rect : RECT{0, 0, 0, 0}; }

HDC SurfaceGetDC(Surface* surf) {
  if (!surf) return nullptr;
  return gdi::NewSurfaceDC(surf->pixels, surf, nullptr);
}

void SurfaceAttachWindow(Surface* surf, HWND window) {
  if (surf) surf->window = window;
}

void SetWindowSurfaceResolver(WindowSurfaceResolver resolver) {
  ScreenState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.resolver = resolver;
}

// A null window means the desktop. The resolver is called after the lock is released, because the
// mutex is not recursive and a resolver that called back into, say, SurfaceCreate would deadlock.
HDC GetDC(HWND window) {
  ScreenState& s = State();
  WindowSurfaceResolver resolver;
  BitmapObject* desktop;
  {
    std::lock_guard<std::mutex> g(s.lock);
    EnsureConfigured(s);
    resolver = s.resolver;
    desktop = s.desktop;
  }
  if (!window) return gdi::NewSurfaceDC(desktop, nullptr, nullptr);
  Surface* surf = resolver ? resolver(window) : nullptr;
  if (!surf) return nullptr;
  return gdi::NewSurfaceDC(surf->pixels, surf, window);
}

void ScreenCompose(std::vector<uint32_t>* pixels, SIZE* size) {
  ScreenState& s = State();
  std::vector<HWND> windows;
  {
    // Window handles are copied out first so that syncing runs unlocked; drawing done there may
    // call GetDC, which takes this same lock.
    std::lock_guard<std::mutex> g(s.lock);
    for (const Surface* surf : s.surfaces)
      if (surf->window) windows.push_back(surf->window);
  }
  for (HWND w : windows) SyncWindowSurface(w);
  std::lock_guard<std::mutex> g(s.lock);
  EnsureConfigured(s);
  const PixelView& d = s.desktop->view;
  pixels->assign(size_t(s.width) * s.height, 0xFFFFFF);
  for (int y = 0; y < std::min(s.height, d.height); ++y)
    for (int x = 0; x < std::min(s.width, d.width); ++x) (*pixels)[size_t(y) * s.width + x] = PixelViewGet(d, x, y);
  // Sorts a copy, leaving the shared list in creation order.
  std::vector<Surface*> order(s.surfaces);
  std::stable_sort(order.begin(), order.end(), [](const Surface* a, const Surface* b) {
    return a->z != b->z ? a->z < b->z : a->order < b->order;
  });
  for (const Surface* surf : order) {
    if (!surf->visible) continue;
    const PixelView& v = surf->pixels->view;
    // Half-open visible area. A clip wholly off the screen leaves left >= right or top >= bottom,
    // so no pixel passes the tests below.
    RECT shown{0, 0, s.width, s.height};
    if (surf->clipped) {
      shown.left = std::max(shown.left, surf->clip.left);
      shown.top = std::max(shown.top, surf->clip.top);
      shown.right = std::min(shown.right, surf->clip.right);
      shown.bottom = std::min(shown.bottom, surf->clip.bottom);
    }
    for (int y = 0; y < v.height; ++y) {
      // The extent comes from the bitmap and the position may be negative: with rect.left at -5,
      // columns 0 to 4 are skipped and column 5 lands at screen x 0. These tests also keep the
      // index inside the array.
      int sy = surf->rect.top + y;
      if (sy < shown.top || sy >= shown.bottom) continue;
      for (int x = 0; x < v.width; ++x) {
        int sx = surf->rect.left + x;
        if (sx < shown.left || sx >= shown.right) continue;
        (*pixels)[size_t(sy) * s.width + sx] = PixelViewGet(v, x, y);
      }
    }
  }
  if (size) *size = {s.width, s.height};
}

int32_t WritePng(const std::string& hostPath, const uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return kScreenErrArgument;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    // Red is in the low byte, so 0x0000FF becomes the bytes FF 00 00.
    rgb[i * 3] = uint8_t(pixels[i]);
    rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(pixels[i] >> 16);
  }
  png_image img;
  // libpng's simplified API needs the structure zeroed and the version set before use.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = uint32_t(width);
  img.height = uint32_t(height);
  img.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng the rows are tightly packed, as rgb is.
  int ok = png_image_write_to_file(&img, hostPath.c_str(), 0, rgb.data(), 0, nullptr);
  png_image_free(&img);
  return ok ? 0 : kScreenErrWrite;
}

int32_t ScreenWritePng(const std::string& hostPath) {
  std::vector<uint32_t> px;
  SIZE sz{};
  ScreenCompose(&px, &sz);
  return WritePng(hostPath, px.data(), sz.cx, sz.cy);
}

// Saves only the DC's own pixels, without composing, so surfaces overlapping it on the screen do
// not appear. An empty view is turned down by WritePng's argument check.
int32_t DCWritePng(HDC dc, const std::string& hostPath) {
  PixelView v;
  if (!GetDCPixels(dc, &v)) return kScreenErrArgument;
  std::vector<uint32_t> px(size_t(v.width) * v.height);
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x) px[size_t(y) * v.width + x] = PixelViewGet(v, x, y);
  return WritePng(hostPath, px.data(), v.width, v.height);
}

}  // namespace plat
