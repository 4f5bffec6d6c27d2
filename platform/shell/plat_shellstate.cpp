// Shell state kept as plain records (see plat/shellstate.h).
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "plat/message.h"
#include "plat/shellstate.h"
#include "plat/window.h"

namespace plat {

namespace {

// Keeps notification icons, scroll bar settings, power requests, the cursor and key states as
// in-memory records that can be queried later. Icons and scroll records share gMutex, while the
// other values are atomics used without a lock. Key messages passed to KeyStateNote produce the
// state that GetKeyState reports.
std::mutex gMutex;
std::set<std::pair<HWND, std::uint32_t>> gIcons;
std::map<std::pair<HWND, std::int32_t>, SCROLLINFO> gScroll;
std::atomic<std::uint32_t> gPowerLast{0};
std::atomic<std::uint32_t> gPowerRequests{0};
std::atomic<HCURSOR> gCursor{nullptr};

constexpr std::size_t kKeys = 256;
std::atomic<std::uint8_t> gKeyDown[kKeys];
std::atomic<std::uint8_t> gKeyToggled[kKeys];

}  // namespace

bool Shell_NotifyIcon(std::uint32_t message, const NOTIFYICONDATA* data) {
    if (!data || data->cbSize != sizeof(NOTIFYICONDATA)) return false;
    std::lock_guard<std::mutex> lk(gMutex);
    const auto key = std::make_pair(data->hWnd, data->uID);
    switch (message) {
        case NIM_ADD: return gIcons.insert(key).second;
        // Modify changes nothing here; it only tells whether the window and id pair was added
        // before.
        case NIM_MODIFY: return gIcons.count(key) != 0;
        case NIM_DELETE: return gIcons.erase(key) != 0;
        default: return false;
    }
}

bool NotifyIconShown(HWND window, std::uint32_t id) {
    std::lock_guard<std::mutex> lk(gMutex);
    return gIcons.count({window, id}) != 0;
}

std::int32_t NotifyIconCount() {
    std::lock_guard<std::mutex> lk(gMutex);
    return static_cast<std::int32_t>(gIcons.size());
}

std::uint32_t SetSystemPowerState(const char16_t*, std::uint32_t flags, std::uint32_t) {
    gPowerLast = flags;
    ++gPowerRequests;
    return 0;
}

std::uint32_t PowerStateLast() { return gPowerLast.load(); }
std::uint32_t PowerStateRequests() { return gPowerRequests.load(); }

HCURSOR LoadCursor(void*, HCURSOR name) { return name == IDC_WAIT ? IDC_WAIT : nullptr; }
// The exchange hands back the previous cursor in one step, so a caller can restore it later.
HCURSOR SetCursor(HCURSOR cursor) { return gCursor.exchange(cursor); }
HCURSOR GetCursor() { return gCursor.load(); }

std::int32_t SetScrollInfo(HWND window, std::int32_t bar, const SCROLLINFO* info, bool redraw) {
    if (!info || !IsWindow(window) || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    std::lock_guard<std::mutex> lk(gMutex);
    // The first call for a window and bar creates the record; fields not named in fMask keep their
    // earlier values.
    SCROLLINFO& s = gScroll[{window, bar}];
    if (info->fMask & SIF_RANGE) {
        s.nMin = info->nMin;
        s.nMax = info->nMax;
    }
    if (info->fMask & SIF_PAGE) s.nPage = info->nPage;
    if (info->fMask & SIF_POS) s.nPos = info->nPos;
    // Mask bits accumulate, so a reader sees which fields have been set by any call so far.
    s.fMask |= info->fMask;
    // Clamping follows every change: position 80 becomes 50 when the range shrinks to 0..50. The
    // inner max keeps the upper bound from falling below nMin, which std::clamp requires.
    s.nPos = std::clamp(s.nPos, s.nMin, std::max(s.nMin, s.nMax));
    if (redraw) InvalidateRect(window, nullptr, false);
    return s.nPos;
}

bool GetScrollInfo(HWND window, std::int32_t bar, SCROLLINFO* out) {
    if (!out) return false;
    std::lock_guard<std::mutex> lk(gMutex);
    auto it = gScroll.find({window, bar});
    if (it == gScroll.end()) return false;
    const std::uint32_t size = out->cbSize;
    *out = it->second;
    // The stored record's cbSize is never filled in from the caller, so the reader's own value is
    // put back after the copy.
    out->cbSize = size;
    return true;
}

std::int16_t GetKeyState(std::int32_t virtualKey) {
    if (virtualKey < 0 || static_cast<std::size_t>(virtualKey) >= kKeys) return 0;
    const auto k = static_cast<std::size_t>(virtualKey);
    std::uint16_t state = gKeyToggled[k].load() ? 1 : 0;
    // Bit 15 makes the result negative while the key is down; down and toggled together give
    // 0x8001.
    if (gKeyDown[k].load()) state |= 0x8000;
    return static_cast<std::int16_t>(state);
}

void KeyStateNote(std::uint32_t message, std::uint32_t virtualKey) {
    if (virtualKey >= kKeys) return;
    if (message == WM_KEYDOWN) {
        // Only the change from up to down flips the toggle, so repeated WM_KEYDOWN messages from a
        // held key leave it alone.
        if (!gKeyDown[virtualKey].exchange(1)) gKeyToggled[virtualKey] ^= 1;
    } else if (message == WM_KEYUP) {
        gKeyDown[virtualKey] = 0;
    }
}

}  // namespace plat
