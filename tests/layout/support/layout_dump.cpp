/*
 * Turns a layout tree into text by a depth-first walk: an item prints its line, then its children,
 * then its next sibling. Box origins are added up on the way down, and one counter shared by the
 * whole recursion numbers the lines.
 */
#include "layout_dump.h"

#include <cstdio>
#include <vector>

#include "de_layout_item.h"

namespace layouttest {

namespace {

void Walk(const DeLayoutItem* item, int64_t ox, int64_t oy, int depth, int parentIndex,
          std::string (*value)(const DeLayoutItem*), int* counter, std::string* out) {
  for (const DeLayoutItem* i = item; i; i = i->next) {
    const int index = (*counter)++;
    // An item's position is relative to its box: 5,3 inside a box at 10,20 prints as 15,23.
    const int64_t x = ox + i->x, y = oy + i->y;
    char line[160];
    std::snprintf(line, sizeof line, "%*s%d k%d %lld,%lld %ux%u", depth * 2, "", index, int(i->kind),
                  static_cast<long long>(x), static_cast<long long>(y), i->width, i->height);
    *out += line;
    if (value) {
      const std::string v = value(i);
      if (!v.empty()) *out += " " + v;
    }
    std::snprintf(line, sizeof line, " f%02x p%d\n", unsigned(i->flags), parentIndex);
    *out += line;
    if (i->firstChild) Walk(i->firstChild, x, y, depth + 1, index, value, counter, out);
  }
}

}  // namespace

std::string Dump(const DeLayoutItem* first, std::string (*value)(const DeLayoutItem*)) {
  std::string out;
  int counter = 0;
  Walk(first, 0, 0, 0, -1, value, &counter, &out);
  return out;
}

}  // namespace layouttest
