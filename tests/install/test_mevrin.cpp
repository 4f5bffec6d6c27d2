// The setup library in process: the layout patch against golden bytes, its
// read-only attribute and a second installation, the glyph registration at
// both densities, the bookmark move, an installation without layouts, and
// the patch killed or failed at each of its writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mevrin.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "testsupport.h"

namespace {

using kivotest::ReadFile;
using kivotest::WriteFile;

// The same file in two spellings: relative to the image for the host-side helpers, and as a device
// path for the platform calls. Change both together.
constexpr const char* kLayout = "Application Data/Home/default.home.xml";
constexpr const char16_t* kLayoutDevice = u"\\Application Data\\Home\\default.home.xml";

// The closing tag appears twice, the second time inside a trailing comment. The insertion must go
// before the first, so a search from the end of the file would fail the comparison.
const std::string kBefore = "<?xml version=\"1.0\"?>\r\n<home>\r\n<plugin clsid=\"{A}\" name=\"Clock\"/>\r\n"
                            "</home>\r\n<!-- tail </home> -->\r\n";
// The inserted lines end in a blank, LF and CR, unlike the CR LF of the layout around them. The
// comparison is by bytes, so this difference is part of the expected result.
const std::string kAfter =
    "<?xml version=\"1.0\"?>\r\n<home>\r\n<plugin clsid=\"{A}\" name=\"Clock\"/>\r\n"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut1\"> \n\r</plugin> \n\r"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut2\"> \n\r</plugin> \n\r"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut3\"> \n\r</plugin> \n\r"
    "</home>\r\n<!-- tail </home> -->\r\n";

// A device image with the folders an installation expects. "Application Data/Kivo" is left out on
// purpose of the set, so a test can tell whether the installation created it.
class MevrinDevice {
public:
    MevrinDevice() {
        for (const char* dir : {"Application Data/Home", "windows/start menu/kivo", "Windows"})
            std::filesystem::create_directories(device_.host(dir));
    }
    std::string host(const std::string& relative) const { return device_.host(relative); }
    // Returns the raw bytes of the registered value, or an empty string if the key or value is
    // missing or is not binary. An empty result therefore means "not registered" to the tests.
    std::string Glyph() const {
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(plat::HKEY_CURRENT_USER, u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\PUSH", 0,
                               plat::KEY_READ, &key) != 0)
            return "";
        std::uint8_t data[64] = {};
        // The size goes in as the buffer's capacity and comes back as the number of bytes stored.
        // The string is built from that count because the value contains zero bytes.
        std::uint32_t size = sizeof data, type = 0;
        const bool ok = plat::RegQueryValueEx(key, u"GlyphInfo", nullptr, &type, data, &size) == 0;
        plat::RegCloseKey(key);
        return ok && type == plat::REG_BINARY ? std::string(reinterpret_cast<char*>(data), size) : "";
    }

private:
    kivotest::TempDevice device_;
};

// Runs the step that follows the copying of files. The five zeros are the counts of failed items,
// so this stands for an installation in which nothing failed.
std::int32_t Exit() { return Install_Exit(nullptr, u"\\Program Files\\Kivo", 0, 0, 0, 0, 0); }

