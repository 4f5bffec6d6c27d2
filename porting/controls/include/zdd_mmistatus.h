// Status codes and the log module id of the imaging and control toolkit; the codes shared by
// every porting module (-0xA0C06 bad argument, -0xA0C07, -0xA0C08) are in zdd_status.h.
#pragma once

#include <cstdint>

#include "zdd_status.h"

constexpr std::uint32_t kZddMmiModule = 0xA0C00;       // log module id: imaging and controls
constexpr std::int32_t ZDD_ERR_IMAGE = -0xA0C0D;        // an image cannot be read or shown
