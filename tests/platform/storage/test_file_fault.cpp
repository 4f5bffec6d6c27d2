// Replacing a file in one rename, and the fault switch that stores use to
// prove a save survives being cut off at any write, flush or replace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/device.h"
#include "plat/file.h"
#include "testsupport.h"

using namespace plat;

namespace {

// Exercises replacing a file by rename, and the switch that makes a chosen file call fail or end
// the process. FileWrite, FileFlush and ReplaceFile advance the switch's count; opening, closing
// and the C library's own fflush do not, and the expected numbers rest on that. Tests arm the
// switch by call or through the environment, and those that kill run the save in a child process,
// then inspect the files it left. WriteDevice prepares whole files before the switch is armed.
void WriteDevice(const char* path, const std::string& bytes) {
    std::FILE* f = FileOpen(path, "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(FileWrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_TRUE(FileFlush(f, true));
    std::fclose(f);
}

// Writes "one", "two" and "three" as three counted writes, each handed to
// the system at once.
void SaveThreeParts(const char* tmpPath) {
    std::FILE* f = FileOpen(tmpPath, "wb");
    // This runs inside a death test's child: abort ends it by a signal, which cannot pass for any
    // expected exit code.
    if (!f) std::abort();
    for (const char* part : {"one", "two", "three"}) {
        FileWrite(part, 1, std::string(part).size(), f);
        // Uncounted, but needed: without it, earlier parts could still sit in the stream's buffer
        // when the process is ended, and would be lost.
        std::fflush(f);
    }
    std::fclose(f);
}

class FileFaultSwitch : public ::testing::Test {
protected:
    // The switch is not part of the fixture, so a setting left armed would carry over into the
    // next test.
    void TearDown() override { SetFileFault(FileFault::Off, 0); }
    kivotest::TempDevice dev;
};

}  // namespace

TEST_F(FileFaultSwitch, ReplaceTakesThePlaceOfTheOldFileWithItsAttributes) {
    WriteDevice("\\a.txt", "old");
    WriteDevice("\\a.txt.tmp", "new");
    ASSERT_TRUE(SetFileAttributes(u"\\a.txt.tmp", FILE_ATTRIBUTE_HIDDEN));
    // The source is spelled in another case than on disk, so this also covers the lookup without
    // case.
    ASSERT_TRUE(ReplaceFile(u"\\A.TXT.tmp", u"\\a.txt"));
    EXPECT_EQ(kivotest::ReadFile(dev.host("a.txt")), "new");
    EXPECT_FALSE(kivotest::PathExists(dev.host("a.txt.tmp")));
    EXPECT_EQ(GetFileAttributes(u"\\a.txt"), FILE_ATTRIBUTE_HIDDEN);

    // A missing target is simply created; a file replaced by itself stays.
    WriteDevice("\\b.tmp", "b");
    EXPECT_TRUE(ReplaceFile(u"\\b.tmp", u"\\b.dat"));
    EXPECT_EQ(kivotest::ReadFile(dev.host("b.dat")), "b");
    // Both names mean the same file, so its hidden mark must not be cleared as if it belonged to
    // an overwritten target.
    EXPECT_TRUE(ReplaceFile(u"\\a.txt", u"\\A.txt"));
    EXPECT_EQ(GetFileAttributes(u"\\a.txt"), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileFaultSwitch, ReplaceRefusals) {
    WriteDevice("\\src", "s");
    WriteDevice("\\locked", "l");
    ASSERT_TRUE(SetFileAttributes(u"\\locked", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectory(u"\\folder"));
    // A folder as source counts as not found, while a folder or a read-only file as target is
    // access denied. Climbing above the root is a bad path on either side.
    struct Case {
        const char16_t* from;
        const char16_t* to;
        std::uint32_t error;
    } cases[] = {
        {u"\\missing", u"\\x", ERROR_FILE_NOT_FOUND},
        {u"\\folder", u"\\x", ERROR_FILE_NOT_FOUND},
        {u"\\src", u"\\locked", ERROR_ACCESS_DENIED},
        {u"\\src", u"\\folder", ERROR_ACCESS_DENIED},
        {u"\\src", u"\\..\\outside", ERROR_PATH_NOT_FOUND},
        {u"\\..\\etc\\passwd", u"\\x", ERROR_PATH_NOT_FOUND},
        {u"", u"\\x", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << NarrowDevicePath(c.from) << " -> " << NarrowDevicePath(c.to));
        EXPECT_FALSE(ReplaceFile(c.from, c.to));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(kivotest::ReadFile(dev.host("src")), "s");
    EXPECT_EQ(kivotest::ReadFile(dev.host("locked")), "l");
    // None of the refused calls may have created their target.
    EXPECT_FALSE(kivotest::PathExists(dev.host("x")));
}

TEST_F(FileFaultSwitch, FailMakesTheNthCallFailOnceAndCountsEveryCall) {
    std::FILE* f = FileOpen("\\f.bin", "wb");
    ASSERT_TRUE(f);
    SetFileFault(FileFault::Fail, 2);
    EXPECT_EQ(FileWrite("ab", 1, 2, f), 2u);
    EXPECT_EQ(FileWrite("cd", 1, 2, f), 0u);  // the second call fails
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    EXPECT_TRUE(FileFlush(f, true));  // and the switch is off again
    EXPECT_EQ(FileWrite("ef", 1, 2, f), 2u);
    // Two writes, the flush and the last write make four: the failed call counts, and so do calls
    // after the switch has fired.
    EXPECT_EQ(FileFaultCount(), 4u);
    std::fclose(f);
    // The failed write left no bytes behind, so "ef" follows "ab" directly.
    EXPECT_EQ(kivotest::ReadFile(dev.host("f.bin")), "abef");

    // A failed flush and a failed replace leave everything as it was.
    f = FileOpen("\\g.tmp", "wb");
    ASSERT_TRUE(f);
    SetFileFault(FileFault::Fail, 1);
    EXPECT_FALSE(FileFlush(f, false));
    std::fclose(f);
    // Arming again restarts the count, so the replace is call 1 although a flush was counted
    // before; the count of 1 below confirms it.
    SetFileFault(FileFault::Fail, 1);
    EXPECT_FALSE(ReplaceFile(u"\\g.tmp", u"\\f.bin"));
    EXPECT_EQ(kivotest::ReadFile(dev.host("f.bin")), "abef");
    EXPECT_TRUE(kivotest::PathExists(dev.host("g.tmp")));
    EXPECT_EQ(FileFaultCount(), 1u);
}

TEST_F(FileFaultSwitch, KillEndsTheProcessBeforeTheNthCall) {
    WriteDevice("\\a.txt", "old");
    struct Case {
        std::uint32_t nth;
        const char* tmp;  // what the temporary holds; null: none
        const char* file;
    } cases[] = {
        {1, "", "old"},
        {2, "one", "old"},
        {3, "onetwo", "old"},
        {4, "onetwothree", "old"},  // killed at the replace
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        // The statement runs in a child process: the armed switch ends only that child, while the
        // files it wrote stay for the checks below.
        EXPECT_EXIT(
            {
                SetFileFault(FileFault::Kill, c.nth);
                SaveThreeParts("\\a.txt.tmp");
                ReplaceFile(u"\\a.txt.tmp", u"\\a.txt");
                std::exit(0);
            },
            ::testing::ExitedWithCode(kFileFaultExitCode), "");
        // With nth 3, "one" and "two" have reached the file and the process ends before the third
        // write, leaving "onetwo". Each round opens the temporary with "wb", which empties what
        // the round before left.
        EXPECT_EQ(kivotest::ReadFile(dev.host("a.txt.tmp")), c.tmp);
        EXPECT_EQ(kivotest::ReadFile(dev.host("a.txt")), c.file);
    }
    // Three writes and one replace make four counted calls, so a kill set for the fifth is never
    // reached and the save completes.
    EXPECT_EXIT(
        {
            SetFileFault(FileFault::Kill, 5);
            SaveThreeParts("\\a.txt.tmp");
            ReplaceFile(u"\\a.txt.tmp", u"\\a.txt");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(kivotest::ReadFile(dev.host("a.txt")), "onetwothree");
}

TEST(FileFaultEnvironment, ArmsTheSwitchForAWholeProgram) {
    // The threadsafe style starts the program afresh, so the switch reads
    // the environment at its first counted call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kivotest::TempDir dir;
    std::string path = dir.path() + "/env.bin";
    ::setenv("KIVO_FAULT_PROBE", path.c_str(), 0);  // the child keeps the parent's
    // A child started afresh runs this test from the top and makes a directory of its own; reading
    // the variable back gives it the parent's path instead.
    path = std::getenv("KIVO_FAULT_PROBE");
    struct Case {
        const char* value;
        int code;
        const char* content;
    } cases[] = {
        {"kill:2", kFileFaultExitCode, "a"},
        {"fail:1", 0, "b"},
        {"kill:0", 0, "ab"},     // not armed
        {"explode:1", 0, "ab"},  // not a switch setting
        {"kill:1x", 0, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("KIVO_FILE_FAULT", c.value, 1);
        // The file is opened by its host path with plain fopen, so the write of "a" is the first
        // counted call.
        EXPECT_EXIT(
            {
                std::FILE* f = std::fopen(std::getenv("KIVO_FAULT_PROBE"), "wb");
                FileWrite("a", 1, 1, f);
                std::fflush(f);
                FileWrite("b", 1, 1, f);
                std::fclose(f);
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.code), "");
        // With "kill:2", "a" was flushed before the second write ended the process. With "fail:1",
        // "a" is dropped, "b" still goes out and the exit is normal.
        EXPECT_EQ(kivotest::ReadFile(path), c.content);
    }
    ::unsetenv("KIVO_FILE_FAULT");
    ::unsetenv("KIVO_FAULT_PROBE");
    // The flag holds for the whole test program, so later death tests would otherwise start it
    // afresh too.
    GTEST_FLAG_SET(death_test_style, "fast");
}
