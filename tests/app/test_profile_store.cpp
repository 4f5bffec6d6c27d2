// The profile store on fresh device images, checked in the registry's own text dump: the
// switches and their defaults, writing, renaming and refusing profiles, and sealed passwords.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_profile.h"
#include "app_settings_context.h"
#include "plat/dataprotect.h"
#include "plat/regfile.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

using plat::HKEY_LOCAL_MACHINE;
// The key is spelled twice: here as a wide path relative to the root handle, as the store's calls
// take it, and below as narrow text with the root in front, as the dump takes it. Several tests
// also write out subkey paths as literals, so a change of path has to reach all of them.
constexpr char16_t kKey[] = u"Software\\Kivo\\User\\Profiles";
constexpr char kDumpKey[] = "HKLM\\Software\\Kivo\\User\\Profiles";

// Copies the text with its terminator, so a text of N - 1 units is the longest that fits. The size
// check is fatal, but it returns from this helper alone: an overlong text leaves the field as it
// was, fails the test, and the caller carries on.
template <std::size_t N>
void Set(char16_t (&field)[N], const std::u16string& text) {
    ASSERT_LT(text.size(), N);
    std::memcpy(field, text.c_str(), 2 * (text.size() + 1));
}

// Builds a complete profile with a distinct value in nearly every field, so that two swapped
// fields show up in a dump. Proxy, port and DNS stay zero or empty from the initialiser;
// RecordDump spells out the same values and has to change together with this.
ConnProfile Record(const std::u16string& name, std::uint32_t bearer = CONN_BEARER_GPRS) {
    ConnProfile r{};
    Set(r.name, name);
    Set(r.homePage, u"http://" + name + u".test/");
    r.bearer = bearer;
    Set(r.gprsEntryName, name + u" GPRS");
    Set(r.csdEntryName, name + u" CSD");
    Set(r.gprs.accessPoint, u"apn");
    Set(r.gprs.userName, u"gu");
    Set(r.gprs.password, u"gp");
    Set(r.csd.phoneNumber, u"555");
    Set(r.csd.userName, u"cu");
    Set(r.csd.password, u"cp");
    r.csd.dataCallType = CONN_CALL_ANALOG;
    return r;
}

// The dump with each sealed password's random bytes replaced by "<sealed>".
std::string Dump(const char* key = kDumpKey) {
    // Sealed bytes differ from write to write, so they cannot be compared as text. Just the hex
    // form is masked: a password stored as a plain string keeps its own text here and makes the
    // comparison with an expected dump fail.
    std::string text = plat::RegDumpText(key);
    for (const char* value : {"\"GPRS PassWord\"=hex:", "\"GSM PassWord\"=hex:"}) {
        for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
            const std::size_t from = at + std::strlen(value);
            // The cut runs to the end of the line and keeps the newline. The next search starts
            // one character past this match, so each profile's password is reached in turn.
            text.replace(from, text.find('\n', from) - from, "<sealed>");
        }
    }
    return text;
}

// What Record(name) leaves in its subkey.
std::string RecordDump(const std::string& name, const char* bearer = "GPRS") {
    return "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\Profiles\\" + name +
           "]\n"
           "\"APN\"=\"apn\"\n"
           "\"Bearer\"=\"" + bearer + "\"\n"
           "\"CSD Profile Name\"=\"" + name + " CSD\"\n"
           "\"DataCallType\"=\"ANALOG\"\n"
           "\"Dial Number\"=\"555\"\n"
           "\"DNS\"=dword:00000000\n"
           "\"DNS1\"=\"\"\n"
           "\"DNS2\"=\"\"\n"
           "\"GPRS Login ID\"=\"gu\"\n"
           "\"GPRS PassWord\"=hex:<sealed>\n"
           "\"GPRS Profile Name\"=\"" + name + " GPRS\"\n"
           "\"GSM Login ID\"=\"cu\"\n"
           "\"GSM PassWord\"=hex:<sealed>\n"
           "\"Home Page\"=\"http://" + name + ".test/\"\n"
           "\"IP Address\"=\"\"\n"
           "\"Port\"=dword:00000000\n"
           "\"Proxy\"=dword:00000000\n";
}

// The profiles key's own section. Its switches and the default name follow this line directly,
// ahead of the subkeys' sections, so expected dumps are joined in that order.
constexpr char kHead[] = "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\Profiles]\n";

