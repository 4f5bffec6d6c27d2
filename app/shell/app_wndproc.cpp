// The main window: the page view's messages, keys, soft-key menus and commands.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app_about.h"
#include "app_bookmark.h"
#include "app_dialogs.h"
#include "app_download.h"
#include "app_sendlink.h"
#include "app_find.h"
#include "app_history.h"
#include "app_profile.h"
#include "app_savepage.h"
#include "app_goto.h"
#include "app_shell.h"
#include "app_shortcut.h"
#include "be_instance.h"
#include "history.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/menu.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/softkey.h"
#include "plat/xproc.h"
#include "settings_dialog.h"
#include "zdd_backbuffer.h"
#include "zdd_dataconnection.h"
#include "zdd_mmiforms.h"
#include "zdd_mmirecords.h"

namespace {

constexpr char16_t kProfilesKey[] = u"Software\\Kivo\\User\\Profiles";
constexpr char16_t kVelantoKey[] = u"\\Software\\Kivo\\Velanto";
// Counted in bytes: 510 bytes are 255 UTF-16 units, and the buffer in OpenAbout has one unit more
// for the terminator.
constexpr std::uint32_t kAboutUrlBytes = 510;
constexpr std::uint32_t kWmCtlColorEdit = 307;
constexpr std::uint32_t kWmCtlColorListBox = 308;
constexpr std::uint32_t kWmCtlColorButton = 309;
constexpr std::uint32_t kEditChanged = 1024;
// Recent pages in the menu: at most five, each name in a slot of 16 units.
constexpr std::size_t kRecentSlots = 5;
constexpr std::size_t kRecentSlotUnits = 16;
constexpr std::int32_t kHistoryCaptionUnits = 100;
// Matched against bits 8 to 15 of the high word of a key message's lParam; 0x40 there is bit 30 of
// lParam, set when the key was already down before this message.
constexpr std::uint32_t kKeyHeldFlags = 0x40;
constexpr std::int32_t kFindMessageUnits = 256;

// Null when the window has no context or the context has no engine, so a caller tests one pointer
// for both cases.
BeInstance* EngineOf(plat::HWND window) {
    AppContext* app = App_GetContext(window);
    return app ? app->engine : nullptr;
}

// The address pointer stands for the whole page: with none in pageInfo, the commands that act on a
// page are greyed and WM_ACTIVATE gets its default handling.
bool PageShown(const AppContext* app) { return app && app->pageInfo.url != nullptr; }

// As in Win32, an id that the menu doesn't hold changes nothing, so App_OnInitMenuPopup can run
// one list of ids on whichever popup is opening.
void Enable(plat::HMENU menu, std::uint32_t id, bool on) {
    plat::EnableMenuItem(menu, id, plat::MF_BYCOMMAND | (on ? plat::MF_ENABLED : plat::MF_GRAYED));
}

// Reads an address from the registry and loads it. A missing key, a missing value, a value of
// another type or one too long for the buffer ends quietly with no page loaded.
void OpenAbout(AppContext* app, const char16_t* valueName) {
    if (!app) return;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kVelantoKey, 0, plat::KEY_READ, &key) != 0) return;
    char16_t url[kAboutUrlBytes / 2 + 1] = {};
    std::uint32_t size = kAboutUrlBytes;
    std::uint32_t type = 0;
    const bool read =
        plat::RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<std::uint8_t*>(url), &size) == 0 &&
        type == plat::REG_SZ;
    plat::RegCloseKey(key);
    // A REG_SZ value may be stored without its terminator. The read fills at most units 0 to 254,
    // so a zero in unit 255 ends the text before its length is taken.
    url[kAboutUrlBytes / 2] = 0;
    // A text of one unit counts as no address, just like an empty one.
    if (read && std::char_traits<char16_t>::length(url) > 1) App_LoadUrl(url, app, nullptr);
}

