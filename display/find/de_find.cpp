// Find in page and link detection.
//
// The search runs over the text boxes of the layout tree (items of kind 0 and
// 1, whose value points into their element's text and whose extra word is the
// number of characters), in reading order forwards or backwards. A match is a
// list of segments, one per box it covers: a text broken over lines is found
// as one match when its pieces stand in consecutive boxes of one element.
// Candidates that span boxes are built in a small local array first and
// committed to the segment list only once they are complete, so a rejected
// candidate never leaves segments behind.
//
// The search state lives in the find context from the instance's start to its
// end; the highlights it draws stay until the next operation, a clear, or the
// page's boxes going away (deFindPageGone).
#include "de_find.h"

#include <cstdint>
#include <cstring>

#include "cutils_mem.h"
#include "de_layout_item.h"
#include "de_process.h"
#include "de_status.h"
#include "de_utils.h"
#include "zdd_log.h"
#include "zdd_mmi.h"

namespace {

constexpr const char* kSource = "de_find";

// Text box kinds: plain text and link text.
constexpr int32_t kTextKind = 0;
constexpr int32_t kLinkTextKind = 1;

// A run of characters in one box, not yet part of the segment list. It owns nothing, so a
// candidate is dropped by simply leaving the array behind; commit copies an array of pieces, in
// reading order, into linked segments.
struct Piece {
  DeLayoutItem* box;
  int32_t start;
  int32_t length;
};
// Every piece of a candidate covers at least one character of a search text
// shorter than the failure table, so this many always suffice for text; a
// number running over more boxes simply ends at the last one that fits.
constexpr int kMaxPieces = kDeFindMaxTable;

bool isTextBox(const DeLayoutItem* box) {
  return box != nullptr && (box->kind == kTextKind || box->kind == kLinkTextKind) &&
         box->value != nullptr;
}

// Casts without a check, so the box must have passed isTextBox first. The text is used with the
// count from boxLength and is not scanned for a terminating zero.
const char16_t* boxText(const DeLayoutItem* box) { return static_cast<const char16_t*>(box->value); }

// The extra word is pointer-sized and holds a count, so it is clamped to 0..INT32_MAX before it is
// used as an index limit. A null or non-text box counts as empty, which lets callers ask for the
// end offset of whatever box they have.
int32_t boxLength(const DeLayoutItem* box) {
  if (!isTextBox(box)) return 0;
  const intptr_t n = reinterpret_cast<intptr_t>(box->extra);
  return n < 0 ? 0 : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
}

// Takes at least one step, so the box passed in is not its own answer. Leaves that are not text
// are skipped, which is why text on both sides of such a leaf can still be joined into one match
// if the element is the same. Null means the tree has ended in that direction.
DeLayoutItem* nextTextBox(DeLayoutItem* box, bool forward) {
  do {
    box = forward ? deNextLeafBox(box) : dePrevLeafBox(box);
  } while (box != nullptr && !isTextBox(box));
  return box;
}

// Start point for a backwards search of the whole page. Children are followed before siblings, and
// a sibling is taken only from a box without children. The result need not be a text box; the
// search functions step on from it themselves. A null root gives null.
DeLayoutItem* lastLeaf(DeLayoutItem* root) {
  DeLayoutItem* b = root;
  while (b != nullptr && (b->lastChild != nullptr || b->next != nullptr)) {
    b = b->lastChild != nullptr ? b->lastChild : b->next;
  }
  return b;
}

// Folds only A to Z; accented letters keep their case, so they match only in the same case even
// when case is ignored. The failure table and the searches must share this function, or the
// table's fallbacks would not fit the comparisons.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Only the value 1 asks for exact comparison; every other option byte folds case.
bool same(char16_t a, char16_t b, uint8_t matchCase) {
  return matchCase == 1 ? a == b : fold(a) == fold(b);
}

// Both runs must hold at least n characters, as no bounds are checked here. With n of 0 or less
// the runs count as equal.
bool sameRun(const char16_t* a, const char16_t* b, int32_t n, uint8_t matchCase) {
  for (int32_t i = 0; i < n; ++i) {
    if (!same(a[i], b[i], matchCase)) return false;
  }
  return true;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// From 0xC0 up every code unit counts as a letter except the multiplication and division signs
// 0xD7 and 0xF7. This decides where whole words end, and in deFindDecimal which neighbours may
// touch a number.
bool isLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == u'\r' || c == u'\n'; }
// Whole words end where neither a letter nor a digit stands.
bool isBoundary(char16_t c) { return !isLetter(c) && !isDigit(c); }

// Characters that end an e-mail address or URL. The dot and the double quote are not among them,
// so the URL scan tests for those itself, and it makes an exception for the slash, which paths
// need.
bool isDelimiter(char16_t c) {
  switch (c) {
    case u'(': case u')': case u'<': case u'>': case u'@': case u',': case u';': case u':':
    case u'\\': case u'/': case u'[': case u']': case u'*': case u' ':
      return true;
    default:
      return isSpace(c);
  }
}

bool isPhoneChar(char16_t c) {
  for (const char16_t* p = kDeFindPhoneChars; *p != 0; ++p) {
    if (*p == c) return true;
  }
  return false;
}

// Stops counting at kDeFindMaxTable. The stored search text is at most 127 characters long,
// because deFindOperation refuses more, so for it the result is the true length.
int32_t textLength(const char16_t* text) {
  int32_t n = 0;
  while (text[n] != 0 && n < kDeFindMaxTable) ++n;
  return n;
}

// ---- The segment list.

void resetFirst(DeFindSegment* first) {
  first->length = 0;
  first->start = -1;
  first->box = nullptr;
  first->next = nullptr;
}

// Frees only the segments behind the first one, since the first is embedded in the state and is
// not an allocation of its own. The next pointer is read before each free.
void freeExtraSegments(DeFindState* state) {
  DeFindSegment* s = state->first.next;
  while (s != nullptr) {
    DeFindSegment* next = s->next;
    zdi_CUtilsMemFree(state->memory, s);
    s = next;
  }
  state->first.next = nullptr;
}

// Afterwards first.start is -1, which is how commit, deFindHighlight and deFindGetText recognise
// that there is no match. Nothing is undrawn here, so deFindClear has to run before it while
// highlights are on screen.
void resetMatch(DeFindState* state) {
  freeExtraSegments(state);
  resetFirst(&state->first);
  state->firstMatchSegments = 0;
}

DeFindSegment* lastSegment(DeFindState* state) {
  DeFindSegment* s = &state->first;
  while (s->next != nullptr) s = s->next;
  return s;
}

// Appends the pieces as one match; on a failure the match is dropped whole.
int32_t commit(DeFindState* state, const Piece* pieces, int count) {
  if (count <= 0) return kDeFindNothing;
  // A negative start in the embedded segment means the list is empty, so the first piece goes
  // there and only the later ones are allocated. When all matches are collected, later matches are
  // appended behind the existing tail.
  const bool firstMatch = state->first.start < 0;
  DeFindSegment* tail = firstMatch ? nullptr : lastSegment(state);
  // Remembers the end of the list as it was before this match, so a failed allocation can cut off
  // exactly the segments added in this call and leave earlier matches whole.
  DeFindSegment* keptTail = tail;
  for (int i = 0; i < count; ++i) {
    DeFindSegment* s;
    if (firstMatch && i == 0) {
      s = &state->first;
    } else {
      s = static_cast<DeFindSegment*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(DeFindSegment)));
      if (s == nullptr) {
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deFindOperation: Memory Error for segment -> Len - 1, Size - %d",
                static_cast<int>(sizeof(DeFindSegment)));
        // The partial match goes.
        if (firstMatch) {
          resetMatch(state);
        } else {
          DeFindSegment* x = keptTail->next;
          keptTail->next = nullptr;
          while (x != nullptr) {
            DeFindSegment* n = x->next;
            zdi_CUtilsMemFree(state->memory, x);
            x = n;
          }
        }
        return kDeOutOfMemory;
      }
      tail->next = s;
    }
    s->box = pieces[i].box;
    s->start = pieces[i].start;
    s->length = pieces[i].length;
    s->memory = state->memory;
    // The new segment is terminated at once, so the list can be walked by the cleanup above if the
    // next allocation fails.
    s->next = nullptr;
    tail = s;
  }
  // Set by the first match only. With all matches in one list this count is the only mark of where
  // the first one ends, and deFindGetText relies on it.
  if (firstMatch) state->firstMatchSegments = static_cast<uint32_t>(count);
  return 0;
}

