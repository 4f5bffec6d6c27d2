// The save-page dialog: the file name (proposed from the page title), the save type and the
// folder, stacked full screen. Done checks the name, asks before replacing a file and has the
// engine write the page, then says how it went; the path is always the chosen folder of the
// list followed by a checked plain name, so a typed name cannot reach outside that folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app_dialogs.h"
#include "app_savepage.h"
#include "app_services.h"
#include "app_shell.h"
#include "be_instance.h"
#include "de_save.h"
#include "plat/controls.h"
#include "plat/file.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/resource.h"
#include "plat/shellstate.h"
#include "plat/softkey.h"
#include "settings_util.h"

namespace {

using namespace plat;

// The types in list order: their texts, extensions and the engine's save kinds.
struct SaveType {
    std::uint32_t text;
    const char16_t* extension;
    // Handed to the engine unchanged; it alone tells the two ".html" types apart.
    std::uint32_t kind;
};
// The order is that of the rows in the type list: the selected row's number is used directly as
// the index here, and SavePage_Save checks it against the count of 3.
constexpr SaveType kTypes[] = {
    {IDS_SAVEPAGE_TYPE_ONE_FILE, u".mrt", kDeSaveMultipart},
    {IDS_SAVEPAGE_TYPE_MARKUP, u".html", kDeSaveRaw},
    {IDS_SAVEPAGE_TYPE_WITH_FILES, u".html", kDeSaveWithFiles},
};
constexpr std::int32_t kFolderUnits = 260;

// Belongs to the one open dialog: the font it owns and the original window procedures that the two
// replaced ones forward to.
struct DialogState {
    HFONT bold = nullptr;
    WNDPROC editProc = nullptr;
    WNDPROC folderProc = nullptr;
};
DialogState gDialog;

// Recognises a key both when it is pressed and when the dialog manager asks through WM_GETDLGCODE
// whether the control wants it. In the second case lParam points to the pending message and may be
// null.
bool IsKey(std::uint32_t message, WPARAM wParam, LPARAM lParam, std::uint32_t vk) {
    if (message == WM_KEYDOWN) return wParam == vk;
    if (message != WM_GETDLGCODE) return false;
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    return msg && msg->message == WM_KEYDOWN && msg->wParam == vk;
}

std::int32_t Say(HWND owner, const std::u16string& text, std::uint32_t captionId, std::uint32_t style) {
    return MessageBox(owner, text.c_str(), App_LoadText(captionId).c_str(), style);
}

// Each "%s" of the format takes the next text.
std::u16string Format(const std::u16string& format, const std::u16string& a, const std::u16string& b) {
    std::u16string out;
    int used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Inserted text is not scanned again, so a "%s" inside a file name stays as it is. "%s in
        // %s" with "News" and "Docs" gives "News in Docs"; a third "%s" would be copied literally.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's' && used < 2) {
            out += used++ == 0 ? a : b;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Letters of the scripts a page title is likely to use; digits, punctuation and symbols end
// the proposed name.
bool IsLetter(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
    // Accented Latin letters, without the multiplication and division signs that lie among them.
    if (c >= 0x00C0 && c <= 0x024F) return c != 0x00D7 && c != 0x00F7;
    // Greek and Cyrillic, without the Greek middle dot at 0x0387.
    return c >= 0x0386 && c <= 0x052F && c != 0x0387;
}

// The documents folder is added first so that it becomes row 0, which the dialog selects at the
// start. If it cannot be found, the storage card takes that row.
void FillFolders(HWND dialog) {
    char16_t documents[kFolderUnits] = {};
    if (SHGetSpecialFolderPath(documents, kFolderUnits, CSIDL_PERSONAL, false)) {
        // SavePage_Save puts its own backslash in front, so the leading one is removed: "\My
        // Documents" is listed as "My Documents".
        const char16_t* name = documents[0] == u'\\' ? documents + 1 : documents;
        SendDlgItemMessage(dialog, kSavePageFolder, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    FindData card{};
    if (HFIND find = FindFirstFlashCard(&card)) {
        SendDlgItemMessage(dialog, kSavePageFolder, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(card.fileName));
        FindClose(find);
    }
}

void SavePage_Layout(HWND dialog) {
    const std::int32_t x = Ui_ScaleX(4), y = Ui_ScaleY(4), h = Ui_ScaleY(21);
    // Keeps the margin on both sides and the width of a scroll bar free on the right.
    const std::int32_t width = GetSystemMetrics(SM_CXSCREEN) - 2 * x - GetSystemMetrics(SM_CXVSCROLL);
    // Each row is a label with its field right below. Unscaled, with y 4 and h 21, the tops are 4,
    // 50 and 96: two lines of 21 and a gap of 4 each time. A spin of 0 means the row has none.
    struct Row {
        std::int32_t label, field, spin, top;
    } rows[] = {
        {kSavePageNameLabel, kSavePageName, 0, y},
        {kSavePageTypeLabel, kSavePageType, kSavePageTypeSpin, 2 * (y + h)},
        {kSavePageFolderLabel, kSavePageFolder, kSavePageFolderSpin, 3 * (y + h) + h},
    };
    // The layout runs again on each WM_SETTINGCHANGE, so the earlier font is deleted before its
    // handle is overwritten.
    if (gDialog.bold) DeleteObject(gDialog.bold);
    gDialog.bold = Dlg_CreateBoldFont(dialog);
    for (const Row& r : rows) {
        HWND label = GetDlgItem(dialog, r.label);
        HWND field = GetDlgItem(dialog, r.field);
        MoveWindow(label, x, r.top, width, h, true);
        MoveWindow(field, x, r.top + h, width, h, true);
        if (gDialog.bold) SendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(gDialog.bold), 1);
        // Ties the spin control to the list it scrolls.
        if (r.spin) SendDlgItemMessage(dialog, r.spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(field), 0);
    }
}

std::intptr_t SavePage_OnInitDialog(HWND dialog, AppContext* app) {
    gDialog = DialogState{};
    // SavePage_Save reads the record back from here when it needs the engine.
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(app));
    Dlg_InitFullScreen(dialog);
    HWND bar = SoftKey_CreateBar(dialog, kSavePageBar);
    if (!bar) {
        // The same result as a cancel, so the caller sees no save.
        EndDialog(dialog, -1);
        return 0;
    }
    App_SetTopDialog(dialog);
    FillFolders(dialog);
    const std::u16string name = SavePage_ProposedName(app ? app->pageInfo.title : nullptr);
    // Matches the buffer in SavePage_OnCommand. The limit applies to typing only, not to text set
    // by the program, so SavePage_ProposedName keeps to the same length itself.
    SendDlgItemMessage(dialog, kSavePageName, EM_LIMITTEXT, kSavePageNameUnits, 0);
    SetDlgItemText(dialog, kSavePageName, name.c_str());
    // Selects the whole proposal, so the first typed character replaces it.
    SendDlgItemMessage(dialog, kSavePageName, EM_SETSEL, 0, -1);
    // Holding Back clears the whole name.
    SendDlgItemMessage(dialog, kSavePageName, EM_SETEXTENDEDSTYLE, ES_EX_CLEARONBACKPRESSHOLD,
                       ES_EX_CLEARONBACKPRESSHOLD);
    SavePage_Layout(dialog);
    for (const SaveType& t : kTypes) {
        const std::u16string text = App_LoadText(t.text);
        SendDlgItemMessage(dialog, kSavePageType, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendDlgItemMessage(dialog, kSavePageType, LB_SETCURSEL, 0, 0);
    SendDlgItemMessage(dialog, kSavePageFolder, LB_SETCURSEL, 0, 0);
    // Routes the Back key to the dialog as WM_HOTKEY, where SavePage_DlgProc decides between
    // deleting a character and leaving.
    SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
    HWND edit = GetDlgItem(dialog, kSavePageName);
    HWND folders = GetDlgItem(dialog, kSavePageFolder);
    // The original procedure is kept because SavePage_EditProc passes on everything but the Up key
    // to it.
    gDialog.editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(edit, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&SavePage_EditProc)));
    gDialog.folderProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(folders, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&SavePage_FolderListProc)));
    return 1;
}

