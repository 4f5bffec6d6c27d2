// Byte and wide string helpers: searches stay inside their ranges and
// terminators, conversions honour capacities, edits work in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cutils_str.h"

namespace {

// Building a std::u16string from null is undefined, so null becomes a visible text and the
// comparison fails with a readable message instead of crashing.
std::u16string W(const char16_t* s) { return s == nullptr ? u"<null>" : std::u16string(s); }

// Gives each test a pool with 64-byte blocks. Strings taken through it go back through
// zdi_CUtilsMemFree with the same pool, and that has to happen before TearDown destroys it.
struct PoolFixture : ::testing::Test {
  CMemPool* pool = nullptr;
  void SetUp() override { ASSERT_EQ(zdi_CMemCreate(16, 64, &pool), 0); }
  void TearDown() override { zdi_CMemDestroy(pool); }
};

TEST(CUtilsStr, FindStrHonoursFromAndEnd) {
  struct Case {
    const char* text;
    const char* word;
    int32_t from, end, want;
  } cases[] = {
      {"abcabc", "bc", 0, 6, 1},
      {"abcabc", "bc", 2, 6, 4},
      {"abcabc", "bc", 4, 5, 4},  // the match may run past end
      {"abcabc", "bc", 4, 4, -1},  // from == end: nothing, though the word is there
      {"abcabc", "bc", -1, 6, -1},
      {"abcabc", "", 0, 6, -1},
      {"abc", "c", 0, 100, 2},  // end past the text: the terminator bounds the search
      {"abc", "cd", 0, 100, -1},
  };
  // from and end bound where a match may start, with end excluded. In "abcabc" the second "bc"
  // starts at 4, so 4..5 finds it although it ends beyond 5, while 4..4 leaves no start to try. A
  // negative from and an empty word both give -1.
  for (const auto& c : cases) {
    EXPECT_EQ(zdi_CUtilsStrFindStr(c.text, c.word, c.from, c.end), c.want)
        << c.text << " / " << c.word << " " << c.from << ".." << c.end;
  }
  EXPECT_EQ(zdi_CUtilsStrFindStrNoCase("Content-TYPE", "type", 0, 12), 8);
  EXPECT_EQ(zdi_CUtilsStrFindStr("Content-TYPE", "type", 0, 12), -1);
}

// The NoCase search returns a pointer into the text, or null when nothing is found; the character
// searches below return an index, or -1.
TEST(CUtilsStr, FindNoCaseAndCharSearches) {
  const char* t = "Text/HTML; charset=x";
  EXPECT_EQ(zdi_CUtilsStrFindNoCase(t, "html"), t + 5);
  EXPECT_EQ(zdi_CUtilsStrFindNoCase(t, ""), nullptr);
  EXPECT_EQ(zdi_CUtilsStrFindNoCase("", "a"), nullptr);
  EXPECT_EQ(zdi_CUtilsStrFindNoCase(nullptr, "a"), nullptr);

  EXPECT_EQ(zdi_CUtilsStrFindChar("a;b;c", ';', 2), 3);
  EXPECT_EQ(zdi_CUtilsStrFindChar("a;b;c", ';', 50), -1);
  EXPECT_EQ(zdi_CUtilsStrFindChar(nullptr, ';', 0), -1);
  // Here the end index is itself searched, unlike the end of zdi_CUtilsStrFindStr: 2..3 finds the
  // ';' at 3, and 2..2 looks at 'b' alone.
  EXPECT_EQ(zdi_CUtilsStrFindCharInRange("a;b;c", ';', 2, 3), 3);
  EXPECT_EQ(zdi_CUtilsStrFindCharInRange("a;b;c", ';', 2, 2), -1);
  EXPECT_EQ(zdi_CUtilsStrFindCharInRange("", ';', 0, 9), -1);
  // The search runs backwards from the given index, and an index past the text starts at its end.
  // The slashes are at 1 and 3, so 2 gives 1, 99 gives 3 and 0 gives -1.
  EXPECT_EQ(zdi_CUtilsStrFindLastChar("a/b/c", '/', 2), 1);
  EXPECT_EQ(zdi_CUtilsStrFindLastChar("a/b/c", '/', 99), 3);
  EXPECT_EQ(zdi_CUtilsStrFindLastChar("a/b/c", '/', 0), -1);
  // Counting starts at index 1, so the '&' at 0 is left out and those at 2 and 3 remain.
  EXPECT_EQ(zdi_CUtilsStrCountChar("&a&&b", '&', 1), 2);
}

TEST(CUtilsStr, PrefixSuffixAndClassTests) {
  EXPECT_EQ(zdi_CUtilsStrStartsWith("http://x", "http:"), 1);
  // An empty prefix fits any text, but a null text fits no prefix, not even the empty one.
  EXPECT_EQ(zdi_CUtilsStrStartsWith("http://x", ""), 1);
  EXPECT_EQ(zdi_CUtilsStrStartsWith("ht", "http"), 0);
  EXPECT_EQ(zdi_CUtilsStrStartsWith(nullptr, ""), 0);
  EXPECT_EQ(zdi_CUtilsStrStartsWithNoCase("HTTP://x", "http:"), 1);
  // The last argument says where the text is taken to end. Cut at 9, "image.png.gz" reads
  // "image.png" and the suffix fits; at 12 the whole text ends in ".gz".
  EXPECT_EQ(zdi_CUtilsStrEndsWith("image.png.gz", ".png", 9), 1);
  EXPECT_EQ(zdi_CUtilsStrEndsWith("image.png.gz", ".png", 12), 0);
  EXPECT_EQ(zdi_CUtilsStrEndsWith("a.png", ".PNG", 5), 0);
  EXPECT_EQ(zdi_CUtilsStrEndsWith("png", ".png", 3), 0);
  EXPECT_EQ(zdi_CUtilsStrEndsWith("png", "", 3), 1);
  EXPECT_EQ(zdi_CUtilsStrEndsWith("a.png", ".png", 400), 1);  // never reads past the text

  EXPECT_EQ(zdi_CUtilsStrIsDigits("0123"), 1);
  // An empty text passes because no character breaks the rule, so a caller that needs a number
  // must test for emptiness itself.
  EXPECT_EQ(zdi_CUtilsStrIsDigits(""), 1);
  EXPECT_EQ(zdi_CUtilsStrIsDigits("12a"), 0);
  EXPECT_EQ(zdi_CUtilsStrIsHex("09afAF"), 1);
  EXPECT_EQ(zdi_CUtilsStrIsHex("0g"), 0);
  EXPECT_EQ(zdi_CUtilsStrIsHex(nullptr), 0);
  // The byte 0xE9 does not count as a letter here, whatever it stands for in a Latin code page.
  EXPECT_EQ(zdi_CUtilsStrHasNoLetters("1.2-3 \xE9"), 1);
  EXPECT_EQ(zdi_CUtilsStrHasNoLetters("1.2z"), 0);
}

// Trimming takes off spaces alone, so the leading tab in "\ta " stays. The text is moved to the
// front of its own buffer and the same pointer comes back, which lets a caller still free or reuse
// it.
TEST(CUtilsStr, TrimAndCollapseInPlace) {
  struct Case {
    const char* in;
    const char* want;
  } trims[] = {{"  a b  ", "a b"}, {"    ", ""}, {"", ""}, {"x", "x"}, {"\ta ", "\ta"}};
  for (const auto& c : trims) {
    // The text sits inside a larger buffer: nothing before or after it changes.
    char buf[16];
    // The text starts at buf + 1 behind a '#'. For a text of nothing but spaces, a backward scan
    // that missed the start would run into buf[0], and the marker would show it if it were
    // overwritten.
    memset(buf, '#', sizeof buf);
    strcpy(buf + 1, c.in);
    EXPECT_EQ(zdi_CUtilsStrTrim(buf + 1), buf + 1);
    EXPECT_STREQ(buf + 1, c.want);
    EXPECT_EQ(buf[0], '#');
  }
  char16_t wb[8] = u"#   ";
  EXPECT_EQ(W(zdi_CUtilsWStrTrim(wb + 1)), u"");
  EXPECT_EQ(wb[0], u'#');
  char16_t wt[8] = u" ab  ";
  EXPECT_EQ(W(zdi_CUtilsWStrTrim(wt)), u"ab");

  char out[16];
  // A run of blanks, tabs and line breaks becomes one space. A run at the end is dropped, but one
  // at the start is kept as a space, as " x" below shows.
  zdi_CUtilsStrCollapseSpace("a \t\r\n b ", out);
  EXPECT_STREQ(out, "a b");
  zdi_CUtilsStrCollapseSpace("\n\nx", out);
  EXPECT_STREQ(out, " x");
  char16_t wout[16];
  // The wide form differs: it keeps the space at the end, giving "a b ", and returns the length
  // without the terminator, here 4.
  EXPECT_EQ(zdi_CUtilsWStrCollapseSpace(u"a \t\r\n b ", wout), 4);
  EXPECT_EQ(W(wout), u"a b ");

  // Bounded forms write no more than they are given.
  char small[4] = {'x', 'x', 'x', 'x'};
  // Capacity counts the terminator. Three characters would fit, yet the result is "ab" and not "ab
  // ", so a cut text does not end in a space either.
  EXPECT_EQ(zdi_CUtilsStrCollapseSpaceBuf("ab  c d", 4, small), kCUtilsBufferTooShort);
  EXPECT_STREQ(small, "ab");
  char exact[5];
  // "ab c" is four characters and a terminator, which fills the five bytes exactly. On success the
  // length is returned.
  EXPECT_EQ(zdi_CUtilsStrCollapseSpaceBuf("ab  c ", 5, exact), 4);  // the dropped tail costs nothing
  EXPECT_STREQ(exact, "ab c");
  char16_t w3[3];
  // Even when the text is cut, the result is terminated inside the given capacity.
  EXPECT_EQ(zdi_CUtilsWStrCollapseSpaceBuf(u"abc", 3, w3), kCUtilsBufferTooShort);
  EXPECT_EQ(W(w3), u"ab");

  char lower[] = "MiXeD-09";
  zdi_CUtilsStrToLower(lower);
  EXPECT_STREQ(lower, "mixed-09");
  // Case mapping covers the ASCII letters; U+00E9 passes through unchanged.
  char16_t upper[] = u"mi\u00e9x-9";
  zdi_CUtilsWStrToUpper(upper);
  EXPECT_EQ(W(upper), u"MI\u00e9X-9");
}

// The table calls the functions while it is being built, so all seven copies are held together
// before the loop checks and frees them one at a time.
TEST_F(PoolFixture, DuplicatesCopyExactRanges) {
  struct Case {
    const char* name;
    char* got;
    const char* want;
  } cases[] = {
      {"dup", zdi_CUtilsStrDup(pool, "hello"), "hello"},
      {"dupN", zdi_CUtilsStrDupN(pool, "hello", 1, 3), "ell"},
      {"dupN early zero", zdi_CUtilsStrDupN(pool, "hel", 1, 10), "el"},
      {"dupN offset past end", zdi_CUtilsStrDupN(pool, "he", 5, 2), ""},
      {"range", zdi_CUtilsStrDupRange(pool, "hello", 1, 3), "ell"},
      {"empty range", zdi_CUtilsStrDupRange(pool, "hello", 2, 1), ""},
      {"lower", zdi_CUtilsStrDupLower(pool, "HeLLo World", 5), "hello"},
  };
  // DupN takes an offset and a count, DupRange a first and a last index, both inclusive. For 1 and
  // 3 they happen to agree: three characters from 1 are also 1 to 3. DupN stops at the terminator,
  // so "hel" from 1 with count 10 gives "el", and an offset past the end gives an empty string.
  for (const auto& c : cases) {
    ASSERT_NE(c.got, nullptr) << c.name;
    EXPECT_STREQ(c.got, c.want) << c.name;
    zdi_CUtilsMemFree(pool, c.got);
  }
  // A length of 0 yields null and not an empty copy, so callers cannot treat null as a sign of
  // lack of memory alone.
  EXPECT_EQ(zdi_CUtilsStrDupLower(pool, "abc", 0), nullptr);
  // A last index just before the first, such as 2 and 1, means an empty range and gives an
  // allocated "". Anything further back, such as 2 and 0, is refused with null.
  EXPECT_EQ(zdi_CUtilsStrDupRange(pool, "abc", 2, 0), nullptr);

  char16_t* w = zdi_CUtilsWStrDupRange(pool, u"hello", 1, 3);
  EXPECT_EQ(W(w), u"ell");
  zdi_CUtilsMemFree(pool, w);
  w = zdi_CUtilsWStrDupN(pool, u"hel", 1, 10);
  EXPECT_EQ(W(w), u"el");
  zdi_CUtilsMemFree(pool, w);
  w = zdi_CUtilsWStrDupRange(pool, u"hello", 3, 2);
  EXPECT_EQ(W(w), u"");
  zdi_CUtilsMemFree(pool, w);
  // Longer than a pool block: served by the heap, freed through the same call.
  std::string longText(200, 'q');
  char* big = zdi_CUtilsStrDup(pool, longText.c_str());
  EXPECT_EQ(std::string(big), longText);
  zdi_CUtilsMemFree(pool, big);
}

TEST_F(PoolFixture, WidenAndNarrowWithinCapacity) {
  char16_t w[4];
  // Capacity 4 leaves room for three units and the terminator. The text is cut without an error,
  // unlike in the bounded space-collapsing calls, so a result of 0 does not prove that all of it
  // fitted.
  EXPECT_EQ(zdi_CUtilsStrToWStrBuf("abcdef", 4, w), 0);
  EXPECT_EQ(W(w), u"abc");
  EXPECT_EQ(zdi_CUtilsStrNToWStrBuf("abcdef", 2, 4, w), 0);
  EXPECT_EQ(W(w), u"ab");
  // The bounded form refuses an empty source, while the unbounded zdi_CUtilsStrToWStr below
  // accepts it and writes just the terminator.
  EXPECT_EQ(zdi_CUtilsStrToWStrBuf("", 4, w), kCUtilsBadArgument);
  EXPECT_EQ(zdi_CUtilsStrToWStrBuf("a", 0, w), kCUtilsBadArgument);
  char16_t full[8];
  // Where char is signed, widening 0xE9 without going through an unsigned type would give U+FFE9
  // instead of U+00E9.
  zdi_CUtilsStrToWStr("\xE9t\xE9", full);  // bytes widen zero-extended
  EXPECT_EQ(W(full), u"\u00e9t\u00e9");
  zdi_CUtilsStrToWStr("", full);
  EXPECT_EQ(W(full), u"");

  char n[4];
  EXPECT_EQ(zdi_CUtilsWStrToStrBuf(u"\u0141bcdef", 4, n), 0);
  // The literal is split because a hex escape takes in every hex digit that follows, and 'b' and
  // 'c' are hex digits.
  EXPECT_STREQ(n, "\x41" "bc");  // the low byte of U+0141
  EXPECT_EQ(zdi_CUtilsWStrToStrBuf(u"", 4, n), kCUtilsBadArgument);
  char n3[3];
  // The count excludes the terminator, so the buffer has to hold one more than the count: 2
  // characters need these 3 bytes.
  EXPECT_EQ(zdi_CUtilsWStrNToStrBuf(u"xyz", 2, n3), 0);
  EXPECT_STREQ(n3, "xy");
  EXPECT_EQ(zdi_CUtilsWStrNToStrBuf(u"xyz", 0, n3), kCUtilsBadArgument);

  char16_t* out = nullptr;
  // The length rules here, not the terminator: three bytes become three units plus a closing zero,
  // so out[3] may be read.
  EXPECT_EQ(zdi_CUtilsStrNToWStrAlloc(pool, "a\0b", 3, &out), 0);  // zero bytes included
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], u'b');
  EXPECT_EQ(out[3], 0);
  zdi_CUtilsMemFree(pool, out);
  EXPECT_EQ(zdi_CUtilsStrNToWStrAlloc(pool, "a", 0, &out), kCUtilsBadArgument);
  // out still holds the freed pointer from above; finding null afterwards shows that a refused
  // call does not leave it dangling.
  EXPECT_EQ(zdi_CUtilsStrToWStrAlloc(pool, "", &out), kCUtilsBadArgument);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zdi_CUtilsStrToWStrAlloc(pool, "Hi", &out), 0);
  EXPECT_EQ(W(out), u"Hi");
  zdi_CUtilsMemFree(pool, out);
  // The range is inclusive at both ends, so 2 to 4 gives three units.
  out = zdi_CUtilsStrToWStrRange(pool, "0123456", 2, 4);
  EXPECT_EQ(W(out), u"234");
  zdi_CUtilsMemFree(pool, out);

  char* s = nullptr;
  EXPECT_EQ(zdi_CUtilsWStrToStrAlloc(pool, u"", &s), kCUtilsBadArgument);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(zdi_CUtilsWStrToStrAlloc(pool, u"ok", &s), 0);
  EXPECT_STREQ(s, "ok");
  zdi_CUtilsMemFree(pool, s);
  // Letters are lowered outside quotes and left as they are inside, so the tag and attribute name
  // change but 'AbC' does not.
  EXPECT_EQ(zdi_CUtilsWStrToStrLower(pool, u"DIV[Title='AbC']", &s), 0);
  EXPECT_STREQ(s, "div[title='AbC']");
  zdi_CUtilsMemFree(pool, s);
  // The double quote opens a run that takes in B'C unchanged, single quote included, and the next
  // double quote closes it. D is lowered, 'E' is a run of its own, and F is lowered again.
  EXPECT_EQ(zdi_CUtilsWStrToStrLower(pool, u"A\"B'C\"D'E'F", &s), 0);
  EXPECT_STREQ(s, "a\"B'C\"d'E'f");  // a quote of the other kind does not close a run
  zdi_CUtilsMemFree(pool, s);
}

