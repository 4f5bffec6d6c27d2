// Character-set decoders and the UTF-8 encoders.
//
// Every decoder runs one loop (decodeText): it reads the source one
// character at a time until the terminating zero, asks the entity callback
// about each "&" (byte forms only), and stores each character while the
// output has room, counting all of them, so that one call with too small a
// buffer reports the exact size to allocate. A decoder differs only in its
// step: how many bytes the next character takes and which unit it gives.
// Steps never fail: every byte or sequence yields a unit (its own value, or
// U+FFFF for an undefined multi-byte sequence), except that a multi-byte
// sequence cut short by the terminator ends the text there. The right-to-left
// status is sticky: once a stored character is right-to-left, the layout is
// asked no more.
#include "cutils_charset.h"

#include <cstddef>
#include <cstring>

#include "bidi_class.h"
#include "cutils_str.h"
#include "tables/cutils_charset_tables.h"

namespace {

namespace tbl = kivo::charset_tables;

// One decoded character: the unit and the bytes it took (0: the text ends).
// A character beyond 16 bits is a surrogate pair: `unit` holds the high
// half and `low` the low half (0 for every other character).
struct Step {
  char16_t unit;
  uint32_t length;
  char16_t low = 0;
};

constexpr Step kEnd{0, 0};
constexpr char16_t kUndefined = 0xFFFF;

template <typename StepFn>
int32_t decodeText(const char* source, CUtilsEntityCallback callback, int32_t* inOutCount,
                   char16_t* output, bool references, StepFn step) {
  if (source == nullptr || inOutCount == nullptr) return kCUtilsBadArgument;
  const int64_t capacity = *inOutCount > 0 ? *inOutCount : 0;
  if (output == nullptr && capacity > 0) return kCUtilsBadArgument;
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  const bool refs = references && callback != nullptr;
  auto next = [&](const uint8_t* p) {
    if (refs && *p == '&') {
      char16_t unit = 0;
      int32_t consumed = 0;
      if (callback(reinterpret_cast<const char*>(p), &unit, &consumed) == 0 && consumed > 0) {
        return Step{unit, static_cast<uint32_t>(consumed)};
      }
      return Step{u'&', 1};
    }
    return step(p);
  };
  int32_t status = 0;
  int64_t count = 0;
  // Store while there is room (the last place is kept for the terminator),
  // then only count, so that the caller learns the size it needs.
  const int64_t room = capacity > 0 ? capacity - 1 : 0;
  bool ended = false;
  while (count < room) {
    const Step c = next(s);
    if (c.length == 0) {
      ended = true;
      break;
    }
    if (c.low != 0) {
      // Half a pair is never stored: a pair that does not fit is counted below.
      if (count + 2 > room) break;
      output[count++] = c.unit;
      output[count++] = c.low;
    } else {
      output[count++] = c.unit;
      if (status == 0 && bidiMayBeRtl(c.unit) && bidiIsRtlChar(c.unit) != 0) {
        status = kCUtilsCharsetRightToLeft;
      }
    }
    s += c.length;
  }
  if (!ended) {
    for (;;) {
      const Step c = next(s);
      if (c.length == 0) break;
      count += c.low != 0 ? 2 : 1;
      s += c.length;
    }
  }
  if (count >= INT32_MAX) return kCUtilsBadArgument;  // a text this long is no one value
  if (count < capacity) {
    output[count] = 0;
  } else {
    status = kCUtilsCharsetOutputTooSmall;
  }
  *inOutCount = static_cast<int32_t>(count + 1);
  return status;
}

// ---- Single-byte sets: ASCII below 0x80, a 128-entry table above.

// From this many bytes on, building a full 256-entry table for the call pays
// for itself (it costs about as much as converting this many bytes).
constexpr int64_t kFullTableRun = 256;

int32_t decodeSingleByte(const char* source, CUtilsEntityCallback callback, int32_t* inOutCount,
                         char16_t* output, const char16_t* upper) {
  auto step = [upper](const uint8_t* s) {
    const uint8_t b = *s;
    if (b == 0) return kEnd;
    return Step{b < 0x80 ? static_cast<char16_t>(b) : upper[b - 0x80], 1};
  };
  if (callback != nullptr || source == nullptr || inOutCount == nullptr) {
    return decodeText(source, callback, inOutCount, output, true, step);
  }
  // Without references every byte is one unit: one table lookup per byte
  // above ASCII, and only those can be right-to-left.
  const int64_t capacity = *inOutCount > 0 ? *inOutCount : 0;
  if (output == nullptr && capacity > 0) return kCUtilsBadArgument;
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  const int64_t room = capacity > 0 ? capacity - 1 : 0;
  int32_t status = 0;
  // The terminator is found first (the C library's scan is wide), so the
  // conversion below is a counted loop with nothing to test per byte.
  const auto count = static_cast<int64_t>(strnlen(source, static_cast<size_t>(room)));
  bool mayBeRtl = false;  // the stored units are looked at once after, only when this is set
  if (count >= kFullTableRun) {
    // Long texts go through one 256-entry table: a plain lookup per byte.
    // Whether any unit can be right-to-left is then a property of the table.
    char16_t full[256];
    for (int i = 0; i < 0x80; ++i) full[i] = static_cast<char16_t>(i);
    for (int i = 0; i < 0x80; ++i) {
      full[0x80 + i] = upper[i];
      mayBeRtl |= bidiMayBeRtl(upper[i]);
    }
    for (int64_t i = 0; i < count; ++i) output[i] = full[s[i]];
  } else {
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t b = s[i];
      // Chosen by a mask, not a branch: text mixes ASCII and upper-half bytes
      // too freely for a branch to be predicted.
      const uint32_t high = 0u - (static_cast<uint32_t>(b) >> 7);
      const auto u = static_cast<char16_t>((upper[b & 0x7F] & high) | (b & ~high));
      output[i] = u;
      mayBeRtl |= bidiMayBeRtl(u);
    }
  }
  for (int64_t i = 0; mayBeRtl && i < count; ++i) {
    if (bidiMayBeRtl(output[i]) && bidiIsRtlChar(output[i]) != 0) {
      status = kCUtilsCharsetRightToLeft;
      break;
    }
  }
  const int64_t total = count == room ? count + static_cast<int64_t>(std::strlen(source + count)) : count;
  if (total >= INT32_MAX) return kCUtilsBadArgument;
  if (total < capacity) {
    output[total] = 0;
  } else {
    status = kCUtilsCharsetOutputTooSmall;
  }
  *inOutCount = static_cast<int32_t>(total + 1);
  return status;
}

