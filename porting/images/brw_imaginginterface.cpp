/*
 * Turns encoded images into decoded records through the platform's imaging service and keeps them
 * in one cache array. Img_CreateImage starts the service if need be, returns a cached record when
 * one matches, and otherwise decodes, measures and stores a new one. A match needs equal size,
 * name, MIME type and SHA-256, with the costly hash compared last. Records belong to the cache
 * until Img_FreeImage or Img_FreeAll releases them, while Img_LoadImage bypasses it and hands its
 * image to the caller.
 */
#include "brw_imaginginterface.h"
#include "zdd_log.h"
#include "zdd_mmistatus.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

using namespace plat;

namespace {

bool gFactory = false;  // UI thread only
zdd_PtrArray gCache{0, 0, nullptr};

void Digest(const void* data, size_t size, uint8_t out[kImgDigestBytes]) {
  unsigned int len = 0;
  EVP_Digest(data, size, out, &len, EVP_sha256(), nullptr);
}

bool SameWide(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

// Null and empty count alike as no text, so a null name matches a record whose name field was left
// empty.
bool Has(const char16_t* s) { return s && *s; }
bool Has(const char* s) { return s && *s; }

constexpr char kWbmpMime[] = "image/vnd.wap.wbmp";
constexpr char kSource[] = "Brw_ImagingInterface";

}  // namespace

// A failed start is not remembered: gFactory stays false and the next call tries again.
int32_t Img_Initialise() {
  if (!gFactory) {
    gFactory = ImgServiceAvailable();
    if (!gFactory) {
      zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, kSource, __LINE__, "CoCreateInstance :Img_Initialise failed");
      return 0;
    }
    if (!gCache.items) zdd_PtrArrayInit(&gCache);
  }
  return 1;
}

const zdd_PtrArray* Img_GetCache() { return &gCache; }

namespace {

// The record's source is the given one, its digest already taken (`digest` names it).
bool SameSource(const ImgRecord* r, const char16_t* fileName, uint32_t size, const char* mimeType) {
  if (size != r->dataSize) return false;
  bool recName = r->fileName[0] != 0, name = Has(fileName);
  if (recName != name || (name && !SameWide(r->fileName, fileName))) return false;
  bool recMime = r->mimeType[0] != 0, mime = Has(mimeType);
  return recMime == mime && (!mime || std::strcmp(r->mimeType, mimeType) == 0);
}

}  // namespace

int32_t Img_MatchImage(const ImgRecord* r, const char16_t* fileName, const void* buffer, uint32_t size,
                       const char* mimeType) {
  if (!r || size == 0 || !buffer || !SameSource(r, fileName, size, mimeType)) return 0;
  uint8_t d[kImgDigestBytes];
  Digest(buffer, size, d);
  return std::memcmp(d, r->digest, kImgDigestBytes) == 0 ? 1 : 0;
}

// The pointer returned still belongs to the cache. Sources without a buffer yield null, so
// Img_CreateImage decodes a file afresh on each call and adds another record.
ImgRecord* Img_FindImage(const char16_t* fileName, const void* buffer, uint32_t size, const char* mimeType) {
  if (size == 0 || !buffer) return nullptr;
  // The body's digest is taken once, when a record of the same size and names turns up: a
  // page of many images of one size would otherwise digest each body once per image before it.
  uint8_t d[kImgDigestBytes];
  bool digested = false;
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(&gCache); ++i) {
    auto* r = static_cast<ImgRecord*>(zdd_PtrArrayGetAt(&gCache, i));
    if (!r || !SameSource(r, fileName, size, mimeType)) continue;
    if (!digested) Digest(buffer, size, d);
    digested = true;
    if (std::memcmp(d, r->digest, kImgDigestBytes) == 0) return r;
  }
  return nullptr;
}

