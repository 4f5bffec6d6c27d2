// The WBXML decoder on documents written out byte by byte: tokens and their
// text, attributes, code pages, opaque data, character sets, the checks of
// every offset and length the document gives, and the calling protocol.
#include <gtest/gtest.h>

#include <string>

#include "test_wbxml_support.h"

using namespace wbxmltest;

namespace {

// "03 04 6A 00 'text' ..." : hexadecimal bytes, and quoted text for its bytes.
std::string bytes(const char* text) {
  std::string out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
    } else if (*p == '\'') {
      for (++p; *p && *p != '\''; ++p) out += *p;
      if (*p) ++p;
    } else {
      out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
      p += 2;
    }
  }
  return out;
}

struct Case {
  const char* what;
  const char* doc;
  int32_t status;
  const char* tree;  // terms of the tree when status is 0
};

void check(const Case& c, uint8_t more = 0) {
  SCOPED_TRACE(c.what);
  Decoded d;
  int32_t first = 0;
  decode(bytes(c.doc), &d, more, 0, &first);
  EXPECT_EQ(first, c.status);
  if (c.status == 0) {
    EXPECT_EQ(terms(d.result.root), c.tree);
  } else if (c.status != kWbxmlNeedMoreData) {
    EXPECT_EQ(d.result.root, nullptr);
    EXPECT_EQ(d.result.tree, nullptr);
  }
}

// Headers: WML 1.1 and 1.3, UTF-8, with a string table where a case needs one.
#define WML11 "03 04 6A 00 "
#define WML13 "03 0A 6A 00 "

TEST(WbxmlDecoder, TextTokens) {
  const Case cases[] = {
      {"variable, escaped", WML11 "7F 67 60 40 'foo' 00 01 01 01", 0, "wml( card( p( \"$(foo:e)\" ) ) ) "},
      {"variables unescaped and unchanged", WML11 "7F 60 41 'a' 00 42 'b' 00 01 01", 0, "wml( p( \"$(a:u)$(b:n)\" ) ) "},
      {"inline dollar doubled", WML11 "7F 60 03 'a$b' 00 01 01", 0, "wml( p( \"a$$b\" ) ) "},
      {"table string kept as it stands", "03 04 6A 03 'a$' 00 7F 60 83 00 01 01", 0, "wml( p( \"a$\" ) ) "},
      {"WML 1.3 attribute dollar doubled", WML13 "AF 4D 03 'a$b' 00 01", 0, "input[value=a$$b] "},
      {"WTA-WML dollar doubled", "03 0C 6A 00 7F 03 '$' 00 01", 0, "wml( \"$$\" ) "},
      {"SL address taken as it stands", "03 06 6A 00 85 08 03 'http://x/?a=$b' 00 01", 0,
       "sl[href=http://x/?a=$b] "},
      {"SI text and address taken as they stand", "03 05 6A 00 45 C6 0B 03 'x$' 00 01 03 'a$b' 00 01 01", 0,
       "si( indication[href=x$]( \"a$b\" ) ) "},
      {"provisioning value taken as it stands", "03 0B 6A 00 87 06 03 'p$q' 00 01", 0, "parm[value=p$q] "},
      {"table variables", "03 04 6A 04 'v' 00 'w' 00 7F 80 00 81 02 82 00 01", 0, "wml( \"$(v:e)$(w:u)$(v:n)\" ) "},
      {"pieces join into one text", WML11 "7F 03 'a' 00 02 20 03 'b' 00 01", 0, "wml( \"a b\" ) "},
      {"entity", WML11 "7F 02 81 69 01", 0, "wml( \"\xC3\xA9\" ) "},
      {"entity beyond 16 bits", WML11 "7F 02 87 EC 00 01", 0, "wml( \"\xF0\x9F\x98\x80\" ) "},
      {"entity beyond Unicode", WML11 "7F 02 C4 80 80 00 01", 0, "wml( \"\xEF\xBF\xBD\" ) "},
      {"processing instruction skipped, END bytes in its strings", WML11 "7F 43 05 03 'x' 01 'y' 00 01 03 'z' 00 01", 0, "wml( \"z\" ) "},
      {"text and opaque data keep their order", WML11 "7F 03 'a' 00 C3 02 0A 0B C3 01 0C 03 'b' 00 01", 0,
       "wml( \"a\" #opaque(0a0b) #opaque(0c) \"b\" ) "},
  };
  for (const Case& c : cases) check(c);
}

