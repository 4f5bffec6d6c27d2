// The program's entry: one instance (a second start hands its command line over and ends), the
// transport task, the main window and the main record, the engine, the message loop that also
// delivers the UI thread's event records, and the ordered shutdown.
//
// Event records (message 1124) are taken by the main loop itself. A modal loop (dialog, menu,
// message box) that meets one hands it to App_KeepRecord through the queue layer's hook; kept
// records wait, in arrival order, and the main loop runs them before anything else once it is
// back, so nothing reaches the engine from inside a modal loop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "app_auth.h"
#include "app_dialogs.h"
#include "app_find.h"
#include "app_download.h"
#include "app_drm.h"
#include "app_profile.h"
#include "app_bookmark.h"
#include "app_shell.h"
#include "be_instance.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/keyscript.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/sdlview.h"
#include "plat/shellstate.h"
#include "plat/softkey.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/timer.h"
#include "plat/xproc.h"
#include "zdd_backbuffer.h"
#include "zdd_config.h"
#include "zdd_file.h"
#include "zdd_font.h"
#include "zdd_log.h"
#include "zdd_mmi.h"
#include "zdd_netapi.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"
#include "zdi_transport.h"
#include "brw_imaginginterface.h"

namespace {

constexpr const char kVersionText[] = "1.0";
constexpr char16_t kProfilesKey[] = u"Software\\Kivo\\User\\Profiles";
constexpr char16_t kOperatorKey[] = u"Software\\Kivo\\Operator";
// The transport creates its queue at once; the pause only covers a slow thread start.
constexpr std::uint32_t kTransportStartMs = 1000;
constexpr std::uint32_t kTransportStartStepMs = 10;
// How long the program waits for the transport task to end before it returns.
constexpr std::uint32_t kTransportEndMs = 2000;
constexpr std::uint32_t kSplashFontWeight = 600;
constexpr std::int32_t kSplashFontSize = 15;
constexpr std::uint32_t kSplashTextGap = 5;
// The live view is refreshed at this period while it is open; after keys went on to the
// windows it looks again at once (its timer comes after they and their paints are handled),
// and the X server's wake makes the next look due at once too.
constexpr std::uint32_t kViewRefreshMs = 33;
constexpr std::uint32_t kViewSoonMs = 1;
constexpr std::uintptr_t kViewTimerId = 0x5D1;
constexpr std::int32_t kTitleCaptionMax = 256;
// Starts that come at once (two taps) take turns from the look for a running browser until the
// first has its window, so the later ones find it and hand their lines over instead of each
// opening a browser on the same stores. A start that hangs holds the next back this long at most.
constexpr char16_t kStartTurnName[] = u"KivoBrowserStart";
constexpr std::uint32_t kStartTurnMs = 10000;

std::uint32_t gSavePagePermission = 0;

// Records kept during modal loops, and whether the main loop is the one handing a record on.
std::deque<zdd_Event> gKept;
bool gMainDispatch = false;
bool gHandling = false;


void RunRecord(plat::HWND window, zdd_Event* record) {
    gHandling = true;
    App_HandleRecord(window, record);
    gHandling = false;
    // A request the user confirmed credentials for while the engine was below goes now.
    if (Auth_IsResendPending()) Auth_SendPending();
}

// This start's turn (see kStartTurnName): taken before the look for a running browser, given
// up once this browser's window can be found, or when this start ends.
struct StartTurn {
    plat::HANDLE mutex = nullptr;
    StartTurn() {
        mutex = plat::CreateMutex(nullptr, false, kStartTurnName);
        if (mutex && plat::WaitForSingleObject(mutex, kStartTurnMs) != plat::WAIT_OBJECT_0)
            std::fprintf(stderr, "kivo: another start is still opening its window; going on\n");
    }
    ~StartTurn() { End(); }
    void End() {
        if (!mutex) return;
        plat::ReleaseMutex(mutex);
        plat::CloseHandle(mutex);
        mutex = nullptr;
    }
};

void PostTransportShutdown() {
    zdd_Event ev{};
    ev.sourceQueueId = ZDD_QUEUE_BRW;
    ev.sourceSubId = 1;
    ev.destQueueId = ZDD_QUEUE_TRQ;
    ev.destSubId = ZDD_QUEUE_TRQ;
    ev.eventId = kTrShutdownRequest;
    zdd_QueueSend(&ev);
}

// The window the live view's timer belongs to (the main window), for the view's own thread;
// whether that thread asked for a look; whether keys went on at the last look, so that the
// screen is to be shown now that they have been handled.
std::atomic<plat::HWND> gViewWindow{nullptr};
std::atomic<bool> gViewWoken{false};
bool gViewOwed = false;

void RefreshView(plat::HWND window, std::uint32_t, std::uintptr_t, std::uint32_t);

void WakeView() {
    gViewWoken = true;
    if (plat::HWND window = gViewWindow.load()) plat::SetTimer(window, kViewTimerId, kViewSoonMs, RefreshView);
}

void RefreshView(plat::HWND window, std::uint32_t, std::uintptr_t, std::uint32_t) {
    // A look the X server asked for takes its keys first: the screen shown now would not have
    // them yet, and showing it costs the time they wait.
    const bool woken = gViewWoken.exchange(false);
    if (!woken || gViewOwed) {
        // The live window's caption is the browser's: the page title once it is known.
        if (plat::HWND main = App_GetMainWindow()) {
            char16_t title[kTitleCaptionMax] = {};
            plat::GetWindowText(main, title, kTitleCaptionMax);
            plat::SdlViewSetTitle(title);
        }
        plat::SdlViewPresent();
    }
    bool handedOn = false;
    if (!plat::SdlViewPump(&handedOn)) {
        gViewWindow = nullptr;
        plat::KillTimer(window, kViewTimerId);
        if (plat::HWND main = App_GetMainWindow()) plat::PostMessage(main, plat::WM_CLOSE, 0, 0);
        return;
    }
    gViewOwed = handedOn;
    plat::SetTimer(window, kViewTimerId, handedOn ? kViewSoonMs : kViewRefreshMs, RefreshView);
    // Armed after the timer is set: a wake from now on is not undone by it.
    plat::SdlViewWatch();
}

// The key script's idle: nothing kept for the main loop, no record being handled and no
// request of the engine outstanding (a request counts from the call that starts it, so a page
// just asked for is waited for before its first event arrives). A dialog or box that is up
// waits for the user, whatever it interrupted. The script itself checks the message queue and
// bounds the wait.
bool ProgramIdle(void*) {
    if (plat::OpenDialogCount() > 0) return true;
    if (!gKept.empty() || gHandling) return false;
    const AppContext* app = App_GetContext(App_GetMainWindow());
    return !app || !app->engine || beIsBusy(app->engine) == 0;
}

// Ctrl+Q while a dialog, box or menu is up: the close waits for their loops to end (as a
// posted WM_CLOSE does), and the q goes nowhere else.
bool ModalQuitKey(const plat::Msg& msg) {
    if (msg.message != plat::WM_KEYDOWN || (msg.wParam != 'Q' && msg.wParam != 'q')) return false;
    if ((static_cast<std::uint16_t>(plat::GetKeyState(plat::VK_CONTROL)) & 0x8000) == 0) return false;
    plat::HWND main = App_GetMainWindow();
    if (!main || !App_GetContext(main)) return false;
    plat::PostMessage(main, plat::WM_CLOSE, 0, 0);
    return true;
}

}  // namespace

