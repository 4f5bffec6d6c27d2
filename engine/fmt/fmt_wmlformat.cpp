// WML input format masks.
//
// Every use reads the mask as a row of segments: a literal (a backslash pair), or a class letter
// with the number of characters it serves (1 for a plain letter, the count of "3N", unbounded for
// "*N"). A value is walked against the segments greedily, one character per step and without
// going back: a letter segment serves characters until its number is used up, then the walk
// moves to the next segment; a character that does not fit ends the check. Formatting the edit
// text takes the same walk but copies as it goes: a literal segment copies its character (the
// text must hold it there, else the walk stops), a letter copies a fitting character, and a
// character that does not fit either stops the walk (while literals lie ahead, so that the
// following text keeps its place) or is dropped. The literals that follow the walk's end are
// appended, so the user never types them, and the caret moves with the characters around it.
#include "fmt_wmlformat.h"

#include <vector>

namespace {

struct Segment {
  bool literal;
  char16_t ch;     // the literal, or the class letter
  int64_t serves;  // letters: characters served; -1 without bound
};

int32_t Length(const char16_t* s) {
  int32_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

bool IsEntryLetter(char16_t c) {
  switch (c) {
    case u'A': case u'a': case u'N': case u'n': case u'X': case u'x': case u'M': case u'm':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads any mask, well formed or not, the way the walk does: "*" and a count may stand
// anywhere; an incomplete pair or repeat at the end is dropped.
std::vector<Segment> Parse(const char16_t* mask) {
  std::vector<Segment> segs;
  const int32_t n = Length(mask);
  for (int32_t i = 0; i < n;) {
    const char16_t c = mask[i];
    if (c == u'\\') {
      if (i + 1 < n) segs.push_back({true, mask[i + 1], 1});
      i += 2;
    } else if (c == u'*') {
      if (i + 1 < n) segs.push_back({false, mask[i + 1], -1});
      i += 2;
    } else if (IsDigit(c)) {
      int64_t count = 0;
      while (i < n && IsDigit(mask[i])) {
        count = count * 10 + (mask[i] - u'0');
        if (count > kFmtMaxCount) count = kFmtMaxCount;
        ++i;
      }
      if (i < n) segs.push_back({false, mask[i], count});
      ++i;
    } else {
      segs.push_back({false, c, 1});
      ++i;
    }
  }
  return segs;
}

// A walk position: the segment and how much of it is used.
struct Cursor {
  size_t seg = 0;
  int64_t used = 0;
};

// Skips letter segments that serve nothing ("0N" in an ill-formed mask).
void Settle(const std::vector<Segment>& segs, Cursor& at) {
  while (at.seg < segs.size() && !segs[at.seg].literal && segs[at.seg].serves == 0) ++at.seg;
}

void Advance(const std::vector<Segment>& segs, Cursor& at) {
  const Segment& s = segs[at.seg];
  if (s.literal) {
    ++at.seg;
    return;
  }
  ++at.used;
  if (s.serves >= 0 && at.used >= s.serves) {
    ++at.seg;
    at.used = 0;
  }
}

bool LiteralAhead(const std::vector<Segment>& segs, size_t from) {
  for (size_t i = from; i < segs.size(); ++i)
    if (segs[i].literal) return true;
  return false;
}

char16_t* Allocate(CMemPool* pool, int32_t units) {
  return static_cast<char16_t*>(zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(units) + 1, sizeof(char16_t)));
}

bool HasRepeat(const std::vector<Segment>& segs) {
  for (const Segment& s : segs)
    if (!s.literal && s.serves != 1) return true;
  return false;
}

}  // namespace

int32_t deWmlFormatMatchChar(char16_t letter, char16_t c) {
  const bool lower = c >= u'a' && c <= u'z';
  const bool upper = c >= u'A' && c <= u'Z';
  const bool digit = IsDigit(c);
  const bool printable = c >= 32;
  switch (letter) {
    case u'A': return printable && !lower && !digit;
    case u'a': return printable && !upper && !digit;
    case u'N': return digit;
    case u'n': return printable && !lower && !upper;
    case u'X': return printable && !lower;
    case u'x': return printable && !upper;
    case u'M':
    case u'm': return printable;
    default: return 0;
  }
}

int32_t fmtIsValidMask(const char16_t* mask) {
  const int32_t n = Length(mask);
  if (n == 0) return 0;
  for (int32_t i = 0; i < n;) {
    const char16_t c = mask[i];
    if (c == u'\\') {
      if (i + 1 >= n) return 0;
      i += 2;
    } else if (c == u'*') {
      // Second to last, followed by a letter.
      if (i != n - 2 || !IsEntryLetter(mask[n - 1])) return 0;
      i += 2;
    } else if (c >= u'1' && c <= u'9') {
      int32_t j = i;
      while (j < n && mask[j] >= u'1' && mask[j] <= u'9') ++j;
      if (j != n - 1 || !IsEntryLetter(mask[n - 1])) return 0;
      i = n;
    } else if (IsEntryLetter(c)) {
      ++i;
    } else {
      return 0;
    }
  }
  return 1;
}

int32_t deWmlFormatParseCount(CMemPool*, const char16_t* mask, int32_t* count, int32_t* digits,
                              int32_t* length) {
  if (count) *count = 0;
  if (digits) *digits = 0;
  if (length) *length = 0;
  const int32_t n = Length(mask);
  if (n < 2 || !IsDigit(mask[n - 2])) return kFmtErrArgument;
  int32_t first = n - 2;
  while (first > 0 && IsDigit(mask[first - 1])) --first;
  int64_t value = 0;
  for (int32_t i = first; i <= n - 2; ++i) {
    value = value * 10 + (mask[i] - u'0');
    if (value > kFmtMaxCount) value = kFmtMaxCount;
  }
  int64_t total = value + first;
  if (total > kFmtMaxCount) total = kFmtMaxCount;
  if (count) *count = static_cast<int32_t>(value);
  if (digits) *digits = n - 1 - first;
  if (length) *length = static_cast<int32_t>(total);
  return 0;
}

int32_t deWmlFormatCheck(CMemPool*, const char16_t* mask, const char16_t* value, uint8_t* ok) {
  if (!ok) return kFmtErrArgument;
  *ok = 1;
  const int32_t n = Length(value);
  if (n == 0) return 0;
  const std::vector<Segment> segs = Parse(mask);
  Cursor at;
  for (int32_t j = 0; j < n; ++j) {
    Settle(segs, at);
    if (at.seg >= segs.size()) {
      *ok = 0;
      return 0;
    }
    const Segment& s = segs[at.seg];
    const bool fits = s.literal ? value[j] == s.ch : deWmlFormatMatchChar(s.ch, value[j]) == 1;
    if (!fits) {
      *ok = 0;
      return 0;
    }
    Advance(segs, at);
  }
  return 0;
}

int32_t deWmlFormatApply(CMemPool* pool, int32_t literals, const char16_t* mask,
                         const char16_t* text, int32_t* caret, int32_t* outLength, char16_t** out) {
  if (!outLength || !out) return kFmtErrArgument;
  *outLength = 0;
  *out = nullptr;
  const std::vector<Segment> segs = Parse(mask);
  int32_t mine = 0;  // the mask's literals counted here; the caller's number only has to bound them
  for (const Segment& s : segs) mine += s.literal ? 1 : 0;
  if (literals < mine) literals = mine;
  const int32_t n = Length(text);
  char16_t* buf = Allocate(pool, n + literals);
  if (!buf) return kFmtErrNoMemory;

  const int32_t oldCaret = caret ? (*caret < 0 ? 0 : (*caret > n ? n : *caret)) : 0;
  int32_t newCaret = 0;
  int32_t len = 0;
  Cursor at;
  int32_t j = 0;  // next text character
  // A literal put in where no typed character was consumed moves the caret when it stands at
  // or before the caret, i.e. when every character before the caret has been taken already.
  auto putLiteral = [&](char16_t c) {
    buf[len++] = c;
    if (j <= oldCaret) newCaret = len;
  };
  bool stopped = false;
  while (j < n && !stopped) {
    Settle(segs, at);
    if (at.seg >= segs.size()) {
      ++j;  // past the mask's end: dropped, no literal lies ahead
      continue;
    }
    const Segment& s = segs[at.seg];
    if (s.literal) {
      if (text[j] == s.ch) {
        buf[len++] = s.ch;
        ++j;
        if (j <= oldCaret) newCaret = len;
      } else {
        putLiteral(s.ch);
        stopped = true;
      }
      Advance(segs, at);
    } else if (deWmlFormatMatchChar(s.ch, text[j])) {
      buf[len++] = text[j];
      ++j;
      if (j <= oldCaret) newCaret = len;
      Advance(segs, at);
    } else if (LiteralAhead(segs, at.seg + 1)) {
      stopped = true;
    } else {
      ++j;
    }
  }
  Settle(segs, at);
  if (at.used == 0)
    while (at.seg < segs.size() && segs[at.seg].literal) {
      putLiteral(segs[at.seg].ch);
      ++at.seg;
    }
  buf[len] = 0;
  if (caret) *caret = newCaret > len ? len : newCaret;
  *outLength = len;
  *out = buf;
  return 0;
}

int32_t fmtGetInitialValue(CMemPool* pool, const char16_t* mask, const char16_t* value,
                           char16_t** out) {
  if (!out) return kFmtErrArgument;
  *out = nullptr;
  const int32_t n = Length(value);
  if (value) {
    uint8_t ok = 0;
    deWmlFormatCheck(pool, mask, value, &ok);
    if (!ok) return 0;
    char16_t* copy = Allocate(pool, n);
    if (!copy) return kFmtErrNoMemory;
    for (int32_t i = 0; i < n; ++i) copy[i] = value[i];
    *out = copy;
    return 0;
  }
  const std::vector<Segment> segs = Parse(mask);
  int32_t lead = 0;
  while (lead < static_cast<int32_t>(segs.size()) && segs[lead].literal) ++lead;
  if (lead == 0) return 0;
  char16_t* start = Allocate(pool, lead);
  if (!start) return kFmtErrNoMemory;
  for (int32_t i = 0; i < lead; ++i) start[i] = segs[i].ch;
  *out = start;
  return 0;
}

int32_t fmtFormatValue(CMemPool* pool, const char16_t* mask, int32_t* caret, char16_t** text) {
  if (!text) return kFmtErrArgument;
  if (!fmtIsValidMask(mask)) return 0;
  const std::vector<Segment> segs = Parse(mask);
  int32_t literals = 0;
  for (const Segment& s : segs) literals += s.literal ? 1 : 0;
  if (Length(*text) == 0 && literals == 0) return 0;
  int32_t length = 0;
  char16_t* formatted = nullptr;
  const int32_t status = deWmlFormatApply(pool, literals, mask, *text, caret, &length, &formatted);
  if (status != 0) return status;
  zdi_CUtilsMemFree(pool, *text);
  *text = formatted;
  return 0;
}

int32_t fmtValidateValue(CMemPool* pool, const char16_t* mask, const char16_t* value, uint8_t* ok) {
  if (!ok) return kFmtErrArgument;
  *ok = 1;
  if (!fmtIsValidMask(mask)) return 0;
  const std::vector<Segment> segs = Parse(mask);
  if (!HasRepeat(segs) && Length(value) != static_cast<int32_t>(segs.size())) {
    *ok = 0;
    return 0;
  }
  return deWmlFormatCheck(pool, mask, value, ok);
}