TEST(WbxmlDecoder, OpaqueContentIsANodeOfItsOwn) {
  Decoded d;
  decode(bytes(WML11 "7F C3 03 01 00 03 01"), &d);
  ASSERT_EQ(d.status, 0);
  const XMLNode* n = d.result.root->next;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, kXmlNodeOpaque);
  EXPECT_STREQ(n->name, "t_inline");
  EXPECT_EQ(n->parent, d.result.root);
  ASSERT_EQ(n->opaque->length, 3u);
  EXPECT_EQ(n->opaque->bytes[0], 1);
  EXPECT_EQ(n->opaque->bytes[1], 0);
  EXPECT_EQ(n->opaque->bytes[2], 3);
  EXPECT_EQ(n->next, nullptr);
}

TEST(WbxmlDecoder, ElementsAndAttributes) {
  const Case cases[] = {
      {"start with its whole value", WML11 "AF 11 01", 0, "input[emptyok=true] "},
      {"start with a prefix continued by values", WML11 "9C 4B 03 'www.example' 00 85 03 'x' 00 01", 0,
       "a[href=http://www.example.com/x] "},
      {"attributes keep their order, empty value", WML11 "AF 21 4D 01", 0, "input[name= value=] "},
      {"value entity and table text", "03 04 6A 02 'q' 00 AF 4D 83 00 02 21 80 00 01", 0, "input[value=q!$(q:e)] "},
      {"literal tag and attribute names", "03 04 6A 06 'ab' 00 'cd' 00 C4 00 04 03 03 'v' 00 01 01", 0, "ab[cd=v] "},
      {"WML 1.3 page 1 is WTA-WML", WML13 "00 01 3F", 0, "wta-wml "},
      {"WML 1.1 page 2 keeps WML", WML11 "00 02 27", 0, "card "},
      {"tag and attribute pages switch apart",
       "03 0C 6A 00 7F DC 00 01 06 03 '1' 00 01 03 'x' 00 01 DC 06 03 '2' 00 01 01 01", 0,
       "wml( a[href=wtai://wp/mc;1]( \"x\" ) a[href=wtai://wp/mc;2] ) "},
      {"switch inside a value", "03 0B 6A 00 87 06 03 'a' 00 00 01 80 03 'b' 00 90 01", 0, "parm[value=a,b,] "},
      {"provisioning page 1 values", "03 0B 6A 00 87 00 01 06 81 83 00 00 85 01", 0, "parm[value=HTTP-DIGESTIPV4] "},
      {"string table on page 0 of provisioning", "03 0B 6A 02 'z' 00 87 06 83 00 01", 0, "parm[value=z] "},
      {"SI dates", "03 05 6A 00 86 0A C3 07 20 03 06 15 12 30 45 10 C3 04 20 03 07 01 01", 0,
       "indication[created=2003-06-15T12:30:45Z si-expires=2003-07-01T00:00:00Z] "},
      {"SyncML opaque value is text", "03 9F 53 6A 02 'k' 00 AD 04 00 C3 03 'ab' 00 01", 0, "SyncML[k=ab] "},
      {"SyncML by string identifier",
       "03 00 00 6A 1E '-//SYNCML//DTD SyncML 1.1//EN' 00 6D 30 01", 0, "SyncML( Reserved for future use. ) "},
      {"DevInf 1.2 as registered", "03 A4 03 6A 00 4A 01", 0, "DevInf "},
      {"string identifier of no known type", "03 00 00 6A 04 'abc' 00 6D 01", kWbxmlUnknownTag, nullptr},
      {"tag without entry", WML11 "05", kWbxmlUnknownTag, nullptr},
      {"SyncML page 2 has no tags", "03 9F 53 6A 00 00 02 05", kWbxmlUnknownTag, nullptr},
      {"attribute start without entry", WML11 "AF 0E 01", kWbxmlUnknownAttrStart, nullptr},
      {"text before any element", WML11 "03 'x' 00 7F 01", kWbxmlContentOutsideElement, nullptr},
      {"opaque data after the root closed", WML11 "7F 01 C3 01 00", kWbxmlContentOutsideElement, nullptr},
      {"END without an open element is ignored", WML11 "27 01 27", 0, "card card "},
      {"a body without elements", WML11 "", kWbxmlDataEnded, nullptr},
  };
  for (const Case& c : cases) check(c);
}

