// Creates a device image: the folder tree every program expects, the
// resource libraries built from the source tree's resources/ folder into
// "\Windows\", the built-in style sheets beside them, and, optionally,
// registry settings from seed files.
//
//   devsetup [--root DIR] [--resources DIR] [--seed FILE]...
//
// The root defaults to KIVO_DEVICE, the resources to the source tree's.
// Running it again on an existing image keeps what is there and rebuilds
// the resource libraries.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/regfile.h"
#include "plat/resource.h"
#include "plat/types.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> seeds;
    std::string resources = KIVO_SOURCE_DIR "/resources";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            plat::SetDeviceRoot(args[++i]);
        } else if (args[i] == "--resources" && i + 1 < args.size()) {
            resources = args[++i];
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            seeds.push_back(args[++i]);
        } else {
            std::fprintf(stderr, "usage: devsetup [--root DIR] [--resources DIR] [--seed FILE]...\n");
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
