/*
 * Keeps a single record, created on first use and replaced by Reset.
 */
#include "text_doubles.h"

#include <string>

#include "de_le.h"
#include "de_utils.h"
#include "de_wmlvar.h"

namespace textdouble {
Record& Get() {
  static Record r;
  return r;
}
void Reset() { Get() = Record{}; }
}  // namespace textdouble
