// The configuration manager stand-in: documents applied to its table,
// secrets sealed there, queries answered in clear, unsafe or oversized
// documents refused, and the test script and record other programs use.
#include <gtest/gtest.h>

#include <string>

#include "plat/codepage.h"
#include "plat/configmgr.h"
#include "plat/device.h"
#include "testsupport.h"

namespace {

using plat::HRESULT;

constexpr std::uint32_t kFlagsWithResult = plat::CFGFLAG_PROCESS | plat::CFGFLAG_METADATA;

HRESULT Process(const std::string& utf8, std::string* result = nullptr) {
    const std::u16string doc = plat::Utf8ToUtf16(utf8);
    char16_t* out = nullptr;
    const HRESULT hr = plat::DMProcessConfigXML(doc.c_str(), result ? kFlagsWithResult : plat::CFGFLAG_PROCESS, &out);
    if (result) *result = out ? plat::Utf16ToUtf8(out) : "";
    else EXPECT_EQ(out, nullptr);
    plat::ConfigFreeResult(out);
    return hr;
}

std::string Clear(const plat::ConfigRow& row) { return std::string(row.value.begin(), row.value.end()); }

constexpr const char* kDoc =
    "<wap-provisioningdoc>"
    "<characteristic type=\"CM_GPRSEntries\"><characteristic type=\"Kivo GPRS\">"
    "<parm name=\"UserName\" value=\"anna\"/><parm name=\"PassWord\" value=\"open sesame\"/>"
    "</characteristic></characteristic>"
    "<characteristic type=\"Proxy\"><parm name=\"PXAUTH-PW\" value=\"pxsecret\"/></characteristic>"
    "</wap-provisioningdoc>";

TEST(ConfigMgrApply, CharacteristicsBecomeRowsAndSecretsAreSealed) {
    kivotest::TempDevice device;
    ASSERT_EQ(Process(kDoc), plat::S_OK);
    const auto rows = plat::ConfigRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "CM_GPRSEntries/Kivo GPRS/PassWord");
    EXPECT_TRUE(rows[0].sealed);
    EXPECT_EQ(Clear(rows[0]).find("open sesame"), std::string::npos);
    EXPECT_EQ(rows[1].path, "CM_GPRSEntries/Kivo GPRS/UserName");
    EXPECT_FALSE(rows[1].sealed);
    EXPECT_EQ(Clear(rows[1]), "anna");
    EXPECT_EQ(rows[2].path, "Proxy/PXAUTH-PW");
    EXPECT_TRUE(rows[2].sealed);
    EXPECT_EQ(Clear(rows[2]).find("pxsecret"), std::string::npos);
    // Nothing of the stores holds a secret in clear.
    for (const auto& file : kivotest::ListTree(plat::DeviceStoreDir())) {
        const std::string bytes = kivotest::ReadFile(plat::DeviceStoreDir() + "/" + file);
        EXPECT_EQ(bytes.find("open sesame"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("pxsecret"), std::string::npos) << file;
    }
    std::u16string value;
    ASSERT_TRUE(plat::ConfigQuery(u"CM_GPRSEntries/Kivo GPRS/PassWord", &value));
    EXPECT_EQ(value, u"open sesame");
    EXPECT_FALSE(plat::ConfigQuery(u"CM_GPRSEntries/Kivo GPRS/Missing", &value));

    // A later document overwrites; a query is answered in the result document.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"Proxy\"><parm name=\"PXAUTH-PW\" value=\"new\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    std::string result;
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"Proxy\"><parm-query name=\"PXAUTH-PW\"/>"
                      "</characteristic></wap-provisioningdoc>",
                      &result),
              plat::S_OK);
    EXPECT_NE(result.find("<parm-query name=\"PXAUTH-PW\" value=\"new\"/>"), std::string::npos) << result;

    // The record of what was received never holds a secret.
    const auto received = plat::ConfigReceivedDocuments();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_NE(received[0].find("name=\"PassWord\" value=\"********\""), std::string::npos) << received[0];
    EXPECT_NE(received[0].find("value=\"anna\""), std::string::npos);
    for (const auto& doc : received) EXPECT_EQ(doc.find("new\""), std::string::npos) << doc;
}

