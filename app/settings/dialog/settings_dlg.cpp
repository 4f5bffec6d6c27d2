// The settings dialog: the connection to use, the cache size, three switches, a fixed ticked box
// and the password button, laid out in rows that scroll when they do not fit.
#include <cstring>

#include "app_dialogs.h"
#include "app_dlgtpl.h"
#include "app_profile.h"
#include "app_provision.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "settings_dialog.h"
#include "settings_texts.h"
#include "settings_util.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/shellstate.h"
#include "plat/softkey.h"

using namespace plat;

namespace {


// The layout constants are passed through Dlg_ScaleX or Dlg_ScaleY before use. Unscaled, rows
// start 24 apart (21 plus the gap of 3), so the first row is at y 4, the second at 28 and the
// ninth at 196.
constexpr std::int32_t kRowHeight = 21;
constexpr std::int32_t kRowGap = 3;
constexpr std::int32_t kMargin = 4;
constexpr std::int32_t kSpinWidth = 25;
// The password button's text is cut when it comes this close to the row's width.
constexpr std::int32_t kButtonTextSlack = 16;
// Longest built-in entry name, without the terminator. Filling the spinner and saving must load
// that text with the same limit, because saving recognises the entry by comparing the two strings.
constexpr std::int32_t kBuiltInChars = 30;
constexpr std::int32_t kTextUnits = 128;
constexpr COLORREF kLabelColour = RGB(0, 0, 255);

// The cache choices in the spinner's order: their texts (settings id indexes) and values.
struct CacheChoice {
    std::uint32_t textIndex;
    std::uint32_t value;
};
// The position in this table is also the row index in the cache spinner, so FillCache and
// CacheValueOf both depend on this order. The last entry doubles as the choice shown for a stored
// value that matches no other entry.
constexpr CacheChoice kCacheChoices[] = {
    {kSidCacheOff, 0}, {kSidCache100, 100}, {kSidCache200, 200}, {kSidCache500, 500}, {kSidCache1024, 1024},
    {kSidCache2048, 2048},
};

// What the dialog keeps while it runs.
struct SettingsState {
    // Bold font of the two labels, owned by the dialog and deleted in WM_DESTROY.
    HFONT labelFont = nullptr;
    HWND bar = nullptr;
    // Top dialog at the time this one opened, put back in WM_DESTROY so that nested dialogs unwind
    // in order.
    HWND previousTop = nullptr;
};

// Null until Settings_OnInitDialog has stored the pointer. The handlers use that to tell a dialog
// that was set up from one that failed early.
SettingsState* StateOf(HWND dialog) { return reinterpret_cast<SettingsState*>(GetWindowLongPtr(dialog, DWL_USER)); }

const SettingsContext& Ctx() { return Settings_Context(); }

bool Ticked(HWND dialog, std::int32_t id) { return SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Tick(HWND dialog, std::int32_t id, std::uint32_t on) {
    SendDlgItemMessage(dialog, id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// With WM_GETDLGCODE, lParam points to the message being asked about, or is null when the query is
// a general one. Null counts as no key.
bool IsKeyDown(LPARAM lParam, std::uint32_t vk) {
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

// The connection spinner: Up does not leave the first control.
LRESULT ConnectionSpinnerProc(HWND control, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_UP) return 0;
    // The dialog manager would take Up as a move to the previous control. Claiming the arrows for
    // this one key brings it to the line above, which swallows it, while Down still gets the
    // control's usual answer and can move on.
    if (message == WM_GETDLGCODE && IsKeyDown(lParam, VK_UP)) return DLGC_WANTARROWS;
    return CallWindowProc(Ctx().connectionSpinnerProc, control, message, wParam, lParam);
}

// The password button: Down does not leave the last control, Enter asks the main window for the
// password dialog.
LRESULT PasswordButtonProc(HWND control, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_DOWN) return 0;
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        HWND dialog = GetParent(control);
        // An answer of -1 from the main window closes this dialog too, with result 1 but without
        // passing through Settings_Save. With any other answer the dialog stays open.
        if (SendMessage(App_GetMainWindow(), kAppMsgFormPassword, 0, 0) == -1) EndDialog(dialog, kSettingsSaved);
        return 0;
    }
    // Without this answer the dialog manager would use Enter for the default command and Down for
    // navigation, and neither key would reach the checks above.
    if (message == WM_GETDLGCODE && (IsKeyDown(lParam, VK_DOWN) || IsKeyDown(lParam, VK_RETURN)))
        return DLGC_WANTALLKEYS;
    return CallWindowProc(Ctx().passwordButtonProc, control, message, wParam, lParam);
}

// The previous procedure goes into the settings context, where the replacement finds it for
// CallWindowProc. A missing control leaves the saved value as it was.
void Subclass(HWND control, WNDPROC proc, WNDPROC* saved) {
    if (control == nullptr) return;
    *saved = reinterpret_cast<WNDPROC>(SetWindowLongPtr(control, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(proc)));
}

// Reads the command id the bar already holds for a button, so that the button can be given a new
// text while keeping its id. Gives 0 when the button can't be read.
std::uint32_t ButtonCommand(HWND bar, std::int32_t index) {
    TBBUTTONINFO info;
    info.dwMask = TBIF_COMMAND | TBIF_BYINDEX;
    if (SendMessage(bar, TB_GETBUTTONINFO, WPARAM(index), reinterpret_cast<LPARAM>(&info)) < 0) return 0;
    return std::uint32_t(info.idCommand);
}

void Settings_SetSoftKeys(HWND bar) {
    char16_t text[kTextUnits];
    SettingsUi_LoadText(kSidSave, text, kTextUnits);
    SoftKey_SetItem(bar, 0, 0, 0, 0, kCmdSettingsSave, text);
    SettingsUi_LoadText(kSidMenu, text, kTextUnits);
    SoftKey_SetItem(bar, 1, 0, 0, 0, ButtonCommand(bar, 1), text);
    SettingsUi_LoadText(kSidCancel, text, kTextUnits);
    SoftKey_SetItem(bar, 1, 1, Ctx().ids[kSidReplacedItem], 0, kCmdSettingsCancel, text);
    const struct {
        std::uint32_t id, textIndex;
    } items[] = {{kCmdSettingsClearCookies, kSidClearCookies},
                 {kCmdSettingsClearCache, kSidClearCache},
                 {kCmdSettingsConnections, kSidConnections}};
    for (const auto& item : items) {
        SettingsUi_LoadText(item.textIndex, text, kTextUnits);
        SoftKey_SetItem(bar, 1, 1, 0, 0, item.id, text);
    }
}

// The button's text cut at its last space, with "...", while it is too wide for the row.
void FitButtonText(HWND button, std::int32_t width) {
    char16_t text[kTextUnits];
    SettingsUi_LoadText(kSidPasswordButton, text, kTextUnits);
    HDC dc = GetDC(button);
    if (dc == nullptr) return;
    // A fresh DC doesn't carry the button's font, so the font is selected here; otherwise the
    // width measured would not be the width drawn.
    HGDIOBJ old = SelectObject(dc, Ctx().passwordButtonFont != nullptr ? Ctx().passwordButtonFont
                                                                       : GetStockObject(SYSTEM_FONT));
    SIZE size{};
    std::size_t length = std::char_traits<char16_t>::length(text);
    GetTextExtentPoint32(dc, text, int(length), &size);
    if (size.cx > width - kButtonTextSlack) {
        // The loop stops one past the last space, so space - 1 is the position of the space
        // itself. For "Forms password" space is 6 and the dots go to index 5, giving "Forms...". A
        // text without a space stays whole.
        std::size_t space = length;
        while (space > 0 && text[space - 1] != u' ') --space;
        // Three dots and the terminator take 4 units from the position of the space, and they must
        // end within the buffer.
        if (space > 0 && space - 1 + 4 <= std::size_t(kTextUnits)) {
            std::memcpy(text + space - 1, u"...", 4 * sizeof(char16_t));
        }
    }
    SelectObject(dc, old);
    ReleaseDC(button, dc);
    SetWindowText(button, text);
}

void Settings_Layout(HWND dialog) {
    const std::int32_t margin = Dlg_ScaleX(kMargin), step = Dlg_ScaleY(kRowHeight + kRowGap);
    const std::int32_t height = Dlg_ScaleY(kRowHeight), spin = Dlg_ScaleX(kSpinWidth);
    // Room for the vertical scroll bar is always left out, so the rows keep their width whether or
    // not it shows. At scale 1 with a 240 wide screen and a 13 wide bar, this is 240 - 8 - 13 =
    // 219.
    const std::int32_t width = GetSystemMetrics(SM_CXSCREEN) - 2 * margin - GetSystemMetrics(SM_CXVSCROLL);
    // Top to bottom order of the rows. A non-zero second value names the up-down control that
    // shares the row: the list gives up the spin width on its right, and the arrows fill it.
    const struct {
        std::int32_t id, spin;
    } rows[] = {{kSetConnLabel, 0},       {kSetConnSpinner, kSetConnSpin}, {kSetCacheLabel, 0},
                {kSetCacheSpinner, kSetCacheSpin}, {kSetCookies, 0},       {kSetFormKeeping, 0},
                {kSetDefaultBrowser, 0},  {kSetFixedCheck, 0},             {kSetPasswordButton, 0}};
    std::int32_t y = Dlg_ScaleY(kMargin);
    for (const auto& row : rows) {
        HWND control = GetDlgItem(dialog, row.id);
        if (row.spin != 0) {
            MoveWindow(control, margin, y, width - spin, height, true);
            MoveWindow(GetDlgItem(dialog, row.spin), margin + width - spin, y, spin, height, true);
        } else {
            MoveWindow(control, margin, y, width, height, true);
        }
        y += step;
    }
    FitButtonText(GetDlgItem(dialog, kSetPasswordButton), width);
}

void FillCache(HWND dialog) {
    HWND spinner = GetDlgItem(dialog, kSetCacheSpinner);
    SendMessage(spinner, LB_RESETCONTENT, 0, 0);
    char16_t text[kTextUnits];
    for (const CacheChoice& choice : kCacheChoices) {
        SettingsUi_LoadText(choice.textIndex, text, kTextUnits);
        SendMessage(spinner, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    const std::uint32_t value = Profile_GetCacheValue(Ctx().root, Ctx().profilesPath);
    // Starts at the last row, and the loop checks the others. A stored 200 selects row 2, while a
    // stored 300 matches nothing and shows the 2048 row, which saving would then write.
    WPARAM at = std::size(kCacheChoices) - 1;
    for (std::size_t i = 0; i + 1 < std::size(kCacheChoices); ++i)
        if (kCacheChoices[i].value == value) at = i;
    SendMessage(spinner, LB_SETCURSEL, at, 0);
}

// Turns a spinner row back into the value to store. Row 3 gives 500 and row 5 gives 2048. No
// selection (LB_ERR, negative) gives 0, the same as the first row.
std::uint32_t CacheValueOf(LRESULT selection) {
    if (selection <= 0) return 0;
    if (selection < LRESULT(std::size(kCacheChoices)) - 1) return kCacheChoices[selection].value;
    return 2048;
}

bool Settings_OnInitDialog(HWND dialog, SettingsState* state) {
    state->bar = Dlg_InitFullScreen(dialog) != nullptr ? SoftKey_CreateBar(dialog, Ctx().ids[kSidBar]) : nullptr;
    // Nothing has been stored or changed yet at this point. StateOf therefore stays null, and
    // WM_DESTROY neither restores a top dialog nor deletes a font.
    if (state->bar == nullptr) {
        EndDialog(dialog, kSettingsNotMade);
        return false;
    }
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(state));
    state->previousTop = App_GetTopDialog();
    App_SetTopDialog(dialog);
    // Has the platform deliver the Back key to this dialog as WM_HOTKEY, which Settings_DlgProc
    // hands to Dlg_OnBackKey.
    SendMessage(state->bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
    Settings_SetSoftKeys(state->bar);

    // Ties each pair of arrows to its list, so that they step through the list's rows.
    SendDlgItemMessage(dialog, kSetConnSpin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kSetConnSpinner)), 0);
    SendDlgItemMessage(dialog, kSetCacheSpin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kSetCacheSpinner)),
                       0);
    state->labelFont = Dlg_CreateBoldFont(GetDlgItem(dialog, kSetConnLabel));
    if (state->labelFont != nullptr)
        for (std::int32_t id : {kSetConnLabel, kSetCacheLabel})
            SendDlgItemMessage(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(state->labelFont), 1);
    SettingsContext& context = Settings_Context();
    // This font belongs to the settings context and not to the dialog state: it is replaced here,
    // used for measuring and drawing, and deleted in Settings_Show once the dialog has ended.
    if (context.passwordButtonFont != nullptr) DeleteObject(context.passwordButtonFont);
    context.passwordButtonFont = Dlg_CreateUnderlinedFont();
    if (context.passwordButtonFont != nullptr)
        SendDlgItemMessage(dialog, kSetPasswordButton, WM_SETFONT, reinterpret_cast<WPARAM>(context.passwordButtonFont), 1);
    // Has to follow the creation of the underlined font, because the layout measures the button's
    // text with it.
    Settings_Layout(dialog);
    SetFocus(GetDlgItem(dialog, kSetConnSpinner));