// ---- UTF-8: one, two and three-byte forms as far as 16 bits reach, and the
// well-formed four-byte form (U+10000-U+10FFFF) as a surrogate pair. Anything
// else (an over-long four-byte form, a value past U+10FFFF, a stray or cut
// sequence) is one character of the byte's own value.

constexpr uint32_t kFirstAstral = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

Step utf8Step(const uint8_t* s) {
  const uint8_t b = s[0];
  if (b == 0) return kEnd;
  if (b < 0x80) return Step{b, 1};
  if (b >= 0xF0 && b <= 0xF4 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
      (s[3] & 0xC0) == 0x80) {
    const uint32_t cp = ((b & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    if (cp >= kFirstAstral && cp <= kLastCodePoint) {
      const uint32_t v = cp - kFirstAstral;
      return Step{static_cast<char16_t>(0xD800 + (v >> 10)), 4, static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
    }
  }
  if ((b & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
    return Step{static_cast<char16_t>(((b & 0x1F) << 6) | (s[1] & 0x3F)), 2};
  }
  if ((b & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    return Step{static_cast<char16_t>(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), 3};
  }
  return Step{b, 1};
}

// ---- UTF-16 and UCS-2 byte text. A surrogate pair is one character beyond
// 16 bits; it comes out as U+FFFD, one unit per character, and so does a
// surrogate that has no partner, so the output never holds half a pair.

constexpr char16_t kReplacement = 0xFFFD;

template <bool kLittle>
char16_t unitAt(const uint8_t* s) {
  return kLittle ? static_cast<char16_t>(s[0] | (s[1] << 8))
                 : static_cast<char16_t>((s[0] << 8) | s[1]);
}

template <bool kLittle>
Step utf16Step(const uint8_t* s) {
  const char16_t u = unitAt<kLittle>(s);
  if (u == 0) return kEnd;
  if (u >= 0xD800 && u <= 0xDBFF) {
    const char16_t next = unitAt<kLittle>(s + 2);
    if (next >= 0xDC00 && next <= 0xDFFF) return Step{kReplacement, 4};
    return Step{kReplacement, 2};
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return Step{kReplacement, 2};
  return Step{u, 2};
}

// ---- Double-byte sets. A lead byte followed by the terminator ends the
// text; a lead byte whose sequence is not defined gives U+FFFF and takes the
// bytes read for it.

Step gbkStep(const uint8_t* s) {
  const uint8_t b = s[0];
  if (b == 0) return kEnd;
  if (b < 0x81 || b == 0xFF) return Step{b, 1};
  const uint8_t t = s[1];
  if (t == 0) return kEnd;
  if (t < tbl::kGbkTrail || t == 0xFF) return Step{kUndefined, 2};
  return Step{tbl::kCharsetGbk[(b - tbl::kGbkLead) * tbl::kGbkTrails + (t - tbl::kGbkTrail)], 2};
}

Step big5Step(const uint8_t* s) {
  const uint8_t b = s[0];
  if (b == 0) return kEnd;
  if (b < 0xA1 || b > 0xF9) return Step{b, 1};
  const uint8_t t = s[1];
  if (t == 0) return kEnd;
  unsigned column;
  if (t >= 0x40 && t <= 0x7E) {
    column = t - 0x40;
  } else if (t >= 0xA1 && t <= 0xFE) {
    column = t - 0xA1 + 63;
  } else {
    return Step{kUndefined, 2};
  }
  return Step{tbl::kCharsetBig5[(b - tbl::kBig5Lead) * tbl::kBig5Trails + column], 2};
}

constexpr char16_t kHalfWidthKatakana = 0xFF61;  // the unit of 0xA1 in JIS X 0201
constexpr char16_t kOverline = 0x203E;
constexpr char16_t kYen = 0x00A5;

char16_t jisCell(const char16_t* grid, unsigned row, unsigned cell) {
  return grid[row * tbl::kJisRows + cell];
}

Step shiftJisStep(const uint8_t* s) {
  const uint8_t b = s[0];
  if (b == 0) return kEnd;
  if (b >= 0xA1 && b <= 0xDF) return Step{static_cast<char16_t>(kHalfWidthKatakana + (b - 0xA1)), 1};
  if (b == 0x7E) return Step{kOverline, 1};
  const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA);
  if (!lead) return Step{b, 1};
  const uint8_t t = s[1];
  if (t == 0) return kEnd;
  if (t < 0x40 || t > 0xFC || t == 0x7F) return Step{kUndefined, 2};
  // Two JIS rows share a lead byte; trail bytes from 0x9F belong to the second.
  const unsigned pair = b < 0xA0 ? b - 0x81u : b - 0xC1u;
  const unsigned row = pair * 2 + (t >= 0x9F ? 1 : 0);
  const unsigned cell = t >= 0x9F ? t - 0x9Fu : t - 0x40u - (t > 0x7F ? 1 : 0);
  return Step{jisCell(tbl::kCharsetJisX0208, row, cell), 2};
}

Step eucJpStep(const uint8_t* s) {
  const uint8_t b = s[0];
  if (b == 0) return kEnd;
  if (b == 0x5C) return Step{kYen, 1};
  if (b == 0x7E) return Step{kOverline, 1};
  if (b == 0x8E) {
    const uint8_t t = s[1];
    if (t == 0) return kEnd;
    if (t >= 0xA1 && t <= 0xDF) return Step{static_cast<char16_t>(kHalfWidthKatakana + (t - 0xA1)), 2};
    return Step{kUndefined, 2};
  }
  if (b == 0x8F) {
    const uint8_t t = s[1];
    if (t == 0) return kEnd;
    if (t < 0xA2 || t > 0xEC) return Step{kUndefined, 2};
    const uint8_t u = s[2];
    if (u == 0) return kEnd;
    if (u < 0xA1 || u > 0xFE) return Step{kUndefined, 3};
    return Step{jisCell(tbl::kCharsetJisX0212, t - 0xA1u, u - 0xA1u), 3};
  }
  if (b < 0xA1 || b > 0xF3) return Step{b, 1};
  const uint8_t t = s[1];
  if (t == 0) return kEnd;
  if (t < 0xA1 || t > 0xFE) return Step{kUndefined, 2};
  return Step{jisCell(tbl::kCharsetJisX0208, b - 0xA1u, t - 0xA1u), 2};
}

// ---- The tables of names.

struct DecoderRow {
  const char* name;
  CUtilsCharsetDecoder decoder;
};

// In the documented order; "utf-16le" is ours: it reads little-endian text,
// where a match on "utf-16" alone would read it byte-swapped.
constexpr DecoderRow kDecoders[] = {
    {"utf-8", zdi_CUtilsCharsetDecodeUtf8},
    {"utf-16", zdi_CUtilsCharsetDecodeUtf16},
    {"ucs-2", zdi_CUtilsCharsetDecodeUcs2},
    {"iso-8859-1", zdi_CUtilsCharsetDecodeIso8859_1},
    {"iso-8859-2", zdi_CUtilsCharsetDecodeIso8859_2},
    {"iso-8859-3", zdi_CUtilsCharsetDecodeIso8859_3},
    {"iso-8859-4", zdi_CUtilsCharsetDecodeIso8859_4},
    {"iso-8859-5", zdi_CUtilsCharsetDecodeIso8859_5},
    {"iso-8859-6", zdi_CUtilsCharsetDecodeIso8859_6},
    {"iso-8859-7", zdi_CUtilsCharsetDecodeIso8859_7},
    {"iso-8859-8", zdi_CUtilsCharsetDecodeIso8859_8},
    {"iso-8859-9", zdi_CUtilsCharsetDecodeIso8859_9},
    {"iso-8859-10", zdi_CUtilsCharsetDecodeIso8859_10},
    {"iso-8859-11", zdi_CUtilsCharsetDecodeIso8859_11},
    {"iso-8859-13", zdi_CUtilsCharsetDecodeIso8859_13},
    {"iso-8859-14", zdi_CUtilsCharsetDecodeIso8859_14},
    {"iso-8859-15", zdi_CUtilsCharsetDecodeIso8859_15},
    {"iso-8859-16", zdi_CUtilsCharsetDecodeIso8859_16},
    {"gb2312", zdi_CUtilsCharsetDecodeGbk},
    {"gb-2312", zdi_CUtilsCharsetDecodeGbk},
    {"gbk", zdi_CUtilsCharsetDecodeGbk},
    {"big5", zdi_CUtilsCharsetDecodeBig5},
    {"shift_jis", zdi_CUtilsCharsetDecodeShiftJis},
    {"euc-jp", zdi_CUtilsCharsetDecodeEucJp},
    {"windows-1250", zdi_CUtilsCharsetDecodeCp1250},
    {"cp1250", zdi_CUtilsCharsetDecodeCp1250},
    {"windows-1251", zdi_CUtilsCharsetDecodeCp1251},
    {"cp1251", zdi_CUtilsCharsetDecodeCp1251},
    {"windows-1252", zdi_CUtilsCharsetDecodeCp1252},
    {"cp1252", zdi_CUtilsCharsetDecodeCp1252},
    {"windows-1255", zdi_CUtilsCharsetDecodeCp1255},
    {"cp1255", zdi_CUtilsCharsetDecodeCp1255},
    {"windows-1256", zdi_CUtilsCharsetDecodeCp1256},
    {"cp1256", zdi_CUtilsCharsetDecodeCp1256},
    {"windows-1258", zdi_CUtilsCharsetDecodeCp1258},
    {"cp1258", zdi_CUtilsCharsetDecodeCp1258},
    {"tis-620", zdi_CUtilsCharsetDecodeTis620},
    {"windows-874", zdi_CUtilsCharsetDecodeTis620},
    {"utf-16le", zdi_CUtilsCharsetDecodeUtf16Le},
};

struct EncoderRow {
  const char* name;
  CUtilsCharsetEncoder encoder;
};

constexpr EncoderRow kEncoders[] = {
    {"utf-8", zdi_CUtilsCharsetEncodeUtf8},
};

// Index of the row whose name occurs in the given one, the longest winning
// and the earliest among equals; -1 when none.
template <typename Row, size_t N>
int findRow(const Row (&rows)[N], const char* name) {
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < N; ++i) {
    const size_t length = std::strlen(rows[i].name);
    if (length > bestLength && zdi_CUtilsStrFindNoCase(name, rows[i].name) != nullptr) {
      best = static_cast<int>(i);
      bestLength = length;
    }
  }
  return best;
}

// UTF-8 length of the character that starts at units[i] (2 units for a pair).
struct Utf8Char {
  uint32_t units;
  uint32_t bytes;
  uint32_t codePoint;
};

Utf8Char nextUtf8Char(char16_t u, char16_t next) {
  if (u < 0x80) return {1, 1, u};
  if (u < 0x800) return {1, 2, u};
  if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
    return {2, 4, 0x10000u + ((u - 0xD800u) << 10) + (next - 0xDC00u)};
  }
  return {1, 3, u};
}

char* writeUtf8(char* out, const Utf8Char& c) {
  const uint32_t cp = c.codePoint;
  switch (c.bytes) {
    case 1:
      *out++ = static_cast<char>(cp);
      break;
    case 2:
      *out++ = static_cast<char>(0xC0 | (cp >> 6));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      *out++ = static_cast<char>(0xE0 | (cp >> 12));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      *out++ = static_cast<char>(0xF0 | (cp >> 18));
      *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
  return out;
}

}  // namespace

int32_t zdi_CUtilsCharsetGetDecoder(const char* name, CUtilsCharsetDecoder* outDecoder) {
  if (outDecoder == nullptr) return kCUtilsBadArgument;
  *outDecoder = nullptr;
  if (name == nullptr) return kCUtilsCharsetUnknown;
  const int row = findRow(kDecoders, name);
  if (row < 0) return kCUtilsCharsetUnknown;
  *outDecoder = kDecoders[row].decoder;
  return 0;
}

int32_t zdi_CUtilsCharsetGetEncoder(const char* name, CUtilsCharsetEncoder* outEncoder) {
  if (outEncoder == nullptr) return kCUtilsBadArgument;
  *outEncoder = nullptr;
  if (name == nullptr) return kCUtilsCharsetUnknown;
  const int row = findRow(kEncoders, name);
  if (row < 0) return kCUtilsCharsetUnknown;
  *outEncoder = kEncoders[row].encoder;
  return 0;
}

int32_t zdi_CUtilsCharsetDecodeUtf8(const char* source, CUtilsEntityCallback callback,
                                    int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, true, [](const uint8_t* p) { return utf8Step(p); });
}

int32_t zdi_CUtilsCharsetDecodeUtf16(const char* source, CUtilsEntityCallback callback,
                                     int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, false, [](const uint8_t* p) { return utf16Step<false>(p); });
}

int32_t zdi_CUtilsCharsetDecodeUtf16Le(const char* source, CUtilsEntityCallback callback,
                                       int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, false, [](const uint8_t* p) { return utf16Step<true>(p); });
}

