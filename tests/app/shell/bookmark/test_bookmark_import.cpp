// The import of downloaded bookmark files into the store's file, on a table of files: after each
// import Bookmark.dat holds exactly the golden text (created times read as "T"), or is left
// byte for byte when nothing may be added.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app_bookmark.h"
#include "app_shell.h"
#include "plat/dialog.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Builds small multipart downloads in memory, writes each to a temporary device and runs
// Bookmark_ImportFile on it, then compares the store's file at this path with text put together by
// the record builders below. The fixture supplies the device, the folder for the store's file and
// the shell resources, which must be set before an import runs. One test walks a table of
// downloads, each from its own starting file; the other checks imports that must leave the file
// untouched.
constexpr char kFile[] = "Application Data/Kivo/Bookmark.dat";

// An empty title leaves out the whole TITLE line instead of writing an empty one.
std::string Bm(const std::string& url, const std::string& title) {
  return "BEGIN:ENV\r\nVERSION: 1.0\r\nURL: " + url + "\r\n" + (title.empty() ? "" : "TITLE: " + title + "\r\n") +
         "X-BM-READ-ONLY: 0\r\nX-BM-CREATED_TIME: T\r\nEND:ENV\r\n\r\n";
}
std::string Cat(const std::string& name, int id) {
  return "BEGIN:ENV\r\nX-CAT-NAME: " + name + "\r\nX-CAT-ID: " + std::to_string(id) + "\r\nEND:ENV\r\n\r\n";
}

// A download of bookmarks: one part per {folder header line or "", body}.
struct Part {
  // Either empty or a complete header line with its own CRLF, because Download adds only the blank
  // line that ends the headers.
  std::string head;
  std::string body;
};
std::string Download(const std::vector<Part>& parts) {
  std::string out = "Content-Type: multipart/mixed; boundary=\"bm\"\r\n\r\n";
  for (const Part& p : parts) out += "--bm\r\nContent-Type: text/plain\r\n" + p.head + "\r\n" + p.body + "\r\n";
  return out + "--bm--\r\n";
}
std::string Folder(const std::string& name) { return "X-Type-Category: " + name + "\r\n"; }

class BookmarkImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    resources_ = apptest::LoadShellResources(&error);
    ASSERT_NE(resources_, nullptr) << error;
    App_SetResourceModule(resources_);
    fs::create_directories(dev_.host("Application Data/Kivo"));
  }
  // Runs even when SetUp stopped at its assertion, so the handle may still be null. The shell's
  // module is cleared before the library is freed, so it never holds a freed handle.
  void TearDown() override {
    App_SetResourceModule(nullptr);
    if (resources_) plat::FreeLibrary(resources_);
  }
  std::string File() {
    // The match stops before the CR, so the line ending stays and is still compared.
    static const std::regex time("X-BM-CREATED_TIME: [^\r]*");
    return std::regex_replace(kivotest::ReadFile(dev_.host(kFile)), time, "X-BM-CREATED_TIME: T");
  }
  void Import(const std::string& bytes) {
    kivotest::WriteFile(dev_.host("bm.bmark"), bytes);
    Bookmark_ImportFile(u"bm.bmark");
  }
  kivotest::TempDevice dev_;
  plat::HMODULE resources_ = nullptr;
};

// Ids run from 1 to 32, F1 to F32, so one more folder would be the 33rd.
std::string ThirtyTwoFolders() {
  std::string out;
  for (int i = 1; i <= 32; ++i) out += Cat("F" + std::to_string(i), i);
  return out;
}

