// The program's entry: the command line reaches WinMain as its one argument.
#include <signal.h>

#include <string>

#include "kelbrin.h"
#include "plat/device.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with an error that the writers report and clean up
    // after; the signal's default would end the program there, the cut file left behind.
    signal(SIGXFSZ, SIG_IGN);
    std::u16string commandLine = argc > 1 ? plat::Utf8ToUtf16(argv[1]) : std::u16string();
    return WinMain(nullptr, nullptr, commandLine.data(), 0);
}
