// The history dialog: the sites of the engine's history store, newest first, and the pages of
// one site. A site with one page stands for that page; choosing a site with more opens its
// pages, Back goes back to the sites and, from there, closes. The list is read afresh from the
// store (view links reset and sorted) before every listing and every lookup by position, so a
// row always finds the record it was made for.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app_bookmark.h"
#include "app_dialogs.h"
#include "app_history.h"
#include "app_services.h"
#include "app_shell.h"
#include "plat/controls.h"
#include "plat/listview.h"
#include "plat/resource.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

// Room for one row with its terminating zero: a longer address or name is cut to 299 characters,
// both in measuring and in the list's own text.
constexpr std::int32_t kRowTextUnits = 300;
constexpr std::int32_t kCaptionUnits = 100;
constexpr std::int32_t kTextGap = 4;
constexpr std::int32_t kColumnSlack = 20;
// Pixels of this colour in the two row pictures are left out when they are drawn, so the row's
// background shows through.
constexpr COLORREF kTransparentKey = RGB(0xFF, 0x00, 0xFF);
// The image number stored with a row tells History_DrawItem which of the two bitmaps to draw.
constexpr std::int32_t kSiteImage = 0;
constexpr std::int32_t kPageImage = 1;
// The style the list takes once the whole history is gone.
constexpr std::uint32_t kEmptiedListStyle = LVS_EX_NOHSCROLL | LVS_EX_FULLROWSELECT;

// The recursive merge sort of a singly linked view list. The first half is the longer one for
// an odd count; on equal keys the node of the second half goes first, so equal keys come out in
// the reverse of their previous order.
template <class Node, class Key>
Node* MergeSorted(Node* a, Node* b, Key key) {
    // A stack node stands before the result, so the first append needs no special case. Larger
    // keys go first: 5, 3 merged with 4, 3 gives 5, 4, the second list's 3, then the first list's.
    Node head{};
    Node* tail = &head;
    while (a && b) {
        if (key(a) > key(b)) {
            tail->viewLink = a;
            a = a->viewLink;
        } else {
            tail->viewLink = b;
            b = b->viewLink;
        }
        tail = tail->viewLink;
    }
    // One list has run out; the rest of the other is already in order and is linked on as a whole.
    tail->viewLink = a ? a : b;
    return head.viewLink;
}

// Relinks the nodes through viewLink and returns the new first node, so the caller must replace
// its own pointer. Nothing is allocated, and the recursion is only as deep as the list can be
// halved.
template <class Node, class Key>
Node* SortList(Node* first, Key key) {
    if (!first || !first->viewLink) return first;
    Node* slow = first;
    // Starting one node ahead and moving two at a time, this pointer runs out when the slow one
    // stands on the last node of the first half: on the third of five, which splits them into 3
    // and 2.
    Node* fast = first->viewLink;
    while (fast && fast->viewLink) {
        slow = slow->viewLink;
        fast = fast->viewLink->viewLink;
    }
    Node* second = slow->viewLink;
    // Without this cut the first half would still run on into the second.
    slow->viewLink = nullptr;
    return MergeSorted(SortList(first, key), SortList(second, key), key);
}

// Null until WM_INITDIALOG has stored the record, which is why the dialog procedure tests it
// before it handles other messages.
HistoryRequest* RequestOf(HWND dialog) { return reinterpret_cast<HistoryRequest*>(GetWindowLongPtr(dialog, DWL_USER)); }
HWND ListOf(HWND dialog) { return GetDlgItem(dialog, kHistoryList); }

// Follows the sorted view order, so the index is a row number of the site list. An index past the
// end gives null.
HistoryGroup* SiteAt(HistoryGroup* first, std::uintptr_t index) {
    for (; first && index > 0; --index) first = first->viewLink;
    return first;
}

