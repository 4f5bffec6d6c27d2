// The product configuration: every accessor's value, and the required-length protocol of each
// buffer accessor (which length it reports, with or without the terminator).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/registry.h"
#include "zdd_config.h"
#include "zdd_file.h"

namespace {

constexpr char16_t kUaKey[] = u"\\Software\\Kivo\\OEM\\UserAgent";

TEST(Config, Constants) {
    struct Row {
        const char* name;
        std::int32_t (*get)();
        std::int32_t value;
    } rows[] = {
        {"Const0", zdd_CfgConst0, 0},
        {"Const1", zdd_CfgConst1, 1},
        {"Const2", zdd_CfgConst2, 2},
        {"Const4", zdd_CfgConst4, 4},
        {"Const5", zdd_CfgConst5, 5},
        {"Const10", zdd_CfgConst10, 10},
        {"Const30", zdd_CfgConst30, 30},
        {"Const40", zdd_CfgConst40, 40},
        {"Const50", zdd_CfgConst50, 50},
        {"Const2048", zdd_CfgConst2048, 2048},
        {"Const5192", zdd_CfgConst5192, 5192},
        {"Const102400", zdd_CfgConst102400, 102400},
        {"ConstMinusOne", zdd_CfgConstMinusOne, -1},
        {"MaxSockets", zdd_CfgGetMaxSockets, 7},
        {"HttpBufferSize", zdd_CfgGetHttpBufferSize, 30720},
        {"WapPduSize", zdd_CfgGetWapPduSize, 2800},
        {"DefaultMaxAge", zdd_CfgGetDefaultMaxAge, 86400},
        {"MaxCookiesPerDomain", zdd_CfgGetMaxCookiesPerDomain, 25},
        {"FileReadChunkSize", zdd_CfgGetFileReadChunkSize, 10240},
        {"MaxRequests", zdd_CfgGetMaxRequests, 14},
        {"LayoutTimeSlice", zdd_CfgGetLayoutTimeSlice, 500},
        {"ScreenDpi", zdd_CfgGetScreenDpi, 96},
        {"NavHistorySize", zdd_CfgGetNavHistorySize, 15},
        {"MarqueeInterval", zdd_CfgGetMarqueeInterval, 100},
        {"MaxInterPageLoads", zdd_CfgGetMaxInterPageLoads, 8},
        {"ScrollStepMedium", zdd_CfgGetScrollStepMedium, 80},
        {"ScrollStepLarge", zdd_CfgGetScrollStepLarge, 120},
        {"BorderThick", zdd_CfgGetBorderThick, 6},
        {"PasswordChar", zdd_CfgGetPasswordChar, '*'},
    };
    for (const auto& r : rows) EXPECT_EQ(r.get(), r.value) << r.name;
    EXPECT_EQ(zdd_CfgGetMaxFloat(), 0x7F7FFFFFu);
    EXPECT_EQ(zdd_CfgGetMinFloat(), 0x00800000u);
    EXPECT_EQ(zdd_MathFloor(-1.5), -2.0);
    EXPECT_EQ(zdd_MathCeil(1.25), 2.0);
    EXPECT_EQ(zdd_MathPow(2.0, 10.0), 1024.0);
}

TEST(Config, OutRecords) {
    std::int32_t a = -7, b = -7;
    zdd_CfgGetCacheFileLayout(1, 3, &a, &b);
    EXPECT_EQ(a, 10240);
    EXPECT_EQ(b, 512);
    zdd_CfgGetHistoryLimits(&a, &b);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 25);
    zdd_CfgGetBePoolSize(&a, &b);
    EXPECT_EQ(a, 320);
    EXPECT_EQ(b, 28);

    std::vector<std::int32_t> costs(17, -7);
    zdd_CfgGetLayoutItemCosts(17, costs.data());
    EXPECT_EQ(costs, (std::vector<std::int32_t>{1, 2, 2, 2, 2, 2, 2, 10, 10, 5, 5, 10, 5, 1, 5, 0, 0}));
    std::int32_t untouched = -7;
    zdd_CfgGetLayoutItemCosts(0, &untouched);
    EXPECT_EQ(untouched, -7);
    zdd_CfgGetLayoutItemCosts(15, nullptr);

