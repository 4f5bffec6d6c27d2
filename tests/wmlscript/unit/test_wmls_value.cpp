// Values, the operand stack and the conversions, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "wmls_value.h"

namespace {

// Tables of inputs and expected results drive the value calls: pushing and popping, the memory
// charge, and the conversions between texts, numbers and booleans. Tests that need a stack build
// their own context in this struct, whose destructor frees whatever they leave on it, also when an
// ASSERT returns early. A popped record leaves that stack and must go to wmlsFreeValue, while the
// texts the conversions return are separate heap blocks released with free. The plain conversions
// need no context and are called directly on literals.
struct Stack {
  WmlsContext context{};
  ~Stack() { wmlsFreeStack(&context); }
};

// EXPECT_STREQ equates a null wantText only with a null text, so a case can tell "no text" from an
// empty one.
struct PushCase {
  const char* text;
  int32_t type;
  int32_t wantType;
  const char* wantText;  // none: the value keeps no text
};

TEST(WmlsValueStack, PushRetypesTextsByContent) {
  // For the string, boolean and invalid types the text decides, not the type passed: "abc" pushed
  // as boolean comes back a string. The match is exact, so "True" and "true " stay strings. With
  // no text, a string gets "" while boolean and invalid keep their type and a null text. Integer
  // and the unknown type 9 drop the text.
  const PushCase cases[] = {
      {"false", kWmlsTypeString, kWmlsTypeBoolean, "false"},
      {"true", kWmlsTypeString, kWmlsTypeBoolean, "true"},
      {"invalid", kWmlsTypeString, kWmlsTypeInvalid, "invalid"},
      {"True", kWmlsTypeString, kWmlsTypeString, "True"},
      {"true ", kWmlsTypeString, kWmlsTypeString, "true "},
      {nullptr, kWmlsTypeString, kWmlsTypeString, ""},
      {"abc", kWmlsTypeBoolean, kWmlsTypeString, "abc"},
      {"false", kWmlsTypeInvalid, kWmlsTypeBoolean, "false"},
      {nullptr, kWmlsTypeBoolean, kWmlsTypeBoolean, nullptr},
      {nullptr, kWmlsTypeInvalid, kWmlsTypeInvalid, nullptr},
      {"ignored", kWmlsTypeInteger, kWmlsTypeInteger, nullptr},
      {"ignored", 9, 9, nullptr},
  };
  for (const PushCase& c : cases) {
    Stack s;
    // The same 7 and 2.5 go in with every case, so the integer check below shows that other types
    // store 0 instead of keeping a stray number.
    ASSERT_EQ(wmlsPush(&s.context, c.text, 7, 2.5f, c.type), 0);
    WmlsValue* v = wmlsPop(&s.context);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.wantType) << (c.text ? c.text : "(none)");
    EXPECT_STREQ(v->text, c.wantText) << (c.text ? c.text : "(none)");
    EXPECT_EQ(v->integer, c.type == kWmlsTypeInteger ? 7 : 0);
    // The call takes the pointer's address and clears it, which the next line checks.
    EXPECT_EQ(wmlsFreeValue(&v), 0);
    EXPECT_EQ(v, nullptr);
  }
}

TEST(WmlsValueStack, PopTakesTheTopAndAnEmptyStackGivesNone) {
  Stack s;
  EXPECT_EQ(wmlsPop(&s.context), nullptr);
  ASSERT_EQ(wmlsPush(&s.context, nullptr, 1, 0, kWmlsTypeInteger), 0);
  ASSERT_EQ(wmlsPush(&s.context, nullptr, 0, 1.5f, kWmlsTypeFloat), 0);
  ASSERT_EQ(wmlsPush(&s.context, "x", 0, 0, kWmlsTypeString), 0);
  WmlsValue* top = wmlsPop(&s.context);
  EXPECT_STREQ(top->text, "x");
  // Popped while the first record is still held: both must stay readable until they are freed.
  WmlsValue* second = wmlsPop(&s.context);
  EXPECT_EQ(second->type, kWmlsTypeFloat);
  EXPECT_EQ(second->floatValue, 1.5f);
  EXPECT_EQ(second->text, nullptr);
  wmlsFreeValue(&top);
  wmlsFreeValue(&second);
  EXPECT_EQ(wmlsFreeValue(nullptr), kWmlsNullArgument);
  EXPECT_EQ(s.context.stack->integer, 1);  // the rest freed by the fixture
}

