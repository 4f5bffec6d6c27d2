// The history dialog: the engine's history store as a two-level list, the visited sites first and
// then the pages of one site, with open, delete all, add bookmark and back; and the sort of the
// store's view links that the dialog and the main window's recent-pages menu share.
#pragma once

#include <cstdint>

#include "be_instance.h"
#include "history.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"

// Resources of the dialog.
constexpr std::int32_t kHistoryDialog = 118;
constexpr std::uint32_t kHistoryBar = 117;
constexpr std::int32_t kHistoryList = 1042;
constexpr int kHistorySiteBitmap = 148;
constexpr int kHistoryPageBitmap = 210;
constexpr std::uint32_t kCmdHistoryOpen = 50027;
constexpr std::uint32_t kCmdHistoryDeleteAll = 50028;
constexpr std::uint32_t kCmdHistoryAddBookmark = 50226;
constexpr std::uint32_t kCmdHistoryBack = 50023;
constexpr std::uint32_t IDS_HISTORY_DELETE_ALL = 40125;

// The caller's record (zero-filled), also the dialog's user data: ten pointer-sized words.
struct HistoryRequest {
    BeInstance* engine;        // set by the caller
    std::uintptr_t siteIndex;  // the site, in the sorted site list, whose pages are shown
    std::uintptr_t pagesView;  // 0 the site list, 1 the pages of one site
    plat::HFONT font;
    const char16_t* title;     // the current page's, set by the caller; not read
    // The current page's URL as the caller set it (not read); after a choice a new[] copy of the
    // chosen URL, which the caller delete[]s.
    char16_t* url;
    plat::HBITMAP siteBitmap;
    plat::HBITMAP pageBitmap;
    plat::HDC memoryDc;
    std::uintptr_t chosen;     // 1 when a URL was chosen
};
static_assert(sizeof(HistoryRequest) == 10 * sizeof(void*));

// Runs the dialog over the main window; 1.
std::int32_t History_Show(HistoryRequest* request);
std::intptr_t History_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);

// Sorts a list of sites by their view links: highest order value first, equal values in the
// reverse of their previous order. Only the view links change.
void History_SortGroups(HistoryGroup** first);
// The same for a site's pages by their last-visit time.
void History_SortEntries(HistoryEntry** first);
// The engine's sites in sorted order (view links reset first), or null.
HistoryGroup* History_SortedStoreGroups(BeInstance* engine);
