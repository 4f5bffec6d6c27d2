// What the display tests that draw pages on the screen stand-in share: a top
// window that shows the back buffer, a message pump, an application callback
// that hands out timers (kept until the engine stops them), and whole-file
// reads for comparing pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plat/window.h"
#include "zdd_mmirecords.h"

struct DeContext;
struct CMemPool;
using MemContext = CMemPool;

namespace detest {

// Paints the back buffer into the window on WM_PAINT.
plat::LRESULT ScreenProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Dispatches what is queued (bounded, so a message that queues itself ends).
void Pump();
// The application callback's timer half: starts and stops the engine's timers.
int32_t Timers(void* appData, zdd_MMIHandle handle, int32_t event, void* data);
// The timers started and not yet stopped, oldest first.
std::vector<void*>& RunningTimers();
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);

// Copies the built-in style sheets of resources/ into the device's
// "\windows\" folder, where the display engine loads them.
void InstallBuiltinSheets(const std::string& windowsFolder);

// One page on the 240 x 320 screen stand-in, the way the browser shows it: a
// top window painting the back buffer (made the application's main window),
// the virtual clock, and a display engine on that window. The destructor takes
// it all down again in the order the browser does.
class ScreenPage {
 public:
  explicit ScreenPage(const char16_t* className);
  ~ScreenPage();
  ScreenPage(const ScreenPage&) = delete;
  ScreenPage& operator=(const ScreenPage&) = delete;

  // Both the window and the engine were made.
  bool ok() const { return de != nullptr; }
  // Hands the whole body to the engine as the answer to request 1 (the address
  // in the engine's memory, as the engine services hand it over) and fires the
  // layout timers until none is left.
  int32_t Load(const std::string& body, const std::u16string& url, const char* type = "application/xhtml+xml");
  // Fires the running timers, oldest first, until none is left (bounded).
  void RunTimers();
  // Paints the whole window again and dispatches what that queued.
  void Repaint();

  plat::HWND window = nullptr;
  MemContext* memory = nullptr;
  DeContext* de = nullptr;

 private:
  std::u16string className_;
  std::string body_;  // the engine reads the answer's bytes in place
};

// Writes the screen to <KIVO_TEST_TMP>/<reference> and compares it pixel for
// pixel with tests/fixtures/<reference>; KIVO_UPDATE_REFERENCE=1 rewrites the
// reference first (after a deliberate change, to be looked at).
::testing::AssertionResult ScreenMatchesReference(const std::string& reference);

}  // namespace detest
