/*
 * Records the proxy settings handed to the engine and routes connection status messages from a
 * window to the connection manager. The call list is shared by all threads and guarded by one
 * lock. It outlives a single test, so a test that counts calls has to clear it first.
 */
#include "shell_doubles.h"

#include "app_services.h"
#include "plat/window.h"
#include "zdd_dataconnection.h"

namespace {

std::mutex g_lock;
std::vector<shelldouble::ProxyCall> g_calls;

plat::LRESULT MainWindowProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
    if (message == ZDD_DC_STATUS_MESSAGE) {
        ConnMgrStatusUpdate(static_cast<zdd_DataConnHandle>(lParam), static_cast<std::uint32_t>(wParam));
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

std::int32_t beSetProxy(BeInstance* engine, const ProxyRecord* proxy) {
    std::lock_guard<std::mutex> lock(g_lock);
    // The record itself is copied here, so proxy must point to a valid one.
    g_calls.push_back(shelldouble::ProxyCall{engine, *proxy, plat::GetCurrentThreadId()});
    return 0;
}

namespace shelldouble {

std::vector<ProxyCall> ProxyCalls() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_calls;
}

void ClearProxyCalls() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_calls.clear();
}

plat::HWND CreateMainWindow(AppContext* app) {
    plat::WindowClass wc;
    wc.proc = MainWindowProc;
    wc.className = u"KIVOBrowser";
    plat::RegisterClass(wc);  // already registered by an earlier test: fine
    plat::HWND window = plat::CreateWindowEx(0, u"KIVOBrowser", u"", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
    plat::SetWindowLongPtr(window, plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(app));
    App_SetMainWindow(window);
    return window;
}

void DestroyMainWindow(plat::HWND window) {
    // Cleared first, so the shell is not left with a destroyed window's handle.
    App_SetMainWindow(nullptr);
    plat::DestroyWindow(window);
}

}  // namespace shelldouble
