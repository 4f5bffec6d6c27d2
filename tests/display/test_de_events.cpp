// The display-engine options and the events of a page other than keys: each
// option's record and where it lands, the stylus (taps on box edges, drags on
// a page that fits the view), actions, file browse results and the answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cutils_mem.h"
#include "de_display.h"
#include "de_le.h"
#include "de_pagelist.h"
#include "de_page_harness.h"
#include "de_status.h"
#include "zdi_de.h"

using detest::PageHarness;

// A row pairs a call that sets one option with a check of the context field it should reach. Both
// are captureless lambdas run in turn on the same context, so a failure shows either a refused
// record or a value that went astray.
TEST(DeOptions, OptionsLandWhereTheyBelong) {
  struct Case {
    // Printed when a row fails; the id that is really sent is the literal inside set, so the two
    // have to be kept in step.
    int32_t option;
    std::function<int32_t(DeContext*)> set;
    std::function<bool(DeContext*)> landed;
  };
  // The records are static so that the captureless lambdas can name them and so that they outlive
  // the calls that receive their addresses.
  static uint8_t byteOne = 1, byteZero = 0, threeBytes[3] = {1, 1, 0};
  static uint16_t shortValue = 77, zoom = 150;
  static uint32_t referer = 3;
  static DeDisplayMode mode{2, 0, 0, 1, 0, 3, 3};
  // The first number picks how the step is found: 1 gives 80 whatever the second field holds, 3
  // takes the second field (33), and the unknown 9 ignores its 5. The third number lands in
  // layoutMode in all three rows.
  static DeScrollOption scrollKind{1, 0, 0}, scrollCustom{3, 33, 1}, scrollOther{9, 5, 1};
  static DeAdaptiveRendering adaptive{};
  adaptive.table = 1;
  // The check for option 12 compares this array's address, not its strings, so the context is
  // expected to keep the caller's pointer and the list has to stay alive.
  static const char* media[] = {"handheld", nullptr};
  static DeMediaOption mediaRecord{media, 0, 1};
  // 12 is the length of the text in characters; the 5 is the word that should show up in
  // userStyleWord.
  static DeStyleOption style{"p{color:red}", 12, 5};
  static DeStringOption charset{"iso-8859-1"};
  Case cases[] = {
      {0, [](DeContext* d) { return zdi_DESetOption(d, 0, &mode); },
       [](DeContext* d) { return d->option0.mode == 2 && d->option0.directImage == 1; }},
      {1, [](DeContext* d) { return zdi_DESetOption(d, 1, &byteOne); }, [](DeContext* d) { return d->option1 == 1; }},
      {2, [](DeContext* d) { return zdi_DESetOption(d, 2, threeBytes); },
       [](DeContext* d) { return d->option2[0] == 1 && d->option2[1] == 1 && d->option2[2] == 0; }},
      {3, [](DeContext* d) { return zdi_DESetOption(d, 3, &shortValue); }, [](DeContext* d) { return d->option3 == 77; }},
      {4, [](DeContext* d) { return zdi_DESetOption(d, 4, &byteZero); },
       [](DeContext* d) { return d->imagesFocusable == 0; }},
      {5, [](DeContext* d) { return zdi_DESetOption(d, 5, &referer); }, [](DeContext* d) { return d->refererPolicy == 3; }},
      // The derived lengths have a base of 0 in this product: they stay 0.
      {6, [](DeContext* d) { return zdi_DESetOption(d, 6, &zoom); },
       [](DeContext* d) { return d->zoomPercent == 150 && d->zoomedWidth == 0 && d->zoomedHeight == 0; }},
      {7, [](DeContext* d) { return zdi_DESetOption(d, 7, &scrollKind); },
       [](DeContext* d) { return d->scrollStep == 80 && d->layoutMode == 0; }},
      {7, [](DeContext* d) { return zdi_DESetOption(d, 7, &scrollCustom); },
       [](DeContext* d) { return d->scrollStep == 33 && d->layoutMode == 1; }},
      {7, [](DeContext* d) { return zdi_DESetOption(d, 7, &scrollOther); },
       [](DeContext* d) { return d->scrollStep == 10 && d->layoutMode == 1; }},  // the step stays
      {8, [](DeContext* d) { return zdi_DESetOption(d, 8, &byteOne); }, [](DeContext* d) { return d->option8 == 1; }},
      // Before the CSS handler exists the text waits for the first rendering set-up.
      {9, [](DeContext* d) { return zdi_DESetOption(d, 9, &style); },
       [](DeContext* d) {
         // The null test comes first because strcmp may not be given a null pointer when the text
         // was not kept.
         return d->styleOptionText != nullptr && std::strcmp(d->styleOptionText, "p{color:red}") == 0 &&
                deContentState(d)->userStyleWord == 5;
       }},
      {10, [](DeContext* d) { return zdi_DESetOption(d, 10, &adaptive); },
       [](DeContext* d) { return d->adaptive.table == 1 && d->adaptiveGiven == 1; }},
      {11, [](DeContext* d) { return zdi_DESetOption(d, 11, &charset); },
       [](DeContext* d) { return std::strcmp(deContentState(d)->forcedCharset, "iso-8859-1") == 0; }},
      {12, [](DeContext* d) { return zdi_DESetOption(d, 12, &mediaRecord); },
       [](DeContext* d) { return d->media.mediaList == media && d->media.cssOn == 0 && d->media.secondSwitch == 1; }},
      {13, [](DeContext* d) { return zdi_DESetOption(d, 13, nullptr); }, [](DeContext* d) { return d->submitNotify == 1; }},
  };
  // A fresh context per row keeps rows independent. For option 7 this matters: the 10 expected
  // after the unknown kind is the step of a new context, not the 33 set by the row before.
  for (const Case& c : cases) {
    PageHarness h;
    EXPECT_EQ(c.set(h.get()), 0) << c.option;
    EXPECT_TRUE(c.landed(h.get())) << c.option;
  }
  PageHarness h;
  // The accepted ids run from 0 to 13, so 14 and -1 sit just outside both ends. The record itself
  // is valid, which leaves the id as the reason for the refusal.
  EXPECT_EQ(zdi_DESetOption(h.get(), 14, &byteOne), kDeBadArgument);
  EXPECT_EQ(zdi_DESetOption(h.get(), -1, &byteOne), kDeBadArgument);
}

