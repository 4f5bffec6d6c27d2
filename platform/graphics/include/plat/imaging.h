// The imaging service: still images decoded from a file or a buffer (PNG, JPEG, GIF first
// frame, BMP, WBMP), their information, drawing with a source rectangle and thumbnails.
//
// An image is decoded whole into 0xAABBGGRR (COLORREF order plus alpha) pixels when it is created; drawing scales by
// nearest pixel centres and blends by alpha (GIF transparency is alpha 0). Physical sizes are in
// hundredths of a millimetre at the screen's resolution. Every size read from the data is
// checked against kMaxImageEdge before anything is allocated, and damaged data ends the decode
// with an error status; a decoder never reads outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "plat/gdi.h"

namespace plat {

// Largest width or height of a decoded image: a page's picture cannot ask for more than
// 4096 x 4096 pixels (64 MiB), whatever its header claims.
constexpr int32_t kMaxImageEdge = 4096;

constexpr int32_t kImgErrArgument = -0x0F0201;  // null data, zero size, bad rectangle
constexpr int32_t kImgErrFormat = -0x0F0202;    // not a format the service knows
constexpr int32_t kImgErrDamaged = -0x0F0203;   // truncated or inconsistent data
constexpr int32_t kImgErrTooLarge = -0x0F0204;  // a dimension above kMaxImageEdge (or zero)
constexpr int32_t kImgErrNoFile = -0x0F0205;    // the file cannot be opened or read
constexpr int32_t kImgErrMemory = -0x0F0206;
constexpr int32_t kImgErrDraw = -0x0F0207;      // the context cannot be drawn into

enum class ImageFormat : int32_t { Unknown = 0, Png, Jpeg, Gif, Bmp, Wbmp, Raw };

struct ImageInfo {
  int32_t width = 0, height = 0;
  ImageFormat format = ImageFormat::Unknown;
  bool hasAlpha = false;
};

struct Image;  // reference-counted; released with ImgRelease

int32_t ImgDecodeBuffer(const void* data, size_t size, Image** out);
// The file is a device path (below KIVO_DEVICE; "\" or "/" separate; never leaves the root).
int32_t ImgDecodeFile(const char16_t* devicePath, Image** out);
int32_t ImgGetInfo(const Image* img, ImageInfo* out);
// Hundredths of a millimetre: pixels x 2540 / dots per inch of the screen.
int32_t ImgGetPhysicalDimension(const Image* img, SIZE* out);
// Draws the source rectangle (hundredths of a millimetre; null = the whole image) scaled into
// the destination rectangle. An empty destination or source draws nothing and succeeds.
int32_t ImgDraw(const Image* img, HDC dc, const RECT* dst, const RECT* src01mm);
// A new image of the given size with the picture scaled into it.
int32_t ImgGetThumbnail(const Image* img, int32_t width, int32_t height, Image** out);
// Pixel access for tests and the stand-in's own services: 0xAABBGGRR (COLORREF order plus alpha) rows.
const uint32_t* ImgPixels(const Image* img);
void ImgAddRef(Image* img);
// Opens a file of the device image for reading, as the decoder does (null when it cannot be
// opened or the path would leave the device root). For readers of image headers.
FILE* ImgOpenFile(const char16_t* devicePath);
// The service is always there on Linux; tests switch it off to see its callers cope.
void ImgServiceSetAvailable(bool available);
bool ImgServiceAvailable();
void ImgRelease(Image* img);

}  // namespace plat
