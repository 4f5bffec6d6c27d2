// Declarations: a block read into a list of name, value and weight.
//
// The block is cut at ";" (or at "}", or its end, for the last one), each
// declaration split at its first ":" into a trimmed name and value, the
// "!important" mark taken off, and the value checked in place: no "*/", and
// either a well-formed url() (which is then resolved and rewritten into the
// sheet's arena) or no ":" outside quotes (the value is lower-cased outside
// quotes). A declaration that fails any of this is dropped alone.
//
// In the list a property appears once (its last declaration in the block
// wins), font properties ("fo...") first, each group in the order the block
// gave them.

#include <cstring>

#include "css_internal.h"
#include "cutils_str.h"

namespace {

// Blocks with more declarations than this find repeated names through a
// hash instead of comparing every pair.
constexpr uint32_t kPairwiseLimit = 32;

bool FollowsImportant(char* q, char* end) {
  while (q < end && CssIsSpace(*q)) ++q;
  return CssStartsNoCase(q, end, "important");
}

bool IsFontName(const char* name) { return name[0] == 'f' && name[1] == 'o'; }

uint32_t NameHash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

// Skips comments at p, which may nest; returns the first character after.
char* SkipComments(char* p, char* end) {
  int depth = 0;
  char* q = p;
  do {
    if (end - q >= 2 && q[0] == '/' && q[1] == '*') {
      ++depth;
      q += 2;
    } else if (end - q >= 2 && q[0] == '*' && q[1] == '/') {
      --depth;
      q += 2;
    } else {
      ++q;
    }
  } while (depth > 0 && q < end);
  return q;
}

// Keeps the last declaration of every name in items (the others are
// dropped and their slots cleared).
int32_t DropRepeated(CSSParseJob* job, CSSDeclaration** items, uint32_t n) {
  if (n <= kPairwiseLimit) {
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t j = i + 1; j < n; ++j) {
        if (items[j] && std::strcmp(items[i]->name, items[j]->name) == 0) {
          CssDropDeclaration(job, items[i]);
          items[i] = nullptr;
          break;
        }
      }
    }
    return 0;
  }
  uint32_t capacity = 64;
  while (capacity < 2 * n) capacity *= 2;
  auto* seen = static_cast<CSSDeclaration**>(zdi_CUtilsMemAlloc(job->memory, capacity, sizeof(CSSDeclaration*)));
  if (!seen) return kCUtilsOutOfMemory;
  for (uint32_t i = n; i-- > 0;) {
    uint32_t j = NameHash(items[i]->name) & (capacity - 1);
    bool repeated = false;
    for (; seen[j]; j = (j + 1) & (capacity - 1)) {
      if (std::strcmp(seen[j]->name, items[i]->name) == 0) {
        repeated = true;
        break;
      }
    }
    if (repeated) {
      CssDropDeclaration(job, items[i]);
      items[i] = nullptr;
    } else {
      seen[j] = items[i];
    }
  }
  zdi_CUtilsMemFree(job->memory, seen);
  return 0;
}

// Orders the declarations read from one block (linked in reading order).
int32_t Arrange(CSSParseJob* job, CSSDeclaration* read, uint32_t n, CSSDeclaration** out,
                uint32_t* count) {
  CSSDeclaration* small[kPairwiseLimit];
  CSSDeclaration** items = small;
  if (n > kPairwiseLimit) {
    items = static_cast<CSSDeclaration**>(zdi_CUtilsMemAlloc(job->memory, n, sizeof(CSSDeclaration*)));
    if (!items) return kCUtilsOutOfMemory;
  }
  uint32_t i = 0;
  for (CSSDeclaration* d = read; d; d = d->next) items[i++] = d;
  int32_t rc = DropRepeated(job, items, n);
  CSSDeclaration* fonts = nullptr;
  CSSDeclaration** fontLink = &fonts;
  CSSDeclaration* others = nullptr;
  CSSDeclaration** otherLink = &others;
  *count = 0;
  for (i = 0; i < n; ++i) {
    CSSDeclaration* d = items[i];
    if (!d) continue;
    d->next = nullptr;
    ++*count;
    if (IsFontName(d->name)) {
      *fontLink = d;
      fontLink = &d->next;
    } else {
      *otherLink = d;
      otherLink = &d->next;
    }
  }
  *fontLink = others;
  *out = fonts;
  if (items != small) zdi_CUtilsMemFree(job->memory, items);
  return rc;
}

}  // namespace