std::uint32_t App_GetSavePagePermission() { return gSavePagePermission; }

AppContext* App_GetContext(plat::HWND window) {
    if (!window) return nullptr;
    return reinterpret_cast<AppContext*>(plat::GetWindowLongPtr(window, plat::GWL_USERDATA));
}

void App_HandleRecord(plat::HWND window, zdd_Event* record) {
    AppContext* app = App_GetContext(window);
    if (record->sourceQueueId == ZDD_QUEUE_TRQ) {
        // The communicator frees the payload of transport records.
        if (app && app->engine)
            beHandleEvent(app->engine, kEvTransport, record);
        else
            zdd_QueueFreePayload(record);
        return;
    }
    const std::uint32_t id = record->eventId;
    if (app && app->engine && (id == kEvCachedPiece || id == kEvCachedHeader || id == kEvFilePiece))
        beHandleEvent(app->engine, id, record);
    zdd_QueueFreePayload(record);
}

void App_KeepRecord(void*, zdd_Event* record) {
    if (gMainDispatch && !gHandling) {
        RunRecord(App_GetMainWindow(), record);
        return;
    }
    gKept.push_back(*record);
}

bool App_IsHandlingRecord() { return gHandling; }

std::int32_t App_KeptRecordCount() { return static_cast<std::int32_t>(gKept.size()); }

