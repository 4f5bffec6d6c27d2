// Form keeping: the switch, the engine's option, the check made at each submission and the
// prompt that offers to keep the submission in the kept-forms folder.
//
// The engine reports a submission only while its option 15 is armed, and it disarms the option
// at each submission: it is armed again at start-up and at every page end. The prompt runs
// inside the engine's callback; records that arrive meanwhile wait for the main loop.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "app_context.h"
#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "be_instance.h"
#include "bm_store.h"
#include "bookmark_internal.h"
#include "de_forms.h"
#include "plat/codepage.h"
#include "plat/controls.h"
#include "plat/gdi.h"
#include "plat/registry.h"

using namespace plat;

namespace {

// Decides whether a submitted form is worth offering to keep, and runs the modal prompt for it.
// PWiz_OnFormSubmit turns the submission into one text, looks that up in the bookmark store and
// shows PWiz_DlgProc's dialog only when nothing is found. gPrompt carries the submission, the font
// and the saved window procedures between the dialog procedure and the two control hooks, so it
// serves one prompt at a time. The switch lives in gEnabled and is mirrored in the registry;
// PWiz_OnFormSubmit does not read it.
constexpr char16_t kProfilesKey[] = u"\\Software\\Kivo\\User\\Profiles";
constexpr char16_t kVelantoKey[] = u"\\Software\\Kivo\\Velanto";
constexpr std::uint32_t kEngineOption = 15;
constexpr std::uint32_t kBarPrompt = 183;
constexpr std::uint32_t kCmdKeep = 50248, kCmdNotNow = 50247;
constexpr std::int32_t kText = 1237, kCheck = 1216, kLink = 1240;
constexpr std::uint32_t IDS_PROMPT = 166, IDS_CHECK = 165, IDS_LINK = 159;
constexpr COLORREF kBlue = RGB(0, 0, 255);

// Holds the registry's number as read; any nonzero value counts as on.
std::uint32_t gEnabled = 1;

// The prompt's statics: its main record, the submission, its fonts and the procedures it hooked.
struct Prompt {
    AppContext* app = nullptr;
    // Borrowed from the caller of PWiz_OnFormSubmit and cleared once the dialog has ended.
    const DeSubmitNotify* submission = nullptr;
    // Owned: made in Prompt_Init and deleted at WM_DESTROY; null when it could not be made.
    HFONT linkFont = nullptr;
    // The procedures that were in place before the hooks; LinkProc and CheckProc pass on to them
    // what they do not handle.
    WNDPROC linkProc = nullptr;
    WNDPROC checkProc = nullptr;
};
Prompt gPrompt;

// A stock object, so it must not be deleted as linkFont is.
HFONT SystemFont() { return static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

// WM_GETDLGCODE carries a null message when the question is not about a particular key.
bool IsKey(const Msg* msg, WPARAM vk) { return msg && msg->message == WM_KEYDOWN && msg->wParam == vk; }

// A submission that can be sent again from a bookmark: form data, when there is any, is text
// without line breaks or NUL (a multipart body or a file cannot be kept).
bool Keepable(const DeSubmitNotify* s) {
    if (!s || !s->target) return false;
    // Without data the address alone is enough, and the body pointer does not matter.
    if (s->length == 0) return true;
    if (!s->body) return false;
    for (std::uint32_t i = 0; i < s->length; ++i)
        if (s->body[i] == '\r' || s->body[i] == '\n' || s->body[i] == 0) return false;
    return true;
}

// The address, or the address, ";" and the data widened from the system code page.
std::u16string SubmissionText(const DeSubmitNotify* s) {
    std::u16string text = s->target;
    if (s->body && s->length > 0) {
        const auto* narrow = reinterpret_cast<const char*>(s->body);
        const std::int32_t length = std::int32_t(s->length);
        // The first call only measures. The length is passed explicitly because the body is
        // counted, not NUL-terminated, so units includes no terminator. Body "a=1" gives 3 units,
        // and the text becomes the address followed by ";a=1".
        const std::int32_t units = MultiByteToWideChar(CP_ACP, narrow, length, nullptr, 0);
        std::u16string data(std::size_t(units > 0 ? units : 0), u'\0');
        if (units > 0) MultiByteToWideChar(CP_ACP, narrow, length, data.data(), units);
        text += u';';
        text += data;
    }
    return text;
}

// Enter on the link asks for the information page (1) when there is one; without one it ends
// the prompt as "not now", and the submission goes on.
LRESULT LinkProc(HWND link, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Claims Enter from the dialog manager, which would otherwise turn it into a button command.
    if (message == WM_GETDLGCODE && IsKey(reinterpret_cast<const Msg*>(lParam), VK_RETURN)) return DLGC_WANTALLKEYS;
    if (message == WM_GETDLGCODE && IsKey(reinterpret_cast<const Msg*>(lParam), VK_UP)) return DLGC_WANTARROWS;
    if (message == WM_KEYDOWN && wParam == VK_UP) return 0;  // the focus does not wrap
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        // 260 / 2 = 130 units, the full size PWiz_GetUrl copies on success.
        char16_t url[kPWizUrlBytes / 2] = {};
        // Here the result 1 leaves opening the page to the caller, unlike the link's WM_COMMAND,
        // which loads it itself and ends with 0.
        EndDialog(GetParent(link), PWiz_GetUrl(url) ? 1 : 0);
        return 0;
    }
    return CallWindowProc(gPrompt.linkProc, link, message, wParam, lParam);
}

// The counterpart of LinkProc's Up key: the box is the lowest control, so Down is swallowed to
// keep the focus from wrapping to the top.
LRESULT CheckProc(HWND check, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE && IsKey(reinterpret_cast<const Msg*>(lParam), VK_DOWN)) return DLGC_WANTARROWS;
    if (message == WM_KEYDOWN && wParam == VK_DOWN) return 0;
    return CallWindowProc(gPrompt.checkProc, check, message, wParam, lParam);
}

