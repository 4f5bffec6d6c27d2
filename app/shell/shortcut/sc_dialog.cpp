// The shortcut manager: the three slots in a list with their icons; the current page is set into
// a slot, a slot is renamed in place or deleted.
#include <cstring>
#include <string>

#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "app_shortcut.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/listview.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

constexpr std::int32_t kListFontWeight = 600;
constexpr int kStockFont = 13;
constexpr std::uint32_t kFullRowSelect = 0x20;

// What the manager keeps while it runs.
struct ManagerState {
    void* module = nullptr;
    ShortcutRecord* record = nullptr;
    HWND dialog = nullptr;
    HWND list = nullptr;
    HWND edit = nullptr;
    WNDPROC editProc = nullptr;
    char16_t savedText[kShortcutUnits] = {};
    HFONT listFont = nullptr;
    std::int32_t setDone = 0;
};
ManagerState gManager;

std::u16string Str(std::uint32_t id) {
    char16_t buf[512] = {};
    LoadString(static_cast<HMODULE>(gManager.module ? gManager.module : App_GetResourceModule()), id, buf, 512);
    return buf;
}

std::u16string Trimmed(const char16_t* text) {
    std::u16string s = text ? text : u"";
    const std::size_t first = s.find_first_not_of(u" \t");
    if (first == std::u16string::npos) return u"";
    const std::size_t last = s.find_last_not_of(u" \t");
    return s.substr(first, last - first + 1);
}

std::u16string FormatOne(const std::u16string& format, const std::u16string& text) {
    std::u16string out = format;
    const std::size_t at = out.find(u"%s");
    if (at != std::u16string::npos) out.replace(at, 2, text);
    return out;
}

