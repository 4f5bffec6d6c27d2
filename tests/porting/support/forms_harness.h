// A stand-in for the shell's main window as the form controls need it: it answers the control
// colour messages and the edit's EN_UPDATE through the toolkit's entries, paints from the back
// buffer, and records the keys that reach it (what the page would navigate with). Keys are
// posted to the focused window and go through the thread's own message loop.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app_services.h"
#include "plat/controls.h"
#include "plat/message.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmi.h"
#include "zdd_mmiforms.h"

namespace forms {

inline std::vector<plat::WPARAM>& PageKeys() {
  static std::vector<plat::WPARAM> keys;
  return keys;
}

inline plat::LRESULT MainProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  using namespace plat;
  switch (message) {
    case WM_KEYDOWN:
      PageKeys().push_back(wParam);
      return 0;
    case WM_CTLCOLOREDIT:
      return reinterpret_cast<LRESULT>(zdd_MMIEditCtlColor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
    case WM_CTLCOLORLISTBOX:
      return reinterpret_cast<LRESULT>(zdd_MMIListCtlColor(hwnd, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(zdd_MMIButtonCtlColor(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
    case WM_COMMAND:
      if (CommandCode(wParam) == EN_UPDATE) zdd_MMIEditCheckMask(reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_PAINT: {
      PaintStruct ps;
      HDC dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
      if (dc) zdd_BackBufferBlt(hwnd, dc, nullptr);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// One main window per test, the shell's for the toolkit while it lives.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::WindowClass wc;
    wc.proc = MainProc;
    wc.className = u"KIVOFormsTest";
    plat::RegisterClass(wc);  // registered by an earlier test already: fine
    main_ = plat::CreateWindowEx(0, u"KIVOFormsTest", u"", plat::WS_VISIBLE, 0, 0, 240, 290, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    App_SetMainWindow(main_);
    zdd_BackBufferCreate(main_);
    zdd_MMIFormsReset();
    PageKeys().clear();
  }
  void TearDown() override {
    for (zdd_MMIControl* c : made_) zdd_MMIDestroyControl(nullptr, c);
    Pump();
    plat::DestroyWindow(main_);
    App_SetMainWindow(nullptr);
  }

  static zdd_MMIControlDesc Desc() {
    zdd_MMIControlDesc d;
    std::memset(&d, 0, sizeof d);
    d.style.fontSize = 10;
    d.style.zoom = 100;
    d.style.weight = 400;
    d.style.face = -1;
    d.style.textColour = 0xFFFFFFFFu;
    d.style.backgroundColour = 0xFFFFFFFFu;
    return d;
  }

  zdd_MMIControl* Make(int32_t type, const zdd_MMIControlDesc& d, zdd_MMIRect r, zdd_MMIHandle owner = nullptr) {
    zdd_MMIControl* c = nullptr;
    EXPECT_EQ(zdd_MMICreateControl(owner, type, &d, &r, &c), 0);
    if (c) {
      made_.push_back(c);
      zdd_MMIShowControl(owner, c, 1);
    }
    return c;
  }
  void Forget(zdd_MMIControl* c) { std::erase(made_, c); }

  // Handles everything the thread's queue holds, as the shell's loop would.
  static void Pump() {
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      plat::TranslateMessage(&m);
      plat::DispatchMessage(&m);
    }
  }
  // A key press on the keypad: the key-down posted to the focused window, then the loop.
  static void Press(plat::WPARAM key) {
    plat::PostMessage(plat::GetFocus(), plat::WM_KEYDOWN, key, 0);
    Pump();
  }
  static void Type(const std::u16string& keys) {
    for (char16_t k : keys) Press(k >= u'a' && k <= u'z' ? k - 32 : k);
  }

  plat::HWND main_ = nullptr;
  std::vector<zdd_MMIControl*> made_;
};

}  // namespace forms
