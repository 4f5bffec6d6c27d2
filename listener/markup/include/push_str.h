// String helpers shared by the push listener's parsers and interpreters.
// 8-bit texts are zero-terminated; UTF-16 texts are zero-terminated char16_t.
// Every helper that writes takes the capacity of what it writes into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "push_status.h"

// Copies at most limit - 1 units of in, each cut to its low byte, and
// terminates. kPushMissingArgument for a missing argument or a zero limit.
int32_t Str_WideToNarrow(char* out, const char16_t* in, size_t limit);
// The widening copy: at most limit - 1 bytes, each its own unit.
int32_t Str_NarrowToWide(char16_t* out, const char* in, size_t limit);
// Widening copy of at most length bytes and limit - 1 units.
int32_t Str_NarrowToWideN(char16_t* out, const char* in, size_t length, size_t limit);
// A new heap 8-bit copy (low bytes) of in, freed with std::free. An empty or
// missing input gives null and kPushMissingArgument; kPushOutOfMemory.
int32_t Str_DupWideToNarrow(char** out, const char16_t* in);
// Appends the widened text to str, whose buffer holds capacity units; what
// does not fit is left out. kPushMissingArgument for a missing argument.
int32_t Str_AppendNarrow(char16_t* str, size_t capacity, const char* text);
// Occurrences of the byte at or after index start; -1 for no text.
int32_t Str_CountChar(const char* text, char byte, int32_t start);
// Index of the first occurrence of the byte at or after start, else -1.
int32_t Str_FindChar(char byte, const char* text, int32_t start);
// 0 when equal ignoring the case of ASCII letters, else -1 or 1.
int32_t Str_CompareWideNoCase(const char16_t* wide, const char* narrow);
// The first place where narrow occurs in wide ignoring ASCII case, or null.
const char16_t* Str_FindInWideNoCase(const char16_t* wide, const char* narrow);
// The first place where needle occurs in hay ignoring ASCII case, or null.
const char* Str_FindNoCase(const char* hay, const char* needle);

// Length of a zero-terminated UTF-16 text.
size_t Str_WideLength(const char16_t* text);
