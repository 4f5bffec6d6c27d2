// The shell's handles, text helpers and the default-profile reader.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app_profile.h"
#include "app_services.h"
#include "plat/dataprotect.h"
#include "plat/registry.h"

namespace {

// Each profile is a subkey of this key, while DefaultConnection is a value on the key itself.
constexpr char16_t kProfiles[] = u"Software\\Kivo\\User\\Profiles";

// The handles are process-wide, so the first checks hold only if nothing run earlier in the
// process left one set.
TEST(AppHandles, NullUntilTheShellFillsThem) {
    EXPECT_EQ(App_GetMainWindow(), nullptr);
    EXPECT_EQ(App_GetResourceModule(), nullptr);
    EXPECT_EQ(App_GetInstance(), nullptr);
    // Three separate addresses serve as handles, so a getter that returned another's handle would
    // be noticed. They are never dereferenced.
    int tags[3] = {};
    auto* module = reinterpret_cast<plat::HMODULE>(&tags[0]);
    auto* instance = reinterpret_cast<plat::HMODULE>(&tags[1]);
    auto* window = reinterpret_cast<plat::HWND>(&tags[2]);
    App_SetResourceModule(module);
    App_SetInstance(instance);
    App_SetMainWindow(window);
    plat::HWND seen = nullptr;
    // The join comes before seen is read, so there is no race. A handle kept per thread would come
    // back null here.
    std::thread([&] { seen = App_GetMainWindow(); }).join();  // the transport task reads it too
    EXPECT_EQ(seen, window);
    EXPECT_EQ(App_GetResourceModule(), module);
    EXPECT_EQ(App_GetInstance(), instance);
    // The handles point into this stack frame and must not outlive it.
    App_SetMainWindow(nullptr);
    App_SetResourceModule(nullptr);
    App_SetInstance(nullptr);
    EXPECT_EQ(App_GetMainWindow(), nullptr);
}

// Both halves of a doubled ampersand count, so "Fish && Chips & Co" gives 3. Counting goes by
// UTF-16 unit, and a null text counts as 0.
TEST(AppText, CountChar) {
    struct Case {
        const char16_t* text;
        char16_t ch;
        std::int32_t n;
    } cases[] = {
        {u"Fish && Chips & Co", u'&', 3}, {u"", u'&', 0}, {u"&&&&", u'&', 4}, {u"\u00E9t\u00E9", u'\u00E9', 2},
        {u"abc", u'd', 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Text_CountChar(c.text, c.ch), c.n);
    EXPECT_EQ(Text_CountChar(nullptr, u'&'), 0);
}

// The defaults describe a profile that reads without trouble, so a test names only what it
// changes. Designated initialisers must follow the member order, so reordering members breaks the
// tests' Store calls.
struct StoredProfile {
    std::u16string name;
    std::u16string homePage = u"http://home.test/";
    std::u16string bearer = u"GPRS";
    std::uint32_t proxy = 0;
    std::u16string address{};
    std::uint32_t port = 0;
    std::u16string gprsPassword = u"gprs-secret";
    bool protectedPasswords = true;
    bool withApn = true;
};

// Creating a key that exists opens it, so this can also overwrite one value of a stored profile. A
// failed ASSERT leaves only this helper, not the test that called it.
void SetBinary(const std::u16string& key, const char16_t* name, const std::vector<std::uint8_t>& data) {
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS,
                                   nullptr, &k, nullptr),
              0);
    ASSERT_EQ(plat::RegSetValueEx(k, name, 0, plat::REG_BINARY, data.data(), static_cast<std::uint32_t>(data.size())),
              0);
    plat::RegCloseKey(k);
}

void SetSecret(const std::u16string& key, const char16_t* name, const std::u16string& value, bool sealed) {
    if (!sealed) {
        ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, key.c_str(), name, value.c_str()), 0);
        return;
    }
    std::vector<std::uint8_t> plain;
    // The terminator is sealed along with the text, low byte first: "gprs-secret" has 11 units, so
    // 24 bytes are protected.
    for (char16_t u : value + u'\0') {
        plain.push_back(static_cast<std::uint8_t>(u));
        plain.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    std::vector<std::uint8_t> blob;
    ASSERT_TRUE(plat::ProtectData(plain.data(), plain.size(), &blob));
    SetBinary(key, name, blob);
}

