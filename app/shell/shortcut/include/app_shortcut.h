// Page shortcuts: three slots in the registry for the home screen and other readers, the
// full-screen manager that sets, renames and deletes them, the page's icon fetched after the
// manager closed into a file named after its slot, and the reader of icon files for the list.
//
// Registry: HKLM "\SOFTWARE\Kivo\User\Shortcut\Shortcut<N>" (N 1-3) with "Select" (DWORD 1),
// "title", "link" and "icon" (the icon file's base name in "\", empty without one).
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app_context.h"
#include "plat/gdi.h"
#include "plat/window.h"

constexpr std::size_t kShortcutUnits = 260;
constexpr std::int32_t kShortcutSlots = 3;
inline constexpr char16_t kShortcutKey[] = u"\\SOFTWARE\\Kivo\\User\\Shortcut";

// Resources.
constexpr std::int32_t kDlgShortcut = 211;
constexpr std::int32_t kShortcutListId = 1226;
constexpr std::uint32_t kBarShortcutSet = 212;
constexpr std::uint32_t kBarShortcutRename = 213;
constexpr std::uint32_t kBarShortcut = 214;
constexpr int kIconShortcut = 256;
constexpr std::uint32_t kCmdShortcutDone = 50303;
constexpr std::uint32_t kCmdShortcutRename = 50304;
constexpr std::uint32_t kCmdShortcutDelete = 50305;
constexpr std::uint32_t kCmdShortcutBack = 50306;
constexpr std::uint32_t kCmdShortcutCommit = 50311;
constexpr std::uint32_t kCmdShortcutSet = 50313;
constexpr std::uint32_t IDS_SHORTCUT_REPLACE = 179;  // "%s" the slot's title
constexpr std::uint32_t IDS_SHORTCUT_DELETE = 180;   // "%s" the slot's title
constexpr std::uint32_t IDS_SHORTCUT_EMPTY_NAME = 183;
constexpr std::uint32_t IDS_SHORTCUT_EMPTY_NAME_CAPTION = 184;
constexpr std::uint32_t IDS_SHORTCUT_REPLACE_CAPTION = 215;
constexpr std::uint32_t IDS_SHORTCUT_DELETE_CAPTION = 216;
constexpr std::uint32_t IDS_SHORTCUT_FREE = 217;
// A renamed title keeps at most this many characters.
constexpr std::int32_t kShortcutTitleMax = 100;

// The record the manager is given ({title, URL}) or a slot is read into ({link, title, icon}).
struct ShortcutRecord {
    char16_t first[kShortcutUnits];
    char16_t second[kShortcutUnits];
    char16_t third[kShortcutUnits];
};

std::intptr_t Shortcut_Show(void* resourceModule, plat::HWND owner, ShortcutRecord* record);
void Shortcut_WriteSlot(const ShortcutRecord* record, std::int32_t slot);
std::int32_t Shortcut_ReadSlot(std::int32_t slot, ShortcutRecord* out);
void Shortcut_WriteTitle(std::int32_t slot, const char16_t* title);

// The page's icon.
void ShortcutIcon_SetUrl(AppContext* app, const char16_t* url);
std::int32_t ShortcutIcon_IsFetching();
void ShortcutIcon_EndFetch();
void ShortcutIcon_GetFileName(char16_t* out);  // kShortcutUnits units
// The download wrote the icon under this name (its folder's free one): the slot follows it.
void ShortcutIcon_SetWrittenName(const char16_t* name);
std::int32_t ShortcutIcon_StartFetch(AppContext* app);
std::int32_t ShortcutIcon_IsImageType(const char* type);
extern const char* const IconImageTypes[];
extern const std::size_t kIconImageTypeCount;

// The icon file reader: the colour bitmap and its 1-bit mask.
struct IcoImage {
    plat::HBITMAP colour;
    plat::HBITMAP mask;
};
// Icons larger than this on either side are refused.
constexpr std::int32_t kIcoMaxEdge = 256;
// Null for anything that is not a well-formed icon; free with Ico_Free.
IcoImage* Ico_Load(const char16_t* path, const std::uint8_t* buffer, std::uint32_t length);
void Ico_Free(IcoImage* image);
