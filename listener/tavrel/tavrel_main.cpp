// The runtime's start code: the command line is the router's parameter
// alone, handed on as UTF-16.
#include <signal.h>

#include <string>

#include "plat/device.h"
#include "plat/process.h"
#include "tavrel.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with an error that the writers report and clean up
    // after; the signal's default would end the program there, the cut file left behind.
    signal(SIGXFSZ, SIG_IGN);
    const std::u16string line = argc > 1 ? plat::Utf8ToUtf16(argv[1]) : std::u16string();
    return WinMain(nullptr, nullptr, argc > 1 ? line.c_str() : nullptr, plat::SW_SHOW);
}
