// Windows-1252: Latin-1 with 27 printable characters in 0x80-0x9F. The five unused bytes of that
// range map to the C1 controls of the same value, both ways, so every byte survives a round trip.
#include "plat/codepage.h"

#include <cstdint>

#include "plat/types.h"

namespace plat {
namespace {

// Converts text between UTF-16 and either Windows-1252 or UTF-8. The entry points with flags
// choose by code page: 1252 goes through Convert, which maps unit for unit with Narrow or Widen,
// and UTF-8 through ConvertUtf8, which runs Utf8Units or Utf8Bytes once to measure and again to
// write. The overloads without flags forward with 0. Output is written only when the whole result
// fits, and refusals answer 0 with the last error set.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Values equal in both sets pass straight through; the rest are searched for in the table, where
// the index gives the byte (0x20AC at index 0 becomes 0x80). U+0080 is not in the table and so
// becomes '?', and a surrogate pair becomes two of them.
char Narrow(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == u) return static_cast<char>(0x80 + i);
    }
    return '?';
}

char16_t Widen(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char16_t>(b);
}

bool Known(std::uint32_t codePage) { return codePage == CP_ACP || codePage == CP_1252; }

template <typename From, typename To, typename Conv>
std::int32_t Convert(const From* src, std::int32_t srcLen, To* dst, std::int32_t dstSize, Conv conv) {
    if (src == nullptr || dstSize < 0 || (dstSize > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::int32_t n = srcLen;
    // Any negative length, not just -1, means terminated text. With an explicit length no
    // terminator is added.
    if (n < 0) {
        n = 0;
        while (src[n] != 0) ++n;
        ++n;  // the terminator is converted and counted
    }
    // A size query needs no buffer, and since each unit maps to exactly one, the input count is
    // the answer.
    if (dstSize == 0) return n;
    if (n > dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::int32_t i = 0; i < n; ++i) dst[i] = conv(src[i]);
    return n;
}

// Decodes UTF-8 into `dst` (or only counts when dst is null); srcLen -1 reads
// through the terminator. With `strict` the first invalid byte makes it answer
// -1; otherwise it becomes U+FFFD.
std::int64_t Utf8Units(const char* src, std::int32_t srcLen, char16_t* dst, std::int32_t dstSize, bool strict) {
    std::int64_t n = srcLen;
    if (n < 0) {
        n = 0;
        while (src[n] != 0) ++n;
        ++n;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    std::int64_t out = 0;
    auto put = [&](char16_t u) {
        // Counts even what it does not store, so the same code serves the measuring pass and the
        // writing pass.
        if (dst && out < dstSize) dst[out] = u;
        ++out;
    };
    for (std::int64_t i = 0; i < n;) {
        const unsigned char b = s[i];
        // Number of continuation bytes the lead byte calls for, or -1 when it cannot lead. 0xC0
        // and 0xC1 could only begin overlong forms, and 0xF5 upwards would pass U+10FFFF.
        int extra = b < 0x80 ? 0 : b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : -1;
        std::uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        // A sequence cut off by the end of the input is invalid; checking this first also keeps
        // the loop below from reading past n.
        bool ok = extra >= 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Rejects overlong forms (E0 80 80 would give 0), surrogates and values past U+10FFFF.
        // Two-byte forms need no check, as the lowest lead, 0xC2, already gives 0x80.
        if (ok && ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            if (strict) return -1;
            put(0xFFFD);
            // Skips only the offending byte, so those after it are judged afresh: E2 82 41 gives
            // U+FFFD twice, then 'A'.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

// Encodes UTF-16 as UTF-8 into `dst` (or only counts when dst is null), with
// the same conventions.
std::int64_t Utf8Bytes(const char16_t* src, std::int32_t srcLen, char* dst, std::int32_t dstSize, bool strict) {
    std::int64_t n = srcLen;
    if (n < 0) {
        n = 0;
        while (src[n] != 0) ++n;
        ++n;
    }
    // 64 bits wide because a unit can take three bytes, so the total may exceed what the 32-bit
    // answer holds; ConvertUtf8 checks for that.
    std::int64_t out = 0;
    auto put = [&](std::uint32_t byte) {
        if (dst && out < dstSize) dst[out] = static_cast<char>(byte);
        ++out;
    };
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint32_t cp = src[i];
        // Joins a pair only when the low half lies within the input: D83D DE00 becomes 0x1F600. A
        // high half at the very end falls to the next branch as unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict) return -1;
            // The replacement then encodes as three bytes, which the measured size includes.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch and comes out as E2 82 AC.
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Runs a UTF-8 conversion with the library call's conventions: measure, check
// the room, convert.
template <typename From, typename To, typename Units>
std::int32_t ConvertUtf8(const From* src, std::int32_t srcLen, To* dst, std::int32_t dstSize, bool strict, Units units) {
    if (src == nullptr || dstSize < 0 || (dstSize > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Measuring with a null target finds invalid input and the full size before dst is touched.
    // Only strict mode can answer -1.
    const std::int64_t n = units(src, srcLen, nullptr, 0, strict);
    if (n < 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (n > INT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dstSize == 0) return static_cast<std::int32_t>(n);
    if (n > dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The second pass must use the same source, length and strictness, or the size checked above
    // would not hold.
    return static_cast<std::int32_t>(units(src, srcLen, dst, dstSize, strict));
}

}  // namespace

std::int32_t WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* src,
                                 std::int32_t srcLen, char* dst, std::int32_t dstSize) {
    if (codePage == CP_UTF8)
        return ConvertUtf8(src, srcLen, dst, dstSize, (flags & WC_ERR_INVALID_CHARS) != 0, Utf8Bytes);
    // Flags have no effect past this point, since they are tested for UTF-8 alone.
    if (!Known(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Convert(src, srcLen, dst, dstSize, [](char16_t u) { return Narrow(u); });
}

std::int32_t MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* src,
                                 std::int32_t srcLen, char16_t* dst, std::int32_t dstSize) {
    if (codePage == CP_UTF8)
        return ConvertUtf8(src, srcLen, dst, dstSize, (flags & MB_ERR_INVALID_CHARS) != 0, Utf8Units);
    if (!Known(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Convert(src, srcLen, dst, dstSize,
                   [](char b) { return Widen(static_cast<unsigned char>(b)); });
}

std::int32_t WideCharToMultiByte(std::uint32_t codePage, const char16_t* src, std::int32_t srcLen,
                                 char* dst, std::int32_t dstSize) {
    return WideCharToMultiByte(codePage, 0, src, srcLen, dst, dstSize);
}

std::int32_t MultiByteToWideChar(std::uint32_t codePage, const char* src, std::int32_t srcLen,
                                 char16_t* dst, std::int32_t dstSize) {
    return MultiByteToWideChar(codePage, 0, src, srcLen, dst, dstSize);
}

}  // namespace plat
