// The one context the settings screens share: where the profiles live, the gateway choice that
// decides how proxy types read, the Internet network every provisioning call names, and the
// display densities the screens scale by. It exists from program start with its defaults, so
// the profile store, the dialog helpers and provisioning can read it before any settings
// screen has opened. UI thread only, like everything that reads it.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/window.h"

struct ConnGprsEntry;
struct ConnCsdEntry;

// The shell hands the settings screens this many resource ids.
constexpr std::uint32_t kSettingsIdCount = 77;

// The key every settings screen reads and writes.
constexpr char16_t kProfilesKeyPath[] = u"Software\\Kivo\\User\\Profiles";

struct SettingsContext {
    plat::HMODULE resourceModule;
    plat::HFONT passwordButtonFont;
    plat::WNDPROC connectionSpinnerProc;
    const char16_t* profilesPath;
    plat::WNDPROC passwordButtonProc;
    plat::HKEY root;
    std::uint32_t ids[kSettingsIdCount];
    // "WAP1.x UI" as the settings dialog last opened with it; 0 until then.
    std::int32_t gatewayChoice;
    plat::Guid networkId;
    // Dots per inch, 0 until first read.
    std::int32_t dpiX;
    std::int32_t dpiY;
    // Where the provisioning result reader puts what it reads, and for which bearer.
    ConnGprsEntry* readGprs;
    ConnCsdEntry* readCsd;
    std::int32_t readGprsMode;
};

// The static instance.
SettingsContext& Settings_Context();
