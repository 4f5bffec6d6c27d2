// The view over laid-out fixture pages through the page harness: the
// page-position events with the scroll position and scroll-bar report after
// each, a link over several lines focused as one, and the scroll to a
// pending target.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_draw.h"
#include "de_drm.h"
#include "de_focus.h"
#include "de_keynav.h"
#include "de_page_harness.h"
#include "de_pagelist.h"
#include "de_process.h"
#include "de_utils.h"
#include "zdi_de.h"

using detest::PageHarness;

namespace {

struct Seen {
  std::vector<DeScrollInfo> vertical;
  std::vector<DeScrollInfo> horizontal;
  int focusReports = 0;
};

void load(PageHarness& h, Seen& seen, const std::string& fixture) {
  h.hook = [&seen](int32_t event, void* data) {
    if (event == kDeAppEventVerticalScroll) seen.vertical.push_back(*static_cast<DeScrollInfo*>(data));
    if (event == kDeAppEventHorizontalScroll) seen.horizontal.push_back(*static_cast<DeScrollInfo*>(data));
    if (event == kDeAppEventFocus) ++seen.focusReports;
  };
  ASSERT_EQ(h.fetch("http://h/" + fixture), 0);
  h.respond("application/xhtml+xml", detest::readFixture(fixture), {});
  h.fireUntilIdle();
  ASSERT_NE(h->laidOutPage, nullptr);
}

std::string href(const DeLayoutItem* box) {
  if (box == nullptr) return "-";
  if (box->anchor == nullptr || box->anchor->element == nullptr) return "?";
  const char16_t* h = deGetAttributeValue(box->anchor->element, "href");
  return h != nullptr ? detest::narrow(h) : "anchor";
}

XMLNode* findById(XMLNode* node, const char* id) {
  for (; node != nullptr; node = node->next) {
    const char16_t* v = node->kind == kXmlNodeElement ? deGetAttributeValue(node, "id") : nullptr;
    if (v != nullptr && detest::narrow(v) == id) return node;
  }
  return nullptr;
}

}  // namespace

TEST(DeFocus, PagePositionEventsMoveTheView) {
  PageHarness h;
  Seen seen;
  load(h, seen, "focus/long.xhtml");
  h->layoutMode = 0;
  seen.horizontal.clear();
  const int32_t view = h->view.height;
  const int32_t span = h->documentSize.y - deViewExtentY(h.get());
  ASSERT_GT(span, 3 * view) << "the fixture must be several screens long";
  EXPECT_FLOAT_EQ(h->scrollRatioY, float(h->documentSize.y) / float(span));
  EXPECT_FLOAT_EQ(h->scrollRatioX, 0.0f);

  struct Step {
    int32_t event;
    int32_t y;
  };
  const int32_t down = view - 5;
  const Step steps[] = {
      {kDeEventPageUp, 0},              // nothing above
      {kDeEventPageDown, down},         // one line of the last screen stays
      {kDeEventPageDown, 2 * down},
      {kDeEventPageUp, down},
      {kDeEventPageTopLeft + 6, span},
      {kDeEventPageDown, span},         // at the bottom nothing moves
      {kDeEventPageTopLeft + 4, int32_t(uint32_t(span) >> 1)},
      {kDeEventPageTopLeft + 2, 0},        // the page is no wider than the view
  };
  for (const Step& s : steps) {
    seen.vertical.clear();
    EXPECT_EQ(zdi_DESetEvent(h.get(), s.event, nullptr), 0) << s.event;
    EXPECT_EQ(h->scroll.y, s.y) << "event " << s.event;
    EXPECT_EQ(h->scroll.x, 0);
    if (!seen.vertical.empty()) {
      const DeScrollInfo& r = seen.vertical.back();
      EXPECT_EQ(r.pageSize, uint32_t(h->documentSize.y));
      EXPECT_EQ(r.scrolled, s.y != 0 ? 1 : 0);
      EXPECT_EQ(r.more, s.y < span ? 1 : 0);
      EXPECT_LE(r.thumb, r.pageSize);
    }
    // After every move something visible has the focus, or nothing.
    if (h->focusedBox != nullptr) {
      EXPECT_EQ(deIsFocusVisible(h.get()), 1) << "event " << s.event;
    }
  }
  EXPECT_TRUE(seen.horizontal.empty()) << "layout mode 0 has no sideways report";

  // One pixel above the bottom, page down moves by the pixel left.
  ASSERT_EQ(deMoveDisplayTo(h.get(), 0, span - 1, 1, 1), 0);
  ASSERT_EQ(zdi_DESetEvent(h.get(), kDeEventPageDown, nullptr), 0);
  EXPECT_EQ(h->scroll.y, span);
  // Out of range moves are clamped.
  ASSERT_EQ(deMoveDisplayTo(h.get(), -40, -40, 1, 1), 0);
  EXPECT_EQ(h->scroll.y, 0);
  ASSERT_EQ(deMoveDisplayTo(h.get(), 1 << 30, 1 << 30, 1, 1), 0);
  EXPECT_EQ(h->scroll.y, span);
  EXPECT_EQ(h->scroll.x, 0);

  h->layoutMode = 1;
  seen.horizontal.clear();
  deSendScrollInfo(h.get());
  ASSERT_EQ(seen.horizontal.size(), 1u);
  EXPECT_EQ(seen.horizontal[0].more, 0);
}