void App_RunKeptRecords(plat::HWND window) {
    while (!gKept.empty() && !gHandling) {
        zdd_Event ev = gKept.front();
        gKept.pop_front();
        RunRecord(window, &ev);
    }
}

void App_FreeKeptRecords() {
    for (zdd_Event& ev : gKept) {
        // A transport record's payload is the communicator's to free; with the engine gone
        // nobody else will.
        zdd_QueueFreePayload(&ev);
    }
    gKept.clear();
}

void App_RegisterWindowClass(const char16_t* className) {
    plat::WindowClass wc;
    wc.style = plat::CS_HREDRAW | plat::CS_VREDRAW;
    wc.proc = KIVOBrowser_WndProc;
    wc.instance = App_GetInstance();
    wc.background = plat::COLOR_WINDOW + 1;
    wc.className = className;
    plat::RegisterClass(wc);
}

plat::HWND App_CreateMainWindow(std::int32_t show) {
    AppModule library = plat::LoadLibrary(kResourceLibrary);
    if (!library) {
        plat::MessageBox(nullptr, u"Resource Dll Not Found", u"Creation Error", plat::MB_OK);
        return nullptr;
    }
    App_SetResourceModule(library);
    App_RegisterWindowClass(kAppWindowClass);
    plat::HWND window = nullptr;
    if (!App_IsOtherAppMode()) {
        window = plat::CreateWindowEx(0, kAppWindowClass, nullptr, plat::WS_VISIBLE, plat::CW_USEDEFAULT,
                                      plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, nullptr, 0,
                                      App_GetInstance(), nullptr);
        if (window) {
            App_DrawSplash(window);
            plat::ShowWindow(window, show);
            plat::UpdateWindow(window);
        }
    } else {
        window = plat::CreateWindowEx(0, kAppOtherAppClass, nullptr, 0, 0, 0, 0, 0, nullptr, 0, App_GetInstance(),
                                      nullptr);
    }
    return window;
}

