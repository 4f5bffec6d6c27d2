// The PNG decoder of the imaging service on arbitrary bytes. libpng comes from the distribution
// uninstrumented, so the fuzzer steers only our wrapper: the chunk walk with its checksums, the
// edge bound checked before anything is allocated, and the size libpng reports against the
// header's. Mutated bytes rarely keep every chunk's checksum right, so each input is decoded a
// second time with the checksums made right, which lets the header's sizes reach the bound and
// libpng.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "fuzz_image_check.h"

namespace {

// The bytes with every chunk's checksum made right, as far as the chunks lie inside them.
std::vector<uint8_t> WithChecksums(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(data, data + size);
  for (size_t pos = 8; size >= 8 && size - pos >= 12;) {
    const uint32_t len = uint32_t(out[pos]) << 24 | out[pos + 1] << 16 | out[pos + 2] << 8 | out[pos + 3];
    if (size - pos - 12 < len) break;
    const uLong crc = crc32(0L, out.data() + pos + 4, uInt(4 + len));
    for (int i = 0; i < 4; ++i) out[pos + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
    pos += 12 + size_t(len);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::img::Decoded out;
  CheckDecoded(plat::img::DecodePng(data, size, &out), out);
  const std::vector<uint8_t> fixed = WithChecksums(data, size);
  plat::img::Decoded again;
  CheckDecoded(plat::img::DecodePng(fixed.data(), fixed.size(), &again), again);
  return 0;
}
