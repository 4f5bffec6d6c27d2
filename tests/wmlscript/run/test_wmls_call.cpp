// The entry call's text: names, arguments, quotes, spaces and WML
// variables, as the display engine hands them over after the "#".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wmls_display_double.h"
#include "wmls_host.h"
#include "wmls_test_run.h"
#include "wmls_test_units.h"

namespace {

// Feeds entry call texts to units and compares the code and the result of each run, where a result
// is a type digit, a colon and the value, or none when the run fails. The variables x and word are
// set on the display engine first, because references such as $(x) in an argument are replaced
// from there. The last test does without a display engine, so the same kind of reference must
// fail.
TEST(WmlsCallEntry, CallTexts) {
  wmlstest::DisplayDouble display;
  ASSERT_EQ(wmlsHostSetVar("x", "5", &display.de), 0);
  ASSERT_EQ(wmlsHostSetVar("word", "a b", &display.de), 0);
  const wmlstest::Bytes unit = wmlstest::ReadFixture("run.wmlsc");
  struct Case {
    const char* call;
    int32_t code;
    const char* result;
  };
  // types(a, b) is typeof a * 10 + typeof b; echo(a) returns a.
  const std::vector<Case> cases = {
      {"types ( 1 , 2 )", 0, "0:0"},
      {"types(1,2.5)", 0, "0:1"},
      {" echo(1)", kWmlsNoSuchFunction, "none"},
      {"count()", 0, "0:0"},
      {"echo( )", 0, "4:invalid"},
      {"types(1, )", 0, "0:4"},
      {"types(1,   )", 0, "0:4"},
      {"echo('a b')", 0, "2:a b"},
      {"echo(  'x'  )", 0, "2:x"},
      {"echo('5')", 0, "0:5"},
      {"echo(007)", 0, "2:007"},
      {"echo(0.5)", 0, "1:0.5"},
      {"echo($(x))", 0, "0:5"},
      {"echo($word)", 0, "2:a b"},
      {"echo($(unset))", 0, "2:"},
      {"echo(1,2)", 0, "0:1"},
      {"secondType(1)", 0, "0:2"},
      {"echo", kWmlsBadCallText, "none"},
      {"echo(1", kWmlsBadCallText, "none"},
      {"echo)(", kWmlsNoSuchFunction, "none"},
      {"echo(1)x,2", kWmlsNoSuchFunction, "none"},
      {"nothere()", kWmlsNoSuchFunction, "none"},
      {"ech()", kWmlsNoSuchFunction, "none"},
      {"echo()", kWmlsLoadVarShortIndex, "none"},
  };
  // types(1, ) gives 0 * 10 + 4 = 4, since an argument of spaces alone becomes invalid. For the
  // same reason echo( ) passes one argument, where echo() passes none and fails when the variable
  // is loaded.
  for (const Case& c : cases) {
    auto out = wmlstest::RunUnit(unit, c.call, &display.de);
    EXPECT_EQ(out.code, c.code) << c.call;
    EXPECT_EQ(out.result, c.result) << c.call;
  }
}

// The first unit has a function but no name. In the second, f points at function 3 while the only
// function has index 0.
TEST(WmlsCallEntry, UnitWithoutNamesOrWithANameWithoutFunction) {
  wmlstest::UnitBuilder none;
  none.function(0, 0, {0x15});
  EXPECT_EQ(wmlstest::RunUnit(none.build(), "f()").code, kWmlsBadArgument);
  wmlstest::UnitBuilder dangling;
  dangling.name(3, "f");
  dangling.function(0, 0, {0x15});
  EXPECT_EQ(wmlstest::RunUnit(dangling.build(), "f()").code, kWmlsBadArgument);
}

TEST(WmlsCallEntry, ReferenceWithoutDisplayEngineRunsOutOfMemory) {
  // Substitution needs the display engine; without one the argument
  // cannot be made.
  auto out = wmlstest::RunUnit(wmlstest::ReadFixture("run.wmlsc"), "echo($(x))");
  EXPECT_EQ(out.code, kWmlsOutOfMemory);
}

}  // namespace
