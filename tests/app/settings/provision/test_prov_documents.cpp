// The provisioning documents as bytes: the eight documents of one profile, the
// escaping of every inserted text, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "prov_document.h"
#include "prov_fixture.h"

namespace {

using namespace provtest;

// Builds each document from the same two entries and compares it byte for byte, so the order of
// the parms, the quoting and the absence of white space are all fixed by the expected strings.
TEST(ProvDocuments, EightDocumentsOfOneProfile) {
    const ConnGprsEntry gprs = Gprs();  // no DNS addresses
    const ConnCsdEntry csd = Csd();
    struct Case {
        const char* what;
        // One signature serves builders that take different arguments: each lambda captures
        // nothing, so it converts to this pointer, and it ignores the entry it does not need.
        bool (*build)(ProvDocument&, const ConnGprsEntry&, const ConnCsdEntry&);
        const char* bytes;
    };
    const Case cases[] = {
        {"GPRS entry",
         [](ProvDocument& d, const ConnGprsEntry& g, const ConnCsdEntry&) {
             return ProvDoc_GprsEntry(d, kDestination, kGprsName, g);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_GPRSEntries"><characteristic type="Kivo GPRS">)"
         R"(<parm name="DestId" value="{436EF144-B4FB-4863-A041-8F905A62C572}"/><parm name="UserName" value="anna"/>)"
         R"(<parm name="Password" value="s3cret"/><parm name="Domain" value=""/><parm name="DnsAddr" value="0.0.0.0"/>)"
         R"(<parm name="AltDnsAddr" value="0.0.0.0"/><characteristic type="DevSpecificCellular">)"
         R"(<parm name="GPRSInfoValid" value="1"/><parm name="GPRSInfoAccessPointName" value="internet.example"/>)"
         R"(</characteristic></characteristic></characteristic></wap-provisioningdoc>)"},
        {"dial-up entry",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry& c) {
             return ProvDoc_PppEntry(d, kDestination, kCsdName, c);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_PPPEntries"><characteristic type="Kivo CSD">)"
         R"(<parm name="DestId" value="{436EF144-B4FB-4863-A041-8F905A62C572}"/><parm name="Phone" value="+15551234"/>)"
         R"(<parm name="UserName" value="bob"/><parm name="Password" value="dial-pw"/><parm name="Domain" value=""/>)"
         R"(</characteristic></characteristic></wap-provisioningdoc>)"},
        {"preferred connection",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry&) {
             return ProvDoc_Preferred(d, kDestination, kGprsName);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_Planner"><characteristic type="PreferredConnections">)"
         R"(<parm name="{436EF144-B4FB-4863-A041-8F905A62C572}" value="Kivo GPRS"/>)"
         R"(</characteristic></characteristic></wap-provisioningdoc>)"},
        {"remove GPRS entry",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry&) {
             // A removal names the entry in a nocharacteristic element and lists its parms without
             // values. GPRSInfoValid is the exception: it keeps value="1" even here.
             return ProvDoc_RemoveGprsEntry(d, kGprsName);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_GPRSEntries"><nocharacteristic type="Kivo GPRS">)"
         R"(<parm name="DestId"/><parm name="UserName"/><parm name="Password"/><parm name="Domain"/>)"
         R"(<parm name="DnsAddr"/><parm name="AltDnsAddr"/><characteristic type="DevSpecificCellular">)"
         R"(<parm name="GPRSInfoValid" value="1"/><parm name="GPRSInfoAccessPointName"/></characteristic>)"
         R"(</nocharacteristic></characteristic></wap-provisioningdoc>)"},
        {"remove dial-up entry",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry&) {
             return ProvDoc_RemovePppEntry(d, kCsdName);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_PPPEntries"><nocharacteristic type="Kivo CSD">)"
         R"(<parm name="DestId"/><parm name="Phone"/><parm name="UserName"/><parm name="Password"/>)"
         R"(<parm name="Domain"/></nocharacteristic></characteristic></wap-provisioningdoc>)"},
        {"query GPRS entry",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry&) {
             // A query repeats the structure of the entry but turns each parm into a parm-query
             // without a value, GPRSInfoValid included.
             return ProvDoc_QueryGprsEntry(d, kGprsName);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_GPRSEntries"><characteristic type="Kivo GPRS">)"
         R"(<parm-query name="DestId"/><parm-query name="UserName"/><parm-query name="Password"/>)"
         R"(<parm-query name="Domain"/><parm-query name="DnsAddr"/><parm-query name="AltDnsAddr"/>)"
         R"(<characteristic type="DevSpecificCellular"><parm-query name="GPRSInfoValid"/>)"
         R"(<parm-query name="GPRSInfoAccessPointName"/></characteristic></characteristic></characteristic>)"
         R"(</wap-provisioningdoc>)"},
        {"query dial-up entry",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry&) {
             return ProvDoc_QueryPppEntry(d, kCsdName);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_PPPEntries"><characteristic type="Kivo CSD">)"
         R"(<parm-query name="DestId"/><parm-query name="Phone"/><parm-query name="UserName"/>)"
         R"(<parm-query name="Password"/><parm-query name="Domain"/></characteristic></characteristic>)"
         R"(</wap-provisioningdoc>)"},
        {"query preferred connection",
         [](ProvDocument& d, const ConnGprsEntry&, const ConnCsdEntry&) {
             // The destination is the name of the queried parm, not a value, so a caller's text
             // ends up inside a name attribute.
             return ProvDoc_QueryPreferred(d, kDestination);
         },
         R"(<wap-provisioningdoc><characteristic type="CM_Planner"><characteristic type="PreferredConnections">)"
         R"(<parm-query name="{436EF144-B4FB-4863-A041-8F905A62C572}"/></characteristic></characteristic>)"
         R"(</wap-provisioningdoc>)"},
    };
    for (const Case& c : cases) {
        ProvDocument doc;
        // A failed build ends the test, since its bytes would not be worth comparing; a mere
        // difference in bytes lets the remaining cases run.
        ASSERT_TRUE(c.build(doc, gprs, csd)) << c.what;
        EXPECT_EQ(doc.view(), c.bytes) << c.what;
    }
    // Given DNS addresses are written as they are.
    ProvDocument doc;
    // dnsGiven is still 0 in this entry, so the address is chosen by the text of dns alone. The
    // second address is empty and still becomes 0.0.0.0.
    ASSERT_TRUE(ProvDoc_GprsEntry(doc, kDestination, kGprsName, Gprs(u"10.0.0.1")));
    EXPECT_NE(doc.view().find(R"(<parm name="DnsAddr" value="10.0.0.1"/><parm name="AltDnsAddr" value="0.0.0.0"/>)"),
              std::string::npos);
}

// Checks the escaping first on the document's own text call and then through the builders, because
// a builder that inserted a text with raw would pass the first part and fail the second.
TEST(ProvDocuments, EveryTextIsEscapedOrRefused) {
    struct Case {
        std::u16string text;
        const char* bytes;  // null: refused
    };
    // Tab, line feed and carriage return become numeric references because an XML parser turns the
    // raw characters in an attribute value into spaces. Text that already looks escaped is escaped
    // again, so "&amp;" reads back as the same five characters. A surrogate pair becomes one
    // four-byte UTF-8 sequence, while a lone half, U+FFFE, U+FFFF and the control characters shown
    // are refused. The explicit length of 3 keeps the embedded null in its string.
    const Case cases[] = {
        {u"a&b", "a&amp;b"},
        {u"<>", "&lt;&gt;"},
        {u"\"'", "&quot;&apos;"},
        {u"\t\n\r", "&#9;&#10;&#13;"},
        {u"&amp;", "&amp;amp;"},
        {u"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {u"\u0001", nullptr},
        {u"a\u001Fb", nullptr},
        {std::u16string(u"a\0b", 3), nullptr},
        {u"\xD800", nullptr},
        {u"x\xDC00", nullptr},
        {u"\xFFFE", nullptr},
        {u"\xFFFF", nullptr},
    };
    for (const Case& c : cases) {
        ProvDocument doc;
        // The closing bracket is appended even after a refused text, so ok() has to stay false
        // through later appends. For accepted text the brackets show that nothing around it is
        // lost.
        doc.raw("[").text(c.text).raw("]");
        EXPECT_EQ(doc.ok(), c.bytes != nullptr) << testing::PrintToString(c.text);
        if (c.bytes) {
            EXPECT_EQ(doc.view(), "[" + std::string(c.bytes) + "]");
        }
    }
    // In every place a text goes: the type, a parm's name and its value.
    const ConnGprsEntry gprs = Gprs();
    ProvDocument named;
    // The control character sits in the entry's name here, in the password next and in the
    // destination last, which covers the three places.
    EXPECT_FALSE(ProvDoc_GprsEntry(named, kDestination, u"bad\u0001", gprs));
    ProvDocument valued;
    EXPECT_FALSE(ProvDoc_GprsEntry(valued, kDestination, kGprsName, Gprs(u"", u"pw\u0002")));
    ProvDocument preferred;
    EXPECT_FALSE(ProvDoc_QueryPreferred(preferred, u"{\u0003}"));
    ProvDocument injected;
    // A destination is not checked for the shape of a GUID: this one tries to close its element,
    // is accepted, and stays a harmless attribute name once escaped.
    ASSERT_TRUE(ProvDoc_Preferred(injected, u"\"/>", u"x'"));
    EXPECT_NE(injected.view().find(R"(<parm name="&quot;/&gt;" value="x&apos;"/>)"), std::string::npos);
}

TEST(ProvDocuments, FieldsEndAtTheirWidthAndDocumentsAtTheirCapacity) {
    // A field without a terminator is read to its width, never past it.
    ConnGprsEntry gprs = Gprs();
    // Fills the last unit too, so the field holds no terminator and only its width can end the
    // reading.
    for (char16_t& c : gprs.userName) c = u'u';
    // The password now reads P3cret. The search below wants exactly kConnNameUnits times u, the
    // closing quote and then this P, so a read running past userName would break the match.
    gprs.password[0] = u'P';
    ProvDocument doc;
    ASSERT_TRUE(ProvDoc_GprsEntry(doc, kDestination, kGprsName, gprs));
    EXPECT_NE(doc.view().find("value=\"" + std::string(kConnNameUnits, 'u') + "\"/><parm name=\"Password\" value=\"P"),
              std::string::npos);
    // The preferred query has a small buffer: a destination that does not fit is refused.
    ProvDocument small(kProvPreferredQueryBytes);
    // The destination alone is as long as the buffer, so the markup around it cannot fit.
    EXPECT_FALSE(ProvDoc_QueryPreferred(small, std::u16string(kProvPreferredQueryBytes, u'd')));
    ProvDocument exact(kProvPreferredQueryBytes);
    ASSERT_TRUE(ProvDoc_QueryPreferred(exact, kDestination));
    // The markup's share of the document: 214 bytes in all less the 38 characters of kDestination
    // leaves 176. This works because each of those characters is ASCII and takes one byte without
    // escaping.
    const std::size_t frame = exact.size() - std::char_traits<char16_t>::length(kDestination);
    ProvDocument full(kProvPreferredQueryBytes);
    // A document that fills the buffer to its last byte is accepted, so the capacity holds no
    // reserve for a terminator. One more character, below, is refused.
    EXPECT_TRUE(ProvDoc_QueryPreferred(full, std::u16string(kProvPreferredQueryBytes - frame, u'd')));
    EXPECT_EQ(full.size(), kProvPreferredQueryBytes);
    ProvDocument over(kProvPreferredQueryBytes);
    EXPECT_FALSE(ProvDoc_QueryPreferred(over, std::u16string(kProvPreferredQueryBytes - frame + 1, u'd')));
}

}  // namespace
