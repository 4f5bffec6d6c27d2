// Fonts and text: creation from a font description, metrics, extents, fit counts and drawing.
//
// Every face name is served by DejaVu Sans (fonts-dejavu-core): weight 600 and above takes the
// bold file, italic the oblique one. Glyphs are hinted and anti-aliased the same way on every
// run, advances are whole pixels and there is no kerning, so a text's extent is the sum of its
// characters' advances and pictures repeat to the pixel.
//
// A run of letters of a joining script (Arabic, Syriac, N'Ko, Mongolian, ...) is shaped as
// one piece: its letters take their joined forms and ligatures, and its extent is that of
// its shaped glyphs. The measuring calls take text in reading order, as written; the
// drawing calls (TextOut, DrawText, whose DT_CALCRECT measures what it would draw) take it
// in display order, left to right as shown, a right-to-left run already turned round by
// the caller's bidi step. A text measured as written is as wide as the same text drawn
// once reordered for display.
#pragma once

#include <cstdint>

#include "plat/gdi.h"

namespace plat {

constexpr int LF_FACESIZE = 32;
struct LOGFONT {
  int32_t lfHeight;  // negative: character height in pixels; positive: cell height
  int32_t lfWidth, lfEscapement, lfOrientation, lfWeight;
  uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
  uint8_t lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  char16_t lfFaceName[LF_FACESIZE];
};

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t VARIABLE_PITCH = 2;
constexpr uint8_t FF_SWISS = 0x20;

struct TEXTMETRIC {
  int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
  int32_t tmAveCharWidth, tmMaxCharWidth, tmWeight, tmOverhang;
  char16_t tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  uint8_t tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

// Largest character height accepted; a page asking for more gets this.
constexpr int32_t kMaxFontPixels = 512;

HFONT CreateFontIndirect(const LOGFONT* lf);  // null when the font files cannot be opened
// The description a font was made from (height as asked, before clamping to the face), so that a
// variant of it can be made. False for anything that is not a live font.
bool GetFontDescription(HFONT font, LOGFONT* out);
bool GetTextMetrics(HDC dc, TEXTMETRIC* out);
bool GetTextFace(HDC dc, int count, char16_t* out);
bool GetTextExtentPoint32(HDC dc, const char16_t* text, int length, SIZE* out);
// Fit: how many leading characters fit in maxExtent; dx (optional, length entries): the
// extent after each character.
bool GetTextExtentExPoint(HDC dc, const char16_t* text, int length, int maxExtent, int* fit,
                          int* dx, SIZE* out);
// Text at (x, y) = top left of the character cell, in the text colour; OPAQUE mode fills the
// cell with the background colour first.
bool TextOut(HDC dc, int x, int y, const char16_t* text, int length);

constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_EXPANDTABS = 0x40;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
// Lays the text out in the rectangle: "&x" draws x underlined and "&&" one "&" unless
// DT_NOPREFIX; lines break at CR/LF unless DT_SINGLELINE; DT_WORDBREAK wraps at blanks; clipped
// to the rectangle unless DT_NOCLIP. DT_CALCRECT only measures: right and bottom are set to
// what the text needs. Returns the height of the text, 0 on failure. length -1: up to the null.
int DrawText(HDC dc, const char16_t* text, int length, RECT* rect, uint32_t flags);

}  // namespace plat
