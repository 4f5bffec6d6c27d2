// Doubles of the shell's main window and the engine's proxy setter for the porting layer's
// tests; the real ones belong to the shell and the engine services.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "app_context.h"
#include "plat/thread.h"
#include "plat/types.h"

namespace shelldouble {

struct ProxyCall {
    BeInstance* engine;
    ProxyRecord record;
    plat::ThreadId thread;
};

// Every beSetProxy call so far, in order.
std::vector<ProxyCall> ProxyCalls();
void ClearProxyCalls();

// A main window of class "KIVOBrowser" on the calling thread whose procedure hands message 1324
// to ConnMgrStatusUpdate, with `app` as its user data; it is made the shell's main window.
plat::HWND CreateMainWindow(AppContext* app);
void DestroyMainWindow(plat::HWND window);

}  // namespace shelldouble