// Stacks the text, the link and the box from the top down. It measures the text's current content,
// so it must run after the texts are set, and again when the system settings change. Without a
// device context nothing is moved.
void Prompt_Layout(HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    const std::int32_t x = Ui_ScaleX(5);
    // Leaves a margin of 5 on both sides and room for a vertical scroll bar.
    const std::int32_t width = client.right - Ui_ScaleX(10) - GetSystemMetrics(SM_CXVSCROLL);
    HWND text = GetDlgItem(dialog, kText);
    // As many lines as the text needs at this width, and one more.
    std::int32_t lines = 1;
    char16_t buf[512] = {};
    GetWindowText(text, buf, 512);
    if (HDC dc = GetDC(text)) {
        // Measures in the font Prompt_Init gives the control, or the line count would not match
        // what is drawn.
        HGDIOBJ old = SelectObject(dc, SystemFont());
        SIZE extent{};
        TEXTMETRIC tm{};
        GetTextExtentPoint32(dc, buf, int(std::char_traits<char16_t>::length(buf)), &extent);
        GetTextMetrics(dc, &tm);
        // The text is measured as one long line: an extent of 500 at width 200 gives 500 / 200 + 1
        // = 3 lines. A width of zero or less keeps 1 line and avoids the division.
        if (width > 0) lines = extent.cx / width + 1;
        const std::int32_t lineHeight = tm.tmHeight > 0 ? tm.tmHeight : Ui_ScaleY(16);
        SelectObject(dc, old);
        ReleaseDC(text, dc);
        const std::int32_t top = Ui_ScaleY(10);
        // Unscaled example: 3 lines of 16 make 48, so with the top at 10 the link starts at 58 and
        // the box at 78.
        const std::int32_t height = lines * lineHeight;
        MoveWindow(text, x, top, width, height, true);
        const std::int32_t row = Ui_ScaleY(20);
        MoveWindow(GetDlgItem(dialog, kLink), x, top + height, width, row, true);
        MoveWindow(GetDlgItem(dialog, kCheck), x, top + height + row, width, row, true);
    }
}

void Prompt_Init(HWND dialog, AppContext* app) {
    Dlg_InitFullScreen(dialog);
    if (!bmui::MakeBar(dialog, kBarPrompt)) {
        // This -1 becomes the result of PWiz_OnFormSubmit.
        EndDialog(dialog, -1);
        return;
    }
    bmui::PushTopDialog(dialog);
    gPrompt.app = app;
    SetDlgItemText(dialog, kText, App_LoadText(IDS_PROMPT).c_str());
    SetDlgItemText(dialog, kCheck, App_LoadText(IDS_CHECK).c_str());
    SetDlgItemText(dialog, kLink, App_LoadText(IDS_LINK).c_str());
    SendDlgItemMessage(dialog, kText, WM_SETFONT, reinterpret_cast<WPARAM>(SystemFont()), 1);
    SendDlgItemMessage(dialog, kCheck, WM_SETFONT, reinterpret_cast<WPARAM>(SystemFont()), 1);
    gPrompt.linkFont = Dlg_CreateUnderlinedFont();
    HWND link = GetDlgItem(dialog, kLink);
    if (gPrompt.linkFont) SendMessage(link, WM_SETFONT, reinterpret_cast<WPARAM>(gPrompt.linkFont), 1);
    // SetWindowLongPtr returns the procedure it replaces, which LinkProc needs for every message
    // it passes on.
    gPrompt.linkProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(link, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&LinkProc)));
    HWND check = GetDlgItem(dialog, kCheck);
    gPrompt.checkProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(check, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&CheckProc)));
    Prompt_Layout(dialog);
    SetFocus(link);
}

