// The rasteriser: objects, contexts, fills, lines and blits over rows of pixels.
//
// Handles are pointers to objects that a registry knows while they live; every entry point
// checks its handle against the registry first, so a stale or foreign handle is refused instead
// of being read. Drawing clips to the selected bitmap; a blit whose source and destination are
// the same bitmap reads from a copy of the source rectangle, so overlapping copies (tiling by
// doubling inside one bitmap) give the picture a plain copy would.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "gdi_internal.h"
#include "plat/screen.h"

namespace plat {
namespace gdi {
namespace {

// The lock and the set are function-local statics, so they are built on first use and can be used
// by code that runs during static initialisation in other translation units.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
std::unordered_set<const void*>& Registry() {
  static std::unordered_set<const void*> r;
  return r;
}

// Runs before the object is deleted, so a later lookup of the same address fails instead of
// reaching freed memory. The address may be handed out again by the allocator, and then it is live
// once more as a different object.
void Unregister(const void* p) {
  std::lock_guard<std::mutex> g(RegistryLock());
  Registry().erase(p);
}

// Rows are padded to a multiple of four bytes. A 3-pixel row at 24 bpp has 72 bits: (72 + 31) / 32
// = 3 words, so 12 bytes for 9 bytes of pixels.
int32_t RowBytes(int32_t width, int32_t bpp) { return ((width * bpp + 31) / 32) * 4; }

}  // namespace

// Looks the address up without reading through it, which is why it may be called on a pointer that
// was freed or never was a handle. Null is simply not live.
bool IsLiveObject(const void* p) {
  if (!p) return false;
  std::lock_guard<std::mutex> g(RegistryLock());
  return Registry().count(p) != 0;
}

// Contexts and objects share one registry, so being live is not enough and the magic number tells
// them apart. The registry test must stay on the left, because it is what permits the read of
// magic.
bool IsLiveDC(HDC dc) { return IsLiveObject(dc) && dc->magic == kDcMagic; }

void RegisterObject(GdiObject* o) {
  std::lock_guard<std::mutex> g(RegistryLock());
  Registry().insert(o);
}

static void RegisterDC(HDC dc) {
  std::lock_guard<std::mutex> g(RegistryLock());
  Registry().insert(dc);
}

// Returns a zero-filled bitmap that is not yet registered; a caller that wants it to work as a
// handle registers it once it is complete. The view points into store, so store must not be
// resized afterwards. Null means an edge was zero, negative or above kMaxBitmapEdge.
BitmapObject* NewBitmap(int32_t width, int32_t height, int32_t bpp, bool rgb565) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapEdge || height > kMaxBitmapEdge) return nullptr;
  auto* b = new BitmapObject;
  b->kind = OBJ_BITMAP;
  b->view.width = width;
  b->view.height = height;
  b->view.bpp = bpp;
  b->view.rgb565 = rgb565;
  b->view.stride = RowBytes(width, bpp);
  b->store.assign(size_t(b->view.stride) * size_t(height), 0);
  b->view.bits = b->store.data();
  return b;
}

// A bitmap still selected somewhere is only marked as an orphan. ReleaseSelections calls here
// again when the last surface context lets go of it, and then it is really deleted.
void FreeSurfaceBitmap(BitmapObject* bmp) {
  if (bmp->selections > 0) {
    bmp->orphan = true;
    return;
  }
  Unregister(bmp);
  bmp->magic = kDeadMagic;
  delete bmp;
}

// Each default object gets its selection count raised, as does the target, because the counts are
// what stops DeleteObject and FreeSurfaceBitmap from deleting something a context still points to.
// ReleaseSelections undoes these increments one for one.
HDC NewSurfaceDC(BitmapObject* target, Surface* surface, HWND window) {
  auto* dc = new DeviceContext;
  dc->bitmap = target;
  dc->surface = surface;
  dc->window = window;
  dc->pen = static_cast<PenObject*>(GetStockObject(BLACK_PEN));
  dc->brush = static_cast<BrushObject*>(GetStockObject(WHITE_BRUSH));
  dc->font = DefaultFont();
  dc->pen->selections++;
  dc->brush->selections++;
  dc->font->selections++;
  target->selections++;
  RegisterDC(dc);
  return dc;
}

// Right and bottom are exclusive. Edges are clamped to the view and reversed edges draw nothing,
// as they are not swapped here. The 32-bit case fills whole row spans; other depths go pixel by
// pixel so that PixelViewPut can pack or match the colour.
void FillView(const PixelView& v, int l, int t, int r, int b, uint32_t rgb) {
  l = std::max(l, 0);
  t = std::max(t, 0);
  r = std::min(r, v.width);
  b = std::min(b, v.height);
  if (l >= r || t >= b || !v.bits) return;
  if (v.bpp == 32) {
    for (int y = t; y < b; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(v.bits + size_t(y) * v.stride);
      std::fill(row + l, row + r, rgb & 0xFFFFFF);
    }
    return;
  }
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) PixelViewPut(v, x, y, rgb);
}

