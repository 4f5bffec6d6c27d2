// File helpers over a device image of their own: whole-file reading, the
// extension of a MIME type, download names (with server-chosen names reduced
// to a plain base name) and unique names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cutils_file.h"
#include "testsupport.h"

namespace {

// Runs the file helpers against a temporary device image and checks return codes, returned text
// and lengths together. The fixture creates a small pool before each test and destroys it
// afterwards, so what a helper returns must be freed through that pool before teardown. A wrapper
// turns each download name into a plain string for the table of cases, while the extension test
// writes into a local buffer and needs neither pool nor device. The unique-name test depends on
// its order, because the files it writes along the way change the later answers.
class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zdi_CUtilsMemCreate(32, 32, &pool_), 0); }
  void TearDown() override { zdi_CUtilsMemDestroy(pool_); }

  std::string name(const char16_t* url, const char* mime, const char* header,
                   const char* fallback) {
    // A null result must come with length 0 and is turned into "(none)", which keeps it apart from
    // an empty name. The length starts at -1 so that a call that leaves it unset fails in both
    // branches.
    char* out = nullptr;
    int32_t length = -1;
    EXPECT_EQ(zdi_CUtilsFileGetName(pool_, url, mime, header, fallback, &out, &length), 0);
    if (out == nullptr) {
      EXPECT_EQ(length, 0);
      return "(none)";
    }
    std::string s(out);
    EXPECT_EQ(length, static_cast<int32_t>(s.size()));
    zdi_CUtilsMemFree(pool_, out);
    return s;
  }

  kivotest::TempDevice device_;
  CMemPool* pool_ = nullptr;
};

