// What downloads are called: server names reduced to base names, the extension a name gets from
// its type, and which types are OMA downloads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_download.h"
#include "plat/device.h"

namespace {

// Takes ownership: the string must come from malloc and is gone after the call. Null becomes
// "(null)", so a table row can expect it.
std::string Take(char16_t* s) {
  const std::string out = s ? plat::Utf16ToUtf8(s) : std::string("(null)");
  std::free(s);
  return out;
}

TEST(DownloadNames, TheResponseNamesItsFile) {
  // The type's name parameter wins over the address, and only what follows its last slash or
  // backslash counts: "../../etc/passwd" gives passwd. An empty name or ".." becomes download. In
  // the address with a control character, that character is dropped and the double dot shrinks to
  // one, giving ab.c.
  struct {
    const char* type;
    const char16_t* url;
    const char* name;
  } cases[] = {
      {"text/vnd.sun.j2me.app-descriptor; name=\"x.jad\"", u"http://h/a", "x.jad"},
      {"text/vnd.sun.j2me.app-descriptor; name=x.jad", u"http://h/a", "x.jad"},
      {"application/octet-stream; name=\"a;b.bin\"; q=1", u"http://h/a", "a;b.bin"},
      {"application/octet-stream; name=..\\..\\x", u"http://h/a", "x"},
      {"application/octet-stream; name=\"../../etc/passwd\"", u"http://h/a", "passwd"},
      {"application/octet-stream; name=\"\"", u"http://h/a", "download"},
      {"application/octet-stream; name=\"..\"", u"http://h/a", "download"},
      {"text/plain", u"http://h/dir/file.txt", "file.txt"},
      {"text/plain", u"http://h/get?file=a.mp3", "file=a.mp3"},
      {"text/plain", u"http://h/dir/", "download"},
      {"text/plain", u"http://h/a\x01" u"b..c", "ab.c"},
      {"text/plain", u"no-slash", "(null)"},
      // A "%" is a wildcard to a store that matches paths by pattern.
      {"bogus; name=\"%\"", u"http://h/a", "_"},
      {"text/plain", u"http://h/100%25.txt", "100_25.txt"},
  };
  // With true the part after a question mark is the name, so get?file=a.mp3 gives file=a.mp3; the
  // later call with false drops it.
  for (const auto& c : cases)
    EXPECT_EQ(Take(Dl_NameFromResponse(c.type, c.url, true)), c.name) << c.type << " " << plat::Utf16ToUtf8(c.url);
  // The shell's own requests take the path's last segment without its query.
  EXPECT_EQ(Take(Dl_NameFromResponse(nullptr, u"http://h/apps/tetra.jar?v=2", false)), "tetra.jar");
  // A very long name is cut, keeping its extension.
  const std::u16string longName = std::u16string(300, u'n') + u".mp3";
  // 304 units go in. All are ASCII, so the result's byte count equals its unit count, and the
  // limit it is held against includes the extension.
  const std::string cut = Take(Dl_BaseName(longName.data(), longName.size()));
  EXPECT_EQ(cut.size(), kDlBaseNameMax);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".mp3");
}

TEST(DownloadNames, ANameWithoutExtensionGetsOneFromItsType) {
  // The extension comes from the subtype, lower-cased: what follows its last dot, without a "+xml"
  // ending, separators or blanks. A leading dot does not count as an extension, so .profile still
  // gets one.
  struct {
    const char* type;
    const char16_t* name;
    const char* result;
  } cases[] = {
      {"image/jpeg", u"photo", "photo.jpeg"},
      {"IMAGE/JPEG", u"photo", "photo.jpeg"},
      {"text/html", u"page", "page.html"},
      {"image/tiff", u"scan", "scan.tiff"},
      {"image/svg+xml", u"art", "art.svg"},
      {"audio/x-ogg", u"tune", "tune.x-ogg"},
      {"application/vnd.oma.drm.message", u"song", "song.message"},
      {"audio/midi", u"ring", "ring.midi"},
      {"image/jpeg", u"photo.png", "photo.png"},
      {"image/jpeg", u".profile", ".profile.jpeg"},
      {"noslash", u"file", "file"},
      {"/leading", u"file", "file"},
      {"a/..\\..\\x", u"file", "file.x"},
      {"a/b\\c d", u"file", "file.bcd"},
  };
  for (const auto& c : cases) {
    const std::u16string n = c.name;
    // The call gets the pointer's address and may replace the buffer, so the name has to be on the
    // heap; Take frees whichever buffer is left.
    auto* name = static_cast<char16_t*>(std::malloc((n.size() + 1) * 2));
    std::copy(n.c_str(), n.c_str() + n.size() + 1, name);
    // Zero does not mean the name changed: "noslash" and "/leading" also return it and leave the
    // name alone.
    ASSERT_EQ(Dl_MakeFileName(c.type, &name), 0);
    EXPECT_EQ(Take(name), c.result) << c.type;
  }
}

TEST(DownloadNames, OmaDownloadTypes) {
  // Parameters after the type are tolerated, but case counts: "Application/" with a capital is no
  // match.
  struct {
    const char* type;
    std::int32_t oma;
  } cases[] = {
      {"application/vnd.oma.dd+xml", 1},
      {"application/vnd.oma.dd+xml; charset=utf-8", 1},
      {"application/vnd.wap.multipart.related", 1},
      {"multipart/related; type=\"application/vnd.oma.dd+xml\"", 1},
      {"multipart/mixed", 0},
      {"Application/vnd.oma.dd+xml", 0},
      {"text/plain", 0},
      {nullptr, 0},
  };
  // A null char pointer must not be streamed, hence the substitute text.
  for (const auto& c : cases) EXPECT_EQ(Dl_IsOmaDownloadType(c.type), c.oma) << (c.type ? c.type : "(null)");
}

}  // namespace
