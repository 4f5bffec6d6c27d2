// WBMP type 0: a multi-byte type field (0), a fixed-header byte (0), width and height as
// multi-byte integers (7 bits a byte, high bit set on all but the last), then rows of one bit
// per pixel, most significant bit first, padded to a byte; 1 is white, 0 black.
#include "imaging_internal.h"

namespace plat::img {
namespace {

// A WBMP dimension needs at most 5 groups of 7 bits; longer fields are damage.
constexpr int kMaxMultiByte = 5;

bool ReadMultiByte(const uint8_t* data, size_t size, size_t* pos, uint64_t* out) {
  uint64_t v = 0;
  for (int i = 0; i < kMaxMultiByte; ++i) {
    if (*pos >= size) return false;
    uint8_t b = data[(*pos)++];
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t DecodeWbmp(const uint8_t* data, size_t size, Decoded* out) {
  size_t pos = 0;
  uint64_t type, w, h;
  if (!ReadMultiByte(data, size, &pos, &type) || type != 0) return kImgErrFormat;
  if (pos >= size || data[pos++] != 0) return kImgErrFormat;
  if (!ReadMultiByte(data, size, &pos, &w) || !ReadMultiByte(data, size, &pos, &h)) return kImgErrDamaged;
  if (int32_t rc = CheckEdges(int64_t(w), int64_t(h))) return rc;
  size_t rowBytes = (size_t(w) + 7) / 8;
  if ((size - pos) / rowBytes < h) return kImgErrDamaged;
  out->width = int32_t(w);
  out->height = int32_t(h);
  out->argb.assign(size_t(w) * h, 0);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = data + pos + y * rowBytes;
    for (size_t x = 0; x < w; ++x)
      out->argb[y * w + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
  }
  return 0;
}

}  // namespace plat::img