    std::vector<std::int32_t> block(40, -7);
    zdd_CfgGetLayoutDefaults(block.data());
    EXPECT_EQ(block, (std::vector<std::int32_t>{6, 16, 16, 16, 16, 8,  8,  30, 10, 2, 30, 10, 3, 8,
                                                8, 20, 4,  26, 2,  2,  1,  1,  20, 0, 1,  1,  20, 16,
                                                13, 10, 5, 1,  1,  0,  0,  0,  0,  3, 6,  -7}));
    zdd_CfgGetLayoutDefaults(nullptr);

    char sep[3] = {'x', 'x', 'x'};
    zdd_CfgGetPathSeparator(sep);
    EXPECT_EQ(std::memcmp(sep, "/\0x", 3), 0);
}

std::vector<std::string> Items(const char* const* list) {
    std::vector<std::string> out;
    for (; *list != nullptr; ++list) out.emplace_back(*list);
    return out;
}

TEST(Config, FixedLists) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Items(zdd_CfgGetUrlSchemes()), (V{"http://", "https://", "file://"}));
    EXPECT_EQ(Items(zdd_CfgGetContentTypes()),
              (V{"text/plain", "application/vnd.wap.wmlscriptc", "application/vnd.wap.multipart.related",
                 "application/vnd.wap.multipart.mixed", "application/vnd.wap.wmlc", "application/xhtml+xml",
                 "application/vnd.wap.xhtml+xml", "application/wml+xml", "application/vnd.wap.wml+xml",
                 "text/vnd.wap.wml", "text/html", "x-multipart/related", "multipart/related", "multipart/mixed"}));
    EXPECT_EQ(Items(zdd_CfgGetDrmTypes()),
              (V{"application/vnd.oma.drm.message", "application/vnd.oma.drm.content",
                 "application/vnd.oma.drm.rights+xml", "application/vnd.oma.drm.rights+wbxml"}));
    EXPECT_EQ(Items(zdd_CfgGetLinkRelNames()),
              (V{"alternate", "author", "appendix", "bookmark", "chapter", "contents", "copyright", "glossary",
                 "help", "home", "index", "next", "prev", "search", "section", "start", "subsection"}));
    EXPECT_EQ(Items(zdd_CfgGetFaviconTypes()),
              (V{"image/png", "image/gif", "image/x-icon", "image/vnd.microsoft.icon"}));
    EXPECT_EQ(Items(zdd_CfgGetImageTypes()), (V{"image/bmp", "image/vnd.wap.wbmp", "image/gif", "image/tiff",
                                                "image/png", "image/jpeg", "image/jpg"}));
    EXPECT_EQ(Items(zdd_CfgGetMediaTypes()),
              (V{"audio/sp-midi", "audio/midi", "audio/wav", "audio/x-wav", "audio/mpeg", "video/mpeg"}));
    EXPECT_EQ(Items(zdd_CfgGetImageExtensions()),
              (V{".gif", ".jpeg", ".jpg", ".tiff", ".tif", ".png", ".wbmp", ".bmp"}));
    EXPECT_EQ(Items(zdd_CfgGetTextExtensions()), (V{".txt"}));
    EXPECT_EQ(Items(zdd_CfgGetMediaExtensions()), (V{".wav", ".mid", ".mpg"}));
    EXPECT_EQ(Items(zdd_CfgGetMarkupExtensions()), (V{".html", ".htm", ".xhtml"}));
    EXPECT_STREQ(zdd_CfgGetPhoneNumberChars(), "+*-#");
}

using Indexed = std::int32_t (*)(void*, char*, std::uint32_t*, std::uint32_t);

