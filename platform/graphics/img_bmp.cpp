// BMP of our own: the 14-byte file header, then a core (12-byte) or info header (40 bytes and
// the longer 52/56/108/124-byte versions), an optional palette and the rows, bottom-up unless
// the height is negative. 1, 4 and 8 bits per pixel use the palette; 16 and 32 bits take
// masks (BI_BITFIELDS) or the defaults 5-5-5 and 8-8-8; 24 bits are B, G, R. Run-length
// compressed files are refused. Every offset and row is checked against the buffer first.
#include <bit>
#include <cstring>

#include "imaging_internal.h"

namespace plat::img {
namespace {

constexpr uint32_t kCompressRgb = 0, kCompressBitfields = 3, kCompressAlphaBitfields = 6;
constexpr uint32_t kMaxPalette = 256;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Scales a masked field to 0-255.
uint32_t Field(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  uint32_t f = (v & mask) >> shift;
  uint32_t maxv = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return uint32_t((uint64_t(f) * 255 + maxv / 2) / maxv);
}

}  // namespace

int32_t DecodeBmp(const uint8_t* data, size_t size, Decoded* out) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return kImgErrFormat;
  uint32_t offBits = Le32(data + 10);
  uint32_t hdr = Le32(data + 14);
  int64_t w, h;
  uint32_t bpp, compression = kCompressRgb, clrUsed = 0;
  size_t paletteEntry = 4;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (hdr == 12) {
    w = Le16(data + 18);
    h = int16_t(Le16(data + 20));
    bpp = Le16(data + 24);
    paletteEntry = 3;
  } else if (hdr == 40 || hdr == 52 || hdr == 56 || hdr == 108 || hdr == 124) {
    if (size < 14 + size_t(hdr)) return kImgErrDamaged;
    w = int32_t(Le32(data + 18));
    h = int32_t(Le32(data + 22));
    bpp = Le16(data + 28);
    compression = Le32(data + 30);
    clrUsed = Le32(data + 46);
    if (hdr >= 52) {
      masks[0] = Le32(data + 54); masks[1] = Le32(data + 58); masks[2] = Le32(data + 62);
      if (hdr >= 56) masks[3] = Le32(data + 66);
    }
  } else {
    return kImgErrFormat;
  }
  bool topDown = h < 0;
  if (topDown) h = -h;
  if (int32_t rc = CheckEdges(w, h)) return rc;
  size_t pos = 14 + size_t(hdr);
  if (compression == kCompressBitfields || compression == kCompressAlphaBitfields) {
    if (bpp != 16 && bpp != 32) return kImgErrDamaged;
    if (hdr == 40) {
      size_t n = compression == kCompressAlphaBitfields ? 4 : 3;
      if (size - pos < n * 4) return kImgErrDamaged;
      for (size_t i = 0; i < n; ++i) masks[i] = Le32(data + pos + i * 4);
      pos += n * 4;
    }
  } else if (compression == kCompressRgb) {
    masks[3] = 0;
    if (bpp == 16) { masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F; }
    if (bpp == 32) { masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF; }
  } else {
    return kImgErrFormat;
  }
  std::vector<uint32_t> palette;
  if (bpp == 1 || bpp == 4 || bpp == 8) {
    uint32_t n = clrUsed ? clrUsed : 1u << bpp;
    if (n > kMaxPalette || n > (1u << bpp)) return kImgErrDamaged;
    if (size - pos < n * paletteEntry) return kImgErrDamaged;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = data + pos + i * paletteEntry;
      palette.push_back(0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  } else if (bpp != 16 && bpp != 24 && bpp != 32) {
    return kImgErrDamaged;
  }
  uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  if (offBits < 14 + hdr || offBits > size || (size - offBits) / stride < uint64_t(h)) return kImgErrDamaged;
  out->width = int32_t(w);
  out->height = int32_t(h);
  out->argb.assign(size_t(w) * h, 0);
  bool anyAlpha = false;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = data + offBits + size_t(y) * stride;
    uint32_t* dst = out->argb.data() + size_t(topDown ? y : h - 1 - y) * w;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t px;
      switch (bpp) {
        case 1: case 4: case 8: {
          size_t bit = size_t(x) * bpp;
          uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          px = idx < palette.size() ? palette[idx] : 0xFF000000u;
          break;
        }
        case 24: {
          const uint8_t* p = row + x * 3;
          px = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
          break;
        }
        default: {
          uint32_t v = bpp == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
          uint32_t a = masks[3] ? Field(v, masks[3]) : 255;
          if (masks[3] && a) anyAlpha = true;
          px = a << 24 | Field(v, masks[2]) << 16 | Field(v, masks[1]) << 8 | Field(v, masks[0]);
        }
      }
      dst[x] = px;
    }
  }
  // An alpha mask whose every value is 0 means an old writer, not an invisible picture.
  if (masks[3] && !anyAlpha)
    for (uint32_t& p : out->argb) p |= 0xFF000000u;
  out->hasAlpha = masks[3] && anyAlpha;
  return 0;
}

}  // namespace plat::img
