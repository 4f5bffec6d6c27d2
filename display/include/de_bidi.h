// The bidi object's option calls as the display engine uses them (the object
// itself belongs to the bidirectional text modules). Options 0 (base
// direction) and 3 (override) take a 32-bit value, 1, 2 and 4 a byte; any
// other option is refused with -0xA0C06.
#pragma once
#include <cstdint>

struct BidiContext;

inline constexpr int32_t kBidiOptionBaseDirection = 0;
inline constexpr int32_t kBidiOptionOverride = 3;
// Base directions.
inline constexpr uint32_t kBidiDirRtl = 1;
inline constexpr uint32_t kBidiDirLtr = 2;

int32_t bidiSetOption(BidiContext* context, int32_t option, const void* value);
int32_t bidiGetOption(BidiContext* context, int32_t option, void* value);
