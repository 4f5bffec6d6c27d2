// Provisioning through the real configuration manager stand-in: entries applied,
// queried back, made preferred and removed; texts that would change a
// document's structure; the manager's answers and failures; and no password
// left in any file of the device image.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app_provision.h"
#include "plat/com.h"
#include "plat/configmgr.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "prov_fixture.h"
#include "testsupport.h"
#include "zdd_log.h"

namespace {

using namespace provtest;

// The same GUID as kDestination in the fixture and kDestinationText below: applying takes this
// binary form, the preferred query takes narrow text, and the answers are compared with the wide
// one. Change all three together. The last eight bytes stand in text order, so A0 41 is the fourth
// group.
const plat::Guid kInternet = {0x436EF144, 0xB4FB, 0x4863, {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};
constexpr char kDestinationText[] = "{436EF144-B4FB-4863-A041-8F905A62C572}";

// Gives each test its own device and checks that the provisioning calls leave the thread's COM
// starts balanced.
class ProvRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { comAtStart_ = plat::ComThreadStarts(); }
    void TearDown() override {
        // A scripted result stays in force over several calls. Clearing it here keeps it from the
        // next test even when a failed ASSERT left this one early.
        plat::ConfigClearScript();
        // Every read ends the COM start it made.
        EXPECT_EQ(plat::ComThreadStarts(), comAtStart_);
    }
    static std::u16string Stored(const std::u16string& path) {
        // The result of ConfigQuery is not looked at. Starting from "(none)" keeps a query that
        // writes nothing from passing as an empty setting.
        std::u16string value = u"(none)";
        plat::ConfigQuery(path, &value);
        return value;
    }
    kivotest::TempDevice device_;
    std::int32_t comAtStart_ = 0;
};

TEST_F(ProvRoundTrip, EntriesComeBackAndGoAgain) {
    const ConnGprsEntry gprs = Gprs(u"10.0.0.1");
    const ConnCsdEntry csd = Csd();
    // Both entries are present before either is read, so the queries also have to tell them apart
    // by name and type.
    ASSERT_EQ(Prov_ApplyGprsEntry(kInternet, kGprsName, &gprs), 1);
    ASSERT_EQ(Prov_ApplyPppEntry(kInternet, kCsdName, &csd), 1);
    EXPECT_EQ(Stored(u"CM_GPRSEntries/Kivo GPRS/DevSpecificCellular/GPRSInfoValid"), u"1");

    // Starts zeroed because a query writes just what the answer holds; anything else in the block
    // would remain.
    ConnGprsEntry gprsBack{};
    ASSERT_EQ(Prov_QueryGprsEntry("Kivo GPRS", &gprsBack), 1);
    EXPECT_EQ(std::u16string(gprsBack.destinationId), kDestination);
    EXPECT_EQ(std::u16string(gprsBack.accessPoint), u"internet.example");
    EXPECT_EQ(std::u16string(gprsBack.userName), u"anna");
    EXPECT_EQ(std::u16string(gprsBack.password), u"s3cret");
    EXPECT_EQ(gprsBack.dnsGiven, 1u);
    EXPECT_EQ(std::u16string(gprsBack.dns), u"10.0.0.1");
    EXPECT_EQ(std::u16string(gprsBack.dns2), u"0.0.0.0");

    ConnCsdEntry csdBack{};
    ASSERT_EQ(Prov_QueryPppEntry("Kivo CSD", &csdBack), 1);
    EXPECT_EQ(std::u16string(csdBack.destinationId), kDestination);
    EXPECT_EQ(std::u16string(csdBack.phoneNumber), u"+15551234");
    EXPECT_EQ(std::u16string(csdBack.userName), u"bob");
    EXPECT_EQ(std::u16string(csdBack.password), u"dial-pw");
    EXPECT_EQ(csdBack.dataCallType, 0u);  // not provisioned

    EXPECT_EQ(Prov_RemoveGprsEntry(kGprsName), 1);
    EXPECT_EQ(Prov_RemovePppEntry(kCsdName), 1);
    // No row at all may remain, so a removal also has to take the nested cellular settings with
    // it.
    EXPECT_TRUE(plat::ConfigRows().empty());

    // The preferred entry, replaced by a later one.
    char16_t preferred[32] = u"stale";
    Prov_QueryPreferred(kDestinationText, preferred, 32);
    EXPECT_EQ(std::u16string(preferred), u"");
    ASSERT_EQ(Prov_ApplyPreferred(kInternet, kGprsName), 1);
    ASSERT_EQ(Prov_ApplyPreferred(kInternet, kCsdName), 1);
    Prov_QueryPreferred(kDestinationText, preferred, 32);
    EXPECT_EQ(std::u16string(preferred), kCsdName);
    // Cut to the buffer; another destination has none.
    char16_t small[5];
    Prov_QueryPreferred(kDestinationText, small, 5);
    EXPECT_EQ(std::u16string(small), u"Kivo");
    Prov_QueryPreferred("{00000000-0000-0000-0000-000000000000}", preferred, 32);
    EXPECT_EQ(std::u16string(preferred), u"");
}

TEST_F(ProvRoundTrip, UnknownEntriesAndTheManagersAnswers) {
    ConnGprsEntry block = Gprs(u"1.2.3.4", u"mine");
    // Neither 0 nor the 1 that a read sets, so any write to the flag shows up in the comparison.
    block.dnsGiven = 7;
    const ConnGprsEntry before = block;
    // The result is 1 although the entry does not exist: it tells that the query was carried out,
    // not that something was found. A caller has to prepare the block and look at its fields.
    EXPECT_EQ(Prov_QueryGprsEntry("Nobody GPRS", &block), 1);
    EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);

