// The push package's setup: the registry tree a setup document writes, its
// includes, the registration tables byte for byte, stopping at the first
// failing row, and MMSSetup's roads with their closing message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgstore.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "push_setup.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Drops the error text and returns only the status, which the tests compare with kKeyScriptOk.
std::int32_t Script(const char* text) {
    std::string error;
    return KeyScriptLoad(text, &error);
}

// A registry value as read back. One that is missing keeps the defaults, with no bytes at all, and
// so differs from an empty string, whose terminator alone is two zero bytes.
struct Value {
    bool present = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

Value Read(HKEY root, const std::u16string& key, const char16_t* name) {
    Value v;
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != 0) return v;
    std::uint32_t size = 0;
    // The first query has no buffer and only learns the size; the second fills the buffer. present
    // is true only when both succeed, and a missing key or name ends as a default Value.
    if (RegQueryValueEx(k, name, nullptr, &v.type, nullptr, &size) == 0) {
        v.bytes.resize(size);
        v.present = RegQueryValueEx(k, name, nullptr, &v.type, v.bytes.data(), &size) == 0;
    }
    RegCloseKey(k);
    return v;
}

bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != 0) return false;
    RegCloseKey(k);
    return true;
}

// UTF-16 text with its terminator, zero-padded to size bytes.
std::vector<std::uint8_t> Sz(const std::u16string& text, std::size_t size = 0) {
    std::vector<std::uint8_t> out;
    // Low byte first, as the registry holds UTF-16: 'A' becomes 41 00.
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    // Padding only matters for table rows with a fixed length. "PUSH" takes 4 * 2 + 2 = 10 bytes,
    // so size 10 changes nothing and size 64 adds 54 zeros. A size below the text's own length
    // would cut it, so callers pass at least that.
    if (size) out.resize(size, 0);
    return out;
}

// Lays 32-bit values out little-endian, the way a REG_DWORD is stored: 5 becomes 05 00 00 00.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    return out;
}

// Eight words, 32 bytes in all. Only the second and third differ between the tables and screen
// densities the tests compare.
std::vector<std::uint8_t> Glyph(std::uint32_t first, std::uint32_t second) {
    return Words({32, first, second, 0, 0, 0, 0, 0});
}

// A device with its resource library, the "Software" key and messaging
// pointed at it.
class PushSetup : public ::testing::Test {
protected:
    // Faults are switched off before anything is written, so a fault armed earlier cannot fail the
    // preparation itself. The screen goes back to its default density because the glyph row
    // depends on it.
    void SetUp() override {
        MessagingReset();
        SetRegistryFault(RegFault::Off, 0);
        ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
        fs::create_directories(dev_.host("Windows"));
        std::string error;
        ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", dev_.host("Windows"), &error), 0)
            << error;
        // ReadSetupXML answers -1 without this key, so it has to exist before any test reads a
        // document.
        HKEY software = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &software,
                                 nullptr),
                  0);
        RegCloseKey(software);
        std::string scriptError;
        // An empty script replaces whatever an earlier test left waiting, so no stray key reaches
        // a dialog of this one.
        KeyScriptLoad("", &scriptError);
    }
    void TearDown() override {
        SetRegistryFault(RegFault::Off, 0);
        ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
        std::string scriptError;
        KeyScriptLoad("", &scriptError);
        MessagingReset();
    }
    // The default name is the document ReadSetupXML looks for. Includes are written under other
    // names and referred to in the XML by their device path, such as \Windows\inc.xml.
    void Document(const std::string& text, const std::string& name = "Windows/setup_zPUSH.xml") {
        ASSERT_TRUE(kivotest::WriteFile(dev_.host(name), text));
    }
    kivotest::TempDevice dev_;
};

const std::u16string kSvcPush = u"Software\\Microsoft\\Inbox\\Svc\\PUSH";
const std::u16string kMsgTypePush = u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\PUSH";
const std::u16string kSvcSms = u"Software\\Microsoft\\Inbox\\Svc\\SMS";