void Store(const StoredProfile& p) {
    const std::u16string key = std::u16string(kProfiles) + u"\\" + p.name;
    auto text = [&](const char16_t* name, const std::u16string& v) {
        ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, key.c_str(), name, v.c_str()), 0);
    };
    text(u"Home Page", p.homePage);
    text(u"Bearer", p.bearer);
    // Leaving out this one value is how a test makes a profile that the reader passes over.
    if (p.withApn) text(u"APN", u"internet.operator");
    text(u"GPRS Login ID", u"user");
    SetSecret(key, u"GPRS PassWord", p.gprsPassword, p.protectedPasswords);
    text(u"Dial Number", u"+100");
    text(u"GSM Login ID", u"dial");
    SetSecret(key, u"GSM PassWord", u"gsm-secret", p.protectedPasswords);
    text(u"DataCallType", u"ANALOG");
    // No entry name is written for the dial-up side, which is why csdEntryName is expected to be
    // empty.
    text(u"GPRS Profile Name", p.name + u" GPRS");
    plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, key.c_str(), u"Proxy", p.proxy);
    if (!p.address.empty()) text(u"IP Address", p.address);
    plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, key.c_str(), u"Port", p.port);
}

// Does not check that a profile of that name exists; several tests rely on naming one that is
// absent or cannot be read.
void SetDefault(const char16_t* name) {
    ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, kProfiles, u"DefaultConnection", name), 0);
}

class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A profile left by an earlier test would upset the expected count of 3 and the choice of
        // the last profile read. The result is ignored because the key may not exist yet.
        plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kProfiles);
        // The gateway choice lives outside the registry, and one test sets it to 1, so deleting
        // the key would not undo it.
        Profile_SetGatewayChoice(0);
    }
    // The out pointer starts at the sentinel rather than null, so a test can tell untouched,
    // nulled and filled apart. Only a filled one may be read, and the caller must free it with
    // Profile_Free.
    ConnProfile* Default(std::int32_t expected) {
        ConnProfile* p = reinterpret_cast<ConnProfile*>(&sentinel);
        EXPECT_EQ(Profile_GetDefault(&p, plat::HKEY_LOCAL_MACHINE, kProfiles), expected);
        return p;
    }
    int sentinel = 0;
};

TEST_F(Profiles, NoDefaultLeavesTheOutWordAlone) {
    EXPECT_EQ(Default(PROFILE_NO_DEFAULT), reinterpret_cast<ConnProfile*>(&sentinel));  // no key
    // Storing a profile creates the parent key but no DefaultConnection, which sets up the second
    // case.
    Store({.name = u"Operator"});
    EXPECT_EQ(Default(PROFILE_NO_DEFAULT), reinterpret_cast<ConnProfile*>(&sentinel));  // no value
    char16_t name[kConnDefaultNameUnits];
    // The name reader tells a missing value from a missing key, while Profile_GetDefault answers
    // PROFILE_NO_DEFAULT for both.
    EXPECT_EQ(Profile_GetDefaultName(name, plat::HKEY_LOCAL_MACHINE, kProfiles), PROFILE_VALUE_MISSING);
    EXPECT_EQ(Profile_GetDefaultName(name, plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Nowhere"),
              PROFILE_KEY_NOT_OPENED);
}

TEST_F(Profiles, FromInternetWithoutProfiles) {
    // This name needs no stored profile: the reader still hands back a record, with an empty home
    // page and proxy type 0.
    SetDefault(kConnFromInternet);
    ConnProfile* p = Default(PROFILE_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p->name), u"FromInternet");
    EXPECT_EQ(std::u16string(p->homePage), u"");
    EXPECT_EQ(p->proxyType, 0u);
    Profile_Free(p, 1);
}

