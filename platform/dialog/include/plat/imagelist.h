// Image lists: numbered pictures of one size (a list view's row icons).
//
// Every picture added is scaled to the list's size (nearest pixel, as StretchBlt does) and
// copied in, so the caller keeps and deletes its own bitmap. A mask marks the pixels that are
// not drawn: with ILC_MASK, the mask bitmap's non-black pixels (ImageList_Add) or the pixels of
// the key colour (ImageList_AddMasked) stay transparent. A handle that is not a live list is
// refused everywhere (-1, false or 0).
#pragma once

#include <cstdint>

#include "plat/gdi.h"

namespace plat {

struct ImageListRecord;
using HIMAGELIST = ImageListRecord*;

constexpr std::uint32_t ILC_MASK = 0x0001;
constexpr std::uint32_t ILC_COLOR = 0x0000;
constexpr std::uint32_t ILC_COLOR32 = 0x0020;
constexpr std::uint32_t ILD_NORMAL = 0x0000;
constexpr std::uint32_t ILD_TRANSPARENT = 0x0001;

// Bounds: the picture size and the number of pictures one list holds.
constexpr int kImageListMaxEdge = 256;
constexpr int kImageListMaxImages = 4096;

// cx and cy 1..kImageListMaxEdge; initial and grow are room hints (>= 0). Null when refused.
HIMAGELIST ImageList_Create(int cx, int cy, std::uint32_t flags, int initial, int grow);
bool ImageList_Destroy(HIMAGELIST list);
// The new picture's index, or -1 (no bitmap, a full list, a dead handle).
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key);
// Replaces picture index (-1: adds), scaled as Add does; the index, or -1.
int ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
bool ImageList_Remove(HIMAGELIST list, int index);  // -1: all
int ImageList_GetImageCount(HIMAGELIST list);
bool ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Draws picture index with its top left at (x, y); ILD_TRANSPARENT (or a list with ILC_MASK)
// leaves the masked pixels alone.
bool ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, std::uint32_t style);

}  // namespace plat
