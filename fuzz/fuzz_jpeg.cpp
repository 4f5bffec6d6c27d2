// The JPEG decoder of the imaging service on arbitrary bytes. libjpeg-turbo comes from the
// distribution uninstrumented, so the fuzzer steers only our wrapper: the error and warning
// handling, the edge bound on the header's size, the memory bound and the CMYK conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  CheckDecoded(plat::img::DecodeJpeg(data, size, &out), out);
  return 0;
}
