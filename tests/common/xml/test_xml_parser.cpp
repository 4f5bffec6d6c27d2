// The markup parser through its interface: tree building and repair rules
// per document kind, end tags, raw text, attributes, the charset decision
// order, DOCTYPE reading, the incremental protocol and the caller's buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../support/xml_dump.h"
#include "xml_parser.h"

namespace {

using xmltest::Options;
using xmltest::Parsed;

// The content type given to the parser chooses the document kind, and with it which repair rules,
// name folding and fault rules apply. A null type leaves the parser without a hint, so element
// names keep their case and nothing is repaired.
constexpr const char* kHtml = "text/html";
constexpr const char* kXhtml = "application/xhtml+xml";
constexpr const char* kWml = "text/vnd.wap.wml";
constexpr const char* kOther = nullptr;  // kind 5: other XML

// One document with the tree and fault flag it must give. In terms, a node is written
// name[attribute=value](children), text is quoted and siblings are parted by a blank, so two
// adjacent quoted strings mean two text nodes. The flag is kept apart from the tree because the
// same repaired tree can count as well-formed in one kind and faulty in another.
struct TreeCase {
  const char* what;
  const char* contentType;
  const char* doc;
  const char* terms;
  int wellFormed;
  // Last and defaulted, so that rows which do not test white-space collapsing can leave it out.
  uint8_t collapse = 0;
};

// Parses whole and one byte at a time; both must give the expected tree.
void expectTree(const TreeCase& c) {
  // The ASSERT below leaves this helper alone, not the calling test, so a failed case does not
  // stop the remaining rows from running.
  Options o;
  o.contentType = c.contentType;
  o.collapse = c.collapse;
  // Piece 0 hands over the document in one go and piece 1 one byte per call. Checking the flag as
  // well as the tree in both runs catches a fault that is noticed, or missed, because a tag was
  // cut.
  for (uint32_t piece : {0u, 1u}) {
    Parsed p;
    xmltest::parse(c.doc, piece, o, &p);
    ASSERT_EQ(p.status, 0) << c.what;
    EXPECT_EQ(xmltest::treeTerms(p.result.root), c.terms) << c.what << " (piece " << piece << ")";
    EXPECT_EQ(p.result.wellFormed, c.wellFormed) << c.what << " (piece " << piece << ")";
  }
}

// Start tags that cannot stand where they appear either close open elements or bring in missing
// parents. The result depends on the document kind, which is why several rows repeat the same
// markup under another content type.
TEST(XmlTree, RepairRulesPerElement) {
  // The first four rows show the pattern: a "p" inside an open "p" closes it in HTML, XHTML and
  // WML, but counts as a fault in the last two, while other XML simply nests it. Closing takes
  // what lies above along: in "<a>x<b><a>y" the second "a" ends both "b" and the first "a".
  // Implied parents differ by element: a lone "td" gets a table and a row, a lone "th" just a row.
  // A table inside a cell nests, whereas one directly inside a table closes it.
  const TreeCase cases[] = {
      {"p closes p (html: no fault)", kHtml, "<div><p>a<p>b</p></div>", R"(div(p("a") p("b")))", 1},
      {"p closes p (xhtml: fault)", kXhtml, "<div><p>a<p>b</p></div>", R"(div(p("a") p("b")))", 0},
      {"p closes p (wml: fault)", kWml, "<div><p>a<p>b</p></div>", R"(div(p("a") p("b")))", 0},
      {"no repair in other xml", kOther, "<div><p>a<p>b</p></p></div>", R"(div(p("a" p("b"))))", 1},
      {"select after option closes the select", kHtml, "<select><option>a<select>",
       R"(select(option("a")) select)", 0},
      {"select closes select", kHtml, "<form><select><select></select></form>", "form(select select)", 1},
      {"table closes a and p", kHtml, "<div><p><a>x<table></table></div>", R"(div(p(a("x")) table))", 1},
      {"wml table stays in its paragraph", kWml,
       "<card><p align=\"center\" mode=\"nowrap\">a<table columns=\"1\"><tr><td>x</td></tr></table>b</p></card>",
       R"(card(p[align=center mode=nowrap]("a" table[columns=1](tr(td("x"))) "b")))", 1},
      {"wml table still closes a link", kWml, "<p><a>x<table></table></a></p>", R"(p(a("x") table))", 0},
      {"wml 2 table closes p", "application/vnd.wap.xhtml+xml", "<div><p>x<table></table></div>",
       R"(div(p("x") table))", 0},
      {"table in a cell nests", kHtml, "<table><tr><td><table></table></td></tr></table>",
       "table(tr(td(table)))", 1},
      {"table closes a table", kHtml, "<div><table><table></table></div>", "div(table table)", 1},
      {"td in table gets a row", kHtml, "<table><td>x</td></table>", R"(table(tr(td("x"))))", 0},
      {"td alone gets table and row", kHtml, "<div><td>x</td></div>", R"(div(table(tr(td("x")))))", 0},
      {"td closes td within its row", kHtml, "<table><tr><td>a<td>b</td></tr></table>",
       R"(table(tr(td("a") td("b"))))", 1},
      {"td in tbody gets a row", kHtml, "<table><tbody><td>x</td></tbody></table>",
       R"(table(tbody(tr(td("x")))))", 0},
      {"th alone gets only a row", kHtml, "<div><th>x</th></div>", R"(div(tr(th("x"))))", 0},
      {"th closes th", kHtml, "<table><tr><th>a<th>b</th></tr></table>", R"(table(tr(th("a") th("b"))))", 1},
      {"tr closes cell and row", kHtml, "<table><tr><td>a<tr><td>b</td></tr></table>",
       R"(table(tr(td("a")) tr(td("b"))))", 1},
      {"tr closes caption", kHtml, "<table><caption>c<tr></tr></table>", R"(table(caption("c") tr))", 1},
      {"tr alone gets a table", kHtml, "<div><tr></tr></div>", "div(table(tr))", 0},
      {"tbody closes cell and row", kHtml, "<table><tr><td>a<tbody></tbody></table>",
       R"(table(tr(td("a")) tbody))", 1},
      {"tfoot closes thead", kHtml, "<table><thead><tfoot></tfoot></table>", "table(thead tfoot)", 1},
      {"option closes option", kHtml, "<select><option>a<option>b</select>",
       R"(select(option("a") option("b")))", 0},
      {"option alone gets a select", kHtml, "<div><option>a</option></div>", R"(div(select(option("a"))))", 0},
      {"optgroup keeps the open optgroup", kHtml, "<select><optgroup><option>a<optgroup>",
       R"(select(optgroup(option("a") optgroup)))", 0},
      {"a closes the open a", kHtml, "<div><a>x<b><a>y</a></div>", R"(div(a("x" b) a("y")))", 1},
      {"colgroup closes colgroup", kHtml, "<table><colgroup><colgroup></table>", "table(colgroup colgroup)", 0},
      {"dd and dt close each other", kHtml, "<dl><dt>a<dd>b<dt>c</dt></dl>", R"(dl(dt("a") dd("b") dt("c")))", 1},
      {"div closes p", kHtml, "<body><p>a<div>b</div></body>", R"(body(p("a") div("b")))", 1},
      {"div closes a in xhtml", kXhtml, "<body><a>x<div></div></a></body>", R"(body(a("x") div))", 0},
      {"div stays in a in html", kHtml, "<body><a>x<div></div></a></body>", R"(body(a("x" div)))", 1},
      {"li closes p and li", kHtml, "<ul><li>a<p>b<li>c</li></ul>", R"(ul(li("a" p("b")) li("c")))", 1},
      {"a heading closes an open heading", kHtml, "<body><h1>a<h1>b</h1><h2>c<h3>d</h3></body>",
       R"(body(h1("a") h1("b") h2("c") h3("d")))", 1},
      {"a heading stays in a heading in xhtml", kXhtml, "<body><h1>a<h2>b</h2></h1></body>",
       R"(body(h1("a" h2("b"))))", 1},
  };
  for (const TreeCase& c : cases) expectTree(c);
}

// Covers elements without content, the slash before ">" and end tags that match nothing, or match
// something further down the stack.
TEST(XmlTree, EmptySelfClosedAndEndTags) {
  // An end tag closes its match and what is open above it; without a match it is dropped and
  // clears the flag. The dropped tag still ends the text run, so "x</b>y" leaves the two nodes "x"
  // and "y". Table end tags have a limit to their search: "</tr>" does not look past the nearest
  // table, nor "</td>" past the nearest row, so an inner table cannot close the cell or row that
  // holds it.
  const TreeCase cases[] = {
      {"empty element without slash: a fault", kHtml, "<p>a<br>b</p>", R"(p("a" br "b"))", 0},
      {"empty element with slash", kHtml, "<p>a<br/>b</p>", R"(p("a" br "b"))", 1},
      {"br is opened in other xml", kOther, "<r><br>x</br></r>", R"(r(br("x")))", 1},
      {"p/ is opened in html", kHtml, "<div><p/>x</p></div>", R"(div(p("x")))", 1},
      {"p/ is not opened in wml", kWml, "<div><p/>x</div>", R"(div(p "x"))", 1},
      {"end tag with no element open", kOther, "</x><r/>", "r", 0},
      {"mismatched end tag ignored in other xml", kOther, "<r><a>x</b>y</a></r>", R"(r(a("x" "y")))", 0},
      {"end tag closes what is above it", kHtml, "<div><b>x</div>y", R"(div(b("x")) "y")", 0},
      {"tr end tag stops at the nearest table", kHtml,
       "<table><tr><td><table><caption>x</tr>y</caption></table></td></tr></table>",
       R"(table(tr(td(table(caption("x" "y"))))))", 0},
      {"td end tag stops at the nearest row", kHtml,
       "<table><tr><td><table><tr><th><b>x</td>y</b></th></tr></table></td></tr></table>",
       R"(table(tr(td(table(tr(th(b("x" "y"))))))))", 0},
      {"end tag names are lower-cased in html", kHtml, "<DIV><P>x</P></Div>", R"(div(p("x")))", 1},
      {"case kept in other xml", kOther, "<A><b>x</B></A>", R"(A(b("x")))", 0},
      {"bad element name drops the tag", kHtml, "<div><a@b>x</div>", R"(div("x"))", 0},
      {"text outside any element", kOther, "<r/>tail", R"(r "tail")", 0},
      {"a < and a letter at the end", kHtml, "<p>x</p><b", R"(p("x") "<b")", 0},
      {"a lone < is text", kHtml, "<p>a < b</p>", R"(p("a " "< b"))", 1},
      {"element left open", kHtml, "<p>x", R"(p("x"))", 0},
  };
  for (const TreeCase& c : cases) expectTree(c);
}

// Covers content in which markup characters do not have their usual meaning, and constructs that
// are skipped instead of becoming nodes.
TEST(XmlTree, RawTextCDataCommentsAndInstructions) {
  // In the CDATA row for script, the markers are overwritten with blanks of the same length: the 9
  // characters of "<![CDATA[" and one blank of the text give 10 blanks before "x", and one blank
  // plus the 3 of "]]>" give 4 at the end. The "</script>" between the markers therefore does not
  // close the element. A skipped comment or section still splits the text around it into separate
  // nodes. Without its proper end, a comment or CDATA section stops at the next ">"; with no ">"
  // either, the comment's content turns into text.
  const TreeCase cases[] = {
      {"script holds < and a cut end tag", kHtml,
       "<head><script>if (a<b) s=\"</scr\"; </SCRIPT >x</head>",
       R"(head(script("if (a<b) s=\"</scr\"; ") "x"))", 1},
      {"script keeps &, textarea decodes it", kHtml,
       "<body><script>a&amp;b</script><textarea>a&amp;b</textarea></body>",
       R"(body(script("a&amp;b") textarea("a&b")))", 1},
      {"CDATA inside script is passed over", kHtml,
       "<body><script><![CDATA[ x</script> ]]></script></body>",
       R"(body(script("          x</script>    ")))", 1},
      {"script never closed runs to the end", kHtml, "<body><script>a</b", R"(body(script("a</b")))", 0},
      {"CDATA keeps a single ]", kOther, "<r><![CDATA[a]b&amp;]]></r>", R"(r("a]b&amp;"))", 1},
      {"CDATA decodes references in html", kHtml, "<r><![CDATA[a&amp;b]]></r>", R"(r("a&b"))", 1},
      {"CDATA without ]]> ends at >", kOther, "<r><![CDATA[ab]>", R"(r("ab"))", 0},
      {"comment with extra hyphens", kOther, "<r>a<!-- c -- --->b</r>", R"(r("a" "b"))", 1},
      {"comment without --> ends at >", kOther, "<r>a<!-- c >b</r>", R"(r("a" "b"))", 0},
      {"comment never ended", kOther, "<r>a<!-- c", R"(r("a" " c"))", 0},
      {"conditional section skipped", kHtml, "<p>a<![if !IE]>b<![endif]>c</p>", R"(p("a" "b" "c"))", 1},
      {"style-sheet instruction is an element", kOther, "<?xml-stylesheet href=\"s.css\" type='text/css'?><r/>",
       "xml-stylesheet[href=s.css type=text/css] r", 1},
      {"style-sheet instruction in capitals", kOther, "<?XML-StyleSheet href=\"S.css\"?><r/>",
       "xml-stylesheet[href=S.css] r", 1},
      {"style-sheet instruction in capitals, xhtml", kXhtml, "<?XML-STYLESHEET href=\"s.css\"?><r/>",
       "xml-stylesheet[href=s.css] r", 1},
      {"other instruction skipped, > alone a fault", kOther, "<r><?php x ?>a<?x y>b</r>", R"(r("a" "b"))", 0},
      {"internal subset skipped", kOther, "<!DOCTYPE r [<!ENTITY e \"v\">]><r/>", "r", 1},
      {"whitespace after declarations dropped", kOther, "<?xml version=\"1.0\"?>\n<!-- c -->\n<r/>\n", "r", 1},
  };
  for (const TreeCase& c : cases) expectTree(c);
}

