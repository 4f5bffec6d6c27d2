// The configuration manager stand-in: documents applied to its table,
// secrets sealed there, queries answered in clear, unsafe or oversized
// documents refused, and the test script and record other programs use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/codepage.h"
#include "plat/configmgr.h"
#include "plat/device.h"
#include "plat/types.h"
#include "testsupport.h"

namespace {

using plat::HRESULT;

// Feeds provisioning documents to the configuration manager and checks the table, the answers and
// the record they leave behind. Process converts a document and runs it; ConfigRows then shows
// what is stored, ConfigQuery reads a value in clear, and ConfigReceivedDocuments shows the masked
// record. Each configuration test makes its own TempDevice first, as the exact row and document
// counts depend on starting empty. The remaining tests cover the UTF-8 and UTF-16 conversions, in
// lenient and strict mode.
constexpr std::uint32_t kFlagsWithResult = plat::CFGFLAG_PROCESS | plat::CFGFLAG_METADATA;

// Runs one document and returns the manager's code. With a result pointer it also asks for the
// answer document and converts it to UTF-8; without one it expects that no answer is allocated.
HRESULT Process(const std::string& utf8, std::string* result = nullptr) {
    const std::u16string doc = plat::Utf8ToUtf16(utf8);
    char16_t* out = nullptr;
    const HRESULT hr = plat::DMProcessConfigXML(doc.c_str(), result ? kFlagsWithResult : plat::CFGFLAG_PROCESS, &out);
    // A missing answer becomes an empty string, so a caller's earlier text never survives the
    // call.
    if (result) *result = out ? plat::Utf16ToUtf8(out) : "";
    else EXPECT_EQ(out, nullptr);
    // The answer buffer belongs to the caller and is released on both paths, null included.
    plat::ConfigFreeResult(out);
    return hr;
}

// Gives the row's stored bytes as they are, without unsealing: readable text for a plain row,
// sealed bytes for a secret.
std::string Clear(const plat::ConfigRow& row) { return std::string(row.value.begin(), row.value.end()); }

// Nested types and the parm name join into one path, so the three parms become three rows. Two of
// them, PassWord and PXAUTH-PW, are names whose values get sealed.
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
    // Rows come back ordered by path: PassWord precedes UserName although the document lists them
    // the other way round.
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
        // ListTree yields names relative to the store directory, so the directory is put in front
        // again.
        const std::string bytes = kivotest::ReadFile(plat::DeviceStoreDir() + "/" + file);
        EXPECT_EQ(bytes.find("open sesame"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("pxsecret"), std::string::npos) << file;
    }
    std::u16string value;
    // A query unseals the value, so the caller gets back the text that was sent.
    ASSERT_TRUE(plat::ConfigQuery(u"CM_GPRSEntries/Kivo GPRS/PassWord", &value));
    EXPECT_EQ(value, u"open sesame");
    // A setting that was never stored makes the query return false, which keeps it distinct from
    // one stored empty.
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
    // The answer carries the new password in clear; only the record checked below is masked.
    EXPECT_NE(result.find("<parm name=\"PXAUTH-PW\" value=\"new\"/>"), std::string::npos) << result;

    // The record of what was received never holds a secret.
    const auto received = plat::ConfigReceivedDocuments();
    // The three are the first document, the overwrite and the query.
    ASSERT_EQ(received.size(), 3u);
    // The mask is eight asterisks whatever the length: the password here has eleven characters.
    EXPECT_NE(received[0].find("name=\"PassWord\" value=\"********\""), std::string::npos) << received[0];
    EXPECT_NE(received[0].find("value=\"anna\""), std::string::npos);
    // Searching with the closing quote matches the end of an attribute value, so other text
    // containing the word does not count.
    for (const auto& doc : received) EXPECT_EQ(doc.find("new\""), std::string::npos) << doc;
}

TEST(ConfigMgrApply, RefusedDocumentsChangeNothing) {
    kivotest::TempDevice device;
    // Seeds A/k with a known value; the refused documents below try to change that same setting,
    // so any partial effect would show.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"A\"><parm name=\"k\" value=\"old\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    kivotest::WriteFile(device.host("secret.txt"), "TOPSECRET");
    // The entity below points at this file, whose text must not turn up in any row.
    const std::string external = "file://" + device.host("secret.txt");
    struct Case {
        const char* what;
        std::string doc;
        HRESULT expected;
    };
    // In the case of the nameless parm a valid one for A/k comes first, so a manager that stored
    // settings while still reading would leave "x" behind. In the oversized case the value alone
    // is as long as the limit, and the tags around it push the document over.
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
    // The document is refused as a whole; it is not applied with the reference left empty.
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
    // Still the seeded value after every refusal above.
    EXPECT_EQ(value, u"old");
    for (const auto& row : plat::ConfigRows()) EXPECT_EQ(Clear(row).find("TOPSECRET"), std::string::npos);
    // A null document is an argument error, distinct from the code for bad XML.
    EXPECT_EQ(plat::DMProcessConfigXML(nullptr, plat::CFGFLAG_PROCESS, nullptr), plat::E_INVALIDARG);
}

