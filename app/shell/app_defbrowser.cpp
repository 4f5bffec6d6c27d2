// Default-browser registration: the platform's open commands for web addresses and web file
// types are pointed at this program, the commands they held kept in "\RegSetting.log" (one
// line per key, UTF-16LE units ending with 0x000A, no byte-order mark), and put back from it.
#include <cstdio>
#include <string>

#include "app_shell.h"
#include "plat/file.h"
#include "plat/registry.h"

namespace {

constexpr char16_t kLogPath[] = u"\\RegSetting.log";
constexpr char16_t kExeKey[] = u"SOFTWARE\\Kivo\\Velanto\\";
constexpr char16_t kDefaultExe[] = u"Windows\\Start Menu\\KIVO.exe";
constexpr std::uint32_t kExePathUnits = 130;
// A command value as read: 520 bytes, terminator included.
constexpr std::uint32_t kCommandBytes = 520;
constexpr std::uint32_t kCommandUnits = kCommandBytes / 2;
constexpr std::int32_t kRegOk = 0;

struct OpenKey {
    const char16_t* path;
    bool link;  // LINK, else FILE
};
constexpr OpenKey kKeys[7] = {
    {u"\\http\\Shell\\Open\\Command", true},       {u"\\https\\Shell\\Open\\Command", true},
    {u"\\htmlfile\\Shell\\Open\\Command", false},  {u"\\txtfile\\Shell\\Open\\Command", false},
    {u"\\wmlfile\\Shell\\Open\\Command", false},   {u"\\xhtmlfile\\Shell\\Open\\Command", false},
    {u"\\xmlfile\\Shell\\Open\\Command", false},
};

// The line functions of the runtime, over UTF-16LE units.
bool PutLine(std::FILE* file, const std::u16string& text) {
    std::string bytes;
    for (char16_t u : text + u'\n') {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return plat::FileWrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The next line without its break; false at the end of the file. A line longer than `max`
// units is read whole and kept to its first `max` units, so it never spills into the next.
bool GetLine(std::FILE* file, std::u16string* line, std::size_t max) {
    line->clear();
    bool any = false;
    for (;;) {
        const int lo = std::fgetc(file);
        if (lo == EOF) return any;
        const int hi = std::fgetc(file);
        if (hi == EOF) return any;
        any = true;
        const auto unit = static_cast<char16_t>(lo | (hi << 8));
        if (unit == u'\n') return true;
        if (line->size() < max) line->push_back(unit);
    }
}

// The "Default" string of the key, at most 520 bytes; false when the key or value is missing.
bool ReadCommand(plat::HKEY key, std::u16string* out) {
    char16_t buffer[kCommandUnits + 1] = {};
    std::uint32_t type = 0, size = kCommandBytes;
    if (plat::RegQueryValueEx(key, u"Default", nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer), &size) != kRegOk ||
        (type != plat::REG_SZ && type != plat::REG_EXPAND_SZ))
        return false;
    buffer[size / 2 < kCommandUnits ? size / 2 : kCommandUnits] = 0;
    *out = buffer;
    // A command the log cannot hold as one line of its own is left where it is.
    return out->size() < kCommandUnits && out->find(u'\n') == std::u16string::npos;
}

bool WriteCommand(plat::HKEY key, const std::u16string& command) {
    return plat::RegSetValueEx(key, u"Default", 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(command.c_str()),
                               static_cast<std::uint32_t>((command.size() + 1) * sizeof(char16_t))) == kRegOk;
}

std::u16string ProgramPath() {
    plat::HKEY key = nullptr;
    std::u16string path = kDefaultExe;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kExeKey, 0, plat::KEY_READ, &key) == kRegOk) {
        char16_t buffer[kExePathUnits + 1] = {};
        std::uint32_t type = 0, size = kExePathUnits * sizeof(char16_t);
        if (plat::RegQueryValueEx(key, u"ExePath", nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer), &size) ==
                kRegOk &&
            type == plat::REG_SZ) {
            buffer[size / 2 < kExePathUnits ? size / 2 : kExePathUnits] = 0;
            if (buffer[0]) path = buffer;
        }
        plat::RegCloseKey(key);
    }
    return path;
}

// Already the default: the command names "KIVO.exe", or starts with this program's path (file
// names match without regard to case, so "\Windows\Kivo.exe" is this program too). Registering
// over the browser's own commands would log them in place of the ones to put back.
bool IsOwnCommand(const std::u16string& command, const std::u16string& path) {
    if (command.find(u"KIVO.exe") != std::u16string::npos) return true;
    const std::u16string quoted = u"\"" + path + u"\"";
    if (command.size() < quoted.size()) return false;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        char16_t a = command[i], b = quoted[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

void DefBrowser_SetKey(const char16_t* keyPath, const char16_t* command) {
    std::FILE* log = plat::FileOpenW(kLogPath, "ab");
    if (!log) return;
    plat::HKEY key = nullptr;
    std::u16string old;
    const bool opened = plat::RegOpenKeyEx(plat::HKEY_CLASSES_ROOT, keyPath, 0, plat::KEY_ALL_ACCESS, &key) == kRegOk;
    // Every key keeps its line, an empty one when there is nothing to keep, so that a restore
    // puts each line back into its own key.
    if (opened && ReadCommand(key, &old)) {
        PutLine(log, old);
        WriteCommand(key, command);
    } else {
        PutLine(log, u"");
    }
    if (opened) plat::RegCloseKey(key);
    std::fclose(log);
}

void DefBrowser_Register() {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CLASSES_ROOT, kKeys[0].path, 0, plat::KEY_ALL_ACCESS, &key) != kRegOk) return;
    std::u16string current;
    const std::u16string path = ProgramPath();
    if (!ReadCommand(key, &current) || IsOwnCommand(current, path)) {
        plat::RegCloseKey(key);
        return;
    }
    const std::u16string link = u"\"" + path + u"\" -LINK %1";
    // Local file names hold blanks: the name is quoted as one argument.
    const std::u16string file = u"\"" + path + u"\" -FILE \"%1\"";
    std::FILE* log = plat::FileOpenW(kLogPath, "wb");
    if (!log) {
        plat::RegCloseKey(key);
        return;
    }
    const bool ok = PutLine(log, current) && WriteCommand(key, link);
    plat::RegCloseKey(key);
    std::fclose(log);
    if (!ok) return;
    for (std::size_t i = 1; i < 7; ++i) DefBrowser_SetKey(kKeys[i].path, (kKeys[i].link ? link : file).c_str());
}

void DefBrowser_RestoreKey(std::FILE* log, const char16_t* keyPath) {
    std::u16string line;
    if (!GetLine(log, &line, kCommandUnits - 1) || line.empty()) return;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_CLASSES_ROOT, keyPath, 0, plat::KEY_ALL_ACCESS, &key) != kRegOk) return;
    WriteCommand(key, line);
    plat::RegCloseKey(key);
}

void DefBrowser_Restore() {
    std::FILE* log = plat::FileOpenW(kLogPath, "rb");
    if (!log) return;
    for (const OpenKey& k : kKeys) DefBrowser_RestoreKey(log, k.path);
    std::fclose(log);
}
