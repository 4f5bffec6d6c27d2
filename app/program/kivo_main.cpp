// The browser program: the platform runtime's start, which hands the one command-line argument
// (as the phone passes a program its parameters) to the shell's entry.
#include <signal.h>

#include <string>

#include "app_shell.h"
#include "plat/device.h"
#include "plat/window.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with an error that the writers report and clean up
    // after; the signal's default would end the program there, the cut file left behind.
    signal(SIGXFSZ, SIG_IGN);
    const std::u16string commandLine = argc > 1 ? plat::Utf8ToUtf16(argv[1]) : std::u16string();
    // The program's own module handle: the shell only passes it on and compares it.
    static int programModule;
    return WinMain(reinterpret_cast<AppModule>(&programModule), nullptr, commandLine.c_str(), plat::SW_SHOW);
}
