// WSP header blocks in both decoding modes, over exactly the input's bytes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "mime_msg.h"
#include "mime_wsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WspHeaderBlock* block = nullptr;
  if (mimeCreateWspHeaders(data, static_cast<uint32_t>(size), 1, nullptr, &block) != 0) return 0;
  for (uint8_t mode : {kMimeWspModeText, kMimeWspModeParams}) {
    CUtilsNVList* list = nullptr;
    mimeDecodeWspHeaders(block, mode, &list);
  }
  mimeFreeWspHeaders(block);
  return 0;
}