TEST_F(FileHelpers, ReadsWholeFiles) {
  // The explicit count is needed because a string built from the bare literal would stop at the
  // embedded zero and hold one byte.
  ASSERT_TRUE(kivotest::WriteFile(device_.host("data.bin"), std::string("a\0b\xFF", 4)));
  ASSERT_TRUE(kivotest::WriteFile(device_.host("empty.bin"), ""));
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(zdi_CUtilsFileRead(pool_, u"\\data.bin", &data, &size), 0);
  ASSERT_EQ(size, 4u);
  // Five bytes are compared although the size is 4: a zero follows the data and is not counted.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("a\0b\xFF\0", 5));
  zdi_CUtilsMemFree(pool_, data);

  // The size pointer may be null, and the leading backslash of the path may be left out.
  ASSERT_EQ(zdi_CUtilsFileRead(pool_, u"DATA.BIN", &data, nullptr), 0);  // names match without case
  zdi_CUtilsMemFree(pool_, data);

  // Size is set to 9 and data still holds the freed address, so the next checks prove that an
  // empty file overwrites both outputs.
  size = 9;
  EXPECT_EQ(zdi_CUtilsFileRead(pool_, u"\\empty.bin", &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(zdi_CUtilsFileRead(pool_, u"\\missing.bin", &data, &size), kCUtilsFileNotFound);
  // Parent steps must not lead out of the device image to a file of the host.
  EXPECT_EQ(zdi_CUtilsFileRead(pool_, u"\\..\\..\\etc\\passwd", &data, &size), kCUtilsFileNotFound);
  EXPECT_EQ(zdi_CUtilsFileRead(pool_, nullptr, &data, &size), kCUtilsBadArgument);
  EXPECT_EQ(zdi_CUtilsFileRead(pool_, u"\\data.bin", nullptr, &size), kCUtilsBadArgument);
}

TEST(FileExtension, FromTheConfigurationElseFromTheType) {
  struct Case {
    const char* mime;
    const char* expected;
  } cases[] = {
      {"text/html", ".html"},
      {"image/svg+xml", ".svg"},
      {"application/vnd.wap.wmlc", ".wmlc"},
      {"application/xhtml+xml", ".xhtml"},
      {"text/plain; charset=utf-8", ".plain"},  // the configuration knows only the bare type
      {"text/plainer; charset=utf-8", ".plaine"},
      {"application/x-thing", ".x-thin"},
      {"audio/", ""},
      {"nothing", ""},
      {";text/x", ""},
      {".x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The caller supplies the buffer. Without a configured type the extension is the subtype up to
    // a semicolon, at most six characters after the dot: "x-thing" has seven and gives ".x-thin".
    // A missing slash or an empty subtype gives an empty string.
    char out[kCUtilsFileExtensionSize];
    int32_t length = -1;
    zdi_CUtilsFileGetExtension(c.mime, out, &length);
    EXPECT_STREQ(out, c.expected) << c.mime;
    EXPECT_EQ(length, static_cast<int32_t>(std::string(c.expected).size())) << c.mime;
  }
}

// A header name that contains a dot wins and keeps its own extension. Otherwise the last URL
// segment loses its query and extension and takes the extension of the type: page.php?id=1 gives
// page.html for text/html, and page without a type. The header name "report" has no dot, so the
// URL supplies "y".
TEST_F(FileHelpers, NamesDownloads) {
  struct Case {
    const char16_t* url;
    const char* mime;
    const char* header;
    const char* fallback;
    const char* expected;
  } cases[] = {
      {u"http://host/x/y.bin", "text/html", "attachment; filename=\"report.pdf\"", nullptr, "report.pdf"},
      {u"http://host/x/y.bin", nullptr, "attachment; filename=report", nullptr, "y"},
      {u"http://host/dir/page.php?id=1", "text/html", nullptr, nullptr, "page.html"},
      {u"http://host/dir/page.php?id=1", nullptr, nullptr, nullptr, "page"},
      {u"http://first.second/", "text/plain", nullptr, nullptr, "first.txt"},
      {u"http://host/", "image/png", nullptr, "download", "download.png"},
      {nullptr, nullptr, nullptr, nullptr, "(none)"},
      {nullptr, nullptr, "filename=a.pdf", nullptr, "(none)"},  // "filename" must not open the value
      {nullptr, nullptr, "inline;filename = a.b.c; size=4", nullptr, "a.b.c"},
      // Server-chosen names are reduced to a plain base name.
      {nullptr, nullptr, "attachment; filename=\"../../etc/cron.d/job.sh\"", nullptr, "job.sh"},
      {nullptr, nullptr, "attachment; filename=\"..\\\\win.ini\"", nullptr, "win.ini"},
      {nullptr, nullptr, "attachment; filename=\".profile.sh\"", nullptr, "profile.sh"},
      {nullptr, nullptr, "attachment; filename=\"a\x01\x1f b..c\"", nullptr, "a b.c"},
      {nullptr, nullptr, "attachment; filename=\"../x\"", "dflt", "x"},
      {nullptr, nullptr, "attachment; filename=\"../../x\"", "dflt", "x"},
      {nullptr, nullptr, "attachment; filename=..\\x; size=1", "dflt", "x"},
      {nullptr, nullptr, "attachment; filename=\"../..\"", "dflt", "dflt"},  // nothing is left
      {u"http://host/d/page.htm", nullptr, "attachment; filename=\"a/..\"", nullptr, "page"},
      {u"http://host/a/..evil.\x4E2D.txt?x", nullptr, nullptr, nullptr, "evil._"},
      {u"http://host/a\\b\\c.txt", nullptr, nullptr, nullptr, "c"},
  };
  // Cleaning traced on the URL ending in "..evil.", one CJK character and ".txt": the extension
  // goes, the leading dots go, and the character outside ASCII becomes "_", which leaves "evil._".
  // A backslash separates folders just as a slash does.
  for (const Case& c : cases) {
    EXPECT_EQ(name(c.url, c.mime, c.header, c.fallback), c.expected)
        << (c.header ? c.header : "") << " " << (c.url ? "url" : "no url");
  }
}

TEST_F(FileHelpers, MakesUniqueNames) {
  std::filesystem::create_directories(device_.host("dl"));
  ASSERT_TRUE(kivotest::WriteFile(device_.host("dl/photo.jpg"), "x"));
  auto unique = [&](const char16_t* n) {
    char16_t* out = nullptr;
    const int32_t rc = zdi_CUtilsFileGetUniqueName(pool_, "dl\\", u"\\", n, &out);
    // The text is copied before its block is freed, and a string cannot be built from a null
    // pointer.
    std::u16string s = out != nullptr ? out : u"(none)";
    zdi_CUtilsMemFree(pool_, out);
    return std::pair{rc, s};
  };
  EXPECT_EQ(unique(u"new.jpg"), std::pair(0, std::u16string(u"\\dl\\new.jpg")));
  // The counter starts at 1 and goes before the last extension, or at the end of a name without
  // one, as in readme1.
  EXPECT_EQ(unique(u"photo.jpg"), std::pair(0, std::u16string(u"\\dl\\photo1.jpg")));
  ASSERT_TRUE(kivotest::WriteFile(device_.host("dl/photo1.jpg"), "x"));
  EXPECT_EQ(unique(u"photo.jpg"), std::pair(0, std::u16string(u"\\dl\\photo2.jpg")));
  ASSERT_TRUE(kivotest::WriteFile(device_.host("dl/readme"), "x"));
  EXPECT_EQ(unique(u"readme"), std::pair(0, std::u16string(u"\\dl\\readme1")));
  // These files take the names with a counter before the first dot. They must not matter, since
  // a.b.c counts as a.b1.c.
  for (int i = 1; i <= kCUtilsFileMaxCounter; ++i) {
    ASSERT_TRUE(kivotest::WriteFile(device_.host("dl/a" + std::to_string(i) + ".b.c"), ""));
  }
  EXPECT_EQ(unique(u"a.b.c"), std::pair(0, std::u16string(u"\\dl\\a.b.c")));
  ASSERT_TRUE(kivotest::WriteFile(device_.host("dl/a.b.c"), ""));
  EXPECT_EQ(unique(u"a.b.c"), std::pair(0, std::u16string(u"\\dl\\a.b1.c")));
  // With a.b.c and each numbered name up to the limit taken, the search gives up with an error and
  // a null path.
  for (int i = 1; i <= kCUtilsFileMaxCounter; ++i) {
    ASSERT_TRUE(kivotest::WriteFile(device_.host("dl/a.b" + std::to_string(i) + ".c"), ""));
  }
  EXPECT_EQ(unique(u"a.b.c"), std::pair(kCUtilsPoolExhausted, std::u16string(u"(none)")));
}

}  // namespace
