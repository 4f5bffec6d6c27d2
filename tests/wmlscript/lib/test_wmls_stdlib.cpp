// The Lang, Float and String libraries through the library dispatch: a
// table of calls per library (arguments and results in the test values'
// notation; rows that a ruling settles name it), the generator, and every
// function over every argument type and with too few values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wmls_test_values.h"
#include "wmls_lib.h"
#include "wmls_stdlib.h"

namespace {

using wmlstest::Normal;
using wmlstest::Notation;
using wmlstest::PushNotation;
using wmlstest::StackDepth;

// The context points at the call record inside the same object, so a Context must not be copied or
// moved: the copy's pointer would still lead to the first object's record.
struct Context {
  WmlsContext c{};
  WmlsScriptCall call{};
  Context() { c.scriptCall = &call; }
  ~Context() { wmlsFreeStack(&c); }
};

// Calls a function above a sentinel; the result in notation, or the status
// when it is not 0, or the depth when the operands were not replaced by
// exactly one value.
std::string Call(uint16_t library, const char* name, const std::vector<std::string>& args) {
  // Looks the name up by walking the library's indices until wmlsLibFind answers null. The break
  // comes before the increment, so index still belongs to the row found when the call is made.
  uint8_t index = 0;
  const WmlsLibFunction* row = nullptr;
  for (; (row = wmlsLibFind(library, index)) != nullptr; ++index) {
    if (std::string(row->name) == name) break;
  }
  if (row == nullptr) return "no such function";
  Context ctx;
  // Lies under the arguments, so a function that pops one value too many changes the depth and is
  // noticed.
  PushNotation(&ctx.c, "s:sentinel");
  for (const std::string& a : args) PushNotation(&ctx.c, a);
  int32_t status = wmlsCallLibrary(&ctx.c, index, library);
  if (status != 0) return "status " + std::to_string(status);
  // The sentinel and one result make two, however many arguments there were, none included.
  if (StackDepth(&ctx.c) != 2) return "depth " + std::to_string(StackDepth(&ctx.c));
  return Notation(ctx.c.stack);
}

// The arguments stand in the order they are pushed, first argument first. The ruling is printed
// with a failure and has no part in the comparison.
struct Case {
  const char* function;
  std::vector<std::string> args;
  const char* result;
  const char* ruling = "";
};

// The expected text goes through Normal but the result does not, so Call's answer must already be
// in that form.
void RunTable(uint16_t library, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    EXPECT_EQ(Call(library, c.function, c.args), Normal(c.result)) << c.function << "(" << args << ") " << c.ruling;
  }
}

TEST(WmlsStdlibLang, Table) {
  // On a tie min and max give back the first argument with its own type: min(3, 3.0) is the
  // integer and max(3.0, 3) the float. 16777217 is 2^24 + 1, which single precision can't hold, so
  // large integers must not pass through a float on their way to the result. The magnitude of
  // -2147483648 does not fit 32 bits, so abs returns it unchanged. Out-of-range numbers part ways:
  // parseInt saturates on long text, while random and seed answer invalid for a float that is too
  // large.
  RunTable(kWmlsLibLang, {
      {"abs", {"i:-5"}, "i:5"},
      {"abs", {"i:-2147483648"}, "i:-2147483648"},
      {"abs", {"f:-2.5"}, "f:2.5"},
      {"abs", {"s:5"}, "I"},
      {"min", {"i:3", "f:3"}, "i:3"},
      {"max", {"f:3", "i:3"}, "f:3"},
      {"min", {"i:16777217", "i:16777219"}, "i:16777217", "exact"},
      {"max", {"i:16777217", "i:16777219"}, "i:16777219", "exact"},
      {"min", {"f:16777216", "i:16777217"}, "f:16777216", "exact"},
      {"max", {"i:-1", "f:-0.5"}, "f:-0.5"},
      {"min", {"i:1", "s:0"}, "I"},
      {"parseInt", {"s:  -12abc"}, "i:-12"},
      {"parseInt", {"s:abc"}, "I"},
      {"parseInt", {"s:"}, "I"},
      {"parseInt", {"i:5"}, "I"},
      {"parseInt", {"s:99999999999"}, "i:2147483647", "saturates"},
      {"parseFloat", {"s:1e5"}, "f:100000"},
      {"parseFloat", {"s:.5"}, "f:0.5"},
      {"parseFloat", {"s:1.5e"}, "I"},
      {"parseFloat", {"s:1e999"}, "I"},
      {"parseFloat", {"f:1.5"}, "I"},
      {"isInt", {"b:true"}, "b:false"},
      {"isInt", {"I"}, "I"},
      {"isInt", {"s:12"}, "b:true"},
      {"isInt", {"s:x"}, "b:false"},
      {"isInt", {"f:1.5"}, "b:true"},
      {"isFloat", {"s:3.5"}, "b:true"},
      {"isFloat", {"s:1e"}, "b:false"},
      {"maxInt", {}, "i:2147483647"},
      {"minInt", {}, "i:-2147483648"},
      {"float", {}, "b:true"},
      {"characterSet", {}, "i:4"},
      {"random", {"i:0"}, "i:0"},
      {"random", {"i:-1"}, "I"},
      {"random", {"f:3e9"}, "I", "outside 32 bits"},
      {"random", {"s:5"}, "I"},
      {"seed", {"i:-5"}, "s:"},
      {"seed", {"s:1"}, "I"},
      {"seed", {"f:1e10"}, "I", "outside 32 bits"},
  });
}

