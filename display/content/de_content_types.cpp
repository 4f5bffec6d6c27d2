// The root type that a multipart page's "type=" parameter names: a page of
// a multipart class is classified once more by it.
#include <cstring>

#include "cutils_str.h"
#include "de_display.h"
#include "de_utils.h"

uint32_t deGetMultipartRootType(const char* contentType, char* out, uint32_t size) {
  if (contentType == nullptr || out == nullptr || size == 0 || !deIsMultipartType(contentType)) return 0;
  const char* param = zdi_CUtilsStrFindNoCase(contentType, "type=");
  // "...; type=" only: the media type itself holds no "type=".
  if (param == nullptr || param == contentType) return 0;
  param += 5;
  while (*param == ' ') ++param;
  char quote = *param == '"' || *param == '\'' ? *param : 0;
  if (quote != 0) ++param;
  uint32_t n = 0;
  while (param[n] != 0 && param[n] != quote && (quote != 0 || (param[n] != ';' && param[n] != ' '))) ++n;
  if (n == 0 || n >= size) return 0;
  std::memcpy(out, param, n);
  out[n] = 0;
  if (zdi_CUtilsStrFindNoCase(out, "multipart") != nullptr) return 0;
  return n;
}

