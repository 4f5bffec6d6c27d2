// The order of a sheet's rules, the merging of rules with equal chains and
// the order of declarations, over one and several parses.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "test_css_util.h"

using csstest::Chain;
using csstest::Decls;
using csstest::Options;
using csstest::Parse;
using csstest::Rules;
using csstest::Sheet;

namespace {

using Lines = std::vector<std::string>;

TEST(CssRules, SecondParseAddsToEmptyAndNonEmptyBuckets) {
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s, "b{n:1} #i{n:2} a{n:3} .c{n:4} .a.b.c.d.e{n:5}"));
  EXPECT_EQ((Lines{"1 b/1 {n:1}", "1 a/1 {n:3}", "11 */10 c/14 {n:4}",
                   "51 */10 a/10 b/10 c/10 d/10 e/14 {n:5}", "1000 */11 i/14 {n:2}"}),
            Rules(sheet.s));
  ASSERT_EQ(0, Parse(&sheet.s, "i{n:6} .q.r.s.t.u.v.w.x.y.z{n:7} .c{n:8} em{n:9} #j{n:10} u{n:11}"));
  EXPECT_EQ((Lines{"1 b/1 {n:1}", "1 a/1 {n:3}", "1 i/1 {n:6}", "1 em/1 {n:9}", "1 u/1 {n:11}",
                   "11 */10 c/14 {n:8}", "51 */10 a/10 b/10 c/10 d/10 e/14 {n:5}",
                   "101 */10 q/10 r/10 s/10 t/10 u/10 v/10 w/10 x/10 y/10 z/14 {n:7}",
                   "1000 */11 i/14 {n:2}", "1000 */11 j/14 {n:10}"}),
            Rules(sheet.s));
  // The bucket heads still point at the first rule of each range.
  const int32_t firsts[kCssBucketCount] = {1, 51, 101, -1, -1, 1000};
  for (int b = 0; b < kCssBucketCount; ++b) {
    SCOPED_TRACE(b);
    if (firsts[b] < 0) {
      EXPECT_EQ(nullptr, sheet->buckets[b]);
    } else {
      ASSERT_NE(nullptr, sheet->buckets[b]);
      EXPECT_EQ(firsts[b], sheet->buckets[b]->specificity);
    }
  }
  // A rule of lower specificity than every rule of its bucket goes first.
  ASSERT_EQ(0, Parse(&sheet.s, "* {n:12} a.b {n:13}"));
  EXPECT_EQ("0 */0 {n:12}", Rules(sheet.s).front());
  EXPECT_EQ(sheet->rules, sheet->buckets[0]);
}

TEST(CssRules, EqualChainsMergeLaterWinsUnlessImportant) {
  struct Case {
    const char* sheet;
    const char* declarations;
  };
  const Case cases[] = {
      {"p{color:red} p{color:blue}", "color:blue"},
      {"p{color:red !important} p{color:blue}", "color:red!"},
      {"p{color:red !important} p{color:blue ! Important}", "color:blue!"},
      {"p{color:red} p{color:blue !important} p{color:green}", "color:blue!"},
      // Within one block the later declaration wins whatever its weight.
      {"p{color:red !important; color:blue}", "color:blue"},
      // The edge case of the block order: font properties go first.
      {"p{margin-top:1px; color:red; margin:2px; font-size:3px}",
       "font-size:3px margin-top:1px color:red margin:2px"},
      {"p{font-family:a; color:red; font-size:1px; font-family:b}",
       "font-size:1px font-family:b color:red"},
      // A merged property keeps its place; a new one goes to the end, a new
      // font property after the leading font run.
      {"p{font-size:1px; margin:0} p{margin-left:5px; font-weight:bold; margin:1px}",
       "font-size:1px font-weight:bold margin:1px margin-left:5px"},
      {"p{color:red} p{font:x}", "font:x color:red"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.declarations, csstest::SoleRuleDeclarations(c.sheet)) << c.sheet;
  }
}

