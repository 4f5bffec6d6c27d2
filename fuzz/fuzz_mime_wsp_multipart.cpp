// WSP multipart bodies: every entry's counts are checked against the body.
#include <cstddef>
#include <cstdint>

#include "mime_msg.h"
#include "mime_wsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MimePart* list = nullptr;
  if (mimeDecodeWspMultipart(nullptr, data, static_cast<uint32_t>(size), &list) == 0)
    mimeFreeWspPartList(nullptr, list);
  return 0;
}