TEST(WmlsStdlibLang, ExitAndAbortLeaveTheirArgument) {
  for (const char* name : {"exit", "abort"}) {
    Context ctx;
    PushNotation(&ctx.c, "s:done");
    // The places of exit and abort in the Lang library. They are written out because Call above
    // reports the status and drops the stack, which this test has to look at.
    uint8_t index = std::string(name) == "exit" ? 10 : 11;
    EXPECT_EQ(wmlsCallLibrary(&ctx.c, index, kWmlsLibLang), kWmlsRunAborted) << name;
    // No sentinel here: the argument itself must remain as the one value on the stack, to serve as
    // the run's result.
    EXPECT_EQ(Notation(ctx.c.stack), "s:done") << name;
    EXPECT_EQ(StackDepth(&ctx.c), 1) << name;
    // Both functions answer the same status, so this flag in the call record is what tells an exit
    // from an abort.
    EXPECT_EQ(ctx.call.exitFlag, std::string(name) == "exit" ? 1 : 0) << name;  // only exit sets it
  }
}

// Call makes a new context each time, yet a seed given in one call governs the draws of later
// ones, so the generator's state outlives a context. Code that drew numbers between the seed and
// the loops below would upset the comparison.
TEST(WmlsStdlibLang, RandomDrawsFromTheSeededGenerator) {
  // Strips the "i:" in front of the result and reads the rest as a number.
  auto draw = [](const std::string& limit) {
    std::string r = Call(kWmlsLibLang, "random", {limit});
    EXPECT_EQ(r.substr(0, 2), "i:") << r;
    return std::stoll(r.substr(2));
  };
  // The limit is cut to an integer and is itself excluded: 10.9 becomes 10 and the largest draw is
  // 9. With a limit of 1 the draw can only be 0.
  for (const auto& [limit, top] : std::vector<std::pair<std::string, long long>>{
           {"i:1", 0}, {"i:10", 9}, {"f:10.9", 9}, {"i:2147483647", 2147483646}}) {
    for (int k = 0; k < 50; ++k) {
      long long v = draw(limit);
      EXPECT_GE(v, 0);
      EXPECT_LE(v, top);
    }
  }
  // Equal seeds give equal sequences; without a seed between them the
  // draws vary.
  std::vector<long long> first, second;
  Call(kWmlsLibLang, "seed", {"i:7"});
  for (int k = 0; k < 5; ++k) first.push_back(draw("i:1000000"));
  // 7.9 is cut to 7, so this is the same seed as before and the five draws must repeat.
  Call(kWmlsLibLang, "seed", {"f:7.9"});
  for (int k = 0; k < 5; ++k) second.push_back(draw("i:1000000"));
  EXPECT_EQ(first, second);
  std::set<long long> seen;
  for (int k = 0; k < 100; ++k) seen.insert(draw("i:1000"));
  // Asks merely for two different values in a hundred draws, so repeats among them do no harm.
  EXPECT_GT(seen.size(), 1u);
}

