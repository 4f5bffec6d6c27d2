// The settings screens' shared context, with the defaults it has from program start.
#include "app_settings_context.h"

#include "plat/connmgr.h"

SettingsContext& Settings_Context() {
    static SettingsContext context = {
        .resourceModule = nullptr,
        .passwordButtonFont = nullptr,
        .connectionSpinnerProc = nullptr,
        .profilesPath = kProfilesKeyPath,
        .passwordButtonProc = nullptr,
        .root = plat::HKEY_LOCAL_MACHINE,
        .ids = {},
        .gatewayChoice = 0,
        .networkId = plat::IID_DestNetInternet,
        .dpiX = 0,
        .dpiY = 0,
        .readGprs = nullptr,
        .readCsd = nullptr,
        .readGprsMode = 0,
    };
    return context;
}
