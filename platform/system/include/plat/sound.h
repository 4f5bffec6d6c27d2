// Sounds. The stand-in plays nothing: every request is journalled in the
// device image (SoundJournalPath), one line per call, "<name>\t<flags in
// hex>", so tests can see which sound a program asked for and how often.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

constexpr std::uint32_t SND_SYNC = 0x0000;
constexpr std::uint32_t SND_ASYNC = 0x0001;
constexpr std::uint32_t SND_FILENAME = 0x00020000;

// True once journalled; false for a null name.
bool PlaySound(const char16_t* name, void* module, std::uint32_t flags);
std::string SoundJournalPath();

}  // namespace plat
