// Lists laid out by the real driver from markup, compared as layout dumps:
// an item's margins, padding and marker offset end with the item, so items
// that follow one another start at the same left edge and the text after the
// list starts where the list did.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;

std::string Page(const std::string& css, const std::string& body) {
  return "<html><head><style>" + css + "</style></head><body>" + body + "</body></html>";
}

std::string Layout(const std::string& markup) {
  DriverPage p;
  p.Feed(markup, false);
  EXPECT_EQ(p.Run(), 0);
  return p.Dump();
}

TEST(ListPages, ItemsWithMarginsDoNotStepRight) {
  EXPECT_EQ(Layout(Page(".item{margin:1px 0 1px 0}",
                        "<ul><li class='item'>one</li><li class='item'>two</li><li>three</li></ul><p>after</p>")),
            "0 k34 0,0 242x322 f20 p-1\n"
            "  1 k31 4,4 0x0 f20 p0\n"
            "  2 k0 4,4 18x13 \"one\" f20 p0\n"
            "  3 k31 4,18 0x0 f20 p0\n"
            "  4 k0 4,18 18x13 \"two\" f20 p0\n"
            "  5 k31 4,32 0x0 f20 p0\n"
            "  6 k0 4,32 26x13 \"three\" f20 p0\n"
            "  7 k0 4,56 24x13 \"after\" f20 p0\n");
}

// The x of each text item, in order, with the indents of the device's defaults.
std::string TextColumns(const std::string& markup) {
  DriverPage p;
  const int32_t indents[kDeListIndentLevels] = {20, 16, 13, 10};
  std::copy(indents, indents + kDeListIndentLevels, p.ctx.listIndents);
  p.ctx.markerGap = 5;
  p.Feed(markup, false);
  EXPECT_EQ(p.Run(), 0);
  std::string xs;
  const std::string d = p.Dump();
  for (size_t at = d.find(" k0 "); at != std::string::npos; at = d.find(" k0 ", at + 1))
    xs += (xs.empty() ? "" : " ") + d.substr(at + 4, d.find(',', at) - at - 4);
  return xs;
}

TEST(ListPages, EveryKindOfItemEdgeEndsWithTheItem) {
  struct Case {
    const char* css;
    const char* body;
    const char* columns;
  } cases[] = {
      // margins on either side, padding, an inside marker
      {"li{margin-left:7px;margin-right:3px}", "<ul><li>a</li><li>b</li><li>c</li></ul><p>d</p>", "36 36 36 4"},
      {"li{padding:2px 5px}", "<ul><li>a</li><li>b</li><li>c</li></ul><p>d</p>", "34 34 34 4"},
      {"li{list-style-position:inside}", "<ol><li>a</li><li>b</li><li>c</li></ol><p>d</p>",
       "45 59 45 59 45 59 4"},
      // a nested list: indented once past its item, and the outer items after
      // it come back to the outer edge
      {"", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul><p>e</p>", "29 50 50 29 4"},
      {"", "<ol><li>a<ol><li>b<ol><li>c</li></ol></li></ol></li><li>d</li></ol>", "45 59 96 110 144 158 45 59"},
      // a margin on a plain block without a box of its own
      {"div{margin-left:9px}", "<div>a</div><div>b</div><p>c</p>", "13 13 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextColumns(Page(c.css, c.body)), c.columns) << c.css << " " << c.body;
}

}  // namespace

namespace {

// With the indents of the device's defaults, lists one after another at the
// same depth take the same indent, whatever lists closed before them.
TEST(ListPages, DepthComesBackWhenAListCloses) {
  DriverPage p;
  const int32_t indents[kDeListIndentLevels] = {20, 16, 13, 10};
  std::copy(indents, indents + kDeListIndentLevels, p.ctx.listIndents);
  p.ctx.markerGap = 5;
  p.Feed(Page("", "<ul><li>a<ul><li>b</li></ul><ul><li>c</li></ul></li><li>d</li></ul><ul><li>e</li></ul>"), false);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.Dump(),
            "0 k34 0,0 242x322 f20 p-1\n"
            "  1 k31 24,4 0x0 f20 p0\n"
            "  2 k0 29,4 6x13 \"a\" f20 p0\n"
            "  3 k31 45,17 0x0 f20 p0\n"
            "  4 k0 50,17 6x13 \"b\" f20 p0\n"
            "  5 k31 45,30 0x0 f20 p0\n"
            "  6 k0 50,30 6x13 \"c\" f20 p0\n"
            "  7 k31 24,43 0x0 f20 p0\n"
            "  8 k0 29,43 6x13 \"d\" f20 p0\n"
            "  9 k31 24,56 0x0 f20 p0\n"
            "  10 k0 29,56 6x13 \"e\" f20 p0\n");
}

}  // namespace

namespace {

// The numbering of the edge cases as laid out: "start", "value" and the
// number that follows it, the forms, and items outside any list, numbered
// by a count that starts again with every list.
TEST(ListPages, NumberingAsLaidOut) {
  DriverPage p;
  p.Feed(Page("", "<ol start='5'><li>a</li><li>b</li><li value='10'>c</li><li>d</li></ol>"
                  "<ol><li value='4'>e</li><li value='28' style='list-style-type:lower-alpha'>f</li>"
                  "<li value='9' style='list-style-type:upper-roman'>g</li></ol>"
                  "<div style='display:list-item;list-style-type:decimal'>h</div>"
                  "<div style='display:list-item;list-style-type:decimal'>i</div><ul><li>j</li></ul>"
                  "<div style='display:list-item;list-style-type:decimal'>k</div>"),
         false);
  EXPECT_EQ(p.Run(), 0);
  // An item outside a list hangs its marker before the item's start.
  EXPECT_EQ(p.Dump(),
            "0 k34 0,0 242x322 f20 p-1\n"
            "  1 k0 25,4 9x13 \"5.\" f24 p0\n"
            "  2 k0 34,4 6x13 \"a\" f20 p0\n"
            "  3 k0 25,17 9x13 \"6.\" f24 p0\n"
            "  4 k0 34,17 6x13 \"b\" f20 p0\n"
            "  5 k0 19,30 15x13 \"10.\" f24 p0\n"
            "  6 k0 34,30 6x13 \"c\" f20 p0\n"
            "  7 k0 19,43 15x13 \"11.\" f24 p0\n"
            "  8 k0 34,43 6x13 \"d\" f20 p0\n"
            "  9 k0 25,56 9x13 \"4.\" f24 p0\n"
            "  10 k0 34,56 6x13 \"e\" f20 p0\n"
            "  11 k0 19,69 15x13 \"ab.\" f24 p0\n"
            "  12 k0 34,69 4x13 \"f\" f20 p0\n"
            "  13 k0 21,82 13x13 \"IX.\" f24 p0\n"
            "  14 k0 34,82 6x13 \"g\" f20 p0\n"
            "  15 k0 -5,95 9x13 \"1.\" f24 p0\n"
            "  16 k0 4,95 6x13 \"h\" f20 p0\n"
            "  17 k0 -5,108 9x13 \"2.\" f24 p0\n"
            "  18 k0 4,108 3x13 \"i\" f20 p0\n"
            "  19 k31 4,121 0x0 f20 p0\n"
            "  20 k0 4,121 3x13 \"j\" f20 p0\n"
            "  21 k0 -5,134 9x13 \"1.\" f24 p0\n"
            "  22 k0 4,134 6x13 \"k\" f20 p0\n");
}

}  // namespace
