// The graphics room holds drawing, fonts, and the imaging service with its image decoders.
//
// Device contexts, bitmaps, pens, brushes and the software rasteriser.
//
// Every drawing surface is a bitmap of 32-bit pixels in COLORREF order (0x00BBGGRR); DIB
// sections may also be 16-bit RGB565 or 24-bit, as their callers ask. A device context holds the selected bitmap,
// pen, brush and font, the text and background colours and the current position; memory
// contexts start with a 1x1 stock bitmap selected, as the phone's platform does. Window
// contexts draw into the window's surface (plat/screen.h), the screen context into the desktop.
// Coordinates are clipped to the selected bitmap; nothing outside it is ever touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/types.h"

namespace plat {

struct GdiObject;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HBRUSH = GdiObject*;
using HPEN = GdiObject*;
using HFONT = GdiObject*;

struct DeviceContext;
using HDC = DeviceContext*;

// Colour word: red in the low byte, then green, then blue; the top byte (the palette-relative
// flag 0x02 of the page colours) is ignored when drawing.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}
constexpr uint8_t GetRValue(COLORREF c) { return uint8_t(c); }
constexpr uint8_t GetGValue(COLORREF c) { return uint8_t(c >> 8); }
constexpr uint8_t GetBValue(COLORREF c) { return uint8_t(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

using POINT = Point;
using RECT = Rect;
struct SIZE { int32_t cx, cy; };

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
HGDIOBJ GetStockObject(int which);

// Object kinds reported by GetObjectType.
constexpr int OBJ_PEN = 1;
constexpr int OBJ_BRUSH = 2;
constexpr int OBJ_DC = 3;
constexpr int OBJ_FONT = 6;
constexpr int OBJ_BITMAP = 7;
constexpr int OBJ_MEMDC = 10;
int GetObjectType(HGDIOBJ obj);

// Pens.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
// Deletes a pen, brush, bitmap or font. Stock objects and objects still selected into a
// context are not deleted (false), as on the phone.
bool DeleteObject(HGDIOBJ obj);
// Selects a pen, brush, bitmap or font and returns the one it replaces; null for a wrong kind
// or a bitmap already selected into another context.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
HGDIOBJ GetCurrentObject(HDC dc, int kind);

// Bitmaps.
struct BITMAP {
  int32_t bmType, bmWidth, bmHeight, bmWidthBytes;
  uint16_t bmPlanes, bmBitsPixel;
  void* bmBits;
};
// Largest bitmap edge the rasteriser accepts; bigger requests fail (keeps a page's sizes from
// asking for gigabytes).
constexpr int32_t kMaxBitmapEdge = 8192;
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateBitmap32(int width, int height, const uint32_t* pixels /* 0x00BBGGRR (COLORREF order) or null */);
bool GetBitmapInfo(HBITMAP bmp, BITMAP* out);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth, biHeight;  // negative height: top-down rows
  uint16_t biPlanes, biBitCount;
  uint32_t biCompression, biSizeImage;
  int32_t biXPelsPerMeter, biYPelsPerMeter;
  uint32_t biClrUsed, biClrImportant;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  uint32_t bmiColors[3];  // with BI_BITFIELDS: red, green, blue masks
};
constexpr uint32_t DIB_RGB_COLORS = 0;
// 32-bit, 24-bit or 16-bit (RGB565 with BI_BITFIELDS, else 555) pixels in memory the caller may
// write through *bits. Rows are padded to 4 bytes. 8, 4 and 1 bits are palette indices: the
// palette follows the header in place of bmiColors (the caller's block holds biClrUsed entries,
// or 2^bits when biClrUsed is 0; at most 2^bits), each {blue, green, red, reserved}; a pixel
// drawn into such a section takes the nearest palette entry.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits);

// Device contexts.
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);
HDC GetDC(HWND window);  // null: the screen
int ReleaseDC(HWND window, HDC dc);

COLORREF SetTextColor(HDC dc, COLORREF c);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF c);
COLORREF GetBkColor(HDC dc);
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// Pixels, fills and lines.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF c);
COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the bitmap
int FillRect(HDC dc, const RECT* r, HBRUSH brush);
// Pen outline and brush interior, right and bottom excluded.
bool Rectangle(HDC dc, int left, int top, int right, int bottom);
bool MoveToEx(HDC dc, int x, int y, POINT* old);
// Draws from the current position up to but not including (x, y), then moves there.
bool LineTo(HDC dc, int x, int y);
bool Polyline(HDC dc, const POINT* pts, int count);
// Dotted frame that inverts every other pixel: drawing it twice restores the picture.
bool DrawFocusRect(HDC dc, const RECT* r);

// Blits.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;
constexpr uint32_t DSTINVERT = 0x00550009;
bool BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, uint32_t rop);
// Nearest-pixel scaling (pixel centres), so a stretch is repeatable to the pixel.
bool StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                uint32_t rop);
// Stretching copy that leaves the destination where the source has the key colour.
bool TransparentBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                    COLORREF key);
bool PatBlt(HDC dst, int x, int y, int w, int h, uint32_t rop);

// Rectangle helpers.
bool SetRect(RECT* r, int l, int t, int rr, int b);
bool IsRectEmpty(const RECT* r);
bool OffsetRect(RECT* r, int dx, int dy);
bool InflateRect(RECT* r, int dx, int dy);
bool IntersectRect(RECT* out, const RECT* a, const RECT* b);
bool PtInRect(const RECT* r, POINT p);

// Device capabilities and system metrics.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
int GetDeviceCaps(HDC dc, int index);
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
int GetSystemMetrics(int index);

// System colours: the window's background and text, and a selection's background and text
// (the same the lists and menus of the platform draw their selections in).
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
// COLOR_WINDOW (5) is in plat/window.h; an unknown index gives black.
COLORREF GetSysColor(int index);

// Raw access for the stand-in's own services (imaging, fonts, PNG output, tests): the bitmap
// selected into a context, described as rows of pixels.
struct PixelView {
  uint8_t* bits = nullptr;
  int32_t width = 0, height = 0;
  int32_t stride = 0;  // bytes from one row to the next
  int32_t bpp = 32;    // 32 (0x00BBGGRR, COLORREF order), 24 (B, G, R), 16 (RGB565 or 555),
                       // or 8, 4, 1: indices into the palette, the leftmost pixel in the high bits
  bool rgb565 = true;
  const uint32_t* palette = nullptr;  // COLORREF entries of an indexed view
  int32_t paletteSize = 0;            // an index past it reads as black
};
bool GetDCPixels(HDC dc, PixelView* out);
bool GetBitmapPixels(HBITMAP bmp, PixelView* out);
uint32_t PixelViewGet(const PixelView& v, int x, int y);             // COLORREF order, 0x00BBGGRR
void PixelViewPut(const PixelView& v, int x, int y, uint32_t rgb);  // COLORREF order, 0x00BBGGRR

}  // namespace plat