// Where the next search goes on after a committed match.
void continueAfter(DeFindState* state, const Piece* pieces, int count, bool forward) {
  if (forward) {
    state->box = pieces[count - 1].box;
    state->offset = pieces[count - 1].start + pieces[count - 1].length;
  } else {
    // Backwards the search resumes before the first piece, so the same match is not found again.
    // With a match at 3 to 6, the next backwards search may only use characters 0 to 2 of that
    // box.
    state->box = pieces[0].box;
    state->offset = pieces[0].start;
  }
}

// Tests the characters just outside start and end; the edges of the text count as boundaries. It
// needs the whole box text, not the part from the search offset, so that the character before the
// offset is still seen.
bool wholeWordAt(const char16_t* text, int32_t length, int32_t start, int32_t end) {
  const bool before = start == 0 || isBoundary(text[start - 1]);
  const bool after = end >= length || isBoundary(text[end]);
  return before && after;
}

// ---- Text search.

int32_t searchText(DeFindState* state, DeLayoutItem* box, int32_t offset, const int32_t* table,
                   bool forward) {
  // The start may be any box, such as a focused one without text. Then the search moves to the
  // neighbouring text box and enters it at its near edge: position 0 forwards, its length
  // backwards.
  if (!isTextBox(box)) {
    box = nextTextBox(box, forward);
    offset = forward ? 0 : boxLength(box);
  }
  while (box != nullptr) {
    const int32_t status = deFindInBox(state, box, offset, table);
    // Anything but "nothing" ends the walk, so both a match (0) and an error such as running out
    // of memory reach the caller at once.
    if (status != kDeFindNothing) return status;
    box = nextTextBox(box, forward);
    offset = forward ? 0 : boxLength(box);
  }
  return kDeFindNothing;
}

