// Box steps one at a time: screen adaptation, margin collapsing, the float
// space, background image requests, hostile sizes and pool failures.
#include <gtest/gtest.h>

#include <climits>

#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::ArrSet;
using layouttest::Layout;

// A value is scaled by reference / base, but small ones are not shrunk away: what is below the
// minimum stays as it is, and what would fall below it is raised to it. Negative values mirror
// positive ones.
TEST(LeBoxAdapt, ScaleKeepsSmallValuesUpToTheMinimum) {
  struct Row {
    int32_t value, reference, base, minimum, expected;
  } rows[] = {
      {40, 176, 800, 5, 8},   {2, 176, 800, 5, 2},       {-40, 176, 800, 5, -8},
      {-2, 176, 800, 5, -2},  {4, 176, 800, 3, 3},       {0, 176, 800, 5, 0},
      {INT32_MAX, 800, 1, 5, INT32_MAX}, {INT32_MIN, 176, 800, 5, -int32_t((uint64_t(1) << 31) * 176 / 800)},
      {10, 176, 0, 5, 10},  // nothing to scale against
  };
  // 40 x 176 / 800 = 8.8 gives 8. 2 is under the minimum of 5 and stays 2; 4 with a minimum of 3
  // would become 0.88 and is held at 3. INT32_MAX x 800 does not fit and saturates.
  for (const Row& r : rows)
    EXPECT_EQ(deScaleBoxValue(r.value, r.reference, r.base, r.minimum), r.expected) << r.value;
}

TEST(LeBoxAdapt, MarginModes) {
  // In mode 1 the left margin becomes 40 x 176 / 800 = 8, and a 2 is too small to be scaled. The
  // third value goes from 600 to 220 and the bottom from 3 to 1, which fits a ratio of 220 / 600.
  struct Row {
    uint8_t mode;
    int32_t areaRight;
    // In the braces the left edge comes first and the bottom last.
    DeStyleEdges in, out;
  } rows[] = {
      {0, 176, {40, 2, 30, 30}, {40, 2, 30, 30}},
      {1, 176, {40, 2, 600, 3}, {8, 2, 220, 1}},  // view 176x220, reference width 0 in this mode
      {2, 176, {40, 2, 30, -8}, {5, 2, 5, -8}},
      {2, 45, {40, 2, 30, 1}, {0, 0, 5, 1}},      // the right limit less 10 is below the float room
      {3, 176, {40, 2, 30, 30}, {40, 2, 30, 30}}, // enough room left: untouched
      {3, 100, {40, 30, 30, 30}, {8, 6, 11, 11}},
      {4, 100, {40, 30, 30, 30}, {5, 5, 5, 5}},
  };
  // Modes 2 and 4 hold positive margins to 5; in mode 2 the -8 passes unchanged, and a narrow area
  // takes the side margins away. Mode 3 scales just when room is short: 40 becomes 8 and 30
  // becomes 6 at the sides, 11 above and below.
  for (const Row& r : rows) {
    Layout l(176, 220, ArrSet::kFitScreen);
    l.ctx.adaptive.margin = r.mode;
    l.li.areaRight = r.areaRight;
    DeStyleEdges e = r.in;
    deAdaptMargins(&l.ctx, &l.li, &e);
    EXPECT_EQ(e.left, r.out.left) << int(r.mode) << "/" << r.areaRight;
    EXPECT_EQ(e.right, r.out.right) << int(r.mode) << "/" << r.areaRight;
    EXPECT_EQ(e.top, r.out.top) << int(r.mode) << "/" << r.areaRight;
    EXPECT_EQ(e.bottom, r.out.bottom) << int(r.mode) << "/" << r.areaRight;
  }
}

