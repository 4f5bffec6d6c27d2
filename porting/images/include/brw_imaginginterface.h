// The images room holds still images, image controls, pictograms and animated GIFs.
//
// Still images of pages through the platform's imaging service: decoding from a file or a
// buffer into the decoded-image cache, sizes and drawing; and a header probe of our own that
// reads an image's size from its first bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "plat/gdi.h"
#include "plat/imaging.h"
#include "zdd_ptrarray.h"

constexpr int32_t kImgFileNameChars = 259;  // without the terminator
constexpr int32_t kImgMimeChars = 99;
constexpr int32_t kImgDigestBytes = 32;

struct ImgRecord {
  uint32_t dataSize;                      // buffer size; 0 for an image decoded from a file
  int32_t width, height;
  char16_t fileName[kImgFileNameChars + 1];
  char mimeType[kImgMimeChars + 1];
  plat::Image* image;
  // SHA-256 of the encoded bytes of a buffer source, so that two pictures of one size, name and
  // type are never taken for each other.
  uint8_t digest[kImgDigestBytes];
};

int32_t Img_Initialise();
ImgRecord* Img_CreateImage(const char16_t* fileName, const void* buffer, uint32_t size, const char* mimeType);
int32_t Img_MatchImage(const ImgRecord* record, const char16_t* fileName, const void* buffer, uint32_t size,
                       const char* mimeType);
ImgRecord* Img_FindImage(const char16_t* fileName, const void* buffer, uint32_t size, const char* mimeType);
void Img_FreeImage(ImgRecord* record);
void Img_FreeAll();
int32_t Img_GetSize(const ImgRecord* record, plat::SIZE* size);
int32_t Img_Draw(const ImgRecord* record, plat::HDC dc, const plat::RECT* rect);
// For the background image: decodes without caching; the caller owns and releases *image.
int32_t Img_LoadImage(const char16_t* fileName, const void* buffer, uint32_t size, int32_t* outWidth,
                      int32_t* outHeight, plat::Image** image, int32_t fromBuffer, plat::SIZE* physical,
                      int32_t width, int32_t height);
// The decoded-image cache, in the order of decoding.
const zdd_PtrArray* Img_GetCache();

// ---- header probe ----

enum ImgProbeFormat : int32_t {
  kImgProbeWbmp = 0,
  kImgProbeBmp = 2,
  kImgProbeGif = 3,
  kImgProbePng = 4,
  kImgProbeJpeg = 5,
  kImgProbeUnknown = 6,
};

struct ImgProbeStream {
  int32_t kind;  // 0 memory, 1 file
  const uint8_t* buffer;
  int64_t position;
  int64_t size;
  FILE* file;
  // Copies min(count, size - position) bytes and advances; the count copied, 0 at the end.
  int32_t (*read)(ImgProbeStream* s, void* out, int32_t count);
  // Moves by n (negative allowed); 0 when the new position would lie outside the data.
  int32_t (*skip)(ImgProbeStream* s, int64_t n);
};

// 1 and the size, or 0 when the source cannot be opened, the format is unknown, the header is
// cut short or claims more than kMaxImageEdge pixels either way.
int32_t ImgProbe_GetSize(const char16_t* fileName, const void* buffer, uint32_t size, plat::SIZE* out);
int32_t ImgProbe_Sniff(ImgProbeStream* stream, int32_t* format);
