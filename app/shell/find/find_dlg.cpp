// The find dialog: the search text, the direction, match case and whole words, and the kind
// of search, stacked full screen. Find hands the choices to the engine in the process-wide
// search record; a hit ends the dialog with 1 and the main window goes into find mode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "app_dialogs.h"
#include "app_find.h"
#include "app_services.h"
#include "app_shell.h"
#include "be_instance.h"
#include "de_find.h"
#include "plat/controls.h"
#include "plat/font.h"
#include "plat/resource.h"
#include "plat/softkey.h"

// Runs one modal round of a text search. Initialisation builds the controls, fills the lists and
// restores the last text; the Find command then gathers the choices into gFind, which goes to
// beFindText. A miss or an empty field shows a message and leaves the dialog open, so only a hit
// or leaving the dialog ends it. gFind outlives the dialog and owns its text, while gDialog holds
// what a single open dialog needs and is reset when it opens and when it is destroyed.
static_assert(sizeof(FindState) == sizeof(DeFindRequest));
// The engine is given the address of gFind itself, so both structs must agree field by field. The
// names cross over: FindState's mode is the request's operation, and FindState's kind is the
// request's mode.
static_assert(offsetof(FindState, mode) == offsetof(DeFindRequest, operation));
static_assert(offsetof(FindState, kind) == offsetof(DeFindRequest, mode));
static_assert(offsetof(FindState, text) == offsetof(DeFindRequest, text));
static_assert(offsetof(FindState, options) == offsetof(DeFindRequest, options));
static_assert(kFindModeEnd == kDeFindClear && kFindKindMarkAll == kDeFindAll);

