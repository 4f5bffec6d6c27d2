// The result reader on answers given as text: the attribute walk of entry
// answers, the first-child path of the preferred-connection answer, and the
// node accessors' bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_profile.h"
#include "app_settings_context.h"
#include "plat/comobject.h"
#include "prov_fixture.h"
#include "prov_xmlres.h"

namespace {

using namespace provtest;

// The declaration and the line breaks around the body are part of most cases, so the reader has to
// find the root and its children in spite of them.
std::u16string Doc(const std::u16string& body) {
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wap-provisioningdoc>\n" + body + u"\n</wap-provisioningdoc>";
}

// Checks after each test that reading left no COM start behind and that the shared settings
// context no longer points at the blocks it was given, which are locals of the tests.
class XmlRes : public ::testing::Test {
protected:
    void SetUp() override { com_ = plat::ComThreadStarts(); }
    void TearDown() override {
        EXPECT_EQ(plat::ComThreadStarts(), com_);
        EXPECT_EQ(Settings_Context().readGprs, nullptr);
        EXPECT_EQ(Settings_Context().readCsd, nullptr);
    }
    std::int32_t com_ = 0;
};

TEST_F(XmlRes, EntryAnswersFillTheirFields) {
    const std::u16string longText(300, u'L');
    std::u16string deep;
    // 200 levels around a single parm: the walk must reach any depth, not just the levels a usual
    // answer has.
    for (int i = 0; i < 200; ++i) deep += u"<c>";
    deep += u"<parm name=\"UserName\" value=\"deep\"/>";
    for (int i = 0; i < 200; ++i) deep += u"</c>";
    deep = Doc(deep);
    struct Case {
        const char* what;
        std::u16string answer;
        ConnGprsEntry expected;
    };
    // Starts from an all-zero entry, so a case lists just the fields it expects and every other
    // byte has to stay zero.
    auto with = [](auto change) {
        ConnGprsEntry e{};
        change(e);
        return e;
    };
    // An attribute called "name" selects a field by its value, and the field is filled from the
    // attribute after it. DestId skips one, as a datatype stands between in real answers: with
    // name, t, value it takes "{a}", while the second DESTID has nothing two places on and leaves
    // "{a}" alone. When value comes before name, nothing follows the name and the field stays
    // empty.
    const Case cases[] = {
        {"a whole answer, indented",
         Doc(u"\t<characteristic type=\"CM_GPRSEntries\">\n\t\t<characteristic type=\"K\">\n"
             u"\t\t\t<parm name=\"DestId\" datatype=\"guid\" value=\"{D}\"/>\n"
             u"\t\t\t<parm name=\"UserName\" value=\"u\"/>\n\t\t\t<parm name=\"Password\" value=\"p&amp;w\"/>\n"
             u"\t\t\t<parm name=\"Domain\" value=\"dom\"/>\n\t\t\t<parm name=\"DnsAddr\" value=\"1.1.1.1\"/>\n"
             u"\t\t\t<parm name=\"AltDnsAddr\" value=\"2.2.2.2\"/>\n"
             u"\t\t\t<characteristic type=\"DevSpecificCellular\"><parm name=\"GPRSInfoValid\" value=\"1\"/>"
             u"<parm name=\"GPRSInfoAccessPointName\" value=\"apn\"/></characteristic>\n"
             u"\t\t</characteristic>\n\t</characteristic>"),
         with([](ConnGprsEntry& e) {
             Set(e.destinationId, u"{D}");
             Set(e.userName, u"u");
             Set(e.password, u"p&w");
             Set(e.dns, u"1.1.1.1");
             Set(e.dns2, u"2.2.2.2");
             Set(e.accessPoint, u"apn");
             e.dnsGiven = 1;
         })},
        {"an empty DNS address still counts", Doc(u"<parm name=\"DnsAddr\" value=\"\"/>"),
         with([](ConnGprsEntry& e) { e.dnsGiven = 1; })},
        {"value before name takes nothing", Doc(u"<parm value=\"u\" name=\"UserName\"/>"), {}},
        {"a name with nothing after it takes nothing", Doc(u"<parm-query name=\"Password\"/>"), {}},
        {"DestID in any case takes two places on",
         Doc(u"<parm name=\"destid\" t=\"x\" value=\"{a}\"/><parm name=\"DESTID\" value=\"{b}\"/>"),
         with([](ConnGprsEntry& e) { Set(e.destinationId, u"{a}"); })},
        {"other names in any case take the next",
         Doc(u"<parm name=\"username\" value=\"low\"/><parm name=\"gprsinfoaccesspointname\" value=\"a\"/>"),
         with([](ConnGprsEntry& e) {
             Set(e.userName, u"low");
             Set(e.accessPoint, u"a");
         })},
        {"the attribute name itself is case-sensitive", Doc(u"<parm Name=\"UserName\" value=\"u\"/>"), {}},
        {"unknown and dial-up names take nothing",
         Doc(u"<parm name=\"Phone\" value=\"1\"/><parm name=\"Other\" value=\"2\"/>"), {}},
        {"values cut to their fields",
         Doc(u"<parm name=\"UserName\" value=\"" + longText + u"\"/><parm name=\"DnsAddr\" value=\"" + longText +
             u"\"/><parm name=\"GPRSInfoAccessPointName\" value=\"" + longText + u"\"/>"),
         with([&](ConnGprsEntry& e) {
             // Set cuts the 300 units at the width of whichever field it is given, so the same
             // text serves as the expected value for fields of different sizes.
             Set(e.userName, longText);
             Set(e.dns, longText);
             Set(e.accessPoint, longText);
             e.dnsGiven = 1;
         })},
        {"a pair is not split at the cut",
         Doc(u"<parm name=\"Password\" value=\"" + std::u16string(30, u'p') + u"\U0001F600\"/>"),
         with([](ConnGprsEntry& e) { Set(e.password, std::u16string(30, u'p')); })},
        {"the root's own attributes are not read", u"<wap-provisioningdoc name=\"UserName\" value=\"r\"/>", {}},
        {"deep nesting", deep, with([](ConnGprsEntry& e) { Set(e.userName, u"deep"); })},
    };
    for (const Case& c : cases) {
        ConnGprsEntry got{};
        // Filled with real values, so that a write into the block of the other kind is noticed.
        ConnCsdEntry untouched = Csd();
        const ConnCsdEntry csdBefore = untouched;
        // The last argument picks the block: 1 fills the GPRS entry, 0 the dial-up entry. Both
        // pointers are given, so the choice cannot rest on one being null.
        XmlRes_ReadEntry(c.answer.c_str(), &got, &untouched, 1);
        EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0) << c.what;
        EXPECT_EQ(std::memcmp(&untouched, &csdBefore, sizeof untouched), 0) << c.what;
    }
}

