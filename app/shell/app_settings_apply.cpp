// The user's settings as engine options: cache, cookies and proxy from the default connection
// profile, at start and whenever the settings dialog has saved; the small actions the settings
// dialog asks of the main window; the home page; the operator's gateway switch; the settings
// dialog's table of resource ids.
#include <cstring>
#include <string>
#include <string_view>

#include "app_dialogs.h"
#include "app_profile.h"
#include "app_settings_context.h"
#include "app_shell.h"
#include "be_instance.h"
#include "cutils_mem.h"
#include "cutils_str.h"
#include "plat/registry.h"
#include "settings_ids.h"
#include "zdd_dataconnection.h"

namespace {

constexpr char16_t kProfilesKey[] = u"Software\\Kivo\\User\\Profiles";
constexpr std::int32_t kRegOk = 0;

// The settings dialog's resource ids, in the order its screens index them.
constexpr std::uint32_t kSettingsStringTable[kSettingsIdCount] = {
    40035, 175,   40053, 40024, 40063, 40186, 40003, 95,    40066, 153,   40189, 59,    60,    61,    172,   173,
    50212, 2,     0,     0,     40034, 174,   176,   62,    63,    64,    65,    66,    67,    3,     78,    40022,
    40009, 77,    79,    69,    70,    71,    72,    73,    74,    75,    40166, 40165, 177,   40002, 76,    193,
    194,   83,    86,    87,    88,    89,    90,    82,    81,    84,    80,    40130, 85,    91,    92,    93,
    94,    129,   130,   131,   146,   147,   151,   152,   160,   161,   162,   210,   178};

// A host name the engine can resolve: letters, digits, "-" and "." only, not empty.
bool IsHostName(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void Wipe(ConnProfile* profile) {
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(profile);
    for (std::size_t i = 0; i < sizeof *profile; ++i) p[i] = 0;
}

}  // namespace

std::int32_t Profile_GetProxy(ConnProfile* copy, ProxyRecord* proxy) {
    if (!copy || !proxy) return 0;
    proxy->mode = PROXY_MODE_NONE;
    ConnProfile* profile = nullptr;
    if (Profile_GetDefault(&profile, plat::HKEY_LOCAL_MACHINE, kProfilesKey) != PROFILE_OK || !profile) return 0;
    std::memcpy(copy, profile, sizeof *copy);
    if (std::u16string_view(copy->name) == kConnFromInternet) {
        zdd_DataConnSetInternetConfigured(1);
        zdd_DataConnGetProxyInfo(copy);
    } else {
        zdd_DataConnSetInternetConfigured(0);
    }
    const std::uint32_t type = copy->proxyType;
    if (type != CONN_PROXY_NONE) {
        std::int32_t mode = PROXY_MODE_NONE;
        if (type == CONN_PROXY_WAP_GATEWAY) mode = PROXY_MODE_WAP_GATEWAY;
        if (type == CONN_PROXY_HTTP) mode = PROXY_MODE_HTTP;
        char* host = nullptr;
        // The address field holds 16 units: terminated here whatever the registry held.
        copy->proxyAddress[kConnAddressUnits - 1] = 0;
        if (zdi_CUtilsWStrToStrAlloc(nullptr, copy->proxyAddress, &host) == 0 && host) {
            // A proxy with no host fails every fetch: an address that is neither a dotted IPv4
            // address nor a host name leaves the proxy off.
            if (Text_NormalizeIPv4(host) == 1 || IsHostName(host)) {
                std::size_t n = std::strlen(host);
                if (n > kProxyHostBytes - 1) n = kProxyHostBytes - 1;
                std::memcpy(proxy->host, host, n);
                proxy->host[n] = 0;
                proxy->mode = mode;
                proxy->port = static_cast<std::int32_t>(copy->port);
            }
            zdi_CUtilsMemFree(nullptr, host);
        }
    }
    Profile_Free(profile, 1);
    return 1;
}

std::int32_t App_ApplySettings(AppContext* app) {
    if (!app) return 1;
    BeInstance* engine = app->engine;
    const auto cache = static_cast<std::int32_t>(Profile_GetCacheValue(plat::HKEY_LOCAL_MACHINE, kProfilesKey));
    if (cache >= 0) {
        BeCacheSettings settings{};
        settings.generalOn = cache > 0 ? 1 : 0;
        settings.generalSize = cache > 0 ? static_cast<std::uint32_t>(cache) : 0;
        if (engine) beSetOption(engine, 12, &settings);
    }
    const std::uint32_t cookies = Profile_GetCookieEnabled(plat::HKEY_LOCAL_MACHINE, kProfilesKey);
    std::uint8_t cookieBytes[2] = {static_cast<std::uint8_t>(cookies), static_cast<std::uint8_t>(cookies)};
    if (engine) beSetOption(engine, 13, cookieBytes);
    ProxyRecord proxy{};
    ConnProfile copy{};
    Profile_GetProxy(&copy, &proxy);
    Wipe(&copy);
    if (engine) beSetProxy(engine, &proxy);
    return 1;
}

std::int32_t App_ClearCookies(plat::HWND, AppContext* app) {
    if (!app || !app->engine) return kBeBadArgument;
    return beHandleEvent(app->engine, kBeEventClearCookies, nullptr);
}

std::int32_t App_ClearCaches(plat::HWND, AppContext* app) {
    if (!app || !app->engine) return kBeBadArgument;
    std::uint8_t both[2] = {1, 1};
    return beHandleEvent(app->engine, kBeEventClearCaches, both);
}

std::int32_t Profile_SetHomePage(const char16_t* url) {
    if (!url) return -5;
    ConnProfile* profile = nullptr;
    if (Profile_GetDefault(&profile, plat::HKEY_LOCAL_MACHINE, kProfilesKey) != PROFILE_OK || !profile) return -5;
    const std::size_t units = std::char_traits<char16_t>::length(url);
    // The profile's home page field is as wide as the registry value is read back.
    std::size_t kept = units < kConnLongUnits - 1 ? units : kConnLongUnits - 1;
    std::memcpy(profile->homePage, url, kept * sizeof(char16_t));
    profile->homePage[kept] = 0;
    std::u16string path(kProfilesKey);
    path += u'\\';
    path += profile->name;
    std::int32_t result = 0;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_ALL_ACCESS, &key) != kRegOk) {
        result = -3;
    } else {
        if (plat::RegSetValueEx(key, u"Home Page", 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(profile->homePage),
                                static_cast<std::uint32_t>((kept + 1) * sizeof(char16_t))) != kRegOk)
            result = -1;
        plat::RegCloseKey(key);
    }
    Profile_Free(profile, 1);
    return result;
}

std::uint32_t App_ReadWapUiMode(plat::HKEY root, const char16_t* path) {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(root, path, 0, plat::KEY_READ, &key) != kRegOk) return 0;
    std::uint32_t value = 0, type = 0, size = sizeof value;
    if (plat::RegQueryValueEx(key, u"WAP1.x UI", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) != kRegOk ||
        type != plat::REG_DWORD || size != sizeof value)
        value = 0;
    plat::RegCloseKey(key);
    return value;
}

std::int32_t Settings_LoadStringTable() {
    Settings_SetIds(kSettingsStringTable, kSettingsIdCount);
    return 1;
}