TEST_F(BookmarkImport, PartsBecomeBookmarksInTheFoldersTheyName) {
  const std::string a = "URL:http://a.example/\nTITLE:A\n";
  struct Case {
    const char* what;
    std::string before;  // Bookmark.dat before ("" none)
    std::string file;
    std::string after;   // "" : no Bookmark.dat
  } cases[] = {
      {"two parts naming one new folder", "",
       Download({{Folder("News"), "URL:http://n.example/1\nTITLE:One\n"},
                 {Folder("news"), "URL:http://n.example/2\nTITLE:Two\n"},
                 {Folder("News"), "URL:http://n.example/3\nTITLE:Three\n"}}),
       Cat("News", 1) + Bm("http://n.example/1", "One") + Bm("http://n.example/3", "Three") + Cat("news", 2) +
           Bm("http://n.example/2", "Two")},
      {"a bookmark that exists already", Cat("News", 1) + Bm("http://a.example/", "A"),
       Download({{Folder("News"), a}, {Folder("News"), "URL:http://b.example/\nTITLE:B\n"}}),
       Cat("News", 1) + Bm("http://a.example/", "A") + Bm("http://b.example/", "B")},
      {"title before the address", "", Download({{"", "TITLE:A\nURL:http://a.example/\n"}}), ""},
      {"no title, no address", "", Download({{"", "URL:http://a.example/\n"}, {"", "hello"}}), ""},
      {"values as they stand", "",
       Download({{"", "intro\nURL: http://s.example/\r\nmore\nTITLE:Spaced \r\n"}}),
       // The store drops the leading space and keeps each CR as a space.
       Bm("http://s.example/ ", "Spaced  ")},
      {"values without a line feed", "", Download({{"", "URL:http://e.example/TITLE:End"}}),
       Bm("http://e.example/TITLE:End", "End")},
      {"a 33rd folder", ThirtyTwoFolders(),
       Download({{Folder("Extra"), "URL:http://x.example/\nTITLE:X\n"}, {"", "URL:http://y.example/\nTITLE:Y\n"}}),
       Bm("http://y.example/", "Y") + ThirtyTwoFolders()},
      {"the kept-forms folder and an empty name go to no folder", "",
       Download({{Folder("Kept forms"), "URL:http://k.example/\nTITLE:K\n"},
                 {Folder(""), "URL:http://z.example/\nTITLE:Z\n"}}),
       Bm("http://k.example/", "K") + Bm("http://z.example/", "Z")},
      {"a file over the limit", "",
       Download({{"", "URL:http://big.example/\nTITLE:Big\n" + std::string(kBookmarkImportMaxBytes, 'x')}}), ""},
      {"a file without parts", "", "Content-Type: text/plain\r\n\r\nURL:http://a.example/\nTITLE:A\n", ""},
  };
  for (const Case& c : cases) {
    // The device is shared by the whole loop, so the previous case's result has to go first.
    fs::remove(dev_.host(kFile));
    if (!c.before.empty()) kivotest::WriteFile(dev_.host(kFile), c.before);
    Import(c.file);
    // Nothing imported must mean no file at all, not an empty one. The message reads the file only
    // if this check fails, when it does exist.
    if (c.after.empty()) {
      EXPECT_FALSE(fs::exists(dev_.host(kFile))) << c.what << ":\n" << File();
    } else {
      EXPECT_EQ(File(), c.after) << c.what;
    }
  }
}

TEST_F(BookmarkImport, AStoreThatRefusesItsFileIsLeftByteForByte) {
  // Duplicates are refused on opening, so this file does not open and is not written.
  const std::string twice = "BEGIN:ENV\r\nVERSION: 1.0\r\nURL: http://a.example/\r\nTITLE: A\r\nEND:ENV\r\n\r\n"
                            "BEGIN:ENV\r\nVERSION: 1.0\r\nURL: http://a.example/\r\nTITLE: A\r\nEND:ENV\r\n\r\n";
  kivotest::WriteFile(dev_.host(kFile), twice);
  // One part goes to the top level and one to a new folder, so both ways of adding are tried.
  Import(Download({{"", "URL:http://new.example/\nTITLE:New\n"}, {Folder("F"), "URL:http://f.example/\nTITLE:F\n"}}));
  // Compared raw, not through File(), which would hide a changed created time.
  EXPECT_EQ(kivotest::ReadFile(dev_.host(kFile)), twice);
  // A missing file changes nothing either.
  Bookmark_ImportFile(u"\\nothing.bmark");
  Bookmark_ImportFile(nullptr);
  EXPECT_EQ(kivotest::ReadFile(dev_.host(kFile)), twice);
}

}  // namespace
