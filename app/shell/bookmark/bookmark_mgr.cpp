// The bookmark manager: the top level (folders, and the bookmarks in no folder) or one
// folder's bookmarks, in an owner-drawn list, with open, add, new folder, rename, edit,
// delete, shortcut and send link. The kept-forms folder opens only with its password, when
// one is set; its entries are addresses followed by ";" and the form data that goes with them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "app_context.h"
#include "app_dialogs.h"
#include "app_sendlink.h"
#include "app_shortcut.h"
#include "app_services.h"
#include "app_shell.h"
#include "bm_store.h"
#include "bookmark_internal.h"
#include "plat/codepage.h"
#include "plat/controls.h"
#include "plat/gdi.h"
#include "plat/listview.h"
#include "plat/menu.h"
#include "plat/resource.h"
#include "plat/softkey.h"

using namespace plat;

namespace {

// Shows one level of the bookmark store in an owner-drawn list and carries out the commands on it.
// gMgr holds the state from Init to WM_DESTROY, while the folder on show is kept in the list
// window's user data, where the edit dialog can change it too. Command picks the action, the
// action changes the store, and ShowLevel then rebuilds the rows, which frees each old Item; no
// Item pointer may be used after it. A chosen address leaves through the dialog parameter, and
// BookmarkMgr_Show loads it once the dialog has closed.
constexpr std::int32_t kList = 1136, kRenameEdit = 1192;
constexpr std::uint32_t kBarNormal = 150, kBarRename = 169;
constexpr std::uint32_t kCmdOpen = 50094, kCmdBack = 50092, kCmdAdd = 50087, kCmdNewFolder = 50088;
constexpr std::uint32_t kCmdRename = 50089, kCmdDelete = 50091, kCmdRenameDone = 50152, kCmdRenameCancel = 50154;
constexpr std::uint32_t kCmdShortcut = 50318, kCmdSendLink = 50320;
constexpr std::int32_t kFolderNameChars = 32;
constexpr std::uint32_t IDS_CAPTION = 19, IDS_NEW_FOLDER = 122, IDS_BAD_FOLDER = 40041, IDS_FOLDER_EXISTS = 40185;
constexpr std::uint32_t IDS_TOO_MANY_FOLDERS = 30, IDS_DELETE_BOOKMARK_CAPTION = 218, IDS_DELETE_BOOKMARK = 21;
constexpr std::uint32_t IDS_DELETE_FOLDER_CAPTION = 219, IDS_DELETE_FOLDER = 20, IDS_NO_PASSWORD_INFO = 156;
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kHighlight = RGB(0, 0, 128);
constexpr char16_t kUpText[] = u"..";

enum Bitmap { kBmpBookmark, kBmpUp, kBmpFolder, kBmpSpecial, kBmpLocked, kBmpUnlocked, kBitmaps };
// In the order of the Bitmap enum, which indexes both this table and the loaded bitmaps.
constexpr int kBitmapIds[kBitmaps] = {210, 243, 148, 246, 248, 249};

enum class Kind { Up, Folder, Bookmark };
struct Item {
    Kind kind;
    BookmarkCategory* folder;  // the folder of a folder item; the way up of ".."
    // Set for bookmark rows only; it points into the store and is stale once the bookmark is
    // deleted.
    Bookmark* bookmark;
    std::u16string text;
    // Marks the kept-forms folder, which gets its own icon and a lock and cannot be renamed.
    bool special;
};

struct MgrState {
    // Where the chosen address and form data go; may be null, and then OpenBookmark frees them.
    BookmarkMgrParam* param = nullptr;
    BookmarkStore* store = nullptr;
    HWND dialog = nullptr;
    HWND list = nullptr;
    HWND edit = nullptr;
    std::int32_t topIndex = 0;  // the list index to come back to at the top level
    bool renaming = false;
    // The row being named is not in the store yet, so finishing adds a category instead of
    // renaming one.
    bool newFolder = false;
    HBITMAP bitmaps[kBitmaps] = {};
    HFONT font = nullptr;
    // The list's own window procedure, to which ListProc passes what it does not handle.
    WNDPROC listProc = nullptr;
    // Owns the items the rows point to. The pointers stay good while the vector grows because each
    // item is allocated by itself. The order is that of insertion, not of the rows.
    std::vector<std::unique_ptr<Item>> items;
    std::u16string renameFrom;
    std::int32_t renameIndex = -1;
};
MgrState gMgr;

// Cut to the length used when the folder is created, so that it equals the stored name.
std::u16string Special() { return App_LoadText(IDS_PWIZ_FOLDER).substr(0, kPWizFolderUnits); }

// Null stands for the top level.
BookmarkCategory* Shown() { return reinterpret_cast<BookmarkCategory*>(GetWindowLongPtr(gMgr.list, GWL_USERDATA)); }
void SetShown(BookmarkCategory* folder) {
    SetWindowLongPtr(gMgr.list, GWL_USERDATA, reinterpret_cast<std::intptr_t>(folder));
}
// Recognises the folder by its name, so a folder merely having that name counts as the kept-forms
// folder.
bool InSpecial() {
    BookmarkCategory* f = Shown();
    return f && f->name && Special() == f->name;
}

std::int32_t Count() { return std::int32_t(SendMessage(gMgr.list, LVM_GETITEMCOUNT, 0, 0)); }
// The search starts before the first row; the answer is -1 when no row is selected, which ItemAt
// turns into null.
std::int32_t Selected() { return std::int32_t(SendMessage(gMgr.list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); }

Item* ItemAt(std::int32_t index) {
    if (index < 0) return nullptr;
    LVITEM it;
    it.mask = LVIF_PARAM;
    it.iItem = index;
    if (!SendMessage(gMgr.list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
    return reinterpret_cast<Item*>(it.lParam);
}

// Selection, focus and selection mark move together, so the arrow keys go on from the row that is
// highlighted.
void Select(std::int32_t index) {
    LVITEM state;
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(gMgr.list, LVM_SETITEMSTATE, WPARAM(index), reinterpret_cast<LPARAM>(&state));
    SendMessage(gMgr.list, LVM_SETSELECTIONMARK, 0, index);
    SendMessage(gMgr.list, LVM_ENSUREVISIBLE, WPARAM(index), 0);
}

void Insert(std::int32_t at, std::unique_ptr<Item> item) {
    LVITEM it;
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = at;
    it.pszText = item->text.data();
    // The row keeps a bare pointer. Moving the unique_ptr into the vector below hands over
    // ownership only; the item itself stays where it is.
    it.lParam = reinterpret_cast<std::uintptr_t>(item.get());
    SendMessage(gMgr.list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    gMgr.items.push_back(std::move(item));
}

std::unique_ptr<Item> BookmarkItem(Bookmark* b) {
    return std::make_unique<Item>(Item{Kind::Bookmark, nullptr, b, b->title ? b->title : u"", false});
}

// Shows the top level (none) or a folder with the item at `index` selected: -1 the last, one
// past the end the first.
void ShowLevel(BookmarkCategory* folder, std::int32_t index) {
    std::u16string caption = App_LoadText(IDS_CAPTION);
    if (folder && folder->name) caption += u" - " + std::u16string(folder->name);
    SetWindowText(gMgr.dialog, caption.c_str());
    // The title strip shows the caption: it is drawn again with the new one.
    if (HWND strip = GetTitleStrip()) InvalidateRect(strip, nullptr, true);
    // The rows go before the items they point to, so that no row is left with a freed item should
    // the list be drawn in between.
    SendMessage(gMgr.list, LVM_DELETEALLITEMS, 0, 0);
    gMgr.items.clear();
    SetShown(folder);
    std::int32_t n = 0;
    if (folder) {
        // The way up takes row 0, so bookmarks start at row 1 and a folder is never shown without
        // a row.
        Insert(n++, std::make_unique<Item>(Item{Kind::Up, folder->parent, nullptr, kUpText, false}));
        for (Bookmark* b = folder->firstBookmark; b; b = b->next) Insert(n++, BookmarkItem(b));
    } else {
        const std::u16string special = Special();
        // Rows follow the store's order. A named category becomes one folder row; the nameless one
        // is replaced by its bookmarks.
        for (BookmarkCategory* c = gMgr.store ? gMgr.store->firstCategory : nullptr; c; c = c->next) {
            if (c->name) {
                Insert(n++, std::make_unique<Item>(Item{Kind::Folder, c, nullptr, c->name, special == c->name}));
            } else {
                for (Bookmark* b = c->firstBookmark; b; b = b->next) Insert(n++, BookmarkItem(b));
            }
        }
    }
    if (n > 0) {
        // With 4 rows, -1 becomes 3 and 4 becomes 0. An empty list gets no selection.
        if (index < 0) index = n - 1;
        if (index >= n) index = 0;
        Select(index);
    }
    RECT client{};
    // Measured after the rows are in, since a scroll bar that appeared with them narrows the
    // client area.
    GetClientRect(gMgr.list, &client);
    SendMessage(gMgr.list, LVM_SETCOLUMNWIDTH, 0, client.right);
    SoftKey_EnableButton(SHFindMenuBar(gMgr.dialog), kCmdOpen, n > 0 ? 1 : 0);
    InvalidateRect(gMgr.list, nullptr, true);
}

void ShowTop() { ShowLevel(nullptr, gMgr.topIndex); }

// The text cut at a word, with an ellipsis, to fit the width.
std::u16string Fitted(HDC dc, const std::u16string& text, std::int32_t width) {
    SIZE size{};
    GetTextExtentPoint32(dc, text.c_str(), int(text.size()), &size);
    if (size.cx <= width) return text;
    std::u16string cut = text;
    while (!cut.empty()) {
        std::size_t space = cut.find_last_of(u' ');
        // "red green blue" is tried as "red green", then "red", then "re" and "r". Each pass
        // shortens the text by at least one character, so the loop ends; a space at the very start
        // is not a place to cut.
        cut.resize(space == std::u16string::npos || space == 0 ? cut.size() - 1 : space);
        const std::u16string tried = cut + u"...";
        GetTextExtentPoint32(dc, tried.c_str(), int(tried.size()), &size);
        if (size.cx <= width) return tried;
    }
    // Returned even when the dots alone are wider than the space.
    return u"...";
}

void DrawBitmap(HDC dc, HBITMAP bitmap, std::int32_t x, const RECT& row) {
    BITMAP info{};
    if (!bitmap || !GetBitmapInfo(bitmap, &info)) return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Centres the bitmap: a row from 20 to 40 and a height of 16 give y = 20 + (20 - 16) / 2 = 22.
    const std::int32_t y = row.top + (row.bottom - row.top - info.bmHeight) / 2;
    // Magenta pixels are left out, so the row's background shows through.
    TransparentBlt(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight, kMagenta);
    // The bitmap is taken out of the memory context again because it is used for other rows and
    // can be selected into one context at a time.
    SelectObject(memory, old);
    DeleteDC(memory);
}

// Only asks whether there is a value; the buffer belongs to the caller and is freed at once.
bool PasswordStored() {
    std::uint8_t* value = PWizPswd_Read(nullptr);
    const bool stored = value != nullptr;
    std::free(value);
    return stored;
}

void DrawRow(const DrawItem* di) {
    const auto* item = reinterpret_cast<const Item*>(di->itemData);
    if (!item) return;
    RECT row = di->rcItem;
    const bool selected = (di->itemState & ODS_SELECTED) != 0;
    // The highlight brush is created here and must be deleted after use; the white one is a stock
    // object and is left alone.
    HBRUSH brush = selected ? CreateSolidBrush(kHighlight) : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FillRect(di->hdc, &row, brush);
    if (selected) DeleteObject(brush);
    const Bitmap icon = item->kind == Kind::Up       ? kBmpUp
                        : item->kind == Kind::Bookmark ? kBmpBookmark
                        : item->special              ? kBmpSpecial
                                                     : kBmpFolder;
    DrawBitmap(di->hdc, gMgr.bitmaps[icon], row.left + Ui_ScaleX(2), row);
    std::int32_t right = row.right - Ui_ScaleX(2);
    if (item->special) {
        // Asked anew on each drawing, so the lock follows a password that was set or removed in
        // the meantime.
        HBITMAP lock = gMgr.bitmaps[PasswordStored() ? kBmpLocked : kBmpUnlocked];
        BITMAP info{};
        if (lock && GetBitmapInfo(lock, &info)) {
            // At scale 1, a row ending at 240 and a lock 16 wide give x = 219, and the text then
            // has to end at 217.
            const std::int32_t x = row.right - Ui_ScaleX(5) - info.bmWidth;
            DrawBitmap(di->hdc, lock, x, row);
            right = x - Ui_ScaleX(2);
        }
    }
    HGDIOBJ old = SelectObject(di->hdc, gMgr.font ? gMgr.font : GetStockObject(SYSTEM_FONT));
    SetBkMode(di->hdc, TRANSPARENT);
    SetTextColor(di->hdc, selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // The text starts at the same offset of 21 that StartRename uses for its edit, so the two line
    // up.
    RECT text{row.left + Ui_ScaleX(21), row.top, right, row.bottom};
    const std::u16string shown = Fitted(di->hdc, item->text, text.right - text.left);
    // DT_NOPREFIX keeps an "&" in a title from being taken as an underline mark.
    DrawText(di->hdc, shown.c_str(), int(shown.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(di->hdc, old);
}

// Up on the first item goes to the last and Down on the last to the first.
LRESULT ListProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN)) {
        const std::int32_t n = Count(), at = Selected();
        // No selection (-1) counts as the first row here, so Up goes to the last row then too.
        if (n > 0 && wParam == VK_UP && at <= 0) {
            Select(n - 1);
            return 0;
        }
        if (n > 0 && wParam == VK_DOWN && at == n - 1) {
            Select(0);
            return 0;
        }
    }
    return CallWindowProc(gMgr.listProc, list, message, wParam, lParam);
}

// Opening a bookmark: the address out, and for a kept form its data as the page sent it.
void OpenBookmark(const Item* item) {
    const std::u16string url = item->bookmark && item->bookmark->url ? item->bookmark->url : u"";
    char16_t* address = nullptr;
    char* post = nullptr;
    const std::size_t semicolon = url.find(u';');
    // A kept entry "a;x=1" gives the address "a" and the data "x=1". Outside the kept-forms folder
    // a semicolon is an ordinary part of the address.
    if (InSpecial() && semicolon != std::u16string::npos) {
        if (Url_Normalize(url.substr(0, semicolon).c_str(), &address) == 1 && address) {
            const std::u16string data = url.substr(semicolon + 1);
            // The length -1 makes the count include the terminating zero, so the converted data
            // ends with one.
            const std::int32_t bytes = WideCharToMultiByte(CP_ACP, data.c_str(), -1, nullptr, 0);
            post = new (std::nothrow) char[std::size_t(bytes > 0 ? bytes : 1)]();
            if (post && bytes > 0) WideCharToMultiByte(CP_ACP, data.c_str(), -1, post, bytes);
        }
    } else if (InSpecial()) {
        // A kept entry without form data is copied as it stands, terminating zero included,
        // without being normalized.
        address = new (std::nothrow) char16_t[url.size() + 1];
        if (address) std::copy(url.c_str(), url.c_str() + url.size() + 1, address);
    } else {
        Url_Normalize(url.c_str(), &address);
    }
    // The parameter takes over both arrays, and BookmarkMgr_Show deletes them. Form data without
    // an address is of no use and is dropped here.
    if (gMgr.param) {
        gMgr.param->url = address;
        gMgr.param->postData = address ? post : nullptr;
        if (!address) delete[] post;
    } else {
        delete[] address;
        delete[] post;
    }
    EndDialog(gMgr.dialog, 0);
}

void OpenFolder(const Item* item, std::int32_t index) {
    if (item->special) {
        if (PasswordStored()) {
            // Any result but 1 from the password dialog leaves the top level on show.
            if (DialogBoxParam(App_GetResourceModule(), kDlgPWizPswdEnter, bmui::OverMainWindow(), PWizPswd_EnterDlgProc,
                               0) != 1)
                return;
        } else {
            // With no password set the user gets a notice, and the folder opens after it.
            MessageBox(gMgr.dialog, App_LoadText(IDS_NO_PASSWORD_INFO).c_str(), App_LoadText(bmui::IDS_PSWD_CAPTION).c_str(),
                       MB_ICONASTERISK);
        }
    }
    // Remembered so that going back up selects this folder again. The new level starts on its ".."
    // row.
    gMgr.topIndex = index;
    ShowLevel(item->folder, 0);
}

void Open() {
    const std::int32_t at = Selected();
    Item* item = ItemAt(at);
    if (!item) return;
    switch (item->kind) {
        case Kind::Bookmark: OpenBookmark(item); break;
        case Kind::Up: {
            // Saved first because the reset comes before the use: the remembered row serves for
            // one return only.
            const std::int32_t back = gMgr.topIndex;
            gMgr.topIndex = 0;
            ShowLevel(nullptr, back);
            break;
        }
        case Kind::Folder: OpenFolder(item, at); break;
    }
}

void RestoreBar() { SoftKey_ReplaceBar(gMgr.dialog, kBarNormal, 1); }

// Ends a rename whether it was finished or cancelled. Rereading the top level shows the store's
// names, so the row of a new folder that was never added disappears by itself.
void EndRename() {
    ShowWindow(gMgr.edit, SW_HIDE);
    gMgr.renaming = gMgr.newFolder = false;
    RestoreBar();
    ShowTop();
    SetFocus(gMgr.list);
}

RECT ItemRect(std::int32_t index) {
    RECT r{};
    // LVM_GETITEMRECT reads from the left field which part of the item is wanted, so it is set
    // before the call.
    r.left = LVIR_BOUNDS;
    SendMessage(gMgr.list, LVM_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&r));
    return r;
}

// Lays the edit over the text of the row and puts the manager into rename mode, in which Command
// takes only the finish and cancel commands.
void StartRename(std::int32_t index) {
    Item* item = ItemAt(index);
    if (!item) return;
    gMgr.renaming = true;
    gMgr.renameIndex = index;
    // FinishRename compares with this to tell whether the name was changed at all.
    gMgr.renameFrom = item->text;
    const RECT row = ItemRect(index);
    RECT list{};
    GetWindowRect(gMgr.list, &list);
    RECT dialog{};
    GetWindowRect(gMgr.dialog, &dialog);
    RECT client{};
    GetClientRect(gMgr.list, &client);
    // Up to the scroll bar when the list needs one.
    const std::int32_t rowHeight = std::max<std::int32_t>(1, row.bottom - row.top);
    std::int32_t right = client.right;
    if (Count() * rowHeight > client.bottom) right -= GetSystemMetrics(SM_CXVSCROLL);
    POINT origin{list.left, list.top};
    // The row's rectangle is relative to the list and the edit is placed relative to the dialog,
    // so the list's corner is converted and added.
    ScreenToClient(gMgr.dialog, &origin);
    const std::int32_t x = Ui_ScaleX(21);
    MoveWindow(gMgr.edit, origin.x + x, origin.y + row.top, std::max<std::int32_t>(1, right - x), rowHeight, true);
    SendMessage(gMgr.edit, WM_SETFONT, reinterpret_cast<WPARAM>(gMgr.font ? gMgr.font : GetStockObject(SYSTEM_FONT)), 1);
    SetWindowText(gMgr.edit, item->text.c_str());
    ShowWindow(gMgr.edit, SW_SHOW);
    BringWindowToTop(gMgr.edit);
    SetFocus(gMgr.edit);
    // The whole name is selected, so the first key typed replaces it.
    SendMessage(gMgr.edit, EM_SETSEL, 0, -1);
    SoftKey_ReplaceBar(gMgr.dialog, kBarRename, 1);
}

void FinishRename() {
    // One unit more than the edit's limit, for the terminating zero.
    char16_t typed[kFolderNameChars + 1] = {};
    GetWindowText(gMgr.edit, typed, kFolderNameChars + 1);
    // An existing folder keeps its name when it is not changed; a new one takes what stands.
    if (!gMgr.newFolder && gMgr.renameFrom == typed) {
        EndRename();
        return;
    }
    Text_TrimLeadingSpace(typed);
    std::u16string name = typed;
    while (!name.empty() && (name.back() == u' ' || (name.back() >= u'\t' && name.back() <= u'\r'))) name.pop_back();
    // On this and the store's refusals below the edit stays open with the focus back in it, so the
    // name can be corrected or the rename cancelled.
    if (name.empty() || !Text_IsValidFileName(name.c_str())) {
        bmui::ErrorBox(gMgr.dialog, IDS_BAD_FOLDER);
        SetFocus(gMgr.edit);
        return;
    }
    std::int32_t rc = 0;
    if (gMgr.newFolder) {
        rc = bmAddCategory(gMgr.store, nullptr, name.c_str(), 0);
    } else {
        // Found again by its row, which still holds because the list is not rebuilt during a
        // rename.
        Item* item = ItemAt(gMgr.renameIndex);
        rc = item && item->folder ? bmRenameCategory(gMgr.store, item->folder, name.c_str()) : kBmNotFound;
    }
    if (rc != 0) {
        bmui::ErrorBox(gMgr.dialog, rc == kBmCategoryExists ? IDS_FOLDER_EXISTS
                                    : rc == kBmTooManyCategories ? IDS_TOO_MANY_FOLDERS
                                                                 : 0);
        SetFocus(gMgr.edit);
        return;
    }
    EndRename();
}

void NewFolder() {
    const std::u16string base = App_LoadText(IDS_NEW_FOLDER);
    // Looks at all top-level rows, so the title of a bookmark in no folder blocks a name as well.
    // Here case matters.
    auto taken = [](const std::u16string& name) {
        for (std::int32_t i = 0, n = Count(); i < n; ++i)
            if (Item* item = ItemAt(i); item && item->text == name) return true;
        return false;
    };
    std::u16string name = base;
    for (std::uint32_t n = 1; taken(name) && n < 100000; ++n) {
        const std::string digits = std::to_string(n);
        name = base + u" " + std::u16string(digits.begin(), digits.end());
    }
    BookmarkCounts counts{};
    bmGetCounts(gMgr.store, nullptr, &counts);
    // Places the new row behind as many rows as there are folders, 3 folders giving row 3; the
    // minimum keeps it inside the list.
    const std::int32_t at = std::min<std::int32_t>(std::int32_t(counts.subCategories), Count());
    // A row with a null folder: nothing is in the store until FinishRename adds the typed name.
    Insert(at, std::make_unique<Item>(Item{Kind::Folder, nullptr, nullptr, name, false}));
    Select(at);
    gMgr.newFolder = true;
    // EndRename comes back to this row through ShowTop.
    gMgr.topIndex = at;
    StartRename(at);
}

void AddBookmark() {
    // Lends the open store and offers the folder on show as the one to choose.
    BookmarkEditParam param{gMgr.store, nullptr, Shown(), nullptr, nullptr};
    const std::intptr_t result = DialogBoxParam(App_GetResourceModule(), kDlgBookmarkEdit, gMgr.dialog,
                                                BookmarkEdit_DlgProc, reinterpret_cast<LPARAM>(&param));
    // The dialog was given up or could not start, so the rows still match the store.
    if (result == -1) return;
    // Shown is asked again because the edit dialog sets it to the folder the bookmark went into,
    // which may be another one. Index -1 selects the last row.
    ShowLevel(Shown(), -1);
    RestoreBar();
}

void EditBookmark(std::int32_t index, Item* item) {
    // Kept from before the dialog, so a cancelled edit returns to the same level.
    BookmarkCategory* before = Shown();
    BookmarkEditParam param{gMgr.store, item->bookmark, nullptr, nullptr, nullptr};
    const std::intptr_t result = DialogBoxParam(App_GetResourceModule(), kDlgBookmarkEdit, gMgr.dialog,
                                                BookmarkEdit_DlgProc, reinterpret_cast<LPARAM>(&param));
    if (result == -1) {
        // A refused save may have put the bookmark back: the list is read afresh.
        SetShown(before);
        ShowLevel(before, index);
        return;
    }
    // The item passed in is freed by this call; only the index is used from here on.
    ShowLevel(Shown(), std::min(index, std::max<std::int32_t>(0, Count() - 1)));
    // The level shown again is read afresh; an index past its end selects its last item.
    if (Selected() != index && index < Count()) Select(index);
    // If row 5 was edited and the level now shown has 3 rows, ShowLevel falls back to row 0 and
    // this moves the selection to row 2.
    if (index >= Count() && Count() > 0) Select(Count() - 1);
    RestoreBar();
}

void Delete(std::int32_t index, Item* item) {
    if (item->kind == Kind::Folder && item->folder) {
        std::u16string text = App_LoadText(IDS_DELETE_FOLDER);
        const std::size_t at = text.find(u"%s");
        const std::u16string quoted = u"\"" + item->text + u"\"";
        // The name is put in by plain replacement and not through a format call, so a percent sign
        // in it has no effect.
        if (at != std::u16string::npos) text.replace(at, 2, quoted);
        if (MessageBox(gMgr.dialog, text.c_str(), App_LoadText(IDS_DELETE_FOLDER_CAPTION).c_str(),
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // Asked before the list is rebuilt. Removing row 2 of 3 selects row 1; removing an earlier
        // row keeps the index, where the next row has moved up.
        const bool last = index == Count() - 1;
        bmRemoveCategory(gMgr.store, item->folder);
        ShowLevel(nullptr, last ? index - 1 : index);
        return;
    }
    if (item->kind != Kind::Bookmark) return;
    if (MessageBox(gMgr.dialog, App_LoadText(IDS_DELETE_BOOKMARK).c_str(), App_LoadText(IDS_DELETE_BOOKMARK_CAPTION).c_str(),
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    BookmarkCategory* folder = Shown();
    // At the top level the folder is null, which names the bookmarks in no folder.
    bmDeleteBookmark(gMgr.store, item->bookmark, folder);
    // After the last row is deleted the index lies past the end, and ShowLevel selects the first
    // row.
    ShowLevel(folder, index);
}

// Greys what Command would refuse for the current level and selection; a change to the rules there
// has to be made here too.
void InitMenu(HMENU menu) {
    const bool top = Shown() == nullptr;
    const std::int32_t at = Selected();
    Item* item = ItemAt(at);
    const bool real = item && item->kind != Kind::Up;
    auto enable = [menu](std::uint32_t id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    enable(kCmdNewFolder, top);
    enable(kCmdDelete, real);
    // The kept-forms folder and its entries can be deleted but not renamed or edited.
    enable(kCmdRename, real && !(item && item->special) && !InSpecial());
    enable(kCmdAdd, !InSpecial());
    const bool bookmark = item && item->kind == Kind::Bookmark;
    enable(kCmdShortcut, bookmark);
    enable(kCmdSendLink, bookmark);
}

void Init(HWND dialog, BookmarkMgrParam* param) {
    gMgr = MgrState{};
    gMgr.param = param;
    gMgr.dialog = dialog;
    // May be null; the list then stays empty, and ShowLevel checks for that.
    gMgr.store = bmui::OpenStore();
    Dlg_InitFullScreen(dialog);
    // Pushed before the bar is tried, so the pop in WM_DESTROY is matched on the failing way out
    // too.
    bmui::PushTopDialog(dialog);
    if (!bmui::MakeBar(dialog, kBarNormal)) {
        EndDialog(dialog, -1);
        return;
    }
    gMgr.list = GetDlgItem(dialog, kList);
    gMgr.edit = GetDlgItem(dialog, kRenameEdit);
    ShowWindow(gMgr.edit, SW_HIDE);
    SendMessage(gMgr.edit, EM_LIMITTEXT, kFolderNameChars, 0);
    // Holding the back key clears the name.
    SendMessage(gMgr.edit, EM_SETEXTENDEDSTYLE, ES_EX_CLEARONBACKPRESSHOLD, ES_EX_CLEARONBACKPRESSHOLD);
    bmui::HookEdit(gMgr.edit, bmui::kKeepUp | bmui::kKeepDown | bmui::kBeep);
    RECT client{};
    GetClientRect(dialog, &client);
    MoveWindow(gMgr.list, 0, 0, client.right, client.bottom, true);
    gMgr.font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    SendMessage(gMgr.list, WM_SETFONT, reinterpret_cast<WPARAM>(gMgr.font), 0);
    SendMessage(gMgr.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int i = 0; i < kBitmaps; ++i) gMgr.bitmaps[i] = LoadBitmap(App_GetResourceModule(), kBitmapIds[i]);
    // The previous procedure has to be kept, because ListProc passes nearly all messages on to it.
    gMgr.listProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtr(gMgr.list, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&ListProc)));
    ShowLevel(nullptr, 0);
    SetFocus(gMgr.list);
}

// The send-link dialog with the bookmark's address as the link to send.
void SendLink(const Bookmark* bookmark) {
    const char16_t* url = bookmark && bookmark->url ? bookmark->url : u"";
    const std::size_t units = std::char_traits<char16_t>::length(url) + 1;
    // The record needs a copy of its own, since SendLink_FreeRecord disposes of it; the store's
    // string must not end up there.
    SendLinkRecord record{nullptr, static_cast<char16_t*>(std::malloc(units * sizeof(char16_t))), nullptr, kSendLinkLink};
    if (!record.linkUrl) return;
    std::memcpy(record.linkUrl, url, units * sizeof(char16_t));
    SendLink_Show(bmui::OverMainWindow(), &record);
    SendLink_FreeRecord(&record);
}

// The shortcut manager takes the bookmark's title and address, over the main window.
void AddShortcut(const Bookmark* bookmark) {
    ShortcutRecord record{};
    const char16_t* title = bookmark && bookmark->title ? bookmark->title : u"";
    const char16_t* url = bookmark && bookmark->url ? bookmark->url : u"";
    // Stops one unit early, so the zero from the cleared record always ends the text; longer
    // titles and addresses are cut.
    for (std::size_t i = 0; title[i] && i + 1 < kShortcutUnits; ++i) record.first[i] = title[i];
    for (std::size_t i = 0; url[i] && i + 1 < kShortcutUnits; ++i) record.second[i] = url[i];
    Shortcut_Show(App_GetResourceModule(), bmui::OverMainWindow(), &record);
}

void Command(std::uint32_t id) {
    // While a name is being typed the other commands are swallowed, as they would rebuild the list
    // under the edit.
    if (gMgr.renaming) {
        if (id == std::uint32_t(IDOK) || id == kCmdRenameDone) FinishRename();
        if (id == kCmdRenameCancel || id == std::uint32_t(IDCANCEL)) EndRename();
        return;
    }
    const std::int32_t at = Selected();
    Item* item = ItemAt(at);
    switch (id) {
        case IDOK:
        case kCmdOpen: Open(); break;
        case kCmdBack:
        case IDCANCEL:
            // Back leaves a folder for the top level first and closes the manager only from there.
            if (Shown()) {
                ShowTop();
            } else {
                EndDialog(gMgr.dialog, 0);
            }
            break;
        case kCmdAdd:
            // This and the tests below repeat InitMenu's conditions, so a command that does not
            // come from the menu is held to them as well.
            if (!InSpecial()) AddBookmark();
            break;
        case kCmdNewFolder:
            if (!Shown()) NewFolder();
            break;
        case kCmdRename:
            if (!item || item->kind == Kind::Up || item->special || InSpecial()) break;
            if (item->kind == Kind::Folder) {
                // Makes ShowTop come back to the same row when the rename ends.
                gMgr.topIndex = at;
                StartRename(at);
            } else {
                EditBookmark(at, item);
            }
            break;
        case kCmdDelete:
            if (item && item->kind != Kind::Up) Delete(at, item);
            break;
        case kCmdSendLink:
            if (item && item->kind == Kind::Bookmark) {
                // Comes before EndDialog because the bookmark belongs to the store, which is
                // closed when the dialog goes.
                SendLink(item->bookmark);
                EndDialog(gMgr.dialog, 0);
            }
            break;
        case kCmdShortcut:
            if (item && item->kind == Kind::Bookmark) {
                AddShortcut(item->bookmark);
                EndDialog(gMgr.dialog, 0);
            }
            break;
        default: break;
    }
}

}  // namespace

std::intptr_t BookmarkMgr_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            Init(dialog, reinterpret_cast<BookmarkMgrParam*>(lParam));
            return 0;
        case WM_COMMAND:
            Command(std::uint32_t(wParam & 0xFFFF));
            return 1;
        case WM_INITMENUPOPUP:
            InitMenu(reinterpret_cast<HMENU>(wParam));
            return 1;
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DrawItem*>(lParam);
            if (di && di->ctlType == ODT_LISTVIEW) DrawRow(di);
            return 1;
        }
        case WM_HOTKEY: {
            if (((lParam >> 16) & 0xFFFF) != VK_TBACK) return 1;
            // While a name is typed the back key works as a backspace in the edit, both press and
            // release.
            if (GetFocus() == gMgr.edit && gMgr.renaming) {
                SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
                return 1;
            }
            // The press is swallowed and the release acts, so one stroke goes up a single level.
            if (!(lParam & MOD_KEYUP)) return 1;
            if (Shown())
                ShowTop();
            else
                EndDialog(dialog, 0);
            return 1;
        }
        case WM_DESTROY:
            for (HBITMAP& b : gMgr.bitmaps) {
                if (b) DeleteObject(b);
                b = nullptr;
            }
            // A stock font, so the handle is only forgotten and not deleted.
            gMgr.font = nullptr;
            // The rows' items still point into the store at this moment; they are cleared right
            // after and nothing reads them in between.
            if (gMgr.store) bmCloseStore(gMgr.store);
            gMgr.store = nullptr;
            gMgr.items.clear();
            bmui::PopTopDialog(dialog);
            return 0;
        default: return 0;
    }
}

void BookmarkMgr_Show(AppContext* app, HWND owner) {
    BookmarkMgrParam param{nullptr, nullptr};
    // The parameter can live on the stack because the call returns only after the dialog has
    // ended.
    DialogBoxParam(App_GetResourceModule(), kDlgBookmarkMgr, owner, BookmarkMgr_DlgProc, reinterpret_cast<LPARAM>(&param));
    // The address is null when nothing was opened. Both arrays are deleted right after, so they
    // are lent to the loader for the length of the call.
    if (param.url && app) App_LoadUrl(param.url, app, param.postData);
    delete[] param.url;
    delete[] param.postData;
}
