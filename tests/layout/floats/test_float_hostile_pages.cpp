// Hostile pages through the real driver: they lay out to the end, and the
// layout stays bounded by the content.
#include <gtest/gtest.h>

#include <string>

#include "de_float.h"
#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;

size_t Lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Every item on the page, its open containers at most the bound.
void Check(DriverPage& p, size_t words, size_t maxItems) {
  EXPECT_EQ(p.Run(), 0);
  const std::string d = p.Dump();
  EXPECT_LE(Lines(d), maxItems);
  size_t laid = 0;
  for (const std::string& t : p.Texts())
    for (size_t at = t.find('w'); at != std::string::npos; at = t.find('w', at + 1)) ++laid;
  EXPECT_EQ(laid, words);
  EXPECT_EQ(deFloats(p.li())->head, nullptr);
}

TEST(FloatHostilePages, TenThousandNarrowFloatsInOneParagraph) {
  for (const char* width : {"1px", "0"}) {
    SCOPED_TRACE(width);
    std::string body = "<p>";
    for (int i = 0; i < 10000; ++i) body += std::string("<span style='float:left;width:") + width + "'>f</span>w ";
    body += "</p>";
    DriverPage p;
    p.Feed("<html><body>" + body + "</body></html>", false);
    // each float: its box, its text, a container and the word beside it
    Check(p, 10000, 4 * 10000 + 2);
  }
}

TEST(FloatHostilePages, AFloatBesideAHundredThousandWords) {
  std::string body = "<div style='float:right;width:50px'>float</div><p>";
  body.reserve(700000);
  for (int i = 0; i < 100000; ++i) body += "word ";
  body += "</p>";
  DriverPage p;
  p.Feed("<html><body>" + body + "</body></html>", false);
  Check(p, 100000, 100000 + 6);
}

}  // namespace