TEST_F(XmlRes, DialUpAnswersAndBrokenAnswers) {
    ConnCsdEntry csd{};
    ConnGprsEntry gprs = Gprs();
    const ConnGprsEntry gprsBefore = gprs;
    // The domain's value is "UserName", which must not be taken for a field name, since it belongs
    // to an attribute called "value". DnsAddr has no place in a dial-up entry and is passed over.
    XmlRes_ReadEntry(Doc(u"<parm name=\"DestID\" datatype=\"guid\" value=\"{D}\"/><parm name=\"Phone\" value=\"123\"/>"
                         u"<parm name=\"Domain\" value=\"UserName\"/><parm name=\"UserName\" value=\"u\"/>"
                         u"<parm name=\"Password\" value=\"pw\"/><parm name=\"DnsAddr\" value=\"1.1.1.1\"/>")
                         .c_str(),
                     &gprs, &csd, 0);
    EXPECT_EQ(std::u16string(csd.destinationId), u"{D}");
    EXPECT_EQ(std::u16string(csd.phoneNumber), u"123");
    EXPECT_EQ(std::u16string(csd.userName), u"u");
    EXPECT_EQ(std::u16string(csd.password), u"pw");
    EXPECT_EQ(std::memcmp(&gprs, &gprsBefore, sizeof gprs), 0);

    // Answers that do not load change nothing.
    const ConnCsdEntry csdBefore = csd;
    // The block still holds the phone number 123 from above, so a 9 taken from the unclosed
    // document, or from the entity in the third, would show.
    for (const char16_t* broken : {u"", u"<wap-provisioningdoc><parm name=\"Phone\" value=\"9\">",
                                   u"<!DOCTYPE a [<!ENTITY e \"9\">]><a><parm name=\"Phone\" value=\"&e;\"/></a>"}) {
        XmlRes_ReadEntry(broken, nullptr, &csd, 0);
        EXPECT_EQ(std::memcmp(&csd, &csdBefore, sizeof csd), 0) << testing::PrintToString(std::u16string(broken));
    }
    // A null answer and a null block are both accepted and do nothing.
    XmlRes_ReadEntry(nullptr, nullptr, &csd, 0);
    XmlRes_ReadEntry(Doc(u"<parm name=\"Phone\" value=\"9\"/>").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(std::memcmp(&csd, &csdBefore, sizeof csd), 0);
}

// The preferred connection is looked for along one path, the first child at each level, and not by
// a search through the answer. Each step has to match before the next is taken.
TEST_F(XmlRes, PreferredConnectionFollowsFirstChildren) {
    const std::u16string planner = u"<characteristic type=\"CM_Planner\"><characteristic type=\"PreferredConnections\">";
    const std::u16string end = u"</characteristic></characteristic>";
    struct Case {
        const char* what;
        std::u16string answer;
        const char16_t* found;  // null: E_FAIL
    };
    // White space before the parm does not count as a child, as the first case shows, but a
    // comment does and ends the path. A matching parm in second place is not found either. Types
    // and the destination are compared with their case, unlike the field names of entry answers.
    const Case cases[] = {
        {"found", Doc(planner + u"\n\t<parm name=\"{D}\" value=\"Kivo GPRS\"/>" + end), u"Kivo GPRS"},
        {"another destination first",
         Doc(planner + u"<parm name=\"{X}\" value=\"a\"/><parm name=\"{D}\" value=\"b\"/>" + end), nullptr},
        {"destination compared exactly", Doc(planner + u"<parm name=\"{d}\" value=\"a\"/>" + end), nullptr},
        {"an unanswered query", Doc(planner + u"<parm-query name=\"{D}\"/>" + end), nullptr},
        {"a parm without value", Doc(planner + u"<parm name=\"{D}\"/>" + end), nullptr},
        {"another characteristic first",
         Doc(u"<characteristic type=\"CM_GPRSEntries\"/>" + planner + u"<parm name=\"{D}\" value=\"a\"/>" + end),
         nullptr},
        {"type compared exactly",
         Doc(u"<characteristic type=\"cm_planner\"><characteristic type=\"PreferredConnections\">"
             u"<parm name=\"{D}\" value=\"a\"/>" +
             end),
         nullptr},
        {"another root", u"<other>" + planner + u"<parm name=\"{D}\" value=\"a\"/>" + end + u"</other>", nullptr},
        {"a comment first", Doc(planner + u"<!--x--><parm name=\"{D}\" value=\"a\"/>" + end), nullptr},
        {"not a document", u"<wap-provisioningdoc>", nullptr},
    };
    for (const Case& c : cases) {
        // On E_FAIL the buffer keeps its old text, whereas Prov_QueryPreferred leaves an empty
        // one.
        char16_t out[16] = u"untouched";
        const plat::HRESULT hr = XmlRes_ReadPreferred(c.answer.c_str(), u"{D}", out, 16);
        EXPECT_EQ(hr, c.found ? plat::S_OK : plat::E_FAIL) << c.what;
        EXPECT_EQ(std::u16string(out), c.found ? c.found : u"untouched") << c.what;
    }
    char16_t small[5];
    // Relies on the first case being the one that is found; keep it at the front. Five units leave
    // room for "Kivo" and the terminator.
    EXPECT_EQ(XmlRes_ReadPreferred(cases[0].answer.c_str(), u"{D}", small, 5), plat::S_OK);
    EXPECT_EQ(std::u16string(small), u"Kivo");
}

TEST_F(XmlRes, AccessorsAreBoundedAndExact) {
    // The test creates COM objects itself and so needs its own start, paired with CoUninitialize
    // at the end; TearDown compares the count.
    ASSERT_EQ(plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED), plat::S_OK);
    plat::IXMLDOMDocument* doc = nullptr;
    ASSERT_EQ(plat::CoCreateInstance(plat::CLSID_DOMDocument, nullptr, plat::CLSCTX_INPROC_SERVER,
                                     plat::IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc)),
              plat::S_OK);
    // The 400 letters are longer than the accessors' buffer. The order of the attributes matters
    // too, as one is fetched by its index below.
    const std::u16string text = u"<parm type=\"T\" name=\"" + std::u16string(400, u'n') + u"\" value=\"v\"/>";
    plat::BSTR b = plat::SysAllocString(text.c_str());
    plat::VARIANT_BOOL loaded = plat::VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(b, &loaded), plat::S_OK);
    // The test owns the string it allocated and may free it once loadXML has returned, since the
    // document is parsed by then.
    plat::SysFreeString(b);
    plat::IXMLDOMNode* parm = nullptr;
    ASSERT_EQ(doc->get_firstChild(&parm), plat::S_OK);

    char16_t buffer[kXmlResTextUnits];
    EXPECT_EQ(XmlRes_GetNodeName(parm, buffer), 1);
    EXPECT_EQ(std::u16string(buffer), u"parm");
    // The buffer still holds "parm" from the call before, so its emptiness shows that a failing
    // accessor clears it.
    EXPECT_EQ(XmlRes_GetNodeValue(parm, buffer), 0);  // an element has no value
    EXPECT_EQ(buffer[0], 0);
    plat::IXMLDOMNamedNodeMap* attributes = nullptr;
    ASSERT_EQ(parm->get_attributes(&attributes), plat::S_OK);
    plat::IXMLDOMNode* name = nullptr;
    // Index 1 counts from zero in document order: type, name, value.
    ASSERT_EQ(attributes->get_item(1, &name), plat::S_OK);
    EXPECT_EQ(XmlRes_GetNodeValue(name, buffer), 1);
    // The long value is cut to the buffer less one unit for the terminator, and the accessor still
    // reports success.
    EXPECT_EQ(std::u16string(buffer), std::u16string(kXmlResTextUnits - 1, u'n'));
    EXPECT_EQ(XmlRes_NameIs(parm, u"parm"), 1);
    EXPECT_EQ(XmlRes_NameIs(parm, u"Parm"), 0);
    EXPECT_EQ(XmlRes_TypeIs(parm, u"T"), 1);
    EXPECT_EQ(XmlRes_TypeIs(parm, u"t"), 0);
    // An attribute node has no attributes of its own, so there is no type to compare and the
    // answer is 0.
    EXPECT_EQ(XmlRes_TypeIs(name, u"T"), 0);
    char16_t value[4] = u"old";
    // "n" is just the beginning of the parm's name, and a beginning is no match. The buffer keeps
    // its old text.
    EXPECT_EQ(XmlRes_GetParmValue(parm, u"n", value, 4), 0);
    EXPECT_EQ(std::u16string(value), u"old");
    // The root of this document is the parm itself, so the path fails at its first step.
    EXPECT_EQ(XmlRes_FindPreferred(doc, u"x", value, 4), plat::E_FAIL);
    // Every interface fetched above is released, and all of them before COM is ended on this
    // thread.
    name->Release();
    attributes->Release();
    parm->Release();
    doc->Release();
    plat::CoUninitialize();
}

}  // namespace