TEST(LeBoxAdapt, MarginOneScalesAgainstTheNormalWidthInNormalMode) {
  Layout l(176, 220, ArrSet::kNormal);
  l.ctx.adaptive.margin = 1;
  DeStyleEdges e{40, 2, 0, 0};
  deAdaptMargins(&l.ctx, &l.li, &e);
  EXPECT_EQ(e.left, 40);  // 40 x 800 / 800
  l.li.widerThanView = 1;  // then the view width is the reference
  // Works on the result of the first call, which is sound because that call left the 40 as it was.
  deAdaptMargins(&l.ctx, &l.li, &e);
  EXPECT_EQ(e.left, 8);
}

TEST(LeBoxAdapt, PaddingModes) {
  Layout l(176, 220, ArrSet::kFitScreen);
  l.ctx.adaptive.padding = 2;
  DeStyleEdges p{9, 9, 9, 1};
  // Mode 2 holds padding to 5 and leaves the smaller bottom value of 1 alone.
  deAdaptPadding(&l.ctx, &l.li, &p);
  EXPECT_EQ(p.left, 5);
  EXPECT_EQ(p.bottom, 1);
  // With so narrow an area the padding is dropped on all four sides, those above and below
  // included.
  l.li.areaRight = 40;
  deAdaptPadding(&l.ctx, &l.li, &p);
  EXPECT_EQ(p.left + p.right + p.top + p.bottom, 0);

  DeStyleEdges w{50, 50, 50, 50};
  l.ctx.adaptive.padding = 1;
  deAdaptPaddingToWidth(&l.ctx, 100, 300, &w);  // fits: kept
  EXPECT_EQ(w.left, 50);
  // 100 + 50 + 50 = 200 went into 300 but does not go into 150, so now the padding is scaled.
  deAdaptPaddingToWidth(&l.ctx, 100, 150, &w);
  EXPECT_EQ(w.left, 11);  // 50 x 176 / 800
  l.ctx.adaptive.padding = 2;
  // Just 150 - 145 = 5 is left beside the content, and mode 2 then drops the padding instead of
  // holding it to 5.
  deAdaptPaddingToWidth(&l.ctx, 145, 150, &w);
  EXPECT_EQ(w.left, 0);
}

TEST(LeBoxAdapt, BoxWidthByGeneral) {
  struct Row {
    uint8_t general;
    int32_t available, width, height;
    int32_t outWidth, outHeight;
  } rows[] = {
      {0, 100, 200, 50, 100, 25},   // shrinks to the room, height in proportion
      {0, 0, 200, 500, 200, 220},   // no room known: only the height is held to the view
      {1, 100, 352, 100, 176, 50},  // held to the view width
      {2, 100, 352, 100, 352, 100},
  };
  // General 0 shrinks to the room: 200 becomes 100, and 50 x 100 / 200 = 25. General 1 goes by the
  // view and not by the room: 352 becomes 176 and 100 becomes 50. General 2 leaves both alone.
  // When just the height is held, the width stays.
  for (const Row& r : rows) {
    Layout l(176, 220);
    l.ctx.adaptive.general = r.general;
    DeLayoutStyle ls{};
    ls.width = r.width;
    ls.height = r.height;
    deFitBoxToView(r.available, &l.ctx, &ls, nullptr);
    EXPECT_EQ(ls.width, r.outWidth) << int(r.general);
    EXPECT_EQ(ls.height, r.outHeight) << int(r.general);
  }
}

TEST(LeBoxMargins, Collapsing) {
  struct Row {
    int32_t pending, inEffect, top;
    int32_t added, nowInEffect;
  } rows[] = {
      {10, 0, 15, 5, 15},   {15, 0, 10, 0, 15},  {0, 0, 15, 15, 15},   {10, 0, 0, 0, 0},
      {10, 20, 15, 0, 20},  // the larger of the two previous margins counts
      {10, 0, -4, -4, -14}, {0, 0, -4, -4, -4},
  };
  // A positive top margin adds what it exceeds the larger earlier margin by: 15 after 10 adds 5,
  // 10 after 15 adds nothing. A negative one is added in full, and the pending margin is taken off
  // what is in effect: -4 - 10 = -14. A top of 0 resets the margin in effect.
  for (const Row& r : rows) {
    RenderingInfo li{};
    // For the collapsing step boxWork3 carries the pending margin in and boxWork2 the one in
    // effect; boxWork1 brings out the distance to add.
    li.boxWork3 = r.pending;
    li.boxWork2 = r.inEffect;
    deCollapseMargins(&li, r.top);
    EXPECT_EQ(li.boxWork1, r.added) << r.pending << "," << r.inEffect << "," << r.top;
    EXPECT_EQ(li.boxWork2, r.nowInEffect) << r.pending << "," << r.inEffect << "," << r.top;
    // The pending margin is used up by the call, so it cannot be counted again for the next box.
    EXPECT_EQ(li.boxWork3, 0);
  }
}

