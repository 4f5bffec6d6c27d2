// Items, lines and boxes through the placing, line-end, alignment and box
// steps, compared as layout dumps ("index kKind x,y wxh label fFlags
// pParent", absolute coordinates) under each of the three adaptation sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::ArrSet;
using layouttest::Layout;

// Builds small layouts and compares each one, as text, with the dump expected under each
// adaptation set. The test makes a fresh Layout for each pair of set and case, lets the case's
// build function add items and boxes, finishes the layout and only then dumps it. Block runs
// content between the opening and closing of an element; cases that must reach the box in between
// make those calls themselves. Aligned replaces just the alignment bits of a style, leaving its
// other layout bits as the CSS set them, so an item can be aligned without a text-align rule.
DeStyle* Aligned(Layout& l, uint32_t code, const char* css = "") {
  DeStyle* s = l.Style(css);
  s->layoutBits = (s->layoutBits & ~kDeAlignMask) | code;
  return s;
}

// The build function runs once per set, each time on a new Layout, so it must set up all it needs
// there and keep nothing from one run to the next.
struct Case {
  const char* name;
  std::function<void(Layout&)> build;
  // Indexed by the same number the test casts to ArrSet, so the order of the dumps has to follow
  // the values of that enum.
  const char* expected[3];  // NORMAL, FITSCREEN, BESTFIT
};

// Opens an element, runs the content while it is open so that its items land inside, then closes
// it. Close gets the box that Open returned, so this does not suit content that splits the box
// over two lines; BorderedInlineSplit closes its continuation by hand for that reason. The
// caller's pointer is written only after a successful close.
void Block(Layout& l, const char* name, const char* css, const std::function<void()>& content,
           DeLayoutItem** out = nullptr) {
  XMLNode* e = l.Element(name);
  DeStyle* s = l.Style(css);
  DeLayoutItem* box = nullptr;
  // A failed ASSERT returns from this function alone: the content is skipped, but the case and the
  // test carry on and still compare the dump.
  ASSERT_EQ(l.Open(e, s, &box), 0);
  content();
  ASSERT_EQ(l.Close(e, s, box), 0);
  if (out) *out = box;
}

