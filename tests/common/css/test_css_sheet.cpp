// Whole-sheet parsing: texts (byte-order marks, "@charset", kept and copied
// texts), at-rules, imports, declaration values and url() rewriting.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cutils_mem.h"
#include "test_css_util.h"

using csstest::Chain;
using csstest::Decls;
using csstest::Narrow;
using csstest::Options;
using csstest::Parse;
using csstest::Rules;
using csstest::Sheet;

namespace {

using Lines = std::vector<std::string>;

// Media lists that apply: those that mention "screen" or "all".
int32_t ScreenOnly(const char* media, void* context) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  if (seen) seen->push_back(media);
  return std::strstr(media, "screen") || std::strstr(media, "all") ? 1 : 0;
}

// Resolves against "http://h/" and refuses references that begin with "x".
int32_t Resolve(void* context, const char16_t* reference, const char16_t* base, char16_t** result) {
  std::string ref = Narrow(reference);
  if (!ref.empty() && ref[0] == 'x') return -1;
  std::string full = Narrow(base) + ref;
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, static_cast<uint32_t>(full.size() + 1), 2));
  for (size_t i = 0; i < full.size(); ++i) out[i] = static_cast<unsigned char>(full[i]);
  *result = out;
  return 0;
}

TEST(CssSheet, FreeingANeverParsedSheetDoesNothing) {
  CSSStyleSheet sheet{};
  zdi_CSSFreeStyleSheet(&sheet);
  zdi_CSSFreeStyleSheet(nullptr);
  CSSStyleSheet zero{};
  EXPECT_EQ(0, std::memcmp(&sheet, &zero, sizeof sheet));
  EXPECT_EQ(kCUtilsNullArgument, zdi_CSSParse(nullptr, nullptr, &sheet));
}

TEST(CssSheet, RunningOutOfMemoryFreesTheSheet) {
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s, "@import 'a.css'; p{x:y}"));
  ASSERT_NE(nullptr, sheet->rules);
  // A UTF-16 text whose UTF-8 form cannot have a 32-bit size: the
  // conversion's room is refused before a byte of the text is read.
  char text[] = "\xFF\xFEp\0";
  CSSParseInput input{};
  input.text = text;
  input.length = 0xFFFFFFF0u;
  EXPECT_EQ(kCUtilsOutOfMemory, zdi_CSSParse(&input, nullptr, &sheet.s));
  CSSStyleSheet zero{};
  EXPECT_EQ(0, std::memcmp(&sheet.s, &zero, sizeof zero));
  // The freed sheet takes a new first parse.
  ASSERT_EQ(0, Parse(&sheet.s, "q{x:y}"));
  EXPECT_EQ((Lines{"1 q/1 {x:y}"}), Rules(sheet.s));
}

TEST(CssSheet, EmptyOrUnusableTextsGiveNoRules) {
  for (const char* text : {"", "   \n", "/* only */", "}}}", "a { color: red", "{x:y}", "@media screen {",
                           "@font-face { src: url(x) } ", "a { b }", "a { : x; y : }", "\x01\x02\xff"}) {
    SCOPED_TRACE(text);
    Sheet sheet;
    Options o;
    o.media = ScreenOnly;
    EXPECT_EQ(0, Parse(&sheet.s, text, o));
    EXPECT_EQ(nullptr, sheet->rules);
  }
  CSSParseInput input{};
  Sheet sheet;
  input.reserved = 7;
  EXPECT_EQ(0, zdi_CSSParse(&input, nullptr, &sheet.s));
  EXPECT_EQ(0u, input.reserved);
}

