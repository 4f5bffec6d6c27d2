// Input format masks: the mask language, the final check, the initial text and the re-formatting
// of an edit's text as it is typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fmt_wmlformat.h"

namespace {

// Readable form for failure messages; units outside ASCII as \u escapes.
std::string Str(const char16_t* s) {
  if (!s) return "<none>";
  std::string out;
  for (; *s; ++s) {
    if (*s >= 32 && *s < 127) {
      out += char(*s);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", unsigned(*s));
      out += buf;
    }
  }
  return out;
}

char16_t* HeapCopy(CMemPool* pool, const std::u16string& s) {
  auto* p = static_cast<char16_t*>(zdi_CUtilsMemAlloc(pool, s.size() + 1, sizeof(char16_t)));
  s.copy(p, s.size());
  p[s.size()] = 0;
  return p;
}

TEST(FmtMask, WellFormedMasks) {
  struct Case { const char16_t* mask; int32_t valid; };
  const Case cases[] = {
      {u"NNN", 1},       {u"\\(NNN\\)NNN\\-NNNN", 1}, {u"*a", 1},   {u"3N", 1},
      {u"12N", 1},       {u"NN*M", 1},                {u"AaNnXxMm", 1}, {u"\\\\", 1},
      {u"10N", 0},       {u"N3N1", 0},                {u"", 0},     {u"NN-NN", 0},
      {u"*", 0},         {u"N*", 0},                  {u"*NN", 0},  {u"N\\", 0},
      {u"*\\a", 0},      {u"3\\-", 0},                {u"3", 0},    {u"NB", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fmtIsValidMask(c.mask), c.valid) << Str(c.mask);
  EXPECT_EQ(fmtIsValidMask(nullptr), 0);
}

TEST(FmtMask, CharacterClasses) {
  struct Case { char16_t letter; const char16_t* accepted; const char16_t* refused; };
  const Case cases[] = {
      {u'A', u"QZ#. \u00e9\u0416", u"qz059\x1f"},
      {u'a', u"qz#. \u00e9", u"QZ05\x1f"},
      {u'N', u"059", u"aA#. \u0660"},
      {u'n', u"05#. \u00e9", u"aAzZ\x1f"},
      {u'X', u"QZ05#", u"qz\x1f"},
      {u'x', u"qz05#", u"QZ\x1f"},
      {u'M', u"aZ5# \u00e9", u"\x1f\t"},
      {u'm', u"aZ5# ", u"\n"},
      {u'B', u"", u"aZ5# "},
  };
  for (const Case& c : cases) {
    for (const char16_t* p = c.accepted; *p; ++p)
      EXPECT_EQ(deWmlFormatMatchChar(c.letter, *p), 1) << char(c.letter) << " " << int(*p);
    for (const char16_t* p = c.refused; *p; ++p)
      EXPECT_EQ(deWmlFormatMatchChar(c.letter, *p), 0) << char(c.letter) << " " << int(*p);
  }
}

TEST(FmtMask, FinalCheck) {
  struct Case { const char16_t* mask; const char16_t* value; uint8_t ok; };
  const Case cases[] = {
      {u"NNN", u"123", 1},
      {u"NNN", u"12", 0},
      {u"NNN", u"12a", 0},
      {u"NNN", u"1234", 0},
      {u"3N", u"", 1},
      {u"3N", u"7", 1},
      {u"3N", u"123", 1},
      {u"3N", u"1234", 0},
      {u"12N", u"123456789012", 1},
      {u"12N", u"1234567890123", 0},
      {u"*a", u"abc-+!", 1},
      {u"*a", u"", 1},
      {u"*a", u"ab1", 0},
      {u"*a", u"aB", 0},
      {u"NN*A", u"12", 1},
      {u"NN*A", u"12QR#", 1},
      {u"NN*A", u"12Qr", 0},
      {u"A", u"Q", 1},
      {u"A", u"#", 1},
      {u"A", u"\u00e9", 1},
      {u"A", u"q", 0},
      {u"A", u"5", 0},
      {u"\\(NNN\\)NNN\\-NNNN", u"(012)345-6789", 1},
      {u"\\(NNN\\)NNN\\-NNNN", u"(012)345-678", 0},
      {u"\\(NNN\\)NNN\\-NNNN", u"(012)345 6789", 0},
      {u"\\(NNN\\)NNN\\-NNNN", u"[012]345-6789", 0},
      {u"\\\\N", u"\\5", 1},
      {u"\\\\N", u"/5", 0},
      // Ill-formed masks let every value through.
      {u"NN-NN", u"anything", 1},
      {u"10N", u"abc", 1},
      {u"", u"x", 1},
  };
  for (const Case& c : cases) {
    uint8_t ok = 7;
    EXPECT_EQ(fmtValidateValue(nullptr, c.mask, c.value, &ok), 0);
    EXPECT_EQ(ok, c.ok) << Str(c.mask) << " / " << Str(c.value);
  }
  uint8_t ok = 0;
  EXPECT_EQ(fmtValidateValue(nullptr, u"NNN", u"123", nullptr), kFmtErrArgument);
  // A shorter value passes the walk; only the final check asks for every entry.
  EXPECT_EQ(deWmlFormatCheck(nullptr, u"NNN", u"12", &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(deWmlFormatCheck(nullptr, u"NNN", nullptr, &ok), 0);
  EXPECT_EQ(ok, 1);
}

TEST(FmtMask, RepeatCount) {
  struct Case { const char16_t* mask; int32_t status, count, digits, length; };
  const Case cases[] = {
      {u"3N", 0, 3, 1, 3},
      {u"NN12a", 0, 12, 2, 14},
      {u"\\-10N", 0, 10, 2, 12},
      {u"99999999999999N", 0, kFmtMaxCount, 14, kFmtMaxCount},
      {u"NNN", kFmtErrArgument, 0, 0, 0},
      {u"N", kFmtErrArgument, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t count = -1, digits = -1, length = -1;
    EXPECT_EQ(deWmlFormatParseCount(nullptr, c.mask, &count, &digits, &length), c.status) << Str(c.mask);
    EXPECT_EQ(count, c.count) << Str(c.mask);
    EXPECT_EQ(digits, c.digits) << Str(c.mask);
    EXPECT_EQ(length, c.length) << Str(c.mask);
  }
}

TEST(FmtMask, InitialValue) {
  struct Case { const char16_t* mask; const char16_t* value; const char16_t* expected; };
  const Case cases[] = {
      {u"\\(NNN\\)NNN\\-NNNN", nullptr, u"("},
      {u"\\+\\4NNN", nullptr, u"+4"},
      {u"NNN", nullptr, nullptr},
      {u"NNN", u"12", u"12"},
      {u"NNN", u"1a", nullptr},
      {u"*a", u"", u""},
  };
  for (const Case& c : cases) {
    char16_t* out = reinterpret_cast<char16_t*>(1);
    ASSERT_EQ(fmtGetInitialValue(nullptr, c.mask, c.value, &out), 0);
    EXPECT_EQ(Str(out), Str(c.expected)) << Str(c.mask);
    zdi_CUtilsMemFree(nullptr, out);
  }
}

// One re-formatting step: the text as the field holds it after a keystroke, the caret after the
// typed character, and what the field shows afterwards.
TEST(FmtMask, ReformatAfterEachChange) {
  struct Case { const char16_t* mask; const char16_t* text; int32_t caret; const char16_t* result; int32_t newCaret; };
  const Case cases[] = {
      {u"\\(NNN\\)NNN\\-NNNN", u"", 0, u"(", 1},
      {u"\\(NNN\\)NNN\\-NNNN", u"(0", 2, u"(0", 2},
      {u"\\(NNN\\)NNN\\-NNNN", u"(012", 4, u"(012)", 5},
      {u"\\(NNN\\)NNN\\-NNNN", u"(012)345", 8, u"(012)345-", 9},
      // A letter where a digit belongs is refused and the caret stays before it.
      {u"\\(NNN\\)NNN\\-NNNN", u"(01a", 4, u"(01", 3},
      // A letter typed before the end: the walk stops there, the rest of the text follows it out.
      {u"\\(NNN\\)NNN\\-NNNN", u"(0x12", 3, u"(0", 2},
      // The text must hold the literal at its place; the walk stops after putting it in.
      {u"\\(NNN\\)NNN\\-NNNN", u"5", 1, u"(", 1},
      // Without literals ahead a misfit is dropped and the walk goes on.
      {u"NNN", u"1a2", 2, u"12", 1},
      {u"NNN", u"1234", 4, u"123", 3},
      {u"3N", u"1234", 4, u"123", 3},
      {u"*N", u"1x2y3", 5, u"123", 3},
      {u"NN\\:NN", u"12", 2, u"12:", 3},
      {u"NN\\:NN", u"12", 1, u"12:", 1},
      {u"\\\\N", u"", 0, u"\\", 1},
  };
  for (const Case& c : cases) {
    char16_t* text = HeapCopy(nullptr, c.text);
    int32_t caret = c.caret;
    ASSERT_EQ(fmtFormatValue(nullptr, c.mask, &caret, &text), 0) << Str(c.mask);
    EXPECT_EQ(Str(text), Str(c.result)) << Str(c.mask) << " / " << Str(c.text);
    EXPECT_EQ(caret, c.newCaret) << Str(c.mask) << " / " << Str(c.text);
    zdi_CUtilsMemFree(nullptr, text);
  }
}

TEST(FmtMask, ReformatLeavesTextAloneWhenThereIsNothingToDo) {
  const char16_t* masks[] = {u"NNN", u"NN-NN", u""};
  for (const char16_t* mask : masks) {
    char16_t* text = nullptr;
    int32_t caret = 0;
    EXPECT_EQ(fmtFormatValue(nullptr, mask, &caret, &text), 0);
    EXPECT_EQ(text, nullptr) << Str(mask);
  }
  // An ill-formed mask is never applied: the typed text stays as it is (the same string).
  char16_t* typed = HeapCopy(nullptr, u"ab");
  char16_t* before = typed;
  EXPECT_EQ(fmtFormatValue(nullptr, u"NN-NN", nullptr, &typed), 0);
  EXPECT_EQ(typed, before);
  zdi_CUtilsMemFree(nullptr, typed);
  EXPECT_EQ(fmtFormatValue(nullptr, u"NNN", nullptr, nullptr), kFmtErrArgument);
}

// Typing a number one character at a time, each keystroke followed by the re-formatting the
// edit control does, gives the number with every literal in its place.
TEST(FmtMask, TypingThroughAPool) {
  CMemPool* pool = nullptr;
  ASSERT_EQ(zdi_CUtilsMemCreate(8, 64, &pool), 0);
  const char16_t* mask = u"\\(NNN\\)NNN\\-NNNN";
  char16_t* text = nullptr;
  ASSERT_EQ(fmtGetInitialValue(pool, mask, nullptr, &text), 0);
  std::u16string field = text;
  int32_t caret = static_cast<int32_t>(field.size());
  for (char16_t digit : std::u16string(u"0123456789")) {
    field.insert(field.begin() + caret, digit);
    ++caret;
    zdi_CUtilsMemFree(pool, text);
    text = HeapCopy(pool, field);
    ASSERT_EQ(fmtFormatValue(pool, mask, &caret, &text), 0);
    field = text;
  }
  EXPECT_EQ(Str(field.c_str()), "(012)345-6789");
  EXPECT_EQ(caret, 13);
  uint8_t ok = 0;
  EXPECT_EQ(fmtValidateValue(pool, mask, text, &ok), 0);
  EXPECT_EQ(ok, 1);
  zdi_CUtilsMemFree(pool, text);
  zdi_CUtilsMemDestroy(pool);
}

}  // namespace