// The test lays these out 176 wide and 220 high, so the positions below are worked against 176
// although the root line shows 178x222. A block that gets no line of its own in a dump has its
// items directly under the root, p0.
const Case kCases[] = {
    {"OverWideFirstItem",
     [](Layout& l) {
       // Breaking cannot make 300 fit into 176, so the first item stays at 0,0 with its full
       // width. The line is then full and the next item starts at 0,10.
       l.Item("wide", 300, 10);
       l.Item("next", 20, 10);
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 300x10 wide f00 p0\n"
      "  2 k0 0,10 20x10 next f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 300x10 wide f20 p0\n"
      "  2 k0 0,10 20x10 next f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 300x10 wide f20 p0\n"
      "  2 k0 0,10 20x10 next f20 p0\n"}},
    {"GapOnlyWhenItStillFits",
     [](Layout& l) {
       // With a gap of 4, the first item covers 4 to 104. The second would end at 104 + 4 + 70 =
       // 178, past 176, so it moves down and starts at 4 again.
       l.li.itemGapX = 4;
       l.Item("a", 100, 10);
       l.Item("b", 70, 10);   // breaks, keeps its gap
       l.Break();
       // Here 4 + 174 = 178 is too wide even on an empty line, while 174 alone fits, so the gap is
       // dropped and the item starts at 0.
       l.Item("c", 174, 10);  // would not fit after the gap: starts at the line start
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 4,0 100x10 a f00 p0\n"
      "  2 k0 4,10 70x10 b f00 p0\n"
      "  3 k0 0,20 174x10 c f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 4,0 100x10 a f20 p0\n"
      "  2 k0 4,10 70x10 b f20 p0\n"
      "  3 k0 0,20 174x10 c f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 4,0 100x10 a f20 p0\n"
      "  2 k0 4,10 70x10 b f20 p0\n"
      "  3 k0 0,20 174x10 c f20 p0\n"}},
    {"NowrapAndPre",
     [](Layout& l) {
       DeStyle* nowrap = l.Style("white-space:nowrap");
       DeStyle* pre = l.Style("white-space:pre");
       // Three items of 100 cannot share a line of 176. The first set honours nowrap and pre and
       // runs them on to x 100 and 200; the other two sets break before each item regardless.
       l.Item("a", 100, 10, nowrap);
       l.Item("b", 100, 10, nowrap);
       l.Item("c", 100, 10, pre);
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 100x10 a f00 p0\n"
      "  2 k0 100,0 100x10 b f00 p0\n"
      "  3 k0 200,0 100x10 c f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 100x10 a f20 p0\n"
      "  2 k0 0,10 100x10 b f20 p0\n"
      "  3 k0 0,20 100x10 c f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 100x10 a f20 p0\n"
      "  2 k0 0,10 100x10 b f20 p0\n"
      "  3 k0 0,20 100x10 c f20 p0\n"}},
    {"LoneLeftFloat",
     [](Layout& l) {
       // The background gives the div a box of its own, which is why the float's parent is item 1
       // and not the root.
       Block(l, "div", "display:block;background-color:red", [&] {
         DeLayoutItem* f = nullptr;
         ASSERT_EQ(deCreateSubWindow(&l.ctx, l.Element("img"), l.Style("float:left"), kDeItemFloatBox, &f), 0);
         // The dump prints the value as the item's label, so this is what makes the float
         // recognisable in the expected text.
         f->value = const_cast<char*>("float");
         l.Item("in", 30, 10);
         // Ends the float before the div closes. With nothing beside it the float box takes the
         // whole 176, while its item keeps its width of 30.
         ASSERT_EQ(deUpdateSubWindow(0, &l.ctx, &l.li), 0);
         EXPECT_EQ(deItemAlign(f), kDeAlignLeft);
       });
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 176x10 div f20 p0\n"
      "    2 k35 0,0 176x10 float f00 p1\n"
      "      3 k0 0,0 30x10 in f00 p2\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 176x10 div f20 p0\n"
      "    2 k35 0,0 176x10 float f20 p1\n"
      "      3 k0 0,0 30x10 in f20 p2\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 176x10 div f20 p0\n"
      "    2 k35 0,0 176x10 float f20 p1\n"
      "      3 k0 0,0 30x10 in f20 p2\n"}},
    {"RightAndCentre",
     [](Layout& l) {
       // The right item starts at 176 - 40 = 136 and the centred one at (176 - 40) / 2 = 68. The
       // break between them keeps each alone on its line.
       l.Item("right", 40, 10, Aligned(l, kDeAlignRight));
       l.Break();
       l.Item("centre", 40, 10, Aligned(l, kDeAlignCentre));
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 136,0 40x10 right f00 p0\n"
      "  2 k0 68,10 40x10 centre f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 136,0 40x10 right f20 p0\n"
      "  2 k0 68,10 40x10 centre f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 136,0 40x10 right f20 p0\n"
      "  2 k0 68,10 40x10 centre f20 p0\n"}},
    {"ShorterSitsAtTheBottom",
     [](Layout& l) {
       // The line is as high as its tallest item, 20, and the shorter one is moved down by 20 - 10
       // = 10 so that both end at the same bottom.
       l.Item("tall", 20, 20);
       l.Item("short", 20, 10);
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x20 tall f00 p0\n"
      "  2 k0 20,10 20x10 short f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x20 tall f20 p0\n"
      "  2 k0 20,10 20x10 short f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x20 tall f20 p0\n"
      "  2 k0 20,10 20x10 short f20 p0\n"}},
    {"XOrderAfterAlignment",
     [](Layout& l) {
       l.Item("before", 20, 10);
       // Puts the first item on a finished line, so that aligning the next line must leave it in
       // front.
       l.Break();
       l.Item("right", 40, 10, Aligned(l, kDeAlignRight));
       // The cursor is set on the right-aligned item while that is still the first of its line.
       // Alignment then puts the items in x order, left, left2, right, which moves this item from
       // second to fourth place in the list.
       l.li.renderCursor = l.last();
       l.Item("left", 30, 10, Aligned(l, kDeAlignLeft));
       l.Item("left2", 20, 10, Aligned(l, kDeAlignLeft));
       // The line has to end before the cursor is checked, as the items are put in order at that
       // point. The cursor is then expected on the last item ahead of the reordered line, not on
       // the item it was set to.
       l.Break();
       EXPECT_STREQ(static_cast<const char*>(l.li.renderCursor->value), "before");
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x10 before f00 p0\n"
      "  2 k0 0,10 30x10 left f00 p0\n"
      "  3 k0 30,10 20x10 left2 f00 p0\n"
      "  4 k0 136,10 40x10 right f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x10 before f20 p0\n"
      "  2 k0 0,10 30x10 left f20 p0\n"
      "  3 k0 30,10 20x10 left2 f20 p0\n"
      "  4 k0 136,10 40x10 right f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x10 before f20 p0\n"
      "  2 k0 0,10 30x10 left f20 p0\n"
      "  3 k0 30,10 20x10 left2 f20 p0\n"
      "  4 k0 136,10 40x10 right f20 p0\n"}},
    {"BorderedInlineSplit",
     [](Layout& l) {
       XMLNode* span = l.Element("span");
       DeStyle* s = l.Style("border:2px solid black");
       DeLayoutItem* box = nullptr;
       ASSERT_EQ(l.Open(span, s, &box), 0);
       ASSERT_NE(box, nullptr);
       l.Item("a", 100, 10);
       // The first piece is already 2 + 100 = 102 wide, so another 100 does not fit and the span
       // continues in a second box on the next line.
       l.Item("b", 100, 10);
       // The top of the parent stack is now the continuation, which is the box that has to be
       // closed, not the one Open returned.
       DeLayoutItem* cont = static_cast<DeLayoutItem*>(l.li.parentStack->box);
       ASSERT_NE(cont, box);
       // Each piece keeps only its outer side border: the first has the left and the second the
       // right, so both are 102 wide. Top and bottom stay on both, giving 2 + 10 + 2 = 14 high,
       // and the second item sits at 0,16 with no left border to clear.
       EXPECT_EQ(box->style->border->right.style, 0);
       EXPECT_NE(box->style->border->left.style, 0);
       EXPECT_EQ(cont->style->border->left.style, 0);
       EXPECT_NE(cont->style->border->right.style, 0);
       ASSERT_EQ(l.Close(span, s, cont), 0);
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 102x14 span f20 p0\n"
      "    2 k0 2,2 100x10 a f00 p1\n"
      "  3 k33 0,14 102x14 f00 p0\n"
      "    4 k0 0,16 100x10 b f00 p3\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 102x14 span f20 p0\n"
      "    2 k0 2,2 100x10 a f20 p1\n"
      "  3 k33 0,14 102x14 f20 p0\n"
      "    4 k0 0,16 100x10 b f20 p3\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 102x14 span f20 p0\n"
      "    2 k0 2,2 100x10 a f20 p1\n"
      "  3 k33 0,14 102x14 f20 p0\n"
      "    4 k0 0,16 100x10 b f20 p3\n"}},
    {"CollapsedMargins",
     [](Layout& l) {
       // The two margins merge into the larger one: the second item stands at 10 + 15 = 25 in the
       // first set, not at 10 + 10 + 15 = 35. The other sets cut the margins down and leave a gap
       // of 5.
       Block(l, "p", "display:block;margin-bottom:10px", [&] { l.Item("one", 20, 10); });
       Block(l, "p", "display:block;margin-top:15px", [&] { l.Item("two", 20, 10); });
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x10 one f00 p0\n"
      "  2 k0 0,25 20x10 two f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x10 one f20 p0\n"
      "  2 k0 0,15 20x10 two f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 20x10 one f20 p0\n"
      "  2 k0 0,15 20x10 two f20 p0\n"}},
    {"ScaledMargins",
     [](Layout& l) {
       // The left margin of 40 is kept whole in the first set and becomes 8 in the other two.
       Block(l, "div", "display:block;margin-left:40px;margin-right:2px", [&] { l.Item("m", 20, 10); });
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 40,0 20x10 m f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 8,0 20x10 m f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 8,0 20x10 m f20 p0\n"}},
    {"MarginTwoLimitsToFive",
     [](Layout& l) {
       // Must be set before the block opens. It caps the margins of 40 and 30 at 5 in all three
       // sets, including the first, which otherwise keeps them whole.
       l.ctx.adaptive.margin = 2;
       Block(l, "div", "display:block;margin-left:40px;margin-top:30px;margin-right:2px", [&] { l.Item("m", 20, 10); });
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 5,5 20x10 m f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 5,5 20x10 m f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 5,5 20x10 m f20 p0\n"}},
    {"SpecifiedHeight",
     [](Layout& l) {
       // Content of 20 in a height of 100 leaves 80 free. Without vertical-align all of it goes
       // above the item, with middle half of it, so the second item is at 100 + 40 = 140, and with
       // top none. The three blocks add up to 300, so the root grows past its usual 222.
       Block(l, "div", "display:block;height:100px", [&] { l.Item("bottom", 20, 20); });
       Block(l, "div", "display:block;height:100px;vertical-align:middle", [&] { l.Item("middle", 20, 20); });
       Block(l, "div", "display:block;height:100px;vertical-align:top", [&] { l.Item("top", 20, 20); });
     },
     {"0 k34 0,0 178x300 f20 p-1\n"
      "  1 k33 0,0 176x100 div f20 p0\n"
      "    2 k0 0,80 20x20 bottom f00 p1\n"
      "  3 k33 0,100 176x100 div f20 p0\n"
      "    4 k0 0,140 20x20 middle f00 p3\n"
      "  5 k33 0,200 176x100 div f20 p0\n"
      "    6 k0 0,200 20x20 top f00 p5\n",
      "0 k34 0,0 178x300 f20 p-1\n"
      "  1 k33 0,0 176x100 div f20 p0\n"
      "    2 k0 0,80 20x20 bottom f20 p1\n"
      "  3 k33 0,100 176x100 div f20 p0\n"
      "    4 k0 0,140 20x20 middle f20 p3\n"
      "  5 k33 0,200 176x100 div f20 p0\n"
      "    6 k0 0,200 20x20 top f20 p5\n",
      "0 k34 0,0 178x300 f20 p-1\n"
      "  1 k33 0,0 176x100 div f20 p0\n"
      "    2 k0 0,80 20x20 bottom f20 p1\n"
      "  3 k33 0,100 176x100 div f20 p0\n"
      "    4 k0 0,140 20x20 middle f20 p3\n"
      "  5 k33 0,200 176x100 div f20 p0\n"
      "    6 k0 0,200 20x20 top f20 p5\n"}},
    {"BlockAsWideAsItsLine",
     [](Layout& l) {
       // A block box fills the line, 176, even around an item of 30. The inline span with the same
       // content is only 30 wide and follows the item before it, at x 10.
       Block(l, "div", "display:block;background-color:red", [&] { l.Item("x", 30, 10); });
       l.Item("inline", 10, 10);
       Block(l, "span", "background-color:red", [&] { l.Item("y", 30, 10); });
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 176x10 div f20 p0\n"
      "    2 k0 0,0 30x10 x f00 p1\n"
      "  3 k0 0,10 10x10 inline f00 p0\n"
      "  4 k33 10,10 30x10 span f00 p0\n"
      "    5 k0 10,10 30x10 y f00 p4\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 176x10 div f20 p0\n"
      "    2 k0 0,0 30x10 x f20 p1\n"
      "  3 k0 0,10 10x10 inline f20 p0\n"
      "  4 k33 10,10 30x10 span f20 p0\n"
      "    5 k0 10,10 30x10 y f20 p4\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 176x10 div f20 p0\n"
      "    2 k0 0,0 30x10 x f20 p1\n"
      "  3 k0 0,10 10x10 inline f20 p0\n"
      "  4 k33 10,10 30x10 span f20 p0\n"
      "    5 k0 10,10 30x10 y f20 p4\n"}},
    {"InlineBoxAlignsWithinItsWidth",
     [](Layout& l) {
       // The span sits at the right of its block; its right-aligned content
       // stays inside it.
       Block(l, "div", "display:block;text-align:right", [&] {
         // The span ends at the right edge, 176 - 30 = 146. Inside it the free width is 30 - 30 =
         // 0, so aligning the item right must not move it any further.
         Block(l, "span", "background-color:red", [&] { l.Item("in", 30, 10, Aligned(l, kDeAlignRight)); });
       });
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 146,0 30x10 span f00 p0\n"
      "    2 k0 146,0 30x10 in f00 p1\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 146,0 30x10 span f20 p0\n"
      "    2 k0 146,0 30x10 in f20 p1\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 146,0 30x10 span f20 p0\n"
      "    2 k0 146,0 30x10 in f20 p1\n"}},
    {"MarqueeKeepsItsSize",
     [](Layout& l) {
       XMLNode* e = l.Element("marquee");
       DeStyle* s = l.Style("display:block;width:50px;height:15px");
       DeLayoutItem* box = nullptr;
       ASSERT_EQ(l.Open(e, s, &box), 0);
       ASSERT_NE(box, nullptr);
       // Set between opening and closing, which Block gives no way to do, so this case makes the
       // calls itself.
       box->style->marquee[0] = 3;
       l.Item("long", 120, 10);
       l.Break();
       // The second line brings the content to 120 wide and 10 + 10 = 20 high, both beyond the
       // box's 50x15, which must not grow to hold them.
       l.Item("more", 20, 10);
       ASSERT_EQ(l.Close(e, s, box), 0);
       EXPECT_EQ(int32_t(box->width), 50);
       EXPECT_EQ(int32_t(box->height), 15);
       EXPECT_EQ(box->contentWidth, 120);  // what the content needs, for the animation
       EXPECT_EQ(box->contentHeight, 20);
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 50x15 marquee f20 p0\n"
      "    2 k0 0,0 120x10 long f00 p1\n"
      "    3 k0 0,10 20x10 more f00 p1\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 50x15 marquee f20 p0\n"
      "    2 k0 0,0 120x10 long f20 p1\n"
      "    3 k0 0,10 20x10 more f20 p1\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k33 0,0 50x15 marquee f20 p0\n"
      "    2 k0 0,0 120x10 long f20 p1\n"
      "    3 k0 0,10 20x10 more f20 p1\n"}},
    {"EmptyBoxesRemoved",
     [](Layout& l) {
       Block(l, "div", "display:block;background-color:red", [] {});
       // A given width and height do not save a box without content: the item after it still
       // starts at 0,0, with no line for either box.
       Block(l, "table", "display:table;width:50px;height:20px", [] {});
       l.Item("after", 10, 10);
     },
     {"0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 10x10 after f00 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 10x10 after f20 p0\n",
      "0 k34 0,0 178x222 f20 p-1\n"
      "  1 k0 0,0 10x10 after f20 p0\n"}},
};

TEST(LeLinesCases, DumpUnderEachSet) {
  for (int set = 0; set < 3; ++set) {
    for (const Case& c : kCases) {
      // A new Layout for each case, because some cases change settings such as the gap or the
      // margin mode that would carry over.
      Layout l(176, 220, ArrSet(set));
      c.build(l);
      // Several cases leave their last line open, so the layout is finished before it is dumped. A
      // failure here ends the whole test, while a differing dump only marks its case and goes on.
      ASSERT_EQ(l.Finish(), 0) << c.name;
      const std::string dump = l.Dump();
      // With LE_PRINT set the dumps are printed and not compared, which gives the text for new or
      // changed expected entries but proves nothing about the old ones.
      if (std::getenv("LE_PRINT")) std::printf("== %s %d\n%s", c.name, set, dump.c_str());
      else EXPECT_EQ(dump, c.expected[set]) << c.name << " under set " << set;
    }
  }
}

}  // namespace
