// The drawing objects behind the handles of plat/gdi.h, shared by the rasteriser, the fonts,
// the screen and the imaging service of the stand-in. Not for use outside platform/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "plat/gdi.h"

namespace plat {

struct Surface;
struct FontFace;

namespace gdi {

constexpr uint32_t kObjectMagic = 0x4B474449;  // "KGDI"
constexpr uint32_t kDcMagic = 0x4B474443;      // "KGDC"
constexpr uint32_t kDeadMagic = 0xDEADDEAD;

}  // namespace gdi

struct GdiObject {
  uint32_t magic = gdi::kObjectMagic;
  int kind = 0;  // OBJ_PEN, OBJ_BRUSH, OBJ_BITMAP, OBJ_FONT
  bool stock = false;
  // Contexts it is selected into; the stock objects are selected by every UI thread at once.
  std::atomic<int> selections{0};
  virtual ~GdiObject() = default;
};

struct PenObject : GdiObject {
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
};

struct BrushObject : GdiObject {
  bool hollow = false;
  COLORREF colour = 0;
};

struct BitmapObject : GdiObject {
  PixelView view;
  std::vector<uint8_t> store;
  std::vector<uint32_t> palette;  // COLORREF entries of an indexed bitmap
  HDC selectedIn = nullptr;
  bool surfaceOwned = false;  // a window surface's or the desktop's pixels: never selectable
  bool orphan = false;        // surface gone or resized while a context still drew into it
};

struct FontObject : GdiObject {
  std::shared_ptr<FontFace> face;
  int32_t requestedHeight = 0;
  int32_t weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  uint8_t charSet = 0, pitchAndFamily = 0;
  char16_t faceName[32] = {};
};

struct DeviceContext {
  uint32_t magic = gdi::kDcMagic;
  bool memory = false;
  HWND window = nullptr;          // window contexts
  Surface* surface = nullptr;     // window and screen contexts
  BitmapObject* bitmap = nullptr; // what is drawn into
  PenObject* pen = nullptr;
  BrushObject* brush = nullptr;
  FontObject* font = nullptr;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT pos{0, 0};
};

namespace gdi {

bool IsLiveObject(const void* p);
bool IsLiveDC(HDC dc);
void RegisterObject(GdiObject* o);
BitmapObject* NewBitmap(int32_t width, int32_t height, int32_t bpp, bool rgb565);
// A context drawing into a bitmap that it does not own (window surfaces, the desktop).
HDC NewSurfaceDC(BitmapObject* target, Surface* surface, HWND window);
// Frees a surface's pixels now, or when the last context on them is released.
void FreeSurfaceBitmap(BitmapObject* bmp);
void FillView(const PixelView& v, int l, int t, int r, int b, uint32_t rgb);
// Alpha-blends 0xAABBGGRR (COLORREF order plus alpha) onto a pixel (imaging service, font rendering).
void BlendPixel(const PixelView& v, int x, int y, uint32_t rgb, uint32_t alpha);
FontObject* DefaultFont();

}  // namespace gdi
}  // namespace plat