std::int32_t App_Init(plat::HWND window) {
    zdd_LogInit(App_GetInstance());
    zdd_TimerInitialize();
    zdd_NetInitialize();
    zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", 28, 128);
    zdd_QueueSetRecordHandler(App_KeepRecord, nullptr);
    Find_ClearState();
    auto* app = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
    if (app) {
        app->self[0] = app->self[1] = app->self[2] = app;
        app->mainWindow = window;
        app->instance = App_GetInstance();
        app->shellFont = Dlg_CreateShellFont();
        app->downloadContext = std::calloc(1, sizeof(AppDownloadContext));
        if (app->downloadContext) App_RegisterDownloadCallback(app);
        DlHandOffHooks& hooks = Dl_HandOffHooks();
        hooks.importBookmarks = [](const char16_t* name) -> std::int32_t {
            Bookmark_ImportFile(name);
            return 1;
        };
        hooks.isDrmType = Drm_IsDrmType;
        hooks.repackage = Drm_Repackage;
    }
    plat::BringWindowToTop(window);
    plat::ShowWindow(window, plat::SW_SHOWNORMAL);
    // The shown window is the one the keys go to.
    plat::SetForegroundWindow(window);
    plat::SetFocus(window);
    if (app) {
        const std::uint32_t own[2] = {ZDD_QUEUE_BRW, ZDD_QUEUE_BRW};
        const std::uint32_t transport[2] = {ZDD_QUEUE_TRQ, ZDD_QUEUE_TRQ};
        if (beCreate(app, reinterpret_cast<BeUiCallback>(App_EngineCallback), own, transport, &app->engine) == 0) {
            beCreateDisplayEngine(app->engine, window);
            beInitStore(app->engine, kBeStoreCache);
            beInitStore(app->engine, kBeStoreCookies);
            beInitStore(app->engine, kBeStoreHistory);
            static const char* kMedia[] = {"all", "screen", "handheld", nullptr};
            struct {
                const char** list;
                std::uint8_t first;
                std::uint8_t second;
            } media{kMedia, 1, 1};
            beSetOption(app->engine, 14, &media);
            DisplayOptions options{};
            if (DisplayOpt_Read(app, &options)) DisplayOpt_Apply(app, &options);
            PWiz_LoadEnabled();
            if (PWiz_IsEnabled()) PWiz_ApplyToEngine(app->engine);
        } else {
            app->engine = nullptr;
        }
        plat::SetWindowLongPtr(window, plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(app));
        App_ApplySettings(app);
    }
    BusyWnd_Create(App_GetInstance());
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kOperatorKey, 0, plat::KEY_ALL_ACCESS, &key) == 0 ||
        plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kOperatorKey, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr,
                             &key, nullptr) == 0) {
        std::uint32_t value = 0;
        std::uint32_t size = sizeof value;
        std::uint32_t type = 0;
        if (plat::RegQueryValueEx(key, u"SaveAs", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) ==
                0 &&
            type == plat::REG_DWORD && size == sizeof value) {
            gSavePagePermission = value;
        } else {
            gSavePagePermission = 1;
        }
        plat::RegCloseKey(key);
    }
    return 1;
}

void App_DrawSplash(plat::HWND window) {
    plat::HDC back = zdd_BackBufferGetDC();
    if (!back) return;
    plat::HBITMAP bitmap = plat::LoadBitmap(App_GetResourceModule(), kBitmapSplash);
    plat::HDC memory = plat::CreateCompatibleDC(back);
    plat::RECT client{};
    plat::GetClientRect(window, &client);
    const std::int32_t screenHeight = plat::GetScreenHeight();
    const std::int32_t top = zdd_CfgConst30();
    plat::BITMAP info{};
    std::int32_t bitmapHeight = 0;
    if (bitmap && memory && plat::GetBitmapInfo(bitmap, &info)) {
        plat::HGDIOBJ old = plat::SelectObject(memory, bitmap);
        const std::int32_t x = client.right / 2 - info.bmWidth / 2;
        const std::int32_t y = top + screenHeight / 4;
        plat::BitBlt(back, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, plat::SRCCOPY);
        plat::SelectObject(memory, old);
        bitmapHeight = info.bmHeight;
    }
    plat::HFONT font = zdd_FontCreate(memory, -1, kSplashFontWeight, 0, 0, kSplashFontSize);
    plat::HGDIOBJ oldFont = font ? plat::SelectObject(back, font) : nullptr;
    plat::RECT text = client;
    text.top = bitmapHeight + static_cast<std::int32_t>(kSplashTextGap) * plat::GetDeviceCaps(back, plat::LOGPIXELSY) / 96 +
               screenHeight / 4 + top;
    text.bottom += top;
    char16_t line[160] = {};
    std::int32_t n = plat::LoadString(App_GetResourceModule(), IDS_VERSION_PREFIX, line, 128);
    for (const char* v = kVersionText; *v && n < 159; ++v) line[n++] = static_cast<char16_t>(static_cast<unsigned char>(*v));
    line[n] = 0;
    plat::SetBkMode(back, plat::TRANSPARENT);
    plat::DrawText(back, line, -1, &text, plat::DT_CENTER | plat::DT_SINGLELINE);
    if (font) {
        plat::SelectObject(back, oldFont);
        plat::DeleteObject(font);
    }
    if (bitmap) plat::DeleteObject(bitmap);
    if (memory) plat::DeleteDC(memory);
}

