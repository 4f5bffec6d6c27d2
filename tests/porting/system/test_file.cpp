// File access: every open mode, the -1 conventions, sizes and seeks, the
// directory probes, and paths that try to leave the device root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport.h"
#include "zdd_file.h"

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zdd_FileSystemInit(&fs), ZDD_OK); }
    void TearDown() override { zdd_FileSystemRelease(fs); }
    kivotest::TempDevice dev;
    zdd_FileSystem fs = 1;
};

}  // namespace

TEST_F(Files, EveryOpenMode) {
    struct Case {
        std::int32_t mode;
        bool existing;      // "abc" there before
        bool opens;
        std::int32_t wrote;  // zdd_FileWrite of "XY" (items of 1 byte)
        const char* readBack;  // what reading from the start gives; null: -1
        const char* after;     // file content after close; null: no file
    } cases[] = {
        {ZDD_FILE_READ, true, true, -1, "abc", "abc"},
        {ZDD_FILE_READ, false, false, 0, nullptr, nullptr},
        {ZDD_FILE_READ_WRITE, true, true, 2, "XYc", "XYc"},
        {ZDD_FILE_READ_WRITE, false, false, 0, nullptr, nullptr},
        {ZDD_FILE_CREATE, true, true, 2, nullptr, "XY"},
        {ZDD_FILE_CREATE, false, true, 2, nullptr, "XY"},
        {ZDD_FILE_CREATE_READ, true, true, 2, "XY", "XY"},
        {ZDD_FILE_APPEND, true, true, 2, nullptr, "abcXY"},
        {ZDD_FILE_APPEND, false, true, 2, nullptr, "XY"},
        {ZDD_FILE_APPEND_READ, true, true, 2, "abcXY", "abcXY"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.existing ? " existing" : " missing"));
        kivotest::RemoveTree(dev.host("m.bin"));
        if (c.existing) kivotest::WriteFile(dev.host("m.bin"), "abc");
        // An existing name is found without case; a new one is made as given.
        std::FILE* f = zdd_FileOpen(fs, c.existing ? u"\\M.BIN" : u"\\m.bin", c.mode);
        ASSERT_EQ(f != nullptr, c.opens);
        if (!f) {
            EXPECT_FALSE(kivotest::PathExists(dev.host("m.bin")) && !c.existing);
            continue;
        }
        EXPECT_EQ(zdd_FileWrite("XY", 1, 2, f), c.wrote);
        ASSERT_EQ(zdd_FileSeek(f, 0, 0), ZDD_OK);
        char buf[16] = {};
        std::int32_t n = zdd_FileRead(buf, 1, sizeof buf, f);
        if (c.readBack) {
            EXPECT_EQ(n, static_cast<std::int32_t>(std::strlen(c.readBack)));
            EXPECT_STREQ(buf, c.readBack);
        } else {
            EXPECT_EQ(n, -1);
        }
        EXPECT_EQ(zdd_FileClose(f), ZDD_OK);
        EXPECT_EQ(kivotest::ReadFile(dev.host("m.bin")), c.after);
    }
    for (std::int32_t bad : {6, -1}) EXPECT_EQ(zdd_FileOpen(fs, u"\\m.bin", bad), nullptr);
    EXPECT_EQ(zdd_FileOpen(fs, nullptr, 0), nullptr);
    EXPECT_EQ(zdd_FileOpen(fs, u"", 2), nullptr);
    EXPECT_EQ(zdd_FileOpen(fs, u"\\", 2), nullptr);  // the root is a folder
}