TEST(DeFocus, APageThatFitsNeverMoves) {
  PageHarness h;
  Seen seen;
  load(h, seen, "focus/short.xhtml");
  EXPECT_FLOAT_EQ(h->scrollRatioY, 0.0f);
  EXPECT_FLOAT_EQ(h->scrollRatioX, 0.0f);
  for (int32_t e = kDeEventPageUp; e <= kDeEventPageBottomRight; ++e) {
    EXPECT_EQ(zdi_DESetEvent(h.get(), e, nullptr), 0) << e;
    EXPECT_EQ(h->scroll.x, 0) << e;
    EXPECT_EQ(h->scroll.y, 0) << e;
  }
  ASSERT_FALSE(seen.vertical.empty());
  EXPECT_EQ(seen.vertical.back().thumb, 0u);
  EXPECT_EQ(seen.vertical.back().more, 0);
}

TEST(DeFocus, AWrappedLinkIsFocusedAsOneRun) {
  PageHarness h;
  Seen seen;
  load(h, seen, "nav/links.xhtml");
  std::vector<DeLayoutItem*> run;
  DeLayoutItem* leaf = h->laidOutPage;
  while (leaf->firstChild != nullptr) leaf = leaf->firstChild;
  for (; leaf != nullptr; leaf = deNextLeafBox(leaf)) {
    if (href(leaf) == "/long") run.push_back(leaf);
  }
  ASSERT_GE(run.size(), 2u) << "the long link wraps";
  // Whichever box of the run is chosen, the first stands for the link.
  for (DeLayoutItem* chosen : {run.back(), run[run.size() / 2], run.front()}) {
    ASSERT_EQ(deSetFocus(h.get(), chosen, 1), 0);
    EXPECT_EQ(h->focusedBox, run.front());
    EXPECT_EQ(h->focusedBoxCount, run.size());
  }
  // Moving to another link takes the whole run's focus with it.
  DeLayoutItem* other = h->laidOutPage;
  while (other->firstChild != nullptr) other = other->firstChild;
  while (other != nullptr && href(other) != "/one") other = deNextLeafBox(other);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(deSetFocus(h.get(), other, 1), 0);
  EXPECT_EQ(h->focusedBox, other);
  EXPECT_EQ(h->focusedBoxCount, 1u);
  // With no box the focus stays and is reported again.
  const int before = seen.focusReports;
  ASSERT_EQ(deSetFocus(h.get(), nullptr, 0), 0);
  EXPECT_EQ(h->focusedBox, other);
  EXPECT_EQ(seen.focusReports, before + 1);
}

