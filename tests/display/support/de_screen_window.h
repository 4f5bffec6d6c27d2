// What the display tests that draw pages on the screen stand-in share: a top
// window that shows the back buffer, a message pump, an application callback
// that hands out timers (kept until the engine stops them), and whole-file
// reads for comparing pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "plat/window.h"
#include "zdd_mmirecords.h"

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

}  // namespace detest
