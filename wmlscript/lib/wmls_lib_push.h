// Results of the library functions: each pushes exactly one value.
#pragma once

#include <cmath>
#include <cstring>

#include "wmls_lib.h"
#include "wmls_value.h"

namespace wmlslib {

inline int32_t Invalid(WmlsContext* c) { return wmlsPush(c, kWmlsTextInvalid, 0, 0, kWmlsTypeInvalid); }
inline int32_t Integer(WmlsContext* c, int32_t v) { return wmlsPushInteger(c, v); }
// A float that is not finite is invalid.
inline int32_t Float(WmlsContext* c, float v) {
  if (!std::isfinite(v)) return Invalid(c);
  return wmlsPushFloatValue(c, v);
}
inline int32_t Boolean(WmlsContext* c, bool v) {
  return wmlsPush(c, v ? kWmlsTextTrue : kWmlsTextFalse, 0, 0, kWmlsTypeBoolean);
}
// A text result: pushed as a string (so re-typed by its content) and
// counted as text written.
inline int32_t Text(WmlsContext* c, const char* text) {
  const size_t length = std::strlen(text);
  wmlsCountText(c, length);
  return wmlsdetail::pushText(c, text, length);
}
// The same for a text whose length is known (no NUL before it).
inline int32_t Text(WmlsContext* c, const char* text, size_t length) {
  wmlsCountText(c, length);
  return wmlsdetail::pushText(c, text, length);
}

}  // namespace wmlslib