// Ends every open dialog, from the top one outward (message boxes too).
void EndOpenDialogs(plat::HWND window) {
    // The parent is looked up before EndDialog, while the handle is still valid. The walk stops at
    // the main window or at a dialog with neither parent nor owner.
    for (plat::HWND d = App_GetTopDialog(); d && d != window;) {
        plat::HWND parent = plat::GetParent(d);
        if (!parent) parent = plat::GetWindow(d, plat::GW_OWNER);
        plat::EndDialog(d, 0);
        d = parent;
    }
    App_SetTopDialog(nullptr);
    // This second pass reaches what the parent chain misses. It walks a copy of the list from its
    // back, so a dialog that leaves the platform's list meanwhile can't upset the loop.
    const std::vector<plat::HWND> open = plat::OpenDialogs();
    for (auto it = open.rbegin(); it != open.rend(); ++it) plat::EndDialog(*it, 0);
}

// Closing tears the engine down: while a dialog's loop runs inside an engine callback, the
// close waits (as a posted WM_CLOSE) until that loop has ended and the engine has returned.
bool CloseNow(plat::HWND window) {
    // True means the caller may tear down at once. False means a WM_CLOSE is already queued and
    // the caller must do nothing more. If that message arrives while an inner loop is still
    // running, the same test fails again and posts another, until the loops have unwound.
    const bool menuOpen = plat::GetOpenPopupWindow() != nullptr;
    if (!App_IsHandlingRecord() && plat::OpenDialogCount() == 0 && !menuOpen) return true;
    // A menu's loop runs inside the dialog's (or over the page): it ends first, or the close
    // would come back to it for ever.
    if (menuOpen) plat::EndMenu();
    // EndDialog just asks a modal loop to finish; the loop returns after this call stack has
    // unwound. That is why the close is posted here and not carried out straight after.
    EndOpenDialogs(window);
    plat::PostMessage(window, plat::WM_CLOSE, 0, 0);
    return false;
}

void OnCopyData(plat::HWND window, plat::WPARAM wParam, const plat::COPYDATASTRUCT* cds) {
    // Done before the message is examined, so that whatever another process asks for, a page or
    // new options, isn't left waiting behind a modal dialog.
    EndOpenDialogs(window);
    if (wParam == 0 || !cds) return;
    switch (cds->dwData) {
        case kCopyDataDisplayOptions: {
            AppContext* app = App_GetContext(window);
            DisplayOptions options{};
            // Options are applied only when they could be read; the redraw below happens either
            // way as long as there is an engine.
            if (app && DisplayOpt_Read(app, &options)) DisplayOpt_Apply(app, &options);
            if (app && app->engine) beRedrawPage(app->engine);
            break;
        }
        case kCopyDataClose:
            // Goes through the same test as WM_CLOSE, since the dialogs ended above may still have
            // their loops on the stack.
            if (CloseNow(window)) App_OnClose(window);
            break;
        case kCopyDataCommandLine: {
            // Only a whole UTF-16 text with its terminator is taken.
            const std::uint32_t size = cds->cbData;
            // The size is in bytes. "go" with its terminator comes as 6 bytes, which is 3 units;
            // an odd size would cut a unit in half and is dropped.
            if (!cds->lpData || size < 2 || size % 2 != 0 || size > kCopyDataMaxCommandLine) break;
            const auto* text = static_cast<const char16_t*>(cds->lpData);
            const std::size_t units = size / 2;
            // CmdLine_Execute gets a pointer without a length, so a zero must lie within the
            // received units or it would read past them. The zero may come before the last unit;
            // the rest is then ignored.
            if (std::find(text, text + units, u'\0') == text + units) break;
            CmdLine_Execute(window, text);
            break;
        }
        default: break;
    }
}

// The settings dialog has saved: the two words, when given, are {form keeping, default browser}.
plat::LRESULT App_OnSettingsApplied(plat::HWND window, const std::uint32_t* words) {
    AppContext* app = App_GetContext(window);
    // Without words both switches stay as they are and only the engine options are applied again.
    // With {1, 0}, form keeping is turned on and the default browser registration is restored.
    if (words) {
        if (words[1])
            DefBrowser_Register();
        else
            DefBrowser_Restore();
        if (words[0])
            PWiz_Enable(app ? app->engine : nullptr);
        else
            PWiz_Disable();
    }
    // Runs after the switches and reads the saved profile again, so the engine gets the new cache,
    // cookie and proxy values without a restart.
    return App_ApplySettings(app);
}

}  // namespace