TEST(WmlsStdlibFloat, Table) {
  // round takes the floor of the value plus a half, worked without loss: -2.5 gives floor(-2.0) =
  // -2 and -2.51 gives -3. For 0.49999997 the sum in single precision would round up to 1, so it
  // must be formed more exactly to give 0. 2147483520 is the largest float below 2^31 and still
  // fits an integer, while 2^31 does not. In pow a negative integer base with a float exponent is
  // refused outright, but a negative float base is computed and refused only when the result is
  // not finite.
  RunTable(kWmlsLibFloat, {
      {"int", {"f:-3.7"}, "i:-3"},
      {"int", {"i:7"}, "i:7"},
      {"int", {"f:3e9"}, "I", "outside 32 bits"},
      {"int", {"b:true"}, "I"},
      {"floor", {"f:-3.2"}, "i:-4"},
      {"floor", {"f:-3"}, "i:-3"},
      {"floor", {"f:3.5"}, "i:3"},
      {"floor", {"f:-8388609"}, "i:-8388609", "exact"},
      {"floor", {"f:-3.0000002"}, "i:-4", "exact"},
      {"floor", {"s:3.5"}, "I"},
      {"ceil", {"f:3.2"}, "i:4"},
      {"ceil", {"f:-3.7"}, "i:-3"},
      {"ceil", {"f:8388609"}, "i:8388609", "exact"},
      {"ceil", {"f:2147483520"}, "i:2147483520"},
      {"ceil", {"f:2147483648"}, "I", "outside 32 bits"},
      {"round", {"f:2.5"}, "i:3"},
      {"round", {"f:-2.5"}, "i:-2", "halves toward +infinity"},
      {"round", {"f:-2.51"}, "i:-3"},
      {"round", {"f:-2.505"}, "i:-3", "32-bit edge"},
      {"round", {"f:0.49999997"}, "i:0", "exact"},
      {"round", {"i:7"}, "i:7"},
      {"round", {"f:-2147483648"}, "i:-2147483648"},
      {"pow", {"i:2", "i:3"}, "f:8"},
      {"pow", {"i:-2", "i:3"}, "f:-8"},
      {"pow", {"i:0", "i:-1"}, "I"},
      {"pow", {"f:0", "i:-1"}, "I"},
      {"pow", {"i:0", "f:-0.5"}, "I"},
      {"pow", {"f:0", "f:-1"}, "I"},
      {"pow", {"i:-8", "f:0.5"}, "I"},
      {"pow", {"i:-8", "f:2"}, "I"},
      {"pow", {"f:-8", "f:2"}, "f:64"},
      {"pow", {"f:-8", "f:0.5"}, "I", "not finite"},
      {"pow", {"i:2", "i:200"}, "I", "not finite"},
      {"pow", {"s:2", "i:2"}, "I"},
      {"sqrt", {"i:16"}, "f:4"},
      {"sqrt", {"i:-1"}, "I"},
      {"sqrt", {"f:0.0000001"}, "f:0"},
      {"sqrt", {"f:2"}, "f:1.41421354"},
      {"sqrt", {"f:3.40282347e38"}, "f:1.84467441e19"},
      {"maxFloat", {}, "f:3.40282347e38"},
      {"minFloat", {}, "f:1.17549435e-38"},
  });
}

// sqrt walks Newton's steps, each in single precision; the library may
// arrange a step's operations differently only if every step still gives
// the same float. Integers and floats spread over the whole range, whose
// walks are long and end one unit apart, must match the plain walk bit for
// bit.
// Newton's walk as written out: from y = value, each step
// (value / p + p) * 0.5 in single precision, until two estimates differ by
// no more than 1e-6.
float PlainNewtonWalk(float value) {
  // Starting at the value itself makes long walks: while the estimate is far above the root a step
  // about halves it. For 16 the estimates run 16, 8.5, 5.19, 4.14 and so on to 4; the largest
  // float needs some 64 halvings first.
  float y = value;
  // The cap is part of the answer. Near a large root neighbouring floats lie more than 1e-6 apart,
  // so a walk that swaps between two neighbours does not meet the tolerance and ends wherever step
  // 300 leaves it. Another count could change the last bit.
  for (int step = 0; step < 300; ++step) {
    float p = y;
    // Parenthesised as the definition has it: single-precision sums and products round at each
    // operation, so a regrouped formula can end on another float.
    y = (value / p + p) * 0.5f;
    // The difference is taken in double so that it isn't rounded to single precision first.
    // Written as a negated "greater than", the test also stops the walk if an estimate is not a
    // number.
    if (!(std::fabs(static_cast<double>(p) - static_cast<double>(y)) > 1e-6)) break;
  }
  return y;
}

TEST(WmlsStdlibFloat, SqrtIsThePlainNewtonWalkBitForBit) {
  // Values under 1e-6 answer 0 without a walk. The comparison is made in double, and 1e-6f is
  // slightly below the double 1e-6, so the first entry of the list below falls on the zero side.
  auto plainWalk = [](float value) { return static_cast<double>(value) < 1e-6 ? 0.0f : PlainNewtonWalk(value); };
  std::vector<float> values = {1e-6f, 1.5e-6f, 0.25f, 1.0f, 2.0f, 3.0f, 1e6f, 16777217.0f, 3.40282347e38f};
  // A fixed start and unsigned arithmetic that wraps at 32 bits give the same values on every run,
  // so a failure can be repeated.
  uint32_t x = 12345;
  for (int i = 0; i < 4000; ++i) {
    x = x * 1664525u + 1013904223u;
    // Clears the sign and the lowest exponent bit. The exponent field can then not be all ones,
    // which rules out infinities and NaNs.
    uint32_t bits = x & 0x7F7FFFFFu;  // positive and finite
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // Smaller floats are left out, since they would just repeat the zero answer.
    if (f >= 1e-6f) values.push_back(f);
    // Whole numbers from 1 to 3,987,004 in steps of 997, small enough for a float to hold exactly.
    values.push_back(static_cast<float>(i * 997 + 1));
  }
  for (float v : values) {
    Context ctx;
    // Pushed as a float and not through the notation, so that no decimal text stands between the
    // chosen bits and the function.
    wmlsPushFloatValue(&ctx.c, v);
    // 5 is sqrt's place in the Float library, and ASSERT because the result is read from the stack
    // next.
    ASSERT_EQ(wmlsCallLibrary(&ctx.c, 5, kWmlsLibFloat), 0);
    ASSERT_EQ(ctx.c.stack->type, kWmlsTypeFloat) << v;
    const float want = plainWalk(v);
    uint32_t got = 0, wanted = 0;
    // The bits are compared, as an equality of floats would let 0 and -0 pass for the same.
    std::memcpy(&got, &ctx.c.stack->floatValue, sizeof got);
    std::memcpy(&wanted, &want, sizeof wanted);
    EXPECT_EQ(got, wanted) << "sqrt(" << v << ")";
  }
}

