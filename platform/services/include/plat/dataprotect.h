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

// Stored passwords are kept as a slow salted digest, never as text: PBKDF2-HMAC-SHA256 of `size`
// bytes with the salt and iteration count (at least 1) into `outSize` bytes (1 to 64). False
// on a bad argument or when the library fails; `out` is then wiped.
constexpr std::size_t kDigestMaxBytes = 64;
bool DeriveDigest(const std::uint8_t* data, std::size_t size, const std::uint8_t* salt, std::size_t saltSize,
                  std::uint32_t iterations, std::uint8_t* out, std::size_t outSize);
// Fills `out` from the system's random generator (salts, nonces). False when it fails.
bool RandomBytes(std::uint8_t* out, std::size_t size);
// True when both blocks hold the same bytes; the time taken depends on `size` only.
bool SecureEqual(const void* a, const void* b, std::size_t size);

}  // namespace plat
