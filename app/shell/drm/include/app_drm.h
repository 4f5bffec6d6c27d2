// OMA DRM repackaging of finished downloads: a DRM message or content object is handed to the
// platform's DRM store, which writes the protected file the device plays and tells the media
// type inside; the download then takes that type's extension and is replaced by the protected
// file. Other types pass unchanged.
//
// The download stays as it was until the protected file is in its place; the two temporary
// files ("\Temp\modified.txt" holds the content unprotected) are gone when a call ends.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum DrmKind : std::int32_t {
    kDrmKindMessage = 0,
    kDrmKindRights = 1,
    kDrmKindContent = 2,
};

constexpr std::int32_t kDrmNotDrm = -1;       // not a DRM type, or no path
constexpr std::int32_t kDrmUnreadable = -2;   // empty, too large or unreadable
constexpr std::int32_t kDrmHeaderFailed = -3; // the store's input could not be written
constexpr std::int32_t kDrmStoreFailed = -4;  // the store refused it
constexpr std::int32_t kDrmCopyFailed = -5;   // the protected file could not be put in place
constexpr std::int32_t kDrmNoMemory = -6;

// The longest download repackaged (the engine's body ceiling).
constexpr std::uint32_t kDrmRepackageMaxBytes = 16u * 1024 * 1024;
// The longest media type the store may report.
constexpr std::uint32_t kDrmTypeMaxUnits = 255;
constexpr std::size_t kDrmHeaderBytes = 50;
constexpr char16_t kDrmInputPath[] = u"\\Temp\\modified.txt";
constexpr char16_t kDrmOutputPath[] = u"\\Temp\\tempCD.txt";

// The platform's store call: source, destination, type buffer (null: ask its length), units.
using DrmStoreCall = std::int32_t (*)(const char16_t* source, const char16_t* destination, char16_t* type,
                                      std::uint32_t* typeUnits);
// The call in use (the platform's; tests may put their own in its place).
DrmStoreCall& Drm_StoreCall();

// 1 with the kind when the type begins with one of the three DRM types (without case), else 0.
std::int32_t Drm_GetKind(const char16_t* type, std::int32_t* kind);
std::int32_t Drm_IsDrmType(const char16_t* type);
// Repackages the file at *path (malloc'd; a bare name lies in the root folder) when the type is
// a DRM type. 0 when the protected file is in place (*path may then be a new malloc'd string,
// the old one freed); otherwise a status, with the file and *path unchanged.
std::int32_t Drm_Repackage(char16_t** path, const char16_t* type);
// Writes the header and then the body to the path ("wb"): 1 when all was written, else 0.
std::int32_t Drm_WriteWithHeader(const char* header, std::size_t headerLength, const std::uint8_t* body,
                                 std::size_t bodyLength, const char16_t* path);