TEST_F(PoolFixture, Utf8DecodingIsLenientAndStopsAtTerminator) {
  struct Case {
    const char* utf8;
    std::u16string want;
  } cases[] = {
      {"a\xC3\xA9z", u"a\u00e9z"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\x80x", u"\u0080x"},                    // stray continuation byte
      {"\xF0\x9F\x98\x80", u"\u00f0\u009f\u0098\u0080"},  // four-byte lead taken byte by byte
      {"\xC3", u"\u00c3"},                      // cut short by the terminator
      {"\xE2\x82", u"\u00e2\u0082"},
      {"\xC3\x41", u"\u00c1"},                  // continuation pattern not checked
  };
  // C3 A9 gives (0x03 << 6) | 0x29 = U+00E9. A lead byte cut short by the terminator is taken as a
  // unit of its own, so decoding does not step over the end. In C3 41 the second byte is merely
  // masked: (0x03 << 6) | 0x01 = U+00C1.
  for (const auto& c : cases) {
    char16_t* out = nullptr;
    ASSERT_EQ(zdi_CUtilsUtf8ToWStrAlloc(pool, c.utf8, &out), 0) << c.utf8;
    EXPECT_EQ(W(out), c.want) << c.utf8;
    // The comparison has to decode by the same lenient rules as the conversion; otherwise a text
    // would differ from its own converted copy on malformed input.
    EXPECT_EQ(zdi_CUtilsWStrCmpUtf8(out, c.utf8), 0) << c.utf8;
    zdi_CUtilsMemFree(pool, out);
  }
  char16_t* out = nullptr;
  EXPECT_EQ(zdi_CUtilsUtf8ToWStrAlloc(pool, "", &out), kCUtilsBadArgument);
  EXPECT_EQ(zdi_CUtilsUtf8ToWStrAlloc(pool, nullptr, &out), kCUtilsBadArgument);
}

TEST(CUtilsWStr, SearchesCompareWholeUnits) {
  const char16_t* t = u"\u0175rl(x) URL(y)";
  // The low byte of U+0175 is 0x75, the code of 'u', so a search that narrowed its units would
  // wrongly match at 0. The real "URL(" at 7 is missed because this form minds case.
  EXPECT_EQ(zdi_CUtilsWStrFindStr(t, "url("), nullptr);  // U+0175 is not 'u'
  EXPECT_EQ(zdi_CUtilsWStrFindStr(t, "rl("), t + 1);
  EXPECT_EQ(zdi_CUtilsWStrFindStrNoCase(t, "url("), t + 7);
  EXPECT_EQ(zdi_CUtilsWStrFindStrNoCase(u"ab", "abc"), nullptr);
  EXPECT_EQ(zdi_CUtilsWStrFindWStrNoCase(t, u"Url(Y"), t + 7);
  EXPECT_EQ(zdi_CUtilsWStrFindStr(u"", "a"), nullptr);
  EXPECT_EQ(zdi_CUtilsWStrIndexOfStr(u"abab", "ab", 1), 2);
  EXPECT_EQ(zdi_CUtilsWStrIndexOfStr(u"abab", "", 0), -1);
  EXPECT_EQ(zdi_CUtilsWStrIndexOfWStr(u"abab", u"ab", 1), 2);
  // Index 4 is the terminator, so no match can start there; a negative start is refused as well.
  EXPECT_EQ(zdi_CUtilsWStrIndexOfWStr(u"abab", u"ab", 4), -1);
  EXPECT_EQ(zdi_CUtilsWStrIndexOfWStr(u"abab", u"ab", -1), -1);
  EXPECT_EQ(zdi_CUtilsWStrFindChar(u"a.b.c", u'.', 2), 3);
  EXPECT_EQ(zdi_CUtilsWStrFindLastChar(u"a.b.c", u'.', 2), 1);
  EXPECT_EQ(zdi_CUtilsWStrFindLastChar(u"a.b.c", u'.', 40), 3);
  EXPECT_EQ(zdi_CUtilsWStrCountChar(u"&&x&", u'&', 1), 2);
}

TEST(CUtilsWStr, PrefixesAndSuffixes) {
  EXPECT_EQ(zdi_CUtilsWStrStartsWithStr(u"wtai://x", "wtai:"), 1);
  EXPECT_EQ(zdi_CUtilsWStrStartsWithStr(u"wt", "wtai:"), 0);
  EXPECT_EQ(zdi_CUtilsWStrStartsWithStr(u"x", ""), 1);
  EXPECT_EQ(zdi_CUtilsWStrStartsWithWStr(u"wtai://x", u"wtai"), 1);
  EXPECT_EQ(zdi_CUtilsWStrStartsWithWStr(nullptr, u""), 0);
  EXPECT_EQ(zdi_CUtilsWStrEndsWithWStr(u"page.wml", u".wml"), 1);
  // A suffix longer than the text must be turned down by length first, since comparing from the
  // end would begin before the text.
  EXPECT_EQ(zdi_CUtilsWStrEndsWithWStr(u"wml", u".wml"), 0);
  EXPECT_EQ(zdi_CUtilsWStrEndsWithWStr(u"", u""), 1);
  EXPECT_EQ(zdi_CUtilsWStrEndsWithStrNoCase(u"PAGE.WML", ".wml"), 1);
  EXPECT_EQ(zdi_CUtilsWStrEndsWithStrNoCase(u"ml", ".wml"), 0);
}

TEST(CUtilsWStr, Comparisons) {
  struct Case {
    const char16_t* wide;
    const char* text;
    int32_t exact, noCase;
  } cases[] = {
      {u"abc", "abc", 0, 0},   {u"abd", "abc", 1, 1},  {u"ab", "abc", -1, -1},
      {u"abc", "ab", 1, 1},    {u"ABC", "abc", -1, 0}, {u"\u0161", "\x61", 1, 1},
      {u"", "", 0, 0},
  };
  // Results are exactly -1, 0 or 1, not a difference. "ABC" sorts before "abc" because 0x41 is
  // below 0x61, and a text that is a prefix of the other sorts first. U+0161 shares its low byte
  // with 'a' but still compares greater.
  for (const auto& c : cases) {
    EXPECT_EQ(zdi_CUtilsWStrCmpStr(c.wide, c.text), c.exact) << c.text;
    EXPECT_EQ(zdi_CUtilsWStrCmpStrNoCase(c.wide, c.text), c.noCase) << c.text;
  }
  // The byte text is a\"b with a real backslash. That is skipped, and a single quote then counts
  // as equal to a double one; the next line shows the same with the quotes swapped.
  EXPECT_EQ(zdi_CUtilsWStrCmpStrEscaped(u"a'b", "a\\\"b"), 0);
  EXPECT_EQ(zdi_CUtilsWStrCmpStrEscaped(u"a\"b", "a'b"), 0);
  // The byte side loses its backslash, so the wide backslash, 0x5C, meets 'b', 0x62, and is the
  // smaller.
  EXPECT_EQ(zdi_CUtilsWStrCmpStrEscaped(u"a\\b", "a\\b"), -1);  // only the byte side is unescaped

  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8(u"caf\u00e9", "caf\xC3\xA9"), 0);
  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8(u"caf\u00e9", "caf"), 1);
  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8(u"caf", "caf\xC3\xA9"), -1);
  // The sequence decodes to U+20AC before the comparison, so U+20AB is one below it.
  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8(u"\u20ab", "\xE2\x82\xAC"), -1);
  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8NoCase(u"CAF\u00e9", "caf\xC3\xA9"), 0);
  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8AnyQuote(u"[a='x']", "[a=\"x\"]"), 0);
  // Without the AnyQuote rule the quotes differ: the single one, 0x27, is above the double one,
  // 0x22.
  EXPECT_EQ(zdi_CUtilsWStrCmpUtf8(u"[a='x']", "[a=\"x\"]"), 1);
}