    FillCache(dialog);
    Settings_FillConnections(dialog);
    Tick(dialog, kSetCookies, Profile_GetCookieEnabled(Ctx().root, Ctx().profilesPath));
    Tick(dialog, kSetDefaultBrowser, Profile_GetDefaultBrowser(Ctx().root, Ctx().profilesPath));
    Tick(dialog, kSetFormKeeping, Profile_GetPWizEnabled(Ctx().root, Ctx().profilesPath));
    // Secure connections: the HTTP client refuses https, so the box shows that, unticked and
    // greyed; it is no stored setting, and saving writes nothing for it.
    Tick(dialog, kSetFixedCheck, 0);
    EnableWindow(GetDlgItem(dialog, kSetFixedCheck), false);

    // The key handling is put in last, so the focus change and the filling above still run through
    // the controls' own procedures.
    Subclass(GetDlgItem(dialog, kSetConnSpinner), &ConnectionSpinnerProc, &context.connectionSpinnerProc);
    Subclass(GetDlgItem(dialog, kSetPasswordButton), &PasswordButtonProc, &context.passwordButtonProc);
    return true;
}

// The callers pass the menu item's own text as the caption, so the question appears under the name
// of the command chosen.
bool Ask(HWND dialog, std::uint32_t captionIndex, std::uint32_t textIndex) {
    char16_t caption[kTextUnits], text[256];
    SettingsUi_LoadText(captionIndex, caption, kTextUnits);
    SettingsUi_LoadText(textIndex, text, 256);
    return MessageBox(dialog, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Settings_OnCommand(HWND dialog, std::uint32_t id) {
    switch (id) {
        case kCmdSettingsSave:
            Settings_Save(dialog);
            return;
        case kCmdSettingsConnections:
            // The list may have added, renamed or removed profiles, so the spinner is rebuilt from
            // the store. A choice made in the spinner but not yet saved is lost by this.
            if (ConnList_Show(dialog, 0) == kConnListClosed) Settings_FillConnections(dialog);
            return;
        case kCmdSettingsClearCache:
            if (Ask(dialog, kSidClearCache, kSidClearCacheQuestion)) {
                // The main window may move the focus while it clears, so the focus is noted first.
                // It is given back only if that control still exists after the call.
                HWND focus = GetFocus();
                SendMessage(App_GetMainWindow(), kAppMsgClearCaches, 0, 0);
                if (focus != nullptr && IsWindow(focus)) SetFocus(focus);
            }
            return;
        case kCmdSettingsClearCookies:
            if (Ask(dialog, kSidClearCookies, kSidClearCookiesQuestion))
                SendMessage(App_GetMainWindow(), kAppMsgClearCookies, 0, 0);
            return;
        case IDOK: {
            // The action key ticks the switch it stands on.
            HWND focus = GetFocus();
            // The click changes only the tick in the control; nothing is stored until
            // Settings_Save reads the boxes. The greyed box is not in the list and so can't be
            // toggled.
            for (std::int32_t box : {kSetCookies, kSetFormKeeping, kSetDefaultBrowser})
                if (focus != nullptr && focus == GetDlgItem(dialog, box)) SendMessage(focus, BM_CLICK, 0, 0);
            return;
        }
        case kCmdSettingsCancel:
        case IDCANCEL:
            EndDialog(dialog, kSettingsCancelled);
            return;
        default:
            return;
    }
}

void DrawButton(const DrawItem* item) {
    HDC dc = item->hdc;
    Rect rc = item->rcItem;
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    char16_t text[kTextUnits] = {};
    // Reads the text from the window and not from the resources, so the shortened form set by
    // FitButtonText is what gets drawn.
    GetWindowText(item->hwndItem, text, kTextUnits);
    HGDIOBJ old = nullptr;
    if (Ctx().passwordButtonFont != nullptr) old = SelectObject(dc, Ctx().passwordButtonFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kLabelColour);
    DrawText(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // Runs only if a font was selected above; the DC has to go back to its owner with its original
    // font.
    if (old != nullptr) SelectObject(dc, old);
    if (item->itemState & ODS_FOCUS) {
        Rect focus = item->rcItem;
        InflateRect(&focus, -1, -1);
        DrawFocusRect(dc, &focus);
    }
}

// The class name tells the two labels from other controls that send WM_CTLCOLORSTATIC, so those
// keep their default colours.
bool IsStatic(HWND control) {
    char16_t name[16] = {};
    return GetClassName(control, name, 15) > 0 && std::u16string_view(name) == u"Static";
}

}  // namespace

void Settings_FillConnections(HWND dialog) {
    HWND spinner = GetDlgItem(dialog, kSetConnSpinner);
    SendMessage(spinner, LB_RESETCONTENT, 0, 0);
    char16_t builtIn[kBuiltInChars + 1];
    SettingsUi_LoadText(kSidBuiltIn, builtIn, kBuiltInChars + 1);
    ConnProfile* list = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &list, Ctx().root, Ctx().profilesPath);
    // The built-in entry is always row 0, even when reading the store fails, so stored profile i
    // stands in row i + 1.
    SendMessage(spinner, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(builtIn));
    if (count > 0 && list != nullptr) {
        for (std::int32_t i = 0; i < count; ++i) SendMessage(spinner, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list[i].name));
        char16_t name[kConnDefaultNameUnits] = {};
        WPARAM at = 0;
        if (Profile_GetDefaultName(name, Ctx().root, Ctx().profilesPath) == PROFILE_OK)
            for (std::int32_t i = 0; i < count; ++i)
                if (std::u16string_view(list[i].name) == std::u16string_view(name)) at = WPARAM(i + 1);
        SendMessage(spinner, LB_SETCURSEL, at, 0);
    } else {
        // Showing the settings changes none of them: only a default that names a profile no
        // longer stored (the connection list removed it) is turned to the platform's own
        // connection, which an absent default already amounts to; the cache value is written
        // when the user saves the choice shown.
        char16_t name[kConnDefaultNameUnits] = {};
        if (Profile_GetDefaultName(name, Ctx().root, Ctx().profilesPath) == PROFILE_OK && name[0] != 0 &&
            std::u16string_view(name) != kConnFromInternet)
            Profile_SetDefaultName(kConnFromInternet, Ctx().root, Ctx().profilesPath);
        SendMessage(spinner, LB_SETCURSEL, 0, 0);
        // Saving must stay possible with no profiles stored, since the built-in row is still a
        // valid choice.
        if (SettingsState* state = StateOf(dialog)) SoftKey_EnableButton(state->bar, kCmdSettingsSave, 1);
    }
    Profile_Free(list, count > 0 ? std::uint32_t(count) : 0);
}