TEST(DeFocus, PendingTargetsAreScrolledTo) {
  PageHarness h;
  Seen seen;
  load(h, seen, "focus/target.xhtml");
  XMLNode* root = h->currentPage->document->root;
  XMLNode* plain = findById(root, "plain");
  XMLNode* far = findById(root, "far");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(far, nullptr);

  // An element that cannot take the focus stays pending.
  h->targetElement = plain;
  EXPECT_EQ(deScrollToTarget(h.get()), 0);
  EXPECT_EQ(h->targetElement, plain);
  EXPECT_EQ(h->scroll.y, 0);

  h->targetElement = far;
  EXPECT_EQ(deScrollToTarget(h.get()), 0);
  EXPECT_EQ(h->targetElement, nullptr);
  EXPECT_EQ(href(h->focusedBox), "/far");
  EXPECT_GT(h->scroll.y, 0);
  EXPECT_EQ(deIsFocusVisible(h.get()), 1);

  // A position target: cleared once reached; while a user event runs nothing happens.
  h->targetElement = nullptr;
  h->scrollTarget = {0, 12};
  h->inEvent = 1;
  EXPECT_EQ(deScrollToTarget(h.get()), 0);
  EXPECT_EQ(h->scrollTarget.y, 12);
  h->inEvent = 0;
  EXPECT_EQ(deScrollToTarget(h.get()), 0);
  EXPECT_EQ(h->scroll.y, 12);
  EXPECT_EQ(h->scrollTarget.y, 0);
  // Beyond the page while more content is expected (display not idle): kept.
  h->scrollTarget = {0, h->documentSize.y};
  h->displayState = kDeDisplayContinuing;
  EXPECT_EQ(deScrollToTarget(h.get()), 0);
  EXPECT_EQ(h->scroll.y, 12);
  h->displayState = kDeDisplayIdle;
  EXPECT_EQ(deScrollToTarget(h.get()), 0);
  EXPECT_EQ(h->scroll.y, h->documentSize.y - deViewExtentY(h.get()));
  EXPECT_EQ(h->scrollTarget.y, h->documentSize.y) << "not reached exactly: still pending";
}

TEST(DeFocus, TheFocusedImageGivesItsContent) {
  PageHarness h;
  Seen seen;
  load(h, seen, "focus/short.xhtml");
  char16_t uri[] = u"http://h/pic.png";
  char type[] = "image/png";
  uint8_t bytes[] = {1, 2, 3};
  DeDataNode node{};
  node.uri = uri;
  node.body = bytes;
  node.length = sizeof bytes;
  node.contentType = type;
  node.httpStatus = 200;
  DeMediaInfo media{uri, &node, kDeMediaImage};
  DeLayoutItem image{};
  image.x = 10;
  image.y = 10;
  image.width = 20;
  image.height = 20;
  image.extra = &media;
  struct Case {
    int32_t kind;
    int32_t y;  // the box's top: 1000 lies below the view
    int32_t want;
  } cases[] = {{20, 10, 0}, {23, 10, 0}, {6, 10, kDeBadArgument}, {20, 1000, kDeBadArgument}};
  for (const Case& c : cases) {
    image.kind = c.kind;
    image.y = c.y;
    h->focusedBox = &image;
    h->focusedBoxCount = 1;
    DeControlMimeInfo info{};
    info.length = 99;
    EXPECT_EQ(zdi_DEGetFocusedControlMimeInfo(h.get(), &info), c.want) << c.kind;
    EXPECT_EQ(info.body, c.want == 0 ? static_cast<const void*>(bytes) : nullptr) << c.kind;
    EXPECT_EQ(info.length, c.want == 0 ? sizeof bytes : 0u) << "the record is cleared first";
    if (c.want == 0) {
      EXPECT_STREQ(info.contentType, "image/png");
      EXPECT_EQ(info.httpStatus, 200u);
    }
  }
  h->focusedBox = nullptr;
  h->focusedBoxCount = 0;
}

