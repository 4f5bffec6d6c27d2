// WML variables: setting in both modes, reading back, clearing, and the
// substitution of every reference form with its conversions.
#include <gtest/gtest.h>

#include <string>

#include "cutils_mem.h"
#include "de_status.h"
#include "de_wmlvar.h"

namespace {

// Copies the text before freeing it, so the returned string owns its characters. Null comes back
// as "<null>", which lets a test tell an unset variable from one holding an empty value.
std::u16string take(char16_t* text) {
  std::u16string s = text != nullptr ? std::u16string(text) : u"<null>";
  zdi_CUtilsMemFree(nullptr, text);
  return s;
}

class WmlVarTest : public ::testing::Test {
 protected:
  // Each test starts on its own store. If this assertion fails, gtest skips the test body but
  // still runs TearDown.
  void SetUp() override { ASSERT_EQ(zdi_WMLVarCreate(nullptr, &store_), 0); }
  void TearDown() override { zdi_WMLVarDestroy(store_); }

  // Expects success, so a failing substitution has to be tested by a direct call, as the
  // out-of-memory test does.
  std::u16string substitute(const char16_t* text, uint32_t conversion) {
    char16_t* out = nullptr;
    EXPECT_EQ(zdi_WMLVarSubstitute(store_, text, conversion, &out), 0);
    return take(out);
  }
  // An unset name is no error here: the status is still 0 and the text stays null, which take()
  // turns into "<null>".
  std::u16string get(const char16_t* name, uint32_t mode) {
    char16_t* out = nullptr;
    EXPECT_EQ(zdi_WMLVarGet(store_, name, mode, &out), 0);
    return take(out);
  }