// Returns 1 on success and -1 when there is no soft-key bar. The window procedure turns anything
// but 1 into -1, which makes the platform abandon the window's creation.
std::int32_t App_OnCreate(plat::HWND window, void*) {
    App_SetMainWindow(window);
    plat::HWND bar = SoftKey_CreateBar(window, kBarNormal);
    if (!bar) return -1;
    char16_t title[64] = {};
    plat::LoadString(App_GetResourceModule(), IDS_APP_TITLE, title, 64);
    plat::SetWindowText(window, title);
    // With this override the bar hands the Back key to the window as WM_HOTKEY, which is where
    // App_OnHotKey gets it. Without it, Back would keep its system meaning.
    plat::SendMessage(bar, plat::SHCMBM_OVERRIDEKEY, plat::VK_TBACK, kBackKeyOverride);
    // The page view ends where the bar begins, so the bar covers nothing of a page.
    plat::RECT box{};
    // Both rectangles are in screen coordinates and can be compared directly. With a window from 0
    // to 320 and a bar whose top is 294, the window is cut to a height of 294. A bar at or above
    // the window's top leaves the size alone.
    plat::GetWindowRect(window, &box);
    plat::RECT barBox{};
    plat::GetWindowRect(bar, &barBox);
    if (box.bottom > barBox.top && barBox.top > box.top)
        plat::MoveWindow(window, box.left, box.top, box.right - box.left, barBox.top - box.top, false);
    // Comes after the move, so the buffer is created for a window that already has its reduced
    // height.
    zdd_BackBufferCreate(window);
    return 1;
}

// Maps 0 to 9 to their own index, # to 10 and * to 11; '7' gives 7. Any other key returns 0
// without reaching the engine. The engine isn't tested here: App_OnKeyDown has done so.
std::int32_t App_SendAccessKey(BeInstance* engine, plat::HWND, std::uint32_t key) {
    AppAccessKey record{0, 0, 8, 0, 0};
    if (key >= '0' && key <= '9')
        record.index = key - '0';
    else if (key == plat::VK_TPOUND)
        record.index = 10;
    else if (key == plat::VK_TSTAR)
        record.index = 11;
    else
        return 0;
    return beHandleEvent(engine, kEvAction, &record);
}

void App_OnKeyDown(plat::HWND window, std::uint32_t key, std::int32_t, std::uint32_t repeat, std::uint32_t flags) {
    BeInstance* engine = EngineOf(window);
    if (!engine) return;
    // A key counts as held when several repeats were merged into one message, or when the flag
    // byte is exactly 0x40, as with flags 0x4000. Other bits set in that byte make the second test
    // fail.
    const bool held = repeat > 1 || ((flags >> 8) & 0xFF) == kKeyHeldFlags;
    switch (key) {
        // The same event serves for access keys: a null record activates the current item, while
        // App_SendAccessKey passes a record with the key's index.
        case plat::VK_RETURN: beHandleEvent(engine, kEvAction, nullptr); break;
        case plat::VK_UP: beHandleEvent(engine, held ? kEvPageUp : kEvUp, nullptr); break;
        case plat::VK_DOWN: beHandleEvent(engine, held ? kEvPageDown : kEvDown, nullptr); break;
        // The keyboard's page keys move by a screen at every press, as a held Up or Down does.
        case kVkPageUp: beHandleEvent(engine, kEvPageUp, nullptr); break;
        case kVkPageDown: beHandleEvent(engine, kEvPageDown, nullptr); break;
        case plat::VK_HOME: beHandleEvent(engine, kEvPageTopLeft, nullptr); break;
        case plat::VK_END: beHandleEvent(engine, kEvPageBottomLeft, nullptr); break;
        case plat::VK_LEFT: beHandleEvent(engine, kEvLeft, nullptr); break;
        case plat::VK_RIGHT: beHandleEvent(engine, kEvRight, nullptr); break;
        default:
            if ((key >= '0' && key <= '9') || key == plat::VK_TSTAR || key == plat::VK_TPOUND)
                App_SendAccessKey(engine, window, key);
            break;
    }
}

