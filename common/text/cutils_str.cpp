// Byte-string helpers and the conversions between byte and wide strings.
// Every search stays within the terminator of the text it is given, also
// when an index argument points past it.
#include "cutils_str.h"

#include <cstring>

#include "cutils_text.h"

using cutils::byteOf;
using cutils::lowerAscii;

namespace {

// Does word occur at text (which may end first)?
bool matchAt(const char* text, const char* word, bool noCase) {
  // An empty word matches anywhere, also at the end of text. The searches rule it out beforehand,
  // while the prefix tests let it through as a match.
  for (; *word != 0; ++text, ++word) {
    if (*text == 0) return false;
    uint32_t a = byteOf(*text), b = byteOf(*word);
    if (noCase ? lowerAscii(a) != lowerAscii(b) : a != b) return false;
  }
  return true;
}

// Gives the index of the first match that begins in from..end-1, or -1. A match may run past end,
// as just its start is limited: in "abcd", "cd" is found at 2 with end 3.
int32_t findStr(const char* text, const char* word, int32_t from, int32_t end, bool noCase) {
  if (text == nullptr || word == nullptr || *word == 0) return -1;
  if (from < 0 || from >= end) return -1;
  int32_t len = cutils::length32(text);
  int32_t last = end < len ? end : len;
  for (int32_t i = from; i < last; ++i) {
    if (matchAt(text + i, word, noCase)) return i;
  }
  return -1;
}

// Callers of this and of allocUnits write no terminator of their own and so rely on the pool call
// for zeroed memory.
char* allocBytes(CMemPool* pool, uint32_t count) {
  return static_cast<char*>(zdi_CUtilsMemAlloc(pool, count, 1));
}

char16_t* allocUnits(CMemPool* pool, uint32_t count) {
  return static_cast<char16_t*>(zdi_CUtilsMemAlloc(pool, count, sizeof(char16_t)));
}

bool isCollapsible(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---- search and tests

const char* zdi_CUtilsStrFindNoCase(const char* text, const char* word) {
  if (text == nullptr || word == nullptr || *text == 0 || *word == 0) return nullptr;
  for (const char* p = text; *p != 0; ++p) {
    if (matchAt(p, word, true)) return p;
  }
  return nullptr;
}

int32_t zdi_CUtilsStrFindStr(const char* text, const char* word, int32_t from, int32_t end) {
  return findStr(text, word, from, end, false);
}

int32_t zdi_CUtilsStrFindStrNoCase(const char* text, const char* word, int32_t from,
                                   int32_t end) {
  return findStr(text, word, from, end, true);
}

int32_t zdi_CUtilsStrFindChar(const char* text, char ch, int32_t from) {
  return cutils::findChar(text, ch, from);
}

// Both ends are inclusive; a negative from counts as 0 and a large to as the last index. In
// "a,b,c" a search for a comma from 2 to 99 looks at 2 to 4 and gives 3.
int32_t zdi_CUtilsStrFindCharInRange(const char* text, char ch, int32_t from, int32_t to) {
  if (text == nullptr || *text == 0) return -1;
  int32_t len = cutils::length32(text);
  int32_t last = to < len - 1 ? to : len - 1;
  for (int32_t i = from < 0 ? 0 : from; i <= last; ++i) {
    if (text[i] == ch) return i;
  }
  return -1;
}

int32_t zdi_CUtilsStrFindLastChar(const char* text, char ch, int32_t upto) {
  return cutils::findLastChar(text, ch, upto);
}

int32_t zdi_CUtilsStrCountChar(const char* text, char ch, int32_t from) {
  return cutils::countChar(text, ch, from);
}

int32_t zdi_CUtilsStrStartsWith(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  return matchAt(text, prefix, false) ? 1 : 0;
}

int32_t zdi_CUtilsStrStartsWithNoCase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  return matchAt(text, prefix, true) ? 1 : 0;
}

// The first length bytes of text count, fewer if it ends sooner. "a.html" with length 3 is read as
// "a.h", so ".h" gives 1 and ".html" gives 0.
int32_t zdi_CUtilsStrEndsWith(const char* text, const char* suffix, int32_t length) {
  if (text == nullptr || suffix == nullptr || length < 0) return 0;
  size_t have = strnlen(text, static_cast<size_t>(length));
  size_t want = strlen(suffix);
  if (want > have) return 0;
  return memcmp(text + have - want, suffix, want) == 0 ? 1 : 0;
}

// Empty text gives 1, as no byte fails the test; the hex and letter tests below do likewise.
int32_t zdi_CUtilsStrIsDigits(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != 0; ++text) {
    if (!cutils::isDigit(byteOf(*text))) return 0;
  }
  return 1;
}

