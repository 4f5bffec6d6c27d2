// A text dump of a layout tree for comparing layouts with expected texts:
// one line per item in tree order, children indented under their box:
// "kind x,y wxh [value] flags=hex parent=index" with absolute coordinates.
#pragma once

#include <string>

struct DeLayoutItem;

namespace layouttest {

// value: an optional text per item (the test's own labels), may be null.
std::string Dump(const DeLayoutItem* first, std::string (*value)(const DeLayoutItem*) = nullptr);

}  // namespace layouttest
