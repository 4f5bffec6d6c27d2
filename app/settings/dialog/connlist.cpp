// The connection list: a "new" row and the stored profiles, sorted, the default one in bold,
// each with its bearer's icon. New and edit go through the profile editor; set as default and
// delete also update the platform's connection entries.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app_dialogs.h"
#include "app_dlgtpl.h"
#include "app_profile.h"
#include "app_provision.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "connedit.h"
#include "settings_dialog.h"
#include "settings_texts.h"
#include "settings_util.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/listview.h"
#include "plat/shellstate.h"
#include "plat/softkey.h"

using namespace plat;

namespace {

// Runs a modal list dialog over the profile store. ConnList_Show builds the template, and the init
// handler creates the ListContext, hooks the list's window procedure and fills the rows. Soft
// keys, menu items and list keys mostly arrive as WM_COMMAND; the handlers take the profile's name
// from the selected row and look it up in the store again. Row 0 is the "new" row, so handlers for
// profiles refuse rows below 1. The cached default row is an index, and ConnList_FindDefault must
// run again after rows or the default name change. WM_DESTROY undoes the hook and frees the
// context.
constexpr std::int32_t kTextUnits = 128;
constexpr std::int32_t kNameIndent = 16;
// Pixels of this colour in an icon are skipped when it is drawn, so the row's background shows
// through.
constexpr COLORREF kTransparentKey = RGB(255, 0, 255);
constexpr COLORREF kHighlight = RGB(0, 0, 128);
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kWindowText = RGB(0, 0, 0);
// The sort style decides where a row lands, whatever index is asked for, and the owner-draw style
// makes the list send WM_DRAWITEM to the dialog.
constexpr std::uint32_t kListStyle = LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_SORTASCENDING | LVS_OWNERDRAWFIXED;

// Kept in the dialog's window data while it runs.
struct ListContext {
    HFONT boldFont = nullptr;
    // An icon is selected into this device context just while it is copied to the screen.
    HDC memory = nullptr;
    HBITMAP icons[2] = {};  // GPRS, CSD
    BITMAP sizes[2] = {};
    // -1 when no row carries the default name.
    std::int32_t defaultRow = -1;
    HWND bar = nullptr;
    // Put back as the top dialog when this one is destroyed.
    HWND previousTop = nullptr;
    WNDPROC listProc = nullptr;
};

// Null until the init handler has stored the context and again once WM_DESTROY has cleared it, so
// callers test for it.
ListContext* ContextOf(HWND dialog) { return reinterpret_cast<ListContext*>(GetWindowLongPtr(dialog, DWL_USER)); }
const SettingsContext& Ctx() { return Settings_Context(); }
HWND ListOf(HWND dialog) { return GetDlgItem(dialog, kConnListView); }

std::int32_t RowCount(HWND list) { return std::int32_t(SendMessage(list, LVM_GETITEMCOUNT, 0, 0)); }
// The search from -1 starts at the first row and gives -1 when nothing is selected; a test for
// `row < 1` thus covers both no selection and the "new" row.
std::int32_t SelectedRow(HWND list) { return std::int32_t(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); }

// The row's text (at most `units` - 1 characters) and parameter.
std::uintptr_t RowText(HWND list, std::int32_t row, char16_t* out, std::int32_t units) {
    out[0] = 0;
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.pszText = out;
    item.cchTextMax = units;
    if (!SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item))) out[0] = 0;
    out[units - 1] = 0;
    return item.lParam;
}

