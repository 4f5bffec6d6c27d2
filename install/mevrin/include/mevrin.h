// Mevrin, the setup library: the installer calls its four exports around
// installing and removing the package; only the end of installation works.
#pragma once

#include <cstdint>

#include "plat/registry.h"
#include "plat/types.h"

// The class identifier that marks a patched layout file.
constexpr const char* kMevrinPluginClsid = "{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}";
// A layout file is a few kilobytes; a larger one is left alone.
constexpr long kMevrinMaxLayoutBytes = 1L << 20;

extern "C" {
// Every export answers 0, as the installer expects.
std::int32_t Install_Init(plat::HWND owner, std::int32_t firstCall, std::int32_t previouslyInstalled,
                          const char16_t* installDir);
std::int32_t Install_Exit(plat::HWND owner, const char16_t* installDir, std::uint16_t failedDirs,
                          std::uint16_t failedFiles, std::uint16_t failedRegKeys, std::uint16_t failedRegValues,
                          std::uint16_t failedShortcuts);
std::int32_t Uninstall_Init(plat::HWND owner, const char16_t* installDir);
std::int32_t Uninstall_Exit(plat::HWND owner);
}

// Adds the three shortcut plug-ins before the first "</home>", once.
void Mevrin_PatchHomeScreen(const char16_t* path);
// 0 or the registry's error; with a key the value goes in it (created).
std::int32_t SetRegistryValue(plat::HKEY root, const char16_t* valueName, const char16_t* key, std::uint32_t type,
                              const std::uint8_t* data, std::uint32_t size);