TEST(LeBoxFloats, RefusedWithoutTheLeastRoom) {
  struct Row {
    int32_t room;  // the page's least room beside a float
    int32_t before;
    int32_t status;
  } rows[] = {
      {kDeFloatRoomTopPage, 140, kDeFloatNoRoom},  // 36 left
      {kDeFloatRoomTopPage, 136, 0},               // 40 left
      {kDeFloatRoomFramePage, 170, kDeFloatNoRoom},
      {kDeFloatRoomFramePage, 166, 0},
  };
  for (const Row& r : rows) {
    Layout l;
    l.li.minSpaceBesideFloat = r.room;
    // Moves the pen to r.before, so 176 - r.before is the room the float finds: 36 is refused and
    // 40 accepted on a top page, 6 refused and 10 accepted in a frame.
    l.Item("text", r.before, 10);
    DeLayoutItem* last = l.last();
    DeLayoutItem* f = nullptr;
    EXPECT_EQ(deCreateSubWindow(&l.ctx, l.Element("img"), l.Style("float:right"), kDeItemFloatBox, &f), r.status)
        << r.room << "/" << r.before;
    if (r.status != 0) {
      // The room has to be checked before an item is made or the pen is moved, since a refusal
      // must leave the line as it was.
      EXPECT_EQ(l.last(), last);  // nothing was made
      EXPECT_EQ(l.li.penX, r.before);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->x, r.before);
      // The float box starts out with the whole rest of the line as its width.
      EXPECT_EQ(int32_t(f->width), 176 - r.before);
      EXPECT_EQ(deUpdateSubWindow(0, &l.ctx, &l.li), 0);  // empty: removed, and that is no error
      EXPECT_EQ(l.last(), last);
      // The parent stack must be back at the root, or later items would go into a box that no
      // longer exists.
      EXPECT_EQ(l.li.parentStack->box, l.root);
    }
  }
}

TEST(LeBoxBackground, ImageRequestedAndCancelledWithItsBox) {
  Layout l;
  XMLNode* div = l.Element("div");
  DeStyle* s = l.Style("display:block;background-image:url(bg.png)");
  ASSERT_NE(s->backgroundRecord, nullptr);
  DeLayoutItem* box = nullptr;
  ASSERT_EQ(l.Open(div, s, &box), 0);
  ASSERT_NE(box, nullptr);
  // The request is made when the box is opened, before it is known whether the box will get any
  // content.
  EXPECT_EQ(ledouble::Get().calls, (std::vector<std::string>{"imageRequest:6"}));
  // Without the cancellation the request would outlive the box it was made for.
  ASSERT_EQ(l.Close(div, s, box), 0);  // no content: the box goes, and its request with it
  EXPECT_EQ(ledouble::Get().calls, (std::vector<std::string>{"imageRequest:6", "deleteRequest"}));
  EXPECT_EQ(l.li.firstItem->firstChild, nullptr);
}

