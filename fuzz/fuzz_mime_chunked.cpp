// Chunked bodies fed in two reads, as the HTTP client does: the first byte
// chooses the cut, the remaining count and a returned tail carry over. Decoding only takes the
// framing away: what a read hands back, body and tail, is never longer than what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mime_msg.h"

namespace {

int32_t decode(const std::vector<uint8_t>& in, int32_t* remaining, std::vector<uint8_t>* tail, uint32_t* after) {
  uint8_t* decoded = nullptr;
  uint8_t* t = nullptr;
  uint32_t decodedLength = 0, tailLength = 0;
  int32_t st = mimeDecodeChunked(in.data(), static_cast<uint32_t>(in.size()), nullptr, remaining, &decoded,
                                 &decodedLength, &t, &tailLength);
  if (static_cast<uint64_t>(decodedLength) + tailLength > in.size()) std::abort();
  tail->assign(t, t ? t + tailLength : t);
  *after = tailLength;
  zdi_CUtilsMemFree(nullptr, decoded);
  zdi_CUtilsMemFree(nullptr, t);
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cut = 1 + (size > 1 ? data[0] % size : 0);
  std::vector<uint8_t> first(data + 1, data + (cut < size ? cut : size));
  std::vector<uint8_t> tail;
  int32_t remaining = 0;
  uint32_t after = 0;
  if (decode(first, &remaining, &tail, &after) != kMimeNeedMore) return 0;
  std::vector<uint8_t> second(tail);
  if (cut < size) second.insert(second.end(), data + cut, data + size);
  decode(second, &remaining, &tail, &after);
  return 0;
}