TEST_F(PushSetup, DocumentTablesWriteTheirRegistryTree) {
    struct Case {
        std::string doc;
        std::u16string key;
        const char16_t* name;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        std::u16string rootName;
    } cases[] = {
        {"<setup><PATH-prefix><param name='path' value='Software\\Kivo\\Conf'/></PATH-prefix>"
         "<Browser><param name='Home' datatype='string' value='http://a.test/'/></Browser></setup>",
         u"Software\\Kivo\\Conf\\Browser", u"Home", REG_SZ, Sz(u"http://a.test/"), u"Kivo"},
        {"<setup><PATH-prefix><param name='path' value='Software\\Kivo'/></PATH-prefix>"
         "<B><param name='n' value='5'/></B></setup>",
         u"Software\\Kivo\\B", u"n", REG_DWORD, Words({5}), u"velanto"},
        {"<setup><PATH-prefix><param name='path' value='Software'/></PATH-prefix>"
         "<B><param name='n' value='5'/></B></setup>",
         u"Software\\B", u"n", REG_DWORD, Words({5}), u"velanto"},
        {"<setup><PATH-prefix><param name='path' value='Software\\Op\\'/></PATH-prefix>"
         "<Outer><Inner><param name='Label' datatype='String' value='two levels'/></Inner></Outer></setup>",
         u"Software\\Op\\Outer\\Inner", u"Label", REG_SZ, Sz(u"two levels"), u"Op"},
        {"<setup><PATH-prefix><param name='path' value='Software\\Op\\'/></PATH-prefix>"
         "<K><param name='Twelve' datatype='dword' value='12'/></K></setup>",
         u"Software\\Op\\K", u"Twelve", REG_DWORD, Words({12}), u"Op"},
        {"<setup><PATH-prefix><param name='path' value='Software\\Op\\'/></PATH-prefix>"
         "<K><param name='Zero' datatype='dword' value='none'/></K></setup>",
         u"Software\\Op\\K", u"Zero", REG_DWORD, Words({0}), u"Op"},
        {"<setup><PATH-prefix><param name='path' value='Software\\Op\\'/></PATH-prefix>"
         "<K><param name='Neg' value='-1'/></K></setup>",
         u"Software\\Op\\K", u"Neg", REG_DWORD, Words({0xFFFFFFFFu}), u"Op"},
        {"<setup><PATH-prefix><param name='path' value='Software\\Op\\'/></PATH-prefix>"
         "<K><param name='Refs' datatype='STRING' value='&#65;&nbsp;&copy;'/></K></setup>",
         u"Software\\Op\\K", u"Refs", REG_SZ, Sz(u"A \u00A9"), u"Op"},
        // Without a path prefix the keys start at the top of HKLM.
        {"<setup><Top><param name='v' value='3'/></Top></setup>", u"Top", u"v", REG_DWORD, Words({3}), u""},
    };
    // The cases share one registry, so each also shows that the root name of the one before is
    // replaced: the last must turn "Op" into an empty string.
    for (const Case& c : cases) {
        SetupParams params{};
        Document(c.doc);
        ASSERT_EQ(ReadSetupXML(&params), 1) << c.doc;
        const Value v = Read(HKEY_LOCAL_MACHINE, c.key, c.name);
        ASSERT_TRUE(v.present) << c.doc;
        EXPECT_EQ(v.type, c.type) << c.doc;
        EXPECT_EQ(v.bytes, c.bytes) << c.doc;
        EXPECT_EQ(std::u16string(Setup_GetRegistryRootName()), c.rootName) << c.doc;
        // The name is kept twice, in memory and as the MainRegKey value. For an empty name the
        // value must still be there, as a lone terminator.
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey").bytes, Sz(c.rootName)) << c.doc;
    }
}