// Reads every item of an indexed list with exactly-sized buffers, checking the too-short answer
// (the item's length without terminator) on the way.
std::vector<std::string> ReadIndexed(Indexed get) {
    std::vector<std::string> out;
    for (std::uint32_t index = 0;; ++index) {
        char probe[1];
        std::uint32_t len = 0;
        const std::int32_t rc = get(nullptr, probe, &len, index);
        if (rc == ZDD_CFG_NO_ENTRY) return out;
        EXPECT_EQ(rc, ZDD_CFG_BUFFER_TOO_SHORT);
        std::vector<char> buf(len + 1, '#');
        std::uint32_t cap = len;  // capacity equal to the length is still too short
        EXPECT_EQ(get(nullptr, buf.data(), &cap, index), ZDD_CFG_BUFFER_TOO_SHORT);
        cap = len + 1;
        EXPECT_EQ(get(nullptr, buf.data(), &cap, index), 0);
        EXPECT_EQ(buf[len], '\0');
        out.emplace_back(buf.data());
    }
}

TEST(Config, IndexedListsAndTheirLengths) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptCharset), (V{"windows-1252", "utf-8; q=0.99", "iso-8859-1; q=0.50"}));
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptEncoding), (V{"gzip", "deflate"}));
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptAny), (V{"*/*"}));
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptStyle), (V{"text/css"}));
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptImage),
              (V{"image/bmp", "image/gif", "image/jpeg", "image/vnd.wap.wbmp", "image/png"}));
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptList3), V{});
    EXPECT_EQ(ReadIndexed(zdd_CfgGetAcceptList4), V{});

    char buf[32];
    std::uint32_t len = 12;
    EXPECT_EQ(zdd_CfgGetAcceptCharset(nullptr, buf, &len, 0), ZDD_CFG_BUFFER_TOO_SHORT);
    EXPECT_EQ(len, 12u);
    len = 13;
    EXPECT_EQ(zdd_CfgGetAcceptCharset(nullptr, buf, &len, 0), 0);
    EXPECT_STREQ(buf, "windows-1252");
    len = sizeof buf;
    EXPECT_EQ(zdd_CfgGetAcceptImage(nullptr, buf, &len, 4), 0);
    EXPECT_STREQ(buf, "image/png");
    EXPECT_EQ(zdd_CfgGetAcceptImage(nullptr, buf, &len, 5), ZDD_CFG_NO_ENTRY);
    EXPECT_EQ(zdd_CfgGetAcceptImage(nullptr, buf, &len, 1000), ZDD_CFG_NO_ENTRY);
    EXPECT_EQ(zdd_CfgGetAcceptEncoding(nullptr, nullptr, &len, 0), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgGetAcceptList3(nullptr, buf, nullptr, 0), ZDD_ERR_BAD_ARGUMENT);

    EXPECT_EQ(zdd_CfgGetStaticHeader(nullptr, buf, sizeof buf, buf, &len), ZDD_CFG_NO_ENTRY);
    EXPECT_EQ(zdd_CfgGetStaticHeader(nullptr, nullptr, sizeof buf, buf, &len), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgGetStaticHeader(nullptr, buf, sizeof buf, nullptr, &len), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgGetStaticHeader(nullptr, buf, sizeof buf, buf, nullptr), ZDD_ERR_BAD_ARGUMENT);
    char16_t wide[8];
    EXPECT_EQ(zdd_CfgGetWideListItem(nullptr, 0, &len, wide), ZDD_CFG_NO_ENTRY);
    EXPECT_EQ(zdd_CfgGetWideListItem(nullptr, 0, &len, nullptr), ZDD_ERR_BAD_ARGUMENT);
}

