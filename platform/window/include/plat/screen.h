// The phone's one screen: its size and resolution, the window surfaces composed on it, and its
// output (PNG files; the live SDL view is in plat/sdlview.h).
//
// The screen is a desktop bitmap (what the screen context draws into) under any number of
// window surfaces. A surface is the pixel store of one window, placed at a screen rectangle with
// a z-order value; composing paints the desktop, then every visible surface in ascending z
// (equal z: creation order), so the one on top is seen. The window module hangs a surface on each
// window record (InstallWindowDrawing) and tells GetDC how to find it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/gdi.h"

namespace plat {

// Bounds for KIVO_SCREEN and KIVO_DPI: a configuration typo must not ask for a giant desktop.
constexpr int32_t kMinScreenEdge = 16;
constexpr int32_t kMaxScreenEdge = 4096;
constexpr int32_t kMinDpi = 48;
constexpr int32_t kMaxDpi = 600;
constexpr int32_t kDefaultScreenWidth = 240;
constexpr int32_t kDefaultScreenHeight = 320;
constexpr int32_t kDefaultDpi = 96;

// Size and dots per inch, read once from KIVO_SCREEN ("WxH") and KIVO_DPI; values outside the
// bounds above fall back to the defaults.
SIZE ScreenGetSize();
int32_t ScreenGetDpi();
// Tests change the geometry; the desktop is recreated (white) at the new size.
void ScreenConfigure(int32_t width, int32_t height, int32_t dpi);

struct Surface;
Surface* SurfaceCreate(const RECT& screenRect, int32_t z);
void SurfaceDestroy(Surface* s);
// Moving or resizing keeps the pixels that still fit; new area is white.
void SurfaceMove(Surface* s, const RECT& screenRect);
void SurfaceShow(Surface* s, bool visible);
void SurfaceSetZ(Surface* s, int32_t z);
// Limits where the surface shows on the screen (screen coordinates); none: the whole screen.
void SurfaceSetClip(Surface* s, const RECT* clip);
RECT SurfaceGetRect(const Surface* s);
// A window context on the surface: (0, 0) is the surface's top left. Release with ReleaseDC.
HDC SurfaceGetDC(Surface* s);

using WindowSurfaceResolver = Surface* (*)(HWND window);
void SetWindowSurfaceResolver(WindowSurfaceResolver resolver);
// Marks a surface as a window's, so that composing first brings it up to date with the
// window's place, visibility and stacking.
void SurfaceAttachWindow(Surface* s, HWND window);
// Hangs surfaces on the window records and installs the window module's paint hooks; done
// once, before the first drawing call (a static initialiser of the screen calls it).
void InstallWindowDrawing();
void SyncWindowSurface(HWND window);

// The composed screen, row by row, COLORREF order.
void ScreenCompose(std::vector<uint32_t>* pixels, SIZE* size);
// Writes the composed screen (or a context's bitmap) as an 8-bit RGB PNG. 0 or a negative status.
int32_t ScreenWritePng(const std::string& hostPath);
int32_t WritePng(const std::string& hostPath, const uint32_t* pixels, int32_t width,
                 int32_t height);
int32_t DCWritePng(HDC dc, const std::string& hostPath);

constexpr int32_t kScreenErrWrite = -0x0F0101;  // the PNG file could not be written
constexpr int32_t kScreenErrArgument = -0x0F0102;

}  // namespace plat
