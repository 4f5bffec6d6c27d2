// The shortcut manager: the three slots in a list with their icons; the current page is set into
// a slot, a slot is renamed in place or deleted.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "app_shortcut.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/imagelist.h"
#include "plat/imaging.h"
#include "plat/listview.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

// Runs the full-screen manager that shows the shortcut slots and changes them. Shortcut_Show
// resets the shared gManager, runs the dialog and clears the state again, so just one manager can
// run at a time. Commands reach Shortcut_OnCommand; setting, deleting and renaming write the
// registry and then rebuild the rows from it, and row i stands for slot i + 1. A rename borrows
// the list's own label edit, whose window procedure is replaced to catch Enter and the arrow keys.
// Whether that edit ended by the manager or by a lost focus is told from gManager.edit and
// gManager.committing.
constexpr std::int32_t kListFontWeight = 600;
constexpr int kStockFont = 13;
constexpr std::int32_t kIconEdge = 16;

// What the manager keeps while it runs.
struct ManagerState {
    void* module = nullptr;
    // Belongs to the caller of Shortcut_Show and is what Shortcut_Set writes into a slot.
    ShortcutRecord* record = nullptr;
    HWND dialog = nullptr;
    HWND list = nullptr;
    HWND edit = nullptr;
    // The edit's original window procedure, which still handles what Shortcut_EditProc does not.
    WNDPROC editProc = nullptr;
    // The title as it was when the edit opened; CancelRename puts it back into the row.
    char16_t savedText[kShortcutUnits] = {};
    HFONT listFont = nullptr;
    HIMAGELIST images = nullptr;
    // Set once a page has been stored in this run; EndEditBar then returns to the bar for that
    // state.
    std::int32_t setDone = 0;
    bool committing = false;  // the manager ends the edit itself
    // Room for one character and the terminator, enough to tell whether the edit holds text.
    char16_t probe[2] = {};
};
ManagerState gManager;

// The buffer starts zeroed, so a string that cannot be loaded comes back empty.
std::u16string Str(std::uint32_t id) {
    char16_t buf[512] = {};
    LoadString(static_cast<HMODULE>(gManager.module ? gManager.module : App_GetResourceModule()), id, buf, 512);
    return buf;
}

// Strips spaces and tabs at both ends and keeps those inside: " a b " has its first character at 1
// and last at 3, so substr(1, 3) gives "a b". Null or blank text gives an empty string.
std::u16string Trimmed(const char16_t* text) {
    std::u16string s = text ? text : u"";
    const std::size_t first = s.find_first_not_of(u" \t");
    if (first == std::u16string::npos) return u"";
    const std::size_t last = s.find_last_not_of(u" \t");
    return s.substr(first, last - first + 1);
}

// A plain replacement of the first "%s", not a printf call, so percent signs inside a slot's title
// are left as they are.
std::u16string FormatOne(const std::u16string& format, const std::u16string& text) {
    std::u16string out = format;
    const std::size_t at = out.find(u"%s");
    if (at != std::u16string::npos) out.replace(at, 2, text);
    return out;
}

// The search starts before the first row (-1) and returns -1 when nothing is selected, which
// callers must test before using the row.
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

// Judged by the text in the row against the label for an empty slot, not by the registry. No
// selection counts as free, so rename and delete do nothing then.
bool IsFree(std::int32_t index) { return index < 0 || Trimmed(ItemText(index).c_str()) == Trimmed(Str(IDS_SHORTCUT_FREE).c_str()); }

void Select(std::int32_t index) {
    LVITEM state;
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(gManager.list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
    SendMessage(gManager.list, LVM_SETSELECTIONMARK, 0, index);
    SendMessage(gManager.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), 0);
}

