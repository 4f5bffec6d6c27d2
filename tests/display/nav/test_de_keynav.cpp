// Key navigation over laid-out fixture pages: a table of key sequences with
// the focused link and the scroll position after each key, in layout modes 0
// and 1, and the WML tasks of a deck (go with postfields and variables,
// multipart with get, the referer and cache-control headers, option 13).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "de_display.h"
#include "de_keynav.h"
#include "de_le.h"
#include "de_page_harness.h"
#include "de_pagelist.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdi_de.h"

using detest::PageHarness;

namespace {

void load(PageHarness& h, const std::string& url, const std::string& type, const std::string& fixture) {
  ASSERT_EQ(h.fetch(url), 0);
  h.respond(type, detest::readFixture(fixture), {});
  h.fireUntilIdle();
  ASSERT_NE(h->laidOutPage, nullptr);
}

std::string focused(PageHarness& h) {
  DeLayoutItem* box = h->focusedBox;
  if (box == nullptr) return "-";
  if (box->anchor == nullptr || box->anchor->element == nullptr) return "?";
  const char16_t* href = deGetAttributeValue(box->anchor->element, "href");
  return href != nullptr ? detest::narrow(href) : "anchor";
}

std::string state(PageHarness& h) { return focused(h) + "@" + std::to_string(h->scroll.y); }

}  // namespace

TEST(DeKeyNav, KeySequencesMoveFocusAndScroll) {
  struct Case {
    uint8_t layoutMode;
    std::vector<int32_t> keys;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      // The first Down takes the link on the first line of the view.
      {0, {kDeEventKeyDown}, {"/one@0"}},
      // Mode 0: left and right act as up and down.
      {0,
       {kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyRight, kDeEventKeyDown, kDeEventKeyUp,
        kDeEventKeyLeft},
       {"/one@0", "/two@0", "/three@0", "/four@0", "/five@0", "/three@0", "/two@0"}},
      // Up from the first link, with nothing focusable above, stays.
      {0, {kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyUp, kDeEventKeyUp}, {"/one@0", "/two@0", "/one@0", "/one@0"}},
      // Mode 1: down from the end of a row lands on the nearest link of the next.
      {1,
       {kDeEventKeyDown, kDeEventKeyRight, kDeEventKeyRight, kDeEventKeyDown, kDeEventKeyLeft, kDeEventKeyUp},
       {"/one@0", "/two@0", "/three@0", "/five@0", "/four@0", "/one@0"}},
      {0, {kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown,
           kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown,
           kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown, kDeEventKeyDown},
       // The two-line link is one stop; the last link keeps the focus while
       // the page scrolls on by steps.
       {"/one@0", "/two@0", "/three@0", "/four@0", "/five@0", "/long@0", "/last@0", "/last@10", "/last@20",
        "/last@30", "/last@40", "/last@50", "/last@60", "/last@70", "/last@80", "/last@90", "/last@100"}},
  };
  for (const Case& c : cases) {
    PageHarness h;
    load(h, "http://h/links", "application/xhtml+xml", "nav/links.xhtml");
    h->layoutMode = c.layoutMode;
    std::string trace;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(zdi_DESetEvent(h.get(), c.keys[i], nullptr), 0);
      trace += state(h) + " ";
    }
    std::string want;
    for (const auto& s : c.after) want += s + " ";
    EXPECT_EQ(trace, want) << "mode " << int(c.layoutMode);
  }
}


// The deck's anchors: the go with postfields, the multipart get, the referer.
struct Deck {
  PageHarness h;
  XMLNode* anchors[3] = {};
  Deck() {
    load(h, "http://h/deck.wml", "text/vnd.wap.wml", "nav/deck.wml");
    int found = 0;
    for (XMLNode* n = h->currentPage->document->root; n != nullptr && found < 3; n = n->next) {
      if (n->kind == kXmlNodeElement && std::string(n->name) == "anchor") anchors[found++] = n;
    }
    h.events().clear();
  }
};

