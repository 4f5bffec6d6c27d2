// Status codes of the imaging and control toolkit (module 0xA0C00).
#pragma once

#include <cstdint>

constexpr int32_t kZddMmiModule = 0xA0C00;
constexpr int32_t kZddMmiErrInvalidArgument = -0xA0C06;  // null or wrong handle or argument
constexpr int32_t kZddMmiErrCreateFailed = -0xA0C07;     // a control or its record cannot be made
constexpr int32_t kZddMmiErrNoMemory = -0xA0C08;
constexpr int32_t kZddMmiErrImage = -0xA0C0D;            // an image cannot be read or shown
