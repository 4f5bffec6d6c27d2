// The icon reader fed arbitrary files: a damaged icon gives nothing, a well-formed one two
// bitmaps, and nothing is read outside the bytes given. The reader is our own (no library beneath
// it), so the fuzzer reaches all of it: the directory, the edge bound, palette sizes and the
// colour and mask rows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app_shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  if (IcoImage* image = Ico_Load(nullptr, copy.data(), static_cast<uint32_t>(copy.size()))) {
    if (!image->colour || !image->mask) std::abort();
    Ico_Free(image);
  }
  return 0;
}