TEST_F(PushSetup, SetupParamsFillTheRecord) {
    // Zeroed first, so a field the parser misses would read 0 and not match. The unknown name
    // 'Other' must be passed over without failing the parse.
    SetupParams params{};
    ASSERT_EQ(ParseSetupXML("<setup><SetupParams><param name='ShowUI' value='1'/>"
                            "<param name='ExtendFoldersMenu' value='2'/><param name='ExtendContactsMenu' value='3'/>"
                            "<param name='ExtendSettingsMenu' value='4'/><param name='StorageType' value='1'/>"
                            "<param name='ExecuteKelbrin' value='7'/><param name='Other' value='9'/>"
                            "</SetupParams></setup>",
                            &params),
              1);
    EXPECT_EQ(params.ShowUI, 1u);
    EXPECT_EQ(params.ExtendFoldersMenu, 2u);
    EXPECT_EQ(params.ExtendContactsMenu, 3u);
    EXPECT_EQ(params.ExtendSettingsMenu, 4u);
    EXPECT_EQ(params.StorageType, 1u);
    EXPECT_EQ(params.ExecuteKelbrin, 7u);
    // The setup elements themselves are no registry keys.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SetupParams"));
}

TEST_F(PushSetup, IncludesAreReplacedAndEndWhenAFileIncludesItself) {
    // Second is a sibling of the first element and has to be dropped.
    Document("<setup><Inc><param name='a' value='1'/></Inc><Second/></setup>", "Windows/inc.xml");
    Document("<setup><Loop><param name='n' value='1'/><include name='\\Windows\\self.xml'/></Loop></setup>",
             "Windows/self.xml");
    // The missing file in the middle must not stop the rest: Keep comes after it and is still
    // expanded and written.
    Document("<setup><include name='\\Windows\\inc.xml'/><include name='\\Windows\\missing.xml'/>"
             "<Keep><include name='\\Windows\\self.xml'/></Keep></setup>");
    SetupParams params{};
    ASSERT_EQ(ReadSetupXML(&params), 1);
    // Only the included file's first element takes the include's place.
    EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, u"Inc", u"a").present);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Second"));
    // The self-include expands eight deep; the ninth stays an include.
    std::u16string key = u"Keep";
    // After the loop the key is Keep followed by kMaxIncludeDepth times \Loop, and the check below
    // it asks for one level more.
    for (int depth = 1; depth <= kMaxIncludeDepth; ++depth) {
        key += u"\\Loop";
        EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, key, u"n").present) << depth;
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key + u"\\Loop"));
}

// Depth alone would not bound this document. Each copy holds ten includes, so level n could have
// 10^(n-1) copies and level eight ten million. A limit on the number of files has to end it well
// before that.
TEST_F(PushSetup, AFileIncludingItselfManyTimesEndsSoon) {
    std::string self = "<setup><B>";
    for (int i = 0; i < 10; ++i) self += "<include name='\\Windows\\bomb.xml'/>";
    Document(self + "<param name='n' value='1'/></B></setup>", "Windows/bomb.xml");
    Document("<setup><include name='\\Windows\\bomb.xml'/></setup>");
    // The steady clock cannot be set back or forward during the run. The bound is generous, since
    // it only has to tell a stopped expansion from an exploding one.
    const auto started = std::chrono::steady_clock::now();
    SetupParams params{};
    ASSERT_EQ(ReadSetupXML(&params), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, u"B\\B\\B", u"n").present);
    // Eight deep at most; past its file count every include stays one.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"B\\B\\B\\B\\B\\B\\B\\B\\B"));
}

