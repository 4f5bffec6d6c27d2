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

bool Overlaps(int32_t a0, int32_t a1, int32_t lo, int32_t hi) {
  return (a0 >= lo && a0 <= hi) || (a1 >= lo && a1 <= hi);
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
  zdd_PtrArray* list = zdd_MMIPaintList();
  if ((zdd_MMIIsSubWindow(window) || IsPlatformWindow(window)) && !zdd_PtrArrayContains(list, window))
    zdd_PtrArrayAdd(list, window);
  zdd_BackBufferFill(0xFFFFFF);
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    void* h = zdd_PtrArrayGetAt(list, i);
    if (zdd_MMIIsSubWindow(h)) static_cast<zdd_SubWindow*>(h)->drawn = 0;
  }
  return ZDD_OK;
}

int32_t zdd_MMIEndPaint(zdd_MMIHandle window, uint32_t) {
  zdd_PtrArray* list = zdd_MMIPaintList();
  HDC bb = zdd_BackBufferGetDC();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    void* h = zdd_PtrArrayGetAt(list, i);
    if (zdd_MMIIsSubWindow(h) && !static_cast<zdd_SubWindow*>(h)->drawn) zdd_MMIDrawSubWindow(static_cast<zdd_SubWindow*>(h));
  }
  POINT o = zdd_MMIBackBufferOrigin();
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
      int32_t l = t->rect.left + o.x, r = t->rect.right + o.x, tp = t->rect.top + o.y, b = t->rect.bottom + o.y;
      if (Overlaps(l, r, area.left, area.right) || Overlaps(tp, b, area.top, area.bottom)) zdd_TextItemPaint(t, bb);
    }
    BrwImageCtrl_PaintOwner(h, bb);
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
