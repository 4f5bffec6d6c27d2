// Decoders of the imaging service, each over one bounded buffer. Not for use outside platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/imaging.h"

namespace plat::img {

struct Decoded {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> argb;  // 0xAABBGGRR (COLORREF order plus alpha), rows top to bottom
  bool hasAlpha = false;
};

// Checks a header's dimensions before any allocation.
inline int32_t CheckEdges(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0 || w > kMaxImageEdge || h > kMaxImageEdge) return kImgErrTooLarge;
  return 0;
}

int32_t DecodePng(const uint8_t* data, size_t size, Decoded* out);
int32_t DecodeJpeg(const uint8_t* data, size_t size, Decoded* out);
int32_t DecodeGif(const uint8_t* data, size_t size, Decoded* out);
int32_t DecodeBmp(const uint8_t* data, size_t size, Decoded* out);
int32_t DecodeWbmp(const uint8_t* data, size_t size, Decoded* out);

}  // namespace plat::img