// A name the user may save under: not empty, no leading dot, none of the characters a file
// name cannot hold. A backslash would reach into another folder (or, with "..", out of the
// chosen one), so it is refused as well.
bool PlainName(const std::u16string& name) {
    if (!Text_IsValidFileName(name.c_str())) return false;
    for (char16_t c : name)
        if (c == u'\\') return false;
    return true;
}

void SavePage_OnCommand(HWND dialog, std::uint32_t id) {
    if (id == kCmdSavePageCancel) {
        EndDialog(dialog, -1);
        return;
    }
    if (id != kCmdSavePageDone) return;
    char16_t typed[kSavePageNameUnits + 1] = {};
    GetDlgItemText(dialog, kSavePageName, typed, kSavePageNameUnits + 1);
    // Trimmed before the checks, so a name of blanks counts as empty and " .x" as one with a
    // leading dot.
    Text_TrimLeadingSpace(typed);
    Text_TrimTrailingSpace(typed);
    const std::u16string name = typed;
    HWND edit = GetDlgItem(dialog, kSavePageName);
    if (name.empty() || name[0] == u'.') {
        Say(dialog, App_LoadText(IDS_SAVEPAGE_NO_NAME), IDS_ERROR_CAPTION, MB_OK | MB_ICONHAND);
        SetFocus(edit);
        return;
    }
    if (!PlainName(name)) {
        Say(dialog, App_LoadText(IDS_SAVEPAGE_BAD_CHARACTERS), IDS_ERROR_CAPTION, MB_OK | MB_ICONHAND);
        SetFocus(edit);
        return;
    }
    const LRESULT type = SendDlgItemMessage(dialog, kSavePageType, LB_GETCURSEL, 0, 0);
    const LRESULT folderAt = SendDlgItemMessage(dialog, kSavePageFolder, LB_GETCURSEL, 0, 0);
    char16_t folder[kFolderUnits] = {};
    // A negative index means no row is selected. LB_GETTEXT takes no buffer size, so the length is
    // checked first: 259 units and the terminator just fit. Otherwise the dialog stays open.
    if (folderAt < 0 ||
        SendDlgItemMessage(dialog, kSavePageFolder, LB_GETTEXTLEN, WPARAM(folderAt), 0) >= kFolderUnits)
        return;
    SendDlgItemMessage(dialog, kSavePageFolder, LB_GETTEXT, WPARAM(folderAt), reinterpret_cast<LPARAM>(folder));
    // A failed save closes the dialog too, since the user has been told. Only a refused
    // replacement, 0, keeps it open for another name.
    if (SavePage_Save(dialog, name.c_str(), std::int32_t(type), folder) == 1) EndDialog(dialog, 0);
}

}  // namespace

