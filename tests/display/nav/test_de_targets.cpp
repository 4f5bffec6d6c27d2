// The pending scroll target: a fragment within the page moves the view to
// its anchor and stays the target (a focusable anchor takes the focus after
// the next layout, one that cannot stays pending), and a reload brings the
// page back at the position it was left, also when the page arrives slowly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_display.h"
#include "de_focus.h"
#include "de_keynav.h"
#include "de_page_harness.h"
#include "de_pagelist.h"
#include "de_utils.h"
#include "zdi_de.h"

using detest::PageHarness;

namespace {

constexpr const char* kJump = "http://h/jump";

void load(PageHarness& h, const std::string& url, const std::string& fixture, const std::vector<uint32_t>& pieces = {}) {
  ASSERT_EQ(h.fetch(url), 0);
  h.respond("application/xhtml+xml", detest::readFixture(fixture), pieces);
  h.fireUntilIdle();
  ASSERT_NE(h->laidOutPage, nullptr);
}

std::string focusedHref(PageHarness& h) {
  DeLayoutItem* box = h->focusedBox;
  if (box == nullptr || box->anchor == nullptr || box->anchor->element == nullptr) return "-";
  const char16_t* href = deGetAttributeValue(box->anchor->element, "href");
  return href != nullptr ? detest::narrow(href) : "?";
}

int32_t lowestScroll(PageHarness& h) { return h->documentSize.y - deViewExtentY(h.get()); }

}  // namespace

TEST(DeTargets, AFragmentOfThePageMovesTheViewToItsAnchor) {
  struct Case {
    const char* fragment;
    bool found;
    bool focusable;
  } cases[] = {{"x", true, true}, {"plain", true, false}, {"nowhere", false, false}};
  for (const Case& c : cases) {
    PageHarness h;
    load(h, kJump, "nav/jump.xhtml");
    ASSERT_GT(lowestScroll(h), 0) << "the page is longer than the view";
    ASSERT_EQ(h->scroll.y, 0);
    h.events().clear();
    h.fetch(std::string(kJump) + "#" + c.fragment);
    EXPECT_TRUE(h.of(0).empty()) << c.fragment << ": a jump within the page asks for nothing";
    DeNamedAnchor* anchor = nullptr;
    std::u16string name = detest::wide(c.fragment);
    deGetInterpageInfo(h.get(), name.c_str(), &anchor);
    if (!c.found) {
      EXPECT_EQ(anchor, nullptr);
      EXPECT_EQ(h->scroll.y, 0) << c.fragment << ": the view stays";
      EXPECT_EQ(h->targetElement, nullptr) << c.fragment;
      continue;
    }
    ASSERT_NE(anchor, nullptr) << c.fragment;
    ASSERT_GT(anchor->y, h->view.height) << c.fragment << ": the anchor lies below the first screen";
    EXPECT_EQ(h->scroll.y, std::min(anchor->y, lowestScroll(h))) << c.fragment;
    EXPECT_EQ(h->targetElement, anchor->element) << c.fragment << ": the anchor is the pending target";

    // The next layout: a focusable anchor takes the focus and the target is
    // done; one that cannot take it stays pending.
    const int32_t at = h->scroll.y;
    XMLNode* element = anchor->element;  // the anchor records are made again by the layout
    h->inEvent = 0;
    ASSERT_EQ(zdi_DERedrawPage(h.get()), 0) << c.fragment;
    h.fireUntilIdle();
    if (c.focusable) {
      EXPECT_EQ(h->targetElement, nullptr) << c.fragment;
      EXPECT_EQ(focusedHref(h), "/x");
      EXPECT_EQ(deIsFocusVisible(h.get()), 1);
      EXPECT_EQ(h->scroll.y, at) << "the anchor was in view already";
    } else {
      EXPECT_EQ(h->targetElement, element) << c.fragment;
    }
  }
}

TEST(DeTargets, AReloadComesBackWhereThePageWasLeft) {
  struct Case {
    const char* name;
    const char* again;               // the body the reload gets
    std::vector<uint32_t> pieces;    // how it arrives
    bool reached;
  } cases[] = {
      {"same page at once", "nav/jump.xhtml", {}, true},
      {"same page slowly", "nav/jump.xhtml", {300, 300, 300, 300}, true},
      {"page grown short", "focus/short.xhtml", {}, false},
  };
  for (const Case& c : cases) {
    PageHarness h;
    load(h, kJump, "nav/jump.xhtml");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(zdi_DESetEvent(h.get(), kDeEventPageDown, nullptr), 0);
    const int32_t left = h->scroll.y;
    ASSERT_GT(left, 0);
    h.events().clear();
    ASSERT_EQ(zdi_DEReloadPage(h.get()), 0) << c.name;
    ASSERT_EQ(h.of(0).size(), 1u) << c.name;
    h.respond("application/xhtml+xml", detest::readFixture(c.again), c.pieces);
    h.fireUntilIdle();
    ASSERT_NE(h->laidOutPage, nullptr) << c.name;
    if (c.reached) {
      EXPECT_EQ(h->scroll.y, left) << c.name;
      EXPECT_EQ(h->scrollTarget.y, 0) << c.name << ": reached, so done";
    } else {
      EXPECT_EQ(h->scroll.y, 0) << c.name << ": the page fits the view";
      EXPECT_EQ(h->scrollTarget.y, left) << c.name << ": not reached, still pending";
    }
    // A new page that follows starts at its top, whatever the reload kept.
    h.events().clear();
    load(h, "http://h/other", "nav/jump.xhtml");
    EXPECT_EQ(h->scroll.y, 0) << c.name;
    EXPECT_EQ(h->scrollTarget.y, 0) << c.name;
  }
}
