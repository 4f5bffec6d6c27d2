// Documents that work the markup parser's searches. First those of its
// open-element stack: start and end tags of the elements its repair rules
// and end tags look for (links, paragraphs, tables and their parts, lists of
// options), stray end tags of elements open and not open, and stacks deeper
// than the parser's search bound. Made from a fixed seed, so every run has the same documents; the
// table of their trees (tests/fixtures/markup/stack/trees.txt) keeps what
// they gave when the stack was searched link by link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xml_dump.h"

namespace xmltest {

struct StackDoc {
  const char* contentType;
  std::string text;
};

inline const char* const kStackDocTypes[] = {"text/html", "application/xhtml+xml", "text/vnd.wap.wml",
                                             "application/vnd.wap.wml+xml", "text/xml"};

inline std::vector<StackDoc> stackDocs() {
  static const char* const kNames[] = {"a",   "p",      "div",      "b",        "table",   "tr",
                                       "td",  "th",     "tbody",    "thead",    "tfoot",   "select",
                                       "option", "optgroup", "li", "dd",       "dt",      "colgroup",
                                       "caption", "pre", "span",    "font",     "form",    "ul"};
  constexpr uint32_t kCount = sizeof kNames / sizeof kNames[0];
  uint64_t state = 20261217;
  auto below = [&state](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % n;
  };
  std::vector<StackDoc> docs;
  for (uint32_t d = 0; d < 400; ++d) {
    StackDoc doc{kStackDocTypes[d % 5], {}};
    // One document in ten starts inside a stack deeper than the search bound.
    const uint32_t deep = d % 10 == 3 ? 1020 + below(20) : 0;
    const char* deepName = kNames[below(kCount)];
    for (uint32_t i = 0; i < deep; ++i) doc.text += std::string("<") + deepName + ">";
    for (uint32_t t = 8 + below(60); t; --t) {
      const char* name = kNames[below(kCount)];
      switch (below(7)) {
        case 0:
        case 1:
        case 2:
          doc.text += std::string("<") + name + (below(4) == 0 ? " id=\"i\">" : ">");
          break;
        case 3:
        case 4:
          doc.text += std::string("</") + name + ">";
          break;
        case 5:
          doc.text += below(2) ? "x" : "<br>";
          break;
        default:
          doc.text += std::string("</") + deepName + ">";
          break;
      }
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Documents of constructs that may never close (comments, CDATA sections,
// processing instructions, declarations with nesting "<" and ">", raw-text
// elements) and of titles that "meta" elements may decode again, cut and
// joined at random; their trees are in tests/fixtures/markup/stack/closing.txt.
inline std::vector<StackDoc> closingDocs() {
  static const char* const kPieces[] = {
      "<!--", "-->", "<!-- x >", "--", "<![CDATA[", "]]>", "]]", "<?x ", "?>", "<?xml-stylesheet href=\"a\"?>",
      "<!x ", "<!DOCTYPE html [", "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"w\">", "<", ">",
      "<<", ">>", "<![if x]>", "<script>", "</script>", "<title>", "</title>", "<style>", "</style>",
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", "<meta name=a>",
      "<meta name=\"chtml\">", "&amp;", "&#233;", "\xC3\xA9", "\xE9", "text ", "<b>", "</b>", "<p>", " ",
      "<textarea>", "</textarea>"};
  constexpr uint32_t kCount = sizeof kPieces / sizeof kPieces[0];
  uint64_t state = 424242;
  auto below = [&state](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % n;
  };
  std::vector<StackDoc> docs;
  for (uint32_t d = 0; d < 400; ++d) {
    StackDoc doc{kStackDocTypes[d % 5], {}};
    if (d % 4 == 0) doc.text = "<html><head><title>t&amp;\xE9</title>";
    for (uint32_t t = 4 + below(40); t; --t) doc.text += kPieces[below(kCount)];
    docs.push_back(std::move(doc));
  }
  return docs;
}

// One line of the table: status, well-formed flag, offset of the first
// fault, a digest of the whole dump (every node, parent, attribute and text)
// and, for a document of few nodes, its tree as terms.
inline std::string stackDocLine(const Parsed& p) {
  uint64_t h = 14695981039346656037ull;
  for (char c : p.dump) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  std::string terms = treeTerms(p.result.root);
  if (terms.size() > 240) terms = "-";
  char head[64];
  std::snprintf(head, sizeof head, "%d %d %d %016llx ", p.status, p.result.wellFormed, p.result.errorOffset,
                static_cast<unsigned long long>(h));
  return head + terms;
}

}  // namespace xmltest
