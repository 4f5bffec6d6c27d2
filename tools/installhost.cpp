// The installer host: installs a package into the device image as the
// platform's installer does, around the package's setup library.
//
//   installhost --setup LIB --package DIR [--install-dir PATH] [--push PUSHLIB [--quiet]]
//   installhost --setup LIB --uninstall
//
// DIR mirrors the device image: its files are copied to the same device
// paths (folders made as needed, existing names matched without case). A
// package holding anything but plain files and folders (a symbolic link, a
// device node, a pipe) is refused before any step runs, and nothing of it is
// installed. LIB is the setup library's Linux build; it takes
// the platform from this host. Installing runs the steps of kInstallSteps
// in order: Install_Init, the copy, Install_Exit (owner window, install
// folder, the failure counts all zero), then, with --push, the push
// library's package setup MMSSetup (quiet with --quiet, so it shows no
// closing message). --uninstall runs Uninstall_Init and
// Uninstall_Exit instead. A missing entry point fails the run; each call's
// result is printed as "NAME=VALUE".
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/types.h"

namespace {

namespace fs = std::filesystem;

using InstallInit = std::int32_t (*)(plat::HWND, std::int32_t, std::int32_t, const char16_t*);
using InstallExit = std::int32_t (*)(plat::HWND, const char16_t*, std::uint16_t, std::uint16_t, std::uint16_t,
                                     std::uint16_t, std::uint16_t);
using UninstallInit = std::int32_t (*)(plat::HWND, const char16_t*);
using UninstallExit = std::int32_t (*)(plat::HWND);
using PushSetup = std::int32_t (*)(std::int32_t, std::uint32_t);

struct Host {
    void* library = nullptr;
    void* pushLibrary = nullptr;  // with --push
    bool quiet = false;
    std::string package;
    std::u16string installDir = u"\\Program Files\\Kivo";
    plat::HWND owner = nullptr;  // the installer's window: the screen's context
};

template <typename Fn>
Fn Entry(Host& host, const char* name, void* library = nullptr) {
    auto fn = reinterpret_cast<Fn>(::dlsym(library ? library : host.library, name));
    if (!fn) std::fprintf(stderr, "installhost: %s missing\n", name);
    return fn;
}

bool Report(const char* name, std::int32_t result) {
    std::printf("%s=%d\n", name, result);
    return true;
}

// Makes every folder of the device path's parent, one component at a time.
void MakeParents(const std::string& devicePath) {
    for (std::size_t at = devicePath.find('\\', 1); at != std::string::npos; at = devicePath.find('\\', at + 1))
        plat::CreateDirectory(plat::Utf8ToUtf16(devicePath.substr(0, at)).c_str());
}

// True when the package holds only plain files and folders: a link could
// lead the installed image, or what reads it, out of the device.
bool PackageIsPlain(const Host& host) {
    std::error_code ec;
    const fs::file_status top = fs::symlink_status(host.package, ec);
    if (ec || !fs::is_directory(top)) {
        std::fprintf(stderr, "installhost: %s is not a folder\n", host.package.c_str());
        return false;
    }
    for (auto it = fs::recursive_directory_iterator(host.package, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(st) || fs::is_directory(st)) continue;
        std::fprintf(stderr, "installhost: refused %s: not a plain file or folder\n",
                     it->path().lexically_relative(host.package).c_str());
        return false;
    }
    if (ec) std::fprintf(stderr, "installhost: cannot read the package: %s\n", ec.message().c_str());
    return !ec;
}

bool CopyPackage(Host& host) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(host.package, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_directory(st)) continue;
        if (!fs::is_regular_file(st)) {  // changed since the check
            std::fprintf(stderr, "installhost: refused %s\n", it->path().c_str());
            return false;
        }
        std::string device = "\\" + it->path().lexically_relative(host.package).string();
        for (char& c : device)
            if (c == '/') c = '\\';
        MakeParents(device);
        std::string target;
        if (!plat::MapDevicePath(plat::Utf8ToLatin1(device), &target)) {
            std::fprintf(stderr, "installhost: refused path %s\n", device.c_str());
            return false;
        }
        fs::remove(target, ec);
        fs::copy_file(it->path(), target, ec);
        if (ec) {
            std::fprintf(stderr, "installhost: cannot copy %s: %s\n", device.c_str(), ec.message().c_str());
            return false;
        }
    }
    return !ec;
}