TEST(ConfigMgrApply, RefusedDocumentsChangeNothing) {
    kivotest::TempDevice device;
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"A\"><parm name=\"k\" value=\"old\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    kivotest::WriteFile(device.host("secret.txt"), "TOPSECRET");
    const std::string external = "file://" + device.host("secret.txt");
    struct Case {
        const char* what;
        std::string doc;
        HRESULT expected;
    };
    const Case cases[] = {
        {"not XML", "<wap-provisioningdoc><characteristic", plat::CONFIG_E_BAD_XML},
        {"other root", "<provisioning><parm name=\"k\" value=\"x\"/></provisioning>", plat::CONFIG_E_BAD_XML},
        {"parm without a name",
         "<wap-provisioningdoc><characteristic type=\"A\"><parm name=\"k\" value=\"x\"/><parm value=\"y\"/>"
         "</characteristic></wap-provisioningdoc>",
         plat::CONFIG_E_BAD_XML},
        {"too large",
         "<wap-provisioningdoc><characteristic type=\"A\"><parm name=\"k\" value=\"" +
             std::string(plat::kConfigMaxDocumentBytes, 'v') + "\"/></characteristic></wap-provisioningdoc>",
         plat::CONFIG_E_TOO_LARGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Process(c.doc), c.expected) << c.what;
    }
    // An external entity is neither loaded nor substituted.
    const std::string withEntity = "<!DOCTYPE wap-provisioningdoc [<!ENTITY e SYSTEM \"" + external +
                                   "\">]><wap-provisioningdoc><characteristic type=\"B\"><parm name=\"k\" "
                                   "value=\"&e;\"/></characteristic></wap-provisioningdoc>";
    EXPECT_EQ(Process(withEntity), plat::CONFIG_E_BAD_XML);
    // Nor is an internal one, however small its expansion.
    EXPECT_EQ(Process("<!DOCTYPE wap-provisioningdoc [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                      "<wap-provisioningdoc><characteristic type=\"A\"><parm name=\"k\" value=\"&b;\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::CONFIG_E_BAD_XML);
    // A declaration without entities is fine.
    EXPECT_EQ(Process("<!DOCTYPE wap-provisioningdoc PUBLIC \"-//WAPFORUM//DTD PROV 1.0//EN\" "
                      "\"http://www.wapforum.org/DTD/prov.dtd\"><wap-provisioningdoc/>"),
              plat::S_OK);
    std::u16string value;
    ASSERT_TRUE(plat::ConfigQuery(u"A/k", &value));
    EXPECT_EQ(value, u"old");
    for (const auto& row : plat::ConfigRows()) EXPECT_EQ(Clear(row).find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(plat::DMProcessConfigXML(nullptr, plat::CFGFLAG_PROCESS, nullptr), plat::E_INVALIDARG);
}

TEST(ConfigMgrScript, ScriptedCodeIsAnsweredAfterApplying) {
    kivotest::TempDevice device;
    plat::ConfigScriptResult(static_cast<HRESULT>(0x80004005u));
    std::string result;
    EXPECT_EQ(Process(kDoc, &result), static_cast<HRESULT>(0x80004005u));
    EXPECT_NE(result.find("wap-provisioningdoc"), std::string::npos);
    EXPECT_EQ(plat::ConfigRows().size(), 3u);
    plat::ConfigClearScript();
    EXPECT_EQ(Process(kDoc), plat::S_OK);
}

TEST(ConfigMgrUtf8, DecodesToUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"a\xC3\xA9", u"a\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xE2\x82", u"\uFFFD\uFFFD"},          // cut short
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        const auto n = plat::MultiByteToWideChar(plat::CP_UTF8, c.in.data(), static_cast<std::int32_t>(c.in.size()),
                                                 nullptr, 0);
        std::u16string out(static_cast<std::size_t>(n), u'\0');
        ASSERT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, c.in.data(), static_cast<std::int32_t>(c.in.size()),
                                            out.data(), n),
                  n);
        EXPECT_EQ(out, c.out) << c.in;
    }
    char16_t small[1];
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, "ab", 2, small, 1), 0);
}

}  // namespace