// `bearer` is 1 for dial-up and 0 for GPRS; drawing gets it back as the item's data to pick the
// icon. The result is the row's index after sorting, or -1 on failure, and can differ from the
// index asked for.
std::int32_t InsertRow(HWND list, const char16_t* text, std::uintptr_t bearer) {
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = RowCount(list);
    item.pszText = const_cast<char16_t*>(text);
    item.lParam = bearer;
    return std::int32_t(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
}

void SelectRow(HWND list, std::int32_t row) {
    // Lets callers pass the -1 of a failed insertion without harm.
    if (row < 0 || row >= RowCount(list)) return;
    LVITEM item;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    SendMessage(list, LVM_ENSUREVISIBLE, WPARAM(row), 0);
}

// The column as wide as the list's client area, which narrows when the scroll bar shows.
void FitColumn(HWND list) {
    Rect client;
    GetClientRect(list, &client);
    const LRESULT width = client.right - client.left;
    if (SendMessage(list, LVM_GETCOLUMNWIDTH, 0, 0) != width) SendMessage(list, LVM_SETCOLUMNWIDTH, 0, width);
}

// Reads the store on every call, so it sees a default name written a moment before. The comparison
// is exact, case included; an unreadable default counts as no match.
bool IsDefaultName(const char16_t* name) {
    char16_t stored[kConnDefaultNameUnits] = {};
    return Profile_GetDefaultName(stored, Ctx().root, Ctx().profilesPath) == PROFILE_OK &&
           std::u16string_view(stored) == std::u16string_view(name);
}

// Returns a pointer into the profile, valid no longer than the profile itself. A bearer other than
// dial-up picks the GPRS entry.
const char16_t* EntryOf(const ConnProfile* profile, std::uint32_t bearer) {
    return bearer == CONN_BEARER_CSD ? profile->csdEntryName : profile->gprsEntryName;
}

// The stored profile of exactly that name into `out`; false when none has it. (A named read
// answers even for a name no profile has, with the last profile's fields.)
bool ReadStored(const char16_t* name, ConnProfile* out) {
    ConnProfile* list = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &list, Ctx().root, Ctx().profilesPath);
    bool found = false;
    for (std::int32_t i = 0; i < count && !found; ++i)
        if (std::u16string_view(list[i].name) == std::u16string_view(name)) {
            // The record is copied because the list it sits in is freed below.
            std::memcpy(out, &list[i], sizeof *out);
            found = true;
        }
    // A negative count must not reach the unsigned parameter, where it would become a huge number
    // of records.
    Profile_Free(list, count > 0 ? std::uint32_t(count) : 0);
    return found;
}

// A stored profile's copy on the heap, wiped as it goes.
struct StoredProfile {
    // Zeroed, and null when memory runs out; `found` then stays false, so a caller that tests
    // `found` may use `record` without a further check.
    ConnProfile* record = static_cast<ConnProfile*>(std::calloc(1, sizeof(ConnProfile)));
    bool found = false;
    explicit StoredProfile(const char16_t* name) { found = record != nullptr && ReadStored(name, record); }
    ~StoredProfile() { Profile_Free(record, record != nullptr ? 1 : 0); }
    // A copy would free the same record twice.
    StoredProfile(const StoredProfile&) = delete;
    StoredProfile& operator=(const StoredProfile&) = delete;
};

void MakePreferred(const char16_t* entryName) {
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    Prov_ApplyPreferred(Ctx().networkId, entryName);
    SetCursor(previous);
}

// The question's text: the format with the name in place of its first "%s"; the name is never
// read as a format.
std::u16string DeleteQuestion(std::uint32_t textIndex, const char16_t* name) {
    char16_t format[256];
    SettingsUi_LoadText(textIndex, format, 256);
    std::u16string text = format;
    const std::size_t at = text.find(u"%s");
    // "Delete %s?" with the name "50%s" becomes "Delete 50%s?": one replacement is made and the
    // inserted text is not searched again. A format without "%s" is shown as it is.
    if (at != std::u16string::npos) text.replace(at, 2, name);
    return text;
}

// Meant to run once per list: the rows are emptied first, but the column is inserted anew on each
// call.
void ConnList_Fill(HWND dialog) {
    HWND list = ListOf(dialog);
    Rect client;
    GetClientRect(list, &client);
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    SendMessage(list, LVM_INSERTCOLUMN, 0, 0);
    SendMessage(list, LVM_SETCOLUMNWIDTH, 0, client.right - client.left);
    // The leading space sorts this row ahead of names that begin with a letter or digit, which
    // keeps it at row 0. The text is loaded behind it, with one unit less to fill.
    char16_t newRow[kTextUnits] = u" ";
    SettingsUi_LoadText(kSidNewRow, newRow + 1, kTextUnits - 1);
    InsertRow(list, newRow, 0);
    ConnProfile* profiles = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &profiles, Ctx().root, Ctx().profilesPath);
    for (std::int32_t i = 0; i < count && i < kConnListMaxProfiles; ++i)
        InsertRow(list, profiles[i].name, profiles[i].bearer == CONN_BEARER_CSD ? 1 : 0);
    Profile_Free(profiles, count > 0 ? std::uint32_t(count) : 0);
    // Comes after the insertions, as a sorted insertion shifts the rows below it. The column is
    // fitted last, when the rows have settled whether a scroll bar shows.
    ConnList_FindDefault(dialog);
    SelectRow(list, 0);
    FitColumn(list);
}