int32_t zdi_CUtilsCharsetDecodeUcs2(const char* source, CUtilsEntityCallback callback,
                                    int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, false, [](const uint8_t* s) {
    const char16_t u = unitAt<false>(s);
    return u == 0 ? kEnd : Step{u, 2};
  });
}

int32_t zdi_CUtilsCharsetDecodeIso8859_1(const char* source, CUtilsEntityCallback callback,
                                         int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, true, [](const uint8_t* s) {
    return *s == 0 ? kEnd : Step{*s, 1};
  });
}

#define KIVO_SINGLE_BYTE_DECODER(Name)                                                          \
  int32_t zdi_CUtilsCharsetDecode##Name(const char* source, CUtilsEntityCallback callback,     \
                                        int32_t* inOutCount, char16_t* output) {               \
    return decodeSingleByte(source, callback, inOutCount, output, tbl::kCharsetUpper##Name);   \
  }

KIVO_SINGLE_BYTE_DECODER(Iso8859_2)
KIVO_SINGLE_BYTE_DECODER(Iso8859_3)
KIVO_SINGLE_BYTE_DECODER(Iso8859_4)
KIVO_SINGLE_BYTE_DECODER(Iso8859_5)
KIVO_SINGLE_BYTE_DECODER(Iso8859_6)
KIVO_SINGLE_BYTE_DECODER(Iso8859_7)
KIVO_SINGLE_BYTE_DECODER(Iso8859_8)
KIVO_SINGLE_BYTE_DECODER(Iso8859_9)
KIVO_SINGLE_BYTE_DECODER(Iso8859_10)
KIVO_SINGLE_BYTE_DECODER(Iso8859_11)
KIVO_SINGLE_BYTE_DECODER(Iso8859_13)
KIVO_SINGLE_BYTE_DECODER(Iso8859_14)
KIVO_SINGLE_BYTE_DECODER(Iso8859_15)
KIVO_SINGLE_BYTE_DECODER(Iso8859_16)
KIVO_SINGLE_BYTE_DECODER(Cp1250)
KIVO_SINGLE_BYTE_DECODER(Cp1251)
KIVO_SINGLE_BYTE_DECODER(Cp1252)
KIVO_SINGLE_BYTE_DECODER(Cp1255)
KIVO_SINGLE_BYTE_DECODER(Cp1256)
KIVO_SINGLE_BYTE_DECODER(Cp1258)
KIVO_SINGLE_BYTE_DECODER(Tis620)

#undef KIVO_SINGLE_BYTE_DECODER

int32_t zdi_CUtilsCharsetDecodeGbk(const char* source, CUtilsEntityCallback callback,
                                   int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, true, [](const uint8_t* p) { return gbkStep(p); });
}

