// Values written as short texts for the WMLScript tests: "i:5" an
// integer, "f:2.5" a float, "s:abc" a string, "b:true" a boolean, "I"
// invalid; pushed onto a context's stack and read back in the same form.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "wmls_value.h"

namespace wmlstest {

inline int32_t PushNotation(WmlsContext* c, const std::string& v) {
  if (v == "I") return wmlsPush(c, kWmlsTextInvalid, 0, 0, kWmlsTypeInvalid);
  std::string rest = v.substr(2);
  switch (v[0]) {
    case 'i': return wmlsPush(c, nullptr, static_cast<int32_t>(std::stoll(rest)), 0, kWmlsTypeInteger);
    case 'f': return wmlsPush(c, nullptr, 0, std::strtof(rest.c_str(), nullptr), kWmlsTypeFloat);
    case 'b': return wmlsPush(c, rest.c_str(), 0, 0, kWmlsTypeBoolean);
    default: return wmlsPush(c, rest.c_str(), 0, 0, kWmlsTypeString);
  }
}

// Integers by "%d", floats by "%.9g" (exact for single precision).
inline std::string Notation(const WmlsValue* v) {
  if (v == nullptr) return "(none)";
  char buf[64];
  switch (v->type) {
    case kWmlsTypeInteger: return "i:" + std::to_string(v->integer);
    case kWmlsTypeFloat:
      std::snprintf(buf, sizeof buf, "f:%.9g", static_cast<double>(v->floatValue));
      return buf;
    case kWmlsTypeString: return std::string("s:") + (v->text ? v->text : "(null)");
    case kWmlsTypeBoolean: return std::string("b:") + (v->text ? v->text : "(null)");
    case kWmlsTypeInvalid: return v->text != nullptr && std::string(v->text) == "invalid" ? "I" : "I?";
    default: return "type " + std::to_string(v->type);
  }
}

// The expected form of a written value: floats normalised through "%.9g".
inline std::string Normal(const std::string& v) {
  if (v.size() > 2 && v[0] == 'f' && v[1] == ':') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "f:%.9g", static_cast<double>(std::strtof(v.c_str() + 2, nullptr)));
    return buf;
  }
  return v;
}

inline int StackDepth(const WmlsContext* c) {
  int n = 0;
  for (const WmlsValue* v = c->stack; v != nullptr; v = v->next) ++n;
  return n;
}

}  // namespace wmlstest
