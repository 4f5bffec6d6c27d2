// Marquee and blinking text items, and the background images of sub-windows.
//
// Both animations run on platform timers without a window; the timer callback finds its item
// through the animation list of {item, timer id, kind} pairs, so a tick whose pair is gone does
// nothing. Each tick draws straight onto the main window's screen, never into the back buffer.
// A marquee moves its text 3 pixels per tick by behaviour (slide, alternate, scroll, ticker) and
// direction, and copies the visible part of its pre-rendered face.
//
// Background images are decoded once and drawn whenever their sub-window is: placed, centred,
// stretched or tiled. Tiling draws the picture once per period and fills the rest by copies
// that double the filled extent each time, inside a scratch bitmap that starts as a copy of the
// back buffer, so nothing outside the sub-window is touched and transparency shows what lies
// beneath.
#include <cstdlib>
#include <cstring>

#include "app_services.h"
#include "brw_imaginginterface.h"
#include "plat/font.h"
#include "plat/imaging.h"
#include "plat/timer.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"

using namespace plat;

namespace {

constexpr int32_t kMarqueeStep = 3;
constexpr uint32_t kTextFlags = DT_SINGLELINE | DT_BOTTOM;

enum AnimationKind : int32_t { kMarquee = 0, kBlink = 1 };

struct AnimationPair {
  zdd_TextItem* item;
  uintptr_t timer;
  int32_t kind;
};

AnimationPair* FindByTimer(uintptr_t id) {
  zdd_PtrArray* list = zdd_MMIAnimationList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    auto* p = static_cast<AnimationPair*>(zdd_PtrArrayGetAt(list, i));
    if (p->timer == id) return p;
  }
  return nullptr;
}

AnimationPair* FindByItem(const zdd_TextItem* item, int32_t kind) {
  zdd_PtrArray* list = zdd_MMIAnimationList();
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(list); ++i) {
    auto* p = static_cast<AnimationPair*>(zdd_PtrArrayGetAt(list, i));
    if (p->item == item && p->kind == kind) return p;
  }
  return nullptr;
}

void StopPair(AnimationPair* p) {
  if (!p) return;
  zdd_PtrArrayRemove(zdd_MMIAnimationList(), p);
  KillTimer(nullptr, p->timer);
  std::free(p);
}

bool StartPair(zdd_TextItem* item, int32_t kind, uint32_t period, TIMERPROC proc) {
  auto* p = static_cast<AnimationPair*>(std::calloc(1, sizeof(AnimationPair)));
  if (!p) return false;
  p->item = item;
  p->kind = kind;
  p->timer = SetTimer(nullptr, 0, period, proc);
  if (!p->timer || !zdd_PtrArrayAdd(zdd_MMIAnimationList(), p)) {
    if (p->timer) KillTimer(nullptr, p->timer);
    std::free(p);
    return false;
  }
  return true;
}

int32_t Width(const zdd_TextItem* t) { return t->rect.right - t->rect.left; }
int32_t Height(const zdd_TextItem* t) { return t->rect.bottom - t->rect.top; }

void MarqueeTick(HWND, uint32_t, uintptr_t id, uint32_t) {
  AnimationPair* p = FindByTimer(id);
  if (!p || p->kind != kMarquee) return;
  zdd_TextItem* t = p->item;
  if (!zdd_MarqueeStep(t)) StopPair(FindByItem(t, kMarquee));
  zdd_MarqueeDrawFrame(t);
}

void BlinkTick(HWND, uint32_t, uintptr_t id, uint32_t) {
  AnimationPair* p = FindByTimer(id);
  if (!p || p->kind != kBlink || !p->item->blink) return;
  zdd_TextItem* t = p->item;
  HWND main = App_GetMainWindow();
  HDC dc = main ? GetDC(main) : nullptr;
  if (!dc) return;
  if (t->blink->phase == kZddBlinkHidden) {
    BitBlt(dc, t->rect.left, t->rect.top, Width(t), Height(t), t->normalFace, 0, 0, SRCCOPY);
    t->blink->phase = kZddBlinkShown;
  } else {
    RECT r{t->rect.left, t->rect.top, t->rect.right, t->rect.bottom};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    t->blink->phase = kZddBlinkHidden;
  }
  ReleaseDC(main, dc);
}

