// The places of the settings screens' resource ids in the settings context's table, and the one
// way those screens load a text.
#pragma once

#include <cstdint>

constexpr std::uint32_t kSidTitle = 0;
constexpr std::uint32_t kSidBar = 1;
constexpr std::uint32_t kSidSave = 2;  // also the list's "done"
constexpr std::uint32_t kSidSetDefault = 3;
constexpr std::uint32_t kSidEdit = 4;
constexpr std::uint32_t kSidDelete = 5;
constexpr std::uint32_t kSidMenu = 6;
constexpr std::uint32_t kSidCacheLabel = 7;
constexpr std::uint32_t kSidCacheOff = 8;
constexpr std::uint32_t kSidCache1024 = 9;
constexpr std::uint32_t kSidCache100 = 10;
constexpr std::uint32_t kSidCache200 = 11;
constexpr std::uint32_t kSidCache500 = 12;
constexpr std::uint32_t kSidConnections = 13;  // also the list's title
constexpr std::uint32_t kSidClearCache = 14;
constexpr std::uint32_t kSidClearCookies = 15;
constexpr std::uint32_t kSidReplacedItem = 16;
constexpr std::uint32_t kSidConnLabel = 21;
constexpr std::uint32_t kSidCookies = 22;
constexpr std::uint32_t kSidCancel = 32;
constexpr std::uint32_t kSidNewRow = 46;
constexpr std::uint32_t kSidGprsIcon = 47;
constexpr std::uint32_t kSidCsdIcon = 48;
constexpr std::uint32_t kSidListCaption = 49;
constexpr std::uint32_t kSidTooMany = 50;
constexpr std::uint32_t kSidDeleteQuestion = 51;
constexpr std::uint32_t kSidDeleteDefaultQuestion = 52;
constexpr std::uint32_t kSidDeleteCaption = 53;
constexpr std::uint32_t kSidClearCacheQuestion = 63;
constexpr std::uint32_t kSidClearCookiesQuestion = 64;
constexpr std::uint32_t kSidBuiltIn = 65;
constexpr std::uint32_t kSidFormKeeping = 66;
constexpr std::uint32_t kSidDefaultBrowser = 67;
constexpr std::uint32_t kSidPasswordButton = 71;
constexpr std::uint32_t kSidFixedCheck = 75;
constexpr std::uint32_t kSidCache2048 = 76;

// The text of the id at that place of the table into `out` (`units` with the terminator), from
// the settings context's resource module; empty when missing.
void SettingsUi_LoadText(std::uint32_t index, char16_t* out, std::int32_t units);
