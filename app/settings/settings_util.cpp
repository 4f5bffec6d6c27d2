// Density scaling, trimming, the bold label font and the address and port checks.
#include "settings_util.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app_settings_context.h"
#include "plat/controls.h"
#include "plat/font.h"
#include "plat/message.h"

namespace {

// The density layouts are drawn for; a device that reports none is taken to be this.
constexpr std::int32_t kBaseDpi = 96;

// Addresses are at most "255.255.255.255".
constexpr std::size_t kIpAddrMaxChars = kIpAddrUnits - 1;
constexpr std::uint32_t kIpAddrParts = 4;
constexpr std::uint32_t kIpPartMaxDigits = 3;
constexpr std::uint32_t kIpPartMax = 255;
constexpr std::uint32_t kPortMax = 65535;

// The result is above zero even without a screen context, which Scale relies on: it takes a stored
// zero to mean "not read yet".
std::int32_t ReadDensity(int index) {
    plat::HDC screen = plat::GetDC(nullptr);
    std::int32_t dpi = screen != nullptr ? plat::GetDeviceCaps(screen, index) : 0;
    if (screen != nullptr) plat::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kBaseDpi;
}

// Reads the density once and keeps it in the context through the pointer. At 144 dpi a value of 5
// gives 5 * 144 / 96 = 7.5, returned as 7.
std::int32_t Scale(std::int32_t value, std::int32_t* density, int index) {
    if (*density == 0) *density = ReadDensity(index);
    const float product = static_cast<float>(value) * static_cast<float>(*density) / static_cast<float>(kBaseDpi);
    // Out of range only for measures no screen has; the conversion must not be undefined.
    if (!(std::fabs(product) < 2147483520.0f)) return product < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    // The cast drops the fraction toward zero, so -7.5 becomes -7.
    return static_cast<std::int32_t>(product);
}

// Unicode white space.
bool IsSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::int32_t Dlg_ScaleX(std::int32_t value) { return Scale(value, &Settings_Context().dpiX, plat::LOGPIXELSX); }

std::int32_t Dlg_ScaleY(std::int32_t value) { return Scale(value, &Settings_Context().dpiY, plat::LOGPIXELSY); }

// Notes the place after the last unit that is not white space and ends the text there. "ab  "
// gives end 2; a text of white space alone gives 0 and becomes empty.
void Text_TrimTrailingSpace(char16_t* text) {
    if (text == nullptr) return;
    std::size_t end = 0;
    for (std::size_t i = 0; text[i] != 0; ++i)
        if (!IsSpace(text[i])) end = i + 1;
    text[end] = 0;
}

plat::HFONT Dlg_CreateBoldFont(plat::HWND window) {
    auto current = reinterpret_cast<plat::HFONT>(plat::SendMessage(window, plat::WM_GETFONT, 0, 0));
    plat::LOGFONT now{};
    // A window that was given no font answers WM_GETFONT with null; when no description can be
    // had, the system font serves as the model.
    if (!plat::GetFontDescription(current, &now) &&
        !plat::GetFontDescription(static_cast<plat::HFONT>(plat::GetStockObject(plat::SYSTEM_FONT)), &now))
        return nullptr;
    // Fields not copied stay zero. A zero width lets the font mapper choose one that suits the
    // bold face.
    plat::LOGFONT bold{};
    bold.lfHeight = now.lfHeight;
    bold.lfWeight = plat::FW_BOLD;
    bold.lfItalic = now.lfItalic;
    bold.lfUnderline = now.lfUnderline;
    bold.lfStrikeOut = now.lfStrikeOut;
    bold.lfCharSet = now.lfCharSet;
    bold.lfPitchAndFamily = now.lfPitchAndFamily;
    for (int i = 0; i < plat::LF_FACESIZE; ++i) bold.lfFaceName[i] = now.lfFaceName[i];
    bold.lfFaceName[plat::LF_FACESIZE - 1] = 0;
    // The caller owns the new font and has to delete it once no control uses it.
    return plat::CreateFontIndirect(&bold);
}

// Rewrites the text in place, dropping leading zeros and filling empty parts. "010.000.1" becomes
// "10.0.1", and "1..2" becomes "1.0.2".
void IpAddr_Normalize(char16_t* text, std::size_t units) {
    if (text == nullptr || units == 0 || text[0] == 0) return;
    // Built apart from the input, because filling an empty part can make the result longer than
    // the text still being read.
    std::u16string out;
    std::size_t i = 0;
    for (;;) {
        std::size_t end = i;
        while (text[end] != 0 && text[end] != u'.') ++end;
        const bool trailingEmpty = end == i && text[end] == 0 && i > 0;  // after a final dot
        if (!trailingEmpty) {
            // Skips the zeros in front; a part made up of zeros, or an empty one, comes out as a
            // single "0".
            std::size_t from = i;
            while (from < end && text[from] == u'0') ++from;
            if (from == end) out += u'0';
            else out.append(text + from, end - from);
        }
        if (text[end] == 0) break;
        out += u'.';
        i = end + 1;
    }
    // The result has to fit the caller's buffer as well as the longest address, with one unit left
    // for the terminator.
    const std::size_t keep = std::min({out.size(), kIpAddrMaxChars, units - 1});
    for (std::size_t k = 0; k < keep; ++k) text[k] = out[k];
    text[keep] = 0;
}

std::int32_t IpAddr_IsValid(char16_t* text, std::size_t units) {
    if (text == nullptr) return 0;
    IpAddr_Normalize(text, units);
    // Only ASCII digits and dots can pass, so the text's UTF-8 form is its units one for one;
    // anything else fails the checks below.
    std::uint32_t parts = 0;
    std::size_t i = 0;
    for (;;) {
        std::uint32_t digits = 0;
        std::uint32_t value = 0;
        for (; text[i] != 0 && text[i] != u'.'; ++i) {
            // The limit of three digits keeps value at 999 or less, so the sum below cannot
            // overflow however long the text is.
            if (text[i] < u'0' || text[i] > u'9' || ++digits > kIpPartMaxDigits) return 0;
            value = value * 10 + static_cast<std::uint32_t>(text[i] - u'0');
        }
        if (value > kIpPartMax || (parts == 0 && value == 0)) return 0;
        if (++parts > kIpAddrParts) return 0;
        if (text[i] == 0) break;
        ++i;
    }
    return parts == kIpAddrParts ? 1 : 0;
}

// The 32-bit parameter matters: 65536 is refused here, where a 16-bit one would have turned it
// into 0.
std::int32_t Port_IsValid(std::uint32_t number) { return number >= 1 && number <= kPortMax ? 1 : 0; }
