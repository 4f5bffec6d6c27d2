// The local heap, the captured debugger output and the sound journal: the
// services a windowless program uses that the stand-in only records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/debugout.h"
#include "plat/device.h"
#include "plat/localmem.h"
#include "plat/sound.h"
#include "plat/types.h"
#include "sync_internal.h"

namespace plat {

namespace {

// The host writes a whole O_APPEND buffer at once for regular files, so
// one call is one line, whoever else writes the journal.
void AppendRaw(const std::string& fileName, const std::string& bytes) {
    const std::string path = JournalPath(fileName);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A journal that cannot be opened is passed over silently; callers get no status.
    if (fd < 0) return;
    std::size_t done = 0;
    // A write may take only part of the buffer, so the loop goes on from what was done; an error
    // or a zero count ends it.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

std::string JournalPath(const std::string& fileName) {
    // Asking for a path also creates the store folder, so the first append finds it there. An
    // already existing folder just makes mkdir fail, which is ignored.
    std::string dir = DeviceStoreDir();
    ::mkdir(dir.c_str(), 0700);
    return dir + "/" + fileName;
}

void AppendJournalLine(const std::string& fileName, const std::string& line) { AppendRaw(fileName, line + "\n"); }

std::string JournalEscape(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
            // The backslash is escaped too, so that a real tab and a typed backslash followed by
            // 't' stay distinct when read back.
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string JournalUnescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        // Any other character after a backslash stands for itself, which is also how a doubled
        // backslash becomes one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

HLOCAL LocalAlloc(std::uint32_t flags, std::size_t bytes) {
    // A request for 0 bytes takes 1, since malloc(0) may answer null and null here means failure.
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    // Freeing null does nothing, so a null block counts as success.
    std::free(block);
    return nullptr;
}

std::string DebugOutputPath() { return JournalPath("debug_output.txt"); }

void OutputDebugString(const char16_t* text) {
    if (!text) return;
    // Written raw, without escaping or an added line end, unlike the journal lines.
    AppendRaw("debug_output.txt", Utf16ToUtf8(text));
}

std::string SoundJournalPath() { return JournalPath("sound_journal.txt"); }

bool PlaySound(const char16_t* name, void*, std::uint32_t flags) {
    if (!name) return false;
    char hex[16];
    // Hex without a prefix: SND_FILENAME | SND_ASYNC is written as 20001.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(flags));
    AppendJournalLine("sound_journal.txt", Utf16ToUtf8(name) + "\t" + hex);
    return true;
}

bool MessageBeep(std::uint32_t kind) {
    char hex[16];
    // The plain beep, 0xFFFFFFFF, is written as ffffffff.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(kind));
    AppendJournalLine("sound_journal.txt", std::string(kMessageBeepJournalName) + "\t" + hex);
    return true;
}

}  // namespace plat
