// The debug log.
//
// A call is formatted outside the lock by the log's own printf subset, one
// conversion at a time: d u x ld lu c s p e f and %% insert their piece;
// widths are read over and ignored; a flag or precision character ("-", "+",
// ".", "#", "*", " ") after "%" inserts nothing and the rest is copied as
// text; "l" before another letter, and any other letter, insert nothing. For
// those that insert nothing the argument the full conversion would take is
// still consumed, so the conversions after them read the right arguments.
// Then, holding the log lock, the file is opened for appending, the line is
// written and the file is closed, so it is complete on disk after every call.
//
// URLs in messages lose their user:password part before they are written.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/registry.h"
#include "plat/thread.h"
#include "zdd_log.h"

namespace {

constexpr const char* kLogPath = "\\zdd_log.txt";
constexpr const char* kStartLine = "Start of ZDD Log File\n";
constexpr const char* kEndLine = "End of ZDD Log File\n";
constexpr const char16_t* kSwitchKey = u"\\Software\\Kivo\\Velanto";
constexpr const char16_t* kSwitchValue = u"BrwLogs";
// The formatting buffer starts at and grows by this much.
constexpr std::size_t kChunk = 2048;
// "%s" inserts at most this many bytes of its string.
constexpr std::size_t kMaxStringPiece = 2047;

std::atomic<bool> gOn{false};
std::atomic<std::int32_t> gThreshold{0};
// Made when logging is first turned on and kept: a call that saw the switch
// on may still be on its way into the lock when the log is closed.
std::atomic<plat::CriticalSection*> gLock{nullptr};

// The text being built, grown in steps of kChunk as the log always did.
struct Text {
    std::string s;
    Text() { s.reserve(kChunk); }
    void fit(std::size_t extra) {
        if (s.size() + extra + 1 >= s.capacity()) s.reserve(s.capacity() + std::max(kChunk, extra + 1));
    }
    void add(char c) {
        fit(1);
        s += c;
    }
    void add(const char* p, std::size_t n) {
        fit(n);
        s.append(p, n);
    }
};

// Consumes the argument(s) of the printf conversion starting at p (flags,
// width, precision, length, letter) without inserting anything.
void Consume(const char* p, va_list* ap) {
    while (*p && std::strchr("-+ #0", *p)) ++p;
    if (*p == '*') {
        (void)va_arg(*ap, int);
        ++p;
    }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            (void)va_arg(*ap, int);
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
    }
    int longs = 0;
    bool longDouble = false, size = false;
    for (;; ++p) {
        if (*p == 'l') ++longs;
        else if (*p == 'L') longDouble = true;
        else if (*p == 'z' || *p == 'j' || *p == 't') size = true;
        else if (*p != 'h') break;
    }
    switch (*p) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            if (longs >= 2 || size) (void)va_arg(*ap, long long);
            else if (longs == 1) (void)va_arg(*ap, long);
            else (void)va_arg(*ap, int);
            break;
        case 'c':
            (void)va_arg(*ap, int);
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            if (longDouble) (void)va_arg(*ap, long double);
            else (void)va_arg(*ap, double);
            break;
        case 's': case 'p': case 'n':
            (void)va_arg(*ap, void*);
            break;
        default:
            break;
    }
}

void Piece(Text& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Piece(Text& t, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) t.add(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string Format(const char* fmt, va_list* ap) {
    Text t;
    if (!fmt) return t.s;
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            t.add(*p++);
            continue;
        }
        const char* conv = ++p;  // where the conversion starts, for Consume
        while (*p >= '0' && *p <= '9') ++p;
        if (!*p) break;
        char c = *p++;
        switch (c) {
            case 'd': Piece(t, "%d", va_arg(*ap, int)); break;
            case 'u': Piece(t, "%u", va_arg(*ap, unsigned)); break;
            case 'x': Piece(t, "%x", va_arg(*ap, unsigned)); break;
            case 'c': t.add(static_cast<char>(va_arg(*ap, int))); break;
            case 's': {
                const char* s = va_arg(*ap, const char*);
                if (!s) s = "(null)";
                t.add(s, strnlen(s, kMaxStringPiece));
                break;
            }
            case 'p': Piece(t, "%p", va_arg(*ap, void*)); break;
            case 'e':
            case 'f': Piece(t, "%f", va_arg(*ap, double)); break;
            case '%': t.add('%'); break;
            case 'l':
                if (*p == 'd') {
                    Piece(t, "%ld", va_arg(*ap, long));
                    ++p;
                } else if (*p == 'u') {
                    Piece(t, "%lu", va_arg(*ap, unsigned long));
                    ++p;
                } else {
                    // The letter after the "l" is read as text next.
                    Consume(conv, ap);
                }
                break;
            case '-': case '+': case '.': case '#': case '*': case ' ':
                Consume(conv, ap);
                break;
            default:
                Consume(conv, ap);
                break;
        }
    }
    return t.s;
}