TEST(ConfigMgrScript, ScriptedCodeIsAnsweredAfterApplying) {
    kivotest::TempDevice device;
    // The code has its top bit set, which marks failure in an HRESULT; the cast is needed because
    // the unsigned literal exceeds the signed range.
    plat::ConfigScriptResult(static_cast<HRESULT>(0x80004005u));
    std::string result;
    EXPECT_EQ(Process(kDoc, &result), static_cast<HRESULT>(0x80004005u));
    EXPECT_NE(result.find("wap-provisioningdoc"), std::string::npos);
    // Despite the failing code the document was applied: all three rows exist and an answer was
    // produced.
    EXPECT_EQ(plat::ConfigRows().size(), 3u);
    plat::ConfigClearScript();
    // With the script cleared the real outcome is returned again.
    EXPECT_EQ(Process(kDoc), plat::S_OK);
}

TEST(ConfigMgrUtf8, DecodesToUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // In these malformed cases each byte becomes one U+FFFD: ED A0 80 gives three, and the cut E2
    // 82 gives two. The emoji takes four bytes in and a surrogate pair, two units, out.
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
        // The first call has no buffer and only returns the number of units needed. As the input
        // length is explicit, no terminator is counted, and the second call must return the same
        // number.
        const auto n = plat::MultiByteToWideChar(plat::CP_UTF8, c.in.data(), static_cast<std::int32_t>(c.in.size()),
                                                 nullptr, 0);
        std::u16string out(static_cast<std::size_t>(n), u'\0');
        ASSERT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, c.in.data(), static_cast<std::int32_t>(c.in.size()),
                                            out.data(), n),
                  n);
        EXPECT_EQ(out, c.out) << c.in;
    }
    char16_t small[1];
    // Two units do not fit into one, so the call returns 0 and not a shortened count.
    EXPECT_EQ(plat::MultiByteToWideChar(plat::CP_UTF8, "ab", 2, small, 1), 0);
}

}  // namespace

namespace {

TEST(ConfigMgrAnswer, QueriesComeBackAsParmsAndRemovalEmptiesTheEntry) {
    kivotest::TempDevice device;
    // Stores two entries where the name "Dial" begins the name "Dial & go", and a password with an
    // escaped character. Both types and values are kept decoded, and the two blocks of the same
    // type add up.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><characteristic type=\"Dial &amp; go\">"
                      "<parm name=\"DestId\" value=\"{X}\"/><parm name=\"Password\" value=\"p&lt;w\"/>"
                      "<parm name=\"Phone\" value=\"123\"/></characteristic></characteristic>"
                      "<characteristic type=\"CM_PPPEntries\"><characteristic type=\"Dial\">"
                      "<parm name=\"Phone\" value=\"keep\"/></characteristic></characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    std::string result;
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><characteristic type=\"Dial &amp; go\">"
                      "<parm-query name=\"DestId\"/><parm-query name=\"Password\"/><parm-query name=\"Phone\"/>"
                      "<parm-query name=\"Missing\"/></characteristic></characteristic></wap-provisioningdoc>",
                      &result),
              plat::S_OK);
    // "name" first and "value" last; a destination id names its type between them; a
    // setting that is not stored stays a query; the secret is answered in clear.
    EXPECT_NE(result.find("<parm name=\"DestId\" datatype=\"guid\" value=\"{X}\"/><parm name=\"Password\" "
                          "value=\"p&lt;w\"/><parm name=\"Phone\" value=\"123\"/><parm-query name=\"Missing\"/>"),
              std::string::npos)
        << result;
    // What a test reads of it is masked.
    const auto received = plat::ConfigReceivedDocuments();
    // One storing document and one query were received.
    ASSERT_EQ(received.size(), 2u);
    // The query was sent as parm-query elements, yet the record shows parm elements: it holds the
    // answered form, with the password masked.
    EXPECT_NE(received[1].find("<parm name=\"Password\" value=\"********\"/>"), std::string::npos) << received[1];
    EXPECT_EQ(received[1].find("p&lt;w"), std::string::npos);

    // An empty value is a value.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"E\"><parm name=\"Domain\" value=\"\"/>"
                      "<parm name=\"Password\"/></characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    // Starts non-empty so that the check below proves the query wrote the empty value.
    std::u16string empty = u"x";
    EXPECT_TRUE(plat::ConfigQuery(u"E/Domain", &empty));
    EXPECT_EQ(empty, u"");
    // A nocharacteristic at the top level removes everything stored under its type.
    ASSERT_EQ(Process("<wap-provisioningdoc><nocharacteristic type=\"E\"/></wap-provisioningdoc>"), plat::S_OK);

    // Removing one entry leaves the other, even where one name begins the other.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><nocharacteristic type=\"Dial\">"
                      "<parm name=\"Phone\"/><parm name=\"Password\" value=\"ignored\"/></nocharacteristic>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    auto rows = plat::ConfigRows();
    ASSERT_EQ(rows.size(), 3u);
    // A result of 0 from rfind with start 0 means the path begins with the prefix. The three rows
    // left are DestId, Password and Phone of "Dial & go".
    for (const auto& row : rows) EXPECT_EQ(row.path.rfind("CM_PPPEntries/Dial & go/", 0), 0u) << row.path;
    // The parms inside a removed element are not stored, but their secrets are still masked in the
    // record.
    EXPECT_EQ(plat::ConfigReceivedDocuments().back().find("ignored"), std::string::npos);
    // A name holding what a pattern would read as wildcards removes only itself.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><nocharacteristic type=\"D%\"/>"
                      "<nocharacteristic type=\"Dial _ go\"/></characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    // Read as patterns, "D%" and "Dial _ go" would both match "Dial & go". Taken literally they
    // match nothing, and removing an absent entry still succeeds.
    EXPECT_EQ(plat::ConfigRows().size(), 3u);
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_PPPEntries\"><nocharacteristic type=\"Dial &amp; go\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    EXPECT_TRUE(plat::ConfigRows().empty());
    // A removal without a type does not say what to remove, so it is refused and not taken as
    // removing everything.
    EXPECT_EQ(Process("<wap-provisioningdoc><nocharacteristic/></wap-provisioningdoc>"), plat::CONFIG_E_BAD_XML);
}

