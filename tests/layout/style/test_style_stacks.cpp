// The offset, parent and style stacks, style copies and the layout style.
#include <gtest/gtest.h>

#include "cutils_str.h"
#include "de_style.h"
#include "style_harness.h"

namespace {

TEST(StyleStacks, OffsetAndParentStacksRestoreTheArea) {
  styletest::Page page;
  RenderingInfo& ri = page.ri;
  ri.areaLeft = 10;
  ri.areaRight = 200;
  ri.maxLineRight = 150;
  ri.currentLineHeight = 12;
  ri.blockValue = 7;
  // Each inset is taken from the area as it stands at the push, so they add up: 10 + 5 + 1 puts
  // the left edge at 16, and 200 - 20 - 1 puts the right edge at 179.
  ASSERT_EQ(deOffsetStackAdd(nullptr, 5, 20, &ri), 0);
  ASSERT_EQ(deOffsetStackAdd(nullptr, 1, 1, &ri), 0);
  EXPECT_EQ(ri.areaLeft, 16);
  EXPECT_EQ(ri.areaRight, 179);
  deOffsetStackRemove(nullptr, &ri);
  deOffsetStackRemove(nullptr, &ri);
  deOffsetStackRemove(nullptr, &ri);  // empty: left alone
  EXPECT_EQ(ri.areaLeft, 10);
  EXPECT_EQ(ri.areaRight, 200);

  int box = 0;
  // Opening a frame saves the line state and clears it for the content inside, so the 150, 12 and
  // 7 set above must read as 0 until the matching pop.
  ASSERT_EQ(deParentStackPush(nullptr, &box, 33, nullptr, &ri), 0);
  EXPECT_EQ(ri.maxLineRight, 0);
  EXPECT_EQ(ri.currentLineHeight, 0);
  EXPECT_EQ(ri.blockValue, 0);
  // Moved while the frame is open, so that finding 10 again later shows the pop restores the area.
  ri.areaLeft = 50;
  DeStyle style{};
  ASSERT_EQ(deStyleStackPush(0, &box, &style, &page.ctx), 0);
  EXPECT_EQ(ri.parentStack->styleEntry, ri.styleStack);  // the box's element is recorded
  // The pop hands the entry to the caller, who frees it. The style it points to is a local and is
  // not freed with it.
  DeStyleStackEntry* e = deStyleStackPop(&ri);
  EXPECT_EQ(e->style, &style);
  EXPECT_EQ(ri.parentStack->styleEntry, nullptr);
  zdi_CUtilsMemFree(nullptr, e);
  deParentStackPop(nullptr, &ri);
  // The stack is already empty here, and the extra pop must not disturb the values just restored.
  deParentStackPop(nullptr, &ri);
  EXPECT_EQ(ri.areaLeft, 10);
  EXPECT_EQ(ri.maxLineRight, 150);
  EXPECT_EQ(ri.currentLineHeight, 12);
  EXPECT_EQ(ri.blockValue, 7);
  EXPECT_EQ(deStyleStackPop(&ri), nullptr);
}

// Each offset remembers the frame that was open when it was pushed, so an
// element closing can tell which frames were opened inside it.
TEST(StyleStacks, AnOffsetRecordsTheFrameOpenAtItsPush) {
  styletest::Page page;
  RenderingInfo& ri = page.ri;
  int outer = 0, inner = 0;
  ASSERT_EQ(deOffsetStackAdd(nullptr, 0, 0, &ri), 0);
  EXPECT_EQ(ri.offsetStack->box, nullptr);  // no frame yet
  ASSERT_EQ(deParentStackPush(nullptr, &outer, 33, nullptr, &ri), 0);
  ASSERT_EQ(deOffsetStackAdd(nullptr, 3, 0, &ri), 0);
  ASSERT_EQ(deParentStackPush(nullptr, &inner, 35, nullptr, &ri), 0);
  EXPECT_EQ(ri.offsetStack->box, &outer);  // a frame opened later leaves it
  ASSERT_EQ(deOffsetStackAdd(nullptr, 0, 0, &ri), 0);
  EXPECT_EQ(ri.offsetStack->box, &inner);
  deOffsetStackRemove(nullptr, &ri);
  deParentStackPop(nullptr, &ri);
  // Uncovers the offset pushed under outer, which still names that frame although inner was opened
  // and closed in the meantime.
  EXPECT_EQ(ri.offsetStack->box, &outer);
  deOffsetStackRemove(nullptr, &ri);
  deParentStackPop(nullptr, &ri);
  deOffsetStackRemove(nullptr, &ri);
  EXPECT_EQ(ri.offsetStack, nullptr);
}

TEST(StyleStacks, CopiesOwnTheirSubRecordsAndLayoutStylesRoundTrip) {
  styletest::Page page;
  DeStyle* s = nullptr;
  ASSERT_EQ(deNewStyle(&page.ctx, &s), 0);
  s->fontSize = 13;
  // An overflow bit and a display value of 1 share this word. Both are set so that the round trip
  // below can show that the overflow bit returns without the display value.
  s->layoutBits = kDeOverflowHidden | (1u << kDeDisplayShift);
  s->lineHeight = 20;
  s->width = 5;
  s->contentText = zdi_CUtilsStrDup(nullptr, "c");
  ASSERT_EQ(deAllocStyleBox(nullptr, s), 0);
  s->backgroundRecord->imageUrl = zdi_CUtilsWStrDup(nullptr, u"i.png");
  ASSERT_EQ(deAllocStyleBorder(nullptr, 1, 2, 3, s), 0);
  DeStyle* copy = nullptr;
  // The pointers compared below must differ because each style is freed on its own at the end; a
  // shared record would be freed twice.
  ASSERT_EQ(deCopyStyle(&page.ctx, s, &copy), 0);
  EXPECT_NE(copy->backgroundRecord, s->backgroundRecord);
  EXPECT_NE(copy->backgroundRecord->imageUrl, s->backgroundRecord->imageUrl);
  EXPECT_NE(copy->contentText, s->contentText);
  EXPECT_EQ(copy->border->top.style, 3);

  DeLayoutStyle ls{};
  deMakeLayoutStyle(&page.ctx, s, &ls);
  EXPECT_EQ(ls.head.fontSize, 13);
  EXPECT_EQ(ls.width, 5);
  EXPECT_EQ(ls.lineHeight, 0);         // line height and sub-records start empty
  EXPECT_EQ(ls.backgroundRecord, nullptr);
  ls.lineHeight = 20;
  // Lent, not copied: ls and back both point at the border that s owns, so neither is passed to
  // deFreeStyle.
  ls.border = s->border;
  DeStyle back{};
  deExpandLayoutStyle(&ls, &back);
  EXPECT_EQ(back.fontSize, 13);
  EXPECT_EQ(back.lineHeight, 20);
  EXPECT_EQ(back.border, s->border);
  EXPECT_EQ(back.layoutBits, kDeOverflowHidden);  // with sub-records, the overflow bits come back
  // Width does not make the trip back, although ls holds 5.
  EXPECT_EQ(back.width, 0);
  deFreeStyle(&page.ctx, copy);
  deFreeStyle(&page.ctx, s);
}

}  // namespace
