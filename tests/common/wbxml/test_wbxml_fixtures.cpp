// Documents made by real encoders (xml2wbxml of libwbxml2, kannel's WML,
// SI, SL and provisioning compilers; see tests/fixtures/wbxml/make_fixtures.sh)
// decode to the tree that the markup parser builds from their sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_wbxml_support.h"

using namespace wbxmltest;

namespace {

struct Case {
  const char* encoded;
  const char* source;
};

const Case kCases[] = {
    {"deck.x.wbxml", "deck.wml"},        {"deck.xn.wbxml", "deck.wml"},
    {"deck.k.wbxml", "deck.wml"},        {"vars.k.wbxml", "vars.wml"},
    {"si.x.wbxml", "si.xml"},            {"si.xn.wbxml", "si.xml"},
    {"si.k.wbxml", "si.xml"},            {"sl.x.wbxml", "sl.xml"},
    {"sl.xn.wbxml", "sl.xml"},           {"sl.k.wbxml", "sl.xml"},
    {"co.x.wbxml", "co.xml"},            {"co.xn.wbxml", "co.xml"},
    {"prov.x.wbxml", "prov.xml"},        {"prov.xn.wbxml", "prov.xml"},
    {"prov.k.wbxml", "prov.xml"},        {"prov-apps.x.wbxml", "prov-apps.xml"},
    {"prov-apps.xn.wbxml", "prov-apps.xml"}, {"prov-apps.k.wbxml", "prov-apps.xml"},
    {"wta.x.wbxml", "wta.xml"},          {"wta.xn.wbxml", "wta.xml"},
    {"syncml.x.wbxml", "syncml.xml"},    {"syncml.xn.wbxml", "syncml.xml"},
    {"syncml.sid.wbxml", "syncml.xml"},  {"devinf.x.wbxml", "devinf.xml"},
    {"devinf.xn.wbxml", "devinf.xml"},
};

TEST(WbxmlFixtures, DecodeToTheTreeOfTheirSource) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encoded);
    std::string doc = fixture(std::string("encoded/") + c.encoded);
    ASSERT_FALSE(doc.empty());
    Decoded d;
    decode(doc, &d);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(terms(d.result.root), sourceTerms(fixture(std::string("src/") + c.source)));
    // The tree is one list in document order.
    uint32_t seq = 0;
    for (const XMLNode* n = d.result.root; n; n = n->next, ++seq) {
      EXPECT_EQ(n->sequence, seq);
      if (n->next) {
        EXPECT_EQ(n->next->previous, n);
      }
    }
  }
}

TEST(WbxmlFixtures, RightToLeftTextSetsTheFlag) {
  for (const char* name : {"deck.x.wbxml", "deck.xn.wbxml", "deck.k.wbxml"}) {
    Decoded d;
    decode(fixture(std::string("encoded/") + name), &d);
    ASSERT_EQ(d.status, 0) << name;
    EXPECT_EQ(d.result.rightToLeft, 1) << name;
  }
  Decoded plain;
  decode(fixture("encoded/si.x.wbxml"), &plain);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.result.rightToLeft, 0);
}

// A document cut anywhere decodes, while more may follow, to a partial tree
// whose nodes are the first nodes of the whole tree; the second call ends
// it. Without more data a cut inside a token is an error, never a read
// past the piece.
TEST(WbxmlFixtures, EveryCutGivesAPrefixOfTheTree) {
  for (const char* name : {"deck.k.wbxml", "vars.k.wbxml", "si.x.wbxml", "prov.xn.wbxml", "syncml.x.wbxml"}) {
    SCOPED_TRACE(name);
    std::string doc = fixture(std::string("encoded/") + name);
    Decoded whole;
    decode(doc, &whole);
    ASSERT_EQ(whole.status, 0);
    std::vector<std::string> lines;
    for (const XMLNode* n = whole.result.root; n; n = n->next)
      lines.push_back(std::string(n->name) + "^" + std::to_string(n->parent ? n->parent->sequence : 0));
    for (size_t cut = 0; cut < doc.size(); ++cut) {
      std::string piece = doc.substr(0, cut);  // own buffer: a read past it is caught
      int32_t first = 0;
      Decoded part;
      decode(piece, &part, 1, 0, &first);
      ASSERT_TRUE(first == 0 || first == kWbxmlNeedMoreData || first == kWbxmlDataEnded) << cut << " " << first;
      if (first == kWbxmlDataEnded) {
        EXPECT_EQ(part.result.tree, nullptr);
        continue;
      }
      ASSERT_EQ(part.status, 0) << cut;
      size_t i = 0;
      for (const XMLNode* n = part.result.root; n; n = n->next, ++i) {
        ASSERT_LT(i, lines.size());
        EXPECT_EQ(std::string(n->name) + "^" + std::to_string(n->parent ? n->parent->sequence : 0), lines[i]) << cut;
      }
      Decoded ended;
      decode(piece, &ended, 0, 0, &first);
      EXPECT_NE(first, kWbxmlNeedMoreData);
    }
  }
}

}  // namespace