void App_OnClose(plat::HWND window) {
    AppContext* app = App_GetContext(window);
    if (!app) return;
    plat::HCURSOR previous = plat::SetCursor(plat::LoadCursor(nullptr, plat::IDC_WAIT));
    if (app->engine) {
        beCloseStore(app->engine, kBeStoreCache);
        beCloseStore(app->engine, kBeStoreCookies);
        beCloseStore(app->engine, kBeStoreHistory);
        beDestroyDisplayEngine(app->engine, window);
        beDestroy(app->engine);
        app->engine = nullptr;
    }
    PostTransportShutdown();
    Find_ClearState();
    App_DestroyDownloadAgent(app);
    if (app->shellFont) plat::DeleteObject(static_cast<plat::HFONT>(app->shellFont));
    App_ClearDownloadInfo(app);
    plat::SetWindowLongPtr(window, plat::GWL_USERDATA, 0);
    std::free(app);
    plat::SetCursor(previous);
    BrwImageCtrl_DestroyAll();
    Img_FreeAll();
    zdd_BackBufferDestroy();
    zdd_FontDeleteAll();
    BusyWnd_Destroy();
    Auth_DropPending();
    Auth_WipeLastCredentials();
    zdd_LogDeinit(App_GetInstance());
    plat::SendMessage(window, plat::WM_DESTROY, 0, 0);
}

void App_OnDestroy(plat::HWND) {
    App_SetNotifyIcon(0);
    PWiz_SaveEnabled();
    if (AppModule library = App_GetResourceModule()) {
        plat::FreeLibrary(library);
        App_SetResourceModule(nullptr);
    }
    plat::PostQuitMessage(0);
}

void App_CheckQuitKey(plat::HWND window, const plat::Msg* msg) {
    if (!msg || msg->message != plat::WM_KEYDOWN) return;
    // Only a held Control counts: a toggled one would make every later q close the browser.
    if ((static_cast<std::uint16_t>(plat::GetKeyState(plat::VK_CONTROL)) & 0x8000) == 0) return;
    if (msg->wParam == 'Q' || msg->wParam == 'q') App_OnClose(window);
}

