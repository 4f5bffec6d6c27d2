// WSP multipart bodies: every entry's counts are checked against the body, and the parts'
// bodies, copies of pieces of it, together are never longer than it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mime_msg.h"
#include "mime_wsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MimePart* list = nullptr;
  if (mimeDecodeWspMultipart(nullptr, data, static_cast<uint32_t>(size), &list) == 0) {
    uint64_t total = 0;
    for (const MimePart* p = list; p; p = p->next) {
      total += p->dataLength;
      if (total > size || (p->dataLength && !p->data)) std::abort();
    }
    mimeFreeWspPartList(nullptr, list);
  }
  return 0;
}