TEST(CssRules, MergesAcrossParsesByWeight) {
  Sheet sheet;
  Options heavy;
  heavy.weight = 5;
  ASSERT_EQ(0, Parse(&sheet.s, "p{color:red; margin:0} .x{a:b}", heavy));
  Options light;
  light.weight = 3;
  ASSERT_EQ(0, Parse(&sheet.s, "p{color:blue; padding:1px} .x{a:c !important}", light));
  EXPECT_EQ((Lines{"1 p/1 {color:red~5 margin:0~5 padding:1px~3}", "11 */10 x/14 {a:c!}"}),
            Rules(sheet.s));
  ASSERT_EQ(0, Parse(&sheet.s, "p{color:green}", heavy));
  EXPECT_EQ("color:green~5 margin:0~5 padding:1px~3", Decls(sheet->rules->declarations));
}

// The order and merges of many rules over several parses against a plain
// model of the rules: walk the bucket, insert after every rule whose
// specificity is not above the new one's, or merge into an equal chain.
TEST(CssRules, LargeSheetsKeepTheOrderOfStepwiseInsertion) {
  std::mt19937 random(8);
  const char* const parts[] = {"a", "b", ".c", "#d", ".e.f", "[g]", " h", ">i", ":j"};
  auto selector = [&] {
    std::string s = "s";
    int n = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) s += parts[random() % std::size(parts)];
    return s;
  };
  struct ModelRule {
    std::string chain;
    int32_t specificity;
    std::string property;  // one declaration per rule
    std::string value;
    bool important;
  };
  std::vector<ModelRule> model;
  auto bucketOf = [](int32_t s) { return s < 50 ? 0 : s < 100 ? 1 : s < 250 ? 2 : s < 500 ? 3 : s < 1000 ? 4 : 5; };

  Sheet sheet;
  int serial = 0;
  for (int parse = 0; parse < 3; ++parse) {
    std::string text;
    for (int i = 0; i < 700; ++i) {
      std::string sel = selector();
      bool important = random() % 5 == 0;
      std::string value = "v" + std::to_string(serial++);
      text += sel + "{n:" + value + (important ? " !important" : "") + "}\n";
      // Chain and specificity as the parser gives them for this selector alone.
      Sheet one;
      ASSERT_EQ(0, Parse(&one.s, sel + "{n:x}"));
      ASSERT_NE(nullptr, one->rules) << sel;
      std::string chain = Chain(one->rules->selectors);
      int32_t specificity = one->rules->specificity;
      auto same = std::find_if(model.begin(), model.end(), [&](const ModelRule& r) {
        return r.chain == chain && bucketOf(r.specificity) == bucketOf(specificity);
      });
      if (same != model.end()) {
        if (!same->important || important) {
          same->value = value;
          same->important = important;
        }
        continue;
      }
      auto at = model.begin();
      for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->specificity <= specificity) at = it + 1;
      }
      model.insert(at, ModelRule{chain, specificity, "n", value, important});
    }
    ASSERT_EQ(0, Parse(&sheet.s, text));
    Lines expected;
    for (const ModelRule& r : model) {
      expected.push_back(std::to_string(r.specificity) + " " + r.chain + " {n:" + r.value +
                         (r.important ? "!" : "") + "}");
    }
    ASSERT_EQ(expected, Rules(sheet.s)) << "after parse " << parse;
  }
}

// Merges into rules filed thousands of rules earlier, over several parses:
// the chain and declaration tables keep their entries in blocks, and an
// entry of the first block must still be the one a later merge finds.
TEST(CssRules, MergesReachRulesFiledLongBefore) {
  constexpr int kRules = 3000;
  Sheet sheet;
  std::string first, second, third;
  for (int n = 0; n < kRules; ++n) {
    const std::string c = ".c" + std::to_string(n);
    first += c + "{a:" + std::to_string(n) + ";b:" + std::to_string(n) + "}\n";
    second += c + "{b:x;c:" + std::to_string(n) + "}\n";
    third += c + "{a:y}\n";
  }
  ASSERT_EQ(0, Parse(&sheet.s, first));
  ASSERT_EQ(0, Parse(&sheet.s, second));
  ASSERT_EQ(0, Parse(&sheet.s, third));
  int n = 0;
  for (const CSSRule* r = sheet->rules; r; r = r->next, ++n) {
    ASSERT_LT(n, kRules);
    EXPECT_EQ("a:y b:x c:" + std::to_string(n), Decls(r->declarations)) << n;
  }
  EXPECT_EQ(n, kRules);
}

}  // namespace
