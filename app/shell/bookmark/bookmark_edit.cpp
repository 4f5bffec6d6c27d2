// The add/edit bookmark dialog: title, address and folder of one bookmark. An edit removes the
// old bookmark and adds the new one; when the store refuses the new one, the old one is put
// back with all its fields (last in its folder), so a refused save loses nothing.
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "app_context.h"
#include "app_dialogs.h"
#include "app_services.h"
#include "app_shell.h"
#include "bm_store.h"
#include "bookmark_internal.h"
#include "plat/controls.h"

using namespace plat;

namespace {

// Collects a title, an address and a folder and writes them to the bookmark store as one record.
// Init copies the caller's parameter into gEdit, the single state that all functions here share,
// so two of these dialogs cannot run at once. A caller that passes a store lends it, and passing a
// bookmark too makes it an edit; without a store the dialog opens its own and closes it on
// WM_DESTROY. FillFolders ties list rows to categories, SelectedFolder reads the choice back, and
// Done validates and saves. The dialog ends with 0 after a save and -1 when given up.
constexpr std::int32_t kLabelTitle = 1185, kLabelAddress = 1187, kLabelFolder = 1188;
constexpr std::int32_t kEditTitle = 1173, kEditAddress = 1153, kFolderList = 1183, kFolderSpin = 1184;
constexpr std::int32_t kManagerList = 1136;
constexpr std::int32_t kTextMaxChars = 260;
constexpr std::uint32_t IDS_ADD_CAPTION = 36, IDS_EDIT_CAPTION = 37, IDS_DEFAULT_TITLE = 181;
constexpr std::uint32_t IDS_BAD_TITLE = 40042, IDS_NO_ADDRESS = 40183, IDS_DUPLICATE = 23, IDS_FULL = 31;
constexpr char16_t kNoFolder[] = u"<None>";

struct EditState {
    // A copy of the caller's structure: Done changes the bookmark pointer in it without the caller
    // seeing that.
    BookmarkEditParam param{};
    BookmarkStore* store = nullptr;
    // Set only when Init opened the store itself; a lent store has to stay open for its owner.
    bool ownStore = false;
    BookmarkCategory* editedFolder = nullptr;  // the folder that holds the edited bookmark
    HFONT labelFont = nullptr;
};
EditState gEdit;

// A bookmark's owned parts, kept while the store's record is removed.
struct SavedBookmark {
    // Starts as a plain copy, so lengths and flags carry over; the pointers are then turned to the
    // strings and vectors below.
    Bookmark record{};
    std::u16string url, title;
    std::string text, iconType;
    std::vector<std::uint8_t> userData, icon;
    explicit SavedBookmark(const Bookmark* b) : record(*b) {
        url = b->url ? b->url : u"";
        if (b->title) title = b->title;
        if (b->text) text = b->text;
        if (b->iconType) iconType = b->iconType;
        if (b->userData) userData.assign(b->userData, b->userData + b->userDataLength);
        if (b->iconContent) icon.assign(b->iconContent, b->iconContent + b->iconLength);
        // The record now points into this very object, so a copied or moved SavedBookmark would
        // hold pointers into its source. Done builds one in place in a vector and never adds a
        // second.
        record.url = url.data();
        // A missing title stays null instead of becoming an empty string, and so do the optional
        // parts below; only a null address turns into an empty one.
        record.title = b->title ? title.data() : nullptr;
        record.text = b->text ? text.data() : nullptr;
        record.iconType = b->iconType ? iconType.data() : nullptr;
        record.userData = b->userData ? userData.data() : nullptr;
        record.iconContent = b->iconContent ? icon.data() : nullptr;
        // The old link leads into the store's list, which the saved copy is no part of.
        record.next = nullptr;
    }
};

// Titles compare as the store's duplicate test compares them: without regard to ASCII case.
bool SameTitle(const char16_t* a, const std::u16string& b) {
    if (!a) return false;
    // 'A' (65) becomes 'a' (97); characters outside A to Z have to match exactly.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    std::size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    // Both must end together: "News" against "News 1" leaves the loop at 4 with b unfinished, so
    // they differ.
    return !a[i] && i == b.size();
}

// The category without a name holds the bookmarks that are in no folder. The store must not be
// null; the result is null when it has no such category.
BookmarkCategory* NoFolderList(BookmarkStore* store) {
    for (BookmarkCategory* c = store->firstCategory; c; c = c->next)
        if (!c->name) return c;
    return nullptr;
}

// The folder whose list holds this very bookmark (none for the bookmarks in no folder): two
// folders may hold bookmarks of one address, so the address alone does not tell.
BookmarkCategory* HolderOf(BookmarkStore* store, const Bookmark* bookmark) {
    // A stack of categories still to search takes the place of recursion, so nested folders are
    // reached at any depth.
    std::vector<BookmarkCategory*> pending;
    for (BookmarkCategory* c = store ? store->firstCategory : nullptr; c; c = c->next) pending.push_back(c);
    while (!pending.empty()) {
        BookmarkCategory* c = pending.back();
        pending.pop_back();
        // Compares addresses of records, not contents. A hit in the nameless category gives null,
        // the same value the store calls take for "no folder".
        for (Bookmark* b = c->firstBookmark; b; b = b->next)
            if (b == bookmark) return c->name ? c : nullptr;
        for (BookmarkCategory* child = c->firstChild; child; child = child->next) pending.push_back(child);
    }
    return nullptr;
}

BookmarkCategory* SelectedFolder(HWND dialog) {
    const LRESULT at = SendDlgItemMessage(dialog, kFolderList, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL answers with a negative value when no row is selected, which counts as no
    // folder.
    if (at < 0) return nullptr;
    return reinterpret_cast<BookmarkCategory*>(SendDlgItemMessage(dialog, kFolderList, LB_GETITEMDATA, WPARAM(at), 0));
}

// String 181, or it followed by " 1", " 2" ...: the first no bookmark of the chosen folder has.
std::u16string DefaultTitle(HWND dialog) {
    const std::u16string base = App_LoadText(IDS_DEFAULT_TITLE);
    BookmarkCategory* folder = SelectedFolder(dialog);
    // With "<None>" chosen, the titles to avoid are those in the nameless category.
    if (!folder && gEdit.store) folder = NoFolderList(gEdit.store);
    auto taken = [folder](const std::u16string& title) {
        for (Bookmark* b = folder ? folder->firstBookmark : nullptr; b; b = b->next)
            if (SameTitle(b->title, title)) return true;
        return false;
    };
    std::u16string title = base;
    // With base "X" and both "X" and "x 1" in the folder, n = 1 makes "X 1", which is taken
    // because case is ignored, and n = 2 makes "X 2", which ends the loop. The limit keeps the
    // search finite.
    for (std::uint32_t n = 1; taken(title) && n < 100000; ++n) {
        std::string digits = std::to_string(n);
        title = base + u" " + std::u16string(digits.begin(), digits.end());
    }
    return title;
}

void FillFolders(HWND dialog, BookmarkCategory* preselect) {
    HWND list = GetDlgItem(dialog, kFolderList);
    SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNoFolder));
    const std::u16string special = App_LoadText(IDS_PWIZ_FOLDER).substr(0, kPWizFolderUnits);
    // Row 0 is "<None>" and gets no category, so folders count from 1. A preselect that is null or
    // not listed leaves row 0 selected.
    std::int32_t selected = 0, index = 1;
    for (BookmarkCategory* c = gEdit.store ? gEdit.store->firstCategory : nullptr; c; c = c->next) {
        // The kept-forms folder is left out, so a bookmark cannot be filed there from this dialog.
        // Skipped categories must not advance the index.
        if (!c->name || special == c->name) continue;
        SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c->name));
        // The row number is counted here and not taken from LB_ADDSTRING, so the list has to keep
        // its rows in the order they were added.
        SendMessage(list, LB_SETITEMDATA, WPARAM(index), reinterpret_cast<LPARAM>(c));
        if (c == preselect) selected = index;
        ++index;
    }
    SendMessage(list, LB_SETCURSEL, WPARAM(selected), 0);
}