TEST(CUtilsWStr, CatStrChecksCapacity) {
  char16_t buf[8] = u"ab";
  // The source comes first and the buffer second, the reverse of strcat.
  EXPECT_EQ(zdi_CUtilsWStrCatStr("cd", buf), 0);
  EXPECT_EQ(W(buf), u"abcd");
  // The capacity is that of the whole buffer, not of the room left: four units, three more and the
  // terminator make exactly 8.
  EXPECT_EQ(zdi_CUtilsWStrCatStrBuf("efg", buf, 8), 0);
  EXPECT_EQ(W(buf), u"abcdefg");
  // A text that does not fit is refused whole, and the buffer keeps its old content instead of a
  // cut one.
  EXPECT_EQ(zdi_CUtilsWStrCatStrBuf("h", buf, 8), kCUtilsBufferTooShort);
  EXPECT_EQ(W(buf), u"abcdefg");
  EXPECT_EQ(zdi_CUtilsWStrCatStr(nullptr, buf), kCUtilsNullArgument);
}

TEST(CUtilsNum, HexAndDecimalConversions) {
  struct Hex {
    const char* text;
    int32_t rc;
    uint32_t value;
  } hexes[] = {
      {"1aF", 0, 431}, {"", 0, 0}, {"12g", kCUtilsBadHexDigit, 7},
      {"FFFFFFFF", 0, 0xFFFFFFFFu}, {"123456789", 0, 0x23456789u}, {"-1", kCUtilsBadHexDigit, 7},
  };
  // v starts at 7 so that a refused text can be seen to leave it alone. An empty text succeeds
  // with 0, and a ninth digit pushes the first one out: "123456789" keeps 0x23456789.
  for (const auto& h : hexes) {
    uint32_t v = 7;
    EXPECT_EQ(zdi_CUtilsHexToInt(h.text, &v), h.rc) << h.text;
    EXPECT_EQ(v, h.value) << h.text;
  }
  EXPECT_EQ(zdi_CUtilsHexToInt(nullptr, nullptr), kCUtilsBadArgument);

  // INT32_MIN is the value whose negation does not fit in 32 bits, so turning the number positive
  // first would overflow. The null pool means the heap, for the allocation and for the free.
  for (int32_t v : {0, 10, -42, INT32_MAX, INT32_MIN}) {
    char* s = zdi_CUtilsIntToStr(nullptr, v);
    EXPECT_STREQ(s, std::to_string(v).c_str());
    zdi_CUtilsMemFree(nullptr, s);
  }
  // Leading space is skipped and parsing stops at the first character that is not a digit. Text
  // without digits gives 0, but empty or null text gives -1, and a value too large is held at
  // INT32_MAX.
  EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, u" 42px"), 42);
  EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, u"-7"), -7);
  EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, u"x"), 0);
  EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, u""), -1);
  EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, nullptr), -1);
  EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, u"99999999999"), INT32_MAX);
}