TEST(CssSheet, CopiedTextStaysUntouchedKeptTextIsParsedInPlace) {
  const std::string text = "  DIV.X , P { Color : RED ; } /* c */ a { b : c }";
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  const std::vector<char> before = buffer;
  Sheet copied;
  CSSParseInput input{};
  input.text = buffer.data();
  input.length = static_cast<uint32_t>(text.size());
  ASSERT_EQ(0, zdi_CSSParse(&input, nullptr, &copied.s));
  EXPECT_EQ(before, buffer);
  const Lines expected{"1 p/1 {color:red}", "1 a/1 {b:c}", "11 div/10 X/14 {color:red}"};
  EXPECT_EQ(expected, Rules(copied.s));
  for (const CSSRule* r = copied->rules; r; r = r->next) {
    EXPECT_FALSE(r->selectors->text >= buffer.data() && r->selectors->text < buffer.data() + buffer.size());
  }

  Sheet kept;
  input.textKept = 1;
  ASSERT_EQ(0, zdi_CSSParse(&input, nullptr, &kept.s));
  EXPECT_EQ(expected, Rules(kept.s));
  EXPECT_NE(before, buffer);
  for (const CSSRule* r = kept->rules; r; r = r->next) {
    EXPECT_TRUE(r->selectors->text >= buffer.data() && r->selectors->text < buffer.data() + buffer.size());
    EXPECT_TRUE(r->declarations->value >= buffer.data() && r->declarations->value < buffer.data() + buffer.size());
  }
}

TEST(CssSheet, ByteOrderMarksMakeTheSheetUtf8) {
  // "p{content:"é"}" as UTF-16 of both byte orders and as marked UTF-8.
  const std::u16string wide = u"p{content:\"\u00E9\"} a{x:y}";
  for (bool little : {true, false}) {
    SCOPED_TRACE(little);
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : wide) {
      char lo = static_cast<char>(u & 0xFF);
      char hi = static_cast<char>(u >> 8);
      bytes += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    Sheet sheet;
    ASSERT_EQ(0, Parse(&sheet.s, bytes));
    EXPECT_EQ((Lines{"1 p/1 {content:\"\xC3\xA9\"}", "1 a/1 {x:y}"}), Rules(sheet.s));
    for (const CSSRule* r = sheet->rules; r; r = r->next) EXPECT_EQ(1, r->utf8);
  }
  Sheet marked;
  ASSERT_EQ(0, Parse(&marked.s, "\xEF\xBB\xBFp{x:y}"));
  ASSERT_EQ((Lines{"1 p/1 {x:y}"}), Rules(marked.s));
  EXPECT_EQ(1, marked->rules->utf8);
  Sheet plain;
  ASSERT_EQ(0, Parse(&plain.s, "p{x:y}"));
  EXPECT_EQ(0, plain->rules->utf8);
}

