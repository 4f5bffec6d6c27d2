// Short instruction sequences the interpreter runs as one (a comparison
// before a conditional jump, z = x + y, x++ as a statement) must give what
// the single instructions give: the same values when the operands are not
// integers, the same result when a jump lands inside a sequence, and the
// same count of steps, so that a run ends at the very instruction it would.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "wmls_test_run.h"
#include "wmls_test_units.h"

namespace {

using wmlstest::Bytes;
using wmlstest::RunUnit;

// A unit of one function "main" with the given code; constant 0 is the
// integer 3.
Bytes Unit(const Bytes& code, uint8_t locals) {
  wmlstest::UnitBuilder b;
  b.intConstant(3);
  b.name(0, "main");
  b.function(0, locals, code);
  return b.build();
}

TEST(WmlsFused, SequencesGiveWhatTheirInstructionsGive) {
  struct Built {
    const char* what;
    Bytes code;
    const char* result;
  };
  // 0x15 CONST_1, 0x40/0x41 STORE_VAR_S, 0xE0/0xE1 LOAD_VAR_S, 0x50
  // LOAD_CONST_S, 0x20 ADD, 0x21 SUB, 0x2F LT, 0xC2 TJUMP_FW_S 2, 0x70
  // INCR_VAR_S 0, 0x37 POP, 0x81 JUMP_FW_S 1, 0x3A RETURN.
  const std::vector<Built> cases = {
      {"z = x + constant", {0x15, 0x40, 0xE0, 0x50, 0x20, 0x41, 0xE1, 0x3A}, "0:4"},
      {"x - 1 left on the stack", {0x15, 0x40, 0xE0, 0x15, 0x21, 0x3A}, "0:0"},
      {"jump into the middle of z = x + constant",
       {0x15, 0x40, 0x15, 0x81, 0xE0, 0x50, 0x20, 0x41, 0xE1, 0x3A}, "0:4"},
      {"a string variable is no integer", {0xE0, 0x15, 0x20, 0x3A}, "2:1"},
      {"integer against a string compares texts",
       {0x15, 0x40, 0xE0, 0xE1, 0x2F, 0xC2, 0x15, 0x3A, 0x14, 0x3A}, "0:0"},
      {"integers compared", {0x15, 0x40, 0xE0, 0x50, 0x2F, 0xC2, 0x15, 0x3A, 0x14, 0x3A}, "0:1"},
      {"x++ of an integer", {0x15, 0x40, 0xE0, 0x70, 0x37, 0xE0, 0x3A}, "0:2"},
      {"x++ of a string", {0xE0, 0x70, 0x37, 0xE0, 0x3A}, "2:1"},
      {"a sequence cut by the end of the code", {0x15, 0x40, 0xE0, 0x50}, "0:3"},
      // 0x31 GT, 0xDF TJUMP_FW_S 31, 0x05 TJUMP_FW: jumps past the end.
      {"x > constant jumping past the end", {0x15, 0x40, 0xE0, 0x50, 0x31, 0xDF, 0x15, 0x3A}, "none"},
      {"integers compared, jumping past the end", {0x14, 0x15, 0x31, 0xDF, 0x15, 0x3A}, "none"},
      {"integers compared, a long jump past the end", {0x14, 0x15, 0x31, 0x05, 0xFF, 0x15, 0x3A}, "none"},
      {"integers compared, not jumping", {0x15, 0x14, 0x31, 0x05, 0xFF, 0x15, 0x3A}, "0:1"},
  };
  for (const Built& c : cases) {
    auto out = RunUnit(Unit(c.code, 2), "main()");
    EXPECT_EQ(out.code, 0) << c.what;
    EXPECT_EQ(out.result, c.result) << c.what;
  }
}

TEST(WmlsFused, EachInstructionOfASequenceIsAStepOfItsOwn) {
  Bytes unit = wmlstest::ReadFixture("kernels.wmlsc");
  ASSERT_FALSE(unit.empty());
  struct Kernel {
    const char* call;
    uint64_t steps;  // counted instruction by instruction
    const char* result;
  };
  // loop(n): 4 to start, 12 a round, 6 to end. fib(n): 3, and per fibOf
  // 6 below 2, else 14 and its two calls: fibOf(5) takes 146.
  const Kernel kernels[] = {{"loop(5)", 70, "0:10"}, {"fib(5)", 149, "0:5"}};
  for (const Kernel& k : kernels) {
    for (uint64_t limit = k.steps - 14; limit <= k.steps; ++limit) {
      wmlstest::ScopedLimits limits({limit, kWmlsCallDepthLimit, kWmlsRunMemoryLimit, kWmlsWaitingCallerLimit});
      auto out = RunUnit(unit, k.call);
      if (limit < k.steps) {
        EXPECT_EQ(out.code, kWmlsStepLimit) << k.call << " with " << limit << " steps";
      } else {
        EXPECT_EQ(out.code, 0) << k.call;
        EXPECT_EQ(out.result, k.result) << k.call;
      }
    }
  }
}

// Calls whose arguments are all numbers make their records in one go;
// they must take the arguments in order and run out of memory at the very
// bound where calls made record by record do (a string argument takes the
// record-by-record way: both must agree on every bound).
TEST(WmlsFused, NumberArgumentCallsTakeTheirArgumentsInOrderAndMemoryAsOthers) {
  // main: f(3, 1 / 2, last) with last -1 or ""; f(a, b, c) = a - b - c.
  // 0x50 LOAD_CONST_S 0 (3), 0x15 CONST_1, 0x20 ADD, 0x23 DIV, 0x16
  // CONST_M1, 0x17 CONST_ES, 0x61 CALL_S 1, 0xE0-0xE2 LOAD_VAR_S, 0x21 SUB.
  auto unit = [](uint8_t last) {
    wmlstest::UnitBuilder b;
    b.intConstant(3);
    b.name(0, "main");
    b.function(0, 0, {0x50, 0x15, 0x15, 0x15, 0x20, 0x23, last, 0x61, 0x3A});
    b.function(3, 0, {0xE0, 0xE1, 0x21, 0xE2, 0x21, 0x3A});
    return b.build();
  };
  const Bytes numbers = unit(0x16), withText = unit(0x17);
  EXPECT_EQ(RunUnit(numbers, "main()").result, "1:3.5");
  const std::string textResult = RunUnit(withText, "main()").result;
  bool numbersRan = false, textRan = false;
  for (uint64_t memory = 0; memory <= 4096; ++memory) {
    wmlstest::ScopedLimits limits({kWmlsRunStepLimit, kWmlsCallDepthLimit, memory, kWmlsWaitingCallerLimit});
    auto a = RunUnit(numbers, "main()");
    auto b = RunUnit(withText, "main()");
    ASSERT_TRUE(a.code == 0 || a.code == kWmlsOutOfMemory) << memory;
    ASSERT_TRUE(b.code == 0 || b.code == kWmlsOutOfMemory) << memory;
    // Once a bound lets the run end, every larger one does.
    ASSERT_FALSE(numbersRan && a.code != 0) << memory;
    ASSERT_FALSE(textRan && b.code != 0) << memory;
    if (a.code == 0) {
      EXPECT_EQ(a.result, "1:3.5") << memory;
    }
    if (b.code == 0) {
      EXPECT_EQ(b.result, textResult) << memory;
    }
    numbersRan = a.code == 0;
    textRan = b.code == 0;
  }
  EXPECT_TRUE(numbersRan && textRan);
}

// The records calls reuse are kept by their run: a run on another thread
// gives what it gives here, and every run gives its kept records back to
// the heap when it ends (the sanitized build's leak check sees any kept).
TEST(WmlsFused, AThreadThatRanCallsGivesItsKeptRecordsBack) {
  // main: f(3, 1 / 2, -1) then f(3, 1 / 2, ""), as in the test above.
  wmlstest::UnitBuilder b;
  b.intConstant(3);
  b.name(0, "main");
  b.function(0, 0, {0x50, 0x15, 0x15, 0x15, 0x20, 0x23, 0x16, 0x61, 0x50, 0x15, 0x15, 0x15, 0x20, 0x23, 0x17,
                    0x61, 0x20, 0x3A});
  b.function(3, 0, {0xE0, 0xE1, 0x21, 0xE2, 0x21, 0x3A});
  const Bytes unit = b.build();
  const std::string here = RunUnit(unit, "main()").result;
  std::string there;
  std::thread other([&] { there = RunUnit(unit, "main()").result; });
  other.join();
  EXPECT_EQ(there, here);
}

}  // namespace