TEST(WmlsValueStack, ValuesCountAgainstTheRunsMemoryWhileOnTheStack) {
  Stack s;
  // Each push is charged for the record and the terminator as well as the 1048576 characters,
  // which is why whole mebibytes do not fill the bound exactly.
  const std::string mebibyte(1 << 20, 'x');
  int pushed = 0;
  while (wmlsPush(&s.context, mebibyte.c_str(), 0, 0, kWmlsTypeString) == 0) ++pushed;
  EXPECT_EQ(pushed, 15);  // sixteen would pass the bound with their records
  // Popping gives the memory back.
  WmlsValue* v = wmlsPop(&s.context);
  // This fits although v is not yet freed: the charge ends at the pop, not at wmlsFreeValue, which
  // gets no context to credit.
  EXPECT_EQ(wmlsPush(&s.context, mebibyte.c_str(), 0, 0, kWmlsTypeString), 0);
  EXPECT_EQ(wmlsPush(&s.context, nullptr, 1, 0, kWmlsTypeInteger), 0);
  wmlsFreeValue(&v);
  wmlsFreeStack(&s.context);
  EXPECT_EQ(s.context.bytesHeld, 0u);
  // One byte over is refused and must charge nothing, or the exact limit on the next line would
  // not fit. The limit itself is allowed.
  EXPECT_EQ(wmlsChargeMemory(&s.context, static_cast<int64_t>(kWmlsRunMemoryLimit) + 1), kWmlsOutOfMemory);
  EXPECT_EQ(wmlsChargeMemory(&s.context, static_cast<int64_t>(kWmlsRunMemoryLimit)), 0);
  EXPECT_EQ(wmlsPush(&s.context, nullptr, 1, 0, kWmlsTypeInteger), kWmlsOutOfMemory);
  // That charge belongs to no value on the stack, so it is given back by hand with a negative
  // size.
  wmlsChargeMemory(&s.context, -static_cast<int64_t>(kWmlsRunMemoryLimit));
}

