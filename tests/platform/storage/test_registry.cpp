// The registry: names without case, tolerant paths, exact typed bytes,
// enumeration, deletion and sharing between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "plat/regfile.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Joins value names or direct subkey names in index order with a comma after each one, so a single
// string comparison checks names, order and count together. Two subkeys beta and gamma give
// "beta,gamma,", and a key with no entries gives an empty string.
std::u16string Enum(HKEY k, bool values) {
    std::u16string all;
    char16_t name[64];
    for (std::uint32_t i = 0;; ++i) {
        // The length goes in as the buffer's capacity in characters and comes back as the name's
        // length. It is therefore set afresh on each pass, since a length left over from a short
        // name would make a longer next name fail.
        std::uint32_t len = 64;
        std::int32_t e = values ? RegEnumValue(k, i, name, &len, nullptr, nullptr, nullptr, nullptr)
                                : RegEnumKeyEx(k, i, name, &len);
        if (e == static_cast<std::int32_t>(ERROR_NO_MORE_ITEMS)) break;
        // A fatal ASSERT would not compile here, because it returns without a value and this
        // function returns a string.
        EXPECT_EQ(e, 0);
        all += name;
        all += u',';
    }
    return all;
}

}  // namespace

// Creates one key through a path with outer backslashes, then reaches it through three other
// spellings that differ in case, outer backslashes and a doubled inner one.
TEST(Registry, PathsAndNamesIgnoreCaseAndBackslashes) {
    kivotest::TempDevice dev;
    HKEY k = nullptr;
    std::uint32_t disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &k, &disp), 0);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    // A DWORD is stored as its four bytes, low byte first, so the number 3 is 3, 0, 0, 0 and the
    // later check of data[0] sees it.
    const std::uint8_t dword[4] = {3, 0, 0, 0};
    ASSERT_EQ(RegSetValueEx(k, u"BrwLogs", 0, REG_DWORD, dword, 4), 0);
    RegCloseKey(k);

    for (const char16_t* path : {u"Software\\Kivo\\Velanto", u"\\SOFTWARE\\kivo\\VELANTO\\",
                                 u"software\\\\kivo\\velanto"}) {
        HKEY o = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &o), 0);
        std::uint8_t data[8] = {};
        // The size is the capacity of 8 on the way in and the value's real length of 4 on the way
        // out.
        std::uint32_t type = 0, size = sizeof data;
        EXPECT_EQ(RegQueryValueEx(o, u"brwlogs", nullptr, &type, data, &size), 0);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(data[0], 3);
        RegCloseKey(o);
    }
    // The same path under another root must not be found, and the failed open has to leave the
    // handle null.
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Kivo\\Velanto", 0, KEY_READ, &o),
              static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(o, nullptr);
    // This key was made only as a parent on the way to Velanto, so creating it now must open it
    // and change disp from "created new" to "opened existing".
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"software\\KIVO", 0, nullptr, 0, 0, nullptr, &o, &disp), 0);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(o);
}

