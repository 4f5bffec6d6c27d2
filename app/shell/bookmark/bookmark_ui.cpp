// Resource texts, message boxes and key hooks of the bookmark screens.
#include <algorithm>
#include <vector>

#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "bm_store.h"
#include "bookmark_internal.h"
#include "plat/controls.h"
#include "plat/resource.h"
#include "plat/softkey.h"
#include "plat/sound.h"
#include "settings_util.h"

using namespace plat;

namespace bmui {
namespace {

// Subclasses controls so that chosen arrow keys are dropped or text is selected on focus, and
// keeps a stack of open dialogs so that closing one gives the top place back to the one below.
// HookEdit and HookKeepDown record a control's old procedure and key flags in gHooks; HookProc
// looks them up by window and forgets them at WM_DESTROY. PushTopDialog and PopTopDialog are to be
// paired, because OverMainWindow takes its window from the top they set.
constexpr LRESULT kHookedProcMissing = 0;

struct Hook {
    HWND window;
    WNDPROC proc;
    std::uint32_t keys;
};
// Few hooked controls are alive at a time (a dialog's edits and lists).
std::vector<Hook> gHooks;

// The result points into gHooks, so it is good only until a hook is added or removed.
Hook* Find(HWND window) {
    for (Hook& h : gHooks)
        if (h.window == window) return &h;
    return nullptr;
}

bool Drops(const Hook& h, WPARAM vk) {
    return (vk == VK_UP && (h.keys & kKeepUp)) || (vk == VK_DOWN && (h.keys & kKeepDown));
}

LRESULT HookProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    Hook* h = Find(window);
    if (!h) return kHookedProcMissing;
    // Copied out because the calls below can change gHooks and leave h dangling; WM_DESTROY erases
    // the entry itself.
    const WNDPROC proc = h->proc;
    const std::uint32_t keys = h->keys;
    if (message == WM_GETDLGCODE) {
        const auto* msg = reinterpret_cast<const Msg*>(lParam);
        // Without DLGC_WANTARROWS the dialog manager would use the arrow to move the focus, and
        // the WM_KEYDOWN branch would not see it.
        if (msg && msg->message == WM_KEYDOWN && Drops(*h, msg->wParam))
            return CallWindowProc(proc, window, message, wParam, lParam) | DLGC_WANTARROWS;
    }
    if (message == WM_KEYDOWN && Drops(*h, wParam)) {
        if (keys & kBeep) MessageBeep(0xFFFFFFFFu);
        return 0;
    }
    if (message == WM_SETFOCUS && (keys & kSelectOnFocus)) {
        // The old procedure handles the focus first, so the selection made afterwards stands.
        const LRESULT r = CallWindowProc(proc, window, message, wParam, lParam);
        SendMessage(window, EM_SETSEL, 0, -1);
        return r;
    }
    if (message == WM_DESTROY) {
        gHooks.erase(std::remove_if(gHooks.begin(), gHooks.end(), [window](const Hook& x) { return x.window == window; }),
                     gHooks.end());
        SetWindowLongPtr(window, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(proc));
    }
    return CallWindowProc(proc, window, message, wParam, lParam);
}

void Install(HWND window, std::uint32_t keys) {
    if (!window) return;
    // Hooking twice would save HookProc as its own old procedure and recurse without end, so a
    // second call just replaces the flags.
    if (Hook* h = Find(window)) {
        h->keys = keys;
        return;
    }
    const auto old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(window, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&HookProc)));
    gHooks.push_back({window, old, keys});
}

}  // namespace

void ErrorBox(HWND owner, std::uint32_t textId) {
    MessageBox(owner, textId ? App_LoadText(textId).c_str() : u"", App_LoadText(IDS_MSG_CAPTION).c_str(), MB_ICONHAND);
}

std::u16string TrimmedText(HWND dialog, std::int32_t id, std::int32_t maxUnits) {
    // One unit more than maxUnits, for the terminator that GetDlgItemText counts; longer text is
    // cut.
    std::vector<char16_t> text(std::size_t(maxUnits) + 1, 0);
    GetDlgItemText(dialog, id, text.data(), maxUnits + 1);
    Text_TrimLeadingSpace(text.data());
    Text_TrimTrailingSpace(text.data());
    return text.data();
}

void HookEdit(HWND edit, std::uint32_t keys) { Install(edit, keys); }
void HookKeepDown(HWND control) { Install(control, kKeepDown); }

void OnBackKey(HWND dialog, WPARAM wParam, LPARAM lParam, std::intptr_t result) {
    // The high word of a WM_HOTKEY lParam is the virtual key, the low word its modifiers.
    if (((lParam >> 16) & 0xFFFF) != VK_TBACK) return;
    if (Ctl_IsEdit(GetFocus())) {
        SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
        return;
    }
    // Closes on the key's release; a negative result keeps the dialog open.
    if ((lParam & MOD_KEYUP) && result >= 0) EndDialog(dialog, result);
}

namespace {
std::vector<std::pair<HWND, HWND>> gTops;  // {dialog, the top dialog before it}
}  // namespace

void PushTopDialog(HWND dialog) {
    gTops.push_back({dialog, App_GetTopDialog()});
    App_SetTopDialog(dialog);
}

void PopTopDialog(HWND dialog) {
    for (auto it = gTops.rbegin(); it != gTops.rend(); ++it) {
        if (it->first != dialog) continue;
        HWND below = it->second;
        // Turns the reverse iterator into the forward one for the same element, as erase needs.
        gTops.erase(std::next(it).base());
        App_SetTopDialog(below && IsWindow(below) ? below : nullptr);
        return;
    }
    App_SetTopDialog(nullptr);
}

HWND OverMainWindow() {
    HWND top = App_GetTopDialog();
    return top && IsWindow(top) ? top : App_GetMainWindow();
}

BookmarkStore* OpenStore() {
    BookmarkStore* store = nullptr;
    if (bmOpenStore(kBmStandardFileName, kBmStandardMaxCategories, kBmStandardMaxPerCategory, 0, &store) != 0)
        return nullptr;
    return store;
}

HWND MakeBar(HWND dialog, std::uint32_t barId) {
    HWND bar = SoftKey_CreateBar(dialog, barId);
    // Has the bar pass the Back key to the dialog, where OnBackKey handles it.
    if (bar) SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
    return bar;
}

}  // namespace bmui
