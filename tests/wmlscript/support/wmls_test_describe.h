// A value in one comparable form, "type:text" (0 integer, 1 float,
// 2 string, 3 boolean, 4 invalid); "none" for no value.
#pragma once

#include <cstdio>
#include <string>

#include "wmls_context.h"

namespace wmlstest {

inline std::string Describe(const WmlsValue* v) {
  if (v == nullptr) return "none";
  char buffer[64];
  if (v->type == kWmlsTypeInteger) {
    std::snprintf(buffer, sizeof buffer, "0:%d", v->integer);
    return buffer;
  }
  if (v->type == kWmlsTypeFloat) {
    std::snprintf(buffer, sizeof buffer, "1:%g", static_cast<double>(v->floatValue));
    return buffer;
  }
  return std::to_string(v->type) + ":" + (v->text != nullptr ? v->text : "");
}

}  // namespace wmlstest