TEST(WmlsStdlibString, Table) {
  // Indices are treated differently by function. charAt answers invalid for a negative index,
  // subString takes it as 0 (from "abcdef", -2 and 3 give "abc"), and the element functions pull
  // it to the nearest element, so removeAt with 9 on "a,b,c" drops "c". insertAt past the end
  // appends. replace works from the left without overlap: in "aaa" the first "aa" becomes "b" and
  // one "a" is left over. In format a width above the precision is ignored (%10.3s gives "abc"),
  // while one below it pads (%3.10s gives " ab").
  RunTable(kWmlsLibString, {
      {"length", {"i:123"}, "i:3"},
      {"length", {"f:1.5"}, "i:3"},
      {"length", {"b:true"}, "I"},
      {"length", {"s:"}, "i:0"},
      {"length", {"s:\xC3\xA9"}, "i:2", "bytes"},
      {"isEmpty", {"s:"}, "b:true"},
      {"isEmpty", {"i:0"}, "b:false"},
      {"isEmpty", {"I"}, "I"},
      {"charAt", {"s:abc", "i:5"}, "s:"},
      {"charAt", {"s:abc", "i:-1"}, "I", "negative index"},
      {"charAt", {"i:123", "s:1"}, "s:2"},
      {"charAt", {"s:abc", "b:true"}, "I"},
      {"subString", {"s:abcdef", "i:2", "i:3"}, "s:cde"},
      {"subString", {"s:abcdef", "i:-2", "i:3"}, "s:abc"},
      {"subString", {"s:abcdef", "i:4", "i:10"}, "s:ef"},
      {"subString", {"i:1234", "i:1", "i:2"}, "I"},
      {"subString", {"s:is true", "i:3", "i:4"}, "b:true", "re-typed"},
      {"subString", {"s:abc", "i:1", "i:0"}, "s:"},
      {"subString", {"s:abc", "i:3", "i:1"}, "s:"},
      {"find", {"s:abcabc", "s:ca"}, "i:2"},
      {"find", {"s:abc", "s:"}, "I"},
      {"find", {"s:abc", "s:x"}, "i:-1"},
      {"find", {"s:is true", "s:true"}, "I", "the text true is a boolean"},
      {"replace", {"s:aaa", "s:aa", "s:b"}, "s:ba"},
      {"replace", {"s:abc", "s:", "s:x"}, "I"},
      {"replace", {"s:a-b-c", "s:-", "s:"}, "s:abc"},
      {"elements", {"s:", "s:,"}, "i:1"},
      {"elements", {"s:a,,b", "s:,"}, "i:3"},
      {"elements", {"s:a;b", "s:"}, "I"},
      {"elements", {"i:101", "s:0"}, "i:2"},
      {"elementAt", {"s:a,b,c", "i:7", "s:,"}, "s:c"},
      {"elementAt", {"s:a,b,c", "i:-3", "s:,"}, "s:a"},
      {"elementAt", {"s:a,b,c", "i:1", "s:,"}, "s:b"},
      {"elementAt", {"s:a,,c", "i:1", "s:,"}, "s:"},
      {"elementAt", {"s:", "i:0", "s:,"}, "s:"},
      {"removeAt", {"s:a,b,c", "i:1", "s:,"}, "s:a,c"},
      {"removeAt", {"s:a,b,c", "i:9", "s:,"}, "s:a,b"},
      {"removeAt", {"s:abc", "i:0", "s:,"}, "s:"},
      {"removeAt", {"s:a,b,c", "i:0", "s:,"}, "s:b,c"},
      {"replaceAt", {"s:a,b,c", "s:X", "i:1", "s:,"}, "s:a,X,c"},
      {"replaceAt", {"s:a,b,c", "s:X", "i:0", "s:,"}, "s:X,b,c"},
      {"replaceAt", {"s:a,b,c", "s:X", "i:9", "s:,"}, "s:a,b,X"},
      {"replaceAt", {"s:", "s:X", "i:3", "s:,"}, "s:X"},
      {"replaceAt", {"s:abc", "s:X", "i:5", "s:,"}, "s:X", "one element"},
      {"insertAt", {"s:a,b", "s:X", "i:0", "s:,"}, "s:X,a,b"},
      {"insertAt", {"s:a,b", "s:X", "i:1", "s:,"}, "s:a,X,b"},
      {"insertAt", {"s:a,b", "s:X", "i:2", "s:,"}, "s:a,b,X"},
      {"insertAt", {"s:a,b", "s:X", "i:5", "s:,"}, "s:a,b,X"},
      {"insertAt", {"s:abc", "s:X", "i:0", "s:,"}, "s:X,abc", "one element"},
      {"insertAt", {"s:abc", "s:X", "i:1", "s:,"}, "s:abc,X", "one element"},
      {"insertAt", {"s:a,b", "s:X", "i:1", "s:"}, "I"},
      {"squeeze", {"s:a \t\r\n b"}, "s:a b", "white space"},
      {"squeeze", {"s:a\v\fb"}, "s:a\v\fb", "white space"},
      {"trim", {"s:\t a b \n"}, "s:a b"},
      {"trim", {"s: \r\n"}, "s:"},
      {"compare", {"s:abc", "s:abd"}, "i:-1"},
      {"compare", {"s:ab", "s:abc"}, "i:-1"},
      {"compare", {"s:b", "s:a"}, "i:1"},
      {"compare", {"s:\xC3\xA9", "s:z"}, "i:1", "bytes"},
      {"compare", {"i:1", "s:1"}, "I"},
      {"toString", {"b:true"}, "b:true"},
      {"toString", {"I"}, "I"},
      {"toString", {"i:5"}, "s:5"},
      {"toString", {"f:2.5"}, "s:2.5"},
      {"format", {"s:%5d!", "i:42"}, "s:   42!"},
      {"format", {"s:%.2f", "f:3.14159"}, "s:3.14"},
      {"format", {"s:%d%%", "i:50"}, "s:50%"},
      {"format", {"s:%d and %d", "i:1"}, "s:1 and ", "later specifiers print empty"},
      {"format", {"s:%s %s", "s:x"}, "s:x "},
      {"format", {"s:%d %s", "i:1"}, "I", "another letter"},
      {"format", {"s:%s %d", "s:x"}, "s:x x"},
      {"format", {"s:%-5d", "i:1"}, "I", "a flag"},
      {"format", {"s:%10.3s", "s:abcdef"}, "s:abc", "width above precision"},
      {"format", {"s:%d", "s:abc"}, "s:0", "atoi"},
      {"format", {"s:no specifier", "i:7"}, "s:no specifier"},
      {"format", {"s:%5", "i:3"}, "s:    3", "no letter"},
      {"format", {"s:%d %3", "i:3"}, "s:3    ", "no letter"},
      {"format", {"s:%05d", "i:42"}, "s:00042"},
      {"format", {"s:%x", "i:1"}, "I", "another letter"},
      {"format", {"s:%d", "f:3e9"}, "I", "outside 32 bits"},
      {"format", {"s:%f", "s:1e39"}, "I", "not finite"},
      {"format", {"s:%f", "s:2.5"}, "s:2.500000", "atof"},
      {"format", {"s:%s", "b:true"}, "b:true"},
      {"format", {"s:%5s|", "s:ab"}, "s:   ab|"},
      {"format", {"s:%3.10s|", "s:ab"}, "s: ab|"},
      {"format", {"i:5", "i:1"}, "I"},
  });
}

