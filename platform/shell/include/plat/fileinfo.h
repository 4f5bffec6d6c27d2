// The shell's information about a file or folder: its small icon in the shell's image list and
// its display name.
//
// The icons are the shell library's pictures ("ShellIcons.dll", built from resources/shellres/):
// a folder, and for a file one picked by its extension (pictures, pages, texts, anything else).
// Each has a selected variant, the picture blended half and half with the selection colour, for
// a row drawn selected. The image list is the shell's own, made once per process on first use and
// never destroyed; callers draw from it and never change it. Safe from any thread.
#pragma once

#include <cstdint>

#include "plat/imagelist.h"
#include "plat/types.h"

namespace plat {

constexpr std::uint32_t SHGFI_SMALLICON = 0x000001;
constexpr std::uint32_t SHGFI_USEFILEATTRIBUTES = 0x000010;  // the attributes given, not the file's
constexpr std::uint32_t SHGFI_DISPLAYNAME = 0x000200;
constexpr std::uint32_t SHGFI_SYSICONINDEX = 0x004000;
constexpr std::uint32_t SHGFI_SELECTED = 0x010000;

struct SHFILEINFO {
    std::int32_t iIcon = -1;          // the picture's index in the shell's image list
    std::uint32_t dwAttributes = 0;   // the file attributes the icon was chosen by
    char16_t szDisplayName[260] = {};  // the last component of the path
};

// With SHGFI_SYSICONINDEX: the shell's small image list (as a number), iIcon set to the icon of
// the path (SHGFI_SELECTED: its selected variant); otherwise 1 on success. 0 when the path is
// null, names nothing on the device (without SHGFI_USEFILEATTRIBUTES), the record's size is not
// sizeof(SHFILEINFO), or the shell's pictures cannot be loaded.
std::uintptr_t SHGetFileInfo(const char16_t* path, std::uint32_t attributes, SHFILEINFO* info,
                             std::uint32_t infoSize, std::uint32_t flags);

// The icon kinds, in the image list's order (normal at 2 x kind, selected at 2 x kind + 1).
enum class ShellIconKind : std::int32_t { Folder = 0, File = 1, Picture = 2, Page = 3, Text = 4 };
ShellIconKind ShellIconKindOf(const char16_t* path, std::uint32_t attributes);

}  // namespace plat
