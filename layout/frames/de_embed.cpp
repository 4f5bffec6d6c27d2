// Embedded content: "object", "embed", "noembed" and "script", the
// classification of an object by type and address, and the things an object
// can become (image, media object, plain-text object, frame window,
// placeholder).
#include <cstddef>

#include "de_frames.h"

#include "cutils_str.h"

namespace {

bool LowerEqual(char16_t a, char b) {
  if (a >= 'A' && a <= 'Z') a = char16_t(a + ('a' - 'A'));
  if (b >= 'A' && b <= 'Z') b = char(b + ('a' - 'A'));
  return a == char16_t(static_cast<unsigned char>(b));
}

}  // namespace

int32_t deTypeInList(const char16_t* type, const char* const* list) {
  if (!type || !list) return 0;
  for (; *list; ++list)
    if (zdi_CUtilsWStrStartsWithStr(type, *list)) return 1;
  return 0;
}

int32_t deUrlHasExtension(const char16_t* url, const char* const* list) {
  if (!url || !list) return 0;
  // The query does not belong to the name: "a.gif?x=1" names a GIF.
  size_t end = 0;
  while (url[end] && url[end] != u'?') ++end;
  for (; *list; ++list) {
    const char* ext = *list;
    size_t n = 0;
    while (ext[n]) ++n;
    if (n > end) continue;
    const char16_t* tail = url + end - n;
    size_t k = 0;
    while (k < n && LowerEqual(tail[k], ext[k])) ++k;
    if (k == n) return 1;
  }
  return 0;
}