// Sorts through a local pointer, so the site's firstEntry stays as it is. The view links must be
// fresh from the store: if A is the first entry and B is newer, the sort leaves B before A, and a
// second sort starting at A would no longer find B.
HistoryEntry* SortedPages(HistoryGroup* site) {
    HistoryEntry* first = site ? site->firstEntry : nullptr;
    History_SortEntries(&first);
    return first;
}

HistoryEntry* PageAt(HistoryGroup* site, std::int32_t index) {
    HistoryEntry* e = SortedPages(site);
    for (; e && index > 0; --index) e = e->viewLink;
    return e;
}

// Adds up the counts kept by the sites without walking their pages. An empty or missing history
// gives 0.
std::uint32_t PageCount(HistoryGroup* first) {
    std::uint32_t n = 0;
    for (HistoryGroup* g = first; g; g = g->viewLink) n += g->entryCount;
    return n;
}

// A null text gives an empty string. The loop stops one unit early, so the terminating zero fits
// within the capacity, which must be at least 1.
void Copy(char16_t* out, std::int32_t cap, const char16_t* text) {
    std::int32_t n = 0;
    for (; text && text[n] && n + 1 < cap; ++n) out[n] = text[n];
    out[n] = 0;
}

// "%s (%d)": the site's name and its page count.
void SiteText(char16_t* out, std::int32_t cap, const HistoryGroup* site) {
    // The name goes in first and the count takes the room that is left, so a name of 299
    // characters in a row buffer leaves none for it.
    Copy(out, cap, site->name ? site->name : u"");
    // The longest count, " (4294967295)", needs 14 characters with its zero. Being plain ASCII, it
    // can be widened character by character below.
    char count[24];
    std::snprintf(count, sizeof count, " (%u)", site->entryCount);
    std::int32_t n = 0;
    while (out[n]) ++n;
    for (const char* c = count; *c && n + 1 < cap; ++c) out[n++] = char16_t(*c);
    out[n] = 0;
}

std::int32_t TextWidth(HWND list, HFONT font, const char16_t* text) {
    HDC dc = GetDC(list);
    // The width depends on the selected font, so it has to be the one History_DrawItem draws with.
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{0, 0};
    std::int32_t n = 0;
    while (text[n]) ++n;
    GetTextExtentPoint32(dc, text, n, &size);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return size.cx;
}

