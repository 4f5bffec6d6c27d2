// The browser program's shell: its entry and shutdown, the main window's messages, the engine's
// callback, the command line with the Java runtime's fetch agent, and the busy indicator.
//
// Everything runs on the UI thread except the Java installer's worker (Midlet_InstallThread),
// which touches no shell data.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app_context.h"
#include "app_services.h"
#include "zdd_queue.h"
#include "plat/menu.h"
#include "plat/registry.h"
#include "plat/message.h"
#include "plat/window.h"

// Window classes.
inline constexpr char16_t kAppWindowClass[] = u"KIVOBrowser";
inline constexpr char16_t kAppOtherAppClass[] = u"otherApplicationInterface";
inline constexpr char16_t kBusyWindowClass[] = u"ProgressBarWnd";
inline constexpr char16_t kResourceLibrary[] = u"KIVORes.dll";

// Private messages of the main window.
constexpr std::uint32_t kAppMsgOpenAbout = 1134;
constexpr std::uint32_t kAppMsgOpenAboutVelanto = 1135;
constexpr std::uint32_t kAppMsgCommandLine = 1243;
constexpr std::uint32_t kAppMsgConnMgrStatus = 1324;
// Copy-data types.
constexpr std::uintptr_t kCopyDataDisplayOptions = 1;
constexpr std::uintptr_t kCopyDataClose = 2;
constexpr std::uintptr_t kCopyDataCommandLine = 3;
// A command line handed over by copy-data: an even size of at most this, with its terminator.
constexpr std::uint32_t kCopyDataMaxCommandLine = 65536;

// Soft-key bars and the resources the shell draws.
constexpr std::uint32_t kBarNormal = 171;
constexpr std::uint32_t kBarLoading = 113;
constexpr std::uint32_t kBarSearch = 198;
constexpr int kBitmapSplash = 237;
constexpr int kIconNotify = 189;

// Commands.
constexpr std::uint32_t kCmdStop = 113;
constexpr std::uint32_t kCmdHistory = 10000;
constexpr std::uint32_t kCmdRecentFirst = 10001;
constexpr std::uint32_t kCmdRecentLast = 10005;
constexpr std::uint32_t kCmdRecentDelete = 10006;  // the last id the rebuilt menu clears
constexpr std::uint32_t kCmdFullHistory = 10010;
constexpr std::uint32_t kCmdFind = 197;
constexpr std::uint32_t kCmdBookmarks = 50188;
constexpr std::uint32_t kCmdGoTo = 50189;
constexpr std::uint32_t kCmdHomePage = 50191;
constexpr std::uint32_t kCmdReload = 50192;
constexpr std::uint32_t kCmdBack = 50193;
constexpr std::uint32_t kCmdForward = 50194;
constexpr std::uint32_t kCmdAddBookmark = 50195;
constexpr std::uint32_t kCmdSettings = 50197;
constexpr std::uint32_t kCmdAbout = 50198;
constexpr std::uint32_t kCmdSetHomePage = 50199;
constexpr std::uint32_t kCmdDisplayOptions = 50207;
constexpr std::uint32_t kCmdSavePage = 50274;
constexpr std::uint32_t kCmdAddShortcut = 50275;
constexpr std::uint32_t kCmdSendLink = 50279;
constexpr std::uint32_t kCmdHistoryMenu = 50298;
constexpr std::uint32_t kCmdFormPassword = 50294;