// Mixes each 8-bit channel as (s * alpha + d * (255 - alpha) + 127) / 255, where the 127 rounds to
// nearest. With s = 200, d = 100 and alpha = 128 that is 38427 / 255 = 150. Alpha 0 and 255 skip
// the read, and pixels outside the view are ignored.
void BlendPixel(const PixelView& v, int x, int y, uint32_t rgb, uint32_t alpha) {
  if (x < 0 || y < 0 || x >= v.width || y >= v.height || alpha == 0) return;
  if (alpha >= 255) {
    PixelViewPut(v, x, y, rgb);
    return;
  }
  uint32_t d = PixelViewGet(v, x, y);
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t s = (rgb >> shift) & 0xFF, dd = (d >> shift) & 0xFF;
    uint32_t c = (s * alpha + dd * (255 - alpha) + 127) / 255;
    out |= c << shift;
  }
  PixelViewPut(v, x, y, out);
}

}  // namespace gdi

using namespace gdi;

namespace {

// Extracts a packed palette index, leftmost pixel in the highest bits. At 4 bpp, x = 1 gives bit
// 4, so byte 0 is shifted by 8 - 4 - 4 = 0 and the low nibble is taken; x = 0 shifts by 4 and
// takes the high one.
uint32_t IndexAt(const PixelView& v, const uint8_t* row, int x) {
  const size_t bit = size_t(x) * size_t(v.bpp);
  return (row[bit / 8] >> (8 - v.bpp - bit % 8)) & ((1u << v.bpp) - 1);
}

// Picks the entry with the smallest sum of squared channel differences. The comparison is strict,
// so the lowest index wins among equals, and an empty palette yields index 0. This scans the
// palette on every call, so writing to an indexed bitmap costs far more per pixel than to a 32-bit
// one.
uint32_t Nearest(const PixelView& v, uint32_t rgb) {
  uint32_t best = 0, bestDistance = UINT32_MAX;
  for (int32_t i = 0; i < v.paletteSize; ++i) {
    uint32_t d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int a = int((rgb >> shift) & 0xFF), b = int((v.palette[i] >> shift) & 0xFF);
      d += uint32_t((a - b) * (a - b));
    }
    if (d < bestDistance) {
      bestDistance = d;
      best = uint32_t(i);
    }
  }
  return best;
}

}  // namespace

// Returns a colour with red in the low byte, whatever the storage. It does no bounds check, so
// callers must clip x and y first.
uint32_t PixelViewGet(const PixelView& v, int x, int y) {
  const uint8_t* row = v.bits + size_t(y) * v.stride;
  switch (v.bpp) {
    case 1:
    case 4:
    case 8: {
      const uint32_t i = IndexAt(v, row, x);
      // An index past the end of a short palette reads as black rather than running off the array.
      return v.palette && int32_t(i) < v.paletteSize ? v.palette[i] : 0;
    }
    case 32: return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    case 24: {
      // 24-bit pixels are stored blue first, so the bytes 3, 2, 1 come back as red 1, green 2,
      // blue 3.
      const uint8_t* p = row + x * 3;
      return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
    }
    default: {
      uint16_t w = uint16_t(row[x * 2] | row[x * 2 + 1] << 8);
      uint32_t r, g, b;
      if (v.rgb565) {
        r = (w >> 11) & 31; g = (w >> 5) & 63; b = w & 31;
        // The top bits are repeated into the empty low bits so that full intensity stays full: 31
        // becomes 248 | 7 = 255, where a bare shift would stop at 248.
        r = r << 3 | r >> 2; g = g << 2 | g >> 4; b = b << 3 | b >> 2;
      } else {
        r = (w >> 10) & 31; g = (w >> 5) & 31; b = w & 31;
        r = r << 3 | r >> 2; g = g << 3 | g >> 2; b = b << 3 | b >> 2;
      }
      return r | g << 8 | b << 16;
    }
  }
}

// The counterpart of PixelViewGet, also without a bounds check. Depths below 24 lose precision, so
// reading back can give a different colour from the one written.
void PixelViewPut(const PixelView& v, int x, int y, uint32_t rgb) {
  uint8_t* row = v.bits + size_t(y) * v.stride;
  uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  switch (v.bpp) {
    case 1:
    case 4:
    case 8: {
      const size_t bit = size_t(x) * size_t(v.bpp);
      const int shift = int(8 - v.bpp - bit % 8);
      // Several pixels share this byte, so only the bits under the mask change. At 4 bpp, x = 0
      // gives shift 4 and mask 0xF0, which leaves the right-hand neighbour alone.
      const uint8_t mask = uint8_t(((1u << v.bpp) - 1) << shift);
      row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((Nearest(v, rgb) << shift) & mask));
      break;
    }
    case 32: reinterpret_cast<uint32_t*>(row)[x] = rgb & 0xFFFFFF; break;
    case 24: row[x * 3] = uint8_t(b); row[x * 3 + 1] = uint8_t(g); row[x * 3 + 2] = uint8_t(r); break;
    default: {
      uint16_t w = v.rgb565 ? uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))
                            : uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      // The low byte goes first, matching the order in which PixelViewGet puts the word together.
      row[x * 2] = uint8_t(w);
      row[x * 2 + 1] = uint8_t(w >> 8);
    }
  }
}

