/*
 * Copies the caller's ids into the shared settings context, zeroing slots past count and ignoring
 * extra ones.
 */
#include "settings_ids.h"

#include "app_settings_context.h"

std::int32_t Settings_SetIds(const std::uint32_t* ids, std::uint32_t count) {
    if (!ids) return 0;
    SettingsContext& context = Settings_Context();
    for (std::uint32_t i = 0; i < kSettingsIdCount; ++i) context.ids[i] = i < count ? ids[i] : 0;
    return 1;
}
