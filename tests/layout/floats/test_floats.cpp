// Floats through their list, placement beside the float's box, fitting and
// closing, compared as layout dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <string>
#include <vector>

#include "de_float.h"
#include "de_list.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::Layout;

// A floated element with one content item of the given size, closed; the
// float stays pending until the next element starts.
DeLayoutItem* Float(Layout& l, const std::string& css, int32_t w, int32_t h) {
  XMLNode* e = l.Element("div");
  DeStyle* s = l.Style("display:block;" + css);
  EXPECT_EQ(deFloatAdd(l.ctx.memory, e, s, &l.li), 0);
  deFloats(&l.li)->state = 1;
  DeLayoutItem* box = nullptr;
  EXPECT_EQ(l.Open(e, s, &box), 0);
  if (w > 0 || h > 0) l.Item("f", w, h);
  EXPECT_EQ(l.Close(e, s, box), 0);
  return box;
}

int32_t StartElement(Layout& l) { return deFloatOnElementStart(l.Element("p"), &l.ctx, &l.li); }

TEST(FloatsPlace, TextFlowsBesideThenBelow) {
  Layout l;
  Float(l, "float:left;width:50px", 50, 20);
  ASSERT_EQ(StartElement(l), 0);
  ASSERT_NE(l.li.parentStack, nullptr);
  EXPECT_EQ(static_cast<DeLayoutItem*>(l.li.parentStack->box)->kind, kDeItemFloatBox);
  l.Item("t1", 100, 10);
  l.Break();
  l.Item("t2", 100, 10);
  l.Break();
  l.Item("t3", 100, 10);  // below the float: the container closes
  l.Item("t4", 70, 10);   // and the rest uses the full width
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_EQ(l.Dump(),
            "0 k34 0,0 178x222 f20 p-1\n"
            "  1 k33 0,0 50x20 div f20 p0\n"
            "    2 k0 0,0 50x20 f f00 p1\n"
            "  3 k35 50,0 126x20 f20 p0\n"
            "    4 k0 50,0 100x10 t1 f00 p3\n"
            "    5 k0 50,10 100x10 t2 f00 p3\n"
            "  6 k0 0,20 100x10 t3 f00 p0\n"
            "  7 k0 100,20 70x10 t4 f00 p0\n");
}

TEST(FloatsPlace, LongWordMovesBelow) {
  Layout l;
  Float(l, "float:right;width:60px", 60, 30);
  ASSERT_EQ(StartElement(l), 0);
  l.Item("short", 40, 10);
  l.Item("long", 140, 10);  // wider than the room beside the float
  l.Item("after", 20, 10);
  ASSERT_EQ(l.Finish(), 0);
  const std::string d = l.Dump();
  EXPECT_NE(d.find("k0 0,30 140x10 long"), std::string::npos) << d;
  EXPECT_NE(d.find("k0 140,30 20x10 after"), std::string::npos) << d;
}

TEST(FloatsPlace, EmptyFloatLeavesNoContainer) {
  Layout l;
  Float(l, "float:left;width:50px", 0, 0);
  ASSERT_EQ(StartElement(l), 0);
  l.Item("t", 10, 10);
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_EQ(l.Dump(), "0 k34 0,0 178x222 f20 p-1\n  1 k0 0,0 10x10 t f00 p0\n");
  EXPECT_EQ(deFloats(&l.li)->head, nullptr);
}

TEST(FloatsPlace, LastFloatOfThePageIsPlaced) {
  Layout l;
  l.Item("t", 40, 10);
  Float(l, "float:right;width:60px", 60, 30);
  ASSERT_EQ(deFloatEndOfLayout(&l.ctx, &l.li), 0);
  EXPECT_EQ(deFloats(&l.li)->head, nullptr);
  EXPECT_EQ(deFloats(&l.li)->side, 2);
  ASSERT_NE(l.li.parentStack, nullptr);
  EXPECT_EQ(static_cast<DeLayoutItem*>(l.li.parentStack->box)->kind, kDeItemFloatBox);
  ASSERT_EQ(l.Finish(), 0);  // nothing follows: the empty container goes again
  EXPECT_EQ(l.Dump().find("k35"), std::string::npos) << l.Dump();
}

TEST(FloatsClear, BySide) {
  struct Row {
    const char* css;
    uint32_t clear;
    bool closes;
  } rows[] = {
      {"float:left;width:50px", 0x400, true},  {"float:left;width:50px", 0x800, false},
      {"float:right;width:50px", 0x800, true}, {"float:right;width:50px", 0x400, false},
      {"float:left;width:50px", 0xC00, true},
  };
  for (const Row& r : rows) {
    Layout l;
    Float(l, r.css, 50, 20);
    ASSERT_EQ(StartElement(l), 0);
    l.Item("t", 10, 10);
    ASSERT_EQ(deFloatClear(r.clear, &l.ctx, &l.li), 0);
    const auto* frame = static_cast<DeLayoutItem*>(l.li.parentStack->box);
    EXPECT_EQ(frame->kind == kDeItemFloatBox, !r.closes) << r.css << " " << r.clear;
  }
}

