// The local-memory heap: blocks the platform hands to a program (the push
// router's message blocks) and the program gives back with LocalFree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using HLOCAL = void*;

constexpr std::uint32_t LMEM_FIXED = 0x0000;
constexpr std::uint32_t LMEM_ZEROINIT = 0x0040;
constexpr std::uint32_t LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Null (ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had.
HLOCAL LocalAlloc(std::uint32_t flags, std::size_t bytes);
// Null on success (a null block included), the block itself on failure.
HLOCAL LocalFree(HLOCAL block);

}  // namespace plat
