// Stand-ins for the layout steps that style computation calls and that
// later modules provide (line breaks, boxes, floats, bidi, lists, tables).
// They record what they were asked; a test may set the answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "de_style.h"

namespace layoutdouble {

struct Record {
  std::vector<std::string> calls;  // "break", "open:div", "close:div", "float:img", "tableEnd:td:1", ...
  int32_t lineBreakStatus = 0;
  int32_t openBoxFor = 0;  // 1: every block-level element opens a box
  int32_t tableClosed = 0;
  int32_t nestedCellPadding = -1;
  uint32_t cellAlign = 0, cellValign = 0;
  int32_t cellPadding = -1;
  DeStyle* rowGroup = nullptr;
};

Record& Get();
void Reset();

}  // namespace layoutdouble