HDC MakeFace(HDC screen, int32_t w, int32_t h, COLORREF colour, HGDIOBJ* saved) {
  RECT r{0, 0, w, h};
  return zdd_CreateMemoryContext(screen, &r, colour & 0xFFFFFF, saved);
}

}  // namespace

uint32_t zdd_MarqueePeriod(int32_t speed) { return speed == 0 ? 200 : speed == 2 ? 100 : 150; }

int32_t zdd_MarqueeCreate(zdd_TextItem* t, const zdd_MMIMarquee* settings) {
  if (!t || !settings || settings->behaviour == 0) return 0;
  auto* m = static_cast<zdd_MarqueeState*>(std::calloc(1, sizeof(zdd_MarqueeState)));
  if (!m) return 0;
  m->settings = *settings;
  HDC measure = t->normalFace;
  HGDIOBJ old = t->font ? SelectObject(measure, t->font) : nullptr;
  RECT calc{0, 0, 0, 0};
  DrawText(measure, t->text, -1, &calc, kTextFlags | DT_CALCRECT);
  if (old) SelectObject(measure, old);
  m->textWidth = calc.right - calc.left;
  m->textHeight = calc.bottom - calc.top;
  int32_t w = Width(t) > m->textWidth ? Width(t) : m->textWidth;
  int32_t h = Height(t) > m->textHeight ? Height(t) : m->textHeight;
  HWND main = App_GetMainWindow();
  HDC screen = main ? GetDC(main) : nullptr;
  m->normalFace = MakeFace(screen, w, h, t->fillColour, &m->normalSaved);
  m->inverseFace = MakeFace(screen, w, h, t->textColour, &m->inverseSaved);
  if (screen) ReleaseDC(main, screen);
  if (!m->normalFace || !m->inverseFace) {
    zdd_MMIDeleteMemoryContext(m->normalFace, m->normalSaved);
    zdd_MMIDeleteMemoryContext(m->inverseFace, m->inverseSaved);
    std::free(m);
    return 0;
  }
  if (zdd_MMIIsSubWindow(t->owner) && static_cast<zdd_SubWindow*>(t->owner)->hasWallpaper) {
    zdd_MMIDrawSubWindow(static_cast<zdd_SubWindow*>(t->owner));  // what lies beneath, first
    if (HDC bb = zdd_BackBufferGetDC()) {
      RECT r = zdd_MMIToBackBuffer(t->rect);
      BitBlt(m->normalFace, 0, 0, r.right - r.left, r.bottom - r.top, bb, r.left, r.top, SRCCOPY);
    }
  }
  RECT all{0, 0, w, h};
  for (int face = 0; face < 2; ++face) {
    HDC dc = face == 0 ? m->normalFace : m->inverseFace;
    HGDIOBJ prev = t->font ? SelectObject(dc, t->font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, (face == 0 ? t->textColour : t->fillColour) & 0xFFFFFF);
    DrawText(dc, t->text, -1, &all, kTextFlags);
    if (prev) SelectObject(dc, prev);  // the font is taken back out of both faces
  }
  t->marquee = m;
  return 1;
}

uintptr_t zdd_AnimationTimer(const zdd_TextItem* item, bool blink) {
  AnimationPair* p = FindByItem(item, blink ? kBlink : kMarquee);
  return p ? p->timer : 0;
}

void zdd_MarqueeStart(zdd_TextItem* t) {
  if (!t || !t->marquee || t->marquee->settings.behaviour == 0) return;
  zdd_MarqueeState* m = t->marquee;
  zdd_MarqueeStop(t);
  switch (m->settings.direction) {
    case 0: m->x = m->settings.behaviour == 4 ? 0 : Width(t); break;
    case 1: m->x = 0; break;
    case 2: m->y = 0; break;
    case 3: m->y = Height(t); break;
    default: break;
  }
  StartPair(t, kMarquee, zdd_MarqueePeriod(m->settings.speed), MarqueeTick);
}