TEST_F(Profiles, NamedProfileWithItsFields) {
    Store({.name = u"Alpha", .proxy = 0});
    // It sits between two others, so taking the first or last profile would fail. The lower-case
    // bearer must still read as CONN_BEARER_GPRS.
    Store({.name = u"Operator", .bearer = u"gprs", .proxy = 1, .address = u"10.1.1.1", .port = 8080});
    Store({.name = u"Zulu", .bearer = u"GSM"});
    SetDefault(u"Operator");
    ConnProfile* p = Default(PROFILE_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p->name), u"Operator");
    EXPECT_EQ(std::u16string(p->homePage), u"http://home.test/");
    EXPECT_EQ(p->bearer, CONN_BEARER_GPRS);
    EXPECT_EQ(p->proxyType, CONN_PROXY_HTTP);  // a gateway reads as a proxy without the gateway choice
    EXPECT_EQ(std::u16string(p->proxyAddress), u"10.1.1.1");
    EXPECT_EQ(p->port, 8080u);
    EXPECT_EQ(std::u16string(p->gprs.accessPoint), u"internet.operator");
    EXPECT_EQ(std::u16string(p->gprs.password), u"gprs-secret");
    EXPECT_EQ(std::u16string(p->csd.password), u"gsm-secret");
    EXPECT_EQ(p->csd.dataCallType, 1u);
    EXPECT_EQ(std::u16string(p->gprsEntryName), u"Operator GPRS");
    EXPECT_EQ(std::u16string(p->csdEntryName), u"");
    Profile_Free(p, 1);

    // The stored Proxy value stays 1; only the choice changes, and the profile is read again to
    // show the other type.
    Profile_SetGatewayChoice(1);
    p = Default(PROFILE_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->proxyType, CONN_PROXY_WAP_GATEWAY);
    Profile_Free(p, 1);

    ConnProfile* all = nullptr;
    // A null name reads all the profiles into one array and returns their count, which
    // Profile_Free needs back.
    ASSERT_EQ(Profile_Read(nullptr, &all, plat::HKEY_LOCAL_MACHINE, kProfiles), 3);
    EXPECT_EQ(std::u16string(all[0].name), u"Alpha");
    EXPECT_EQ(all[2].bearer, CONN_BEARER_CSD);
    Profile_Free(all, 3);
}

TEST_F(Profiles, DeletedDefaultCarriesTheLastProfileRead) {
    Store({.name = u"First", .port = 1});
    Store({.name = u"Second", .port = 2, .gprsPassword = u"plain", .protectedPasswords = false});
    // Matches neither profile. The result takes its name from here, but port 2 and the password
    // "plain" from Second, the last one read.
    SetDefault(u"Gone");
    ConnProfile* p = Default(PROFILE_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p->name), u"Gone");
    EXPECT_EQ(p->port, 2u);
    EXPECT_EQ(std::u16string(p->gprs.password), u"plain");  // a password stored as text still reads
    Profile_Free(p, 1);
}

TEST_F(Profiles, UnreadableStoreFailsWithNullOut) {
    // A profile without a required value is passed over: the default names no readable profile.
    Store({.name = u"Broken", .withApn = false});
    SetDefault(u"Broken");
    ConnProfile* p = Default(PROFILE_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p->name), u"Broken");
    EXPECT_EQ(std::u16string(p->homePage), u"");
    Profile_Free(p, 1);

    // A protected password that was tampered with reads as empty; the profile still reads.
    plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kProfiles);
    Store({.name = u"Tampered"});
    SetDefault(u"Tampered");
    // Replaces the sealed password with bytes ProtectData did not make. The GPRS password stays
    // intact, so the checks below show that the failure is confined to one field.
    SetBinary(std::u16string(kProfiles) + u"\\Tampered", u"GSM PassWord", {'K', 'D', 'P', '1', 1, 2, 3});
    p = Default(PROFILE_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::u16string(p->csd.password), u"");
    EXPECT_EQ(std::u16string(p->gprs.password), u"gprs-secret");
    Profile_Free(p, 1);
    // Starting from a non-null pointer proves that Profile_Read clears it on failure, whereas
    // Profile_GetDefault leaves it alone when there is no default.
    ConnProfile* none = reinterpret_cast<ConnProfile*>(&sentinel);
    EXPECT_EQ(Profile_Read(u"x", &none, plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Nowhere"), PROFILE_KEY_NOT_OPENED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Profile_Read(u"x", nullptr, plat::HKEY_LOCAL_MACHINE, kProfiles), PROFILE_BAD_ARGUMENT);
}

}  // namespace