namespace {

using namespace plat;

constexpr std::int32_t kLabelText = 1209, kLabelDirection = 1210, kLabelKind = 1213;
constexpr std::int32_t kSpinDirection = 1215, kSpinKind = 1180;
// The kind list's entries and the kinds they stand for.
constexpr std::uint32_t kKindStrings[] = {117, 118, 121};
// Runs parallel to kKindStrings: the list index picks the kind, so index 1 means kDeFindAll. A new
// entry needs both arrays and the literal 3 in Find_FillLists and Find_Search changed together.
constexpr std::uint32_t kKinds[] = {kDeFindText, kDeFindAll, kDeFindFirst};
constexpr std::int32_t kKindUnits = 256;
// The direction list's entries: the first searches backwards.
constexpr std::uint32_t kDirectionStrings[] = {157, 158};
// The room includes the terminating zero, so a direction label shows at most seven units.
constexpr std::int32_t kDirectionUnits = 8;
constexpr std::int32_t kMessageUnits = 256;

// The text is a new[] array owned here: Find_Search replaces it and Find_ClearState frees it.
FindState gFind{};

// The replaced window procedures sit in a global because the key procedures receive nothing but
// the control's handle. This allows for one find dialog at a time.
struct DialogState {
    HFONT normal = nullptr;
    HFONT bold = nullptr;
    WNDPROC editProc = nullptr;
    WNDPROC listProc = nullptr;
};
DialogState gDialog;

// The dialog manager asks a control with WM_GETDLGCODE, the pending message in lParam, before it
// uses an arrow key to move the focus. Answering only WM_KEYDOWN would come too late, so both are
// recognised; lParam is null when the question is a general one.
bool IsKey(std::uint32_t message, WPARAM wParam, LPARAM lParam, std::uint32_t vk) {
    if (message == WM_KEYDOWN) return wParam == vk;
    if (message != WM_GETDLGCODE) return false;
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

void Say(HWND owner, std::uint32_t textId, std::uint32_t captionId, std::uint32_t icon) {
    char16_t text[kMessageUnits] = {}, caption[kMessageUnits] = {};
    LoadString(App_GetResourceModule(), textId, text, kMessageUnits);
    LoadString(App_GetResourceModule(), captionId, caption, kMessageUnits);
    MessageBox(owner, text, caption, MB_OK | icon);
}

// Returns null when the font cannot be described or created; the caller owns the result and must
// delete it.
HFONT BoldCopy(HFONT font) {
    LOGFONT lf{};
    if (!GetFontDescription(font, &lf)) return nullptr;
    lf.lfWeight = FW_BOLD;
    return CreateFontIndirect(&lf);
}

// The buffer always holds kKindUnits, so units must not exceed that.
void AddStrings(HWND dialog, std::int32_t list, const std::uint32_t* ids, std::size_t count, std::int32_t units) {
    for (std::size_t i = 0; i < count; ++i) {
        char16_t text[kKindUnits] = {};
        LoadString(App_GetResourceModule(), ids[i], text, units);
        SendDlgItemMessage(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

std::intptr_t Checked(HWND dialog, std::int32_t id) {
    return SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

}  // namespace

// The first field keeps the focus from leaving upwards, the last list downwards.
LRESULT Find_EditKeyProc(HWND edit, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // To WM_GETDLGCODE the 1 means the control wants the arrows, so the focus stays; to WM_KEYDOWN
    // it means the key is used up.
    if (IsKey(message, wParam, lParam, VK_UP)) return 1;
    return CallWindowProc(gDialog.editProc, edit, message, wParam, lParam);
}

LRESULT Find_ListKeyProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (IsKey(message, wParam, lParam, VK_DOWN)) return 1;
    return CallWindowProc(gDialog.listProc, list, message, wParam, lParam);
}

// The text pointer read through this record dies with the next search or Find_ClearState.
FindState* App_GetFindState() { return &gFind; }

void Find_ClearState() {
    delete[] gFind.text;
    gFind = FindState{};
}

// Stacks the rows in array order. With a scale of 1 and a client top of 0, the first label lies at
// 10, the edit field at 10 + 18 + 4 = 32 and the next label at 32 + 22 + 4 = 58.
void Find_Layout(HWND dialog, HFONT normal, HFONT bold) {
    Rect client{};
    GetClientRect(dialog, &client);
    const std::int32_t margin = Ui_ScaleX(10), top = Ui_ScaleY(10), gap = Ui_ScaleY(4);
    const std::int32_t labelHeight = Ui_ScaleY(18), fieldHeight = Ui_ScaleY(22), checkHeight = Ui_ScaleY(20);
    const std::int32_t width = client.right - client.left - 2 * margin;
    struct Row {
        std::int32_t id, height, spin;
        bool label;
    } rows[] = {
        {kLabelText, labelHeight, 0, true},       {kFindText, fieldHeight, 0, false},
        {kLabelDirection, labelHeight, 0, true},  {kFindDirection, fieldHeight, kSpinDirection, false},
        {kFindMatchCase, checkHeight, 0, false},  {kFindWholeWord, checkHeight, 0, false},
        {kLabelKind, labelHeight, 0, true},       {kFindKind, fieldHeight, kSpinKind, false},
    };
    std::int32_t y = client.top + top;
    for (const Row& r : rows) {
        HWND item = GetDlgItem(dialog, r.id);
        MoveWindow(item, client.left + margin, y, width, r.height, true);
        HFONT font = r.label ? bold : normal;
        // A null font, such as a failed bold copy, leaves the control with the font it has.
        if (font) SendMessage(item, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
        // The buddy is attached after the move, because an up-down control that aligns itself does
        // so to the buddy's position at that moment.
        if (r.spin) SendDlgItemMessage(dialog, r.spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(item), 0);
        y += r.height + gap;
    }
}

void Find_FillLists(HWND dialog) {
    AddStrings(dialog, kFindKind, kKindStrings, 3, kKindUnits);
    AddStrings(dialog, kFindDirection, kDirectionStrings, 2, kDirectionUnits);
}

std::int32_t Find_OnInitDialog(HWND dialog, WPARAM, AppContext* app) {
    gDialog = DialogState{};
    Dlg_InitFullScreen(dialog);
    HWND bar = SoftKey_CreateBar(dialog, kFindBar);
    if (!bar) {
        EndDialog(dialog, 0);
        return 0;
    }
    App_SetTopDialog(dialog);
    // With the override, Back arrives at the dialog as WM_HOTKEY, where Find_DlgProc decides
    // between erasing and leaving.
    SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(app));
    gDialog.normal = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    gDialog.bold = BoldCopy(gDialog.normal);
    Find_Layout(dialog, gDialog.normal, gDialog.bold);
    Find_FillLists(dialog);
    // The lists must be filled before a selection can hold. Direction index 1 is forwards, the
    // default.
    SendDlgItemMessage(dialog, kFindKind, LB_SETCURSEL, 0, 0);
    SendDlgItemMessage(dialog, kFindDirection, LB_SETCURSEL, 1, 0);
    // The engine refuses a longer text rather than cut it.
    SendDlgItemMessage(dialog, kFindText, EM_LIMITTEXT, kDeFindMaxText, 0);
    if (gFind.text) {
        SetDlgItemText(dialog, kFindText, gFind.text);
        // The old text is selected whole, so typing replaces it.
        SendDlgItemMessage(dialog, kFindText, EM_SETSEL, 0, -1);
    }
    // Holding Back clears the whole text.
    SendDlgItemMessage(dialog, kFindText, EM_SETEXTENDEDSTYLE, ES_EX_CLEARONBACKPRESSHOLD, ES_EX_CLEARONBACKPRESSHOLD);
    HWND edit = GetDlgItem(dialog, kFindText);
    HWND kind = GetDlgItem(dialog, kFindKind);
    gDialog.editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(edit, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&Find_EditKeyProc)));
    gDialog.listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(kind, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&Find_ListKeyProc)));
    return 1;
}

