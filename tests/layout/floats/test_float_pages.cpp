// Floats laid out by the real driver from markup and through the style
// step, compared as layout dumps.
#include <gtest/gtest.h>

#include <string>

#include "de_float.h"
#include "de_style_services.h"
#include "driver_fixture.h"
#include "le_fixture.h"

namespace {

using layouttest::DriverPage;

std::string Layout(DriverPage& p, const std::string& body) {
  p.Feed("<html><body>" + body + "</body></html>", false);
  EXPECT_EQ(p.Run(), 0);
  return p.Dump();
}

TEST(FloatPages, FloatMidLineStartsANewLine) {
  DriverPage p;
  EXPECT_EQ(Layout(p, "<p>before <span style='float:left;width:40px'>F</span> after</p>"),
            "0 k34 0,0 242x322 f20 p-1\n"
            "  1 k0 4,11 35x13 \"before \" f20 p0\n"
            "  2 k33 4,24 40x13 f20 p0\n"
            "    3 k0 4,24 6x13 \"F\" f20 p2\n"
            "  4 k35 44,24 192x13 f20 p0\n"
            "    5 k0 44,24 24x13 \"after\" f20 p4\n");
}

TEST(FloatPages, RightFloatLastInThePageIsPlaced) {
  DriverPage p;
  EXPECT_EQ(Layout(p, "<p>text</p><div style='float:right;width:60px'>R</div>"),
            "0 k34 0,0 242x322 f20 p-1\n"
            "  1 k0 4,11 20x13 \"text\" f20 p0\n"
            "  2 k33 176,35 60x13 f20 p0\n"
            "    3 k0 176,35 7x13 \"R\" f20 p2\n");
  EXPECT_EQ(deFloats(p.li())->head, nullptr);
  EXPECT_EQ(deFloats(p.li())->side, 2);  // placed as a right float
}

TEST(FloatStyle, AlignmentWithAndWithoutAWidth) {
  struct Case {
    const char* css;
    uint32_t boxAlign;  // the box's alignment code before (an align attribute's)
    uint32_t align;     // the text-align code afterwards
  } cases[] = {
      {"display:block;float:left;text-align:right", 0, kDeAlignLeft},  // no width: starts at its left
      {"display:block;float:right", kDeAlignRight, kDeAlignLeft},
      {"display:block;float:left;width:30px;text-align:right", 0, kDeAlignRight},  // a width keeps it
      {"display:block;float:right;text-align:right", kDeAlignCentre, kDeAlignRight},  // so does centring
  };
  for (const Case& c : cases) {
    layouttest::Layout l;
    DeStyle* s = l.Style(c.css);
    s->layoutBits = (s->layoutBits & ~kDeAlignMask) | c.boxAlign;
    ASSERT_EQ(deFloatOnStyle(&l.ctx, &l.li, l.Element("div"), s), 0) << c.css;
    EXPECT_EQ(s->textBits & kDeTextAlignMask, c.align) << c.css;
    EXPECT_EQ(deFloats(&l.li)->state, 1);
    ASSERT_NE(deFloats(&l.li)->tail, nullptr);
    EXPECT_EQ(deFloats(&l.li)->tail->style, s);
  }
}

}  // namespace
namespace {

// The paragraph beside the left float ends below it; its top and bottom
// margins leave the page's edges as they are, so the right float after it
// stands at the right edge with the next text beside it.
TEST(FloatPages, RightFloatAfterTextThatWentBelowALeftFloat) {
  DriverPage p;
  EXPECT_EQ(Layout(p,
                   "<div style='float:left;width:50px;height:30px'>L</div><p>Text beside the left float goes on "
                   "below it at the full width of the page once it is past the float.</p>"
                   "<div style='float:right;width:60px;height:24px'>R</div><p>text beside</p>"),
            "0 k34 0,0 242x322 f20 p-1\n"
            "  1 k33 4,4 50x30 f20 p0\n"
            "    2 k0 4,21 6x13 \"L\" f20 p1\n"
            "  3 k35 54,4 182x37 f20 p0\n"
            "    4 k0 54,15 163x13 \"Text beside the left float goes on\" f20 p3\n"
            "    5 k0 54,28 179x13 \"below it at the full width of the page\" f20 p3\n"
            "  6 k0 4,41 117x13 \"once it is past the float.\" f20 p0\n"
            "  7 k35 4,65 172x24 f20 p0\n"
            "    8 k0 4,76 55x13 \"text beside\" f20 p7\n"
            "  9 k33 176,65 60x24 f20 p0\n"
            "    10 k0 176,76 7x13 \"R\" f20 p9\n");
}

}  // namespace
