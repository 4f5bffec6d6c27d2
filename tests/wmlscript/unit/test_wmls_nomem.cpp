// Allocation failures during a load: the heap is made to fail on each call
// in turn, and every failure must give the code of the step it falls in,
// steps in their order, with nothing handed out and (LeakSanitizer)
// nothing half-made left behind. The same holds for the value calls.
//
// This executable replaces calloc, the engine's only allocator, with one
// that forwards to the next definition unless a failure is armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "wmls_test_units.h"
#include "wmls_value.h"
#include "failing_calloc.h"

namespace {

using kivo_test::FailCall;
int& calls = kivo_test::gCallocCalls;
int& failAt = kivo_test::gCallocFailAt;

}  // namespace

namespace {

// The step codes in load order.
const int32_t kStepOrder[] = {kWmlsOutOfMemory,      kWmlsBadConstants, kWmlsBadPragmas,
                              kWmlsBadFunctionNames, kWmlsBadFunctions, kWmlsAccessRefused};

int StepOf(int32_t code) {
  for (int i = 0; i < 6; ++i) {
    if (kStepOrder[i] == code) return i;
  }
  return -1;
}

TEST(WmlsNoMemory, EachFailingAllocationOfALoadGivesItsStepsCode) {
  // A unit with every pool: the domain-and-path fixture.
  wmlstest::Bytes unit = wmlstest::ReadFixture("access_domain_path.wmlsc");
  ASSERT_FALSE(unit.empty());
  std::vector<int> steps;
  for (int k = 0;; ++k) {
    wmlstest::Loaded loaded{0, nullptr};
    {
      FailCall f(k);
      loaded = wmlstest::Load(unit);
      if (calls <= k) {
        EXPECT_EQ(loaded.status, 0);
        break;
      }
    }
    EXPECT_EQ(loaded.context, nullptr) << "failing call " << k;
    int step = StepOf(loaded.status);
    ASSERT_GE(step, 0) << "failing call " << k << " gave " << loaded.status;
    if (!steps.empty()) {
      EXPECT_GE(step, steps.back()) << "failing call " << k;
    }
    steps.push_back(step);
  }
  // Every step that allocates was made to fail.
  for (int step = 0; step < 6; ++step) {
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << "step " << step;
  }
}

TEST(WmlsNoMemory, ValueCallsFailWhole) {
  for (int32_t type : {kWmlsTypeString, kWmlsTypeInteger}) {
    for (int k = 0;; ++k) {
      WmlsContext c{};
      int32_t status;
      {
        FailCall f(k);
        status = wmlsPush(&c, "abc", 1, 0, type);
      }
      if (calls <= k) {
        EXPECT_EQ(status, 0);
        wmlsFreeStack(&c);
        break;
      }
      EXPECT_EQ(status, kWmlsOutOfMemory);
      EXPECT_EQ(c.stack, nullptr);
    }
  }
  WmlsValue v{kWmlsTypeInteger, 1, 0, nullptr, nullptr, 0};
  char* (*const makers[])(const WmlsValue*) = {
      wmlsToBoolText, wmlsValueText, [](const WmlsValue*) { return wmlsIntToStr(5); },
      [](const WmlsValue*) { return wmlsFloatToStr(5); },
      [](const WmlsValue*) { return wmlsNormalizePath("/a/"); }};
  for (auto make : makers) {
    FailCall f(0);
    EXPECT_EQ(make(&v), nullptr);
  }
  char* host = nullptr;
  char* path = nullptr;
  for (int k = 0; k < 2; ++k) {
    FailCall f(k);
    EXPECT_EQ(wmlsSplitHostPath("http://h/a/b", &host, &path), kWmlsOutOfMemory);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(path, nullptr);
  }
}

}  // namespace
