// Text items: window-less text runs rendered into two off-screen faces (normal, and inverted
// for focus and highlight), copied into the back buffer by the paint cycle. The normal face is
// drawn when the item is made; the inverted one only while the item is focused or highlighted,
// since most items of a page are never either.
#include <cstdlib>
#include <cstring>

#include "app_services.h"
#include "app_text.h"
#include "plat/font.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_config.h"
#include "zdd_font.h"
#include "zdd_mmirecords.h"

using namespace plat;

namespace {

constexpr uint32_t kTextFlags = DT_SINGLELINE | DT_BOTTOM;
constexpr COLORREF kWhite = 0xFFFFFF;

// Windows-1252 for 0x80-0x9F; 0 where the byte has no character and stays as it is.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool Light(COLORREF c) {
  int n = (GetRValue(c) >= 151) + (GetGValue(c) >= 151) + (GetBValue(c) >= 151);
  return n >= 2;
}

int32_t Length(const char16_t* s) {
  int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

void DrawInto(HDC face, const zdd_TextItem* t, COLORREF colour, bool selectFont, const RECT& r) {
  HGDIOBJ old = selectFont && t->font ? SelectObject(face, t->font) : nullptr;
  SetTextColor(face, colour & 0xFFFFFF);
  SetBkMode(face, TRANSPARENT);
  RECT box = r;
  DrawText(face, t->text, -1, &box, kTextFlags);
  if (old) SelectObject(face, old);
}

void DrawInto(HDC face, const zdd_TextItem* t, COLORREF colour, bool selectFont) {
  DrawInto(face, t, colour, selectFont, RECT{0, 0, t->rect.right - t->rect.left, t->rect.bottom - t->rect.top});
}

// The inverted face, made on first need at the size the normal face was made with (the item
// may have been moved and resized since) and drawn as the item was drawn then: filled with the
// text colour, the text in its contrast to the normal face's fill. The normal face stands in
// when no memory is left for it.
HDC InverseFace(zdd_TextItem* t) {
  if (t->inverseFace) return t->inverseFace;
  BITMAP size{};
  if (!GetBitmapInfo(static_cast<HBITMAP>(GetCurrentObject(t->normalFace, OBJ_BITMAP)), &size)) return t->normalFace;
  RECT r{0, 0, size.bmWidth, size.bmHeight};
  t->inverseFace = zdd_CreateMemoryContext(t->normalFace, &r, t->textColour & 0xFFFFFF, &t->inverseSaved);
  if (!t->inverseFace) return t->normalFace;
  DrawInto(t->inverseFace, t, zdd_MMIGetContrastColour(t->textColour & 0xFFFFFF, t->fillColour), true, r);
  return t->inverseFace;
}

// Frees the inverted face once neither focus nor a highlight shows it.
void DropInverseFace(zdd_TextItem* t) {
  if (t->focused || t->highlight || !t->inverseFace) return;
  zdd_MMIDeleteMemoryContext(t->inverseFace, t->inverseSaved);
  t->inverseFace = nullptr;
  t->inverseSaved = nullptr;
}

// The owner's inner rectangle in screen coordinates (borders with a style taken off).
RECT OwnerInner(zdd_MMIHandle owner, POINT screenOrigin, bool* ok) {
  *ok = true;
  if (zdd_MMIIsSubWindow(owner)) {
    const auto* sw = static_cast<const zdd_SubWindow*>(owner);
    RECT r{sw->rect.left + screenOrigin.x, sw->rect.top + screenOrigin.y, sw->rect.right + screenOrigin.x,
           sw->rect.bottom + screenOrigin.y};
    if (sw->borders.left.style) r.left += sw->borders.left.width;
    if (sw->borders.right.style) r.right -= sw->borders.right.width;
    if (sw->borders.top.style) r.top += sw->borders.top.width;
    if (sw->borders.bottom.style) r.bottom -= sw->borders.bottom.width;
    return r;
  }
  Rect w{};
  if (!GetWindowRect(static_cast<HWND>(owner), &w)) *ok = false;
  return {w.left, w.top, w.right, w.bottom};
}

// Copies the part of a face that shows inside the owner to the back buffer.
void CopyClipped(HDC bb, const zdd_TextItem* t, HDC face, const zdd_MMIBox& part, bool stretch) {
  POINT o = zdd_MMIBackBufferOrigin();
  const int32_t top = zdd_CfgConst30();
  POINT screen{o.x, o.y - top};
  bool ok;
  RECT inner = OwnerInner(t->owner, screen, &ok);
  if (!ok) return;
  const int32_t itemH = t->rect.bottom - t->rect.top;
  // Destination of the part in screen coordinates.
  RECT dst{t->rect.left + screen.x + part.left, t->rect.top + screen.y + (stretch ? 0 : part.top),
           t->rect.left + screen.x + part.right, t->rect.top + screen.y + (stretch ? itemH : part.bottom)};
  RECT clip{};
  if (!IntersectRect(&clip, &dst, &inner)) return;
  if (clip.left < 0) clip.left = 0;
  if (clip.top < 0) clip.top = 0;
  if (clip.right <= clip.left || clip.bottom <= clip.top) return;
  int32_t partH = part.bottom - part.top;
  if (stretch && itemH > 0 && partH > 0 && (clip.bottom - clip.top) != partH) {
    // The clipped rows of a stretched stretch map back to source rows by the stretch ratio.
    int32_t sy0 = part.top + int32_t(int64_t(clip.top - dst.top) * partH / itemH);
    int32_t sy1 = part.top + int32_t(int64_t(clip.bottom - dst.top) * partH / itemH);
    if (sy1 <= sy0) return;
    StretchBlt(bb, clip.left, clip.top + top, clip.right - clip.left, clip.bottom - clip.top, face,
               part.left + (clip.left - dst.left), sy0, clip.right - clip.left, sy1 - sy0, SRCCOPY);
    return;
  }
  BitBlt(bb, clip.left, clip.top + top, clip.right - clip.left, clip.bottom - clip.top, face,
         part.left + (clip.left - dst.left), (stretch ? part.top : part.top) + (clip.top - dst.top), SRCCOPY);
}

void CaptureBeneath(zdd_TextItem* t, HDC face) {
  if (zdd_MMIIsSubWindow(t->owner)) zdd_MMIDrawSubWindow(static_cast<zdd_SubWindow*>(t->owner));
  HDC bb = zdd_BackBufferGetDC();
  if (!bb) return;
  RECT r = zdd_MMIToBackBuffer(t->rect);
  BitBlt(face, 0, 0, r.right - r.left, r.bottom - r.top, bb, r.left, r.top, SRCCOPY);
}

}  // namespace

