// Invariants on the page set: a page laid out in slices of a few items each
// equals the page laid out in one slice; a page that arrives in two pieces,
// split at any byte, equals the page that arrived whole; a WMLC deck equals
// its WML source.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;
using layouttest::PageFixture;

struct PageCase {
  const char* file;
  int32_t kind;
};
const PageCase kPages[] = {
    {"portal.xhtml", kXmlKindXhtml},   {"article.xhtml", kXmlKindXhtml}, {"results.xhtml", kXmlKindXhtml},
    {"login.xhtml", kXmlKindXhtml},    {"weather.xhtml", kXmlKindXhtml}, {"nginx-index.html", kXmlKindHtml},
    {"apache2-index.html", kXmlKindHtml}, {"shop.wml", kXmlKindWml1},    {"splash.wml", kXmlKindWml1},
    {"login.wml", kXmlKindWml1},
};

std::string Whole(const std::string& text, int32_t kind, int32_t* rc = nullptr) {
  DriverPage p(kind);
  p.Feed(text, false);
  const int32_t r = p.Run();
  if (rc) *rc = r;
  return p.Dump();
}

TEST(DriverPageSet, SlicedEqualsWhole) {
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.file);
    const std::string text = PageFixture(c.file);
    ASSERT_FALSE(text.empty());
    int32_t rc = -1;
    const std::string whole = Whole(text, c.kind, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(whole.find("\""), std::string::npos) << "no text laid out";
    DriverPage p(c.kind);
    p.SliceEvery(2);
    p.Feed(text, false);
    EXPECT_EQ(p.Run(), 0);
    EXPECT_GT(p.steps, 1);
    EXPECT_EQ(p.Dump(), whole);
  }
}

// Every split of the page into a first piece (laid out as far as it goes)
// and the rest.
void CheckSplits(const std::string& file, int32_t kind, size_t stride) {
  const std::string text = PageFixture(file);
  ASSERT_FALSE(text.empty());
  const std::string whole = Whole(text, kind);
  for (size_t cut = 1; cut < text.size(); cut += stride) {
    DriverPage p(kind);
    p.Feed(text.substr(0, cut), true);
    int32_t rc = p.Run();
    ASSERT_TRUE(rc == kDeWait || rc == 0) << file << " cut " << cut << ": " << rc;
    p.Feed(text.substr(cut), false);
    rc = p.Run();
    ASSERT_EQ(rc, 0) << file << " cut " << cut;
    ASSERT_EQ(p.Dump(), whole) << file << " cut " << cut;
  }
}

TEST(DriverPageSet, TwoPiecesEqualOneAtEveryCut) {
  CheckSplits("shop.wml", kXmlKindWml1, 1);
  CheckSplits("article.xhtml", kXmlKindXhtml, 1);
}

TEST(DriverPageSet, WmlcTwinsEqualTheirSource) {
  for (const char* deck : {"shop", "splash", "login"}) {
    SCOPED_TRACE(deck);
    const std::string source = Whole(PageFixture(std::string(deck) + ".wml"), kXmlKindWml1);
    DriverPage p(kXmlKindWml1);
    p.FeedWbxml(PageFixture(std::string(deck) + ".wmlc"));
    EXPECT_EQ(p.Run(), 0);
    EXPECT_EQ(p.Dump(), source);
  }
}

}  // namespace
