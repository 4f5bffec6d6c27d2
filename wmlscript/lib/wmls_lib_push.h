// Results of the library functions: each pushes exactly one value.
#pragma once

#include <algorithm>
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

// For a quick form: the result takes the place of the n arguments on top
// of the stack, as popping them and pushing it would leave the stack and
// the run's memory. The entry that holds the first argument is to hold
// the result, charged resultBytes (its record and text) and returned for
// the caller to fill; none, with nothing changed, when the result would
// not fit the run's memory (the push then fails the ordinary way).
inline WmlsValue* QuickResult(WmlsContext* c, uint32_t n, uint64_t resultBytes) {
  WmlsValue* first = c->stack;
  uint64_t freed = first->heldBytes;
  for (uint32_t k = 1; k < n; ++k) {
    first = first->next;
    freed += first->heldBytes;
  }
  const uint64_t kept = freed > c->bytesHeld ? 0 : c->bytesHeld - freed;
  const uint64_t limit = wmlsRunLimits().memory;
  if (resultBytes > limit - std::min(kept, limit)) return nullptr;
  c->bytesHeld = kept + resultBytes;
  c->stack = first;
  c->stackDepth -= n - 1;
  first->heldBytes = static_cast<uint32_t>(resultBytes);
  return first;
}

}  // namespace wmlslib
