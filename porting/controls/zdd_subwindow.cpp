// Sub-windows and the paint cycle.
//
// A paint cycle is zdd_MMIBeginPaint (back buffer white, every sub-window undrawn), any number
// of control creations and moves (a transparent text item may draw its owner early), then
// zdd_MMIEndPaint: the undrawn sub-windows (parents first: background, background image,
// borders), then per paint-list entry its text items and window-less image and bitmap
// controls, then the focus frames, and one copy of the back buffer to the window.
//
// A handle is told apart by a table of the live sub-windows, never by reading memory behind it:
// a destroyed sub-window is freed at once, and a handle still held by the display engine (an
// owner, a parent) is simply absent from the table, so it is taken for a platform window, which
// the platform recognises as none of its own and leaves alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

#include "app_services.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_config.h"
#include "zdd_mmirecords.h"

using namespace plat;

namespace {

// Sub-window chains deeper than this are taken as a loop in the parent links.
constexpr int kMaxNesting = 256;

zdd_PtrArray gPaintList{0, 0, nullptr};
zdd_PtrArray gTextItems{0, 0, nullptr};
zdd_PtrArray gImageControls{0, 0, nullptr};
zdd_PtrArray gAnimations{0, 0, nullptr};

// The live sub-windows (UI thread only). Built on first use and never destroyed, so that it
// outlives every static that may still ask about a handle at exit.
std::unordered_set<const void*>& Live() {
  static auto* live = new std::unordered_set<const void*>;
  return *live;
}

zdd_PtrArray* Ready(zdd_PtrArray* a) {
  if (!a->items) zdd_PtrArrayInit(a);
  return a;
}

// A handle that names a platform window now: neither a sub-window nor a stale handle.
bool IsPlatformWindow(const void* h) {
  return h && !zdd_MMIIsSubWindow(h) && IsWindow(static_cast<HWND>(const_cast<void*>(h)));
}

// Line width of a border after the double-border rule.
int32_t LineWidth(const zdd_MMIBorder& b) {
  return b.style == kZddBorderDouble && b.width > 2 ? b.width / 3 : b.width;
}

bool Dashed(const zdd_MMIBorder& b) { return b.style == kZddBorderDashed || b.style == kZddBorderDashed2; }

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

void DrawBorders(HDC dc, const zdd_SubWindow* sw) {
  RECT s = zdd_MMIToBackBuffer(sw->rect);
  zdd_MMIBorder left = sw->borders.left, right = sw->borders.right, top = sw->borders.top,
                bottom = sw->borders.bottom;
  if (right.width & 1) ++right.width;  // the right border's width is made even first
  const int32_t lw = LineWidth(left), rw = LineWidth(right), tw = LineWidth(top), bw = LineWidth(bottom);
  int L = s.left, T = s.top, R = s.right, B = s.bottom;
  auto side = [&](const zdd_MMIBorder& b, int32_t w, auto draw, auto inner) {
    if (b.style == kZddBorderNone || b.width == 0) return;
    COLORREF colour = int32_t(b.colour) < 0 ? 0 : (b.colour & 0xFFFFFF);
    HPEN pen = Dashed(b) ? CreatePen(PS_DASH, 1, colour) : CreatePen(PS_SOLID, w, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    if (b.style == kZddBorderDouble && b.width > 2) inner(w);
    draw();
    SelectObject(dc, old);
    DeleteObject(pen);
  };
  side(left, lw, [&] { Line(dc, L + lw / 2, T + tw / 2, L + lw / 2, B - bw / 2); },
       [&](int32_t w) { Line(dc, L + 2 * w + w / 2, T + 2 * bw + tw / 2, L + 2 * w + w / 2, B - 2 * tw - bw / 2); });
  side(right, rw, [&] { Line(dc, R - rw / 2, T + tw / 2, R - rw / 2, B - bw / 2); },
       [&](int32_t w) { Line(dc, R - 2 * w - w / 2, T + 2 * bw + tw / 2, R - 2 * w - w / 2, B - 2 * tw - bw / 2); });
  int topRight = (rw & 1) ? R + 1 : R;
  side(top, tw, [&] { Line(dc, L, T + tw / 2, topRight, T + tw / 2); },
       [&](int32_t w) { Line(dc, L + 2 * lw, T + 2 * bw + w / 2, R - 2 * rw, T + 2 * bw + w / 2); });
  side(bottom, bw, [&] { Line(dc, L, B - bw / 2, R, B - bw / 2); },
       [&](int32_t w) { Line(dc, L + 2 * lw, B - 2 * tw - w / 2, R - 2 * rw, B - 2 * tw - w / 2); });
}

// Two rectangles share a point (edges included).
bool Overlaps(const Rect& a, const Rect& b) {
  return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

// How far a control's drawing reaches beyond its rectangle: focus frames and placeholder frames
// two pixels, a border's pen one.
constexpr int32_t kReach = 2;

Rect Widened(const RECT& r, int32_t by = kReach) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// How far a control made for an area may reach past it: a placeholder's text follows its icon
// at the placeholder's whole width, four pixels past its right edge.
constexpr int32_t kAreaReach = 4 + kReach;

Rect InBackBuffer(const zdd_MMIBox& b, POINT o) { return {b.left + o.x, b.top + o.y, b.right + o.x, b.bottom + o.y}; }

bool Within(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The open area cycle: its area in back-buffer coordinates, what stood outside it when it
// opened (a fingerprint), and the back buffer as it was then.
struct PaintArea {
  bool open = false;
  Rect area{};
  uint64_t outside = 0;
  HDC saved = nullptr;
  HGDIOBJ savedPrevious = nullptr;
  int32_t savedWidth = 0, savedHeight = 0;
};
PaintArea gArea;

uint64_t Mix(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; n > 0; --n, ++p) h = (h ^ *p) * 0x100000001B3ull;
  return h;
}

// A fingerprint of the sub-windows, text items and image controls that reach into the back
// buffer but do not lie wholly inside the area (with their reach), of the focus and of the
// main window's place. What lies outside the back buffer shows nowhere, wherever it is.
// `unsteady` is set when a text item changes whenever it is painted (blinking or scrolling
// text), so that leaving it unpainted would show it otherwise than a whole cycle does.
uint64_t Outside(const Rect& area, bool* unsteady) {
  const zdd_BackBuffer* buffer = zdd_BackBufferGet();
  const Rect all = buffer ? buffer->rect : Rect{};
  const POINT o = zdd_MMIBackBufferOrigin();
  auto counts = [&](const zdd_MMIBox& box) {
    const Rect r = Widened(InBackBuffer(box, o));
    return Overlaps(r, all) && !Within(r, area);
  };
  uint64_t h = 0xCBF29CE484222325ull;
  zdd_PtrArray* list = zdd_MMIPaintList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    void* entry = zdd_PtrArrayGetAt(list, i);
    h = Mix(h, &entry, sizeof entry);
    if (!zdd_MMIIsSubWindow(entry)) {
      Rect r{};
      GetWindowRect(static_cast<HWND>(entry), &r);
      h = Mix(h, &r, sizeof r);
      continue;
    }
    zdd_SubWindow copy = *static_cast<zdd_SubWindow*>(entry);
    if (!counts(copy.rect) && !copy.hasFocusedArea) continue;
    copy.drawn = 0;
    h = Mix(h, &copy, sizeof copy);
  }
  zdd_PtrArray* items = zdd_MMITextItemList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(items); ++i) {
    auto* t = static_cast<zdd_TextItem*>(zdd_PtrArrayGetAt(items, i));
    if (t->blink || t->marquee) *unsteady = true;
    if (counts(t->rect)) h = Mix(h, t, sizeof *t);
  }
  zdd_PtrArray* images = zdd_MMIImageControlList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(images); ++i) {
    auto* r = static_cast<zdd_ImageControl*>(zdd_PtrArrayGetAt(images, i));
    if (counts(r->rect)) h = Mix(h, r, sizeof *r);
  }
  HWND focus = GetFocus();
  Rect fr{};
  if (focus) GetWindowRect(focus, &fr);
  h = Mix(h, &focus, sizeof focus);
  h = Mix(h, &fr, sizeof fr);
  h = Mix(h, &o, sizeof o);
  return h;
}