void zdd_MarqueeStop(zdd_TextItem* t) { StopPair(FindByItem(t, kMarquee)); }

bool zdd_MarqueeStep(zdd_TextItem* t) {
  zdd_MarqueeState* m = t->marquee;
  if (!m) return false;
  const int32_t w = Width(t), h = Height(t), tw = m->textWidth, th = m->textHeight, s = kMarqueeStep;
  int32_t& x = m->x;
  int32_t& y = m->y;
  int32_t& dir = m->settings.direction;
  switch (m->settings.behaviour) {
    case 1:  // slide: in once and stay
      switch (dir) {
        case 0: if (x - s > 0) { x -= s; return true; } x = 0; return false;
        case 1: if (x + s < w - tw) { x += s; return true; } x = w - tw; return false;
        case 2: if (y + s < h - th) { y += s; return true; } y = h - th; return false;
        case 3: if (y - s > 0) { y -= s; return true; } y = 0; return false;
        default: return true;
      }
    case 2:  // alternate: back and forth
      switch (dir) {
        case 0: if (x + tw - s > 1) x -= s; else { x = -tw; dir = 1; } break;
        case 1: if (x < w) x += s; else { x = w; dir = 0; } break;
        case 2: if (y < h) y += s; else { y = h; dir = 3; } break;
        case 3: if (y + th - s > 1) y -= s; else { y = -th; dir = 2; } break;
        default: break;
      }
      return true;
    case 3:  // scroll: out at one side, in again at the other
      switch (dir) {
        case 0: if (x + tw - s < 2) x = w - 1; else x -= s; break;
        case 1: if (x < w) x += s; else x = 0; break;
        case 2: if (y < h) y += s; else y = 0; break;
        case 3: if (y + th - s < 2) y = h - 1; else y -= s; break;
        default: break;
      }
      return true;
    case 4:  // ticker: an endless band to the left
      if (dir == 0) {
        if (x + tw - s < 2) x += tw + s; else x -= s;
      }
      return true;
    default:
      return true;
  }
}

void zdd_MarqueeDrawFrame(zdd_TextItem* t) {
  zdd_MarqueeState* m = t ? t->marquee : nullptr;
  HWND main = App_GetMainWindow();
  if (!m || !main) return;
  HDC dc = GetDC(main);
  if (!dc) return;
  HDC src = t->focused ? m->inverseFace : m->normalFace;
  const int32_t w = Width(t), h = Height(t), tw = m->textWidth, th = m->textHeight, x = m->x, y = m->y;
  const int32_t L = t->rect.left, T = t->rect.top;
  if (x >= 0 && y >= 0) {
    int32_t cw = w - x < tw ? w - x : tw, ch = th < h ? th : h;
    if (cw > 0 && ch > 0) BitBlt(dc, L + x, T + y, cw, ch, src, 0, 0, SRCCOPY);
  } else {
    int32_t cx = -x > 0 ? -x : 0, cy = -y > 0 ? -y : 0;
    int32_t cw = tw - cx < w ? tw - cx : w, ch = th - cy;
    if (cw > 0 && ch > 0) BitBlt(dc, L + (x > 0 ? x : 0), T + (y > 0 ? y : 0), cw, ch, src, cx, cy, SRCCOPY);
    if (m->settings.behaviour == 4 && x + tw + 3 < w) {
      int32_t second = tw < w ? -x : w - (tw + x);
      if (second > 0 && ch > 0) BitBlt(dc, L + x + tw, T + (y > 0 ? y : 0), second, ch, src, 0, cy, SRCCOPY);
    }
  }
  ReleaseDC(main, dc);
}

void zdd_MarqueeFree(zdd_TextItem* t) {
  if (!t || !t->marquee) return;
  zdd_MarqueeStop(t);
  zdd_MMIDeleteMemoryContext(t->marquee->normalFace, t->marquee->normalSaved);
  zdd_MMIDeleteMemoryContext(t->marquee->inverseFace, t->marquee->inverseSaved);
  std::free(t->marquee);
  t->marquee = nullptr;
}