int32_t zdi_CUtilsStrIsHex(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != 0; ++text) {
    uint32_t c = lowerAscii(byteOf(*text));
    if (!cutils::isDigit(c) && !(c >= 'a' && c <= 'f')) return 0;
  }
  return 1;
}

int32_t zdi_CUtilsStrHasNoLetters(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != 0; ++text) {
    if (cutils::isAsciiLetter(byteOf(*text))) return 0;
  }
  return 1;
}

// ---- edits and copies

void zdi_CUtilsStrToLower(char* text) {
  if (text == nullptr) return;
  for (; *text != 0; ++text) *text = static_cast<char>(lowerAscii(byteOf(*text)));
}

char* zdi_CUtilsStrTrim(char* text) { return cutils::trimSpaces(text); }

// Squeezes a run of white space to one space and returns the length written, without the
// terminator. A leading run still leaves its space: two spaces, "a", two tabs, "b" and a space
// give " a b" and 4.
int32_t zdi_CUtilsStrCollapseSpaceBuf(const char* source, uint32_t destinationSize,
                                      char* destination) {
  if (source == nullptr || destination == nullptr || destinationSize == 0) {
    return kCUtilsBadArgument;
  }
  uint32_t n = 0;
  bool pending = false;  // a run of white space not yet written
  for (const char* s = source; *s != 0; ++s) {
    if (isCollapsible(byteOf(*s))) {
      pending = true;
      continue;
    }
    // Counts the byte, a pending space and the terminator. With size 4 and n at 2, a byte alone
    // fits, as 3 is below 4, but one with a space before it does not.
    if (n + (pending ? 2 : 1) >= destinationSize) {
      // What was written so far stays in place as a terminated string.
      destination[n] = 0;
      return kCUtilsBufferTooShort;
    }
    if (pending) destination[n++] = ' ';
    pending = false;
    destination[n++] = *s;
  }
  // The run at the very end is dropped.
  destination[n] = 0;
  return static_cast<int32_t>(n);
}

// The caller must supply strlen(source) + 1 bytes, which is enough because collapsing never
// lengthens the text. Writing also never gets ahead of reading, so destination may be source
// itself.
void zdi_CUtilsStrCollapseSpace(const char* source, char* destination) {
  if (source == nullptr) return;
  zdi_CUtilsStrCollapseSpaceBuf(source, static_cast<uint32_t>(strlen(source) + 1), destination);
}

char* zdi_CUtilsStrDup(CMemPool* pool, const char* text) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  if (len >= UINT32_MAX) return nullptr;
  char* copy = allocBytes(pool, static_cast<uint32_t>(len + 1));
  if (copy != nullptr) memcpy(copy, text, len);
  return copy;
}

// Copies at most length bytes from offset and stops early at the terminator. The block is sized
// for the full length even then.
char* zdi_CUtilsStrDupN(CMemPool* pool, const char* text, int32_t offset, int32_t length) {
  if (text == nullptr || offset < 0 || length < 0) return nullptr;
  // Converted before adding 1, so INT32_MAX does not overflow a signed value.
  char* copy = allocBytes(pool, static_cast<uint32_t>(length) + 1);
  if (copy == nullptr) return nullptr;
  // An offset past the terminator copies nothing rather than reading beyond it.
  if (strnlen(text, static_cast<size_t>(offset)) == static_cast<size_t>(offset)) {
    memcpy(copy, text + offset, strnlen(text + offset, static_cast<size_t>(length)));
  }
  return copy;
}