// ---- Smart items.

int32_t findSmartIn(uint32_t kind, const char16_t* text, int32_t length, int32_t from,
                    int32_t* start, int32_t* end) {
  switch (kind) {
    case kDeFindNumber: return deFindNumber(text, length, from, start, end);
    case kDeFindPhone: return deFindPhone(text, length, from, start, end);
    case kDeFindDecimal: return deFindDecimal(text, length, from, start, end);
    default: return deFindAddress(kind, text, length, from, start, end);
  }
}

int32_t searchSmart(DeFindState* state, uint32_t kind, DeLayoutItem* box, int32_t offset, bool forward) {
  if (!isTextBox(box)) {
    box = nextTextBox(box, forward);
    offset = forward ? 0 : boxLength(box);
  }
  Piece pieces[kMaxPieces];
  while (box != nullptr) {
    const char16_t* text = boxText(box);
    const int32_t length = boxLength(box);
    // The offset may come from an earlier search, so it is brought into the box's present length
    // before it serves as an index.
    if (offset < 0) offset = 0;
    if (offset > length) offset = length;
    int32_t s = 0, e = 0;
    int count = 0;
    if (forward) {
      if (findSmartIn(kind, text, length, offset, &s, &e) == 1) {
        pieces[count++] = {box, s, e - s};
        // A number goes on into the following boxes of its element while
        // they begin with digits.
        if (kind == kDeFindNumber && e == length) {
          // Only a number that reaches the end of its box can go on. With "tel 12" followed by
          // "345 x" in the same element, the pieces are 4 to 6 and 0 to 3; the second box has
          // other text after its digits, so the number ends there.
          for (DeLayoutItem* b = nextTextBox(box, true);
               b != nullptr && b->element == box->element && count < kMaxPieces;
               b = nextTextBox(b, true)) {
            const char16_t* t = boxText(b);
            const int32_t n = boxLength(b);
            int32_t d = 0;
            while (d < n && isDigit(t[d])) ++d;
            if (d == 0) break;
            pieces[count++] = {b, 0, d};
            if (d < n) break;
          }
        }
      }
    } else {
      // The finders only run forwards, so a backwards search walks all items from the start of the
      // box and keeps the last one that starts before the offset. In "12 34 56" with offset 6 it
      // passes 12 and 34, stops at 56 because that starts at 6, and returns 34.
      int32_t from = 0;
      int32_t lastStart = -1, lastEnd = -1;
      while (from < offset && findSmartIn(kind, text, length, from, &s, &e) == 1 && s < offset) {
        lastStart = s;
        lastEnd = e;
        // Moves at least one character on, even if a finder should return an empty span, so the
        // loop ends.
        from = e > s ? e : s + 1;
      }
      if (lastStart >= 0) pieces[count++] = {box, lastStart, lastEnd - lastStart};
    }
    if (count > 0) {
      const int32_t status = commit(state, pieces, count);
      if (status != 0) return status;
      continueAfter(state, pieces, count, forward);
      return 0;
    }
    box = nextTextBox(box, forward);
    offset = forward ? 0 : boxLength(box);
  }
  return kDeFindNothing;
}

}  // namespace

// ---- The failure table and the search.

int32_t deKmpTable(const char16_t* pattern, int32_t length, int32_t* table) {
  if (pattern == nullptr || table == nullptr || length <= 0 || length >= kDeFindMaxTable) {
    return kDeBadArgument;
  }
  // Case folding happens in the comparisons, so the table is built folded.
  table[0] = -1;
  // k is the length of the longest proper head of the pattern that also ends at the current
  // character, and table[i + 1] stores it for falling back after i + 1 matched characters. For
  // "aab" the table is -1, 0, 1, 0. The -1 stops the fallback, and the increment after it makes k
  // 0 again.
  int32_t k = -1;
  for (int32_t i = 0; i < length; ++i) {
    while (k >= 0 && fold(pattern[k]) != fold(pattern[i])) k = table[k];
    ++k;
    table[i + 1] = k;
  }
  return 0;
}

int32_t deKmpSearch(const char16_t* text, int32_t textLength, const char16_t* pattern,
                    int32_t patternLength, const int32_t* table, uint8_t matchCase) {
  if (text == nullptr || pattern == nullptr || table == nullptr || patternLength <= 0) return -1;
  if (matchCase == 1) {
    // The folded table is too generous for exact matching: use a plain
    // comparison, still linear in practice for the short texts of a line.
    for (int32_t s = 0; s + patternLength <= textLength; ++s) {
      if (sameRun(text + s, pattern, patternLength, 1)) return s;
    }
    return -1;
  }
  // k is the number of pattern characters matched so far; on a mismatch it falls back through the
  // table and the text position never goes back. For "aab" in "aaab", the third "a" drops k from 2
  // to 1 and matches again, the "b" completes it, and 3 - 3 + 1 gives position 1.
  int32_t k = 0;
  for (int32_t i = 0; i < textLength; ++i) {
    while (k >= 0 && fold(pattern[k]) != fold(text[i])) k = table[k];
    ++k;
    if (k == patternLength) return i - patternLength + 1;
  }
  return -1;
}

