// Response heads: status-line split, then the header text parsed both ways
// and looked up, as the HTTP client and the engine do. Every header name parsed is a name of the
// text: without a colon or a line end, and found in the text (its case aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "mime_msg.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void checkNames(const CUtilsNVList* list, const char* header, uint32_t length) {
  std::string text(header, length);
  for (char& c : text) c = Lower(c);
  for (const CUtilsNVList* n = list; n; n = n->next) {
    if (!n->name || std::strpbrk(n->name, ":\r\n")) std::abort();
    std::string name(n->name);
    for (char& c : name) c = Lower(c);
    if (text.find(name) == std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* header = nullptr;
  const char* body = nullptr;
  uint32_t headerLength = 0, bodyLength = 0, status = 0;
  int32_t st = mimeSplitHttpResponse(text, static_cast<uint32_t>(size), &header, &headerLength, &body,
                                     &bodyLength, &status);
  // Without a status line, treat the whole input as header text.
  if (st != 0) {
    header = text;
    headerLength = static_cast<uint32_t>(size);
  }
  HttpHeaderBlock* block = nullptr;
  if (mimeCreateHttpHeaders(header, headerLength, 1, nullptr, &block) == 0) {
    for (uint32_t withParams : {0u, 1u}) {
      CUtilsNVList* list = nullptr;
      CUtilsNVList* node = nullptr;
      if (mimeParseHttpHeaders(block, withParams, &list) == 0) checkNames(list, header, headerLength);
      mimeFindHttpHeader(block, "Content-Type", &node);
    }
    mimeFreeHttpHeaders(block);
  }
  for (const char* name : {"Content-Type", "Set-Cookie", "Transfer-Encoding"}) {
    char* value = nullptr;
    if (mimeGetHeaderValue(nullptr, header, headerLength, name, &value) == 0 && value) {
      char* boundary = nullptr;
      if (mimeGetBoundary(nullptr, value, &boundary) == 0) zdi_CUtilsMemFree(nullptr, boundary);
      zdi_CUtilsMemFree(nullptr, value);
    }
  }
  return 0;
}
