/*
 * Keeps a single memory bitmap, as large as the screen plus some extra rows, for painting off
 * screen, and supplies the solid fills and memory contexts that drawing code builds on. Creation
 * fills the buffer white; the accessors answer null before it and again after destruction. UI
 * thread only, as nothing here locks.
 */
#include "zdd_backbuffer.h"

#include <new>

using namespace plat;

namespace {

zdd_BackBuffer* gBackBuffer = nullptr;  // UI thread only

}  // namespace

void zdd_FillRectColour(HDC dc, const RECT* rect, COLORREF colour) {
  if (!dc || !rect) return;
  if (colour == 0xFFFFFF) {
    FillRect(dc, rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  } else if (colour == 0) {
    FillRect(dc, rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  } else {
    // Only this brush is deleted; the two stock brushes belong to the system.
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, rect, brush);
    DeleteObject(brush);
  }
}

// The bitmap has its origin at 0,0: a rect of 10,20,110,70 gives 100 by 50 pixels. The caller
// needs *previous to deselect the bitmap before deleting it.
HDC zdd_CreateMemoryContext(HDC screen, const RECT* rect, COLORREF colour, HGDIOBJ* previous) {
  if (previous) *previous = nullptr;
  if (!rect) return nullptr;
  HDC dc = CreateCompatibleDC(screen);
  if (!dc) return nullptr;
  HBITMAP bmp = CreateCompatibleBitmap(screen, rect->right - rect->left, rect->bottom - rect->top);
  if (!bmp) {
    DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ old = SelectObject(dc, bmp);
  if (previous) *previous = old;
  RECT fill{0, 0, rect->right - rect->left, rect->bottom - rect->top};
  zdd_FillRectColour(dc, &fill, colour);
  return dc;
}

void zdd_BackBufferCreate(HWND window) {
  if (gBackBuffer) return;
  HDC screen = GetDC(window);
  if (!screen) return;
  auto* bb = new (std::nothrow) zdd_BackBuffer{};
  if (bb) {
    bb->rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) + kZddBackBufferExtraRows};
    bb->dc = CreateCompatibleDC(screen);
    bb->bitmap = CreateCompatibleBitmap(screen, bb->rect.right, bb->rect.bottom);
    if (bb->dc && bb->bitmap) {
      bb->previous = SelectObject(bb->dc, bb->bitmap);
      zdd_FillRectColour(bb->dc, &bb->rect, 0xFFFFFF);
      // Published only once complete, so after a failure a later call can try again.
      gBackBuffer = bb;
    } else {
      if (bb->bitmap) DeleteObject(bb->bitmap);
      if (bb->dc) DeleteDC(bb->dc);
      delete bb;
    }
  }
  ReleaseDC(window, screen);
}

HDC zdd_BackBufferGetDC() { return gBackBuffer ? gBackBuffer->dc : nullptr; }

const zdd_BackBuffer* zdd_BackBufferGet() { return gBackBuffer; }

void zdd_BackBufferFill(COLORREF colour) {
  if (gBackBuffer) zdd_FillRectColour(gBackBuffer->dc, &gBackBuffer->rect, colour);
}

void zdd_BackBufferDestroy() {
  if (!gBackBuffer) return;
  // A bitmap still selected into a context cannot be deleted, so the old one goes back first.
  SelectObject(gBackBuffer->dc, gBackBuffer->previous);
  DeleteObject(gBackBuffer->bitmap);
  DeleteDC(gBackBuffer->dc);
  delete gBackBuffer;
  gBackBuffer = nullptr;
}