int32_t zdi_CUtilsCharsetDecodeBig5(const char* source, CUtilsEntityCallback callback,
                                    int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, true, [](const uint8_t* p) { return big5Step(p); });
}

int32_t zdi_CUtilsCharsetDecodeShiftJis(const char* source, CUtilsEntityCallback callback,
                                        int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, true, [](const uint8_t* p) { return shiftJisStep(p); });
}

int32_t zdi_CUtilsCharsetDecodeEucJp(const char* source, CUtilsEntityCallback callback,
                                     int32_t* inOutCount, char16_t* output) {
  return decodeText(source, callback, inOutCount, output, true, [](const uint8_t* p) { return eucJpStep(p); });
}

int32_t zdi_CUtilsCharsetEncodeUtf8(const char16_t* text, void* unused, int32_t* inOutCount,
                                    char* output) {
  if (text == nullptr || inOutCount == nullptr) return kCUtilsBadArgument;
  const int64_t capacity = *inOutCount > 0 ? *inOutCount : 0;
  if (output == nullptr && capacity > 0) return kCUtilsBadArgument;
  int64_t total = 0;
  bool full = false;  // once a character did not fit, none after it is written
  for (size_t i = 0; text[i] != 0;) {
    const Utf8Char c = nextUtf8Char(text[i], text[i + 1]);
    if (!full && total + c.bytes <= capacity) {
      writeUtf8(output + total, c);
    } else {
      full = true;
    }
    total += c.bytes;
    i += c.units;
  }
  if (total >= INT32_MAX) return kCUtilsBadArgument;
  *inOutCount = static_cast<int32_t>(total + 1);
  if (total < capacity && !full) {
    output[total] = 0;
    return 0;
  }
  return kCUtilsCharsetOutputTooSmall;
}