    // S_FALSE: applying failed, a query is still done.
    const ConnGprsEntry gprs = Gprs();
    // The result holds for the three calls that follow. The entry is stored all the same, as the
    // user name read back shows, yet applying and removing report 0 because they do not count
    // S_FALSE as success.
    plat::ConfigScriptResult(plat::S_FALSE);
    EXPECT_EQ(Prov_ApplyGprsEntry(kInternet, kGprsName, &gprs), 0);
    ConnGprsEntry back{};
    EXPECT_EQ(Prov_QueryGprsEntry("Kivo GPRS", &back), 1);
    EXPECT_EQ(std::u16string(back.userName), u"anna");
    EXPECT_EQ(Prov_RemoveGprsEntry(kGprsName), 0);

    // A failure: the block and the buffer stay as they were.
    plat::ConfigScriptResult(plat::E_FAIL);
    block = before;
    EXPECT_EQ(Prov_QueryGprsEntry("Kivo GPRS", &block), 0);
    EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
    ConnCsdEntry csd = Csd();
    const ConnCsdEntry csdBefore = csd;
    EXPECT_EQ(Prov_QueryPppEntry("Kivo CSD", &csd), 0);
    EXPECT_EQ(std::memcmp(&csd, &csdBefore, sizeof csd), 0);
    // Unlike the entry blocks, this buffer is emptied on failure, so a caller sees the same empty
    // text for a failed query and for no preferred entry.
    char16_t preferred[8] = u"stale";
    Prov_QueryPreferred(kDestinationText, preferred, 8);
    EXPECT_EQ(preferred[0], 0);
    // Cleared first, so the two zeros below come from the null arguments and not from the scripted
    // failure.
    plat::ConfigClearScript();
    EXPECT_EQ(Prov_ApplyPppEntry(kInternet, kCsdName, nullptr), 0);
    EXPECT_EQ(Prov_QueryPppEntry(nullptr, &csd), 0);
}

