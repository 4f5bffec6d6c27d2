// Device paths and files: mapping below the root, case, separators,
// refusal of escapes, narrowing, attributes and sorted find.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;

TEST(DevicePaths, MapBelowTheRootWithoutCase) {
    kivotest::TempDevice dev;
    ASSERT_TRUE(CreateDirectory(u"\\Application Data"));
    ASSERT_TRUE(CreateDirectory(u"/application data/Kivo"));
    struct Case {
        const char* device;
        const char* host;  // relative to the root; null: refused
    } cases[] = {
        {"\\APPLICATION DATA\\kivo\\zCache.dat", "Application Data/Kivo/zCache.dat"},
        {"application data/KIVO/new/x", "Application Data/Kivo/new/x"},
        {"\\\\Application Data\\.\\Kivo\\", "Application Data/Kivo"},
        {"\\", ""},
        {"\\Temp\\..\\..\\etc\\passwd", nullptr},
        {"..", nullptr},
        {"\\.platform\\registry.db", nullptr},
        {"a\x01" "b", nullptr},
        {"\\caf\xE9.txt", "caf\xC3\xA9.txt"},  // Latin-1 byte stored as UTF-8
    };
    for (auto& c : cases) {
        std::string host;
        bool ok = MapDevicePath(c.device, &host);
        if (!c.host) {
            EXPECT_FALSE(ok) << c.device;
            continue;
        }
        ASSERT_TRUE(ok) << c.device;
        std::string want = dev.root() + (*c.host ? "/" + std::string(c.host) : "");
        EXPECT_EQ(host, want) << c.device;
    }
    EXPECT_EQ(NarrowDevicePath(u"a\u012F\u002E\u00E9"), "a_.\xE9");  // U+012F never turns into "/"

    // A linked folder is not followed; a linked file (an installed program)
    // is mapped, for the program starter.
    kivotest::WriteFile(dev.host("target.exe"), "x");
    ASSERT_EQ(::symlink("/tmp", dev.host("out").c_str()), 0);
    ASSERT_EQ(::symlink(dev.host("target.exe").c_str(), dev.host("Prog.exe").c_str()), 0);
    std::string host;
    EXPECT_FALSE(MapDevicePath("\\OUT\\x", &host));
    FindData fd;
    EXPECT_EQ(FindFirstFile(u"\\out\\*", &fd), nullptr);
    EXPECT_TRUE(MapDevicePath("\\prog.EXE", &host));
    EXPECT_EQ(host, dev.host("Prog.exe"));
}