TEST(Config, PathsReportLengthWithTerminator) {
    using Path = std::int32_t (*)(char16_t*, std::uint32_t*);
    struct Row {
        Path get;
        std::u16string value;
    } rows[] = {
        {zdd_CfgGetCacheFilePath, u"\\Application Data\\Kivo\\zCache.dat"},
        {zdd_CfgGetOpCacheFilePath, u"\\Application Data\\Kivo\\zOpCache.dat"},
        {zdd_CfgGetDomainInfoFilePath, u"\\Application Data\\Kivo\\zDomainInfo.dat"},
        {zdd_CfgGetCookieFilePath, u"\\Application Data\\Kivo\\zCookie.dat"},
        {zdd_CfgGetHistoryFilePath, u"\\Application Data\\Kivo\\zHistory.dat"},
        {zdd_CfgGetTempFolder, u"TempFiles"},
    };
    for (const auto& r : rows) {
        std::uint32_t len = 0;
        EXPECT_EQ(r.get(nullptr, &len), ZDD_CFG_BUFFER_TOO_SHORT);
        EXPECT_EQ(len, r.value.size() + 1);
        std::vector<char16_t> buf(len + 1, u'#');
        std::uint32_t shortCap = len - 1;
        EXPECT_EQ(r.get(buf.data(), &shortCap), ZDD_CFG_BUFFER_TOO_SHORT);
        EXPECT_EQ(shortCap, len);
        EXPECT_EQ(buf[0], u'#');  // nothing written past a short capacity
        EXPECT_EQ(r.get(buf.data(), &len), 0);
        EXPECT_EQ(std::u16string(buf.data()), r.value);
        EXPECT_EQ(buf[len], u'#');
        EXPECT_EQ(r.get(buf.data(), nullptr), ZDD_ERR_BAD_ARGUMENT);
    }
    // The temporary folder exists afterwards, and asking again is fine.
    EXPECT_EQ(plat::GetFileAttributes(u"TempFiles") & plat::FILE_ATTRIBUTE_DIRECTORY, plat::FILE_ATTRIBUTE_DIRECTORY);
    char16_t buf[16];
    std::uint32_t len = 16;
    EXPECT_EQ(zdd_CfgGetTempFolder(buf, &len), 0);
}

TEST(Config, TempFolderIsMadeOnlyWhereTheNameIsFree) {
    plat::RemoveDirectory(u"TempFiles");
    ASSERT_EQ(plat::GetFileAttributes(u"TempFiles"), plat::INVALID_FILE_ATTRIBUTES);
    std::FILE* f = zdd_FileOpen(0, u"TempFiles", ZDD_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    zdd_FileClose(f);
    char16_t buf[16];
    std::uint32_t len = 16;
    // A file of that name is left alone: no folder is made over it and no failure is reported.
    EXPECT_EQ(zdd_CfgGetTempFolder(buf, &len), 0);
    EXPECT_EQ(plat::GetFileAttributes(u"TempFiles") & plat::FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(zdd_FileExists(0, u"TempFiles"), 1);
    ASSERT_EQ(zdd_FileDelete(0, u"TempFiles"), 0);
    // The free name becomes a folder, which a second call keeps.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(zdd_CfgGetTempFolder(buf, &len), 0);
        EXPECT_EQ(plat::GetFileAttributes(u"TempFiles") & plat::FILE_ATTRIBUTE_DIRECTORY,
                  plat::FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST(Config, UserAgentFromRegistryOrBuiltIn) {
    plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kUaKey);
    const std::string builtIn = kZddCfgBuiltInUserAgent;
    ASSERT_EQ(builtIn, "Mozilla/5.0 (compatible; Velanto Kivo/5.0; Windows Mobile/5.0; Smartphone Generic; en; )");
    char buf[512];
    std::uint32_t len = static_cast<std::uint32_t>(builtIn.size());
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, buf, &len), ZDD_CFG_BUFFER_TOO_SHORT);
    EXPECT_EQ(len, builtIn.size() + 1);
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, buf, &len), 0);
    EXPECT_EQ(std::string(buf), builtIn);
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, nullptr, &len), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, buf, nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgReadUserAgent(buf, sizeof buf), -1);

    // No profile yet: 0 with the buffer untouched.
    std::strcpy(buf, "untouched");
    len = sizeof buf;
    EXPECT_EQ(zdd_CfgGetUAProf(nullptr, buf, &len), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(zdd_CfgReadUAProf(buf, sizeof buf), -1);

    // Registry values; text beyond Latin-1 goes through the system code page.
    ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, kUaKey, u"UserAgent", u"Operator\u20ACBrowser/1.0"), 0);
    ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, kUaKey, u"UAProf", u"http://prof.test/p.xml"), 0);
    const std::string ua = "Operator\x80" "Browser/1.0";
    len = static_cast<std::uint32_t>(ua.size());
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, buf, &len), ZDD_CFG_BUFFER_TOO_SHORT);
    EXPECT_EQ(len, ua.size());  // the registry text's length, without terminator
    len = static_cast<std::uint32_t>(ua.size() + 1);
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, buf, &len), 0);
    EXPECT_EQ(std::string(buf), ua);

    const std::string prof = "http://prof.test/p.xml";
    len = static_cast<std::uint32_t>(prof.size());
    EXPECT_EQ(zdd_CfgGetUAProf(nullptr, buf, &len), ZDD_CFG_BUFFER_TOO_SHORT);
    EXPECT_EQ(len, prof.size() + 1);
    EXPECT_EQ(zdd_CfgGetUAProf(nullptr, buf, &len), 0);
    EXPECT_EQ(std::string(buf), prof);

    // An empty value counts as none.
    ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, kUaKey, u"UserAgent", u""), 0);
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kUaKey, 0, plat::KEY_ALL_ACCESS, &key), 0);
    plat::RegDeleteValue(key, u"UAProf");
    plat::RegCloseKey(key);
    len = sizeof buf;
    EXPECT_EQ(zdd_CfgGetUserAgent(nullptr, buf, &len), 0);
    EXPECT_EQ(std::string(buf), builtIn);
    EXPECT_EQ(zdd_CfgReadUAProf(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kUaKey);
}

