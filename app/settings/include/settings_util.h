// Small helpers the settings screens share with other dialogs of the shell: density scaling of
// layout measures, trimming typed text, the bold label font, and the checks of dotted IPv4
// addresses and ports that the profile editor and the detail pages make.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/gdi.h"
#include "plat/window.h"

// A dotted IPv4 text as the address fields keep it: 15 characters and the terminator.
constexpr std::size_t kIpAddrUnits = 16;

// value x dots per inch / 96 of the screen (horizontal, vertical), in single precision and
// truncated toward zero. Each density is read once, on first use, into the settings context.
std::int32_t Dlg_ScaleX(std::int32_t value);
std::int32_t Dlg_ScaleY(std::int32_t value);

// Removes the white space at the end of the text in place; a null text is ignored.
void Text_TrimTrailingSpace(char16_t* text);

// A new font like the window's current one (the system font when it has none) with weight 700;
// the caller deletes it. Null when no font can be made.
plat::HFONT Dlg_CreateBoldFont(plat::HWND window);

// Rewrites a dot-separated text in place: each part loses its leading zeros, an empty or
// all-zero part becomes "0", a trailing dot stays, an empty text is left alone. The result is
// cut to 15 characters and never written past `units` units (terminator included).
void IpAddr_Normalize(char16_t* text, std::size_t units = kIpAddrUnits);
// 1 when the text, normalised in place first, is four dot-separated parts of 1 to 3 decimal
// digits (an empty part counts as 0), each at most 255, the first not 0; else 0.
std::int32_t IpAddr_IsValid(char16_t* text, std::size_t units = kIpAddrUnits);
// 1 for 1 to 65535, else 0.
std::int32_t Port_IsValid(std::uint32_t number);