TEST_F(Files, ReadSeekAndSize) {
    kivotest::WriteFile(dev.host("data.bin"), "0123456789");
    std::FILE* f = zdd_FileOpen(fs, u"data.bin", ZDD_FILE_READ);
    ASSERT_TRUE(f);
    char buf[4];
    ASSERT_EQ(zdd_FileSeek(f, -3, 2), ZDD_OK);
    EXPECT_EQ(zdd_FileRead(buf, 1, 4, f), 3);
    EXPECT_EQ(zdd_FileRead(buf, 1, 4, f), -1);  // at the end: -1, not 0
    EXPECT_EQ(zdd_FileRead(buf, 5, 1, f), -1);
    ASSERT_EQ(zdd_FileSeek(f, 4, 0), ZDD_OK);
    ASSERT_EQ(zdd_FileSeek(f, 2, 1), ZDD_OK);
    std::uint32_t size = 99;
    ASSERT_EQ(zdd_FileGetSize(f, &size), ZDD_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(zdd_FileRead(buf, 1, 1, f), 1);
    EXPECT_EQ(buf[0], '0');  // the size left the position at the start
    EXPECT_EQ(zdd_FileSeek(f, 0, 3), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileSeek(f, -20, 0), ZDD_ERR_FILE_SEEK);
    EXPECT_EQ(zdd_FileRewind(f), ZDD_OK);
    EXPECT_EQ(zdd_FileFlush(f), ZDD_OK);
    EXPECT_EQ(zdd_FileClose(f), ZDD_OK);

    EXPECT_EQ(zdd_FileClose(nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileFlush(nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileRewind(nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileSeek(nullptr, 0, 0), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileGetSize(nullptr, &size), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileWrite(nullptr, 1, 1, nullptr), -1);
    EXPECT_EQ(zdd_FileRead(buf, 1, 1, nullptr), -1);

    EXPECT_EQ(zdd_FileGetSizeByName(fs, u"\\DATA.bin", &size), ZDD_OK);
    EXPECT_EQ(size, 10u);
    size = 5;
    EXPECT_EQ(zdd_FileGetSizeByName(fs, u"\\missing.bin", &size), ZDD_ERR_FILE_SIZE);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(zdd_FileGetSizeByName(fs, nullptr, &size), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_FileExists(fs, u"\\data.BIN"), 1);
    EXPECT_EQ(zdd_FileExists(fs, u"\\missing.bin"), 0);
    EXPECT_EQ(zdd_FileExists(fs, nullptr), 0);
}

TEST_F(Files, WritesReachTheDiskAtOnce) {
    std::FILE* f = zdd_FileOpen(fs, u"\\w.bin", ZDD_FILE_CREATE);
    ASSERT_TRUE(f);
    const std::uint32_t words[3] = {1, 2, 3};
    EXPECT_EQ(zdd_FileWrite(words, 4, 3, f), 3);
    EXPECT_EQ(kivotest::ReadFile(dev.host("w.bin")).size(), 12u);  // before the close
    zdd_FileClose(f);
}

// A disk that fills (files may grow no further than 64 KiB): no write reports bytes as
// written that the system refused, whether they are small enough to wait in the library's
// buffer or not; and a close whose buffered bytes do not fit reports its failure.
TEST_F(Files, AFullDiskFailsTheWriteOrTheClose) {
    constexpr std::uint32_t kLimit = 64 * 1024;
    for (const std::uint32_t piece : {100u, 4096u, 65537u}) {
        SCOPED_TRACE(piece);
        const std::string bytes(piece, 'w');
        std::FILE* f = zdd_FileOpen(fs, u"\\full.bin", ZDD_FILE_CREATE);
        ASSERT_NE(f, nullptr);
        std::uint64_t reported = 0;
        bool failed = false;
        {
            kivotest::FileSizeLimit full(kLimit);
            while (reported < 3 * kLimit && !failed) {
                if (zdd_FileWrite(bytes.data(), 1, piece, f) == static_cast<std::int32_t>(piece))
                    reported += piece;
                else
                    failed = true;
            }
            zdd_FileClose(f);
        }
        EXPECT_TRUE(failed);
        EXPECT_LE(reported, kLimit);
    }
    // Bytes that wait in a large buffer of the library go out only at the close.
    std::vector<char> buffer(4 * kLimit);
    std::FILE* f = zdd_FileOpen(fs, u"\\buffered.bin", ZDD_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::setvbuf(f, buffer.data(), _IOFBF, buffer.size()), 0);
    const std::string bytes(2 * kLimit, 'b');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    kivotest::FileSizeLimit full(kLimit);
    EXPECT_EQ(zdd_FileClose(f), ZDD_ERR_FILE_CLOSE);
}

TEST_F(Files, DirectoriesAndDelete) {
    EXPECT_EQ(zdd_FileMakeDir(fs, u"\\Application Data"), ZDD_OK);
    EXPECT_EQ(zdd_FileMakeDir(fs, u"\\application data"), ZDD_OK);  // exists already
    EXPECT_EQ(zdd_FileMakeDir(fs, u"\\no\\such\\parent"), ZDD_ERR_DIR_CREATE);
    EXPECT_EQ(zdd_FileMakeDir(fs, nullptr), ZDD_ERR_BAD_ARGUMENT);
    kivotest::WriteFile(dev.host("Application Data/f.txt"), "x");
    EXPECT_EQ(zdd_FileMakeDir(fs, u"\\Application Data\\F.TXT"), ZDD_ERR_DIR_CREATE);

    EXPECT_EQ(zdd_FileIsDir(fs, u"\\Application Data"), 1);
    EXPECT_EQ(zdd_FileIsDir(fs, u"\\Application Data\\f.txt"), 1);  // taken, though a file
    EXPECT_EQ(zdd_FileIsDir(fs, u"\\fresh"), 0);
    EXPECT_FALSE(kivotest::PathExists(dev.host("fresh")));  // the probe left nothing
    EXPECT_EQ(zdd_FileIsDir(fs, nullptr), 0);

    EXPECT_EQ(zdd_FileDelete(fs, u"\\APPLICATION DATA\\f.txt"), ZDD_OK);
    EXPECT_EQ(zdd_FileDelete(fs, u"\\Application Data\\f.txt"), ZDD_ERR_FILE_DELETE);
    EXPECT_EQ(zdd_FileDelete(fs, nullptr), ZDD_ERR_BAD_ARGUMENT);
}

TEST_F(Files, PathsCannotLeaveTheDeviceRoot) {
    const std::string parent = dev.root().substr(0, dev.root().rfind('/'));
    const std::string mine = dev.root().substr(parent.size() + 1);
    auto others = [&] {
        auto tree = kivotest::ListTree(parent);
        std::erase_if(tree, [&](const std::string& e) { return e.rfind(mine, 0) == 0; });
        return tree;
    };
    const auto before = others();
    // U+012E and U+022E have "." as low byte, U+012F and U+015C "/" and "\".
    const char16_t* escapes[] = {u"..\\x.bin", u"\\Temp\\..\\..\\x.bin", u"/../x.bin",
                                 u"\u012E\u012E\\x.bin", u"\u022E\u012E/x.bin",
                                 u"\\a\u012F..\u012F..\u012Fx.bin", u"\u015C..\u015C..\u015Cy.bin"};
    for (const char16_t* p : escapes) {
        for (std::int32_t mode : {ZDD_FILE_CREATE, ZDD_FILE_APPEND, ZDD_FILE_CREATE_READ}) {
            std::FILE* f = zdd_FileOpen(fs, p, mode);
            if (f) zdd_FileClose(f);
        }
        zdd_FileMakeDir(fs, p);
        zdd_FileIsDir(fs, p);
    }
    EXPECT_EQ(others(), before);
    for (const char* name : {"/x.bin", "/../x.bin", "/y.bin", "/../y.bin"})
        EXPECT_FALSE(kivotest::PathExists(parent + name)) << name;
    // The non-ASCII names were narrowed to "_" inside the root.
    EXPECT_TRUE(kivotest::PathExists(dev.host("a_.._.._x.bin")));
    EXPECT_TRUE(kivotest::PathExists(dev.host("_.._.._y.bin")));
}
