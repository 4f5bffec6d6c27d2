// The step, block and field keys over a committed form page: a table of key
// sequences with the focused box (a link's href or a field's name) and the
// scroll position after each key; and the same page on the 240 x 320 screen
// after three next-field keys and a down key (the link in the table drawn
// focused), compared pixel for pixel with tests/fixtures/nav/fields_keys.png
// (look at it to see the focus).
// KIVO_UPDATE_REFERENCE=1 rewrites it after a deliberate change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_keynav.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_screen_window.h"
#include "de_utils.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

using detest::PageHarness;
namespace fs = std::filesystem;

namespace {

std::string focused(PageHarness& h) {
  DeLayoutItem* box = h->focusedBox;
  if (box == nullptr) return "-";
  if (box->anchor != nullptr && box->anchor->element != nullptr) {
    const char16_t* href = deGetAttributeValue(box->anchor->element, "href");
    if (href != nullptr) return detest::narrow(href);
  }
  if (box->element != nullptr) {
    const char16_t* name = deGetAttributeValue(box->element, "name");
    if (name != nullptr) return detest::narrow(name);
  }
  return "?";
}

std::string state(PageHarness& h) { return focused(h) + "@" + std::to_string(h->scroll.y); }

}  // namespace

TEST(DeKeyNavKeys, StepBlockAndFieldKeysMoveFocusAndScroll) {
  struct Case {
    const char* what;
    uint8_t stepping;  // the display mode that turns on the step keys
    std::vector<int32_t> keys;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      // A field in the view takes the focus where it is; one below it brings
      // the view to its top (held at the page's end); past the last field
      // the focus stays; backwards the view goes up to each field's top.
      {"field keys", 0,
       {kDeEventKeyNextField, kDeEventKeyNextField, kDeEventKeyNextField, kDeEventKeyNextField,
        kDeEventKeyPrevField, kDeEventKeyPrevField, kDeEventKeyPrevField},
       {"name@0", "town@0", "mail@308", "mail@308", "town@76", "name@1", "name@1"}},
      // The table below the view: the view goes to it and the first link at
      // or below its top takes the focus; the nested table now in the view
      // is passed over, and no block stands before the focus.
      {"block keys", 0,
       {kDeEventKeyNextBlock, kDeEventKeyNextBlock, kDeEventKeyPrevBlock, kDeEventKeyPrevBlock},
       {"/cell@308", "/cell@308", "/cell@308", "/cell@308"}},
      // Step keys walk links and fields alike; a box outside the view brings
      // the view straight to it (going up, a box at the left edge counts as
      // outside, so the link beside the first field lands at its own top).
      {"step keys", 1,
       {kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown,
        kDeEventKeyStepUp, kDeEventKeyStepUp, kDeEventKeyStepUp},
       {"name@0", "/help@0", "town@0", "/mid@0", "mail@308", "/mid@215", "town@76", "/help@10"}},
      {"step keys to the end", 1,
       {kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown,
        kDeEventKeyStepDown, kDeEventKeyStepDown, kDeEventKeyStepDown},
       // Boxes already in the view are taken without a move; past the last
       // one the view steps to the page's end and the focus stays.
       {"name@0", "/help@0", "town@0", "/mid@0", "mail@308", "/cell@308", "/end@308", "/end@310"}},
      // Outside display mode 1 the step keys do nothing.
      {"step keys off", 0, {kDeEventKeyStepDown, kDeEventKeyStepUp}, {"-@0", "-@0"}},
  };
  for (const Case& c : cases) {
    PageHarness h;
    ASSERT_EQ(h.fetch("http://h/fields"), 0);
    h.respond("application/xhtml+xml", detest::readFixture("nav/fields.xhtml"), {});
    h.fireUntilIdle();
    ASSERT_NE(h->laidOutPage, nullptr);
    h->option0.mode = c.stepping;
    std::string trace;
    for (int32_t key : c.keys) {
      EXPECT_EQ(zdi_DESetEvent(h.get(), key, nullptr), 0) << c.what;
      trace += state(h) + " ";
    }
    std::string want;
    for (const auto& s : c.after) want += s + " ";
    EXPECT_EQ(trace, want) << c.what;
  }
}

TEST(DeKeyNavKeys, KeysBeforeAnyPageDoNothing) {
  PageHarness h;
  h->option0.mode = 1;
  for (int32_t key = kDeEventKeyStepDown; key <= kDeEventKeyPrevField; ++key) {
    EXPECT_EQ(zdi_DESetEvent(h.get(), key, nullptr), 0) << key;
    EXPECT_EQ(h->focusedBox, nullptr);
    EXPECT_EQ(h->scroll.y, 0);
  }
}

TEST(DeKeyNavKeys, FieldAndBlockKeysDrawTheFocus) {
  detest::ScreenPage screen(u"KivoKeyNavScreenTest");
  ASSERT_TRUE(screen.ok());
  DeContext* de = screen.de;
  std::string body = detest::readFixture("nav/fields.xhtml");
  ASSERT_FALSE(body.empty());
  ASSERT_EQ(screen.Load(body, u"http://h/fields"), 0);
  ASSERT_NE(de->laidOutPage, nullptr);

  for (int32_t key : {kDeEventKeyNextField, kDeEventKeyNextField, kDeEventKeyNextField, kDeEventKeyDown})
    ASSERT_EQ(zdi_DESetEvent(de, key, nullptr), 0);
  ASSERT_NE(de->focusedBox, nullptr);
  ASSERT_NE(de->focusedBox->anchor, nullptr);
  EXPECT_EQ(detest::narrow(deGetAttributeValue(de->focusedBox->anchor->element, "href")), "/cell");
  EXPECT_EQ(de->scroll.y, 360);
  screen.Repaint();
  EXPECT_TRUE(detest::ScreenMatchesReference("nav/fields_keys.png"));
}