TEST(WmlsValueConversions, BooleanView) {
  struct Case {
    int32_t type;
    int32_t integer;
    float f;
    const char* text;
    const char* view;
  };
  // Only a zero number or an empty string reads as false: the tiny 1e-40 is still nonzero, and "0"
  // is a non-empty string. An unknown type gives "", not null.
  const Case cases[] = {
      {kWmlsTypeInteger, 0, 0, nullptr, "false"},  {kWmlsTypeInteger, -3, 0, nullptr, "true"},
      {kWmlsTypeFloat, 0, 0.0f, nullptr, "false"}, {kWmlsTypeFloat, 0, -0.0f, nullptr, "false"},
      {kWmlsTypeFloat, 0, 1e-40f, nullptr, "true"}, {kWmlsTypeString, 0, 0, "", "false"},
      {kWmlsTypeString, 0, 0, " ", "true"},         {kWmlsTypeString, 0, 0, "0", "true"},
      {kWmlsTypeBoolean, 0, 0, "true", "true"},     {kWmlsTypeBoolean, 0, 0, "false", "false"},
      {kWmlsTypeInvalid, 0, 0, "invalid", "invalid"}, {9, 0, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    Stack s;
    ASSERT_EQ(wmlsPush(&s.context, c.text, c.integer, c.f, c.type), 0);
    char* view = wmlsToBoolText(s.context.stack);
    EXPECT_STREQ(view, c.view) << c.type << " " << (c.text ? c.text : "");
    free(view);
  }
}

TEST(WmlsValueConversions, StrToInt) {
  struct Case {
    const char* text;
    int32_t value;
    int32_t error;
  };
  // A sign counts as a start even with no digits after it, so "-" gives 0 without error while
  // "abc" fails. Reading stops at the first other character, and leading zeros do not count
  // towards overflow.
  const Case cases[] = {
      {"  42abc", 42, 0},
      {"abc", 0, kWmlsReadFailed},
      {"", 0, kWmlsReadFailed},
      {"   ", 0, kWmlsReadFailed},
      {"\t5", 0, kWmlsReadFailed},  // only the space itself is skipped
      {"-", 0, 0},
      {"+7", 7, 0},
      {"-2147483648", std::numeric_limits<int32_t>::min(), 0},
      {"2147483647", std::numeric_limits<int32_t>::max(), 0},
      {"99999999999", std::numeric_limits<int32_t>::max(), 0},   // saturates
      {"-99999999999", std::numeric_limits<int32_t>::min(), 0},  // saturates
      {"2147483648", std::numeric_limits<int32_t>::max(), 0},
      {"000000000000000000000012", 12, 0},
  };
  for (const Case& c : cases) {
    // Starts at neither expected code, so a call that forgot to write it would be caught on
    // success too.
    int32_t error = 1;
    EXPECT_EQ(wmlsStrToInt(c.text, &error), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(WmlsValueConversions, StrToFloat) {
  struct Case {
    const char* text;
    float value;
    int32_t error;
  };
  // Trailing letters are dropped, as in "1.5x", but an "e" without exponent digits fails the whole
  // text. Too large fails with 0, whereas too small gives 0 as a success. "0x10" stops at the x,
  // leaving 0.
  const Case cases[] = {
      {"1.5E2", 150.0f, 0},
      {"1e", 0, kWmlsReadFailed},
      {"2.5ex", 0, kWmlsReadFailed},
      {"1e39", 0, kWmlsReadFailed},  // beyond single range
      {"-1e39", 0, kWmlsReadFailed},
      {"1.5x", 1.5f, 0},
      {"  .5", 0.5f, 0},
      {".", 0.0f, 0},
      {"-0.5", -0.5f, 0},
      {"1e-50", 0.0f, 0},  // underflow stays
      {"abc", 0, kWmlsReadFailed},
      {"", 0, kWmlsReadFailed},
      {"0x10", 0.0f, 0},   // decimal forms only
      {"-inf", 0.0f, 0},  // no number: 0, as the phone read it
      {"+nan", 0.0f, 0},
      {"1.5e+2", 150.0f, 0},
  };
  for (const Case& c : cases) {
    int32_t error = 1;
    float value = wmlsStrToFloat(c.text, &error);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_FALSE(std::isnan(value)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(WmlsValueConversions, NumberTexts) {
  // Six significant digits are kept, so 123456789 becomes 1.23457e+08, and negative zero keeps its
  // sign.
  const std::pair<float, const char*> floats[] = {
      {1.0f, "1"},          {0.1f, "0.1"},      {-0.0f, "-0"},  {2.5f, "2.5"},
      {1e10f, "1e+10"},     {123456789.0f, "1.23457e+08"}, {3.4028235e38f, "3.40282e+38"},
      {1e-5f, "1e-05"},
  };
  for (const auto& [f, text] : floats) {
    char* t = wmlsFloatToStr(f);
    EXPECT_STREQ(t, text);
    free(t);
  }
  // The minimum has no positive int32_t counterpart, so negating it before writing digits would
  // overflow.
  const std::pair<int32_t, const char*> ints[] = {
      {0, "0"}, {-1, "-1"}, {std::numeric_limits<int32_t>::min(), "-2147483648"}};
  for (const auto& [i, text] : ints) {
    char* t = wmlsIntToStr(i);
    EXPECT_STREQ(t, text);
    free(t);
  }
}

TEST(WmlsValueConversions, ArgumentTyping) {
  struct Case {
    const char* text;
    int32_t type;
    int32_t integer;
    float f;
  };
  // Stricter than the string conversions: trailing text, a second point or an exponent leaves a
  // string, so "1e5" is not a number here. Extra leading zeros do too, which keeps "007" as
  // written.
  const Case cases[] = {
      {"12", kWmlsTypeInteger, 12, 0},
      {"1.5", kWmlsTypeFloat, 0, 1.5f},
      {"0.5", kWmlsTypeFloat, 0, 0.5f},  // a leading 0 before "." stays a number
      {"-0.5", kWmlsTypeFloat, 0, -0.5f},
      {"007", kWmlsTypeString, 0, 0},
      {"0", kWmlsTypeInteger, 0, 0},
      {"-", kWmlsTypeInteger, 0, 0},
      {".", kWmlsTypeFloat, 0, 0},
      {"1.2.3", kWmlsTypeString, 0, 0},
      {"1e5", kWmlsTypeString, 0, 0},
      {"", kWmlsTypeString, 0, 0},
      {"true", kWmlsTypeBoolean, 0, 0},
      {"invalid", kWmlsTypeInvalid, 0, 0},
      {"99999999999", kWmlsTypeInteger, std::numeric_limits<int32_t>::max(), 0},
      {"abc", kWmlsTypeString, 0, 0},
  };
  for (const Case& c : cases) {
    WmlsVariable v{};
    // The variable only borrows the literal, so the typing must neither write to nor free its
    // text.
    v.text = const_cast<char*>(c.text);
    ASSERT_EQ(wmlsTypeArgument(&v), 0);
    EXPECT_EQ(v.type, c.type) << c.text;
    EXPECT_EQ(v.integer, c.integer) << c.text;
    EXPECT_EQ(v.floatValue, c.f) << c.text;
    EXPECT_STREQ(v.text, c.text);
  }
  EXPECT_EQ(wmlsIsNumberText(nullptr), 0);
  EXPECT_EQ(wmlsIsNumberText("+"), 1);
  EXPECT_EQ(wmlsIsNumberText("-.5"), 1);
  EXPECT_EQ(wmlsIsNumberText("--5"), 0);
}

TEST(WmlsValueConversions, OperatorReadings) {
  struct Case {
    const char* text;
    float loose;
    int32_t looseIntStatus;
    int32_t looseInt;
    int32_t plain;
  };
  // One text, three readings. For "1e3" the loose ones see the exponent and give 1000, while the
  // plain one stops at the "e" and gives 1. Out of range, as with 99999999999, the loose integer
  // fails with 0 but the plain one saturates. Tabs are skipped here, unlike in wmlsStrToInt, and
  // fractions are cut towards zero: -6.9 gives -6.
  const Case cases[] = {
      {"abc", 0.0f, 0, 0, 0},
      {"12ab", 12.0f, 0, 12, 12},
      {" \t-6.9", -6.9f, 0, -6, -6},
      {"1e3", 1000.0f, 0, 1000, 1},
      {"3e9", 3e9f, kWmlsReadFailed, 0, 3},
      {"99999999999", 99999999999.0f, kWmlsReadFailed, 0, std::numeric_limits<int32_t>::max()},
      {"-2147483648", -2147483648.0f, 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()},
      {"2147483520", 2147483520.0f, 0, 2147483520, 2147483520},  // the largest float below 2^31
      {"0x1F", 0.0f, 0, 0, 0},
      {".5", 0.5f, 0, 0, 0},
      {"", 0.0f, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wmlsLooseNumber(c.text), c.loose) << c.text;
    // Preset to -1 to show that a failed reading still writes 0.
    int32_t li = -1;
    EXPECT_EQ(wmlsLooseInteger(c.text, &li), c.looseIntStatus) << c.text;
    EXPECT_EQ(li, c.looseInt) << c.text;
    EXPECT_EQ(wmlsPlainInteger(c.text), c.plain) << c.text;
  }
  // The loose reading lets overflow through as infinity, where wmlsStrToFloat reports a failure
  // for the same text.
  EXPECT_TRUE(std::isinf(wmlsLooseNumber("1e39")));
  int32_t out = 0;
  EXPECT_EQ(wmlsFloatToInteger(std::numeric_limits<float>::quiet_NaN(), &out), kWmlsReadFailed);
  // 2^31 is the first float past the int32_t range, and casting it would be undefined behaviour,
  // so it must be refused beforehand.
  EXPECT_EQ(wmlsFloatToInteger(2147483648.0f, &out), kWmlsReadFailed);
  EXPECT_EQ(wmlsFloatToInteger(-2.9f, &out), 0);
  EXPECT_EQ(out, -2);
}

TEST(WmlsValueConversions, ValueTexts) {
  Stack s;
  wmlsPush(&s.context, nullptr, -5, 0, kWmlsTypeInteger);
  wmlsPush(&s.context, nullptr, 0, 0.25f, kWmlsTypeFloat);
  wmlsPush(&s.context, "true", 0, 0, kWmlsTypeString);
  const char* want[] = {"true", "0.25", "-5"};
  int i = 0;
  // Walking the list leaves the records with the stack; only the texts made from them are freed
  // here.
  for (WmlsValue* v = s.context.stack; v != nullptr; v = v->next) {
    char* t = wmlsValueText(v);
    EXPECT_STREQ(t, want[i++]);
    free(t);
  }
}

}  // namespace
