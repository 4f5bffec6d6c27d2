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
  std::vector<std::string> calls;  // "tableEnd:td:1@table": element, measuring, innermost open box
  int32_t tableClosed = 0;
  int32_t nestedCellPadding = -1;
  uint32_t cellAlign = 0, cellValign = 0;
  int32_t cellPadding = -1;
  DeStyle* rowGroup = nullptr;
  // Set: the table steps do the table layout's real work (not recorded).
  // Always set in the display tests' stand-ins.
  bool realTables = false;
  // Called at each cell's style (a test's clock may go with the work).
  void (*onCell)() = nullptr;
};

Record& Get();
void Reset();

}  // namespace layoutdouble
