// The operator handlers: every cell of every operator's table through one
// representative pair, the edge cases with the ruled rows named, missing
// operands, and a sweep over extreme operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wmls_test_values.h"
#include "wmls_ops.h"

namespace {

using wmlstest::Normal;
using wmlstest::Notation;
using wmlstest::PushNotation;
using wmlstest::StackDepth;

using Handler = int32_t (*)(WmlsContext*);

struct Op {
  const char* name;
  Handler handler;
};

// The sweep and the missing-operand test walk this table, so a new binary operator is covered
// there once it has a row here, but its cells need an entry in kGrids as well. wmlsOpBNot stays
// out because it takes one operand.
const Op kOps[] = {
    {"add", wmlsOpAdd},       {"sub", wmlsOpSub},           {"mul", wmlsOpMul},
    {"div", wmlsOpDiv},       {"idiv", wmlsOpIdiv},         {"rem", wmlsOpRem},
    {"and", wmlsOpBAnd},      {"or", wmlsOpBOr},            {"xor", wmlsOpBXor},
    {"lshift", wmlsOpBLshift}, {"rsshift", wmlsOpBRsshift}, {"rszshift", wmlsOpBRszshift},
    {"eq", wmlsOpEq},         {"le", wmlsOpLe},             {"lt", wmlsOpLt},
    {"ge", wmlsOpGe},         {"gt", wmlsOpGt},             {"ne", wmlsOpNe},
};

// Answers null for a name that is not in kOps, so the names in the other tables must match these
// exactly.
Handler Find(const std::string& name) {
  for (const Op& op : kOps) {
    if (name == op.name) return op.handler;
  }
  return nullptr;
}

// The destructor frees the stack, so values left behind are released even when an ASSERT leaves
// the test early. A new Context starts with nothing on its stack, which the missing-operand checks
// rely on.
struct Context {
  WmlsContext c{};
  ~Context() { wmlsFreeStack(&c); }
};

// Runs a binary handler on A and B above a sentinel; checks that exactly
// one value took the operands' place and answers it in notation.
std::string Apply(Handler h, const std::string& a, const std::string& b) {
  Context ctx;
  // The sentinel gives the depth check its meaning: with one result above it the depth is 2. A
  // handler that left A behind would give 3, and one that took a value too many would give 1.
  PushNotation(&ctx.c, "s:sentinel");
  PushNotation(&ctx.c, a);
  PushNotation(&ctx.c, b);
  int32_t status = h(&ctx.c);
  // This text and the depth text below begin like no notation, so they cannot equal an expected
  // result, and the sweep finds them by their prefix.
  if (status != 0) return "status " + std::to_string(status);
  if (StackDepth(&ctx.c) != 2) return "depth " + std::to_string(StackDepth(&ctx.c));
  return Notation(ctx.c.stack);
}

// One operator's table: a representative A per row and B per column
// (integer, float, string, boolean, invalid) and the 25 results.
struct Grid {
  const char* op;
  const char* a[5];
  const char* b[5];
  // Row first, then column: in add, result[0][2] is 3 + "cd", the string "3cd", while result[2][0]
  // is "ab" + 2, the string "ab2".
  const char* result[5][5];
};

// Many tables are not symmetric, so A and B must not be swapped. In sub a string A reads as a
// number, 4.5 - 2 = 2.5, but a string B makes the result invalid. In and and xor an A that is a
// float, a boolean or invalid counts as 0, so 1.5 and 3 gives 0 and 1.5 xor 3 gives 3, while or
// refuses a float A. In lt, "10" against 2 is true because the two are compared as text.
const Grid kGrids[] = {
    {"add", {"i:3", "f:1.5", "s:ab", "b:true", "I"}, {"i:2", "f:0.25", "s:cd", "b:true", "I"},
     {{"i:5", "f:3.25", "s:3cd", "i:4", "I"},
      {"f:3.5", "f:1.75", "s:1.5cd", "f:2.5", "I"},
      {"s:ab2", "s:ab0.25", "s:abcd", "s:abtrue", "I"},
      {"i:3", "f:1.25", "s:truecd", "I", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"sub", {"i:3", "f:1.5", "s:4.5", "b:true", "I"}, {"i:2", "f:0.25", "s:1", "b:true", "I"},
     {{"i:1", "f:2.75", "I", "I", "I"},
      {"f:-0.5", "f:1.25", "I", "I", "I"},
      {"f:2.5", "f:4.25", "I", "I", "I"},
      {"i:-1", "f:0.75", "I", "I", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"mul", {"i:3", "f:1.5", "s:2", "b:true", "I"}, {"i:4", "f:0.5", "s:2.5", "b:true", "I"},
     {{"i:12", "f:1.5", "f:7.5", "i:3", "I"},
      {"f:6", "f:0.75", "f:3.75", "f:1.5", "I"},
      {"i:8", "f:1", "f:5", "I", "I"},
      {"i:4", "f:0.5", "I", "i:1", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"div", {"i:3", "f:1.5", "s:3", "b:true", "I"}, {"i:2", "f:0.5", "s:4", "b:true", "I"},
     {{"f:1.5", "f:6", "f:0.75", "I", "I"},
      {"f:0.75", "f:3", "f:0.375", "I", "I"},
      {"f:1.5", "f:6", "f:0.75", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"idiv", {"i:7", "f:7.5", "s:7", "b:true", "I"}, {"i:2", "f:2", "s:2", "b:true", "I"},
     {{"i:3", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"rem", {"i:-7", "f:7.9", "s:7", "b:true", "I"}, {"i:2", "f:3.9", "s:-4", "b:true", "I"},
     {{"i:-1", "i:-1", "i:-3", "I", "I"},
      {"i:1", "i:1", "i:3", "I", "I"},
      {"i:1", "i:1", "i:3", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"and", {"i:6", "f:1.5", "s:6.9", "b:true", "I"}, {"i:3", "f:1.5", "s:5", "b:true", "I"},
     {{"i:2", "I", "i:4", "I", "I"},
      {"i:0", "I", "i:0", "I", "I"},
      {"i:2", "I", "i:4", "I", "I"},
      {"i:0", "I", "i:0", "I", "I"},
      {"i:0", "I", "i:0", "I", "I"}}},
    {"xor", {"i:6", "f:1.5", "s:6.9", "b:true", "I"}, {"i:3", "f:1.5", "s:5", "b:true", "I"},
     {{"i:5", "I", "i:3", "I", "I"},
      {"i:3", "I", "i:5", "I", "I"},
      {"i:5", "I", "i:3", "I", "I"},
      {"i:3", "I", "i:5", "I", "I"},
      {"i:3", "I", "i:5", "I", "I"}}},
    {"or", {"i:4", "f:1.5", "s:2", "b:true", "I"}, {"i:1", "f:1.5", "s:8", "b:true", "I"},
     {{"i:5", "I", "i:12", "i:5", "I"},
      {"I", "I", "I", "I", "I"},
      {"i:3", "I", "i:10", "i:3", "I"},
      {"i:1", "I", "i:9", "i:1", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"lshift", {"i:1", "f:2.5", "s:3", "b:true", "I"}, {"i:2", "f:1.9", "s:1", "b:true", "I"},
     {{"i:4", "i:2", "i:2", "i:2", "I"},
      {"i:8", "i:4", "i:4", "I", "I"},
      {"i:12", "i:6", "i:6", "i:6", "I"},
      {"i:4", "i:2", "i:2", "i:2", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"rsshift", {"i:-8", "f:2.5", "s:16", "b:true", "I"}, {"i:1", "f:1.5", "s:2", "b:true", "I"},
     {{"i:-4", "I", "i:-2", "i:-4", "I"},
      {"I", "I", "I", "I", "I"},
      {"i:8", "I", "i:4", "i:8", "I"},
      {"i:0", "I", "i:0", "i:0", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"rszshift", {"i:-8", "f:2.5", "s:16", "b:true", "I"}, {"i:1", "f:1.5", "s:2", "b:true", "I"},
     {{"i:2147483644", "I", "i:1073741822", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"i:8", "I", "i:4", "I", "I"},
      {"I", "I", "I", "I", "I"},
      {"I", "I", "I", "I", "I"}}},
    {"eq", {"i:1", "f:1.5", "s:1", "b:true", "I"}, {"i:1", "f:1.5", "s:1.5", "b:true", "I"},
     {{"b:true", "b:false", "b:false", "b:true", "I"},
      {"b:false", "b:true", "b:true", "b:true", "I"},
      {"b:true", "b:false", "b:false", "b:true", "I"},
      {"b:true", "b:true", "b:true", "b:true", "I"},
      {"b:false", "b:false", "I", "I", "I"}}},
    {"ne", {"i:1", "f:1.5", "s:1", "b:true", "I"}, {"i:1", "f:1.5", "s:1.5", "b:true", "I"},
     {{"b:false", "b:true", "b:true", "b:false", "I"},
      {"b:true", "b:false", "b:false", "b:false", "I"},
      {"b:false", "b:true", "b:true", "b:false", "I"},
      {"b:false", "b:false", "b:false", "b:false", "I"},
      {"b:true", "b:true", "I", "I", "I"}}},
    {"lt", {"i:1", "f:0.5", "s:10", "b:true", "I"}, {"i:2", "f:1.5", "s:9", "b:false", "I"},
     {{"b:true", "b:true", "b:true", "b:false", "I"},
      {"b:true", "b:true", "b:true", "b:false", "I"},
      {"b:true", "b:false", "b:true", "b:true", "I"},
      {"b:true", "b:true", "b:false", "b:false", "I"},
      {"b:true", "b:true", "I", "I", "I"}}},
    {"le", {"i:2", "f:2.5", "s:10", "b:true", "I"}, {"i:2", "f:2.5", "s:9", "b:true", "I"},
     {{"b:true", "b:true", "b:true", "I", "I"},
      {"b:false", "b:true", "b:true", "I", "I"},
      {"b:false", "b:false", "b:false", "I", "I"},
      {"b:true", "b:true", "I", "I", "I"},
      {"b:true", "b:true", "I", "I", "I"}}},
    {"ge", {"i:2", "f:2.5", "s:10", "b:true", "I"}, {"i:2", "f:2.5", "s:9", "b:true", "I"},
     {{"b:true", "b:false", "b:false", "I", "I"},
      {"b:true", "b:true", "b:false", "I", "I"},
      {"b:true", "b:true", "b:true", "I", "I"},
      {"b:false", "b:false", "I", "I", "I"},
      {"b:false", "b:false", "I", "I", "I"}}},
    {"gt", {"i:2", "f:2.5", "s:10", "b:true", "I"}, {"i:2", "f:2.5", "s:9", "b:true", "I"},
     {{"b:false", "b:false", "b:false", "I", "I"},
      {"b:true", "b:false", "b:false", "I", "I"},
      {"b:true", "b:true", "b:true", "I", "I"},
      {"b:false", "b:false", "I", "I", "I"},
      {"b:false", "b:false", "I", "I", "I"}}},
};

// An invalid B gives invalid in every grid, whatever A is. An invalid A does not: invalid eq 1 is
// false, and invalid xor 3 is 3.
TEST(WmlsOpsTables, EveryCellOfEveryOperator) {
  for (const Grid& g : kGrids) {
    Handler h = Find(g.op);
    // Stops the test before Apply would call a null handler for a misspelled grid name.
    ASSERT_NE(h, nullptr) << g.op;
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(Apply(h, g.a[a], g.b[b]), Normal(g.result[a][b]))
            << g.a[a] << " " << g.op << " " << g.b[b];
      }
    }
  }
}

struct EdgeCase {
  const char* a;
  // Must be a name from kOps, since the test hands Find's answer straight to Apply, which calls
  // it.
  const char* op;
  const char* b;
  const char* result;
  const char* why;  // the ruled rows name their ruling
};

// The integer mul rows show where overflow is refused and where it wraps. 65536 * 32768 is 2^31,
// whose low 32 bits read negative though both operands are positive, so it is invalid. 65536 *
// 65536 is 2^32, whose low bits are 0, and gives 0. -2147483647 * -2 is 4294967294 and gives -2.
// In div, an integer divisor turns a quotient below the smallest normal float into 0, while a
// float divisor keeps it: 1.17549435e-38 by 2 gives 0 or 5.87747175e-39.
const EdgeCase kEdges[] = {
    {"i:1", "add", "s:2", "s:12", ""},
    {"s:2", "add", "i:1", "s:21", ""},
    {"b:true", "add", "i:1", "i:2", ""},
    {"i:1", "add", "b:true", "i:2", ""},
    {"b:true", "add", "b:true", "I", ""},
    {"b:true", "add", "s:", "b:true", "the joined text is re-typed"},
    {"s:tr", "add", "s:ue", "b:true", "the joined text is re-typed"},
    {"s:in", "add", "s:valid", "I", "the joined text is re-typed"},
    {"i:2147483647", "add", "i:1", "i:-2147483648", "wraps"},
    {"f:3e38", "add", "f:3e38", "I", "not finite"},
    {"s:5", "sub", "i:2", "f:3", ""},
    {"i:5", "sub", "s:2", "I", ""},
    {"i:-2147483648", "sub", "i:1", "i:2147483647", "wraps"},
    {"i:65536", "mul", "i:65536", "i:0", ""},
    {"i:65536", "mul", "i:32768", "I", ""},
    {"i:-65536", "mul", "i:32768", "i:-2147483648", ""},
    {"i:2147483647", "mul", "i:2", "I", ""},
    {"i:-2147483647", "mul", "i:-2", "i:-2", "wraps"},
    {"f:1e20", "mul", "f:1e20", "I", ""},
    {"f:-1e20", "mul", "f:1e20", "I", "not finite"},
    {"s:1.5", "mul", "i:2", "f:3", ""},
    {"s:abc", "mul", "i:2", "I", ""},
    {"s:99999999999", "mul", "i:1", "i:2147483647", "saturates"},
    {"s:1e39", "mul", "f:1", "I", "not finite"},
    {"i:1", "div", "i:0", "I", ""},
    {"f:1", "div", "f:0", "I", ""},
    {"f:1", "div", "f:-0", "I", ""},
    {"i:1", "div", "s:0", "I", ""},
    {"i:7", "div", "i:2", "f:3.5", ""},
    {"f:-7", "div", "i:2", "f:-3.5", ""},
    {"s:0", "div", "i:5", "f:0", "'0' / 5"},
    {"f:1e-30", "div", "i:1000000000", "f:0", "flushed"},
    {"f:-1e-30", "div", "i:1000000000", "f:0", "flushed"},
    {"f:1.17549435e-38", "div", "i:2", "f:0", "flushed"},
    {"f:1.17549435e-38", "div", "f:2", "f:5.87747175e-39", "underflow stays"},
    {"f:3e38", "div", "f:0.1", "I", "not finite"},
    {"i:7", "idiv", "i:0", "i:0", ""},
    {"i:-7", "idiv", "i:2", "i:-3", ""},
    {"i:-2147483648", "idiv", "i:-1", "i:-2147483648", "32-bit edge"},
    {"i:7", "rem", "i:0", "i:0", ""},
    {"i:-7", "rem", "i:2", "i:-1", ""},
    {"i:-2147483648", "rem", "i:-1", "i:0", "32-bit edge"},
    {"f:3e9", "rem", "i:2", "I", "outside 32 bits"},
    {"i:5", "rem", "s:1e10", "I", "outside 32 bits"},
    {"s:abc", "rem", "i:2", "i:0", ""},
    {"f:1.5", "and", "i:3", "i:0", ""},
    {"s:6.9", "and", "i:3", "i:2", ""},
    {"s:3e9", "and", "i:1", "I", "outside 32 bits"},
    {"i:1", "or", "s:0", "I", ""},
    {"i:1", "lshift", "i:32", "i:0", ""},
    {"i:1", "lshift", "i:256", "i:1", ""},
    {"i:1", "lshift", "i:-1", "i:0", "count 255"},
    {"i:-8", "rsshift", "i:40", "i:-1", ""},
    {"i:8", "rsshift", "i:40", "i:0", ""},
    {"i:-8", "rszshift", "i:1", "i:2147483644", ""},
    {"i:-8", "rszshift", "i:33", "i:0", ""},
    {"f:3e9", "lshift", "i:1", "I", "outside 32 bits"},
    {"i:1", "lshift", "s:0", "I", ""},
    {"i:4", "rsshift", "s:1.0", "I", ""},
    {"s:8.0", "rsshift", "i:1", "I", ""},
    {"s:8.0", "rsshift", "b:true", "i:4", ""},
    {"i:5", "eq", "s:5", "b:true", ""},
    {"i:5", "eq", "s:5.0", "b:false", ""},
    {"s:abc", "eq", "b:true", "b:true", ""},
    {"i:0", "eq", "b:false", "b:true", ""},
    {"I", "eq", "i:0", "b:true", ""},
    {"f:-0", "eq", "f:0", "b:true", ""},
    {"s:1.23457e+06", "eq", "i:1234567", "b:true", "the %g text"},
    {"s:1.23457e+06", "ne", "i:1234567", "b:true", "NE uses %d"},
    {"I", "eq", "s:x", "I", "no comparison applies"},
    {"I", "eq", "b:true", "I", "no comparison applies"},
    {"I", "ne", "s:x", "I", "no comparison applies"},
    {"I", "ne", "b:false", "I", "no comparison applies"},
    {"I", "lt", "s:x", "I", "no comparison applies"},
    {"I", "lt", "b:true", "I", "no comparison applies"},
    {"b:true", "le", "s:x", "I", "no comparison applies"},
    {"I", "ge", "s:1", "I", "no comparison applies"},
    {"b:false", "gt", "s:1", "I", "no comparison applies"},
    {"s:10", "lt", "s:9", "b:true", ""},
    {"s:10", "le", "s:9", "b:false", ""},
    {"s:ab", "lt", "s:abc", "b:true", "a prefix comes first"},
    {"s:\xC3\xA9", "lt", "s:z", "b:false", "unsigned bytes"},
    {"i:2", "lt", "b:true", "b:false", ""},
    {"b:true", "lt", "i:2", "b:true", ""},
    {"i:3", "ge", "f:2.5", "b:true", ""},
    {"f:3", "ge", "f:2.5", "b:true", ""},
    {"i:1", "lt", "s:1e39", "b:true", "text order: a prefix first"},
    {"i:1", "le", "s:1e39", "b:true", "an infinite loose number still orders"},
};

// In the lshift rows the count is its low byte: 256 becomes 0 and leaves 1 unchanged, -1 becomes
// 255 and shifts every bit out. Counts of 32 and more are not reduced to five bits, so 1 lshift 32
// is 0 and -8 rsshift 40 is -1, all sign bits. eq and ne are not opposites either: for
// "1.23457e+06" against 1234567, eq compares the %g text and ne the %d text, so both are true.
TEST(WmlsOpsTables, EdgeCasesAndRuledRows) {
  for (const EdgeCase& e : kEdges) {
    EXPECT_EQ(Apply(Find(e.op), e.a, e.b), Normal(e.result)) << e.a << " " << e.op << " " << e.b << " " << e.why;
  }
}

// An integer x gives -x - 1, so 5 gives -6. The string "abc" counts as 0, whose complement is -1.
// "4294967040" is 0xFFFFFF00, whose complement is 0xFF, or 255. Strings are read as numbers, but a
// float or a boolean is invalid.
TEST(WmlsOpsTables, BitwiseNot) {
  const std::pair<const char*, const char*> cases[] = {
      {"i:5", "i:-6"},
      {"i:-2147483648", "i:2147483647"},
      {"s:5", "i:-6"},
      {"s:abc", "i:-1"},
      // The number, read in single precision, from -2^31 to 2^32 - 1,
      // modulo 2^32; the floats next to those bounds are outside.
      {"s:4294967040", "i:255"},
      {"s:4294967295", "I"},  // rounds to 2^32
      {"s:-2147483648", "i:2147483647"},
      {"s:-2147483904", "I"},
      {"s:-1", "i:0"},
      {"s:1e39", "I"},
      {"f:1.5", "I"},
      {"b:true", "I"},
      {"I", "I"},
  };
  for (const auto& [a, want] : cases) {
    Context ctx;
    PushNotation(&ctx.c, a);
    ASSERT_EQ(wmlsOpBNot(&ctx.c), 0) << a;
    ASSERT_EQ(StackDepth(&ctx.c), 1) << a;
    EXPECT_EQ(Notation(ctx.c.stack), Normal(want)) << a;
  }
  Context empty;
  EXPECT_EQ(wmlsOpBNot(&empty.c), kWmlsStackEmpty);
  EXPECT_EQ(empty.c.stack, nullptr);
}

// The handlers judge B, the top value, before they ask for A. If B alone settles the result, a
// stack of one value is enough; otherwise the missing A is reported as kWmlsStackEmpty. Checking A
// first would break the invalid and bDecides cases.
TEST(WmlsOpsOperands, MissingOperandsPushNothingUnlessBDecidesAlone) {
  for (const Op& op : kOps) {
    Context empty;
    EXPECT_EQ(op.handler(&empty.c), kWmlsStackEmpty) << op.name;
    EXPECT_EQ(empty.c.stack, nullptr) << op.name;

    // B invalid decides every operator alone.
    Context onlyInvalid;
    PushNotation(&onlyInvalid.c, "I");
    EXPECT_EQ(op.handler(&onlyInvalid.c), 0) << op.name;
    EXPECT_EQ(Notation(onlyInvalid.c.stack), "I") << op.name;
    EXPECT_EQ(StackDepth(&onlyInvalid.c), 1) << op.name;

    // An integer B needs A everywhere.
    Context onlyInteger;
    PushNotation(&onlyInteger.c, "i:3");
    EXPECT_EQ(op.handler(&onlyInteger.c), kWmlsStackEmpty) << op.name;
    // The 3 is gone although the handler failed: B was taken before A was found missing, and it is
    // not put back.
    EXPECT_EQ(onlyInteger.c.stack, nullptr) << op.name;
  }
  // Where B's value alone makes the result invalid.
  const std::pair<const char*, const char*> bDecides[] = {
      {"sub", "s:x"}, {"div", "i:0"}, {"div", "s:abc"}, {"idiv", "f:1"}, {"rem", "b:true"},
      {"or", "s:0"},  {"and", "f:1"}, {"rsshift", "s:1.5"}, {"le", "b:true"},
  };
  for (const auto& [op, b] : bDecides) {
    Context ctx;
    PushNotation(&ctx.c, b);
    EXPECT_EQ(Find(op)(&ctx.c), 0) << op << " " << b;
    EXPECT_EQ(Notation(ctx.c.stack), "I") << op << " " << b;
  }
}

TEST(WmlsOpsOperands, TextWorkIsCounted) {
  Context ctx;
  // The bytes read and written come to 640 + 640 + 1280 = 2560, so the 40 steps expected below are
  // one step for 64 bytes. 640 is a multiple of 64, which keeps rounding out of the count.
  std::string big(640, 'x');
  PushNotation(&ctx.c, "s:" + big);
  PushNotation(&ctx.c, "s:" + big);
  ASSERT_EQ(wmlsOpAdd(&ctx.c), 0);
  // Two texts of 640 bytes read, one of 1280 written.
  EXPECT_EQ(wmlsRunSteps(&ctx.c), 40u);
}

// Every handler over extreme operands (run under UBSan): one result each
// time, in place of the operands, never a float that is not finite.
TEST(WmlsOpsOperands, SweepOverExtremes) {
  // The floats sit at the edges of their range: the largest finite ones, the smallest normal, the
  // smallest subnormal 1.4e-45, and 2147483520, the last float below 2^31, beside 2^31 itself.
  const std::vector<std::string> values = {
      "i:-2147483648", "i:-1", "i:0", "i:1", "i:2147483647",
      "f:3.40282347e38", "f:-3.40282347e38", "f:1.17549435e-38", "f:1.4e-45", "f:-0",
      "f:2147483520", "f:2147483648", "f:4294967296", "f:-2147483648",
      "s:", "s: ", "s:abc", "s:1e39", "s:-0.5", "s:true", "s:2147483648", "s:-2147483649",
      "b:true", "b:false", "I",
  };
  // 18 operators over 25 values in both places make 11250 pairs, and the first one that fails ends
  // the test.
  for (const Op& op : kOps) {
    for (const std::string& a : values) {
      for (const std::string& b : values) {
        std::string r = Apply(op.handler, a, b);
        ASSERT_NE(r.substr(0, 6), "status") << a << " " << op.name << " " << b;
        ASSERT_NE(r.substr(0, 5), "depth") << a << " " << op.name << " " << b;
        // The search covers the whole result, joined strings included, so no value in the list may
        // contain inf or nan. As none does, a hit means that a number that is not finite was
        // written out.
        ASSERT_EQ(r.find("inf"), std::string::npos) << a << " " << op.name << " " << b;
        ASSERT_EQ(r.find("nan"), std::string::npos) << a << " " << op.name << " " << b;
      }
    }
  }
  for (const std::string& a : values) {
    Context ctx;
    PushNotation(&ctx.c, a);
    ASSERT_EQ(wmlsOpBNot(&ctx.c), 0);
    ASSERT_EQ(StackDepth(&ctx.c), 1);
  }
}

}  // namespace