TEST(WmlsStdlibString, FormatHasNoFixedBufferButTheRunsBound) {
  // A result of 2,000 bytes is built whole.
  std::string literal(1990, 'a');
  // 1990 letters and a field of ten make 2000 bytes.
  std::string r = Call(kWmlsLibString, "format", {"s:" + literal + "%10d", "i:7"});
  EXPECT_EQ(r, "s:" + literal + "         7");
  // The two extra characters are the "s:" of the notation.
  EXPECT_EQ(Call(kWmlsLibString, "format", {"s:%2000d", "i:1"}).size(), 2u + 2000u);
  // A width of twenty million passes the run's memory and ends it.
  EXPECT_EQ(Call(kWmlsLibString, "format", {"s:%20000000d", "i:1"}), "status " + std::to_string(kWmlsOutOfMemory));
  // The precision does not fit 32 bits either. It must end in the same status and not wrap round
  // to a small number that would succeed.
  EXPECT_EQ(Call(kWmlsLibString, "format", {"s:%.99999999999f", "f:1"}), "status " + std::to_string(kWmlsOutOfMemory));
  // The text work is counted: 64 bytes read and 2000 written.
  Context ctx;
  // 62 letters and "%s" make a format of 64 bytes; with the 1938 bytes of the argument the output
  // is 62 + 1938 = 2000.
  PushNotation(&ctx.c, "s:" + std::string(62, 'b') + "%s");
  PushNotation(&ctx.c, "s:" + std::string(1938, 'c'));
  ASSERT_EQ(wmlsCallLibrary(&ctx.c, 15, kWmlsLibString), 0);
  // One step stands for 64 bytes of text, here format, argument and output together: 4002 / 64
  // gives 62, the remainder dropped.
  EXPECT_EQ(wmlsRunSteps(&ctx.c), (64u + 1938u + 2000u) / 64u);
}