  DeWmlVarStore* store_ = nullptr;
};

TEST_F(WmlVarTest, SubstitutesEveryReferenceForm) {
  // The values differ in what a conversion can do to them: x has a space to escape, y is already
  // escaped, d holds a literal "$", z is empty and w needs two, three and four UTF-8 bytes.
  ASSERT_EQ(zdi_WMLVarSet(store_, u"x", u"a b", kDeWmlVarReplace), 0);
  ASSERT_EQ(zdi_WMLVarSet(store_, u"y", u"a%20b+c", kDeWmlVarReplace), 0);
  ASSERT_EQ(zdi_WMLVarSet(store_, u"d", u"a$b", kDeWmlVarReplace), 0);
  ASSERT_EQ(zdi_WMLVarSet(store_, u"z", u"", kDeWmlVarReplace), 0);
  ASSERT_EQ(zdi_WMLVarSet(store_, u"w", u"\u00E9\u4E2D\U0001F600", kDeWmlVarReplace), 0);
  struct Case {
    const char16_t* text;
    uint32_t conversion;
    const char16_t* expected;
  };
  // References are read from left to right: "$$$x" is "$$" and then "$x", giving "$a b". A name
  // takes in digits and underscores, so "$x_1" asks for the unset x_1 and gives nothing. An
  // unclosed bracket still yields the value: "$(x y)" stops at the space and keeps " y)" as text,
  // and "$(x:e" converts but leaves ":e" behind. In "a$-c$x" the text after the bad "$" is dropped
  // up to the next "$".
  const Case cases[] = {
      {u"plain text", kDeWmlConvEscape, u"plain text"},
      {u"$$", kDeWmlConvNone, u"$"},
      {u"$$$x", kDeWmlConvNone, u"$a b"},
      {u"$x", kDeWmlConvNone, u"a b"},
      {u"$x", kDeWmlConvEscape, u"a%20b"},
      {u"$(x)", kDeWmlConvNone, u"a b"},
      {u"$(x:e)", kDeWmlConvNone, u"a%20b"},
      {u"$(x:E)", kDeWmlConvNone, u"a%20b"},
      {u"$(x:escape)!", kDeWmlConvNone, u"a%20b!"},
      {u"$(y:u)", kDeWmlConvNone, u"a b c"},
      {u"$(y:U)", kDeWmlConvEscape, u"a b c"},
      {u"$(x:n)", kDeWmlConvEscape, u"a b"},
      {u"$(x:noesc)", kDeWmlConvEscape, u"a b"},
      // The conversion of a bracketed reference is its own; the next one
      // takes the caller's again.
      {u"$(x:n)$x", kDeWmlConvEscape, u"a ba%20b"},
      {u"$x)", kDeWmlConvNone, u"a b)"},
      {u"$x:e", kDeWmlConvNone, u"a b:e"},
      {u"$(x y)", kDeWmlConvNone, u"a b y)"},
      {u"$(x", kDeWmlConvNone, u"a b"},
      {u"$(x:e", kDeWmlConvNone, u"a%20b:e"},
      {u"[$unknown]", kDeWmlConvNone, u"[]"},
      {u"[$(unknown:e)]", kDeWmlConvNone, u"[]"},
      {u"[$z]", kDeWmlConvEscape, u"[]"},
      {u"$d", kDeWmlConvNone, u"a$b"},
      {u"$d", kDeWmlConvEscape, u"a%24b"},
      {u"a$ b", kDeWmlConvNone, u"a b"},
      {u"a$-c$x", kDeWmlConvNone, u"aa b"},
      {u"a$-c", kDeWmlConvNone, u"a"},
      {u"$", kDeWmlConvNone, u""},
      {u"$()", kDeWmlConvNone, u""},
      {u"$w", kDeWmlConvEscape, u"%c3%a9%e4%b8%ad%f0%9f%98%80"},
      {u"$x_1", kDeWmlConvNone, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substitute(c.text, c.conversion), c.expected)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
}

TEST_F(WmlVarTest, ConversionsOfEdgeValues) {
  struct Case {
    const char16_t* value;
    const char16_t* reference;
    const char16_t* expected;
  };
  // Malformed escapes such as "%zz", "%4" and "%" stay as they are, and so does "%00", which
  // decoded would end the null-terminated result early. A lone "%E9" is no complete UTF-8 sequence
  // and becomes U+00E9, one character for the byte, while "%C3%A9" is decoded as a pair to the
  // same character.
  const Case cases[] = {
      // A lone surrogate is escaped as U+FFFD.
      {u"\xD800", u"$(v:e)", u"%ef%bf%bd"},
      {u"-_.*", u"$(v:e)", u"-_.*"},
      {u"%zz", u"$(v:u)", u"%zz"},
      {u"%00x", u"$(v:u)", u"%00x"},
      {u"%4", u"$(v:u)", u"%4"},
      {u"%", u"$(v:u)", u"%"},
      {u"%C3%A9", u"$(v:u)", u"\u00E9"},
      {u"%c3%a9", u"$(v:u)", u"\u00E9"},
      {u"%E9", u"$(v:u)", u"\u00E9"},
      {u"%E4%B8%AD", u"$(v:u)", u"\u4E2D"},
      {u"%F0%9F%98%80", u"$(v:u)", u"\U0001F600"},
      // An over-long form and an encoded surrogate are no UTF-8: byte by byte.
      {u"%C0%AF", u"$(v:u)", u"\u00C0\u00AF"},
      {u"%ED%A0%80", u"$(v:u)", u"\u00ED\u00A0\u0080"},
      {u"%E4%B8x", u"$(v:u)", u"\u00E4\u00B8x"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(zdi_WMLVarSet(store_, u"v", c.value, kDeWmlVarReplace), 0);
    // The caller's conversion is none, so what changes the value is the ":e" or ":u" in the
    // reference itself.
    EXPECT_EQ(substitute(c.reference, kDeWmlConvNone), c.expected)
        << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
  }
}

TEST_F(WmlVarTest, EscapeAndUnescapeRoundTrip) {
  // A long run of escaped characters is decoded in pieces; no character is
  // cut at a seam.
  const std::u16string longRun(41, u'\u4E2D');
  // U+1F600 takes two char16_t units, so the fill constructor used for longRun can't repeat it.
  // The 23 pairs escape to 92 bytes or 276 characters; the 41 characters of longRun escape to 123
  // bytes or 369 characters.
  const std::u16string longPairs = [] {
    std::u16string s;
    for (int i = 0; i < 23; ++i) s += u"\U0001F600";
    return s;
  }();
  // Besides the long runs, these cover the characters that escaping itself uses ("%"), the doubled
  // "$", and both sides of the one-byte limit, U+00FF and U+0100.
  const char16_t* values[] = {u"a b",
                              u"\u00E9",
                              u"\u4E2D",
                              u"\U0001F600",
                              u"x/y?z=1&w=%",
                              u"$ and $$",
                              u"\u00FF\u0100\uFFFF",
                              longRun.c_str(),
                              longPairs.c_str()};
  // The escaped text goes back in as a variable of its own, because a conversion works on a
  // variable's value and not on the text around it.
  for (const char16_t* value : values) {
    ASSERT_EQ(zdi_WMLVarSet(store_, u"v", value, kDeWmlVarReplace), 0);
    std::u16string escaped = substitute(u"$(v:e)", kDeWmlConvNone);
    ASSERT_EQ(zdi_WMLVarSet(store_, u"e", escaped.c_str(), kDeWmlVarReplace), 0);
    EXPECT_EQ(substitute(u"$(e:u)", kDeWmlConvNone), value);
  }
}

TEST_F(WmlVarTest, SetModesAndReadBackForms) {
  // The stored form doubles each "$" and reading back halves it again: "a$b" is held as "a$$b".
  ASSERT_EQ(zdi_WMLVarSet(store_, u"x", u"a$b", kDeWmlVarReplace), 0);
  EXPECT_EQ(get(u"x", kDeWmlVarStoredForm), u"a$$b");
  EXPECT_EQ(get(u"x", kDeWmlVarReadBack), u"a$b");
  // Mode 1 puts the new value in front; each "$" stays doubled once.
  ASSERT_EQ(zdi_WMLVarSet(store_, u"x", u"c$", kDeWmlVarPrepend), 0);
  EXPECT_EQ(get(u"x", kDeWmlVarReadBack), u"c$;a$b");
  EXPECT_EQ(get(u"x", kDeWmlVarStoredForm), u"c$$;a$$b");
  EXPECT_EQ(substitute(u"$x", kDeWmlConvNone), u"c$;a$b");

  ASSERT_EQ(zdi_WMLVarSet(store_, u"y", u"a", kDeWmlVarReplace), 0);
  ASSERT_EQ(zdi_WMLVarSet(store_, u"y", u"b", kDeWmlVarPrepend), 0);
  EXPECT_EQ(get(u"y", kDeWmlVarReadBack), u"b;a");
  // No ";" in front of an empty old value, and mode 1 on a new name sets it.
  ASSERT_EQ(zdi_WMLVarSet(store_, u"e", u"", kDeWmlVarReplace), 0);
  ASSERT_EQ(zdi_WMLVarSet(store_, u"e", u"b", kDeWmlVarPrepend), 0);
  EXPECT_EQ(get(u"e", kDeWmlVarReadBack), u"b");
  ASSERT_EQ(zdi_WMLVarSet(store_, u"f", u"new", kDeWmlVarPrepend), 0);
  EXPECT_EQ(get(u"f", kDeWmlVarReadBack), u"new");
  // Any other mode replaces; names are case-sensitive.
  ASSERT_EQ(zdi_WMLVarSet(store_, u"y", u"z", 7), 0);
  EXPECT_EQ(get(u"y", kDeWmlVarReadBack), u"z");
  EXPECT_EQ(get(u"Y", kDeWmlVarReadBack), u"<null>");
  // A value that holds a reference is never expanded when read back.
  ASSERT_EQ(zdi_WMLVarSet(store_, u"r", u"$y", kDeWmlVarReplace), 0);
  EXPECT_EQ(substitute(u"$r", kDeWmlConvNone), u"$y");
}

TEST_F(WmlVarTest, ClearEmptiesAndTheStoreStaysUsable) {
  // The last two letters come from i % 26 and i / 26, so all 120 names differ: 0 gives "vaa", 26
  // gives "vab" and 119 gives "vpe".
  for (int i = 0; i < 120; ++i) {
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    ASSERT_EQ(zdi_WMLVarSet(store_, name.c_str(), u"1", kDeWmlVarReplace), 0);
  }
  EXPECT_EQ(get(u"vaa", kDeWmlVarReadBack), u"1");
  zdi_WMLVarClear(store_);
  // Looks into the store itself, since a failed lookup alone would not show that the list is
  // empty.
  EXPECT_EQ(store_->first, nullptr);
  EXPECT_EQ(get(u"vaa", kDeWmlVarReadBack), u"<null>");
  ASSERT_EQ(zdi_WMLVarSet(store_, u"vaa", u"2", kDeWmlVarReplace), 0);
  // "vab" was set before the clear and not after it, so it adds nothing to the "2" of "vaa".
  EXPECT_EQ(substitute(u"$vaa$vab", kDeWmlConvNone), u"2");
}

TEST_F(WmlVarTest, LongNamesAndLongResults) {
  std::u16string name(300, u'n');
  ASSERT_EQ(zdi_WMLVarSet(store_, name.c_str(), u"long", kDeWmlVarReplace), 0);
  // The bare reference ends at ">", which can't be part of a name, and the bracketed one ends its
  // name at ":". Escaping leaves "long" unchanged, so both give the same text.
  std::u16string text = u"<$" + name + u"> <$(" + name + u":e)>";
  EXPECT_EQ(substitute(text.c_str(), kDeWmlConvNone), u"<long> <long>");
  // A result past the headroom grows.
  std::u16string value(5000, u'v');
  ASSERT_EQ(zdi_WMLVarSet(store_, u"big", value.c_str(), kDeWmlVarReplace), 0);
  // Two references of 5000 characters each must arrive whole and in order, 10000 in all.
  EXPECT_EQ(substitute(u"$big$big", kDeWmlConvNone), value + value);
}

TEST_F(WmlVarTest, AResultBeyondTheBoundFailsAsOutOfMemory) {
  // A deck can name one large value many times; the result is bounded.
  std::u16string value(1 << 16, u'v');
  ASSERT_EQ(zdi_WMLVarSet(store_, u"b", value.c_str(), kDeWmlVarReplace), 0);
  std::u16string text;
  // 80 references to 65536 characters ask for 5242880 characters from a text of only 160.
  for (int i = 0; i < 80; ++i) text += u"$b";
  // Starts as a non-null pointer that is never followed, so the null check below proves that the
  // failing call cleared it.
  char16_t* out = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(zdi_WMLVarSubstitute(store_, text.c_str(), kDeWmlConvNone, &out), kDeOutOfMemory);
  EXPECT_EQ(out, nullptr);
}

TEST(WmlVarName, LettersDigitsAndUnderscore) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  // A digit may follow but not lead: "a1_b" passes and "1a" does not. An empty name gets the same
  // error as a bad character, and so does null.
  const Case cases[] = {{"a", 0},
                        {"_", 0},
                        {"a1_b", 0},
                        {"Z9", 0},
                        {"", kDeBadVarName},
                        {"1a", kDeBadVarName},
                        {"a-b", kDeBadVarName},
                        {"a b", kDeBadVarName},
                        {"$a", kDeBadVarName}};
  for (const Case& c : cases) EXPECT_EQ(deCheckVarName(c.name), c.expected) << c.name;
  EXPECT_EQ(deCheckVarName(nullptr), kDeBadVarName);
}

}  // namespace