// A null pointer becomes readable text, so a missing record fails a comparison and does not crash
// the run.
std::u16string Name(const ConnProfile* p) { return p != nullptr ? std::u16string(p->name) : u"(null)"; }

// googletest builds a new fixture for every test, so each one gets its own device image through
// the member below. The gateway choice and the registry fault are not part of that image and have
// to be reset by hand.
class ProfileStore : public ::testing::Test {
public:
    void SetUp() override { Profile_SetGatewayChoice(0); }
    void TearDown() override {
        Profile_SetGatewayChoice(0);
        // Disarms a fault that a test may have left set by returning early, which would otherwise
        // fail a write in a later test.
        plat::SetRegistryFault(plat::RegFault::Off, 0);
    }
    // A null old name adds a profile; a given one rewrites or renames that profile. Deleting needs
    // a null record, which a reference cannot express, so those tests call Profile_Write directly.
    std::int32_t Write(const char16_t* old, const ConnProfile& r) { return Profile_Write(old, &r, HKEY_LOCAL_MACHINE, kKey); }
    kivotest::TempDevice dev;
};

}  // namespace

// Sets the fields that Record leaves empty and picks the other bearer and call type, so the values
// differ from those in RecordDump. Port 8080 is 0x1f90, which the dump shows as 00001f90 and the
// raw check below as the bytes 90 1f 00 00.
TEST_F(ProfileStore, WritesEveryValueWithItsTypeAndBytes) {
    ConnProfile r = Record(u"Op");
    r.proxyType = CONN_PROXY_HTTP;
    Set(r.proxyAddress, u"10.0.0.1");
    r.port = 8080;
    r.gprs.dnsGiven = 1;
    Set(r.gprs.dns, u"1.1.1.1");
    r.bearer = CONN_BEARER_CSD;
    r.csd.dataCallType = CONN_CALL_ISDN;
    ASSERT_EQ(Write(nullptr, r), PROFILE_OK);
    EXPECT_EQ(Dump(),
              std::string(kHead) +
                  "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\User\\Profiles\\Op]\n"
                  "\"APN\"=\"apn\"\n"
                  "\"Bearer\"=\"GSM\"\n"
                  "\"CSD Profile Name\"=\"Op CSD\"\n"
                  "\"DataCallType\"=\"ISDN\"\n"
                  "\"Dial Number\"=\"555\"\n"
                  "\"DNS\"=dword:00000001\n"
                  "\"DNS1\"=\"1.1.1.1\"\n"
                  "\"DNS2\"=\"\"\n"
                  "\"GPRS Login ID\"=\"gu\"\n"
                  "\"GPRS PassWord\"=hex:<sealed>\n"
                  "\"GPRS Profile Name\"=\"Op GPRS\"\n"
                  "\"GSM Login ID\"=\"cu\"\n"
                  "\"GSM PassWord\"=hex:<sealed>\n"
                  "\"Home Page\"=\"http://Op.test/\"\n"
                  "\"IP Address\"=\"10.0.0.1\"\n"
                  "\"Port\"=dword:00001f90\n"
                  "\"Proxy\"=dword:00000002\n");
    // Strings are UTF-16LE with one terminator, DWORDs little-endian.
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\Op", 0, plat::KEY_READ, &k), 0);
    struct Raw {
        const char16_t* name;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
    } raws[] = {
        {u"Bearer", plat::REG_SZ, {'G', 0, 'S', 0, 'M', 0, 0, 0}},
        {u"DNS2", plat::REG_SZ, {0, 0}},
        {u"Port", plat::REG_DWORD, {0x90, 0x1f, 0, 0}},
    };
    for (const auto& raw : raws) {
        std::uint8_t buf[32];
        // The size goes in as the buffer's capacity and comes back as the value's length, so it is
        // set anew for each value. "GSM" has to come back as 8 bytes, three letters and a
        // terminator, and the empty DNS2 as 2.
        std::uint32_t size = sizeof buf;
        std::uint32_t type = 0;
        ASSERT_EQ(plat::RegQueryValueEx(k, raw.name, nullptr, &type, buf, &size), 0);
        EXPECT_EQ(type, raw.type);
        EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + size), raw.bytes);
    }
    plat::RegCloseKey(k);
}