TEST_F(ProvRoundTrip, TextsNeverChangeTheDocument) {
    // A password with every character that means something to XML.
    const std::u16string password = u"\"&<>'\t\n";
    const ConnGprsEntry gprs = Gprs(u"", password);
    ASSERT_EQ(Prov_ApplyGprsEntry(kInternet, kGprsName, &gprs), 1);
    // Read from the manager's store, so this checks the way in by itself. The query after it
    // checks the way back, where the manager's answer has to be parsed again.
    EXPECT_EQ(Stored(u"CM_GPRSEntries/Kivo GPRS/Password"), password);
    ConnGprsEntry back{};
    ASSERT_EQ(Prov_QueryGprsEntry("Kivo GPRS", &back), 1);
    EXPECT_EQ(std::u16string(back.password), password);
    ASSERT_EQ(Prov_RemoveGprsEntry(kGprsName), 1);

    // A name that would close the element and open another is a name.
    const std::u16string name = u"x\"/><characteristic type=\"CM_Planner\">";
    ASSERT_EQ(Prov_ApplyGprsEntry(kInternet, name.c_str(), &gprs), 1);
    // Every setting lies below the one entry the name made (its "/" written "\/" in the path).
    const std::string entry = "CM_GPRSEntries/x\"\\/><characteristic type=\"CM_Planner\">/";
    std::set<std::string> settings;
    for (const auto& row : plat::ConfigRows()) {
        // rfind with position 0 is a test for the prefix. A characteristic opened by the name
        // would put a row outside it, and the assertion stops there because the substr below
        // relies on the prefix.
        ASSERT_EQ(row.path.rfind(entry, 0), 0u) << row.path;
        settings.insert(row.path.substr(entry.size()));
    }
    // Comparing the whole set catches a setting too many as well as one missing among the eight.
    EXPECT_EQ(settings, (std::set<std::string>{"AltDnsAddr", "DestId", "DevSpecificCellular/GPRSInfoAccessPointName",
                                               "DevSpecificCellular/GPRSInfoValid", "DnsAddr", "Domain", "Password",
                                               "UserName"}));
    ConnGprsEntry named{};
    // Applying takes the name as UTF-16, querying as UTF-8, so the name is converted to reach the
    // same entry.
    ASSERT_EQ(Prov_QueryGprsEntry(plat::Utf16ToUtf8(name).c_str(), &named), 1);
    EXPECT_EQ(std::u16string(named.userName), u"anna");
    ASSERT_EQ(Prov_RemoveGprsEntry(name.c_str()), 1);
    EXPECT_TRUE(plat::ConfigRows().empty());

    // A character XML cannot carry: refused before anything is handed over.
    const std::size_t received = plat::ConfigReceivedDocuments().size();
    EXPECT_EQ(Prov_ApplyGprsEntry(kInternet, u"bad\u0001name", &gprs), 0);
    EXPECT_EQ(Prov_ApplyPreferred(kInternet, u"bad\u0001name"), 0);
    EXPECT_EQ(Prov_RemovePppEntry(u"bad\u0001name"), 0);
    ConnCsdEntry csd = Csd();
    const ConnCsdEntry csdBefore = csd;
    EXPECT_EQ(Prov_QueryPppEntry("bad\x01name", &csd), 0);
    // C0 AF is an overlong form of "/", which UTF-8 forbids. Accepting it would let a separator in
    // under another spelling.
    EXPECT_EQ(Prov_QueryPppEntry("bad\xC0\xAFname", &csd), 0);  // not UTF-8
    EXPECT_EQ(std::memcmp(&csd, &csdBefore, sizeof csd), 0);
    EXPECT_EQ(plat::ConfigReceivedDocuments().size(), received);

    // The hand-over refuses text that is not UTF-8 with the Win32 error.
    const char broken[] = "<wap-provisioningdoc>\xE2\x82</wap-provisioningdoc>";
    // Not null on purpose, so the null found afterwards must have been written by the failing
    // call.
    char16_t* result = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(ProcessPushXML(broken, sizeof broken - 1, &result), static_cast<plat::HRESULT>(0x80070459u));
    EXPECT_EQ(result, nullptr);
    // A length of 0 is refused before the manager, even though the pointer is good.
    EXPECT_EQ(ProcessPushXML(broken, 0, &result), plat::E_FAIL);
    EXPECT_EQ(plat::ConfigReceivedDocuments().size(), received);
    // The manager's own refusal comes back as it is.
    const char other[] = "<other/>";
    EXPECT_EQ(ProcessPushXML(other, sizeof other - 1, &result), plat::CONFIG_E_BAD_XML);
    // The caller frees the result even after a refusal.
    plat::ConfigFreeResult(result);
}

TEST_F(ProvRoundTrip, NoPasswordInAnyFileOrTheDebugLog) {
    ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs", 3), 0);
    // Logging starts before the first provisioning call, so whatever those calls log ends up in
    // the file searched below.
    ASSERT_EQ(zdd_LogInit(nullptr), 0);
    const ConnGprsEntry gprs = Gprs(u"", u"gprs-Secret-1");
    ConnCsdEntry csd = Csd();
    Set(csd.password, u"csd-Secret-2");
    ASSERT_EQ(Prov_ApplyGprsEntry(kInternet, kGprsName, &gprs), 1);
    ASSERT_EQ(Prov_ApplyPppEntry(kInternet, kCsdName, &csd), 1);
    ConnGprsEntry gprsBack{};
    ConnCsdEntry csdBack{};
    ASSERT_EQ(Prov_QueryGprsEntry("Kivo GPRS", &gprsBack), 1);
    ASSERT_EQ(Prov_QueryPppEntry("Kivo CSD", &csdBack), 1);
    // Shows that the secret really travelled through the query, so its absence from the files
    // means something.
    ASSERT_EQ(std::u16string(csdBack.password), u"csd-Secret-2");
    ASSERT_EQ(Prov_ApplyPreferred(kInternet, kGprsName), 1);
    // The log is ended before the files are read, and it has to exist: without it the search would
    // say nothing about logging.
    zdd_LogDeinit(nullptr);
    ASSERT_TRUE(kivotest::PathExists(device_.host("zdd_log.txt")));
    const auto files = kivotest::ListTree(device_.root());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        const std::string bytes = kivotest::ReadFile(device_.root() + "/" + file);
        for (const char* secret : {"gprs-Secret-1", "csd-Secret-2"}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
            const std::u16string wide = plat::Utf8ToUtf16(secret);
            // The second search looks for the UTF-16 bytes. The length is given explicitly because
            // every other byte of this ASCII text is zero: 13 characters make 26 bytes.
            EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)),
                      std::string::npos)
                << file;
        }
    }
}

}  // namespace
