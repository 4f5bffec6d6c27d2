// Save page: the dialog that names the file, chooses the save type and the folder (the
// documents folder, then the first storage card), asks before replacing a file and has the
// engine write the page on screen.
#pragma once

#include <cstdint>
#include <string>

#include "app_context.h"
#include "plat/dialog.h"

constexpr std::int32_t kSavePageDialog = 157;
constexpr std::uint32_t kSavePageBar = 159;
constexpr std::uint32_t kCmdSavePageDone = 50075;
constexpr std::uint32_t kCmdSavePageCancel = 50023;
constexpr std::int32_t kSavePageNameLabel = 1154, kSavePageName = 1174;
constexpr std::int32_t kSavePageTypeLabel = 1222, kSavePageType = 1219, kSavePageTypeSpin = 1218;
constexpr std::int32_t kSavePageFolderLabel = 1223, kSavePageFolder = 1220, kSavePageFolderSpin = 1221;
// The longest name the field takes.
constexpr std::int32_t kSavePageNameUnits = 260;

constexpr std::uint32_t IDS_SAVEPAGE_DONE = 26;         // "%s ... %s": name, folder
constexpr std::uint32_t IDS_SAVEPAGE_DONE_CAPTION = 27;
constexpr std::uint32_t IDS_SAVEPAGE_REPLACE = 28;
constexpr std::uint32_t IDS_SAVEPAGE_TYPE_ONE_FILE = 126;
constexpr std::uint32_t IDS_SAVEPAGE_TYPE_MARKUP = 127;
constexpr std::uint32_t IDS_SAVEPAGE_TYPE_WITH_FILES = 128;
constexpr std::uint32_t IDS_SAVEPAGE_BAD_CHARACTERS = 132;
constexpr std::uint32_t IDS_SAVEPAGE_FAILED = 135;
constexpr std::uint32_t IDS_SAVEPAGE_FAILED_CAPTION = 136;
constexpr std::uint32_t IDS_SAVEPAGE_NO_NAME = 177;

// Dialog 157 with the main record as its parameter: 0 after a save (done or failed, the user
// was told), -1 when cancelled, 1 when left with the back key.
std::intptr_t SavePage_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
std::intptr_t SavePage_Show(AppContext* app, plat::HWND owner);
// The name proposed for a page title: the letters after the leading blanks, or "temp".
std::u16string SavePage_ProposedName(const char16_t* title);
// Saves into "\folder\name" + the type's extension: 0 when the user declined to replace the
// file there, 1 otherwise (saved or failed, the user was told).
std::int32_t SavePage_Save(plat::HWND dialog, const char16_t* name, std::int32_t type, const char16_t* folder);
plat::LRESULT SavePage_EditProc(plat::HWND edit, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT SavePage_FolderListProc(plat::HWND list, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
