// Pictograms: the names of the WAP pictogram namespace mapped to the bitmaps of the pictogram
// library "Kivopictogram.dll" (name i of the sorted table is bitmap resource i + 101).
#pragma once

#include <cstdint>

#include "plat/gdi.h"

constexpr int32_t kZddPictCount = 267;
constexpr int32_t kZddPictFirstResource = 101;
constexpr int32_t kZddPictNameBytes = 50;  // name field, terminator included
inline constexpr char16_t kZddPictLibrary[] = u"Kivopictogram.dll";

struct zdd_PictRecord {
  char name[kZddPictNameBytes];
  int16_t index;  // -1 when unknown
};

// Loads the pictogram library unless it is loaded; 0 whether or not it loaded.
int32_t zdd_PictInitialize();
// The bitmap of a "pict:///name" address (owned by the caller), or null.
plat::HBITMAP zdd_PictLoadBitmap(const char16_t* address);
// 0 x 0 for an unknown pictogram; -0xA0C06 for a null address; else 0.
int32_t zdd_PictGetSize(plat::HWND window, const char16_t* address, int32_t* width, int32_t* height);
// Copies the found entry over the record and returns its index, or returns the record's own
// index (-1) when the name is not in the table.
int32_t zdd_PictLookup(zdd_PictRecord* record);
// 267, or -1 without memory (the table is then built again next time).
int32_t zdd_PictBuildTable();
// The name at a table index (0-266), or null.
const char* zdd_PictNameAt(int32_t index);