TEST(WbxmlDecoder, CharacterSets) {
  const Case cases[] = {
      {"UTF-8 inline", WML11 "7F 03 'caf' C3 A9 20 D7 A9 00 01", 0, "wml( \"caf\xC3\xA9 \xD7\xA9\" ) "},
      {"UTF-8 four bytes", "03 04 6A 05 F0 9F 98 80 00 7F 83 00 01", 0, "wml( \"\xF0\x9F\x98\x80\" ) "},
      {"inline byte that starts no sequence", WML11 "7F 03 'a' FF 'b' 00 01", 0, "wml( \"a\xC3\xBF" "b\" ) "},
      {"table byte that starts no sequence", "03 04 6A 02 FF 00 7F 83 00 01", kWbxmlBadUtf8, nullptr},
      {"table sequence broken by its 0 byte", "03 04 6A 03 E2 82 00 7F 83 00 01", kWbxmlBadUtf8, nullptr},
      {"table sequence cut by the table's end", "03 04 6A 02 E2 82 7F 83 00 01", kWbxmlUtf8Cut, nullptr},
      {"bytes as units outside UTF-8", "03 04 04 00 7F 03 C3 A9 00 01", 0, "wml( \"\xC3\x83\xC2\xA9\" ) "},
  };
  for (const Case& c : cases) check(c);
  Decoded rtl;
  decode(bytes(WML11 "7F 03 D7 A9 00 01"), &rtl);
  EXPECT_EQ(rtl.result.rightToLeft, 1);
  Decoded ltr;
  decode(bytes(WML11 "7F 03 'abc' 00 01"), &ltr);
  EXPECT_EQ(ltr.result.rightToLeft, 0);
}

// Each kind of string-table offset, at the table's last byte (the empty
// string after its 0: a string), at its end and past it (no string).
TEST(WbxmlDecoder, OffsetsOutsideTheStringTable) {
  struct Kind {
    const char* what;
    const char* body;  // %s: the offset byte
  };
  const Kind kinds[] = {
      {"STR_T in content", "7F 83 %s 01"},
      {"EXT_T_0 in content", "7F 80 %s 01"},
      {"EXT_T_2 in content", "7F 82 %s 01"},
      {"LITERAL tag", "04 %s"},
      {"LITERAL tag with content", "44 %s 01"},
      {"LITERAL attribute", "AF 04 %s 01"},
      {"STR_T in a value", "AF 4D 83 %s 01"},
      {"EXT_T_1 in a value", "AF 4D 81 %s 01"},
      {"PI attribute", "7F 43 04 %s 01 01"},
  };
  for (const Kind& k : kinds) {
    for (const char* offset : {"02", "03", "04", "7F"}) {
      std::string body = k.body;
      body.replace(body.find("%s"), 2, offset);
      std::string doc = std::string("03 04 6A 03 'ab' 00 ") + body;
      SCOPED_TRACE(std::string(k.what) + " at " + offset);
      Decoded d;
      decode(bytes(doc.c_str()), &d);
      if (std::string(offset) == "02") {
        EXPECT_EQ(d.status, 0);
      } else {
        EXPECT_EQ(d.status, kWbxmlBadOffset);
        EXPECT_EQ(d.result.tree, nullptr);
      }
    }
  }
  const Case header[] = {
      {"public identifier index at the table's end", "03 00 03 6A 03 'ab' 00 27", kWbxmlBadOffset, nullptr},
      {"public identifier index past it", "03 00 09 6A 03 'ab' 00 27", kWbxmlBadOffset, nullptr},
      {"public identifier index into an empty table", "03 00 00 6A 00 27", kWbxmlBadOffset, nullptr},
      {"string table longer than the document", "03 04 6A 09 'ab' 00", kWbxmlDataEnded, nullptr},
      {"string table length of 32 bits", "03 04 6A 8F FF FF FF 7F 'ab'", kWbxmlDataEnded, nullptr},
      {"header cut", "03 04", kWbxmlDataEnded, nullptr},
      {"integer longer than 32 bits", "03 04 6A 90 80 80 80 00 00", kWbxmlBadInteger, nullptr},
      {"integer of six bytes", WML11 "7F 02 80 80 80 80 80 01 01", kWbxmlBadInteger, nullptr},
  };
  for (const Case& c : header) check(c, 1);
}