TEST(DeOptions, TheCharacterSetNameReusesItsBuffer) {
  PageHarness h;
  // The longer name goes first: 12 characters make a buffer in which the 5 of the second name fit.
  DeStringOption longer{"windows-1252"}, shorter{"utf-8"}, empty{""}, none{nullptr};
  ASSERT_EQ(zdi_DESetOption(h.get(), 11, &longer), 0);
  char* buffer = deContentState(h.get())->forcedCharset;
  ASSERT_EQ(zdi_DESetOption(h.get(), 11, &shorter), 0);
  // EXPECT_EQ on char pointers compares addresses, which proves the reuse; the EXPECT_STREQ after
  // it compares the text.
  EXPECT_EQ(deContentState(h.get())->forcedCharset, buffer);
  EXPECT_STREQ(buffer, "utf-8");
  // An empty or missing name keeps the one kept.
  EXPECT_EQ(zdi_DESetOption(h.get(), 11, &empty), 0);
  EXPECT_EQ(zdi_DESetOption(h.get(), 11, &none), 0);
  EXPECT_STREQ(deContentState(h.get())->forcedCharset, "utf-8");
  // The kept name is the forced character set of the next parse.
  DeStringOption latin{"iso-8859-1"};
  zdi_DESetOption(h.get(), 11, &latin);
  h.fetch("http://a.test/p.html");
  // Byte E9 is é in ISO-8859-1 but no complete character in UTF-8, so the result tells whether the
  // forced name won over the header's charset.
  h.respond("text/html; charset=utf-8", "<html><body><p>caf\xE9</p></body></html>", {});
  // The dump shows a question mark in place of the character, which does not say which character
  // was decoded; the loop below looks at the UTF-16 text itself.
  EXPECT_NE(h.tree().find("\"caf?\""), std::string::npos) << h.tree();
  ASSERT_NE(h->topPage->document, nullptr);
  bool latinText = false;
  // The text sits inside body and p, so this loop counts on next leading from the root down into
  // nested nodes.
  for (const XMLNode* n = h->topPage->document->root; n != nullptr; n = n->next) {
    if (n->kind == kXmlNodeText && std::u16string(n->text) == u"caf\u00e9") latinText = true;
  }
  EXPECT_TRUE(latinText);
}