TEST_F(PushSetup, AFailingDocumentWritesOnlyAnEmptyRootName) {
    // The first document is well formed but has the wrong root element; the second never closes
    // its elements. Both hold a path prefix, which must not take effect.
    const char* docs[] = {
        "<other><PATH-prefix><param name='path' value='Software\\X\\'/></PATH-prefix><K/></other>",
        "<setup><PATH-prefix><param name='path' value='Software\\X\\'/></PATH-prefix><K>",
    };
    for (const char* doc : docs) {
        Document(doc);
        SetupParams params{};
        testing::internal::CaptureStdout();
        // A failed parse still answers 1. Only the printed text and the emptied root name tell it
        // from success.
        EXPECT_EQ(ReadSetupXML(&params), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n Parse failed");
        // Sz(u"") is two zero bytes, so this also requires that the value was written; a missing
        // one would read as no bytes at all.
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey").bytes, Sz(u"")) << doc;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\X"));
    }
    // No document: nothing at all; no "Software" key: -1.
    fs::remove(dev_.host("Windows/setup_zPUSH.xml"));
    SetupParams params{};
    HKEY sw = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_ALL_ACCESS, &sw), 0);
    // The loop above left a MainRegKey behind. It is removed so that the check after the next call
    // shows that nothing was written, not merely that the old value stayed.
    RegDeleteValue(sw, u"MainRegKey");
    RegCloseKey(sw);
    EXPECT_EQ(ReadSetupXML(&params), 0);
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey").present);
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software"), 0);
    // The document is still gone, so -1 and not 0 shows that the missing key is noticed before the
    // missing file.
    EXPECT_EQ(ReadSetupXML(&params), -1);
}

TEST_F(PushSetup, LongNamesAndValuesAndRegistryFaultsFailTheirWrite) {
    // 259 characters and a terminator make 260, the longest name that is written. One character
    // more fails, for a name and for a string value alike.
    const std::string ok(259, 'n');
    const std::string tooLong(260, 'n');
    struct Case {
        std::string doc;
        std::u16string first;  // written
        // Whether b, the param after the long one, is still written. It is not once a write has
        // failed, because the failure ends the element.
        bool secondWritten;
    } cases[] = {
        {"<setup><K><param name='" + ok + "' value='1'/><param name='b' value='2'/></K></setup>",
         std::u16string(259, u'n'), true},
        {"<setup><K><param name='a' value='1'/><param name='" + tooLong + "' value='2'/><param name='b' value='3'/>"
         "</K></setup>",
         u"a", false},
        {"<setup><K><param name='a' value='1'/><param name='s' datatype='string' value='" + tooLong +
             "'/><param name='b' value='3'/></K></setup>",
         u"a", false},
    };
    for (const Case& c : cases) {
        // All cases use K, so it is cleared each time; otherwise b from the first case would pass
        // for a write in the later ones.
        RegDeleteKey(HKEY_LOCAL_MACHINE, u"K");
        SetupParams params{};
        // The parse answers 1 even when writing the registry failed, so the result has to be read
        // from the keys.
        ASSERT_EQ(ParseSetupXML(c.doc.c_str(), &params), 1);
        EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, u"K", c.first.c_str()).present) << c.doc.substr(0, 40);
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"K", u"b").present, c.secondWritten) << c.doc.substr(0, 40);
    }

    // The first failing write ends the element; the elements before keep
    // their values and the ones after are not written.
    XmlElement doc{};
    std::int32_t status = 0;
    XmlElement* root = Xml_Parse("<setup><A><param name='a' value='1'/></A><B><param name='b1' value='1'/>"
                                 "<param name='b2' value='2'/></B><C><param name='c' value='1'/></C></setup>",
                                 nullptr, &doc, nullptr, &status);
    ASSERT_NE(root, nullptr);
    // Only value writes count here: a is the first, b1 the second and b2 the third, which fails.
    // Creating the keys in between does not use up the count.
    SetRegistryFault(RegFault::Fail, 3);
    EXPECT_EQ(WriteRegistryTree(root, "Fault"), -1);
    SetRegistryFault(RegFault::Off, 0);
    Xml_Free(root);
    EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, u"Fault\\A", u"a").present);
    EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, u"Fault\\B", u"b1").present);
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, u"Fault\\B", u"b2").present);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Fault\\C"));
}

// One value a registration table must write. The lists below are in the order of writing, and
// ExpectRows relies on it to tell how far a table got, so a row must not be moved for looks.
struct Row {
    HKEY root;
    std::u16string key;
    const char16_t* name;
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
};