// A document cut inside a token: an error without more data, a partial tree
// while more may follow. Cut between tokens it simply ends.
TEST(WbxmlDecoder, DataEndingInsideAToken) {
  const char* cuts[] = {
      WML11 "7F 03 'ab",                 // inside an inline string
      WML11 "7F 83",                     // before an offset
      WML11 "7F 02 81",                  // inside an integer
      WML11 "7F C3 05 01 02",            // opaque run longer than what remains
      WML11 "7F C3 8F FF FF FF 7F 01",   // opaque count of 32 bits
      WML11 "7F AF 4D 03 'x",            // inside an attribute value
      WML11 "7F 43 05 03 'x",            // inside a processing instruction
      WML11 "7F 00",                     // page byte missing
  };
  for (const char* doc : cuts) {
    SCOPED_TRACE(doc);
    check({"cut, last piece", doc, kWbxmlDataEnded, nullptr}, 0);
    Decoded partial;
    int32_t first = 0;
    decode(bytes(doc), &partial, 1, 0, &first);
    EXPECT_EQ(first, kWbxmlNeedMoreData);
    EXPECT_EQ(partial.status, 0);  // the second call ends the decode
    ASSERT_NE(partial.result.root, nullptr);
    EXPECT_STREQ(partial.result.root->name, "wml");
  }
  // Elements left open and pending text at the end of the data.
  check({"open elements at the end", WML11 "7F 60 03 'a' 00", 0, "wml( p( \"a\" ) ) "});
}

TEST(WbxmlDecoder, SecondCallOnlyEndsTheDecode) {
  std::string doc = bytes(WML11 "7F 60 03 'one' 00 01 60 03 'two");
  WBXMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  in.more = 1;
  XMLParseResult res{};
  WBXMLDecoder* decoder = nullptr;
  ASSERT_EQ(zdi_WBXMLDecode(&in, &decoder, &res), kWbxmlNeedMoreData);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(terms(res.root), "wml( p( \"one\" ) p ) ");
  XMLNode* root = res.root;
  // The second call reads no data: even a whole document is not decoded.
  std::string other = bytes(WML11 "27");
  in.data = reinterpret_cast<const uint8_t*>(other.data());
  in.length = static_cast<uint32_t>(other.size());
  EXPECT_EQ(zdi_WBXMLDecode(&in, &decoder, &res), 0);
  EXPECT_EQ(decoder, nullptr);
  EXPECT_EQ(res.root, root);
  EXPECT_EQ(terms(res.root), "wml( p( \"one\" ) p ) ");
  zdi_XMLFreeResult(nullptr, &res);
  EXPECT_EQ(res.root, nullptr);

  // Without a slot the partial tree stays in the result.
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  XMLParseResult once{};
  EXPECT_EQ(zdi_WBXMLDecode(&in, nullptr, &once), kWbxmlNeedMoreData);
  EXPECT_EQ(terms(once.root), "wml( p( \"one\" ) p ) ");
  zdi_XMLFreeResult(nullptr, &once);
}

// A budget stops the decode after an END, or before the tag that follows a
// text, once the position has passed it.
TEST(WbxmlDecoder, BudgetStopsAtAnEndOrAfterAText) {
  std::string doc = bytes(WML11 "7F 60 03 'one' 00 01 60 03 'two' 00 01 01");
  struct Row {
    uint32_t budget;
    int32_t status;
    const char* tree;
  };
  // The body: 7F at 0, the first END at 7, the second at 14, the last at 15.
  const Row rows[] = {
      {1, kWbxmlNeedMoreData, "wml( p( \"one\" ) ) "},
      {8, kWbxmlNeedMoreData, "wml( p( \"one\" ) ) "},
      {9, kWbxmlNeedMoreData, "wml( p( \"one\" ) p( \"two\" ) ) "},
      {15, kWbxmlNeedMoreData, "wml( p( \"one\" ) p( \"two\" ) ) "},
      {16, 0, "wml( p( \"one\" ) p( \"two\" ) ) "},
      {100, 0, "wml( p( \"one\" ) p( \"two\" ) ) "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.budget);
    for (uint8_t more : {0, 1}) {
      Decoded d;
      int32_t first = 0;
      decode(doc, &d, more, r.budget, &first);
      EXPECT_EQ(first, r.status);
      EXPECT_EQ(d.status, 0);
      EXPECT_EQ(terms(d.result.root), r.tree);
    }
  }
  // Stopping before a tag that follows a text leaves the tag for later.
  Decoded d;
  int32_t first = 0;
  decode(bytes(WML11 "7F 03 'abc' 00 60 01 01"), &d, 0, 3, &first);
  EXPECT_EQ(first, kWbxmlNeedMoreData);
  EXPECT_EQ(terms(d.result.root), "wml( \"abc\" ) ");
}

