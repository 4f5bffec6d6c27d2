// The system code page (Windows-1252, from our own table; never the host locale) and the
// conversions between it and UTF-16.
#pragma once

#include <cstdint>

namespace plat {

constexpr std::uint32_t CP_ACP = 0;      // the system code page: 1252
constexpr std::uint32_t CP_1252 = 1252;
// UTF-8. To UTF-16 a byte that does not begin or continue a well-formed sequence (overlong
// forms and surrogates included) becomes U+FFFD, unless MB_ERR_INVALID_CHARS asks for a
// refusal. From UTF-16 an unpaired surrogate becomes U+FFFD, unless WC_ERR_INVALID_CHARS
// asks for a refusal.
constexpr std::uint32_t CP_UTF8 = 65001;

// Conversion flags: refuse invalid input (answer 0, last error ERROR_NO_UNICODE_TRANSLATION)
// in place of replacing it. They apply to CP_UTF8; other pages have no invalid input.
constexpr std::uint32_t MB_ERR_INVALID_CHARS = 0x8;
constexpr std::uint32_t WC_ERR_INVALID_CHARS = 0x80;

// UTF-16 to the code page, like the library call: srcLen -1 converts through the terminator
// (and counts it). Units the code page lacks become '?'. With dstSize 0 only the needed size
// is answered; otherwise at most dstSize bytes are written and 0 is answered when they do not
// suffice (last error ERROR_INSUFFICIENT_BUFFER). 0 also for a code page other than these.
std::int32_t WideCharToMultiByte(std::uint32_t codePage, const char16_t* src, std::int32_t srcLen,
                                 char* dst, std::int32_t dstSize);
// The code page to UTF-16, with the same conventions.
std::int32_t MultiByteToWideChar(std::uint32_t codePage, const char* src, std::int32_t srcLen,
                                 char16_t* dst, std::int32_t dstSize);
// The same with conversion flags (0 is the calls above).
std::int32_t WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* src,
                                 std::int32_t srcLen, char* dst, std::int32_t dstSize);
std::int32_t MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* src,
                                 std::int32_t srcLen, char16_t* dst, std::int32_t dstSize);

constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;

}  // namespace plat