TEST(FloatsHostile, ManyNarrowFloatsInOneParagraph) {
  for (int32_t width : {1, 0}) {
    Layout l;
    for (int i = 0; i < 10000; ++i) {
      Float(l, width ? "float:left;width:1px" : "float:left", width, 1);
      ASSERT_EQ(StartElement(l), 0);
      int open = 0;
      for (DeParentStackEntry* e = l.li.parentStack; e; e = e->below)
        if (static_cast<DeLayoutItem*>(e->box)->kind == kDeItemFloatBox) ++open;
      ASSERT_LE(open, kDeMaxFloatContainers);
      l.Item("w", 3, 1);
    }
    ASSERT_EQ(l.Finish(), 0);
  }
}

}  // namespace

namespace {

TEST(FloatsBreakOut, NestedBlockContinuesBelowWithItsStyle) {
  Layout l;
  Float(l, "float:left;width:50px", 50, 20);
  ASSERT_EQ(StartElement(l), 0);
  XMLNode* div = l.Element("div");
  DeStyle* s = l.Style("display:block;background-color:red");
  DeLayoutItem* box = nullptr;
  ASSERT_EQ(l.Open(div, s, &box), 0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->parent->kind, kDeItemFloatBox);
  l.Item("beside", 100, 10);
  l.Break();
  l.Item("wide", 150, 10);  // too wide beside the float: the block goes on below it
  DeLayoutItem* cont = static_cast<DeLayoutItem*>(l.li.styleStack->box);
  ASSERT_NE(cont, box);
  EXPECT_EQ(cont->parent, l.root);
  EXPECT_EQ(cont->style->head.backgroundColour, box->style->head.backgroundColour);
  ASSERT_EQ(l.Close(div, s, cont), 0);
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_EQ(l.Dump(),
            "0 k34 0,0 178x222 f20 p-1\n"
            "  1 k33 0,0 50x20 div f20 p0\n"
            "    2 k0 0,0 50x20 f f00 p1\n"
            "  3 k35 50,0 126x20 f00 p0\n"
            "    4 k33 50,0 126x10 div f20 p3\n"
            "      5 k0 50,0 100x10 beside f00 p4\n"
            "  6 k33 0,20 176x10 f20 p0\n"
            "    7 k0 0,20 150x10 wide f00 p6\n");
}

TEST(FloatsPlace, RtlContainerAlignsRight) {
  Layout l;
  DeStyle* rtl = l.Style("direction:rtl");
  deStyleStackPush(0, nullptr, rtl, &l.ctx);
  Float(l, "float:left;width:50px", 50, 20);
  ASSERT_EQ(StartElement(l), 0);
  const auto* c = static_cast<DeLayoutItem*>(l.li.parentStack->box);
  ASSERT_EQ(c->kind, kDeItemFloatBox);
  EXPECT_EQ(deItemAlign(c), kDeAlignRight);
}

}  // namespace

namespace {

TEST(FloatsPlace, FloatInAListItem) {
  Layout l;
  XMLNode* ul = l.Element("ul");
  DeStyle* ulStyle = l.Style("display:block;list-style-type:decimal");
  deStyleStackPush(0, nullptr, ulStyle, &l.ctx);
  ASSERT_EQ(deStartList(ul, &l.ctx), 0);
  XMLNode* li = l.Element("li");
  li->parent = ul;
  DeStyle* liStyle = l.Style("display:list-item");
  ASSERT_EQ(l.Open(li, liStyle), 0);
  XMLNode* fe = l.Element("div");
  fe->parent = li;
  DeStyle* fs = l.Style("display:block;float:left;width:30px");
  ASSERT_EQ(deFloatAdd(l.ctx.memory, fe, fs, &l.li), 0);
  deFloats(&l.li)->state = 1;
  DeLayoutItem* box = nullptr;
  ASSERT_EQ(l.Open(fe, fs, &box), 0);
  l.Item("pic", 30, 20);
  ASSERT_EQ(l.Close(fe, fs, box), 0);
  XMLNode* text = l.Element("span");
  text->parent = li;
  ASSERT_EQ(deFloatOnElementStart(text, &l.ctx, &l.li), 0);
  l.Item("words", 60, 10);
  ASSERT_EQ(l.Close(li, liStyle, nullptr), 0);
  ASSERT_EQ(deFloatCloseTo(l.root, &l.ctx, &l.li), 0);
  deEndList(&l.ctx, &l.li);
  zdi_CUtilsMemFree(l.ctx.memory, deStyleStackPop(&l.li));
  ASSERT_EQ(l.Finish(), 0);
  const std::string d = l.Dump();
  EXPECT_NE(d.find("1."), std::string::npos) << d;  // the marker came first
  EXPECT_NE(d.find("k35"), std::string::npos) << d;
  EXPECT_EQ(l.li.offsetStack, nullptr);
}

}  // namespace

