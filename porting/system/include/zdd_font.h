// Fonts of the page: a table of face names, a cache of fonts by key and text measuring with
// one measuring context per key.
//
// Key = (size - 8) x 8 + 1 for weight 700 + 2 for underline + 4 for italic + face x 64, for
// faces 0-9, sizes 8-15 and weights 400 and 700: 640 keys. Other attributes have no key; their
// fonts are made per use.
#pragma once

#include <cstdint>

#include "plat/font.h"
#include "plat/gdi.h"

constexpr int32_t kZddFontMaxFaces = 10;
constexpr int32_t kZddFontFaceChars = 31;  // face name length without the terminator
constexpr int32_t kZddFontKeys = 640;
constexpr int32_t kZddFontMinSize = 8;
constexpr int32_t kZddFontMaxSize = 15;
// Width added to the measure of italic text in a keyed style (its slant reaches past the
// last advance).
constexpr int32_t kZddFontItalicAllowance = 2;
inline constexpr char16_t kZddFontDefaultFace[] = u"Nina";

struct zdd_FontFace {
  int32_t index;
  char16_t name[kZddFontFaceChars + 1];
};

// 1 and the index when the name is registered (ASCII case ignored), else 0.
int32_t zdd_FontFindFace(const char16_t* name, int32_t* index);
// 1 and the new index, or 0 when ten faces exist or the name is longer than 31 characters.
int32_t zdd_FontAddFace(const char16_t* name, int32_t* index);
int32_t zdd_FontGetFaceCount();
// 1 and the key, or 0 when the attributes have none.
int32_t zdd_FontMakeKey(int32_t face, int32_t weight, int32_t italic, int32_t underline, int32_t size,
                        int32_t* key);
// A new font the caller owns: character height `size`, the face of the table (-1: the default).
plat::HFONT zdd_FontCreate(plat::HDC dc, int32_t face, int32_t weight, int32_t underline, int32_t italic,
                           int32_t size);
plat::HFONT zdd_FontGetCached(plat::HDC dc, int32_t key, int32_t face, int32_t weight, int32_t underline,
                              int32_t italic, int32_t size);
// 1 and the cache's font (not to be deleted by the caller), or 0 when the attributes have no key.
int32_t zdd_FontGet(plat::HWND window, int32_t face, int32_t weight, int32_t underline, int32_t italic,
                    int32_t size, plat::HFONT* font);
// Extent of the text; with maxWidth > 0 and a wider text, the leading characters that fit
// (fitCount) and their extent. fitCount is the text's length when it all fits. 1, or 0 when
// no context or font could be had.
int32_t zdd_TextMeasure(plat::HWND window, int32_t face, int32_t weight, int32_t underline, int32_t italic,
                        int32_t size, const char16_t* text, int32_t maxWidth, plat::SIZE* extent,
                        int32_t* fitCount);
// Shutdown: every cached font is deleted, and with them the measuring contexts that hold them.
void zdd_FontDeleteAll();