// Strings.
constexpr std::uint32_t IDS_APP_TITLE = 35;
constexpr std::uint32_t IDS_VERSION_PREFIX = 40050;
constexpr std::uint32_t IDS_HISTORY = 40058;
constexpr std::uint32_t IDS_FULL_HISTORY = 56;
constexpr std::uint32_t IDS_ERROR_CAPTION = 40130;
constexpr std::uint32_t IDS_ERROR_OTHER = 34;
constexpr std::uint32_t IDS_SERVER_UNREACHABLE = 40150;
constexpr std::uint32_t IDS_DOWNLOAD_FAILED = 110;
constexpr std::uint32_t IDS_UNKNOWN_SCHEME = 96;
constexpr std::uint32_t IDS_LEAVE_SECURE_1 = 104;
constexpr std::uint32_t IDS_LEAVE_SECURE_2 = 105;
constexpr std::uint32_t IDS_LEAVE_SECURE_CAPTION = 109;
constexpr std::uint32_t IDS_CALL_CONFIRM = 40151;  // "%s" the number

// Engine event codes the shell sends.
constexpr std::uint32_t kEvUp = 1100;
constexpr std::uint32_t kEvDown = 1101;
constexpr std::uint32_t kEvLeft = 1102;
constexpr std::uint32_t kEvRight = 1103;
constexpr std::uint32_t kEvPageUp = 1110;
constexpr std::uint32_t kEvPageDown = 1111;
constexpr std::uint32_t kEvPageTopLeft = 1114;
constexpr std::uint32_t kEvPageBottomLeft = 1120;
// The keyboard's page keys (the live window's PageUp and PageDown).
constexpr std::uint32_t kVkPageUp = 33;
constexpr std::uint32_t kVkPageDown = 34;
constexpr std::uint32_t kEvAction = 1121;
constexpr std::uint32_t kEvTransport = 1129;
constexpr std::uint32_t kEvCachedPiece = 1130;
constexpr std::uint32_t kEvCachedHeader = 1131;
constexpr std::uint32_t kEvFilePiece = 1132;
// The transport's shutdown request.
constexpr std::uint32_t kTrShutdownRequest = 959;

// The callback's answers.
constexpr std::int32_t kAppNoContext = 1;
constexpr std::int32_t kAppReplacedLoad = -5000;
constexpr std::int32_t kAppNotForScripts = -0xA0C05;
constexpr std::int32_t kAppGzipRefused = -0x2060A;

// The access-key record of event 1121.
struct AppAccessKey {
    std::uint32_t word0;
    std::uint32_t word1;
    std::uint32_t kind;  // 8
    std::uint32_t index;
    std::uint32_t word4;
};

// ---- Entry, start-up and shutdown.
std::int32_t WinMain(AppModule instance, AppModule previous, const char16_t* commandLine, std::int32_t show);
plat::HWND App_CreateMainWindow(std::int32_t show);
void App_RegisterWindowClass(const char16_t* className);
std::int32_t App_Init(plat::HWND window);
void App_DrawSplash(plat::HWND window);
void App_OnClose(plat::HWND window);
void App_OnDestroy(plat::HWND window);
void App_CheckQuitKey(plat::HWND window, const plat::Msg* msg);
AppContext* App_GetContext(plat::HWND window);
std::uint32_t App_GetSavePagePermission();
// One record of queue 0 as the main loop hands it on (payloads freed as the loop frees them).
void App_HandleRecord(plat::HWND window, zdd_Event* record);
// Records met by a modal loop wait here until the main loop runs again.
void App_KeepRecord(void* context, zdd_Event* record);
std::int32_t App_KeptRecordCount();
// True while a record is being handed on (the engine is below on the stack).
bool App_IsHandlingRecord();
void App_RunKeptRecords(plat::HWND window);
void App_FreeKeptRecords();