namespace {

// A hand-made box tree: a root box with two leaves, the second focusable.
struct Boxes {
  // The root is made first because the leaves link themselves to it. The tree is handed to the
  // context as its laid-out page, and Boxes has no destructor that frees it.
  explicit Boxes(DeContext* de) : de_(de) {
    root = make(kDeItemRootBox, 0, 0, 200, 100, nullptr);
    plain = make(kDeItemText, 5, 5, 20, 10, root);
    link = make(kDeItemLinkText, 10, 20, 20, 20, root);
    link->flags |= kDeItemFocusable;
    de->laidOutPage = root;
  }
  // Appends the new box as the last child of parent; with a null parent it stays unlinked. Fields
  // not set here, such as flags and next, are relied on to be zero from the allocation.
  DeLayoutItem* make(int32_t kind, int32_t x, int32_t y, uint32_t w, uint32_t h, DeLayoutItem* parent) {
    auto* b = static_cast<DeLayoutItem*>(zdi_CUtilsMemAlloc(de_->memory, 1, sizeof(DeLayoutItem)));
    b->kind = kind;
    b->x = x;
    b->y = y;
    b->width = w;
    b->height = h;
    b->parent = parent;
    if (parent != nullptr) {
      // The old last child has to be read before lastChild is overwritten below. For a first child
      // it is null, so previous stays null.
      b->previous = parent->lastChild;
      if (parent->lastChild != nullptr) parent->lastChild->next = b;
      if (parent->firstChild == nullptr) parent->firstChild = b;
      parent->lastChild = b;
    }
    return b;
  }
  DeContext* de_;
  DeLayoutItem* root;
  DeLayoutItem* plain;
  DeLayoutItem* link;
};

}  // namespace

// The link box starts at 10,20 and is 20 by 20, and its far edges count as inside: x from 10 to 30
// and y from 20 to 40. The point 10,10 lies in the plain text box, which lacks the focusable flag.
TEST(DeEvents, TapsHitFocusableBoxesEdgesIncluded) {
  struct Case {
    int32_t x, y;
    bool hit;
  } cases[] = {
      {10, 20, true},  {30, 40, true},  {20, 30, true},  // corners and inside
      {31, 40, false}, {30, 41, false}, {9, 25, false},  // one pixel outside
      {10, 10, false},                                   // on the box that takes no focus
  };
  for (const Case& c : cases) {
    PageHarness h;
    Boxes boxes(h.get());
    h->ownerWindow = reinterpret_cast<zdd_MMIHandle>(&boxes);  // the engine's own window
    DeStylusTap tap{h->ownerWindow, c.x, c.y};
    DeStylusEvent event{kDeStylusTap, {&tap}};
    // A hit focuses the box and activates it (a box of no form kind does nothing).
    EXPECT_EQ(deHandleStylusEvent(&event, h.get()), 0) << c.x << "," << c.y;
    EXPECT_EQ(h->focusedBox != nullptr, c.hit) << c.x << "," << c.y;
    // Both pointers are cleared before the scope ends: boxes is destroyed before h, and the window
    // handle is its address.
    h->focusedBox = nullptr;
    h->ownerWindow = nullptr;
  }
  PageHarness h;
  DeStylusTap noWindow{nullptr, 1, 1};
  DeStylusEvent tap{kDeStylusTap, {&noWindow}};
  EXPECT_EQ(deHandleStylusEvent(&tap, h.get()), kDeBadArgument);
  // 7 is no known stylus event kind, so it is refused although the payload is null.
  DeStylusEvent strange{7, {nullptr}};
  EXPECT_EQ(deHandleStylusEvent(&strange, h.get()), kDeBadArgument);
}

TEST(DeEvents, ADragOnAPageThatFitsTheViewLeavesTheView) {
  PageHarness h;
  // With the document exactly as large as the view there is no distance to scroll, so a drag to 50
  // must leave both offsets at 0.
  h->documentSize = {h->view.width, h->view.height};
  for (uint32_t kind : {kDeStylusVertical, kDeStylusHorizontal}) {
    DeStylusEvent drag{kind, {}};
    // Assigned by name because the braces fill the payload's first member, which the tap test uses
    // for a pointer.
    drag.position = 50;
    EXPECT_EQ(deHandleStylusEvent(&drag, h.get()), 0);
    EXPECT_EQ(h->scroll.x, 0);
    EXPECT_EQ(h->scroll.y, 0);
  }
}