// No file call goes through a link, the last component included: a link
// placed in the image never lets a program read or write a host file.
TEST(DevicePaths, FilesAreNeverOpenedThroughALink) {
    for (bool walk : {false, true}) {
        SetDeviceOpenWalk(walk);
        kivotest::TempDevice dev;
        const std::string outside = dev.root() + ".outside";
        kivotest::WriteFile(outside, "host");
        ASSERT_TRUE(CreateDirectory(u"\\Windows"));
        ASSERT_EQ(::symlink(outside.c_str(), dev.host("Windows/setup_zPUSH.xml").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), dev.host("log.txt").c_str()), 0);
        kivotest::WriteFile(dev.host("plain.txt"), "plain");
        for (const char* mode : {"rb", "r+", "wb", "ab", "a+", "w+"}) {
            for (const char* path : {"\\Windows\\setup_zPUSH.xml", "\\LOG.TXT"}) {
                std::FILE* f = FileOpen(path, mode);
                EXPECT_EQ(f, nullptr) << path << " " << mode << " walk " << walk;
                if (f) std::fclose(f);
            }
        }
        EXPECT_FALSE(CopyFile(u"\\log.txt", u"\\copy.txt", false));
        EXPECT_FALSE(CopyFile(u"\\plain.txt", u"\\log.txt", false));
        EXPECT_EQ(kivotest::ReadFile(outside), "host");
        EXPECT_FALSE(kivotest::PathExists(dev.host("copy.txt")));
        EXPECT_EQ(GetFileAttributes(u"\\log.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);

        // Plain files open as before, in every mode.
        std::FILE* f = FileOpen("\\Windows\\new.txt", "a+");
        ASSERT_TRUE(f) << walk;
        std::fputs("x", f);
        std::fclose(f);
        f = FileOpen("\\plain.txt", "rb");
        ASSERT_TRUE(f);
        char buf[8] = {};
        EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
        std::fclose(f);
        EXPECT_TRUE(CopyFile(u"\\plain.txt", u"\\Windows\\copy.txt", true));
        EXPECT_EQ(kivotest::ReadFile(dev.host("Windows/copy.txt")), "plain");
        std::remove(outside.c_str());
    }
    SetDeviceOpenWalk(false);
}

// The folder name tables behind the mapping follow every change: this
// process's own creates, deletes and moves, and files made or removed on the
// host behind its back.
TEST(DevicePaths, CaseFoldedNamesFollowChangesToTheFolder) {
    kivotest::TempDevice dev;
    ASSERT_TRUE(CreateDirectory(u"\\Temp"));
    auto mapped = [](const char* device) {
        std::string host;
        EXPECT_TRUE(MapDevicePath(device, &host)) << device;
        return host.substr(host.rfind('/') + 1);
    };
    EXPECT_EQ(mapped("\\temp\\A.TMP"), "A.TMP");  // not there yet: kept as given
    std::FILE* f = FileOpenW(u"\\Temp\\a.tmp", "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(mapped("\\temp\\A.TMP"), "a.tmp");
    ASSERT_TRUE(MoveFile(u"\\Temp\\a.tmp", u"\\Temp\\B.tmp"));
    EXPECT_EQ(mapped("\\temp\\A.TMP"), "A.TMP");
    EXPECT_EQ(mapped("\\temp\\b.TMP"), "B.tmp");
    ASSERT_TRUE(CopyFile(u"\\Temp\\B.tmp", u"\\Temp\\c.tmp", true));
    EXPECT_EQ(mapped("\\temp\\C.TMP"), "c.tmp");
    ASSERT_TRUE(DeleteFile(u"\\Temp\\B.tmp"));
    EXPECT_EQ(mapped("\\temp\\b.TMP"), "b.TMP");

    // Behind the mapping's back, on the host; the folder's time is set apart
    // as a later tick of the clock would (the host's clock is coarser than
    // these steps).
    auto touchFolder = [&](long second) {
        timespec t[2] = {{second, 0}, {second, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dev.host("Temp").c_str(), t, 0), 0);
    };
    kivotest::WriteFile(dev.host("Temp/D.tmp"), "x");
    kivotest::WriteFile(dev.host("Temp/d.tmp"), "x");
    touchFolder(1000000000);
    // Two names of the same letters: the first in byte order, then the other
    // once that one is deleted.
    EXPECT_EQ(mapped("\\temp\\d.TMP"), "D.tmp");
    ASSERT_TRUE(DeleteFile(u"\\Temp\\D.tmp"));
    EXPECT_EQ(mapped("\\temp\\d.TMP"), "d.tmp");
    ASSERT_EQ(::unlink(dev.host("Temp/c.tmp").c_str()), 0);
    touchFolder(1000000001);
    EXPECT_EQ(mapped("\\temp\\C.TMP"), "C.TMP");
    kivotest::WriteFile(dev.host("Temp/e.tmp"), "x");
    touchFolder(1000000002);
    EXPECT_EQ(mapped("\\temp\\E.TMP"), "e.tmp");
}

// Leaving a page of many images removes its files one by one: no removal may
// read the folder again, however many names it holds, and the names without
// case still follow (the next of the same letters takes over).
TEST(DevicePaths, RemovingAFileReadsNoFolderWhateverItHolds) {
    kivotest::TempDevice dev;
    ASSERT_TRUE(CreateDirectory(u"\\Temp"));
    auto mapped = [](const std::string& device) {
        std::string host;
        EXPECT_TRUE(MapDevicePath(device, &host)) << device;
        return host.substr(host.rfind('/') + 1);
    };
    std::uint64_t readByRemovals[2] = {};
    const int sizes[2] = {5, 5000};
    for (int k = 0; k < 2; ++k) {
        const std::string folder = "Temp" + std::to_string(k);
        ASSERT_TRUE(CreateDirectory(std::u16string(u"\\Temp\\").append(folder.begin(), folder.end()).c_str()));
        // Made on the host, as another program would: the first lookup reads them.
        for (int i = 0; i < sizes[k]; ++i)
            ASSERT_TRUE(kivotest::WriteFile(dev.host("Temp/" + folder + "/img" + std::to_string(i) + ".png"), "x"));
        ASSERT_TRUE(kivotest::WriteFile(dev.host("Temp/" + folder + "/Pair.png"), "x"));
        ASSERT_TRUE(kivotest::WriteFile(dev.host("Temp/" + folder + "/pair.png"), "x"));
        const std::string dir = "\\temp\\" + folder + "\\";
        EXPECT_EQ(mapped(dir + "IMG0.PNG"), "img0.png");

        const std::uint64_t before = DeviceNamesRead();
        for (const char* name : {"img0.png", "img1.png", "img4.png", "Pair.png"}) {
            const std::string path = "\\Temp\\" + folder + "\\" + name;
            EXPECT_TRUE(DeleteFile(std::u16string(path.begin(), path.end()).c_str())) << path;
        }
        EXPECT_EQ(mapped(dir + "IMG0.PNG"), "IMG0.PNG");
        EXPECT_EQ(mapped(dir + "IMG2.PNG"), "img2.png");
        EXPECT_EQ(mapped(dir + "PAIR.PNG"), "pair.png");
        readByRemovals[k] = DeviceNamesRead() - before;
    }
    EXPECT_LE(readByRemovals[1], readByRemovals[0]);
}

TEST(DevicePaths, NothingIsCreatedOutsideTheRoot) {
    kivotest::TempDevice dev;
    std::string outside = dev.root() + "/../escaped";
    kivotest::RemoveTree(outside);
    for (const char16_t* p : {u"..\\escaped", u"\\Temp\\..\\..\\escaped", u"/../escaped",
                              u"\u012E\u012E/escaped", u"\u022E\u022E\\escaped"}) {
        EXPECT_FALSE(CreateDirectory(p));
        std::FILE* f = FileOpenW(p, "wb");
        if (f) std::fclose(f);
    }
    EXPECT_FALSE(kivotest::PathExists(outside));
    // What did get created stays inside, under the narrowed name.
    for (auto& e : kivotest::ListTree(dev.root()))
        EXPECT_TRUE(e.rfind(".platform", 0) == 0 || e.rfind("__", 0) == 0) << e;
}

TEST(DeviceFiles, DirectoriesAttributesAndMoves) {
    kivotest::TempDevice dev;
    ASSERT_TRUE(CreateDirectory(u"\\Dir"));
    EXPECT_FALSE(CreateDirectory(u"\\DIR"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectory(u"\\missing\\child"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FileOpen("\\Dir", "rb"), nullptr);  // a folder is not a file

    std::FILE* f = FileOpen("\\dir\\A.txt", "wb");
    ASSERT_TRUE(f);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_EQ(GetFileAttributes(u"\\DIR\\a.TXT"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributes(u"\\dir"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(u"\\none"), INVALID_FILE_ATTRIBUTES);

    ASSERT_TRUE(SetFileAttributes(u"\\dir\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes(u"\\dir\\a.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(FileOpen("\\dir\\a.txt", "ab"), nullptr);
    EXPECT_EQ(FileOpen("\\dir\\a.txt", "rb+"), nullptr);
    EXPECT_FALSE(DeleteFile(u"\\dir\\a.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    f = FileOpen("\\dir\\a.txt", "rb");
    ASSERT_TRUE(f);
    std::fclose(f);

    ASSERT_TRUE(MoveFile(u"\\dir\\a.txt", u"\\dir\\b.txt"));  // attributes follow
    EXPECT_EQ(GetFileAttributes(u"\\dir\\b.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(CopyFile(u"\\dir\\b.txt", u"\\dir\\c.txt", true));
    EXPECT_FALSE(CopyFile(u"\\dir\\b.txt", u"\\dir\\c.txt", true));
    EXPECT_EQ(kivotest::ReadFile(dev.host("Dir/c.txt")), "hello");
    ASSERT_TRUE(SetFileAttributes(u"\\dir\\b.txt", 0));
    EXPECT_TRUE(DeleteFile(u"\\dir\\B.TXT"));
    EXPECT_FALSE(RemoveDirectory(u"\\dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
}

// Marks follow a removed, moved or replacing path and what lies below it, and
// nothing else: a name's "_" or "%" matches only itself.
TEST(DeviceFiles, MarksFollowOnlyTheirOwnPath) {
    constexpr std::uint32_t kMarks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    struct Case {
        const char* what;
        const char16_t* made;  // a file made first (a folder when it ends in "\")
        bool (*change)();
    } cases[] = {
        {"delete \\a_b", u"\\a_b", [] { return DeleteFile(u"\\a_b"); }},
        {"delete \\a%", u"\\a%", [] { return DeleteFile(u"\\a%"); }},
        {"delete \\%", u"\\%", [] { return DeleteFile(u"\\%"); }},
        {"remove folder \\a_b", u"\\a_b\\", [] { return RemoveDirectory(u"\\a_b"); }},
        {"move \\% away", u"\\%", [] { return MoveFile(u"\\%", u"\\saved.bin"); }},
        {"replace with \\%", u"\\%", [] {
             std::FILE* f = FileOpen("\\x.bin", "wb");
             if (f) std::fclose(f);
             return f && ReplaceFile(u"\\%", u"\\x.bin");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kivotest::TempDevice dev;
        ASSERT_TRUE(CreateDirectory(u"\\axb"));
        ASSERT_TRUE(CreateDirectory(u"\\Windows"));
        for (const char* name : {"axb/keep.txt", "Windows/system.dat"}) kivotest::WriteFile(dev.host(name), "x");
        ASSERT_TRUE(SetFileAttributes(u"\\axb\\keep.txt", FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(SetFileAttributes(u"\\Windows\\system.dat", kMarks));
        const std::u16string made = c.made;
        if (made.back() == u'\\') {
            ASSERT_TRUE(CreateDirectory(made.substr(0, made.size() - 1).c_str()));
        } else {
            std::FILE* f = FileOpenW(c.made, "wb");
            ASSERT_TRUE(f);
            std::fclose(f);
        }
        ASSERT_TRUE(c.change());
        EXPECT_EQ(GetFileAttributes(u"\\axb\\keep.txt"), FILE_ATTRIBUTE_READONLY);
        EXPECT_EQ(GetFileAttributes(u"\\Windows\\system.dat"), kMarks);
        EXPECT_FALSE(DeleteFile(u"\\axb\\keep.txt"));
    }
    // What lies below a folder follows it, names outside ASCII included.
    kivotest::TempDevice dev;
    ASSERT_TRUE(CreateDirectory(u"\\caf\u00E9"));
    ASSERT_TRUE(CreateDirectory(u"\\caf\u00E9\\in"));
    kivotest::WriteFile(dev.host("caf\xC3\xA9/in/x.txt"), "x");
    ASSERT_TRUE(SetFileAttributes(u"\\caf\u00E9\\in\\x.txt", kMarks));
    ASSERT_TRUE(MoveFile(u"\\caf\u00E9", u"\\d\u00E9j\u00E0"));
    EXPECT_EQ(GetFileAttributes(u"\\d\u00E9j\u00E0\\in\\x.txt"), kMarks);
}

TEST(DeviceFiles, FindListsMatchesInOrder) {
    kivotest::TempDevice dev;
    for (const char* n : {"b.TXT", "a.txt", "C.txt", "d.dat"}) kivotest::WriteFile(dev.host(n), "x");
    CreateDirectory(u"\\Sub.txt");
    auto names = [](const char16_t* pattern) {
        std::vector<std::u16string> out;
        FindData fd;
        HFIND h = FindFirstFile(pattern, &fd);
        if (!h) return out;
        do out.push_back(fd.fileName);
        while (FindNextFile(h, &fd));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
        return out;
    };
    EXPECT_EQ(names(u"\\*.txt"), (std::vector<std::u16string>{u"a.txt", u"b.TXT", u"C.txt", u"Sub.txt"}));
    EXPECT_EQ(names(u"\\?.T*"), (std::vector<std::u16string>{u"a.txt", u"b.TXT", u"C.txt"}));
    EXPECT_EQ(names(u"*"), (std::vector<std::u16string>{u"a.txt", u"b.TXT", u"C.txt", u"d.dat", u"Sub.txt"}));
    EXPECT_TRUE(names(u"\\*.none").empty());
    FindData fd;
    EXPECT_EQ(FindFirstFile(u"\\nowhere\\*", &fd), nullptr);
}

TEST(DeviceFiles, SpecialFolders) {
    kivotest::TempDevice dev;
    char16_t buf[64];
    ASSERT_TRUE(SHGetSpecialFolderPath(buf, 64, CSIDL_STARTUP, true));
    EXPECT_EQ(std::u16string(buf), u"\\Windows\\StartUp");
    EXPECT_EQ(GetFileAttributes(buf), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SHGetSpecialFolderPath(buf, 64, CSIDL_PERSONAL, false));
    EXPECT_EQ(std::u16string(buf), u"\\My Documents");
    EXPECT_FALSE(SHGetSpecialFolderPath(buf, 5, CSIDL_PERSONAL, false));
}

TEST(DeviceFiles, StorageCardsAreTheConfiguredFoldersThatExist) {
    kivotest::TempDevice dev;
    auto cards = [] {
        std::vector<std::u16string> out;
        FindData fd;
        HFIND h = FindFirstFlashCard(&fd);
        if (!h) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
            return out;
        }
        do {
            EXPECT_EQ(fd.attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
            out.push_back(fd.fileName);
        } while (FindNextFlashCard(h, &fd));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(h);
        return out;
    };
    EXPECT_TRUE(cards().empty());  // a device has none unless configured
    ASSERT_TRUE(StorageCardAdd(u"Storage Card"));
    ASSERT_TRUE(StorageCardAdd(u"sd"));
    EXPECT_EQ(GetFileAttributes(u"\\Storage Card"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(cards(), (std::vector<std::u16string>{u"sd", u"Storage Card"}));
    // A card taken out (its folder gone) is not listed; put back, it is again.
    ASSERT_TRUE(RemoveDirectory(u"\\sd"));
    EXPECT_EQ(cards(), (std::vector<std::u16string>{u"Storage Card"}));
    ASSERT_TRUE(StorageCardAdd(u"sd"));
    EXPECT_EQ(cards().size(), 2u);
    EXPECT_TRUE(StorageCardRemove(u"SD"));
    EXPECT_EQ(cards(), (std::vector<std::u16string>{u"Storage Card"}));
    EXPECT_EQ(GetFileAttributes(u"\\sd"), FILE_ATTRIBUTE_DIRECTORY);  // its files stay
    // Names that are no single folder are refused, and never listed when configured by hand.
    for (const char16_t* bad : {u"", u".", u"..", u"a\\b", u"a/b", u"*", u"c?", u"x:"})
        EXPECT_FALSE(StorageCardAdd(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    kivotest::WriteFile(dev.host("file"), "x");
    EXPECT_FALSE(StorageCardAdd(u"file"));  // a file is no card
    for (const char16_t* bad : {u"..", u"My Documents\\..\\..", u"*", u"file"})
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, kStorageCardsKey, bad, u""), 0);
    CreateDirectory(u"\\My Documents");
    EXPECT_EQ(cards(), (std::vector<std::u16string>{u"Storage Card"}));
    FindData fd;
    EXPECT_EQ(FindFirstFlashCard(nullptr), nullptr);
    EXPECT_FALSE(FindNextFlashCard(nullptr, &fd));
}
