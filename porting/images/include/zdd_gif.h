// Animated GIF images: our own decoder (block walk, LZW decompressor, frame rendering into
// RGB565 with transparency resolved) and the two windows that play one: the container
// "GIFWND" that the image control places at the item's rectangle, and the player "zGIF" inside
// it that shows the frames one after the other on a window timer.
#pragma once

#include <cstdint>

#include "plat/gdi.h"
#include "plat/window.h"

// Bounds on what a GIF may ask of us (outside input).
// The canvas, grown by every frame's left + width and top + height, never passes the largest
// image the imaging service accepts either.
constexpr int32_t kGifMaxCanvasEdge = 4096;
// All frames together: 16 Mi pixels (32 MiB of RGB565), so a small file that declares many big
// frames cannot make us allocate gigabytes.
constexpr int64_t kGifMaxTotalPixels = int64_t(1) << 24;
// Frames kept; more are dropped (the walk ends there).
constexpr int32_t kGifMaxFrames = 2048;
// A whole file read into memory for the animation test or the player.
constexpr int64_t kGifMaxFileBytes = int64_t(16) << 20;
// LZW: the code table of 12-bit codes and the longest string it can hold.
constexpr int32_t kGifLzwTableSize = 4096;

// Player window messages.
constexpr uint32_t kGifMsgStart = 2023;
constexpr uint32_t kGifMsgRestart = 1227;
constexpr uint32_t kGifMsgStop = 1226;
// Delays below this are raised to kGifSlowDelayMs.
constexpr int32_t kGifMinDelayMs = 60;
constexpr int32_t kGifSlowDelayMs = 100;

inline constexpr char16_t kGifContainerClass[] = u"GIFWND";
inline constexpr char16_t kGifPlayerClass[] = u"zGIF";

struct GifPaletteEntry {
  uint8_t blue, green, red, reserved;
};

struct GifFrame {
  int32_t width, height;
  int32_t colourBits;  // 1-8
  // 8-bit indices (width x height) while decoding; the RGB565 image (rows padded to 4 bytes)
  // once rendered.
  uint8_t* pixels;
  GifPaletteEntry* palette;  // 2^colourBits entries; freed after rendering
  int32_t transparentIndex;  // -1 when none
  int32_t disposal;          // 0-7: 2 restore to background, 3 restore to previous
  int32_t left, top;
  int32_t delayMs;
  int32_t transparency;  // the graphic control extension's flag bit 0
  plat::BITMAPINFO header;
  int32_t rendered;  // 1 once pixels hold the RGB565 image
};

struct GifImage {
  int32_t canvasWidth, canvasHeight;
  GifFrame** frames;
  int32_t frameCount;
  int32_t frameCapacity;
  int64_t totalPixels;
};

struct GifPlayer {
  GifImage* gif;
  int32_t currentFrame;
  plat::HDC canvasDC;
  plat::HBITMAP canvas;
  plat::HGDIOBJ canvasPrevious;
  uint16_t* canvasBits;
  int32_t maxWidth, maxHeight;
};

// 1 when the data (or, with a null buffer, the whole file) is a GIF with at least two images
// before its trailer; else 0.
int32_t IsAnimatedGIF(const uint8_t* buffer, uint32_t length, const char16_t* fileName);

// Decodes into gif (zero-filled by the caller); the frame count (0: not a GIF).
int32_t Gif_Parse(GifImage* gif, const uint8_t* data, uint32_t length);
// Bits consumed, 0 on failure. `data` holds `length` bytes followed by 4 spare zero bytes.
int32_t Gif_LzwDecode(const uint8_t* data, uint32_t length, uint8_t* out, int32_t minCodeSize,
                      int32_t stride, int32_t width, int32_t height, int32_t interlaced);
// 1 when every frame was rendered; 0 frees the images made so far.
int32_t Gif_RenderAllFrames(GifImage* gif);
// The RGB565 pixel that lies beneath a transparent pixel of frame n at canvas point (x, y).
uint16_t Gif_BackdropPixel(const GifImage* gif, int32_t n, int32_t x, int32_t y);
// Frame's rendered pixel at a canvas point inside its rectangle.
uint16_t Gif_FramePixel(const GifFrame* frame, int32_t x, int32_t y);
// Frees every frame and the array; the record itself stays the caller's.
void Gif_Free(GifImage* gif);
// The module's background colour (palette order {blue, green, red}); white on every container.
void Gif_SetBackground(GifPaletteEntry colour);

plat::HWND GifCtrl_CreateWindow(plat::HWND parent, int32_t left, int32_t top, int32_t right,
                                int32_t bottom, void* instance);
int32_t GifCtrl_LoadFile(plat::HWND container, const char16_t* fileName, int32_t width, int32_t height);
int32_t GifCtrl_LoadBuffer(plat::HWND container, const uint8_t* buffer, uint32_t length, int32_t width,
                           int32_t height);
plat::HWND GifCtrl_CreatePlayer(plat::HWND container, int32_t width, int32_t height, const uint8_t* buffer,
                                uint32_t length);
plat::HWND GifCtrl_CreatePlayerWindow(GifPlayer* player, plat::HWND parent, uintptr_t menu, GifImage* gif,
                                      uint32_t style, const char16_t* className);
int32_t GifCtrl_ReadFile(const char16_t* fileName, uint8_t** buffer, uint32_t* length);
plat::LRESULT GifCtrl_WndProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// The player that a container holds (its user data), or null.
GifPlayer* GifCtrl_GetPlayer(plat::HWND container);
// Size at which a canvas is shown inside the limits: its own, or scaled down by the smaller
// ratio. Zero sizes give 0 x 0.
plat::SIZE GifCtrl_FitSize(int32_t canvasWidth, int32_t canvasHeight, int32_t maxWidth, int32_t maxHeight);
