// The markup parser over committed corpora (tests/fixtures/markup, origins in
// SOURCES.txt there):
//  - chunk invariance: every document of chunks/ and wml/ parsed whole, cut
//    at every offset, and fed one byte at a time gives the same tree. The
//    corpus holds UTF-16 documents of both byte orders (a cut at offset 1
//    splits the byte-order mark), a script with "</" inside its strings and a
//    tag whose quoted value holds ">" (both cut at every byte);
//  - a differential against expat: well-formed XML files read as other XML
//    give the trees that make_expected.py wrote with python3's expat;
//  - WML decks read as WML give their expected trees and stay well-formed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/xml_dump.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(KIVO_FIXTURES) / "markup";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> files(const char* sub, const char* ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kCorpus / sub))
    if (e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

const char* contentTypeOf(const fs::path& p) {
  const std::string ext = p.extension();
  if (ext == ".html") return "text/html";
  if (ext == ".wml") return "text/vnd.wap.wml";
  if (ext == ".xhtml") return "application/vnd.wap.xhtml+xml";
  return nullptr;
}

TEST(XmlCorpus, SameTreeHoweverTheDocumentIsCut) {
  std::vector<fs::path> docs = files("chunks", ".html");
  for (const char* ext : {".wml", ".xhtml", ".xml"})
    for (auto& p : files("chunks", ext)) docs.push_back(p);
  for (auto& p : files("wml", ".wml")) docs.push_back(p);
  ASSERT_GE(docs.size(), 8u);
  for (const fs::path& path : docs) {
    const std::string doc = readFile(path);
    xmltest::Options o;
    o.contentType = contentTypeOf(path);
    xmltest::Parsed whole;
    xmltest::parse(doc, 0, o, &whole);
    ASSERT_EQ(whole.status, 0) << path;
    ASSERT_NE(whole.result.root, nullptr) << path;
    for (size_t cut = 1; cut < doc.size(); ++cut) {
      std::vector<size_t> cuts{cut};
      xmltest::Parsed split;
      xmltest::parse(doc, 0, o, &split, &cuts);
      ASSERT_TRUE(split.dump == whole.dump)
          << path << " cut at " << cut << ": " << xmltest::firstDifference(split.dump, whole.dump);
    }
    xmltest::Parsed bytewise;
    xmltest::parse(doc, 1, o, &bytewise);
    EXPECT_TRUE(bytewise.dump == whole.dump)
        << path << " one byte at a time: " << xmltest::firstDifference(bytewise.dump, whole.dump);
    xmltest::Options ended = o;
    ended.endWithEmptyCall = true;
    ended.budget = 16;
    xmltest::Parsed budgeted;
    xmltest::parse(doc, 7, ended, &budgeted);
    EXPECT_TRUE(budgeted.dump == whole.dump)
        << path << " in 7-byte pieces with a budget: " << xmltest::firstDifference(budgeted.dump, whole.dump);
  }
}

// The tree in the form make_expected.py writes (see there).
std::string escapeNormalised(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string normalisedValue(const char16_t* v) {
  std::string raw = xmltest::utf8(v), out;
  bool blank = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
  }
  return escapeNormalised(out);
}

std::string normalisedTree(const XMLParseResult& r) {
  std::string out, text;
  int textDepth = 0;
  auto depthOf = [](const XMLNode* n) {
    int d = 0;
    for (const XMLNode* p = n->parent; p; p = p->parent) ++d;
    return d;
  };
  auto flush = [&] {
    if (text.find_first_not_of(" \t\r\n") != std::string::npos)
      out += std::to_string(textDepth) + "\tT\t" + escapeNormalised(text) + "\n";
    text.clear();
  };
  for (const XMLNode* n = r.root; n; n = n->next) {
    if (n->kind == kXmlNodeText) {
      if (!text.empty() && n->previous && n->previous->kind == kXmlNodeText && n->previous->parent == n->parent) {
        text += xmltest::utf8(n->text);
        continue;
      }
      flush();
      text = xmltest::utf8(n->text);
      textDepth = depthOf(n);
      continue;
    }
    flush();
    out += std::to_string(depthOf(n)) + "\tE\t" + n->name;
    for (const XMLAttr* a = n->attributes; a; a = a->next) out += std::string("\t") + a->name + "=" + normalisedValue(a->value);
    out += "\n";
  }
  flush();
  return out;
}

void expectSameAsExpat(const fs::path& path, const char* contentType, bool wellFormed) {
  const std::string doc = readFile(path);
  const std::string expected = readFile(path.string() + ".expected");
  ASSERT_FALSE(expected.empty()) << path;
  for (uint32_t piece : {0u, 1460u}) {
    xmltest::Options o;
    o.contentType = contentType;
    xmltest::Parsed p;
    xmltest::parse(doc, piece, o, &p);
    ASSERT_EQ(p.status, 0) << path;
    const std::string got = normalisedTree(p.result);
    EXPECT_TRUE(got == expected) << path << " piece " << piece << ": " << xmltest::firstDifference(got, expected);
    if (wellFormed) {
      EXPECT_EQ(p.result.wellFormed, 1) << path;
    }
  }
}

TEST(XmlCorpus, WellFormedXmlReadsAsExpatReadsIt) {
  const auto docs = files("xml", ".xml");
  ASSERT_GE(docs.size(), 8u);
  for (const fs::path& p : docs) expectSameAsExpat(p, nullptr, true);
}

TEST(XmlCorpus, WmlDecksGiveTheirTrees) {
  const auto decks = files("wml", ".wml");
  ASSERT_GE(decks.size(), 2u);
  for (const fs::path& p : decks) {
    expectSameAsExpat(p, "text/vnd.wap.wml", true);
    xmltest::Options o;
    o.contentType = "text/vnd.wap.wml";
    xmltest::Parsed deck;
    xmltest::parse(readFile(p), 0, o, &deck);
    EXPECT_EQ(deck.result.kind, kXmlKindWml1) << p;
    EXPECT_FLOAT_EQ(deck.result.dtdVersion, 1.1f) << p;
    EXPECT_STREQ(deck.result.dtdSystemId, "http://www.wapforum.org/DTD/wml_1.1.xml") << p;
  }
}

}  // namespace