// Takes just the first run of letters: "  News 24" gives "News", while "24 News" starts with a
// digit and gives "temp". The result can hold no dot, backslash or other character the name check
// refuses.
std::u16string SavePage_ProposedName(const char16_t* title) {
    if (!title) return u"temp";
    const char16_t* p = title;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
    std::u16string name;
    while (*p && IsLetter(*p) && name.size() < std::size_t(kSavePageNameUnits)) name += *p++;
    return name.empty() ? u"temp" : name;
}

std::int32_t SavePage_Save(HWND dialog, const char16_t* name, std::int32_t type, const char16_t* folder) {
    // A list without a selection reports -1; that and any other index out of range fall back to
    // the first type.
    const SaveType& t = kTypes[type >= 0 && type < 3 ? type : 0];
    // For example "My Documents", "News" and type 1 give "\My Documents\News.html".
    const std::u16string path = u"\\" + std::u16string(folder) + u"\\" + name + t.extension;
    // Opening for reading serves as the test for existence; the file is closed again before the
    // engine writes to the same path.
    if (std::FILE* existing = FileOpenW(path.c_str(), "rb")) {
        std::fclose(existing);
        if (Say(dialog, App_LoadText(IDS_SAVEPAGE_REPLACE), IDS_ERROR_CAPTION, MB_YESNO | MB_ICONEXCLAMATION) == IDNO)
            return 0;
    }
    auto* app = reinterpret_cast<AppContext*>(GetWindowLongPtr(dialog, DWL_USER));
    // Starts as an error, so a missing record or engine is reported to the user as a failed save.
    std::int32_t result = kBeBadArgument;
    if (app && app->engine) {
        HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        // The engine saves a large page in rounds: it answers "not finished" until the last
        // one, and each further round goes on where the previous stopped.
        DeSaveRequest request{t.kind, kDeSaveStart, path.c_str(), 1};
        // Despite its name, this call carries the save request here, and its result is the state
        // of the save.
        result = beFindText(app->engine, 1, &request);
        // The same request is reused and only resume changes, so kind and path stay fixed across
        // rounds. Any other answer, an error included, ends the loop.
        while (result == kDeSaveNotFinished) {
            request.resume = kDeSaveResume;
            result = beFindText(app->engine, 1, &request);
        }
        SetCursor(previous);
    }
    // Only 0 counts as saved; every other result leads to the failure message.
    if (result != 0) {
        Say(dialog, App_LoadText(IDS_SAVEPAGE_FAILED), IDS_SAVEPAGE_FAILED_CAPTION, MB_OK | MB_ICONEXCLAMATION);
    } else {
        Say(dialog, Format(App_LoadText(IDS_SAVEPAGE_DONE), name, folder), IDS_SAVEPAGE_DONE_CAPTION,
            MB_OK | MB_ICONASTERISK);
    }
    return 1;
}