// Replaces "user:password@" after a scheme's "://" by "***@".
std::string MaskCredentials(std::string s) {
    for (std::size_t at = s.find("://"); at != std::string::npos; at = s.find("://", at + 3)) {
        std::size_t start = at + 3;
        std::size_t end = start;
        while (end < s.size() && !std::strchr("/?#\t\r\n \"'<>", s[end])) ++end;
        std::size_t userEnd = s.rfind('@', end == 0 ? 0 : end - 1);
        if (userEnd == std::string::npos || userEnd < start || userEnd >= end) continue;
        s.replace(start, userEnd - start, "***");
    }
    return s;
}

void Append(const std::string& text, bool create) {
    if (std::FILE* f = plat::FileOpen(kLogPath, create ? "wb" : "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void WriteLine(std::int32_t level, std::uint32_t moduleId, const char* sourceFile, const std::string& message) {
    std::string line;
    try {
        line = sourceFile ? sourceFile : "";
        line += "\t ";
        line += MaskCredentials(message);
        line += "\t ";
        line += std::to_string(level);
        line += "\t ";
        line += std::to_string(static_cast<std::int32_t>(moduleId));
        line += "\n";
    } catch (const std::bad_alloc&) {
        return;
    }
    plat::CriticalSection* lock = gLock.load();
    plat::EnterCriticalSection(lock);
    Append(line, false);
    plat::LeaveCriticalSection(lock);
}

}  // namespace

std::int32_t zdd_LogInit(void*) {
    plat::HKEY key = nullptr;
    std::int32_t status = plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kSwitchKey, 0, plat::KEY_READ, &key);
    if (status != 0) return status;
    std::uint8_t data[4] = {};
    std::uint32_t type = 0, size = sizeof data;
    std::int32_t q = plat::RegQueryValueEx(key, kSwitchValue, nullptr, &type, data, &size);
    status = plat::RegCloseKey(key);
    if (q != 0 || type != plat::REG_DWORD || size != sizeof data) return status;
    std::uint32_t value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    if (value == 0 || gOn.load()) return status;
    if (!gLock.load()) {
        plat::CriticalSection* cs = plat::InitializeCriticalSection();
        if (!cs) return status;
        gLock = cs;
    }
    gThreshold = static_cast<std::int32_t>(value);
    plat::EnterCriticalSection(gLock.load());
    Append(kStartLine, true);
    plat::LeaveCriticalSection(gLock.load());
    gOn = true;
    return status;
}

void zdd_Log(std::int32_t level, std::uint32_t moduleId, const char* sourceFile, std::int32_t,
             const char* format, ...) {
    if (!zdd_LogEnabled(level)) return;
    std::string message;
    va_list ap;
    va_start(ap, format);
    try {
        message = Format(format, &ap);
    } catch (const std::bad_alloc&) {
        va_end(ap);
        return;
    }
    va_end(ap);
    WriteLine(level, moduleId, sourceFile, message);
}

void zdd_LogWide(std::int32_t level, std::uint32_t moduleId, const char* sourceFile, std::int32_t,
                 const char* message, const char16_t* wide) {
    if (!zdd_LogEnabled(level)) return;
    try {
        std::string text = message ? message : "";
        if (wide) {
            text += ' ';
            text += plat::NarrowDevicePath(wide);
        }
        WriteLine(level, moduleId, sourceFile, text);
    } catch (const std::bad_alloc&) {
    }
}

std::int32_t zdd_LogDeinit(void*) {
    if (!gOn.exchange(false)) return ZDD_OK;
    plat::EnterCriticalSection(gLock.load());
    Append(kEndLine, false);
    plat::LeaveCriticalSection(gLock.load());
    return ZDD_OK;
}

bool zdd_LogEnabled(std::int32_t level) { return gOn.load() && level <= gThreshold.load(); }
