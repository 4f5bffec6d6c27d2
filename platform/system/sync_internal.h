// Handles the stand-in makes for its own services (see plat/sync.h).
#pragma once

#include <functional>
#include <string>

#include "plat/sync.h"

namespace plat {

// An event that is signalled whenever ready() answers true; waits ask it
// every few milliseconds. ready() runs on the waiting thread.
HANDLE CreatePolledEvent(std::function<bool()> ready);

// The device image's run folder (0700), made on first use: lock files,
// sockets and journals of the running programs live here.
std::string DeviceRunDir();

// Appends one line (a "\n" is added) to a journal file of the device
// image's store folder, in one write so lines of several processes never mix.
void AppendJournalLine(const std::string& fileName, const std::string& line);
// Where such a journal lives on the host.
std::string JournalPath(const std::string& fileName);
// A journal field with its backslashes, tabs and line ends escaped, so a line splits back at
// its tabs; and the field read back.
std::string JournalEscape(const std::string& field);
std::string JournalUnescape(const std::string& field);

}  // namespace plat