std::int32_t Selected() {
    return static_cast<std::int32_t>(SendMessage(gManager.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

std::u16string ItemText(std::int32_t index) {
    char16_t text[kShortcutUnits] = {};
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = text;
    item.cchTextMax = kShortcutUnits;
    SendMessage(gManager.list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
    return text;
}

bool IsFree(std::int32_t index) { return index < 0 || Trimmed(ItemText(index).c_str()) == Trimmed(Str(IDS_SHORTCUT_FREE).c_str()); }

void Select(std::int32_t index) {
    LVITEM state;
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(gManager.list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
    SendMessage(gManager.list, LVM_SETSELECTIONMARK, 0, index);
    SendMessage(gManager.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), 0);
}

void Shortcut_FillList(HWND list) {
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    SendMessage(list, LVM_INSERTCOLUMN, 0, 0);
    std::int32_t widest = 0;
    HDC dc = GetDC(list);
    for (std::int32_t n = 1; n <= kShortcutSlots; ++n) {
        ShortcutRecord slot{};
        const bool there = Shortcut_ReadSlot(n, &slot) != 0;
        const std::u16string text = there ? std::u16string(slot.second) : Str(IDS_SHORTCUT_FREE);
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        item.iItem = n - 1;
        item.pszText = const_cast<char16_t*>(text.c_str());
        item.lParam = static_cast<std::uintptr_t>(n - 1);
        item.iImage = there ? 0 : -1;
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
        SIZE extent{};
        if (dc && GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &extent))
            widest = std::max<std::int32_t>(widest, extent.cx);
    }
    if (dc) ReleaseDC(list, dc);
    RECT client{};
    GetClientRect(list, &client);
    SendMessage(list, LVM_SETCOLUMNWIDTH, 0, std::max<std::int32_t>(client.right, widest));
}

void ReportBack(HWND bar) {
    if (bar) SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
}

void Shortcut_Set() {
    ReportBack(SoftKey_ReplaceBar(gManager.dialog, kBarShortcutSet, 0));
    const std::int32_t index = Selected();
    if (index < 0) return;
    if (!IsFree(index)) {
        const std::u16string text = FormatOne(Str(IDS_SHORTCUT_REPLACE), ItemText(index));
        if (MessageBox(gManager.dialog, text.c_str(), Str(IDS_SHORTCUT_REPLACE_CAPTION).c_str(), MB_YESNO) != IDYES)
            return;
    }
    Shortcut_WriteSlot(gManager.record, index + 1);
    gManager.setDone = 1;
    Shortcut_FillList(gManager.list);
    Select(index);
}

void Shortcut_Delete() {
    const std::int32_t index = Selected();
    if (index >= 0 && !IsFree(index)) {
        const std::u16string text = FormatOne(Str(IDS_SHORTCUT_DELETE), ItemText(index));
        if (MessageBox(gManager.dialog, text.c_str(), Str(IDS_SHORTCUT_DELETE_CAPTION).c_str(), MB_YESNO) == IDYES) {
            ReportBack(SoftKey_ReplaceBar(gManager.dialog, kBarShortcutSet, 0));
            std::u16string key = kShortcutKey;
            key += u"\\Shortcut";
            key += static_cast<char16_t>(u'1' + index);
            RegDeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
            Shortcut_FillList(gManager.list);
            SendMessage(gManager.list, LVM_SETSELECTIONMARK, 0, 0);
        }
    }
    SetFocus(gManager.list);
    Select(0);
}

void Shortcut_StartRename() {
    const std::int32_t index = Selected();
    if (index < 0 || IsFree(index)) return;
    ReportBack(SoftKey_ReplaceBar(gManager.dialog, kBarShortcutRename, 0));
    // Label editing of the list view comes with the shared list-view pieces.
}

void Shortcut_CommitRename() {}

void Shortcut_InitMenu(HMENU menu) {
    const bool free = IsFree(Selected());
    for (std::uint32_t id : {kCmdShortcutRename, kCmdShortcutDelete})
        EnableMenuItem(menu, id, MF_BYCOMMAND | (free ? MF_GRAYED : MF_ENABLED));
}

void Shortcut_OnInitDialog(HWND dialog, ShortcutRecord* record) {
    gManager.dialog = dialog;
    gManager.record = record;
    App_SetTopDialog(dialog);
    ReportBack(SoftKey_CreateBar(dialog, kBarShortcut));
    SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR};
    SHInitDialog(&info);
    gManager.list = GetDlgItem(dialog, kShortcutListId);
    RECT client{};
    GetClientRect(dialog, &client);
    MoveWindow(gManager.list, 0, 0, client.right, client.bottom, false);
    LOGFONT lf{};
    if (GetFontDescription(static_cast<HFONT>(GetStockObject(kStockFont)), &lf)) {
        lf.lfWeight = kListFontWeight;
        gManager.listFont = CreateFontIndirect(&lf);
        if (gManager.listFont) SendMessage(gManager.list, WM_SETFONT, reinterpret_cast<WPARAM>(gManager.listFont), 0);
    }
    Shortcut_FillList(gManager.list);
    SetFocus(gManager.list);
    Select(0);
    SetWindowLongPtr(dialog, GWL_USERDATA, reinterpret_cast<std::intptr_t>(record));
}

std::intptr_t Shortcut_OnCommand(HWND dialog, std::uint32_t id) {
    switch (id) {
        case kCmdShortcutDone:
        case kCmdShortcutBack: EndDialog(dialog, -1); return 1;
        case kCmdShortcutRename: Shortcut_StartRename(); return 1;
        case kCmdShortcutDelete: Shortcut_Delete(); return 1;
        case kCmdShortcutSet: Shortcut_Set(); return 1;
        case kCmdShortcutCommit:
            if (Selected() >= 0 && gManager.edit) SendMessage(gManager.edit, WM_KEYDOWN, VK_RETURN, 0);
            return 1;
        default: return 0;
    }
}

void Shortcut_OnBackKey(HWND dialog, WPARAM wParam, LPARAM lParam) {
    const std::uint32_t modifiers = static_cast<std::uint32_t>(lParam & 0xFFFF);
    const std::uint32_t key = static_cast<std::uint32_t>((lParam >> 16) & 0xFFFF);
    if (key == VK_TBACK && modifiers == MOD_KEYUP && !Ctl_IsEdit(GetFocus())) {
        EndDialog(dialog, 1);
        return;
    }
    SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
}

std::intptr_t Shortcut_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: Shortcut_OnInitDialog(dialog, reinterpret_cast<ShortcutRecord*>(lParam)); return 0;
        case WM_INITMENUPOPUP: Shortcut_InitMenu(reinterpret_cast<HMENU>(wParam)); return 0;
        case WM_COMMAND: return Shortcut_OnCommand(dialog, static_cast<std::uint32_t>(wParam & 0xFFFF));
        case WM_HOTKEY: Shortcut_OnBackKey(dialog, wParam, lParam); return 1;
        case WM_DESTROY:
            if (gManager.listFont) DeleteObject(gManager.listFont);
            gManager.listFont = nullptr;
            return 0;
        default: return 0;
    }
}

}  // namespace

std::intptr_t Shortcut_Show(void* resourceModule, HWND owner, ShortcutRecord* record) {
    gManager = ManagerState{};
    gManager.module = resourceModule;
    const std::intptr_t result = DialogBoxParam(static_cast<HMODULE>(resourceModule), kDlgShortcut, owner,
                                                Shortcut_DlgProc, reinterpret_cast<LPARAM>(record));
    App_SetTopDialog(nullptr);
    gManager = ManagerState{};
    return result;
}