void Settings_Save(HWND dialog) {
    const SettingsContext& context = Ctx();
    // Turns false at the first step that fails, and every later write is then skipped. Writes
    // already made stay: if the cookie switch can't be stored, the default connection and cache
    // size are already new, while the other two switches keep their old values.
    bool ok = true;
    char16_t selected[kConnNameUnits] = {};
    HWND spinner = GetDlgItem(dialog, kSetConnSpinner);
    const LRESULT at = SendMessage(spinner, LB_GETCURSEL, 0, 0);
    const LRESULT length = at < 0 ? LB_ERR : SendMessage(spinner, LB_GETTEXTLEN, WPARAM(at), 0);
    // LB_GETTEXT takes no buffer size, so the length is checked first. It must be below
    // kConnNameUnits to leave room for the terminator.
    if (length < 0 || length >= LRESULT(kConnNameUnits)) ok = false;
    else SendMessage(spinner, LB_GETTEXT, WPARAM(at), reinterpret_cast<LPARAM>(selected));
    char16_t builtIn[kBuiltInChars + 1];
    SettingsUi_LoadText(kSidBuiltIn, builtIn, kBuiltInChars + 1);
    const bool isBuiltIn = std::u16string_view(selected) == std::u16string_view(builtIn);
    // The platform keeps its own preferred connection for its built-in entry: only a stored
    // profile is read and provisioned.
    if (ok && !isBuiltIn) {
        ConnProfile* profile = nullptr;
        ok = Profile_Read(selected, &profile, context.root, context.profilesPath) == PROFILE_OK && profile != nullptr;
        if (ok) {
            HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
            // A profile carries two entry names, and its bearer decides which one is made the
            // preferred connection.
            const char16_t* entry = profile->bearer == CONN_BEARER_CSD ? profile->csdEntryName : profile->gprsEntryName;
            // Done before any setting is written, so a connection the platform refuses leaves the
            // whole store unchanged. The wait cursor covers only this call.
            ok = Prov_ApplyPreferred(context.networkId, entry) == 1;
            SetCursor(previous);
        }
        Profile_Free(profile, profile != nullptr ? 1 : 0);
    }
    // The built-in entry is stored under the fixed name kConnFromInternet and not under its
    // displayed text, so the stored value doesn't depend on the resource texts.
    ok = ok && Profile_SetDefaultName(isBuiltIn ? kConnFromInternet : selected, context.root, context.profilesPath) ==
                   PROFILE_OK;
    ok = ok && Profile_SetCacheValue(CacheValueOf(SendDlgItemMessage(dialog, kSetCacheSpinner, LB_GETCURSEL, 0, 0)),
                                     context.root, context.profilesPath) == 1;
    ok = ok && Profile_SetCookieEnabled(Ticked(dialog, kSetCookies), context.root, context.profilesPath) == 1;
    ok = ok && Profile_SetDefaultBrowser(Ticked(dialog, kSetDefaultBrowser), context.root, context.profilesPath) == 1;
    ok = ok && Profile_SetPWizEnabled(Ticked(dialog, kSetFormKeeping), context.root, context.profilesPath) == 1;
    // Form keeping comes first and default browser second; the receiver reads them by position.
    // They come from the boxes, not from the store, and are sent even when saving failed.
    const std::uint32_t words[2] = {Ticked(dialog, kSetFormKeeping) ? 1u : 0u, Ticked(dialog, kSetDefaultBrowser) ? 1u : 0u};
    EndDialog(dialog, ok ? kSettingsSaved : kSettingsSaveFailed);
    // The array is on this stack frame. SendMessage returns only after the main window has handled
    // the message, so the pointer stays valid; posting it instead would not work.
    SendMessage(App_GetMainWindow(), kAppMsgSettingsApplied, 0, reinterpret_cast<LPARAM>(words));
}