// Every function of the three libraries over every argument type: the
// arguments are consumed and one value is pushed; with one value too few
// the function answers the empty stack and frees what it popped.
TEST(WmlsStdlibConvention, EveryFunctionOverEveryArgumentType) {
  // One value of each type: integer, float, string, boolean and invalid. The string has a comma in
  // it.
  const std::vector<std::string> kinds = {"i:2", "f:1.5", "s:a,b", "b:true", "I"};
  for (uint16_t library : {kWmlsLibLang, kWmlsLibFloat, kWmlsLibString}) {
    // The loop ends at the first index without a row, so functions added to a library are covered
    // without a change here.
    for (uint8_t index = 0; const WmlsLibFunction* row = wmlsLibFind(library, index); ++index) {
      int n = row->argumentCount;
      // Five to the power of the argument count, so 625 calls for the functions that take four; a
      // function without arguments gets a single call.
      size_t combinations = 1;
      for (int k = 0; k < n; ++k) combinations *= kinds.size();
      for (size_t combo = 0; combo < combinations; ++combo) {
        std::vector<std::string> args;
        // Reads combo as a number in base 5 whose lowest digit picks the first argument. With two
        // arguments combo 7 gives 7 % 5 = 2, the string, and then 7 / 5 = 1, the float.
        for (size_t k = 0, rest = combo; k < static_cast<size_t>(n); ++k, rest /= kinds.size()) {
          args.push_back(kinds[rest % kinds.size()]);
        }
        std::string r = Call(library, row->name, args);
        if (row->leavesArgument) {
          // exit and abort answer this status for any type of argument, the invalid value
          // included.
          EXPECT_EQ(r, "status " + std::to_string(kWmlsRunAborted)) << row->name;
        } else {
          // Call reports a failed status or a wrong depth as text starting with these words. What
          // the value is doesn't matter here, only that exactly one took the arguments' place.
          EXPECT_NE(r.substr(0, 6), "status") << row->name << " " << r;
          EXPECT_NE(r.substr(0, 5), "depth") << row->name << " " << r;
        }
      }
      Context ctx;
      // Pushes one value fewer than the function needs. With no arguments to be short of, the call
      // must succeed and leave its one result, hence the two expectations by n.
      for (int k = 0; k + 1 < n; ++k) PushNotation(&ctx.c, "s:x");
      EXPECT_EQ(wmlsCallLibrary(&ctx.c, index, library), n == 0 ? 0 : kWmlsStackEmpty) << row->name;
      EXPECT_EQ(StackDepth(&ctx.c), n == 0 ? 1 : 0) << row->name;
    }
  }
}