void DrawLink(const DrawItem* di) {
    RECT r = di->rcItem;
    FillRect(di->hdc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    char16_t text[256] = {};
    GetWindowText(di->hwndItem, text, 256);
    // Stays null without a link font, so the restore at the end is skipped and the context's own
    // font is used.
    HGDIOBJ old = gPrompt.linkFont ? SelectObject(di->hdc, gPrompt.linkFont) : nullptr;
    SetBkMode(di->hdc, TRANSPARENT);
    SetTextColor(di->hdc, kBlue);
    RECT measured = r;
    // DT_CALCRECT draws nothing; it shrinks the rectangle to the text so that the focus frame can
    // fit it.
    DrawText(di->hdc, text, -1, &measured, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    RECT textRect{r.left + 1, r.top, r.right, r.bottom};
    DrawText(di->hdc, text, -1, &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (di->itemState & ODS_FOCUS) {
        // One pixel to spare on either side of the text: a text 80 wide in a row from 0 to 200
        // gets a frame from 0 to 82. A text wider than the row is framed up to the row's edge.
        RECT focus{r.left, r.top, std::min(r.right, r.left + (measured.right - measured.left) + 2), r.bottom};
        DrawFocusRect(di->hdc, &focus);
    }
    if (old) SelectObject(di->hdc, old);
}

// Ticking the box switches form keeping off, at once and for later starts.
void CheckStep(HWND dialog) {
    if (SendDlgItemMessage(dialog, kCheck, BM_GETCHECK, 0, 0) == BST_CHECKED) PWiz_Disable();
}

}  // namespace

void PWiz_LoadEnabled() {
    // Set first, so that a missing key or value, another type or a wrong size leaves form keeping
    // on.
    gEnabled = 1;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProfilesKey, 0, KEY_READ, &key) != 0) return;
    std::uint32_t value = 0, size = sizeof value, type = 0;
    if (RegQueryValueEx(key, u"PWizEnabled", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) == 0 &&
        type == REG_DWORD && size == sizeof value)
        gEnabled = value;
    RegCloseKey(key);
}

void PWiz_SaveEnabled() {
    HKEY key = nullptr;
    // Opens the key without creating it: if that fails, the switch holds for this run but is not
    // stored.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProfilesKey, 0, KEY_ALL_ACCESS, &key) != 0) return;
    RegSetValueEx(key, u"PWizEnabled", 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&gEnabled), sizeof gEnabled);
    RegCloseKey(key);
}

std::int32_t PWiz_IsEnabled() { return gEnabled ? 1 : 0; }

// Arms the option whatever the switch says; a null engine is ignored.
void PWiz_ApplyToEngine(BeInstance* engine) {
    if (!engine) return;
    std::uint32_t on = 1;
    beSetOption(engine, kEngineOption, &on);
}

// With a null engine the switch is still set and saved.
void PWiz_Enable(BeInstance* engine) {
    gEnabled = 1;
    PWiz_ApplyToEngine(engine);
    PWiz_SaveEnabled();
}

// Changes the switch only; the engine's option stays as it is.
void PWiz_Disable() {
    gEnabled = 0;
    PWiz_SaveEnabled();
}

std::int32_t PWiz_GetUrl(char16_t* out) {
    if (!out) return 0;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVelantoKey, 0, KEY_READ, &key) != 0) return 0;
    char16_t url[kPWizUrlBytes / 2] = {};
    // 258 bytes, so the last of the 130 zeroed units stays free as a terminator even if the stored
    // string has none. A longer value makes the query fail and counts as no address.
    std::uint32_t size = kPWizUrlBytes - 2, type = 0;
    const bool read = RegQueryValueEx(key, u"PWizUrl", nullptr, &type, reinterpret_cast<std::uint8_t*>(url), &size) == 0 &&
                      type == REG_SZ;
    RegCloseKey(key);
    url[kPWizUrlBytes / 2 - 1] = 0;
    if (!read || !url[0]) return 0;
    // Copies the whole buffer, not just the string, so the caller's array must hold all 260 bytes.
    std::memcpy(out, url, sizeof url);
    return 1;
}