ImgRecord* Img_CreateImage(const char16_t* fileName, const void* buffer, uint32_t size, const char* mimeType) {
  if (!Img_Initialise()) return nullptr;
  if (ImgRecord* found = Img_FindImage(fileName, buffer, size, mimeType)) return found;
  Image* img = nullptr;
  bool fromBuffer = buffer && size;
  if (fromBuffer) {
    if (ImgDecodeBuffer(buffer, size, &img) != 0) return nullptr;
  } else {
    if (!Has(fileName) || ImgDecodeFile(fileName, &img) != 0) return nullptr;
  }
  // The zero fill supplies the terminators: at most 259 characters go into the 260 of fileName,
  // and at most 99 into the 100 of mimeType, where strncpy may add none.
  auto* r = static_cast<ImgRecord*>(std::calloc(1, sizeof(ImgRecord)));
  if (!r) {
    ImgRelease(img);
    return nullptr;
  }
  r->dataSize = fromBuffer ? size : 0;
  if (Has(fileName))
    for (int32_t i = 0; i < kImgFileNameChars && fileName[i]; ++i) r->fileName[i] = fileName[i];
  if (Has(mimeType)) std::strncpy(r->mimeType, mimeType, kImgMimeChars);
  if (fromBuffer) Digest(buffer, size, r->digest);
  r->image = img;
  ImageInfo info;
  // The record is not in the cache yet, so a failure here has to release both the image and the
  // record.
  if (ImgGetInfo(img, &info) != 0) {
    ImgRelease(img);
    std::free(r);
    return nullptr;
  }
  r->width = info.width;
  r->height = info.height;
  zdd_Log(ZDD_LOG_TRACE, kZddMmiModule, kSource, __LINE__, "Img_CreateImage: GetImageInfo: Width[%d], Height[%d]",
          r->width, r->height);
  // Compares the first 18 characters regardless of case, so a type followed by parameters still
  // counts as WBMP. A thumbnail at full size replaces the decoded image; if it cannot be made, the
  // original stays.
  if (Has(mimeType) && strncasecmp(mimeType, kWbmpMime, sizeof kWbmpMime - 1) == 0) {
    Image* thumb = nullptr;
    if (ImgGetThumbnail(img, info.width, info.height, &thumb) == 0) {
      ImgRelease(img);
      r->image = thumb;
    }
  }
  // By now img may already be released, so clean-up goes through r->image.
  if (!zdd_PtrArrayAdd(&gCache, r)) {
    ImgRelease(r->image);
    std::free(r);
    return nullptr;
  }
  return r;
}

// The pointer leaves the array before the record is freed, or a later search would read freed
// memory. There is no reference count: a record that Img_CreateImage returned twice is gone for
// both callers.
void Img_FreeImage(ImgRecord* r) {
  if (!r) return;
  zdd_PtrArrayRemove(&gCache, r);
  ImgRelease(r->image);
  std::free(r);
}

void Img_FreeAll() {
  for (int32_t i = 0; i < zdd_PtrArrayGetCount(&gCache); ++i) {
    auto* r = static_cast<ImgRecord*>(zdd_PtrArrayGetAt(&gCache, i));
    ImgRelease(r->image);
    std::free(r);
  }
  zdd_PtrArrayClear(&gCache);
}

int32_t Img_GetSize(const ImgRecord* r, SIZE* size) {
  if (!r || !size) return 0;
  *size = {r->width, r->height};
  return 1;
}

int32_t Img_Draw(const ImgRecord* r, HDC dc, const RECT* rect) {
  if (!r || !rect) return 0;
  return ImgDraw(r->image, dc, rect, nullptr) == 0 ? 1 : 0;
}

int32_t Img_LoadImage(const char16_t* fileName, const void* buffer, uint32_t size, int32_t* outWidth,
                      int32_t* outHeight, Image** image, int32_t fromBuffer, SIZE* physical, int32_t width,
                      int32_t height) {
  if (!image) return 0;
  *image = nullptr;
  if (!Img_Initialise()) return 0;
  Image* img = nullptr;
  int32_t rc = fromBuffer ? ImgDecodeBuffer(buffer, size, &img) : ImgDecodeFile(fileName, &img);
  if (rc != 0) return 0;
  if (outWidth) *outWidth = width;
  if (outHeight) *outHeight = height;
  // The caller's *image is still null here, so a failed measurement releases the image and leaves
  // the caller nothing to free.
  if (physical && ImgGetPhysicalDimension(img, physical) != 0) {
    ImgRelease(img);
    return 0;
  }
  *image = img;
  return 1;
}