// The name field keeps the focus from leaving upwards, the folder list downwards.
LRESULT SavePage_EditProc(HWND edit, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Both answers are needed: DLGC_WANTARROWS stops the dialog manager from using Up to move the
    // focus, and the key press that then arrives is swallowed by returning 0.
    if (IsKey(message, wParam, lParam, VK_UP)) return message == WM_GETDLGCODE ? DLGC_WANTARROWS : 0;
    return CallWindowProc(gDialog.editProc, edit, message, wParam, lParam);
}

LRESULT SavePage_FolderListProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // The same pair of answers for Down, which keeps the list's own procedure from seeing that
    // key.
    if (IsKey(message, wParam, lParam, VK_DOWN)) return message == WM_GETDLGCODE ? DLGC_WANTARROWS : 0;
    return CallWindowProc(gDialog.folderProc, list, message, wParam, lParam);
}

std::intptr_t SavePage_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return SavePage_OnInitDialog(dialog, reinterpret_cast<AppContext*>(lParam));
        case WM_SETTINGCHANGE:
            // The screen metrics may have changed, so the rows are placed anew; the typed name and
            // the selections are not touched.
            SavePage_Layout(dialog);
            return 1;
        case WM_COMMAND:
            SavePage_OnCommand(dialog, std::uint32_t(wParam & 0xFFFF));
            return 1;
        case WM_HOTKEY:
            // In the name field, Back goes to the edit control, where it deletes. Elsewhere it
            // closes the dialog, but only on release, so one press does not act twice. The low
            // word of lParam holds the modifier flags.
            if (GetFocus() == GetDlgItem(dialog, kSavePageName)) {
                SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
            } else if ((lParam & 0xFFFF) & MOD_KEYUP) {
                EndDialog(dialog, 1);
            }
            return 1;
        case WM_DESTROY:
            if (gDialog.bold) DeleteObject(gDialog.bold);
            gDialog = DialogState{};
            App_SetTopDialog(nullptr);
            return 0;
        default:
            return 0;
    }
}

std::intptr_t SavePage_Show(AppContext* app, HWND owner) {
    // Refreshes the page information first, because the proposed name is taken from its title.
    // Without an engine the title already in the record is used.
    if (app && app->engine) beGetPageInfo(app->engine, &app->pageInfo);
    return DialogBoxParam(App_GetResourceModule(), kSavePageDialog, owner, SavePage_DlgProc,
                          reinterpret_cast<LPARAM>(app));
}