// Set as default, for a profile row.
void ConnList_SetDefault(HWND dialog, std::int32_t row) {
    HWND list = ListOf(dialog);
    if (row < 1) return;
    char16_t name[kConnNameUnits];
    RowText(list, row, name, kConnNameUnits);
    // The write and the repaint are skipped for a name that is already the default, yet its entry
    // is still made the platform's preferred one below.
    if (!IsDefaultName(name)) {
        Profile_SetDefaultName(name, Ctx().root, Ctx().profilesPath);
        ConnList_FindDefault(dialog);
        InvalidateRect(list, nullptr, false);
    }
    StoredProfile profile(name);
    if (profile.found) {
        MakePreferred(EntryOf(profile.record, profile.record->bearer));
        SendMessage(App_GetMainWindow(), kAppMsgSettingsApplied, 0, 0);
    }
}

// A fresh editor context; the caller frees it with FreeEditor.
ConnEditCtx* NewEditor(const char16_t* storedName) {
    // The braces zero the context, so FreeEditor can tell what the editor never made. A null name
    // leaves `storedName` empty, which stands for a new profile; a longer one is cut to leave room
    // for the terminator.
    auto* ctx = new (std::nothrow) ConnEditCtx{};
    if (ctx == nullptr) return nullptr;
    std::size_t i = 0;
    for (; storedName != nullptr && storedName[i] != 0 && i + 1 < kConnNameUnits; ++i) ctx->storedName[i] = storedName[i];
    ctx->storedName[i] = 0;
    return ctx;
}

void FreeEditor(ConnEditCtx* ctx) {
    if (ctx == nullptr) return;
    if (ctx->labelFont != nullptr) DeleteObject(ctx->labelFont);
    Profile_Free(ctx->profile, ctx->profile != nullptr ? 1 : 0);
    delete ctx;
}

