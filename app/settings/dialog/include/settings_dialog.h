// The settings dialog and the connection list it opens.
//
// The settings dialog shows the connection to use (the stored profiles and the platform's own
// Internet entry), the cache size, the cookie, form-keeping and default-browser switches, and a
// button for the kept-forms folder's password. Saving writes the profile store, makes the chosen
// profile's entry the platform's preferred Internet connection and tells the main window
// (message 6027 with {form keeping, default browser}). Its menu opens the connection list and
// clears the cache (6026) or the cookies (6025); the password button asks the main window with
// 6028.
//
// The connection list shows a "new" row and one row per stored profile (at most 20), the default
// one in bold, and creates, edits, deletes and chooses the default profile through the profile
// editor and the platform's connection entries.
//
// Both templates are built at run time; every text, bar and bitmap comes from the settings
// context's resource module by the ids Settings_SetIds handed over. UI thread only.
#pragma once

#include <cstdint>

#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/window.h"

// What the shell hands the settings dialog.
struct SettingsParams {
    plat::HKEY root;
    // The operator's "WAP1.x UI" setting: the profile editor's gateway form.
    std::int32_t gatewayChoice;
    const char16_t* profilesPath;
};

// Results of the settings dialog.
constexpr std::int32_t kSettingsSaved = 1;
constexpr std::int32_t kSettingsCancelled = 2;
constexpr std::int32_t kSettingsSaveFailed = -96;
constexpr std::int32_t kSettingsNotMade = -99;
constexpr std::int32_t kSettingsNoTemplate = 0;

// The settings dialog's controls.
constexpr std::int32_t kSetConnLabel = 10001;
constexpr std::int32_t kSetConnSpinner = 10002;
constexpr std::int32_t kSetConnSpin = 10003;
constexpr std::int32_t kSetCacheLabel = 10006;
constexpr std::int32_t kSetCacheSpinner = 10007;
constexpr std::int32_t kSetCacheSpin = 10008;
constexpr std::int32_t kSetCookies = 10009;
constexpr std::int32_t kSetFormKeeping = 10010;
constexpr std::int32_t kSetDefaultBrowser = 10011;
constexpr std::int32_t kSetPasswordButton = 10012;
constexpr std::int32_t kSetFixedCheck = 10013;

// The settings dialog's commands.
constexpr std::uint32_t kCmdSettingsSave = 16000;
constexpr std::uint32_t kCmdSettingsConnections = 16001;
constexpr std::uint32_t kCmdSettingsClearCache = 16002;
constexpr std::uint32_t kCmdSettingsClearCookies = 16003;
constexpr std::uint32_t kCmdSettingsCancel = 16004;

// The connection list's list view and commands.
constexpr std::int32_t kConnListView = 16001;
constexpr std::uint32_t kCmdConnListEdit = 17000;
constexpr std::uint32_t kCmdConnListDelete = 17001;
constexpr std::uint32_t kCmdConnListDone = 17002;
constexpr std::uint32_t kCmdConnListSetDefault = 17003;
// Rows a list holds: the "new" row and this many profiles.
constexpr std::int32_t kConnListMaxProfiles = 20;

// Results of the connection list.
constexpr std::int32_t kConnListClosed = 1;
constexpr std::int32_t kConnListNotMade = -99;
constexpr std::int32_t kConnListNoContext = -1;
constexpr std::int32_t kConnListNoMemory = -100;
constexpr std::int32_t kConnListNoTemplate = 0;

// Stores the module, root, path and gateway choice in the settings context, builds the
// template and runs the dialog modally over the owner.
std::int32_t Settings_Show(plat::HWND owner, plat::HMODULE resources, const SettingsParams* params);
std::intptr_t Settings_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// Refills the connection spinner from the store (see the file comment of the dialog).
void Settings_FillConnections(plat::HWND dialog);
// Command 16000: writes the store and ends the dialog (1, or -96 when a step failed), then sends
// 6027 to the main window.
void Settings_Save(plat::HWND dialog);

// The parameter is not used.
std::int32_t ConnList_Show(plat::HWND owner, std::intptr_t parameter);
std::intptr_t ConnList_DlgProc(plat::HWND dialog, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
// The row whose text equals "DefaultConnection" exactly, or -1; kept for drawing too.
std::int32_t ConnList_FindDefault(plat::HWND dialog);