// The back buffer copied aside (false when no copy could be made).
bool SaveBackBuffer() {
  const zdd_BackBuffer* buffer = zdd_BackBufferGet();
  if (!buffer || !buffer->dc) return false;
  const int32_t w = buffer->rect.right - buffer->rect.left, h = buffer->rect.bottom - buffer->rect.top;
  if (gArea.saved && (gArea.savedWidth != w || gArea.savedHeight != h)) {
    zdd_MMIDeleteMemoryContext(gArea.saved, gArea.savedPrevious);
    gArea.saved = nullptr;
  }
  if (!gArea.saved) {
    gArea.saved = zdd_CreateMemoryContext(buffer->dc, &buffer->rect, 0xFFFFFF, &gArea.savedPrevious);
    if (!gArea.saved) return false;
    gArea.savedWidth = w;
    gArea.savedHeight = h;
  }
  return BitBlt(gArea.saved, 0, 0, w, h, buffer->dc, buffer->rect.left, buffer->rect.top, SRCCOPY);
}

// Everything of the back buffer outside the area back as it was when the cycle opened.
void RestoreOutside(HDC bb) {
  const zdd_BackBuffer* buffer = zdd_BackBufferGet();
  if (!buffer || !gArea.saved) return;
  const Rect all{buffer->rect.left, buffer->rect.top, buffer->rect.right, buffer->rect.bottom};
  const Rect a{std::max(gArea.area.left, all.left), std::max(gArea.area.top, all.top),
               std::min(gArea.area.right, all.right), std::min(gArea.area.bottom, all.bottom)};
  auto copy = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    if (r > l && b > t) BitBlt(bb, l, t, r - l, b - t, gArea.saved, l - all.left, t - all.top, SRCCOPY);
  };
  if (a.right <= a.left || a.bottom <= a.top) {
    copy(all.left, all.top, all.right, all.bottom);
    return;
  }
  copy(all.left, all.top, all.right, a.top);
  copy(all.left, a.bottom, all.right, all.bottom);
  copy(all.left, a.top, a.left, a.bottom);
  copy(a.right, a.top, all.right, a.bottom);
}