TEST(DeKeyNav, WmlGoTasksBuildTheirRequests) {
  {
    // The setvar runs before the postfields and the href are substituted;
    // names and values go through the form encoder.
    Deck d;
    ASSERT_NE(d.anchors[0], nullptr);
    EXPECT_EQ(deRunElementTask(d.h.get(), d.anchors[0]), 0);
    auto requests = d.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://h/go?u=b%c3%a9a");
    EXPECT_EQ(requests[0].body, "n+a%26me=b%C3%A9a&x=1%3D2");
    // A setvar whose name breaks the rule is skipped.
    char16_t* value = nullptr;
    zdi_WMLVarGet(d.h->wmlVars, u"9user", kDeWmlVarReadBack, &value);
    EXPECT_EQ(value, nullptr);
    zdi_CUtilsMemFree(d.h->memory, value);
  }
  {
    Deck d;
    ASSERT_NE(d.anchors[1], nullptr);
    EXPECT_EQ(deRunElementTask(d.h.get(), d.anchors[1]), kDeMultipartGet);
    EXPECT_TRUE(d.h.of(0).empty());
  }
  {
    // Option 13: event 34 once; a non-zero answer stops the go, and the
    // next go goes without asking.
    Deck d;
    ASSERT_NE(d.anchors[2], nullptr);
    EXPECT_EQ(zdi_DESetOption(d.h.get(), 13, nullptr), 0);
    d.h.answer(34, -1);
    EXPECT_EQ(deRunElementTask(d.h.get(), d.anchors[2]), -1);
    EXPECT_EQ(d.h.of(34).size(), 1u);
    EXPECT_TRUE(d.h.of(0).empty());
    EXPECT_EQ(deRunElementTask(d.h.get(), d.anchors[2]), 0);
    EXPECT_EQ(d.h.of(34).size(), 1u);
    auto requests = d.h.of(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://h/r");
    EXPECT_NE(requests[0].headers.find("Referer: http://h/deck.wml\n"), std::string::npos) << requests[0].headers;
    EXPECT_NE(requests[0].headers.find("cache-control: no-cache\n"), std::string::npos) << requests[0].headers;
  }
}

TEST(DeKeyNav, CardEntryEventsRunInsteadOfTheCard) {
  // "enterforward" alone still runs on forward navigation, through the
  // variables of the deck.
  PageHarness h;
  ASSERT_EQ(h.fetch("http://h/entry.wml"), 0);
  ASSERT_EQ(zdi_WMLVarSet(h->wmlVars, u"v", u"a b", kDeWmlVarReplace), 0);
  h.respond("text/vnd.wap.wml", detest::readFixture("nav/entry.wml"), {});
  h.fireUntilIdle();
  std::vector<std::string> urls;
  for (const auto& e : h.of(0)) urls.push_back(e.url);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[1], "http://h/forward?v=a%20b");
  // While a refresh runs, an entry task is refused.
  h->taskRunning = 1;
  h->currentPage->actionElement = h->currentPage->document->root;
  EXPECT_EQ(deRunEntryTask(h.get()), kDeTaskRefused);
  h->taskRunning = 0;
  h->currentPage->actionElement = nullptr;
}

TEST(DeKeyNav, ReloadAsksAgainWithoutTheCache) {
  PageHarness h;
  load(h, "http://h/links", "application/xhtml+xml", "nav/links.xhtml");
  h.events().clear();
  EXPECT_EQ(zdi_DEReloadPage(h.get()), 0);
  auto requests = h.of(0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "http://h/links");
  EXPECT_EQ(requests[0].headers, "cache-control: no-cache\npragma: no-cache\n");
}

TEST(DeKeyNav, SelectVariablesGrowPastTheirFirstBuffer) {
  // 400 selected options: the index list runs well past 1024 characters.
  std::string page =
      "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
      "\"http://www.wapforum.org/DTD/wml_1.1.xml\"><wml><card><p><select name=\"s\" iname=\"i\" multiple=\"true\">";
  std::string indexes, values;
  for (int i = 0; i < 400; ++i) {
    page += "<option value=\"v" + std::to_string(i) + "\">o</option>";
    indexes += (i ? ";" : "") + std::to_string(i + 1);
    values += (i ? ";v" : "v") + std::to_string(i);
  }
  page += "</select></p></card></wml>";
  PageHarness h;
  ASSERT_EQ(h.fetch("http://h/s.wml"), 0);
  h.respond("text/vnd.wap.wml", page, {});
  h.fireUntilIdle();
  XMLNode* select = nullptr;
  for (XMLNode* n = h->currentPage->document->root; n != nullptr && select == nullptr; n = n->next) {
    if (n->kind == kXmlNodeElement && std::string(n->name) == "select") select = n;
  }
  ASSERT_NE(select, nullptr);
  DeSelectInfo info{};
  std::vector<DeOptionInfo> options(400);
  for (int i = 0; i < 400; ++i) options[i].optionNumber = static_cast<uint32_t>(i);
  info.optionCount = 400;
  info.options = options.data();
  DeLayoutItem box{};
  box.element = select;
  box.kind = kDeItemListBox;
  box.extra = &info;
  std::vector<int32_t> all;
  for (int i = 0; i < 400; ++i) all.push_back(i);
  all.push_back(-1);
  ASSERT_EQ(deSetSelectVariables(h.get(), &box, all.data(), 400), 0);
  for (const auto& [name, want] : {std::pair<const char16_t*, std::string>{u"i", indexes}, {u"s", values}}) {
    char16_t* value = nullptr;
    ASSERT_EQ(zdi_WMLVarGet(h->wmlVars, name, kDeWmlVarReadBack, &value), 0);
    EXPECT_EQ(detest::narrow(value), want);
    zdi_CUtilsMemFree(h->memory, value);
  }
}
