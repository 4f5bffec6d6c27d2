// Computed styles of whole documents: the cascade in its order, built-in
// sheets, presentational attributes, style elements, floats, the closing
// steps and the depth limit. Documents go through the real markup parser,
// sheets through the real CSS parser.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "de_style.h"
#include "layout_doubles.h"
#include "style_harness.h"

namespace {

// Loads markup and sheets into a styletest::Page, walks the document and compares the computed
// style of chosen elements with short text dumps. Sheets must be added and markup loaded before
// Walk, and switches in page.ri or page.ctx must be set by then too; Of reads the results
// afterwards, by tag and zero-based occurrence. Some tests walk one page twice to see what is kept
// between passes. The layout side is replaced by a shared double that records calls and supplies
// table values, so tests that depend on it reset it first.
std::string ReadSheet(const std::string& name) {
  // The path starts at the source directory given by the build, so the tests read the sheets that
  // ship as resources. A file that does not open yields an empty string, and the expectations on
  // the defaults then fail.
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One row of the cascade table: two sheets, a document and the dumps expected from it. Strict mode
// is the default, so only a quirks row has to give the last field.
struct DocCase {
  const char* name;
  const char* builtin;  // the common sheet of the case
  const char* sheet;    // the page's own sheet
  const char* markup;
  // Only the first element with a tag is compared. In the font size row that is the one with
  // size='+2', giving 12 from a base of 10; the other two merely have to be styled without an
  // error status.
  std::vector<std::pair<const char*, const char*>> expected;  // tag (first one) -> dump
  bool strict = true;
};

// Each row isolates one rule of the cascade. In the first, the built-in red is important and
// stays, while font-style is not, so the page's "normal" replaces the italic and the dump shows no
// fi.
TEST(StyleCascade, DocumentsAndTheirComputedStyles) {
  // Dumps name only what is set beyond display and font size, so an absent field is part of the
  // expectation. The oversized table height of 9999 and cell width of 2147483648 must leave no h
  // or w. In the row on rule names, the cell of classes a and b ends at 30 and green: the later
  // *.a beats 20px, and TD.b beats the blue of *.a.
  const DocCase cases[] = {
      {"an important built-in declaration beats a later page rule",
       "p { color: red !important; font-style: italic }", "p { color: blue; font-style: normal }",
       "<html><body><p>x</p></body></html>",
       {{"p", "d=0 fs=10 c=#ff0000"}}},
      {"page rules by specificity, then the style attribute", "", "p.a { color: green } p { color: blue }",
       "<html><body><p class='a' style='COLOR: Red; font-weight: bold'>x</p><p class='a'>y</p></body></html>",
       {{"p", "d=0 fs=10 fw=700 c=#ff0000"}}},
      {"align=center under text-align:left loses its alignment code", "div { display: block }", "",
       "<html><body><div align='center' style='text-align:left'>x</div><div align='center'>y</div></body></html>",
       {{"div", "d=1 fs=10 ta=1"}}},
      {"a block's align code turns into a box code when CSS aligns the child", "div, p { display: block }",
       "p { text-align: right }",
       "<html><body><div align='center'><p>x</p></div></body></html>",
       {{"p", "d=1 fs=10 al=3 ta=2"}}},
      {"font sizes from size attributes", "", "",
       "<html><body><font size='+2'>a</font><font size='5'>b</font><font size='-20'>c</font></body></html>",
       {{"font", "d=0 fs=12"}}},
      {"overflow hidden drops the sizes", "", "div { overflow: hidden; width: 100px; height: 5px }",
       "<html><body><div>x</div></body></html>",
       {{"div", "d=0 fs=10 ov=1"}}},
      {"quirks: a table does not take the body's font", "", "body { font-size: 20px; font-weight: bold }",
       "<html><body><table><tr><td>x</td></tr></table></body></html>",
       {{"body", "d=0 fs=20 fw=700"}, {"table", "d=4 fs=10"}, {"td", "d=12 fs=10"}}, false},
      {"a floated element without a display or width becomes a left-aligned block", "", "span { float: left }",
       "<html><body><span>x</span></body></html>",
       {{"span", "d=1 fs=10 al=1 ta=1 fl=1"}}},
      {"presentational colours, borders and sizes", "", "",
       "<html><body bgcolor='#00ff00' text='red'><table border='2' width='50' height='9999'><tr>"
       "<td bgcolor='navy' width='2147483648'>x</td></tr></table><hr size='3' color='blue'></body></html>",
       {{"body", "d=0 fs=10 c=#ff0000 bg=#00ff00"},
        {"table", "d=4 fs=10 c=#ff0000 w=50 b=2/1/#ff0000"},
        {"td", "d=12 fs=10 c=#ff0000 bg=#000080"},
        {"hr", "d=0 fs=10 c=#0000ff bg=#0000ff h=3 b=2/1/#0000ff"}}},
      {"table displays and table-section elements", "", "",
       "<html><body><table><thead><tr><th>h</th></tr></thead><tbody><tr><td>x</td></tr></tbody>"
       "<colgroup><col></colgroup></table></body></html>",
       {{"thead", "d=9 fs=10"}, {"tbody", "d=6 fs=10"}, {"tr", "d=11 fs=10"}, {"th", "d=12 fs=10"},
        {"colgroup", "d=8 fs=10"}, {"col", "d=7 fs=10"}}},
      // Built-in rules are met by the name their subject asks for; what applies
      // still goes in sheet order.
      {"built-in rules of one name, of any name and of other names keep their order",
       "td { color: red } *.a { color: blue } TD.b { color: green } p td { font-weight: bold } "
       "TD { font-style: italic } th, td { font-size: 20px } *.a { font-size: 30px }",
       "",
       "<html><body><table><tr><td class='a b'>x</td><td class='a'>y</td></tr></table></body></html>",
       {{"td", "d=12 fs=30 fi=1 c=#008000"}}},
      {"li type and display none", "li { display: list-item }", ".gone { display: none }",
       "<html><body><ol><li type='A'>a</li></ol><p class='gone'>x<b>y</b></p></body></html>",
       {{"li", "d=2 fs=10 lst=5"}, {"p", "none"}}},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The double is shared by all tests in the program, so values or calls left by an earlier one
    // must go before the page is built.
    layoutdouble::Reset();
    styletest::Page page(kXmlKindXhtml, c.strict);
    // Group 0 takes the common built-in sheet and group 3 the page's own. Both are filled before
    // the walk, even when the text is empty.
    page.Sheet(0, c.builtin);
    page.Sheet(3, c.sheet, 100000);
    page.Load(c.markup);
    page.Walk();
    EXPECT_EQ(page.lastStatus, 0);
    // Compared only after the whole walk, so an element's closing steps are included in its dump.
    for (auto& [tag, dump] : c.expected) EXPECT_EQ(page.Of(tag), dump) << tag;
  }
}

// Guards what the matcher may remember about a built-in sheet from an earlier walk. The first pass
// meets a sheet without any rule for span; the second must find the one added since.
TEST(StyleCascade, ABuiltInSheetThatGainsRulesIsMatchedWithThem) {
  styletest::Page page;
  page.Sheet(0, "p { color: red }");
  page.Load("<html><body><p>a<span>b</span></p></body></html>");
  page.Walk();
  EXPECT_EQ(page.Of("span"), "d=0 fs=10 c=#ff0000");
  // Adds to group 0 and does not replace it: after this p is still red from the first sheet and
  // bold from the second. The document is not loaded again.
  page.Sheet(0, "span { font-style: italic } p { font-weight: bold }");
  page.Walk();
  EXPECT_EQ(page.Of("p"), "d=0 fs=10 fw=700 c=#ff0000");
  // Italic comes from the span's own new rule, while weight and colour are inherited from p.
  EXPECT_EQ(page.Of("span"), "d=0 fs=10 fw=700 fi=1 c=#ff0000");
}

// The first link is in the visited list and takes vlink, where purple is #800080; the second takes
// link. Each also carries a second child style in the active colour, whatever its own colour is.
TEST(StyleCascade, LinkColoursAndTheActiveChildStyle) {
  styletest::Page page;
  page.visited = {"http://seen/"};
  page.Load("<html><body link='#0000ff' vlink='purple'><a href='http://seen/'>a</a><a href='http://new/'>b</a>"
            "</body></html>");
  // Must be set before the walk, because the active child style is made while the link is being
  // styled.
  page.ri.activeColour = styletest::Rgb(1, 1, 1);
  page.Walk();
  EXPECT_EQ(page.Of("a", 0), "d=0 fs=10 c=#800080 child2=#010101");
  EXPECT_EQ(page.Of("a", 1), "d=0 fs=10 c=#0000ff child2=#010101");
}

// Pins the shipped common sheet in quirks mode. A deliberate change to common.css has to be
// matched in the table below.
TEST(StyleCascade, BuiltInSheetsGiveEveryElementItsDefault) {
  styletest::Page page(kXmlKindXhtml, false);
  page.Sheet(0, ReadSheet("common.css"));
  page.Load(
      "<html><body><h1>a</h1><h2>a</h2><h3>a</h3><h4>a</h4><h5>a</h5><h6>a</h6><p>p</p>"
      "<blockquote>q</blockquote><dl><dt>t</dt><dd>d</dd></dl><ul><li>u</li></ul><ol><li>o</li></ol>"
      "<pre>x</pre><b>b</b><strong>s</strong><i>i</i><em>e</em><cite>c</cite><var>v</var><address>a</address>"
      "<tt>t</tt><code>c</code><big>b</big><small>s</small><sub>s</sub><sup>s</sup><s>s</s><strike>s</strike>"
      "<del>d</del><u>u</u><ins>i</ins><center>c</center><hr><a href='x'>l</a><bdo dir='rtl'>r</bdo>"
      "<table><caption>c</caption><tr><th>h</th><td>d</td></tr></table><form><fieldset>f</fieldset></form>"
      "<div>d</div></body></html>");
  page.Walk();
  // A walk that stopped early would leave many elements unstyled, so the test ends here instead of
  // reporting each of them.
  ASSERT_EQ(page.lastStatus, 0);
  // Margins list the horizontal pair first and the vertical pair last: dd has 40,0,0,0, blockquote
  // 40,40,11,11 and p 0,0,11,11. Sizes are relative to a base of 10, so h1 at 20 is twice the body
  // text.
  const std::pair<const char*, const char*> expected[] = {
      {"html", "d=1 fs=10"},
      {"body", "d=1 fs=10 m=4,4,4,4"},
      {"h1", "d=1 fs=20 fw=600 m=0,0,13,13"},
      {"h2", "d=1 fs=15 fw=600 m=0,0,11,11"},
      {"h3", "d=1 fs=11 fw=600 m=0,0,9,9"},
      {"h4", "d=1 fs=10 fw=600 m=0,0,11,11"},
      {"h5", "d=1 fs=8 fw=600 m=0,0,12,12"},
      {"h6", "d=1 fs=7 fw=600 m=0,0,11,11"},
      {"p", "d=1 fs=10 m=0,0,11,11"},
      {"blockquote", "d=1 fs=10 m=40,40,11,11"},
      {"dt", "d=1 fs=10"},
      {"dd", "d=1 fs=10 m=40,0,0,0"},
      {"ul", "d=1 fs=10 lst=0"},
      {"ol", "d=1 fs=10 lst=3"},
      {"li", "d=2 fs=10"},
      {"pre", "d=1 fs=10 ws=2"},
      {"b", "d=0 fs=10 fw=600"},
      {"strong", "d=0 fs=10 fw=600"},
      {"i", "d=0 fs=10 fi=1"},
      {"em", "d=0 fs=10 fi=1"},
      {"cite", "d=0 fs=10 fi=1"},
      {"address", "d=1 fs=10 fi=1"},
      {"big", "d=0 fs=11"},
      {"small", "d=0 fs=8"},
      {"sub", "d=0 fs=8 va=5"},
      {"sup", "d=0 fs=8 va=6"},
      {"s", "d=0 fs=10 td=3"},
      {"del", "d=0 fs=10 td=3"},
      {"u", "d=0 fs=10 td=1"},
      {"ins", "d=0 fs=10 td=1"},
      {"center", "d=1 fs=10 ta=3"},
      {"hr", "d=1 fs=10 c=#808080 bg=#808080 h=2"},  // a thin grey rule: one bar, no borders around nothing
      {"a", "d=0 fs=10 td=1"},
      {"bdo", "d=0 fs=10 dir=rtl bidi=2"},
      {"table", "d=4 fs=10 b=4/0/- tbl=2,2"},  // border-spacing is of the border group, which makes the record
      {"caption", "d=13 fs=10 ta=3"},
      {"tr", "d=11 fs=10 va=4"},
      {"th", "d=12 fs=10 fw=600 ta=3 va=4"},
      {"td", "d=12 fs=10 va=4"},
      {"form", "d=1 fs=10 m=0,0,11,11"},
      {"fieldset", "d=1 fs=10 m=0,0,11,11"},
      {"div", "d=1 fs=10"},
  };
  for (auto& [tag, dump] : expected) EXPECT_EQ(page.Of(tag), dump) << tag;
}

// Today's pages lean on the sectioning elements being blocks and on `hidden` hiding.
TEST(StyleCascade, SectioningElementsAreBlocksAndHiddenIsNotShown) {
  styletest::Page page(kXmlKindXhtml, false);
  page.Sheet(0, ReadSheet("common.css"));
  page.Load(
      "<html><body><header>h</header><nav>n</nav><main><article><section>s</section></article>"
      "<aside>a</aside></main><figure><figcaption>c</figcaption></figure><details><summary>m</summary>"
      "</details><footer>f</footer><div hidden=''>x</div><span hidden='hidden'>y</span></body></html>");
  page.Walk();
  ASSERT_EQ(page.lastStatus, 0);
  // The comparison is exact, so these elements must be blocks and nothing more: a margin or a
  // weight added to one of them in the sheet would fail here.
  for (const char* tag : {"header", "nav", "main", "article", "section", "aside", "figure", "figcaption", "details",
                          "summary", "footer"})
    EXPECT_EQ(page.Of(tag), "d=1 fs=10") << tag;
  // The attribute counts by its presence: the empty value on the div hides it just as 'hidden'
  // does on the span. "none" is the dump of an element that is not displayed.
  EXPECT_EQ(page.Of("div"), "none");
  EXPECT_EQ(page.Of("span"), "none");
}

// WML 1 is styled from the common sheet plus its own in group 1, WML 2 here from group 2 alone.
TEST(StyleCascade, WmlDecksTakeTheWmlSheets) {
  {
    styletest::Page page(kXmlKindWml1);
    page.Sheet(0, ReadSheet("common.css"));
    page.Sheet(1, ReadSheet("wml1.css"));
    page.Load("<?xml version='1.0'?><wml><card id='c'><p>t <b>b</b> <big>g</big> <a href='#x'>l</a>"
              "<anchor>x<go href='#y'/></anchor></p></card></wml>");
    page.Walk();
    EXPECT_EQ(page.Of("card"), "d=1 fs=10");
    EXPECT_EQ(page.Of("p"), "d=1 fs=10 m=0,0,11,11");
    // The common sheet alone gives b a weight of 600, so 700 shows that the WML sheet is applied
    // over it.
    EXPECT_EQ(page.Of("b"), "d=0 fs=10 fw=700");
    EXPECT_EQ(page.Of("big"), "d=0 fs=17");  // 1.17em of the common sheet, then larger
    EXPECT_EQ(page.Of("a"), "d=0 fs=10 td=1");
    EXPECT_EQ(page.Of("anchor"), "d=0 fs=10 td=1");
  }
  {
    styletest::Page page(kXmlKindWml2);
    page.Sheet(2, ReadSheet("wml2.css"));
    page.Load("<html xmlns:wml='http://www.wapforum.org/2001/wml'><body><wml:card><wml:anchor>x</wml:anchor>"
              "</wml:card></body></html>");
    page.Walk();
    // The prefix stays part of the tag, both for the sheet's rules and when asking for the result.
    EXPECT_EQ(page.Of("wml:card"), "d=1 fs=10");
    EXPECT_EQ(page.Of("wml:anchor"), "d=0 fs=10 td=1");
  }
}

TEST(StyleCascade, StyleElements) {
  // Scoped: the sheet of a style element inside a div ends with the div and
  // comes back on the next pass without a new parse.
  styletest::Page page;
  // Scoping is off unless set; the pages further down in this test leave it off and get
  // document-wide sheets.
  page.ctx.scopedStyle = 1;
  page.Load("<html><body><div><style>p { color: red }</style><p>a</p></div><p>b</p></body></html>");
  page.Walk();
  EXPECT_EQ(page.Of("p", 0), "d=0 fs=10 c=#ff0000");
  EXPECT_EQ(page.Of("p", 1), "d=0 fs=10");
  // The entry is dereferenced from here on, so a missing one has to end the test.
  ASSERT_NE(page.page.firstSheetEntry, nullptr);
  DeStyleSheetEntry* entry = page.page.firstSheetEntry;
  // The div has closed by the end of the walk, so its sheet is switched off but not discarded.
  EXPECT_EQ(entry->ownSheet->enabled, 0);
  // Kept to compare addresses after the second walk: the same entry, no further entry and the same
  // rule list mean that the element's text was not parsed again.
  CSSRule* rules = entry->ownSheet->sheet.rules;
  page.Walk();
  EXPECT_EQ(page.page.firstSheetEntry, entry);
  EXPECT_EQ(entry->next, nullptr);
  EXPECT_EQ(entry->ownSheet->sheet.rules, rules);
  // The sheet was off when this pass began, so the red shows that it was switched on again inside
  // the div.
  EXPECT_EQ(page.Of("p", 0), "d=0 fs=10 c=#ff0000");

  // Media: print alone is not configured.
  styletest::Page print;
  // The second element has a leading space and a list of media, and one configured medium in it is
  // enough. Only the bold may arrive; a c= in the dump would mean that the print sheet was
  // applied.
  print.Load("<html><head><style media='print'>p { color: red }</style><style media=' handheld, tv'>"
             "p { font-weight: bold }</style></head><body><p>a</p></body></html>");
  print.Walk();
  EXPECT_EQ(print.Of("p"), "d=0 fs=10 fw=700");

  // Unscoped sheets join the page's common sheet with rising weights.
  styletest::Page two;
  // The two p rules are equally specific, so the later sheet's blue must win. The rule for em
  // exists only in the first sheet and must survive the second.
  two.Load("<html><head><style>p { color: red } em { color: red }</style><style>p { color: blue }</style></head>"
           "<body><p>a<em>b</em></p></body></html>");
  two.Walk();
  EXPECT_EQ(two.Of("p"), "d=0 fs=10 c=#0000ff");
  EXPECT_EQ(two.Of("em"), "d=0 fs=10 c=#ff0000");
  // Two style elements bring the counter to 200000, a step of 100000 for each sheet.
  EXPECT_EQ(two.page.sheetCounter, 200000u);
}

// The text is cut in the middle of the word "red". Parsing at that point would read the colour
// "re" and keep a wrong sheet for the page.
TEST(StyleCascade, AStyleElementWaitsForItsText) {
  styletest::Page page;
  // The last argument marks the document as unfinished; More delivers the rest.
  page.Load("<html><head><style>p { color: re", true);
  page.Walk();
  EXPECT_EQ(page.lastStatus, kDeStyleWait);
  // No entry may exist yet, otherwise the next walk could take the half-read sheet for a finished
  // one.
  EXPECT_EQ(page.page.firstSheetEntry, nullptr);
  page.More("d }</style></head><body><p>a</p></body></html>");
  // Waiting is not final: walking the same page again after the rest has arrived completes with
  // status 0.
  page.Walk();
  EXPECT_EQ(page.lastStatus, 0);
  EXPECT_EQ(page.Of("p"), "d=0 fs=10 c=#ff0000");
}

TEST(StyleCascade, ClosingRunsTableEndsBeforeLinesAndBoxes) {
  layoutdouble::Reset();
  styletest::Page page;
  // Turned on so that the ends of table elements reach the layout double, which records them.
  page.ri.measuring = 1;
  page.Sheet(0, "div { display: block }");
  page.Load("<html><body><table><tr><td><div>x</div></td></tr></table><q>z</q></body></html>");
  page.Walk();
  // Joined into one string, so a single comparison covers the order, the number of calls and the
  // absence of others. The inner ends come first: td, tr, then table.
  std::string calls;
  for (auto& c : layoutdouble::Get().calls) calls += c + " ";
  // Each end runs while the table's box is still open (only the table opens
  // one until cells are measured), the table's own end included.
  EXPECT_EQ(calls, "tableEnd:td:1@table tableEnd:tr:1@table tableEnd:table:1@table ");
  // The walk only styles: no quotation was opened, so the q's end has no
  // mark to close and lays out nothing.
  for (const DeLayoutItem* i = page.ri.firstItem; i; i = i->next) EXPECT_GT(i->kind, kDeItemBlinkLinkText);
}

// With floating and positioning switched off, the span stays inline at d=0, whereas the same float
// elsewhere makes it a left-aligned block with fl=1. The div loses its width and hidden state and
// keeps only the horizontal half of its 3px margin.
TEST(StyleCascade, FloatsOffAndPositionedElements) {
  styletest::Page page;
  page.ri.floatsOff = 1;
  page.ri.positioningOff = 1;
  page.ri.dropPositionedSizes = 1;
  page.Load("<html><body><span style='float:left'>x</span>"
            "<div style='position:absolute; visibility:hidden; width:20px; margin:3px'>y</div></body></html>");
  page.Walk();
  EXPECT_EQ(page.Of("span"), "d=0 fs=10");
  EXPECT_EQ(page.Of("div"), "d=0 fs=10 m=3,3,0,0");
}

TEST(StyleCascade, ElementsBeyondTheDepthLimitTakeTheDeepestStyle) {
  std::string markup = "<html><body>";
  // html and body take two of the 256 levels, so 254 of the 400 divs are styled and the b lies far
  // below the limit.
  for (int i = 0; i < 400; ++i) markup += "<div>";
  markup += "<b>deep</b>";
  for (int i = 0; i < 400; ++i) markup += "</div>";
  markup += "<p>after</p></body></html>";
  styletest::Page page;
  page.Load(markup);
  const auto styled = page.Walk();
  EXPECT_EQ(page.lastStatus, 0);
  EXPECT_EQ(styled.size(), size_t(kDeStyleMaxDepth) + 1);  // 256 open at once, then "p" after them
  // Elements past the limit get no style of their own, yet their end tags still have to be
  // counted. If they were not, p would not be seen as a direct child of body.
  EXPECT_EQ(page.Of("b"), "(not styled)");
  EXPECT_EQ(page.Of("p"), "d=0 fs=10");
  // Depth and style stack must both be back at their start, which shows that skipped elements were
  // entered and left in balance.
  EXPECT_EQ(page.ri.elementDepth, 0);
  EXPECT_EQ(page.ri.styleStack->below, nullptr);  // only the root style is left
}

}  // namespace

namespace {

// The values come from the double here, not from markup or sheets, so the dumps show only how
// styling applies them to rows and cells.
TEST(StyleCascade, TableSectionDefaultsWhileMeasuring) {
  layoutdouble::Reset();
  // The double keeps only a pointer to this local style, so it has to stay alive until the walk is
  // over.
  DeStyle group{};
  // The vertical code sits four bits up: 0x30 appears as va=3 on the row, and the cells' 0x40 as
  // va=4. The low 2 appears as al=2.
  group.layoutBits = 2 | 0x30;  // right, bottom
  group.textBits = 2;
  group.backgroundColour = styletest::Rgb(0, 0, 9);
  layoutdouble::Get().rowGroup = &group;
  layoutdouble::Get().cellAlign = 3;
  layoutdouble::Get().cellValign = 0x40;
  layoutdouble::Get().cellPadding = 2;
  styletest::Page page;
  page.ri.measuring = 1;
  page.Load("<html><body><table><tbody><tr><td>x</td></tr></tbody><tr><th>y</th></tr></table></body></html>");
  page.Walk();
  // The row inside tbody takes background and alignment from the group style, and the second row,
  // outside it, takes none of this.
  EXPECT_EQ(page.Of("tr", 0), "d=11 fs=10 bg=#000009 al=2 ta=2 va=3");
  EXPECT_EQ(page.Of("tr", 1), "d=11 fs=10");  // not in a row group
  // The cell's own values win over the row's, 3 against 2 for alignment and 4 against 3
  // vertically, and the padding of 2 goes to all four sides.
  EXPECT_EQ(page.Of("td"), "d=12 fs=10 al=3 ta=3 va=4 p=2,2,2,2");

  // Inside a nested-table context only cells are handled: the context's padding.
  layoutdouble::Reset();
  layoutdouble::Get().nestedCellPadding = 5;
  styletest::Page nested;
  // Measuring is not turned on for this page, so the padding of 5 must reach the cell without it,
  // while the row keeps its plain style.
  nested.Load("<html><body><table><tr><td>x</td></tr></table></body></html>");
  nested.Walk();
  EXPECT_EQ(nested.Of("td"), "d=12 fs=10 p=5,5,5,5");
  EXPECT_EQ(nested.Of("tr"), "d=11 fs=10");
}

}  // namespace