// Covers how attribute names and values are cut, trimmed and decoded, and when white space in text
// is collapsed. The number after the flag in the later rows turns collapsing on.
TEST(XmlTree, AttributesAndWhiteSpace) {
  // Of two attributes with one name the first is kept. A quote that is never closed swallows the
  // ">", so the whole tag falls back to text. With collapsing on, "  a \n\t b  " becomes "a b ":
  // leading blanks go, inner runs shrink to one and one trailing blank stays. The xml:space
  // setting passes to nested elements and ends with its own element: " e  f " inside "t" is kept,
  // while " g  h " after "</s>" becomes "g h ". "&euro;" is not in the entity table and so stays
  // as written.
  const TreeCase cases[] = {
      {"quoted value trimmed, runs of blanks made one", kHtml, "<p title=\"  a \t\n b  \">x</p>",
       R"(p[title=a b]("x"))", 1},
      {"no = gives true, names lower-cased", kHtml, "<INPUT CHECKED Type=text/>", "input[checked=true type=text]", 0},
      {"quoted > and = inside values", kHtml, "<a href='x>y=z' b = \"c\">t</a>", R"(a[href=x>y=z b=c]("t"))", 1},
      {"duplicate and bad names dropped", kOther, "<r a=\"1\" a=\"2\" x\"y=\"3\" <z=\"4\" b=\"5\"/>",
       "r[a=1 b=5]", 0},
      {"an open quote hides the >: the tag never ends", kOther, "<r a=\"x/>", R"("<r a=\"x/>")", 0},
      {"references in values", kHtml, "<a t=\"&lt;&#65;&euro;\"></a>", "a[t=<A&euro;]", 1},
      {"collapse drops leading blanks", kHtml, "<r>  a \n\t b  <pre>  c  d </pre>  e  f </r>",
       R"(r("a b " pre("  c  d ") "e f "))", 1, 1},
      {"xml:space preserve keeps white space", kOther,
       "<r> a  b <s xml:space=\"pRESERVE\"> c  d <t> e  f </t></s> g  h </r>",
       R"(r("a b " s[xml:space=pRESERVE](" c  d " t(" e  f ")) "g h "))", 1, 1},
      {"xml:space needs a lower-case p", kOther, "<r xml:space=\"Preserve\"> c  d </r>",
       R"(r[xml:space=Preserve]("c d "))", 1, 1},
      {"data elements keep white space in other xml", kOther, "<r><Data> a  b </Data> c  d </r>",
       R"(r(Data(" a  b ") "c d "))", 1, 1},
  };
  for (const TreeCase& c : cases) expectTree(c);
}

