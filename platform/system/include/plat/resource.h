// Resource libraries: files of our own format in the device image, loaded by name.
//
// Layout (little-endian): "KVRL", version u16 (1), entry count u16, then per entry type u16,
// id u16, offset u32, length u32 (offsets from the file start), then the payloads. A bitmap
// payload (type 2, and an icon, type 3) is width u16, height u16 and width x height pixels of R,
// G, B bytes, rows top to bottom. A string (type 6, id the string's number) is its UTF-16 units
// without terminator. A dialog template (type 5) is the run-time template layout of
// plat/dialog.h. A menu bar (type 0x0F01) is a button count u16 (1 or 2) and per button: command
// u16, flags u16 (MF_POPUP, MF_GRAYED), text; a popup button then has an item count u16 and its
// items: id u16, flags u16 (MF_POPUP, MF_SEPARATOR, MF_GRAYED), text, and for a sub-popup its own
// count and items (which hold no further popup). A text is a length u16 and that many UTF-16
// units. Loading checks every entry against the file before anything is used; a library with a
// damaged entry does not load.
//
// Libraries are built from the texts in resources/ (ResBuildLibraries, run by tools/resbuild):
// "KIVORes.dll" from resources/kivores/*.kbm (bitmaps drawn as character pictures with a
// palette) and resources/kivores/*.krs (strings, menu bars and dialog templates), the push
// package's "KivoPushRes.dll" the same way from resources/pushres/, the platform shell's
// "ShellIcons.dll" (its file icons) from resources/shellres/, and "Kivopictogram.dll" from
// resources/pictograms.txt (one line per pictogram: id, name, tile colour, label; each drawn as a
// 16 x 16 tile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/gdi.h"

namespace plat {

struct ModuleObject;
using HMODULE = ModuleObject*;

constexpr uint16_t RT_BITMAP = 2;
constexpr uint16_t RT_ICON = 3;
constexpr uint16_t RT_DIALOG = 5;
constexpr uint16_t RT_STRING = 6;
constexpr uint16_t RT_MENUBAR = 0x0F01;

// Bounds on what a library file may declare.
constexpr uint32_t kMaxResEntries = 4096;    // far above the 300-odd the browser ships
constexpr int32_t kMaxResBitmapEdge = 1024;  // icons and markers are a few dozen pixels
constexpr long kMaxResFile = 16L << 20;
constexpr uint32_t kMaxResTextUnits = 1024;  // the longest message of the shell is a few lines
constexpr uint32_t kMaxResMenuItems = 64;    // a soft-key popup shows a dozen at most

// "KIVORes.dll": looked up in \Windows\ of the device image, then at its root (ASCII case
// ignored). A name with a path separator or "..", a missing file or a damaged one gives null.
HMODULE LoadLibrary(const char16_t* name);
bool FreeLibrary(HMODULE module);
// A new bitmap the caller deletes; null when the library has no such bitmap.
HBITMAP LoadBitmap(HMODULE module, int id);

// The entry's payload (a copy); false when the library has no such entry.
bool LoadResourceBytes(HMODULE module, uint16_t type, uint16_t id, std::vector<uint8_t>* out);
// Copies the string into buf (cap units with the terminator, cut to fit); its length copied, 0
// when there is no such string.
int32_t LoadString(HMODULE module, uint32_t id, char16_t* buf, int32_t cap);
// An icon as a new bitmap the caller deletes; null without one.
HBITMAP LoadIcon(HMODULE module, int id);

struct ResMenuItem {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::u16string text;
  std::vector<ResMenuItem> items;  // of a popup
};
// Reads a menu-bar payload; false for a damaged one.
bool ResParseMenuBar(const uint8_t* bytes, size_t size, std::vector<ResMenuItem>* buttons);
std::vector<uint8_t> ResMenuBarPayload(const std::vector<ResMenuItem>& buttons);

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