// A document whose internal subset declares anything is refused whole: a
// default or fixed attribute would give a parm a name or value its tags do
// not show, which the runner's log cannot mask. Nothing is stored and
// nothing of it is recorded.
TEST(ConfigMgrApply, DocumentsWhoseSubsetDeclaresAnythingAreRefused) {
    kivotest::TempDevice device;
    // Here the parm has a value but no name, so a declared default would have to supply the name.
    const std::string body = "<wap-provisioningdoc><characteristic type=\"NAP\">"
                             "<parm value=\"hunter2\"/></characteristic></wap-provisioningdoc>";
    // Here the name is present and the value missing. Such a parm is acceptable by itself, so a
    // refusal of these cases must come from the declaration.
    const std::string named = "<wap-provisioningdoc><characteristic type=\"NAP\">"
                              "<parm name=\"PWD\"/></characteristic></wap-provisioningdoc>";
    struct Case {
        const char* what;
        std::string doc;
    };
    // The first three cases would alter what a parm says; the last three would not change any
    // parm, and are refused all the same because they declare something.
    const Case cases[] = {
        {"defaulted name", "<!DOCTYPE wap-provisioningdoc [<!ATTLIST parm name CDATA \"PWD\">]>" + body},
        {"fixed name", "<!DOCTYPE wap-provisioningdoc [<!ATTLIST parm name CDATA #FIXED \"PWD\">]>" + body},
        {"defaulted value", "<!DOCTYPE wap-provisioningdoc [<!ATTLIST parm value CDATA \"hunter2\">]>" + named},
        {"element only", "<!DOCTYPE wap-provisioningdoc [<!ELEMENT parm EMPTY>]>" + named},
        {"parameter entity", "<!DOCTYPE wap-provisioningdoc [<!ENTITY % p \"x\">]>" + named},
        {"notation", "<!DOCTYPE wap-provisioningdoc [<!NOTATION n SYSTEM \"hunter2\">]>" + named},
    };
    for (const auto& c : cases) EXPECT_EQ(Process(c.doc), plat::CONFIG_E_BAD_XML) << c.what;
    EXPECT_TRUE(plat::ConfigRows().empty());
    // Unlike an accepted document, a refused one does not enter the record, not even masked.
    EXPECT_TRUE(plat::ConfigReceivedDocuments().empty());
    for (const auto& file : kivotest::ListTree(plat::DeviceStoreDir()))
        EXPECT_EQ(kivotest::ReadFile(plat::DeviceStoreDir() + "/" + file).find("hunter2"), std::string::npos) << file;
    // A subset of comments and processing instructions declares nothing.
    ASSERT_EQ(Process("<!DOCTYPE wap-provisioningdoc [ <!-- none --> <?pi x?> ]>"
                      "<wap-provisioningdoc><characteristic type=\"NAP\"><parm name=\"USER\" value=\"anna\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    std::u16string value;
    // Shows that an internal subset alone is no reason for refusal and that the document is
    // applied as usual.
    ASSERT_TRUE(plat::ConfigQuery(u"NAP/USER", &value));
    EXPECT_EQ(value, u"anna");
}

// A type or name holding "/" is one entry of its own: removing the entry its
// name begins with leaves it, sealed password included, and it is answered
// and removed by its own name. Names without "/" or "\" are stored as written.
TEST(ConfigMgrAnswer, ANameHoldingASlashIsNoPathBelowAnother) {
    kivotest::TempDevice device;
    // The entries are chosen to collide if names were joined unescaped: "Work GPRS" with parm
    // "Home/Password", and "Work GPRS/Home GPRS" with parm "Password". The last type ends in a
    // single backslash, which XML leaves as an ordinary character.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\">"
                      "<characteristic type=\"Work GPRS\"><parm name=\"Password\" value=\"work-pw\"/>"
                      "<parm name=\"Home/Password\" value=\"odd-pw\"/></characteristic>"
                      "<characteristic type=\"Work GPRS/Home GPRS\"><parm name=\"Password\" value=\"home-pw\"/>"
                      "<parm name=\"UserName\" value=\"anna\"/></characteristic>"
                      "<characteristic type=\"Work GPRS\\\"><parm name=\"UserName\" value=\"back\"/></characteristic>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    std::vector<std::string> paths;
    for (const auto& row : plat::ConfigRows()) paths.push_back(row.path);
    // Inside a name "/" is stored as "\/" and "\" as "\\", so only an unescaped slash separates
    // levels. The type ending in a backslash gives two backslashes and then a real separator. The
    // order is by byte: "/" sorts before "\", which puts the plain "Work GPRS" rows first.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "CM_GPRSEntries/Work GPRS/Home\\/Password", "CM_GPRSEntries/Work GPRS/Password",
                         "CM_GPRSEntries/Work GPRS\\/Home GPRS/Password",
                         "CM_GPRSEntries/Work GPRS\\/Home GPRS/UserName", "CM_GPRSEntries/Work GPRS\\\\/UserName"}));
    // Removing "Home" below "Work GPRS" leaves the parm named "Home/Password".
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\"><characteristic type=\"Work GPRS\">"
                      "<nocharacteristic type=\"Home\"/></characteristic></characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    // All five rows remain, as no entry is called "Home"; the name only begins with it.
    EXPECT_EQ(plat::ConfigRows().size(), 5u);
    // Takes away the two rows of "Work GPRS" itself and leaves the three whose type merely starts
    // with that name.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\">"
                      "<nocharacteristic type=\"Work GPRS\"/></characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    std::string result;
    // Queries use the names as written in the document; the escaping stays inside the table.
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\">"
                      "<characteristic type=\"Work GPRS/Home GPRS\"><parm-query name=\"Password\"/></characteristic>"
                      "<characteristic type=\"Work GPRS\\\"><parm-query name=\"UserName\"/></characteristic>"
                      "</characteristic></wap-provisioningdoc>",
                      &result),
              plat::S_OK);
    EXPECT_NE(result.find("<parm name=\"Password\" value=\"home-pw\"/>"), std::string::npos) << result;
    EXPECT_NE(result.find("<parm name=\"UserName\" value=\"back\"/>"), std::string::npos) << result;
    ASSERT_EQ(Process("<wap-provisioningdoc><characteristic type=\"CM_GPRSEntries\">"
                      "<nocharacteristic type=\"Work GPRS/Home GPRS\"/><nocharacteristic type=\"Work GPRS\\\"/>"
                      "</characteristic></wap-provisioningdoc>"),
              plat::S_OK);
    // The two removals by full name clear the last three rows.
    EXPECT_TRUE(plat::ConfigRows().empty());
}

