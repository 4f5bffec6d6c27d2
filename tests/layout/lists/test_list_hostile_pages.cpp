// Hostile lists through the real driver: deep nesting and counters at the
// top of their range lay out to the end with a bounded layout.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;

TEST(ListHostilePages, ThreeHundredNestedLists) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += i % 2 ? "<ul><li>u" : "<ol><li>o";
  for (int i = 299; i >= 0; --i) body += i % 2 ? "</li></ul>" : "</li></ol>";
  body += "<p>after</p>";
  DriverPage p;
  p.Feed("<html><body>" + body + "</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  const std::string d = p.Dump();
  EXPECT_NE(d.find("\"after\""), std::string::npos);
  EXPECT_LE(d.size(), 300u * 3 * 80);
  EXPECT_EQ(p.li()->listStack, nullptr);
  EXPECT_EQ(p.li()->listDepth, -1);
}

TEST(ListHostilePages, StartAtTheTopWithMoreItems) {
  DriverPage p;
  p.Feed("<html><body><ol start='2147483647'><li>a</li><li>b</li><li value='2147483648'>c</li><li>d</li>"
         "<li style='list-style-type:upper-roman'>e</li><li style='list-style-type:lower-alpha'>f</li></ol>"
         "</body></html>",
         false);
  EXPECT_EQ(p.Run(), 0);
  // The counter stays at the top; roman numbering past its range is decimal.
  const std::vector<std::string> want = {"2147483647.", "a", "2147483647.", "b", "2147483647.", "c",
                                         "2147483647.", "d", "2147483647.", "e", "fxshrxw.",    "f"};
  EXPECT_EQ(p.Texts(), want);
}

}  // namespace