// Names are kept once per tree: every element and attribute of a name
// (HTML's lower-cased ones and the implied elements included) points to
// the same copy, whole or one byte at a time, and the stack links reused
// after closes still give every node its own parent.
TEST(XmlTree, OneCopyOfEachNamePerTree) {
  Options o;
  o.contentType = kHtml;
  // Mixed case, repeated attributes and a "td" without a row bring the three sources of a name
  // together: as written, lower-cased and implied. The second "li" closes the first, so stack
  // entries are reused as well.
  const char* doc =
      "<DIV Class=a><p class=b>x</p><P CLASS=c>z</P></div>"
      "<div class=d><table><td>y</td></table><ul><li id=e>1<li ID=f>2</ul></div>";
  for (uint32_t piece : {0u, 1u}) {
    Parsed p;
    xmltest::parse(doc, piece, o, &p);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(xmltest::treeTerms(p.result.root),
              R"(div[class=a](p[class=b]("x") p[class=c]("z")) )"
              R"(div[class=d](table(tr(td("y"))) ul(li[id=e]("1") li[id=f]("2"))))")
        << "piece " << piece;
    // Maps a name's text to the first pointer seen for it. The emplace does not replace an
    // existing entry, so a later node with an equal name but another address is compared with that
    // first pointer and fails. The values are plain pointers, hence EXPECT_EQ compares addresses,
    // not characters.
    std::map<std::string, const char*> names;
    for (const XMLNode* n = p.result.root; n; n = n->next) {
      // Text nodes are left out because their name is not one taken from the markup and would add
      // to the count below.
      if (n->kind != kXmlNodeElement) continue;
      auto [at, made] = names.emplace(n->name, n->name);
      EXPECT_EQ(at->second, n->name) << n->name;
      for (const XMLAttr* a = n->attributes; a; a = a->next) {
        auto [aat, amade] = names.emplace(a->name, a->name);
        EXPECT_EQ(aat->second, a->name) << a->name;
      }
    }
    // The count shows that the walk really met the names, the implied "tr" included; the pointer
    // checks alone would also pass on a tree with nodes missing.
    EXPECT_EQ(names.size(), 9u);  // div p table tr td ul li, class id
  }
}

