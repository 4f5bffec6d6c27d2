// Small text comparisons the frame and object code shares.
#pragma once

#include <cstdint>

namespace deframes {

// Whether two UTF-16 texts are equal; with `withoutFragment` each ends at
// its first "#" as well.
inline bool SameText(const char16_t* a, const char16_t* b, bool withoutFragment = false) {
  if (!a || !b) return a == b;
  auto end = [withoutFragment](char16_t c) { return c == 0 || (withoutFragment && c == u'#'); };
  while (!end(*a) && !end(*b) && *a == *b) {
    ++a;
    ++b;
  }
  return end(*a) && end(*b);
}

}  // namespace deframes