bool CallInstallInit(Host& host) {
    auto fn = Entry<InstallInit>(host, "Install_Init");
    return fn && Report("Install_Init", fn(host.owner, 1, 0, host.installDir.c_str()));
}
bool CallInstallExit(Host& host) {
    auto fn = Entry<InstallExit>(host, "Install_Exit");
    return fn && Report("Install_Exit", fn(host.owner, host.installDir.c_str(), 0, 0, 0, 0, 0));
}
bool CallUninstallInit(Host& host) {
    auto fn = Entry<UninstallInit>(host, "Uninstall_Init");
    return fn && Report("Uninstall_Init", fn(host.owner, host.installDir.c_str()));
}
bool CallUninstallExit(Host& host) {
    auto fn = Entry<UninstallExit>(host, "Uninstall_Exit");
    return fn && Report("Uninstall_Exit", fn(host.owner));
}

// The push library's setup runs last, when the host was given the library.
bool CallMMSSetup(Host& host) {
    if (!host.pushLibrary) return true;
    auto fn = Entry<PushSetup>(host, "MMSSetup", host.pushLibrary);
    return fn && Report("MMSSetup", fn(host.quiet ? 1 : 0, 0));
}

using Step = bool (*)(Host&);
// Further setup calls of the package go at the end of the install list.
constexpr Step kInstallSteps[] = {CallInstallInit, CopyPackage, CallInstallExit, CallMMSSetup};
constexpr Step kUninstallSteps[] = {CallUninstallInit, CallUninstallExit};

}  // namespace

int main(int argc, char** argv) {
    Host host;
    std::string setup;
    std::string push;
    bool uninstall = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--setup" && i + 1 < argc) setup = argv[++i];
        else if (arg == "--package" && i + 1 < argc) host.package = argv[++i];
        else if (arg == "--install-dir" && i + 1 < argc) host.installDir = plat::Utf8ToUtf16(argv[++i]);
        else if (arg == "--push" && i + 1 < argc) push = argv[++i];
        else if (arg == "--quiet") host.quiet = true;
        else if (arg == "--uninstall") uninstall = true;
        else {
            std::fprintf(stderr,
                         "usage: installhost --setup LIB --package DIR [--install-dir PATH] [--push PUSHLIB "
                         "[--quiet]] [--uninstall]\n");
            return 2;
        }
    }
    if (setup.empty() || (!uninstall && host.package.empty())) {
        std::fprintf(stderr, "installhost: --setup and --package are needed\n");
        return 2;
    }
    host.library = ::dlopen(setup.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!host.library) {
        std::fprintf(stderr, "installhost: %s\n", ::dlerror());
        return 1;
    }
    if (!uninstall && !push.empty()) {
        host.pushLibrary = ::dlopen(push.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!host.pushLibrary) {
            std::fprintf(stderr, "installhost: %s\n", ::dlerror());
            ::dlclose(host.library);
            return 1;
        }
    }
    bool ok = uninstall || PackageIsPlain(host);
    if (ok && uninstall) {
        for (Step step : kUninstallSteps) ok = ok && step(host);
    } else if (ok) {
        for (Step step : kInstallSteps) ok = ok && step(host);
    }
    std::fflush(stdout);
    if (host.pushLibrary) ::dlclose(host.pushLibrary);
    ::dlclose(host.library);
    return ok ? 0 : 1;
}
