// Every entry of every token table against the independent decoder
// wbxml2xml. tokens.txt (made by tests/fixtures/wbxml/make_tokens.py) holds
// what wbxml2xml made of a one-token document for every token of every
// table; this test decodes the same documents and compares, in both
// directions: each of our entries must match the peer's, and each token the
// peer knows must be ours too, except where the tables here deliberately say
// otherwise (kDifferences, each with the reason).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "test_wbxml_support.h"

using namespace wbxmltest;

namespace {

// One probed table: kinds, carrier tag and carrier start, as in make_tokens.py.
struct Probe {
  uint32_t id;
  uint8_t page;
  const char* kinds;
  uint8_t tag;
  uint8_t start;
};

const Probe kProbes[] = {
    {10, 0, "tag start value", 0x27, 0x4A},
    {12, 1, "tag start", 0x27, 0},
    {5, 0, "tag start value", 0x06, 0x0B},
    {6, 0, "tag start value", 0x05, 0x08},
    {7, 0, "tag start value", 0x06, 0x05},
    {11, 0, "tag start value", 0x06, 0x06},
    {11, 1, "tag start value", 0x06, 0x06},
    {1, 0, "tag start", 0x06, 0},
    {4049, 0, "tag", 0, 0}, {4049, 1, "tag", 0, 0},
    {4051, 0, "tag", 0, 0}, {4051, 1, "tag", 0, 0},
    {4609, 0, "tag", 0, 0}, {4609, 1, "tag", 0, 0},
    {4050, 0, "tag", 0, 0}, {4052, 0, "tag", 0, 0}, {4611, 0, "tag", 0, 0},
};

struct Difference {
  const char* kind;
  uint32_t id;
  uint8_t page;
  uint8_t token;
  const char* ours;  // null: no entry
  const char* peer;
};

// Where the tables here and wbxml2xml part. The tables follow the token
// lists this system was written against; the peer follows other editions:
// - WTA-WML page 1 11, 20, 60, 68: the peer moves the trailing "/" of four
//   event prefixes;
// - provisioning page 0: the peer spells TETRA as TRETRA and knows four
//   later values (B9, BA, E0, E1); page 1: 80-83 are kept as values (the
//   peer reads them as the global extension tokens and writes the values at
//   90-93, which the tables here hold as well), CA-CF are values of page 1
//   here only, and the page-1 tag table repeats page 0;
// - settings: three names differ (1B, 48, 7E);
// - SyncML 1.0 and 1.1 and DevInf 1.0 and 1.1 share the table of the latest
//   edition here, so the tokens added later have entries; token 30 of
//   SyncML is stored as its full text; DevInf spells Xnam and Xval so and
//   its 1.2 edition (registered 4611) shifts the tokens from 1C on.
const Difference kDifferences[] = {
    {"start", 12, 1, 0x11, "type=wtaev-cc/", "type=wtaev-cc"},
    {"start", 12, 1, 0x20, "type=wtaev-nt", "type=wtaev-nt/"},
    {"start", 12, 1, 0x60, "type=wtaev-pdc/", "type=wtaev-pdc"},
    {"start", 12, 1, 0x68, "type=wtaev-ansi136/", "type=wtaev-ansi136"},
    {"tag", 11, 1, 0x05, "wap-provisioningdoc", nullptr},
    {"value", 11, 0, 0xB5, "TETRA-SDS", "TRETRA-SDS"},
    {"value", 11, 0, 0xB6, "TETRA-PACKET", "TRETRA-PACKET"},
    {"value", 11, 0, 0xB9, nullptr, "CDMA2000-1X-SIMPLE-IP"},
    {"value", 11, 0, 0xBA, nullptr, "CDMA2000-1X-MOBILE-IP"},
    {"value", 11, 0, 0xE0, nullptr, "AAA"},
    {"value", 11, 0, 0xE1, nullptr, "HA"},
    {"value", 11, 1, 0x80, ",", nullptr},
    {"value", 11, 1, 0x81, "HTTP-", nullptr},
    {"value", 11, 1, 0x82, "BASIC", nullptr},
    {"value", 11, 1, 0x83, "DIGEST", nullptr},
    {"value", 11, 1, 0xCA, "CL-WSP", nullptr},
    {"value", 11, 1, 0xCB, "CO-WSP", nullptr},
    {"value", 11, 1, 0xCC, "CL-SEC-WSP", nullptr},
    {"value", 11, 1, 0xCD, "CO-SEC-WSP", nullptr},
    {"value", 11, 1, 0xCE, "CL-SEC-WTA", nullptr},
    {"value", 11, 1, 0xCF, "CO-SEC-WTA", nullptr},
    {"start", 1, 0, 0x1B, "name=USSD_SERVICECODE", "NAME=USSD_SERVICE_CODE"},
    {"start", 1, 0, 0x48, "value=IS-136/USSD", "VALUE=IS-136/CSD"},
    {"start", 1, 0, 0x7E, "type=ISP_NAME", "NAME=ISP_NAME"},
    {"tag", 4049, 0, 0x30, "Reserved for future use.", "Reserved"},
    {"tag", 4049, 0, 0x35, "Field", nullptr},
    {"tag", 4049, 0, 0x36, "Filter", nullptr},
    {"tag", 4049, 0, 0x37, "Record", nullptr},
    {"tag", 4049, 0, 0x38, "FilterType", nullptr},
    {"tag", 4049, 0, 0x3A, "TargetParent", nullptr},
    {"tag", 4049, 0, 0x3B, "Move", nullptr},
    {"tag", 4049, 0, 0x3C, "Correlator", nullptr},
    {"tag", 4049, 1, 0x16, "FieldLevel", nullptr},
    {"tag", 4051, 0, 0x30, "Reserved for future use.", "Reserved"},
    {"tag", 4051, 0, 0x35, "Field", nullptr},
    {"tag", 4051, 0, 0x36, "Filter", nullptr},
    {"tag", 4051, 0, 0x37, "Record", nullptr},
    {"tag", 4051, 0, 0x38, "FilterType", nullptr},
    {"tag", 4051, 0, 0x3A, "TargetParent", nullptr},
    {"tag", 4051, 0, 0x3B, "Move", nullptr},
    {"tag", 4051, 0, 0x3C, "Correlator", nullptr},
    {"tag", 4051, 1, 0x16, "FieldLevel", nullptr},
    {"tag", 4609, 0, 0x30, "Reserved for future use.", "Reserved"},
    {"tag", 4050, 0, 0x26, "Xnam", "XNam"},
    {"tag", 4050, 0, 0x27, "Xval", "XVal"},
    {"tag", 4050, 0, 0x2B, "Property", nullptr},
    {"tag", 4050, 0, 0x2C, "PropParam", nullptr},
    {"tag", 4050, 0, 0x2D, "MaxOccur", nullptr},
    {"tag", 4050, 0, 0x2E, "NoTruncate", nullptr},
    {"tag", 4050, 0, 0x2F, "Filter-Rx", nullptr},
    {"tag", 4050, 0, 0x30, "FilterCap", nullptr},
    {"tag", 4050, 0, 0x31, "FilterKeyword", nullptr},
    {"tag", 4050, 0, 0x32, "FieldLevel", nullptr},
    {"tag", 4050, 0, 0x33, "SupportHierarchicalSync", nullptr},
    {"tag", 4052, 0, 0x26, "Xnam", "XNam"},
    {"tag", 4052, 0, 0x27, "Xval", "XVal"},
    {"tag", 4052, 0, 0x2B, "Property", nullptr},
    {"tag", 4052, 0, 0x2C, "PropParam", nullptr},
    {"tag", 4052, 0, 0x2D, "MaxOccur", nullptr},
    {"tag", 4052, 0, 0x2E, "NoTruncate", nullptr},
    {"tag", 4052, 0, 0x2F, "Filter-Rx", nullptr},
    {"tag", 4052, 0, 0x30, "FilterCap", nullptr},
    {"tag", 4052, 0, 0x31, "FilterKeyword", nullptr},
    {"tag", 4052, 0, 0x32, "FieldLevel", nullptr},
    {"tag", 4052, 0, 0x33, "SupportHierarchicalSync", nullptr},
    {"tag", 4611, 0, 0x1C, "Size", "MaxSize"},
    {"tag", 4611, 0, 0x26, "Xnam", "XNam"},
    {"tag", 4611, 0, 0x27, "Xval", "XVal"},
    {"tag", 4611, 0, 0x2F, "Filter-Rx", nullptr},
    {"tag", 4611, 0, 0x30, "FilterCap", "Filter-Rx"},
    {"tag", 4611, 0, 0x31, "FilterKeyword", "FilterCap"},
    {"tag", 4611, 0, 0x32, "FieldLevel", "FilterKeyword"},
    {"tag", 4611, 0, 0x33, "SupportHierarchicalSync", "FieldLevel"},
    {"tag", 4611, 0, 0x34, nullptr, "SupportHierarchicalSync"},
};

std::string mb(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  for (v >>= 7; v; v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

std::string probeDocument(const Probe& p, const std::string& kind, uint8_t token) {
  std::string doc = "\x03" + mb(p.id) + std::string("\x6a\x00", 2);
  std::string sw = p.page ? std::string{'\0', static_cast<char>(p.page)} : "";
  auto b = [](int v) { return std::string(1, static_cast<char>(v)); };
  if (kind == "tag") return doc + sw + b(token);
  if (kind == "start") return doc + b(p.tag | 0x80) + sw + b(token) + b(0x01);
  return doc + b(p.tag | 0x80) + b(p.start) + sw + b(token) + b(0x01);
}

// What our decoder makes of a probe, in the form of tokens.txt; null when it
// refuses it or finds no entry.
bool ours(const Probe& p, const std::string& kind, uint8_t token, std::string* out) {
  Decoded d;
  decode(probeDocument(p, kind, token), &d);
  if (d.status != 0 || !d.result.root) return false;
  const XMLNode* n = d.result.root;
  if (kind == "tag") {
    *out = n->name;
    return true;
  }
  if (!n->attributes) return false;
  if (kind == "start") {
    *out = std::string(n->attributes->name) + "=" + xmltest::utf8(n->attributes->value);
    return true;
  }
  *out = xmltest::utf8(n->attributes->value);
  return !out->empty();
}

using Key = std::tuple<std::string, uint32_t, int, int>;

std::map<Key, std::string> peerAnswers() {
  std::map<Key, std::string> peer;
  std::istringstream in(fixture("tokens.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string kind, id, page, token, text;
    std::getline(f, kind, '\t');
    std::getline(f, id, '\t');
    std::getline(f, page, '\t');
    std::getline(f, token, '\t');
    std::getline(f, text);
    peer[{kind, static_cast<uint32_t>(std::stoul(id)), std::stoi(page), std::stoi(token, nullptr, 16)}] = text;
  }
  return peer;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

TEST(WbxmlTables, EveryEntryMatchesTheIndependentDecoder) {
  const auto peer = peerAnswers();
  ASSERT_FALSE(peer.empty());
  for (const Probe& p : kProbes) {
    std::istringstream kinds(p.kinds);
    std::string kind;
    while (kinds >> kind) {
      const int from = kind == "value" ? 0x80 : 0x05;
      const int to = kind == "tag" ? 0x3F : kind == "start" ? 0x7F : 0xFF;
      for (int token = from; token <= to; ++token) {
        if ((token & 0x3F) <= 4 && token != 0x05 && !(kind == "value" && p.page == 1 && token < 0x84)) continue;
        if (token == 0x43 || token == 0xC3) continue;  // PI and OPAQUE, global
        SCOPED_TRACE(kind + " " + std::to_string(p.id) + "/" + std::to_string(p.page) + " token " + std::to_string(token));
        std::string got;
        const bool have = ours(p, kind, static_cast<uint8_t>(token), &got);
        auto it = peer.find({kind, p.id, p.page, token});
        const char* peerText = it == peer.end() ? nullptr : it->second.c_str();
        const Difference* diff = nullptr;
        for (const Difference& x : kDifferences)
          if (kind == x.kind && p.id == x.id && p.page == x.page && token == x.token) diff = &x;
        if (diff) {
          EXPECT_EQ(peerText ? std::string(peerText) : "-", diff->peer ? diff->peer : "-") << "the peer changed";
          EXPECT_EQ(have ? got : "-", diff->ours ? diff->ours : "-");
          continue;
        }
        // Service Indication, Service Loading and Cache Operation share WML's
        // value table, of which they define only the first four rows.
        if (kind == "value" && (p.id == 5 || p.id == 6 || p.id == 7) && token > 0x88) {
          std::string wml;
          const bool inWml = ours(kProbes[0], "value", static_cast<uint8_t>(token), &wml);
          EXPECT_EQ(have ? got : "-", inWml ? wml : "-");
          EXPECT_EQ(peerText, nullptr);
          continue;
        }
        if (!peerText) {
          EXPECT_FALSE(have) << got;
          continue;
        }
        ASSERT_TRUE(have) << "peer: " << peerText;
        // The settings format names its elements and attributes in capitals
        // in the peer; the tables here write them in lower case.
        if (p.id == 1) EXPECT_TRUE(sameIgnoringCase(got, peerText)) << got << " / " << peerText;
        else EXPECT_EQ(got, peerText);
      }
    }
  }
}

// Lookups that the one-token documents above do not reach: the choice of
// table by page and identifier, and the settings value table, which the
// decoder never consults (its codes are those of attribute starts).
TEST(WbxmlTables, TableChoice) {
  struct Row {
    const char* what;
    const char* got;
    const char* expected;
  };
  const Row rows[] = {
      {"WML 1.1 page 1 takes WTA-WML", zdi_WBXMLTagName(kWbxmlIdWml11, 1, 0x3F), "wta-wml"},
      {"WML 1.1 page 2 stays WML", zdi_WBXMLTagName(kWbxmlIdWml11, 2, 0x27), "card"},
      {"WML 1.0 uses the WML 1.3 page", zdi_WBXMLTagName(kWbxmlIdWml10, 0, 0x3F), "wml"},
      {"WTA-WML page 0 is WML", zdi_WBXMLAttrStart(kWbxmlIdWtaWml12, 0, 0x11), "emptyok=\"true\""},
      {"SI page 1 takes WTA-WML", zdi_WBXMLAttrStart(kWbxmlIdSi, 1, 0x05), "href=\"wtai://"},
      {"provisioning page 2 has no starts", zdi_WBXMLAttrStart(kWbxmlIdProv, 2, 0x05), nullptr},
      {"provisioning page 2 tags", zdi_WBXMLTagName(kWbxmlIdProv, 2, 0x07), "parm"},
      {"SyncML page 2 has no tags", zdi_WBXMLTagName(kWbxmlIdSyncml11, 2, 0x05), nullptr},
      {"DevInf on page 3", zdi_WBXMLTagName(kWbxmlIdDevinf12, 3, 0x0A), "DevInf"},
      {"SyncML has no attributes", zdi_WBXMLAttrStart(kWbxmlIdSyncml12, 0, 0x05), nullptr},
      {"unknown identifier", zdi_WBXMLTagName(kWbxmlIdNone, 0, 0x05), nullptr},
      {"WTA 1.0 page 0 has no tags", zdi_WBXMLTagName(kWbxmlIdWta10, 0, 0x27), nullptr},
      {"settings value 45", zdi_WBXMLAttrValue(kWbxmlIdSettings, 0, 0x45), "GSM/CSD"},
      {"settings value 78", zdi_WBXMLAttrValue(kWbxmlIdSettings, 0, 0x78), "MS_CHAP"},
      {"settings value gap 4A", zdi_WBXMLAttrValue(kWbxmlIdSettings, 0, 0x4A), nullptr},
      {"token past a table", zdi_WBXMLTagName(kWbxmlIdSi, 0, 0x09), nullptr},
  };
  for (const Row& r : rows) EXPECT_STREQ(r.got, r.expected) << r.what;
  // Every settings value repeats the value of the start with its code.
  for (int token = 0x45; token <= 0x78; ++token) {
    const char* value = zdi_WBXMLAttrValue(kWbxmlIdSettings, 0, static_cast<uint8_t>(token));
    if (!value) continue;
    const char* start = zdi_WBXMLAttrStart(kWbxmlIdSettings, 0, static_cast<uint8_t>(token));
    ASSERT_NE(start, nullptr) << token;
    EXPECT_EQ(std::string(start), std::string("value=\"") + value + "\"") << token;
  }
}

TEST(WbxmlTables, PublicIdStrings) {
  struct Row {
    const char* text;
    WBXMLPublicId id;
  };
  const Row rows[] = {
      {"-//SYNCML//DTD SyncML 1.0//EN", kWbxmlIdSyncml10}, {"-//syncml//dtd syncml 1.1//en", kWbxmlIdSyncml11},
      {"-//SYNCML//DTD SyncML 1.2//EN", kWbxmlIdSyncml12}, {"-//SYNCML//DTD DevInf 1.0//EN", kWbxmlIdDevinf10},
      {"-//SYNCML//DTD DevInf 1.1//EN", kWbxmlIdDevinf11}, {"-//SYNCML//DTD DevInf 1.2//EN", kWbxmlIdDevinf12},
      {"-//SYNCML//DTD SyncML 1.1//EN ", kWbxmlIdNone},    {"-//SYNCML//DTD SyncML 1.1//E", kWbxmlIdNone},
      {"-//WAPFORUM//DTD WML 1.3//EN", kWbxmlIdNone},      {"", kWbxmlIdNone},
  };
  for (const Row& r : rows)
    EXPECT_EQ(zdi_WBXMLPublicIdFromString(reinterpret_cast<const uint8_t*>(r.text), std::strlen(r.text)), r.id) << r.text;
}

}  // namespace
