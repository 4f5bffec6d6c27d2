// Starting programs: the shell's execute call and process creation.
//
// A device program path ("\Windows\Tavrel.exe") maps into the device image,
// where device set-up installed each deliverable as a link to its build
// output. The parameters reach the program as its one command-line argument
// (argv[1]), with the device root passed on in KIVO_DEVICE. Every start is
// journalled first (ProcessJournalPath), installed or not: one line of
// tab-separated fields, call, program, parameters, verb, show mode, with
// "\", tab and line ends escaped as "\\", "\t", "\n", "\r". A program that
// is not installed is only journalled and the call fails with
// ERROR_FILE_NOT_FOUND. A started program runs detached: the caller never
// waits for it, and nothing is left behind when it ends.
//
// The shell's execute call with the verb "Open" starts the program associated with the file's
// extension in HKEY_CLASSES_ROOT: "<.ext>\Shell\Open\Command", or the same under the class
// named by "<.ext>"'s default value. The command's first word (quoted or not) is the program;
// the rest, with "%1" replaced by the file (or the file appended), its parameters. Without an
// association, and for any other verb, the file itself is started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"
#include "plat/window.h"  // the show modes

namespace plat {

constexpr std::uint32_t SEE_MASK_NOCLOSEPROCESS = 0x40;

struct ShellExecuteInfo {
    std::uint32_t size = sizeof(ShellExecuteInfo);
    std::uint32_t mask = 0;
    HWND window = nullptr;
    const char16_t* verb = nullptr;
    const char16_t* file = nullptr;
    const char16_t* parameters = nullptr;
    const char16_t* directory = nullptr;
    std::int32_t show = SW_SHOWNORMAL;
    std::int32_t processId = 0;  // out: the started program's id
};

bool ShellExecuteEx(ShellExecuteInfo* info);

struct ProcessInformation {
    std::int32_t processId = 0;
};

// The application name is the program; the command line its parameters.
bool CreateProcess(const char16_t* application, const char16_t* commandLine, ProcessInformation* out);

// One journal line, read back.
struct ProcessStart {
    std::string call;  // "ShellExecuteEx" or "CreateProcess"
    std::string program;
    std::string parameters;
    std::string verb;
    std::int32_t show = 0;
};
std::string ProcessJournalPath();
// Every start journalled in this device image, oldest first.
std::vector<ProcessStart> ReadProcessJournal();

}  // namespace plat
