// Response heads: status-line split, then the header text parsed both ways
// and looked up, as the HTTP client and the engine do.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "mime_msg.h"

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
      mimeParseHttpHeaders(block, withParams, &list);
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