uint32_t zdd_MMIGetContrastColour(uint32_t background, uint32_t text) {
  bool bgLight = Light(background), textLight = Light(text);
  if (!bgLight && !textLight) return 0x2FFFFFF;
  if (bgLight && textLight) return 0x2000000;
  return text;
}

char16_t* zdd_TextItemPrepare(const char16_t* text, int32_t* ampersands) {
  int32_t amps = Text_CountChar(text, u'&');
  if (ampersands) *ampersands = amps;
  int32_t n = Length(text);
  auto* out = static_cast<char16_t*>(std::malloc((size_t(n) + size_t(amps) + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == u'&') out[k++] = u'&';
    if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80]) c = kCp1252High[c - 0x80];
    out[k++] = c;
  }
  out[k] = 0;
  return out;
}

zdd_MMIControl* zdd_MMICreateText(HWND mainWindow, zdd_MMIHandle owner, const zdd_MMIControlDesc* d,
                                  const zdd_MMIRect* rect) {
  if (!d || !d->text || !rect) return nullptr;
  auto* t = static_cast<zdd_TextItem*>(std::calloc(1, sizeof(zdd_TextItem)));
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const zdd_MMIStyleHead& s = d->style;
  int32_t size = s.fontSize * s.zoom / 100;
  int32_t italic = s.fontStyle == 1 || s.fontStyle == 2;
  int32_t underline = s.decoration == 1;
  HFONT font = nullptr;
  if (!zdd_FontGet(mainWindow, s.face, s.weight, underline, italic, size, &font) || !font) {
    font = zdd_FontCreate(zdd_BackBufferGetDC(), s.face, s.weight, underline, italic, size);
    t->fontOwned = font ? 1 : 0;
  }
  t->font = font;
  t->textColour = s.textColour == kZddColourUnset ? 0 : s.textColour;
  int32_t amps = 0;
  t->text = zdd_TextItemPrepare(d->text, &amps);
  if (!t->text) {
    if (t->fontOwned) DeleteObject(font);
    std::free(t);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t->type = ZDD_MMI_TEXT;
  t->owner = owner;
  t->rect = {rect->x, rect->y, rect->x + rect->width + amps, rect->y + rect->height};
  t->background = s.backgroundColour;
  uint32_t fill = t->background;
  if (fill == kZddColourUnset) zdd_MMIGetColours(owner, &fill, nullptr);
  if (fill == kZddColourUnset) fill = kWhite;
  t->fillColour = fill;
  HDC screen = GetDC(mainWindow);
  RECT size0{0, 0, t->rect.right - t->rect.left, t->rect.bottom - t->rect.top};
  t->normalFace = zdd_CreateMemoryContext(screen, &size0, fill & 0xFFFFFF, &t->normalSaved);
  if (screen) ReleaseDC(mainWindow, screen);
  if (!t->normalFace) {
    t->focused = 0;
    zdd_TextItemDestroy(owner, reinterpret_cast<zdd_MMIControl*>(t));
    return nullptr;
  }
  if (d->words.text.marquee.behaviour != 0) zdd_MarqueeCreate(t, &d->words.text.marquee);
  if (d->words.text.kind == kZddTextKindBlink) {
    t->blink = static_cast<zdd_BlinkState*>(std::calloc(1, sizeof(zdd_BlinkState)));
    if (t->blink) t->blink->periodMs = d->words.text.blinkPeriodMs ? d->words.text.blinkPeriodMs : 1000;
  }
  if (t->background == kZddColourUnset) CaptureBeneath(t, t->normalFace);
  t->savedFont = font ? SelectObject(t->normalFace, font) : nullptr;
  DrawInto(t->normalFace, t, t->textColour, false);
  if (!zdd_PtrArrayAdd(zdd_MMITextItemList(), t)) {
    zdd_TextItemDestroy(owner, reinterpret_cast<zdd_MMIControl*>(t));
    return nullptr;
  }
  if (t->blink) zdd_BlinkStart(t);
  return reinterpret_cast<zdd_MMIControl*>(t);
}

void zdd_TextItemSetFocus(zdd_MMIHandle, zdd_MMIControl* c, bool focus) {
  auto* t = reinterpret_cast<zdd_TextItem*>(c);
  t->focused = focus ? 1 : 0;
  if (focus)
    InverseFace(t);
  else
    DropInverseFace(t);
  if (HWND main = App_GetMainWindow()) SetFocus(main);
}

void zdd_TextItemPaint(zdd_TextItem* t, HDC bb) {
  if (!t || !bb) return;
  HDC face = t->focused ? InverseFace(t) : t->normalFace;
  if (t->marquee) {
    if (t->focused) {
      zdd_MarqueeStart(t);
      return;
    }
    zdd_MarqueeStop(t);
  }
  if (t->blink) {
    if (t->blink->phase == kZddBlinkHidden) {
      t->blink->phase = kZddBlinkShown;
      return;
    }
    t->blink->phase = kZddBlinkHidden;
  }
  zdd_MMIBox whole{0, 0, t->rect.right - t->rect.left, t->rect.bottom - t->rect.top};
  CopyClipped(bb, t, face, whole, false);
  if (t->highlight) CopyClipped(bb, t, t->focused ? t->normalFace : InverseFace(t), t->highlightRect, true);
}

int32_t zdd_MMIDrawHighlight(zdd_MMIHandle, zdd_MMIControl* c, int32_t length, int32_t start, int32_t flag) {
  if (!c || c->type != ZDD_MMI_TEXT) return ZDD_OK;
  auto* t = reinterpret_cast<zdd_TextItem*>(c);
  if (!t->text || length == 0 || start < 0 || length < 0) return ZDD_OK;
  RECT range{};
  if (!Text_GetRangeExtent(t->normalFace, t->text, start, length, &range, 1)) return ZDD_OK;
  // A highlight shows the face the item does not show; its removal the face it shows.
  if (flag == 1) {
    t->highlight = 1;
    t->highlightRect = {range.left, 0, range.right, range.bottom};
  } else {
    t->highlight = 0;
  }
  DropInverseFace(t);
  HDC src = (flag == 1) != (t->focused != 0) ? InverseFace(t) : t->normalFace;
  const zdd_MMIBox& part = flag == 1 ? t->highlightRect : zdd_MMIBox{range.left, 0, range.right, range.bottom};
  int32_t w = part.right - part.left, h = part.bottom - part.top, itemH = t->rect.bottom - t->rect.top;
  if (w <= 0 || h <= 0 || itemH <= 0) return ZDD_OK;
  HWND main = App_GetMainWindow();
  if (HDC dc = main ? GetDC(main) : nullptr) {
    StretchBlt(dc, t->rect.left + part.left, t->rect.top, w, itemH, src, part.left, part.top, w, h, SRCCOPY);
    ReleaseDC(main, dc);
  }
  if (HDC bb = zdd_BackBufferGetDC()) CopyClipped(bb, t, src, part, true);
  return ZDD_OK;
}

void zdd_TextItemMove(zdd_MMIHandle, zdd_MMIControl* c, const zdd_MMIRect* r) {
  auto* t = reinterpret_cast<zdd_TextItem*>(c);
  t->rect = {r->x, r->y, r->x + r->width, r->y + r->height};
  if (t->background != kZddColourUnset || !zdd_MMIIsSubWindow(t->owner)) return;
  HDC face = t->marquee ? t->marquee->normalFace : t->normalFace;
  CaptureBeneath(t, face);
  // The item's font for the redraw of either face (the normal face keeps it selected).
  DrawInto(face, t, t->textColour, face != t->normalFace);
}

void zdd_TextItemDestroy(zdd_MMIHandle, zdd_MMIControl* c) {
  auto* t = reinterpret_cast<zdd_TextItem*>(c);
  if (!t) return;
  zdd_MarqueeFree(t);
  zdd_BlinkStop(t);
  std::free(t->blink);
  t->blink = nullptr;
  if (t->normalFace && t->savedFont) SelectObject(t->normalFace, t->savedFont);
  zdd_MMIDeleteMemoryContext(t->normalFace, t->normalSaved);
  zdd_MMIDeleteMemoryContext(t->inverseFace, t->inverseSaved);
  if (t->fontOwned && t->font) DeleteObject(t->font);
  std::free(t->text);
  zdd_PtrArrayRemove(zdd_MMITextItemList(), t);
  std::free(t);
}
