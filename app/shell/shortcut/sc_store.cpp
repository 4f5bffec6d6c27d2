// The three shortcut slots in the registry, and the page's icon: its address, the file it is
// fetched into and the fetch itself.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_download.h"
#include "app_shortcut.h"
#include "be_instance.h"
#include "plat/registry.h"
#include "zdd_file.h"

const char* const IconImageTypes[] = {"image/png",  "image/gif",  "image/x-icon", "image/vnd.microsoft.icon",
                                      "image/jpeg", "image/tiff", "image/bmp",    "image/vnd.wap.wbmp"};
const std::size_t kIconImageTypeCount = sizeof IconImageTypes / sizeof IconImageTypes[0];

namespace {

// State of the single icon fetch, shared by the functions below. The order is ShortcutIcon_SetUrl,
// Shortcut_WriteSlot (which derives fileName and slot from the address), ShortcutIcon_StartFetch,
// ShortcutIcon_SetWrittenName and last ShortcutIcon_EndFetch.
struct ShortcutIcon {
    char16_t url[kShortcutUnits];
    char16_t fileName[kShortcutUnits];
    std::int32_t fetching;
    std::int32_t slot;  // the slot whose icon is fetched, 0 none
};
ShortcutIcon gIcon{};

// Copies at most units - 1 units and always terminates, so longer text is cut. Null text gives an
// empty string; units must be at least 1.
void CopyInto(char16_t* out, std::size_t units, const char16_t* text) {
    std::size_t i = 0;
    for (; text && text[i] && i + 1 < units; ++i) out[i] = text[i];
    out[i] = 0;
}

// The slot becomes a single digit, so slot 2 gives a key ending in \Shortcut2. Callers check the
// range first.
std::u16string SlotKey(std::int32_t slot) {
    std::u16string key = kShortcutKey;
    key += u"\\Shortcut";
    key += static_cast<char16_t>(u'0' + slot);
    return key;
}

bool SetString(plat::HKEY key, const char16_t* name, const char16_t* value) {
    // The stored size counts the terminator and is in bytes: a three-letter text is 4 units, or 8
    // bytes. The value must not be null.
    const std::size_t units = std::char_traits<char16_t>::length(value) + 1;
    return plat::RegSetValueEx(key, name, 0, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(value),
                               static_cast<std::uint32_t>(units * sizeof(char16_t))) == 0;
}

// A registry text of at most `units` - 1 units (the value may be longer or unterminated).
bool GetString(plat::HKEY key, const char16_t* name, char16_t* out, std::size_t units, std::uint32_t maxBytes) {
    // Cleared before anything can fail, so callers that ignore the result still get an empty
    // string.
    out[0] = 0;
    std::uint32_t size = 0, type = 0;
    if (plat::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != 0 || type != plat::REG_SZ) return false;
    // The extra unit leaves room for an odd byte count and for a missing terminator: 7 bytes give
    // 3 + 1 units, which hold 8 bytes.
    std::u16string value(size / sizeof(char16_t) + 1, u'\0');
    if (plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(value.data()), &size) != 0)
        return false;
    // A maxBytes of 0 means no limit beyond the size of out.
    if (maxBytes && size > maxBytes) size = maxBytes;
    value.resize(size / sizeof(char16_t));
    const std::size_t end = value.find(u'\0');
    if (end != std::u16string::npos) value.resize(end);
    CopyInto(out, units, value.c_str());
    return true;
}

// A stored icon name is only taken as a plain base name: anything else names no file of ours.
bool IsBaseName(const char16_t* name) {
    // A leading dot is refused, which covers "." and ".." as well as hidden names.
    if (!name || !name[0] || name[0] == u'.') return false;
    for (const char16_t* p = name; *p; ++p) {
        if (*p == u'/' || *p == u'\\' || *p == u':' || *p < 0x20) return false;
        // Two dots in a row are refused anywhere, so "a..png" fails too. Reading p[1] stays in
        // bounds because p[0] is not the terminator.
        if (p[0] == u'.' && p[1] == u'.') return false;
    }
    return true;
}

void DeleteRootFile(const char16_t* name) {
    // The name may come straight from the registry, so it is checked here, before it becomes part
    // of a path to delete.
    if (!IsBaseName(name)) return;
    // Appended rather than joined with +, whose inlined copy GCC reports as overlapping.
    std::u16string path(1, u'\\');
    path += name;
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    zdd_FileDelete(fs, path.c_str());
    zdd_FileSystemRelease(fs);
}

}  // namespace

