// Resource libraries: files of our own format in the device image, loaded by name.
//
// Layout (little-endian): "KVRL", version u16 (1), entry count u16, then per entry type u16,
// id u16, offset u32, length u32 (offsets from the file start), then the payloads. A bitmap
// payload (type 2) is width u16, height u16 and width x height pixels of R, G, B bytes, rows top
// to bottom. Loading checks every entry against the file before anything is used; a damaged
// library does not load.
//
// Libraries are built from the texts in resources/ (ResBuildLibraries, run by tools/resbuild):
// "KIVORes.dll" from resources/kivores/*.kbm (bitmaps drawn as character pictures with a
// palette) and "Kivopictogram.dll" from resources/pictograms.txt (one line per pictogram: id,
// name, tile colour, label; each drawn as a 16 x 16 tile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/gdi.h"

namespace plat {

struct ModuleObject;
using HMODULE = ModuleObject*;

constexpr uint16_t RT_BITMAP = 2;

// Bounds on what a library file may declare.
constexpr uint32_t kMaxResEntries = 4096;    // far above the 300-odd the browser ships
constexpr int32_t kMaxResBitmapEdge = 1024;  // icons and markers are a few dozen pixels
constexpr long kMaxResFile = 16L << 20;

// "KIVORes.dll": looked up in \Windows\ of the device image, then at its root (ASCII case
// ignored). A name with a path separator or "..", a missing file or a damaged one gives null.
HMODULE LoadLibrary(const char16_t* name);
bool FreeLibrary(HMODULE module);
// A new bitmap the caller deletes; null when the library has no such bitmap.
HBITMAP LoadBitmap(HMODULE module, int id);

struct ResEntry {
  uint16_t type = RT_BITMAP;
  uint16_t id = 0;
  std::vector<uint8_t> payload;
};
std::vector<uint8_t> ResBitmapPayload(int32_t width, int32_t height, const uint32_t* colorrefs);
int32_t ResLibraryWrite(const std::string& hostPath, const std::vector<ResEntry>& entries);
// Builds both libraries from a resources folder into an output folder. 0 or a negative status;
// `error` tells which line of which file was wrong.
int32_t ResBuildLibraries(const std::string& resourcesDir, const std::string& outDir, std::string* error);

constexpr int32_t kResErrWrite = -0x0F0301;
constexpr int32_t kResErrSource = -0x0F0302;

}  // namespace plat
