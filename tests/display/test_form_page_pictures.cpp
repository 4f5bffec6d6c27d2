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
using detest::ReadAll;
using detest::ScreenProc;
using detest::Timers;
std::vector<void*>& gRunning = detest::RunningTimers();

void Controls(DeLayoutItem* i, std::vector<DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    if (i->kind >= kDeItemTextInput && i->kind <= kDeItemDoButton && i->kind != kDeItemHidden && i->control)
      out->push_back(i);
    Controls(i->firstChild, out);
  }
}

std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  fs::path out = fs::path(tmp ? tmp : "/tmp") / "imgforms" / (name + ".png");
  fs::create_directories(out.parent_path());
  ASSERT_EQ(ScreenWritePng(out.string()), 0);
  fs::path ref = fs::path(KIVO_FIXTURES) / "imgforms" / (name + ".png");
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
  std::vector<uint8_t> want = Read(ref), got = Read(out);
  ASSERT_FALSE(want.empty()) << "missing " << ref;
  Image *a = nullptr, *b = nullptr;
  ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
  ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
  ImageInfo ia{}, ib{};
  ImgGetInfo(a, &ia);
  ImgGetInfo(b, &ib);
  ASSERT_EQ(ib.width, ia.width);
  ASSERT_EQ(ib.height, ia.height);
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < int(ia.height); ++y)
    for (int x = 0; x < int(ia.width); ++x)
      if (ImgPixels(a)[size_t(y) * ia.width + x] != ImgPixels(b)[size_t(y) * ia.width + x] && differing++ == 0) {
        firstX = x;
        firstY = y;
      }
  EXPECT_EQ(differing, 0) << name << ": first difference at " << firstX << "," << firstY << " (see " << out << ")";
  ImgRelease(a);
  ImgRelease(b);
}

}  // namespace

TEST(FormPage, EachControlFocusedInTurnMatchesItsPicture) {
  kivotest::TempDevice device;
  std::system(("mkdir -p '" + device.host("windows") + "'").c_str());
  for (const char* name : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
    kivotest::WriteFile(device.host(std::string("windows/") + name),
                        kivotest::ReadFile(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name));
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  WindowClass wc;
  wc.proc = ScreenProc;
  wc.className = u"KivoFormPageTest";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoFormPageTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);

  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  ASSERT_EQ(zdi_DEInitialize(main, Timers, nullptr, memory, &de), 0);
  std::string body = detest::readFixture("imgforms/form_page.xhtml");
  ASSERT_FALSE(body.empty());
  std::u16string url = u"http://127.0.0.1/form.xhtml";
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
    Pump();
  }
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
  // The radio groups the drawing made go with the page.
  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetMainWindow(nullptr);
  DestroyWindow(main);
  VirtualClockStop();
}
