// File access over device paths: C library streams with status codes of
// the family 0xA05. Wide paths are narrowed for the device image (units
// above U+00FF become "_"); no path can leave the device root.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zdd_status.h"

using zdd_FileSystem = std::uint32_t;  // always 0; brackets a group of calls

enum zdd_FileMode : std::int32_t {
    ZDD_FILE_READ = 0,          // "rb"
    ZDD_FILE_READ_WRITE = 1,    // "rb+"
    ZDD_FILE_CREATE = 2,        // "wb"
    ZDD_FILE_CREATE_READ = 3,   // "wb+"
    ZDD_FILE_APPEND = 4,        // "ab"
    ZDD_FILE_APPEND_READ = 5,   // "ab+"
};

constexpr std::int32_t ZDD_ERR_DIR_CREATE = -0xA0501;
constexpr std::int32_t ZDD_ERR_FILE_WRITE = -0xA0505;
constexpr std::int32_t ZDD_ERR_FILE_FLUSH = -0xA0506;
constexpr std::int32_t ZDD_ERR_FILE_OPEN = -0xA0507;
constexpr std::int32_t ZDD_ERR_FILE_CLOSE = -0xA0508;
constexpr std::int32_t ZDD_ERR_FILE_SIZE = -0xA0509;
constexpr std::int32_t ZDD_ERR_FILE_DELETE = -0xA050A;
constexpr std::int32_t ZDD_ERR_FILE_SEEK = -0xA050B;
constexpr std::int32_t ZDD_ERR_FILE_REPLACE = -0xA0510;

std::int32_t zdd_FileSystemInit(zdd_FileSystem* out);
std::int32_t zdd_FileSystemRelease(zdd_FileSystem fs);
// Null for a null, empty or refused path, a mode outside 0-5 or a failure.
std::FILE* zdd_FileOpen(zdd_FileSystem fs, const char16_t* path, std::int32_t mode);
std::int32_t zdd_FileClose(std::FILE* file);
// Items written (all of them, and the stream flushed them; then every stream is flushed), or -1.
std::int32_t zdd_FileWrite(const void* buffer, std::uint32_t itemSize, std::uint32_t itemCount,
                           std::FILE* file);
// Items read, or -1 when none (end of file included).
std::int32_t zdd_FileRead(void* buffer, std::uint32_t itemSize, std::uint32_t itemCount,
                          std::FILE* file);
std::int32_t zdd_FileFlush(std::FILE* file);
// Flushes the stream and has the system put it on the storage (-0xA0506).
std::int32_t zdd_FileSync(std::FILE* file);
// Puts the file "from" in the place of "to" (which may exist) in one atomic
// rename, so a crash leaves the old file or the new one whole; -0xA0510 on
// failure, both files as they were.
std::int32_t zdd_FileReplace(zdd_FileSystem fs, const char16_t* from, const char16_t* to);
// Origin 0 start, 1 current, 2 end.
std::int32_t zdd_FileSeek(std::FILE* file, std::int32_t offset, std::int32_t origin);
// Leaves the position at the start of the file.
std::int32_t zdd_FileGetSize(std::FILE* file, std::uint32_t* outSize);
std::int32_t zdd_FileRewind(std::FILE* file);
std::int32_t zdd_FileExists(zdd_FileSystem fs, const char16_t* path);
std::int32_t zdd_FileGetSizeByName(zdd_FileSystem fs, const char16_t* path,
                                   std::uint32_t* outSize);
std::int32_t zdd_FileMakeDir(zdd_FileSystem fs, const char16_t* path);
std::int32_t zdd_FileIsDir(zdd_FileSystem fs, const char16_t* path);
std::int32_t zdd_FileDelete(zdd_FileSystem fs, const char16_t* path);
