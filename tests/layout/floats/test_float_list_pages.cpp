// List items laid out beside and inside floats by the real driver: a float
// opened inside a list item ends with the item, while the float space the
// list itself was laid out in stays open for the next item.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"

namespace {

using layouttest::DriverPage;

std::string Layout(const std::string& body) {
  DriverPage p;
  p.Feed("<html><body>" + body + "</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  return p.Dump();
}

TEST(FloatListPages, FloatsInsideAnItemEndWithTheItem) {
  struct Case {
    const char* body;
    const char* dump;
  } cases[] = {
      // The list goes beside L (float space 3); G floats inside the first
      // item. The second item and the paragraph go on in 3 at the list's
      // indent, below G, not in the space beside G.
      {"<div style='float:left;width:50px;height:80px'>L</div>"
       "<ul><li>one <span style='float:left;width:30px;height:40px'>G</span> two</li><li>three</li></ul><p>after</p>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k33 4,4 50x80 f20 p0\n"
       "    2 k0 4,71 6x13 \"L\" f20 p1\n"
       "  3 k35 54,4 182x90 f20 p0\n"
       "    4 k31 54,4 0x0 f20 p3\n"
       "    5 k0 54,4 21x13 \"one \" f20 p3\n"
       "    6 k33 54,17 30x40 f20 p3\n"
       "      7 k0 54,44 8x13 \"G\" f20 p6\n"
       "    8 k35 84,17 152x40 f20 p3\n"
       "      9 k0 84,17 18x13 \"two\" f20 p8\n"
       "    10 k31 54,57 0x0 f20 p3\n"
       "    11 k0 54,57 26x13 \"three\" f20 p3\n"
       "    12 k0 54,81 24x13 \"after\" f20 p3\n"},
      // The list is inside a float's own box; the space beside G closes at
      // the item's end and the second item starts on the box's own line.
      {"<div style='float:left;width:120px'><ul><li>one <span style='float:left;width:30px;height:40px'>G</span> "
       "two</li><li>three</li></ul></div><p>after</p>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k33 4,4 120x66 f20 p0\n"
       "    2 k31 4,4 0x0 f20 p1\n"
       "    3 k0 4,4 21x13 \"one \" f20 p1\n"
       "    4 k33 4,17 30x40 f20 p1\n"
       "      5 k0 4,44 8x13 \"G\" f20 p4\n"
       "    6 k35 34,17 90x40 f20 p1\n"
       "      7 k0 34,17 18x13 \"two\" f20 p6\n"
       "    8 k31 4,57 0x0 f20 p1\n"
       "    9 k0 4,57 26x13 \"three\" f20 p1\n"
       "  10 k35 124,4 112x66 f20 p0\n"
       "    11 k0 124,15 24x13 \"after\" f20 p10\n"},
      // Two floats nested in an item with margins and padding (their
      // offsets are the top ones at the item's end): both spaces opened in
      // the item close, the one beside L stays.
      {"<div style='float:left;width:50px;height:90px'>L</div><ul><li style='margin-left:3px;padding:0 2px'>one "
       "<span style='float:left;width:20px;height:30px'>G</span><span style='float:left;width:20px;height:20px'>H</span> "
       "two</li><li>three</li></ul>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k33 4,4 50x90 f20 p0\n"
       "    2 k0 4,81 6x13 \"L\" f20 p1\n"
       "  3 k35 54,4 182x90 f20 p0\n"
       "    4 k31 54,4 0x0 f20 p3\n"
       "    5 k0 56,4 21x13 \"one \" f20 p3\n"
       "    6 k33 56,17 20x30 f20 p3\n"
       "      7 k0 56,34 8x13 \"G\" f20 p6\n"
       "    8 k35 76,17 158x30 f20 p3\n"
       "      9 k33 76,17 20x20 f20 p8\n"
       "        10 k0 76,24 8x13 \"H\" f20 p9\n"
       "      11 k35 96,17 138x20 f20 p8\n"
       "        12 k0 96,17 18x13 \"two\" f20 p11\n"
       "    13 k31 54,47 0x0 f20 p3\n"
       "    14 k0 54,47 26x13 \"three\" f20 p3\n"},
      // An item with a box of its own closes the spaces down to that box.
      {"<div style='float:left;width:50px;height:90px'>L</div><ul><li style='background-color:#ff0000'>one "
       "<span style='float:left;width:20px;height:30px'>G</span> two</li><li>three</li></ul>",
       "0 k34 0,0 242x322 f20 p-1\n"
       "  1 k33 4,4 50x90 f20 p0\n"
       "    2 k0 4,81 6x13 \"L\" f20 p1\n"
       "  3 k35 54,4 182x90 f20 p0\n"
       "    4 k31 54,4 0x0 f20 p3\n"
       "    5 k33 54,4 182x43 f20 p3\n"
       "      6 k0 54,4 21x13 \"one \" f20 p5\n"
       "      7 k33 54,17 20x30 f20 p5\n"
       "        8 k0 54,34 8x13 \"G\" f20 p7\n"
       "      9 k35 74,17 162x30 f20 p5\n"
       "        10 k0 74,17 18x13 \"two\" f20 p9\n"
       "    11 k31 54,47 0x0 f20 p3\n"
       "    12 k0 54,47 26x13 \"three\" f20 p3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Layout(c.body), c.dump) << c.body;
}

}  // namespace
