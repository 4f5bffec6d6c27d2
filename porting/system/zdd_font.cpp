/*
 * Keeps a table of font face names and a cache of GDI fonts, with a memory device context per font
 * for measuring text. A face's index, its size and its style are packed into one key, which
 * selects the slot in both caches. Slots are filled on first use by the get and measure calls, and
 * attributes that have no key are measured with a temporary font instead. Deleting everything
 * empties both caches but keeps the face table, so indexes already handed out stay valid.
 */
#include "zdd_font.h"

#include <cstring>

using namespace plat;

namespace {

// Module state, UI thread only.
zdd_FontFace gFaces[kZddFontMaxFaces];
uint8_t gFaceCount = 0;
// Owned by the cache: handles passed out must not be deleted by the caller, and they die in
// zdd_FontDeleteAll.
HFONT gFonts[kZddFontKeys];
// Each context keeps the font of the same key selected for as long as it lives.
HDC gMeasure[kZddFontKeys];

// Folds ASCII letters only; other characters must match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Stops at limit + 1, which tells the caller the name is too long without reading the rest: with
// limit 3, "abcdef" gives 4.
int32_t Length(const char16_t* s, int32_t limit) {
  int32_t n = 0;
  while (s[n] && n <= limit) ++n;
  return n;
}

bool SameName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
    if (!*a) return true;
  }
}

}  // namespace

int32_t zdd_FontFindFace(const char16_t* name, int32_t* index) {
  if (!name || !index) return 0;
  for (int32_t i = 0; i < gFaceCount; ++i) {
    if (Fold(gFaces[i].name[0]) != Fold(name[0])) continue;
    if (SameName(gFaces[i].name, name)) {
      *index = gFaces[i].index;
      return 1;
    }
  }
  return 0;
}

// Does not look for duplicates: a name added twice takes two slots, and zdd_FontFindFace returns
// the first.
int32_t zdd_FontAddFace(const char16_t* name, int32_t* index) {
  if (!name || !index || gFaceCount >= kZddFontMaxFaces) return 0;
  int32_t len = Length(name, kZddFontFaceChars);
  if (len > kZddFontFaceChars) return 0;
  zdd_FontFace& f = gFaces[gFaceCount];
  f.index = gFaceCount;
  std::memcpy(f.name, name, size_t(len) * sizeof(char16_t));
  f.name[len] = 0;
  *index = gFaceCount++;
  return 1;
}

int32_t zdd_FontGetFaceCount() { return gFaceCount; }

// Bit 0 is bold, bit 1 underline, bit 2 italic, then come size and face. Face 2, bold italic,
// three above the minimum size gives 24 + 1 + 4 + 128 = 157. Keys stay distinct only while there
// are at most eight sizes. Italic comes before underline here, unlike in the functions below.
int32_t zdd_FontMakeKey(int32_t face, int32_t weight, int32_t italic, int32_t underline, int32_t size,
                        int32_t* key) {
  if (!key || face < 0 || face >= kZddFontMaxFaces) return 0;
  if (size < kZddFontMinSize || size > kZddFontMaxSize) return 0;
  if (weight != FW_NORMAL && weight != FW_BOLD) return 0;
  *key = (size - kZddFontMinSize) * 8 + (weight == FW_BOLD ? 1 : 0) + (underline ? 2 : 0) + (italic ? 4 : 0) +
         face * 64;
  return 1;
}

HFONT zdd_FontCreate(HDC dc, int32_t face, int32_t weight, int32_t underline, int32_t italic, int32_t size) {
  LOGFONT lf{};
  // A negative height asks GDI for the character height rather than the cell height.
  lf.lfHeight = -size;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfUnderline = underline ? 1 : 0;
  TEXTMETRIC tm{};
  // Character set and pitch follow the font now selected in dc; without one they stay zero.
  if (dc && GetTextMetrics(dc, &tm)) {
    lf.lfCharSet = tm.tmCharSet;
    lf.lfPitchAndFamily = tm.tmPitchAndFamily;
  }
  const char16_t* name = face >= 0 && face < gFaceCount ? gFaces[face].name : kZddFontDefaultFace;
  // Stops one short of the array, so the zero from lf{} still ends a name that was cut.
  for (int i = 0; i < LF_FACESIZE - 1 && name[i]; ++i) lf.lfFaceName[i] = name[i];
  return CreateFontIndirect(&lf);
}