bool zdi_CSSCheckValue(char* value, bool* hasUrl) {
  *hasUrl = false;
  if (std::strstr(value, "*/")) return false;
  char* end = value + std::strlen(value);
  if (char* u = CssFindNoCase(value, end, "url")) {
    if (!CssStartsNoCase(u, end, "url(")) return false;
    char* q = u + 4;
    while (q < end && CssIsSpace(*q)) ++q;
    char* paren;
    if (q < end && (*q == '"' || *q == '\'')) {
      char* close = CssFind(q + 1, end, *q);
      if (!close) return false;
      paren = close + 1;
      while (paren < end && CssIsSpace(*paren)) ++paren;
      if (paren >= end || *paren != ')') return false;
    } else {
      paren = CssFind(q, end, ')');
      if (!paren) return false;
    }
    for (char* r = paren; r < end; ++r) {
      if (*r == ':' || *r == '"' || *r == '\'') return false;
    }
    *hasUrl = true;
    return true;
  }
  char quote = 0;
  for (char* r = value; r < end; ++r) {
    char c = *r;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ':') {
      return false;
    } else if (c == '\t') {
      // The run of white space a tab starts ends in a blank.
      char* last = r;
      while (last + 1 < end && CssIsSpace(last[1])) ++last;
      *last = ' ';
      r = last;
    } else {
      *r = CssLower(c);
    }
  }
  return true;
}

int32_t zdi_CSSRewriteUrl(CSSParseJob* job, char* value, char** out) {
  *out = nullptr;
  char* end = value + std::strlen(value);
  char* u = CssFindNoCase(value, end, "url");
  char* q = u + 4;
  while (q < end && CssIsSpace(*q)) ++q;
  char* from;
  char* to;
  char* rest;
  if (*q == '"' || *q == '\'') {
    from = q + 1;
    to = CssFind(from, end, *q);
    rest = to + 1;
  } else {
    from = q;
    to = CssFind(q, end, ')');
    rest = to;
  }
  if (to == from) return 0;
  MemContext* memory = job->memory;
  char16_t* url = nullptr;
  int32_t rc = zdi_CUtilsStrNToWStrAlloc(memory, from, static_cast<int32_t>(to - from), &url);
  if (rc != 0) return rc == kCUtilsOutOfMemory ? rc : 0;
  zdi_CUtilsWStrTrim(url);
  CSSParseInput* input = job->input;
  if (url[0] && input->urlCallback) {
    char16_t* resolved = nullptr;
    rc = input->urlCallback(input->context, url, input->baseUrl, &resolved);
    zdi_CUtilsMemFree(memory, url);
    if (rc != 0 || !resolved) {
      zdi_CUtilsMemFree(memory, resolved);
      return 0;
    }
    url = resolved;
  }
  if (!url[0]) {
    zdi_CUtilsMemFree(memory, url);
    return 0;
  }
  size_t units = 0;
  while (url[units]) ++units;
  auto prefix = static_cast<size_t>(u - value);
  auto tail = static_cast<size_t>(end - rest);
  uint64_t size = static_cast<uint64_t>(prefix) + 4 + units + tail + 1;
  CSSParseState* state = job->sheet->state;
  if (!state->arena && zdi_CUtilsArenaCreate(kCssUrlArenaSize, &state->arena) != 0) size = UINT64_MAX;
  char* rewritten = size <= UINT32_MAX
      ? static_cast<char*>(zdi_CUtilsArenaAlloc(state->arena, static_cast<uint32_t>(size), 1))
      : nullptr;
  if (!rewritten) {
    zdi_CUtilsMemFree(memory, url);
    return kCUtilsOutOfMemory;
  }
  char* w = rewritten;
  std::memcpy(w, value, prefix);
  w += prefix;
  std::memcpy(w, "url(", 4);
  w += 4;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit = url[i];
    if (unit == u' ' && w > rewritten && w[-1] == ' ') continue;
    // As for every 8-bit name: a unit above U+00FF has no byte.
    *w++ = unit > 0xFF ? '_' : static_cast<char>(unit);
  }
  std::memcpy(w, rest, tail);
  w[tail] = 0;
  zdi_CUtilsMemFree(memory, url);
  *out = rewritten;
  return 0;
}