void ConnList_New(HWND dialog) {
    HWND list = ListOf(dialog);
    // The "new" row counts too: the list is full at one row more than the number of profiles
    // allowed.
    if (RowCount(list) >= kConnListMaxProfiles + 1) {
        char16_t text[256], caption[kTextUnits];
        SettingsUi_LoadText(kSidTooMany, text, 256);
        SettingsUi_LoadText(kSidListCaption, caption, kTextUnits);
        MessageBox(dialog, text, caption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    ConnEditCtx* ctx = NewEditor(nullptr);
    if (ctx == nullptr) {
        EndDialog(dialog, kConnListNoMemory);
        return;
    }
    if (ConnEdit_Show(dialog, ctx) == kConnEditSaved) {
        // A single row means there was no profile before, so the first one saved becomes the
        // default. This must be tested before the insertion adds its row.
        if (RowCount(list) == 1) Profile_SetDefaultName(ctx->storedName, Ctx().root, Ctx().profilesPath);
        const std::uint32_t bearer = ctx->profile != nullptr ? ctx->profile->bearer : CONN_BEARER_GPRS;
        InsertRow(list, ctx->storedName, bearer == CONN_BEARER_CSD ? 1 : 0);
        ConnList_FindDefault(dialog);
        FitColumn(list);
    }
    FreeEditor(ctx);
    SetFocus(list);
}

void ConnList_Edit(HWND dialog) {
    HWND list = ListOf(dialog);
    const std::int32_t row = SelectedRow(list);
    if (row < 1) return;
    char16_t oldName[kConnNameUnits];
    RowText(list, row, oldName, kConnNameUnits);
    // The bearer is noted before the editor can change the store, and the block frees this copy
    // before the editor opens. A profile that is not found counts as GPRS.
    std::uint32_t oldBearer = CONN_BEARER_GPRS;
    {
        StoredProfile stored(oldName);
        if (stored.found) oldBearer = stored.record->bearer;
    }
    ConnEditCtx* ctx = NewEditor(oldName);
    if (ctx == nullptr) {
        EndDialog(dialog, kConnListNoMemory);
        return;
    }
    if (ConnEdit_Show(dialog, ctx) == kConnEditSaved && ctx->profile != nullptr) {
        const bool renamed = std::u16string_view(ctx->storedName) != std::u16string_view(oldName);
        const std::uint32_t bearer = ctx->profile->bearer;
        // The default name follows a rename, and must do so before the next test. If the default
        // "Home" becomes "Office", the store has to say "Office" for IsDefaultName to recognise
        // the edited profile below.
        if (renamed && IsDefaultName(oldName)) Profile_SetDefaultName(ctx->storedName, Ctx().root, Ctx().profilesPath);
        // Only the default profile's entry is the platform's preferred one.
        if (bearer != oldBearer && IsDefaultName(ctx->storedName)) MakePreferred(EntryOf(ctx->profile, bearer));
        if (renamed || bearer != oldBearer) {
            // Put again, so that a new name takes its sorted place.
            SendMessage(list, LVM_DELETEITEM, WPARAM(row), 0);
            // Sorting may place the row elsewhere than at its old index, so the returned index is
            // the one selected.
            const std::int32_t at = InsertRow(list, ctx->storedName, bearer == CONN_BEARER_CSD ? 1 : 0);
            ConnList_FindDefault(dialog);
            SelectRow(list, at);
        }
    }
    FreeEditor(ctx);
    SetFocus(list);
}

void ConnList_Delete(HWND dialog) {
    HWND list = ListOf(dialog);
    const std::int32_t row = SelectedRow(list);
    if (row < 1) return;
    char16_t name[kConnNameUnits];
    RowText(list, row, name, kConnNameUnits);
    // Noted while the profile still exists; it picks the question here and decides further down
    // whether another profile takes over as default.
    const bool wasDefault = IsDefaultName(name);
    const std::u16string text = DeleteQuestion(wasDefault ? kSidDeleteDefaultQuestion : kSidDeleteQuestion, name);
    char16_t caption[kTextUnits];
    SettingsUi_LoadText(kSidDeleteCaption, caption, kTextUnits);
    if (MessageBox(dialog, text.c_str(), caption, MB_YESNO | MB_ICONQUESTION) == IDNO) return;
    {
        // Only a profile that is stored has entries of its own to remove.
        StoredProfile profile(name);
        if (!profile.found) return;
        HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        // Both entries go, whatever the bearer, since a profile can have provisioned the two of
        // them. Their names come from the stored record, so this has to precede the profile's
        // removal.
        Prov_RemoveGprsEntry(profile.record->gprsEntryName);
        Prov_RemovePppEntry(profile.record->csdEntryName);
        SetCursor(previous);
    }
    // A null record removes the profile of that name. If the store refuses, the row stays in the
    // list.
    if (Profile_Write(name, nullptr, Ctx().root, Ctx().profilesPath) != PROFILE_OK) return;
    SendMessage(list, LVM_DELETEITEM, WPARAM(row), 0);
    FitColumn(list);
    // Of rows 0 to 3, deleting row 2 leaves 3 rows, and index 2 is now the row that moved up.
    // Deleting row 3 leaves no index 3, so row 2 is taken.
    const std::int32_t next = row < RowCount(list) ? row : row - 1;
    // The profile above a deleted default becomes the default. Above row 1 there is just the "new"
    // row, so in that case the selection moves and no default is set.
    if (wasDefault && row >= 2) {
        SelectRow(list, row - 1);
        ConnList_SetDefault(dialog, row - 1);
    } else {
        SelectRow(list, next);
    }
    // Needed even when another row was deleted: with the default at row 3, removing row 1 moves it
    // to row 2.
    ConnList_FindDefault(dialog);
    InvalidateRect(list, nullptr, false);
}

void ConnList_OnInitMenu(HWND dialog, HMENU menu) {
    const std::int32_t row = SelectedRow(ListOf(dialog));
    const ListContext* context = ContextOf(dialog);
    const bool profileRow = row >= 1;
    EnableMenuItem(menu, kCmdConnListEdit, MF_BYCOMMAND | (profileRow ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu, kCmdConnListDelete, MF_BYCOMMAND | (profileRow ? MF_ENABLED : MF_GRAYED));
    // The command is greyed on the row that is the default already.
    const bool canSet = profileRow && (context == nullptr || row != context->defaultRow);
    EnableMenuItem(menu, kCmdConnListSetDefault, MF_BYCOMMAND | (canSet ? MF_ENABLED : MF_GRAYED));
}

bool IsKeyDown(LPARAM lParam, std::uint32_t vk) {
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

// Finds the context through the parent dialog, as the hook has no data of its own. Without a saved
// procedure, messages fall to DefWindowProc.
LRESULT ConnList_ListProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    HWND dialog = GetParent(list);
    ListContext* context = ContextOf(dialog);
    WNDPROC own = context != nullptr ? context->listProc : nullptr;
    // Claims these keys from the dialog manager, which would otherwise take Enter for the default
    // button and the arrows for moving the focus, and the cases below would not see them.
    if (message == WM_GETDLGCODE &&
        (IsKeyDown(lParam, VK_RETURN) || IsKeyDown(lParam, VK_UP) || IsKeyDown(lParam, VK_DOWN)))
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS;
    if (message == WM_KEYDOWN) {
        const std::int32_t row = SelectedRow(list), last = RowCount(list) - 1;
        switch (wParam) {
            case VK_RETURN:
                if (row == 0) ConnList_New(dialog);
                else SendMessage(dialog, WM_COMMAND, kCmdConnListEdit, 0);
                return 0;
            case VK_BACK:
            case VK_DELETE:
                // Also sent from the "new" row; ConnList_Delete ignores it there.
                SendMessage(dialog, WM_COMMAND, kCmdConnListDelete, 0);
                return 0;
            case VK_UP:
                // Wraps from the first row to the last, and VK_DOWN the other way. Other moves
                // break out to the list's own procedure, and `last > 0` leaves a one-row list to
                // it as well.
                if (row == 0 && last > 0) {
                    SelectRow(list, last);
                    return 0;
                }
                break;
            case VK_DOWN:
                if (row == last && last > 0) {
                    SelectRow(list, 0);
                    return 0;
                }
                break;
            default:
                break;
        }
    }
    return own != nullptr ? CallWindowProc(own, list, message, wParam, lParam) : DefWindowProc(list, message, wParam, lParam);
}

// The name cut with "..." to fit the width.
std::u16string Fit(HDC dc, const char16_t* name, std::int32_t width) {
    // Drops one character at a time and measures again with the dots, using the font now selected
    // in `dc`. If even the dots are too wide, they are returned anyway.
    std::u16string text = name;
    SIZE size{};
    GetTextExtentPoint32(dc, text.c_str(), int(text.size()), &size);
    if (size.cx <= width) return text;
    while (!text.empty()) {
        text.pop_back();
        // The unit just removed was the second half of a surrogate pair, so the first half goes
        // with it.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
        const std::u16string cut = text + u"...";
        GetTextExtentPoint32(dc, cut.c_str(), int(cut.size()), &size);
        if (size.cx <= width) return cut;
    }
    return u"...";
}

void ConnList_DrawItem(HWND dialog, const DrawItem* item) {
    ListContext* context = ContextOf(dialog);
    if (context == nullptr) return;
    HDC dc = item->hdc;
    Rect rc = item->rcItem;
    const bool marked = (item->itemState & (ODS_SELECTED | ODS_FOCUS)) != 0;
    if (marked) {
        HBRUSH brush = CreateSolidBrush(kHighlight);
        FillRect(dc, &rc, brush);
        DeleteObject(brush);
    }
    // Keeps the text from painting a box over the highlight or the icon.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, marked ? kHighlightText : kWindowText);
    const std::int32_t row = std::int32_t(item->itemId);
    char16_t text[kTextUnits];
    RowText(item->hwndItem, row, text, kTextUnits);
    HGDIOBJ old = nullptr;
    if (row == 0) {
        if (context->boldFont != nullptr) old = SelectObject(dc, context->boldFont);
        DrawText(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    } else {
        const std::size_t icon = item->itemData == 1 ? 1 : 0;
        if (context->icons[icon] != nullptr && context->memory != nullptr) {
            const BITMAP& b = context->sizes[icon];
            HGDIOBJ previous = SelectObject(context->memory, context->icons[icon]);
            // Centres the icon: in a row 30 high, one of 16 starts 7 below the top.
            const std::int32_t y = rc.top + (rc.bottom - rc.top - b.bmHeight) / 2;
            TransparentBlt(dc, rc.left, y, b.bmWidth, b.bmHeight, context->memory, 0, 0, b.bmWidth, b.bmHeight,
                           kTransparentKey);
            // Takes the icon out of the memory context again; a bitmap can be selected into one
            // context at a time and should not be selected when deleted.
            SelectObject(context->memory, previous);
        }
        // The font has to be chosen before Fit measures, because bold text is wider and needs
        // cutting sooner.
        if (row == context->defaultRow && context->boldFont != nullptr) old = SelectObject(dc, context->boldFont);
        Rect name = rc;
        name.left += Dlg_ScaleX(kNameIndent);
        const std::u16string shown = Fit(dc, text, name.right - name.left);
        DrawText(dc, shown.c_str(), int(shown.size()), &name, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // The device context belongs to the list, so it gets its own font back.
    if (old != nullptr) SelectObject(dc, old);
}

void SetSoftKeys(HWND bar) {
    char16_t text[kTextUnits];
    SettingsUi_LoadText(kSidSave, text, kTextUnits);
    // The left key merely closes the dialog, since each change is stored as it is made.
    SoftKey_SetItem(bar, 0, 0, 0, 0, kCmdConnListDone, text);
    TBBUTTONINFO info;
    info.dwMask = TBIF_COMMAND | TBIF_BYINDEX;
    // Reads the command the bar's second button already has, so that setting its text below keeps
    // it; 0 if there is no such button.
    const std::uint32_t menuCommand =
        SendMessage(bar, TB_GETBUTTONINFO, 1, reinterpret_cast<LPARAM>(&info)) < 0 ? 0 : std::uint32_t(info.idCommand);
    SettingsUi_LoadText(kSidMenu, text, kTextUnits);
    SoftKey_SetItem(bar, 1, 0, 0, 0, menuCommand, text);
    SettingsUi_LoadText(kSidDelete, text, kTextUnits);
    SoftKey_SetItem(bar, 1, 1, Ctx().ids[kSidReplacedItem], 0, kCmdConnListDelete, text);
    SettingsUi_LoadText(kSidEdit, text, kTextUnits);
    SoftKey_SetItem(bar, 1, 1, 0, 0, kCmdConnListEdit, text);
    SettingsUi_LoadText(kSidSetDefault, text, kTextUnits);
    SoftKey_SetItem(bar, 1, 1, 0, 0, kCmdConnListSetDefault, text);
}

// Copes with a partly filled context. The list's own procedure must be back in place before this
// runs, because ConnList_ListProc reads the context.
void FreeContext(ListContext* context) {
    if (context == nullptr) return;
    if (context->boldFont != nullptr) DeleteObject(context->boldFont);
    if (context->memory != nullptr) DeleteDC(context->memory);
    for (HBITMAP icon : context->icons)
        if (icon != nullptr) DeleteObject(icon);
    delete context;
}

void ConnList_OnInitDialog(HWND dialog) {
    // The two failures below end the dialog before the context is stored and before the top dialog
    // changes, so WM_DESTROY finds nothing to undo.
    HWND bar = Dlg_InitFullScreen(dialog) != nullptr ? SoftKey_CreateBar(dialog, Ctx().ids[kSidBar]) : nullptr;
    if (bar == nullptr) {
        EndDialog(dialog, kConnListNotMade);
        return;
    }
    auto* context = new (std::nothrow) ListContext{};
    if (context == nullptr) {
        EndDialog(dialog, kConnListNoContext);
        return;
    }
    context->bar = bar;
    context->previousTop = App_GetTopDialog();
    App_SetTopDialog(dialog);
    SetSoftKeys(bar);
    SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);

    HWND list = ListOf(dialog);
    context->boldFont = Dlg_CreateBoldFont(list);
    context->memory = CreateCompatibleDC(nullptr);
    const std::uint32_t iconIds[2] = {Ctx().ids[kSidGprsIcon], Ctx().ids[kSidCsdIcon]};
    for (std::size_t i = 0; i < 2; ++i) {
        context->icons[i] = LoadBitmap(Ctx().resourceModule, int(iconIds[i]));
        // A missing icon leaves a null handle, and its rows are drawn without one.
        if (context->icons[i] != nullptr) GetBitmapInfo(context->icons[i], &context->sizes[i]);
    }
    // Stored before the hook and the filling: the hook looks the context up for each message, and
    // ConnList_FindDefault writes the default row into it.
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(context));

    Rect client;
    GetClientRect(dialog, &client);
    MoveWindow(list, 0, 0, client.right - client.left, client.bottom - client.top, true);
    SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRADIENT);
    context->listProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(list, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&ConnList_ListProc)));
    // Follows the resizing, because the column takes its width from the list's client area.
    ConnList_Fill(dialog);
    SetFocus(list);
}

}  // namespace

