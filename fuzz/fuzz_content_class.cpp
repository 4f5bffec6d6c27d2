// Content classification on arbitrary content types: the class table of a
// page and of inline content (first byte: display state, direct-image and
// CSS switches, request kind), the multipart "type=" root, and the
// character set a plain-text type names. The root type, when one is found,
// fits its buffer and is never itself multipart.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_context.h"
#include "de_display.h"
#include "de_process.h"
#include "de_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t switches = data[0];
  std::string type(reinterpret_cast<const char*>(data + 1), size - 1);
  type = type.c_str();  // the content type ends at its first zero byte
  static DeContext context{};
  context.displayState = (switches & 1) != 0 ? kDeDisplayLaidOut : kDeDisplayIdle;
  context.option0.directImage = (switches >> 1) & 1;
  context.media.cssOn = (switches >> 2) & 1;
  uint32_t kind = (switches & 8) != 0 ? kDeCheckAlways : 0;
  uint32_t contentClass = 0;
  int32_t status = deGetContentClass(&context, type.c_str(), static_cast<uint32_t>(type.size()), kind, &contentClass);
  if (status == 0 && contentClass > kDeClassDrm) __builtin_trap();
  if (status != 0 && contentClass != kDeClassNone) __builtin_trap();
  char root[64];
  uint32_t n = deGetMultipartRootType(type.c_str(), root, sizeof(root));
  if (n != 0) {
    if (n >= sizeof(root) || std::strlen(root) != n) __builtin_trap();
    if (zdi_CUtilsStrFindNoCase(root, "multipart") != nullptr) __builtin_trap();
  }
  uint32_t textKind = 0;
  deTextDecoderFor(type.c_str(), &textKind);
  if (textKind > kDeTextEucJp) __builtin_trap();
  return 0;
}
