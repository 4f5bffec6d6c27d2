// Find in page and link detection on a committed page, laid out by the real
// layout onto a 240-pixel view: the typed text with its options, the smart
// items in both directions, find next after the focus moved, and the
// matched text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_find.h"
#include "de_layout_item.h"
#include "de_navlist.h"
#include "de_page_harness.h"
#include "de_status.h"
#include "zdi_de.h"

namespace {

using detest::PageHarness;

constexpr const char* kXhtml = "application/xhtml+xml";

struct FindPage {
  PageHarness h;
  FindPage() {
    h.fetch("http://find.test/find.xhtml");
    h.respond(kXhtml, detest::readFixture("find/find.xhtml"), {});
    h.fireUntilIdle();
  }
  // Runs one request; the matched text (operation 8) goes to *matched.
  int32_t run(uint32_t op, uint32_t mode, const std::u16string& text, uint8_t matchCase = 0,
              uint8_t whole = 0, uint8_t backwards = 0) {
    std::u16string copy = text;
    DeFindRequest r{op, mode, copy.empty() ? nullptr : copy.data(), {matchCase, whole, backwards, 0}};
    return zdi_DEPageOperation(h.get(), kDePageOpFind, &r);
  }
  std::string matched() {
    DeFindRequest r{kDeFindGetText, 0, nullptr, {}};
    if (zdi_DEPageOperation(h.get(), kDePageOpFind, &r) != 0) return "<none>";
    return detest::narrow(r.text);
  }
  DeFindState* state() { return h->pageOps.findState; }
  int segments() {
    int n = 0;
    for (DeFindSegment* s = &state()->first; s != nullptr && s->start >= 0; s = s->next) ++n;
    return n;
  }
};

std::vector<DeLayoutItem*> textBoxes(DeLayoutItem* root) {
  std::vector<DeLayoutItem*> out;
  for (DeLayoutItem* b = root; b != nullptr;) {
    if ((b->kind == 0 || b->kind == 1) && b->value != nullptr) out.push_back(b);
    if (b->firstChild != nullptr) {
      b = b->firstChild;
      continue;
    }
    while (b != nullptr && b->next == nullptr) b = b->parent;
    if (b != nullptr) b = b->next;
  }
  return out;
}

std::u16string boxString(const DeLayoutItem* b) {
  return std::u16string(static_cast<const char16_t*>(b->value), reinterpret_cast<intptr_t>(b->extra));
}

DeLayoutItem* boxHolding(DeLayoutItem* root, const std::u16string& what) {
  for (DeLayoutItem* b : textBoxes(root)) {
    if (boxString(b).find(what) != std::u16string::npos) return b;
  }
  return nullptr;
}

TEST(DeFind, TypedTextAndSmartItemsFromTheTop) {
  FindPage p;
  ASSERT_NE(p.h->laidOutPage, nullptr);
  struct Case {
    uint32_t op;
    std::u16string text;
    uint8_t matchCase, whole;
    int32_t result;
    std::string matched;
  } cases[] = {
      // Only A-Z fold: "É" never matches "é".
      {kDeFindText, u"gamma", 0, 0, 0, "Gamma"},
      {kDeFindText, u"GAMMA", 1, 0, kDeFindNothing, "<none>"},
      {kDeFindText, u"Gamma", 1, 0, 0, "Gamma"},
      {kDeFindText, u"caf\u00c9", 0, 0, 0, "CAF?"},
      {kDeFindText, u"caf\u00e9", 0, 0, kDeFindNothing, "<none>"},
      {kDeFindText, u"ray", 0, 1, kDeFindNothing, "<none>"},
      {kDeFindText, u"rays", 0, 1, 0, "rays"},
      {kDeFindText, u"ray", 0, 0, 0, "ray"},
      // Smart items: the number first met, phone numbers of 5 or more (1234
      // passed over), decimals not next to a "-" after a digit.
      {kDeFindNumber, u"", 0, 0, 0, "10"},
      {kDeFindPhone, u"", 0, 0, 0, "55512"},
      {kDeFindDecimal, u"", 0, 0, 0, "3.75"},
      {kDeFindEmail, u"", 0, 0, 0, "info@example.org"},
      {kDeFindUrl, u"", 0, 0, 0, "http://kivo.test/a/b"},
  };
  for (const Case& c : cases) {
    // A fresh start for each: no earlier match, no focus.
    p.run(kDeFindClear, 0, u"");
    p.state()->box = nullptr;
    const std::string label = detest::narrow(c.text.c_str()) + " op " + std::to_string(c.op);
    EXPECT_EQ(p.run(c.op, kDeFindFirst, c.text, c.matchCase, c.whole), c.result) << label;
    EXPECT_EQ(p.matched(), c.matched) << label;
  }
}

TEST(DeFind, FindNextGoesOnAndFollowsTheFocus) {
  FindPage p;
  DeLayoutItem* root = p.h->laidOutPage;
  ASSERT_NE(root, nullptr);
  // Numbers one after the other, then from the focused box once it moved.
  ASSERT_EQ(p.run(kDeFindNumber, 0, u""), 0);
  EXPECT_EQ(p.matched(), "10");
  ASSERT_EQ(p.run(kDeFindNumber, 0, u""), 0);
  EXPECT_EQ(p.matched(), "2");
  p.h->focusedBox = boxHolding(root, u"Call");
  ASSERT_NE(p.h->focusedBox, nullptr);
  ASSERT_EQ(p.run(kDeFindNumber, 0, u""), 0);
  EXPECT_EQ(p.matched(), "1234");
  ASSERT_EQ(p.run(kDeFindNumber, 0, u""), 0);
  EXPECT_EQ(p.matched(), "55512");
  // Backwards from there: the number before it.
  ASSERT_EQ(p.run(kDeFindNumber, 0, u"", 0, 0, 1), 0);
  EXPECT_EQ(p.matched(), "1234");
  // URLs: "://" first, then a box that only has "www.".
  ASSERT_EQ(p.run(kDeFindUrl, 0, u""), 0);
  EXPECT_EQ(p.matched(), "http://kivo.test/a/b");
  ASSERT_EQ(p.run(kDeFindUrl, 0, u""), 0);
  EXPECT_EQ(p.matched(), "www.example.com");
  EXPECT_EQ(p.run(kDeFindUrl, 0, u""), kDeFindNothing);
  // Nothing matched now: operation 8 has no text to give.
  EXPECT_EQ(p.matched(), "<none>");
  DeFindRequest r{kDeFindGetText, 0, nullptr, {}};
  EXPECT_EQ(zdi_DEPageOperation(p.h.get(), kDePageOpFind, &r), kDeFindNothing);
  EXPECT_EQ(r.text, nullptr);
}

TEST(DeFind, WordsOverALineBreakAreOneMatchOfTwoSegments) {
  FindPage p;
  std::vector<DeLayoutItem*> boxes = textBoxes(p.h->laidOutPage);
  // The long paragraph wraps: take the last word of one line and the first
  // of the next.
  DeLayoutItem* line = nullptr;
  DeLayoutItem* nextLine = nullptr;
  for (size_t i = 0; i + 1 < boxes.size(); ++i) {
    if (boxes[i]->element == boxes[i + 1]->element && boxString(boxes[i]).find(u"one two") == 0) {
      line = boxes[i];
      nextLine = boxes[i + 1];
    }
  }
  ASSERT_NE(line, nullptr) << "the long paragraph does not wrap";
  std::u16string first = boxString(line);
  while (!first.empty() && first.back() == u' ') first.pop_back();
  first = first.substr(first.rfind(u' ') + 1);
  std::u16string second = boxString(nextLine);
  while (!second.empty() && second.front() == u' ') second.erase(0, 1);
  second = second.substr(0, second.find(u' '));
  ASSERT_EQ(p.run(kDeFindText, kDeFindFirst, first + u" " + second), 0);
  EXPECT_EQ(p.segments(), 2);
  EXPECT_EQ(p.state()->first.box, line);
  ASSERT_NE(p.state()->first.next, nullptr);
  EXPECT_EQ(p.state()->first.next->box, nextLine);
  EXPECT_EQ(p.state()->first.next->start, 0);
  const DeFindSegment& a = p.state()->first;
  const DeFindSegment& b = *a.next;
  EXPECT_EQ(p.matched(), detest::narrow((boxString(line).substr(a.start, a.length) +
                                         boxString(nextLine).substr(b.start, b.length)).c_str()));
  EXPECT_EQ(detest::narrow(boxString(nextLine).substr(b.start, b.length).c_str()), detest::narrow(second.c_str()));
}

TEST(DeFind, HighlightAllCollectsEveryMatchAndRefusesLongTexts) {
  FindPage p;
  ASSERT_EQ(p.run(kDeFindText, kDeFindAll, u"e"), 0);
  EXPECT_EQ(p.state()->highlightAll, 1);
  EXPECT_GT(p.segments(), 20);
  // The matched text is the first match only.
  EXPECT_EQ(p.matched(), "e");
  EXPECT_EQ(p.run(kDeFindRedraw, 0, u""), 0);
  // A search text of 128 characters or more is refused and changes nothing.
  EXPECT_EQ(p.run(kDeFindText, kDeFindFirst, std::u16string(128, u'a')), kDeBadArgument);
  EXPECT_EQ(p.state()->highlightAll, 1);
  EXPECT_EQ(p.run(kDeFindText, kDeFindFirst, std::u16string(127, u'a')), kDeFindNothing);
  EXPECT_EQ(p.run(kDeFindText, kDeFindFirst, u""), kDeBadArgument);
  EXPECT_EQ(p.run(kDeFindClear, 0, u""), 0);
  EXPECT_EQ(p.run(99, 0, u""), kDeFindNothing);
}

TEST(DeFindItems, CandidatesInOneText) {
  struct Case {
    uint32_t kind;
    std::u16string text;
    std::string found;  // empty: none
  } cases[] = {
      {kDeFindPhone, u"1234 and 12-34", "12-34"},
      {kDeFindPhone, u"tel +4420", "+4420"},
      {kDeFindPhone, u"x-1234", "-1234"},
      {kDeFindDecimal, u"5-3.2", ""},
      {kDeFindDecimal, u"a -3.2", "3.2"},
      {kDeFindDecimal, u"1.2.3 or .5", ".5"},
      {kDeFindDecimal, u"It costs 1,250.50.", "1,250.50"},
      {kDeFindEmail, u"a@b", ""},
      {kDeFindEmail, u"(me@x.org)", "me@x.org"},
      {kDeFindEmail, u"@x.org", ""},
      {kDeFindUrl, u"go to http://x", ""},
      {kDeFindUrl, u"\"http://x.y/z\" ok", "http://x.y/z"},
      {kDeFindUrl, u"at www.k.test.", "www.k.test"},
      {kDeFindNumber, u"abc", ""},
  };
  for (const Case& c : cases) {
    int32_t s = -1, e = -1;
    const auto* t = c.text.c_str();
    const int32_t n = static_cast<int32_t>(c.text.size());
    int32_t got = 0;
    switch (c.kind) {
      case kDeFindNumber: got = deFindNumber(t, n, 0, &s, &e); break;
      case kDeFindPhone: got = deFindPhone(t, n, 0, &s, &e); break;
      case kDeFindDecimal: got = deFindDecimal(t, n, 0, &s, &e); break;
      default: got = deFindAddress(c.kind, t, n, 0, &s, &e); break;
    }
    const std::string label = detest::narrow(t);
    if (c.found.empty()) {
      EXPECT_EQ(got, 0) << label;
    } else {
      ASSERT_EQ(got, 1) << label;
      EXPECT_EQ(detest::narrow(c.text.substr(s, e - s).c_str()), c.found) << label;
    }
  }
}

TEST(DeFindItems, KmpFoldsOnlyAsciiLetters) {
  int32_t table[kDeFindMaxTable + 1];
  const std::u16string pattern = u"aBaB";
  ASSERT_EQ(deKmpTable(pattern.c_str(), 4, table), 0);
  const std::u16string text = u"xxabAbabx";
  EXPECT_EQ(deKmpSearch(text.c_str(), 9, pattern.c_str(), 4, table, 0), 2);
  EXPECT_EQ(deKmpSearch(text.c_str(), 9, pattern.c_str(), 4, table, 1), -1);
  EXPECT_EQ(deKmpTable(pattern.c_str(), kDeFindMaxTable, table), kDeBadArgument);
}

}  // namespace
