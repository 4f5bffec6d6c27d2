// The WAP stack's own header decoder over exactly the input's bytes: the whole list, and the
// two lookups the stack makes. Each header decoded took at least one byte of the list and has a
// name and a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "zdi_wsp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const auto length = static_cast<std::int32_t>(size);
  WspDecodedHeader* list = zdi_WSPDecodeHeaders(data, length);
  std::size_t count = 0;
  for (const WspDecodedHeader* h = list; h; h = h->next)
    if (++count > size || !h->name || !h->value) std::abort();
  wspFreeDecodedHeaders(list);
  for (const char* name : {"Content-Type", "content-length"}) {
    char* value = nullptr;
    zdi_WSPGetHeaderValue(data, length, name, &value);
    std::free(value);
  }
  return 0;
}