char* zdi_CUtilsStrDupRange(CMemPool* pool, const char* text, int32_t from, int32_t to) {
  // to is inclusive, so to equal to from - 1 means an empty range and gives an empty string: from
  // 4, to 3 asks for 0 bytes.
  if (to < from - 1) return nullptr;
  return zdi_CUtilsStrDupN(pool, text, from, to - from + 1);
}

char* zdi_CUtilsStrDupLower(CMemPool* pool, const char* text, int32_t length) {
  if (text == nullptr || length < 1) return nullptr;
  char* copy = zdi_CUtilsStrDupN(pool, text, 0, length);
  zdi_CUtilsStrToLower(copy);
  return copy;
}

// ---- byte <-> wide

int32_t zdi_CUtilsStrNToWStrBuf(const char* text, uint32_t n, uint32_t outputUnits,
                                char16_t* output) {
  if (text == nullptr || *text == 0 || output == nullptr || outputUnits == 0) {
    return kCUtilsBadArgument;
  }
  uint32_t i = 0;
  // Stops at n bytes, at the terminator or with one unit left for the zero, and cuts long text
  // without an error: 4 units hold 3 characters. byteOf avoids sign extension, so byte 0xE9
  // becomes 0x00E9.
  for (; i < n && i + 1 < outputUnits && text[i] != 0; ++i) output[i] = byteOf(text[i]);
  output[i] = 0;
  return 0;
}

int32_t zdi_CUtilsStrToWStrBuf(const char* text, uint32_t outputUnits, char16_t* output) {
  return zdi_CUtilsStrNToWStrBuf(text, UINT32_MAX, outputUnits, output);
}

void zdi_CUtilsStrToWStr(const char* text, char16_t* output) {
  if (text == nullptr || output == nullptr) return;
  // Needed for empty text, which the call below rejects without writing anything. The caller must
  // supply room for strlen(text) + 1 units.
  output[0] = 0;
  size_t len = strlen(text);
  if (len < UINT32_MAX) zdi_CUtilsStrToWStrBuf(text, static_cast<uint32_t>(len + 1), output);
}

int32_t zdi_CUtilsStrToWStrAlloc(CMemPool* pool, const char* text, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || *text == 0 || out == nullptr) return kCUtilsBadArgument;
  size_t len = strlen(text);
  if (len > INT32_MAX) return kCUtilsBadArgument;
  return zdi_CUtilsStrNToWStrAlloc(pool, text, static_cast<int32_t>(len), out);
}

// Reads exactly length bytes and does not look for a terminator, so the caller must have that
// many; a zero byte among them is copied like the others.
int32_t zdi_CUtilsStrNToWStrAlloc(CMemPool* pool, const char* text, int32_t length,
                                  char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr || length < 1) return kCUtilsBadArgument;
  char16_t* w = allocUnits(pool, static_cast<uint32_t>(length) + 1);
  if (w == nullptr) return kCUtilsOutOfMemory;
  for (int32_t i = 0; i < length; ++i) w[i] = byteOf(text[i]);
  *out = w;
  return 0;
}

// Both ends are inclusive. Null means a bad range or no memory, while a from past the end of text
// gives an empty string.
char16_t* zdi_CUtilsStrToWStrRange(CMemPool* pool, const char* text, int32_t from, int32_t to) {
  if (text == nullptr || from < 0 || to < from - 1) return nullptr;
  uint32_t count = static_cast<uint32_t>(to - from + 1);
  char16_t* w = allocUnits(pool, count + 1);
  if (w == nullptr) return nullptr;
  if (strnlen(text, static_cast<size_t>(from)) == static_cast<size_t>(from)) {
    for (uint32_t i = 0; i < count && text[from + i] != 0; ++i) w[i] = byteOf(text[from + i]);
  }
  return w;
}