TEST(CssSheet, CharsetRedecodesTheRestOfTheSheet) {
  struct Case {
    const char* text;
    const char* value;  // of the first rule's declaration
    uint8_t utf8;
    uint32_t length;    // of the converted text (0: not converted)
  };
  const Case cases[] = {
      {"@charset \"iso-8859-1\"; p{content:\"\xE9\"}", "\"\xC3\xA9\"", 1, 16},
      {"@charset windows-1252 ; p{content:'\x80'}", "'\xE2\x82\xAC'", 1, 17},
      {"@CHARSET \"ISO-8859-1\"; p{content:\"\xE9\"}", "\"\xC3\xA9\"", 1, 16},
      {"@charset \"utf-8\"; p{content:\"\xE9\"}", "\"\xE9\"", 0, 0},
      {"@charset \"no-such\"; p{content:\"\xE9\"}", "\"\xE9\"", 0, 0},
      {"p{content:\"\xE9\"} @charset \"iso-8859-1\";", "\"\xE9\"", 0, 0},
      {"@import 'a'; @charset \"iso-8859-1\"; p{content:\"\xE9\"}", "\"\xE9\"", 0, 0},
      // A second "@charset" in the converted text is not the first statement.
      {"@charset \"iso-8859-1\"; @charset \"utf-16\"; p{content:\"\xE9\"}", "\"\xC3\xA9\"", 1, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
    CSSParseInput input{};
    input.text = buffer.data();
    input.length = static_cast<uint32_t>(buffer.size() - 1);
    Sheet sheet;
    ASSERT_EQ(0, zdi_CSSParse(&input, nullptr, &sheet.s));
    ASSERT_NE(nullptr, sheet->rules);
    EXPECT_EQ(c.value, std::string(sheet->rules->declarations->value));
    EXPECT_EQ(c.utf8, sheet->rules->utf8);
    EXPECT_EQ(c.length ? c.length : buffer.size() - 1, input.length);
  }
  // Without its ";" the statement ends the sheet.
  Sheet cut;
  ASSERT_EQ(0, Parse(&cut.s, "@charset \"iso-8859-1\" p{x:y}"));
  EXPECT_EQ(nullptr, cut->rules);
}

TEST(CssSheet, MediaBlocksOpenWhenTheCallbackAccepts) {
  std::vector<std::string> seen;
  Options o;
  o.media = ScreenOnly;
  o.context = &seen;
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s,
                     "@media  screen , print  { a{x:1} b{x:2} }\n"
                     "@media handheld { c{x:3} d{content:'}'} }\n"
                     "@media all { @media print { e{x:5} } f{x:6} }\n"
                     "@font-face { font-family: a; src: url(x) } g{x:7}\n"
                     "@page :first { margin: 0 } @namespace x url(y); h{x:8}",
                     o));
  EXPECT_EQ((Lines{"1 a/1 {x:1}", "1 b/1 {x:2}", "1 f/1 {x:6}", "1 g/1 {x:7}", "1 h/1 {x:8}"}),
            Rules(sheet.s));
  EXPECT_EQ((std::vector<std::string>{"screen , print", "handheld", "all", "print"}), seen);

  // Without a callback no media list applies.
  Sheet none;
  ASSERT_EQ(0, Parse(&none.s, "@media screen { a{x:1} } b{x:2}"));
  EXPECT_EQ((Lines{"1 b/1 {x:2}"}), Rules(none.s));
  // An at-rule whose block never closes takes the rest of the sheet.
  Sheet open;
  ASSERT_EQ(0, Parse(&open.s, "a{x:1} @font-face { src: x; b{x:2}"));
  EXPECT_EQ((Lines{"1 a/1 {x:1}"}), Rules(open.s));
}

TEST(CssSheet, ImportsBeforeTheFirstRule) {
  std::vector<std::string> seen;
  Options o;
  o.media = ScreenOnly;
  o.context = &seen;
  o.url = Resolve;
  o.base = u"http://h/";
  o.weight = 4;
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s,
                     "@import url(\"a.css\") screen;\n"
                     "@import 'b.css';\n"
                     "@import url( c.css ) print, tv;\n"
                     "@import\"d.css\";\n"
                     "@IMPORT url(e.css);\n"
                     "@import 'xfail.css';\n"
                     "@import f.css;\n"
                     "p{x:y}\n"
                     "@import 'g.css';\n",
                     o));
  std::vector<std::string> urls;
  for (const CSSImport* i = sheet->imports; i; i = i->next) {
    urls.push_back(Narrow(i->url));
    EXPECT_EQ(4u, i->weight);
  }
  EXPECT_EQ((std::vector<std::string>{"http://h/a.css", "http://h/b.css", "http://h/e.css",
                                      "http://h/f.css"}),
            urls);
  EXPECT_EQ((std::vector<std::string>{"screen", "print,tv"}), seen);
  EXPECT_EQ((Lines{"1 p/1 {x:y~4}"}), Rules(sheet.s));

  // Without a URL callback the reference is kept as written.
  Sheet raw;
  ASSERT_EQ(0, Parse(&raw.s, "@import \"rel/a.css\"; @import url(b.css)"));
  ASSERT_NE(nullptr, raw->imports);
  EXPECT_EQ("rel/a.css", Narrow(raw->imports->url));
  EXPECT_EQ(nullptr, raw->imports->next);  // no ";": the rest is dropped
}

