// Selector chains and their specificity, as this system computes it (ids
// count 1000, classes, attributes and pseudo-classes 10, and the element
// count is taken from the chain's parts up to the first attribute selector).

#include <gtest/gtest.h>

#include "test_css_util.h"

using csstest::Chain;
using csstest::Parse;
using csstest::Rules;
using csstest::Sheet;

namespace {

struct SelectorCase {
  const char* selector;
  const char* chain;  // "" when the selector is dropped
  int32_t specificity;
};

const SelectorCase kSelectors[] = {
    {"p", "p/1", 1},
    {"*", "*/0", 0},
    {"h2.big", "h2/10 big/14", 11},
    {".note", "*/10 note/14", 11},
    {"*.note", "*/10 note/14", 11},
    {"ul li", "ul/2 li/14", 2},
    {"ul\n\t li", "ul/2 li/14", 2},
    {"div .x", "div/2 */10 x/14", 12},
    {"a:hover", "a/4 hover/14", 11},
    {"input[type=text]", "input/6 type/7 text/14", 10},
    {"input[ type = \"text\" ]", "input/6 type/7 text/14", 10},
    {"[title~='x y']", "*/6 title/8 x y/14", 10},
    {"a[lang|=en]", "a/6 lang/9 en/14", 10},
    {"a[href^=http]", "a/6 href/12 http/14", 10},
    {"a[href$=.pdf]", "a/6 href/13 .pdf/14", 20},  // the "." in brackets counts
    {"a[x] b", "a/6 x/2 b/14", 10},                // parts after "[" add no element
    {"#x", "*/11 x/14", 1000},
    {"div#x", "div/11 x/14", 1000},  // an id takes its element with it
    {"#Main P", "*/11 Main/2 P/14", 1001},  // lower case stops at the first "#"
    {"DIV.Note", "div/10 Note/14", 11},
    {"li.a.b#c", "li/10 a/10 b/11 c/14", 1020},
    {"ul > li", "ul/3 li/14", 2},
    {"h1+h2", "h1/5 h2/14", 2},
    {"ul>.x", "ul/3 */10 x/14", 12},
    {"ul > .x", "ul/3 */10 x/14", 12},
    {"a :hover", "a/2 */4 hover/14", 12},
    {"a::before", "a/4 before/14", 20},
    {"p:first-line", "p/4 first-line/14", 10},
    {"p:first-line.x", "p/4 first-line/10 x/14", 21},  // not last: no pseudo-element
    {"a:not(.x)", "a/4 not(/10 x)/14", 21},
    {".5col", "*/10 5col/14", 11},  // class names may start with a digit
    // A statement cannot start with "-" or ":": the scan passes over them.
    {"-moz-thing", "moz-thing/1", 1},
    {":root", "root/1", 1},
    // Dropped by validation or as malformed.
    {"td[colspan=\"2\"]", "", 0},  // an attribute value must start with a letter
    {"li:nth-child(2n+1)", "", 0},
    {"a/b", "", 0},
    {"p -x", "", 0},
    {"a >", "", 0},
    {"a.", "", 0},
    {"a ~ b", "", 0},
};

TEST(CssSelectors, ChainsAndSpecificity) {
  for (const SelectorCase& c : kSelectors) {
    SCOPED_TRACE(c.selector);
    Sheet sheet;
    ASSERT_EQ(0, Parse(&sheet.s, std::string(c.selector) + " { color: red }"));
    const CSSRule* rule = sheet->rules;
    if (!*c.chain) {
      EXPECT_EQ(nullptr, rule);
      continue;
    }
    ASSERT_NE(nullptr, rule);
    EXPECT_EQ(nullptr, rule->next);
    EXPECT_EQ(c.chain, Chain(rule->selectors));
    EXPECT_EQ(c.specificity, rule->specificity);
    // The chain links both ways.
    for (const CSSSelector* s = rule->selectors; s && s->next; s = s->next) {
      EXPECT_EQ(s, s->next->prev);
    }
    EXPECT_EQ(nullptr, rule->selectors->prev);
  }
}

TEST(CssSelectors, GroupGivesOneRulePerSelectorWithItsOwnDeclarations) {
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s, "h1, h2.big { color: red !important }"));
  EXPECT_EQ((std::vector<std::string>{"1 h1/1 {color:red!}", "11 h2/10 big/14 {color:red!}"}),
            Rules(sheet.s));
  ASSERT_NE(nullptr, sheet->rules->next);
  EXPECT_NE(sheet->rules->declarations, sheet->rules->next->declarations);

  // Lower case is applied to each selector of a group up to its first
  // ".", "#" or "[", and an invalid member drops only itself.
  Sheet group;
  ASSERT_EQ(0, Parse(&group.s, "TD.Cell, TH, a/b, , P#Top {x:y}"));
  EXPECT_EQ((std::vector<std::string>{"1 th/1 {x:y}", "11 td/10 Cell/14 {x:y}",
                                      "1000 p/11 Top/14 {x:y}"}),
            Rules(group.s));
}

