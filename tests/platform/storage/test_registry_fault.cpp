// The registry's fault switch: stores prove with it that a cut-off or failed
// value write leaves them readable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/regfile.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Holds no root, because the API calls take the root as a separate handle, while the dump calls
// spell it out as HKLM.
constexpr char16_t kKey[] = u"Software\\Kivo\\FaultProbe";

// Three counted writes: "a", "b", "c" = 1, 2, 3.
void WriteThree() {
    for (const char16_t* name : {u"a", u"b", u"c"}) {
        // The number follows from the letter, so 'c' gives 'c' - 'a' + 1 = 3.
        std::uint32_t n = static_cast<std::uint32_t>(name[0] - u'a' + 1);
        RegSetDword(HKEY_LOCAL_MACHINE, kKey, name, n);
    }
}

class RegistryFaultSwitch : public ::testing::Test {
protected:
    // The switch outlives a single test, so it is turned off even after a failed assertion.
    // TearDown runs before dev is destroyed.
    void TearDown() override { SetRegistryFault(RegFault::Off, 0); }
    kivotest::TempDevice dev;
};

}  // namespace

// Arms the second write to fail. The third must succeed again, so the fault strikes once and does
// not stay on.
TEST_F(RegistryFaultSwitch, FailRefusesOnlyTheNthValueWrite) {
    SetRegistryFault(RegFault::Fail, 2);
    EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"a", 1), 0);
    EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"b", 2), static_cast<std::int32_t>(ERROR_WRITE_FAULT));
    EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"c", 3), 0);
    // Deleting and creating keys are not value writes.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Nothing"), static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
    // The refused write is counted as well, so a, b and c make 3, while the key deletion adds
    // nothing.
    EXPECT_EQ(RegistryFaultCount(), 3u);
    EXPECT_EQ(RegDumpText("HKLM\\Software\\Kivo\\FaultProbe"),
              "[HKEY_LOCAL_MACHINE\\Software\\Kivo\\FaultProbe]\n"
              "\"a\"=dword:00000001\n"
              "\"c\"=dword:00000003\n");
    SetRegistryFault(RegFault::Off, 0);
    EXPECT_EQ(RegistryFaultCount(), 0u);
}

// A kill at write n leaves exactly the n - 1 writes before it. With n = 3 the values a and b
// remain, and with n = 4 the three writes never reach the fault, so the child exits with 0.
TEST_F(RegistryFaultSwitch, KillEndsTheProcessBeforeTheNthWrite) {
    struct Case {
        std::uint32_t nth;
        int exitCode;
        const char* values;
    } cases[] = {
        {1, kRegFaultExitCode, ""},
        {3, kRegFaultExitCode, "\"a\"=dword:00000001\n\"b\"=dword:00000002\n"},
        {4, 0, "\"a\"=dword:00000001\n\"b\"=dword:00000002\n\"c\"=dword:00000003\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        // Clears what the case before left behind. On the first pass there is no such key, so the
        // result is not checked.
        RegDeleteKey(HKEY_LOCAL_MACHINE, kKey);
        HKEY k = nullptr;
        // The empty key is made up front so that the dump has its header line even when the very
        // first write is cut off.
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        RegCloseKey(k);
        RegistryReset();  // the child opens the database afresh
        EXPECT_EXIT(
            {
                SetRegistryFault(RegFault::Kill, c.nth);
                WriteThree();
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.exitCode), "");
        RegistryReset();
        EXPECT_EQ(RegDumpText("HKLM\\Software\\Kivo\\FaultProbe"),
                  std::string("[HKEY_LOCAL_MACHINE\\Software\\Kivo\\FaultProbe]\n") + c.values);
    }
}

TEST(RegistryFaultEnvironment, ArmsTheSwitchForAWholeProgram) {
    // This style runs the test program again for the child instead of only forking, so the child
    // does not inherit a switch state that earlier tests have already set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kivotest::TempDevice dev;
    ::setenv("KIVO_REG_FAULT", "fail:1", 1);
    // The child inherits "fail:1" and reports through its exit code: 3 if the first write was
    // refused as it should be, 4 for any other result.
    EXPECT_EXIT(
        {
            // The environment is read at the first counted write of this fresh program.
            std::exit(RegSetDword(HKEY_LOCAL_MACHINE, kKey, u"a", 1) ==
                              static_cast<std::int32_t>(ERROR_WRITE_FAULT)
                          ? 3
                          : 4);
        },
        ::testing::ExitedWithCode(3), "");
    ::unsetenv("KIVO_REG_FAULT");
}
