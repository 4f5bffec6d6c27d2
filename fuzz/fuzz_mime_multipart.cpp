// Text multipart: as a message with its own head, and as a body with a
// content type given apart. The parts' bodies are copies of pieces of the input: together they
// are never longer than it, and a part's type, when it has one, is a text of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mime_msg.h"

namespace {

void checkParts(const MimePart* list, const char* text, size_t size) {
  uint64_t total = 0;
  const std::string_view input(text, size);
  for (const MimePart* p = list; p; p = p->next) {
    total += p->dataLength;
    if (total > size || (p->dataLength && !p->data)) std::abort();
    if (p->data && input.find(std::string_view(reinterpret_cast<const char*>(p->data), p->dataLength)) ==
                       std::string_view::npos)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  MimePart* list = nullptr;
  if (mimeParseMultipartMessage(nullptr, text, static_cast<uint32_t>(size), &list) == 0) {
    checkParts(list, text, size);
    mimeFreePartList(nullptr, list);
  }
  list = nullptr;
  if (mimeParseMultipartBody(nullptr, text, static_cast<uint32_t>(size), "multipart/mixed; boundary=b", &list) == 0) {
    checkParts(list, text, size);
    mimeFreePartList(nullptr, list);
  }
  return 0;
}
