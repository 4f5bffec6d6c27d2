// The GIF decoder of the imaging service on arbitrary bytes. giflib comes from the distribution
// uninstrumented, so the fuzzer steers only our wrapper: the record walk, the edge bound on the
// first image and on the canvas it widens, interlaced rows, and palette indexes past the colour
// map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  CheckDecoded(plat::img::DecodeGif(data, size, &out), out);
  return 0;
}
