// Text multipart: as a message with its own head, and as a body with a
// content type given apart.
#include <cstddef>
#include <cstdint>

#include "mime_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  MimePart* list = nullptr;
  if (mimeParseMultipartMessage(nullptr, text, static_cast<uint32_t>(size), &list) == 0)
    mimeFreePartList(nullptr, list);
  list = nullptr;
  if (mimeParseMultipartBody(nullptr, text, static_cast<uint32_t>(size), "multipart/mixed; boundary=b", &list) == 0)
    mimeFreePartList(nullptr, list);
  return 0;
}
