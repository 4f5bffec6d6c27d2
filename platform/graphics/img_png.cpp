// PNG through libpng's simplified reader. Before libpng sees the data, the chunk sequence is
// walked once (signature, then length/type/data/CRC records up to IEND, each inside the buffer
// and with its checksum right), so a file cut or changed anywhere is refused; libpng then reads
// the compressed stream.
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "imaging_internal.h"

namespace plat::img {
namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
// PNG chunk lengths are at most 2^31 - 1 by the format's own rule.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool ChunksComplete(const uint8_t* data, size_t size, uint32_t* w, uint32_t* h) {
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t pos = 8;
  bool first = true;
  while (true) {
    if (size - pos < 12) return false;
    uint32_t len = Be32(data + pos);
    if (len > kMaxChunkLength || size - pos - 12 < len) return false;
    const uint8_t* type = data + pos + 4;
    // Every chunk's checksum, ancillary ones too: libpng would let those pass with a warning.
    uLong crc = crc32(0L, type, uInt(4 + len));
    if (crc != Be32(data + pos + 8 + len)) return false;
    if (first) {
      if (std::memcmp(type, "IHDR", 4) != 0 || len < 8) return false;
      *w = Be32(data + pos + 8);
      *h = Be32(data + pos + 12);
      first = false;
    }
    pos += 12 + size_t(len);
    if (std::memcmp(type, "IEND", 4) == 0) return true;
  }
}

}  // namespace

int32_t DecodePng(const uint8_t* data, size_t size, Decoded* out) {
  uint32_t w = 0, h = 0;
  if (!ChunksComplete(data, size, &w, &h)) return kImgErrDamaged;
  if (int32_t rc = CheckEdges(w, h)) return rc;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    png_image_free(&image);
    return kImgErrDamaged;
  }
  if (image.width != w || image.height != h) {
    png_image_free(&image);
    return kImgErrDamaged;
  }
  out->hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 || image.colormap_entries != 0;
  image.format = PNG_FORMAT_RGBA;  // bytes R, G, B, A: little-endian words in COLORREF order
  out->width = int32_t(w);
  out->height = int32_t(h);
  out->argb.assign(size_t(w) * h, 0);
  if (!png_image_finish_read(&image, nullptr, out->argb.data(), 0, nullptr)) {
    png_image_free(&image);
    out->argb.clear();
    return kImgErrDamaged;
  }
  png_image_free(&image);
  return 0;
}

}  // namespace plat::img