int32_t zdd_BlinkStart(zdd_TextItem* t) {
  if (!t || !t->blink) return 0;
  StopPair(FindByItem(t, kBlink));
  return StartPair(t, kBlink, uint32_t(t->blink->periodMs), BlinkTick) ? 1 : 0;
}

void zdd_BlinkStop(zdd_TextItem* t) { StopPair(FindByItem(t, kBlink)); }

// ---- background images ----

int32_t zdd_MMISetWallpaper(zdd_MMIHandle h, zdd_MMIImageSource source, int32_t mode, const zdd_MMIRect* position) {
  if (!zdd_MMIIsSubWindow(h) || source.reserved != 0 || !position) return ZDD_ERR_BAD_ARGUMENT;
  auto* sw = static_cast<zdd_SubWindow*>(h);
  bool file = (source.fromFile & 0xFF) != 0;
  Image* image = nullptr;
  SIZE physical{};
  int32_t w = 0, hgt = 0;
  if (!Img_LoadImage(file ? static_cast<const char16_t*>(source.source) : nullptr, file ? nullptr : source.source,
                     file ? 0 : source.length, &w, &hgt, &image, file ? 0 : 1, &physical, position->width,
                     position->height) ||
      !image)
    return ZDD_ERR_BAD_ARGUMENT;
  if (sw->hasWallpaper) zdd_MMIClearWallpaper(sw);  // one image per sub-window: the old one goes
  sw->wallpaper = {position->x, position->y, w, hgt, mode, image, physical.cx, physical.cy, {0, 0, 0, 0}};
  sw->hasWallpaper = 1;
  return ZDD_OK;
}

int32_t zdd_MMIClearWallpaper(zdd_MMIHandle h) {
  if (!zdd_MMIIsSubWindow(h)) return ZDD_ERR_BAD_ARGUMENT;
  auto* sw = static_cast<zdd_SubWindow*>(h);
  sw->hasWallpaper = 0;
  if (sw->wallpaper.image) ImgRelease(static_cast<Image*>(sw->wallpaper.image));
  sw->wallpaper.image = nullptr;
  return ZDD_OK;
}

namespace {

// A scratch copy of a back-buffer area, drawn into and copied back.
struct Scratch {
  HDC dc = nullptr;
  HGDIOBJ saved = nullptr;
  RECT area{};
  Scratch(HDC bb, const RECT& a) : area(a) {
    RECT size{0, 0, a.right - a.left, a.bottom - a.top};
    dc = zdd_CreateMemoryContext(bb, &size, 0xFFFFFF, &saved);
    if (dc) BitBlt(dc, 0, 0, size.right, size.bottom, bb, a.left, a.top, SRCCOPY);
  }
  void Commit(HDC bb) const {
    if (dc) BitBlt(bb, area.left, area.top, area.right - area.left, area.bottom - area.top, dc, 0, 0, SRCCOPY);
  }
  ~Scratch() { zdd_MMIDeleteMemoryContext(dc, saved); }
};

// The image scaled into `dst` (back-buffer coordinates), cut to `clip`.
void DrawCut(HDC bb, const Image* image, const RECT& dst, const RECT& clip) {
  RECT area{};
  if (IsRectEmpty(&dst) || !IntersectRect(&area, &dst, &clip)) return;
  Scratch s(bb, area);
  if (!s.dc) return;
  RECT local{dst.left - area.left, dst.top - area.top, dst.right - area.left, dst.bottom - area.top};
  ImgDraw(image, s.dc, &local, nullptr);
  s.Commit(bb);
}

int32_t Mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

}  // namespace

