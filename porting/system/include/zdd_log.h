// The debug log "\zdd_log.txt", switched on by the DWORD "BrwLogs" under
// HKLM "\Software\Kivo\Velanto", whose value is also the highest level
// written. One line per call: "%s\t %s\t %d\t %d\n" (source file, message,
// level, module id). The user:password part of a URL in a message is
// masked.
#pragma once

#include <cstdint>

#include "zdd_status.h"

constexpr std::int32_t ZDD_LOG_ERROR = 1;
constexpr std::int32_t ZDD_LOG_WARNING = 2;
constexpr std::int32_t ZDD_LOG_TRACE = 3;

std::int32_t zdd_LogInit(void* unused);
// Formats with the log's own printf subset: d u x ld lu c s p e f and %%.
// Widths are read and ignored; flags and precisions insert nothing.
void zdd_Log(std::int32_t level, std::uint32_t moduleId, const char* sourceFile,
             std::int32_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// A message (not a format) with a wide text (address, title) after it.
void zdd_LogWide(std::int32_t level, std::uint32_t moduleId, const char* sourceFile,
                 std::int32_t line, const char* message, const char16_t* wide);
std::int32_t zdd_LogDeinit(void* unused);
// True while the log is on and a call of this level would be written (the
// socket traffic files follow the same switch).
bool zdd_LogEnabled(std::int32_t level);
