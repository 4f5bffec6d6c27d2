// Keys for tests and demonstrations: the test API, and a key script (KIVO_KEYS=file) that runs
// one step each time the UI thread's loop is idle.
//
// Idle means: nothing posted, nothing to paint, no timer due, and the idle probe (which a
// program may set, for work it keeps of its own) agrees. Steps, one per line ("#" starts a
// comment):
//   key NAME [repeat]   press and release: up, down, left, right, return, f1, f2, back, star,
//                       pound, 0-9, or a number; repeat > 1 sends that many presses, the later
//                       ones with the previous-state bit, as a held key does
//   down NAME / up NAME one half of a press
//   type TEXT           types the text as WM_CHAR messages to the focus window, one character
//                       per idle moment, as typed keys arrive (so an edit's limit, number style
//                       and EN_CHANGE apply); TEXT is UTF-8 and goes as its UTF-16 units (a
//                       character past U+FFFF as its surrogate pair). TEXT is one word without
//                       blanks, or a double-quoted text: inside the quotes "#" is no comment and
//                       \\, \", \t, \r, \n and \uXXXX (one UTF-16 unit, 4 hex digits) stand
//                       for themselves; e.g. type "Mr. O'Neil: a/b@c.d!" or type user@host
//   wait [ms]           waits until the probe reports idle (default 5000 ms); a wait that times
//                       out fails the run
//   sleep ms            lets the given real time pass, the program running on meanwhile
//   clock ms            moves the virtual clock (plat/clock.h) on, when it runs; the timers
//                       that fall due run before the next step
//   png PATH            writes the screen to a PNG file (host path)
//   dump [PATH]         the window tree (plat/dialog.h) to a file, or to the kept dumps
// Keys go to the focused window of the thread as WM_KEYDOWN/WM_KEYUP, lParam holding the repeat
// count in its low word, bit 30 for the previous state and bit 31 for a release; the window is
// the focus when the key is taken from the queue (plat::PostInputMessage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

constexpr std::int32_t kKeyScriptOk = 0;
constexpr std::int32_t kKeyScriptErrLine = -0x0F0501;     // a step that does not read
constexpr std::int32_t kKeyScriptErrTimeout = -0x0F0502;  // a wait timed out
constexpr std::int32_t kKeyScriptErrWrite = -0x0F0503;    // a PNG or dump could not be written
constexpr std::int32_t kKeyScriptDefaultWaitMs = 5000;
constexpr std::size_t kKeyScriptMaxSteps = 10000;
constexpr std::size_t kKeyScriptMaxText = 4096;  // UTF-16 units one type step may hold

// Posts one key to the calling thread's focus window (as it is when the key is taken).
void KeyInject(std::uint32_t vk, bool down, std::uint32_t repeat = 1, bool previouslyDown = false);
// Posts one typed UTF-16 unit (WM_CHAR, repeat count 1) to the calling thread's focus window.
void CharInject(char16_t unit);

// Routes the live view's keys and typed characters (plat/sdlview.h) to the calling thread's
// focus window, as KeyInject and CharInject do; call on the thread that pumps the view.
void KeyScriptAttachSdlView();

// Replaces the calling thread's script; an error names the line. KIVO_KEYS is read on the first
// idle of the first thread that asks.
std::int32_t KeyScriptLoad(const std::string& text, std::string* error);
// The loops call this when they are about to wait: runs the steps that are due. True when a
// step posted something.
bool KeyScriptIdle();
// True while steps remain.
bool KeyScriptPending();
// kKeyScriptOk, or the first failure (the script stops there).
std::int32_t KeyScriptStatus();
// The dumps of "dump" without a path, in order.
std::vector<std::string> KeyScriptDumps();
using IdleProbe = bool (*)(void* context);
void KeyScriptSetIdleProbe(IdleProbe probe, void* context);

}  // namespace plat