// Strings at the sizes where the tree's blocks change (half a block, a
// block, the largest block) land whole and apart from their neighbours,
// whole and cut into pieces.
TEST(XmlTree, StringsAroundBlockSizesStayWhole) {
  std::string doc = "<r>";
  std::vector<std::string> texts, values;
  for (uint32_t size : {2048u, 4096u, 5120u, 10240u, 16384u, 32768u}) {
    // For 2048 this gives 1023, 1024, 1025, 2047, 2048 and 2049, one character below, at and above
    // both marks. Six sizes with six lengths make 36 paragraphs.
    for (uint32_t length : {size / 2 - 1, size / 2, size / 2 + 1, size - 1, size, size + 1}) {
      // Taken before the text is added, so the letters run a, b, c and start again after 26.
      // Neighbouring strings therefore differ, and one that runs into the next shows up as a wrong
      // letter.
      const auto k = static_cast<char>('a' + texts.size() % 26);
      texts.emplace_back(length, k);
      // The value uses the capital of the text's letter and about a third of its length (1023
      // gives 342), so value and text can be told apart and do not share one size.
      values.emplace_back(length / 3 + 1, static_cast<char>(k - 'a' + 'A'));
      // The size is read after the text was added, so the names start at "v1"; the check below
      // uses at + 1 for that reason.
      doc += "<p v" + std::to_string(texts.size()) + "=\"" + values.back() + "\">" + texts.back() + "</p>";
    }
  }
  doc += "</r>";
  Options o;
  o.contentType = kXhtml;
  // 97 and 4099 are odd, so the cuts drift against the block sizes and fall at changing places
  // inside the strings.
  for (uint32_t piece : {0u, 97u, 4099u}) {
    Parsed p;
    xmltest::parse(doc, piece, o, &p);
    ASSERT_EQ(p.status, 0);
    size_t at = 0;
    for (const XMLNode* n = p.result.root; n; n = n->next) {
      if (n->kind != kXmlNodeElement || std::strcmp(n->name, "p") != 0) continue;
      // Needed before the lookups below: a surplus "p" in the tree would otherwise index past the
      // end of the two vectors.
      ASSERT_LT(at, texts.size());
      ASSERT_NE(n->attributes, nullptr);
      EXPECT_EQ(n->attributes->name, "v" + std::to_string(at + 1));
      // Building the wide string from single bytes is enough here because the values hold plain
      // ASCII letters.
      EXPECT_EQ(std::u16string(n->attributes->value), std::u16string(values[at].begin(), values[at].end()))
          << "value " << at << " piece " << piece;
      // The list runs in document order, so the node after a "p" is its text. The whole text must
      // be in this one node, even when it arrived in hundreds of pieces.
      ASSERT_NE(n->next, nullptr);
      EXPECT_EQ(std::u16string(n->next->text), std::u16string(texts[at].begin(), texts[at].end()))
          << "text " << at << " piece " << piece;
      ++at;
    }
    // Without this, a tree that lost its last paragraphs would pass, since the loop would simply
    // end early.
    EXPECT_EQ(at, texts.size());
  }
}

// Implied elements have to be numbered and linked like written ones. The document gives div 0,
// table 1, tr 2, td 3, "x" 4, td 5, "y" 6, p 7 and "z" 8; table and tr are not in the markup, and
// the second cell joins the row implied for the first.
TEST(XmlTree, SequenceNumbersStayConsecutiveAcrossImpliedElements) {
  Parsed p;
  Options o;
  o.contentType = kHtml;
  xmltest::parse("<div><td>x</td><td>y</td></div><p>z", 0, o, &p);
  ASSERT_EQ(p.status, 0);
  uint32_t expect = 0;
  const XMLNode* prev = nullptr;
  for (const XMLNode* n = p.result.root; n; n = n->next) {
    // The list is walked in document order, so the number must equal the position. A gap or a swap
    // would mean an implied element was numbered after the child that caused it.
    EXPECT_EQ(n->sequence, expect++);
    // Checks the backward link against the node just visited, which also requires the root to have
    // no predecessor.
    EXPECT_EQ(n->previous, prev);
    EXPECT_EQ(n->reserved, nullptr);
    prev = n;
  }
  EXPECT_EQ(xmltest::treeTerms(p.result.root), R"(div(table(tr(td("x") td("y")))) p("z"))");
}

TEST(XmlTree, EndTagsLookOnlySoFarDownTheStack) {
  // An element more than the search bound below the top is out of reach of
  // end tags and repair rules; one within it is found and closed.
  auto nested = [](int depth) {
    // "b" lies below the given number of "div" elements when its end tag comes, and the final "x"
    // shows by its parent what that end tag closed.
    std::string d = "<b>";
    for (int i = 0; i < depth; ++i) d += "<div>";
    return d + "</b>x";
  };
  Options o;
  o.contentType = kHtml;
  Parsed near, deep;
  // 1000 levels are within reach and 1100 are not, so the search bound lies between the two. A
  // change of the bound beyond this range makes one of the checks below fail.
  xmltest::parse(nested(1000), 0, o, &near);
  xmltest::parse(nested(1100), 0, o, &deep);
  ASSERT_EQ(near.status, 0);
  ASSERT_EQ(deep.status, 0);
  // The last node in document order is the text "x" in both trees.
  const XMLNode* x = near.result.root;
  while (x->next) x = x->next;
  EXPECT_EQ(x->parent, nullptr);  // "b" was closed with every "div" above it
  x = deep.result.root;
  while (x->next) x = x->next;
  // The end tag found no "b" within reach and was dropped, so the innermost "div" is still open
  // and takes the text.
  ASSERT_NE(x->parent, nullptr);
  EXPECT_STREQ(x->parent->name, "div");
}

// Two tables side by side must not set the flag; a table within another table's cell must.
TEST(XmlTree, TableCountsAndNestedFlag) {
  Parsed flat, nested;
  Options o;
  o.contentType = kHtml;
  xmltest::parse("<table></table><table></table>", 0, o, &flat);
  xmltest::parse("<table><tr><td><table></table></td></tr></table>", 0, o, &nested);
  EXPECT_EQ(flat.result.nestedTable, 0);
  EXPECT_EQ(nested.result.nestedTable, 1);
}

// One combination of the places a charset can be named in, with the outcome. A null input means
// that place is silent. The document is a std::string because UTF-16 text contains zero bytes, at
// which a plain character pointer would end.
struct CharsetCase {
  const char* what;
  const char* caller;
  const char* defaultName;
  const char* contentType;
  std::string doc;
  const char* charset;     // reported name, null for none
  XMLCharsetSource source;
  const char* text;        // the text of the document's first text node, as UTF-8
};

