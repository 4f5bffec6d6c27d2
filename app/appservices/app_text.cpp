/*
 * Finds the left and right edges of a run of characters by measuring the text up to each end and,
 * on request, taking off the width of ampersands that are not drawn.
 */
#include "app_text.h"

#include "plat/font.h"

namespace {

std::int32_t Length(const char16_t* s) {
  std::int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Rounds up, so a lone ampersand and a doubled pair each hide one: 1 and 2 both give 1.
std::int32_t HalfUp(std::int32_t n) { return (n + 1) / 2; }

}  // namespace

std::int32_t Text_CountCharUpTo(const char16_t* text, char16_t ch, std::int32_t last) {
  if (!text) return 0;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i <= last && text[i]; ++i)
    if (text[i] == ch) ++n;
  return n;
}

std::int32_t Text_GetRangeExtent(plat::HDC dc, const char16_t* text, std::int32_t start, std::int32_t length,
                                 plat::RECT* out, std::int32_t ampersandFlag) {
  if (!dc || !text || !out || start < 0 || length < 0) return 0;
  const std::int32_t textLength = Length(text);
  std::int32_t hidden = 0, ampWidth = 0;
  plat::SIZE size{};
  if (ampersandFlag) {
    // For "&File" with start 0 and length 1, hidden is 1, start becomes 1 and total 2; right is
    // the width of "&F" less one ampersand, left is 0.
    hidden = HalfUp(Text_CountCharUpTo(text, u'&', start + length));
    start += hidden;
    plat::GetTextExtentPoint32(dc, u"&", 1, &size);
    ampWidth = size.cx;
  }
  std::int32_t total = start + length;
  if (total > textLength) total = textLength;
  if (start > textLength) start = textLength;
  plat::GetTextExtentPoint32(dc, text, total, &size);
  std::int32_t right = size.cx - hidden * ampWidth;
  std::int32_t left = 0;
  if (start != 0) {
    std::int32_t h = ampersandFlag ? HalfUp(Text_CountCharUpTo(text, u'&', start - 1)) : 0;
    plat::GetTextExtentPoint32(dc, text, start, &size);
    left = size.cx - h * ampWidth;
  }
  *out = {left, 0, right, size.cy};
  return 1;
}
