// The live view: the composed screen in an SDL2 window, with the keypad on the keyboard.
// Off unless KIVO_DISPLAY=sdl; everything else runs headless.
//
// Keys reach the key sink as the phone's key codes: arrows, Enter = action, F1/F2 = the soft
// keys, Backspace and Esc = back, digits, "*" and "#", PageUp/PageDown = the page keys,
// Home/End = top and bottom of the page, Control (and a letter while it is held). A key held
// down arrives again and again with the repeat flag. Every other typed character (letters of
// either case, blanks, punctuation) reaches the character sink as UTF-16 units. F12 writes the
// screen to a PNG file (KIVO_SHOT_DIR, else the working folder) at the next pump, once the
// keys before it have been handled.
#pragma once

#include <cstdint>

namespace plat {

namespace keypad {
constexpr int kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
constexpr int kAction = 0x0D;
constexpr int kSoft1 = 0x70, kSoft2 = 0x71;
constexpr int kBack = 0x1B;
constexpr int kStar = 0x77, kPound = 0x78;
constexpr int kPageUp = 0x21, kPageDown = 0x22, kBottom = 0x23, kTop = 0x24;
constexpr int kControl = 0x11;
// Digits are '0' to '9'.
}  // namespace keypad

bool SdlViewWanted();
// Opens the window at the screen's size times scale (1-4). 0 or a negative status.
int32_t SdlViewOpen(int scale);
bool SdlViewIsOpen();
// Shows the composed screen now.
void SdlViewPresent();
// Handles pending window events; false once the window has been closed. handedOn (may be
// null) tells whether a key or a typed character went on to the sinks (or a picture was asked
// for): what they do is to be shown soon.
bool SdlViewPump(bool* handedOn = nullptr);
// Waking: once the X server has something for the window (a key, an expose), the wake sink is
// called, on a thread of the view's own and once; SdlViewWatch, called on the UI thread after
// a pump, arms it again. The sink only makes the UI thread pump soon (the pump and every other
// call stay on the UI thread). Without an X connection (another video driver) it is never
// called and the owner's periodic pump does the work.
using WakeSink = void (*)();
void SdlViewSetWakeSink(WakeSink sink);
void SdlViewWatch();
void SdlViewClose();
// repeat: a key that was already down (auto-repeat of a held key).
using KeySink = void (*)(int key, bool down, bool repeat);
void SdlViewSetKeySink(KeySink sink);
using CharSink = void (*)(char16_t unit);
void SdlViewSetCharSink(CharSink sink);
// The window's caption (UTF-16; null or empty shows none).
void SdlViewSetTitle(const char16_t* title);
// What the window shows, read back from it (tests): COLORREF order, the screen's size.
bool SdlViewReadBack(uint32_t* pixels, int32_t width, int32_t height);

constexpr int32_t kSdlErrInit = -0x0F0401;
constexpr int32_t kSdlErrWindow = -0x0F0402;

}  // namespace plat