// Word 4 of the focus report: the rights of a protected image, as the
// application last gave them, for the decoded content a box shows; nothing
// for plain images, for the protected body itself or for other kinds.
TEST(DeFocus, TheFocusReportCarriesTheRightsOfAProtectedImage) {
  PageHarness h;
  Seen seen;
  load(h, seen, "focus/short.xhtml");
  std::vector<DeFocusReport> reports;
  h.hook = [&reports](int32_t event, void* data) {
    if (event == kDeAppEventDrmContent) static_cast<DeDrmContent*>(data)->drmId = 77;
    if (event == kDeAppEventFocus && data != nullptr) reports.push_back(*static_cast<DeFocusReport*>(data));
  };
  std::string protectedType = "application/vnd.oma.drm.message";
  std::string body = "--boundary\r\nprotected";
  std::u16string url = u"http://h/pic.dcf";
  DeResponse r{};
  r.url = static_cast<char16_t*>(zdi_CUtilsMemAlloc(h->memory, uint32_t(url.size() + 1), sizeof(char16_t)));
  std::copy(url.begin(), url.end(), r.url);
  r.url[url.size()] = 0;
  r.contentType = protectedType.data();
  r.data = reinterpret_cast<uint8_t*>(body.data());
  r.length = uint32_t(body.size());
  r.httpStatus = 200;
  DeDataNode* drm = nullptr;
  ASSERT_EQ(deAddDataToList(0, &r, h.get(), &drm), 0);
  drm->flags |= kDeDataDrm;
  ASSERT_EQ(deDRMStartContent(drm, h.get()), 0);
  ASSERT_EQ(deDRMGetId(h.get(), drm), 77u);
  std::string png = "\x89PNG";
  DeDrmBody decodedBody{0, png.data(), uint32_t(png.size()), 0, 0};
  DeDrmRights given{{77, 3, 9, 4, 5, 6}};
  DeDrmResponse decoded{77, 0, "image/png", &given, &decodedBody};
  // Decoded content is taken while a page is in work.
  const auto state = h->displayState;
  h->displayState = kDeDisplayShown;
  zdi_DESetEvent(h.get(), kDeEventDrmDecoded, &decoded);
  h->displayState = state;
  DeDataNode* shown = drm->drmLink;
  ASSERT_NE(shown, nullptr);

  char16_t plainUri[] = u"http://h/plain.png";
  DeDataNode plain{};
  plain.uri = plainUri;
  plain.httpStatus = 200;
  int fakeControl = 0;
  // The rights word of the report for a focused box of this kind showing this node.
  auto rightsFor = [&](int32_t kind, DeDataNode* node) -> const DeDrmRights* {
    DeMediaInfo media{node->uri, node, kDeMediaImage};
    DeLayoutItem image{};
    image.kind = kind;
    image.x = 10;
    image.y = 10;
    image.width = 20;
    image.height = 20;
    image.extra = &media;
    image.control = &fakeControl;
    h->focusedBox = &image;
    h->focusedBoxCount = 1;
    reports.clear();
    EXPECT_EQ(deSendFocusInfo(h.get(), &image), 0);
    h->focusedBox = nullptr;
    h->focusedBoxCount = 0;
    return reports.size() == 1 ? static_cast<const DeDrmRights*>(reports[0].rights) : nullptr;
  };
  struct Case {
    const char* name;
    int32_t kind;
    DeDataNode* node;
    bool rights;
  } cases[] = {
      {"decoded image", 20, shown, true},
      {"decoded linked object", 23, shown, true},
      {"protected body itself", 20, drm, false},
      {"plain image", 22, &plain, false},
      {"object of kind 28", 28, shown, false},
  };
  for (const Case& c : cases) {
    const DeDrmRights* rights = rightsFor(c.kind, c.node);
    if (!c.rights) {
      EXPECT_EQ(rights, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(rights, nullptr) << c.name;
    // The kept copy: first and last word cleared, the rest as given.
    EXPECT_EQ(rights->words[0], 0u);
    EXPECT_EQ(rights->words[1], 3u);
    EXPECT_EQ(rights->words[4], 5u);
    EXPECT_EQ(rights->words[5], 0u);
  }
  // A later rights update is what the next report carries.
  DeDrmRights renewed{{77, 8, 1, 1, 2, 3}};
  zdi_DESetEvent(h.get(), kDeEventDrmRights, &renewed);
  const DeDrmRights* now = rightsFor(20, shown);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->words[1], 8u);
}