TEST(LeBoxBackground, ImagesOffGiveContrastText) {
  Layout l;
  l.ctx.imageSuppression = 1;
  // The two colours the test double hands out; the expected contrast colour below is derived from
  // the same pair.
  ledouble::Get().textColour = 0x101010;
  ledouble::Get().bgColour = 0x202020;
  XMLNode* div = l.Element("div");
  DeStyle* s = l.Style("display:block;background-image:url(bg.png)");
  DeLayoutItem* box = nullptr;
  ASSERT_EQ(l.Open(div, s, &box), 0);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->flags & kDeItemContrastText);
  EXPECT_TRUE(ledouble::Get().calls.empty());
  // The flag sits on the box, but its effect shows on the text inside, so an item is needed to see
  // the colour.
  l.Item("t", 10, 10);
  EXPECT_EQ(l.last()->style->head.textColour, zdd_MMIGetContrastColour(0x202020, 0x101010));
  ASSERT_EQ(l.Close(div, s, box), 0);
}

TEST(LeBoxHostile, ExtremeSizesSaturate) {
  const int32_t values[] = {INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
  for (int32_t v : values) {
    for (ArrSet set : {ArrSet::kNormal, ArrSet::kFitScreen}) {
      Layout l(176, 220, set);
      XMLNode* div = l.Element("div");
      DeStyle* s = l.Style("display:block;border:1px solid red");
      // The style text names neither margins nor padding, so their edges are allocated before they
      // are written. The border does come from the text, which makes s->border exist.
      ASSERT_EQ(deAllocStyleEdges(l.ctx.memory, &s->margins), 0);
      ASSERT_EQ(deAllocStyleEdges(l.ctx.memory, &s->paddings), 0);
      *s->margins = {v, v, v, v};
      *s->paddings = {v, v, v, v};
      s->border->left.width = s->border->right.width = s->border->top.width = s->border->bottom.width = v;
      s->width = v;
      s->height = v;
      s->lineHeight = v;
      DeLayoutItem* box = nullptr;
      ASSERT_EQ(l.Open(div, s, &box), 0) << v;
      // The extremes go in as a width, as a height and as both at once, so that pen and line
      // height are each driven to the limit.
      l.Item("a", v, 10);
      l.Item("b", 10, v);
      l.Item("c", v, v);
      ASSERT_EQ(l.Close(div, s, box), 0) << v;
      EXPECT_EQ(l.Finish(), 0);
      EXPECT_FALSE(l.Dump().empty());
    }
  }
}

TEST(LeItems, FailedLayoutStyleGivesTheItemBack) {
  Layout l;
  l.Item("a", 10, 10);
  DeLayoutItem* last = l.last();
  const uint32_t total = l.ctx.itemTotal;
  CMemPool* pool = l.ctx.layoutStylePool;
  // Items come from another pool, so an item can be had but its layout style cannot. The half-made
  // item must then be unlinked and no longer counted.
  l.ctx.layoutStylePool = nullptr;  // no layout style can be had
  EXPECT_EQ(l.Item("b", 10, 10), kDeOutOfMemory);
  // Put back at once: the next item needs the pool, and so does the tidy end of the layout.
  l.ctx.layoutStylePool = pool;
  EXPECT_EQ(l.last(), last);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(l.ctx.itemTotal, total);
  EXPECT_EQ(l.Item("c", 10, 10), 0);
  EXPECT_EQ(last->next, l.last());
}

TEST(LeItems, InputMaskGoesToTheFirstItemOnly) {
  Layout l;
  DeStyle* s = l.Style("");
  s->inputFormat = static_cast<char16_t*>(zdi_CUtilsMemAlloc(l.ctx.memory, 3, sizeof(char16_t)));
  s->inputFormat[0] = u'N';
  deStyleStackPush(0, nullptr, s, &l.ctx);
  l.Item("first", 10, 10, s);
  l.Item("second", 10, 10, s);
  // The mask is handed over to the first item: the style no longer holds it afterwards, so the
  // second item finds none.
  EXPECT_NE(l.last()->previous->style->inputFormat, nullptr);
  EXPECT_EQ(l.last()->style->inputFormat, nullptr);
  EXPECT_EQ(s->inputFormat, nullptr);
}

TEST(LeItems, Predicates) {
  // Empty text counts as white space, while a no-break space does not.
  EXPECT_EQ(deIsWhitespaceText(u""), 1);
  EXPECT_EQ(deIsWhitespaceText(u" \t\r\n"), 1);
  EXPECT_EQ(deIsWhitespaceText(u" x "), 0);
  EXPECT_EQ(deIsWhitespaceText(u"\u00a0"), 0);
  EXPECT_EQ(deHasBorder(nullptr), 0);
  DeStyleBorder b{};
  EXPECT_EQ(deHasBorder(&b), 0);
  b.left.style = 1;
  EXPECT_EQ(deHasBorder(&b), 0);  // a style without a width
  b.bottom.width = 1;
  EXPECT_EQ(deHasBorder(&b), 1);  // some side styled, some side wide
  // A negative width is no width, though the left side still has its style.
  b.bottom.width = -3;
  EXPECT_EQ(deHasBorder(&b), 0);
}

TEST(LeItems, AlignmentInheritance) {
  uint32_t bits = 0xF0;
  // The alignment is written into the low bits, and the 0xF0 above them has to survive.
  deMapAlignAttribute(7, &bits);
  EXPECT_EQ(bits, 0xF2u);
  deMapAlignAttribute(3, &bits);
  EXPECT_EQ(bits, 0xF3u);

  Layout l;
  DeStyle* block = l.Style("display:block;text-align:center");
  DeStyle* span = l.Style("");
  // The span has no alignment of its own; the search goes down the stack to the block, whose
  // centring is taken over.
  DeStyleStackEntry below{0, nullptr, block, nullptr};
  DeStyleStackEntry top{0, nullptr, span, &below};
  DeLayoutStyle ls{};
  deInheritBlockAlign(&top, &ls);
  EXPECT_EQ(ls.layoutBits & kDeAlignMask, kDeAlignCentre);
  DeStyleStackEntry lone{0, nullptr, span, nullptr};
  ls.layoutBits = kDeDirectionRtl;
  deInheritBlockAlign(&lone, &ls);  // no block below: by direction
  EXPECT_EQ(ls.layoutBits & kDeAlignMask, kDeAlignRight);
  DeStyle* attr = l.Style("");
  attr->layoutBits = 9;
  // ls still holds the right alignment of the step before, so the new one must replace the old
  // bits and not merge with them.
  deAlignFromStyle(attr, &ls);
  EXPECT_EQ(ls.layoutBits & kDeAlignMask, kDeAlignLeft);
}

TEST(LeItems, HeapsAndPools) {
  DeContext ctx{};
  ASSERT_EQ(deInitializeHeap(&ctx), 0);
  ASSERT_NE(ctx.itemPool, nullptr);
  // A block must hold a whole structure; a larger structure with an unchanged block size would
  // write into its neighbour.
  EXPECT_GE(ctx.itemPool->blockSize, sizeof(DeLayoutItem));
  EXPECT_GE(ctx.layoutStylePool->blockSize, sizeof(DeLayoutStyle));
  EXPECT_GE(ctx.stylePool->blockSize, sizeof(DeStyle));
  deDeinitializeHeap(&ctx);
  DePageHeap heap{};
  ASSERT_EQ(deInitializePageHeap(&ctx, &heap), 0);
  EXPECT_NE(heap.layoutBuffer, nullptr);
  deDeinitializePageHeap(&heap);
}

}  // namespace

namespace {

TEST(LeBuiltinSheets, UnreadableSheetsParseEmpty) {
  Layout l;
  for (int32_t kind : {0, 4, 7, -1}) {
    CSSStyleSheet sheet{};
    // Starts as a pointer that must not be freed. If the call left it alone, the free below would
    // be given the address of the sheet.
    char* text = reinterpret_cast<char*>(&sheet);  // must be replaced
    EXPECT_EQ(deLoadBuiltinStyleSheet(kind, &l.ctx, &sheet, &text), 0) << kind;
    if (text) zdd_MemFree(text);
    zdi_CSSFreeStyleSheet(&sheet);
  }
}

}  // namespace
