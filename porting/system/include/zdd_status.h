// Status codes shared by the porting layer's modules (family 0xA0C, common).
#pragma once

#include <cstdint>

constexpr std::int32_t ZDD_OK = 0;
constexpr std::int32_t ZDD_ERR_NOT_SUPPORTED = -0xA0C05;
constexpr std::int32_t ZDD_ERR_BAD_ARGUMENT = -0xA0C06;
constexpr std::int32_t ZDD_ERR_NULL_ARGUMENT = -0xA0C07;
constexpr std::int32_t ZDD_ERR_OUT_OF_MEMORY = -0xA0C08;
constexpr std::int32_t ZDD_ERR_POOL_EXHAUSTED = -0xA0C0B;
