// File access over the device image.
//
// Wide paths are narrowed unit by unit: units up to U+00FF keep their value
// and any other unit becomes "_", so no unit can turn into a separator or a
// dot on the way to 8 bits; the platform then keeps every path inside the
// device root.
#include <cerrno>
#include <cstdio>
#include <string>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/types.h"
#include "zdd_file.h"

namespace {

// Indexed straight by the mode number, so the order must follow the ZDD_FILE_ constants. Every
// entry has "b", which keeps the C library from translating line ends.
constexpr const char* kModes[] = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};

// The narrowed path, or empty for a null or empty one.
std::string Narrow(const char16_t* path) {
    if (!path) return {};
    return plat::NarrowDevicePath(path);
}

// Takes the size as the stream position at the end of the file. The caller's position is lost, and
// outSize is left alone on failure.
std::int32_t MeasureAndRewind(std::FILE* file, std::uint32_t* outSize) {
    if (std::fseek(file, 0, SEEK_END) != 0) return ZDD_ERR_FILE_SIZE;
    long end = std::ftell(file);
    // Comes before the check of end, so the stream is sent back to the start even when ftell
    // failed.
    std::fseek(file, 0, SEEK_SET);
    if (end < 0) return ZDD_ERR_FILE_SIZE;
    *outSize = static_cast<std::uint32_t>(end);
    return ZDD_OK;
}

}  // namespace

// The handle is a plain 0 with no state behind it; the functions here that take one ignore it or
// only pass it on.
std::int32_t zdd_FileSystemInit(zdd_FileSystem* out) {
    if (!out) return ZDD_ERR_BAD_ARGUMENT;
    *out = 0;
    return ZDD_OK;
}

std::int32_t zdd_FileSystemRelease(zdd_FileSystem) { return ZDD_OK; }

std::FILE* zdd_FileOpen(zdd_FileSystem, const char16_t* path, std::int32_t mode) {
    // The range check must come before kModes is indexed.
    if (mode < ZDD_FILE_READ || mode > ZDD_FILE_APPEND_READ) return nullptr;
    std::string p = Narrow(path);
    if (p.empty()) return nullptr;
    return plat::FileOpen(p.c_str(), kModes[mode]);
}

// fclose writes out what is still buffered, so an error here can mean lost data. The stream is
// gone in either case and must not be used or closed again.
std::int32_t zdd_FileClose(std::FILE* file) {
    if (!file) return ZDD_ERR_BAD_ARGUMENT;
    return std::fclose(file) == 0 ? ZDD_OK : ZDD_ERR_FILE_CLOSE;
}

// Returns the item count or -1. A short write is also -1, although some of its bytes may already
// be in the file.
std::int32_t zdd_FileWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t itemCount,
                           std::FILE* file) {
    if (!buffer || !file) return -1;
    std::size_t n = plat::FileWrite(buffer, itemSize, itemCount, file);
    if (n < itemCount) return -1;
    // The stream's own flush is this write's end: when the system refuses the bytes (a full
    // disk), the items were not written.
    if (std::fflush(file) != 0) return -1;
    // With a null argument fflush covers every open output stream. The result is ignored, so
    // trouble on another stream does not fail this write.
    std::fflush(nullptr);
    return static_cast<std::int32_t>(n);
}

// End of file and a read error both give -1. With 4 one-byte items left, a request for 10 returns
// 4 and the next one returns -1.
std::int32_t zdd_FileRead(void* buffer, std::uint32_t itemSize, std::uint32_t itemCount,
                          std::FILE* file) {
    if (!buffer || !file) return -1;
    std::size_t n = std::fread(buffer, itemSize, itemCount, file);
    return n == 0 ? -1 : static_cast<std::int32_t>(n);
}

std::int32_t zdd_FileFlush(std::FILE* file) {
    if (!file) return ZDD_ERR_BAD_ARGUMENT;
    return plat::FileFlush(file, false) ? ZDD_OK : ZDD_ERR_FILE_FLUSH;
}