int32_t zdi_CUtilsCharsetUtf16ToUtf8(const uint8_t* bytes, uint32_t byteLength, int32_t byteOrder,
                                     int32_t* inOutCount, char* output) {
  constexpr int32_t kMinimumCapacity = 3;  // the longest single-unit character
  if (bytes == nullptr || output == nullptr || inOutCount == nullptr ||
      *inOutCount < kMinimumCapacity) {
    return kCUtilsBadArgument;
  }
  const uint32_t capacity = static_cast<uint32_t>(*inOutCount) - 1;  // room for the terminator
  const uint32_t units = byteLength / 2;
  const bool little = byteOrder == 1;
  auto unit = [bytes, little](uint32_t i) {
    return little ? unitAt<true>(bytes + 2 * i) : unitAt<false>(bytes + 2 * i);
  };
  uint32_t written = 0;
  int32_t status = 0;
  for (uint32_t i = 0; i < units;) {
    const char16_t next = i + 1 < units ? unit(i + 1) : char16_t{0};
    const Utf8Char c = nextUtf8Char(unit(i), next);
    if (written + c.bytes > capacity) {
      status = kCUtilsCharsetOutputTooSmall;
      break;
    }
    writeUtf8(output + written, c);
    written += c.bytes;
    i += c.units;
  }
  output[written] = 0;
  *inOutCount = static_cast<int32_t>(written);
  return status;
}
