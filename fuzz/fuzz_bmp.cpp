// The BMP decoder of the imaging service on arbitrary bytes. The decoder is our own (no library
// beneath it), so the fuzzer reaches all of it: header versions, the edge bound, palette sizes
// and indexes, masks, and every row checked against the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  CheckDecoded(plat::img::DecodeBmp(data, size, &out), out);
  return 0;
}