// Looks for a match wholly inside the box first and tries one that spans boxes only afterwards.
// That keeps the order of the search: forwards, a match running over the end starts later than any
// inside the box; backwards, one reaching into earlier boxes starts before any inside it.
int32_t deFindInBox(DeFindState* state, DeLayoutItem* box, int32_t offset, const int32_t* table) {
  if (state == nullptr || !isTextBox(box) || state->text == nullptr) return kDeFindNothing;
  const char16_t* text = boxText(box);
  const int32_t length = boxLength(box);
  const char16_t* pattern = state->text;
  const int32_t plen = textLength(pattern);
  const uint8_t matchCase = state->options[kDeFindMatchCase];
  const bool whole = state->options[kDeFindWholeWord] == 1;
  const bool forward = state->options[kDeFindBackwards] != 1;
  if (offset < 0) offset = 0;
  if (offset > length) offset = length;
  int32_t found = -1;
  if (forward) {
    for (int32_t from = offset; from + plen <= length;) {
      const int32_t at = deKmpSearch(text + from, length - from, pattern, plen, table, matchCase);
      if (at < 0) break;
      if (!whole || wholeWordAt(text, length, from + at, from + at + plen)) {
        found = from + at;
        break;
      }
      // Goes on one character after the rejected start, not after its end, so overlapping
      // candidates are not missed. For the whole word "an" in "ban an", the hit at 1 is refused
      // because of the "b", the search resumes at 2 and finds 4.
      from += at + 1;
    }
  } else {
    // Backwards the window before the offset is compared from its end.
    for (int32_t s = offset - plen; s >= 0; --s) {
      if (sameRun(text + s, pattern, plen, matchCase) &&
          (!whole || wholeWordAt(text, length, s, s + plen))) {
        found = s;
        break;
      }
    }
  }
  if (found >= 0) {
    // Box, start and length are fixed here, and a match inside one box is a single segment.
    Piece piece{box, found, plen};
    const int32_t status = commit(state, &piece, 1);
    if (status != 0) return status;
    continueAfter(state, &piece, 1, forward);
    return 0;
  }
  return forward ? deFindAcrossForward(state, box, offset) : deFindAcrossBackward(state, box, offset);
}

// Joins the end of this box with the heads of the following ones. For "foo bar" over "see foo" and
// "bar x", the tail of 3 characters matches, the space is taken as the line break, and "bar"
// completes it: the pieces are 4 to 7 and 0 to 3.
int32_t deFindAcrossForward(DeFindState* state, DeLayoutItem* box, int32_t offset) {
  if (state == nullptr || !isTextBox(box) || state->text == nullptr) return kDeFindNothing;
  const char16_t* text = boxText(box);
  const int32_t length = boxLength(box);
  const char16_t* pattern = state->text;
  const int32_t plen = textLength(pattern);
  const uint8_t matchCase = state->options[kDeFindMatchCase];
  const bool whole = state->options[kDeFindWholeWord] == 1;
  // The tail may not be longer than what lies after the offset, so a match cannot start before the
  // place the search goes on from. It is also at most plen - 1 characters, leaving something for
  // the next box.
  const int32_t window = length - offset;
  Piece pieces[kMaxPieces];
  // The longest tail of the box that is a head of the search text first.
  for (int32_t k = (plen - 1 < window ? plen - 1 : window); k >= 1; --k) {
    const int32_t start = length - k;
    if (!sameRun(text + start, pattern, k, matchCase)) continue;
    if (whole && start > 0 && !isBoundary(text[start - 1])) continue;
    int count = 0;
    pieces[count++] = {box, start, k};
    int32_t rest = k;
    // The line break stands for a space of the search text.
    if (rest < plen && pattern[rest] == u' ') ++rest;
    bool complete = rest == plen;
    DeLayoutItem* b = box;
    while (!complete) {
      b = nextTextBox(b, true);
      // Pieces must stay in one element, so text of neighbouring elements is not run together. The
      // array limit ends the candidate too.
      if (b == nullptr || b->element != box->element || count >= kMaxPieces) break;
      const int32_t n = boxLength(b);
      // An empty text box adds no piece and does not break the match.
      if (n == 0) continue;
      const int32_t m = (plen - rest < n) ? plen - rest : n;
      if (!sameRun(boxText(b), pattern + rest, m, matchCase)) break;
      pieces[count++] = {b, 0, m};
      rest += m;
      complete = rest == plen;
      // The whole-word test at the far end applies in the box where the search text ends; if a
      // letter or digit follows, the candidate is given up and a shorter tail is tried.
      if (complete && whole && m < n && !isBoundary(boxText(b)[m])) complete = false;
      if (complete || m < n) break;
    }
    // One piece is not enough: for "foo " the tail "foo" would be complete through the line break
    // alone, without any text from a second box.
    if (!complete || count < 2) continue;
    const int32_t status = commit(state, pieces, count);
    if (status != 0) return status;
    continueAfter(state, pieces, count, true);
    return 0;
  }
  return kDeFindNothing;
}