// Converts UTF-8 with the given flags by measuring first and then filling. The ok flag is true
// only if the size was above zero and the second call returned the same number. A refused input
// therefore gives an empty string and false, and so does an empty input, which callers have to
// treat separately.
std::u16string Widen(std::uint32_t flags, const std::string& in, bool* ok) {
    const auto size = static_cast<std::int32_t>(in.size());
    const auto n = plat::MultiByteToWideChar(plat::CP_UTF8, flags, in.data(), size, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    *ok = n > 0 && plat::MultiByteToWideChar(plat::CP_UTF8, flags, in.data(), size, out.data(), n) == n;
    return out;
}

TEST(ConfigMgrUtf8, StrictFlagRefusesWhatTheDefaultReplaces) {
    struct Case {
        const char* what;
        std::string in;
        std::u16string lenient;
        bool valid;
    };
    // The lenient column is what flag 0 must produce, with one replacement character for every bad
    // byte; valid says whether the strict flag accepts the input. The cases at F4 8F BF BF and F4
    // 90 80 80 sit on either side of the last code point, U+10FFFF.
    const Case cases[] = {
        {"two bytes", "a\xC3\xA9", u"a\u00E9", true},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"last plane", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"cut", "ok\xE2\x82", u"ok\uFFFD\uFFFD", false},
        {"stray continuation", "\x80x", u"\uFFFDx", false},
        {"past the last plane", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Widen(0, c.in, &ok), c.lenient) << c.what;
        // Malformed input is no failure in lenient mode; it only yields replacement characters.
        EXPECT_TRUE(ok) << c.what;
        // Clears the thread's last error, so that a code left by an earlier case cannot satisfy
        // the check below.
        plat::SetLastError(0);
        const std::u16string strict = Widen(plat::MB_ERR_INVALID_CHARS, c.in, &ok);
        EXPECT_EQ(ok, c.valid) << c.what;
        if (c.valid) {
            // For valid input the strict flag changes nothing in the output.
            EXPECT_EQ(strict, c.lenient) << c.what;
        } else {
            EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION) << c.what;
        }
    }
}

