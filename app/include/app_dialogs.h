// Helpers every full-screen dialog of the shell shares: soft-key bars from the resource
// library, full-screen set-up, fonts and density scaling, small text checks, address
// normalising, the file list's selection and the back-key rule. All run on the UI thread and
// keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app_services.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/softkey.h"

// The resource strings of the address check.
constexpr std::uint32_t IDS_URL_NOT_ACCEPTED = 40129;
constexpr std::uint32_t IDS_URL_NOT_ACCEPTED_CAPTION = 40130;

// The back key's overriding on a bar: key 27, both the "no default" and the "notify" bits in
// mask and value.
constexpr plat::LPARAM kBackKeyOverride = 0x30003;
// The file list control's list view.
constexpr std::int32_t kFileListViewId = 100;
constexpr std::int32_t kFileListMaxText = 260;

plat::HWND SoftKey_CreateBar(plat::HWND window, std::uint32_t menuBarId);
plat::HWND SoftKey_ReplaceBar(plat::HWND window, std::uint32_t menuBarId, std::int32_t overrideBack);
void SoftKey_SetButtonText(plat::HWND window, const char16_t* text, std::uint32_t commandId);
void SoftKey_SetItem(plat::HWND bar, std::int32_t buttonIndex, std::int32_t byMenu, std::uint32_t oldId,
                     std::uint32_t position, std::uint32_t newId, const char16_t* text);
void SoftKey_EnableItem(plat::HWND bar, std::int32_t buttonIndex, std::int32_t byMenu, std::uint32_t id,
                        std::int32_t enable);
// Enabled when enable is 1, the indeterminate (greyed) state otherwise; the bar's answer.
plat::LRESULT SoftKey_EnableButton(plat::HWND bar, std::uint32_t commandId, std::int32_t enable);

plat::HWND Dlg_InitFullScreen(plat::HWND dialog);
std::int32_t Ctl_IsEdit(plat::HWND window);
std::int32_t Sound_IsSilentProfile();

plat::HFONT Dlg_CreateShellFont();
plat::HFONT Dlg_CreateUnderlinedFont();
std::int32_t Ui_ScaleX(std::int32_t value);
std::int32_t Ui_ScaleY(std::int32_t value);

std::int32_t Text_IsValidFileName(const char16_t* text);
void Text_TrimLeadingSpace(char16_t* text);
// The text (at most 15 characters and the terminator fit the rewritten form) in and out.
std::int32_t Text_NormalizeIPv4(char* text);
std::int32_t Url_IsAcceptable(const char16_t* url);
// 1 with *out a new[] copy the caller delete[]s; 0 after telling the user.
std::int32_t Url_Normalize(const char16_t* url, char16_t** out);
std::int32_t FileList_GetSelectedPath(plat::HWND control, char16_t* out, std::int32_t size, std::uintptr_t* data);

// The focus goes to the tab item before the control, then a silent Down brings it back, so the
// dialog scrolls the control into view.
void Dlg_RefocusItem(plat::HWND dialog, plat::HWND control);
// WM_HOTKEY of the back key: released while no edit has the focus ends the dialog with 1; else
// the key goes on to the focused window.
void Dlg_OnBackKey(plat::HWND dialog, plat::WPARAM wParam, plat::LPARAM lParam);
// The home screen ("Tray") hears message 1024 with 8 when a full-screen dialog of the shell opens;
// it is found by its class, or else by its name.
constexpr std::uint32_t kTrayMessage = 1024;
constexpr std::uintptr_t kTrayDialogOpens = 8;
void Dlg_TellTrayDialogOpens();

// ---- The file list control: class "explorelist", one folder of the device in an owner-drawn
// list view (id 100) with the shell's small icons: ".." first, then the folders, then the files
// (only those whose names end in the filter's extensions, in the filter's order, when a filter
// is set). A worker thread reads the folder and posts each entry; a new folder may be asked for
// at any time, and the previous worker is told to stop first. A worker that does not stop in
// time is left to end by itself (threads are never killed): its load has a record of its own and
// its late entries carry an old generation, so they are dropped.
inline constexpr char16_t kFileListClass[] = u"explorelist";
constexpr std::uint32_t kExpListMsgEntry = 32879;  // wParam the generation, lParam a new FindData
constexpr std::uint32_t kExpListMsgDone = 32880;   // wParam the generation
constexpr std::uint32_t kExpListShowHidden = 0x1;
constexpr std::uint32_t kExpListShowSystem = 0x2;
constexpr std::int32_t kExpListFolderUnits = 260;
constexpr std::int32_t kExpListMaxGeneration = 100;

struct ExpListRequest {
  char16_t folder[kExpListFolderUnits];
  std::uint32_t flags;    // kExpListShowHidden, kExpListShowSystem
  std::uint32_t message;  // 0, or what the parent receives on every activation (it opens nothing then)
  const char16_t* filter;  // "*.jpg; *.gif" or null
};

struct ExpListLoader;
// The control's record, window word 0: flags first and the folder at byte 4, as
// FileList_GetSelectedPath reads them.
struct ExpListWindow {
  std::uint32_t flags;
  char16_t folder[kExpListFolderUnits];
  std::int32_t folderInsert;  // where the next folder entry goes
  ExpListLoader* loader;      // the current load's record (shared with its worker)
  std::uint32_t message;
  std::int32_t parentEntry;   // 1 once ".." is in the list
  std::int32_t generation;    // 1..100, advanced on every load
  char16_t* filter;           // new[] copy
};
static_assert(offsetof(ExpListWindow, folder) == 4);

plat::ATOM ExpList_RegisterClass(AppModule module);
// 1, or 0 when the folder does not exist (the list is emptied; the rest stays).
std::int32_t ExpList_SetFolder(plat::HWND window, const ExpListRequest* request);
void ExpList_StartLoad(plat::HWND window, const char16_t* folder);
std::uint32_t ExpList_Load(void* loader);
plat::LRESULT explorelist_WndProc(plat::HWND window, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Workers still running, those left to end by themselves included (tests watch them).
std::int32_t ExpList_RunningWorkers();
