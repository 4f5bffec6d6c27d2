// Random sequences of items, line ends and element boxes with hostile sizes:
// nothing may crash, overflow or leak, and the tree must stay well linked.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "de_float.h"
#include "le_doubles.h"
#include "le_fixture.h"

namespace {

using layouttest::ArrSet;
using layouttest::Layout;

// Every child list runs both ways and ends where its box says.
void CheckLinks(const DeLayoutItem* first, const DeLayoutItem* parent, int depth) {
  // Stops the walk if child links run in a circle. A circle among siblings is caught by the check
  // of previous, because the item met again has a different one.
  ASSERT_LT(depth, 300);
  const DeLayoutItem* prev = nullptr;
  for (const DeLayoutItem* i = first; i; i = i->next) {
    ASSERT_EQ(i->previous, prev);
    ASSERT_EQ(i->parent, parent);
    CheckLinks(i->firstChild, i, depth + 1);
    prev = i;
  }
  if (parent) {
    // For an empty list prev is still null, so lastChild has to be null too.
    ASSERT_EQ(parent->lastChild, prev);
  }
}

int32_t Pick(std::mt19937& rng) {
  // Zero and small sizes, values just around the view width of 176, negative ones and both ends of
  // the range.
  static const int32_t kValues[] = {0, 1, 5, 10, 40, 175, 176, 177, 400, 2048, -1, -40, INT32_MAX, INT32_MIN};
  return kValues[rng() % (sizeof kValues / sizeof kValues[0])];
}

const char* const kCss[] = {
    "display:block",
    "display:block;background-color:red",
    "border:3px solid red",
    "display:block;border:2px dotted blue;padding:4px",
    "margin:10px;padding:3px",
    "display:block;margin-top:15px;margin-bottom:-20px",
    "float:left;width:30px",
    "float:right",
    "display:table;width:50px",
    "display:block;height:60px;vertical-align:middle",
    "white-space:nowrap",
    "display:list-item",
    "display:inline;background-color:blue;width:20px",
    "display:block;float:left;width:40px",
    "display:block;float:right",
    "display:block;clear:both",
};

TEST(LeHostile, RandomSequences) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // The seed fixes the random numbers, so the seed named in a failure can be run again by
    // itself.
    std::mt19937 rng(seed);
    Layout l(176, 220, ArrSet(seed % 3));
    l.li.itemGapX = int32_t(rng() % 3);
    struct Open {
      XMLNode* element;
      DeStyle* style;
      DeLayoutItem* box;
    };
    std::vector<Open> open;
    for (int step = 0; step < 60; ++step) {
      // Half the steps add an item, one in ten ends the line, three in ten open a box and the rest
      // close one. With 20 boxes open, a step that would open one closes one instead.
      const uint32_t op = rng() % 10;
      if (op < 5) {
        l.Item("i", Pick(rng), Pick(rng));
      } else if (op == 5) {
        l.Break();
      } else if (op < 9 && open.size() < 20) {
        DeStyle* s = l.Style(kCss[rng() % (sizeof kCss / sizeof kCss[0])]);
        if (rng() % 4 == 0) {
          if (!s->margins) deAllocStyleEdges(l.ctx.memory, &s->margins);
          *s->margins = {Pick(rng), Pick(rng), Pick(rng), Pick(rng)};
        }
        if (rng() % 4 == 0) s->width = Pick(rng);
        XMLNode* e = l.Element(rng() % 5 ? "div" : "img");
        e->parent = open.empty() ? nullptr : open.back().element;
        // Floats hear of the element first; a floating style is added after that, and the box is
        // opened last.
        if (deFloatOnElementStart(e, &l.ctx, &l.li) != 0) break;
        if (s->layoutBits & kDeFloatMask) {
          deFloatAdd(l.ctx.memory, e, s, &l.li);
          deFloats(&l.li)->state = 1;
        }
        Open o{e, s, nullptr};
        // A box that failed to open is not put on the list, so it is not closed later.
        if (l.Open(e, s, &o.box) != 0) break;
        open.push_back(o);
      } else if (!open.empty()) {
        Open o = open.back();
        open.pop_back();
        if (l.Close(o.element, o.style, o.box) != 0) break;
      }
    }
    // Closes what is still open from the inside out, also after an early break, so that the layout
    // can be finished.
    while (!open.empty()) {
      Open o = open.back();
      open.pop_back();
      l.Close(o.element, o.style, o.box);
    }
    deFloatEndOfLayout(&l.ctx, &l.li);
    l.Finish();
    CheckLinks(l.li.firstItem, nullptr, 0);
    // A failed ASSERT in CheckLinks leaves just that call. This check is what stops the test and
    // names the seed.
    ASSERT_FALSE(HasFatalFailure()) << "seed " << seed;
  }
}

}  // namespace
