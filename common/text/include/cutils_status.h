// Status codes shared by the common utilities. Every operation of common/
// that can fail returns one of these (or a code of its own module); callers
// compare against the names, never against the numbers.
#pragma once

#include <cstdint>

// A caller's buffer is too short for what would be written into it.
inline constexpr int32_t kCUtilsBufferTooShort = -0xA0C03;  // -658435
// Bad argument: null or empty text where one is required, zero capacity.
inline constexpr int32_t kCUtilsBadArgument = -0xA0C06;    // -658438
// A required pointer argument was null.
inline constexpr int32_t kCUtilsNullArgument = -0xA0C07;   // -658439
// The pool or the heap could not give the memory asked for.
inline constexpr int32_t kCUtilsOutOfMemory = -0xA0C08;    // -658440
// A fixed pool has no free slot left (the program-wide allocator then
// serves the request from the heap).
inline constexpr int32_t kCUtilsPoolExhausted = -0xA0C0B;  // -658443
// A text that should hold hexadecimal digits holds something else.
inline constexpr int32_t kCUtilsBadHexDigit = -0x10101;    // -65793
// The system's random source could not be read.
inline constexpr int32_t kCUtilsNoRandom = -0x10102;       // -65794