// The thirteen rows of RegisterPushTransport. glyphSecond is the one part that follows the screen:
// 100 at 96 dpi and 101 at 192. The padded sizes equal each text's own length, as "push.dll" needs
// 8 * 2 + 2 = 18 bytes. The bytes 31 00 00 00 are the string "1" with its terminator.
std::vector<Row> TransportRows(std::uint32_t glyphSecond) {
    const std::u16string msgClasses = kSvcPush + u"\\MsgClasses";
    const std::u16string transports = u"Software\\Microsoft\\Inbox\\Transports\\PUSH";
    return {
        {HKEY_LOCAL_MACHINE, kSvcPush, u"FriendlyName", REG_SZ, Sz(u"PUSH", 10)},
        {HKEY_LOCAL_MACHINE, kSvcPush, u"Name", REG_SZ, Sz(u"PUSH", 10)},
        {HKEY_LOCAL_MACHINE, kSvcPush, u"DLL", REG_SZ, Sz(u"push.dll", 18)},
        {HKEY_LOCAL_MACHINE, kSvcPush, u"Port", REG_DWORD, Words({0})},
        {HKEY_LOCAL_MACHINE, kSvcPush, u"DefMsgClass", REG_SZ, Sz(u"IPM.PUSH", 18)},
        {HKEY_CURRENT_USER, kMsgTypePush, u"GlyphInfo", REG_BINARY, Glyph(100, glyphSecond)},
        {HKEY_CURRENT_USER, kMsgTypePush, u"DLL", REG_SZ, Sz(u"push.dll", 18)},
        {HKEY_CURRENT_USER, kMsgTypePush, u"Name", REG_SZ, Sz(u"PUSH", 10)},
        {HKEY_LOCAL_MACHINE, msgClasses, u"IPM.PUSH", REG_SZ, {0x31, 0, 0, 0}},
        {HKEY_CURRENT_USER, u"Software\\Microsoft\\Inbox\\Settings", u"MMSAvailable", REG_DWORD, Words({1})},
        {HKEY_LOCAL_MACHINE, kSvcPush, u"UserCannotCreate", REG_DWORD, Words({1})},
        {HKEY_LOCAL_MACHINE, transports, u"Name", REG_SZ, Sz(u"PUSH", 10)},
        {HKEY_LOCAL_MACHINE, transports, u"DLL", REG_SZ, Sz(u"push.dll", 18)},
    };
}

// The ten rows of RegisterSMSMessageClass. They share the IPM\PUSH message type with the transport
// table but store its Name padded to 64 bytes instead of 10, and both glyph numbers stay 100 at
// any density tested. The labels are padded to 128 bytes.
std::vector<Row> SmsRows() {
    return {
        {HKEY_LOCAL_MACHINE, kSvcSms, u"FriendlyName", REG_SZ, Sz(u"Mobile Messages", 128)},
        {HKEY_LOCAL_MACHINE, kSvcSms, u"NewMessage", REG_SZ, Sz(u"New Mobile Message", 128)},
        {HKEY_LOCAL_MACHINE, kSvcSms, u"SendMessage", REG_SZ, Sz(u"Send Mobile Message", 128)},
        {HKEY_LOCAL_MACHINE, kSvcSms, u"DeleteMessages", REG_SZ, Sz(u"Clear Mobile Messages", 128)},
        {HKEY_LOCAL_MACHINE, kSvcSms, u"ReceivedMessages", REG_SZ, Sz(u"Mobile Messages", 128)},
        {HKEY_CURRENT_USER, kMsgTypePush, u"GlyphInfo", REG_BINARY, Glyph(100, 100)},
        {HKEY_CURRENT_USER, kMsgTypePush, u"DLL", REG_SZ, Sz(u"push.dll", 18)},
        {HKEY_CURRENT_USER, kMsgTypePush, u"Name", REG_SZ, Sz(u"PUSH", 64)},
        {HKEY_CURRENT_USER, u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\SMSText", u"Name", REG_SZ, Sz(u"SMS", 64)},
        {HKEY_LOCAL_MACHINE, kSvcSms + u"\\MsgClasses", u"IPM.PUSH", REG_SZ, {0x31, 0, 0, 0}},
    };
}

// Checks a prefix: the first written rows must be present with the right type and bytes, and the
// rest must be absent. With written 0 nothing may exist, and with the full size everything must.
// The absent half is only meaningful if the keys were cleared beforehand.
void ExpectRows(const std::vector<Row>& rows, std::size_t written, const char* what) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Value v = Read(rows[i].root, rows[i].key, rows[i].name);
        ASSERT_EQ(v.present, i < written) << what << " row " << i;
        if (!v.present) continue;
        EXPECT_EQ(v.type, rows[i].type) << what << " row " << i;
        EXPECT_EQ(v.bytes, rows[i].bytes) << what << " row " << i;
    }
}

