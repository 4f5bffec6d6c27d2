// The profile editor's first page: name, home page, proxy and bearer. Its form follows the
// settings' gateway choice: a proxy check box, or a spinner of none, WAP gateway and HTTP proxy.
#include <cstdlib>
#include <cstring>

#include "app_dialogs.h"
#include "app_dlgtpl.h"
#include "app_profile.h"
#include "app_services.h"
#include "app_settings_context.h"
#include "connedit.h"
#include "connedit_internal.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/softkey.h"
#include "settings_util.h"

using namespace plat;

namespace {

constexpr std::int32_t kHomeMaxChars = 255;
constexpr std::int32_t kAddressMaxChars = 15;
constexpr std::int32_t kPortMaxChars = 5;
constexpr std::int32_t kTextUnits = 64;
// The preferred entry is read into this many characters.
constexpr std::int32_t kPreferredUnits = 64;
constexpr char16_t kGatewayLabel[] = u"Gateway:";
// The leading space is part of the entry name: a profile named Home gets "Home GPRS" and "Home
// CSD".
constexpr char16_t kGprsSuffix[] = u" GPRS";
constexpr char16_t kCsdSuffix[] = u" CSD";

// What the editor keeps beside its caller's context while it runs.
struct EditorState {
    // The caller's, and it outlives the dialog: the profile being edited, its stored name and the
    // label font stay in it after the editor closes.
    ConnEditCtx* ctx = nullptr;
    // 1: the gateway spinner stands in place of the proxy check box.
    std::int32_t gatewayForm = 0;
    HWND bar = nullptr;
    // The top dialog before this one, given back when it goes.
    HWND previousTop = nullptr;
};

// Null until ConnEdit_OnInitDialog has stored the pointer, so a message that comes earlier, or
// after a failed start, finds no state. Callers check for that.
EditorState* StateOf(HWND dialog) { return reinterpret_cast<EditorState*>(GetWindowLongPtr(dialog, DWL_USER)); }

// Cuts the text to N - 1 characters and ends it in every case; a null text gives an empty field.
template <std::size_t N>
void Copy(char16_t (&field)[N], const char16_t* text) {
    std::size_t i = 0;
    for (; text != nullptr && text[i] != 0 && i + 1 < N; ++i) field[i] = text[i];
    field[i] = 0;
}

bool Empty(const char16_t* text) { return text[0] == 0; }

// Exact, case-sensitive match. The loop stops at the first difference or at the end of a, so the
// last comparison is true only when both texts end together.
bool Equal(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// An empty tail matches any text, so a caller whose tail is a loaded string has to rule out an
// empty one first.
bool EndsWith(const char16_t* text, const char16_t* tail) {
    const std::size_t n = std::char_traits<char16_t>::length(text), k = std::char_traits<char16_t>::length(tail);
    return k <= n && Equal(text + n - k, tail);
}

bool HasForbiddenCharacter(const char16_t* name) {
    for (; *name != 0; ++name)
        if (*name == u'\\' || *name == u'/' || *name == u'!') return true;
    return false;
}

// The name field trimmed at both ends.
void ReadName(HWND dialog, char16_t (&name)[kConnNameUnits]) {
    // Only the copy is trimmed; the field keeps what was typed. A name of spaces alone therefore
    // enables Next in ConnEdit_OnCommand but comes out empty here and is refused by
    // ConnEdit_Validate.
    ConnUi_GetText(dialog, kConnEditName, name, kConnNameUnits);
    Text_TrimLeadingSpace(name);
    Text_TrimTrailingSpace(name);
}

// A digits-only text as a number; anything else (or nothing) is 0.
std::uint32_t ReadPort(HWND dialog) {
    char16_t text[16];
    ConnUi_GetText(dialog, kConnEditPort, text, 16);
    std::uint32_t value = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        value = value * 10 + std::uint32_t(*p - u'0');
        // At most 1048575 goes into the next round, and ten times that plus 9 still fits in 32
        // bits. The oversized value is returned as it is, so it is not mistaken for a small port.
        if (value > 0xFFFFFu) return value;  // past any port; no wrap-around
    }
    return value;
}

bool ProxyInUse(HWND dialog, const EditorState* state) {
    if (state->gatewayForm == 0)
        return SendDlgItemMessage(dialog, kConnEditProxyCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // Row 0 is none, 1 the WAP gateway and 2 the HTTP proxy, in the order ConnEdit_Fill adds them.
    // No selection gives a negative index and counts as no proxy.
    const LRESULT at = SendDlgItemMessage(dialog, kConnEditGateway, LB_GETCURSEL, 0, 0);
    return at == 1 || at == 2;
}

void EnableProxyFields(HWND dialog, bool enable) {
    for (std::int32_t id : {kConnEditAddressLabel, kConnEditAddress, kConnEditPortLabel, kConnEditPort})
        EnableWindow(GetDlgItem(dialog, id), enable);
}

// Rows are appended, so the order of the calls fixes the row numbers that the rest of the editor
// sets and reads.
void AddChoice(HWND dialog, std::int32_t list, std::uint32_t textId) {
    char16_t text[kTextUnits];
    ConnUi_LoadText(textId, text, kTextUnits);
    SendDlgItemMessage(dialog, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

void Refuse(HWND dialog, std::int32_t field, std::uint32_t textId, std::uint32_t captionId) {
    ConnUi_Warn(dialog, textId, captionId);
    Dlg_RefocusItem(dialog, GetDlgItem(dialog, field));
}

// A new profile's entry names must not be a stored profile's: the two profiles would share the
// platform's entries.
bool EntryNamesTaken(const char16_t* name) {
    // Different profile names can give the same entry names, because ConnEdit_EntryName cuts long
    // ones: two names alike in their first 15 characters collide here though a comparison of the
    // profile names would pass them.
    char16_t gprs[kConnNameUnits], csd[kConnNameUnits];
    ConnEdit_EntryName(name, kGprsSuffix, gprs);
    ConnEdit_EntryName(name, kCsdSuffix, csd);
    const SettingsContext& settings = Settings_Context();
    ConnProfile* list = nullptr;
    const std::int32_t count = Profile_Read(nullptr, &list, settings.root, settings.profilesPath);
    bool taken = false;
    // Each stored name is held against both new ones, so a stored GPRS entry that equals the new
    // CSD entry also counts. Empty stored names are passed over, and a zero or negative count
    // leaves the loop unrun.
    for (std::int32_t i = 0; i < count && !taken; ++i)
        for (const char16_t* stored : {list[i].gprsEntryName, list[i].csdEntryName})
            taken = taken || (!Empty(stored) && (ConnUi_SameNoCase(stored, gprs) || ConnUi_SameNoCase(stored, csd)));
    Profile_Free(list, count > 0 ? std::uint32_t(count) : 0);
    return taken;
}

// The entry a pre-fill query names: the profile's own, or for a new profile the one its name
// will give.
void QueryName(const ConnProfile* profile, const char16_t* entryName, const char16_t* suffix,
               char16_t (&out)[kConnNameUnits]) {
    if (!Empty(entryName)) Copy(out, entryName);
    else ConnEdit_EntryName(profile->name, suffix, out);
}

// The default profile follows the platform's preferred entry for the Internet network.
void TakePreferredBearer(ConnProfile* profile) {
    // Changes only profile->bearer, and only when this profile is the default one and a preferred
    // entry is known. On each early return before that the stored bearer stands.
    const SettingsContext& settings = Settings_Context();
    char16_t defaultName[kConnDefaultNameUnits] = {};
    if (Profile_GetDefaultName(defaultName, settings.root, settings.profilesPath) != PROFILE_OK ||
        !Equal(defaultName, profile->name))
        return;
    char16_t preferred[kPreferredUnits];
    ConnUi_QueryPreferred(preferred, kPreferredUnits);
    if (Empty(preferred)) return;
    // A profile keeps its entry names through renames, and a name past 15 characters is cut in
    // them: the entry names, not the profile name, tell which entry is the profile's.
    if (!Empty(profile->gprsEntryName) || !Empty(profile->csdEntryName)) {
        // With no match the stored bearer stays. GPRS is tested last, so it wins if both entry
        // names are the same.
        if (ConnUi_SameNoCase(preferred, profile->csdEntryName)) profile->bearer = CONN_BEARER_CSD;
        if (ConnUi_SameNoCase(preferred, profile->gprsEntryName)) profile->bearer = CONN_BEARER_GPRS;
        return;
    }
    char16_t gprsText[kTextUnits];
    ConnUi_LoadText(IDS_CONN_GPRS, gprsText, kTextUnits);
    // Without entry names the profile name has to serve: the preferred entry must begin with it.
    // The bearer is then CSD, unless the entry also ends in the loaded GPRS text.
    const std::size_t n = std::char_traits<char16_t>::length(profile->name);
    if (std::char_traits<char16_t>::compare(preferred, profile->name, n) != 0) return;
    profile->bearer = CONN_BEARER_CSD;
    if (std::char_traits<char16_t>::length(preferred) >= 4 && !Empty(gprsText) && EndsWith(preferred, gprsText))
        profile->bearer = CONN_BEARER_GPRS;
}

// Puts the profile into the controls and hands it to the context, which holds it from here on. The
// bearer rows must already be in the spinner, and the preferred bearer is taken first so that the
// spinner shows it.
void ConnEdit_Fill(HWND dialog, EditorState* state, ConnProfile* profile) {
    TakePreferredBearer(profile);
    state->ctx->profile = profile;
    SetDlgItemText(dialog, kConnEditName, profile->name);
    SetDlgItemText(dialog, kConnEditHome, profile->homePage);
    SendDlgItemMessage(dialog, kConnEditBearer, LB_SETCURSEL, profile->bearer == CONN_BEARER_CSD ? 1 : 0, 0);
    if (state->gatewayForm == 0)
        SendDlgItemMessage(dialog, kConnEditProxyCheck, BM_SETCHECK,
                           profile->proxyType != CONN_PROXY_NONE ? BST_CHECKED : BST_UNCHECKED, 0);
    // The placeholder is for display only; ConnEdit_Save turns it back into an empty address.
    if (Empty(profile->proxyAddress)) {
        char16_t placeholder[kConnAddressUnits];
        ConnUi_LoadText(IDS_CONN_EMPTY_ADDRESS, placeholder, kConnAddressUnits);
        SetDlgItemText(dialog, kConnEditAddress, placeholder);
    } else {
        SetDlgItemText(dialog, kConnEditAddress, profile->proxyAddress);
    }
    // Port 0 means none and leaves the field blank, which ReadPort reads back as 0.
    if (profile->port != 0) {
        char16_t port[16];
        std::int32_t at = 15;
        port[at] = 0;
        // Digits are written from the end of the buffer backwards: 8080 fills places 14 down to
        // 11, and the text then starts at port + 11.
        for (std::uint32_t v = profile->port; v != 0 && at > 0; v /= 10) port[--at] = char16_t(u'0' + v % 10);
        SetDlgItemText(dialog, kConnEditPort, port + at);
    }
    ConnUi_CaretToEnd(GetDlgItem(dialog, kConnEditName));
    EnableProxyFields(dialog, profile->proxyType != CONN_PROXY_NONE);
    if (state->gatewayForm != 0) {
        for (std::uint32_t id : {IDS_CONN_GATEWAY_NONE, IDS_CONN_GATEWAY_WAP, IDS_CONN_GATEWAY_HTTP})
            AddChoice(dialog, kConnEditGateway, id);
        // These row numbers must agree with ProxyInUse and ConnEdit_Save, and the rows must be
        // added before one can be selected.
        const WPARAM at = profile->proxyType == CONN_PROXY_WAP_GATEWAY ? 1 : profile->proxyType == CONN_PROXY_HTTP ? 2 : 0;
        SendDlgItemMessage(dialog, kConnEditGateway, LB_SETCURSEL, at, 0);
    }
    // Next starts disabled for a nameless profile; from then on the name field's EN_CHANGE keeps
    // it in step.
    SoftKey_EnableButton(state->bar, kCmdConnEditNext, Empty(profile->name) ? 0 : 1);
}

// The rows top to bottom, in each form.
constexpr ConnUiRow kCheckRows[] = {
    {kConnEditNameLabel, 0, 0},   {kConnEditName, 0, 0},       {kConnEditHomeLabel, 0, 0},
    {kConnEditHome, 0, 0},        {kConnEditProxyCheck, 0, 0}, {kConnEditAddressLabel, 0, 0},
    {kConnEditAddress, 0, 0},     {kConnEditPortLabel, 0, 0},  {kConnEditPort, 0, 0},
    {kConnEditBearerLabel, 0, 0}, {kConnEditBearer, kConnEditBearerSpin, 0},
};
// Kept in step with BuildTemplate: each form lists just the controls its template makes. A
// spinner's row names its list first and its up-down control second.
constexpr ConnUiRow kGatewayRows[] = {
    {kConnEditNameLabel, 0, 0},    {kConnEditName, 0, 0},
    {kConnEditHomeLabel, 0, 0},    {kConnEditHome, 0, 0},
    {kConnEditGatewayLabel, 0, 0}, {kConnEditGateway, kConnEditGatewaySpin, 0},
    {kConnEditAddressLabel, 0, 0}, {kConnEditAddress, 0, 0},
    {kConnEditPortLabel, 0, 0},    {kConnEditPort, 0, 0},
    {kConnEditBearerLabel, 0, 0},  {kConnEditBearer, kConnEditBearerSpin, 0},
};
constexpr std::int32_t kLabels[] = {kConnEditNameLabel,    kConnEditHomeLabel,   kConnEditAddressLabel,
                                    kConnEditPortLabel,    kConnEditBearerLabel, kConnEditGatewayLabel};

// Prepares the controls, then loads or creates the profile and fills them. Each failure ends the
// dialog with its own code, which ConnEdit_Show returns.
void ConnEdit_OnInitDialog(HWND dialog, EditorState* state) {
    state->bar = Dlg_InitFullScreen(dialog) != nullptr
                     ? ConnUi_CreateBar(dialog, kCmdConnEditCancel, IDS_CONN_CANCEL, kCmdConnEditNext, IDS_CONN_NEXT)
                     : nullptr;
    // Leaving before the state pointer is stored matters: WM_DESTROY then finds no state and does
    // not touch the top dialog, which has not been replaced yet.
    if (state->bar == nullptr) {
        EndDialog(dialog, kConnEditNotMade);
        return;
    }
    // The old top dialog is read before it is replaced, and both come before the state is stored,
    // so WM_DESTROY always has the right window to give back.
    state->previousTop = App_GetTopDialog();
    App_SetTopDialog(dialog);
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(state));
    ConnEditCtx* ctx = state->ctx;

    HFONT font = Dlg_CreateBoldFont(GetDlgItem(dialog, kConnEditNameLabel));
    // The context keeps the font because the labels go on using it after this function returns.
    // One left from an earlier run is deleted here, when its successor exists.
    if (ctx->labelFont != nullptr) DeleteObject(ctx->labelFont);
    ctx->labelFont = font;
    ConnUi_SetFont(dialog, kLabels, std::size(kLabels), font);
    SendDlgItemMessage(dialog, kConnEditBearerSpin, UDM_SETBUDDY,
                       reinterpret_cast<WPARAM>(GetDlgItem(dialog, kConnEditBearer)), 0);
    if (state->gatewayForm != 0)
        SendDlgItemMessage(dialog, kConnEditGatewaySpin, UDM_SETBUDDY,
                           reinterpret_cast<WPARAM>(GetDlgItem(dialog, kConnEditGateway)), 0);
    // EM_LIMITTEXT holds back typing, not text set by the program, so stored values and the
    // address placeholder still go in whole.
    SendDlgItemMessage(dialog, kConnEditName, EM_LIMITTEXT, kConnEditNameMaxChars, 0);
    SendDlgItemMessage(dialog, kConnEditHome, EM_LIMITTEXT, kHomeMaxChars, 0);
    SendDlgItemMessage(dialog, kConnEditAddress, EM_LIMITTEXT, kAddressMaxChars, 0);
    SendDlgItemMessage(dialog, kConnEditPort, EM_LIMITTEXT, kPortMaxChars, 0);
    SendDlgItemMessage(dialog, kConnEditAddress, EM_SETINPUTMODE, 0, EIM_NUMBERS);
    SendDlgItemMessage(dialog, kConnEditPort, EM_SETINPUTMODE, 0, EIM_NUMBERS);
    char16_t title[kTextUnits];
    ConnUi_LoadText(Empty(ctx->storedName) ? IDS_CONN_NEW_TITLE : IDS_CONN_EDIT_TITLE, title, kTextUnits);
    SetWindowText(dialog, title);
    // Name is the first field of the rows and bearer the last, so these are the keys that would
    // lead off either end of the form.
    ConnUi_SwallowKey(GetDlgItem(dialog, kConnEditName), VK_UP);
    ConnUi_SwallowKey(GetDlgItem(dialog, kConnEditBearer), VK_DOWN);
    if (state->gatewayForm != 0) ConnUi_Layout(dialog, kGatewayRows, std::size(kGatewayRows));
    else ConnUi_Layout(dialog, kCheckRows, std::size(kCheckRows));
    // GPRS must be row 0 and CSD row 1, as ConnEdit_Fill selects by number.
    AddChoice(dialog, kConnEditBearer, IDS_CONN_GPRS);
    AddChoice(dialog, kConnEditBearer, IDS_CONN_CSD);
    SetFocus(GetDlgItem(dialog, kConnEditName));

    const SettingsContext& settings = Settings_Context();
    ConnProfile* profile = nullptr;
    // An empty stored name means a new profile and skips the read. A failed read releases whatever
    // it returned and also goes on with a zeroed profile, whose texts are empty and whose port is
    // 0.
    if (Empty(ctx->storedName) ||
        Profile_Read(ctx->storedName, &profile, settings.root, settings.profilesPath) != PROFILE_OK) {
        Profile_Free(profile, 1);
        profile = static_cast<ConnProfile*>(std::calloc(1, sizeof(ConnProfile)));
    }
    if (profile == nullptr) {
        EndDialog(dialog, kConnEditNoContext);
        return;
    }
    // A profile left in the context by an earlier run is released only once the new one is in
    // hand; ConnEdit_Fill then overwrites the pointer.
    if (ctx->profile != nullptr && ctx->profile != profile) Profile_Free(ctx->profile, 1);
    ConnEdit_Fill(dialog, state, profile);
}

// Goes on to the page for the chosen bearer, after ConnEdit_Validate has passed the fields. Only
// name and bearer are copied to the profile now, since the entry name and the choice of page
// depend on them; the other fields wait for ConnEdit_Save.
void ConnEdit_Next(HWND dialog, EditorState* state) {
    ConnProfile* profile = state->ctx->profile;
    char16_t name[kConnNameUnits];
    ReadName(dialog, name);
    Copy(profile->name, name);
    profile->bearer = ConnEdit_GetBearer(GetDlgItem(dialog, kConnEditBearer));
    char16_t entry[kConnNameUnits];
    if (profile->bearer == CONN_BEARER_CSD) {
        ConnCsdEntry& csd = profile->csd;
        // Only an entry with nothing filled in is queried from the platform, so details already in
        // the profile are not overwritten when the user comes this way again. The call type is
        // carried across the clearing and the query.
        if (csd.dataCallType == CONN_CALL_ISDN && Empty(csd.destinationId) && Empty(csd.phoneNumber) &&
            Empty(csd.password) && Empty(csd.userName)) {
            const std::uint32_t callType = csd.dataCallType;
            std::memset(&csd, 0, sizeof csd);
            QueryName(profile, profile->csdEntryName, kCsdSuffix, entry);
            ConnUi_QueryCsd(entry, &csd);
            csd.dataCallType = callType;
        }
        ConnAddrB_Show(dialog, &csd);
        return;
    }
    ConnGprsEntry& gprs = profile->gprs;
    // The same rule as for CSD: one filled field among these is enough to keep the entry as it
    // stands.
    if (Empty(gprs.accessPoint) && gprs.dnsGiven == 0 && Empty(gprs.destinationId) && Empty(gprs.dns) &&
        Empty(gprs.dns2) && Empty(gprs.password)) {
        std::memset(&gprs, 0, sizeof gprs);
        QueryName(profile, profile->gprsEntryName, kGprsSuffix, entry);
        ConnUi_QueryGprs(entry, &gprs);
    }
    ConnAddrA_Show(dialog, &gprs);
}

// Notifications are told apart by code and control first; what is left is handled by id alone, as
// soft key, cancel or action key.
void ConnEdit_OnCommand(HWND dialog, EditorState* state, WPARAM wParam) {
    const std::int32_t id = std::int32_t(wParam & 0xFFFF);
    const std::uint32_t code = CommandCode(wParam);
    if (code == EN_CHANGE && id == kConnEditName) {
        char16_t name[kConnNameUnits];
        ConnUi_GetText(dialog, kConnEditName, name, kConnNameUnits);
        SoftKey_EnableButton(state->bar, kCmdConnEditNext, Empty(name) ? 0 : 1);
        return;
    }
    if (code == EN_SETFOCUS) {
        ConnUi_CaretToEnd(GetDlgItem(dialog, id));
        return;
    }
    if (id == kConnEditProxyCheck && code == BN_CLICKED) {
        EnableProxyFields(dialog, ProxyInUse(dialog, state));
        return;
    }
    if (id == kConnEditGateway && code == LBN_SELCHANGE) {
        // Rows 1 and 2 use a proxy; row 0 and the negative index of no selection both disable the
        // fields.
        EnableProxyFields(dialog, SendDlgItemMessage(dialog, kConnEditGateway, LB_GETCURSEL, 0, 0) > 0);
        return;
    }
    switch (id) {
        case std::int32_t(kCmdConnEditNext):
            // Passing 0 only checks the fields. A refusal has already shown its warning and moved
            // the focus, so nothing more is done here.
            if (ConnEdit_Validate(dialog, 0)) ConnEdit_Next(dialog, state);
            return;
        case std::int32_t(kCmdConnEditCancel):
        case IDCANCEL:
            EndDialog(dialog, kConnEditCancelled);
            return;
        // The action key never closes the editor. BM_CLICK makes the check box send BN_CLICKED,
        // which comes back through the branch above and updates the proxy fields.
        case IDOK:
            // The action key ticks the check box it stands on.
            if (state->gatewayForm == 0 && GetFocus() == GetDlgItem(dialog, kConnEditProxyCheck))
                SendDlgItemMessage(dialog, kConnEditProxyCheck, BM_CLICK, 0, 0);
            return;
        default:
            return;
    }
}

// The back key goes to an edit field (a backspace); released elsewhere it cancels the editor.
void OnBackKey(HWND dialog, WPARAM wParam, LPARAM lParam) {
    // WM_HOTKEY carries the key in the high word of lParam and the modifier flags, MOD_KEYUP among
    // them, in the low word.
    if (((lParam >> 16) & 0xFFFF) != VK_TBACK) return;
    // Only the release cancels; the press is passed on even when no edit field has the focus.
    if ((lParam & MOD_KEYUP) && !Ctl_IsEdit(GetFocus())) {
        EndDialog(dialog, kConnEditCancelled);
        return;
    }
    SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
}

// Adds the controls in the order of the row tables, with either the gateway spinner or the check
// box in the middle. The result is not checked here: ConnEdit_Show looks at the failed flag before
// running it.
DlgTpl* BuildTemplate(std::int32_t gatewayForm) {
    DlgTpl* tpl = ConnUi_CreateTemplate(IDS_CONN_EDIT_TITLE);
    ConnUi_AddLabel(tpl, kConnEditNameLabel, IDS_CONN_NAME);
    ConnUi_AddEdit(tpl, kConnEditName, 0);
    ConnUi_AddLabel(tpl, kConnEditHomeLabel, IDS_CONN_HOME_PAGE);
    ConnUi_AddEdit(tpl, kConnEditHome, 0);
    if (gatewayForm != 0) {
        ConnUi_AddLabelText(tpl, kConnEditGatewayLabel, kGatewayLabel);
        ConnUi_AddSpinner(tpl, kConnEditGateway, kConnEditGatewaySpin);
    } else {
        ConnUi_AddCheckBox(tpl, kConnEditProxyCheck, IDS_CONN_USE_PROXY);
    }
    ConnUi_AddLabel(tpl, kConnEditAddressLabel, IDS_CONN_PROXY_ADDRESS);
    ConnUi_AddEdit(tpl, kConnEditAddress, 0);
    ConnUi_AddLabel(tpl, kConnEditPortLabel, IDS_CONN_PORT);
    ConnUi_AddEdit(tpl, kConnEditPort, ES_NUMBER);
    ConnUi_AddLabel(tpl, kConnEditBearerLabel, IDS_CONN_BEARER);
    ConnUi_AddSpinner(tpl, kConnEditBearer, kConnEditBearerSpin);
    return tpl;
}

}  // namespace

// Joins the cut profile name and the suffix; out must hold kConnNameUnits characters. With the cut
// at 15, ABCDEFGHIJKLMNOPQRST and " GPRS" give "ABCDEFGHIJKLMNO GPRS". A null name gives the
// suffix alone.
void ConnEdit_EntryName(const char16_t* profileName, const char16_t* suffix, char16_t* out) {
    std::size_t at = 0;
    for (; profileName != nullptr && profileName[at] != 0 && at < kConnEntryNameChars; ++at) out[at] = profileName[at];
    // A cut must not split a surrogate pair.
    if (at == kConnEntryNameChars && out[at - 1] >= 0xD800 && out[at - 1] <= 0xDBFF) --at;
    for (const char16_t* s = suffix; *s != 0 && at + 1 < kConnNameUnits; ++s) out[at++] = *s;
    out[at] = 0;
}

// Goes by the text shown, not the row number: the loaded GPRS text means GPRS, and everything
// else, including no selection, means CSD.
std::uint32_t ConnEdit_GetBearer(HWND spinner) {
    const LRESULT at = SendMessage(spinner, LB_GETCURSEL, 0, 0);
    const LRESULT length = at < 0 ? LB_ERR : SendMessage(spinner, LB_GETTEXTLEN, WPARAM(at), 0);
    // LB_GETTEXT takes no buffer size, so the length is tested first: 63 characters and the
    // terminator just fit in 64 units, and 64 characters are turned away.
    if (length < 0 || length >= kTextUnits) return CONN_BEARER_CSD;
    char16_t shown[kTextUnits] = {};
    char16_t gprs[kTextUnits];
    SendMessage(spinner, LB_GETTEXT, WPARAM(at), reinterpret_cast<LPARAM>(shown));
    ConnUi_LoadText(IDS_CONN_GPRS, gprs, kTextUnits);
    return Equal(shown, gprs) ? CONN_BEARER_GPRS : CONN_BEARER_CSD;
}

// With save 0 it checks the fields and returns 1 if they may be used. Otherwise it saves without
// repeating the checks and closes the editor, with the outcome of ConnEdit_Save as the dialog's
// result.
std::int32_t ConnEdit_Validate(HWND editor, std::int32_t save) {
    EditorState* state = StateOf(editor);
    if (state == nullptr) return 0;
    if (save != 0) {
        const std::int32_t saved = ConnEdit_Save(editor);
        EndDialog(editor, saved);
        return saved;
    }
    char16_t name[kConnNameUnits];
    ReadName(editor, name);
    if (Empty(name)) {
        Refuse(editor, kConnEditName, IDS_CONN_NO_NAME, IDS_CONN_NEW_TITLE);
        return 0;
    }
    // An unchanged name, or one changed only in case such as Home to HOME, skips these checks,
    // since a search for it could find the profile itself.
    if (!ConnUi_SameNoCase(name, state->ctx->storedName)) {
        if (HasForbiddenCharacter(name)) {
            Refuse(editor, kConnEditName, IDS_CONN_BAD_CHARACTER, IDS_CONN_CHECK_CAPTION);
            return 0;
        }
        // Entry names are checked for a new profile only; a renamed one keeps those it has.
        if (Profile_NameExists(name) || (Empty(state->ctx->storedName) && EntryNamesTaken(name))) {
            Refuse(editor, kConnEditName, IDS_CONN_DUPLICATE, IDS_CONN_CHECK_CAPTION);
            return 0;
        }
    }
    // Address and port are checked only while a proxy is chosen, so a half-filled address does not
    // block a profile that goes without one.
    if (ProxyInUse(editor, state)) {
        char16_t address[kConnAddressUnits];
        ConnUi_GetText(editor, kConnEditAddress, address, kConnAddressUnits);
        if (!IpAddr_IsValid(address, kConnAddressUnits)) {
            Refuse(editor, kConnEditAddress, IDS_CONN_BAD_PROXY, IDS_CONN_CHECK_CAPTION);
            return 0;
        }
        // A blank port reaches this test as 0, as does one with a character that is not a digit.
        if (!Port_IsValid(ReadPort(editor))) {
            Refuse(editor, kConnEditPort, IDS_CONN_BAD_PORT, IDS_CONN_CHECK_CAPTION);
            return 0;
        }
    }
    return 1;
}

// Moves all fields into the context's profile, then writes it; returns 1 on success and 0
// otherwise. The profile in memory is already changed when the write fails, but storedName still
// has the old name, so another try addresses the same stored profile.
std::int32_t ConnEdit_Save(HWND editor) {
    EditorState* state = StateOf(editor);
    if (state == nullptr || state->ctx->profile == nullptr) return 0;
    ConnEditCtx* ctx = state->ctx;
    ConnProfile* profile = ctx->profile;
    char16_t name[kConnNameUnits];
    ReadName(editor, name);
    char16_t newRow[kTextUnits];
    ConnUi_LoadText(IDS_CONN_NEW_ROW, newRow, kTextUnits);
    // The text of IDS_CONN_NEW_ROW cannot be a profile's name. This is tested before the profile
    // is touched.
    if (!Empty(newRow) && Equal(name, newRow)) return 0;
    Copy(profile->name, name);
    ConnUi_GetText(editor, kConnEditHome, profile->homePage, kConnLongUnits);
    profile->bearer = ConnEdit_GetBearer(GetDlgItem(editor, kConnEditBearer));

    char16_t address[kConnAddressUnits];
    ConnUi_GetText(editor, kConnEditAddress, address, kConnAddressUnits);
    IpAddr_Normalize(address, kConnAddressUnits);
    SetDlgItemText(editor, kConnEditAddress, address);
    // The text shown for an empty address stands for none.
    char16_t placeholder[kConnAddressUnits];
    ConnUi_LoadText(IDS_CONN_EMPTY_ADDRESS, placeholder, kConnAddressUnits);
    Copy(profile->proxyAddress, !Empty(placeholder) && Equal(address, placeholder) ? u"" : address);
    // Address and port are stored whether or not a proxy is in use, so turning the proxy off does
    // not lose them.
    profile->port = ReadPort(editor);
    if (state->gatewayForm == 0) {
        profile->proxyType = ProxyInUse(editor, state) ? CONN_PROXY_HTTP : CONN_PROXY_NONE;
    } else {
        const LRESULT at = SendDlgItemMessage(editor, kConnEditGateway, LB_GETCURSEL, 0, 0);
        profile->proxyType = at == 1 ? CONN_PROXY_WAP_GATEWAY : at == 2 ? CONN_PROXY_HTTP : CONN_PROXY_NONE;
    }
    // Entry names are given once, at the first save, and before the profile goes to
    // ConnUi_ProvisionEntries. Later saves leave them alone, so a rename does not part the profile
    // from its entries.
    if (Empty(ctx->storedName)) {
        ConnEdit_EntryName(profile->name, kGprsSuffix, profile->gprsEntryName);
        ConnEdit_EntryName(profile->name, kCsdSuffix, profile->csdEntryName);
    }
    ConnUi_ProvisionEntries(profile);
    const SettingsContext& settings = Settings_Context();
    // The profile is addressed by the name it was stored under, which differs from profile->name
    // after a rename; null stands for a profile not stored yet.
    if (Profile_Write(Empty(ctx->storedName) ? nullptr : ctx->storedName, profile, settings.root,
                      settings.profilesPath) != PROFILE_OK)
        return 0;
    // Only after a successful write: from now on the profile counts as stored, and a further save
    // updates it and keeps its entry names.
    Copy(ctx->storedName, profile->name);
    return 1;
}

std::intptr_t ConnEdit_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ConnEdit_OnInitDialog(dialog, reinterpret_cast<EditorState*>(lParam));
            return 0;  // the focus is set
        case WM_COMMAND:
            if (EditorState* state = StateOf(dialog)) ConnEdit_OnCommand(dialog, state, wParam);
            return 1;
        case WM_HOTKEY:
            OnBackKey(dialog, wParam, lParam);
            return 1;
        case WM_DESTROY:
            // Runs however the editor was closed; the state is absent only when the start failed
            // before the top dialog was replaced.
            if (EditorState* state = StateOf(dialog)) App_SetTopDialog(state->previousTop);
            return 0;
        default:
            return 0;
    }
}

// Runs the editor and returns only when it has closed, which is why the state can live on the
// stack. The result is the code given to EndDialog: a cancel or failure code, or what
// ConnEdit_Save returned.
std::int32_t ConnEdit_Show(HWND owner, ConnEditCtx* ctx) {
    if (ctx == nullptr) return kConnEditNoContext;
    EditorState state;
    state.ctx = ctx;
    // Read once, so that template, layout and the later reading of the controls all follow the
    // same form.
    state.gatewayForm = Settings_Context().gatewayChoice != 0 ? 1 : 0;
    DlgTpl* tpl = BuildTemplate(state.gatewayForm);
    if (tpl == nullptr || tpl->failed) {
        DlgTpl_Free(tpl);
        return kConnEditCancelled;
    }
    const std::intptr_t result = DlgTpl_Run(App_GetInstance(), tpl, owner, &ConnEdit_DlgProc, &state);
    DlgTpl_Free(tpl);
    if (result == kDlgTplRunFailed) return kConnEditNotMade;
    return std::int32_t(result);
}