// A picture file of the device scaled into a list-sized bitmap; null when it cannot be read.
HBITMAP LoadPicture(const std::u16string& path) {
    Image* image = nullptr;
    if (ImgDecodeFile(path.c_str(), &image) != 0 || !image) return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kIconEdge;
    // A negative height makes the bitmap top-down, with its first row at the top.
    info.bmiHeader.biHeight = -kIconEdge;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
    HDC dc = bitmap ? CreateCompatibleDC(nullptr) : nullptr;
    bool drawn = false;
    if (dc) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all{0, 0, kIconEdge, kIconEdge};
        // White goes in first so that transparent parts of the picture do not stay black from the
        // zeroed bitmap.
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        drawn = ImgDraw(image, dc, &all, nullptr) == 0;
        // The bitmap has to leave the device context before it can be deleted or used elsewhere.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    ImgRelease(image);
    // Covers both a missing device context and a failed draw. A bitmap that is returned belongs to
    // the caller.
    if (!drawn && bitmap) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

// The slot's picture in the image list: 0 (the page picture) without an icon of its own or when
// the icon cannot be read.
std::int32_t SlotImage(const char16_t* iconName) {
    if (!gManager.images || !iconName || !iconName[0]) return 0;
    const std::u16string name = iconName;
    const std::u16string path = u"\\" + name;
    std::int32_t index = -1;
    // A name such as "a.ico" becomes "\a.ico" and goes through the icon reader, which also
    // supplies a mask. Other names, such as "a.png", go through the picture decoder and are added
    // without one.
    if (name.find(u".ico") != std::u16string::npos) {
        if (IcoImage* icon = Ico_Load(path.c_str(), nullptr, 0)) {
            // The image list takes its own copy of the bits, so the source is freed right away.
            index = ImageList_Add(gManager.images, icon->colour, icon->mask);
            Ico_Free(icon);
        }
    } else if (HBITMAP picture = LoadPicture(path)) {
        index = ImageList_Add(gManager.images, picture, nullptr);
        DeleteObject(picture);
    }
    return index >= 0 ? index : 0;
}

void Shortcut_FillList(HWND list) {
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    SendMessage(list, LVM_INSERTCOLUMN, 0, 0);
    // The rows are already deleted when their old pictures go. The new image list is attached
    // below before rows are added again.
    if (gManager.images) ImageList_Destroy(gManager.images);
    gManager.images = ImageList_Create(kIconEdge, kIconEdge, ILC_COLOR | ILC_MASK, 3, 1);
    // The resource library keeps its pictures as bitmaps.
    HBITMAP page = gManager.images ? LoadBitmap(static_cast<HMODULE>(gManager.module), kIconShortcut) : nullptr;
    // The page picture must land at index 0, because SlotImage falls back to 0. A failure is
    // reported, but the slots are still listed.
    if (!gManager.images || !page || ImageList_Add(gManager.images, page, nullptr) != 0)
        MessageBox(gManager.dialog, u"Imagelist", u"Failed", MB_ICONHAND);
    if (page) DeleteObject(page);
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(gManager.images));
    std::vector<std::u16string> texts;
    for (std::int32_t n = 1; n <= kShortcutSlots; ++n) {
        ShortcutRecord slot{};
        const bool there = Shortcut_ReadSlot(n, &slot) != 0;
        // A slot is read as link, title, icon, so the title is in second and the icon name in
        // third.
        const std::u16string text = there ? std::u16string(slot.second) : Str(IDS_SHORTCUT_FREE);
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        item.iItem = n - 1;
        item.pszText = const_cast<char16_t*>(text.c_str());
        item.lParam = static_cast<std::uintptr_t>(n - 1);
        item.iImage = there ? SlotImage(slot.third) : -1;
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
        texts.push_back(text);
    }
    std::int32_t widest = 0;
    if (HDC dc = GetDC(list)) {
        // Text must be measured in the font the list draws with, as a fresh device context has the
        // default one.
        HGDIOBJ old = gManager.listFont ? SelectObject(dc, gManager.listFont) : nullptr;
        for (const std::u16string& t : texts) {
            SIZE extent{};
            if (GetTextExtentPoint32(dc, t.c_str(), static_cast<int>(t.size()), &extent))
                widest = std::max<std::int32_t>(widest, extent.cx + kIconEdge + Ui_ScaleX(4));
        }
        if (old) SelectObject(dc, old);
        ReleaseDC(list, dc);
    }
    RECT client{};
    GetClientRect(list, &client);
    // The column fills the list or grows to the widest title. With a 240 pixel list, a 300 pixel
    // title and a scaled gap of 4, it becomes 300 + 16 + 4 = 320.
    SendMessage(list, LVM_SETCOLUMNWIDTH, 0, std::max<std::int32_t>(client.right, widest));
}

