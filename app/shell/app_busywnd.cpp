// The busy indicator: a small animated picture at the top right of the page view while a page
// loads (22 frames, four a second), with the loading soft-key bar in place of the normal one.
#include "app_dialogs.h"
#include "app_shell.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/timer.h"

namespace {

// The frames do not run in order of their ids: the first is 216, the middle ones follow from 217,
// and the last is 215.
constexpr int kFirstFrame = 216;
constexpr int kMiddleFirst = 217;  // frames 1-20: bitmaps 217-236
constexpr int kLastFrame = 215;
constexpr std::int32_t kFrameEdge = 23;
// Serves both as the colour wiped under the frame and as the one left out when the frame is drawn;
// the two have to agree.
constexpr plat::COLORREF kTransparent = 0xFFFFFF;

// Null until the window is made and again after it is destroyed; starting and stopping do nothing
// then.
plat::HWND gWindow = nullptr;
// Not reset by BusyWnd_Start, so the animation goes on from the frame where it last stopped.
std::int32_t gFrame = 0;
plat::HBITMAP gFrames[kBusyFrames] = {};

// Index 1 gives 217 + 1 - 1 = 217 and index 20 gives 236; with 22 frames, index 21 is the last and
// gives 215.
int FrameBitmap(std::int32_t index) {
    if (index == 0) return kFirstFrame;
    if (index == kBusyFrames - 1) return kLastFrame;
    return kMiddleFirst + index - 1;
}

void Paint(plat::HWND window) {
    plat::PaintStruct ps;
    auto* dc = static_cast<plat::HDC>(plat::BeginPaint(window, &ps));
    plat::HBITMAP frame = gFrames[gFrame];
    if (dc && frame) {
        // The frames share the ring and differ in its lit dot: without wiping the box first the
        // dots lit before would stay lit, and the ring would fill up instead of turning.
        plat::RECT box{};
        plat::GetClientRect(window, &box);
        if (plat::HBRUSH white = plat::CreateSolidBrush(kTransparent)) {
            plat::FillRect(dc, &box, white);
            plat::DeleteObject(white);
        }
        plat::HDC memory = plat::CreateCompatibleDC(dc);
        if (memory) {
            plat::HGDIOBJ old = plat::SelectObject(memory, frame);
            const std::int32_t w = Ui_ScaleX(kFrameEdge);
            const std::int32_t h = Ui_ScaleY(kFrameEdge);
            plat::TransparentBlt(dc, 0, 0, w, h, memory, 0, 0, w, h, kTransparent);
            // The frame has to be taken out of the context before that is deleted; the window
            // keeps the bitmap for later rounds.
            plat::SelectObject(memory, old);
            plat::DeleteDC(memory);
        }
    }
    // Needed even when nothing was drawn: it closes the paint begun above.
    plat::EndPaint(window, &ps);
}

}  // namespace

plat::HWND BusyWnd_GetWindow() { return gWindow; }
std::int32_t BusyWnd_GetFrame() { return gFrame; }

// Owns the frames: they are loaded when the window is created and deleted when it is destroyed.
// The timer only moves the index on; drawing waits for WM_PAINT.
plat::LRESULT ProgressBarWnd_WndProc(plat::HWND window, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
    switch (message) {
        case plat::WM_CREATE:
            // A frame that fails to load stays null, and Paint then draws nothing for its turn.
            for (std::int32_t i = 0; i < kBusyFrames; ++i) gFrames[i] = plat::LoadBitmap(App_GetResourceModule(), FrameBitmap(i));
            return 0;
        case plat::WM_DESTROY:
            for (plat::HBITMAP& b : gFrames) {
                if (b) plat::DeleteObject(b);
                b = nullptr;
            }
            // Also covers the case where the main window takes this child down with it, without
            // BusyWnd_Destroy being called.
            gWindow = nullptr;
            return 0;
        case plat::WM_PAINT: Paint(window); return 0;
        case plat::WM_TIMER:
            // Wraps at the end, so with 22 frames 21 is followed by 0 and gFrame stays a valid
            // index.
            gFrame = (gFrame + 1) % kBusyFrames;
            // No background erase is asked for, because Paint wipes the box itself; a separate
            // erase would flicker.
            plat::InvalidateRect(window, nullptr, false);
            return 0;
        default: return plat::DefWindowProc(window, message, wParam, lParam);
    }
}

void BusyWnd_RegisterClass(AppModule module) {
    plat::WindowClass wc;
    wc.proc = ProgressBarWnd_WndProc;
    wc.instance = module;
    // The class takes a system colour in place of a brush when it is given as the colour's index
    // plus one.
    wc.background = plat::COLOR_WINDOW + 1;
    wc.className = kBusyWindowClass;
    plat::RegisterClass(wc);
}

// Takes the window's size from the first frame's bitmap, loaded just for that; if it is missing,
// the size is zero.
plat::HWND BusyWnd_CreateWindow() {
    plat::HWND main = App_GetMainWindow();
    plat::HBITMAP first = plat::LoadBitmap(App_GetResourceModule(), kFirstFrame);
    plat::BITMAP info{};
    if (first) plat::GetBitmapInfo(first, &info);
    plat::RECT client{};
    plat::GetClientRect(main, &client);
    // Leaves room for the vertical scroll bar. A client width of 240, an edge of 23 and a bar of
    // 13 give x = 204.
    const std::int32_t x = client.right - Ui_ScaleY(kFrameEdge) - plat::GetSystemMetrics(plat::SM_CXVSCROLL);
    // Made without WS_VISIBLE, so it stays hidden until BusyWnd_Start.
    plat::HWND window = plat::CreateWindowEx(0, kBusyWindowClass, nullptr, plat::WS_CHILD, x, client.top, info.bmWidth,
                                             info.bmHeight, main, 0, App_GetInstance(), nullptr);
    if (first) plat::DeleteObject(first);
    return window;
}

// The class has to be registered before a window of it can be made.
plat::HWND BusyWnd_Create(AppModule module) {
    BusyWnd_RegisterClass(module);
    gWindow = BusyWnd_CreateWindow();
    return gWindow;
}

void BusyWnd_Start() {
    if (!gWindow) return;
    plat::BringWindowToTop(gWindow);
    plat::ShowWindow(gWindow, plat::SW_SHOW);
    // Setting a timer with the same id again replaces it, so a second start does not double the
    // speed.
    plat::SetTimer(gWindow, kBusyTimerId, kBusyFrameMs, nullptr);
    plat::InvalidateRect(gWindow, nullptr, false);
    SoftKey_ReplaceBar(App_GetMainWindow(), kBarLoading, 1);
}

void BusyWnd_Stop() {
    if (!gWindow) return;
    // ShowWindow reports whether the window was visible before. A stop without a start thus leaves
    // the soft-key bar alone.
    const bool wasVisible = plat::ShowWindow(gWindow, plat::SW_HIDE);
    plat::KillTimer(gWindow, kBusyTimerId);
    if (wasVisible) SoftKey_ReplaceBar(App_GetMainWindow(), kBarNormal, 1);
}

void BusyWnd_Destroy() {
    // WM_DESTROY arrives during this call, so the frames are freed before it returns.
    if (gWindow) plat::DestroyWindow(gWindow);
    gWindow = nullptr;
}
