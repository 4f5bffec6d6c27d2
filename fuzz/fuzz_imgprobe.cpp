// The image header probe on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "brw_imaginginterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::SIZE s{};
  ImgProbe_GetSize(nullptr, data, uint32_t(size), &s);
  return 0;
}
