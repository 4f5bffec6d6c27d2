// The screen back buffer: one off-screen bitmap, 200 pixels taller than the screen, into which
// all page drawing goes before one copy to the main window.
#pragma once

#include <cstdint>

#include "plat/gdi.h"

// Extra rows below the screen, for content that scrolls in.
constexpr int32_t kZddBackBufferExtraRows = 200;

struct zdd_BackBuffer {
  plat::HDC dc;
  plat::RECT rect;            // 0, 0, screen width, screen height + 200
  plat::HBITMAP bitmap;
  plat::HGDIOBJ previous;     // the bitmap the context had before
};

// Once only; later calls keep the first buffer. Nothing is made when the window has no context.
void zdd_BackBufferCreate(plat::HWND window);
plat::HDC zdd_BackBufferGetDC();
const zdd_BackBuffer* zdd_BackBufferGet();
void zdd_BackBufferFill(plat::COLORREF colour);
void zdd_BackBufferDestroy();

// White (0xFFFFFF) and black (0) use the stock brushes; any other colour a solid brush made
// and deleted here.
void zdd_FillRectColour(plat::HDC dc, const plat::RECT* rect, plat::COLORREF colour);
// A memory context with a new bitmap of the rectangle's size selected (the previous bitmap in
// *previous), filled with the colour. Null when either cannot be made.
plat::HDC zdd_CreateMemoryContext(plat::HDC screen, const plat::RECT* rect, plat::COLORREF colour,
                                  plat::HGDIOBJ* previous);
