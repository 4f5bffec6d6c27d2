// Text runs a hostile page can make: huge spacings, one enormous word, texts
// cut at every unit, lines too narrow for one character, stray line ends.
#include <gtest/gtest.h>

#include <string>

#include "de_text.h"
#include "le_doubles.h"
#include "le_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define KIVO_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#else
#define KIVO_HEAP_BYTES() size_t(0)
#endif

namespace {

using layouttest::Layout;

size_t Units(const Layout& l) {
  size_t n = 0;
  for (const DeLayoutItem* i = l.root->firstChild; i; i = i->next) n += size_t(reinterpret_cast<intptr_t>(i->extra));
  return n;
}

// letter-spacing is clamped to the length limit and inserts at most 64
// spaces per gap: 10 KB of text grows by 65 times at most.
TEST(TextHostile, HugeLetterSpacingIsBounded) {
  Layout l;
  std::u16string text;
  while (text.size() < 10 * 1024) text += u"ab cd ";
  const size_t before = KIVO_HEAP_BYTES();
  ASSERT_EQ(l.Text(text, l.Style("letter-spacing:1000000px")), 0);
  const size_t after = KIVO_HEAP_BYTES();
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_LE(Units(l), text.size() * (kDeMaxSpacesPerGap + 1));
  EXPECT_GT(Units(l), text.size() * 8);
  EXPECT_LT(after - before, size_t(16) << 20);
  EXPECT_EQ(l.li.pendingText, nullptr);
}

TEST(TextHostile, OneMegabyteWord) {
  Layout l;
  const std::u16string word(1 << 20, u'a');
  const size_t before = KIVO_HEAP_BYTES();
  ASSERT_EQ(l.Text(word), 0);
  const size_t after = KIVO_HEAP_BYTES();
  ASSERT_EQ(l.Finish(), 0);
  EXPECT_EQ(Units(l), word.size());  // every unit laid out once
  EXPECT_LT(after - before, size_t(48) << 20);
  for (const DeLayoutItem* i = l.root->firstChild; i; i = i->next)
    ASSERT_LE(int32_t(i->width), 176);
}

// Every prefix of a text full of break characters lays out every unit it
// keeps, and never more than one line per unit.
TEST(TextHostile, CutAtEveryUnit) {
  const std::u16string text = u"ab\u00AD\u00ADc\u00A0 \r\n\r\tx  y\u00ADz\n\n\u00A0\u00A0 end\r";
  for (const char* css : {"", "white-space:pre", "white-space:nowrap", "display:block;text-align:justify",
                          "word-spacing:7px;letter-spacing:3px", "text-transform:capitalize"}) {
    for (int wrap : {0, 1, 2}) {
      for (int32_t width : {1, 7, 20}) {
        for (size_t n = 0; n <= text.size(); ++n) {
          Layout l(width);
          l.ctx.adaptive.wrapText = uint8_t(wrap);
          const int32_t st = l.Text(text.substr(0, n), l.Style(css));
          ASSERT_EQ(st, 0) << css << " wrap " << wrap << " width " << width << " n " << n;
          ASSERT_EQ(l.Finish(), 0);
          int lines = 0;
          for (const DeLayoutItem* i = l.root->firstChild; i; i = i->next) ++lines;
          EXPECT_LE(size_t(lines), n + 1) << css;
          EXPECT_EQ(l.li.pendingText, nullptr);
        }
      }
    }
  }
}

// A space of no width (a tiny font) makes no spacing and no justification.
TEST(TextHostile, SpacesOfNoWidth) {
  Layout l(40);
  DeStyle* style = l.Style("font-size:1px;word-spacing:30px;display:block;text-align:justify");
  DeLayoutStyle ls;
  deMakeLayoutStyle(&l.ctx, style, &ls);
  int32_t spaces = -1;
  ASSERT_EQ(deSpacesForWidth(&l.ctx, &ls, 30, &spaces), 0);
  char16_t sp[] = u" ";
  zdd_MMITextExtent e{};
  deMeasureText(&l.ctx, &ls, sp, 1, 0, &e);
  if (e.width == 0) {
    EXPECT_EQ(spaces, 0);
  }
  std::u16string many;
  for (int i = 0; i < 2000; ++i) many += u"w ";
  ASSERT_EQ(l.Text(many, style), 0);
  ASSERT_EQ(l.Finish(), 0);
}

// A marquee style makes the whole text one marquee item, one line wide.
TEST(TextHostile, MarqueeStyleTakesTheText) {
  Layout l(100);
  std::u16string text(300, u'm');
  ASSERT_EQ(l.Text(text, l.Style("display:-wap-marquee")), 0);
  ASSERT_EQ(l.Text(u"short", l.Style("display:-wap-marquee")), 0);
  ASSERT_EQ(l.Finish(), 0);
  const DeLayoutItem* m = l.root->firstChild;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->kind, kDeItemMarquee);
  EXPECT_EQ(int32_t(m->width), 100);
  EXPECT_EQ(reinterpret_cast<intptr_t>(m->extra), 300);
  ASSERT_NE(m->next, nullptr);
  EXPECT_EQ(m->next->kind, kDeItemMarquee);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(m->next->value)), u"short");
  EXPECT_GT(m->next->y, m->y);  // a marquee ends its line
}

}  // namespace

namespace {

// A character beyond the first plane stays one character: letter spacing
// goes after both its units, and a line too narrow for it holds both.
TEST(TextHostile, SurrogatePairsStayWhole) {
  Layout l(1);
  const std::u16string text = u"a\U0001F600b";
  ASSERT_EQ(l.Text(text, l.Style("letter-spacing:3px")), 0);
  ASSERT_EQ(l.Finish(), 0);
  std::u16string all;
  for (const DeLayoutItem* i = l.root->firstChild; i; i = i->next) {
    const auto* t = static_cast<const char16_t*>(i->value);
    const std::u16string piece(t, t + reinterpret_cast<intptr_t>(i->extra));
    ASSERT_FALSE(!piece.empty() && piece.back() >= 0xD800 && piece.back() < 0xDC00) << "a pair was split";
    all += piece;
  }
  EXPECT_NE(all.find(u"\U0001F600"), std::u16string::npos);
}

}  // namespace
