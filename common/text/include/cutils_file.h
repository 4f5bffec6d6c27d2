// File helpers over the porting layer's file access: reading a whole file,
// a file extension for a MIME type, a file name for downloaded content, and
// a name made unique in a folder by a counter.
//
// Names chosen by a server (a Content-Disposition file name, the tail of a
// URL) are reduced to a plain base name: no "/", "\", "..", control
// characters or leading dot. Wide names are narrowed unit by unit, units
// above U+00FF becoming "_".
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_status.h"

inline constexpr int32_t kCUtilsFileOpenFailed = -0xA0507;    // -656647
inline constexpr int32_t kCUtilsFileReadFailed = -0xA050C;    // -656652
inline constexpr int32_t kCUtilsFileSystemFailed = -0xA050D;  // -656653
inline constexpr int32_t kCUtilsFileNotFound = -0xA0511;      // -656657
// Log module id of the utilities.
inline constexpr uint32_t kCUtilsLogModule = 0x101;
// Counters tried by zdi_CUtilsFileGetUniqueName.
inline constexpr int32_t kCUtilsFileMaxCounter = 250;
// Room zdi_CUtilsFileGetExtension needs: "." and up to 6 characters, or a
// configured extension cut to 7, and the terminator.
inline constexpr uint32_t kCUtilsFileExtensionSize = 8;

// 0 and a new pool buffer holding the whole file and a zero byte after it
// (null with size 0 for an empty file); *outSize (may be null) gets the bytes
// read. kCUtilsBadArgument for a null path or data pointer,
// kCUtilsFileSystemFailed, kCUtilsFileNotFound, kCUtilsFileOpenFailed, a size
// error of the file access, kCUtilsFileReadFailed, kCUtilsOutOfMemory.
int32_t zdi_CUtilsFileRead(CMemPool* pool, const char16_t* path, uint8_t** outData,
                           uint32_t* outSize);
// The extension of a MIME type with its leading ".", in output (at least
// kCUtilsFileExtensionSize bytes), and its length (0 when there is none).
void zdi_CUtilsFileGetExtension(const char* mimeType, char* output, int32_t* outLength);
// 0 and a new byte-string name in *outName (null when none could be made)
// with its length; kCUtilsOutOfMemory. Every argument but the outs may be null.
int32_t zdi_CUtilsFileGetName(CMemPool* pool, const char16_t* url, const char* mimeType,
                              const char* headerValue, const char* defaultName, char** outName,
                              int32_t* outLength);
// 0 and a new wide path folder + subFolder + name, or with a counter before
// the name's last "." (1 to 250), that names no existing file;
// kCUtilsPoolExhausted when all exist; kCUtilsBadArgument for a null folder,
// name or out; kCUtilsOutOfMemory.
int32_t zdi_CUtilsFileGetUniqueName(CMemPool* pool, const char* subFolder, const char16_t* folder,
                                    const char16_t* name, char16_t** outPath);