TEST(CUtilsNum, NameHash) {
  EXPECT_EQ(zdi_CUtilsStrHash("a"), 97u);
  // The figure agrees with a base-16 sum reduced by 997: (97 * 16 + 98) * 16 + 99 = 26499, and
  // 26499 mod 997 = 577.
  EXPECT_EQ(zdi_CUtilsStrHash("abc"), 577u);
  EXPECT_EQ(zdi_CUtilsStrHash("text/html"), 645u);
  EXPECT_EQ(zdi_CUtilsStrHash(""), 0u);
  EXPECT_EQ(zdi_CUtilsStrHash(nullptr), 0u);
  for (const char* s : {"text/html", "application/vnd.wap.wmlc", "http://example.invalid/a?b=c"}) {
    std::u16string w(s, s + strlen(s));
    EXPECT_EQ(zdi_CUtilsWStrHash(w.c_str()), zdi_CUtilsStrHash(s)) << s;
  }
  // Bytes are unsigned: a high byte hashes like the unit of the same value.
  EXPECT_EQ(zdi_CUtilsStrHash("\xE9t\xE9"), zdi_CUtilsWStrHash(u"\u00e9t\u00e9"));
  // Eight units of the largest value push the running sum as high as this length can; the result
  // must still be below 997.
  EXPECT_LT(zdi_CUtilsWStrHash(u"\uffff\uffff\uffff\uffff\uffff\uffff\uffff\uffff"), 997u);
}