TEST(DeEvents, ActionsAccessKeysAnswersAndBrowseResults) {
  PageHarness h;
  Boxes boxes(h.get());
  // Key 12 is out of range and reported as not handled, while key 3 below is a valid key that
  // merely finds no table and returns 0.
  DeActionEvent badKey{{0, 0}, kDeActionAccessKey, 12};
  EXPECT_EQ(deHandleActionEvent(&badKey, h.get()), kDeEventNotHandled);
  DeActionEvent key{{0, 0}, kDeActionAccessKey, 3};
  EXPECT_EQ(deHandleActionEvent(&key, h.get()), 0);  // no access-key table: nothing happens
  EXPECT_EQ(deHandleActionEvent(nullptr, h.get()), 0);  // nothing focused
  // Answers: an unknown event id, a malformed asynchronous record.
  EXPECT_EQ(deHandleOtherEvent(h.get(), 39, nullptr), kDeEventNotHandled);
  DeAsyncEvent async{1, nullptr};
  EXPECT_EQ(deHandleAsyncEvent(&async, h.get()), kDeBadArgument);
  DeAsyncResult later{kDeDecodesLater, nullptr, {0, 0}};
  DeAsyncEvent pending{0, &later};
  EXPECT_EQ(deHandleAsyncEvent(&pending, h.get()), 0);
  // File browse: the name goes into the text box before the button.
  DeLayoutItem* button = boxes.make(kDeItemFileBrowse, 40, 20, 10, 10, boxes.root);
  // make appended the button after the link box, so previous is that link box; it plays the text
  // box here, since the handler goes by position.
  DeLayoutItem* text = button->previous;
  char16_t* name = static_cast<char16_t*>(std::calloc(8, sizeof(char16_t)));
  // Ten bytes are the five UTF-16 units of the name; the terminator comes from the zeroed buffer.
  std::memcpy(name, u"a.txt", 10);
  DeFileBrowseEvent chosen{0, name, button, 0};
  EXPECT_EQ(deHandleFileBrowseResult(&chosen, h.get()), 0);
  // The same pointer is expected, not a copy. The box now owns the buffer and is flagged as
  // holding heap memory, so the test must not free it.
  EXPECT_EQ(text->value, name);
  EXPECT_EQ(text->flags & kDeItemValueOwnerMask, kDeItemOwnerHeap);
  // A cancelled dialog brings no name, and the one chosen earlier has to survive.
  DeFileBrowseEvent cancelled{0, nullptr, button, 1};
  EXPECT_EQ(deHandleFileBrowseResult(&cancelled, h.get()), 0);
  EXPECT_EQ(text->value, name);
  // Without a parent this button has no previous box to receive the name, so the result is
  // refused.
  DeLayoutItem* lone = boxes.make(kDeItemFileBrowse, 0, 0, 1, 1, nullptr);
  char16_t* other = static_cast<char16_t*>(std::calloc(2, sizeof(char16_t)));
  DeFileBrowseEvent orphan{0, other, lone, 0};
  EXPECT_EQ(deHandleFileBrowseResult(&orphan, h.get()), kDeBadArgument);
  // This box hangs on no tree, so it is freed by hand, through the same memory handle it was
  // allocated from.
  zdi_CUtilsMemFree(h->memory, lone);
}

namespace {

// A page with a link at the top, a text field after it and a second link
// far below the first screen, each with an access key shown after it.
std::string accessKeyPage() {
  std::string body =
      "<html><body><p><a href=\"near.html\" accesskey=\"1\">Near</a></p>"
      "<form><p><input type=\"text\" name=\"q\" accesskey=\"3\"></p></form>";
  for (int i = 0; i < 60; ++i) body += "<p>Line " + std::to_string(i) + " of the page.</p>";
  body += "<p><a href=\"far.html\" accesskey=\"2\">Far</a></p></body></html>";
  return body;
}

// Returns the first table of the current page whose slot for the key holds 3 and whose target is
// set, or null if there is none. The key indexes both arrays directly, and callers that use the
// result unchecked need a key known to be claimed.
const DeAccessKeyCounter* tableWith(DeContext* de, uint32_t key) {
  for (const DeAccessKeyCounter* t = de->topPage->firstAccessKeyCounter; t != nullptr; t = t->next) {
    if (t->slots[key] == 3 && t->targets[key] != nullptr) return t;
  }
  return nullptr;
}

}  // namespace