void zdd_WallpaperDraw(HDC bb, zdd_SubWindow* sw) {
  if (!bb || !zdd_MMIIsSubWindow(sw) || !sw->hasWallpaper || !sw->wallpaper.image) return;
  zdd_MMIWallpaperState& st = sw->wallpaper;
  const auto* image = static_cast<const Image*>(st.image);
  RECT S = zdd_MMIToBackBuffer(sw->rect);
  const int32_t sw_ = S.right - S.left, sh = S.bottom - S.top, dw = st.width, dh = st.height;
  st.lastDrawn = {0, 0, 0, 0};
  if (dw <= 0 || dh <= 0 || sw_ <= 0 || sh <= 0) return;  // nothing to scale to or from
  POINT O{S.left + (st.xOffset > 0 ? st.xOffset : 0), S.top + (st.yOffset > 0 ? st.yOffset : 0)};
  switch (st.mode) {
    case kZddWallpaperPlaced: {
      // The picture shifted by a negative offset, once, cut at the sub-window's edges.
      int32_t rx = st.xOffset < 0 ? -st.xOffset : 0, ry = st.yOffset < 0 ? -st.yOffset : 0;
      RECT dst{O.x - rx, O.y - ry, O.x - rx + dw, O.y - ry + dh};
      RECT clip{O.x, O.y, S.right, S.bottom};
      DrawCut(bb, image, dst, clip);
      RECT shown{};
      if (IntersectRect(&shown, &dst, &clip)) st.lastDrawn = {shown.left, shown.top, shown.right, shown.bottom};
      return;
    }
    case kZddWallpaperCentred: {
      RECT dst{O.x, O.y, O.x + dw, O.y + dh};
      if (dw < sw_) OffsetRect(&dst, (sw_ - dw) / 2, 0);
      if (dh < sh) OffsetRect(&dst, 0, (sh - dh) / 2);
      DrawCut(bb, image, dst, S);
      st.lastDrawn = {dst.left, dst.top, dst.right, dst.bottom};
      return;
    }
    case kZddWallpaperStretched: {
      RECT dst{O.x, O.y, O.x + sw_, O.y + sh};
      DrawCut(bb, image, dst, S);
      st.lastDrawn = {dst.left, dst.top, dst.right, dst.bottom};
      return;
    }
    case kZddWallpaperTiled:
    case kZddWallpaperTiledDown:
    case kZddWallpaperTiledAcross: {
      // The pattern's phase: a negative offset shifts it (by less than one tile).
      const int32_t rx = st.xOffset < 0 ? Mod(-st.xOffset, dw) : 0, ry = st.yOffset < 0 ? Mod(-st.yOffset, dh) : 0;
      bool across = st.mode != kZddWallpaperTiledDown, down = st.mode != kZddWallpaperTiledAcross;
      int32_t aw = across ? S.right - O.x : (dw - rx < S.right - O.x ? dw - rx : S.right - O.x);
      int32_t ah = down ? S.bottom - O.y : (dh - ry < S.bottom - O.y ? dh - ry : S.bottom - O.y);
      if (aw <= 0 || ah <= 0) return;
      Scratch s(bb, {O.x, O.y, O.x + aw, O.y + ah});
      if (!s.dc) return;
      // One whole period at the origin of the scratch, from up to four placements of the tile.
      for (int32_t ty = -ry; ty < (ry ? dh : 1) && ty < ah; ty += dh)
        for (int32_t tx = -rx; tx < (rx ? dw : 1) && tx < aw; tx += dw) {
          RECT local{tx, ty, tx + dw, ty + dh};
          ImgDraw(image, s.dc, &local, nullptr);
        }
      // Doubling copies: across within the first band of rows, then the band down.
      int32_t bandH = dh < ah ? dh : ah;
      for (int32_t filled = dw; across && filled < aw; filled *= 2) {
        int32_t n = aw - filled < filled ? aw - filled : filled;
        BitBlt(s.dc, filled, 0, n, bandH, s.dc, 0, 0, SRCCOPY);
      }
      for (int32_t filled = dh; down && filled < ah; filled *= 2) {
        int32_t n = ah - filled < filled ? ah - filled : filled;
        BitBlt(s.dc, 0, filled, aw, n, s.dc, 0, 0, SRCCOPY);
      }
      s.Commit(bb);
      return;
    }
    default:
      return;
  }
}
