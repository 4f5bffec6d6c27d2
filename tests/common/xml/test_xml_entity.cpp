// Character references: forms, terminators, lengths, the table's content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml_entity.h"

namespace {

struct RefCase {
  const char* text;
  char16_t unit;
  int32_t length;
};

TEST(XmlCharRef, DecodesEachFormWithItsLength) {
  const RefCase cases[] = {
      {"&amp;", 38, 5},
      {"&amp rest", 38, 4},       // no ";": the blank is not consumed
      {"&#38;", 38, 5},
      {"&#x26;", 38, 6},
      {"&#X26;", 38, 6},
      {"&#x4A;", 0x4A, 6},
      {"&#xzz;", '&', 1},         // not hexadecimal: no reference
      {"&nosuchname;", '&', 1},
      {"& x", '&', 1},
      {"&;", '&', 1},
      {"&<b>", '&', 1},
      {"&\n", '&', 1},
      {"&copy", 169, 5},          // ended by the text's own terminator
      {"&apos;", 39, 6},          // not an HTML 4.01 entity, but known
      {"&nbsp;", 160, 6},
      {"&Upsi;", 933, 6},         // the table's spellings of the Greek upsilons and epsilon
      {"&epsi;", 949, 6},
      {"&upsi;", 965, 6},
      {"&Upsilon;", '&', 1},
      {"&euro;", '&', 1},         // left out of the table: stays text
      {"&thetasym;", '&', 1},
      {"&rsaquo;", '&', 1},
      {"&lsaquo;", 8249, 8},
      {"&diams;", 9830, 7},
      {"&AMP;", '&', 1},          // names are case-sensitive
      {"&#65x;", 65, 6},          // decimal: leading digits count
      {"&#;", 0xFFFD, 3},         // no digits name no character
      {"&#x;", 0xFFFD, 4},
      {"&#1114112;", 0xFFFD, 10}, // beyond one unit
      {"&#xD800;", 0xFFFD, 8},    // half a surrogate pair
      {"&#99999999999999999999;", 0xFFFD, 23},
      {"&#x1F600;", 0xFFFD, 9},
      {"&lt&gt;", 60, 3},         // the next "&" ends the name
  };
  for (const RefCase& c : cases) {
    char16_t unit = 0;
    int32_t length = 0;
    ASSERT_EQ(zdi_XMLDecodeCharRef(c.text, &unit, &length), 0) << c.text;
    EXPECT_EQ(unit, c.unit) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
}

TEST(XmlCharRef, LongNamesAreNoReference) {
  std::string longName = "&" + std::string(32, 'a') + ";";
  std::string justFits = "&" + std::string(31, 'a') + ";";  // fits, but names nothing
  for (const std::string& t : {longName, justFits}) {
    char16_t unit = 0;
    int32_t length = 0;
    ASSERT_EQ(zdi_XMLDecodeCharRef(t.c_str(), &unit, &length), 0);
    EXPECT_EQ(unit, u'&');
    EXPECT_EQ(length, 1);
  }
  // Numbers at the buffer's bound: 31 collected bytes are a reference, 32
  // are none even when the terminator follows at once.
  struct Bound {
    std::string text;
    char16_t unit;
    int32_t length;
  } bounds[] = {
      {"&#" + std::string(29, '0') + "38;", u'&', 34},
      {"&#" + std::string(30, '0') + "38;", u'&', 1},
      {"&#x" + std::string(29, '0') + "41;", u'A', 35},
      {"&#x" + std::string(30, '0') + "41;", u'&', 1},
      {"&#" + std::string(30, '0') + "65 ", u'&', 1},
  };
  for (const Bound& b : bounds) {
    char16_t unit = 0;
    int32_t length = 0;
    ASSERT_EQ(zdi_XMLDecodeCharRef(b.text.c_str(), &unit, &length), 0);
    EXPECT_EQ(unit, b.unit) << b.text;
    EXPECT_EQ(length, b.length) << b.text;
  }
}

TEST(XmlCharRef, RefusesBadArguments) {
  char16_t unit;
  int32_t length;
  EXPECT_EQ(zdi_XMLDecodeCharRef(nullptr, &unit, &length), kCUtilsBadArgument);
  EXPECT_EQ(zdi_XMLDecodeCharRef("amp;", &unit, &length), kCUtilsBadArgument);
  EXPECT_EQ(zdi_XMLDecodeCharRef("&amp;", nullptr, &length), kCUtilsBadArgument);
  EXPECT_EQ(zdi_XMLDecodeCharRef("&amp;", &unit, nullptr), kCUtilsBadArgument);
}

TEST(XmlEntityTable, HoldsTheThreeSetsInOrderWithUniqueNames) {
  // Standard order: the Latin-1 set from nbsp, then symbols and Greek from
  // fnof, then the special set ending (without rsaquo and euro) at lsaquo.
  EXPECT_STREQ(kXmlEntityTable[0].name, "nbsp");
  EXPECT_EQ(kXmlEntityTable[95].codePoint, 255u);  // yuml closes Latin-1
  EXPECT_STREQ(kXmlEntityTable[96].name, "fnof");
  const XMLEntity* last = kXmlEntityTable;
  while (last[1].name) ++last;
  EXPECT_STREQ(last->name, "lsaquo");
  for (const XMLEntity* a = kXmlEntityTable; a->name; ++a) {
    for (const XMLEntity* b = a + 1; b->name; ++b) EXPECT_STRNE(a->name, b->name);
    char16_t unit = 0;
    ASSERT_EQ(zdi_XMLLookupEntity(a->name, &unit), 0) << a->name;
    EXPECT_EQ(unit, a->codePoint) << a->name;
  }
  char16_t unit = 0;
  EXPECT_EQ(zdi_XMLLookupEntity("euro", &unit), kCUtilsBadArgument);
  EXPECT_EQ(zdi_XMLLookupQuickEntity("apos", 5, &unit), 0);
  EXPECT_EQ(unit, 39);
  EXPECT_EQ(zdi_XMLLookupQuickEntity("hearts", 7, &unit), 0);  // from the table
  EXPECT_EQ(unit, 9829);
}

}  // namespace