// Asks the bar to pass the Back key on to the dialog, where it arrives as WM_HOTKEY. The setting
// belongs to the bar, so it is repeated whenever a bar is created or replaced.
void ReportBack(HWND bar) {
    if (bar) SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
}

void Shortcut_Set() {
    // The bar changes before the checks, so it stays changed even when nothing is selected or the
    // user declines to replace.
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
    // Refilling deleted the rows and their selection with them, so the row is selected again.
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
            // Row 2 gives '1' + 2 = '3' and so the key ending in "\Shortcut3". One digit is enough
            // for the three slots.
            key += static_cast<char16_t>(u'1' + index);
            RegDeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
            Shortcut_FillList(gManager.list);
            SendMessage(gManager.list, LVM_SETSELECTIONMARK, 0, 0);
        }
    }
    // Focus and selection return to the first row whether the slot was deleted, kept or free.
    SetFocus(gManager.list);
    Select(0);
}

void EndEditBar() { ReportBack(SoftKey_ReplaceBar(gManager.dialog, gManager.setDone ? kBarShortcutSet : kBarShortcut, 0)); }

// Ends the list's edit without letting it take the text: the manager writes titles itself.
void DropEdit() {
    HWND edit = gManager.edit;
    // Cleared before the cancel message, so Shortcut_EditProc no longer acts on this edit and the
    // LVN_ENDLABELEDIT that follows is not taken for a rename given up.
    gManager.edit = nullptr;
    gManager.committing = true;
    SendMessage(gManager.list, LVM_CANCELEDITLABEL, 0, 0);
    // Cancelling normally destroys the edit, so it is destroyed here only if the window still
    // exists.
    if (edit && IsWindow(edit)) DestroyWindow(edit);
    gManager.committing = false;
}

LRESULT Shortcut_EditProc(HWND edit, std::uint32_t message, WPARAM wParam, LPARAM lParam);

HWND BeginEdit(std::int32_t index) {
    // The list must have the focus for this message to open an edit; it returns null when none was
    // opened.
    auto edit = reinterpret_cast<HWND>(SendMessage(gManager.list, LVM_EDITLABEL, static_cast<WPARAM>(index), 0));
    if (!edit) return nullptr;
    SendMessage(edit, EM_LIMITTEXT, kShortcutTitleMax, 0);
    gManager.editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(edit, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(Shortcut_EditProc)));
    // Taken before anyone changes the text, so it is the row's current title.
    GetWindowText(edit, gManager.savedText, kShortcutUnits);
    gManager.edit = edit;
    return edit;
}

void Shortcut_StartRename() {
    const std::int32_t index = Selected();
    // A free slot has no title of its own to change.
    if (index < 0 || IsFree(index)) return;
    ReportBack(SoftKey_ReplaceBar(gManager.dialog, kBarShortcutRename, 0));
    BeginEdit(index);
}