// Mirror image of deFindAcrossForward: the head of this box must be the tail of the search text,
// and the rest is matched from its end in the boxes before. For "foo bar" in "bar x" after "see
// foo", "bar" matches, the space is skipped, and "foo" is compared with the last 3 characters of
// the earlier box.
int32_t deFindAcrossBackward(DeFindState* state, DeLayoutItem* box, int32_t offset) {
  if (state == nullptr || !isTextBox(box) || state->text == nullptr) return kDeFindNothing;
  const char16_t* text = boxText(box);
  const int32_t length = boxLength(box);
  const char16_t* pattern = state->text;
  const int32_t plen = textLength(pattern);
  const uint8_t matchCase = state->options[kDeFindMatchCase];
  const bool whole = state->options[kDeFindWholeWord] == 1;
  // The head must end at or before the offset, so a match cannot reach into the part already
  // searched.
  const int32_t window = offset < length ? offset : length;
  Piece reversed[kMaxPieces];
  // The longest head of the box that is a tail of the search text first.
  for (int32_t k = (plen - 1 < window ? plen - 1 : window); k >= 1; --k) {
    if (!sameRun(text, pattern + plen - k, k, matchCase)) continue;
    if (whole && k < length && !isBoundary(text[k])) continue;
    int count = 0;
    reversed[count++] = {box, 0, k};
    int32_t rest = plen - k;  // the head of the search text still to find
    if (rest > 0 && pattern[rest - 1] == u' ') --rest;
    bool complete = rest == 0;
    DeLayoutItem* b = box;
    while (!complete) {
      b = nextTextBox(b, false);
      if (b == nullptr || b->element != box->element || count >= kMaxPieces) break;
      const int32_t n = boxLength(b);
      if (n == 0) continue;
      const int32_t m = rest < n ? rest : n;
      // Compares the last m characters of the box with the last m still missing from the search
      // text, since the text is used up from its end.
      if (!sameRun(boxText(b) + n - m, pattern + rest - m, m, matchCase)) break;
      reversed[count++] = {b, n - m, m};
      rest -= m;
      complete = rest == 0;
      if (complete && whole && n - m > 0 && !isBoundary(boxText(b)[n - m - 1])) complete = false;
      if (complete || m < n) break;
    }
    if (!complete || count < 2) continue;
    Piece pieces[kMaxPieces];
    // The pieces were gathered last to first. They are turned into reading order because
    // continueAfter takes the first piece as the match's start and deFindGetText joins the
    // segments in list order.
    for (int i = 0; i < count; ++i) pieces[i] = reversed[count - 1 - i];
    const int32_t status = commit(state, pieces, count);
    if (status != 0) return status;
    continueAfter(state, pieces, count, false);
    return 0;
  }
  return kDeFindNothing;
}

// ---- Smart items inside one text.

int32_t deFindNumber(const char16_t* text, int32_t length, int32_t from, int32_t* start, int32_t* end) {
  if (text == nullptr || start == nullptr || end == nullptr) return 0;
  int32_t i = from < 0 ? 0 : from;
  while (i < length && !isDigit(text[i])) ++i;
  if (i >= length) return 0;
  int32_t j = i;
  while (j < length && isDigit(text[j])) ++j;
  *start = i;
  *end = j;
  return 1;
}

// Starts at a digit and takes in one phone character directly before it, unless that lies before
// from. The minimum counts every character of the run: "+1-23" has 5 and is accepted, "1234" is
// not. A space ends the run.
int32_t deFindPhone(const char16_t* text, int32_t length, int32_t from, int32_t* start, int32_t* end) {
  if (text == nullptr || start == nullptr || end == nullptr) return 0;
  int32_t i = from < 0 ? 0 : from;
  while (i < length) {
    while (i < length && !isDigit(text[i])) ++i;
    if (i >= length) return 0;
    int32_t s = i;
    if (s - 1 >= from && s >= 1 && isPhoneChar(text[s - 1])) --s;
    int32_t j = i;
    while (j < length && (isDigit(text[j]) || isPhoneChar(text[j]))) ++j;
    if (j - s >= kDeFindPhoneMinimum) {
      *start = s;
      *end = j;
      return 1;
    }
    i = j;
  }
  return 0;
}

