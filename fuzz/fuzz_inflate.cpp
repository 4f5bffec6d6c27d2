// The content decoder over arbitrary bodies: the first byte chooses the
// Content-Encoding, the piece size and the output size; the rest is fed as
// the engine feeds a body, continuing while the output buffer is full.
#include <cstddef>
#include <cstdint>

#include "cutils_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const char* encoding = (control & 1) != 0 ? "deflate" : "gzip";
  const size_t piece = 1 + ((control >> 1) & 0x1F) * 7;
  const uint32_t outputSize = (control & 0x40) != 0 ? 7 : kCUtilsInflateEngineOutputSize;
  CUtilsInflater* d = nullptr;
  if (zdi_CUtilsInflateOpen(0, encoding, outputSize, &d) != 0) __builtin_trap();
  size_t offset = 1;
  uint64_t produced = 0;
  constexpr uint64_t kEnough = 64u << 20;  // a bomb need not be drawn out in full
  bool complete = false;
  do {
    const size_t n = offset + piece <= size ? piece : size - offset;
    CUtilsInflateInput in{data + offset, static_cast<uint32_t>(n), static_cast<uint8_t>(offset + n < size)};
    offset += n;
    CUtilsInflateOutput out{};
    int32_t rc = zdi_CUtilsInflateFeed(d, &in, &out);
    while (rc == kCUtilsInflateOutputFull && produced < kEnough) {
      if (out.length != outputSize) __builtin_trap();
      produced += out.length;
      rc = zdi_CUtilsInflateContinue(d, &out);
    }
    if (rc == kCUtilsInflateInputUsed && out.more == 0) {
      if (complete || in.more != 0) __builtin_trap();
      complete = true;
    }
    if (rc != kCUtilsInflateInputUsed && rc != kCUtilsInflateNeedInput) break;
  } while (offset < size && produced < kEnough);
  zdi_CUtilsInflateClose(d);
  return 0;
}
