// The type and address tests that classify objects: prefixes of MIME types,
// and address extensions with the query cut off, against the product's own
// lists.
#include <gtest/gtest.h>

#include <string>

#include "de_frames.h"
#include "zdd_config.h"

namespace {

TEST(FramesTypeTests, TypeBeginsWithAListEntry) {
  struct Case {
    const char16_t* type;
    int32_t image, media;
  } cases[] = {
      {u"image/png", 1, 0},
      {u"image/png; q=1", 1, 0},  // parameters follow the type
      {u"image/pn", 0, 0},
      {u"IMAGE/PNG", 0, 0},  // types compare as written
      {u"image/x-icon", 0, 0},
      {u"audio/midi", 0, 1},
      {u"audio/sp-midi", 0, 1},
      {u"video/mpeg", 0, 1},
      {u"", 0, 0},
      {nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)) : "(null)");
    EXPECT_EQ(deTypeInList(c.type, zdd_CfgGetImageTypes()), c.image);
    EXPECT_EQ(deTypeInList(c.type, zdd_CfgGetMediaTypes()), c.media);
  }
  EXPECT_EQ(deTypeInList(u"image/png", nullptr), 0);
}

TEST(FramesTypeTests, AddressExtensionWithoutTheQuery) {
  struct Case {
    const char16_t* url;
    int32_t image, text, markup;
  } cases[] = {
      {u"a.gif", 1, 0, 0},
      {u"a.gif?x=1", 1, 0, 0},
      {u"a.GIF", 1, 0, 0},
      {u"http://h/p/pic.JpEg?size=2&x=.txt", 1, 0, 0},
      {u"a.gif.txt", 0, 1, 0},
      {u"page.htm", 0, 0, 1},
      {u"page.xhtml?", 0, 0, 1},
      {u"?a.gif", 0, 0, 0},  // the name before the query is empty
      {u".gif", 1, 0, 0},
      {u"gif", 0, 0, 0},
      {u"a.gi", 0, 0, 0},
      {u"", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url ? std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url)) : "(null)");
    const std::u16string before = c.url ? c.url : u"";
    EXPECT_EQ(deUrlHasExtension(c.url, zdd_CfgGetImageExtensions()), c.image);
    EXPECT_EQ(deUrlHasExtension(c.url, zdd_CfgGetTextExtensions()), c.text);
    EXPECT_EQ(deUrlHasExtension(c.url, zdd_CfgGetMarkupExtensions()), c.markup);
    if (c.url) {
      EXPECT_EQ(std::u16string(c.url), before);
    }
  }
}

TEST(FramesTypeTests, EveryCutOfAnAddress) {
  // Every prefix of an address with the query in it: only the prefixes
  // that end in ".png" or hold the whole name before the "?" match.
  const std::u16string url = u"x/y.png?q=.gif";
  for (size_t n = 0; n <= url.size(); ++n) {
    const std::u16string cut = url.substr(0, n);
    const int32_t expected = n >= 7 ? 1 : 0;
    EXPECT_EQ(deUrlHasExtension(cut.c_str(), zdd_CfgGetImageExtensions()), expected) << n;
  }
}

}  // namespace
