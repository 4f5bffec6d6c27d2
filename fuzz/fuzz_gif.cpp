// The GIF decoder of the imaging service on arbitrary bytes. giflib comes from the distribution
// uninstrumented, so the fuzzer steers only our wrapper: the record walk, the edge bound on the
// first image and on the canvas it widens, interlaced rows, and palette indexes past the colour
// map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../platform/graphics/imaging_internal.h"

namespace {

// A decode that succeeds gives a picture inside the service's edge bound, one word per pixel.
void CheckDecoded(int32_t rc, const plat::img::Decoded& out) {
  if (rc != 0) return;
  if (out.width <= 0 || out.height <= 0 || out.width > plat::kMaxImageEdge || out.height > plat::kMaxImageEdge ||
      out.argb.size() != size_t(out.width) * size_t(out.height))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  CheckDecoded(plat::img::DecodeGif(data, size, &out), out);
  return 0;
}
