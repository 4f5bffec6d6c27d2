// Text items of one look hold one layout style between them: a change made to one item's
// style stays with that item, every holder frees its hold, and a record freed is never
// handed out again as a shared one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_text.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::Layout;

void TextItems(DeLayoutItem* i, std::vector<DeLayoutItem*>& out) {
  for (; i; i = i->next) {
    if (i->kind == kDeItemText) out.push_back(i);
    TextItems(i->firstChild, out);
  }
}

TEST(SharedItemStyles, TextOfOneLookSharesAndAChangeStaysWithItsItem) {
  Layout l(40);
  DeStyle* plain = l.Style("font-size:12px");
  DeStyle* tall = l.Style("font-size:12px;line-height:40px");
  DeStyle* big = l.Style("font-size:20px");
  // Lines of one look, then a tall run on the last line, which middle-aligns the items
  // before it on that line only.
  ASSERT_EQ(l.Text(u"aaa bbb ccc", plain), 0);
  ASSERT_EQ(l.Text(u"x", tall), 0);
  ASSERT_EQ(l.Break(), 0);
  ASSERT_EQ(l.Text(u"big", big), 0);
  ASSERT_EQ(l.Finish(), 0);
  std::vector<DeLayoutItem*> items;
  TextItems(l.li.firstItem, items);
  ASSERT_EQ(items.size(), 5u) << l.Dump();
  DeLayoutItem* first = items[0];
  DeLayoutItem* onTallLine = items[2];  // "ccc", on the line of "x"
  ASSERT_NE(onTallLine->y, first->y) << l.Dump();
  EXPECT_EQ(items[1]->style, first->style) << "text of one look holds one record";
  EXPECT_NE(onTallLine->style, first->style) << "a changed item holds a copy of its own";
  EXPECT_EQ(deItemVAlign(onTallLine), kDeVAlignMiddle);
  EXPECT_NE(deItemVAlign(first), kDeVAlignMiddle) << "the change reached an item of another line";
  EXPECT_NE(items[4]->style, first->style) << "another look, another record";
  EXPECT_EQ(first->style->head.fontSize, items[1]->style->head.fontSize);
}

TEST(SharedItemStyles, HoldsAreCountedAndAFreedRecordLeavesTheKeptOnes) {
  Layout l;
  DeLayoutStyle look{};
  look.head.fontSize = 12;
  look.head.textColour = 0x123456;
  DeLayoutStyle* a = deShareItemStyle(&l.ctx, &look);
  DeLayoutStyle* b = deShareItemStyle(&l.ctx, &look);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->shares, 1u);
  // An item holding a shared record takes a copy before a change; the other keeps it.
  DeLayoutItem item{};
  item.style = b;
  DeLayoutStyle* own = deOwnItemStyle(&l.ctx, &item);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, a);
  EXPECT_EQ(item.style, own);
  EXPECT_EQ(a->shares, 0u);
  EXPECT_EQ(own->shares, 0u);
  EXPECT_EQ(deOwnItemStyle(&l.ctx, &item), own) << "a record of its own is not copied again";
  deFreeLayoutStyle(&l.ctx, own);
  // The last hold frees the record: the next of that look is a new record, held once.
  deFreeLayoutStyle(&l.ctx, a);
  DeLayoutStyle* again = deShareItemStyle(&l.ctx, &look);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->shares, 0u);
  EXPECT_EQ(again->head.textColour, 0x123456u);
  deFreeLayoutStyle(&l.ctx, again);
}

TEST(SharedItemStyles, ARecordOwningAnInputMaskIsNeverShared) {
  Layout l;
  DeLayoutStyle look{};
  look.head.fontSize = 12;
  auto mask = [&] {
    auto* m = static_cast<char16_t*>(zdi_CUtilsMemAlloc(l.ctx.memory, 3, sizeof(char16_t)));
    m[0] = u'N';
    m[1] = u'N';
    return m;
  };
  look.inputFormat = mask();
  DeLayoutStyle* a = deShareItemStyle(&l.ctx, &look);
  look.inputFormat = mask();
  DeLayoutStyle* b = deShareItemStyle(&l.ctx, &look);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->shares, 0u);
  // Each frees its own mask: no mask is freed twice.
  deFreeLayoutStyle(&l.ctx, a);
  deFreeLayoutStyle(&l.ctx, b);
}

}  // namespace