// Each row runs its steps on a device of its own and then compares the whole dump. A value written
// by mistake therefore fails a row just as a missing one does.
TEST_F(ProfileStore, CasesOnAFreshDevice) {
    struct Row {
        const char* what;
        std::function<void(ProfileStore&)> act;
        std::string dump;
    };
    const Row rows[] = {
        {"fresh device: the first cookie read creates the key with both switches on",
         [](ProfileStore&) {
             // The order matters. These two reads must leave the key uncreated, or the cookie read
             // after them would find it and return 0, as it does in the next row. Once the key
             // exists, the absent cache value reads as the default and still is not stored.
             EXPECT_EQ(Profile_GetCacheValue(HKEY_LOCAL_MACHINE, kKey), 0u);
             ConnProfile* p = nullptr;
             EXPECT_EQ(Profile_GetDefault(&p, HKEY_LOCAL_MACHINE, kKey), PROFILE_NO_DEFAULT);
             EXPECT_EQ(Profile_GetCookieEnabled(HKEY_LOCAL_MACHINE, kKey), 1u);
             EXPECT_EQ(Profile_GetCacheValue(HKEY_LOCAL_MACHINE, kKey), kDefaultCacheValue);
             // Once the key is there, missing switches read 0 and nothing more is written.
             EXPECT_EQ(Profile_GetDefaultBrowser(HKEY_LOCAL_MACHINE, kKey), 0u);
             EXPECT_EQ(Profile_GetPWizEnabled(HKEY_LOCAL_MACHINE, kKey), 1u);
         },
         std::string(kHead) + "\"CookieEnabled\"=dword:00000001\n\"PWizEnabled\"=dword:00000001\n"},
        {"fresh device: the other getters create only their own switch",
         [](ProfileStore&) {
             // Here the browser switch is read first, so this read creates the key with
             // KIVOSelected set to 1. The two reads after it find the key present and their values
             // missing, and return 0. The cache size 2048 is 0x800 in the dump.
             EXPECT_EQ(Profile_GetDefaultBrowser(HKEY_LOCAL_MACHINE, kKey), 1u);
             EXPECT_EQ(Profile_GetPWizEnabled(HKEY_LOCAL_MACHINE, kKey), 0u);
             EXPECT_EQ(Profile_GetCookieEnabled(HKEY_LOCAL_MACHINE, kKey), 0u);
             EXPECT_EQ(Profile_SetCacheValue(2048, HKEY_LOCAL_MACHINE, kKey), 1);
             EXPECT_EQ(Profile_SetCookieEnabled(0, HKEY_LOCAL_MACHINE, kKey), 1);
         },
         std::string(kHead) +
             "\"CacheValue\"=dword:00000800\n\"CookieEnabled\"=dword:00000000\n\"KIVOSelected\"=dword:00000001\n"},
        {"FromInternet with no profile",
         [](ProfileStore&) {
             // This name is accepted as the default although no profile bears it. Reading the
             // default then yields a record with the name filled in and the fields empty, which
             // the caller frees like any other.
             ASSERT_EQ(Profile_SetDefaultName(kConnFromInternet, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             ConnProfile* p = nullptr;
             ASSERT_EQ(Profile_GetDefault(&p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             EXPECT_EQ(Name(p), u"FromInternet");
             EXPECT_EQ(std::u16string(p->homePage), u"");
             EXPECT_EQ(std::u16string(p->gprsEntryName), u"");
             Profile_Free(p, 1);
         },
         std::string(kHead) + "\"DefaultConnection\"=\"FromInternet\"\n"},
        {"a deleted default reads the last profile's fields",
         [](ProfileStore& t) {
             for (const char16_t* n : {u"A", u"B", u"C"}) ASSERT_EQ(t.Write(nullptr, Record(n)), PROFILE_OK);
             ASSERT_EQ(Profile_SetDefaultName(u"B", HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             // A null record deletes. The default name is left pointing at B, so the read below
             // takes its name from there and its fields from C, the last of the remaining A and C.
             // The second delete finds no subkey and reports that.
             ASSERT_EQ(Profile_Write(u"B", nullptr, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             EXPECT_EQ(Profile_Write(u"B", nullptr, HKEY_LOCAL_MACHINE, kKey), PROFILE_KEY_NOT_DELETED);
             ConnProfile* p = nullptr;
             ASSERT_EQ(Profile_GetDefault(&p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             EXPECT_EQ(Name(p), u"B");
             EXPECT_EQ(std::u16string(p->homePage), u"http://C.test/");
             EXPECT_EQ(std::u16string(p->gprs.password), u"gp");
             Profile_Free(p, 1);
         },
         std::string(kHead) + "\"DefaultConnection\"=\"B\"\n" + RecordDump("A") + RecordDump("C")},
        {"proxy 1 reads as 2 until the gateway choice is 1",
         [](ProfileStore& t) {
             ConnProfile r = Record(u"G");
             // Types 1 and 2 both need an address, so one is set for the write to be accepted. The
             // two reads look at the same stored value, which shows that the change from 1 to 2 is
             // made while reading and not in the registry.
             r.proxyType = CONN_PROXY_WAP_GATEWAY;
             Set(r.proxyAddress, u"10.0.0.9");
             ASSERT_EQ(t.Write(nullptr, r), PROFILE_OK);
             ConnProfile* p = nullptr;
             ASSERT_EQ(Profile_Read(u"G", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             EXPECT_EQ(p->proxyType, CONN_PROXY_HTTP);
             Profile_Free(p, 1);
             Settings_Context().gatewayChoice = 1;  // what opening the settings with "WAP1.x UI" = 1 does
             ASSERT_EQ(Profile_Read(u"G", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
             EXPECT_EQ(p->proxyType, CONN_PROXY_WAP_GATEWAY);
             Profile_Free(p, 1);
             // Removes the profile so that the expected dump is the bare key.
             plat::RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\G");
         },
         kHead},
        {"a rename in letter case only; a new name differing only in case is a duplicate",
         [](ProfileStore& t) {
             ASSERT_EQ(t.Write(nullptr, Record(u"Work")), PROFILE_OK);
             // The old and new names mean the same key, yet this is no duplicate, because the
             // match is the profile being renamed. The dump shows WORK, so the new spelling has to
             // be stored. Renaming Home onto it is refused and must leave both profiles in place.
             ASSERT_EQ(t.Write(u"Work", Record(u"WORK")), PROFILE_OK);
             EXPECT_EQ(t.Write(nullptr, Record(u"work")), PROFILE_DUPLICATE);
             EXPECT_EQ(t.Write(nullptr, Record(u"WORK")), PROFILE_DUPLICATE);
             ASSERT_EQ(t.Write(nullptr, Record(u"Home")), PROFILE_OK);
             EXPECT_EQ(t.Write(u"Home", Record(u"work")), PROFILE_DUPLICATE);
             EXPECT_EQ(Profile_NameExists(u"wOrK"), 1);
             EXPECT_EQ(Profile_NameExists(u"Work2"), 0);
             EXPECT_EQ(Profile_NameExists(u""), 0);
         },
         std::string(kHead) + RecordDump("Home") + RecordDump("WORK")},
        {"a rename to another name moves the profile; a missing old one is -4",
         [](ProfileStore& t) {
             ASSERT_EQ(t.Write(nullptr, Record(u"Old")), PROFILE_OK);
             ASSERT_EQ(t.Write(u"Old", Record(u"New", CONN_BEARER_CSD)), PROFILE_OK);
             // Old was removed by the move, so it can no longer be opened. The dump also shows
             // that the failed call did not create Other.
             EXPECT_EQ(t.Write(u"Old", Record(u"Other")), PROFILE_KEY_NOT_OPENED);
         },
         std::string(kHead) + RecordDump("New", "GSM")},
        {"invalid records are refused before anything is written",
         [](ProfileStore& t) {
             ConnProfile r = Record(u"P");
             r.proxyType = CONN_PROXY_HTTP;
             EXPECT_EQ(t.Write(nullptr, r), PROFILE_BAD_ARGUMENT);  // a proxy without an address
             r.proxyType = CONN_PROXY_NONE;
             ASSERT_EQ(t.Write(nullptr, r), PROFILE_OK);  // no proxy: the address is not looked at
             EXPECT_EQ(Profile_Write(nullptr, nullptr, HKEY_LOCAL_MACHINE, kKey), PROFILE_BAD_ARGUMENT);
             // A backslash separates keys in a registry path, so this name would stand for a
             // subkey b under a.
             EXPECT_EQ(t.Write(nullptr, Record(u"a\\b")), PROFILE_BAD_ARGUMENT);
             // Old names that, as key paths, would reach the profiles key itself.
             for (const char16_t* old : {u"", u"\\", u"\\\\", u"P\\.."}) {
                 // Both forms have to refuse these names: the delete without removing P, and the
                 // rename without creating Q. The dump, which holds P alone, checks both.
                 EXPECT_EQ(Profile_Write(old, nullptr, HKEY_LOCAL_MACHINE, kKey), PROFILE_KEY_NOT_DELETED);
                 EXPECT_EQ(t.Write(old, Record(u"Q")), PROFILE_KEY_NOT_OPENED);
             }
         },
         std::string(kHead) + RecordDump("P")},
        {"bearers as earlier stores kept them; written as GPRS or GSM",
         [](ProfileStore& t) {
             struct Bearer {
                 const char16_t* stored;
                 std::uint32_t bearer;
             } bearers[] = {{u"gprs", CONN_BEARER_GPRS}, {u"GSM", CONN_BEARER_CSD}, {u"CSD", CONN_BEARER_CSD},
                            {u"GPRS", CONN_BEARER_GPRS}, {u"Gprs", CONN_BEARER_CSD}};
             ASSERT_EQ(t.Write(nullptr, Record(u"B")), PROFILE_OK);
             for (const auto& b : bearers) {
                 SCOPED_TRACE(std::string(b.stored, b.stored + std::char_traits<char16_t>::length(b.stored)));
                 // Overwrites the bearer text behind the store's back. "GPRS" and "gprs" read as
                 // GPRS, while "Gprs", like the other texts here, reads as CSD. Since "Gprs" comes
                 // last, the write that follows leaves "GSM", and that is what the row's dump
                 // expects.
                 plat::RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\B", u"Bearer", b.stored);
                 ConnProfile* p = nullptr;
                 ASSERT_EQ(Profile_Read(u"B", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
                 EXPECT_EQ(p->bearer, b.bearer);
                 ASSERT_EQ(t.Write(u"B", *p), PROFILE_OK);
                 Profile_Free(p, 1);
             }
         },
         std::string(kHead) + RecordDump("B", "GSM")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Stands in front of the fixture's own device for the length of one row. The gateway
        // choice is outside the image and one row sets it to 1, hence the reset below. A fatal
        // check inside a row leaves that row's function alone, so the dump is still compared.
        kivotest::TempDevice fresh;
        Profile_SetGatewayChoice(0);
        row.act(*this);
        EXPECT_EQ(Dump(), row.dump);
    }
}

// Types 1 and 2 call for an address that is not empty, but its form is not examined: "x" passes.
// Type 3 is refused even with a good address, and so is an empty name.
TEST_F(ProfileStore, ValidationBounds) {
    struct Case {
        std::u16string name;
        std::uint32_t proxy;
        std::u16string address;
        std::int32_t expected;
    } cases[] = {
        {u"", 0, u"", PROFILE_BAD_ARGUMENT},
        {std::u16string(31, u'n'), 0, u"", PROFILE_OK},
        {std::u16string(31, u'n'), 3, u"1.2.3.4", PROFILE_BAD_ARGUMENT},
        {u"n", 1, u"", PROFILE_BAD_ARGUMENT},
        {u"n", 1, u"255.255.255.255", PROFILE_OK},
        {u"n", 2, u"x", PROFILE_OK},
    };
    for (const auto& c : cases) {
        // Starts from a record with a one-letter name, so the long name under test does not also
        // lengthen the page and entry names built from it.
        ConnProfile r = Record(u"x");
        Set(r.name, c.name);
        r.proxyType = c.proxy;
        Set(r.proxyAddress, c.address);
        EXPECT_EQ(Profile_Validate(&r), c.expected);
    }
    // Fields filled to the last unit without a terminator.
    ConnProfile r = Record(u"x");
    // With no terminator anywhere in the array, the check has to stop at the array's end and
    // refuse the record. The record is built afresh before the address is tried, so that the bad
    // name cannot be the cause of the second refusal.
    std::fill(std::begin(r.name), std::end(r.name), u'n');
    EXPECT_EQ(Profile_Validate(&r), PROFILE_BAD_ARGUMENT);
    r = Record(u"x");
    r.proxyType = CONN_PROXY_HTTP;
    std::fill(std::begin(r.proxyAddress), std::end(r.proxyAddress), u'1');
    EXPECT_EQ(Profile_Validate(&r), PROFILE_BAD_ARGUMENT);
    EXPECT_EQ(Profile_Validate(nullptr), PROFILE_BAD_ARGUMENT);

    // A default name as long as a profile name may be reads back whole.
    const std::u16string longest(kConnNameUnits - 1, u'd');
    ASSERT_EQ(Profile_SetDefaultName(longest.c_str(), HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    char16_t got[kConnDefaultNameUnits];
    ASSERT_EQ(Profile_GetDefaultName(got, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    EXPECT_EQ(std::u16string(got), longest);
    // One unit more than a profile name may hold is refused.
    EXPECT_EQ(Profile_SetDefaultName((longest + u"d").c_str(), HKEY_LOCAL_MACHINE, kKey), PROFILE_BAD_ARGUMENT);
}

TEST_F(ProfileStore, PasswordsAreSealed) {
    ConnProfile r = Record(u"S");
    Set(r.gprs.password, u"Hunter42");
    ASSERT_EQ(Write(nullptr, r), PROFILE_OK);
    // Returns the stored bytes with their length, since they may contain zeros. The checks inside
    // are non-fatal because googletest's fatal ones need a function returning void.
    auto raw = [] {
        plat::HKEY k = nullptr;
        EXPECT_EQ(plat::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\S", 0, plat::KEY_READ, &k), 0);
        std::uint8_t buf[512];
        std::uint32_t size = sizeof buf;
        std::uint32_t type = 0;
        EXPECT_EQ(plat::RegQueryValueEx(k, u"GPRS PassWord", nullptr, &type, buf, &size), 0);
        EXPECT_EQ(type, plat::REG_BINARY);
        plat::RegCloseKey(k);
        return std::string(reinterpret_cast<char*>(buf), size);
    };
    const std::string first = raw();
    // An octal escape takes up to three digits, so the zero byte before a digit is written in
    // full: \0004 is a zero and then the character 4. The explicit length of 16 covers eight
    // letters of two bytes each and keeps the string from ending at the first zero.
    const std::string utf16("H\0u\0n\0t\0e\0r\0004\0002\0", 16);
    EXPECT_EQ(first.find(utf16), std::string::npos);
    EXPECT_EQ(first.find("Hunter42"), std::string::npos);
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(plat::UnprotectData(reinterpret_cast<const std::uint8_t*>(first.data()), first.size(), &plain));
    // The sealed text includes its two-byte terminator, so 18 bytes come back.
    EXPECT_EQ(std::string(plain.begin(), plain.end()), utf16 + std::string(2, '\0'));
    ASSERT_EQ(Write(u"S", r), PROFILE_OK);
    // Sealing the same password again must give different bytes, so equal passwords cannot be
    // recognised by comparing stored values.
    EXPECT_NE(raw(), first);

    // A password kept as text by an earlier store reads, and is sealed at the next write.
    plat::RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\S", u"GPRS PassWord", u"plain");
    ConnProfile* p = nullptr;
    ASSERT_EQ(Profile_Read(u"S", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    EXPECT_EQ(std::u16string(p->gprs.password), u"plain");
    ASSERT_EQ(Write(u"S", *p), PROFILE_OK);
    Profile_Free(p, 1);
    plain.clear();
    const std::string resealed = raw();
    ASSERT_TRUE(plat::UnprotectData(reinterpret_cast<const std::uint8_t*>(resealed.data()), resealed.size(), &plain));
    EXPECT_EQ(plain, (std::vector<std::uint8_t>{'p', 0, 'l', 0, 'a', 0, 'i', 0, 'n', 0, 0, 0}));

    // Sealed under another device's key: an empty password, and the profile still lists.
    std::string foreign;
    {
        // While this device exists the store works on it, with its own key and no profile S, so
        // the write counts as a new one. When the block ends, the first device and its S are in
        // use again.
        kivotest::TempDevice other;
        ASSERT_EQ(Write(nullptr, r), PROFILE_OK);
        foreign = raw();
    }
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\S", 0, plat::KEY_ALL_ACCESS, &k), 0);
    // Puts the foreign bytes into the GSM password alone. The read must give an empty password
    // there while the GPRS one, sealed on this device, still opens as "plain".
    ASSERT_EQ(plat::RegSetValueEx(k, u"GSM PassWord", 0, plat::REG_BINARY,
                                  reinterpret_cast<const std::uint8_t*>(foreign.data()),
                                  static_cast<std::uint32_t>(foreign.size())), 0);
    plat::RegCloseKey(k);
    ASSERT_EQ(Profile_Read(nullptr, &p, HKEY_LOCAL_MACHINE, kKey), 1);
    EXPECT_EQ(Name(p), u"S");
    EXPECT_EQ(std::u16string(p->csd.password), u"");
    EXPECT_EQ(std::u16string(p->gprs.password), u"plain");
    Profile_Free(p, 1);
}

TEST_F(ProfileStore, ReadsPassOverUnfinishedProfiles) {
    ASSERT_EQ(Write(nullptr, Record(u"A")), PROFILE_OK);
    ASSERT_EQ(Write(nullptr, Record(u"B")), PROFILE_OK);
    ASSERT_EQ(Write(nullptr, Record(u"C")), PROFILE_OK);
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles\\C", 0, plat::KEY_ALL_ACCESS, &k), 0);
    // One missing value is enough to make C unfinished. The list below therefore has 2 entries out
    // of four subkeys, the one with the 40-letter name being passed over as well.
    ASSERT_EQ(plat::RegDeleteValue(k, u"APN"), 0);
    plat::RegCloseKey(k);
    // A subkey whose name no profile may take.
    plat::RegSetString(HKEY_LOCAL_MACHINE, (std::u16string(kKey) + u"\\" + std::u16string(40, u'x')).c_str(),
                       u"Home Page", u"h");

    ConnProfile* p = nullptr;
    ASSERT_EQ(Profile_Read(nullptr, &p, HKEY_LOCAL_MACHINE, kKey), 2);
    EXPECT_EQ(Name(&p[0]), u"A");
    EXPECT_EQ(Name(&p[1]), u"B");
    Profile_Free(p, 2);
    // Named: the unfinished one matches nothing and lends no fields.
    ASSERT_EQ(Profile_Read(u"C", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    EXPECT_EQ(Name(p), u"C");
    EXPECT_EQ(std::u16string(p->homePage), u"http://B.test/");
    Profile_Free(p, 1);
    // A new profile of that name replaces the leftover whole.
    ASSERT_EQ(Write(nullptr, Record(u"C")), PROFILE_OK);
    ASSERT_EQ(Profile_Read(nullptr, &p, HKEY_LOCAL_MACHINE, kKey), 3);
    Profile_Free(p, 3);
}

TEST_F(ProfileStore, AFailedRewritePutsBackTheEarlierStoresProfileByteForByte) {
    // As an earlier store kept it: passwords as text, no proxy, port or DNS values.
    ASSERT_EQ(plat::RegApplyText("[HKLM\\Software\\Kivo\\User\\Profiles\\Old]\n"
                                 "\"Home Page\"=\"http://old.test/\"\n\"Bearer\"=\"gprs\"\n\"APN\"=\"apn\"\n"
                                 "\"GPRS Login ID\"=\"u\"\n\"GPRS PassWord\"=\"pw\"\n\"Dial Number\"=\"1\"\n"
                                 "\"GSM Login ID\"=\"c\"\n\"GSM PassWord\"=\"cw\"\n\"DataCallType\"=\"ISDN\"\n",
                                 nullptr),
              0);
    // Taken straight from the registry and not through Dump, which would mask sealed passwords and
    // hide a change in their bytes.
    const std::string before = plat::RegDumpText(kDumpKey);
    ConnProfile* p = nullptr;
    ASSERT_EQ(Profile_Read(u"Old", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    Set(p->proxyAddress, u"10.1.1.1");
    p->proxyType = CONN_PROXY_HTTP;
    // A whole profile has seventeen values, so the failing write ranges from the first to the
    // seventeenth. After each failure the text passwords and the absent values must be back
    // exactly, which also gives the next round the same start.
    for (std::uint32_t n : {1u, 5u, 10u, 17u}) {
        SCOPED_TRACE(n);
        plat::SetRegistryFault(plat::RegFault::Fail, n);
        EXPECT_EQ(Write(u"Old", *p), PROFILE_WRITE_FAILED);
        EXPECT_EQ(plat::RegDumpText(kDumpKey), before);
    }
    plat::SetRegistryFault(plat::RegFault::Off, 0);
    ASSERT_EQ(Write(u"Old", *p), PROFILE_OK);
    Profile_Free(p, 1);
    ASSERT_EQ(Profile_Read(u"Old", &p, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    EXPECT_EQ(std::u16string(p->proxyAddress), u"10.1.1.1");
    EXPECT_EQ(std::u16string(p->csd.password), u"cw");
    Profile_Free(p, 1);
    // Matches either password name followed by a quoted string, the form a text value takes in the
    // dump; sealed ones continue with hex.
    EXPECT_EQ(Dump().find("PassWord\"=\""), std::string::npos);  // no password left as text
}