void Layout(HWND dialog) {
    RECT client{};
    GetClientRect(dialog, &client);
    const std::int32_t margin = Ui_ScaleX(5), gap = Ui_ScaleY(2), h = Ui_ScaleY(20), spin = Ui_ScaleX(20);
    const std::int32_t width = client.right - 2 * margin;
    std::int32_t y = margin;
    // At scale 1 the rows start at 5, 27, 49, 71 and 93, and the folder list follows at 115. A
    // client width of 240 gives the list 5 to 215 and the spin control 215 to 235.
    for (std::int32_t id : {kLabelTitle, kEditTitle, kLabelAddress, kEditAddress, kLabelFolder}) {
        MoveWindow(GetDlgItem(dialog, id), margin, y, width, h, true);
        y += h + gap;
    }
    MoveWindow(GetDlgItem(dialog, kFolderList), margin, y, width - spin, h, true);
    MoveWindow(GetDlgItem(dialog, kFolderSpin), margin + width - spin, y, spin, h, true);
}

void Init(HWND dialog, const BookmarkEditParam* param) {
    // Clears what an earlier run of the dialog left behind.
    gEdit = EditState{};
    if (param) gEdit.param = *param;
    gEdit.store = gEdit.param.store;
    if (!gEdit.store) {
        gEdit.store = bmui::OpenStore();
        gEdit.ownStore = gEdit.store != nullptr;
    }
    Dlg_InitFullScreen(dialog);
    // Pushed before the bar is tried, so that the pop in WM_DESTROY has its match even when the
    // bar fails and the dialog ends at once.
    bmui::PushTopDialog(dialog);
    if (!bmui::MakeBar(dialog, bmui::kBarDoneCancel)) {
        EndDialog(dialog, -1);
        return;
    }
    HWND list = GetDlgItem(dialog, kFolderList);
    SendDlgItemMessage(dialog, kFolderSpin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(list), 0);
    bmui::HookKeepDown(list);
    for (std::int32_t id : {kEditTitle, kEditAddress}) SendDlgItemMessage(dialog, id, EM_LIMITTEXT, kTextMaxChars, 0);
    bmui::HookEdit(GetDlgItem(dialog, kEditTitle), bmui::kKeepUp | bmui::kSelectOnFocus);
    bmui::HookEdit(GetDlgItem(dialog, kEditAddress), bmui::kSelectOnFocus);
    Layout(dialog);

    // A bookmark pointer means something only together with the store it lives in.
    Bookmark* edited = gEdit.param.store ? gEdit.param.bookmark : nullptr;
    SetWindowText(dialog, App_LoadText(edited ? IDS_EDIT_CAPTION : IDS_ADD_CAPTION).c_str());
    BookmarkCategory* preselect = gEdit.param.store ? gEdit.param.folder : nullptr;
    if (edited) {
        SetDlgItemText(dialog, kEditTitle, edited->title ? edited->title : u"");
        SetDlgItemText(dialog, kEditAddress, edited->url ? edited->url : u"");
        // The holder is looked up because Done must delete from this folder and, after a refusal,
        // put the record back there.
        gEdit.editedFolder = HolderOf(gEdit.store, edited);
        preselect = gEdit.editedFolder;
    } else if (!gEdit.param.store) {
        SetDlgItemText(dialog, kEditTitle, gEdit.param.title ? gEdit.param.title : u"");
        SetDlgItemText(dialog, kEditAddress, gEdit.param.url ? gEdit.param.url : u"");
    }
    FillFolders(dialog, preselect);
    // Has to follow FillFolders, since DefaultTitle looks for used titles in the folder selected
    // there.
    if (!gEdit.param.store && (!gEdit.param.title || !gEdit.param.title[0]))
        SetDlgItemText(dialog, kEditTitle, DefaultTitle(dialog).c_str());
    gEdit.labelFont = Dlg_CreateShellFont();
    for (std::int32_t id : {kLabelTitle, kLabelAddress, kLabelFolder})
        if (gEdit.labelFont) SendDlgItemMessage(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(gEdit.labelFont), 1);
    SetFocus(GetDlgItem(dialog, kEditTitle));
}