// ---- objects ----

HGDIOBJ GetStockObject(int which) {
  static GdiObject* stock[14] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    auto brush = [](COLORREF c, bool hollow) {
      auto* b = new BrushObject;
      b->kind = OBJ_BRUSH;
      b->stock = true;
      b->colour = c;
      b->hollow = hollow;
      RegisterObject(b);
      return b;
    };
    auto pen = [](COLORREF c, int style) {
      auto* p = new PenObject;
      p->kind = OBJ_PEN;
      p->stock = true;
      p->colour = c;
      p->style = style;
      RegisterObject(p);
      return p;
    };
    stock[WHITE_BRUSH] = brush(0xFFFFFF, false);
    stock[LTGRAY_BRUSH] = brush(0xC0C0C0, false);
    stock[GRAY_BRUSH] = brush(0x808080, false);
    stock[DKGRAY_BRUSH] = brush(0x404040, false);
    stock[BLACK_BRUSH] = brush(0, false);
    stock[NULL_BRUSH] = brush(0, true);
    stock[WHITE_PEN] = pen(0xFFFFFF, PS_SOLID);
    stock[BLACK_PEN] = pen(0, PS_SOLID);
    stock[NULL_PEN] = pen(0, PS_NULL);
    // The 1x1 bitmap a memory context starts with (slot 9, not a public stock number).
    BitmapObject* one = NewBitmap(1, 1, 32, false);
    one->stock = true;
    RegisterObject(one);
    stock[9] = one;
  });
  if (which == SYSTEM_FONT) return DefaultFont();
  if (which < 0 || which > 9) return nullptr;
  return stock[which];
}

static BitmapObject* StockBitmap() { return static_cast<BitmapObject*>(GetStockObject(9)); }

// Tests for a context first, since both kinds sit in the same registry. It returns 0 for anything
// not live, so other functions here use it as handle check and type check in one.
int GetObjectType(HGDIOBJ obj) {
  if (IsLiveDC(reinterpret_cast<HDC>(obj)))
    return reinterpret_cast<HDC>(obj)->memory ? OBJ_MEMDC : OBJ_DC;
  if (!IsLiveObject(obj) || obj->magic != kObjectMagic) return 0;
  return obj->kind;
}

// An unknown style falls back to solid and the width is clamped, so width 0 gives a one-pixel pen.
// The top byte of the colour is dropped because pixel code works on 24 bits.
HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style != PS_SOLID && style != PS_DASH && style != PS_DOT && style != PS_NULL) style = PS_SOLID;
  auto* p = new PenObject;
  p->kind = OBJ_PEN;
  p->style = style;
  p->width = std::clamp(width, 1, 255);
  p->colour = colour & 0xFFFFFF;
  RegisterObject(p);
  return p;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* b = new BrushObject;
  b->kind = OBJ_BRUSH;
  b->colour = colour & 0xFFFFFF;
  RegisterObject(b);
  return b;
}

// Refuses stock objects, bitmaps owned by a surface, and anything still selected in a context, so
// a caller has to select something else first. The order at the end matters: unregister, mark
// dead, then free.
bool DeleteObject(HGDIOBJ obj) {
  if (!IsLiveObject(obj) || obj->magic != kObjectMagic) return false;
  if (obj->stock || obj->selections > 0) return false;
  if (obj->kind == OBJ_BITMAP && static_cast<BitmapObject*>(obj)->surfaceOwned) return false;
  Unregister(obj);
  obj->magic = kDeadMagic;
  delete obj;
  return true;
}

// The old count drops before the new one rises, so selecting the object that is already there
// leaves its count unchanged.
static void Swap(GdiObject*& slot, GdiObject* obj) {
  if (slot) slot->selections--;
  slot = obj;
  obj->selections++;
}

// Returns the object that was selected before, which the caller normally selects back before
// deleting its own. Null means refusal and leaves the context as it was.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
  if (!IsLiveDC(dc) || !IsLiveObject(obj) || obj->magic != kObjectMagic) return nullptr;
  GdiObject* old = nullptr;
  switch (obj->kind) {
    case OBJ_PEN: {
      old = dc->pen;
      // Swap takes a reference to a GdiObject pointer, which cannot bind to the typed field, so
      // the pointer goes through a local and is cast back. The cast is sound because kind was just
      // checked. Brushes and fonts work the same way.
      GdiObject* slot = dc->pen;
      Swap(slot, obj);
      dc->pen = static_cast<PenObject*>(slot);
      break;
    }
    case OBJ_BRUSH: {
      old = dc->brush;
      GdiObject* slot = dc->brush;
      Swap(slot, obj);
      dc->brush = static_cast<BrushObject*>(slot);
      break;
    }
    case OBJ_FONT: {
      old = dc->font;
      GdiObject* slot = dc->font;
      Swap(slot, obj);
      dc->font = static_cast<FontObject*>(slot);
      break;
    }
    case OBJ_BITMAP: {
      auto* bmp = static_cast<BitmapObject*>(obj);
      // A bitmap can only be selected into a memory context; a window context keeps the surface
      // bitmap it was created with, and surface bitmaps cannot be selected by hand.
      if (!dc->memory || bmp->surfaceOwned) return nullptr;
      if (bmp == dc->bitmap) return bmp;
      // An ordinary bitmap may be in one context at a time, tracked by selectedIn. The 1x1 stock
      // bitmap is exempt, because memory contexts share it as their initial bitmap.
      if (!bmp->stock && bmp->selectedIn && bmp->selectedIn != dc) return nullptr;
      old = dc->bitmap;
      if (dc->bitmap) {
        dc->bitmap->selections--;
        if (!dc->bitmap->stock) dc->bitmap->selectedIn = nullptr;
      }
      dc->bitmap = bmp;
      bmp->selections++;
      if (!bmp->stock) bmp->selectedIn = dc;
      break;
    }
    default: return nullptr;
  }
  return old;
}