plat::LRESULT App_OnHotKey(plat::HWND window, plat::WPARAM id, std::uint32_t modifiers, std::uint32_t key) {
    // Rebuilds the lParam that the window procedure took apart, modifiers in the low word and key
    // in the high word, so the message can be passed on unchanged.
    const plat::LPARAM packed = static_cast<plat::LPARAM>((key << 16) | (modifiers & 0xFFFF));
    // While text is being edited, Back has to erase a character, so the key goes to the edit field
    // and no navigation takes place.
    if (Ctl_IsEdit(plat::GetFocus())) {
        plat::SHSendBackToFocusWindow(plat::WM_HOTKEY, id, packed);
        return 0;
    }
    // Only the release of Back acts, so one press, which brings both a down and an up message,
    // moves back one page and not two.
    if (key != plat::VK_TBACK || modifiers != plat::MOD_KEYUP) return 0;
    AppContext* app = App_GetContext(window);
    if (app && app->engine && app->canGoBack) {
        beNavigate(app->engine, 0);
    } else {
        // The first page: the platform's back action, the browser goes behind the previous
        // application.
        plat::SetWindowPos(window, plat::HWND_BOTTOM, 0, 0, 0, 0,
                           plat::SWP_NOMOVE | plat::SWP_NOSIZE | plat::SWP_NOACTIVATE);
    }
    return 0;
}

// Runs each time a popup is about to open, so the items follow the present page, history and
// profile. The position is the popup's index in its parent menu, and the items addressed by place
// depend on it.
void App_OnInitMenuPopup(plat::HWND window, plat::HMENU menu, std::uint32_t position, std::uint32_t) {
    AppContext* app = App_GetContext(window);
    ConnProfile* profile = nullptr;
    if (Profile_GetDefault(&profile, plat::HKEY_LOCAL_MACHINE, kProfilesKey) == PROFILE_OK && profile) {
        Enable(menu, kCmdHomePage, profile->homePage[0] != 0);
        // Profile_GetDefault hands over an allocated profile, so it's released here once the home
        // page field has been read.
        Profile_Free(profile, 1);
    } else {
        Enable(menu, kCmdSetHomePage, false);
        Enable(menu, kCmdHomePage, false);
    }
    const bool back = app && app->canGoBack;
    const bool forward = app && app->canGoForward;
    // Item 1 is addressed by place and greyed only in the popup at position 0 when there is
    // neither a way back nor forward. This comes before the changes by id, so if item 1 also has
    // one of those ids, the later rule decides.
    plat::EnableMenuItem(menu, 1,
                         plat::MF_BYPOSITION | ((position == 0 && !back && !forward) ? plat::MF_GRAYED : plat::MF_ENABLED));
    const bool shown = PageShown(app);
    for (std::uint32_t id : {kCmdAddBookmark, kCmdSetHomePage, kCmdFind, kCmdAddShortcut, kCmdSendLink})
        Enable(menu, id, shown);
    Enable(menu, kCmdSavePage, shown && App_GetSavePagePermission() == 1);
    Enable(menu, kCmdForward, forward);
    Enable(menu, kCmdBack, back);
    Enable(menu, kCmdReload, shown);
    App_BuildRecentMenu(menu, window, position);
}

