// Searches the parser spares itself must leave every tree as it was: on the
// open-element stack it skips looking for elements not open at all, and it
// does not search the rest of the document again for the end of a comment,
// CDATA section, instruction or declaration it knows cannot come, nor
// decode a title again for a "meta" that changed nothing. Tables of
// documents (tests/common/support/xml_stack_docs.h) and the trees they gave
// before (tests/fixtures/markup/stack/) hold it to that.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/xml_dump.h"
#include "../support/xml_stack_docs.h"

namespace {

std::vector<std::string> expectedLines(const char* file) {
  std::ifstream in(std::string(KIVO_FIXTURES) + "/markup/stack/" + file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void expectTable(const std::vector<xmltest::StackDoc>& docs, const char* file) {
  const std::vector<std::string> expected = expectedLines(file);
  ASSERT_EQ(expected.size(), docs.size()) << file;
  for (size_t i = 0; i < docs.size(); ++i) {
    xmltest::Options o;
    o.contentType = docs[i].contentType;
    for (uint32_t piece : {0u, 7u}) {
      xmltest::Parsed p;
      xmltest::parse(docs[i].text, piece, o, &p);
      EXPECT_EQ(xmltest::stackDocLine(p), expected[i]) << file << ": document " << i << " ("
                                                       << docs[i].contentType << ", piece " << piece << ")";
    }
  }
}

TEST(XmlStack, TreesStayAsWhenTheStackWasWalked) { expectTable(xmltest::stackDocs(), "trees.txt"); }

// Constructs that never close are searched for their end once; what was
// found absent, and which declarations can close at all, is remembered.
// The trees must be those of searching the rest of the document each time.
TEST(XmlStack, TreesStayAsWhenUnclosedConstructsSearchedToTheEnd) {
  expectTable(xmltest::closingDocs(), "closing.txt");
}

// A few of the walks by hand: an end tag that closes the nearest open
// element of its name and what is above it, a stray one that closes
// nothing, a link that closes the open link, rows and cells that stop the
// search at their table, options that find their list.
TEST(XmlStack, EndTagsAndRepairsFindTheNearestOpenElement) {
  struct Case {
    const char* contentType;
    const char* doc;
    const char* terms;
  };
  const Case cases[] = {
      {"text/html", "<A><b></a>x</A>y", R"(a(b) "x" "y")"},
      {"text/html", "<div><a>1<div><a>2</a>3</div>4</a>5</div>", R"(div(a("1" div) a("2") "3") "4" "5")"},
      {"text/html", "<table><tr><td>1<b><td>2</b>3</table>4", R"(table(tr(td("1" b) td("2" "3"))) "4")"},
      {"text/html", "<b><i><b><i></b>x</i>y</b>z", R"(b(i(b(i) "x") "y") "z")"},
      {"text/html", "<table><tr><td><table><tr><td>x</tr></td>y</table>z",
       R"(table(tr(td(table(tr(td("x")) "y") "z"))))"},
      {"text/html", "<select><option>1<optgroup><option>2</select>3<option>4",
       R"(select(option("1") optgroup(option("2"))) "3" option("4"))"},
  };
  for (const Case& c : cases) {
    xmltest::Options o;
    o.contentType = c.contentType;
    xmltest::Parsed p;
    xmltest::parse(c.doc, 0, o, &p);
    ASSERT_EQ(p.status, 0) << c.doc;
    EXPECT_EQ(xmltest::treeTerms(p.result.root), c.terms) << c.doc;
  }
}

}  // namespace
