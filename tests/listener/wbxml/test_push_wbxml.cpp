// The push listener's WBXML decoder: documents from real encoders against the
// trees of their sources, golden bytes for each token and each error code,
// and every prefix of every fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/push_tree_dump.h"
#include "push_wbxml.h"
#include "push_xml.h"

namespace {

std::string decode(const std::vector<uint8_t>& doc, int32_t* status, PushXMLResult* header = nullptr) {
  PushXMLResult r;
  std::memset(&r, 0x5A, sizeof r);
  *status = zdi_PushWBXMLDecode(doc.data(), doc.size(), &r);
  if (*status != kPushOk) {
    EXPECT_EQ(r.root, nullptr);
    EXPECT_EQ(r.pools, nullptr);
    return "";
  }
  EXPECT_NE(r.root, nullptr);
  std::string dump = pushDump(r);
  if (header != nullptr) *header = r;
  zdi_PushXMLFree(&r);
  return dump;
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// Appends the text with its terminating 0 byte.
void str(std::vector<uint8_t>& v, const char* s) {
  v.insert(v.end(), s, s + std::strlen(s) + 1);
}

// The Part's shape of a tree without its numbers: elements by their index
// among elements, texts trimmed (encoders trim, the markup parser keeps one
// space), empty texts left out.
std::string shape(const PushXMLResult& r) {
  std::string out;
  std::vector<const PushXMLNode*> elements;
  auto indexOf = [&](const PushXMLNode* n) {
    for (size_t i = 0; i < elements.size(); ++i)
      if (elements[i] == n) return std::to_string(i);
    return std::string("-");
  };
  for (const PushXMLNode* n = r.root; n != nullptr; n = n->next) {
    if (std::string(n->name) == kPushTextNodeName) {
      std::string t = pushShow(n->attributes->value);
      size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
      if (b == std::string::npos) continue;
      out += "\"" + t.substr(b, e - b + 1) + "\"^" + indexOf(n->parent) + "\n";
      continue;
    }
    out += n->name + std::string("^") + indexOf(n->parent);
    for (const PushXMLAttr* a = n->attributes; a != nullptr; a = a->next)
      out += std::string(" ") + a->name + "=" + pushShow(a->value);
    out += "\n";
    elements.push_back(n);
  }
  return out;
}

std::string shapeOf(const std::vector<uint8_t>& doc, bool compiled) {
  PushXMLResult r{};
  int32_t status = compiled ? zdi_PushWBXMLDecode(doc.data(), doc.size(), &r)
                            : zdi_PushXMLParse(doc.data(), doc.size(), &r);
  EXPECT_EQ(status, kPushOk);
  std::string s = status == kPushOk ? shape(r) : "";
  zdi_PushXMLFree(&r);
  return s;
}

TEST(ListenerPushWBXML, FixturesDecodeToTheirSourcesTrees) {
  const struct {
    const char* compiled;
    const char* source;
  } pairs[] = {
      {"wbxml/si.k.wbxml", "text/si.txt"},
      {"wbxml/si-delete.k.wbxml", "text/si-delete.txt"},
      {"wbxml/si-created.k.wbxml", "text/si-created.txt"},
      {"wbxml/sl.k.wbxml", "text/sl.txt"},
      {"wbxml/sl-cache.k.wbxml", "text/sl-cache.txt"},
      {"wbxml/sl-empty.k.wbxml", "text/sl-empty.txt"},
      {"wbxml/si.x.wbxml", "text/si.txt"},
      {"wbxml/si-delete.x.wbxml", "text/si-delete.txt"},
      {"wbxml/si-created.x.wbxml", "text/si-created.txt"},
      {"wbxml/sl.x.wbxml", "text/sl.txt"},
      {"wbxml/sl-cache.x.wbxml", "text/sl-cache.txt"},
      {"wbxml/sl-empty.x.wbxml", "text/sl-empty.txt"},
      {"wbxml/si-info.x.wbxml", "text/si-info.xml"},
      {"wbxml/sl-load.x.wbxml", "text/sl-load.xml"},
      {"wbxml/co.x.wbxml", "text/co.xml"},
      {"wbxml/deck.x.wbxml", "text/deck.wml"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.compiled);
    std::vector<uint8_t> compiled = pushReadFixture(p.compiled);
    std::vector<uint8_t> source = pushReadFixture(p.source);
    ASSERT_FALSE(compiled.empty());
    ASSERT_FALSE(source.empty());
    std::string want = shapeOf(source, false);
    std::string got = shapeOf(compiled, true);
    // Encoders write dates without their trailing zero bytes: the text form
    // keeps the whole date, the compiled one a prefix of it.
    for (size_t at; (at = want.find("T00:00:00Z")) != std::string::npos;) want.replace(at, 10, "T");
    EXPECT_EQ(got, want);
  }
}

TEST(ListenerPushWBXML, HeaderAndNumbering) {
  PushXMLResult h{};
  int32_t status = 0;
  std::string tree = decode(pushReadFixture("wbxml/si.k.wbxml"), &status, &h);
  EXPECT_EQ(status, kPushOk);
  EXPECT_EQ(h.wbxmlVersion, 2u);
  EXPECT_EQ(h.wbxmlPublicId, kPushDocSi);
  EXPECT_EQ(h.wbxmlCharset, kPushWBXMLCharsetUtf8);
  // Elements are numbered by the elements opened before them; texts keep 0.
  EXPECT_EQ(tree,
            "0:si^-\n"
            "1:indication^0{href=http://www.gni.ch,si-id=1@gni.ch,action=signal-high,"
            "created=1999-06-25T15:23:15Z,si-expires=2005-06-30T}\n"
            "0:\"You have 4 new emails\"^1\n");
}

struct GoldenCase {
  const char* what;
  std::vector<uint8_t> doc;
  int32_t status;
  const char* tree;
};

std::vector<uint8_t> si12(std::initializer_list<int> body) {
  std::vector<uint8_t> v = bytes({0x02, 0x05, 0x6A, 0x00});
  for (int b : body) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(ListenerPushWBXML, GoldenDocuments) {
  std::vector<GoldenCase> cases;
  {
    // SI 1.2: si with content, indication with attributes and content.
    std::vector<uint8_t> d = si12({0x45, 0xC6, 0x0B, 0x03});
    str(d, "http://a.test/");
    d.insert(d.end(), {0x11, 0x03});
    str(d, "id1");
    d.insert(d.end(), {0x08, 0x01, 0x03});
    str(d, "Hello");
    d.insert(d.end(), {0x01, 0x01, 0x01});
    cases.push_back({"the SI example", d, kPushOk,
                     "0:si^-\n1:indication^0{href=http://a.test/,si-id=id1,action=signal-high}\n0:\"Hello\"^1\n"});
  }
  std::vector<uint8_t> sl = bytes({0x02, 0x06, 0x6A, 0x00, 0x85, 0x09, 0x03});
  str(sl, "a.test/$x");
  sl.push_back(0x01);
  cases.push_back({"the SL example, '$' once", sl, kPushOk, "0:sl^-{href=http://a.test/$x}\n"});
  std::vector<uint8_t> slMore = sl;
  slMore.push_back(0x01);
  cases.push_back({"an end after the SL", slMore, kPushWBXMLNoElement, ""});
  std::vector<uint8_t> slSecond = sl;
  slSecond.insert(slSecond.end(), {0x05});
  cases.push_back({"a second root", slSecond, kPushWBXMLNoElement, ""});

  cases.push_back({"value token 0x89", si12({0x45, 0x86, 0x0B, 0x89, 0x03, 'x', 0x00, 0x01, 0x01}), kPushOk,
                   "0:si^-\n1:indication^0{href=acceptx}\n"});
  cases.push_back({"prefix, value token, inline",
                   si12({0x45, 0x86, 0x0D, 0x03, 'a', 0x00, 0x85, 0x03, 'n', 0x00, 0x01, 0x01}), kPushOk,
                   "0:si^-\n1:indication^0{href=http://www.a.com/n}\n"});
  cases.push_back({"opaque date of seven bytes",
                   si12({0x45, 0x86, 0x0A, 0xC3, 0x07, 0x20, 0x07, 0x02, 0x13, 0x10, 0x19, 0x51, 0x01, 0x01}), kPushOk,
                   "0:si^-\n1:indication^0{created=2007-02-13T10:19:51Z}\n"});
  cases.push_back({"opaque dates short and long",
                   si12({0x45, 0x86, 0x0A, 0xC3, 0x02, 0x20, 0x07, 0x10, 0xC3, 0x09, 0x20, 0x07, 0x02, 0x13, 0x10,
                         0x19, 0x51, 0x0A, 0xBC, 0x01, 0x01}),
                   kPushOk, "0:si^-\n1:indication^0{created=2007-,si-expires=2007-02-13T10:19:51Z0AZBCZ}\n"});
  cases.push_back({"cut inside the root", si12({0x45, 0xC6, 0x0B, 0x03, 'a', 0x00, 0x01, 0x03, 'h', 'i', 0x00}),
                   kPushOk, "0:si^-\n1:indication^0{href=a}\n0:\"hi\"^1\n"});
  cases.push_back({"class from its token", si12({0x45, 0x86, 0x12, 0x03, 'c', 0x00, 0x01, 0x01}), kPushOk,
                   "0:si^-\n1:indication^0{class=c}\n"});
  cases.push_back({"entities, astral and none", si12({0x45, 0x02, 0x87, 0xEC, 0x00, 0x02, 0x00, 0x02, 0x84, 0x00,
                                                      0x02, 0xC4, 0x80, 0x00, 0x02, 0x83, 0xB0, 0x00, 0x01}),
                   kPushOk, "0:si^-\n0:\"\\u{D83D}\\u{DE00}\\u{FFFD}\\u{0200}\\u{FFFD}\\u{FFFD}\"^0\n"});
  cases.push_back({"utf-8 inline strings", si12({0x45, 0x03, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0x41, 0xE2,
                                                 0x82, 0x00, 0x01}),
                   kPushOk, "0:si^-\n0:\"\\u{00E9}\\u{D83D}\\u{DE00}\\u{00C3}A\\u{00E2}\\u{0082}\"^0\n"});
  cases.push_back({"latin-1 inline strings",
                   bytes({0x02, 0x05, 0x04, 0x00, 0x45, 0x03, 0xC3, 0xA9, 0x00, 0x01}), kPushOk,
                   "0:si^-\n0:\"\\u{00C3}\\u{00A9}\"^0\n"});
  cases.push_back({"processing instruction skipped", si12({0x43, 0x05, 0x03, 'x', 0x00, 0x01, 0x45, 0x01}), kPushOk,
                   "0:si^-\n"});
  cases.push_back({"switch page in the body", si12({0x00, 0x00, 0x45, 0x01}), kPushOk, "0:si^-\n"});
  {
    // A string table: literal tag and attribute, table strings, variables.
    std::vector<uint8_t> d = bytes({0x03, 0x01, 0x6A, 0x0C});
    const char table[] = "root\0nm\0val\0";
    d.insert(d.end(), table, table + 12);
    d.insert(d.end(), {0xC4, 0x00, 0x04, 0x05, 0x83, 0x08, 0x80, 0x05, 0x01, 0x83, 0x08, 0x40});
    str(d, "v");
    d.insert(d.end(), {0x42});
    str(d, "w");
    d.insert(d.end(), {0x81, 0x00, 0x01});
    cases.push_back({"string table", d, kPushOk,
                     "0:root^-{nm=val$(nm:e)}\n0:\"val$(v:e)$(w:n)$(root:u)\"^0\n"});
  }
  {
    std::vector<uint8_t> d = bytes({0x01, 0x00, 0x00, 0x6A, 0x04});
    const char table[] = "-//X";
    d.insert(d.end(), table, table + 4);
    d.insert(d.end(), {0x7F, 0xE0, 0x36, 0x03, 'T', 0x00, 0x01, 0x01, 0x01});
    cases.push_back({"public identifier in the string table: WML", d, kPushOk, "0:wml^-\n1:p^0{title=T}\n"});
  }
  cases.push_back({"WTA-WML tables on page 1", bytes({0x01, 0x0C, 0x6A, 0x00, 0x00, 0x01, 0xBF, 0x05, 0x03, 'x',
                                                      0x00, 0x01}),
                   kPushOk, "0:wta-wml^-{href=wtai://x}\n"});
  cases.push_back({"provisioning page 1 value", bytes({0x01, 0x0B, 0x6A, 0x00, 0xC5, 0x00, 0x01, 0x06, 0x80, 0x01,
                                                       0x01}),
                   kPushOk, "0:wap-provisioningdoc^-{value=,}\n"});

  // Errors.
  cases.push_back({"header cut", bytes({0x02, 0x05}), kPushWBXMLTruncated, ""});
  cases.push_back({"no body", si12({}), kPushWBXMLTruncated, ""});
  cases.push_back({"integer of six bytes", bytes({0x02, 0x85, 0x80, 0x80, 0x80, 0x80, 0x05, 0x6A, 0x00, 0x45}),
                   kPushWBXMLTruncated, ""});
  cases.push_back({"integer above 32 bits", bytes({0x02, 0x90, 0x80, 0x80, 0x80, 0x00, 0x6A, 0x00, 0x45}),
                   kPushWBXMLTruncated, ""});
  cases.push_back({"largest integer", bytes({0x02, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x6A, 0x00, 0x44, 0x00}),
                   kPushWBXMLBadStringTable, ""});
  cases.push_back({"string table past the end", bytes({0x02, 0x05, 0x6A, 0x05, 'a', 0x00}), kPushWBXMLTruncated, ""});
  cases.push_back({"inline string without its 0", si12({0x45, 0x03, 'a'}), kPushWBXMLTruncated, ""});
  cases.push_back({"processing instruction without end", si12({0x45, 0x43, 0x05}), kPushWBXMLTruncated, ""});
  cases.push_back({"cut in the attributes", si12({0x45, 0x86, 0x0B}), kPushWBXMLTruncated, ""});
  cases.push_back({"opaque past the end", si12({0x45, 0xC3, 0x05, 0x20}), kPushWBXMLTruncated, ""});
  cases.push_back({"end first", si12({0x01}), kPushWBXMLNoElement, ""});
  cases.push_back({"text before the root", si12({0x03, 'x', 0x00, 0x45, 0x01}), kPushWBXMLNoElement, ""});
  cases.push_back({"unknown attribute start", si12({0x45, 0x86, 0x13, 0x01, 0x01}), kPushWBXMLUnknownAttribute, ""});
  cases.push_back({"empty value token", si12({0x45, 0x86, 0x0B, 0x92, 0x01, 0x01}), kPushWBXMLUnknownAttribute, ""});
  cases.push_back({"attribute token on page 2", si12({0x45, 0x86, 0x00, 0x02, 0x0B, 0x01, 0x01}),
                   kPushWBXMLUnknownAttribute, ""});
  cases.push_back({"table offset outside", bytes({0x02, 0x05, 0x6A, 0x02, 'a', 0x00, 0x45, 0x83, 0x02, 0x01}),
                   kPushWBXMLBadStringTable, ""});
  cases.push_back({"table string without its 0", bytes({0x02, 0x05, 0x6A, 0x02, 'a', 'b', 0x45, 0x83, 0x00, 0x01}),
                   kPushWBXMLBadStringTable, ""});
  cases.push_back({"unknown tag", si12({0x45, 0x09, 0x01}), kPushWBXMLUnknownTag, ""});
  cases.push_back({"public identifier 3", bytes({0x02, 0x03, 0x6A, 0x00, 0x45, 0x01}), kPushWBXMLUnknownTag, ""});
  cases.push_back({"literal name above 8 bits",
                   bytes({0x02, 0x05, 0x6A, 0x03, 0xC5, 0x82, 0x00, 0x44, 0x00, 0x01}), kPushBadCharacter, ""});
  cases.push_back({"empty document", {}, kPushBadArgument, ""});

  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t status = 0;
    std::string tree;
    if (c.doc.empty()) {
      PushXMLResult r{};
      const uint8_t b = 0;
      status = zdi_PushWBXMLDecode(&b, 0, &r);
    } else {
      tree = decode(c.doc, &status);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(tree, c.tree);
  }
}

// String-table references can repeat one long string: the decoded text stops
// at its budget, and the document is refused as bad input, not as a heap that
// is short for now (which a later read may get past).
TEST(ListenerPushWBXML, TextBudget) {
  std::vector<uint8_t> d = bytes({0x02, 0x05, 0x6A, 0x87, 0x69});  // a table of 1001 bytes
  d.insert(d.end(), 1000, 'a');
  d.push_back(0x00);
  d.push_back(0x45);
  for (int i = 0; i < 600; ++i) d.insert(d.end(), {0x83, 0x00});
  d.push_back(0x01);
  int32_t status = 0;
  decode(d, &status);
  EXPECT_EQ(status, kPushBadArgument);
  d.resize(5 + 1001 + 1 + 2 * 400);
  d.push_back(0x01);
  decode(d, &status);
  EXPECT_EQ(status, kPushOk);
}

// Every non-empty prefix of every fixture: 0 with a root, or "data ended".
TEST(ListenerPushWBXML, EveryPrefix) {
  for (const char* name : {"wbxml/si.k.wbxml", "wbxml/si-delete.k.wbxml", "wbxml/si-created.k.wbxml",
                           "wbxml/sl.k.wbxml", "wbxml/sl-cache.k.wbxml", "wbxml/sl-empty.k.wbxml",
                           "wbxml/si-info.x.wbxml", "wbxml/sl-load.x.wbxml", "wbxml/co.x.wbxml",
                           "wbxml/deck.x.wbxml"}) {
    std::vector<uint8_t> doc = pushReadFixture(name);
    ASSERT_FALSE(doc.empty()) << name;
    for (size_t cut = 1; cut <= doc.size(); ++cut) {
      std::vector<uint8_t> part(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(cut));
      int32_t status = 0;
      decode(part, &status);
      EXPECT_TRUE(status == kPushOk || status == kPushWBXMLTruncated) << name << " cut at " << cut << ": " << status;
    }
  }
}

TEST(ListenerPushWBXML, TablesInTheirDocumentedPlaces) {
  EXPECT_STREQ(zdi_PushWBXMLTag(kPushDocWml13, 0, 0x1B), "pre");
  EXPECT_STREQ(zdi_PushWBXMLTag(kPushDocWml11, 0, 0x3F), "wml");
  EXPECT_EQ(zdi_PushWBXMLTag(kPushDocWml13, 0, 0x3A), nullptr);
  EXPECT_STREQ(zdi_PushWBXMLTag(kPushDocSettings, 0, 0x07), "parm");
  EXPECT_STREQ(zdi_PushWBXMLTag(kPushDocChannel12, 0, 0x08), "resource");
  EXPECT_STREQ(zdi_PushWBXMLTag(kPushDocSi, 1, 0x3F), "wta-wml");
  EXPECT_STREQ(zdi_PushWBXMLTag(kPushDocProvisioning, 1, 0x06), "characteristic");
  EXPECT_STREQ(zdi_PushWBXMLAttrStart(kPushDocSl, 0, 0x0C), "href=\"https://www.");
  EXPECT_STREQ(zdi_PushWBXMLAttrStart(kPushDocCo, 0, 0x09), "uri=\"https://www.");
  EXPECT_STREQ(zdi_PushWBXMLAttrStart(kPushDocWml13, 0, 0x61), "enctype=\"multipart/form-data\"");
  EXPECT_EQ(zdi_PushWBXMLAttrStart(kPushDocWml13, 0, 0x62), nullptr);
  EXPECT_STREQ(zdi_PushWBXMLAttrStart(kPushDocWtaWml, 0, 0x4A), "href");
  EXPECT_STREQ(zdi_PushWBXMLAttrValue(kPushDocSl, 0, 0xA1), "www.");
  EXPECT_STREQ(zdi_PushWBXMLAttrValue(kPushDocProvisioning, 0, 0xD3), "OTA-HTTP-TLS-PO");
  EXPECT_EQ(zdi_PushWBXMLAttrValue(kPushDocCo, 0, 0x9C), nullptr);
}

}  // namespace