TEST(CssSheet, DeclarationValues) {
  struct Case {
    const char* block;
    const char* declarations;
  };
  const Case cases[] = {
      {"color: RED; Background-Color : #FFF", "color:red background-color:#fff"},
      {"font-family: \"Times New Roman\", Serif", "font-family:\"Times New Roman\", serif"},
      {"margin:1px\t2px", "margin:1px 2px"},
      {"margin:1px\t\t2px", "margin:1px\t 2px"},
      {"a: b: c; d: e", "d:e"},                 // a ":" outside quotes
      {"content: 'a:b'; x: y", "content:'a:b' x:y"},
      {"color: red !ie; x: y", "color:red x:y"},  // the first "!" ends the value
      {"color: red", "color:red"},
      {"color: a!b", "color:a!b"},               // the last one keeps other "!"s
      {"color: a!b !important", "color:a!b!"},
      {"color:;x:y;;z", "x:y"},
      {"\"q\":v; n'm':v; k:v", "k:v"},
      {"a{b:c} d:e", "d:e"},                     // a declaration holding "{" is dropped
      {"x: url(a.png) no-repeat", "x:url(a.png) no-repeat"},
      {"x: URL( 'a b.png' ) Top", "x:url(a b.png ) Top"},
      {"x: url(a.png) 'q'", ""},                 // a quote after url()
      {"x: url(a.png", ""},
      {"x: url 'a'", ""},
      {"x: curly", ""},                          // holds "url" without "url("
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.declarations, csstest::SoleRuleDeclarations(std::string("p {") + c.block + "}")) << c.block;
  }
}

TEST(CssSheet, UrlValuesAreResolvedWithTheCallback) {
  Options o;
  o.url = Resolve;
  o.base = u"http://h/";
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s,
                     "a { background: #fff url(\"img/a.png\") no-repeat }\n"
                     "b { background: url(  img/b  c.png  ) }\n"
                     "c { background: url('xfail.png'); color: red }\n",
                     o));
  EXPECT_EQ((Lines{"1 a/1 {background:#fff url(http://h/img/a.png) no-repeat}",
                   "1 b/1 {background:url(http://h/img/b c.png)}", "1 c/1 {color:red}"}),
            Rules(sheet.s));
}

TEST(CssSheet, CommentsAndSgmlMarkers) {
  struct Case {
    const char* text;
    Lines rules;
  };
  const Case cases[] = {
      {"<!--\np { color: red }\n-->", {"1 p/1 {color:red}"}},
      {"<!-- p{x:1} --> <!-- q{x:2} -->", {"1 p/1 {x:1}", "1 q/1 {x:2}"}},
      {"/* a{x:0} */ p /* c */ { color: /* d */ red }", {"1 p/1 {color:red}"}},
      {"p{x:1} /* } q{x:9} */ r{x:2}", {"1 p/1 {x:1}", "1 r/1 {x:2}"}},
      {"p{x:1} /* never closed q{x:2}", {"1 p/1 {x:1}"}},
      {"p{/* a */ /* b */ x:1}", {"1 p/1 {x:1}"}},
      // Text up to a "}" that comes before any "{" is dropped.
      {"junk } p{x:1}", {"1 p/1 {x:1}"}},
      // A block that never closes drops its rule; the scan goes on after the first "}".
      {"a{x:'1} b{x:2}", {"1 b/1 {x:2}"}},
      {"a{{x:1} b{x:2}", {"1 b/1 {x:2}"}},
      {"a{x:1}} b{x:2}", {"1 a/1 {x:1}", "1 b/1 {x:2}"}},
      // A "{" in a declaration drops the rest of the block.
      {"a{content:\"{\"; x:1} b{x:2}", {"1 b/1 {x:2}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sheet sheet;
    ASSERT_EQ(0, Parse(&sheet.s, c.text));
    EXPECT_EQ(c.rules, Rules(sheet.s));
  }
}

TEST(CssSheet, HugeGroupsAreDroppedNotCopied) {
  // 1,100 selectors with 1,000 declarations would make 1.1 million records.
  std::string text;
  for (int i = 0; i < 1100; ++i) text += (i ? ",s" : "s") + std::to_string(i);
  text += "{";
  for (int i = 0; i < 1000; ++i) text += "p" + std::to_string(i) + ":v;";
  text += "} q{x:y}";
  Sheet sheet;
  ASSERT_EQ(0, Parse(&sheet.s, text));
  EXPECT_EQ((Lines{"1 q/1 {x:y}"}), Rules(sheet.s));
}

}  // namespace
