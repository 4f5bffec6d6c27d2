// Library dispatch: the function table against the libraries' numbering,
// unknown libraries and functions, the calling convention, and the
// argument ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "wmls_test_values.h"
#include "wmls_lib.h"

namespace {

using wmlstest::Notation;
using wmlstest::PushNotation;
using wmlstest::StackDepth;

// Holds a zeroed run context and frees whatever is still on its stack when the scope ends, so a
// test that stops at a failed ASSERT leaves no values behind.
struct Context {
  WmlsContext c{};
  ~Context() { wmlsFreeStack(&c); }
};

// The functions of each library in index order, "name/arguments".
struct Library {
  uint16_t index;
  // A function's index is its place in this string, counted from 0: in library 0 "abs/1" is index
  // 0 and "min/2" index 1. Inserting a name in the middle therefore renumbers those after it.
  const char* functions;
};
const Library kLibraries[] = {
    {0, "abs/1 min/2 max/2 parseInt/1 parseFloat/1 isInt/1 isFloat/1 maxInt/0 minInt/0 float/0 exit/1 abort/1 "
        "random/1 seed/1 characterSet/0"},
    {1, "int/1 floor/1 ceil/1 pow/2 round/1 sqrt/1 maxFloat/0 minFloat/0"},
    {2, "length/1 isEmpty/1 charAt/2 subString/3 find/2 replace/3 elements/2 elementAt/3 removeAt/3 replaceAt/4 "
        "insertAt/4 squeeze/1 trim/1 compare/2 toString/1 format/2"},
    {3, "isValid/1 getScheme/1 getHost/1 getPort/1 getPath/1 getParameters/1 getQuery/1 getFragment/1 getBase/0 "
        "getReferer/0 resolve/2 escapeString/1 unescapeString/1 loadString/2"},
    {4, "getVar/1 setVar/2 go/1 prev/0 newContext/0 getCurrentCard/0 refresh/0"},
    {5, "prompt/2 confirm/3 alert/1"},
    {512, "makeCall/1 sendDTMF/1 addPBEntry/2"},
};

TEST(WmlsLibDispatch, EveryRowIsFoundByItsLibraryAndFunctionIndex) {
  // Counts rows over all the libraries. The comparison at the end fails if the function table
  // holds a row that none of the strings above list.
  uint32_t rows = 0;
  for (const Library& lib : kLibraries) {
    std::istringstream in(lib.functions);
    std::string entry;
    uint8_t index = 0;
    for (; in >> entry; ++index, ++rows) {
      const WmlsLibFunction* row = wmlsLibFind(lib.index, index);
      // An ASSERT, since the row is dereferenced on the next lines.
      ASSERT_NE(row, nullptr) << lib.index << "." << int{index};
      EXPECT_EQ(std::string(row->name) + "/" + std::to_string(row->argumentCount), entry)
          << lib.index << "." << int{index};
      // Both names occur in library 0 alone, so for the other entries the flag must be false.
      EXPECT_EQ(row->leavesArgument, entry == "exit/1" || entry == "abort/1");
    }
    // One past the library's last function.
    EXPECT_EQ(wmlsLibFind(lib.index, index), nullptr) << lib.index;
  }
  EXPECT_EQ(rows, kWmlsLibFunctionCount);
}

TEST(WmlsLibDispatch, UnknownLibrariesAndFunctionsPopNothing) {
  struct Case {
    uint16_t library;
    uint8_t function;
  };
  // The cases from {0, 15} to {512, 3} ask for the index one past the library's last: library 0
  // has 15 functions, 0 to 14. 511 and 513 sit either side of 512, and 0x0200 >> 8 is 2, the
  // library that the high byte of 512 would name if read alone.
  const Case cases[] = {{6, 0}, {0, 15}, {1, 8}, {2, 16}, {3, 14}, {4, 7}, {5, 3}, {512, 3}, {511, 0},
                        {513, 0}, {0xFFFF, 0}, {0x0200 >> 8, 255}};
  for (const Case& c : cases) {
    Context ctx;
    PushNotation(&ctx.c, "i:1");
    PushNotation(&ctx.c, "i:2");
    // The call takes the function before the library, the reverse of wmlsLibFind's order. Both are
    // integers, so swapping them would still compile.
    EXPECT_EQ(wmlsCallLibrary(&ctx.c, c.function, c.library), kWmlsNotFound) << c.library << "." << int{c.function};
    EXPECT_EQ(StackDepth(&ctx.c), 2);
  }
  // CALL_LIB_W's library bytes 0x02 0x00 name WTAPublic.
  const uint16_t wide = static_cast<uint16_t>((0x02 << 8) | 0x00);
  EXPECT_STREQ(wmlsLibFind(wide, 0)->name, "makeCall");
  EXPECT_EQ(wmlsCallLibrary(nullptr, 0, 0), kWmlsNullArgument);
}

// A body that records its arguments and pushes their count.
std::vector<std::string> seen;
// Reads exactly three arguments whatever the row says, so it suits rows that declare three. The
// row of five below names it too, but must be refused before the body runs.
int32_t Recorder(WmlsContext* c, WmlsValue* const* args) {
  seen.clear();
  for (int i = 0; i < 3; ++i) seen.push_back(Notation(args[i]));
  return wmlsPush(c, nullptr, 3, 0, kWmlsTypeInteger);
}
// Pushes nothing and answers kWmlsRunAborted, the way a function behaves whose argument stays on
// the stack.
int32_t KeepTop(WmlsContext*, WmlsValue* const* args) {
  seen = {Notation(args[0])};
  return kWmlsRunAborted;
}

TEST(WmlsLibDispatch, CallingConvention) {
  // Rows made by hand and given straight to wmlsLibInvoke, so library 9 need not exist in the
  // function table.
  const WmlsLibFunction three = {9, 0, "three", 3, false, Recorder};
  {
    Context ctx;
    // The last value pushed is on top, so the three arguments are the upper three and "s:below"
    // must survive. The body still gets "i:1" first, although it lies deepest of the three.
    for (const char* v : {"s:below", "i:1", "f:2.5", "s:x"}) PushNotation(&ctx.c, v);
    ASSERT_EQ(wmlsLibInvoke(&ctx.c, &three), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"i:1", "f:2.5", "s:x"}));  // first argument first
    // Four values less three arguments plus one result.
    EXPECT_EQ(StackDepth(&ctx.c), 2);
    EXPECT_EQ(Notation(ctx.c.stack), "i:3");
  }
  {
    // Too few values: what was popped is freed (LeakSanitizer), nothing pushed.
    Context ctx;
    PushNotation(&ctx.c, "s:one");
    PushNotation(&ctx.c, "s:two");
    // Emptied so that finding it empty afterwards proves the body was not run.
    seen.clear();
    EXPECT_EQ(wmlsLibInvoke(&ctx.c, &three), kWmlsStackEmpty);
    EXPECT_EQ(ctx.c.stack, nullptr);
    EXPECT_TRUE(seen.empty());
  }
  {
    const WmlsLibFunction keeps = {9, 1, "keeps", 1, true, KeepTop};
    Context ctx;
    // Leaving the argument in place does not lift the need for one: on an empty stack the call is
    // still refused.
    EXPECT_EQ(wmlsLibInvoke(&ctx.c, &keeps), kWmlsStackEmpty);
    PushNotation(&ctx.c, "s:result");
    EXPECT_EQ(wmlsLibInvoke(&ctx.c, &keeps), kWmlsRunAborted);
    EXPECT_EQ(seen, (std::vector<std::string>{"s:result"}));
    EXPECT_EQ(StackDepth(&ctx.c), 1);  // left as the run's result
  }
  Context ctx;
  EXPECT_EQ(wmlsLibInvoke(&ctx.c, nullptr), kWmlsNotFound);
  // More arguments than any library function takes: refused, nothing
  // popped (the arguments are held in room for four).
  const WmlsLibFunction five = {9, 2, "five", 5, false, Recorder};
  // Six values are more than the five the row asks for, so the refusal comes from the argument
  // count and not from a short stack.
  for (int k = 0; k < 6; ++k) PushNotation(&ctx.c, "s:x");
  EXPECT_EQ(wmlsLibInvoke(&ctx.c, &five), kWmlsNotFound);
  EXPECT_EQ(StackDepth(&ctx.c), 6);
}

