// The data-protection service: seals small secrets (stored passwords) so that only this device
// image can open them again. AES-256-GCM with a random key kept in the device image's own store
// folder, made on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

// Seals `size` bytes into `out`. False when the key cannot be made or read.
bool ProtectData(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out);
// Opens a sealed blob. False when it is not one of ours, was changed, or the key is missing.
bool UnprotectData(const std::uint8_t* sealed, std::size_t size, std::vector<std::uint8_t>* out);
// Overwrites memory in a way the compiler keeps.
void SecureWipe(void* data, std::size_t size);

}  // namespace plat
