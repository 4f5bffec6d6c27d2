// WSP header blocks in both decoding modes, over exactly the input's bytes. Each header takes at
// least one byte of the block, and every one decoded has a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "mime_msg.h"
#include "mime_wsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WspHeaderBlock* block = nullptr;
  if (mimeCreateWspHeaders(data, static_cast<uint32_t>(size), 1, nullptr, &block) != 0) return 0;
  for (uint8_t mode : {kMimeWspModeText, kMimeWspModeParams}) {
    CUtilsNVList* list = nullptr;
    if (mimeDecodeWspHeaders(block, mode, &list) != 0) continue;
    size_t count = 0;
    for (const CUtilsNVList* n = list; n; n = n->next)
      if (++count > size || !n->name) std::abort();
  }
  mimeFreeWspHeaders(block);
  return 0;
}
