// The interpreter run end to end: compiled units (every form the compiler
// writes, the wide ones included), hand-built code for the forms and
// faults the compiler never writes, and the limits of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "wmls_display_double.h"
#include "wmls_interp.h"
#include "wmls_test_run.h"
#include "wmls_test_units.h"

namespace {

using wmlstest::Bytes;
using wmlstest::RunUnit;

// Runs calls, written as script text, against a unit's bytes and compares the run's status code
// and result text with expected ones. Units come either from compiled fixtures, which ExpectRuns
// reads once and calls case by case, or from raw bytes that Unit wraps into a single function
// named main. The limits tests narrow the step or memory limit inside a block, then use the same
// unit again under the normal limits.
struct Case {
  const char* call;
  // A type digit, a colon and the value's text: 0 is an integer, 1 a float, 2 a string, 3 a
  // boolean and 4 invalid. So "0:2" and "2:2" are different results.
  const char* result;
};

// The ASSERT returns from this helper only, so a test that calls it goes on after an unreadable
// fixture, with the failure recorded.
void ExpectRuns(const char* fixture, const std::vector<Case>& cases) {
  Bytes unit = wmlstest::ReadFixture(fixture);
  ASSERT_FALSE(unit.empty()) << fixture;
  wmlstest::DisplayDouble display;
  for (const Case& c : cases) {
    auto out = RunUnit(unit, c.call, &display.de);
    EXPECT_EQ(out.code, 0) << c.call;
    EXPECT_EQ(out.result, c.result) << c.call;
  }
}

TEST(WmlsInterpFixture, LoopsRecursionAndCalls) {
  ExpectRuns("run.wmlsc", {
                              {"loopSum(10)", "0:45"},
                              {"loopSum(0)", "0:0"},
                              {"whileDown(7)", "0:7"},
                              {"fib(15)", "0:610"},
                              {"fact(10)", "0:3628800"},
                              {"callPair()", "2:1-z"},
                              {"callEmpty()", "0:2"},  // an empty result is the empty string
                              {"libCalls()", "0:6"},
                              {"types(1, 2.5)", "0:1"},
                              {"secondType(1)", "0:2"},  // b is the first local, ""
                              {"echo('a b')", "2:a b"},
                          });
}

// Invalid acts in two ways here: andPick(3) and orPick(3) hand it on as the result, while
// condPick(3) and ifPick(3) take it as false and give f. Of the two strings, the empty one is
// false and the single blank is true.
TEST(WmlsInterpFixture, ShortCircuitsAndConditions) {
  // pick(k): 0, "", " ", invalid.
  ExpectRuns("run.wmlsc", {
                              {"andPick(0)", "3:false"}, {"andPick(1)", "3:false"},
                              {"andPick(2)", "3:true"},  {"andPick(3)", "4:invalid"},
                              {"orPick(0)", "3:true"},   {"orPick(1)", "3:true"},
                              {"orPick(2)", "3:true"},   {"orPick(3)", "4:invalid"},
                              {"condPick(0)", "2:f"},    {"condPick(1)", "2:f"},
                              {"condPick(2)", "2:t"},    {"condPick(3)", "2:f"},
                              {"ifPick(0)", "2:f"},      {"ifPick(1)", "2:f"},
                              {"ifPick(2)", "2:t"},      {"ifPick(3)", "2:f"},
                              {"notOf(0)", "3:true"},    {"notOf('x')", "3:false"},
                              {"validArg(1)", "3:true"}, {"typeOfArg(2.5)", "0:1"},
                          });
}

// The type digit matters as much as the value: asgFloat must give the float "1:3", not the integer
// "0:3". uminus goes by what its operand reads as, so true becomes the integer -1, '2.5' the float
// -2.5, and 'abc' invalid.
TEST(WmlsInterpFixture, AssignmentOperatorsOnEachType) {
  ExpectRuns("run.wmlsc", {
                              {"asgInt()", "0:7"},
                              {"asgFloat()", "1:3"},
                              {"asgMixed()", "1:2.5"},
                              {"asgString()", "2:abcd"},
                              {"asgInvalid()", "4:invalid"},
                              {"asgStringInt()", "2:12"},  // a string takes no number
                              {"subBool()", "0:2"},        // a boolean makes it a string
                              {"incrString()", "2:42"},
                              {"decrString()", "2:41"},
                              {"incrFloat()", "1:2.5"},
                              {"storeFloat()", "2:2.5"},
                              {"uminus(true)", "0:-1"},
                              {"uminus('2.5')", "1:-2.5"},
                              {"uminus('abc')", "4:invalid"},
                          });
}

TEST(WmlsInterpFixture, WideForms) {
  // Three hundred constants, a loop of three hundred statements, forty
  // variables and calls past the short call's reach.
  float s = 0;
  // Every third constant is a float with a half and the rest are integers above 100000, about
  // 20144900 in total. Past 2^24 a float cannot hold every whole number, so the sum is rounded on
  // the way and is compared with a tolerance.
  for (int i = 0; i < 300; ++i) s = i % 3 == 0 ? s + (1000.0f + static_cast<float>(i) + 0.5f) : s + static_cast<float>(100000 + i);
  Bytes unit = wmlstest::ReadFixture("wide.wmlsc");
  auto sum = RunUnit(unit, "manyConstants()");
  ASSERT_EQ(sum.code, 0);
  // Must come before std::stod, which throws on text that is no number, such as the tail of
  // "none".
  ASSERT_EQ(sum.result.substr(0, 2), "1:");
  EXPECT_NEAR(std::stod(sum.result.substr(2)), s, s * 1e-6);
  ExpectRuns("wide.wmlsc", {
                               {"longLoop(3)", "0:900"},
                               {"manyVars()", "0:178"},
                               {"callFar()", "0:9"},
                               {"incDec(5)", "0:11"},
                           });
}

// A unit of one function "main" with the given code.
Bytes Unit(const Bytes& code, uint8_t locals = 0, const std::vector<std::string>& strings = {}) {
  // Strings go in before the integer, so constant 0 is 3 when no strings are given and the first
  // string otherwise. Code that loads constant 0 with 0x50 depends on this order.
  wmlstest::UnitBuilder b;
  for (const auto& s : strings) b.stringConstant(s);
  b.intConstant(3);
  b.name(0, "main");
  b.function(0, locals, code);
  return b.build();
}

// In the first case the loop compares v with constant 0, which is 3. TJUMP_BW jumps when the value
// is false, and its 4 counts back from its own opcode at byte 6 to the increment at byte 2, so v
// is 3 when the loop ends.
TEST(WmlsInterpBuilt, FormsTheCompilerNeverWrites) {
  struct Built {
    const char* what;
    Bytes code;
    uint8_t locals;
    int32_t code_;
    // "none" means that no value was left. A stopped run can still report one: "JUMP_BW before the
    // start" has pushed 1 and gives "0:1", whereas "STORE_VAR_S missing" has already taken its 1
    // off the stack and gives "none".
    const char* result;
  };
  // Where 0x15 follows a conditional jump, "0:1" means the jump fell through and "none" that it
  // skipped the push: 0 < 1 falls through, 1 < 0 jumps. Short and long forms can differ on the
  // same condition, and the rows pin each one. On an empty stack TJUMP_FW falls through with
  // status 0 while TJUMP_FW_S stops with kWmlsStackEmpty.
  const std::vector<Built> cases = {
      // v = 0; do v++ while (!(v >= 3)); return v
      {"TJUMP_BW loop", {0x14, 0x40, 0x70, 0xE0, 0x50, 0x30, 0x07, 0x04, 0xE0, 0x3A}, 1, 0, "0:3"},
      {"DEBUG", {0x3C, 0x15, 0x3A}, 0, 0, "0:1"},
      {"jump into an operand", {0x81, 0x12, 0x15, 0x3A}, 0, 0, "0:1"},
      {"jump past the end", {0x82, 0x15}, 0, 0, "none"},
      {"end without RETURN", {0x15}, 0, 0, "0:1"},
      {"RETURN_ES", {0x3B}, 0, 0, "2:"},
      {"POP of nothing", {0x37, 0x15, 0x3A}, 0, 0, "0:1"},
      {"long TJUMP on empty falls through", {0x05, 0x01, 0x15, 0x3A}, 0, 0, "0:1"},
      {"TJUMP_FW over invalid", {0x18, 0x05, 0x01, 0x15, 0x3A}, 0, 0, "none"},
      {"TJUMP_FW_S over invalid", {0x18, 0xC1, 0x15, 0x3A}, 0, 0, "none"},
      {"TJUMP_FW_W over empty string", {0x17, 0x06, 0x00, 0x01, 0x15, 0x3A}, 0, 0, "none"},
      {"SCAND of 0", {0x14, 0x34, 0x3A}, 0, 0, "3:false"},
      {"SCOR of 0", {0x14, 0x35, 0x3A}, 0, 0, "3:true"},
      {"INCR of a string", {0x17, 0x1B, 0x3A}, 0, 0, "4:invalid"},
      {"CONST_M1 DECR", {0x16, 0x1C, 0x3A}, 0, 0, "0:-2"},
      {"STORE_VAR of invalid", {0x18, 0x0F, 0x00, 0x0E, 0x00, 0x3A}, 1, 0, "4:invalid"},
      {"DECR_VAR", {0x15, 0x40, 0x11, 0x00, 0xE0, 0x3A}, 1, 0, "0:0"},
      {"0 < 1 then TJUMP_FW", {0x14, 0x15, 0x2F, 0x05, 0x01, 0x15, 0x3A}, 0, 0, "0:1"},
      {"1 < 0 then TJUMP_FW", {0x15, 0x14, 0x2F, 0x05, 0x01, 0x15, 0x3A}, 0, 0, "none"},
      {"1 == 1 then TJUMP_FW_S", {0x15, 0x15, 0x2D, 0xC1, 0x15, 0x3A}, 0, 0, "0:1"},
      {"1 != 1 then TJUMP_FW_S", {0x15, 0x15, 0x32, 0xC1, 0x15, 0x3A}, 0, 0, "none"},
      {"compare then a cut TJUMP_FW", {0x14, 0x15, 0x2F, 0x05}, 0, kWmlsBadOpcode, "3:true"},
      {"string compare then TJUMP_FW_S", {0x17, 0x15, 0x30, 0xC1, 0x15, 0x3A}, 0, 0, "none"},
      {"CALL_LIB_W Lang.abs", {0x16, 0x0B, 0x00, 0x00, 0x00, 0x3A}, 0, 0, "0:1"},
      {"JUMP_BW before the start", {0x15, 0x03, 0x05}, 0, kWmlsJumpBeforeStart, "0:1"},
      {"JUMP_BW_S before the start", {0xA1}, 0, kWmlsJumpBeforeStart, "none"},
      {"opcode 0x3F", {0x15, 0x3F}, 0, kWmlsBadOpcode, "0:1"},
      {"opcode 0x00", {0x00}, 0, kWmlsBadOpcode, "none"},
      {"opcode 0x7F", {0x7F}, 0, kWmlsBadOpcode, "none"},
      {"cut LOAD_CONST", {0x12}, 0, kWmlsBadOpcode, "none"},
      {"cut JUMP_FW_W", {0x02, 0x00}, 0, kWmlsBadOpcode, "none"},
      {"cut CALL_URL_W", {0x0D, 0x00, 0x00, 0x00, 0x00}, 0, kWmlsBadOpcode, "none"},
      {"cut CALL_LIB_S", {0x68}, 0, kWmlsBadOpcode, "none"},
      {"TJUMP_FW_S on empty", {0xC1, 0x15}, 0, kWmlsStackEmpty, "none"},
      {"LOAD_VAR missing", {0x0E, 0x05}, 0, kWmlsNotFound, "none"},
      {"LOAD_VAR_S missing", {0xE5}, 0, kWmlsLoadVarShortIndex, "none"},
      {"STORE_VAR_S missing", {0x15, 0x45}, 0, kWmlsBadStoreIndex, "none"},
      {"STORE_VAR on empty", {0x40}, 1, kWmlsStackEmpty, "none"},
      {"INCR_VAR missing", {0x10, 0x05}, 0, kWmlsBadArgument, "none"},
      {"ADD_ASG on empty", {0x1D, 0x00}, 1, kWmlsBadArgument, "none"},
      {"ADD_ASG missing", {0x15, 0x1D, 0x03}, 1, kWmlsBadAddAsgIndex, "none"},
      {"SUB_ASG missing", {0x15, 0x1E, 0x03}, 1, kWmlsBadSubAsgIndex, "none"},
      {"LOAD_CONST missing", {0x12, 0x09}, 0, kWmlsBadConstantIndex, "none"},
      {"CALL of no function", {0x09, 0x07}, 0, kWmlsNotFound, "none"},
      {"CALL_URL of no constant", {0x0C, 0x07, 0x08, 0x00}, 0, kWmlsCallUrlDone, "none"},
      {"unknown library", {0x68, 0x63}, 0, kWmlsNotFound, "none"},
      {"ADD on empty", {0x20}, 0, kWmlsStackEmpty, "none"},
  };
  for (const Built& c : cases) {
    auto out = RunUnit(Unit(c.code, c.locals), "main()");
    EXPECT_EQ(out.code, c.code_) << c.what;
    EXPECT_EQ(out.result, c.result) << c.what;
  }
}

// Code cut at any byte: an instruction whose operands the cut takes away
// stops the run, one that the cut leaves whole runs, and the code up to it
// ends as a function does.
TEST(WmlsInterpBuilt, CodeCutAtEveryByteStopsOnlyInsideAnInstruction) {
  // Run whole, the sequence sets variable 0 to 3, raises it to 4 and adds the 1 left from CONST_1,
  // which makes 5. The jumps have offset 0, so taken or not they lead to the next instruction and
  // none is skipped.
  const std::vector<Bytes> instructions = {
      {0x15},                    // CONST_1
      {0x13, 0x00, 0x00},        // LOAD_CONST_W 0 (3)
      {0x0F, 0x00},              // STORE_VAR 0
      {0x0E, 0x00},              // LOAD_VAR 0
      {0x10, 0x00},              // INCR_VAR 0
      {0x01, 0x00},              // JUMP_FW 0
      {0x02, 0x00, 0x00},        // JUMP_FW_W 0
      {0x0B, 0x00, 0x00, 0x00},  // CALL_LIB_W Lang.abs
      {0x05, 0x00},              // TJUMP_FW 0
      {0x1D, 0x00},              // ADD_ASG 0
      {0x0E, 0x00},              // LOAD_VAR 0
      {0x68, 0x00},              // CALL_LIB_S Lang.abs
      {0x50},                    // LOAD_CONST_S 0
      {0x2D},                    // EQ
      {0x05, 0x00},              // TJUMP_FW 0
      {0xE0},                    // LOAD_VAR_S 0
  };
  Bytes code;
  std::vector<size_t> ends;
  for (const Bytes& i : instructions) {
    code.insert(code.end(), i.begin(), i.end());
    ends.push_back(code.size());
  }
  for (size_t cut = 1; cut <= code.size(); ++cut) {
    // A cut at 2 or 3 falls within LOAD_CONST_W and must give kWmlsBadOpcode; a cut at 4 must give
    // 0 although the code has no RETURN.
    const bool whole = std::find(ends.begin(), ends.end(), cut) != ends.end();
    auto out = RunUnit(Unit(Bytes(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(cut)), 1), "main()");
    EXPECT_EQ(out.code, whole ? 0 : kWmlsBadOpcode) << "cut at " << cut;
  }
  EXPECT_EQ(RunUnit(Unit(code, 1), "main()").result, "0:5");
}

TEST(WmlsInterpBuilt, StringConstantTrueLoadsAsBoolean) {
  auto out = RunUnit(Unit({0x50, 0x3A}, 0, {"true"}), "main()");
  EXPECT_EQ(out.result, "3:true");
}

// A string constant is pushed as a text is: up to its first NUL, then typed
// by what it reads.
TEST(WmlsInterpBuilt, StringConstantsLoadToTheirFirstNulTypedByContent) {
  const struct {
    // Built with an explicit length where a NUL lies inside, since a plain literal would end at
    // the NUL and lose the bytes after it.
    std::string constant;
    const char* result;
  } cases[] = {
      {std::string("ab\0cd", 5), "2:ab"},
      {std::string("true\0x", 6), "3:true"},
      {"invalid", "4:invalid"},
      {"", "2:"},
      {std::string(40, 'k'), "2:kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunUnit(Unit({0x50, 0x3A}, 0, {c.constant}), "main()").result, c.result) << c.constant;
  }
}

TEST(WmlsInterpLimits, EndlessWorkEndsWithItsCodeAndTheNextRunGoesOn) {
  Bytes unit = wmlstest::ReadFixture("run.wmlsc");
  {
    // 20000 steps are too few for loopSum(2000), so a finite loop is stopped just as spin is. The
    // limits must end with this block, because the last run below needs the normal ones.
    wmlstest::ScopedLimits limits({20000, kWmlsCallDepthLimit, 1u << 20, kWmlsWaitingCallerLimit});
    EXPECT_EQ(RunUnit(unit, "spin()").code, kWmlsStepLimit);
    EXPECT_EQ(RunUnit(unit, "loopSum(2000)").code, kWmlsStepLimit);
  }
  {
    // Steps stay at their normal limit and memory drops to 2^20, so the doubling string meets the
    // memory limit first.
    wmlstest::ScopedLimits limits({kWmlsRunStepLimit, kWmlsCallDepthLimit, 1u << 20, kWmlsWaitingCallerLimit});
    EXPECT_EQ(RunUnit(unit, "doubling()").code, kWmlsOutOfMemory);
  }
  EXPECT_EQ(RunUnit(unit, "deep(0)").code, kWmlsCallDepth);
  {
    // Text work counts: a doubling string runs out of steps before memory.
    wmlstest::ScopedLimits limits({5000, kWmlsCallDepthLimit, kWmlsRunMemoryLimit, kWmlsWaitingCallerLimit});
    EXPECT_EQ(RunUnit(unit, "doubling()").code, kWmlsStepLimit);
  }
  // The loop stopped above now finishes, so neither the small limits nor a stopped run carries
  // over. 0 to 1999 adds up to 1999 * 2000 / 2 = 1999000.
  auto next = RunUnit(unit, "loopSum(2000)");
  EXPECT_EQ(next.code, 0);
  EXPECT_EQ(next.result, "0:1999000");
}

// Both endings share kWmlsRunAborted, so exitFlag is what tells an exit from an abort.
TEST(WmlsInterpLimits, ExitAndAbortEndTheRun) {
  Bytes unit = wmlstest::ReadFixture("run.wmlsc");
  auto exited = RunUnit(unit, "exitNow()");
  EXPECT_EQ(exited.code, kWmlsRunAborted);
  EXPECT_TRUE(exited.exitFlag);
  EXPECT_EQ(exited.result, "2:bye");
  auto aborted = RunUnit(unit, "abortNow()");
  EXPECT_EQ(aborted.code, kWmlsRunAborted);
  EXPECT_FALSE(aborted.exitFlag);
}

}  // namespace