namespace {

// The line indents of elements still open when a float container closes
// early go on below the float, and give way again when their elements end.
// (Beside the float the left margin loses the float's 50 pixels.)
TEST(FloatsIndents, CarriedBelowTheFloat) {
  struct Case {
    const char* name;
    bool box;  // the block has a box of its own, which breaks out of the container
    const char* expected;
  } cases[] = {
      {"BlockBrokenOut", true,
       "0 k34 0,0 178x222 f20 p-1\n"
       "  1 k33 0,0 50x20 div f20 p0\n"
       "    2 k0 0,0 50x20 f f00 p1\n"
       "  3 k35 50,0 126x20 f00 p0\n"
       "    4 k33 60,0 116x10 div f20 p3\n"
       "      5 k0 64,0 60x10 beside f00 p4\n"
       "  6 k33 10,20 166x10 f20 p0\n"
       "    7 k0 14,20 150x10 wide f00 p6\n"
       "  8 k0 0,30 20x10 after f00 p0\n"},
      {"ContainerClosedBelowTheFloat", false,
       "0 k34 0,0 178x222 f20 p-1\n"
       "  1 k33 0,0 50x20 div f20 p0\n"
       "    2 k0 0,0 50x20 f f00 p1\n"
       "  3 k35 50,0 126x20 f20 p0\n"
       "    4 k0 64,0 60x10 beside f00 p3\n"
       "    5 k0 64,10 60x10 next f00 p3\n"
       "  6 k0 14,20 150x10 wide f00 p0\n"
       "  7 k0 0,30 20x10 after f00 p0\n"},
  };
  for (const Case& c : cases) {
    Layout l;
    Float(l, "float:left;width:50px", 50, 20);
    ASSERT_EQ(StartElement(l), 0);
    XMLNode* div = l.Element("div");
    DeStyle* s = l.Style(std::string("display:block;margin-left:60px;padding-left:4px") +
                         (c.box ? ";background-color:red" : ""));
    DeLayoutItem* box = nullptr;
    ASSERT_EQ(l.Open(div, s, &box), 0);
    ASSERT_EQ(box != nullptr, c.box);
    l.Item("beside", 60, 10);
    l.Break();
    if (c.box) {
      l.Item("wide", 150, 10);  // too wide beside the float
    } else {
      l.Item("next", 60, 10);
      l.Break();
      l.Item("wide", 150, 10);  // below the float
    }
    ASSERT_EQ(l.Close(div, s, box), 0) << c.name;
    EXPECT_EQ(l.li.offsetStack, nullptr) << c.name;  // every indent given back
    EXPECT_EQ(l.li.areaLeft, 0) << c.name;
    l.Item("after", 20, 10);
    ASSERT_EQ(l.Finish(), 0);
    if (std::getenv("LE_PRINT")) std::printf("== %s\n%s", c.name, l.Dump().c_str());
    else EXPECT_EQ(l.Dump(), c.expected) << c.name;
  }
}

}  // namespace

namespace {

// Blocks nested deep inside a float container, with extreme margins and
// paddings, break out below the float: nothing overflows, every indent is
// given back by the time they have all closed.
TEST(FloatsIndents, DeepBreakOutWithExtremeEdges) {
  for (int32_t v : {INT32_MAX, INT32_MIN, 7}) {
    // Every item takes the line-ended flag in this set: the fit step looks
    // through all the nested boxes to the container.
    Layout l(176, 220, layouttest::ArrSet::kFitScreen);
    Float(l, "float:left;width:50px", 50, 20);
    ASSERT_EQ(StartElement(l), 0);
    struct Open {
      XMLNode* e;
      DeStyle* s;
    };
    std::vector<Open> open;
    for (int depth = 0; depth < 40; ++depth) {
      XMLNode* e = l.Element("div");
      DeStyle* s = l.Style(depth % 2 ? "display:block;background-color:red" : "display:block;border:1px solid red");
      ASSERT_EQ(deAllocStyleEdges(l.ctx.memory, &s->margins), 0);
      ASSERT_EQ(deAllocStyleEdges(l.ctx.memory, &s->paddings), 0);
      *s->margins = {v, v, 0, 0};
      *s->paddings = {v, v, 0, 0};
      ASSERT_EQ(l.Open(e, s), 0);
      open.push_back({e, s});
    }
    l.Item("beside", 10, 10);
    l.Item("wide", 1000, 10);
    for (const DeLayoutItem* b = static_cast<DeLayoutItem*>(l.li.parentStack->box); b; b = b->parent)
      ASSERT_NE(b->kind, kDeItemFloatBox) << v;  // the blocks went on below the float
    l.Item("more", 10, 10);
    while (!open.empty()) {
      ASSERT_EQ(l.Close(open.back().e, open.back().s, nullptr), 0) << v;
      open.pop_back();
    }
    EXPECT_EQ(l.li.offsetStack, nullptr) << v;
    ASSERT_EQ(l.Finish(), 0);
    EXPECT_FALSE(l.Dump().empty());
  }
}

}  // namespace
