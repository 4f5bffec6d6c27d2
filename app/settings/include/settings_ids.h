// The resource ids the shell hands the settings screens before each opening.
#pragma once

#include <cstdint>

// Copies `count` ids (at most kSettingsIdCount) into the settings context; 1, or 0 without ids.
std::int32_t Settings_SetIds(const std::uint32_t* ids, std::uint32_t count);