// The commonest calls have quick forms that work on the stack in place.
// Each call runs once by the dispatch (quick form first) and once by the
// plain calling convention, under every memory bound from well below to
// above what the stack holds: the status, what is left on the stack, the
// bytes the run holds and its count of text must be the same. Texts sit
// at the short-text block's size and either side of it, and a piece of a
// UTF-8 letter is cut out.
TEST(WmlsStdlibQuick, QuickFormsLeaveWhatTheCallingConventionLeaves) {
  struct Case {
    uint16_t library;
    const char* name;
    std::vector<std::string> args;
    bool quick;  // the quick form takes it at the built-in bounds
  };
  // 31 letters and their terminator fill 32 bytes. The rows below expect subString's quick form to
  // take s31 and to leave s32 and s33 to the calling convention, while length, which builds no
  // text, is quick for s33 too.
  const std::string s31(31, 'q'), s32(32, 'r'), s33(33, 's');
  // Rows marked false matter as much as the others: there the quick form must decline and the
  // ordinary path give the result. For format it takes nothing but the exact text "%d" with an
  // integer, so "%5d", "%d " and a float argument are declined.
  const std::vector<Case> cases = {
      {kWmlsLibString, "format", {"s:%d", "i:0"}, true},
      {kWmlsLibString, "format", {"s:%d", "i:-1"}, true},
      {kWmlsLibString, "format", {"s:%d", "i:99"}, true},
      {kWmlsLibString, "format", {"s:%d", "i:100"}, true},
      {kWmlsLibString, "format", {"s:%d", "i:2147483647"}, true},
      {kWmlsLibString, "format", {"s:%d", "i:-2147483648"}, true},
      {kWmlsLibString, "format", {"s:%d", "f:2.5"}, false},
      {kWmlsLibString, "format", {"s:%d", "s:12"}, false},
      {kWmlsLibString, "format", {"s:%5d", "i:1"}, false},
      {kWmlsLibString, "format", {"s:%d ", "i:1"}, false},
      {kWmlsLibString, "subString", {"s:abcdef", "i:2", "i:3"}, true},
      {kWmlsLibString, "subString", {"s:abcdef", "i:-5", "i:2"}, true},
      {kWmlsLibString, "subString", {"s:abcdef", "i:4", "i:100"}, true},
      {kWmlsLibString, "subString", {"s:abcdef", "i:6", "i:1"}, true},
      {kWmlsLibString, "subString", {"s:abcdef", "i:1", "i:0"}, true},
      {kWmlsLibString, "subString", {"s:abcdef", "i:1", "i:-1"}, true},
      {kWmlsLibString, "subString", {"s:abcdef", "i:0", "i:2147483647"}, true},
      {kWmlsLibString, "subString", {"s:", "i:0", "i:1"}, true},
      {kWmlsLibString, "subString", {"s:xtruex", "i:1", "i:4"}, true},
      {kWmlsLibString, "subString", {"s:invalid!", "i:0", "i:7"}, true},
      {kWmlsLibString, "subString", {"s:\xC3\xA9t\xC3\xA9", "i:1", "i:2"}, true},
      {kWmlsLibString, "subString", {"s:" + s31, "i:30", "i:5"}, true},
      {kWmlsLibString, "subString", {"s:" + s32, "i:1", "i:2"}, false},
      {kWmlsLibString, "subString", {"s:" + s33, "i:0", "i:33"}, false},
      {kWmlsLibString, "subString", {"s:abc", "f:1.5", "i:1"}, false},
      {kWmlsLibString, "subString", {"b:true", "i:0", "i:2"}, false},
      {kWmlsLibString, "length", {"s:"}, true},
      {kWmlsLibString, "length", {"s:\xC3\xA9"}, true},
      {kWmlsLibString, "length", {"s:" + s31}, true},
      {kWmlsLibString, "length", {"s:" + s33}, true},
      {kWmlsLibString, "length", {"i:123"}, false},
      {kWmlsLibString, "length", {"b:false"}, false},
      {kWmlsLibFloat, "sqrt", {"i:0"}, true},
      {kWmlsLibFloat, "sqrt", {"i:7"}, true},
      {kWmlsLibFloat, "sqrt", {"i:8"}, true},
      {kWmlsLibFloat, "sqrt", {"f:7.99999952"}, true},
      {kWmlsLibFloat, "sqrt", {"f:0.0000001"}, true},
      {kWmlsLibFloat, "sqrt", {"f:3.40282347e38"}, true},
      {kWmlsLibFloat, "sqrt", {"i:1000000"}, true},
      {kWmlsLibFloat, "sqrt", {"i:-4"}, false},
      {kWmlsLibFloat, "sqrt", {"s:4"}, false},
  };
  // What one run leaves behind. The defaulted comparison takes in every member, so a member added
  // later is compared as well.
  struct Outcome {
    int32_t status;
    std::vector<std::string> stack;
    uint64_t bytesHeld;
    uint64_t textBytes;
    bool operator==(const Outcome&) const = default;
  };
  // Runs one case in a fresh context. belowHeld at UINT64_MAX keeps the built-in bounds, and
  // another value lowers the memory bound by that much. With quickTook given, the quick form is
  // called directly and its answer reported; otherwise dispatch chooses between wmlsCallLibrary
  // and the plain convention. alone leaves out the value underneath.
  auto run = [](const Case& k, bool dispatch, uint64_t belowHeld, bool* quickTook, bool alone = false) {
    Context ctx;
    if (!alone) PushNotation(&ctx.c, "s:below");
    for (const std::string& a : k.args) PushNotation(&ctx.c, a);
    uint8_t index = 0;
    while (std::string(wmlsLibFind(k.library, index)->name) != k.name) ++index;
    const WmlsLibFunction* row = wmlsLibFind(k.library, index);
    // The bound lowered once the arguments are there, down to belowHeld
    // bytes under what the stack holds (as a test-only bound may be).
    WmlsRunLimits limits = wmlsRunLimits();
    // Kept so that the bounds can be put back after the call.
    const WmlsRunLimits saved = limits;
    if (belowHeld != UINT64_MAX) {
      // Held at 0, since the subtraction is unsigned and would wrap to a huge bound: with 100
      // bytes held, 30 below gives 70 and 120 below gives 0.
      limits.memory = ctx.c.bytesHeld > belowHeld ? ctx.c.bytesHeld - belowHeld : 0;
      wmlsSetRunLimitsForTesting(&limits);
    }
    Outcome out{};
    if (quickTook != nullptr) {
      *quickTook = row->quick != nullptr && row->quick(&ctx.c);
      // A quick form that declines must leave the stack as it found it, because the plain
      // convention then runs on those same arguments. One that accepts has no status of its own
      // and counts as 0.
      out.status = *quickTook ? 0 : wmlsLibInvoke(&ctx.c, row);
    } else {
      out.status = dispatch ? wmlsCallLibrary(&ctx.c, index, k.library) : wmlsLibInvoke(&ctx.c, row);
    }
    // Put back before returning; a lowered bound left in place would reach into the runs that
    // follow.
    wmlsSetRunLimitsForTesting(belowHeld != UINT64_MAX ? &saved : nullptr);
    out.bytesHeld = ctx.c.bytesHeld;
    out.textBytes = ctx.c.textBytes;
    // From the top of the stack down, so the result comes first and "s:below" last.
    for (const WmlsValue* v = ctx.c.stack; v != nullptr; v = v->next) out.stack.push_back(Notation(v));
    return out;
  };
  for (const Case& k : cases) {
    std::string label = std::string(k.name) + "(";
    // Cut to twelve characters to keep the long texts from filling the message.
    for (const std::string& a : k.args) label += a.substr(0, 12) + ",";
    label += ")";
    bool took = false;
    // The reference for the case: the plain convention under the built-in bounds.
    const Outcome plain = run(k, false, UINT64_MAX, nullptr);
    EXPECT_EQ(run(k, true, UINT64_MAX, &took), plain) << label;
    // Guards against a test that passes for nothing: if a quick form declined everything, the
    // outcomes would still agree.
    EXPECT_EQ(took, k.quick) << label;
    // Again with nothing under the arguments, so the lowest of them is the end of the stack's
    // list.
    EXPECT_EQ(run(k, true, UINT64_MAX, nullptr, true), run(k, false, UINT64_MAX, nullptr, true)) << label << " alone";
    // Moves the bound down a byte at a time, so that a quick form that checks memory at another
    // moment or for another amount than the plain path shows a different status or count. ASSERT
    // ends the test at the first difference.
    for (uint64_t below = 0; below <= 160; ++below) {
      ASSERT_EQ(run(k, true, below, nullptr), run(k, false, below, nullptr)) << label << " bound less " << below;
    }
  }
}