void MarkUndrawn() {
  zdd_PtrArray* list = zdd_MMIPaintList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    void* h = zdd_PtrArrayGetAt(list, i);
    if (zdd_MMIIsSubWindow(h)) static_cast<zdd_SubWindow*>(h)->drawn = 0;
  }
}

void JoinPaintList(zdd_MMIHandle window) {
  zdd_PtrArray* list = zdd_MMIPaintList();
  if ((zdd_MMIIsSubWindow(window) || IsPlatformWindow(window)) && !zdd_PtrArrayContains(list, window))
    zdd_PtrArrayAdd(list, window);
}

}  // namespace

void zdd_MMIFrame(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, left, top, right + 1, bottom + 1);
  SelectObject(dc, pen);
  SelectObject(dc, brush);
}

void zdd_MMIDeleteMemoryContext(HDC dc, HGDIOBJ saved) {
  if (!dc) return;
  HGDIOBJ bmp = SelectObject(dc, saved);
  DeleteDC(dc);
  if (bmp) DeleteObject(bmp);
}

zdd_PtrArray* zdd_MMIPaintList() { return Ready(&gPaintList); }
zdd_PtrArray* zdd_MMITextItemList() { return Ready(&gTextItems); }
zdd_PtrArray* zdd_MMIImageControlList() { return Ready(&gImageControls); }
zdd_PtrArray* zdd_MMIAnimationList() { return Ready(&gAnimations); }

int32_t zdd_MMIIsSubWindow(const void* handle) {
  return handle && Live().count(handle) != 0 ? 1 : 0;
}

POINT zdd_MMIBackBufferOrigin() {
  Rect w{};
  GetWindowRect(App_GetMainWindow(), &w);
  return {w.left, w.top + zdd_CfgConst30()};
}

RECT zdd_MMIToBackBuffer(const zdd_MMIBox& c) {
  POINT o = zdd_MMIBackBufferOrigin();
  return {c.left + o.x, c.top + o.y, c.right + o.x, c.bottom + o.y};
}