int32_t zdi_CSSParseDeclarations(CSSParseJob* job, char* text, char* end, CSSDeclaration** out,
                                 uint32_t* count) {
  *out = nullptr;
  *count = 0;
  CSSDeclaration* read = nullptr;
  CSSDeclaration** link = &read;
  uint32_t n = 0;
  char* p = text;
  bool semicolons = true;  // cleared once no ";" remains, so the block is searched once
  while (p < end) {
    while (p < end && CssIsSpace(*p)) ++p;
    while (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      p = SkipComments(p, end);
      while (p < end && CssIsSpace(*p)) ++p;
    }
    if (p >= end) break;
    char* stop = semicolons ? CssFind(p, end, ';') : nullptr;
    semicolons = stop != nullptr;
    bool bounded = true;
    if (!stop) stop = CssFind(p, end, '}');
    if (!stop) {
      stop = end;
      bounded = false;
    }
    char* next = stop < end ? stop + 1 : end;
    if (next < end && *next == '}') ++next;
    char* start = p;
    p = next;
    if (char* brace = CssFind(start, stop, '{')) {
      char* close = CssFind(brace, end, '}');
      p = close ? close + 1 : end;
      continue;
    }
    char* textEnd = stop;
    bool important = false;
    if (bounded) {
      if (char* bang = CssFind(start, stop, '!')) {
        textEnd = bang;
        important = FollowsImportant(bang + 1, stop);
      }
    } else {
      for (char* bang = CssFind(start, stop, '!'); bang; bang = CssFind(bang + 1, stop, '!')) {
        if (FollowsImportant(bang + 1, stop)) {
          textEnd = bang;
          important = true;
          break;
        }
      }
    }
    char* colon = CssFind(start, textEnd, ':');
    if (!colon) continue;
    char* name = start;
    char* nameEnd = colon;
    while (nameEnd > name && CssIsSpace(nameEnd[-1])) --nameEnd;
    char* value = colon + 1;
    char* valueEnd = textEnd;
    while (value < valueEnd && CssIsSpace(*value)) ++value;
    while (valueEnd > value && CssIsSpace(valueEnd[-1])) --valueEnd;
    if (name == nameEnd || value == valueEnd) continue;
    if (CssFind(name, nameEnd, '"') || CssFind(name, nameEnd, '\'')) continue;
    *nameEnd = 0;
    *valueEnd = 0;
    bool hasUrl = false;
    if (!zdi_CSSCheckValue(value, &hasUrl)) continue;
    if (hasUrl) {
      char* rewritten = nullptr;
      int32_t rc = zdi_CSSRewriteUrl(job, value, &rewritten);
      if (rc != 0) {
        job->status = rc;
        break;
      }
      if (!rewritten) continue;
      value = rewritten;
    }
    for (char* q = name; *q; ++q) *q = CssLower(*q);
    CSSDeclaration* d = CssNewDeclaration(job);
    if (!d) break;
    d->name = name;
    d->value = value;
    d->weight = important ? kCssImportantWeight : job->input->weight;
    *link = d;
    link = &d->next;
    ++n;
  }
  int32_t rc = n ? Arrange(job, read, n, out, count) : 0;
  if (rc == 0) rc = job->status;
  return rc;
}