TEST(CssSelectors, EscapesResolveAndSwitchOffValidation) {
  Sheet sheet;
  // "\2e" is a "."; "\." keeps the dot inside the name; "\31 0" is "10".
  ASSERT_EQ(0, Parse(&sheet.s, "p\\2e x {a:b} a\\.b {c:d} .\\31 0 {e:f}"));
  EXPECT_EQ((std::vector<std::string>{"10 a.b/1 {c:d}", "11 p/10 x/14 {a:b}",
                                      "11 */10 10/14 {e:f}"}),
            Rules(sheet.s));
  for (const CSSRule* r = sheet->rules; r; r = r->next) EXPECT_EQ(0, r->utf8);

  // An escaped zero would end the part's text early: it is dropped.
  Sheet zero;
  ASSERT_EQ(0, Parse(&zero.s, ".a\\0 b {x:y}"));
  EXPECT_EQ((std::vector<std::string>{"11 */10 ab/14 {x:y}"}), Rules(zero.s));

  // An escape above 254 is written as UTF-8 and marks the rule.
  Sheet wide;
  ASSERT_EQ(0, Parse(&wide.s, ".\\263A {x:y} p {x:z}"));
  ASSERT_EQ(2u, Rules(wide.s).size());
  const CSSRule* rule = wide->rules->next;
  EXPECT_EQ("*/10 \xE2\x98\xBA/14", Chain(rule->selectors));
  EXPECT_EQ(1, rule->utf8);
  EXPECT_EQ(0, wide->rules->utf8);
}

// An escape past 16 bits is its four-byte UTF-8 form, even where its low
// 16 bits are zero; one past the last code point is U+FFFD.
TEST(CssSelectors, EscapesBeyondSixteenBitsKeepTheRest) {
  struct Case {
    const char* sheet;
    std::vector<std::string> rules;
  } cases[] = {
      {"p{content:a\\10000 b;color:red}", {"1 p/1 {content:a\xF0\x90\x80\x80" "b color:red}"}},
      {".x\\10000y {a:b}", {"11 */10 x\xF0\x90\x80\x80y/14 {a:b}"}},
      {".x\\1F600 {a:b}", {"11 */10 x\xF0\x9F\x98\x80/14 {a:b}"}},
      {".x\\10FFFF {a:b}", {"11 */10 x\xF4\x8F\xBF\xBF/14 {a:b}"}},
      {".x\\110000 {a:b}", {"11 */10 x\xEF\xBF\xBD/14 {a:b}"}},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    ASSERT_EQ(0, Parse(&sheet.s, c.sheet)) << c.sheet;
    EXPECT_EQ(c.rules, Rules(sheet.s)) << c.sheet;
    ASSERT_NE(sheet->rules, nullptr);
    EXPECT_EQ(1, sheet->rules->utf8) << c.sheet;
  }
}

// Names may hold characters past ASCII, written raw in UTF-8.
TEST(CssSelectors, RawNonAsciiNamesAreValid) {
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s, ".\xCE\xB1\xCE\xB2{color:red} #\xC3\xA9t\xC3\xA9 {a:b} x.y\xCE\xB2 {c:d} p/q {e:f}"));
  EXPECT_EQ((std::vector<std::string>{"11 */10 \xCE\xB1\xCE\xB2/14 {color:red}", "11 x/10 y\xCE\xB2/14 {c:d}",
                                      "1000 */11 \xC3\xA9t\xC3\xA9/14 {a:b}"}),
            Rules(sheet.s));
}

}  // namespace
