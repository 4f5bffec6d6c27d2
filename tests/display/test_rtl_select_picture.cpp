// The options of a select on a right-to-left page: the render glue hands the
// list and spin-list controls their rows in visual order (mixed Hebrew and
// Latin words, digits, mirrored brackets, an option group's label), and the
// drawn page is compared pixel for pixel with the committed reference
// tests/fixtures/render/rtl_select.png (look at it to see the page).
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
#include "de_layout_item.h"
#include "de_le.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_screen_window.h"
#include "plat/clock.h"
#include "plat/controls.h"
#include "plat/imaging.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_backbuffer.h"
#include "zdd_mmiforms.h"
#include "zdi_de.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

void Selects(DeLayoutItem* i, std::vector<DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    if ((i->kind == kDeItemListBox || i->kind == kDeItemComboBox) && i->control) out->push_back(i);
    Selects(i->firstChild, out);
  }
}

std::vector<std::u16string> Rows(HWND list) {
  std::vector<std::u16string> rows;
  const auto count = SendMessage(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::u16string t(size_t(SendMessage(list, LB_GETTEXTLEN, WPARAM(i), 0)), u'\0');
    std::vector<char16_t> buffer(t.size() + 1);
    SendMessage(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buffer.data()));
    rows.emplace_back(buffer.data());
  }
  return rows;
}

}  // namespace

TEST(RtlSelect, OptionRowsComeInVisualOrder) {
  kivotest::TempDevice device;
  detest::InstallBuiltinSheets(device.host("windows"));
  detest::ScreenPage screen(u"KivoRtlSelectTest");
  ASSERT_TRUE(screen.ok());
  DeContext* de = screen.de;
  std::string body = detest::readFixture("render/rtl_select.xhtml");
  ASSERT_FALSE(body.empty());
  ASSERT_EQ(screen.Load(body, u"http://127.0.0.1/rtl.xhtml"), 0);
  ASSERT_NE(de->currentPage, nullptr);
  ASSERT_NE(de->currentPage->document, nullptr);
  EXPECT_NE(de->currentPage->document->rightToLeft, 0);

  std::vector<DeLayoutItem*> selects;
  Selects(de->laidOutPage, &selects);
  ASSERT_EQ(selects.size(), 2u);
  ASSERT_EQ(selects[0]->kind, kDeItemComboBox);
  ASSERT_EQ(selects[1]->kind, kDeItemListBox);
  auto* spin = static_cast<zdd_SpinListControl*>(selects[0]->control);
  auto* list = static_cast<zdd_ListControl*>(selects[1]->control);
  // Logical "אבג abc" reads right to left: the Latin word ends up at the
  // left, the Hebrew one reversed; digits keep their own order; a bracket
  // pair inside Hebrew is mirrored.
  EXPECT_EQ(Rows(spin->list), (std::vector<std::u16string>{u"abc גבא", u"12 םולש", u"plain"}));
  const std::vector<std::u16string> rows = Rows(list->list);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], u"abc גבא");
  EXPECT_EQ(rows[1], u"12 םולש");
  EXPECT_NE(rows[2].find(u"one "), std::u16string::npos) << "the group's label, Latin first";
  EXPECT_NE(rows[2].find(u"הצובק"), std::u16string::npos) << "the group's label, Hebrew reversed";
  EXPECT_NE(rows[3].find(u"טחז (x) והד"), std::u16string::npos);

  InvalidateRect(screen.window, nullptr, 0);
  for (DeLayoutItem* s : selects) {
    auto* c = static_cast<zdd_MMIControl*>(s->control);
    InvalidateRect(c->type == ZDD_MMI_LIST ? reinterpret_cast<zdd_ListControl*>(c)->list
                                           : reinterpret_cast<zdd_SpinListControl*>(c)->list,
                   nullptr, true);
  }
  detest::Pump();
  EXPECT_TRUE(detest::ScreenMatchesReference("render/rtl_select.png"));
}