TEST(Registry, ValuesKeepTypeAndExactBytes) {
    kivotest::TempDevice dev;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"T", 0, nullptr, 0, 0, nullptr, &k, nullptr), 0);
    const std::uint8_t blob[] = {0, 1, 0xFF, 0, 0x80};  // embedded zeros, no terminator
    ASSERT_EQ(RegSetValueEx(k, u"Blob", 0, REG_BINARY, blob, sizeof blob), 0);
    // A null name writes the key's default value, which is read back below under the empty name.
    // The length counts bytes including the terminator: one character and one zero at two bytes
    // each make 4.
    ASSERT_EQ(RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(u"d"), 4), 0);
    // Null data with length zero is a valid value, which must be found later with size 0 and not
    // reported as missing.
    ASSERT_EQ(RegSetValueEx(k, u"Empty", 0, REG_NONE, nullptr, 0), 0);

    std::uint32_t type = 0, size = 0;
    // Without a buffer the call only reports type and size, here the 5 bytes of the blob.
    EXPECT_EQ(RegQueryValueEx(k, u"BLOB", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof blob);
    std::uint8_t small[2];
    size = sizeof small;
    // Two bytes cannot hold five, so the read fails, yet the size is still set to 5 so that a
    // caller can allocate and try again.
    EXPECT_EQ(RegQueryValueEx(k, u"blob", nullptr, &type, small, &size), static_cast<std::int32_t>(ERROR_MORE_DATA));
    EXPECT_EQ(size, sizeof blob);
    std::uint8_t out[16];
    size = sizeof out;
    ASSERT_EQ(RegQueryValueEx(k, u"blob", nullptr, &type, out, &size), 0);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::memcmp(out, blob, sizeof blob), 0);
    // The last call replaced the capacity with the value's length, so it has to be set again
    // before each read.
    size = sizeof out;
    ASSERT_EQ(RegQueryValueEx(k, u"", nullptr, &type, out, &size), 0);  // the default value
    EXPECT_EQ(size, 4u);
    size = sizeof out;
    ASSERT_EQ(RegQueryValueEx(k, u"empty", nullptr, &type, out, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegDeleteValue(k, u"EMPTY"), 0);
    // The second delete has to miss, which shows that the first one really removed the value
    // stored as "Empty".
    EXPECT_EQ(RegDeleteValue(k, u"EMPTY"), static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(k);
}

TEST(Registry, EnumerationAndRecursiveDelete) {
    kivotest::TempDevice dev;
    // The keys are made in the order beta, Alpha, gamma, while the listing below expects Alpha
    // first, so it cannot be in creation order. E and E\Alpha are never named on their own and
    // come into being as parents.
    for (const char16_t* p : {u"E\\beta", u"E\\Alpha\\Deep", u"E\\gamma"}) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, p, 0, nullptr, 0, 0, nullptr, &k, nullptr), 0);
        RegCloseKey(k);
    }
    // The values are also written against the expected order, b before A.
    RegSetDword(HKEY_CLASSES_ROOT, u"E", u"b", 1);
    RegSetString(HKEY_CLASSES_ROOT, u"E", u"A", u"x");
    HKEY e;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"E", 0, 0, &e), 0);
    EXPECT_EQ(Enum(e, false), u"Alpha,beta,gamma,");
    EXPECT_EQ(Enum(e, true), u"A,b,");
    char16_t tiny[3];
    // "Alpha" needs five characters and a terminator, so a capacity of three has to be refused.
    std::uint32_t len = 3;
    EXPECT_EQ(RegEnumKeyEx(e, 0, tiny, &len), static_cast<std::int32_t>(ERROR_MORE_DATA));

    HKEY deep;
    // This handle is opened before the delete on purpose, to see what becomes of a handle whose
    // key goes away.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"E\\alpha\\deep", 0, 0, &deep), 0);
    // Alpha still has the subkey Deep at this point, so the delete must take the whole subtree.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"e\\ALPHA"), 0);
    EXPECT_EQ(Enum(e, false), u"beta,gamma,");
    EXPECT_EQ(RegSetDword(HKEY_CLASSES_ROOT, u"E\\Alpha", u"v", 1), 0);  // recreated fresh
    std::uint32_t size = 4;
    std::uint8_t data[4];
    // The value x never existed, but the stale handle has to report the deleted key and not a
    // missing value. Creating Alpha again does not revive it.
    EXPECT_EQ(RegQueryValueEx(deep, u"x", nullptr, nullptr, data, &size), static_cast<std::int32_t>(ERROR_KEY_DELETED));
    RegCloseKey(deep);
    RegCloseKey(e);
    // An empty subkey path names the root itself, which must not be deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u""), static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
}

TEST(Registry, SharedBetweenProcesses) {
    kivotest::TempDevice dev;
    ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"Shared", u"Parent", 1), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RegistryReset();  // a process of its own opens its own connection
        // A failed gtest check in the child would not reach the parent's results, so the child
        // counts its failures and hands them over as its exit code.
        int bad = 0;
        for (std::uint32_t i = 0; i < 50; ++i)
            if (RegSetDword(HKEY_LOCAL_MACHINE, u"Shared\\Child", u"Count", i) != 0) ++bad;
        std::uint32_t size = 4, type = 0;
        std::uint8_t d[4];
        HKEY k;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"shared", 0, 0, &k) != 0 ||
            RegQueryValueEx(k, u"parent", nullptr, &type, d, &size) != 0 || d[0] != 1)
            ++bad;
        // Leaves without running destructors or exit handlers, so the child's copy of dev is not
        // torn down while the parent still uses the device.
        _exit(bad);
    }
    // Runs while the child is writing under the same key, so the two processes compete for the
    // registry.
    for (std::uint32_t i = 0; i < 50; ++i) RegSetDword(HKEY_LOCAL_MACHINE, u"Shared", u"Mine", i);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit, so a child ended by a signal is ruled
    // out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    HKEY k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Shared\\Child", 0, 0, &k), 0);
    std::uint8_t d[4];
    std::uint32_t size = 4;
    ASSERT_EQ(RegQueryValueEx(k, u"Count", nullptr, nullptr, d, &size), 0);
    // The child counted from 0 to 49, so the parent must see its last write.
    EXPECT_EQ(d[0], 49);
    RegCloseKey(k);
}

