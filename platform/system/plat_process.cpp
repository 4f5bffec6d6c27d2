// Process start over the device image's installed links (see plat/process.h).
//
// A start forks twice: the middle process only starts the program and ends,
// so the program is adopted by the system and the caller has no child to
// reap. A close-on-exec pipe tells the caller whether the exec took place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "plat/device.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "sync_internal.h"

namespace plat {

namespace {

// Starts programs from the device image and keeps a journal of the requests. ShellExecuteEx and
// CreateProcess both go through Start, which writes a journal line, maps the device path to a host
// file and runs it. For the open verb, ShellExecuteEx first asks Association for the registered
// command of the file's type, and starts the file itself when there is none. ReadProcessJournal
// reads the lines back, so its field order has to match the one Start writes.
constexpr const char* kJournal = "process_journal.txt";

std::string Text(const char16_t* s) { return s ? Utf16ToUtf8(s) : std::string(); }

// -1 when the program is not installed or could not be started.
std::int32_t Start(const char* call, const char16_t* program, const char16_t* parameters, const char16_t* verb,
                   std::int32_t show) {
    // Written before any check, so refused starts are journalled too. ReadProcessJournal splits at
    // tabs before it unescapes, which is why the texts pass through JournalEscape.
    AppendJournalLine(kJournal, std::string(call) + "\t" + JournalEscape(Text(program)) + "\t" +
                                    JournalEscape(Text(parameters)) + "\t" + JournalEscape(Text(verb)) + "\t" +
                                    std::to_string(show));
    std::string host;
    struct stat st {};
    // A bare program name is looked up in "\Windows\", as the phone's loader does.
    std::u16string path = program ? program : u"";
    if (!path.empty() && path.find(u'\\') == std::u16string::npos && path.find(u'/') == std::u16string::npos)
        path = u"\\Windows\\" + path;
    if (path.empty() || !MapDevicePath(NarrowDevicePath(path.c_str()), &host) ||
        ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    const std::string root = DeviceRoot();
    const std::string args = Text(parameters);
    int report[2];
    // O_CLOEXEC makes a successful exec close the program's write end, which is what lets the read
    // loop below finish; without it the caller would wait until the program itself ended.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t child = ::fork();
        if (child != 0) {
            const std::int32_t id = child > 0 ? child : -1;
            (void)!::write(report[1], &id, sizeof id);
            ::_exit(0);
        }
        ::setsid();
        ::setenv("KIVO_DEVICE", root.c_str(), 1);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        // The parameter text is passed unsplit: "-a -b" arrives as the single argument argv[1].
        // When it is empty, argv[1] becomes null and the program gets only its own path.
        char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>(args.c_str()), nullptr};
        ::execv(host.c_str(), args.empty() ? (argv[1] = nullptr, argv) : argv);
        std::int32_t failed = -1;
        (void)!::write(report[1], &failed, sizeof failed);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the middle process, trying again when a signal interrupts. Waiting before reading
    // cannot block the writers, as two four-byte words fit in the pipe.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The middle process's word (the program's id) comes first; a second
    // word comes only from an exec that failed.
    std::int32_t words[2] = {-1, 0};
    std::size_t got = 0;
    while (got < sizeof words) {
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    // Four bytes with an id such as 1234 mean success. Eight bytes mean the exec failed, four
    // bytes with -1 that the second fork failed, and none that the middle process died before
    // reporting.
    if (got != sizeof words[0] || words[0] <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    return words[0];
}

}  // namespace

namespace {

// Compares without regard to ASCII case, so "OPEN" matches. A null verb does not, and such a
// request skips the association lookup.
bool IsOpenVerb(const char16_t* verb) {
    if (!verb) return false;
    const std::u16string v = verb;
    if (v.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        const char16_t c = v[i] >= u'A' && v[i] <= u'Z' ? char16_t(v[i] + 32) : v[i];
        if (c != u"open"[i]) return false;
    }
    return true;
}

bool ReadDefault(const std::u16string& subKey, std::u16string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != 0) return false;
    char16_t value[520] = {};
    // One of the 520 units is held back, so the zero-filled last one ends the string even if the
    // stored value lacks a terminator.
    std::uint32_t size = sizeof value - sizeof(char16_t);
    std::uint32_t type = 0;
    const bool ok = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &size) == 0 &&
                    (type == REG_SZ || type == REG_EXPAND_SZ) && value[0];
    RegCloseKey(key);
    if (ok) *out = value;
    return ok;
}

// The open command of the file's type: "<.ext>\Shell\Open\Command", or that of the class the
// extension names. The program is the command's first word (quotes removed); the rest, with
// "%1" standing for the file (or the file added), its parameters.
bool Association(const std::u16string& file, std::u16string* program, std::u16string* parameters) {
    const std::size_t cut = file.find_last_of(u"\\/");
    const std::size_t dot = file.rfind(u'.');
    // A dot before the last slash belongs to a folder: "\My.docs\readme" has no extension.
    if (dot == std::u16string::npos || (cut != std::u16string::npos && dot < cut)) return false;
    const std::u16string extension = file.substr(dot);
    std::u16string command, className;
    // If the default value of ".txt" is "txtfile", the second try reads
    // "txtfile\Shell\Open\Command". ReadDefault fails on empty values, so command[0] below exists.
    if (!ReadDefault(extension + u"\\Shell\\Open\\Command", &command) &&
        !(ReadDefault(extension, &className) && ReadDefault(className + u"\\Shell\\Open\\Command", &command)))
        return false;
    std::size_t at = 0;
    if (command[0] == u'"') {
        const std::size_t end = command.find(u'"', 1);
        *program = command.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
        at = end == std::u16string::npos ? command.size() : end + 1;
    } else {
        const std::size_t end = command.find(u' ');
        *program = command.substr(0, end);
        at = end == std::u16string::npos ? command.size() : end;
    }
    std::u16string rest = command.substr(at);
    while (!rest.empty() && rest[0] == u' ') rest.erase(0, 1);
    // For the file "\a.txt", the rest "-v %1" and a plain "-v" both give "-v \a.txt". Only the
    // first mark is replaced, and quotes around it are kept.
    const std::size_t mark = rest.find(u"%1");
    if (mark != std::u16string::npos)
        rest.replace(mark, 2, file);
    else
        rest = rest.empty() ? file : rest + u" " + file;
    *parameters = rest;
    return !program->empty();
}

}  // namespace

// Once an association is found, a failed start is not retried with the file itself, and
// info->parameters goes unused. processId is -1 after a failed start.
bool ShellExecuteEx(ShellExecuteInfo* info) {
    if (!info || info->size != sizeof(ShellExecuteInfo)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::u16string program, parameters;
    if (IsOpenVerb(info->verb) && info->file && Association(info->file, &program, &parameters)) {
        const std::int32_t id = Start("ShellExecuteEx", program.c_str(), parameters.c_str(), info->verb, info->show);
        info->processId = id;
        return id >= 0;
    }
    const std::int32_t id = Start("ShellExecuteEx", info->file, info->parameters, info->verb, info->show);
    info->processId = id;
    return id >= 0;
}

bool CreateProcess(const char16_t* application, const char16_t* commandLine, ProcessInformation* out) {
    const std::int32_t id = Start("CreateProcess", application, commandLine, nullptr, SW_SHOWNORMAL);
    if (out) out->processId = id;
    return id >= 0;
}

std::string ProcessJournalPath() { return JournalPath(kJournal); }

std::vector<ProcessStart> ReadProcessJournal() {
    std::vector<ProcessStart> out;
    std::ifstream in(ProcessJournalPath());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t at = 0;
        // Empty fields are kept, so a start without parameters or verb still gives five fields.
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            f.push_back(JournalUnescape(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f.size() != 5) continue;
        out.push_back({f[0], f[1], f[2], f[3], std::atoi(f[4].c_str())});
    }
    return out;
}

}  // namespace plat