// Takes runs of digits, commas and dots, with at most one dot. "1,234.56." gives 0 to 8 without
// the last dot, "1.2.3" is refused for its two dots, and in "12/34" both halves are refused
// because a digit stands beyond the slash. Touching letters or spaces are allowed, as in "5kg".
int32_t deFindDecimal(const char16_t* text, int32_t length, int32_t from, int32_t* start, int32_t* end) {
  if (text == nullptr || start == nullptr || end == nullptr) return 0;
  int32_t i = from < 0 ? 0 : from;
  while (i < length) {
    while (i < length && !(isDigit(text[i]) ||
                           (text[i] == u'.' && i + 1 < length && isDigit(text[i + 1])))) {
      ++i;
    }
    if (i >= length) return 0;
    int32_t j = i;
    while (j < length && (isDigit(text[j]) || text[j] == u',' || text[j] == u'.')) ++j;
    // A separator that ends the run ends the sentence, not the number.
    int32_t e = j;
    while (e > i && (text[e - 1] == u',' || text[e - 1] == u'.')) --e;
    int32_t dots = 0;
    for (int32_t k = i; k < e; ++k) dots += text[k] == u'.';
    bool keep = dots < 2;
    // Looks two characters back in the full text, even before from, so a search resumed in the
    // middle of "12/34" does not take the second half for a number of its own.
    if (keep && i >= 2 && !isSpace(text[i - 1]) && !isLetter(text[i - 1]) && isDigit(text[i - 2])) {
      keep = false;
    }
    if (keep && e + 1 < length && !isSpace(text[e]) && !isLetter(text[e]) && isDigit(text[e + 1])) {
      keep = false;
    }
    if (keep) {
      *start = i;
      *end = e;
      return 1;
    }
    i = j > i ? j : i + 1;
  }
  return 0;
}

// Both kinds look for a marker and widen the span to both sides up to a delimiter. A candidate
// that would begin before from is skipped, so a resumed search does not return an address it is
// already inside of.
int32_t deFindAddress(uint32_t kind, const char16_t* text, int32_t length, int32_t from,
                      int32_t* start, int32_t* end) {
  if (text == nullptr || start == nullptr || end == nullptr) return 0;
  if (from < 0) from = 0;
  if (kind == kDeFindEmail) {
    for (int32_t at = from; at < length; ++at) {
      if (text[at] != u'@') continue;
      int32_t b = at;
      while (b > 0 && !isDelimiter(text[b - 1])) --b;
      // Refuses an "@" with nothing in front of it. As "@" is itself a delimiter, the part before
      // the sign cannot reach over an earlier one.
      if (b == at || b < from) continue;
      int32_t f = at + 1;
      bool dot = false;
      while (f < length && !isDelimiter(text[f])) {
        dot = dot || text[f] == u'.';
        ++f;
      }
      if (f >= length && !dot) continue;  // the end of the text ends it only after a "."
      int32_t e = f;
      while (e > at + 1 && text[e - 1] == u'.') --e;
      bool domainDot = false;
      for (int32_t k = at + 1; k < e; ++k) domainDot = domainDot || text[k] == u'.';
      if (!domainDot) continue;
      *start = b;
      *end = e;
      return 1;
    }
    return 0;
  }
  if (kind != kDeFindUrl) return 0;
  // "://" marks a URL; a box without one may still hold "www.".
  bool scheme = false;
  // The whole text is checked, not only the part after from, so the choice of marker stays the
  // same while a search moves through one box.
  for (int32_t k = 0; k + 2 < length && !scheme; ++k) {
    scheme = text[k] == u':' && text[k + 1] == u'/' && text[k + 2] == u'/';
  }
  const char16_t* marker = scheme ? u"://" : u"www.";
  const int32_t markerLength = scheme ? 3 : 4;
  for (int32_t m = from; m + markerLength <= length; ++m) {
    if (!sameRun(text + m, marker, markerLength, scheme ? 1 : 0)) continue;
    int32_t b = m;
    while (b > 0 && !isDelimiter(text[b - 1]) && text[b - 1] != u'.' && text[b - 1] != u'"') --b;
    if ((scheme && b == m) || b < from) continue;
    int32_t f = m + markerLength;
    bool dot = false;
    while (f < length && !(isDelimiter(text[f]) && text[f] != u'/') && text[f] != u'"') {
      dot = dot || text[f] == u'.';
      ++f;
    }
    if (!dot) continue;
    int32_t e = f;
    while (e > m + markerLength && text[e - 1] == u'.') --e;
    *start = b;
    *end = e;
    return 1;
  }
  return 0;
}

// ---- The context and the dispatcher.

int32_t deFindInit(DeContext* instance, DeFindState** outState) {
  if (outState == nullptr) return kDeBadArgument;
  *outState = nullptr;
  if (instance == nullptr) return kDeBadArgument;
  auto* state = static_cast<DeFindState*>(zdi_CUtilsMemAlloc(instance->memory, 1, sizeof(DeFindState)));
  if (state == nullptr) return kDeOutOfMemory;
  state->memory = instance->memory;
  state->owner = instance->ownerWindow;
  resetFirst(&state->first);
  state->first.memory = instance->memory;
  *outState = state;
  return 0;
}