// Works in two steps. When the popup at position 0 opens, its item 2 becomes a submenu, still
// empty. Opening that submenu brings a second call with position 2, and the entries are filled in
// then.
void App_BuildRecentMenu(plat::HMENU menu, plat::HWND window, std::uint32_t position) {
    char16_t caption[kHistoryCaptionUnits + 1] = {};
    plat::LoadString(App_GetResourceModule(), IDS_HISTORY, caption, kHistoryCaptionUnits);
    HistoryGroup* first = History_SortedStoreGroups(EngineOf(window));
    if (!first) {
        // With no history there is nothing to list, so item 2 becomes a plain command that opens
        // the history window.
        if (position == 0)
            plat::ModifyMenu(menu, 2, plat::MF_BYPOSITION | plat::MF_STRING, kCmdHistory, caption);
        return;
    }
    if (position == 0) {
        // The menu takes ownership of the popup through ModifyMenu, which also destroys the
        // submenu it replaces, so reopening the menu doesn't pile up handles.
        plat::HMENU popup = plat::CreatePopupMenu();
        plat::ModifyMenu(menu, 2, plat::MF_BYPOSITION | plat::MF_POPUP, reinterpret_cast<std::uintptr_t>(popup), caption);
    }
    // A longer name keeps its first 15 units.
    char16_t slots[kRecentSlots][kRecentSlotUnits] = {};
    std::size_t i = 0;
    for (HistoryGroup* g = first; g && i < kRecentSlots; g = g->viewLink, ++i) {
        // A group without a name leaves its slot empty, and the loop that fills the menu skips
        // empty slots.
        const char16_t* name = g->name ? g->name : u"";
        std::size_t n = 0;
        for (; name[n] && n + 1 < kRecentSlotUnits; ++n) slots[i][n] = name[n];
        slots[i][n] = 0;
    }
    if (position != 2) return;
    // Clears the entries of an earlier opening first; otherwise they would appear twice.
    for (std::uint32_t id = kCmdRecentFirst; id <= kCmdRecentDelete; ++id) plat::DeleteMenu(menu, id, plat::MF_BYCOMMAND);
    bool firstItem = true;
    std::uint32_t next = kCmdRecentFirst;
    // Runs from the last slot to the first and inserts at the top, so the first group ends up
    // uppermost while ids rise from the bottom. With named groups A, B and C, C gets the first id,
    // B the next and A the third. App_OpenRecentPage depends on this reversed order.
    for (std::size_t k = kRecentSlots; k-- > 0;) {
        if (!slots[k][0]) continue;
        // Done once, ahead of the first entry: the full history item is removed and put back at
        // the top, and the entries inserted after it push it to the bottom.
        if (firstItem) {
            plat::DeleteMenu(menu, kCmdFullHistory, plat::MF_BYCOMMAND);
            char16_t full[kHistoryCaptionUnits + 1] = {};
            plat::LoadString(App_GetResourceModule(), IDS_FULL_HISTORY, full, kHistoryCaptionUnits);
            plat::InsertMenu(menu, 0, plat::MF_BYPOSITION | plat::MF_STRING, kCmdFullHistory, full);
            firstItem = false;
        }
        plat::InsertMenu(menu, 0, plat::MF_BYPOSITION | plat::MF_STRING, next++, slots[k]);
    }
}

// Turns a menu id's offset back into a history group. The groups are fetched again instead of
// being kept from the menu, so they must still come in the order the menu was built from.
void App_OpenRecentPage(std::uint32_t index, plat::HWND window) {
    AppContext* app = App_GetContext(window);
    if (!app) return;
    HistoryGroup* first = History_SortedStoreGroups(app->engine);
    std::size_t count = 0;
    for (HistoryGroup* g = first; g; g = g->viewLink) ++count;
    const std::size_t n = std::min(kRecentSlots, count);
    // Also covers an empty history, where n is 0. Past this line the list has a first group and
    // the unsigned subtraction below can't wrap.
    if (index >= n) return;
    HistoryGroup* g = first;
    // Undoes the reversed numbering: with three groups, index 0 takes 2 steps to the third group
    // and index 2 takes none. The walk stops early at a group that has no entry or no successor.
    for (std::size_t steps = n - index - 1; steps > 0 && g->viewLink && g->firstEntry; --steps) g = g->viewLink;
    if (g->firstEntry && g->firstEntry->url) App_LoadUrl(g->firstEntry->url, app, nullptr);
}

void App_OpenAboutUrl(AppContext* app) { OpenAbout(app, u"AboutUrl"); }
void App_OpenAboutVelantoUrl(AppContext* app) { OpenAbout(app, u"AboutVelantoUrl"); }

// Copies the page from the back buffer instead of filling with a brush, and returns 1 to say the
// background is done. This avoids a flash of empty background before WM_PAINT.
std::int32_t App_OnEraseBkgnd(plat::HWND window, void* dc) {
    zdd_BackBufferBlt(window, static_cast<plat::HDC>(dc), nullptr);
    return 1;
}