// Checks everything typed before it touches the store, so a bad title or address leaves the store
// as it was and the dialog open.
void Done(HWND dialog) {
    const std::u16string title = bmui::TrimmedText(dialog, kEditTitle, kTextMaxChars);
    if (title.empty() || !Text_IsValidFileName(title.c_str())) {
        bmui::ErrorBox(dialog, IDS_BAD_TITLE);
        return;
    }
    const std::u16string address = bmui::TrimmedText(dialog, kEditAddress, kTextMaxChars);
    if (address.empty()) {
        bmui::ErrorBox(dialog, IDS_NO_ADDRESS);
        return;
    }
    if (!gEdit.store) {
        bmui::ErrorBox(dialog, 0);
        return;
    }
    BookmarkCategory* folder = SelectedFolder(dialog);
    Bookmark* edited = gEdit.param.store ? gEdit.param.bookmark : nullptr;
    // Holds one record or none; empty means there is nothing to put back.
    std::vector<SavedBookmark> old;
    if (edited) {
        // The copy must be taken before the delete, after which the store's record can no longer
        // be read. Deleting first keeps an unchanged title from being refused as a duplicate of
        // itself.
        old.emplace_back(edited);
        if (bmDeleteBookmark(gEdit.store, edited, gEdit.editedFolder) != 0) old.clear();
        // The pointer must not be used after the delete; a refused save sets it again below.
        gEdit.param.bookmark = nullptr;
    }
    std::u16string url = address, name = title;
    Bookmark b{};
    b.url = url.data();
    b.title = name.data();
    const std::int32_t rc = bmAddBookmark(gEdit.store, &b, folder);
    if (rc != 0) {
        if (!old.empty()) {
            // The old bookmark goes back, and the dialog goes on editing it.
            bmAddBookmark(gEdit.store, &old.front().record, gEdit.editedFolder);
            BookmarkCategory* list = gEdit.editedFolder ? gEdit.editedFolder : NoFolderList(gEdit.store);
            // The walk runs to the tail, where the restored record stands, so the pointer ends on
            // its new address and the next save edits that one.
            for (Bookmark* x = list ? list->firstBookmark : nullptr; x; x = x->next) gEdit.param.bookmark = x;
        }
        bmui::ErrorBox(dialog, rc == kBmDuplicate ? IDS_DUPLICATE : rc == kBmTooManyBookmarks ? IDS_FULL : 0);
        return;
    }
    // The manager reads its shown folder from this window data, so it comes back showing the
    // folder just saved into; null means its top level.
    if (HWND manager = GetDlgItem(GetParent(dialog), kManagerList))
        SetWindowLongPtr(manager, GWL_USERDATA, reinterpret_cast<std::intptr_t>(folder));
    EndDialog(dialog, 0);
}

}  // namespace