void zdd_MMIDrawSubWindow(zdd_SubWindow* sw) {
  HDC dc = zdd_BackBufferGetDC();
  // Parents first, each only once per cycle; the chain is walked iteratively.
  zdd_SubWindow* chain[kMaxNesting];
  int n = 0;
  for (zdd_SubWindow* s = sw; s && zdd_MMIIsSubWindow(s) && !s->drawn && n < kMaxNesting;
       s = zdd_MMIIsSubWindow(s->parent) ? static_cast<zdd_SubWindow*>(s->parent) : nullptr) {
    chain[n++] = s;
    s->drawn = 1;  // also ends a loop in the parent links
  }
  if (!dc) return;
  while (n > 0) {
    zdd_SubWindow* s = chain[--n];
    if (s->background != kZddColourUnset) {
      RECT r = zdd_MMIToBackBuffer(s->rect);
      zdd_FillRectColour(dc, &r, s->background & 0xFFFFFF);
    }
    zdd_WallpaperDraw(dc, s);
    DrawBorders(dc, s);
  }
}

int32_t zdd_MMICreateSubWindow(const zdd_MMISubWindowDesc* desc, const zdd_MMIRect* rect, zdd_MMIHandle* out) {
  if (out) *out = nullptr;
  if (!desc || !rect || !out || desc->kind != kZddSubWindowKind) return ZDD_OK;
  auto* sw = static_cast<zdd_SubWindow*>(std::calloc(1, sizeof(zdd_SubWindow)));
  if (!sw) return ZDD_ERR_OUT_OF_MEMORY;
  std::memcpy(sw->tag, kZddSubWindowTag, 4);
  sw->background = 0xFFFFFF;
  sw->textColour = 0;
  sw->borders = desc->borders;
  sw->rect = {rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
  sw->parent = desc->parent;
  try {
    Live().insert(sw);
  } catch (const std::bad_alloc&) {
    std::free(sw);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  if (!zdd_PtrArrayAdd(zdd_MMIPaintList(), sw)) {
    Live().erase(sw);
    std::free(sw);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  *out = sw;
  return ZDD_OK;
}

int32_t zdd_MMIDestroySubWindow(zdd_MMIHandle h) {
  if (!zdd_MMIIsSubWindow(h)) return ZDD_OK;
  auto* sw = static_cast<zdd_SubWindow*>(h);
  zdd_PtrArrayRemove(zdd_MMIPaintList(), sw);
  if (sw->hasWallpaper) zdd_MMIClearWallpaper(sw);  // a caller that forgot must not leak it
  Live().erase(sw);
  std::free(sw);
  return ZDD_OK;
}

int32_t zdd_MMIBeginPaint(zdd_MMIHandle window) {
  gArea.open = false;
  JoinPaintList(window);
  zdd_BackBufferFill(0xFFFFFF);
  MarkUndrawn();
  return ZDD_OK;
}

int32_t zdd_MMIBeginPaintArea(zdd_MMIHandle window, const zdd_MMIRect* area) {
  if (!area || area->width <= 0 || area->height <= 0) return zdd_MMIBeginPaint(window);
  JoinPaintList(window);
  const POINT o = zdd_MMIBackBufferOrigin();
  const Rect a = Widened(RECT{area->x + o.x, area->y + o.y, area->x + area->width + o.x, area->y + area->height + o.y},
                         kAreaReach);
  bool unsteady = false;
  const uint64_t outside = Outside(a, &unsteady);
  if (unsteady || !SaveBackBuffer()) return zdd_MMIBeginPaint(window);
  gArea.open = true;
  gArea.area = a;
  gArea.outside = outside;
  RECT fill{a.left, a.top, a.right, a.bottom};
  zdd_FillRectColour(zdd_BackBufferGetDC(), &fill, 0xFFFFFF);
  MarkUndrawn();
  return ZDD_OK;
}

int32_t zdd_MMIEndPaint(zdd_MMIHandle window, uint32_t) {
  zdd_PtrArray* list = zdd_MMIPaintList();
  HDC bb = zdd_BackBufferGetDC();
  if (gArea.open) {
    // Something outside the area changed: all of it is painted after all.
    bool unsteady = false;
    if (!bb || Outside(gArea.area, &unsteady) != gArea.outside || unsteady) {
      gArea.open = false;
      zdd_BackBufferFill(0xFFFFFF);
      MarkUndrawn();
    }
  }
  const Rect* only = gArea.open ? &gArea.area : nullptr;
  const POINT bo = zdd_MMIBackBufferOrigin();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    void* h = zdd_PtrArrayGetAt(list, i);
    if (!zdd_MMIIsSubWindow(h)) continue;
    auto* sw = static_cast<zdd_SubWindow*>(h);
    if (!sw->drawn && (!only || Overlaps(Widened(InBackBuffer(sw->rect, bo)), *only))) zdd_MMIDrawSubWindow(sw);
  }
  POINT o = bo;
  o.y -= zdd_CfgConst30();  // screen coordinates: the main window's origin
  zdd_PtrArray* items = zdd_MMITextItemList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    void* h = zdd_PtrArrayGetAt(list, i);
    Rect area{};
    if (zdd_MMIIsSubWindow(h)) {
      const zdd_MMIBox& r = static_cast<zdd_SubWindow*>(h)->rect;
      area = {r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
    } else if (!GetWindowRect(static_cast<HWND>(h), &area)) {
      continue;
    }
    for (int32_t k = 0; k < zdd_PtrArrayGetCount(items); ++k) {
      auto* t = static_cast<zdd_TextItem*>(zdd_PtrArrayGetAt(items, k));
      if (t->owner != h) continue;
      // Painted when it shares a point with its owner's area (and with the area repainted).
      const Rect item{t->rect.left + o.x, t->rect.top + o.y, t->rect.right + o.x, t->rect.bottom + o.y};
      if (!Overlaps(item, area)) continue;
      if (only && !Overlaps(Widened(InBackBuffer(t->rect, bo)), *only)) continue;
      zdd_TextItemPaint(t, bb);
    }
    if (only) {
      const RECT a{only->left, only->top, only->right, only->bottom};
      BrwImageCtrl_PaintOwner(h, bb, &a);
    } else {
      BrwImageCtrl_PaintOwner(h, bb, nullptr);
    }
  }
  if (bb) {
    HWND main = App_GetMainWindow();
    HWND focus = GetFocus();
    char16_t cls[16] = {};
    if (focus && focus != main && GetParent(focus) == main && GetClassName(focus, cls, 16) >= 0) {
      const char16_t listBox[] = u"ListBox";
      bool isList = true;
      for (int i = 0; i < 8; ++i) {
        char16_t a = cls[i], b = listBox[i];
        if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
        if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
        if (a != b) isList = false;
      }
      Rect fr{};
      if (!isList && GetWindowRect(focus, &fr))
        zdd_MMIFrame(bb, fr.left - 1, fr.top - 1 + zdd_CfgConst30(), fr.right, fr.bottom + zdd_CfgConst30());
    }
    for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
      void* h = zdd_PtrArrayGetAt(list, i);
      if (!zdd_MMIIsSubWindow(h) || !static_cast<zdd_SubWindow*>(h)->hasFocusedArea) continue;
      RECT a = zdd_MMIToBackBuffer(static_cast<zdd_SubWindow*>(h)->focusedArea);
      zdd_MMIFrame(bb, a.left - 1, a.top - 1, a.right, a.bottom);
    }
  }
  if (gArea.open) {
    RestoreOutside(bb);
    gArea.open = false;
  }
  if (HWND w = IsPlatformWindow(window) ? static_cast<HWND>(window) : nullptr) {
    HDC dc = GetDC(w);
    if (dc) {
      zdd_BackBufferBlt(w, dc, nullptr);
      ReleaseDC(w, dc);
    }
  }
  return ZDD_OK;
}

void zdd_BackBufferBlt(HWND window, HDC dc, const RECT* rect) {
  HDC bb = zdd_BackBufferGetDC();
  if (!bb || !dc || !window) return;
  Rect client{};
  if (!GetClientRect(window, &client)) return;
  RECT r = rect ? *rect : RECT{client.left, client.top, client.right, client.bottom};
  Rect w{};
  GetWindowRect(window, &w);
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, bb, r.left + w.left,
         r.top + w.top + zdd_CfgConst30(), SRCCOPY);
}