HGDIOBJ GetCurrentObject(HDC dc, int kind) {
  if (!IsLiveDC(dc)) return nullptr;
  switch (kind) {
    case OBJ_PEN: return dc->pen;
    case OBJ_BRUSH: return dc->brush;
    case OBJ_FONT: return dc->font;
    case OBJ_BITMAP: return dc->bitmap;
    default: return nullptr;
  }
}

// The result is 32-bit whatever the context; dc is not looked at.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  BitmapObject* b = NewBitmap(width, height, 32, false);
  if (!b) return nullptr;
  RegisterObject(b);
  return b;
}

// The input is width * height values, top row first with no padding, red in the low byte. With
// null pixels the bitmap stays black.
HBITMAP CreateBitmap32(int width, int height, const uint32_t* pixels) {
  BitmapObject* b = NewBitmap(width, height, 32, false);
  if (!b) return nullptr;
  if (pixels)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) PixelViewPut(b->view, x, y, pixels[size_t(y) * width + x]);
  RegisterObject(b);
  return b;
}

// The row step and the bits pointer are the view's own, so for a bottom-up section they start at
// the top picture row, not at the start of the block.
bool GetBitmapInfo(HBITMAP bmp, BITMAP* out) {
  if (!out || GetObjectType(bmp) != OBJ_BITMAP) return false;
  auto* b = static_cast<BitmapObject*>(bmp);
  out->bmType = 0;
  out->bmWidth = b->view.width;
  out->bmHeight = b->view.height;
  out->bmWidthBytes = b->view.stride;
  out->bmPlanes = 1;
  out->bmBitsPixel = uint16_t(b->view.bpp);
  out->bmBits = b->view.bits;
  return true;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, uint32_t, void** bits) {
  // Cleared before any check, so a failed call leaves the caller with null and not an old pointer.
  if (bits) *bits = nullptr;
  if (!info) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int bpp = h.biBitCount;
  const bool indexed = bpp == 1 || bpp == 4 || bpp == 8;
  if (!indexed && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  // INT32_MIN has no positive counterpart, so it must be refused before std::abs is applied to the
  // height.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  // A colour count of 0 means a full palette, for example 16 entries at 4 bpp. A larger count than
  // the depth can index is refused below.
  const uint32_t entries = indexed ? (h.biClrUsed ? h.biClrUsed : 1u << bpp) : 0;
  if (indexed && entries > (1u << bpp)) return nullptr;
  // The green mask alone decides the layout: 0x07E0 covers six bits, which only 5-6-5 has. Any
  // other 16-bit section is treated as 5-5-5.
  bool rgb565 = bpp == 16 && h.biCompression == BI_BITFIELDS && info->bmiColors[1] == 0x07E0;
  BitmapObject* b = NewBitmap(h.biWidth, std::abs(h.biHeight), bpp, rgb565);
  if (!b) return nullptr;
  if (indexed) {
    // The palette stands where bmiColors begins and runs on past it in the caller's block.
    const auto* quads = reinterpret_cast<const uint8_t*>(info->bmiColors);
    b->palette.resize(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* q = quads + 4 * i;
      b->palette[i] = uint32_t(q[2]) | uint32_t(q[1]) << 8 | uint32_t(q[0]) << 16;
    }
    // Points into the palette vector, so it must be set after the resize and the vector must not
    // grow later.
    b->view.palette = b->palette.data();
    b->view.paletteSize = int32_t(entries);
  }
  // Bottom-up rows: the view walks them from the end of the block with a negative stride.
  if (h.biHeight > 0) {
    // With 3 rows of 12 bytes the view starts at byte 24 and steps by -12, so picture row 2 lands
    // at byte 0. The caller is still given the start of the block, where the bottom row lies.
    b->view.bits = b->store.data() + size_t(b->view.stride) * (b->view.height - 1);
    b->view.stride = -b->view.stride;
  }
  RegisterObject(b);
  if (bits) *bits = b->store.data();
  return b;
}

// ---- contexts ----

HDC CreateCompatibleDC(HDC) {
  auto* dc = new DeviceContext;
  dc->memory = true;
  dc->bitmap = StockBitmap();
  dc->bitmap->selections++;
  dc->pen = static_cast<PenObject*>(GetStockObject(BLACK_PEN));
  dc->pen->selections++;
  dc->brush = static_cast<BrushObject*>(GetStockObject(WHITE_BRUSH));
  dc->brush->selections++;
  dc->font = DefaultFont();
  dc->font->selections++;
  RegisterDC(dc);
  return dc;
}

// Gives back the counts taken at creation and by SelectObject. For a memory context the bitmap
// also becomes free to be selected elsewhere; for a window context this may be the last hold on an
// orphaned surface bitmap, which is then deleted here. Call it once per context, just before the
// context is freed.
static void ReleaseSelections(HDC dc) {
  if (dc->bitmap && dc->memory) {
    dc->bitmap->selections--;
    if (!dc->bitmap->stock) dc->bitmap->selectedIn = nullptr;
  } else if (dc->bitmap) {
    dc->bitmap->selections--;
    if (dc->bitmap->orphan && dc->bitmap->selections == 0) FreeSurfaceBitmap(dc->bitmap);
  }
  if (dc->pen) dc->pen->selections--;
  if (dc->brush) dc->brush->selections--;
  if (dc->font) dc->font->selections--;
}

// A window context is passed on to ReleaseDC, so either call ends it. ReleaseDC refuses memory
// contexts, so the two cannot call each other in a loop.
bool DeleteDC(HDC dc) {
  if (!IsLiveDC(dc)) return false;
  if (!dc->memory) return ReleaseDC(dc->window, dc) == 1;
  ReleaseSelections(dc);
  Unregister(dc);
  dc->magic = kDeadMagic;
  delete dc;
  return true;
}

int ReleaseDC(HWND, HDC dc) {
  if (!IsLiveDC(dc) || dc->memory) return 0;
  ReleaseSelections(dc);
  Unregister(dc);
  dc->magic = kDeadMagic;
  delete dc;
  return 1;
}

// The text and background setters return the previous value so that a caller can restore it;
// CLR_INVALID signals a bad context.
COLORREF SetTextColor(HDC dc, COLORREF c) {
  if (!IsLiveDC(dc)) return CLR_INVALID;
  COLORREF old = dc->text;
  dc->text = c & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC dc) { return IsLiveDC(dc) ? dc->text : CLR_INVALID; }
COLORREF SetBkColor(HDC dc, COLORREF c) {
  if (!IsLiveDC(dc)) return CLR_INVALID;
  COLORREF old = dc->bk;
  dc->bk = c & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC dc) { return IsLiveDC(dc) ? dc->bk : CLR_INVALID; }
// Returns the previous mode, or 0 when the context or the mode is not valid, in which case nothing
// changes.
int SetBkMode(HDC dc, int mode) {
  if (!IsLiveDC(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}
int GetBkMode(HDC dc) { return IsLiveDC(dc) ? dc->bkMode : 0; }

// Copies the view, not the pixels: writes through the result reach the bitmap, and the result must
// not outlive it. The drawing functions below use this as their context check.
bool GetDCPixels(HDC dc, PixelView* out) {
  if (!IsLiveDC(dc) || !dc->bitmap || !out) return false;
  *out = dc->bitmap->view;
  return true;
}

bool GetBitmapPixels(HBITMAP bmp, PixelView* out) {
  if (!out || GetObjectType(bmp) != OBJ_BITMAP) return false;
  *out = static_cast<BitmapObject*>(bmp)->view;
  return true;
}

// ---- pixels, fills, lines ----

COLORREF SetPixel(HDC dc, int x, int y, COLORREF c) {
  PixelView v;
  if (!GetDCPixels(dc, &v) || x < 0 || y < 0 || x >= v.width || y >= v.height) return CLR_INVALID;
  PixelViewPut(v, x, y, c & 0xFFFFFF);
  return PixelViewGet(v, x, y);
}

COLORREF GetPixel(HDC dc, int x, int y) {
  PixelView v;
  if (!GetDCPixels(dc, &v) || x < 0 || y < 0 || x >= v.width || y >= v.height) return CLR_INVALID;
  return PixelViewGet(v, x, y);
}

int FillRect(HDC dc, const RECT* r, HBRUSH brush) {
  PixelView v;
  if (!r || !GetDCPixels(dc, &v) || GetObjectType(brush) != OBJ_BRUSH) return 0;
  auto* b = static_cast<BrushObject*>(brush);
  // A hollow brush paints nothing but the call still counts as a success.
  if (!b->hollow) FillView(v, r->left, r->top, r->right, r->bottom, b->colour);
  return 1;
}

namespace {

// Pen stamping with a dash pattern that runs on along a polyline.
struct PenWalker {
  PixelView v;
  const PenObject* pen;
  // Counts stamps since the walker was made. One walker serves a whole polyline or rectangle, so
  // dashes carry on round the corners, while each LineTo starts the pattern afresh.
  int step = 0;

  // Advances the pattern on every call, drawn or not. Dashes are 18 on and 6 off, dots 3 on and 3
  // off.
  bool On() {
    int s = step++;
    if (pen->width > 1) return true;  // wide dashed pens draw solid, as on the phone
    switch (pen->style) {
      case PS_DASH: return s % 24 < 18;
      case PS_DOT: return s % 6 < 3;
      default: return true;
    }
  }
  void Stamp(int x, int y) {
    // Must come before the clip test, so that pixels outside the bitmap still use up their share
    // of the pattern.
    if (!On()) return;
    int w = pen->width;
    if (w == 1) {
      if (x >= 0 && y >= 0 && x < v.width && y < v.height) PixelViewPut(v, x, y, pen->colour);
      return;
    }
    // Centres a square on the point: width 3 at x = 10 covers 9 to 11, width 4 covers 8 to 11.
    // FillView does the clipping.
    int l = x - w / 2, t = y - w / 2;
    FillView(v, l, t, l + w, t + w, pen->colour);
  }
  // Bresenham from (x0, y0) up to but not including (x1, y1). Far-away end points are first
  // clipped to a box around the bitmap, so a line to (1e9, 1e9) costs no more than the bitmap.
  void Line(int x0, int y0, int x1, int y1) {
    constexpr int kFar = 1 << 16;
    if (std::abs(x0) > kFar || std::abs(y0) > kFar || std::abs(x1) > kFar || std::abs(y1) > kFar) {
      // The margin keeps lines whose centre runs just outside the bitmap but whose wide pen still
      // reaches into it.
      double m = pen->width + 2.0;
      double lo[2] = {-m, -m}, hi[2] = {v.width + m, v.height + m};
      double p0[2] = {double(x0), double(y0)}, d[2] = {double(x1) - x0, double(y1) - y0};
      // t0 and t1 bound the part of the line inside the box, as fractions of its length. Each axis
      // narrows the range, and if it ends up empty the line misses the box.
      double t0 = 0, t1 = 1;
      for (int a = 0; a < 2; ++a) {
        // A line parallel to this axis would divide by zero, so it is either outside the box
        // altogether or not limited by this axis.
        if (d[a] == 0) {
          if (p0[a] < lo[a] || p0[a] > hi[a]) return;
          continue;
        }
        double ta = (lo[a] - p0[a]) / d[a], tb = (hi[a] - p0[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
      }
      if (t0 > t1) return;
      int nx0 = int(p0[0] + d[0] * t0), ny0 = int(p0[1] + d[1] * t0);
      int nx1 = int(p0[0] + d[0] * t1), ny1 = int(p0[1] + d[1] * t1);
      // An unclipped end keeps its exact integer position; recomputing it through doubles and
      // truncating could move it by a pixel.
      bool endInside = t1 >= 1;
      x0 = nx0; y0 = ny0;
      if (!endInside) { x1 = nx1; y1 = ny1; }
    }
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // The error term drives both axes, and when both tests pass the step is diagonal. From (0, 0)
    // to (4, 2) dx = 4, dy = -2 and err = 2, giving the pixels (0, 0), (1, 1), (2, 1), (3, 2).
    int err = dx + dy;
    while (!(x0 == x1 && y0 == y1)) {
      Stamp(x0, y0);
      int e2 = 2 * err;
      if (e2 >= dy) { err += dy; x0 += sx; }
      if (e2 <= dx) { err += dx; y0 += sy; }
    }
  }
};

}  // namespace

bool MoveToEx(HDC dc, int x, int y, POINT* old) {
  if (!IsLiveDC(dc)) return false;
  if (old) *old = dc->pos;
  dc->pos = {x, y};
  return true;
}

// The position moves to the end point even with a null pen. The end pixel itself is not drawn, so
// a following LineTo starts on it without stamping it twice.
bool LineTo(HDC dc, int x, int y) {
  PixelView v;
  if (!GetDCPixels(dc, &v)) return false;
  if (dc->pen->style != PS_NULL) {
    PenWalker w{v, dc->pen};
    w.Line(dc->pos.x, dc->pos.y, x, y);
  }
  dc->pos = {x, y};
  return true;
}

// Neither reads nor moves the current position. A null pen succeeds without drawing.
bool Polyline(HDC dc, const POINT* pts, int count) {
  PixelView v;
  if (!pts || count < 2 || !GetDCPixels(dc, &v)) return false;
  if (dc->pen->style == PS_NULL) return true;
  PenWalker w{v, dc->pen};
  for (int i = 1; i < count; ++i) w.Line(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
  return true;
}

bool Rectangle(HDC dc, int left, int top, int right, int bottom) {
  PixelView v;
  if (!GetDCPixels(dc, &v)) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // The fill leaves out a one-pixel border, which belongs to the pen; with a null pen that border
  // stays untouched.
  if (!dc->brush->hollow) FillView(v, left + 1, top + 1, right - 1, bottom - 1, dc->brush->colour);
  if (dc->pen->style != PS_NULL && right - left >= 1 && bottom - top >= 1) {
    PenWalker w{v, dc->pen};
    // Right and bottom are exclusive, so the outline runs along right - 1 and bottom - 1. Each
    // side omits its end point and the next side starts there, which closes the outline.
    w.Line(left, top, right - 1, top);
    w.Line(right - 1, top, right - 1, bottom - 1);
    w.Line(right - 1, bottom - 1, left, bottom - 1);
    w.Line(left, bottom - 1, left, top);
  }
  return true;
}

bool DrawFocusRect(HDC dc, const RECT* r) {
  PixelView v;
  if (!r || !GetDCPixels(dc, &v)) return false;
  auto flip = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return;
    // Inverts every other pixel in a checkerboard fixed to bitmap coordinates. On a 32-bit bitmap
    // a second call with the same rectangle therefore restores the picture.
    if (((x + y) & 1) == 0) PixelViewPut(v, x, y, PixelViewGet(v, x, y) ^ 0xFFFFFF);
  };
  int l = r->left, t = r->top, rr = r->right - 1, b = r->bottom - 1;
  if (rr < l || b < t) return true;
  // The loop is cut to one pixel beyond the bitmap on either side, so a huge rectangle costs
  // little; flip rejects the extra positions.
  for (int x = std::max(l, -1); x <= std::min(rr, v.width); ++x) {
    flip(x, t);
    // In a one-row rectangle top and bottom coincide, and a second flip would undo the first. The
    // column test below guards one-column rectangles likewise.
    if (b != t) flip(x, b);
  }
  // Starts below the top row and stops above the bottom one, because the corners have already been
  // flipped.
  for (int y = std::max(t + 1, -1); y <= std::min(b - 1, v.height); ++y) {
    flip(l, y);
    if (rr != l) flip(rr, y);
  }
  return true;
}

// ---- blits ----

namespace {

// The complements and the SRCINVERT result are masked to 24 bits to keep the top byte clear.
// Unknown codes act as a plain copy.
uint32_t ApplyRop(uint32_t rop, uint32_t src, uint32_t dst, uint32_t pat) {
  switch (rop) {
    case SRCCOPY: return src;
    case SRCINVERT: return (src ^ dst) & 0xFFFFFF;
    case SRCAND: return src & dst;
    case SRCPAINT: return src | dst;
    case NOTSRCCOPY: return ~src & 0xFFFFFF;
    case PATCOPY: return pat;
    case BLACKNESS: return 0;
    case WHITENESS: return 0xFFFFFF;
    case DSTINVERT: return ~dst & 0xFFFFFF;
    default: return src;
  }
}

// Unknown codes count as needing a source, in step with the default case of ApplyRop, which
// returns it. A new source-free code has to be added in both places.
bool RopNeedsSource(uint32_t rop) {
  return rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT;
}

// A private copy of a source rectangle (clamped reads mark pixels outside as absent).
struct SourceCopy {
  int x0, y0, w, h;
  std::vector<uint32_t> px;
  std::vector<uint8_t> present;
  // Reads the whole rectangle before anything is written, which is what makes overlapping blits
  // come out right. Pixels outside the view keep present = 0, and Blit leaves their destinations
  // unchanged.
  void Take(const PixelView& v, int sx, int sy, int sw, int sh) {
    x0 = sx; y0 = sy; w = sw; h = sh;
    px.assign(size_t(w) * h, 0);
    present.assign(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y) {
      int yy = sy + y;
      if (yy < 0 || yy >= v.height) continue;
      for (int x = 0; x < w; ++x) {
        int xx = sx + x;
        if (xx < 0 || xx >= v.width) continue;
        px[size_t(y) * w + x] = PixelViewGet(v, xx, yy);
        present[size_t(y) * w + x] = 1;
      }
    }
  }
};

// Shared by the four public blits. It clips the destination, then takes one of three routes:
// moving 32-bit rows directly, going through a SourceCopy for scaling, keys or other depths, or a
// loop with no source.
bool Blit(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
          uint32_t rop, bool keyed, COLORREF key) {
  PixelView dv;
  if (!GetDCPixels(dst, &dv)) return false;
  // A zero extent is an empty blit and succeeds; negative extents are refused, as mirroring is not
  // done here.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return w == 0 || h == 0 || sw == 0 || sh == 0;
  // Only the part of the destination inside the bitmap is visited.
  int cl = std::max(x, 0), ct = std::max(y, 0);
  // The sum is taken in 64 bits, since x + w can exceed the int range before it is clipped to the
  // bitmap.
  int cr = std::min<long long>(int64_t(x) + w, dv.width), cb = std::min<long long>(int64_t(y) + h, dv.height);
  if (cl >= cr || ct >= cb) return true;
  uint32_t pat = dst->brush->colour;
  bool needSrc = RopNeedsSource(rop) || keyed;
  SourceCopy copy;
  if (needSrc) {
    PixelView sv;
    if (!GetDCPixels(src, &sv)) return false;
    if (rop == SRCCOPY && !keyed && sw == w && sh == h && sv.bpp == 32 && dv.bpp == 32) {
      // Plain copy of 32-bit rows (the back buffer to the screen): clipped on both sides, rows
      // moved in the order that keeps an overlapping copy within one bitmap right.
      int l = std::max(cl, x - sx), t = std::max(ct, y - sy);
      // Source edges expressed in destination coordinates: with x = 50, sx = 10 and a source 100
      // wide, column 140 is the first without a source pixel.
      int r = std::min(cr, x - sx + sv.width), b = std::min(cb, y - sy + sv.height);
      if (l >= r || t >= b) return true;
      // When the picture moves down within one bitmap, the bottom rows go first; otherwise a row
      // would be overwritten before it was read. Overlap within a row is handled by memmove.
      bool upward = dv.bits == sv.bits && y > sy;
      for (int i = 0; i < b - t; ++i) {
        int dy = upward ? b - 1 - i : t + i;
        auto* drow = reinterpret_cast<uint32_t*>(dv.bits + ptrdiff_t(dy) * dv.stride) + l;
        auto* srow = reinterpret_cast<const uint32_t*>(sv.bits + ptrdiff_t(dy - y + sy) * sv.stride) + (l - x + sx);
        std::memmove(drow, srow, size_t(r - l) * 4);
      }
      return true;
    }
    // Only the source rows and columns that map into the visible destination are copied.
    auto mapx = [&](int dx) { return int((2LL * (dx - x) + 1) * sw / (2LL * w)); };
    auto mapy = [&](int dy) { return int((2LL * (dy - y) + 1) * sh / (2LL * h)); };
    int fx = mapx(cl), lx = mapx(cr - 1), fy = mapy(ct), ly = mapy(cb - 1);
    copy.Take(sv, sx + fx, sy + fy, lx - fx + 1, ly - fy + 1);
    key &= 0xFFFFFF;
    for (int dy = ct; dy < cb; ++dy) {
      int ry = mapy(dy) - fy;
      for (int dx = cl; dx < cr; ++dx) {
        // The copy starts at source offset (fx, fy), so those are subtracted from the mapped
        // position.
        size_t i = size_t(ry) * copy.w + (mapx(dx) - fx);
        if (!copy.present[i]) continue;
        uint32_t s = copy.px[i];
        if (keyed) {
          // The key is compared with the source colour before scaling is visible to it, and
          // matching pixels leave the destination as it was.
          if (s != key) PixelViewPut(dv, dx, dy, s);
          continue;
        }
        // SRCCOPY ignores the destination, so the read is skipped.
        uint32_t d = rop == SRCCOPY ? 0 : PixelViewGet(dv, dx, dy);
        PixelViewPut(dv, dx, dy, ApplyRop(rop, s, d, pat));
      }
    }
    return true;
  }
  for (int dy = ct; dy < cb; ++dy)
    for (int dx = cl; dx < cr; ++dx)
      PixelViewPut(dv, dx, dy, ApplyRop(rop, 0, PixelViewGet(dv, dx, dy), pat));
  return true;
}

}  // namespace

bool BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop) {
  return Blit(dst, x, y, w, h, src, sx, sy, w, h, rop, false, 0);
}

bool StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop) {
  return Blit(dst, x, y, w, h, src, sx, sy, sw, sh, rop, false, 0);
}

bool TransparentBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                    COLORREF key) {
  return Blit(dst, x, y, w, h, src, sx, sy, sw, sh, SRCCOPY, true, key);
}

bool PatBlt(HDC dst, int x, int y, int w, int h, uint32_t rop) {
  // Codes that use a source are refused here, which is why Blit can be given a null source
  // context.
  if (RopNeedsSource(rop)) return false;
  return Blit(dst, x, y, w, h, nullptr, 0, 0, w, h, rop, false, 0);
}

// ---- rectangles ----

bool SetRect(RECT* r, int l, int t, int rr, int b) {
  if (!r) return false;
  *r = {l, t, rr, b};
  return true;
}
// A null rectangle counts as empty, and so does one with reversed edges.
bool IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
bool OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return false;
  r->left += dx; r->right += dx; r->top += dy; r->bottom += dy;
  return true;
}
// Moves each edge outward, so the width grows by 2 * dx; negative values shrink the rectangle and
// may leave it reversed, which IsRectEmpty reports as empty.
bool InflateRect(RECT* r, int dx, int dy) {
  if (!r) return false;
  r->left -= dx; r->right += dx; r->top -= dy; r->bottom += dy;
  return true;
}
bool IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return false;
  // Built in a local first, so out may be the same rectangle as a or b. Rectangles that only touch
  // give an empty result: zeros and false.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = {0, 0, 0, 0};
    return false;
  }
  *out = r;
  return true;
}
// Left and top are inside, right and bottom are not, so a point on the shared edge of two
// adjoining rectangles belongs to just one.
bool PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

// Answers for the screen whatever context is passed, even a memory one. Unknown indexes return 0.
int GetDeviceCaps(HDC, int index) {
  SIZE s = ScreenGetSize();
  switch (index) {
    case HORZRES: return s.cx;
    case VERTRES: return s.cy;
    case BITSPIXEL: return 32;
    case LOGPIXELSX:
    case LOGPIXELSY: return ScreenGetDpi();
    default: return 0;
  }
}

int GetSystemMetrics(int index) {
  SIZE s = ScreenGetSize();
  switch (index) {
    case SM_CXSCREEN: return s.cx;
    case SM_CYSCREEN: return s.cy;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 7;  // the phone's thin scroll bars
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    default: return 0;
  }
}

COLORREF GetSysColor(int index) {
  switch (index) {
    case 5: return RGB(255, 255, 255);  // COLOR_WINDOW
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    default: return RGB(0, 0, 0);  // COLOR_WINDOWTEXT and the rest
  }
}

}  // namespace plat