TEST_F(PushSetup, RegistrationTablesGoldenBytes) {
    for (int dpi : {96, 192}) {
        ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, dpi);
        // Cleared under both roots, since the rows are spread over HKLM and HKCU and leftovers of
        // the first density would hide a row the second fails to write.
        RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft");
        RegDeleteKey(HKEY_CURRENT_USER, u"Software\\Microsoft");
        ASSERT_EQ(RegisterPushTransport(), S_OK);
        ExpectRows(TransportRows(dpi == 96 ? 100 : 101), 13, "transport");
    }
    // Stays at the high density on purpose of the comparison: the SMS glyph row must still read
    // 100 where the transport's read 101.
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, 192);
    // Clearing HKCU is enough here. The two tables meet only in the IPM\PUSH message type there;
    // their HKLM rows lie under different service keys.
    RegDeleteKey(HKEY_CURRENT_USER, u"Software\\Microsoft");
    ASSERT_EQ(RegisterSMSMessageClass(), S_OK);
    ExpectRows(SmsRows(), 10, "sms");
}

TEST_F(PushSetup, TablesStopAtTheFirstFailingRow) {
    // With write number k failing, exactly the k - 1 rows before it may exist: none for k = 1, the
    // first twelve for k = 13. This also pins the order of the table and that each row is one
    // write.
    for (std::size_t failing = 1; failing <= 13; ++failing) {
        RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft");
        RegDeleteKey(HKEY_CURRENT_USER, u"Software\\Microsoft");
        // Armed after the clearing and switched off right after the call, so only the registration
        // itself runs under the fault.
        SetRegistryFault(RegFault::Fail, static_cast<std::uint32_t>(failing));
        EXPECT_EQ(RegisterPushTransport(), E_FAIL) << failing;
        SetRegistryFault(RegFault::Off, 0);
        ExpectRows(TransportRows(100), failing - 1, "transport");
    }
    for (std::size_t failing = 1; failing <= 10; ++failing) {
        RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft");
        RegDeleteKey(HKEY_CURRENT_USER, u"Software\\Microsoft");
        SetRegistryFault(RegFault::Fail, static_cast<std::uint32_t>(failing));
        EXPECT_EQ(RegisterSMSMessageClass(), E_FAIL) << failing;
        SetRegistryFault(RegFault::Off, 0);
        ExpectRows(SmsRows(), failing - 1, "sms");
    }
}

TEST_F(PushSetup, StorageTypeGoesUnderTheRootNamesPushKey) {
    EXPECT_EQ(SetStorageType(1), 0);  // no root name yet
    SetupParams params{};
    ASSERT_EQ(ParseSetupXML("<setup><PATH-prefix><param name='path' value='Software\\Kivo\\'/></PATH-prefix>"
                            "</setup>",
                            &params),
              1);
    EXPECT_EQ(SetStorageType(1), 0);  // the key is opened, never made
    // Creates the PUSH key through an unrelated value, after which SetStorageType finds it and
    // succeeds. The number is stored as given, 7 included.
    ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\PUSH", u"Other", 0), 0);
    EXPECT_EQ(SetStorageType(7), 1);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\PUSH", u"StorageType").bytes, Words({7}));
}

// Asks for the four push content types in a fixed order and skips those without a client, so the
// result can be compared with a plain list and is empty when none is registered. Each entry is the
// program, a space and its parameters.
std::vector<std::string> RouterRegistrations() {
    std::vector<std::string> out;
    for (const char16_t* type : {u"application/vnd.wap.sic", u"application/vnd.wap.slc", u"text/vnd.wap.si",
                                 u"text/vnd.wap.sl"}) {
        PushRouterClient client;
        if (PushRouterLookupClient(type, &client) == S_OK)
            out.push_back(Utf16ToUtf8(client.program) + " " + Utf16ToUtf8(client.parameters));
    }
    return out;
}