// The attributes matter only when the slot is empty, so they must be those the key was made from.
// A failed creation leaves the slot null and the next call tries again.
HFONT zdd_FontGetCached(HDC dc, int32_t key, int32_t face, int32_t weight, int32_t underline, int32_t italic,
                        int32_t size) {
  if (key < 0 || key >= kZddFontKeys) return nullptr;
  if (!gFonts[key]) gFonts[key] = zdd_FontCreate(dc, face, weight, underline, italic, size);
  return gFonts[key];
}

// A result of 1 means the attributes have a key; the font stored can still be null if creation
// failed.
int32_t zdd_FontGet(HWND window, int32_t face, int32_t weight, int32_t underline, int32_t italic, int32_t size,
                    HFONT* font) {
  int32_t key;
  if (!font || !zdd_FontMakeKey(face, weight, italic, underline, size, &key)) return 0;
  if (!gFonts[key]) {
    HDC screen = GetDC(window);
    zdd_FontGetCached(screen, key, face, weight, underline, italic, size);
    if (screen) ReleaseDC(window, screen);
  }
  *font = gFonts[key];
  return 1;
}

int32_t zdd_TextMeasure(HWND window, int32_t face, int32_t weight, int32_t underline, int32_t italic,
                        int32_t size, const char16_t* text, int32_t maxWidth, SIZE* extent, int32_t* fitCount) {
  if (!text || !extent) return 0;
  int32_t len = 0;
  while (text[len]) ++len;
  int32_t fit = len;
  int32_t key;
  if (zdd_FontMakeKey(face, weight, italic, underline, size, &key)) {
    HDC dc = gMeasure[key];
    if (!dc) {
      HDC screen = GetDC(window);
      if (!screen) return 0;
      dc = CreateCompatibleDC(screen);
      HFONT font = dc ? zdd_FontGetCached(screen, key, face, weight, underline, italic, size) : nullptr;
      // The memory context does not depend on the window's one, which can go back at once.
      ReleaseDC(window, screen);
      if (!font || !SelectObject(dc, font)) {
        // Only the context is dropped here; a font already created stays cached for the next
        // attempt.
        if (dc) DeleteDC(dc);
        return 0;
      }
      gMeasure[key] = dc;
    }
    GetTextExtentPoint32(dc, text, len, extent);
    // Added before the width test, so the allowance counts against maxWidth.
    if (italic) extent->cx += kZddFontItalicAllowance;
    if (maxWidth != 0 && extent->cx > maxWidth) {
      GetTextExtentExPoint(dc, text, len, maxWidth, &fit, nullptr, extent);
      // The call above reports the size of the whole text, so the part that fits is measured
      // again.
      GetTextExtentPoint32(dc, text, fit, extent);
    }
  } else {
    HDC screen = GetDC(window);
    if (!screen) return 0;
    HFONT font = zdd_FontCreate(screen, face < 0 ? -1 : face, weight, underline, italic, size);
    if (!font) {
      ReleaseDC(window, screen);
      return 0;
    }
    HGDIOBJ old = SelectObject(screen, font);
    GetTextExtentPoint32(screen, text, len, extent);
    if (maxWidth != 0 && extent->cx > maxWidth) {
      GetTextExtentExPoint(screen, text, len, maxWidth, &fit, nullptr, extent);
      GetTextExtentPoint32(screen, text, fit, extent);
    }
    // The old font goes back first, because GDI should not be asked to delete a font that is still
    // selected.
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(window, screen);
  }
  if (fitCount) *fitCount = fit;
  return 1;
}

void zdd_FontDeleteAll() {
  for (int32_t k = 0; k < kZddFontKeys; ++k) {
    // The context goes before its font, which is still selected in it.
    if (gMeasure[k]) {
      DeleteDC(gMeasure[k]);
      gMeasure[k] = nullptr;
    }
    if (gFonts[k]) {
      DeleteObject(gFonts[k]);
      gFonts[k] = nullptr;
    }
  }
}