TEST(WmlsLibDispatch, ArgumentWays) {
  // One value read in four ways, one column for each wmlsArg function. The integer column shows
  // fractions cut toward zero (2.75 gives 2, -2.75 gives -2) and text read up to its first
  // non-digit ("  12ab" gives 12), while the number column refuses text altogether.
  struct Case {
    const char* value;
    const char* number;   // "-" refused
    const char* integer;
    const char* text;
    const char* string;
  };
  const Case cases[] = {
      {"i:-7", "i:-7", "-7", "-7", "-"},
      {"f:2.75", "f:2.75", "2", "2.75", "-"},
      {"f:-2.75", "f:-2.75", "-2", "-2.75", "-"},
      {"f:3e9", "f:3e+09", "-", "3e+09", "-"},  // outside 32 bits
      {"s:  12ab", "-", "12", "  12ab", "  12ab"},
      {"s:abc", "-", "-", "abc", "abc"},
      {"s:", "-", "-", "", ""},
      {"s:+", "-", "0", "+", "+"},
      {"s:99999999999", "-", "2147483647", "99999999999", "99999999999"},  // saturates
      {"b:true", "-", "-", "-", "-"},
      {"I", "-", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    Context ctx;
    PushNotation(&ctx.c, c.value);
    const WmlsValue* v = ctx.c.stack;
    // Left unset on purpose of the check below: they are read only after wmlsArgNumber has
    // answered 0.
    int32_t type, integer;
    float f;
    std::string number = "-";
    if (wmlsArgNumber(v, &type, &integer, &f) == 0) {
      // A loose value on the C++ stack, made just to be printed; it owns no text and is not linked
      // to the context.
      WmlsValue n{type, integer, f, nullptr, nullptr, 0};
      number = Notation(&n);
      if (type == kWmlsTypeFloat) {
        char buf[32];
        // %g keeps six significant digits and writes 3e9 as "3e+09", which is the form the number
        // column uses.
        std::snprintf(buf, sizeof buf, "f:%g", static_cast<double>(f));
        number = buf;
      }
    }
    EXPECT_EQ(number, c.number) << c.value;
    int32_t asInt = 0;
    EXPECT_EQ(wmlsArgInteger(v, &asInt) == 0 ? std::to_string(asInt) : "-", c.integer) << c.value;
    char* text = nullptr;
    int32_t rc = wmlsArgText(v, &text);
    EXPECT_EQ(rc == 0 ? std::string(text) : "-", c.text) << c.value;
    // The text must be set exactly when the status is 0. It is a heap copy that the caller frees,
    // and free accepts the null left by a refusal.
    EXPECT_EQ(rc == 0, text != nullptr);
    free(text);
    // Unlike the text above, this pointer is not freed by the caller.
    const char* s = nullptr;
    EXPECT_EQ(wmlsArgString(v, &s) == 0 ? std::string(s) : "-", c.string) << c.value;
  }
}

}  // namespace
