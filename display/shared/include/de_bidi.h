// The bidi object's option calls as the display engine uses them (the object
// itself belongs to the bidirectional text modules). Options 0 (base
// direction) and 3 (override) take a 32-bit value.
#pragma once
#include <cstdint>

#include "bidi.h"

inline constexpr int32_t kBidiOptionBaseDirection = BIDI_OPT_BASE_DIRECTION;
inline constexpr int32_t kBidiOptionOverride = BIDI_OPT_OVERRIDE;
// Base directions of option 0.
inline constexpr uint32_t kDeBidiBaseRtl = kBidiBaseRtl;
inline constexpr uint32_t kDeBidiBaseLtr = kBidiBaseLtr;
