// URL escaping and unescaping, shared by the form-body encoder (deEscapeURL)
// and the WML variable conversions.
//
// Escaping walks the UTF-16 text a character at a time: a surrogate pair is
// one character of four UTF-8 bytes, a surrogate without its partner is
// taken as U+FFFD. Unescaping collects the bytes of consecutive "%xx"
// groups and decodes each run as UTF-8 where it is valid (the shortest
// form, no surrogates, nothing above U+10FFFF); a byte that does not start
// a valid sequence stands for the unit of its value, so a Latin-1 "%E9"
// still reads as "é". "%00" is left as written so that no escape can cut a
// text short.
#include "de_text.h"

namespace de {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
// The bytes of a run of "%xx" groups collected before they are decoded; a
// character that the seam would cut waits for the next piece.
constexpr uint32_t kMaxByteRun = 64;

bool isKept(uint32_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == '-' || byte == '.' || byte == '*';
}

int hexValue(char16_t unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
  if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
  return -1;
}

// UTF-8 bytes of a code point; returns the count.
int encodeUtf8(uint32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// Length of the valid UTF-8 sequence at bytes[0..count), 0 when none starts
// there; -1 when the bytes there are the start of one that count cuts short.
int validSequence(const uint8_t* bytes, uint32_t count, uint32_t* outCp) {
  uint8_t b0 = bytes[0];
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<uint32_t>(i) >= count) return -1;
    uint8_t b = bytes[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  *outCp = cp;
  return need + 1;
}

void addCodePoint(WideBuilder& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.add(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.add(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.add(static_cast<char16_t>(cp));
  }
}

// Decodes the collected bytes; unless the run has ended, a character cut
// short at the end stays in the buffer for the bytes that follow it.
void flushBytes(WideBuilder& out, uint8_t* bytes, uint32_t* count, bool runEnded) {
  uint32_t i = 0;
  while (i < *count) {
    uint32_t cp = 0;
    int n = validSequence(bytes + i, *count - i, &cp);
    if (n < 0 && !runEnded) break;
    if (n <= 0) {
      out.add(bytes[i]);
      ++i;
    } else {
      addCodePoint(out, cp);
      i += static_cast<uint32_t>(n);
    }
  }
  std::memmove(bytes, bytes + i, *count - i);
  *count -= i;
}

}  // namespace

char16_t* escapeText(MemContext* memory, const char16_t* text, EscapeStyle style) {
  if (text == nullptr) return nullptr;
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char* digits = style.upperCase ? kUpper : kLower;
  uint32_t length = wideLength(text);
  WideBuilder out(memory, builderSize(uint64_t{length} + 1));
  for (uint32_t i = 0; i < length && !out.failed(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    uint8_t bytes[4];
    int n = encodeUtf8(cp, bytes);
    for (int k = 0; k < n; ++k) {
      uint8_t b = bytes[k];
      if (isKept(b)) {
        out.add(b);
      } else if (b == ' ' && style.spacePlus) {
        out.add(u'+');
      } else {
        out.add(u'%');
        out.add(static_cast<char16_t>(digits[b >> 4]));
        out.add(static_cast<char16_t>(digits[b & 0xF]));
      }
    }
  }
  return out.release();
}

char16_t* unescapeText(MemContext* memory, const char16_t* text) {
  if (text == nullptr) return nullptr;
  uint32_t length = wideLength(text);
  WideBuilder out(memory, builderSize(uint64_t{length} + 1));
  uint8_t run[kMaxByteRun];
  uint32_t runLength = 0;
  for (uint32_t i = 0; i < length && !out.failed();) {
    // The terminator is no digit, so a "%" near the end reads no further.
    int high = text[i] == u'%' ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (high >= 0 && low >= 0 && (high | low) != 0) {
      if (runLength == kMaxByteRun) flushBytes(out, run, &runLength, false);
      run[runLength++] = static_cast<uint8_t>(high * 16 + low);
      i += 3;
      continue;
    }
    flushBytes(out, run, &runLength, true);
    out.add(text[i] == u'+' ? u' ' : text[i]);
    ++i;
  }
  flushBytes(out, run, &runLength, true);
  return out.release();
}

}  // namespace de