std::intptr_t Settings_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // lParam is the state pointer Settings_Show handed to DlgTpl_Run.
            Settings_OnInitDialog(dialog, reinterpret_cast<SettingsState*>(lParam));
            return 0;  // the focus is set
        case WM_COMMAND:
            // Controls can send notifications before setup is complete, and these are dropped
            // until the state is stored. Only the low word, the command id, is looked at.
            if (StateOf(dialog) != nullptr) Settings_OnCommand(dialog, std::uint32_t(wParam & 0xFFFF));
            return 1;
        case WM_HOTKEY:
            Dlg_OnBackKey(dialog, wParam, lParam);
            return 1;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DrawItem*>(lParam);
            if (item == nullptr || item->ctlId != std::uint32_t(kSetPasswordButton)) return 0;
            DrawButton(item);
            return 1;
        }
        case WM_CTLCOLORSTATIC:
            if (!IsStatic(reinterpret_cast<HWND>(lParam))) return 0;
            SetTextColor(reinterpret_cast<HDC>(wParam), kLabelColour);
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
            // The brush fills the area behind the label and has to match the background colour set
            // for its text. A stock brush needs no deleting.
            return reinterpret_cast<std::intptr_t>(GetStockObject(WHITE_BRUSH));
        case WM_DESTROY:
            if (SettingsState* state = StateOf(dialog)) {
                App_SetTopDialog(state->previousTop);
                if (state->labelFont != nullptr) DeleteObject(state->labelFont);
                state->labelFont = nullptr;
            }
            return 0;
        default:
            return 0;
    }
}