TEST(RegistryText, SeedDumpAndReseed) {
    kivotest::TempDevice dev;
    const std::string seed =
        "; settings of the browser\n"
        "[HKLM\\Software\\Kivo\\Velanto]\n"
        "\"BrwLogs\"=dword:00000003\n"
        "\"ExePath\"=\"\\\\Windows\\\\Kivo.exe\"\n"
        "@=\"Caf\xC3\xA9 \\\"x\\\"\"\n"
        "\"Blob\"=hex:01,00, ff\n"
        "\"Multi\"=hex(7):41,00,00,00,00,00\n"
        "\"Odd\"=hex(1):41,00\n"  // a REG_SZ without terminator stays bytes
        "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\Gone]\n"
        "\"x\"=dword:1\n"
        "[-HKLM\\Software\\Kivo\\Gone]\n";
    std::string error;
    ASSERT_EQ(RegApplyText(seed, &error), 0) << error;
    // The header lines repeat the path as spelled in this argument, in lower case and without the
    // final backslash, while the name below it, Velanto, keeps its stored spelling. The default
    // value comes first and the others follow by name without case, so Blob precedes BrwLogs. The
    // key Gone is absent because the seed's last line removes it.
    const std::string dump = RegDumpText("HKLM\\software\\kivo\\");
    EXPECT_EQ(dump,
              "[HKEY_LOCAL_MACHINE\\software\\kivo]\n"
              "[HKEY_LOCAL_MACHINE\\software\\kivo\\Velanto]\n"
              "@=\"Caf\xC3\xA9 \\\"x\\\"\"\n"
              "\"Blob\"=hex:01,00,ff\n"
              "\"BrwLogs\"=dword:00000003\n"
              "\"ExePath\"=\"\\\\Windows\\\\Kivo.exe\"\n"
              "\"Multi\"=hex(7):41,00,00,00,00,00\n"
              "\"Odd\"=hex(1):41,00\n");
    // The stored string is UTF-16 with its terminator.
    HKEY k;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Velanto", 0, 0, &k), 0);
    std::uint8_t d[64];
    std::uint32_t size = sizeof d, type = 0;
    ASSERT_EQ(RegQueryValueEx(k, u"ExePath", nullptr, &type, d, &size), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(d)), u"\\Windows\\Kivo.exe");
    // The path has 17 characters of two bytes each, and the terminator adds 2, which makes 36.
    EXPECT_EQ(size, 2u * 17 + 2);
    RegCloseKey(k);
    // Re-seeding the dump into a fresh image gives the same dump.
    kivotest::TempDevice other;
    ASSERT_EQ(RegApplyText(dump, &error), 0) << error;
    // Only the final backslash of the argument differs from the first call, and it must not change
    // the output.
    EXPECT_EQ(RegDumpText("HKLM\\software\\kivo"), dump);
}

TEST(RegistryText, BadLinesStopWithTheirNumber) {
    kivotest::TempDevice dev;
    // The expected result is the number of the first bad line, counted from 1, since 0 means
    // success. Comments and blank lines count too, which is why the case with "; fine" and an
    // empty line expects 4. A dword may have fewer than eight digits, as the seed above shows with
    // dword:1, but a hex byte needs both of its digits.
    struct Case {
        const char* text;
        std::int32_t line;
    } cases[] = {
        {"\"x\"=dword:1\n", 1},                      // no key yet
        {"[HKXX\\a]\n", 1},                          // unknown root
        {"[HKLM\\a\n", 1},                           // unclosed
        {"[HKLM\\a]\n\"x\"=dword:123456789\n", 2},  // nine digits
        {"[HKLM\\a]\n\"x\"=dword:\n", 2},
        {"[HKLM\\a]\n\"x\"=hex:1,02\n", 2},
        {"[HKLM\\a]\n\"x\"=hex(zz):00\n", 2},
        {"[HKLM\\a]\n\"x=\"y\"\n", 2},
        {"[HKLM\\a]\n\"x\"=\"open\n", 2},
        {"[HKLM\\a]\n; fine\n\n\"x\" \"y\"\n", 4},
        {"[HKLM\\a]\n\"x\"=wat\n", 2},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(RegApplyText(c.text, &error), c.line) << c.text;
        EXPECT_FALSE(error.empty());
    }
}