// ---- The main window.
plat::LRESULT KIVOBrowser_WndProc(plat::HWND window, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::int32_t App_OnCreate(plat::HWND window, void* creationData);
void App_OnKeyDown(plat::HWND window, std::uint32_t key, std::int32_t down, std::uint32_t repeat, std::uint32_t flags);
std::int32_t App_SendAccessKey(BeInstance* engine, plat::HWND window, std::uint32_t key);
plat::LRESULT App_OnHotKey(plat::HWND window, plat::WPARAM id, std::uint32_t modifiers, std::uint32_t key);
void App_OnInitMenuPopup(plat::HWND window, plat::HMENU menu, std::uint32_t position, std::uint32_t systemMenu);
void App_BuildRecentMenu(plat::HMENU menu, plat::HWND window, std::uint32_t position);
void App_OpenRecentPage(std::uint32_t index, plat::HWND window);
void App_OpenAboutUrl(AppContext* app);
void App_OpenAboutVelantoUrl(AppContext* app);
std::int32_t App_OnEraseBkgnd(plat::HWND window, void* dc);
void App_OnPaint(plat::HWND window);
void App_OnCommand(plat::HWND window, std::uint32_t id, plat::HWND control, std::uint32_t code);

// ---- The engine callback.
std::int32_t App_EngineCallback(void* context, void* window, std::int32_t code, void* data);
void App_LoadUrl(const char16_t* url, AppContext* app, const char* postData);
std::int32_t App_SetNotifyIcon(std::int32_t on);
// The title the window shows for a page's title or address (exposed for the tests).
void App_UpdateTitle(AppContext* app, const char16_t* text);
std::int32_t App_IsLoading();
// Frees what the record of the running application response holds and clears it.
void App_ClearDownloadInfo(AppContext* app);
std::int32_t App_IsSecure();

// ---- The command line and the Java runtime.
enum CmdLineSwitch : std::int32_t {
    kSwitchNone = -1,
    kSwitchGet = 1,
    kSwitchPost = 2,
    kSwitchMidp = 3,
    kSwitchPushSi = 4,
    kSwitchPushSl = 5,
    kSwitchUrl = 6,
    kSwitchPushInbox = 8,
    kSwitchKill = 9,
    kSwitchLink = 10,
    kSwitchFile = 11,
};
std::size_t CmdLine_NextToken(const char16_t* text, char16_t** token, std::size_t position);
std::size_t CmdLine_NextQuotedToken(const char16_t* text, char16_t** token, std::size_t position);
std::int32_t CmdLine_SwitchId(const char16_t* token);
std::int32_t CmdLine_Parse(const char16_t* commandLine);
std::int32_t CmdLine_Execute(plat::HWND window, const char16_t* commandLine);
std::int32_t CmdLine_FetchForMidp(plat::HWND window, char16_t* url, char16_t* body, char16_t* user, char16_t* password);
std::int32_t App_IsOtherAppMode();
void App_SetOtherAppMode(std::int32_t flag);
void App_ReadJavaSupport();
std::int32_t App_IsJavaSupported();
std::int32_t Midlet_SetDownloadError(std::uint32_t value);
void Midlet_OnDownload(AppContext* app);
void Midlet_StartInstall(const char16_t* url);
std::uint32_t Midlet_InstallThread(void* arguments);
// Installer workers not yet ended (a test waits for them before its process ends).
std::int32_t Midlet_InstallsRunning();
// The last confirmed credentials and the address they were confirmed for (the authentication
// dialog keeps them); wiped at shutdown.
void Auth_SetLastCredentials(const char16_t* url, const char16_t* user, const char16_t* password);
void Auth_GetLastCredentials(const char16_t** url, const char16_t** user, const char16_t** password);
void Auth_WipeLastCredentials();
// How many times the installer looks for the Java runtime's window to go, and how long apart.
constexpr std::int32_t kMidletWindowChecks = 41;
constexpr std::uint32_t kMidletCheckMs = 500;
constexpr std::uint32_t kMidletCloseMessage = 1027;

// ---- Settings for the engine.
struct ConnProfile;
std::int32_t App_ApplySettings(AppContext* app);
// 1 with a default profile (its copy in `copy`, the engine's proxy in `proxy`), 0 without one.
std::int32_t Profile_GetProxy(ConnProfile* copy, ProxyRecord* proxy);
std::int32_t App_ClearCookies(plat::HWND window, AppContext* app);
std::int32_t App_ClearCaches(plat::HWND window, AppContext* app);
// 0 written, -1 not written, -3 the profile's key not opened, -5 no default profile or no URL.
std::int32_t Profile_SetHomePage(const char16_t* url);
std::uint32_t App_ReadWapUiMode(plat::HKEY root, const char16_t* path);
std::int32_t Settings_LoadStringTable();

// ---- Display options.
struct DisplayOptions {
    std::uint32_t viewMode;  // 0 normal, 1 fit to screen, 2 best fit
    std::uint32_t scrollMode;
    std::uint32_t zoomIndex;  // 0-4: 50, 75, 100, 150, 200 percent
    std::uint32_t showImage;  // 0 and 1 load images, 2 does not
};
constexpr std::uint32_t kArrValues = 19;
// The layout-adaptation set of a view mode, in the registry's order.
struct ArrSet {
    std::uint32_t values[kArrValues];
};
// The engine's option 0.
struct DisplayUiOptions {
    std::uint32_t viewMode;
    std::uint32_t maxWidth;
    std::uint8_t noImages;
    std::uint8_t directImage;
    std::uint8_t zero;
    std::uint32_t linkAccessKey;
    std::uint32_t formAccessKey;
};
// The engine's option 7.
struct DisplayScrollOption {
    std::uint32_t scrollMode;
    std::uint32_t customStep;
    std::uint8_t layoutMode;
};
// 1, or 0 when the DisplayOption key can neither be opened nor created (the record untouched).
std::int32_t DisplayOpt_Read(AppContext* app, DisplayOptions* options);
// Options 10, 0, 4, 2, 7 and, in view mode 0 only, 6.
void DisplayOpt_Apply(AppContext* app, const DisplayOptions* options);
std::int32_t DisplayOpt_RegDword(plat::HKEY key, const char16_t* name, std::uint32_t* out, std::uint32_t fallback,
                                 std::int32_t read);
void DisplayOpt_ReadArr(std::uint32_t viewMode, ArrSet* set);
void DisplayOpt_ArrDefaults(std::uint32_t viewMode, ArrSet* set);
void DisplayOpt_ReadUi(std::uint32_t viewMode, std::uint32_t showImage, DisplayUiOptions* ui);
void DisplayOpt_ApplyLayout(AppContext* app, const DisplayOptions* options);
void DisplayOpt_ApplyScroll(AppContext* app, const DisplayOptions* options);
std::int32_t DisplayOpt_ApplyZoom(AppContext* app, const DisplayOptions* options);
// A zoom index outside the table counts as 100 percent.
std::uint16_t DisplayOpt_ZoomPercent(std::uint32_t zoomIndex);
std::int32_t DisplayOpt_Save(std::uint32_t viewMode, std::uint32_t zoomPercent, std::uint32_t showImage);
// The display-options dialog (resource 50293), run modally over the owner with the main record.
constexpr std::int32_t kDisplayOptionsDialog = 50293;
std::intptr_t DisplayOpt_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::intptr_t DisplayOpt_Show(AppContext* app, plat::HWND owner);

// ---- Default-browser registration.
void DefBrowser_Register();
void DefBrowser_SetKey(const char16_t* keyPath, const char16_t* command);
void DefBrowser_Restore();
void DefBrowser_RestoreKey(std::FILE* log, const char16_t* keyPath);

// ---- The busy indicator.
constexpr std::uintptr_t kBusyTimerId = 777;
constexpr std::uint32_t kBusyFrameMs = 250;
constexpr std::int32_t kBusyFrames = 22;
plat::HWND BusyWnd_Create(AppModule module);
void BusyWnd_RegisterClass(AppModule module);
plat::HWND BusyWnd_CreateWindow();
void BusyWnd_Start();
void BusyWnd_Stop();
void BusyWnd_Destroy();
plat::LRESULT ProgressBarWnd_WndProc(plat::HWND window, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::HWND BusyWnd_GetWindow();
std::int32_t BusyWnd_GetFrame();