// The check behind sqrt's short walk: from kSqrtShortWalkFrom (8) up,
// every float's root must be the plain walk's bit for bit. It walks about
// a billion floats (a few minutes on four threads of an optimised build),
// so it runs only when asked for, with --gtest_also_run_disabled_tests.
TEST(WmlsStdlibFloat, DISABLED_SqrtShortWalkEqualsThePlainWalkForEveryFloatFromEight) {
  // For positive floats the bit patterns, read as integers, rise in step with the values. Counting
  // from the bits of 8 to those of the largest finite float therefore visits every float between
  // them.
  uint32_t first = 0;
  const float eight = 8.0f;
  std::memcpy(&first, &eight, sizeof first);
  constexpr uint32_t kLargest = 0x7F7FFFFFu;
  constexpr uint32_t kThreads = 4;
  // One counter for each thread, written by that thread alone, so no lock is needed. They are read
  // after the joins.
  std::vector<uint64_t> differing(kThreads, 0);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the threads start. The rest
    // is by reference, which holds because the threads are joined before these locals go.
    threads.emplace_back([&, t] {
      // A context for each thread, as its stack is changed without locking.
      Context ctx;
      // One value reused for all the floats. The body is called directly with it, so the stack
      // sees no argument, just the result.
      WmlsValue argument{};
      argument.type = kWmlsTypeFloat;
      WmlsValue* arguments[] = {&argument};
      // The threads share the range by stride: thread 1 takes first + 1, first + 5, first + 9 and
      // so on, which spreads small and large values evenly among them.
      for (uint64_t bits = first + t; bits <= kLargest; bits += kThreads) {
        const uint32_t b = static_cast<uint32_t>(bits);
        std::memcpy(&argument.floatValue, &b, sizeof b);
        wmlsLibFloatSqrt(&ctx.c, arguments);
        const float want = PlainNewtonWalk(argument.floatValue);
        WmlsValue got;
        // Takes the result off again, or the stack would grow by one value for each float.
        wmlsPopInto(&ctx.c, &got);
        // Counted and not reported one by one, since a mistake could show in millions of floats.
        if (std::memcmp(&got.floatValue, &want, sizeof want) != 0) ++differing[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (uint64_t d : differing) EXPECT_EQ(d, 0u);
}

}  // namespace
