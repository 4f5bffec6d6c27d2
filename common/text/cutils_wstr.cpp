// UTF-16 string helpers. Byte words compared with wide text are taken as
// unsigned bytes against whole units: a unit above 0xFF never equals a byte.
#include <cstring>

#include "cutils_str.h"
#include "cutils_text.h"

using cutils::byteOf;
using cutils::lowerAscii;
using cutils::wideLength;

namespace {

// Widens one unit for comparison. Plain char may be signed, so a byte such as 0xE9 goes through
// byteOf to compare as 233 and not as a negative value widened to 32 bits.
template <typename W>
uint32_t unitOf(W c) {
  if constexpr (sizeof(W) == 1) {
    return byteOf(c);
  } else {
    return static_cast<uint32_t>(c);
  }
}

// Does word (byte or wide) occur at text (which may end first)?
template <typename W>
bool matchAt(const char16_t* text, const W* word, bool noCase) {
  for (; *word != 0; ++text, ++word) {
    // The text ending before the word is a mismatch, and leaving here keeps the loop from reading
    // past the text's terminator. An empty word skips the loop and matches at any position.
    if (*text == 0) return false;
    uint32_t a = *text, b = unitOf(*word);
    if (noCase ? lowerAscii(a) != lowerAscii(b) : a != b) return false;
  }
  return true;
}

template <typename W>
size_t wordLength(const W* w) {
  size_t n = 0;
  while (w[n] != 0) ++n;
  return n;
}

// First index >= from where word starts, searching only where the word
// still fits in the text.
template <typename W>
int32_t indexOf(const char16_t* text, const W* word, int32_t from, bool noCase) {
  int32_t len = cutils::length32(text);
  size_t wl = wordLength(word);
  // Must precede the subtraction: it keeps last from going negative and wl within int32_t. With 10
  // units of text and a 4-unit word, last is 6, the final start where the word still fits.
  if (wl > static_cast<size_t>(len)) return -1;
  int32_t last = len - static_cast<int32_t>(wl);
  // A negative from starts at 0; one beyond last skips the loop and gives -1.
  for (int32_t i = from < 0 ? 0 : from; i <= last; ++i) {
    if (matchAt(text + i, word, noCase)) return i;
  }
  return -1;
}

// zdi_CUtilsWStrDup and zdi_CUtilsWStrDupN write no terminator of their own, so they depend on the
// pool handing out zero-filled memory.
char16_t* allocUnits(CMemPool* pool, uint32_t count) {
  return static_cast<char16_t*>(zdi_CUtilsMemAlloc(pool, count, sizeof(char16_t)));
}

// Comparison of wide text with a byte text read either as bytes or as UTF-8.
enum class Fold { None, Case, Quote };

uint32_t fold(uint32_t c, Fold f) {
  if (f == Fold::Case) return lowerAscii(c);
  // Mapping the apostrophe to the double quote on both sides makes the two quotes compare equal.
  if (f == Fold::Quote && c == '\'') return '"';
  return c;
}

int32_t cmpUtf8(const char16_t* wide, const char* utf8, Fold f) {
  const char16_t* w = wide != nullptr ? wide : u"";
  const char* p = utf8 != nullptr ? utf8 : "";
  while (true) {
    // Both ends are tested before anything is decoded, so nextUtf8 is not called on the
    // terminator. The side that ends first sorts lower: wide "ab" against "abc" gives -1.
    if (*w == 0 || *p == 0) {
      if (*w == 0 && *p == 0) return 0;
      return *w != 0 ? 1 : -1;
    }
    uint32_t a = fold(*w++, f);
    uint32_t b = fold(cutils::nextUtf8(&p), f);
    if (a != b) return a > b ? 1 : -1;
  }
}

int32_t cmpBytes(const char16_t* wide, const char* text, bool noCase) {
  const char16_t* w = wide != nullptr ? wide : u"";
  const char* t = text != nullptr ? text : "";
  for (;; ++w, ++t) {
    uint32_t a = *w, b = byteOf(*t);
    if (noCase) {
      a = lowerAscii(a);
      b = lowerAscii(b);
    }
    // Needs no separate end test: when one side ends first, its 0 differs from the other's unit
    // and sorts lower. Equal units that are both 0 mean both texts ended together.
    if (a != b) return a > b ? 1 : -1;
    if (a == 0) return 0;
  }
}

bool isCollapsible(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace

const char16_t* zdi_CUtilsWStrFindStr(const char16_t* text, const char* word) {
  if (text == nullptr || word == nullptr || *text == 0 || *word == 0) return nullptr;
  // Tries each start without measuring the text first; matchAt stops at the terminator when the
  // word no longer fits.
  for (const char16_t* p = text; *p != 0; ++p) {
    if (matchAt(p, word, false)) return p;
  }
  return nullptr;
}

const char16_t* zdi_CUtilsWStrFindStrNoCase(const char16_t* text, const char* word) {
  if (text == nullptr || word == nullptr || *text == 0 || *word == 0) return nullptr;
  int32_t i = indexOf(text, word, 0, true);
  return i < 0 ? nullptr : text + i;
}

const char16_t* zdi_CUtilsWStrFindWStrNoCase(const char16_t* text, const char16_t* word) {
  if (text == nullptr || word == nullptr || *text == 0 || *word == 0) return nullptr;
  int32_t i = indexOf(text, word, 0, true);
  return i < 0 ? nullptr : text + i;
}

int32_t zdi_CUtilsWStrIndexOfStr(const char16_t* text, const char* word, int32_t from) {
  // A negative from is accepted here and searched as 0, whereas zdi_CUtilsWStrIndexOfWStr returns
  // -1 for it.
  if (text == nullptr || word == nullptr || *text == 0 || *word == 0) return -1;
  return indexOf(text, word, from, false);
}

int32_t zdi_CUtilsWStrIndexOfWStr(const char16_t* text, const char16_t* word, int32_t from) {
  if (text == nullptr || word == nullptr || *text == 0 || *word == 0) return -1;
  if (from < 0 || from >= cutils::length32(text)) return -1;
  return indexOf(text, word, from, false);
}

int32_t zdi_CUtilsWStrFindChar(const char16_t* text, char16_t ch, int32_t from) {
  return cutils::findChar(text, ch, from);
}

int32_t zdi_CUtilsWStrFindLastChar(const char16_t* text, char16_t ch, int32_t upto) {
  return cutils::findLastChar(text, ch, upto);
}

int32_t zdi_CUtilsWStrCountChar(const char16_t* text, char16_t ch, int32_t from) {
  return cutils::countChar(text, ch, from);
}

int32_t zdi_CUtilsWStrStartsWithStr(const char16_t* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  // An empty prefix counts as a match and gives 1, unlike the find functions, which treat an empty
  // word as not found.
  return matchAt(text, prefix, false) ? 1 : 0;
}

int32_t zdi_CUtilsWStrStartsWithWStr(const char16_t* text, const char16_t* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  return matchAt(text, prefix, false) ? 1 : 0;
}

int32_t zdi_CUtilsWStrEndsWithWStr(const char16_t* text, const char16_t* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t tl = wideLength(text), sl = wideLength(suffix);
  // Keeps text + tl - sl inside the text. With 8 units and a 3-unit suffix the comparison starts
  // at unit 5; an empty suffix gives 1.
  if (sl > tl) return 0;
  return memcmp(text + tl - sl, suffix, sl * sizeof(char16_t)) == 0 ? 1 : 0;
}

int32_t zdi_CUtilsWStrEndsWithStrNoCase(const char16_t* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t tl = wideLength(text), sl = strlen(suffix);
  if (sl > tl) return 0;
  return matchAt(text + tl - sl, suffix, true) ? 1 : 0;
}

int32_t zdi_CUtilsWStrCmpStr(const char16_t* wide, const char* text) {
  return cmpBytes(wide, text, false);
}

int32_t zdi_CUtilsWStrCmpStrNoCase(const char16_t* wide, const char* text) {
  return cmpBytes(wide, text, true);
}

// Backslashes are skipped in the byte text only, before each comparison, so wide a"b equals the
// bytes a\"b. Either quote matches the other.
int32_t zdi_CUtilsWStrCmpStrEscaped(const char16_t* wide, const char* text) {
  const char16_t* w = wide != nullptr ? wide : u"";
  const char* t = text != nullptr ? text : "";
  while (true) {
    while (*t == '\\') ++t;
    uint32_t a = fold(*w, Fold::Quote), b = fold(byteOf(*t), Fold::Quote);
    if (a != b) return a > b ? 1 : -1;
    if (a == 0) return 0;
    ++w;
    ++t;
  }
}

int32_t zdi_CUtilsWStrCmpUtf8(const char16_t* wide, const char* utf8) {
  return cmpUtf8(wide, utf8, Fold::None);
}

int32_t zdi_CUtilsWStrCmpUtf8NoCase(const char16_t* wide, const char* utf8) {
  return cmpUtf8(wide, utf8, Fold::Case);
}

int32_t zdi_CUtilsWStrCmpUtf8AnyQuote(const char16_t* wide, const char* utf8) {
  return cmpUtf8(wide, utf8, Fold::Quote);
}

int32_t zdi_CUtilsWStrCatStrBuf(const char* text, char16_t* wide, uint32_t wideUnits) {
  if (text == nullptr || wide == nullptr) return kCUtilsNullArgument;
  size_t have = 0;
  while (have < wideUnits && wide[have] != 0) ++have;
  size_t add = strlen(text);
  // have == wideUnits means no terminator was found within the buffer. The second test reserves a
  // unit for the new terminator: with 8 units and 3 in use, 4 more bytes fit and 5 are refused.
  // Nothing has been written at this point, so a refusal leaves wide unchanged.
  if (have == wideUnits || add >= wideUnits - have) return kCUtilsBufferTooShort;
  // Each byte becomes one unit from 0 to 0xFF; UTF-8 sequences are not decoded.
  for (size_t i = 0; i < add; ++i) wide[have + i] = byteOf(text[i]);
  wide[have + add] = 0;
  return 0;
}

int32_t zdi_CUtilsWStrCatStr(const char* text, char16_t* wide) {
  if (text == nullptr || wide == nullptr) return kCUtilsNullArgument;
  // No capacity is passed in, so the caller must provide room for both texts and the terminator.
  // The count is exactly that need, and the 64-bit sum can be checked before it is narrowed.
  uint64_t units = uint64_t{wideLength(wide)} + strlen(text) + 1;
  if (units > UINT32_MAX) return kCUtilsBadArgument;
  return zdi_CUtilsWStrCatStrBuf(text, wide, static_cast<uint32_t>(units));
}

char16_t* zdi_CUtilsWStrDup(CMemPool* pool, const char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t len = wideLength(text);
  // Keeps the byte size within 32 bits: the longest accepted text, 2147483646 units, needs
  // 4294967294 bytes with its terminator.
  if (len >= UINT32_MAX / 2) return nullptr;
  char16_t* copy = allocUnits(pool, static_cast<uint32_t>(len + 1));
  if (copy != nullptr) memcpy(copy, text, len * sizeof(char16_t));
  return copy;
}

char16_t* zdi_CUtilsWStrDupN(CMemPool* pool, const char16_t* text, int32_t offset,
                             int32_t length) {
  if (text == nullptr || offset < 0 || length < 0) return nullptr;
  // The cast comes before the + 1 so that a length of INT32_MAX does not overflow a signed value.
  // The full length is reserved even if the text ends sooner.
  char16_t* copy = allocUnits(pool, static_cast<uint32_t>(length) + 1);
  if (copy == nullptr) return nullptr;
  // An offset past the terminator copies nothing rather than reading beyond it.
  int32_t i = 0;
  while (i < offset && text[i] != 0) ++i;
  if (i < offset) return copy;
  for (int32_t k = 0; k < length && text[offset + k] != 0; ++k) copy[k] = text[offset + k];
  return copy;
}

char16_t* zdi_CUtilsWStrDupRange(CMemPool* pool, const char16_t* text, int32_t from,
                                 int32_t to) {
  // Both ends are inclusive: 2 to 5 copies 4 units. A to of from - 1 is the empty range and yields
  // an empty copy, not null.
  if (to < from - 1) return nullptr;
  return zdi_CUtilsWStrDupN(pool, text, from, to - from + 1);
}

void zdi_CUtilsWStrToUpper(char16_t* text) {
  if (text == nullptr) return;
  for (; *text != 0; ++text) *text = static_cast<char16_t>(cutils::upperAscii(*text));
}

char16_t* zdi_CUtilsWStrTrim(char16_t* text) { return cutils::trimSpaces(text); }

int32_t zdi_CUtilsWStrCollapseSpaceBuf(const char16_t* source, uint32_t destinationUnits,
                                       char16_t* destination) {
  if (source == nullptr || destination == nullptr || destinationUnits == 0) {
    return kCUtilsBadArgument;
  }
  uint32_t n = 0;
  for (const char16_t* s = source; *s != 0; ++s) {
    bool space = isCollapsible(*s);
    // Looks at the last unit written, so a run of mixed blanks leaves one space: "a \t\nb" becomes
    // "a b" and returns 3. Leading and trailing runs shrink to one space but are not removed.
    // Skipping before the room test lets surplus blanks pass even when the buffer is full.
    if (space && n > 0 && destination[n - 1] == u' ') continue;
    // Holds back one unit for the terminator. With 4 units, "abcd" leaves "abc", terminated, and
    // returns the error.
    if (n + 1 >= destinationUnits) {
      destination[n] = 0;
      return kCUtilsBufferTooShort;
    }
    destination[n++] = space ? u' ' : *s;
  }
  destination[n] = 0;
  return static_cast<int32_t>(n);
}

int32_t zdi_CUtilsWStrCollapseSpace(const char16_t* source, char16_t* destination) {
  if (source == nullptr) return kCUtilsBadArgument;
  // Collapsing does not lengthen a text, so destination must hold as many units as source with its
  // terminator. It may be source itself, since writing does not overtake reading.
  size_t units = wideLength(source) + 1;
  if (units > UINT32_MAX) return kCUtilsBadArgument;
  return zdi_CUtilsWStrCollapseSpaceBuf(source, static_cast<uint32_t>(units), destination);
}
