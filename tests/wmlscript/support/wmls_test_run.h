// Running units end to end in tests: a run's outcome in one comparable
// form, "type:text" (0 integer, 1 float, 2 string, 3 boolean, 4 invalid).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "wmls_host.h"
#include "wmls_test_describe.h"
#include "wmls_loader.h"
#include "wmls_test_units.h"
#include "wmls_value.h"

namespace wmlstest {

struct RunOutcome {
  int32_t code;
  std::string result;  // Describe of the result, "none" without one
  bool exitFlag;
};

// Runs one call of a unit as a callee whose result is wanted.
inline RunOutcome RunUnit(const Bytes& unit, const std::string& call, DeContext* de = nullptr,
                          const std::string& base = "http://srv.test/c/unit.wmlsc") {
  WmlsScriptCall record{};
  record.resultWanted = 1;
  record.displayEngine = de;
  std::string url = base + "#" + call;
  int32_t code = wmlsExecute(static_cast<int32_t>(unit.size()), unit.data(), kReferrer, url.c_str(), &record);
  RunOutcome out{code, Describe(record.result), record.exitFlag != 0};
  wmlsFreeValue(&record.result);
  std::free(record.goUrl);
  return out;
}

// Lowers (or raises) the run limits for one test.
struct ScopedLimits {
  explicit ScopedLimits(WmlsRunLimits limits) { wmlsSetRunLimitsForTesting(&limits); }
  ~ScopedLimits() { wmlsSetRunLimitsForTesting(nullptr); }
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;
};

}  // namespace wmlstest
