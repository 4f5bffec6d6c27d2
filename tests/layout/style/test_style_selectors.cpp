// Selector matching against real documents: compounds, combinators, link
// states, pseudo-elements and the text of style elements in UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "de_style.h"
#include "style_harness.h"

namespace {

struct MatchCase {
  const char* selector;
  const char* markup;  // inside body
  const char* tag;
  int nth;
  bool strictMatch;
  bool quirksMatch;
};

TEST(StyleSelectors, CompoundsAndCombinatorsInStrictAndQuirksPages) {
  const MatchCase cases[] = {
      {".b", "<p class='ab b'>x</p>", "p", 0, true, true},
      {"[class~=b]", "<p class='ab b'>x</p>", "p", 0, false, false},  // only the first occurrence is seen
      {"[class~=b]", "<p class='a b'>x</p>", "p", 0, true, true},
      {".Foo", "<p class='foo'>x</p>", "p", 0, false, true},
      {"#Top", "<p id='top'>x</p>", "p", 0, false, true},
      {".y", "<p class='1x y'>x</p>", "p", 0, false, true},  // a digit first only outside strict mode
      {"p.a.b", "<p class='b a'>x</p>", "p", 0, true, true},
      {"p.a.b", "<p class='b'>x</p>", "p", 0, false, false},
      {"[lang|=en]", "<p lang='en'>x</p>", "p", 0, true, true},
      {"[lang|=en]", "<p lang='en-US'>x</p>", "p", 0, true, true},
      {"[lang|=en]", "<p lang='english'>x</p>", "p", 0, false, false},
      {"[title=\"a b\"]", "<p title='a b'>x</p>", "p", 0, true, true},
      {"[title=ab]", "<p title='AB'>x</p>", "p", 0, false, true},
      {"[href]", "<a href='x'>x</a>", "a", 0, true, true},
      {"[href^=\"http:\"]", "<a href='http://a/'>x</a>", "a", 0, true, true},
      {"[href$=\".png\"]", "<a href='i.gif'>x</a>", "a", 0, false, false},
      {"p:first-child", "<div>text <p>x</p></div>", "p", 0, true, true},
      {"p:first-child", "<div><b>b</b><p>x</p></div>", "p", 0, false, false},
      {"h1 + p", "<h1>t</h1> text <p>x</p>", "p", 0, true, true},
      {"h1 + p", "<h1>t</h1><b>b</b><p>x</p>", "p", 0, false, false},
      {"div > p", "<div><p>x</p></div>", "p", 0, true, true},
      {"div > p", "<div><span><p>x</p></span></div>", "p", 0, false, false},
      {"div p", "<div><span><p>x</p></span></div>", "p", 0, true, true},
      {"* p", "<span><p>x</p></span>", "p", 0, true, true},
      {"DIV.out span", "<div class='out'><span>x</span></div>", "span", 0, true, true},
      // One walk up: the first matching ancestor is taken, a higher one is never tried.
      {".out > div p", "<div class='out'><div><div><p>x</p></div></div></div>", "p", 0, false, false},
      {".out > div p", "<div class='out'><div><p>x</p></div></div>", "p", 0, true, true},
      {"ul li + li", "<ul><li>a</li><li>b</li></ul>", "li", 1, true, true},
      {"ul li + li", "<ul><li>a</li><li>b</li></ul>", "li", 0, false, false},
  };
  for (const MatchCase& c : cases) {
    for (bool strict : {true, false}) {
      styletest::Page page(kXmlKindXhtml, strict);
      page.Sheet(3, std::string(c.selector) + " { color: red }", 100000);
      page.Load(std::string("<html><body>") + c.markup + "</body></html>");
      page.Walk();
      const bool matched = page.Of(c.tag, c.nth).find("c=#ff0000") != std::string::npos;
      EXPECT_EQ(matched, strict ? c.strictMatch : c.quirksMatch)
          << c.selector << " on " << c.markup << (strict ? " (strict)" : " (quirks)");
    }
  }
}

TEST(StyleSelectors, LinkStatesAndTheVisitedTest) {
  styletest::Page page;
  page.visited = {"seen.html"};
  page.Sheet(3, "a:link { color: blue } a:visited { color: red } a:link.x { font-weight: bold }", 100000);
  page.Load("<html><body><a href='seen.html'>s</a><a href='new.html' class='x'>n</a><a name='n'>t</a></body></html>");
  page.Walk();
  EXPECT_EQ(page.Of("a", 0), "d=0 fs=10 c=#ff0000");
  EXPECT_EQ(page.Of("a", 1), "d=0 fs=10 fw=700 c=#0000ff");
  EXPECT_EQ(page.Of("a", 2), "d=0 fs=10");  // no href: neither state

  // A WML anchor holding "prev" is visited without asking; one with "go" asks for its href.
  styletest::Page wml(kXmlKindWml1);
  wml.visited = {"#b"};
  wml.Load("<?xml version='1.0'?><wml><card><p><anchor>x<prev/></anchor><anchor>y<go href='#b'/></anchor>"
           "<anchor>z<go href='#c'/></anchor><anchor/></p></card></wml>");
  int32_t status = 0;
  EXPECT_EQ(deIsVisitedLink(&wml.ctx, wml.Find("anchor", 0), &status), 1);
  EXPECT_EQ(deIsVisitedLink(&wml.ctx, wml.Find("anchor", 1), &status), 1);
  EXPECT_EQ(deIsVisitedLink(&wml.ctx, wml.Find("anchor", 2), &status), 0);
  EXPECT_EQ(deIsVisitedLink(&wml.ctx, wml.Find("anchor", 3), &status), 0);
  EXPECT_EQ(status, 0);
}

TEST(StyleSelectors, PseudoElementRulesStyleTheChildStyle) {
  styletest::Page page;
  page.Sheet(3, "p:before { color: red } p.k:before { font-weight: bold } div p:after { color: blue } "
                "p:focus { color: green }", 100000);
  page.Load("<html><body><p class='k'>x</p></body></html>");
  page.Walk();
  // The element's own style is untouched; the second rule keeps the first one's colour.
  EXPECT_EQ(page.Of("p"), "d=0 fs=10 child0=#ff0000 child3=#008000");
}

TEST(StyleSelectors, StyleElementTextIsUtf8) {
  styletest::Page page;
  // U+062A and U+062F narrowed by their low byte would read "*/" and end the
  // comment early; U+067B would read "{". The CSS parser takes names beyond
  // ASCII in selectors as escapes; the rules come out as UTF-8 and are
  // compared decoded.
  page.Load("<html><head><meta http-equiv='Content-Type' content='text/html; charset=utf-8'/>"
            "<style>/* \xD8\xAA\xD8\xAF \xD9\xBB */ .\\3b1\\3b2 { color: red } "
            ".\\639\\631\\628 { color: blue } [title=\"\\3b3\"] { font-weight: bold }</style></head>"
            "<body><p class='\xCE\xB1\xCE\xB2'>g</p><p class='\xD8\xB9\xD8\xB1\xD8\xA8'>a</p>"
            "<p title='\xCE\xB3'>t</p><p class='\xCE\xB1'>n</p></body></html>");
  page.Walk();
  EXPECT_EQ(page.Of("p", 0), "d=0 fs=10 c=#ff0000");
  EXPECT_EQ(page.Of("p", 1), "d=0 fs=10 c=#0000ff");
  EXPECT_EQ(page.Of("p", 2), "d=0 fs=10 fw=700");
  EXPECT_EQ(page.Of("p", 3), "d=0 fs=10");
}

}  // namespace