void App_OnPaint(plat::HWND window) {
    plat::PaintStruct ps;
    void* dc = plat::BeginPaint(window, &ps);
    if (dc) {
        // Only the invalid rectangle is copied, whereas erasing passes no rectangle.
        plat::RECT r{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        zdd_BackBufferBlt(window, static_cast<plat::HDC>(dc), &r);
    }
    // Also runs when BeginPaint gave no device context, so the two calls stay paired.
    plat::EndPaint(window, &ps);
}

void App_OnCommand(plat::HWND window, std::uint32_t id, plat::HWND control, std::uint32_t code) {
    // Placed before the context test, so an edit field's input mask is checked even when the
    // window has no context.
    if (control && code == kEditChanged && Ctl_IsEdit(control)) zdd_MMIEditCheckMask(control);
    AppContext* app = App_GetContext(window);
    if (!app) return;
    plat::HWND bar = plat::SHFindMenuBar(window);
    switch (id) {
        case kCmdStop:
            SoftKey_EnableButton(bar, kCmdStop, 0);
            if (app->engine) beStopPage(app->engine);
            break;
        case kCmdFind:
            if (plat::DialogBoxParam(App_GetResourceModule(), kFindDialog, window, Find_DlgProc,
                                     reinterpret_cast<plat::LPARAM>(app)) == 1) {
                // The replacement bar is a new window, so its button is set through the returned
                // handle; the one found at the top belongs to the old bar.
                plat::HWND search = SoftKey_ReplaceBar(window, kBarSearch, 0);
                if (App_GetFindState()->kind == kFindKindMarkAll) SoftKey_EnableButton(search, kCmdFindNext, 0);
            }
            break;
        case kCmdFindNext: {
            FindState* find = App_GetFindState();
            // The find dialog, this command and the end command share one FindState. The kind is
            // reset before the engine is asked for the next match.
            find->kind = 0;
            if (!app->engine || beFindText(app->engine, 0, find) != 0) {
                char16_t text[kFindMessageUnits] = {}, caption[kFindMessageUnits] = {};
                plat::LoadString(App_GetResourceModule(), IDS_FIND_NO_MORE, text, kFindMessageUnits);
                plat::LoadString(App_GetResourceModule(), IDS_FIND_CAPTION, caption, kFindMessageUnits);
                plat::MessageBox(window, text, caption, plat::MB_OK | plat::MB_ICONASTERISK);
                SoftKey_ReplaceBar(window, kBarNormal, 1);
            }
            break;
        }
        case kCmdFindEnd:
            // The mode is set before the call because the engine is told to end the search through
            // this same record.
            App_GetFindState()->mode = kFindModeEnd;
            if (app->engine) beFindText(app->engine, 0, App_GetFindState());
            SoftKey_ReplaceBar(window, kBarNormal, 1);
            break;
        case kCmdHistory:
        case kCmdFullHistory:
        case kCmdHistoryMenu: {
            // Zeroed memory matters here: the chosen flag must be clear unless the history window
            // sets it.
            auto* request = static_cast<HistoryRequest*>(std::calloc(1, sizeof(HistoryRequest)));
            if (!request) break;
            request->engine = app->engine;
            request->title = app->pageInfo.title;
            // Borrowed from the page info, not owned. Once an entry is chosen, the field holds an
            // allocated address instead, which is why it's deleted only in that case.
            request->url = const_cast<char16_t*>(app->pageInfo.url);
            History_Show(request);
            if (request->chosen) {
                App_LoadUrl(request->url, app, nullptr);
                delete[] request->url;
            }
            std::free(request);
            break;
        }
        case kCmdAbout:
            App_ShowAbout(window, App_GetResourceModule());
            break;
        case kCmdHomePage: {
            ConnProfile* profile = nullptr;
            if (Profile_GetDefault(&profile, plat::HKEY_LOCAL_MACHINE, kProfilesKey) == PROFILE_OK && profile) {
                char16_t* url = nullptr;
                if (profile->homePage[0] && Url_Normalize(profile->homePage, &url) == 1 && url) {
                    App_LoadUrl(url, app, nullptr);
                }
                // Outside the test on purpose: an address that was allocated but not loaded is
                // freed too, and deleting null does nothing.
                delete[] url;
                Profile_Free(profile, 1);
            }
            break;
        }
        // The page info is fetched anew so that the address stored is that of the page now shown;
        // with no engine, an error or no address, nothing is written.
        case kCmdSetHomePage:
            // A failure leaves the home page as it was; the menu offers the command again.
            if (app->engine && beGetPageInfo(app->engine, &app->pageInfo) == 0 && app->pageInfo.url)
                Profile_SetHomePage(app->pageInfo.url);
            break;
        case kCmdReload:
            if (app->engine) beReloadPage(app->engine);
            break;
        case kCmdDisplayOptions:
            DisplayOpt_Show(app, window);
            break;
        case kCmdBookmarks:
            BookmarkMgr_Show(app, window);
            break;
        case kCmdAddBookmark: {
            if (app->engine) beGetPageInfo(app->engine, &app->pageInfo);
            // Lives on the stack and borrows the page's strings, which works because
            // DialogBoxParam returns only after the dialog has closed.
            BookmarkEditParam param{nullptr, nullptr, nullptr, app->pageInfo.url, app->pageInfo.title};
            plat::DialogBoxParam(App_GetResourceModule(), kDlgBookmarkEdit, window, BookmarkEdit_DlgProc,
                                 reinterpret_cast<plat::LPARAM>(&param));
            break;
        }
        case kCmdFormPassword:
            PWizPswd_Show(app);
            break;
        case kCmdCancelDownload:
            Dl_CancelDownload(app);
            break;
        case kCmdAddShortcut: {
            if (app->engine) beGetPageInfo(app->engine, &app->pageInfo);
            if (!app->pageInfo.url) break;
            // Zero-filled, and the copies below stop one unit short of the field, so a title or
            // address that was cut still ends in a zero.
            ShortcutRecord record{};
            const char16_t* title = app->pageInfo.title && app->pageInfo.title[0] ? app->pageInfo.title : u"Untitled";
            for (std::size_t i = 0; title[i] && i + 1 < kShortcutUnits; ++i) record.first[i] = title[i];
            for (std::size_t i = 0; app->pageInfo.url[i] && i + 1 < kShortcutUnits; ++i)
                record.second[i] = app->pageInfo.url[i];
            Shortcut_Show(App_GetResourceModule(), window, &record);
            ShortcutIcon_StartFetch(app);
            break;
        }
        case kCmdGoTo:
            GoToUrl_Show(app, window);
            break;
        case kCmdSendLink:
            SendLink_OnCommand(app, window);
            break;
        case kCmdSavePage:
            SavePage_Show(app, window);
            break;
        case kCmdSettings: {
            // The dialog's resource ids must be in place before it is shown.
            Settings_LoadStringTable();
            // The dialog gets the same profiles key that App_ApplySettings reads, so what it saves
            // is what the engine is given. The operator's mode is 0 when its key or value is
            // missing.
            const SettingsParams params{plat::HKEY_LOCAL_MACHINE,
                                        std::int32_t(App_ReadWapUiMode(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Operator")),
                                        kProfilesKey};
            Settings_Show(window, App_GetResourceModule(), &params);
            break;
        }
        case kCmdBack:
            if (app->engine) beNavigate(app->engine, 0);
            break;
        case kCmdForward:
            if (app->engine) beNavigate(app->engine, 1);
            break;
        default:
            // Recent entries pass their offset from the first id, which App_OpenRecentPage turns
            // back into a group.
            if (id >= kCmdRecentFirst && id <= kCmdRecentLast) App_OpenRecentPage(id - kCmdRecentFirst, window);
            break;
    }
}

// Unpacks each message and hands it to its handler. Cases that return have dealt with the message
// completely; those that break go on to DefWindowProc, whose result the sender gets.
plat::LRESULT KIVOBrowser_WndProc(plat::HWND window, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
    switch (message) {
        case plat::WM_CREATE: return App_OnCreate(window, reinterpret_cast<void*>(lParam)) == 1 ? 0 : -1;
        case plat::WM_DESTROY: App_OnDestroy(window); return 0;
        case plat::WM_ACTIVATE:
            if (PageShown(App_GetContext(window))) {
                // The low word is zero on deactivation and nonzero for activation by key or by
                // click, so both kinds are passed on as 1.
                zdd_MMIOnActivate(static_cast<std::uint32_t>(wParam & 0xFFFF) != 0 ? 1 : 0);
                return 0;
            }
            break;
        case plat::WM_PAINT: App_OnPaint(window); return 0;
        case plat::WM_CLOSE:
            // Returning 0 here keeps the message from DefWindowProc, which would destroy the
            // window while an inner loop still needs it. When the close may proceed, that default
            // handling follows App_OnClose.
            if (!CloseNow(window)) return 0;
            App_OnClose(window);
            break;
        case plat::WM_ERASEBKGND: return App_OnEraseBkgnd(window, reinterpret_cast<void*>(wParam));
        case plat::WM_COPYDATA:
            OnCopyData(window, wParam, reinterpret_cast<const plat::COPYDATASTRUCT*>(lParam));
            break;
        case plat::WM_KEYDOWN:
            App_OnKeyDown(window, static_cast<std::uint32_t>(wParam), 1, static_cast<std::uint32_t>(lParam & 0xFFFF),
                          static_cast<std::uint32_t>((lParam >> 16) & 0xFFFF));
            break;
        case plat::WM_COMMAND:
            App_OnCommand(window, static_cast<std::uint32_t>(wParam & 0xFFFF), reinterpret_cast<plat::HWND>(lParam),
                          static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF));
            return 0;
        case plat::WM_INITMENUPOPUP:
            App_OnInitMenuPopup(window, reinterpret_cast<plat::HMENU>(wParam), static_cast<std::uint32_t>(lParam & 0xFFFF),
                                static_cast<std::uint32_t>((lParam >> 16) & 0xFFFF));
            return 0;
        case kWmCtlColorEdit:
            // The returned value is the brush the control's background is painted with, so it must
            // go back to the platform and not on to DefWindowProc.
            return reinterpret_cast<plat::LRESULT>(
                zdd_MMIEditCtlColor(reinterpret_cast<plat::HWND>(lParam), reinterpret_cast<plat::HDC>(wParam)));
        case kWmCtlColorListBox:
            return reinterpret_cast<plat::LRESULT>(zdd_MMIListCtlColor(window, reinterpret_cast<plat::HDC>(wParam),
                                                                       reinterpret_cast<plat::HWND>(lParam)));
        case kWmCtlColorButton:
            return reinterpret_cast<plat::LRESULT>(
                zdd_MMIButtonCtlColor(reinterpret_cast<plat::HWND>(lParam), reinterpret_cast<plat::HDC>(wParam)));
        case plat::WM_HOTKEY:
            App_OnHotKey(window, wParam, static_cast<std::uint32_t>(lParam & 0xFFFF),
                         static_cast<std::uint32_t>((lParam >> 16) & 0xFFFF));
            return 0;
        case kAppMsgClearCookies: App_ClearCookies(window, App_GetContext(window)); break;
        case kAppMsgClearCaches: App_ClearCaches(window, App_GetContext(window)); break;
        case kAppMsgFormPassword: return PWizPswd_Show(App_GetContext(window));
        // The lParam carries a bare pointer to two words or null, so the sender must keep the
        // words alive until this returns.
        case kAppMsgSettingsApplied: return App_OnSettingsApplied(window, reinterpret_cast<const std::uint32_t*>(lParam));
        case kAppMsgOpenAbout: App_OpenAboutUrl(App_GetContext(window)); break;
        case kAppMsgOpenAboutVelanto: App_OpenAboutVelantoUrl(App_GetContext(window)); break;
        case kAppMsgCommandLine: CmdLine_Execute(window, reinterpret_cast<const char16_t*>(wParam)); break;
        case kAppMsgConnMgrStatus:
            ConnMgrStatusUpdate(static_cast<zdd_DataConnHandle>(lParam), static_cast<std::uint32_t>(wParam));
            break;
        default: break;
    }
    return plat::DefWindowProc(window, message, wParam, lParam);
}
