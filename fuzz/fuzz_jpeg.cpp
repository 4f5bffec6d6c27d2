// The JPEG decoder of the imaging service on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "../platform/graphics/imaging_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  plat::img::DecodeJpeg(data, size, &out);
  return 0;
}
