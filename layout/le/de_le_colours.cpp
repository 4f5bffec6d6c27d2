// The colours an item shows: its own where its style sets them, else those of
// the nearest enclosing box that does, else the window's defaults (black on
// white). Kept in a file of its own so that a program that brings its own
// colour lookup (the layout tests do) never pulls this one in.
#include <cstdint>

#include "de_le.h"

namespace {

constexpr uint32_t kDefaultText = 0x000000;
constexpr uint32_t kDefaultBackground = 0xFFFFFF;
// A style's colour words hold -1 (or any value with the top bit) for "not set".
bool colourSet(uint32_t colour) { return static_cast<int32_t>(colour) >= 0; }

}  // namespace

uint32_t deGetTextColor(DeLayoutItem* item) {
  for (const DeLayoutItem* i = item; i != nullptr; i = i->parent)
    if (i->style != nullptr && colourSet(i->style->head.textColour)) return i->style->head.textColour;
  return kDefaultText;
}

uint32_t deGetBgColor(DeLayoutItem* item) {
  for (const DeLayoutItem* i = item; i != nullptr; i = i->parent)
    if (i->style != nullptr && colourSet(i->style->head.backgroundColour)) return i->style->head.backgroundColour;
  return kDefaultBackground;
}
