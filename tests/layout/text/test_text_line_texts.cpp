// The text of a line is kept once per page: a later line of the same text takes the
// kept one; a line that only begins or ends alike gets a text of its own.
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

std::u16string TextOf(const DeLayoutItem* i) {
  return std::u16string(static_cast<const char16_t*>(i->value), size_t(reinterpret_cast<intptr_t>(i->extra)));
}

TEST(LineTexts, ALineOfTheSameTextTakesTheKeptOne) {
  Layout l(176);
  const std::u16string lines[] = {u"ab", u"abc", u"ab", u"a", u"xab", u"abc"};
  for (const std::u16string& t : lines) {
    ASSERT_EQ(l.Text(t), 0);
    ASSERT_EQ(l.Break(), 0);
  }
  ASSERT_EQ(l.Finish(), 0);
  std::vector<DeLayoutItem*> items;
  TextItems(l.li.firstItem, items);
  ASSERT_EQ(items.size(), std::size(lines)) << l.Dump();
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(TextOf(items[i]), lines[i]) << i;
    for (size_t j = 0; j < i; ++j)
      EXPECT_EQ(items[i]->value == items[j]->value, lines[i] == lines[j]) << "lines " << j << " and " << i;
  }
}

TEST(LineTexts, ALineHoldingAZeroUnitIsNeverKept) {
  Layout l;
  auto* line = static_cast<char16_t*>(zdi_CUtilsArenaAlloc(l.li.layoutBuffer, 4, sizeof(char16_t)));
  ASSERT_NE(line, nullptr);
  line[0] = u'a';
  line[1] = 0;
  line[2] = u'b';
  deKeepLineText(&l.li, line, 3);
  const char16_t same[] = {u'a', 0, u'b', 0};
  EXPECT_EQ(deFindLineText(&l.li, same, 3), nullptr);
  // "a" alone is not the kept three-unit line either.
  EXPECT_EQ(deFindLineText(&l.li, u"a", 1), nullptr);
}

}  // namespace