// A table answer: null when nothing matched, else the text.
void ExpectText(const char* got, const char* want) {
    if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
    } else {
        ASSERT_NE(got, nullptr) << want;
        EXPECT_STREQ(got, want);
    }
}

TEST(Config, MimeTypesAndExtensions) {
    struct ByName {
        const char16_t* file;
        const char* type;
    } byName[] = {
        {u"\\My Documents\\page.HTM", "text/html"},
        {u"a.svg+xml", "image/svg+xml"},
        {u"a.svg", "image/svg+xml"},
        {u"deck.wmlc", "application/vnd.wap.wmlc"},
        {u"script.wmlsc", "application/vnd.wap.wmlscriptc"},
        {u"pic.JPG", "image/jpeg"},
        {u"x.mrt", "x-multipart/related"},
        {u"archive.zip", nullptr},
        {u"html", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : byName) {
        const char* type = nullptr;
        zdd_CfgGetMimeTypeForExtension(c.file, &type);
        ExpectText(type, c.type);
    }
    struct ByType {
        const char* type;
        const char* ext;
    } byType[] = {
        {"text/html", ".html"}, {"image/jpeg", ".jpeg"}, {"IMAGE/TIFF", ".tiff"},
        {"image/svg+xml", ".svg"}, {"text/css", ".css"}, {"application/x-unknown", nullptr},
    };
    for (const auto& c : byType) {
        const char* ext = nullptr;
        zdd_CfgGetExtensionForMimeType(c.type, &ext);
        ExpectText(ext, c.ext);
    }
    const char* keep = "kept";
    zdd_CfgGetExtensionForMimeType(nullptr, &keep);
    EXPECT_STREQ(keep, "kept");
}

TEST(Config, StyleSheets) {
    plat::CreateDirectory(u"\\Windows");
    {
        std::FILE* f = plat::FileOpen("\\Windows\\wml1.css", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("card { display: block }", f);
        std::fclose(f);
        f = plat::FileOpen("\\Windows\\common.css", "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    plat::DeleteFile(u"\\Windows\\wml2.css");

    char* text = nullptr;
    std::uint32_t len = 0;
    std::int32_t owned = 0;
    ASSERT_EQ(zdd_CfgLoadStyleSheet(0, &text, &len, &owned), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "card { display: block }");
    EXPECT_EQ(len, 23u);
    EXPECT_EQ(owned, 1);
    std::free(text);

    // An empty file leaves everything as it was.
    text = nullptr;
    owned = 0;
    EXPECT_EQ(zdd_CfgLoadStyleSheet(4, &text, &len, &owned), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(owned, 0);

    EXPECT_EQ(zdd_CfgLoadStyleSheet(1, &text, &len, &owned), ZDD_ERR_FILE_OPEN);
    EXPECT_EQ(zdd_CfgLoadStyleSheet(5, &text, &len, &owned), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgLoadStyleSheet(-1, &text, &len, &owned), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_CfgLoadStyleSheet(0, nullptr, &len, &owned), ZDD_ERR_BAD_ARGUMENT);
}

}  // namespace