std::string TransportName() {
    char16_t name[16];
    MsgStore_GetTransportName(name, 16);
    return Utf16ToUtf8(name);
}

TEST_F(PushSetup, WithoutADocumentOnlyTheOwnTransportIsRegistered) {
    // The script is loaded to prove a negative: if a dialog came up it would be dumped and closed.
    // As none does, the dumps stay empty and the script is still pending at the end.
    ASSERT_EQ(Script("dump\nkey return\n"), kKeyScriptOk);
    EXPECT_EQ(MMSSetup(0, 0), 1);
    EXPECT_TRUE(RouterRegistrations().empty());
    // No document means no root name is stored, yet the setup still answers 1 and writes the full
    // transport table.
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey").present);
    ExpectRows(TransportRows(100), 13, "transport");
    EXPECT_EQ(TransportName(), "PUSH");
    EXPECT_TRUE(ReadProcessJournal().empty());
    EXPECT_TRUE(KeyScriptDumps().empty());
    EXPECT_TRUE(KeyScriptPending());
    // Messaging was started for the log-on and ended again.
    EXPECT_EQ(MessagingThreadStarts(), 0);
}

// The PUSH element matters beyond its value: it makes the key Software\Kivo\PUSH, which
// SetStorageType opens but does not create. Without it StorageType would not be stored. The
// backslash at the end of the path makes "Kivo" the root name.
const std::string kPrefix = "<PATH-prefix><param name='path' value='Software\\Kivo\\'/></PATH-prefix>"
                            "<PUSH><param name='Seen' value='1'/></PUSH>";

// StorageType picks the road MMSSetup takes: 0 the own transport, 1 the SMS table, 2 neither
// table. ExecuteKelbrin 1 has the program started.
std::string SetupDocument(int storageType, int executeKelbrin) {
    return "<setup>" + kPrefix + "<SetupParams><param name='StorageType' value='" + std::to_string(storageType) +
           "'/><param name='ExecuteKelbrin' value='" + std::to_string(executeKelbrin) + "'/></SetupParams></setup>";
}

TEST_F(PushSetup, OwnTransportRoadRegistersTheRouterAndShowsItsMessage) {
    Document(SetupDocument(0, 1));
    // The dump records the closing message while it is on the screen, and the return key then
    // closes it so that MMSSetup can come back.
    ASSERT_EQ(Script("dump\nkey return\n"), kKeyScriptOk);
    EXPECT_EQ(MMSSetup(0, 0), 1);
    // In the order of the types in RouterRegistrations: the two binary types first, then the two
    // text ones. The parameter tells the program which type it was started for.
    const std::vector<std::string> want = {"\\windows\\Tavrel.exe WAPAPPSI", "\\windows\\Tavrel.exe WAPAPPSL",
                                           "\\windows\\Tavrel.exe WAPTXTSI", "\\windows\\Tavrel.exe WAPTXTSL"};
    EXPECT_EQ(RouterRegistrations(), want);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey").bytes, Sz(u"Kivo"));
    const Value storage = Read(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\PUSH", u"StorageType");
    EXPECT_EQ(storage.type, REG_DWORD);
    EXPECT_EQ(storage.bytes, Words({0}));
    ExpectRows(TransportRows(100), 13, "transport");
    // Exactly one start is expected, without parameters and with show 0; registering the router
    // clients must not launch anything by itself.
    const auto starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].call, "ShellExecuteEx");
    EXPECT_EQ(starts[0].program, "\\Windows\\kelbrin.exe");
    EXPECT_EQ(starts[0].parameters, "");
    EXPECT_EQ(starts[0].show, 0);
    const auto dumps = KeyScriptDumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_NE(dumps[0].find("\"Push messages\""), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[0].find("\"Push messages are set up. They will appear in your inbox.\""), std::string::npos)
        << dumps[0];
    // Nothing left in the script means that the message took the return key, so one dialog was
    // shown and closed.
    EXPECT_FALSE(KeyScriptPending());
}