void Shortcut_CommitRename() {
    const std::int32_t index = Selected();
    if (index < 0 || !gManager.edit) return;
    char16_t text[kShortcutUnits] = {};
    GetWindowText(gManager.edit, text, kShortcutUnits);
    if (text[0]) {
        LVITEM item;
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = text;
        SendMessage(gManager.list, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
        // The edit's text was copied out above, so it outlives the edit. The registry is written
        // before the list is refilled, since the refill reads the title from there.
        Shortcut_WriteTitle(index + 1, text);
        DropEdit();
        EndEditBar();
        Shortcut_FillList(gManager.list);
        SetFocus(gManager.list);
        Select(index);
        return;
    }
    // The edit goes before the message box opens. Otherwise the box would take the focus, and the
    // end of the edit would count as a rename given up.
    DropEdit();
    MessageBox(gManager.dialog, Str(IDS_SHORTCUT_EMPTY_NAME).c_str(), Str(IDS_SHORTCUT_EMPTY_NAME_CAPTION).c_str(),
               MB_ICONEXCLAMATION);
    SetFocus(gManager.list);
    // BeginEdit saves the old title from the unchanged row before the text is blanked, so
    // CancelRename can still restore it.
    if (HWND edit = BeginEdit(index)) SetWindowText(edit, u"");
}

// Restores the row's text but leaves the registry alone, as nothing is written there before a
// commit.
void CancelRename() {
    const std::int32_t index = Selected();
    EndEditBar();
    if (index >= 0) {
        LVITEM item;
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = gManager.savedText;
        SendMessage(gManager.list, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    DropEdit();
    SetFocus(gManager.list);
}

// With WM_GETDLGCODE, lParam points to the message being asked about or is null; this tells
// whether that is a press of the given key.
bool KeyDownIn(LPARAM lParam, std::uint32_t vk) {
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

LRESULT Shortcut_EditProc(HWND edit, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC own = gManager.editProc;
    if (edit == gManager.edit) {
        // Inside a dialog Enter first shows up as WM_GETDLGCODE, before the dialog manager can use
        // it for a default button. WM_KEYDOWN also serves the commit command, which sends it
        // directly.
        if ((message == WM_KEYDOWN && wParam == VK_RETURN) || (message == WM_GETDLGCODE && KeyDownIn(lParam, VK_RETURN))) {
            Shortcut_CommitRename();
            // Returns at once because the commit may have destroyed this window, so its original
            // procedure must not be called any more.
            return message == WM_GETDLGCODE ? DLGC_WANTALLKEYS : 0;
        }
        // Up or Down gives up the rename while the edit holds text: for "News" the probe receives
        // one character and the test passes. With an empty edit the message goes on to the
        // original procedure.
        if (message == WM_GETDLGCODE && (KeyDownIn(lParam, VK_UP) || KeyDownIn(lParam, VK_DOWN)) &&
            GetWindowText(edit, gManager.probe, 2) > 0) {
            CancelRename();
            return DLGC_WANTARROWS;
        }
    }
    return own ? CallWindowProc(own, edit, message, wParam, lParam) : DefWindowProc(edit, message, wParam, lParam);
}

void Shortcut_InitMenu(HMENU menu) {
    const bool free = IsFree(Selected());
    // Both commands need a filled slot, so they are greyed for a free row and when no row is
    // selected.
    for (std::uint32_t id : {kCmdShortcutRename, kCmdShortcutDelete})
        EnableMenuItem(menu, id, MF_BYCOMMAND | (free ? MF_GRAYED : MF_ENABLED));
}

void Shortcut_OnInitDialog(HWND dialog, ShortcutRecord* record) {
    gManager.dialog = dialog;
    gManager.record = record;
    App_SetTopDialog(dialog);
    ReportBack(SoftKey_CreateBar(dialog, kBarShortcut));
    SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
    SHInitDialog(&info);
    gManager.list = GetDlgItem(dialog, kShortcutListId);
    RECT client{};
    GetClientRect(dialog, &client);
    MoveWindow(gManager.list, 0, 0, client.right, client.bottom, false);
    SendMessage(gManager.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    LOGFONT lf{};
    if (GetFontDescription(static_cast<HFONT>(GetStockObject(kStockFont)), &lf)) {
        // The list uses the stock font's description with its own weight. The font is made before
        // the first fill, which measures titles with it.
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
        // These commands end the dialog with -1, while the Back key in Shortcut_OnBackKey ends it
        // with 1.
        case kCmdShortcutBack: EndDialog(dialog, -1); return 1;
        case kCmdShortcutRename: Shortcut_StartRename(); return 1;
        case kCmdShortcutDelete: Shortcut_Delete(); return 1;
        case kCmdShortcutSet: Shortcut_Set(); return 1;
        case kCmdShortcutCommit:
            // Sent as an Enter press so that the menu command and the key share the path through
            // Shortcut_EditProc.
            if (Selected() >= 0 && gManager.edit) SendMessage(gManager.edit, WM_KEYDOWN, VK_RETURN, 0);
            return 1;
        default: return 0;
    }
}

void Shortcut_OnBackKey(HWND dialog, WPARAM wParam, LPARAM lParam) {
    // The low word holds the modifiers and the high word the key.
    const std::uint32_t modifiers = static_cast<std::uint32_t>(lParam & 0xFFFF);
    const std::uint32_t key = static_cast<std::uint32_t>((lParam >> 16) & 0xFFFF);
    // Acts on the release of Back, and only while no edit has the focus. During a rename the key
    // is passed on to the focused window, so it can erase a character instead of closing the
    // manager.
    if (key == VK_TBACK && modifiers == MOD_KEYUP && !Ctl_IsEdit(GetFocus())) {
        EndDialog(dialog, 1);
        return;
    }
    SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
}

std::intptr_t Shortcut_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Returns 0 because the focus has already been put on the list; 1 would let the dialog
        // manager choose the control itself.
        case WM_INITDIALOG: Shortcut_OnInitDialog(dialog, reinterpret_cast<ShortcutRecord*>(lParam)); return 0;
        case WM_INITMENUPOPUP: Shortcut_InitMenu(reinterpret_cast<HMENU>(wParam)); return 0;
        case WM_COMMAND: return Shortcut_OnCommand(dialog, static_cast<std::uint32_t>(wParam & 0xFFFF));
        case WM_HOTKEY: Shortcut_OnBackKey(dialog, wParam, lParam); return 1;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            // The list never takes an edited text: a rename is written by the manager, and an
            // edit ended by a lost focus is a rename given up.
            if (hdr && hdr->code == LVN_ENDLABELEDIT) {
                // Reached with an edit still recorded when the list ended it on its own, for
                // example after losing the focus. Forgetting the edit makes a later commit do
                // nothing.
                if (gManager.edit && !gManager.committing) {
                    gManager.edit = nullptr;
                    EndEditBar();
                }
                // A dialog procedure gives a notification's answer through DWL_MSGRESULT. The 0
                // stored there rejects the new label, and the 1 returned says the message was
                // handled.
                SetWindowLongPtr(dialog, DWL_MSGRESULT, 0);
                return 1;
            }
            return 0;
        }
        case WM_DESTROY:
            // Releases what the manager created for this run; clearing the handles keeps them from
            // being used or freed again.
            if (gManager.listFont) DeleteObject(gManager.listFont);
            gManager.listFont = nullptr;
            if (gManager.images) ImageList_Destroy(gManager.images);
            gManager.images = nullptr;
            return 0;
        default: return 0;
    }
}

}  // namespace

std::intptr_t Shortcut_Show(void* resourceModule, HWND owner, ShortcutRecord* record) {
    // Starts from a clean state, so no edit, font or setDone from an earlier run carries over. The
    // module is set before the dialog opens because its strings and page picture are loaded during
    // initialisation.
    gManager = ManagerState{};
    gManager.module = resourceModule;
    // The window classes must exist before the dialog creates controls of them.
    RegisterControlClasses();
    RegisterListViewClasses();
    const std::intptr_t result = DialogBoxParam(static_cast<HMODULE>(resourceModule), kDlgShortcut, owner,
                                                Shortcut_DlgProc, reinterpret_cast<LPARAM>(record));
    App_SetTopDialog(nullptr);
    // Drops the pointer to the caller's record and the handles of windows that are gone by now.
    gManager = ManagerState{};
    return result;
}
