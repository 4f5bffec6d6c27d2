// Text measuring of the shell that the porting layer's text controls also use.
#pragma once

#include <cstdint>

#include "plat/gdi.h"

// The pixel extent of the characters start .. start + length - 1 as drawn in the context's
// font: {x of the start, 0, x of the end, text height}. With the ampersand flag the text is a
// label in which "&&" stands for one "&": each pair of "&" before a position counts as one
// character. Positions past the end of the text are taken at its end. 1, or 0 without a
// context or text.
std::int32_t Text_GetRangeExtent(plat::HDC dc, const char16_t* text, std::int32_t start, std::int32_t length,
                                 plat::RECT* out, std::int32_t ampersandFlag);
// Occurrences of `ch` among the characters 0 .. last (inclusive), stopping at the terminator.
std::int32_t Text_CountCharUpTo(const char16_t* text, char16_t ch, std::int32_t last);