TEST_F(PushSetup, SmsRoadAndItsMessages) {
    struct Case {
        int storageType;
        // Counted within the SMS table alone. The test adds the number of writes that come before
        // it.
        std::uint32_t failWrite;  // the failing row of the table, from 1; 0: none
        bool quiet;
        const char* text;  // of the closing message; null: none
    } cases[] = {
        {1, 0, false, "Push messages are set up. They will appear in your inbox."},
        // The first of the ten rows fails (kFirstSmsRow: counted below).
        {1, 1, false, "Push messages could not be set up in your inbox."},
        {1, 0, true, nullptr},
        {2, 0, false, "Push messages are set up. They will appear in your inbox."},
    };
    for (const Case& c : cases) {
        // Every case starts without the inbox keys, so the absence checks below cannot be upset by
        // an earlier round, nor the row checks satisfied by one.
        RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft");
        RegDeleteKey(HKEY_CURRENT_USER, u"Software\\Microsoft");
        Document(SetupDocument(c.storageType, 1));
        ASSERT_EQ(Script("dump\nkey return\n"), kKeyScriptOk);
        if (c.failWrite) {
            // The steps before the rows write as many values as they will
            // in the setup itself.
            SetRegistryFault(RegFault::Off, 0);
            // A rehearsal of the steps ahead of the table. With the count started afresh by
            // switching the fault off, it leaves RegistryFaultCount at the number of their writes.
            SetupParams params{};
            ReadSetupXML(&params);
            RegisterWithPushRouter();
            SetStorageType(params.StorageType);
            // The count is read before the call arms the fault, which starts counting anew. If the
            // steps make n writes, the fault falls on n + 1, the first SMS row, and the steps
            // themselves get through.
            SetRegistryFault(RegFault::Fail, RegistryFaultCount() + c.failWrite);
        }
        // The answer is 1 even when a row fails; only the closing message tells the user. A first
        // argument of 1 suppresses that message.
        EXPECT_EQ(MMSSetup(c.quiet ? 1 : 0, 0), 1) << c.storageType;
        SetRegistryFault(RegFault::Off, 0);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSvcPush));
        if (c.storageType == 1) {
            ExpectRows(SmsRows(), c.failWrite ? c.failWrite - 1 : 10, "sms");
        }
        // Storage type 2 writes neither table and still closes with the success text.
        if (c.storageType == 2) {
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSvcSms));
        }
        EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\PUSH", u"StorageType").bytes,
                  Words({static_cast<std::uint32_t>(c.storageType)}));
        const auto dumps = KeyScriptDumps();
        if (c.text) {
            ASSERT_EQ(dumps.size(), 1u);
            EXPECT_NE(dumps[0].find(std::string("\"") + c.text + "\""), std::string::npos) << dumps[0];
        } else {
            EXPECT_TRUE(dumps.empty());
            // With the quiet argument no dialog takes the script, so it is still waiting; the next
            // case loads its own over it.
            EXPECT_TRUE(KeyScriptPending());
        }
    }
    // The listener stores into "SMS", or "MMS" once an MMS transport is registered.
    EXPECT_EQ(TransportName(), "SMS");
    // The name is worked out at the time of asking: this one value changes the answer without
    // running the setup again.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\MMS", u"DLL", u"mms.dll"), 0);
    EXPECT_EQ(TransportName(), "MMS");
}

TEST_F(PushSetup, WithoutItsResourceLibraryNothingRuns) {
    Document(SetupDocument(0, 1));
    // The document is in place, so the missing library alone must stop the setup. It answers 0
    // before registering the router clients or the transport.
    fs::remove(dev_.host("Windows/KivoPushRes.dll"));
    EXPECT_EQ(MMSSetup(0, 0), 0);
    EXPECT_TRUE(RouterRegistrations().empty());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSvcPush));
}

}  // namespace
