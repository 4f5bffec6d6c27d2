// Text decoding of the push listener.
//
// One loop walks the 8-bit text; at '&' it hands over to the reference reader,
// otherwise the selected decoder takes one character's bytes and writes its
// unit. Every step writes no more units than it consumed bytes (a character
// above U+FFFF takes at least four bytes, a reference to one at least eight),
// which is what lets callers size the output at one unit per byte. A
// multi-byte sequence that the end of the text cuts short ends the decoding;
// nothing is read past the end.
#include <cstring>

#include "cutils_charset_tables.h"
#include "push_text.h"

namespace {

namespace tables = kivo::charset_tables;
// The GB2312 branch of zdi_PushDecodeText indexes tables::kCharsetGbk with the header's constants,
// so a table laid out on another grid would give wrong characters or reads outside it. These
// checks stop the build instead.
static_assert(kPushGbkFirstLead == tables::kGbkLead && kPushGbkLeadCount == tables::kGbkLeads &&
              kPushGbkFirstTrail == tables::kGbkTrail && kPushGbkTrailCount == tables::kGbkTrails);
// 126 lead bytes by 191 trail bytes make 24066 cells, so the largest index the decoder can form is
// 24065.
static_assert(sizeof(tables::kCharsetGbk) / sizeof(tables::kCharsetGbk[0]) == kPushGbkLeadCount * kPushGbkTrailCount);

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Tries needle at each position of hay. The test of p[k] stops the comparison at hay's terminator,
// so a needle longer than what is left is never read against bytes past it.
bool containsNoCase(const char* hay, const char* needle) {
  size_t n = std::strlen(needle);
  for (const char* p = hay; *p; ++p) {
    size_t k = 0;
    while (k < n && p[k] && lowerAscii(p[k]) == lowerAscii(needle[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

// A name fragment and the decoder it selects. The fragment may stand anywhere in the declared
// name, so the first row that matches decides.
struct CharsetName {
  const char* name;
  PushCharset charset;
};

// Searched in this order: "utf-16" must not be taken for "utf-8" and the like.
constexpr CharsetName kCharsetNames[] = {
    {"utf-8", PushCharset::kUtf8},       {"ucs-2", PushCharset::kUcs2},
    {"utf-16", PushCharset::kUtf16},     {"iso-8859-7", PushCharset::kIso8859_7},
    {"GB2312", PushCharset::kGb2312},    {"GB-2312", PushCharset::kGb2312},
};

// An entity name without '&' and ';', with its character. The code is 16 bits wide, so a named
// entity always yields exactly one unit.
struct Entity {
  const char* name;
  uint16_t code;
};

// The Latin-1 character entities of HTML 4 (160-255) and three more.
constexpr Entity kEntities[] = {
    {"nbsp", 160},   {"iexcl", 161},  {"cent", 162},   {"pound", 163},  {"curren", 164},
    {"yen", 165},    {"brvbar", 166}, {"sect", 167},   {"uml", 168},    {"copy", 169},
    {"ordf", 170},   {"laquo", 171},  {"not", 172},    {"shy", 173},    {"reg", 174},
    {"macr", 175},   {"deg", 176},    {"plusmn", 177}, {"sup2", 178},   {"sup3", 179},
    {"acute", 180},  {"micro", 181},  {"para", 182},   {"middot", 183}, {"cedil", 184},
    {"sup1", 185},   {"ordm", 186},   {"raquo", 187},  {"frac14", 188}, {"frac12", 189},
    {"frac34", 190}, {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
    {"Atilde", 195}, {"Auml", 196},   {"Aring", 197},  {"AElig", 198},  {"Ccedil", 199},
    {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202},  {"Euml", 203},   {"Igrave", 204},
    {"Iacute", 205}, {"Icirc", 206},  {"Iuml", 207},   {"ETH", 208},    {"Ntilde", 209},
    {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212},  {"Otilde", 213}, {"Ouml", 214},
    {"times", 215},  {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219},
    {"Uuml", 220},   {"Yacute", 221}, {"THORN", 222},  {"szlig", 223},  {"agrave", 224},
    {"aacute", 225}, {"acirc", 226},  {"atilde", 227}, {"auml", 228},   {"aring", 229},
    {"aelig", 230},  {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234},
    {"euml", 235},   {"igrave", 236}, {"iacute", 237}, {"icirc", 238},  {"iuml", 239},
    {"eth", 240},    {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244},
    {"otilde", 245}, {"ouml", 246},   {"divide", 247}, {"oslash", 248}, {"ugrave", 249},
    {"uacute", 250}, {"ucirc", 251},  {"uuml", 252},   {"yacute", 253}, {"thorn", 254},
    {"yuml", 255},   {"quot", 34},    {"apos", 39},    {"trade", 8482},
};
// 96 Latin-1 names (160 to 255) plus quot, apos and trade. The names gt, lt and amp are not here
// because zdi_PushReadReference resolves them itself.
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == 99);

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Takes only characters that isHex accepted; others would give a meaningless number. 'F' is
// lowered first and gives 15.
uint32_t hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>(lowerAscii(c) - 'a' + 10);
}

// One code point as UTF-16: a pair above U+FFFF, U+FFFD for what is no
// character (a surrogate value or beyond U+10FFFF).
uint32_t codeToUnits(uint64_t value, char16_t out[2]) {
  // The test runs on the full 64-bit value, before any narrowing, so an oversized reference
  // becomes U+FFFD and does not wrap round to some other character.
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    out[0] = kPushReplacement;
    return 1;
  }
  if (value > 0xFFFF) {
    // U+1F600 leaves v = 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
    // give 0xDE00.
    uint32_t v = static_cast<uint32_t>(value) - 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return 2;
  }
  out[0] = static_cast<char16_t>(value);
  return 1;
}

char16_t iso8859_7(uint8_t b) {
  if (b == 0xA1) return 0x2018;
  if (b == 0xA2) return 0x2019;
  if (b == 0xAF) return 0x2015;
  // The Greek letters lie at a fixed distance from their bytes: 0xC1 + 0x2D0 = 0x391, capital
  // alpha. The gaps in the ranges (0xB7, 0xBB, 0xBD, 0xD2, 0xFF) fall through and keep their byte
  // value.
  if ((b >= 0xB4 && b <= 0xB6) || (b >= 0xB8 && b <= 0xBA) || b == 0xBC || (b >= 0xBE && b <= 0xD1) ||
      (b >= 0xD3 && b <= 0xFE))
    return static_cast<char16_t>(b + 0x2D0);
  return b;
}

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Output cursor that never writes past the last unit before the terminator.
struct UnitWriter {
  char16_t* out;
  size_t capacity;
  size_t n = 0;
  // A unit that does not fit is dropped without an error. With a capacity of at least 1, n stays
  // at capacity - 1 or below, so the terminator written at out[n] always has room.
  void put(char16_t u) {
    if (n + 1 < capacity) out[n++] = u;
  }
};

}  // namespace

PushCharset zdi_PushCharsetOf(const char* name) {
  if (name == nullptr || *name == '\0') return PushCharset::kLatin1;
  for (const CharsetName& row : kCharsetNames)
    if (containsNoCase(name, row.name)) return row.charset;
  return PushCharset::kLatin1;
}

int32_t zdi_PushLookupEntity(const char* text, size_t length, uint32_t* code) {
  // The shortest entity is '&', one letter and ';', hence the minimum of 3, which also keeps
  // length - 2 below from wrapping.
  if (text == nullptr || code == nullptr || length < 3 || text[0] != '&' || text[length - 1] != ';')
    return kPushNameNotFound;
  const char* name = text + 1;
  size_t n = length - 2;
  for (const Entity& e : kEntities) {
    // Lengths are compared first, so memcmp stays inside both names. Case matters here, since
    // "Agrave" (192) and "agrave" (224) are different characters.
    if (std::strlen(e.name) == n && std::memcmp(e.name, name, n) == 0) {
      *code = e.code;
      return kPushOk;
    }
  }
  return kPushNameNotFound;
}

size_t zdi_PushReadReference(char16_t out[2], uint32_t* units, const char* text, size_t length) {
  // The answer for everything that is no reference is set up front: one '&' and one byte consumed.
  // Later failures just return 1, and the caller then decodes the bytes after the '&' as ordinary
  // text.
  out[0] = u'&';
  *units = 1;
  if (length == 0 || text[0] != '&') return length == 0 ? 0 : 1;
  // The ';' may stand at index 14 at the furthest: "&#x" and eleven digits fill indexes 0 to 13.
  // The limit is exclusive, hence the + 1.
  size_t limit = length < kPushReferenceReach + 1 ? length : kPushReferenceReach + 1;
  size_t semi = 0;
  for (size_t k = 1; k < limit; ++k) {
    if (text[k] == ';') {
      semi = k;
      break;
    }
  }
  if (semi == 0) return 1;

  if (semi >= 2 && text[1] == '#') {
    uint64_t value = 0;
    bool ok = true;
    // Only a small 'x' marks hexadecimal. "&#X41;" goes to the decimal branch, fails at the 'X'
    // and stays as text.
    if (semi >= 3 && text[2] == 'x') {
      size_t digits = semi - 3;
      // Eleven hexadecimal digits are 44 bits, so the shifts below cannot overflow value. "&#x;"
      // has no digits and is refused.
      ok = digits >= 1 && digits <= kPushReferenceMaxHexDigits;
      for (size_t k = 3; ok && k < semi; ++k) {
        ok = isHex(text[k]);
        if (ok) value = (value << 4) | hexValue(text[k]);
      }
    } else {
      // At least one digit is needed. The reach of the ';' search leaves room for twelve at most,
      // which fit in 64 bits.
      ok = semi >= 3;
      for (size_t k = 2; ok && k < semi; ++k) {
        ok = text[k] >= '0' && text[k] <= '9';
        if (ok) value = value * 10 + static_cast<uint64_t>(text[k] - '0');
      }
    }
    // A reference to 0 is none: the '&' stays.
    if (!ok || value == 0) return 1;
    *units = codeToUnits(value, out);
    // The ';' is consumed too: "&#65;" has semi = 4, writes 'A' and returns 5.
    return semi + 1;
  }

  size_t nameLength = semi - 1;
  const char* name = text + 1;
  char16_t direct = 0;
  if (nameLength == 2 && std::memcmp(name, "gt", 2) == 0) direct = u'>';
  if (nameLength == 2 && std::memcmp(name, "lt", 2) == 0) direct = u'<';
  if (nameLength == 3 && std::memcmp(name, "amp", 3) == 0) direct = u'&';
  if (direct != 0) {
    out[0] = direct;
    return semi + 1;
  }
  uint32_t code = 0;
  // An unknown name keeps its '&', so "&foo;" comes out unchanged, letter by letter, under a
  // single-byte character set.
  if (zdi_PushLookupEntity(text, semi + 1, &code) != kPushOk) return 1;
  out[0] = static_cast<char16_t>(code);
  return semi + 1;
}

int32_t zdi_PushDecodeText(char16_t* out, size_t capacity, const char* text, size_t length,
                           const char* charset, size_t* written) {
  // A null text is accepted when length is 0 and gives an empty string. On this early return
  // neither out nor written is touched.
  if (out == nullptr || (text == nullptr && length > 0) || capacity < length + 1) return kPushBadArgument;
  PushCharset cs = zdi_PushCharsetOf(charset);
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  UnitWriter w{out, capacity};
  int32_t status = kPushOk;
  size_t i = 0;
  while (i < length) {
    uint8_t b = s[i];
    // Tested before the character set is looked at, but only on the first byte of a character;
    // later bytes are consumed inside their decoder.
    if (b == '&') {
      char16_t ref[2];
      uint32_t units = 0;
      i += zdi_PushReadReference(ref, &units, text + i, length - i);
      // "&shy;", "&#173;" and "&#xAD;" all end here. A soft hyphen that stands in the text as a
      // plain byte is not a reference and is written.
      if (units == 1 && ref[0] == kPushSoftHyphen) continue;
      for (uint32_t k = 0; k < units; ++k) w.put(ref[k]);
      continue;
    }
    size_t left = length - i;
    switch (cs) {
      case PushCharset::kLatin1:
        w.put(b);
        i += 1;
        break;
      case PushCharset::kUtf8:
        if (b >= 0xC0 && b <= 0xDF) {
          // A character cut off by the end of the text ends the decoding with kPushOk: what was
          // decoded so far is kept.
          if (left < 2) goto done;
          // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
          w.put(static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)));
          i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
          if (left < 3) goto done;
          w.put(static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
          i += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && left >= 4 && isContinuation(s[i + 1]) &&
                   isContinuation(s[i + 2]) && isContinuation(s[i + 3])) {
          // Reached only with four bytes left and three continuation bytes behind the lead. A lead
          // byte without them goes to the last branch, is written alone, and decoding goes on.
          uint32_t v = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                       (s[i + 3] & 0x3Fu);
          // F0 80 80 80 gives 0 and F4 90 80 80 gives 0x110000. For such values only the lead byte
          // is consumed, and the bytes after it are looked at one by one.
          if (v >= 0x10000 && v <= 0x10FFFF) {
            char16_t pair[2];
            codeToUnits(v, pair);
            w.put(pair[0]);
            w.put(pair[1]);
            i += 4;
          } else {
            w.put(b);
            i += 1;
          }
        } else {
          // ASCII bytes, continuation bytes without a lead and 0xF5 to 0xFF each become the unit
          // of the same value.
          w.put(b);
          i += 1;
        }
        break;
      case PushCharset::kUcs2:
        if (left < 2) goto done;
        // High byte first. Surrogate values pass through unchecked here, unlike in the UTF-16
        // branch.
        w.put(static_cast<char16_t>((b << 8) | s[i + 1]));
        i += 2;
        break;
      case PushCharset::kUtf16: {
        if (left < 2) goto done;
        char16_t u = static_cast<char16_t>((b << 8) | s[i + 1]);
        // A low surrogate is valid only behind a high one, and the pair branch below consumes
        // both, so one met here stands alone.
        if (u >= 0xDC00 && u <= 0xDFFF) {
          status = kPushBadCharacter;
          goto done;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
          // A pair cut short by the end of the text is no error, whereas a high surrogate followed
          // by another kind of unit is.
          if (left < 4) goto done;
          char16_t low = static_cast<char16_t>((s[i + 2] << 8) | s[i + 3]);
          if (low < 0xDC00 || low > 0xDFFF) {
            status = kPushBadCharacter;
            goto done;
          }
          w.put(u);
          w.put(low);
          i += 4;
        } else {
          w.put(u);
          i += 2;
        }
        break;
      }
      case PushCharset::kIso8859_7:
        w.put(iso8859_7(b));
        i += 1;
        break;
      case PushCharset::kGb2312:
        if (b < kPushGbkFirstLead || b == 0xFF) {
          w.put(b);
          i += 1;
        } else {
          if (left < 2) goto done;
          uint8_t t = s[i + 1];
          // B0 A1 reads cell 47 * 191 + 97 = 9074. A trail byte outside 0x40 to 0xFE has no cell;
          // it is still consumed with its lead, and the pair becomes kPushNoCharacter.
          if (t >= kPushGbkFirstTrail && t < kPushGbkFirstTrail + kPushGbkTrailCount)
            w.put(tables::kCharsetGbk[(b - kPushGbkFirstLead) * kPushGbkTrailCount + (t - kPushGbkFirstTrail)]);
          else
            w.put(kPushNoCharacter);
          i += 2;
        }
        break;
    }
  }
// Every path after the argument check ends here, a broken pair included, so out is terminated and
// holds the units before the fault even when the status is kPushBadCharacter.
done:
  out[w.n] = 0;
  if (written != nullptr) *written = w.n;
  return status;
}

int32_t zdi_PushUtf16ToUtf8(const uint8_t* doc, size_t length, char* out, size_t capacity, size_t* written) {
  if (doc == nullptr || out == nullptr || length < 3 || capacity < length + length / 2 + 1)
    return kPushBadArgument;
  bool little;
  if (doc[0] == 0xFF && doc[1] == 0xFE)
    little = true;
  else if (doc[0] == 0xFE && doc[1] == 0xFF)
    little = false;
  else
    return kPushBadArgument;
  size_t n = 0;
  // Each unit of two bytes becomes at most three: the capacity check above
  // holds for every document.
  for (size_t i = 2; i + 1 < length; i += 2) {
    // The byte-order mark is skipped and an odd last byte is ignored, so a 3-byte document gives
    // an empty text.
    uint32_t u = little ? (doc[i] | (doc[i + 1] << 8)) : ((doc[i] << 8) | doc[i + 1]);
    if (u < 0x80) {
      out[n++] = static_cast<char>(u);
    } else if (u < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (u >> 6));
      out[n++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // Each surrogate of a pair is written as its own three bytes: 0xD83D becomes ED A0 BD. The
      // three-byte UTF-8 branch of zdi_PushDecodeText turns these back into the same unit.
      out[n++] = static_cast<char>(0xE0 | (u >> 12));
      out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out[n] = '\0';
  if (written != nullptr) *written = n;
  return kPushOk;
}