// Undraws each segment and so reads its box: the boxes must still exist, otherwise deFindPageGone
// has to come first. With destroy other than 1 the first segment keeps its values, which
// deFindOperation still needs to pick the next starting point. The text handed out by
// deFindGetText is freed here as well.
void deFindClear(uint8_t destroy, DeFindState* state) {
  if (state == nullptr) return;
  for (DeFindSegment* s = &state->first; s != nullptr; s = s->next) {
    if (s->start >= 0 && s->box != nullptr && s->box->control != nullptr) {
      zdd_MMIDrawHighlight(state->owner, static_cast<zdd_MMIControl*>(s->box->control), s->length,
                           s->start, 0);
    }
  }
  freeExtraSegments(state);
  if (destroy == 1) resetFirst(&state->first);
  zdi_CUtilsMemFree(state->memory, state->matchedText);
  state->matchedText = nullptr;
}

// Must run while nothing will look at the old boxes again through this state: it drops every box
// pointer without reading one. The search text and the last returned text are kept.
void deFindPageGone(DeFindState* state) {
  if (state == nullptr) return;
  freeExtraSegments(state);
  resetFirst(&state->first);
  state->firstMatchSegments = 0;
  state->highlightAll = 0;
  state->box = nullptr;
  state->offset = 0;
  state->lastFocus = nullptr;
}

void deFindFree(DeFindState* state) {
  if (state == nullptr) return;
  // The clearing may undraw highlights, so it comes before the state and its memory pointer are
  // freed.
  deFindClear(1, state);
  zdi_CUtilsMemFree(state->memory, state->text);
  zdi_CUtilsMemFree(state->memory, state);
}

int32_t deFindHighlight(uint8_t redraw, DeContext* context, DeFindState* state) {
  if (context == nullptr || state == nullptr) return kDeBadArgument;
  if (state->first.start < 0) return kDeFindNothing;
  int32_t result = 0;
  bool firstSegment = true;
  for (DeFindSegment* s = &state->first; s != nullptr; s = s->next, firstSegment = false) {
    DeLayoutItem* box = s->box;
    if (box == nullptr) continue;
    // Scrolling is for a new match only, not a redraw. A single match brings each of its hidden
    // segments into view; with all matches highlighted only the very first segment does, so the
    // display does not run through the page.
    if (redraw == 0 && (firstSegment || state->highlightAll == 0) && deIsBoxVisible(context, box) == 0) {
      int32_t x = 0, y = 0;
      deGetBoxPosition(box, &x, &y);
      result = deMoveDisplayTo(context, x, y, 0, 1);
      // Records the focus as it stands after the move, because the next search continues from the
      // match only while the focus equals this value.
      state->lastFocus = context->focusedBox;
    }
    if (box->control != nullptr) {
      zdd_MMIDrawHighlight(context->ownerWindow, static_cast<zdd_MMIControl*>(box->control), s->length,
                           s->start, 1);
    }
  }
  return result;
}

// Returns a pointer the state owns: it lasts until the next call here or the next deFindClear, so
// callers must copy what they want to keep and must not free it.
int32_t deFindGetText(DeFindState* state, DeFindRequest* request) {
  if (state == nullptr || request == nullptr) return kDeBadArgument;
  zdi_CUtilsMemFree(state->memory, state->matchedText);
  state->matchedText = nullptr;
  request->text = nullptr;
  if (state->first.start < 0 || state->first.box == nullptr) return kDeFindNothing;
  // With all matches highlighted the list holds many matches in a row, so the text is limited to
  // the segments of the first.
  const uint32_t limit = state->highlightAll == 1 ? state->firstMatchSegments : UINT32_MAX;
  uint64_t total = 0;
  uint32_t n = 0;
  for (DeFindSegment* s = &state->first; s != nullptr && n < limit; s = s->next, ++n) {
    total += static_cast<uint32_t>(s->length);
  }
  // Keeps the byte size, including the closing zero, within 32 bits.
  if (total >= UINT32_MAX / sizeof(char16_t)) return kDeOutOfMemory;
  auto* out = static_cast<char16_t*>(
      zdi_CUtilsMemAlloc(state->memory, static_cast<uint32_t>(total + 1), sizeof(char16_t)));
  if (out == nullptr) return kDeOutOfMemory;
  uint32_t at = 0;
  n = 0;
  for (DeFindSegment* s = &state->first; s != nullptr && n < limit; s = s->next, ++n) {
    if (s->box == nullptr || !isTextBox(s->box)) continue;
    const int32_t length = boxLength(s->box);
    // A segment never reaches past its box, even if the box changed since.
    int32_t count = s->length;
    if (s->start > length) count = 0;
    else if (s->start + count > length) count = length - s->start;
    if (count > 0) std::memcpy(out + at, boxText(s->box) + s->start, count * sizeof(char16_t));
    at += static_cast<uint32_t>(count > 0 ? count : 0);
  }
  out[at] = 0;
  state->matchedText = out;
  request->text = out;
  return 0;
}

