// The runtime's start code: the command line is the router's parameter
// alone, handed on as UTF-16.
#include <string>

#include "plat/device.h"
#include "plat/process.h"
#include "tavrel.h"

int main(int argc, char** argv) {
    const std::u16string line = argc > 1 ? plat::Utf8ToUtf16(argv[1]) : std::u16string();
    return WinMain(nullptr, nullptr, argc > 1 ? line.c_str() : nullptr, plat::SW_SHOW);
}