std::int32_t Settings_Show(HWND owner, HMODULE resources, const SettingsParams* params) {
    SettingsContext& context = Settings_Context();
    context.resourceModule = resources;
    // Null params keep the root, path and gateway choice already in the context, and a null path
    // alone keeps just the earlier path.
    if (params != nullptr) {
        context.root = params->root;
        context.gatewayChoice = params->gatewayChoice;
        if (params->profilesPath != nullptr) context.profilesPath = params->profilesPath;
    }
    char16_t title[kTextUnits];
    SettingsUi_LoadText(kSidTitle, title, kTextUnits);
    DlgTpl* tpl = DlgTpl_Create(title, WS_VSCROLL);
    // All controls start with an empty rectangle, because Settings_Layout gives them their real
    // places once the dialog exists.
    const DlgTplRect none{0, 0, 0, 0};
    char16_t text[kTextUnits];
    // Every call overwrites the same buffer, so a returned text is good only until the next call.
    auto label = [&](std::uint32_t index) {
        SettingsUi_LoadText(index, text, kTextUnits);
        return text;
    };
    // The order of these calls is also the order in which the focus moves. The key handlers rely
    // on the connection spinner being the first control to take it and the password button the
    // last.
    DlgTpl_AddStatic(tpl, kSetConnLabel, SS_LEFT, label(kSidConnLabel), &none);
    // Neither list has LBS_SORT. Sorting would break the link between row numbers and profiles
    // here, and between row numbers and kCacheChoices in the cache list.
    DlgTpl_AddListBox(tpl, kSetConnSpinner, LBS_NOTIFY, u"", &none);
    DlgTpl_AddUpDown(tpl, kSetConnSpin, 0, u"", &none);
    DlgTpl_AddStatic(tpl, kSetCacheLabel, SS_LEFT, label(kSidCacheLabel), &none);
    DlgTpl_AddListBox(tpl, kSetCacheSpinner, LBS_NOTIFY, u"", &none);
    DlgTpl_AddUpDown(tpl, kSetCacheSpin, 0, u"", &none);
    DlgTpl_AddCheckBox(tpl, kSetCookies, 0, label(kSidCookies), &none);
    DlgTpl_AddCheckBox(tpl, kSetFormKeeping, 0, label(kSidFormKeeping), &none);
    DlgTpl_AddCheckBox(tpl, kSetDefaultBrowser, 0, label(kSidDefaultBrowser), &none);
    DlgTpl_AddCheckBox(tpl, kSetFixedCheck, 0, label(kSidFixedCheck), &none);
    DlgTpl_AddButton(tpl, kSetPasswordButton, BS_OWNERDRAW, label(kSidPasswordButton), &none);
    // Failures while adding controls are collected in the template's flag and looked at once here,
    // before anything is shown.
    if (tpl == nullptr || tpl->failed) {
        DlgTpl_Free(tpl);
        return kSettingsNoTemplate;
    }
    SettingsState state;
    const std::intptr_t result = DlgTpl_Run(resources, tpl, owner, &Settings_DlgProc, &state);
    DlgTpl_Free(tpl);
    // The dialog is gone by now, so no control still uses the font. Clearing the font and the
    // saved procedures leaves no stale values for the next run.
    if (context.passwordButtonFont != nullptr) DeleteObject(context.passwordButtonFont);
    context.passwordButtonFont = nullptr;
    context.connectionSpinnerProc = nullptr;
    context.passwordButtonProc = nullptr;
    if (result == kDlgTplRunFailed) return kSettingsNotMade;
    return std::int32_t(result);
}