void Append(HWND list, const char16_t* text, std::int32_t image, std::uintptr_t param) {
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    // The row count is the index just past the last row. Adding at the end keeps the rows in view
    // order, on which SiteAt and PageAt rely when they look up a record by row number.
    item.iItem = std::int32_t(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<char16_t*>(text);
    item.iImage = image;
    item.lParam = param;
    SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
}

// The column as wide as the widest row needs, at least the dialog's width; the first row
// selected and focused.
void FinishList(HWND dialog, HWND list, std::int32_t widest) {
    Rect client{};
    GetClientRect(dialog, &client);
    // With a dialog 240 wide and no scaling, a widest row of 200 needs 220 and the column gets
    // 240, while a widest row of 300 makes it 320.
    SendMessage(list, LVM_SETCOLUMNWIDTH, 0, std::max(widest + Ui_ScaleX(kColumnSlack), client.right - client.left));
    if (SendMessage(list, LVM_GETITEMCOUNT, 0, 0) == 0) return;
    LVITEM state;
    state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    // The mark is separate from the selected state, and Selected reads the mark; without this the
    // first row would look selected but not be found.
    SendMessage(list, LVM_SETSELECTIONMARK, 0, 0);
}

HistoryGroup* History_SortedGroups(HWND dialog) { return History_SortedStoreGroups(RequestOf(dialog)->engine); }

void History_FillGroups(HWND dialog) {
    HWND list = ListOf(dialog);
    HistoryRequest* request = RequestOf(dialog);
    // The old rows hold pointers to records as their parameters, so they go before the store is
    // read again.
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    HistoryGroup* first = History_SortedGroups(dialog);
    if (!first) return;
    std::int32_t widest = 0;
    char16_t text[kRowTextUnits];
    for (HistoryGroup* g = first; g; g = g->viewLink) {
        // The same division as in History_DrawItem: the text measured here must be the one drawn
        // there, or the column width would not fit it.
        const bool many = g->entryCount > 1;
        if (many)
            SiteText(text, kRowTextUnits, g);
        else
            Copy(text, kRowTextUnits, g->firstEntry ? g->firstEntry->url : nullptr);
        Append(list, text, many ? kSiteImage : kPageImage, reinterpret_cast<std::uintptr_t>(g));
        widest = std::max(widest, TextWidth(list, request->font, text));
    }
    FinishList(dialog, list, widest);
}

// Expects a site from a listing made just before, as SortedPages needs fresh view links. The rows
// now carry pages instead of sites, so pagesView has to be 1 before one of them is drawn.
void History_FillEntries(HWND dialog, HistoryGroup* site) {
    HWND list = ListOf(dialog);
    HistoryRequest* request = RequestOf(dialog);
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    std::int32_t widest = 0;
    char16_t text[kRowTextUnits];
    for (HistoryEntry* e = SortedPages(site); e; e = e->viewLink) {
        Copy(text, kRowTextUnits, e->url);
        Append(list, text, kPageImage, reinterpret_cast<std::uintptr_t>(e));
        widest = std::max(widest, TextWidth(list, request->font, text));
    }
    FinishList(dialog, list, widest);
}

// Gives -1 when no row is marked.
std::int32_t Selected(HWND dialog) {
    return std::int32_t(SendMessage(ListOf(dialog), LVM_GETSELECTIONMARK, 0, 0));
}

// The page a row stands for: in the pages view the row's page, in the site list the first page
// of a one-page site (null for a site of more).
HistoryEntry* ChosenPage(HWND dialog, std::int32_t at, HistoryGroup** siteOut) {
    HistoryRequest* request = RequestOf(dialog);
    // Reading the store again gives the order the rows were made in, as long as the history has
    // not changed since.
    HistoryGroup* first = History_SortedGroups(dialog);
    if (request->pagesView) {
        // The position of the opened site is kept, not a pointer to it. With siteIndex 2 and row 0
        // this gives the newest page of the third site.
        HistoryGroup* site = SiteAt(first, request->siteIndex);
        *siteOut = site;
        return PageAt(site, at);
    }
    HistoryGroup* site = SiteAt(first, std::uintptr_t(at));
    *siteOut = site;
    return site && site->entryCount == 1 ? site->firstEntry : nullptr;
}

void History_Choose(HWND dialog) {
    HistoryRequest* request = RequestOf(dialog);
    const std::int32_t at = Selected(dialog);
    if (at < 0) return;
    HistoryGroup* site = nullptr;
    HistoryEntry* page = ChosenPage(dialog, at, &site);
    if (!request->pagesView) {
        if (!site) return;
        if (site->entryCount != 1) {
            History_FillEntries(dialog, site);
            // Set together with the new rows and before control returns to the message loop,
            // because History_DrawItem decides by this flag whether a row's parameter is a page or
            // a site.
            request->pagesView = 1;
            request->siteIndex = std::uintptr_t(at);
            return;
        }
    }
    if (!page || !page->url) return;
    std::size_t n = 0;
    while (page->url[n]) ++n;
    // The address in the store is not handed out: the caller gets a copy of its own from new[] and
    // frees it, as OpenHistory does. If the allocation fails the dialog simply stays open.
    auto* copy = new (std::nothrow) char16_t[n + 1];
    if (!copy) return;
    std::memcpy(copy, page->url, (n + 1) * sizeof(char16_t));
    request->url = copy;
    // Tells the caller that the address in the request is a choice and no longer the one it passed
    // in.
    request->chosen = 1;
    EndDialog(dialog, 0);
}

void History_DeleteAll(HWND dialog) {
    char16_t text[kRowTextUnits] = {}, caption[kCaptionUnits] = {};
    LoadString(App_GetResourceModule(), IDS_HISTORY_DELETE_ALL, text, kRowTextUnits);
    LoadString(App_GetResourceModule(), IDS_HISTORY, caption, kCaptionUnits);
    if (MessageBox(dialog, text, caption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    HistoryStore* store = nullptr;
    if (beGetHistory(RequestOf(dialog)->engine, &store) == 0 && store) histClear(store, nullptr);
    HWND list = ListOf(dialog);
    // The rows still point to the cleared records, so they are removed before they can be drawn or
    // chosen again.
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    // With a mask of 0 the message replaces the whole extended style instead of changing single
    // bits.
    SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kEmptiedListStyle);
    // With the pages gone, Back should close the dialog and not return to a list of sites.
    RequestOf(dialog)->pagesView = 0;
    SoftKey_EnableButton(SHFindMenuBar(dialog), kCmdHistoryOpen, 0);
}

// Until the add-bookmark dialog is part of the program the command only gathers its record.
void History_AddBookmark(HWND dialog) {
    const std::int32_t at = Selected(dialog);
    if (at < 0) return;
    HistoryGroup* site = nullptr;
    HistoryEntry* page = nullptr;
    if (RequestOf(dialog)->pagesView) {
        page = ChosenPage(dialog, at, &site);
    } else {
        // ChosenPage gives no page for a site with several, so the site is looked up directly and
        // its first stored page stands for it. History_InitMenu greys the command for such sites.
        site = SiteAt(History_SortedGroups(dialog), std::uintptr_t(at));
        page = site ? site->firstEntry : nullptr;
    }
    if (!page) return;
    // Kept on the stack, which is enough because the dialog that receives its address is modal. A
    // page is given its title, a site its name.
    BookmarkEditParam record{nullptr, nullptr, nullptr, page->url, RequestOf(dialog)->pagesView ? page->title : site->name};
    DialogBoxParam(App_GetResourceModule(), kDlgBookmarkEdit, App_GetMainWindow(), BookmarkEdit_DlgProc,
                   reinterpret_cast<LPARAM>(&record));
    EndDialog(dialog, -1);
}

void History_Back(HWND dialog) {
    HistoryRequest* request = RequestOf(dialog);
    if (request->pagesView) {
        // Cleared before the sites are listed, so rows holding sites are not drawn as pages.
        request->pagesView = 0;
        History_FillGroups(dialog);
        return;
    }
    // The request is left untouched, so its caller finds nothing chosen.
    EndDialog(dialog, -1);
}

void History_InitMenu(HWND dialog, HMENU menu) {
    HistoryRequest* request = RequestOf(dialog);
    // Done whenever a menu opens, so its commands and the Open key follow what the store holds at
    // that moment.
    HistoryGroup* first = History_SortedGroups(dialog);
    const bool pages = PageCount(first) > 0;
    const std::uint32_t state = MF_BYCOMMAND | (pages ? MF_ENABLED : MF_GRAYED);
    EnableMenuItem(menu, kCmdHistoryDeleteAll, state);
    EnableMenuItem(menu, kCmdHistoryAddBookmark, state);
    SoftKey_EnableButton(SHFindMenuBar(dialog), kCmdHistoryOpen, pages ? 1 : 0);
    if (pages && !request->pagesView) {
        const std::int32_t at = Selected(dialog);
        HistoryGroup* site = at >= 0 ? SiteAt(first, std::uintptr_t(at)) : nullptr;
        // Overrides the state set above: a site with several pages does not stand for one address
        // that could be kept.
        if (site && site->entryCount > 1) EnableMenuItem(menu, kCmdHistoryAddBookmark, MF_BYCOMMAND | MF_GRAYED);
    }
}

void History_DrawItem(HWND dialog, const DrawItem* item) {
    HistoryRequest* request = RequestOf(dialog);
    HDC dc = item->hdc;
    const bool marked = (item->itemState & (ODS_SELECTED | ODS_FOCUS)) != 0;
    HBRUSH fill = CreateSolidBrush(GetSysColor(marked ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    FillRect(dc, &item->rcItem, fill);
    DeleteObject(fill);
    SetTextColor(dc, GetSysColor(marked ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);

    LVITEM row;
    // The row's parameter and image number are asked for; its text is built again below from the
    // record.
    row.mask = LVIF_PARAM | LVIF_IMAGE;
    row.iItem = std::int32_t(item->itemId);
    SendMessage(item->hwndItem, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&row));
    // A page shows its URL, a one-page site its page's URL, a site of more its name and count.
    const char16_t* text = nullptr;
    char16_t siteText[kRowTextUnits];
    // The flag alone tells what the parameter points to. A mismatch between the two would read a
    // site as a page.
    if (request->pagesView) {
        if (auto* page = reinterpret_cast<HistoryEntry*>(row.lParam)) text = page->url;
    } else if (auto* site = reinterpret_cast<HistoryGroup*>(row.lParam)) {
        text = site->name;
        // A site whose single page has no address keeps its name as the text.
        if (site->entryCount < 2 && site->firstEntry && site->firstEntry->url) {
            text = site->firstEntry->url;
        } else if (site->entryCount >= 2) {
            SiteText(siteText, kRowTextUnits, site);
            text = siteText;
        }
    }

    std::int32_t x = item->rcItem.left;
    HBITMAP picture = row.iImage == kPageImage ? request->pageBitmap : request->siteBitmap;
    BITMAP info{};
    if (picture && request->memoryDc && GetBitmapInfo(picture, &info)) {
        HGDIOBJ old = SelectObject(request->memoryDc, picture);
        // Centres the picture: a row 20 high with a picture of 16 puts it 2 below the row's top.
        const std::int32_t y = item->rcItem.top + (item->rcItem.bottom - item->rcItem.top - info.bmHeight) / 2;
        TransparentBlt(dc, x, y, info.bmWidth, info.bmHeight, request->memoryDc, 0, 0, info.bmWidth, info.bmHeight,
                       kTransparentKey);
        // The bitmap is taken out of the memory context after each row, so History_FreeGdi can
        // delete it.
        SelectObject(request->memoryDc, old);
        // The text moves right by the picture's width; without a picture it starts at the row's
        // left edge.
        x += info.bmWidth;
    }
    if (!text) return;
    HGDIOBJ oldFont = SelectObject(dc, request->font);
    Rect r{x + Ui_ScaleX(kTextGap), item->rcItem.top, item->rcItem.right, item->rcItem.bottom};
    DrawText(dc, text, -1, &r, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
}

// Accepts null because the dialog may close before its record was stored. The handles are cleared,
// so the request can be used for another run.
void History_FreeGdi(HistoryRequest* request) {
    if (!request) return;
    // The item font is the stock system font, which deleting leaves alone.
    if (request->font) DeleteObject(request->font);
    if (request->siteBitmap) DeleteObject(request->siteBitmap);
    if (request->pageBitmap) DeleteObject(request->pageBitmap);
    if (request->memoryDc) DeleteDC(request->memoryDc);
    request->font = nullptr;
    request->siteBitmap = request->pageBitmap = nullptr;
    request->memoryDc = nullptr;
}

std::intptr_t History_OnInitDialog(HWND dialog, HistoryRequest* request) {
    Dlg_InitFullScreen(dialog);
    if (!SoftKey_CreateBar(dialog, kHistoryBar)) {
        // No record has been stored at this point, so RequestOf stays null and the messages that
        // still arrive are passed over.
        EndDialog(dialog, 0);
        return 0;
    }
    App_SetTopDialog(dialog);
    request->pagesView = 0;
    request->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    request->siteBitmap = LoadBitmap(App_GetResourceModule(), kHistorySiteBitmap);
    request->pageBitmap = LoadBitmap(App_GetResourceModule(), kHistoryPageBitmap);
    request->memoryDc = CreateCompatibleDC(nullptr);
    // Stored after the drawing objects are set, so a message that finds the record also finds them
    // in it, and before History_FillGroups, which reads it.
    SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(request));
    char16_t caption[kCaptionUnits] = {};
    LoadString(App_GetResourceModule(), IDS_HISTORY, caption, kCaptionUnits);
    SetWindowText(dialog, caption);
    HWND list = ListOf(dialog);
    Rect client{};
    GetClientRect(dialog, &client);
    MoveWindow(list, 0, 0, client.right - client.left, client.bottom - client.top, true);
    SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    SendMessage(list, LVM_INSERTCOLUMN, 0, 0);
    History_FillGroups(dialog);
    SoftKey_EnableButton(SHFindMenuBar(dialog), kCmdHistoryOpen, PageCount(History_SortedGroups(dialog)) > 0 ? 1 : 0);
    SetFocus(list);
    // The focus was set by hand, and 0 keeps the dialog manager from moving it.
    return 0;
}

}  // namespace

// Sorts by the last visit, the latest first. The head may change, so the caller's pointer is
// rewritten.
void History_SortGroups(HistoryGroup** first) {
    if (first) *first = SortList(*first, [](const HistoryGroup* g) { return g->lastVisit; });
}

void History_SortEntries(HistoryEntry** first) {
    if (first) *first = SortList(*first, [](const HistoryEntry* e) { return e->lastVisit; });
}

// Gives null without an engine or a history, which callers treat like an empty list. The nodes
// belong to the store, and the result holds only until the history is cleared.
HistoryGroup* History_SortedStoreGroups(BeInstance* engine) {
    HistoryStore* store = nullptr;
    if (!engine || beGetHistory(engine, &store) != 0 || !store) return nullptr;
    HistoryGroup* first = histGetGroups(store);
    History_SortGroups(&first);
    return first;
}

std::intptr_t History_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return History_OnInitDialog(dialog, reinterpret_cast<HistoryRequest*>(lParam));
        case WM_DRAWITEM:
            if (RequestOf(dialog)) History_DrawItem(dialog, reinterpret_cast<const DrawItem*>(lParam));
            return 1;
        case WM_INITMENUPOPUP:
            if (RequestOf(dialog)) History_InitMenu(dialog, reinterpret_cast<HMENU>(wParam));
            return 1;
        case WM_COMMAND:
            if (!RequestOf(dialog)) return 0;
            switch (wParam & 0xFFFF) {
                case IDOK:
                case kCmdHistoryOpen: History_Choose(dialog); return 1;
                case kCmdHistoryDeleteAll: History_DeleteAll(dialog); return 1;
                case kCmdHistoryAddBookmark: History_AddBookmark(dialog); return 1;
                case IDCANCEL:
                case kCmdHistoryBack: History_Back(dialog); return 1;
                default: return 0;
            }
        case WM_DESTROY:
            // Nothing is drawn after this. The request itself stays with the caller, who still
            // reads its choice.
            History_FreeGdi(RequestOf(dialog));
            App_SetTopDialog(nullptr);
            return 0;
        default:
            return 0;
    }
}

// Returns once the dialog has closed, with 1 whatever happened there; the outcome is in the
// request's chosen flag and address. The request must outlive the call, as the dialog works on it
// directly.
std::int32_t History_Show(HistoryRequest* request) {
    DialogBoxParam(App_GetResourceModule(), kHistoryDialog, App_GetMainWindow(), History_DlgProc,
                   reinterpret_cast<LPARAM>(request));
    return 1;
}