int32_t deFindOperation(DeContext* context, DeFindState* state, DeFindRequest* request) {
  if (context == nullptr || state == nullptr || request == nullptr) return kDeBadArgument;
  const uint32_t op = request->operation;
  if (op == kDeFindGetText) return deFindGetText(state, request);
  if (op == kDeFindRedraw) {
    if (state->highlightAll == 1 && state->first.start >= 0) return deFindHighlight(1, context, state);
    return 0;
  }
  // Refused before anything changes: the match on screen stays.
  int32_t plen = 0;
  if (op == kDeFindText) {
    if (request->text == nullptr || request->text[0] == 0) return kDeBadArgument;
    // Accepts up to 127 characters; the 128th leads to the refusal, as the table needs one entry
    // more than the text has characters.
    while (request->text[plen] != 0) {
      if (++plen >= kDeFindMaxTable) return kDeBadArgument;
    }
  }
  if (request->text != nullptr && op == kDeFindText) {
    // The copy is made before the old text is freed and before deFindClear frees the matched text,
    // so a caller may pass back the text it got from deFindGetText, and a failed allocation leaves
    // the old state as it was.
    auto* copy = static_cast<char16_t*>(zdi_CUtilsMemAlloc(state->memory, plen + 1, sizeof(char16_t)));
    if (copy == nullptr) return kDeOutOfMemory;
    std::memcpy(copy, request->text, (plen + 1) * sizeof(char16_t));
    zdi_CUtilsMemFree(state->memory, state->text);
    state->text = copy;
  }
  std::memcpy(state->options, request->options, sizeof(state->options));
  // Must be read before the state is changed below, since resetMatch removes the sign of a match.
  const bool hadMatch = state->first.start >= 0 && state->box != nullptr;
  deFindClear(0, state);
  state->highlightAll = 0;

  // Getting the text and redrawing have already returned above, so the second test catches only
  // unknown operations. These still clear the highlights but report that nothing was found.
  if (op == kDeFindClear || op > kDeFindGetText) {
    resetMatch(state);
    return op == kDeFindClear ? 0 : kDeFindNothing;
  }
  int32_t table[kDeFindMaxTable + 1];
  if (op == kDeFindText) {
    const int32_t built = deKmpTable(state->text, plen, table);
    if (built != 0) return built;
  }
  DeLayoutItem* root = context->laidOutPage;
  const bool fromTop = op == kDeFindText && (request->mode == kDeFindFirst || request->mode == kDeFindAll);
  // First and all start at the top of the page, where a backwards search would have nothing before
  // it, so the direction is overridden.
  if (fromTop) state->options[kDeFindBackwards] = 0;
  const bool forward = state->options[kDeFindBackwards] != 1;
  DeLayoutItem* focus = context->focusedBox;
  DeLayoutItem* start;
  int32_t offset;
  // Without a focused box or an earlier match there is no place to go on from, so the search takes
  // the whole page, from the end that suits its direction.
  if (fromTop || (focus == nullptr && !hadMatch)) {
    start = forward ? root : lastLeaf(root);
    offset = forward ? 0 : boxLength(start);
  } else if (hadMatch && focus == state->lastFocus) {
    // Forwards after the match's end, backwards before its start (the
    // direction may have changed since).
    start = forward ? state->box : state->first.box;
    offset = forward ? state->offset : state->first.start;
  } else {
    // The focus has moved since the last search, so the user's new place counts more than the old
    // match. The box is searched from its near edge.
    start = focus;
    offset = forward ? 0 : boxLength(focus);
  }
  state->lastFocus = focus;
  // Only now may the first segment go, as the starting point above was read from it. It has to go
  // before the search, or commit would append the new match to the old one.
  resetMatch(state);
  if (start == nullptr) return kDeFindNothing;

  int32_t status;
  if (op == kDeFindText && request->mode == kDeFindAll) {
    state->highlightAll = 1;
    status = searchText(state, start, offset, table, true);
    // Each match moves the box and offset past its end and is at least one character long, so the
    // loop reaches the end of the page.
    while (status == 0) {
      status = searchText(state, state->box, state->offset, table, true);
    }
    // The last search ends with "nothing" by nature; that counts as success once any match was
    // stored.
    if (status == kDeFindNothing && state->first.start >= 0) status = 0;
  } else if (op == kDeFindText) {
    status = searchText(state, start, offset, table, forward);
  } else {
    status = searchSmart(state, op, start, offset, forward);
  }
  if (status != 0) {
    // After an error, matches found earlier in a find-all run are dropped too, so no partial
    // result is shown.
    if (status != kDeFindNothing) resetMatch(state);
    return status;
  }
  return deFindHighlight(0, context, state);
}

// Losing one box of any match drops them all, because the remaining segments would no longer
// describe a whole result. The box is compared by address only and not read.
void deFindBoxGone(DeFindState* state, const DeLayoutItem* box) {
  if (state == nullptr || box == nullptr) return;
  bool onMatch = false;
  for (DeFindSegment* s = &state->first; s != nullptr && !onMatch; s = s->next) onMatch = s->box == box;
  if (onMatch || state->box == box) deFindPageGone(state);
  // The focus pointer is cleared even if no match was touched; otherwise a later box at the same
  // address could pass for the old focus.
  if (state->lastFocus == box) state->lastFocus = nullptr;
}