TEST(ConfigMgrUtf8, Utf16ToUtf8RoundTripsAndRefusesLoneSurrogates) {
    // The last text is built with an explicit length of 3 to keep its embedded zero, which would
    // otherwise end the string after "a". The first one is empty and needs no buffer.
    const std::u16string texts[] = {u"", u"plain", u"\u00E9\u20AC", u"\U0001F600x\U0010FFFF", std::u16string(u"a\0b", 3)};
    for (const auto& text : texts) {
        const auto size = static_cast<std::int32_t>(text.size());
        // The explicit size means that no terminator is counted and that an embedded zero is
        // converted like any other character.
        const auto n = plat::WideCharToMultiByte(plat::CP_UTF8, plat::WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
        std::string utf8(static_cast<std::size_t>(n), '\0');
        // An empty text has size 0, so there is nothing to fill, and Widen would report it as a
        // failure.
        if (n) {
            ASSERT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, plat::WC_ERR_INVALID_CHARS, text.data(), size,
                                                utf8.data(), n),
                      n);
        }
        // The helper function must agree with the two-step conversion.
        EXPECT_EQ(utf8, plat::Utf16ToUtf8(text));
        bool ok = false;
        if (n) {
            // Going back in strict mode also proves that the bytes produced are valid UTF-8.
            EXPECT_EQ(Widen(plat::MB_ERR_INVALID_CHARS, utf8, &ok), text);
        }
    }
    // With the terminator, and a buffer one byte short.
    char out[8];
    // A length of -1 means up to and including the terminator: two bytes for the character plus
    // one for the zero make 3.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, u"\u00E9", -1, out, 3), 3);
    EXPECT_EQ(std::string(out), "\xC3\xA9");
    // Two bytes would hold the character but not its terminator, so the call fails instead of
    // leaving an unterminated string.
    EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, u"\u00E9", -1, out, 2), 0);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
    // A high surrogate at the end, a low one at the start, and two high ones before a low one. In
    // the last text the second and third units form a valid pair, so only the first is alone.
    for (const std::u16string lone : {u"a\xD800", u"\xDC00z", u"\xDBFF\xDBFF\xDC00"}) {
        const auto size = static_cast<std::int32_t>(lone.size());
        // The buffer of 8 is large enough for every text, the longest needing 3 bytes for a
        // replacement and 4 for the pair, so the failure is due to the surrogate and not to space.
        EXPECT_EQ(plat::WideCharToMultiByte(plat::CP_UTF8, plat::WC_ERR_INVALID_CHARS, lone.data(), size, out, 8), 0);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_NO_UNICODE_TRANSLATION);
        // Without the flag it becomes the replacement character.
        EXPECT_NE(std::string(out, static_cast<std::size_t>(plat::WideCharToMultiByte(plat::CP_UTF8, lone.data(), size,
                                                                                      out, 8)))
                      .find("\xEF\xBF\xBD"),
                  std::string::npos);
    }
}

}  // namespace
