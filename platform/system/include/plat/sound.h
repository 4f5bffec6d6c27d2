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
// The system's beep of a kind (a message box's icon type, MB_ICONHAND ... MB_ICONASTERISK, 0, or
// 0xFFFFFFFF for the plain beep): journalled in the same journal, in order with the sounds, as
// "*MessageBeep\t<kind in hex>" (no sound file can be named with "*"). Always true.
inline constexpr char kMessageBeepJournalName[] = "*MessageBeep";
bool MessageBeep(std::uint32_t kind);
std::string SoundJournalPath();

}  // namespace plat
