// What the image targets check of every decode: one that succeeds gives a picture inside the
// imaging service's edge bound, one word per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../platform/graphics/imaging_internal.h"

inline void CheckDecoded(int32_t rc, const plat::img::Decoded& out) {
  if (rc != 0) return;
  if (out.width <= 0 || out.height <= 0 || out.width > plat::kMaxImageEdge || out.height > plat::kMaxImageEdge ||
      out.argb.size() != size_t(out.width) * size_t(out.height))
    std::abort();
}