std::int32_t PWiz_OnFormSubmit(AppContext* app, const DeSubmitNotify* submission) {
    if (!app || !Keepable(submission)) return 0;
    // Cut to the 31 units a folder name may have here.
    const std::u16string folder = App_LoadText(IDS_PWIZ_FOLDER).substr(0, kPWizFolderUnits);
    BookmarkStore* store = nullptr;
    if (bmOpenStore(kBmStandardFileName, kBmStandardMaxCategories, kBmStandardMaxPerCategory, 0, &store) != 0 || !store)
        return 0;
    bmAddCategory(store, nullptr, folder.c_str(), 0);  // an existing folder is kept
    // Drops fonts and procedures left from an earlier prompt before the new one fills them in.
    gPrompt = Prompt{};
    gPrompt.app = app;
    gPrompt.submission = submission;
    const std::u16string text = SubmissionText(submission);
    Bookmark* kept = nullptr;
    bmFindBookmark(store, text.c_str(), nullptr, &kept);
    // Closed before the prompt, so the store is not held open while the user decides. From here on
    // kept serves only as a found flag and must not be dereferenced.
    bmCloseStore(store);
    if (kept) return 0;
    // The record travels as the dialog's parameter and reaches Prompt_Init through WM_INITDIALOG.
    const std::intptr_t result = DialogBoxParam(App_GetResourceModule(), kDlgPWizPrompt,
                                                static_cast<HWND>(app->mainWindow), PWiz_DlgProc,
                                                reinterpret_cast<LPARAM>(app));
    gPrompt.submission = nullptr;
    return static_cast<std::int32_t>(result);
}

std::intptr_t PWiz_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Prompt_Init(dialog, reinterpret_cast<AppContext*>(lParam));
            // Returning 0 tells the dialog manager to leave the focus where Prompt_Init put it, on
            // the link.
            return 0;
        case WM_SETTINGCHANGE:
            Prompt_Layout(dialog);
            return 1;
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wParam), kBlue);
            // For this message the return value is the background brush itself, not a handled
            // flag.
            return reinterpret_cast<std::intptr_t>(GetStockObject(WHITE_BRUSH));
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DrawItem*>(lParam);
            if (di && di->ctlId == std::uint32_t(kLink)) DrawLink(di);
            return 1;
        }
        case WM_COMMAND: {
            const std::uint32_t id = std::uint32_t(wParam & 0xFFFF);
            if (id == bmui::kCmdDone || id == kCmdKeep) {
                // Comes first, so the tick is applied even if the user then cancels the add
                // dialog.
                CheckStep(dialog);
                const DeSubmitNotify* submission = gPrompt.submission;
                // Runs nested over the still open prompt. Its result is not used: saved or
                // cancelled, the prompt ends with 0.
                BookmarkFolderAdd_Show(0, submission);
                EndDialog(dialog, 0);
                return 1;
            }
            if (id == kCmdNotNow) {
                CheckStep(dialog);
                EndDialog(dialog, 0);
                return 1;
            }
            if (id == std::uint32_t(kLink)) {
                char16_t url[kPWizUrlBytes / 2] = {};
                if (PWiz_GetUrl(url) && gPrompt.app && gPrompt.app->engine) {
                    // The page in progress is stopped before the information page is loaded in its
                    // place.
                    beStopPage(gPrompt.app->engine);
                    App_LoadUrl(url, gPrompt.app, nullptr);
                }
                EndDialog(dialog, 0);
                return 1;
            }
            // Enter reaches the dialog as IDOK; the focus test limits this to the box.
            if (id == std::uint32_t(IDOK) && GetFocus() == GetDlgItem(dialog, kCheck)) {
                // Enter on the box ticks or clears it.
                SendDlgItemMessage(dialog, kCheck, BM_CLICK, 0, 0);
                return 1;
            }
            return 0;
        }
        case WM_HOTKEY:
            // The -1 means Back does not close the prompt; the user has to choose a command or the
            // link.
            bmui::OnBackKey(dialog, wParam, lParam, -1);
            return 1;
        case WM_DESTROY:
            if (gPrompt.linkFont) DeleteObject(gPrompt.linkFont);
            gPrompt.linkFont = nullptr;
            bmui::PopTopDialog(dialog);
            return 0;
        default: return 0;
    }
}
