// The setup library's work at the end of installation.
//
// A layout file is patched by writing the new text whole to "<file>.tmp"
// beside it and putting that in its place with one replace call, so a power
// cut at any point leaves the old file or the new one; the read-only
// attribute the file had is set again on the new file.
#include "mevrin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/gdi.h"
#include "plat/process.h"

namespace {

constexpr const char16_t* kHomeFolder = u"\\Application Data\\Home\\";
constexpr const char16_t* kHomePattern = u"\\Application Data\\Home\\*.home.xml";
constexpr const char16_t* kDataFolder = u"\\Application Data\\Kivo";
constexpr const char16_t* kBookmarkFile = u"\\Application Data\\Kivo\\bookmark.dat";
constexpr const char16_t* kPackagedBookmarkFile = u"windows\\start menu\\kivo\\bookmark.dat";
constexpr const char16_t* kRunner = u"\\windows\\Kelbrin.exe";
constexpr const char16_t* kGlyphKey = u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\PUSH";
constexpr const char16_t* kGlyphValue = u"GlyphInfo";
constexpr const char* kHomeEnd = "</home>";
// Above this the display counts as high density.
constexpr int kLowDensityDpi = 96;
// The push library's message bitmaps.
constexpr std::uint32_t kBitmapSmall = 100;  // 48 x 16
constexpr std::uint32_t kBitmapLarge = 101;  // 66 x 22
constexpr std::uint32_t kGlyphSize = 32;

// Three entries, each "<plugin ...> \n\r</plugin> \n\r": 261 bytes.
constexpr char kInsertion[] =
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut1\"> \n\r</plugin> \n\r"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut2\"> \n\r</plugin> \n\r"
    "<plugin clsid=\"{6383CDB5-4F11-46e5-A21D-9BFE9C1BBAB0}\" name=\"Shortcut3\"> \n\r</plugin> \n\r";
static_assert(sizeof kInsertion - 1 == 261);

bool ReadWhole(const char16_t* path, std::string* text) {
    std::FILE* in = plat::FileOpenW(path, "rb");
    if (!in) return false;
    long length = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) length = std::ftell(in);
    bool ok = length >= 0 && length <= kMevrinMaxLayoutBytes && std::fseek(in, 0, SEEK_SET) == 0;
    if (ok) {
        text->resize(static_cast<std::size_t>(length));
        ok = std::fread(text->data(), 1, text->size(), in) == text->size();
    }
    std::fclose(in);
    return ok;
}

// Writes, flushes and syncs the whole text; false at the first failure.
bool WriteWhole(const char16_t* path, const std::string& text) {
    std::FILE* out = plat::FileOpenW(path, "wb");
    if (!out) return false;
    bool ok = plat::FileWrite(text.data(), 1, text.size(), out) == text.size();
    ok = plat::FileFlush(out, true) && ok;
    return std::fclose(out) == 0 && ok;
}

void WriteGlyphInfo(plat::HWND owner) {
    plat::HDC dc = plat::GetDC(owner);
    const int dpi = dc ? plat::GetDeviceCaps(dc, plat::LOGPIXELSX) : kLowDensityDpi;
    if (dc) plat::ReleaseDC(owner, dc);
    const std::uint32_t bitmap = dpi > kLowDensityDpi ? kBitmapLarge : kBitmapSmall;
    const std::uint32_t words[8] = {kGlyphSize, bitmap, bitmap, 0, 0, 0, 0, 0};
    std::uint8_t data[kGlyphSize] = {};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t b = 0; b < 4; ++b) data[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    SetRegistryValue(plat::HKEY_CURRENT_USER, kGlyphValue, kGlyphKey, plat::REG_BINARY, data, kGlyphSize);
}

// The user's bookmarks give way to the packaged ones only when there are some.
void MoveBookmarks() {
    plat::CreateDirectory(kDataFolder);
    if (plat::GetFileAttributes(kPackagedBookmarkFile) == plat::INVALID_FILE_ATTRIBUTES) return;
    plat::DeleteFile(kBookmarkFile);
    plat::MoveFile(kPackagedBookmarkFile, kBookmarkFile);
}

}  // namespace

std::int32_t SetRegistryValue(plat::HKEY root, const char16_t* valueName, const char16_t* key, std::uint32_t type,
                              const std::uint8_t* data, std::uint32_t size) {
    if (!key) return plat::RegSetValueEx(root, valueName, 0, type, data, size);
    plat::HKEY opened = nullptr;
    std::int32_t rc = plat::RegCreateKeyEx(root, key, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    if (rc != 0) return rc;
    rc = plat::RegSetValueEx(opened, valueName, 0, type, data, size);
    plat::RegCloseKey(opened);
    return rc;
}

void Mevrin_PatchHomeScreen(const char16_t* path) {
    std::string text;
    if (!ReadWhole(path, &text)) return;
    // The text ends at its first zero, as a zero-terminated buffer does.
    text.resize(std::strlen(text.c_str()));
    if (text.find(kMevrinPluginClsid) != std::string::npos) return;
    const std::size_t end = text.find(kHomeEnd);
    if (end == std::string::npos) return;
    std::string patched = text.substr(0, end) + kInsertion + text.substr(end);
    const std::u16string temporary = std::u16string(path) + u".tmp";
    const std::uint32_t attributes = plat::GetFileAttributes(path);
    const bool readOnly = attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_READONLY);
    plat::DeleteFile(temporary.c_str());
    if (!WriteWhole(temporary.c_str(), patched)) {
        plat::DeleteFile(temporary.c_str());
        return;
    }
    if (readOnly) plat::SetFileAttributes(path, plat::FILE_ATTRIBUTE_NORMAL);
    const bool replaced = plat::ReplaceFile(temporary.c_str(), path);
    if (!replaced) plat::DeleteFile(temporary.c_str());
    if (readOnly) plat::SetFileAttributes(path, attributes & plat::kStoredAttributes);
}

extern "C" {

std::int32_t Install_Init(plat::HWND, std::int32_t, std::int32_t, const char16_t*) { return 0; }
std::int32_t Uninstall_Init(plat::HWND, const char16_t*) { return 0; }
std::int32_t Uninstall_Exit(plat::HWND) { return 0; }

std::int32_t Install_Exit(plat::HWND owner, const char16_t*, std::uint16_t, std::uint16_t, std::uint16_t,
                          std::uint16_t, std::uint16_t) {
    plat::FindData found;
    plat::HFIND find = plat::FindFirstFile(kHomePattern, &found);
    if (!find) return 0;
    do {
        const std::u16string path = std::u16string(kHomeFolder) + found.fileName;
        Mevrin_PatchHomeScreen(path.c_str());
    } while (plat::FindNextFile(find, &found));
    plat::FindClose(find);
    MoveBookmarks();
    WriteGlyphInfo(owner);
    plat::ShellExecuteInfo run;
    run.mask = 0;
    run.window = owner;
    run.verb = u"Open";
    run.file = kRunner;
    run.parameters = nullptr;
    run.show = plat::SW_HIDE;
    plat::ShellExecuteEx(&run);
    return 0;
}

}  // extern "C"