// Long strings take blocks of their own; a document whose string-table
// references would decode to more text than the decoder's limit is refused
// instead of growing without bound.
TEST(WbxmlDecoder, LongTextsAndTheTextLimit) {
  const std::string longText(40000, 'x');
  Decoded d;
  decode(bytes(WML11 "7F C3 01 00") + std::string("\x03") + longText + std::string("\x00\xAF\x4D\x03", 4) +
             longText + std::string("\x00\x01\x01", 3),
         &d);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(terms(d.result.root), "wml( #opaque(00) \"" + longText + "\" input[value=" + longText + "] ) ");

  const std::string table(4000, 'y');
  std::string doc = std::string("\x03\x04\x6A\x9F\x21", 5) + table + std::string("\x00\x7F", 2);
  for (int i = 0; i < 5000; ++i) doc += std::string("\x83\x00", 2);
  Decoded big;
  decode(doc + "\x01", &big);
  EXPECT_EQ(big.status, kCUtilsOutOfMemory);
  EXPECT_EQ(big.result.tree, nullptr);
}

TEST(WbxmlDecoder, MemoryContext) {
  CMemPool* pool = nullptr;
  ASSERT_EQ(zdi_CUtilsMemCreate(8, 256, &pool), 0);
  std::string doc = fixture("encoded/deck.k.wbxml");
  WBXMLParseInput in{};
  in.data = reinterpret_cast<const uint8_t*>(doc.data());
  in.length = static_cast<uint32_t>(doc.size());
  in.mem = pool;
  XMLParseResult res{};
  WBXMLDecoder* decoder = nullptr;
  ASSERT_EQ(zdi_WBXMLDecode(&in, &decoder, &res), 0);
  EXPECT_EQ(decoder, nullptr);
  EXPECT_EQ(terms(res.root), sourceTerms(fixture("src/deck.wml")));
  zdi_XMLFreeResult(pool, &res);
  zdi_CUtilsMemDestroy(pool);
}

}  // namespace

namespace {

// A string table long enough to be indexed rather than scanned: references
// to the start, the middle and the end of its strings, a string cut by the
// table's end, the 0 byte itself and offsets past the end give the strings
// and faults a scan gives, in names of tags and attributes, values and texts.
TEST(WbxmlDecoder, LongStringTableReferences) {
  const std::string table = std::string(300, 'f') + '\0' + "name" + '\0' + "cut-at-end";
  auto offset = [](uint32_t v) {
    std::string s;
    if (v >= 128) s += static_cast<char>(0x80 | (v >> 7));
    s += static_cast<char>(v & 0x7F);
    return s;
  };
  std::string doc = std::string("\x03\x04\x6A", 3) + offset(static_cast<uint32_t>(table.size())) + table;
  doc += "\x44" + offset(301);                                                  // LITERAL "name", content
  doc += "\xC4" + offset(290) + "\x04" + offset(302) + "\x83" + offset(306) + "\x01";  // mid-string names
  doc += "\x83" + offset(0) + "\x83" + offset(300) + "\x80" + offset(301) + "\x01";    // texts
  const std::string body = doc;
  doc += "\x04" + offset(315) + "\x01";                                          // last byte of the cut string
  Decoded d;
  decode(doc, &d);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(terms(d.result.root),
            "name( ffffffffff[ame=cut-at-end]( \"" + std::string(300, 'f') + "$(name:e)\" ) d ) ");
  for (uint32_t bad : {316u, 400u}) {
    Decoded b;
    decode(body + "\x04" + offset(bad) + "\x01", &b);
    EXPECT_EQ(b.status, kWbxmlBadOffset) << bad;
    EXPECT_EQ(b.result.tree, nullptr);
  }
}

}  // namespace
