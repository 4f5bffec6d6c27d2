// A form page from its file to pixels: every kind of control laid out by the
// form layout, drawn by the render glue, pictured once with nothing focused
// and once with each control focused in turn, compared pixel for pixel with
// the committed references in tests/fixtures/imgforms/ (look at them to see
// what such a page shows). KIVO_UPDATE_REFERENCE=1 rewrites them after a
// deliberate change of the layout or the drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_form.h"
#include "de_layout_item.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_backbuffer.h"
#include "zdd_mmi.h"
#include "zdd_mmiforms.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"
#include "de_screen_window.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

using detest::Pump;

void Controls(DeLayoutItem* i, std::vector<DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    if (i->kind >= kDeItemTextInput && i->kind <= kDeItemDoButton && i->kind != kDeItemHidden && i->control)
      out->push_back(i);
    Controls(i->firstChild, out);
  }
}


// Repaints the page and every control window, so that a focus mark taken
// away is gone from the picture too.
void Repaint(HWND main, const std::vector<DeLayoutItem*>& controls) {
  InvalidateRect(main, nullptr, 0);
  for (DeLayoutItem* item : controls) {
    auto* c = static_cast<zdd_MMIControl*>(item->control);
    HWND w = nullptr;
    if (const zdd_MMIControlOps* ops = zdd_MMIGetControlOps(c->type); ops && ops->window) w = ops->window(c);
    if (c->type == ZDD_MMI_LIST) w = reinterpret_cast<zdd_ListControl*>(c)->list;
    if (c->type == ZDD_MMI_SPINLIST) w = reinterpret_cast<zdd_SpinListControl*>(c)->list;
    if (w) InvalidateRect(w, nullptr, true);
  }
  Pump();
}

void ExpectPicture(HWND main, const std::vector<DeLayoutItem*>& controls, const std::string& name) {
  Repaint(main, controls);
  EXPECT_TRUE(detest::ScreenMatchesReference("imgforms/" + name + ".png"));
}

}  // namespace

TEST(FormPage, EachControlFocusedInTurnMatchesItsPicture) {
  kivotest::TempDevice device;
  detest::InstallBuiltinSheets(device.host("windows"));
  detest::ScreenPage screen(u"KivoFormPageTest");
  ASSERT_TRUE(screen.ok());
  HWND main = screen.window;
  DeContext* de = screen.de;
  std::string body = detest::readFixture("imgforms/form_page.xhtml");
  ASSERT_FALSE(body.empty());
  ASSERT_EQ(screen.Load(body, u"http://127.0.0.1/form.xhtml"), 0);
  std::vector<DeLayoutItem*> controls;
  Controls(de->laidOutPage, &controls);
  std::vector<int32_t> kinds;
  for (const DeLayoutItem* c : controls) kinds.push_back(c->kind);
  EXPECT_EQ(kinds, (std::vector<int32_t>{6, 7, 9, 8, 8, 18, 17, 6, 15, 16, 10, 11, 14}));

  ExpectPicture(main, controls, "form_page_unfocused");
  for (size_t n = 0; n < controls.size(); ++n) {
    DeLayoutItem* c = controls[n];
    zdd_MMISetControlFocus(c->controlOwner, static_cast<zdd_MMIControl*>(c->control), 1);
    Pump();
    ExpectPicture(main, controls, "form_page_focus_" + std::to_string(n) + "_kind" + std::to_string(c->kind));
    zdd_MMISetControlFocus(c->controlOwner, static_cast<zdd_MMIControl*>(c->control), 0);
    SetFocus(main);
    Pump();
  }
  // The radio groups the drawing made go with the page (the screen's end).
}

// A multiple select is a list with its two arrows side by side, a single one a
// spin list with its arrows one above the other; the layout gives both the same
// room beside the longest option, at every zoom. Both show "Germany" whole, at
// a zoom that shrinks the room the layout adds as at the natural size.
TEST(FormPage, MultipleSelectShowsItsLongestOptionWhole) {
  struct Case {
    uint16_t zoom;
    const char* picture;
  };
  const Case cases[] = {{75, "multiple_select_zoom75"}, {100, "multiple_select_zoom100"}};
  kivotest::TempDevice device;
  detest::InstallBuiltinSheets(device.host("windows"));
  const std::string body = detest::readFixture("imgforms/multiple_select.xhtml");
  ASSERT_FALSE(body.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    detest::ScreenPage screen(u"KivoMultipleSelectTest");
    ASSERT_TRUE(screen.ok());
    uint16_t zoom = c.zoom;
    ASSERT_EQ(zdi_DESetOption(screen.de, 6, &zoom), 0);
    ASSERT_EQ(screen.Load(body, u"http://127.0.0.1/select.xhtml"), 0);
    std::vector<DeLayoutItem*> controls;
    Controls(screen.de->laidOutPage, &controls);
    std::vector<int32_t> kinds;
    for (const DeLayoutItem* item : controls) kinds.push_back(item->kind);
    ASSERT_EQ(kinds, (std::vector<int32_t>{kDeItemListBox, kDeItemComboBox}));
    ExpectPicture(screen.window, controls, c.picture);
  }
}
