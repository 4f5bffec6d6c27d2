// Stand-in for the WML tasks' setvar children until key navigation and
// tasks land: records "name=value" and sets the variable.
#pragma once

#include <string>
#include <vector>

namespace textdouble {

struct Record {
  std::vector<std::string> setvars;
};

Record& Get();
void Reset();

}  // namespace textdouble
