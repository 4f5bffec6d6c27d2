// Creates a device image: the folder tree every program expects, the
// resource libraries built from the source tree's resources/ folder into
// "\Windows\", the built-in style sheets beside them, the push listener as
// "\Windows\Tavrel.exe" and the browser as "\Windows\Kivo.exe" (links to their build
// outputs) with the browser's "ExePath", the browser's start page in "\Windows\start\", and,
// optionally, registry settings from seed files.
//
//   devsetup [--root DIR] [--resources DIR] [--seed FILE]... [--browser]
//
// The browser is installed only with --browser: an image without it still journals every
// start of "\Windows\Kivo.exe" (by the push listener, say) without running a browser that
// nobody ends.
//
// The root defaults to KIVO_DEVICE, the resources to the source tree's.
// Running it again on an existing image keeps what is there and rebuilds
// the resource libraries.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/regfile.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/types.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> seeds;
    bool browser = false;
    std::string resources = KIVO_SOURCE_DIR "/resources";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            plat::SetDeviceRoot(args[++i]);
        } else if (args[i] == "--resources" && i + 1 < args.size()) {
            resources = args[++i];
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            seeds.push_back(args[++i]);
        } else if (args[i] == "--browser") {
            browser = true;
        } else {
            std::fprintf(stderr, "usage: devsetup [--root DIR] [--resources DIR] [--seed FILE]... [--browser]\n");
            return 2;
        }
    }
    for (std::size_t i = 0; i < plat::kDeviceFolderCount; ++i) {
        const char16_t* folder = plat::kDeviceFolders[i];
        if (!plat::CreateDirectory(folder) && plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "devsetup: cannot create %s\n",
                         plat::Utf16ToUtf8(folder).c_str());
            return 1;
        }
    }
    std::string error;
    if (plat::ResBuildLibraries(resources, plat::DeviceRoot() + "/Windows", &error) != 0) {
        std::fprintf(stderr, "devsetup: resource libraries: %s\n", error.c_str());
        return 1;
    }
    // The browser's built-in style sheets, read from "\windows\" by name.
    static constexpr const char* kStyleSheets[] = {"common.css", "wml1.css", "wml2.css", "wml1common.css",
                                                   "wml2common.css"};
    for (const char* sheet : kStyleSheets) {
        std::ifstream in(resources + "/stylesheets/" + sheet, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::ofstream out(plat::DeviceRoot() + "/Windows/" + sheet, std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!in || !out) {
            std::fprintf(stderr, "devsetup: style sheet %s not installed\n", sheet);
            return 1;
        }
    }
    // Deliverables are links to the build outputs, so a rebuild needs no
    // new set-up.
    static constexpr struct {
        const char* device;
        const char* build;
    } kPrograms[] = {{"\\Windows\\Tavrel.exe", KIVO_TAVREL_BINARY}, {"\\Windows\\Kivo.exe", KIVO_KIVO_BINARY}};
    for (const auto& program : kPrograms) {
        if (!browser && program.build == std::string_view(KIVO_KIVO_BINARY)) continue;
        std::string host;
        if (!plat::MapDevicePath(program.device, &host)) continue;
        ::unlink(host.c_str());
        if (::symlink(program.build, host.c_str()) != 0) {
            std::fprintf(stderr, "devsetup: cannot install %s\n", host.c_str());
            return 1;
        }
    }
    // The browser's bundled start page and the deck it links to.
    if (!plat::CreateDirectory(u"\\Windows\\start") && plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "devsetup: cannot create \\Windows\\start\n");
        return 1;
    }
    for (const char* page : {"start.xhtml", "deck.wml"}) {
        std::ifstream in(resources + "/start/" + page, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::ofstream out(plat::DeviceRoot() + "/Windows/start/" + page, std::ios::binary | std::ios::trunc);
        out << text.str();
        if (!in || !out) {
            std::fprintf(stderr, "devsetup: start page %s not installed\n", page);
            return 1;
        }
    }
    // Seeded once: a path set since is kept.
    plat::HKEY velanto = nullptr;
    std::uint32_t size = 0;
    const bool seeded = plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", 0, plat::KEY_READ,
                                           &velanto) == 0 &&
                        plat::RegQueryValueEx(velanto, u"ExePath", nullptr, nullptr, nullptr, &size) == 0;
    if (velanto) plat::RegCloseKey(velanto);
    if (!seeded && plat::RegSetString(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath",
                                      u"\\Windows\\Kivo.exe") != 0) {
        std::fprintf(stderr, "devsetup: cannot seed the registry\n");
        return 1;
    }
    for (auto& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (!in || plat::RegApplyText(ss.str(), &error) != 0) {
            std::fprintf(stderr, "devsetup: %s: %s\n", seed.c_str(), in ? error.c_str() : "cannot read");
            return 1;
        }
    }
    std::printf("%s\n", plat::DeviceRoot().c_str());
    return 0;
}
