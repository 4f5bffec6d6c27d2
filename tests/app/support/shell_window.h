// The browser's main window for the dialog tests: the real resource library, the window with
// its normal bar and a main record whose engine is the recorder; key scripts run the dialogs it
// opens, and their screens are compared with the pictures in tests/fixtures/app/
// (KIVO_UPDATE_REFERENCE=1 rewrites them after they have been looked at).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/screen.h"
#include "plat/softkey.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace apptest {

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    plat::ScreenConfigure(plat::kDefaultScreenWidth, plat::kDefaultScreenHeight, plat::kDefaultDpi);
    std::string error;
    module_ = LoadShellResources(&error);
    ASSERT_NE(module_, nullptr) << error;
    App_SetResourceModule(module_);
    plat::RegisterControlClasses();
    App_RegisterWindowClass(kAppWindowClass);
    window_ = plat::CreateWindowEx(0, kAppWindowClass, nullptr, plat::WS_VISIBLE, plat::CW_USEDEFAULT,
                                   plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, nullptr, 0, nullptr,
                                   nullptr);
    ASSERT_NE(window_, nullptr);
    plat::SetForegroundWindow(window_);
    plat::SetFocus(window_);
    app_ = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
    app_->self[0] = app_->self[1] = app_->self[2] = app_;
    app_->engine = RecorderEngine();
    app_->mainWindow = window_;
    plat::SetWindowLongPtr(window_, plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(app_));
  }
  void TearDown() override {
    if (plat::IsWindow(window_)) plat::SetWindowLongPtr(window_, plat::GWL_USERDATA, 0);
    std::free(app_);
    if (plat::IsWindow(window_)) plat::DestroyWindow(window_);
    App_SetMainWindow(nullptr);
    App_SetResourceModule(nullptr);
    if (module_) plat::FreeLibrary(module_);
  }

  // Loads the script; "PNG:name" in it becomes the scratch path of that picture. Callers assert
  // on it: without a script a dialog would wait for keys forever.
  [[nodiscard]] ::testing::AssertionResult Script(std::string keys) {
    for (std::size_t at; (at = keys.find("PNG:")) != std::string::npos;) {
      const std::size_t end = keys.find('\n', at);
      const std::string name = keys.substr(at + 4, end - at - 4);
      keys.replace(at, end - at, Scratch(name));
    }
    std::string error;
    if (plat::KeyScriptLoad(keys, &error) != plat::kKeyScriptOk) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }
  // Runs what is left of the script in the main window's loop (after a dialog has ended).
  void Pump() {
    plat::Msg m;
    for (int i = 0; i < 100000 && plat::KeyScriptPending(); ++i) {
      while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&m);
      plat::KeyScriptIdle();
    }
  }
  // The script ran to its end without a failure.
  void ExpectScriptDone() {
    EXPECT_EQ(plat::KeyScriptStatus(), plat::kKeyScriptOk);
    EXPECT_FALSE(plat::KeyScriptPending());
  }
  // Sends the command as the soft keys and menus do.
  void Command(std::uint32_t id) { plat::SendMessage(window_, plat::WM_COMMAND, id, 0); }

  static std::string Scratch(const std::string& name) {
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    const std::filesystem::path dir = tmp ? tmp : "/tmp";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  // A picture the script wrote against its reference.
  static void ExpectPicture(const std::string& name) {
    const std::filesystem::path ref = std::filesystem::path(KIVO_FIXTURES) / "app" / name;
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      std::filesystem::copy_file(Scratch(name), ref, std::filesystem::copy_options::overwrite_existing);
    const std::string want = kivotest::ReadFile(ref.string());
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    EXPECT_TRUE(want == kivotest::ReadFile(Scratch(name))) << name << " differs from " << ref << "; see "
                                                           << Scratch(name);
  }
  // The last line of a window-tree dump that holds `what` (the topmost window's), or "".
  static std::string Line(const std::string& dump, const std::string& what) {
    std::istringstream in(dump);
    std::string found;
    for (std::string line; std::getline(in, line);)
      if (line.find(what) != std::string::npos) found = line;
    return found;
  }
  std::string BarLine() { return Line(plat::DumpWindowTree(), "KivoSoftKeyBar"); }

  kivotest::TempDevice device_;
  plat::HMODULE module_ = nullptr;
  plat::HWND window_ = nullptr;
  AppContext* app_ = nullptr;
};

}  // namespace apptest