TEST(DeEvents, AccessKeysFocusAndFollowWhatIsInViewAndOnlyScrollToTheRest) {
  PageHarness h;
  // Set before the fetch so that the whole load runs with these modes.
  h->option0.linkAccessKeyMode = 0;
  h->option0.formAccessKeyMode = 0;
  h.fetch("http://a.test/keys.html");
  h.respond("text/html", accessKeyPage(), {});
  h.fireUntilIdle();
  ASSERT_EQ(h.of(kDeAppEventEndOfPage).size(), 1u);
  // Keys are indexed by their digit.
  for (uint32_t key : {1u, 2u, 3u}) ASSERT_NE(tableWith(h.get(), key), nullptr) << key;
  // Baseline of the requests sent so far, the page's own included. An unchanged count later means
  // nothing was fetched; one more means a link was followed.
  const size_t sent = h.of(0).size();

  // A key no element claimed does nothing.
  DeActionEvent unused{{0, 0}, kDeActionAccessKey, 7};
  EXPECT_EQ(deHandleActionEvent(&unused, h.get()), 0);
  EXPECT_EQ(h->focusedBox, nullptr);
  EXPECT_EQ(h.of(0).size(), sent);

  // The form control in view gets the focus and is not activated.
  DeActionEvent field{{0, 0}, kDeActionAccessKey, 3};
  EXPECT_EQ(deHandleActionEvent(&field, h.get()), 0);
  ASSERT_NE(h->focusedBox, nullptr);
  // For a form control the table's target is the box itself, whereas for a link it is an anchor
  // record whose firstItem is the box to focus.
  EXPECT_EQ(h->focusedBox, tableWith(h.get(), 3)->targets[3]);
  EXPECT_EQ(h.of(0).size(), sent);

  // The link in view is focused and followed.
  const auto* near = static_cast<const DeAnchorInfo*>(tableWith(h.get(), 1)->targets[1]);
  ASSERT_NE(near->firstItem, nullptr);
  DeActionEvent nearKey{{0, 0}, kDeActionAccessKey, 1};
  EXPECT_EQ(deHandleActionEvent(&nearKey, h.get()), 0);
  EXPECT_EQ(h->focusedBox, near->firstItem);
  ASSERT_EQ(h.of(0).size(), sent + 1);
  EXPECT_EQ(h.of(0).back().url, "http://a.test/near.html");
}

TEST(DeEvents, AnAccessKeyOfALinkOutOfViewShowsItAndASecondPressFollowsIt) {
  PageHarness h;
  h->option0.linkAccessKeyMode = 0;
  h.fetch("http://a.test/keys.html");
  h.respond("text/html", accessKeyPage(), {});
  h.fireUntilIdle();
  const size_t sent = h.of(0).size();
  const auto* far = static_cast<const DeAnchorInfo*>(tableWith(h.get(), 2)->targets[2]);
  ASSERT_NE(far->firstItem, nullptr);
  // Precondition of the test: if the filler lines did not push the link off the screen, the first
  // press would follow it at once.
  ASSERT_NE(deIsBoxVisible(h.get(), far->firstItem), 1);
  DeActionEvent farKey{{0, 0}, kDeActionAccessKey, 2};
  EXPECT_EQ(deHandleActionEvent(&farKey, h.get()), 0);
  EXPECT_EQ(h.of(0).size(), sent);
  EXPECT_GT(h->scroll.y, 0);
  EXPECT_EQ(deIsBoxVisible(h.get(), far->firstItem), 1) << "scroll " << h->scroll.y;
  // The very same event is sent again; only the scroll position left by the first press makes it
  // follow the link now.
  EXPECT_EQ(deHandleActionEvent(&farKey, h.get()), 0);
  ASSERT_EQ(h.of(0).size(), sent + 1);
  EXPECT_EQ(h.of(0).back().url, "http://a.test/far.html");
}
