// The program's entry: the command line reaches WinMain as its one argument.
#include <string>

#include "kelbrin.h"
#include "plat/device.h"

int main(int argc, char** argv) {
    std::u16string commandLine = argc > 1 ? plat::Utf8ToUtf16(argv[1]) : std::u16string();
    return WinMain(nullptr, nullptr, commandLine.data(), 0);
}
