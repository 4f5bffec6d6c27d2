// The add-to-kept-forms dialog: a name for the submission, filed read-only in the kept-forms
// folder with the address and, after ";", the form data as typed text.
#include <string>

#include "app_bookmark.h"
#include "app_context.h"
#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "bm_store.h"
#include "bookmark_internal.h"
#include "de_forms.h"
#include "plat/codepage.h"
#include "plat/controls.h"

using namespace plat;

namespace {

// Files one form submission as a read-only bookmark under a name the user types.
// BookmarkFolderAdd_Show parks the form in gForm, because the dialog procedure gets no parameter,
// and clears it once the modal dialog is gone. Save opens the store, makes sure the folder exists,
// adds the record and closes the store before it reports anything. The dialog ends with 1 after a
// save, 0 on cancel and -1 when its bar cannot be made.
constexpr std::uint32_t kBarFolderAdd = 159;
constexpr std::uint32_t kCmdSave = 50075;
constexpr std::int32_t kLabelName = 1204, kLabelFolder = 1205, kEditName = 1193, kFolderName = 1203;
constexpr std::int32_t kNameMaxChars = 31;
constexpr std::uint32_t IDS_BAD_NAME = 40041, IDS_DUPLICATE = 23, IDS_FULL = 31;

// Borrowed from the caller and set only while BookmarkFolderAdd_Show runs.
const DeSubmitNotify* gForm = nullptr;
HFONT gLabelFont = nullptr;

void Layout(HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    const std::int32_t margin = Ui_ScaleX(6), gap = Ui_ScaleY(8), h = Ui_ScaleY(22);
    const std::int32_t width = client.right - 2 * margin;
    std::int32_t y = Ui_ScaleY(6);
    for (std::int32_t id : {kLabelName, kEditName, kLabelFolder, kFolderName}) {
        MoveWindow(GetDlgItem(dialog, id), margin, y, width, h, true);
        // The extra gap comes only after the edit, which sets the two label and value pairs apart:
        // at scale 1 the rows start at 6, 28, 58 and 80.
        y += h + (id == kEditName ? gap : 0);
    }
}

// Target "t" with body "a=1" gives "t;a=1"; without a body the target stands alone, with no
// semicolon. The manager splits at the first semicolon when the entry is opened.
std::u16string Address(const DeSubmitNotify* form) {
    std::u16string address = form && form->target ? form->target : u"";
    if (form && form->body && form->length > 0) {
        const auto* narrow = reinterpret_cast<const char*>(form->body);
        const std::int32_t n = std::int32_t(form->length);
        // The first call only measures, the second converts. The length is passed along, so the
        // body needs no terminating zero.
        const std::int32_t units = MultiByteToWideChar(CP_ACP, narrow, n, nullptr, 0);
        std::u16string data(std::size_t(units > 0 ? units : 0), u'\0');
        if (units > 0) MultiByteToWideChar(CP_ACP, narrow, n, data.data(), units);
        address += u';';
        address += data;
    }
    return address;
}

void Save(HWND dialog) {
    const std::u16string name = bmui::TrimmedText(dialog, kEditName, kNameMaxChars);
    if (name.empty() || !Text_IsValidFileName(name.c_str())) {
        bmui::ErrorBox(dialog, IDS_BAD_NAME);
        return;
    }
    BookmarkStore* store = nullptr;
    // A store that cannot be opened saves nothing; the dialog stays for another try.
    if (bmOpenStore(kBmStandardFileName, kBmStandardMaxCategories, kBmStandardMaxPerCategory, 0, &store) != 0 || !store)
        return;
    const std::u16string folderName = App_LoadText(IDS_PWIZ_FOLDER).substr(0, kPWizFolderUnits);
    // The result is left unread because the folder usually exists already; the search below
    // decides whether there is one to file into.
    bmAddCategory(store, nullptr, folderName.c_str(), 0);
    BookmarkCategory* folder = nullptr;
    for (BookmarkCategory* c = store->firstCategory; c; c = c->next)
        if (c->name && std::u16string_view(c->name) == folderName) folder = c;
    // Both strings are local copies because the record takes writable pointers; they have to live
    // until bmAddBookmark returns.
    std::u16string address = Address(gForm);
    std::u16string title = name;
    Bookmark b{};
    b.url = address.data();
    b.title = title.data();
    b.readOnly = 1;
    // Without the folder nothing is added, and kBmNotFound leads to the general error box at the
    // end.
    const std::int32_t rc = folder ? bmAddBookmark(store, &b, folder) : kBmNotFound;
    // Closed before the message boxes, so the store is not held open while one waits for the user.
    bmCloseStore(store);
    if (rc == kBmDuplicate) {
        bmui::ErrorBox(nullptr, IDS_DUPLICATE);
    } else if (rc == kBmTooManyBookmarks) {
        bmui::ErrorBox(nullptr, IDS_FULL);
    } else if (rc == 0) {
        // The only way out of Save that ends the dialog; after a refusal the typed name stays for
        // another try.
        EndDialog(dialog, 1);
    } else {
        bmui::ErrorBox(dialog, 0);
    }
}

}  // namespace

std::intptr_t BookmarkFolderAdd_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            Dlg_InitFullScreen(dialog);
            if (!bmui::MakeBar(dialog, kBarFolderAdd)) {
                EndDialog(dialog, -1);
                return 0;
            }
            bmui::PushTopDialog(dialog);
            SetDlgItemText(dialog, kFolderName, App_LoadText(IDS_PWIZ_FOLDER).substr(0, kPWizFolderUnits).c_str());
            HWND edit = GetDlgItem(dialog, kEditName);
            SendMessage(edit, EM_LIMITTEXT, kNameMaxChars, 0);
            // The font lives in a global, so one left from an earlier run is released before the
            // handle is overwritten.
            if (gLabelFont) DeleteObject(gLabelFont);
            gLabelFont = Dlg_CreateShellFont();
            for (std::int32_t id : {kLabelName, kLabelFolder})
                if (gLabelFont) SendDlgItemMessage(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(gLabelFont), 1);
            Layout(dialog);
            SetFocus(edit);
            // Returning 0 keeps the focus on the name edit.
            return 0;
        }
        case WM_COMMAND: {
            const std::uint32_t id = std::uint32_t(wParam & 0xFFFF);
            if (id == kCmdSave || id == std::uint32_t(IDOK)) {
                Save(dialog);
                return 1;
            }
            if (id == bmui::kCmdCancel || id == std::uint32_t(IDCANCEL)) {
                EndDialog(dialog, 0);
                return 1;
            }
            return 0;
        }
        case WM_HOTKEY:
            Dlg_OnBackKey(dialog, wParam, lParam);
            return 1;
        case WM_DESTROY:
            if (gLabelFont) DeleteObject(gLabelFont);
            gLabelFont = nullptr;
            bmui::PopTopDialog(dialog);
            return 0;
        default: return 0;
    }
}

std::intptr_t BookmarkFolderAdd_Show(std::uintptr_t, const DeSubmitNotify* form) {
    gForm = form;
    // Modal: the call returns only after the dialog has ended, so the form has to stay valid no
    // longer than this function runs.
    const std::intptr_t result = DialogBoxParam(App_GetResourceModule(), kDlgBookmarkFolderAdd, bmui::OverMainWindow(),
                                                BookmarkFolderAdd_DlgProc, 0);
    gForm = nullptr;
    return result;
}
