// The editor's detail pages: the GPRS entry (access point, login, DNS addresses) and the
// dial-up entry (phone number, login, data-call type) of a profile. Save stores the whole
// profile through the editor; back returns to the editor's first page, which is checked again.
#include <memory>
#include <new>

#include "app_dialogs.h"
#include "app_dlgtpl.h"
#include "app_services.h"
#include "connedit.h"
#include "connedit_internal.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/softkey.h"
#include "settings_util.h"

using namespace plat;

namespace {

// Equals kConnNameUnits less the terminator, as 15 below is kConnAddressUnits less its own, so
// text typed up to the limit fits the field it is read into.
constexpr std::int32_t kNameMaxChars = 31;
constexpr std::int32_t kAddressMaxChars = 15;
constexpr std::int32_t kTextUnits = 64;
// The call-type label's row is this much less high.
constexpr std::int32_t kCallTypeLabelShorter = 3;

// A page's own record, kept with its dialog for its life.
struct PageState {
    HWND editor = nullptr;
    // Only one of gprs and csd is set, by the Show function that opens the page, and each save
    // function answers 0 when its own is null. The block belongs to the caller and is written in
    // place.
    ConnGprsEntry* gprs = nullptr;
    ConnCsdEntry* csd = nullptr;
    // Owned by the page: InitPage makes it and Done deletes it.
    HFONT labelFont = nullptr;
    HWND bar = nullptr;
    HWND previousTop = nullptr;
};

// Null until InitPage has stored the record, so commands that arrive while the dialog is being set
// up find none. It also stays null when InitPage fails, which tells Done that there is nothing to
// undo.
PageState* StateOf(HWND page) { return reinterpret_cast<PageState*>(GetWindowLongPtr(page, DWL_USER)); }

bool Empty(const char16_t* text) { return text[0] == 0; }

// Exact comparison. The loop stops at the first difference or at the end of a, and the last test
// then compares the units reached: "ab" against "abc" ends on 0 and "c", so it is not equal.
bool Equal(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Reads a control into a fixed field, bounded by the smaller of maxChars plus the terminator and
// the field's own width. For the access point that is 255 + 1 = 256 units, for a name 31 + 1 = 32,
// each exactly the array's size.
template <std::size_t N>
void Read(HWND page, std::int32_t id, char16_t (&field)[N], std::int32_t maxChars) {
    const std::int32_t units = maxChars + 1 < std::int32_t(N) ? maxChars + 1 : std::int32_t(N);
    ConnUi_GetText(page, id, field, units);
}

// Set-up both pages share: full screen, bar, top dialog, bold labels, limits, the first and last
// fields keeping Up and Down, layout and focus. False when the page could not be made.
bool InitPage(HWND page, PageState* state, const std::int32_t* labels, std::size_t labelCount,
              const ConnUiRow* rows, std::size_t rowCount, std::int32_t first, std::int32_t last) {
    // The bar is tried only after the full-screen set-up has worked, and either failure ends the
    // page the same way. Nothing has been registered yet at this point, so the top-dialog record
    // stays as it was.
    state->bar = Dlg_InitFullScreen(page) != nullptr
                     ? ConnUi_CreateBar(page, kCmdConnAddrBack, IDS_CONN_BACK, kCmdConnAddrSave, IDS_CONN_SAVE)
                     : nullptr;
    if (state->bar == nullptr) {
        EndDialog(page, kConnEditNotMade);
        return false;
    }
    // Must be read before this page registers itself, as Done puts it back when the page goes.
    state->previousTop = App_GetTopDialog();
    App_SetTopDialog(page);
    // From here on the page's commands are acted on. The bar is already in the record, which
    // matters because a change of the phone field goes on to use it.
    SetWindowLongPtr(page, DWL_USER, reinterpret_cast<std::intptr_t>(state));
    // The first label serves as the pattern for the bold font, and one font is shared by all the
    // labels.
    state->labelFont = Dlg_CreateBoldFont(GetDlgItem(page, labels[0]));
    ConnUi_SetFont(page, labels, labelCount, state->labelFont);
    ConnUi_SwallowKey(GetDlgItem(page, first), VK_UP);
    ConnUi_SwallowKey(GetDlgItem(page, last), VK_DOWN);
    ConnUi_Layout(page, rows, rowCount);
    SetFocus(GetDlgItem(page, first));
    return true;
}

// The limit counts characters without the terminator. The number input mode does not replace a
// check: the DNS texts are still tested by ReadAddress when the page is saved.
void Limit(HWND page, std::int32_t id, std::int32_t chars, bool numbers) {
    SendDlgItemMessage(page, id, EM_LIMITTEXT, WPARAM(chars), 0);
    if (numbers) SendDlgItemMessage(page, id, EM_SETINPUTMODE, 0, EIM_NUMBERS);
}

// ReadAddress recognises the placeholder by comparing texts, so both functions must load the same
// string with the same buffer size.
void FillAddress(HWND page, std::int32_t id, const char16_t* address) {
    if (!Empty(address)) {
        SetDlgItemText(page, id, address);
        return;
    }
    char16_t placeholder[kConnAddressUnits];
    ConnUi_LoadText(IDS_CONN_EMPTY_ADDRESS, placeholder, kConnAddressUnits);
    SetDlgItemText(page, id, placeholder);
}

// Called on WM_DESTROY, also for a page whose set-up failed, where StateOf answers null. The
// record itself is not freed here, because RunPage still owns it.
void Done(HWND page) {
    if (PageState* state = StateOf(page)) {
        App_SetTopDialog(state->previousTop);
        if (state->labelFont != nullptr) DeleteObject(state->labelFont);
        state->labelFont = nullptr;
    }
}

// Runs a page over its own record; the record goes when the page does.
std::int32_t RunPage(HWND editor, DlgTpl* tpl, DLGPROC proc, std::unique_ptr<PageState> state) {
    // This is the one place where building the template is checked: the Show functions add their
    // items without looking at the results. The answer is 0 and no page opens.
    if (tpl == nullptr || tpl->failed) {
        DlgTpl_Free(tpl);
        return 0;
    }
    // The record reaches the page procedure as the lParam of WM_INITDIALOG. Ownership stays here,
    // so the pointer the page keeps remains valid until the run is over.
    const std::intptr_t result = DlgTpl_Run(App_GetInstance(), tpl, editor, proc, state.get());
    DlgTpl_Free(tpl);
    // A page that ran answers what EndDialog was given: 1 after a save or a return,
    // kConnEditNotMade when InitPage gave up. A run that could not start is turned into that same
    // failure code.
    return result == kDlgTplRunFailed ? kConnEditNotMade : std::int32_t(result);
}

void AddNamedEdit(DlgTpl* tpl, std::int32_t label, std::uint32_t textId, std::int32_t edit, std::uint32_t style) {
    ConnUi_AddLabel(tpl, label, textId);
    ConnUi_AddEdit(tpl, edit, style);
}

// ---- the GPRS page

constexpr std::int32_t kGprsLabels[] = {kConnAddrApnLabel, kConnAddrGprsUserLabel, kConnAddrGprsPasswordLabel,
                                        kConnAddrDnsLabel, kConnAddrDns2Label};
// A row holds a control, a second control placed along with it (0 for none) and the amount its
// height is reduced by. The rows follow the order in which ConnAddrA_Show adds the items.
constexpr ConnUiRow kGprsRows[] = {
    {kConnAddrApnLabel, 0, 0},          {kConnAddrApn, 0, 0},          {kConnAddrGprsUserLabel, 0, 0},
    {kConnAddrGprsUser, 0, 0},          {kConnAddrGprsPasswordLabel, 0, 0}, {kConnAddrGprsPassword, 0, 0},
    {kConnAddrDnsLabel, 0, 0},          {kConnAddrDns, 0, 0},          {kConnAddrDns2Label, 0, 0},
    {kConnAddrDns2, 0, 0},
};

void InitGprs(HWND page, PageState* state) {
    // InitPage has already ended the dialog when it answers false, so the fields are left alone.
    if (!InitPage(page, state, kGprsLabels, std::size(kGprsLabels), kGprsRows, std::size(kGprsRows), kConnAddrApn,
                  kConnAddrDns2))
        return;
    Limit(page, kConnAddrApn, kNameMaxChars, false);
    Limit(page, kConnAddrGprsUser, kNameMaxChars, false);
    Limit(page, kConnAddrGprsPassword, kNameMaxChars, false);
    Limit(page, kConnAddrDns, kAddressMaxChars, true);
    Limit(page, kConnAddrDns2, kAddressMaxChars, true);
    const ConnGprsEntry& block = *state->gprs;
    SetDlgItemText(page, kConnAddrApn, block.accessPoint);
    SetDlgItemText(page, kConnAddrGprsUser, block.userName);
    SetDlgItemText(page, kConnAddrGprsPassword, block.password);
    FillAddress(page, kConnAddrDns, block.dns);
    FillAddress(page, kConnAddrDns2, block.dns2);
    // InitPage gave this field the focus while it was still empty, so the caret has to be moved
    // again now that the text is there.
    ConnUi_CaretToEnd(GetDlgItem(page, kConnAddrApn));
}

// An empty address, or the text shown for one, is taken as it stands; any other must be a
// valid address, which is kept with the leading zeros of its parts removed.
bool ReadAddress(HWND page, std::int32_t id, char16_t (&field)[kConnAddressUnits], std::uint32_t messageId) {
    char16_t text[kConnAddressUnits];
    char16_t placeholder[kConnAddressUnits];
    ConnUi_GetText(page, id, text, kConnAddressUnits);
    ConnUi_LoadText(IDS_CONN_EMPTY_ADDRESS, placeholder, kConnAddressUnits);
    // The placeholder is let through before the validity test, since it need not be an address. On
    // a refusal the field keeps its earlier value and the user is brought back to the control.
    if (!Empty(text) && !Equal(text, placeholder) && !IpAddr_IsValid(text, kConnAddressUnits)) {
        ConnUi_Warn(page, messageId, IDS_CONN_DNS_CAPTION);
        Dlg_RefocusItem(page, GetDlgItem(page, id));
        return false;
    }
    // The copy is taken after the check, because the check may rewrite the text. An untouched
    // placeholder is stored as its own text, not as an empty string.
    for (std::size_t i = 0; i < kConnAddressUnits; ++i) field[i] = text[i];
    return true;
}

// ---- the dial-up page

constexpr std::int32_t kCsdLabels[] = {kConnAddrPhoneLabel, kConnAddrCsdUserLabel, kConnAddrCsdPasswordLabel,
                                       kConnAddrCallTypeLabel};
constexpr ConnUiRow kCsdRows[] = {
    {kConnAddrPhoneLabel, 0, 0},       {kConnAddrPhone, 0, 0},
    {kConnAddrCsdUserLabel, 0, 0},     {kConnAddrCsdUser, 0, 0},
    {kConnAddrCsdPasswordLabel, 0, 0}, {kConnAddrCsdPassword, 0, 0},
    {kConnAddrCallTypeLabel, 0, kCallTypeLabelShorter}, {kConnAddrCallType, kConnAddrCallTypeSpin, 0},
};

// Save needs a phone number.
void UpdateSaveKey(HWND page, PageState* state) {
    // Runs once at the end of InitCsd and then on every change of the phone field. It governs only
    // the Save key: ConnAddrB_Save does not test the number, so Back also accepts an empty one.
    char16_t phone[kConnNameUnits];
    ConnUi_GetText(page, kConnAddrPhone, phone, kConnNameUnits);
    SoftKey_EnableButton(state->bar, kCmdConnAddrSave, Empty(phone) ? 0 : 1);
}

void InitCsd(HWND page, PageState* state) {
    if (!InitPage(page, state, kCsdLabels, std::size(kCsdLabels), kCsdRows, std::size(kCsdRows), kConnAddrPhone,
                  kConnAddrCallType))
        return;
    Limit(page, kConnAddrPhone, kAddressMaxChars, true);
    Limit(page, kConnAddrCsdUser, kNameMaxChars, false);
    Limit(page, kConnAddrCsdPassword, kNameMaxChars, false);
    // The call-type field is a list box that the up-down steps through, hence the LB_ messages
    // sent to it.
    HWND spinner = GetDlgItem(page, kConnAddrCallType);
    SendDlgItemMessage(page, kConnAddrCallTypeSpin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(spinner), 0);
    // The layout placed the up-down; tying it moved it again.
    ConnUi_Layout(page, kCsdRows, std::size(kCsdRows));
    // The order fixes the list positions, ISDN at 0 and analog at 1, which the selection made
    // below relies on.
    for (std::uint32_t id : {IDS_CONN_ISDN, IDS_CONN_ANALOG}) {
        char16_t text[kTextUnits];
        ConnUi_LoadText(id, text, kTextUnits);
        SendMessage(spinner, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    const ConnCsdEntry& block = *state->csd;
    // Any stored value other than CONN_CALL_ANALOG shows as ISDN.
    SendMessage(spinner, LB_SETCURSEL, block.dataCallType == CONN_CALL_ANALOG ? 1 : 0, 0);
    SetDlgItemText(page, kConnAddrPhone, block.phoneNumber);
    SetDlgItemText(page, kConnAddrCsdUser, block.userName);
    SetDlgItemText(page, kConnAddrCsdPassword, block.password);
    ConnUi_CaretToEnd(GetDlgItem(page, kConnAddrPhone));
    UpdateSaveKey(page, state);
}

}  // namespace

// Writes straight into the caller's block, field by field, and answers 1 once the page has been
// told to end. When an address is refused it answers 0 with the page still open, but the access
// point and login are already stored, and so is the first address if only the second failed.
std::int32_t ConnAddrA_Save(HWND page) {
    PageState* state = StateOf(page);
    if (state == nullptr || state->gprs == nullptr) return 0;
    ConnGprsEntry& block = *state->gprs;
    Read(page, kConnAddrApn, block.accessPoint, kConnLongUnits - 1);
    Read(page, kConnAddrGprsUser, block.userName, kNameMaxChars);
    Read(page, kConnAddrGprsPassword, block.password, kNameMaxChars);
    if (!ReadAddress(page, kConnAddrDns, block.dns, IDS_CONN_BAD_DNS)) return 0;
    if (!ReadAddress(page, kConnAddrDns2, block.dns2, IDS_CONN_BAD_DNS2)) return 0;
    EndDialog(page, 1);
    return 1;
}

std::int32_t ConnAddrB_Save(HWND page) {
    PageState* state = StateOf(page);
    if (state == nullptr || state->csd == nullptr) return 0;
    ConnCsdEntry& block = *state->csd;
    Read(page, kConnAddrPhone, block.phoneNumber, kNameMaxChars);
    Read(page, kConnAddrCsdUser, block.userName, kNameMaxChars);
    Read(page, kConnAddrCsdPassword, block.password, kNameMaxChars);
    HWND spinner = GetDlgItem(page, kConnAddrCallType);
    // Negative when nothing is selected; the shown text then stays empty.
    const LRESULT at = SendMessage(spinner, LB_GETCURSEL, 0, 0);
    char16_t shown[kTextUnits] = {};
    char16_t isdn[kTextUnits];
    // Strictly less, so that the terminator fits too: 63 characters are the most that 64 units can
    // take.
    if (at >= 0 && SendMessage(spinner, LB_GETTEXTLEN, WPARAM(at), 0) < kTextUnits)
        SendMessage(spinner, LB_GETTEXT, WPARAM(at), reinterpret_cast<LPARAM>(shown));
    ConnUi_LoadText(IDS_CONN_ISDN, isdn, kTextUnits);
    // The type is decided by the text shown, not by its position. Anything but the ISDN text
    // counts as analog, an empty text included.
    block.dataCallType = Equal(shown, isdn) ? CONN_CALL_ISDN : CONN_CALL_ANALOG;
    EndDialog(page, 1);
    return 1;
}

std::intptr_t ConnAddrA_DlgProc(HWND page, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitGprs(page, reinterpret_cast<PageState*>(lParam));
            // Answering 0 keeps the focus that InitPage has set; another answer would let the
            // dialog manager choose the control.
            return 0;
        case WM_COMMAND: {
            PageState* state = StateOf(page);
            if (state == nullptr) return 1;
            const std::int32_t id = std::int32_t(wParam & 0xFFFF);
            // Tested before the command ids, because for a notification the low word names the
            // control that sent it.
            if (CommandCode(wParam) == EN_SETFOCUS) {
                ConnUi_CaretToEnd(GetDlgItem(page, id));
            } else if (id == std::int32_t(kCmdConnAddrSave)) {
                // The last argument tells the editor which key it was: 1 for Save, 0 for Back. The
                // page's record can still be used after EndDialog, since RunPage holds it until
                // the run returns.
                if (ConnAddrA_Save(page)) ConnEdit_Validate(state->editor, 1);
            } else if (id == std::int32_t(kCmdConnAddrBack) || id == IDCANCEL) {
                // Back keeps what was typed, even past an address that does not pass.
                if (ConnAddrA_Save(page)) ConnEdit_Validate(state->editor, 0);
                // Needed for the case where the save was refused and so did not end the page.
                // After a successful save it only repeats the same result.
                EndDialog(page, 1);
            }
            return 1;
        }
        case WM_HOTKEY:
            // All the fields of this page are edits, so the back key is simply handed to the
            // focused one.
            SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
            return 1;
        case WM_DESTROY:
            Done(page);
            return 0;
        default:
            return 0;
    }
}

std::intptr_t ConnAddrB_DlgProc(HWND page, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitCsd(page, reinterpret_cast<PageState*>(lParam));
            return 0;
        case WM_COMMAND: {
            PageState* state = StateOf(page);
            if (state == nullptr) return 1;
            const std::int32_t id = std::int32_t(wParam & 0xFFFF);
            const std::uint32_t code = CommandCode(wParam);
            // Keeps the Save key in step with the phone number as it is typed.
            if (code == EN_CHANGE && id == kConnAddrPhone) {
                UpdateSaveKey(page, state);
            } else if (code == EN_SETFOCUS) {
                ConnUi_CaretToEnd(GetDlgItem(page, id));
            } else if (id == std::int32_t(kCmdConnAddrSave)) {
                if (ConnAddrB_Save(page)) ConnEdit_Validate(state->editor, 1);
            } else if (id == std::int32_t(kCmdConnAddrBack) || id == IDCANCEL) {
                // No separate EndDialog is needed as on the GPRS page: this save refuses no input
                // and ends the page itself.
                if (ConnAddrB_Save(page)) ConnEdit_Validate(state->editor, 0);
            }
            return 1;
        }
        case WM_HOTKEY:
            // This page also has the call-type list, which is not an edit, so the shared back-key
            // rule decides between passing the key on and ending the page.
            Dlg_OnBackKey(page, wParam, lParam);
            return 1;
        case WM_DESTROY:
            Done(page);
            return 0;
        default:
            return 0;
    }
}

// The block must outlive the call, as the page edits it in place. Save and Back both answer 1; the
// editor learns which it was through ConnEdit_Validate. A null block and a failed allocation share
// one code.
std::int32_t ConnAddrA_Show(HWND editor, ConnGprsEntry* block) {
    if (block == nullptr) return kConnEditNoContext;
    std::unique_ptr<PageState> state(new (std::nothrow) PageState);
    if (!state) return kConnEditNoContext;
    state->editor = editor;
    state->gprs = block;
    DlgTpl* tpl = ConnUi_CreateTemplate(IDS_CONN_GPRS);
    AddNamedEdit(tpl, kConnAddrApnLabel, IDS_CONN_APN, kConnAddrApn, 0);
    AddNamedEdit(tpl, kConnAddrGprsUserLabel, IDS_CONN_USER_NAME, kConnAddrGprsUser, 0);
    AddNamedEdit(tpl, kConnAddrGprsPasswordLabel, IDS_CONN_PASSWORD, kConnAddrGprsPassword, ES_PASSWORD);
    AddNamedEdit(tpl, kConnAddrDnsLabel, IDS_CONN_DNS, kConnAddrDns, 0);
    AddNamedEdit(tpl, kConnAddrDns2Label, IDS_CONN_DNS2, kConnAddrDns2, 0);
    return RunPage(editor, tpl, &ConnAddrA_DlgProc, std::move(state));
}

std::int32_t ConnAddrB_Show(HWND editor, ConnCsdEntry* block) {
    if (block == nullptr) return kConnEditNoContext;
    std::unique_ptr<PageState> state(new (std::nothrow) PageState);
    if (!state) return kConnEditNoContext;
    state->editor = editor;
    state->csd = block;
    DlgTpl* tpl = ConnUi_CreateTemplate(IDS_CONN_CSD);
    AddNamedEdit(tpl, kConnAddrPhoneLabel, IDS_CONN_PHONE, kConnAddrPhone, 0);
    AddNamedEdit(tpl, kConnAddrCsdUserLabel, IDS_CONN_USER_NAME, kConnAddrCsdUser, 0);
    AddNamedEdit(tpl, kConnAddrCsdPasswordLabel, IDS_CONN_PASSWORD, kConnAddrCsdPassword, ES_PASSWORD);
    ConnUi_AddLabel(tpl, kConnAddrCallTypeLabel, IDS_CONN_CALL_TYPE);
    // Adds the list and its up-down under separate ids; InitCsd ties the two together once the
    // controls exist.
    ConnUi_AddSpinner(tpl, kConnAddrCallType, kConnAddrCallTypeSpin);
    return RunPage(editor, tpl, &ConnAddrB_DlgProc, std::move(state));
}