// Differs from zdd_FileFlush only in the flag passed to the platform.
std::int32_t zdd_FileSync(std::FILE* file) {
    if (!file) return ZDD_ERR_BAD_ARGUMENT;
    return plat::FileFlush(file, true) ? ZDD_OK : ZDD_ERR_FILE_FLUSH;
}

std::int32_t zdd_FileReplace(zdd_FileSystem, const char16_t* from, const char16_t* to) {
    if (!from || !to) return ZDD_ERR_BAD_ARGUMENT;
    return plat::ReplaceFile(from, to) ? ZDD_OK : ZDD_ERR_FILE_REPLACE;
}

std::int32_t zdd_FileSeek(std::FILE* file, std::int32_t offset, std::int32_t origin) {
    // Turns origins 0, 1 and 2 into the C library's constants, whose values the C standard does
    // not fix.
    static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file || origin < 0 || origin > 2) return ZDD_ERR_BAD_ARGUMENT;
    return std::fseek(file, offset, kOrigins[origin]) == 0 ? ZDD_OK : ZDD_ERR_FILE_SEEK;
}

// Leaves the stream at the start: a caller that has read 100 bytes must seek back to 100 to go on.
std::int32_t zdd_FileGetSize(std::FILE* file, std::uint32_t* outSize) {
    if (!file || !outSize) return ZDD_ERR_BAD_ARGUMENT;
    *outSize = 0;
    return MeasureAndRewind(file, outSize);
}

std::int32_t zdd_FileRewind(std::FILE* file) {
    if (!file) return ZDD_ERR_BAD_ARGUMENT;
    return std::fseek(file, 0, SEEK_SET) == 0 ? ZDD_OK : ZDD_ERR_FILE_SEEK;
}

// Tests by opening for reading, so a file that is there but cannot be opened counts as absent, as
// does a null or empty path.
std::int32_t zdd_FileExists(zdd_FileSystem fs, const char16_t* path) {
    std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_READ);
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

std::int32_t zdd_FileGetSizeByName(zdd_FileSystem fs, const char16_t* path, std::uint32_t* outSize) {
    // Cleared before the path is looked at, so each later failure leaves 0 in outSize.
    if (!outSize) return ZDD_ERR_BAD_ARGUMENT;
    *outSize = 0;
    if (!path) return ZDD_ERR_BAD_ARGUMENT;
    if (!path[0]) return ZDD_ERR_BAD_ARGUMENT;
    std::FILE* f = zdd_FileOpen(fs, path, ZDD_FILE_READ);
    if (!f) return ZDD_ERR_FILE_SIZE;
    std::uint32_t size = 0;
    std::int32_t status = MeasureAndRewind(f, &size);
    std::fclose(f);
    if (status == ZDD_OK) *outSize = size;
    return status;
}

std::int32_t zdd_FileMakeDir(zdd_FileSystem, const char16_t* path) {
    if (!path) return ZDD_ERR_BAD_ARGUMENT;
    if (plat::CreateDirectory(path)) return ZDD_OK;
    // A directory that is already there counts as success, but a plain file of that name does not.
    // The comparison with INVALID_FILE_ATTRIBUTES is needed because that value has the directory
    // bit set too.
    if (plat::GetLastError() == plat::ERROR_ALREADY_EXISTS &&
        (plat::GetFileAttributes(path) & plat::FILE_ATTRIBUTE_DIRECTORY) &&
        plat::GetFileAttributes(path) != plat::INVALID_FILE_ATTRIBUTES)
        return ZDD_OK;
    return ZDD_ERR_DIR_CREATE;
}

std::int32_t zdd_FileIsDir(zdd_FileSystem, const char16_t* path) {
    if (!path) return 0;
    // Probes by creating: success means that nothing had this name, so the new directory is
    // removed again and the answer is 0.
    if (plat::CreateDirectory(path)) {
        plat::RemoveDirectory(path);
        return 0;
    }
    return plat::GetLastError() == plat::ERROR_ALREADY_EXISTS ? 1 : 0;
}

std::int32_t zdd_FileDelete(zdd_FileSystem, const char16_t* path) {
    if (!path) return ZDD_ERR_BAD_ARGUMENT;
    return plat::DeleteFile(path) ? ZDD_OK : ZDD_ERR_FILE_DELETE;
}
