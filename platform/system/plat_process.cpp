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
#include "sync_internal.h"

namespace plat {

namespace {

constexpr const char* kJournal = "process_journal.txt";

std::string Text(const char16_t* s) { return s ? Utf16ToUtf8(s) : std::string(); }

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// -1 when the program is not installed or could not be started.
std::int32_t Start(const char* call, const char16_t* program, const char16_t* parameters, const char16_t* verb,
                   std::int32_t show) {
    AppendJournalLine(kJournal, std::string(call) + "\t" + Escape(Text(program)) + "\t" + Escape(Text(parameters)) +
                                    "\t" + Escape(Text(verb)) + "\t" + std::to_string(show));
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
        char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>(args.c_str()), nullptr};
        ::execv(host.c_str(), args.empty() ? (argv[1] = nullptr, argv) : argv);
        std::int32_t failed = -1;
        (void)!::write(report[1], &failed, sizeof failed);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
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
    if (got != sizeof words[0] || words[0] <= 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    return words[0];
}

}  // namespace

bool ShellExecuteEx(ShellExecuteInfo* info) {
    if (!info || info->size != sizeof(ShellExecuteInfo)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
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
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            f.push_back(Unescape(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (f.size() != 5) continue;
        out.push_back({f[0], f[1], f[2], f[3], std::atoi(f[4].c_str())});
    }
    return out;
}

}  // namespace plat
