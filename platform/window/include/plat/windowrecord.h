// The window record, for the platform's own modules (drawing, controls,
// dialogs) that keep state per window. Code outside platform/ uses the
// functions of window.h only.
//
// Records are never freed or reused while the process runs: a handle of a
// destroyed window still points at its record, which says it is dead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/window.h"

namespace plat {

struct ClassRecord;
struct ThreadQueue;

struct Window {
    // First word: tells a window record from other records behind a handle.
    std::uint32_t magic = kMagic;
    static constexpr std::uint32_t kMagic = 0x574E4457u;  // "WDNW"

    std::atomic<bool> alive{true};
    ThreadId thread = 0;
    std::shared_ptr<ThreadQueue> queue;  // the owning thread's queue
    ClassRecord* cls = nullptr;
    std::u16string className;  // kept for dead windows too

    // The fields below are touched by the owning thread only.
    WNDPROC proc = nullptr;
    std::intptr_t userData = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::intptr_t id = 0;
    void* instance = nullptr;
    std::u16string title;
    std::vector<unsigned char> extra;  // the class's window-extra bytes

    Window* parent = nullptr;
    Window* owner = nullptr;
    std::vector<Window*> children;  // z-order, top first

    Rect rect{};  // relative to the parent's client area (screen for top level)
    // A vertical scroll bar the window shows along its right edge: that many pixels are no part
    // of its client area (the window draws the bar there itself).
    std::int32_t vscrollWidth = 0;
    bool visible = false;
    bool enabled = true;

    bool dirty = false;  // update region not empty
    bool erase = false;
    Rect update{};

    // The drawing layer hangs its per-window state here (a surface, its
    // device context); WindowHooks::destroyed is its chance to release it.
    void* surface = nullptr;
    void* drawState = nullptr;
};

// The live record behind a handle, or null for a dead or foreign handle.
Window* LiveWindow(HWND hwnd);

}  // namespace plat