// Writes the slot and readies gIcon for the fetch that may follow. The icon's address must already
// be set, as the file name is derived from it; with no usable name the slot is still written, with
// an empty icon.
void Shortcut_WriteSlot(const ShortcutRecord* record, std::int32_t slot) {
    if (slot < 1 || slot > kShortcutSlots) return;
    // The icon file is named after the slot and the last segment of the icon's address.
    std::u16string iconName;
    const std::u16string url = gIcon.url;
    const std::size_t slash = url.rfind(u'/');
    if (!url.empty() && slash != std::u16string::npos) {
        // For slot 1 and an address ending in /img/fav.ico?v=2, the tail is "fav.ico?v=2", cut to
        // "fav.ico". If Dl_BaseName keeps it as it is, the file is named "1fav.ico".
        std::u16string tail = url.substr(slash + 1);
        const std::size_t query = tail.find_first_of(u"?#");
        if (query != std::u16string::npos) tail.resize(query);
        if (!tail.empty()) {
            // The result may be null and otherwise belongs to this function, which frees it once
            // the name is copied.
            char16_t* base = Dl_BaseName(tail.data(), tail.size());
            if (base) {
                iconName = static_cast<char16_t>(u'0' + slot) + std::u16string(base);
                std::free(base);
            }
        }
    }
    CopyInto(gIcon.fileName, kShortcutUnits, iconName.c_str());
    // Slot 0 makes ShortcutIcon_StartFetch and ShortcutIcon_SetWrittenName do nothing when there
    // is no icon name.
    gIcon.slot = iconName.empty() ? 0 : slot;
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, SlotKey(slot).c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS,
                             nullptr, &key, nullptr) != 0)
        return;
    const std::uint32_t select = 1;
    plat::RegSetValueEx(key, u"Select", 0, plat::REG_DWORD, reinterpret_cast<const std::uint8_t*>(&select),
                        sizeof select);
    SetString(key, u"title", record ? record->first : u"");
    SetString(key, u"link", record ? record->second : u"");
    char16_t old[kShortcutUnits / 2 + 1] = {};
    // The old icon's file is deleted before the value is overwritten, as afterwards its name would
    // be lost. The limit is kShortcutUnits bytes, half as many units, hence the size of the
    // buffer.
    if (GetString(key, u"icon", old, kShortcutUnits / 2 + 1, kShortcutUnits)) DeleteRootFile(old);
    SetString(key, u"icon", iconName.c_str());
    plat::RegCloseKey(key);
}

// Returns 1 as soon as the slot's key opens, even if values are missing; those stay empty. The
// record is cleared first, so a bad slot or an absent key leaves it empty with 0.
std::int32_t Shortcut_ReadSlot(std::int32_t slot, ShortcutRecord* out) {
    if (!out) return 0;
    *out = ShortcutRecord{};
    if (slot < 1 || slot > kShortcutSlots) return 0;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, SlotKey(slot).c_str(), 0, plat::KEY_READ, &key) != 0) return 0;
    GetString(key, u"link", out->first, kShortcutUnits, 0);
    GetString(key, u"title", out->second, kShortcutUnits, 0);
    GetString(key, u"icon", out->third, kShortcutUnits / 2 + 1, kShortcutUnits);
    // A name that fails the check is reported as no icon, so callers never get a path out of the
    // registry.
    if (!IsBaseName(out->third)) out->third[0] = 0;
    plat::RegCloseKey(key);
    return 1;
}

// Changes the title alone and leaves gIcon and the other values as they are. The key is created if
// the slot has none yet.
void Shortcut_WriteTitle(std::int32_t slot, const char16_t* title) {
    if (slot < 1 || slot > kShortcutSlots || !title) return;
    plat::HKEY key = nullptr;
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, SlotKey(slot).c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS,
                             nullptr, &key, nullptr) != 0)
        return;
    SetString(key, u"title", title);
    plat::RegCloseKey(key);
}

// A null address keeps the earlier one. A new address alone doesn't change fileName; that happens
// in the next Shortcut_WriteSlot.
void ShortcutIcon_SetUrl(AppContext*, const char16_t* url) {
    if (url) CopyInto(gIcon.url, kShortcutUnits, url);
}

std::int32_t ShortcutIcon_IsFetching() { return gIcon.fetching; }

// Clears the address and slot so the same icon isn't fetched again. fileName is kept, so
// ShortcutIcon_GetFileName still answers afterwards.
void ShortcutIcon_EndFetch() {
    gIcon.fetching = 0;
    gIcon.url[0] = 0;
    gIcon.slot = 0;
}

// The buffer must hold kShortcutUnits units.
void ShortcutIcon_GetFileName(char16_t* out) {
    if (out) CopyInto(out, kShortcutUnits, gIcon.fileName);
}

// A taken name made the download pick a free one: the slot names the file that was written.
void ShortcutIcon_SetWrittenName(const char16_t* name) {
    // Works only until ShortcutIcon_EndFetch, which resets the slot. An unchanged name needs no
    // write.
    if (!name || !gIcon.slot || std::u16string(name) == gIcon.fileName) return;
    plat::HKEY key = nullptr;
    // Opened rather than created, so a slot removed in the meantime isn't brought back with only
    // an icon value.
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, SlotKey(gIcon.slot).c_str(), 0, plat::KEY_ALL_ACCESS, &key) != 0)
        return;
    SetString(key, u"icon", name);
    plat::RegCloseKey(key);
    CopyInto(gIcon.fileName, kShortcutUnits, name);
}

// Returns 0 both when there is nothing to fetch and when the request was started; only the latter
// sets gIcon.fetching. Other values are errors, and the request's id goes to app->download.
std::int32_t ShortcutIcon_StartFetch(AppContext* app) {
    if (!app || !gIcon.url[0]) return 0;
    if (!app->engine) return kDlBadArgument;
    // Only the icon of a slot just written is fetched: without a file name it has nowhere to go.
    if (!gIcon.fileName[0] || !gIcon.slot) return 0;
    BeFetchInfo info{};
    info.url = gIcon.url;
    const std::int32_t status = beFetchAppRequest(app->engine, &info, &app->download.requestId);
    if (status == 0) gIcon.fetching = 1;
    return status;
}

// The comparison is exact: "image/png" matches, while "Image/PNG" or a type followed by parameters
// does not.
std::int32_t ShortcutIcon_IsImageType(const char* type) {
    if (!type) return 0;
    for (std::size_t i = 0; i < kIconImageTypeCount; ++i)
        if (std::strcmp(type, IconImageTypes[i]) == 0) return 1;
    return 0;
}