std::int32_t WinMain(AppModule instance, AppModule, const char16_t* commandLine, std::int32_t show) {
    const bool hasLine = commandLine && commandLine[0];
    StartTurn turn;
    if (plat::HWND running = plat::FindWindow(kAppWindowClass, nullptr)) {
        plat::SetForegroundWindow(running);
        plat::UpdateWindow(running);
        if (!hasLine || CmdLine_Parse(commandLine) == -1) return 0;
        const std::size_t units = std::char_traits<char16_t>::length(commandLine) + 1;
        if (units * 2 > kCopyDataMaxCommandLine) return 0;
        auto* copy = static_cast<char16_t*>(std::malloc(units * 2));
        if (!copy) return 0;
        std::memcpy(copy, commandLine, units * 2);
        plat::COPYDATASTRUCT cds;
        cds.dwData = kCopyDataCommandLine;
        cds.cbData = static_cast<std::uint32_t>(units * 2);
        cds.lpData = copy;
        plat::SendMessage(running, plat::WM_COPYDATA, reinterpret_cast<plat::WPARAM>(running),
                          reinterpret_cast<plat::LPARAM>(&cds));
        std::free(copy);
        return 0;
    }
    // A browser that cannot offer its window to others (the reason is logged) still runs: only a
    // second start then opens a browser of its own instead of handing its line over.
    if (plat::XprocListen() != plat::kXprocOk)
        std::fprintf(stderr, "kivo: a second start will not find this browser\n");
    plat::KeyScriptSetIdleProbe(ProgramIdle, nullptr);
    plat::SetModalFilter(ModalQuitKey);
    App_ReadJavaSupport();
    // A stored WAP-gateway profile is a gateway from the first fetch, not only once the settings
    // dialog has been opened and read the operator's choice.
    Profile_SetGatewayChoice(static_cast<std::int32_t>(App_ReadWapUiMode(plat::HKEY_LOCAL_MACHINE, kOperatorKey)));
    App_SetOtherAppMode(0);
    App_SetInstance(instance);
    std::int32_t parsed = -1;
    if (hasLine) parsed = CmdLine_Parse(commandLine);
    // A refused line starts the browser as no line would: a "-MIDP" with another method has
    // already turned the fetch-agent mode on, which would leave no window and end at once.
    if (parsed != 0) App_SetOtherAppMode(0);
    zdd_TaskHandle transport = nullptr;
    zdd_TaskCreate(&transport, "Transport", 0, 0, 0, zdi_TransportTask);
    for (std::uint32_t waited = 0; waited < kTransportStartMs && !zdd_QueueExists(ZDD_QUEUE_TRQ);
         waited += kTransportStartStepMs)
        plat::Sleep(kTransportStartStepMs);
    plat::HWND window = App_CreateMainWindow(show);
    turn.End();
    std::int32_t code = 0;
    if (window) {
        App_Init(window);
        if (hasLine && parsed == 0)
            plat::PostMessage(window, kAppMsgCommandLine, reinterpret_cast<plat::WPARAM>(commandLine), 0);
        App_DrawSplash(window);
        plat::InvalidateRect(window, nullptr, false);
        Profile_GetCookieEnabled(plat::HKEY_LOCAL_MACHINE, kProfilesKey);
        if (plat::SdlViewWanted()) {
            if (plat::SdlViewOpen(2) == 0) {
                plat::KeyScriptAttachSdlView();
                gViewWindow = window;
                plat::SdlViewSetWakeSink(WakeView);
                plat::SetTimer(window, kViewTimerId, kViewRefreshMs, RefreshView);
            } else {
                // Nothing could end the browser then but a key script: say why, and end.
                std::fprintf(stderr, "kivo: the live view (KIVO_DISPLAY=sdl) could not be opened\n");
                plat::PostMessage(window, plat::WM_CLOSE, 0, 0);
            }
        }
        for (;;) {
            App_RunKeptRecords(App_GetMainWindow());
            plat::KeyScriptIdle();
            plat::Msg msg;
            const std::int32_t r = plat::GetMessage(&msg, nullptr, 0, 0);
            if (r <= 0) {
                code = r == 0 ? static_cast<std::int32_t>(msg.wParam) : 0;
                break;
            }
            if (msg.message == zdd_EventMessage) {
                // Queue windows hand their records to the hook, which runs them at once here.
                gMainDispatch = true;
                plat::DispatchMessage(&msg);
                gMainDispatch = false;
                continue;
            }
            App_CheckQuitKey(App_GetMainWindow(), &msg);
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
        }
        App_FreeKeptRecords();
        zdd_QueueSetRecordHandler(nullptr, nullptr);
        zdd_QueueDestroy(ZDD_QUEUE_BRW);
        gViewWindow = nullptr;
        if (plat::SdlViewIsOpen()) plat::SdlViewClose();
    } else {
        PostTransportShutdown();
    }
    zdd_TaskJoin(transport, kTransportEndMs);
    plat::XprocStop();
    return code;
}