TEST(MevrinPatch, InsertsOnceAndKeepsReadOnly) {
    MevrinDevice device;
    ASSERT_TRUE(WriteFile(device.host(kLayout), kBefore));
    // The attributes are set after the file has been written, since a read-only file could refuse
    // the write. Two of them are used to show that the whole set is restored, not just the
    // read-only one.
    ASSERT_TRUE(plat::SetFileAttributes(kLayoutDevice, plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN));
    // Other layout files are patched too; a file without "</home>" stays.
    ASSERT_TRUE(WriteFile(device.host("Application Data/Home/b.home.xml"), "<home/>"));
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(ReadFile(device.host(kLayout)), kAfter);
    EXPECT_EQ(plat::GetFileAttributes(kLayoutDevice), plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(ReadFile(device.host("Application Data/Home/b.home.xml")), "<home/>");
    EXPECT_FALSE(kivotest::PathExists(device.host(kLayout) + ".tmp"));
    // A second installation finds its own plugins in the layout and must leave the bytes alone,
    // not insert the three lines again.
    EXPECT_EQ(Exit(), 0);
    EXPECT_EQ(ReadFile(device.host(kLayout)), kAfter);
    EXPECT_EQ(plat::GetFileAttributes(kLayoutDevice), plat::FILE_ATTRIBUTE_READONLY | plat::FILE_ATTRIBUTE_HIDDEN);
}

TEST(MevrinPatch, LayoutsWithoutInsertionPointOrUnreadable) {
    MevrinDevice device;
    // The last text has its closing tag behind a zero byte, and the file is still expected
    // unchanged. The length 14 is six characters, the zero and seven more; without it the string
    // would end at the zero.
    const std::string cases[] = {"", "<home>", std::string("<home>\0</home>", 14)};
    for (const auto& text : cases) {
        ASSERT_TRUE(WriteFile(device.host(kLayout), text));
        Mevrin_PatchHomeScreen(kLayoutDevice);
        EXPECT_EQ(ReadFile(device.host(kLayout)), text);
    }
    // A missing layout must not be created by the attempt to patch it.
    Mevrin_PatchHomeScreen(u"\\Application Data\\Home\\missing.home.xml");
    EXPECT_FALSE(kivotest::PathExists(device.host("Application Data/Home/missing.home.xml")));
}

// The two expected values differ in two bytes, 0x64 against 0x65. Their length is given explicitly
// because a plain literal would stop at the first zero byte.
TEST(MevrinExit, GlyphInfoFollowsTheDensity) {
    const std::string at96("\x20\0\0\0\x64\0\0\0\x64\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32);
    const std::string at192("\x20\0\0\0\x65\0\0\0\x65\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32);
    struct Case {
        int dpi;
        const std::string* glyph;
    };
    // 97 gets the same value as 192, so the choice is not a match on exactly 192.
    for (const Case& c : {Case{96, &at96}, Case{192, &at192}, Case{97, &at192}}) {
        MevrinDevice device;
        // A layout has to be present, because an installation that finds none registers no glyph.
        ASSERT_TRUE(WriteFile(device.host(kLayout), kBefore));
        plat::ScreenConfigure(plat::kDefaultScreenWidth, plat::kDefaultScreenHeight, c.dpi);
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(device.Glyph(), *c.glyph) << c.dpi;
    }
    // The screen setting outlives the device object, so it is put back for the tests that run
    // after this one in the same process.
    plat::ScreenConfigure(plat::kDefaultScreenWidth, plat::kDefaultScreenHeight, plat::kDefaultDpi);
}

TEST(MevrinExit, BookmarksRunnerStartAndNoLayouts) {
    {
        // The packaged bookmarks replace the user's; the runner is started hidden.
        MevrinDevice device;
        ASSERT_TRUE(WriteFile(device.host(kLayout), kBefore));
        ASSERT_TRUE(WriteFile(device.host("windows/start menu/kivo/bookmark.dat"), "packaged"));
        std::filesystem::create_directories(device.host("Application Data/Kivo"));
        ASSERT_TRUE(WriteFile(device.host("Application Data/Kivo/bookmark.dat"), "user"));
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(ReadFile(device.host("Application Data/Kivo/bookmark.dat")), "packaged");
        // The packaged file must be gone from its old place, which tells a move from a copy.
        EXPECT_FALSE(kivotest::PathExists(device.host("windows/start menu/kivo/bookmark.dat")));
        const auto starts = plat::ReadProcessJournal();
        // ASSERT, because the lines below index the first entry and must not run on an empty
        // journal.
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].call, "ShellExecuteEx");
        EXPECT_EQ(starts[0].program, "\\windows\\Kelbrin.exe");
        EXPECT_EQ(starts[0].parameters, "");
        EXPECT_EQ(starts[0].verb, "Open");
        EXPECT_EQ(starts[0].show, plat::SW_HIDE);
    }
    {
        // Without packaged bookmarks the user's stay.
        MevrinDevice device;
        ASSERT_TRUE(WriteFile(device.host(kLayout), kBefore));
        std::filesystem::create_directories(device.host("Application Data/Kivo"));
        ASSERT_TRUE(WriteFile(device.host("Application Data/Kivo/bookmark.dat"), "user"));
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(ReadFile(device.host("Application Data/Kivo/bookmark.dat")), "user");
    }
    {
        // Without any layout file nothing is moved, written or started.
        MevrinDevice device;
        // The content could be patched but the name lacks ".home.xml", so the file doesn't count
        // as a layout. That decides everything else here: bookmarks, glyph and runner start are
        // skipped as well.
        ASSERT_TRUE(WriteFile(device.host("Application Data/Home/default.xml"), kBefore));
        ASSERT_TRUE(WriteFile(device.host("windows/start menu/kivo/bookmark.dat"), "packaged"));
        EXPECT_EQ(Exit(), 0);
        EXPECT_EQ(ReadFile(device.host("windows/start menu/kivo/bookmark.dat")), "packaged");
        EXPECT_FALSE(kivotest::PathExists(device.host("Application Data/Kivo")));
        EXPECT_EQ(ReadFile(device.host("Application Data/Home/default.xml")), kBefore);
        EXPECT_EQ(device.Glyph(), "");
        EXPECT_TRUE(plat::ReadProcessJournal().empty());
    }
    // The other entry points answer 0. They are called after the device objects above have gone,
    // so they are checked for their return value alone.
    EXPECT_EQ(Install_Init(nullptr, 1, 0, u"\\Program Files\\Kivo"), 0);
    EXPECT_EQ(Uninstall_Init(nullptr, u"\\Program Files\\Kivo"), 0);
    EXPECT_EQ(Uninstall_Exit(nullptr), 0);
}

// The patch's counted calls: the write, the flush and the replace.
constexpr std::uint32_t kPatchCalls = 3;

// Each counted call is made to fail or to end the process, and the layout must then be the old or
// the new text in full, never a mixture.
TEST(MevrinPatch, KilledOrFailedAtEachWriteLeavesOneWholeFile) {
    // One round more than there are calls: at nth 4 the fault is never reached and the patch
    // succeeds. If the patch gains a counted call, round 4 hits it and fails, so kPatchCalls must
    // be kept in step.
    for (std::uint32_t nth = 1; nth <= kPatchCalls + 1; ++nth) {
        for (plat::FileFault fault : {plat::FileFault::Kill, plat::FileFault::Fail}) {
            MevrinDevice device;
            ASSERT_TRUE(WriteFile(device.host(kLayout), kBefore));
            ASSERT_TRUE(plat::SetFileAttributes(kLayoutDevice, plat::FILE_ATTRIBUTE_READONLY));
            // A kill ends the process it happens in, so the patch runs in a child. The fault is
            // set there too and leaves the parent's later calls unaffected.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                plat::SetFileFault(fault, nth);
                Mevrin_PatchHomeScreen(kLayoutDevice);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const bool killed = fault == plat::FileFault::Kill && nth <= kPatchCalls;
            // An injected failure still ends in 0, because the patch returns and the child exits
            // normally. Just a kill within the first three calls gives the fault's own code.
            EXPECT_EQ(WEXITSTATUS(status), killed ? plat::kFileFaultExitCode : 0) << nth;
            const std::string now = ReadFile(device.host(kLayout));
            const bool whole = nth > kPatchCalls;
            // Even when the third call, the replace, is the one hit, the old text is still in
            // place. The new text is expected in round 4 alone.
            EXPECT_EQ(now, whole ? kAfter : kBefore) << "call " << nth;
            // After a kill no clean-up code has run, so the attributes and the temporary file are
            // left unchecked until the patch has run again.
            if (!killed) {
                EXPECT_EQ(plat::GetFileAttributes(kLayoutDevice), plat::FILE_ATTRIBUTE_READONLY) << nth;
                EXPECT_FALSE(kivotest::PathExists(device.host(kLayout) + ".tmp")) << nth;
            }
            // The next installation mends whatever a kill left.
            plat::SetFileAttributes(kLayoutDevice, plat::FILE_ATTRIBUTE_READONLY);
            // Runs in the parent, without a fault. In round 4 the layout is already patched, so
            // this also shows that nothing is inserted twice.
            Mevrin_PatchHomeScreen(kLayoutDevice);
            EXPECT_EQ(ReadFile(device.host(kLayout)), kAfter) << nth;
            EXPECT_FALSE(kivotest::PathExists(device.host(kLayout) + ".tmp")) << nth;
            EXPECT_EQ(plat::GetFileAttributes(kLayoutDevice), plat::FILE_ATTRIBUTE_READONLY) << nth;
        }
    }
}

}  // namespace
