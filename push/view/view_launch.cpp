// Starting the browser on a pushed link. The program is the registry's
// "ExePath" (or the default when the key is missing), never chosen by a
// push; the address passes the listener's launch check first.
#include <cstdint>
#include <string>

#include "plat/process.h"
#include "plat/registry.h"
#include "service_message.h"

using namespace plat;

namespace {

constexpr char16_t kBrowserKey[] = u"SOFTWARE\\Kivo\\Velanto\\";
constexpr char16_t kBrowserValue[] = u"ExePath";
constexpr char16_t kBrowserDefault[] = u"Windows\\Start Menu\\KIVO.exe";
constexpr char16_t kLinkSwitch[] = u"-LINK";
// "ExePath" is read into a buffer of this many bytes.
constexpr std::uint32_t kExePathBytes = 260;

// Empty when the value can't be read.
std::u16string BrowserPath() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBrowserKey, 0, KEY_READ, &key) != 0) return kBrowserDefault;
    char16_t value[kExePathBytes / sizeof(char16_t) + 1] = {};
    std::uint32_t type = 0, size = kExePathBytes;
    std::int32_t e =
        RegQueryValueEx(key, kBrowserValue, nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &size);
    RegCloseKey(key);
    if (e != 0 || type != REG_SZ) return u"";
    return value;
}

}  // namespace

bool View_StartBrowser(const char16_t* href) {
    if (!zdi_ServiceIsLaunchable(href)) return false;
    std::u16string program = BrowserPath();
    std::u16string parameters = std::u16string(kLinkSwitch) + u" " + href;
    ShellExecuteInfo info;
    info.file = program.c_str();
    info.parameters = parameters.c_str();
    info.show = SW_SHOW;
    ShellExecuteEx(&info);
    return true;
}
