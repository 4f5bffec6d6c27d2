// The DRM repackaging of a finished download.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_drm.h"
#include "plat/dataprotect.h"
#include "plat/drmstore.h"
#include "zdd_file.h"

namespace {

// Compared over the constant's length, so parameters behind the type do not matter.
constexpr const char* kKinds[] = {
    "application/vnd.oma.drm.message",
    "application/vnd.oma.drm.rights+xml",
    "application/vnd.oma.drm.content",
};
constexpr char kMessageHeader[] = "Content-type: application/vnd.oma.drm.message;\r\n\r\n";
constexpr char kContentHeader[] = "Content-type: application/vnd.oma.drm.content;\r\n\r\n";
static_assert(sizeof kMessageHeader - 1 == kDrmHeaderBytes && sizeof kContentHeader - 1 == kDrmHeaderBytes);
// A path longer than this does not fit the store's 8-bit path.
constexpr std::size_t kPathMaxUnits = 259;
// A taken name gets "-N" before its extension, N up to this.
constexpr std::uint32_t kMaxNameSuffix = 9999;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Device paths of the same file: a bare name lies in the root folder.
std::u16string Full(const std::u16string& path) { return !path.empty() && path[0] == u'\\' ? path : u"\\" + path; }

bool Exists(const std::u16string& path) {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    const bool there = zdd_FileExists(fs, path.c_str()) != 0;
    zdd_FileSystemRelease(fs);
    return there;
}

std::int32_t Delete(const char16_t* path) {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    const std::int32_t rc = zdd_FileDelete(fs, path);
    zdd_FileSystemRelease(fs);
    return rc;
}

// The whole file, when it is not empty and not over the limit.
bool ReadWhole(const char16_t* path, std::vector<std::uint8_t>* out) {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::uint32_t size = 0;
    const bool sized = zdd_FileGetSizeByName(fs, path, &size) == 0 && size > 0 && size <= kDrmRepackageMaxBytes;
    std::FILE* f = sized ? zdd_FileOpen(fs, path, ZDD_FILE_READ) : nullptr;
    zdd_FileSystemRelease(fs);
    if (!f) return false;
    out->resize(size);
    const bool read = zdd_FileRead(out->data(), 1, size, f) == static_cast<std::int32_t>(size);
    zdd_FileClose(f);
    return read;
}

// The new path: the old one up to its last "." and the extension; a name taken by another
// file gets "-N" before the extension. Empty when the name stays.
std::u16string Renamed(const std::u16string& path, const char* extension) {
    const std::size_t cut = path.find_last_of(u'\\');
    const std::size_t base = cut == std::u16string::npos ? 0 : cut + 1;
    const std::size_t dot = path.rfind(u'.');
    // A name without a "." behind its first character has no place for the extension.
    if (dot == std::u16string::npos || dot <= base) return {};
    std::u16string added;
    for (const char* p = extension; *p; ++p) added += static_cast<char16_t>(static_cast<unsigned char>(*p));
    if (SameNoCase(added, u".mp3")) added += u"-DRM";
    const std::u16string stem = path.substr(0, dot);
    std::u16string candidate = stem + added;
    if (SameNoCase(candidate, path)) return {};
    for (std::uint32_t n = 1; Exists(Full(candidate)); ++n) {
        if (n > kMaxNameSuffix) return {};
        candidate = stem + u"-";
        for (char c : std::to_string(n)) candidate += static_cast<char16_t>(c);
        candidate += added;
    }
    return candidate;
}

char16_t* Copy(const std::u16string& s) {
    auto* out = static_cast<char16_t*>(std::malloc((s.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return out;
}

// Asks the store for the type's length, then for the type; the protected file is written by the
// second call.
std::int32_t Store(std::u16string* type) {
    DrmStoreCall call = Drm_StoreCall();
    if (!call) return kDrmStoreFailed;
    std::uint32_t units = 0;
    if (call(kDrmInputPath, kDrmOutputPath, nullptr, &units) != 0 || units == 0 || units > kDrmTypeMaxUnits)
        return kDrmStoreFailed;
    std::vector<char16_t> buffer(units + 1, 0);
    std::uint32_t given = units;
    if (call(kDrmInputPath, kDrmOutputPath, buffer.data(), &given) != 0 || given > units) return kDrmStoreFailed;
    buffer[given] = 0;
    *type = buffer.data();
    return 0;
}

std::int32_t Repackage(char16_t** path, std::int32_t kind) {
    const std::u16string old = *path;
    const std::u16string full = Full(old);
    // The store's own files are never a download to repackage.
    if (old.size() > kPathMaxUnits || SameNoCase(full, kDrmInputPath) || SameNoCase(full, kDrmOutputPath))
        return kDrmNotDrm;
    std::vector<std::uint8_t> body;
    if (!ReadWhole(old.c_str(), &body)) {
        plat::SecureWipe(body.data(), body.size());
        return kDrmUnreadable;
    }
    const char* header = kind == kDrmKindContent ? kContentHeader : kMessageHeader;
    const std::int32_t written = Drm_WriteWithHeader(header, kDrmHeaderBytes, body.data(), body.size(), kDrmInputPath);
    plat::SecureWipe(body.data(), body.size());
    if (!written) return kDrmHeaderFailed;
    std::u16string type;
    if (Store(&type) != 0) return kDrmStoreFailed;
    std::u16string target = old;
    char* extension = nullptr;
    if (Dl_ExtensionForType(type.c_str(), &extension)) {
        const std::u16string renamed = Renamed(old, extension);
        std::free(extension);
        if (!renamed.empty()) target = renamed;
    }
    char16_t* kept = target == old ? nullptr : Copy(target);
    if (target != old && !kept) return kDrmNoMemory;
    // The protected file takes its place first; only then does the old name go.
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::int32_t status = zdd_FileReplace(fs, kDrmOutputPath, target.c_str()) == 0 ? 0 : kDrmCopyFailed;
    if (status == 0 && kept && zdd_FileDelete(fs, old.c_str()) != 0) {
        // The old file cannot go: the new one is taken back, so one file stays under its name.
        zdd_FileDelete(fs, target.c_str());
        status = kDrmCopyFailed;
    }
    zdd_FileSystemRelease(fs);
    if (status != 0) {
        std::free(kept);
        return status;
    }
    if (kept) {
        std::free(*path);
        *path = kept;
    }
    return 0;
}

}  // namespace

DrmStoreCall& Drm_StoreCall() {
    static DrmStoreCall call = plat::DrmStoreObject;
    return call;
}

std::int32_t Drm_GetKind(const char16_t* type, std::int32_t* kind) {
    if (!type) return 0;
    for (std::int32_t k = 0; k < 3; ++k) {
        const char* want = kKinds[k];
        std::size_t i = 0;
        while (want[i] && type[i] && Lower(type[i]) == static_cast<char16_t>(want[i])) ++i;
        if (want[i] == 0) {
            if (kind) *kind = k;
            return 1;
        }
    }
    return 0;
}

std::int32_t Drm_IsDrmType(const char16_t* type) { return Drm_GetKind(type, nullptr); }

std::int32_t Drm_WriteWithHeader(const char* header, std::size_t headerLength, const std::uint8_t* body,
                                 std::size_t bodyLength, const char16_t* path) {
    if (!path || (!header && headerLength) || (!body && bodyLength) || std::u16string(path).size() > kPathMaxUnits ||
        headerLength > UINT32_MAX || bodyLength > UINT32_MAX)
        return 0;
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_CREATE);
    zdd_FileSystemRelease(fs);
    if (!f) return 0;
    const bool ok =
        (headerLength == 0 || zdd_FileWrite(header, 1, static_cast<std::uint32_t>(headerLength), f) ==
                                  static_cast<std::int32_t>(headerLength)) &&
        (bodyLength == 0 ||
         zdd_FileWrite(body, 1, static_cast<std::uint32_t>(bodyLength), f) == static_cast<std::int32_t>(bodyLength));
    const bool closed = zdd_FileClose(f) == 0;
    return ok && closed ? 1 : 0;
}

std::int32_t Drm_Repackage(char16_t** path, const char16_t* type) {
    std::int32_t kind = 0;
    if (!path || !*path || !**path || !Drm_GetKind(type, &kind)) return kDrmNotDrm;
    const std::int32_t status = Repackage(path, kind);
    // The store's input holds the content unprotected: neither file outlives the call.
    Delete(kDrmInputPath);
    Delete(kDrmOutputPath);
    return status;
}