// Compares names exactly and stops at the first match. The result is cached for drawing and for
// the menu, and is -1 when no default name is stored or no row has it.
std::int32_t ConnList_FindDefault(HWND dialog) {
    HWND list = ListOf(dialog);
    char16_t stored[kConnDefaultNameUnits] = {};
    std::int32_t found = -1;
    if (Profile_GetDefaultName(stored, Ctx().root, Ctx().profilesPath) == PROFILE_OK) {
        char16_t text[kTextUnits];
        for (std::int32_t row = 0, n = RowCount(list); row < n && found < 0; ++row) {
            RowText(list, row, text, kTextUnits);
            if (std::u16string_view(text) == std::u16string_view(stored)) found = row;
        }
    }
    if (ListContext* context = ContextOf(dialog)) context->defaultRow = found;
    return found;
}

std::intptr_t ConnList_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ConnList_OnInitDialog(dialog);
            return 0;  // the focus is set
        case WM_COMMAND:
            // Commands that come before the context exists are taken and ignored.
            if (ContextOf(dialog) == nullptr) return 1;
            switch (std::uint32_t(wParam & 0xFFFF)) {
                case kCmdConnListEdit: ConnList_Edit(dialog); break;
                case kCmdConnListDelete: ConnList_Delete(dialog); break;
                case kCmdConnListSetDefault: ConnList_SetDefault(dialog, SelectedRow(ListOf(dialog))); break;
                case kCmdConnListDone:
                case IDCANCEL: EndDialog(dialog, kConnListClosed); break;
                default: break;
            }
            return 1;
        case WM_INITMENUPOPUP:
            ConnList_OnInitMenu(dialog, reinterpret_cast<HMENU>(wParam));
            return 1;
        case WM_HOTKEY:
            Dlg_OnBackKey(dialog, wParam, lParam);
            return 1;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DrawItem*>(lParam);
            // Returning 0 leaves drawing requests from other kinds of control unhandled.
            if (item == nullptr || item->ctlType != ODT_LISTVIEW) return 0;
            ConnList_DrawItem(dialog, item);
            return 1;
        }
        case WM_DESTROY:
            if (ListContext* context = ContextOf(dialog)) {
                App_SetTopDialog(context->previousTop);
                HWND list = ListOf(dialog);
                // The order matters: the list gets its procedure back and the window data is
                // cleared before the context is freed, so later messages cannot reach freed
                // memory.
                if (list != nullptr && context->listProc != nullptr)
                    SetWindowLongPtr(list, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(context->listProc));
                SetWindowLongPtr(dialog, DWL_USER, 0);
                FreeContext(context);
            }
            return 0;
        default:
            return 0;
    }
}

