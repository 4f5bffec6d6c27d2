// The save-file dialog: full screen, a name field, a folder spinner ("\My Documents" and the
// storage cards) and OK / Cancel on the soft keys.
//
// lpstrFile holds the proposed name on entry and the chosen path ("<folder>\<name>") on OK;
// nMaxFile counts the units the path may have without its terminator. A name that is empty or
// holds any of \ / : * ? " < > | (or a control character), or a path too long for the buffer,
// keeps the dialog open. The filter, initial folder, flags and default extension are not used.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"
#include "plat/resource.h"
#include "plat/window.h"

namespace plat {

struct OPENFILENAME {
    std::uint32_t lStructSize = sizeof(OPENFILENAME);
    HWND hwndOwner = nullptr;
    HMODULE hInstance = nullptr;
    const char16_t* lpstrFilter = nullptr;
    char16_t* lpstrFile = nullptr;
    std::uint32_t nMaxFile = 0;
    const char16_t* lpstrInitialDir = nullptr;
    const char16_t* lpstrTitle = nullptr;
    std::uint32_t Flags = 0;
    const char16_t* lpstrDefExt = nullptr;
};

// The dialog's items.
constexpr std::uint16_t kSaveNameLabel = 0x4A0;
constexpr std::uint16_t kSaveNameEdit = 0x4A1;
constexpr std::uint16_t kSaveFolderLabel = 0x4A2;
constexpr std::uint16_t kSaveFolderList = 0x4A3;
constexpr std::uint16_t kSaveFolderSpin = 0x4A4;
inline constexpr char16_t kMyDocuments[] = u"\\My Documents";

// True with the path in lpstrFile on OK; false on Cancel, the back key or a bad record.
bool GetSaveFileName(OPENFILENAME* ofn);
// The folders the spinner offers, in its order.
std::vector<std::u16string> SaveFileFolders();

}  // namespace plat
