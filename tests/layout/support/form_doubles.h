// Stand-ins for key navigation's saved form values and select variables:
// a test fills the saved values (what the user entered before a redraw) and
// reads back the selections the select handler wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "de_form.h"

namespace formdouble {

struct Saved {
  std::string elementId;    // matched against the element's "id"
  std::u16string text;      // text kinds
  bool hasText = false;
  uint32_t state = 0;       // radio and check box
  std::vector<int32_t> indexes;  // selects (without the -1)
};

struct Record {
  std::vector<Saved> saved;
  std::vector<std::vector<int32_t>> selections;  // one per deSetSelectVariables call
};

Record& Get();
void Reset();

}  // namespace formdouble