// Writes the low byte first, so U+05D0 becomes D0 05. Characters beyond the first plane are
// already two units in the input and are written as such. The mark is optional, unlike in utf16be.
std::string utf16le(const std::u16string& s, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t u : s) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}
// Writes the mark FE FF and then the high byte first: U+20AC becomes 20 AC.
std::string utf16be(const std::u16string& s) {
  std::string out = "\xFE\xFF";
  for (char16_t u : s) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

// The returned pointer belongs to the string in keep, so it is valid only as long as the caller
// keeps that string alive and unchanged. A tree without text gives "", not null, so the result can
// be compared directly.
const char* firstText(const XMLParseResult& r, std::string* keep) {
  for (const XMLNode* n = r.root; n; n = n->next)
    if (n->kind == kXmlNodeText) return (*keep = xmltest::utf8(n->text)).c_str();
  return "";
}

// The order the rows establish is: the caller's name, a byte-order mark, the XML declaration, the
// content type, a meta element, the default name, and UTF-8 when nothing is named. An unknown
// caller name is passed over and the search goes on.
TEST(XmlCharset, DecisionOrder) {
  // Byte 80 tells the decoders apart: windows-1252 makes it U+20AC (E2 82 AC in UTF-8), iso-8859-1
  // makes it U+0080 (C2 80). Where a declared name is unknown, bytes become code points one by
  // one, so C3 A9 turns into U+00C3 U+00A9 and reads back as C3 83 C2 A9, although "utf-8" is
  // still reported. UTF-16 input is also reported as "utf-8", and only the source value shows that
  // a mark decided.
  const CharsetCase cases[] = {
      {"caller wins over a mark", "iso-8859-1", nullptr, nullptr, "\xEF\xBB\xBF<r>\xE9</r>", "iso-8859-1",
       kXmlCharsetCaller, "\xC3\xAF\xC2\xBB\xC2\xBF"},  // the mark is text
      {"caller wins over content type and declaration", "windows-1252", nullptr, "text/xml; charset=utf-8",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\x80</r>", "windows-1252", kXmlCharsetCaller, "\xE2\x82\xAC"},
      {"unknown caller name: mark decides", "no-such", nullptr, nullptr, utf16le(u"<r>\u00e9\u05d0</r>", true),
       "utf-8", kXmlCharsetUtf16Bom, "\xC3\xA9\xD7\x90"},
      {"utf-16 big-endian mark", nullptr, nullptr, nullptr, utf16be(u"<r>\u20ac</r>"), "utf-8",
       kXmlCharsetUtf16Bom, "\xE2\x82\xAC"},
      {"utf-8 mark beats content type", nullptr, nullptr, "text/html; charset=iso-8859-1",
       "\xEF\xBB\xBF<r>\xC3\xA9</r>", "utf-8", kXmlCharsetUtf8Bom, "\xC3\xA9"},
      {"default name", nullptr, "windows-1252", nullptr, "<r>\x80</r>", "windows-1252", kXmlCharsetDefault,
       "\xE2\x82\xAC"},
      {"unknown default: bytes as code points", nullptr, "latin1", nullptr, "<r>\x80\xE9</r>", nullptr,
       kXmlCharsetDefault, "\xC2\x80\xC3\xA9"},
      {"no name at all: utf-8", nullptr, nullptr, nullptr, "<r>\xC3\xA9</r>", "utf-8", kXmlCharsetDefault,
       "\xC3\xA9"},
      {"content type beats the default", nullptr, "utf-8", "text/html; charset=\"ISO-8859-5\"", "<r>\xD0</r>",
       "ISO-8859-5", kXmlCharsetDocument, "\xD0\xB0"},
      {"content type beats meta", nullptr, nullptr, "text/html; charset=iso-8859-1",
       "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1252\"></head><p>\x80</p>",
       "iso-8859-1", kXmlCharsetDocument, "\xC2\x80"},
      {"unknown content-type charset keeps the name, drops the decoder", nullptr, nullptr,
       "text/html; charset=x-bogus", "<r>\xC3\xA9</r>", "utf-8", kXmlCharsetDefault, "\xC3\x83\xC2\xA9"},
      {"xml declaration", nullptr, nullptr, "text/xml", "<?xml version=\"1.0\" encoding='windows-1252'?><r>\x80</r>",
       "windows-1252", kXmlCharsetDocument, "\xE2\x82\xAC"},
      {"xml declaration after the content type", nullptr, nullptr, "text/xml;charset=iso-8859-1",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80</r>", "windows-1252", kXmlCharsetDocument,
       "\xE2\x82\xAC"},
      {"unknown declared encoding: byte by byte, name kept", nullptr, nullptr, nullptr,
       "<?xml version=\"1.0\" encoding=\"x-unknown\"?><r>\xC3\xA9</r>", "utf-8", kXmlCharsetDefault,
       "\xC3\x83\xC2\xA9"},
      {"declaration after a node is ignored", nullptr, nullptr, nullptr,
       "<r/><?xml version=\"1.0\" encoding=\"windows-1252\"?><s>\xC3\xA9</s>", "utf-8", kXmlCharsetDefault,
       "\xC3\xA9"},
      {"meta names the charset", nullptr, nullptr, "text/html",
       "<head><meta content=\"text/html; charset=windows-1252\" http-equiv=\"Content-Type\"></head><p>\x80</p>",
       "windows-1252", kXmlCharsetDocument, "\xE2\x82\xAC"},
  };
  for (const CharsetCase& c : cases) {
    // Byte by byte, the mark, the declaration and the charset name themselves arrive in parts, and
    // the decision must still come out the same.
    for (uint32_t piece : {0u, 1u}) {
      Options o;
      o.callerCharset = c.caller;
      o.defaultCharset = c.defaultName;
      o.contentType = c.contentType;
      Parsed p;
      xmltest::parse(c.doc, piece, o, &p);
      ASSERT_EQ(p.status, 0) << c.what;
      if (c.charset) EXPECT_STREQ(p.result.charset, c.charset) << c.what;
      else EXPECT_EQ(p.result.charset, nullptr) << c.what;
      ASSERT_NE(p.result.detail, nullptr);
      EXPECT_EQ(p.result.detail->charsetSource, c.source) << c.what;
      std::string keep;
      EXPECT_STREQ(firstText(p.result, &keep), c.text) << c.what << " (piece " << piece << ")";
    }
  }
}

TEST(XmlCharset, Utf16UnitsAndPairsCutByPiecesDecodeAsWhole) {
  // U+1F600 is the pair D83D DE00, stored as 3D D8 00 DE. One-byte pieces split each unit as well
  // as the pair.
  const std::string pair = utf16le(u"<r>a\U0001F600b</r>", true);
  const std::string loneHigh = utf16le(u"<r>x", true) + std::string("\x3D\xD8", 2);  // ends on U+D83D
  // The extra byte is half a unit with nothing to complete it, so the decoder still holds a
  // remainder when the document ends.
  const std::string oddByte = utf16le(u"<r>y</r>", true) + "\x41";
  for (const std::string& doc : {pair, loneHigh, oddByte}) {
    Parsed whole;
    xmltest::parse(doc, 0, Options{}, &whole);
    ASSERT_EQ(whole.status, 0);
    // The end may come with the last piece or in a later call without data. The incomplete unit or
    // pair has to be settled in the same way in both cases.
    for (bool endCall : {false, true}) {
      Options o;
      o.endWithEmptyCall = endCall;
      for (uint32_t piece : {1u, 3u}) {
        Parsed cut;
        xmltest::parse(doc, piece, o, &cut);
        // The uncut parse is the reference: the test requires agreement with it and does not
        // itself fix what a lone half or an odd byte turns into.
        EXPECT_EQ(cut.dump, whole.dump) << "piece " << piece << (endCall ? " ended by an empty call" : "");
      }
    }
  }
}

// The expected units are what a standard UTF-8 decoder makes of the bytes.
TEST(XmlCharset, Utf8BeyondTheFirstPlaneGivesPairsWholeAndByteByByte) {
  // The bytes include U+10000 and U+10FFFF, the first and last code points that need a pair,
  // beside a two-byte character that does not. In the value, F0 9F 98 80 is U+1F600: less 10000
  // that is F600, whose upper ten bits 3D give D83D and lower ten bits 200 give DE00.
  const std::string doc =
      "<r a=\"x\xF0\x9F\x98\x80\">\xF0\x9D\x94\xB8 \xC3\xA9\xF4\x8F\xBF\xBF\xF0\x90\x80\x80!</r>";
  const std::u16string text = u"\U0001D538 \u00E9\U0010FFFF\U00010000!";
  const std::u16string value = u"x\U0001F600";
  for (const char* type : {kOther, kHtml}) {
    for (uint32_t piece : {0u, 1u}) {
      Options o;
      o.contentType = type;
      Parsed p;
      xmltest::parse(doc, piece, o, &p);
      ASSERT_EQ(p.status, 0);
      // Looks for the element by name, so the checks do not depend on it being the first node.
      const XMLNode* r = p.result.root;
      while (r && !(r->kind == kXmlNodeElement && std::strcmp(r->name, "r") == 0)) r = r->next;
      ASSERT_NE(r, nullptr);
      ASSERT_NE(r->attributes, nullptr);
      EXPECT_EQ(std::u16string(r->attributes->value), value) << "piece " << piece;
      ASSERT_NE(r->next, nullptr);
      ASSERT_EQ(r->next->kind, kXmlNodeText);
      EXPECT_EQ(std::u16string(r->next->text), text) << "piece " << piece;
    }
  }
}

// The title is already in the tree when the meta element names the charset. Its bytes 93 and 94
// are not valid UTF-8 on their own; in windows-1252 they are the quotation marks U+201C and
// U+201D, so the right text appears only if the finished node is decoded anew.
TEST(XmlCharset, MetaAfterTitleDecodesTheTitleAgain) {
  Options o;
  o.contentType = kHtml;
  Parsed p;
  xmltest::parse("<html><head><title>\x93quoted\x94</title>"
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head></html>",
                 0, o, &p);
  ASSERT_EQ(p.status, 0);
  EXPECT_STREQ(p.result.charset, "windows-1252");
  std::string keep;
  EXPECT_STREQ(firstText(p.result, &keep), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
}

// D7 90 is the Hebrew letter U+05D0 in UTF-8, which is the charset used when nothing names one. A
// single such letter is enough to set the flag.
TEST(XmlCharset, RightToLeftTextIsFlagged) {
  Options o;
  Parsed ltr, rtl;
  xmltest::parse("<r>abc</r>", 0, o, &ltr);
  xmltest::parse("<r>\xD7\x90</r>", 0, o, &rtl);
  EXPECT_EQ(ltr.result.rightToLeft, 0);
  EXPECT_EQ(rtl.result.rightToLeft, 1);
}

TEST(XmlDoctype, KindVersionWordAndSystemIdentifier) {
  struct Case {
    const char* doctype;
    XMLDocKind kind;
    float version;
    const char* word;
    const char* system;
    uint8_t htmlMode;
  } cases[] = {
      {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">",
       kXmlKindWml1, 1.1f, nullptr, "http://www.wapforum.org/DTD/wml_1.1.xml", 0},
      {"<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD WML 2.0//EN\" \"http://www.wapforum.org/dtd/wml20.dtd\">",
       kXmlKindWml2, 2.0f, nullptr, "http://www.wapforum.org/dtd/wml20.dtd", 0},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
       kXmlKindXhtml, 1.0f, "Strict", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd", 1},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", kXmlKindHtml, 4.01f,
       "Transitional", nullptr, 1},
      {"<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
       "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">",
       kXmlKindXhtml, 0.0f, "1.0", "http://www.wapforum.org/DTD/xhtml-mobile10.dtd", 1},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD Compact HTML 1.0 Draft//EN\">", kXmlKindCompactHtml, 1.0f, "Draft",
       nullptr, 1},
      {"<!DOCTYPE html>", kXmlKindOtherXml, 0.0f, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    // The element is needed because a document that gives no node ends with kXmlNoDocument instead
    // of 0.
    std::string doc = std::string(c.doctype) + "<x/>";
    for (uint32_t piece : {0u, 1u}) {
      Parsed p;
      xmltest::parse(doc, piece, Options{}, &p);
      ASSERT_EQ(p.status, 0) << c.doctype;
      EXPECT_EQ(p.result.kind, c.kind) << c.doctype;
      EXPECT_FLOAT_EQ(p.result.dtdVersion, c.version) << c.doctype;
      // Null is replaced on both sides, so a missing word or identifier matches only an expected
      // null.
      EXPECT_STREQ(p.result.dtdWord ? p.result.dtdWord : "(none)", c.word ? c.word : "(none)") << c.doctype;
      EXPECT_STREQ(p.result.dtdSystemId ? p.result.dtdSystemId : "(none)", c.system ? c.system : "(none)");
      EXPECT_EQ(p.result.detail->htmlMode, c.htmlMode) << c.doctype;
    }
  }
}

// Parameters after ";" do not affect the kind, and both general XML types are read as XHTML. A
// meta element named "CHTML" then moves an HTML document to compact HTML, so the kind can still
// change during the parse.
TEST(XmlKind, FromContentTypeAndMeta) {
  struct Case {
    const char* type;
    XMLDocKind kind;
  } cases[] = {
      {"application/vnd.wap.xhtml+xml", kXmlKindXhtml}, {"application/xhtml+xml; charset=utf-8", kXmlKindXhtml},
      {"application/vnd.wap.wml+xml", kXmlKindWml2},    {"application/wml+xml", kXmlKindWml2},
      {"application/xml", kXmlKindXhtml},               {"text/html", kXmlKindHtml},
      {"text/vnd.wap.wml", kXmlKindWml1},               {"text/xml", kXmlKindXhtml},
      {"text/plain", kXmlKindOtherXml},
  };
  for (const Case& c : cases) {
    Parsed p;
    Options o;
    o.contentType = c.type;
    xmltest::parse("<x/>", 0, o, &p);
    EXPECT_EQ(p.result.kind, c.kind) << c.type;
  }
  Parsed chtml;
  Options o;
  o.contentType = kHtml;
  xmltest::parse("<head><meta name=\"CHTML\"></head>", 0, o, &chtml);
  EXPECT_EQ(chtml.result.kind, kXmlKindCompactHtml);
  Options strict;
  strict.contentType = kXhtml;
  // Strict reading switches the HTML mode off for XHTML, and with it the lower-casing of names,
  // which is why "P" survives below.
  strict.strict = 1;
  Parsed s;
  xmltest::parse("<P/>", 0, strict, &s);
  EXPECT_EQ(s.result.detail->htmlMode, 0);
  EXPECT_STREQ(s.result.root->name, "P");
}

// White space, comments and declarations leave no node behind, and a tree without nodes is not
// handed out. The caller gets a status of its own instead of success with a null root.
TEST(XmlIncremental, EmptyDocumentsGiveNoDocument) {
  for (const char* doc : {"", "  \n\t ", "<!-- only a comment -->", "<?xml version=\"1.0\"?>\n"}) {
    for (uint32_t piece : {0u, 1u}) {
      XMLParseResult res{};
      Options o;
      o.endWithEmptyCall = piece != 0;
      EXPECT_EQ(xmltest::parsePieces(doc, piece, o, &res), kXmlNoDocument) << doc;
      EXPECT_EQ(res.root, nullptr);
      EXPECT_EQ(res.tree, nullptr);
      ASSERT_NE(res.detail, nullptr);
      EXPECT_EQ(res.detail->textNodeName, nullptr);  // it went with the tree
      // Still required although the parse gave no tree: the detail record was handed out and is
      // released here.
      zdi_XMLFreeResult(nullptr, &res);
    }
  }
}

// A caller may look at the tree between calls. Later input must extend the same nodes, so pointers
// taken after the first call have to stay valid.
TEST(XmlIncremental, PartialTreeGrowsInPlace) {
  const std::string doc = "<html><body><p>one</p><p>two</p><p>three</p></body></html>";
  XMLParseInput in{};
  in.contentType = kHtml;
  in.more = 1;
  XMLParser* parser = nullptr;
  XMLParseResult res{};
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  // The 25 bytes are "<html><body><p>one</p><p>", so the second "p" is open and still empty in the
  // first tree.
  in.length = 25;  // up to the middle of the second "p"
  ASSERT_EQ(zdi_XMLParse(&in, &parser, &res), kXmlNeedMoreData);
  ASSERT_NE(parser, nullptr);
  ASSERT_NE(res.root, nullptr);
  ASSERT_NE(res.tree, nullptr);
  XMLNode* root = res.root;
  XMLTreePools* tree = res.tree;
  EXPECT_EQ(xmltest::treeTerms(res.root), R"(html(body(p("one") p)))");
  // The next call gets just the new bytes; those already handed over are not repeated.
  in.data += 25;
  in.length = static_cast<uint32_t>(doc.size()) - 25;
  // The flag for more input is still set, so even the last bytes give this status, and the
  // separate end call finishes the document.
  ASSERT_EQ(zdi_XMLParse(&in, &parser, &res), kXmlNeedMoreData);
  EXPECT_EQ(zdi_XMLParseEnd(parser, &res), 0);
  EXPECT_EQ(res.root, root);
  EXPECT_EQ(res.tree, tree);
  EXPECT_EQ(xmltest::treeTerms(res.root), R"(html(body(p("one") p("two") p("three"))))");
  EXPECT_EQ(res.wellFormed, 1);
  zdi_XMLFreeResult(nullptr, &res);
  EXPECT_EQ(res.root, nullptr);
  zdi_XMLFreeResult(nullptr, &res);  // a second free finds nothing to free
}

TEST(XmlIncremental, OneCallWithoutSlotEndsTheDocument) {
  XMLParseInput in{};
  const char doc[] = "<r>tail text";
  in.data = reinterpret_cast<const uint8_t*>(doc);
  // The array's terminating zero is not part of the document.
  in.length = sizeof doc - 1;
  in.more = 1;  // nothing can follow a call without a slot
  XMLParseResult res{};
  ASSERT_EQ(zdi_XMLParse(&in, nullptr, &res), 0);
  EXPECT_EQ(xmltest::treeTerms(res.root), R"(r("tail text"))");
  EXPECT_EQ(res.wellFormed, 0);
  zdi_XMLFreeResult(nullptr, &res);
}

TEST(XmlIncremental, EndWithOpenElementsIsNotWellFormed) {
  XMLParseInput in{};
  const char doc[] = "<wml><card><p>hello";
  in.data = reinterpret_cast<const uint8_t*>(doc);
  in.length = sizeof doc - 1;
  in.more = 1;
  in.contentType = kWml;
  XMLParser* parser = nullptr;
  XMLParseResult res{};
  ASSERT_EQ(zdi_XMLParse(&in, &parser, &res), kXmlNeedMoreData);
  // Open elements are no fault as long as more input may close them; the flag drops only when the
  // end call finds them still open.
  EXPECT_EQ(res.wellFormed, 1);
  ASSERT_EQ(zdi_XMLParseEnd(parser, &res), 0);
  EXPECT_EQ(res.wellFormed, 0);
  EXPECT_EQ(xmltest::treeTerms(res.root), R"(wml(card(p("hello"))))");
  zdi_XMLFreeResult(nullptr, &res);
}

// With a budget, the parser returns before the work is done and goes on from there at the next
// call. The dump of an unbudgeted parse is the reference.
TEST(XmlIncremental, BudgetPausesAndResumesToTheSameTree) {
  std::string doc = "<html><body>";
  for (int i = 0; i < 40; ++i) doc += "<p class=\"c" + std::to_string(i) + "\">item " + std::to_string(i) + "</p>";
  doc += "</body></html>";
  Options plain;
  plain.contentType = kHtml;
  Parsed whole;
  xmltest::parse(doc, 0, plain, &whole);
  ASSERT_EQ(whole.status, 0);

  XMLParseInput in{};
  in.contentType = kHtml;
  in.budget = 50;
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  XMLParser* parser = nullptr;
  XMLParseResult res{};
  int32_t st = zdi_XMLParse(&in, &parser, &res);
  EXPECT_EQ(st, kXmlBudgetUsed);  // a call that brings data only buffers it
  EXPECT_EQ(res.root, nullptr);
  int pauses = 0;
  while (st == kXmlBudgetUsed) {
    ++pauses;
    // The same input, data pointer included, is passed again. As the final tree equals the
    // reference, resuming does not take the bytes a second time.
    st = zdi_XMLParse(&in, &parser, &res);
  }
  ASSERT_EQ(st, 0);
  // Makes sure the parse was really interrupted many times; otherwise the comparison below would
  // prove nothing about resuming.
  EXPECT_GT(pauses, 10);
  // Finishing through the parse call clears the slot, so there is no parser left to end.
  EXPECT_EQ(parser, nullptr);
  EXPECT_EQ(xmltest::dumpResult(res), whole.dump);
  zdi_XMLFreeResult(nullptr, &res);

  // Without a slot the caller could not come back: the budget is not used.
  XMLParseResult once{};
  EXPECT_EQ(zdi_XMLParse(&in, nullptr, &once), 0);
  EXPECT_EQ(xmltest::dumpResult(once), whole.dump);
  zdi_XMLFreeResult(nullptr, &once);
}

// The "<br>" without a slash, at byte 23, is the first fault in this XHTML text. The "p" left open
// at the end is a later one and must not replace the offset.
TEST(XmlIncremental, ErrorOffsetIsTheFirstFaultyConstruct) {
  Options o;
  o.contentType = kXhtml;
  Parsed p;
  const std::string doc = "<html><body><p>fine</p><br>next<p>";
  xmltest::parse(doc, 0, o, &p);
  EXPECT_EQ(p.result.errorOffset, static_cast<int32_t>(doc.find("<br>")));
  Parsed cut;
  // Three-byte pieces show that the offset counts from the start of the document, not of the
  // current piece.
  xmltest::parse(doc, 3, o, &cut);
  EXPECT_EQ(cut.result.errorOffset, p.result.errorOffset);
  Parsed bom;
  // The mark takes 3 bytes and "<r>" another 3, so the unmatched "</s>" starts at 6.
  xmltest::parse("\xEF\xBB\xBF<r></s></r>", 0, Options{}, &bom);
  EXPECT_EQ(bom.result.errorOffset, 6);  // counted in the document, mark included
}

TEST(XmlIncremental, MemoryContextServesTheParse) {
  MemContext* mem = nullptr;
  ASSERT_EQ(zdi_CUtilsMemCreate(320, 28, &mem), 0);
  XMLParseInput in{};
  const std::string doc = "<html><head><title>t</title></head><body><p a=\"1\">x<br>y</p></body></html>";
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  in.contentType = kHtml;
  // The context that serves the parse must also be given when the result is freed, and it has to
  // outlive that result: the tree is freed first, then the context is destroyed.
  in.mem = mem;
  in.more = 1;
  XMLParser* parser = nullptr;
  XMLParseResult res{};
  ASSERT_EQ(zdi_XMLParse(&in, &parser, &res), kXmlNeedMoreData);
  ASSERT_EQ(zdi_XMLParseEnd(parser, &res), 0);
  EXPECT_EQ(xmltest::treeTerms(res.root), R"(html(head(title("t")) body(p[a=1]("x" br "y"))))");
  zdi_XMLFreeResult(mem, &res);
  zdi_CUtilsMemDestroy(mem);  // leaks of pool or heap blocks would show under ASan
}

// The nodes are reached through the document-order list, in which a first child directly follows
// its parent. The first argument is the node and the second the possible ancestor; a node is not
// its own ancestor, and null is nobody's.
TEST(XmlTreeHelpers, AncestorAndAttributeValue) {
  Parsed p;
  xmltest::parse("<a><b><c x=\"1\"/></b></a>", 0, Options{}, &p);
  const XMLNode* a = p.result.root;
  const XMLNode* b = a->next;
  XMLNode* c = b->next;
  EXPECT_EQ(zdi_XMLIsAncestor(c, a), 1);
  EXPECT_EQ(zdi_XMLIsAncestor(c, b), 1);
  EXPECT_EQ(zdi_XMLIsAncestor(c, c), 0);
  EXPECT_EQ(zdi_XMLIsAncestor(a, c), 0);
  EXPECT_EQ(zdi_XMLIsAncestor(c, nullptr), 0);
  // The attribute starts with the one-character value "1", so the new value is longer than the old
  // one and cannot simply be written over it.
  ASSERT_EQ(zdi_XMLSetAttrValue(&p.result, c->attributes, u"new value"), 0);
  EXPECT_EQ(xmltest::utf8(c->attributes->value), "new value");
}

// The caller's bytes sit at the very end of a readable, read-only page with
// an inaccessible page after it and no terminator: any write, or any read
// past the length, faults.
TEST(XmlCallerBuffer, ReadOnlyUnterminatedInputSurvives) {
  const long page = sysconf(_SC_PAGESIZE);
  // Two adjoining pages: the first holds the document, the second becomes the inaccessible one.
  void* area = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(area);
  // The documents stop inside a construct (an end tag, a quoted value, a comment, a declaration),
  // where a parser is most tempted to look ahead for the rest.
  const std::string docs[] = {
      "<html><body><p class=x>a &amp b<br>c</p><script>if(a<b)</scr", "<r a=\"x>", "<!-- open", "<r>text",
      "<![CDATA[ x", "<?xml version=\"1.0\" encoding=\"utf", "\xFF\xFE<\0r\0>\0", "<"};
  for (const std::string& doc : docs) {
    // The previous round left the first page read-only and the second closed, so writing must be
    // allowed again before the next document is copied in.
    ASSERT_EQ(mprotect(base, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE), 0);
    // Places the last byte of the document on the last byte of the first page; a document of one
    // byte starts at base + page - 1. The document must therefore fit into one page.
    uint8_t* at = base + page - doc.size();
    // Clears what a longer document of an earlier round left in front of this one.
    std::memset(base, 'Z', static_cast<size_t>(page));
    std::memcpy(at, doc.data(), doc.size());
    ASSERT_EQ(mprotect(base, static_cast<size_t>(page), PROT_READ), 0);
    ASSERT_EQ(mprotect(base + page, static_cast<size_t>(page), PROT_NONE), 0);
    // The view carries the length, because there is no terminating zero to find the end by.
    std::string_view view(reinterpret_cast<const char*>(at), doc.size());
    for (uint32_t piece : {0u, 1u, 2u}) {
      for (const char* type : {kHtml, kOther}) {
        Options o;
        o.contentType = type;
        XMLParseResult res{};
        int32_t st = xmltest::parsePieces(view, piece, o, &res);
        // The trees are not compared here. A fault on access would end the process, so reaching
        // this line with one of the two normal statuses is the result.
        EXPECT_TRUE(st == 0 || st == kXmlNoDocument) << st;
        zdi_XMLFreeResult(nullptr, &res);
      }
    }
  }
  munmap(area, static_cast<size_t>(page) * 2);
}

}  // namespace