TEST(CUtilsNum, NumericIPv4Address) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"192.168.1.1", 1}, {"10.1", 1},        {"0x7f.1", 1},     {"012.0.0.1", 1},
      {"127.0.0.1", 1},   {"16777215", 1},    {"1", 1},          {"0X1F.0.0.1", 1},
      {"256.1.1.1", 0},   {"1.2.3.4.5", 0},   {"1.2.3.300", 0},  {"0.0.0.0", 0},
      {"host1", 0},       {"1.2.3.4 ", 0},    {"16777216", 0},   {"0", 0},
      {"1..2", 0},        {"1.2.", 0},        {".1", 0},         {"08.1.1.1", 0},
      {"0x1g.1", 0},      {"4294967296", 0},  {"99999999999999999999.1", 0},
      {"1.2.3.4\xA0", 0}, {"", 0},            {"1.2.3.-4", 0},
  };
  // Between one and four parts are taken, in decimal, octal after a leading 0, or hex after 0x, so
  // 08 fails on its digit. A lone number is accepted up to 16777215, which is 2^24 - 1. An
  // all-zero address, an empty part and anything after the last digit, even a space, are turned
  // down.
  for (const auto& c : cases) EXPECT_EQ(zdi_CUtilsStrIsIPv4Address(c.text), c.want) << c.text;
  EXPECT_EQ(zdi_CUtilsStrIsIPv4Address(nullptr), 0);
}

}  // namespace