std::intptr_t BookmarkEdit_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Init(dialog, reinterpret_cast<const BookmarkEditParam*>(lParam));
            // Returning 0 keeps the focus that Init set.
            return 0;
        case WM_COMMAND: {
            const std::uint32_t id = std::uint32_t(wParam & 0xFFFF);
            if (id == bmui::kCmdDone || id == std::uint32_t(IDOK)) {
                Done(dialog);
                return 1;
            }
            if (id == bmui::kCmdCancel || id == std::uint32_t(IDCANCEL)) {
                EndDialog(dialog, -1);
                return 1;
            }
            return 0;
        }
        case WM_HOTKEY:
            // The negative result makes the helper only pass the key to a focused edit; closing is
            // decided on the next line, on release and with no edit focused.
            bmui::OnBackKey(dialog, wParam, lParam, -2);
            if (((lParam >> 16) & 0xFFFF) == VK_TBACK && (lParam & MOD_KEYUP) && !Ctl_IsEdit(GetFocus()))
                EndDialog(dialog, -1);
            return 1;
        case WM_DESTROY:
            if (gEdit.ownStore) bmCloseStore(gEdit.store);
            gEdit.store = nullptr;
            gEdit.ownStore = false;
            if (gEdit.labelFont) DeleteObject(gEdit.labelFont);
            gEdit.labelFont = nullptr;
            bmui::PopTopDialog(dialog);
            return 0;
        default: return 0;
    }
}
