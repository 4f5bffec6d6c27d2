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

std::vector<void*>& gRunning = detest::RunningTimers();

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
  std::system(("mkdir -p '" + device.host("windows") + "'").c_str());
  for (const char* name : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
    kivotest::WriteFile(device.host(std::string("windows/") + name),
                        kivotest::ReadFile(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name));
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  WindowClass wc;
  wc.proc = detest::ScreenProc;
  wc.className = u"KivoRtlSelectTest";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoRtlSelectTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  ASSERT_EQ(zdi_DEInitialize(main, detest::Timers, nullptr, memory, &de), 0);

  std::string body = detest::readFixture("render/rtl_select.xhtml");
  ASSERT_FALSE(body.empty());
  std::u16string url = u"http://127.0.0.1/rtl.xhtml";
  auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
  std::copy(url.begin(), url.end(), uri);
  uri[url.size()] = 0;
  DeResponse r{};
  r.requestId = 1;
  r.url = uri;
  r.httpStatus = 200;
  char type[] = "application/xhtml+xml";
  r.contentType = type;
  r.data = reinterpret_cast<uint8_t*>(body.data());
  r.length = static_cast<uint32_t>(body.size());
  ASSERT_EQ(zdi_DESetContent(de, &r), 0);
  for (int fired = 0; !gRunning.empty() && fired < 1000; ++fired) {
    DeTimerEvent event{0, gRunning.front()};
    zdi_DESetEvent(de, 24, &event);
    VirtualClockAdvance(10);
    detest::Pump();
  }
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

  InvalidateRect(main, nullptr, 0);
  for (DeLayoutItem* s : selects) {
    auto* c = static_cast<zdd_MMIControl*>(s->control);
    InvalidateRect(c->type == ZDD_MMI_LIST ? reinterpret_cast<zdd_ListControl*>(c)->list
                                           : reinterpret_cast<zdd_SpinListControl*>(c)->list,
                   nullptr, true);
  }
  detest::Pump();
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  fs::path out = fs::path(tmp ? tmp : "/tmp") / "render" / "rtl_select.png";
  fs::create_directories(out.parent_path());
  ASSERT_EQ(ScreenWritePng(out.string()), 0);
  fs::path ref = fs::path(KIVO_FIXTURES) / "render" / "rtl_select.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
  std::vector<uint8_t> want = detest::ReadAll(ref), got = detest::ReadAll(out);
  ASSERT_FALSE(want.empty()) << "missing " << ref;
  Image *a = nullptr, *b = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
  ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
  ImageInfo ia{}, ib{};
  ImgGetInfo(a, &ia);
  ImgGetInfo(b, &ib);
  ASSERT_EQ(ib.width, ia.width);
  ASSERT_EQ(ib.height, ia.height);
  int differing = 0;
  for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i) differing += ImgPixels(a)[i] != ImgPixels(b)[i];
  EXPECT_EQ(differing, 0) << "see " << out;
  ImgRelease(a);
  ImgRelease(b);

  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  VirtualClockStop();
}
