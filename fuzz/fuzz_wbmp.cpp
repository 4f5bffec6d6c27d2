// The WBMP decoder of the imaging service on arbitrary bytes. The decoder is our own (no library
// beneath it): the multi-byte fields, the edge bound and the rows checked against the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  CheckDecoded(plat::img::DecodeWbmp(data, size, &out), out);
  return 0;
}
