// Stand-ins for text layout and the page lists until text layout lands:
// a text run becomes one item per word (6 pixels a character, 10 high), the
// run may end the time slice after any word, links get one anchor record per
// link, access keys come from the "accesskey" attribute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace textdouble {

struct Record {
  std::vector<std::string> texts;  // every run laid out, as 8-bit text ("?" beyond ASCII)
  uint32_t msPerWord = 0;          // the virtual clock moves this much per word
  int32_t anchors = 0;             // anchor records made
  int32_t interpage = 0;           // interpage records made
  std::vector<std::string> setvars;  // "name=value" of tasks' setvar children
};

Record& Get();
void Reset();

}  // namespace textdouble
