// What the text-layout tests record beside the real calls (nothing since the
// setvar walk of the WML tasks is the display engine's own).
#pragma once

#include <string>
#include <vector>

namespace textdouble {

struct Record {
};

Record& Get();
void Reset();

}  // namespace textdouble