std::int32_t Find_Search(HWND dialog) {
    const std::u16string typed = GetWindowTextString(GetDlgItem(dialog, kFindText));
    if (typed.empty()) {
        Say(dialog, IDS_FIND_EMPTY, IDS_ERROR_CAPTION, MB_ICONHAND);
        return 0;
    }
    // The copy is made before gFind is touched: when memory runs out, the previous search stays
    // intact.
    auto* text = new (std::nothrow) char16_t[typed.size() + 1];
    if (!text) return 0;
    std::memcpy(text, typed.c_str(), (typed.size() + 1) * sizeof(char16_t));
    const LRESULT kindAt = SendDlgItemMessage(dialog, kFindKind, LB_GETCURSEL, 0, 0);
    gFind.mode = kFindModeSearch;
    // Without a selection the list answers -1, which falls back to the first kind; index 2 gives
    // kDeFindFirst.
    gFind.kind = kindAt >= 0 && kindAt < 3 ? kKinds[kindAt] : kKinds[0];
    gFind.options[kDeFindMatchCase] = std::uint8_t(Checked(dialog, kFindMatchCase));
    gFind.options[kDeFindWholeWord] = std::uint8_t(Checked(dialog, kFindWholeWord));
    // Only index 0 searches backwards; no selection counts as forwards.
    gFind.options[kDeFindBackwards] = SendDlgItemMessage(dialog, kFindDirection, LB_GETCURSEL, 0, 0) == 0 ? 1 : 0;
    delete[] gFind.text;
    gFind.text = text;
    auto* app = reinterpret_cast<AppContext*>(GetWindowLongPtr(dialog, DWL_USER));
    // Zero from the engine is a hit. Without an app or engine the user gets the same message as
    // for a miss.
    if (app && app->engine && beFindText(app->engine, 0, &gFind) == 0) return 1;
    Say(dialog, IDS_FIND_NOT_FOUND, IDS_FIND_CAPTION, MB_ICONASTERISK);
    return 0;
}

void Find_OnCommand(HWND dialog, std::uint32_t id) {
    if (id == kCmdFindCancel) EndDialog(dialog, 0);
    if (id == kCmdFindSearch && Find_Search(dialog) == 1) EndDialog(dialog, 1);
}

std::intptr_t Find_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return Find_OnInitDialog(dialog, wParam, reinterpret_cast<AppContext*>(lParam));
        case WM_COMMAND:
            Find_OnCommand(dialog, std::uint32_t(wParam & 0xFFFF));
            return 1;
        case WM_HOTKEY:
            // In the text field Back must erase, so the key is passed back to the edit control.
            // Elsewhere it closes the dialog, but only on release, so the key-up does not land in
            // the window underneath.
            if (GetFocus() == GetDlgItem(dialog, kFindText)) {
                SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
            } else if ((lParam & 0xFFFF) & MOD_KEYUP) {
                EndDialog(dialog, 0);
            }
            return 1;
        case WM_DESTROY:
            // The normal font is the stock one; only the bold copy is ours.
            if (gDialog.bold) DeleteObject(gDialog.bold);
            gDialog = DialogState{};
            App_SetTopDialog(nullptr);
            return 0;
        default:
            return 0;
    }
}