// Keeps the low byte of each unit, so U+0141 comes out as 0x41, "A". Text that does not fit is cut
// and 0 is still returned.
int32_t zdi_CUtilsWStrToStrBuf(const char16_t* text, uint32_t outputSize, char* output) {
  if (text == nullptr || *text == 0 || output == nullptr || outputSize == 0) {
    return kCUtilsBadArgument;
  }
  uint32_t i = 0;
  for (; i + 1 < outputSize && text[i] != 0; ++i) output[i] = static_cast<char>(text[i] & 0xFF);
  output[i] = 0;
  return 0;
}

// n counts characters, not the buffer: output needs n + 1 bytes, as the zero is written after the
// last one.
int32_t zdi_CUtilsWStrNToStrBuf(const char16_t* text, int32_t n, char* output) {
  if (text == nullptr || output == nullptr || n < 1) return kCUtilsBadArgument;
  int32_t i = 0;
  for (; i < n && text[i] != 0; ++i) output[i] = static_cast<char>(text[i] & 0xFF);
  output[i] = 0;
  return 0;
}

int32_t zdi_CUtilsWStrToStrAlloc(CMemPool* pool, const char16_t* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || *text == 0 || out == nullptr) return kCUtilsBadArgument;
  size_t len = cutils::wideLength(text);
  if (len >= UINT32_MAX) return kCUtilsBadArgument;
  char* s = allocBytes(pool, static_cast<uint32_t>(len + 1));
  if (s == nullptr) return kCUtilsOutOfMemory;
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(text[i] & 0xFF);
  *out = s;
  return 0;
}

// Lowers ASCII letters outside quotes and copies quoted text with its case kept. Empty text is
// accepted here and gives an empty string, where zdi_CUtilsWStrToStrAlloc refuses it.
int32_t zdi_CUtilsWStrToStrLower(CMemPool* pool, const char16_t* text, char** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return kCUtilsBadArgument;
  size_t len = cutils::wideLength(text);
  if (len >= UINT32_MAX) return kCUtilsBadArgument;
  char* s = allocBytes(pool, static_cast<uint32_t>(len + 1));
  if (s == nullptr) return kCUtilsOutOfMemory;
  char16_t quote = 0;  // the quote that opened the current run, or 0
  for (size_t i = 0; i < len; ++i) {
    char16_t c = text[i];
    if (quote != 0) {
      // Just the same quote closes the run, so an apostrophe between double quotes does not end
      // it. Without a closing quote the case is kept to the end.
      if (c == quote) quote = 0;
      s[i] = static_cast<char>(c & 0xFF);
      continue;
    }
    if (c == u'"' || c == u'\'') quote = c;
    s[i] = static_cast<char>(lowerAscii(c) & 0xFF);
  }
  *out = s;
  return 0;
}

int32_t zdi_CUtilsUtf8ToWStrAlloc(CMemPool* pool, const char* text, char16_t** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || *text == 0 || out == nullptr) return kCUtilsBadArgument;
  size_t len = strlen(text);
  if (len >= UINT32_MAX) return kCUtilsBadArgument;
  // One unit per byte always suffices: no sequence yields more units than bytes.
  char16_t* w = allocUnits(pool, static_cast<uint32_t>(len + 1));
  if (w == nullptr) return kCUtilsOutOfMemory;
  size_t n = 0;
  // nextUtf8 moves p by one to three bytes for the one unit stored: C3 A9 gives the single unit
  // 0x00E9.
  for (const char* p = text; *p != 0;) w[n++] = static_cast<char16_t>(cutils::nextUtf8(&p));
  *out = w;
  return 0;
}
