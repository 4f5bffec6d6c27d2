// Whole-file replacement through the porting layer, and how the platform's
// fault switch shows through its write, flush and replace codes.
#include <gtest/gtest.h>

#include <string>

#include "plat/file.h"
#include "testsupport.h"
#include "zdd_file.h"

namespace {

class FileReplace : public ::testing::Test {
protected:
    void TearDown() override { plat::SetFileFault(plat::FileFault::Off, 0); }
    kivotest::TempDevice dev;
    zdd_FileSystem fs = 0;
};

}  // namespace

TEST_F(FileReplace, ReplacesAndReportsFailures) {
    kivotest::WriteFile(dev.host("s.dat"), "old");
    std::FILE* f = zdd_FileOpen(fs, u"\\s.dat.tmp", ZDD_FILE_CREATE);
    ASSERT_TRUE(f);
    EXPECT_EQ(zdd_FileWrite("new", 1, 3, f), 3);
    EXPECT_EQ(zdd_FileSync(f), ZDD_OK);
    EXPECT_EQ(zdd_FileClose(f), ZDD_OK);
    EXPECT_EQ(zdd_FileReplace(fs, u"\\s.dat.tmp", u"\\s.dat"), ZDD_OK);
    EXPECT_EQ(kivotest::ReadFile(dev.host("s.dat")), "new");
    EXPECT_EQ(zdd_FileExists(fs, u"\\s.dat.tmp"), 0);

    EXPECT_EQ(zdd_FileReplace(fs, u"\\s.dat.tmp", u"\\s.dat"), ZDD_ERR_FILE_REPLACE);
    EXPECT_EQ(zdd_FileReplace(fs, u"\\s.dat", u"\\..\\s.dat"), ZDD_ERR_FILE_REPLACE);
    EXPECT_EQ(zdd_FileReplace(fs, nullptr, u"\\s.dat"), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileSync(nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(kivotest::ReadFile(dev.host("s.dat")), "new");
}

TEST_F(FileReplace, SwitchedFailuresGiveTheLayerCodes) {
    kivotest::WriteFile(dev.host("t.tmp"), "t");
    std::FILE* f = zdd_FileOpen(fs, u"\\w.bin", ZDD_FILE_CREATE);
    ASSERT_TRUE(f);
    plat::SetFileFault(plat::FileFault::Fail, 1);
    EXPECT_EQ(zdd_FileWrite("ab", 1, 2, f), -1);
    plat::SetFileFault(plat::FileFault::Fail, 1);
    EXPECT_EQ(zdd_FileFlush(f), ZDD_ERR_FILE_FLUSH);
    plat::SetFileFault(plat::FileFault::Fail, 1);
    EXPECT_EQ(zdd_FileSync(f), ZDD_ERR_FILE_FLUSH);
    plat::SetFileFault(plat::FileFault::Fail, 1);
    EXPECT_EQ(zdd_FileReplace(fs, u"\\t.tmp", u"\\w.bin"), ZDD_ERR_FILE_REPLACE);
    EXPECT_EQ(zdd_FileClose(f), ZDD_OK);
    EXPECT_EQ(kivotest::ReadFile(dev.host("w.bin")), "");
    EXPECT_EQ(kivotest::ReadFile(dev.host("t.tmp")), "t");
}
