// The debugger output. No debugger is attached to the stand-in: every line
// is captured in the device image (DebugOutputPath), as UTF-8, so tests can
// read what a program said there.
#pragma once

#include <string>

namespace plat {

// Writes the text as it stands (a caller ends its own lines).
void OutputDebugString(const char16_t* text);
std::string DebugOutputPath();

}  // namespace plat
