// Files and folders of the device image (see device.h for paths).
//
// Streams are the C library's, opened on the mapped host path. Hidden,
// system and read-only attributes are kept in a side table of the device
// image; a read-only file cannot be opened for writing, deleted or replaced.
// Failures set the last error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "plat/types.h"

namespace plat {

constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;  // with DIRECTORY: a storage card
constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// The attributes the side table keeps.
constexpr std::uint32_t kStoredAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// fopen over a device path (8-bit) with a C library mode. Null for a refused
// path, a folder, a read-only file opened for writing, or a host failure.
std::FILE* FileOpen(const char* devicePath, const char* mode);
std::FILE* FileOpenW(const char16_t* devicePath, const char* mode);

// ERROR_ALREADY_EXISTS when the name is taken (by a folder or a file),
// ERROR_PATH_NOT_FOUND when the parent is missing.
bool CreateDirectory(const char16_t* path);
bool RemoveDirectory(const char16_t* path);
bool DeleteFile(const char16_t* path);
bool MoveFile(const char16_t* from, const char16_t* to);
bool CopyFile(const char16_t* from, const char16_t* to, bool failIfExists);
// Puts "from" in the place of "to" in one rename(2), so a reader sees the old
// file or the new one and never a mix. "to" may exist (not a folder, not
// read-only) and takes over the attributes of "from".
bool ReplaceFile(const char16_t* from, const char16_t* to);

// Stream writes and flushes the porting layer makes go through these, so the
// fault switch below sees them. FileFlush with sync also fsyncs the stream.
std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* file);
bool FileFlush(std::FILE* file, bool sync);

// Fault switch for crash and failure tests. Once armed it counts every
// FileWrite, FileFlush and ReplaceFile; at the n-th (from 1) the process
// either ends at once (Kill: _exit(kFileFaultExitCode) before the call does
// anything, so what sits in stream buffers is lost as in a power cut) or that
// one call fails with ERROR_WRITE_FAULT and the switch turns off (Fail).
// Arm it with SetFileFault, or for a whole program with the environment
// variable KIVO_FILE_FAULT="kill:N" or "fail:N", read at the first counted
// call. SetFileFault(Off, 0) disarms and resets the count.
enum class FileFault : std::uint8_t { Off, Kill, Fail };
constexpr int kFileFaultExitCode = 86;
void SetFileFault(FileFault fault, std::uint32_t nth);
// Calls counted since the switch was last set.
std::uint32_t FileFaultCount();
std::uint32_t GetFileAttributes(const char16_t* path);
bool SetFileAttributes(const char16_t* path, std::uint32_t attributes);

struct FindData {
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    std::int64_t writeTime = 0;  // seconds since 1970
    char16_t fileName[260] = {};
};
struct FindState;
using HFIND = FindState*;
// Pattern: a folder and a last component with "*" and "?" (no case). Names
// come in order (without case), "." and ".." are never listed. Null with
// ERROR_FILE_NOT_FOUND when nothing matches.
HFIND FindFirstFile(const char16_t* pattern, FindData* out);
bool FindNextFile(HFIND find, FindData* out);  // ERROR_NO_MORE_FILES at the end
bool FindClose(HFIND find);
// Test switch: while held, FindFirstFile and FindNextFile wait before they look, so a test can
// keep a reader of the file system (a worker thread) where it stands; releasing lets them go on.
// FindHoldWaiters counts the calls waiting now.
void FindHold(bool hold);
std::int32_t FindHoldWaiters();

// Storage cards: folders at the device root that the device is configured to have as cards,
// one value per card under HKLM kStorageCardsKey, named as the card's folder (the data is not
// read). The flash-card enumeration lists, in name order without case, those configured cards
// whose folder exists (a card taken out is a folder gone): the folder's name ("Storage Card",
// no leading "\"), its write time, attributes FILE_ATTRIBUTE_DIRECTORY |
// FILE_ATTRIBUTE_TEMPORARY. Null with ERROR_NO_MORE_FILES when there is none; FindNextFlashCard
// gives ERROR_NO_MORE_FILES at the end; FindClose ends it. A configured name that is no single
// plain folder name (empty, "." or "..", a separator or a wildcard) is never a card.
inline constexpr char16_t kStorageCardsKey[] = u"System\\StorageCards";
HFIND FindFirstFlashCard(FindData* out);
bool FindNextFlashCard(HFIND find, FindData* out);
// For set-up and tests: configures a card and makes its folder; false for a name that cannot be
// a card or a store that refuses it. StorageCardRemove forgets it (its folder and files stay).
bool StorageCardAdd(const char16_t* name);
bool StorageCardRemove(const char16_t* name);

// Special folders.
constexpr std::int32_t CSIDL_PROGRAMS = 0x02;
constexpr std::int32_t CSIDL_PERSONAL = 0x05;
constexpr std::int32_t CSIDL_STARTUP = 0x07;
constexpr std::int32_t CSIDL_APPDATA = 0x1A;
constexpr std::int32_t CSIDL_WINDOWS = 0x24;
constexpr std::int32_t CSIDL_PROGRAM_FILES = 0x26;
// The device path of the folder into buf (cap units); creates it when asked.
bool SHGetSpecialFolderPath(char16_t* buf, std::int32_t cap, std::int32_t csidl, bool create);

// The device folders every image has (device set-up creates them).
extern const char16_t* const kDeviceFolders[];
extern const std::size_t kDeviceFolderCount;

}  // namespace plat