std::int32_t ConnList_Show(HWND owner, std::intptr_t) {
    char16_t title[kTextUnits];
    SettingsUi_LoadText(kSidConnections, title, kTextUnits);
    DlgTpl* tpl = DlgTpl_Create(title, 0);
    const DlgTplRect none{0, 0, 0, 0};
    DlgTpl_AddListView(tpl, kConnListView, kListStyle, u"", &none);
    // One check covers a template that could not be made and one whose list could not be added.
    if (tpl == nullptr || tpl->failed) {
        DlgTpl_Free(tpl);
        return kConnListNoTemplate;
    }
    const std::intptr_t result = DlgTpl_Run(Ctx().resourceModule, tpl, owner, &ConnList_DlgProc, nullptr);
    DlgTpl_Free(tpl);
    // Keeps a dialog that never ran apart from the values the handlers pass to EndDialog.
    if (result == kDlgTplRunFailed) return kConnListNotMade;
    return std::int32_t(result);
}

// Shared with the settings dialog.
void SettingsUi_LoadText(std::uint32_t index, char16_t* out, std::int32_t units) {
    if (out == nullptr || units <= 0) return;
    out[0] = 0;
    if (index >= kSettingsIdCount) return;
    const std::uint32_t id = Settings_Context().ids[index];
    // Without a resource module in the settings context, the application's own is used.
    HMODULE module = Settings_Context().resourceModule != nullptr ? Settings_Context().resourceModule : App_GetResourceModule();
    if (id == 0 || LoadString(module, id, out, units) <= 0) out[0] = 0;
}
