// The statement scan of a style sheet.
//
// One pass from the start of the text. White space, comments and anything
// that cannot start a statement are passed over; "@charset" (only as the
// first statement) switches the rest of the text to another charset by
// decoding it to UTF-16 and encoding that as UTF-8 into a new text, whose
// scan then replaces the rest; "@import" statements (only before the first
// rule) become import records; an accepted "@media" block is opened, its
// closing brace blanked, so that its rules read as top-level statements;
// other at-rules are skipped with their blocks. Everything else is a rule:
// its text is cut out up to the brace that closes its block, escapes are
// resolved in place, the selector group and the declaration block are split
// at the first "{", and each valid selector files a rule.
//
// The parser writes into the text as it goes (terminators, lower-casing,
// compaction), so everything the rules point to stays inside it. All writes
// go at or before the read position, inside the statement being read. The
// first rule of a parse also strips every comment from the rest of the text
// in one pass, so later statements see none.

#include <cstring>

#include "css_internal.h"
#include "cutils_charset.h"
#include "cutils_str.h"

// Charset names longer than this cannot name a charset of the table.
constexpr size_t kMaxCharsetName = 64;

bool CssStartsNoCase(const char* p, const char* end, const char* word) {
  for (; *word; ++word, ++p) {
    if (p >= end || CssLower(*p) != *word) return false;
  }
  return true;
}

char* CssFind(char* p, char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

char* CssFindNoCase(char* p, char* end, const char* word) {
  size_t n = std::strlen(word);
  for (; p + n <= end; ++p) {
    if (CssLower(*p) == word[0] && CssStartsNoCase(p, end, word)) return p;
  }
  return nullptr;
}

static char* FindCommentEnd(char* p, char* end) {
  for (char* star = CssFind(p, end, '*'); star; star = CssFind(star + 1, end, '*')) {
    if (star + 1 < end && star[1] == '/') return star;
  }
  return nullptr;
}

char* CssMatchBrace(char* open, char* end) {
  int depth = 0;
  char quote = 0;
  for (char* q = open; q < end; ++q) {
    char c = *q;
    if (quote) {
      if (c == quote && q[-1] != '\\') quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        if (q == open || q[-1] != '\\') quote = c;
        break;
      case '/':
        if (q + 1 < end && q[1] == '*') {
          char* close = FindCommentEnd(q + 2, end);
          if (!close) return nullptr;
          q = close + 1;
        }
        break;
      case '{':
        if (++depth > kCssMaxBlockDepth) return nullptr;
        break;
      case '}':
        if (--depth == 0) return q;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

static char* SkipPast(char* p, char* end, char c) {
  char* q = CssFind(p, end, c);
  return q ? q + 1 : end;
}

static bool StartsStatement(char c) {
  return c == '@' || CssIsLetter(c) || CssIsDigit(c) || c == '*' || c == '.' || c == '[' ||
         c == '#' || c == '\\';
}

// ---------------------------------------------------------------------------
// "@charset"

// Decodes [from, job->end) with decoder and makes its UTF-8 form the text
// to scan.
static int32_t Redecode(CSSParseJob* job, char* from, CUtilsCharsetDecoder decoder) {
  MemContext* memory = job->memory;
  auto length = static_cast<uint32_t>(job->end - from);
  // Decoders read up to a zero byte, the 16-bit ones up to a zero unit.
  auto* source = static_cast<char*>(zdi_CUtilsMemAlloc(memory, length + 4, 1));
  if (!source) return kCUtilsOutOfMemory;
  std::memcpy(source, from, length);
  int32_t units = 0;
  decoder(source, nullptr, &units, nullptr);
  if (units < 1) units = 1;
  auto* wide = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, static_cast<uint32_t>(units), 2));
  if (!wide) {
    zdi_CUtilsMemFree(memory, source);
    return kCUtilsOutOfMemory;
  }
  int32_t count = units;
  int32_t rc = decoder(source, nullptr, &count, wide);
  zdi_CUtilsMemFree(memory, source);
  if (rc != 0 && rc != kCUtilsCharsetRightToLeft) wide[0] = 0;
  int32_t bytes = 0;
  zdi_CUtilsCharsetEncodeUtf8(wide, nullptr, &bytes, nullptr);
  if (bytes < 1) bytes = 1;
  char* text = nullptr;
  rc = zdi_CSSKeepText(job, nullptr, static_cast<uint32_t>(bytes), &text);
  if (rc == 0) {
    int32_t capacity = bytes;
    if (zdi_CUtilsCharsetEncodeUtf8(wide, nullptr, &capacity, text) != 0) text[0] = 0;
  }
  zdi_CUtilsMemFree(memory, wide);
  if (rc != 0) return rc;
  auto converted = static_cast<uint32_t>(std::strlen(text));
  job->input->length = converted;
  job->text = text;
  job->end = text + converted;
  job->utf8 = 1;
  return 0;
}

// The "@charset" statement at p, the first of the sheet; returns where the
// scan goes on (the start of the converted text after a change of charset).
static char* ParseCharset(CSSParseJob* job, char* p) {
  char* end = job->end;
  char* semi = CssFind(p, end, ';');
  if (!semi) return end;
  char* name = p + 8;
  char* nameEnd;
  if (char* quote = CssFind(name, semi, '"')) {
    name = quote + 1;
    nameEnd = CssFind(name, semi, '"');
    if (!nameEnd) return semi + 1;
  } else {
    while (name < semi && CssIsSpace(*name)) ++name;
    nameEnd = name;
    while (nameEnd < semi && !CssIsSpace(*nameEnd)) ++nameEnd;
  }
  auto length = static_cast<size_t>(nameEnd - name);
  if (length == 0 || length > kMaxCharsetName) return semi + 1;
  char charset[kMaxCharsetName + 1];
  std::memcpy(charset, name, length);
  charset[length] = 0;
  if (std::strcmp(charset, "utf-8") == 0) return semi + 1;
  CUtilsCharsetDecoder decoder = nullptr;
  if (zdi_CUtilsCharsetGetDecoder(charset, &decoder) != 0 || !decoder) return semi + 1;
  job->status = Redecode(job, semi + 1, decoder);
  return job->status == 0 ? job->text : end;
}

// ---------------------------------------------------------------------------
// "@import"

// One import statement: [s, stop) is its text after "@import" and a blank.
static void ParseImport(CSSParseJob* job, char* s, char* stop) {
  char* e = s;
  for (char* r = s; r < stop; ++r) {
    if (*r != ' ') *e++ = *r;
  }
  char* url;
  char* urlEnd;
  char* after;
  char* open = CssFind(s, e, '"');
  if (!open) open = CssFind(s, e, '\'');
  if (open) {
    url = open + 1;
    urlEnd = CssFind(url, e, *open);
    if (!urlEnd) return;
    after = urlEnd + 1;
  } else if ((open = CssFind(s, e, '('))) {
    url = open + 1;
    urlEnd = CssFind(url, e, ')');
    if (!urlEnd) return;
    after = urlEnd;
  } else {
    url = s;
    urlEnd = e;
    after = e;
  }
  while (after < e && *after == ')') ++after;
  char* mediaEnd = e;
  while (mediaEnd > after && CssIsSpace(mediaEnd[-1])) --mediaEnd;
  CSSParseInput* input = job->input;
  if (mediaEnd > after) {
    *mediaEnd = 0;
    if (!input->mediaCallback || input->mediaCallback(after, input->context) != 1) return;
  }
  if (urlEnd == url) return;
  *urlEnd = 0;
  char16_t* wide = nullptr;
  int32_t rc = zdi_CUtilsStrToWStrAlloc(job->memory, url, &wide);
  if (rc != 0) {
    if (rc == kCUtilsOutOfMemory) job->status = rc;
    return;
  }
  if (input->urlCallback) {
    char16_t* resolved = nullptr;
    rc = input->urlCallback(input->context, wide, input->baseUrl, &resolved);
    zdi_CUtilsMemFree(job->memory, wide);
    if (rc != 0 || !resolved) {
      zdi_CUtilsMemFree(job->memory, resolved);
      return;
    }
    wide = resolved;
  }
  job->status = zdi_CSSAppendImport(job, wide);
}

char* zdi_CSSParseImports(CSSParseJob* job, char* p) {
  while (job->status == 0 && CssStartsNoCase(p, job->end, "@import")) {
    char* end = job->end;
    job->sawStatement = 1;
    char* q = p + 7;
    char* stop = q;
    while (stop < end && *stop != ';' && *stop != '{') ++stop;
    if (stop == end) return end;
    if (CssIsSpace(*q)) ParseImport(job, q + 1, stop);
    p = stop + 1;
    while (p < end && CssIsSpace(*p)) ++p;
  }
  return p;
}

// ---------------------------------------------------------------------------
// Rules

// Removes every comment of [p, end) in place; returns the new end.
static char* RemoveComments(char* p, char* end) {
  char* w = p;
  char* r = p;
  while (r < end) {
    char* slash = CssFind(r, end, '/');
    char* keepEnd = slash ? slash : end;
    if (slash && slash + 1 < end && slash[1] == '*') {
      std::memmove(w, r, static_cast<size_t>(keepEnd - r));
      w += keepEnd - r;
      char* close = FindCommentEnd(slash + 2, end);
      r = close ? close + 2 : end;
      continue;
    }
    if (slash) keepEnd = slash + 1;
    std::memmove(w, r, static_cast<size_t>(keepEnd - r));
    w += keepEnd - r;
    r = keepEnd;
  }
  if (w < end) *w = 0;
  return w;
}

// The first value past 16 bits, the last code point, and what stands for a
// value past it (an escape may hold six digits, more than any character).
constexpr uint32_t kCssFirstAstral = 0x10000;
constexpr uint32_t kCssLastCodePoint = 0x10FFFF;
constexpr uint32_t kCssReplacement = 0xFFFD;

// Appends the character of an escape's value. A value past 16 bits takes its
// four-byte UTF-8 form: its low 16 bits alone may be zero, and a zero byte
// would cut the rule's text short.
static char* PutEscaped(char* w, uint32_t value, uint8_t* utf8) {
  if (value == 0) return w;  // a zero byte would cut the rule's text short
  if (value < 255) {
    *w++ = static_cast<char>(value);
    return w;
  }
  *utf8 = 1;
  if (value > kCssLastCodePoint) value = kCssReplacement;
  if (value >= kCssFirstAstral) {
    *w++ = static_cast<char>(0xF0 | (value >> 18));
    *w++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (value & 0x3F));
    return w;
  }
  if (value < 0x800) {
    *w++ = static_cast<char>(0xC0 | (value >> 6));
    *w++ = static_cast<char>(0x80 | (value & 0x3F));
  } else {
    *w++ = static_cast<char>(0xE0 | (value >> 12));
    *w++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (value & 0x3F));
  }
  return w;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves the escapes of the rule text [p, close] in place and makes every
// run of white space one blank; returns the new place of the closing brace.
// No escape grows: a backslash and one to six digits give at most four
// bytes; three-byte values need three digits and four-byte ones five.
static char* ResolveEscapes(char* p, char* close, uint8_t* utf8) {
  char* w = p;
  char* r = p;
  while (r <= close) {
    char c = *r;
    if (c == '\\' && r < close) {
      char* digits = r + 1;
      char* q = digits;
      uint32_t value = 0;
      while (q < close && q - digits < 6 && HexValue(*q) >= 0) value = value * 16 + static_cast<uint32_t>(HexValue(*q++));
      if (q > digits) {
        if (q < close && CssIsSpace(*q)) ++q;
        w = PutEscaped(w, value, utf8);
        r = q;
      } else if (CssIsSpace(*digits)) {
        r = digits + 1;
      } else {
        *w++ = '\\';
        *w++ = *digits;
        r = digits + 1;
      }
    } else if (CssIsSpace(c)) {
      *w++ = ' ';
      while (r <= close && CssIsSpace(*r)) ++r;
    } else {
      *w++ = *r++;
    }
  }
  return w - 1;
}

static void DropDeclarations(CSSParseJob* job, CSSDeclaration* list) {
  while (list) {
    CSSDeclaration* next = list->next;
    CssDropDeclaration(job, list);
    list = next;
  }
}

// An at-rule at p: an accepted "@media" block is opened, any other at-rule
// is skipped with its block.
static char* ParseAtRule(CSSParseJob* job, char* p) {
  char* end = job->end;
  char* stop = p + 1;
  while (stop < end && *stop != '{' && *stop != ';') ++stop;
  if (stop == end) return end;
  if (*stop == ';') return stop + 1;
  char* close = CssMatchBrace(stop, end);
  if (CssStartsNoCase(p, end, "@media") && p + 6 < end && CssIsSpace(p[6])) {
    char* list = p + 7;
    char* listEnd = stop;
    while (list < listEnd && CssIsSpace(*list)) ++list;
    while (listEnd > list && CssIsSpace(listEnd[-1])) --listEnd;
    CSSParseInput* input = job->input;
    bool accepted = false;
    if (input->mediaCallback) {
      char saved = *listEnd;
      *listEnd = 0;
      accepted = input->mediaCallback(list, input->context) == 1;
      *listEnd = saved;
    }
    if (accepted) {
      if (close) *close = ' ';
      return stop + 1;
    }
  }
  return close ? close + 1 : end;
}

char* zdi_CSSParseRule(CSSParseJob* job, char* p) {
  char* end = job->end;
  while (p < end && CssIsSpace(*p)) ++p;
  job->sawStatement = 1;
  job->sawRule = 1;
  if (p >= end) return end;
  if (*p == '@') return ParseAtRule(job, p);

  if (job->sgmlCommentOpen) {
    for (char* q = p; q + 2 < end && *q != '}'; ++q) {
      if (q[0] == '-' && q[1] == '-' && q[2] == '>') {
        p = q + 3;
        job->sgmlCommentOpen = 0;
        break;
      }
    }
  }
  char* open = p;
  while (open < end && *open != '{' && *open != '}') ++open;
  if (open == end) return end;
  if (*open == '}') return open + 1;
  if (!job->commentsRemoved) {
    job->commentsRemoved = 1;
    job->end = end = RemoveComments(p, end);
    open = CssFind(p, end, '{');
  }
  char* close = open ? CssMatchBrace(open, end) : nullptr;
  if (!close) return SkipPast(p, end, '}');
  char* next = close + 1;
  if (next < end && *next == '}') ++next;

  bool escapes = false;
  uint8_t utf8 = job->utf8;
  if (CssFind(p, close, '\\')) {
    close = ResolveEscapes(p, close, &utf8);
    escapes = true;
    open = CssFind(p, close, '{');
    if (!open) return next;
  }
  *open = 0;
  *close = 0;

  CSSDeclaration* declarations = nullptr;
  uint32_t count = 0;
  int32_t rc = zdi_CSSParseDeclarations(job, open + 1, close, &declarations, &count);
  if (rc == 0 && count) rc = zdi_CSSParseSelectors(job, p, open, escapes, declarations, count, utf8);
  DropDeclarations(job, declarations);
  if (rc != 0) job->status = rc;
  return next;
}

int32_t zdi_CSSParseStatements(CSSParseJob* job) {
  char* p = job->text;
  while (job->status == 0 && p < job->end) {
    char* end = job->end;
    char c = *p;
    if (c == 0) break;
    if (CssIsSpace(c)) {
      ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      char* close = FindCommentEnd(p + 2, end);
      p = close ? close + 2 : end;
    } else if (c == '<' && CssStartsNoCase(p, end, "<!--")) {
      p += 4;
      job->sgmlCommentOpen = 1;
    } else if (c == '@' && CssStartsNoCase(p, end, "@import")) {
      p = job->sawRule ? SkipPast(p, end, ';') : zdi_CSSParseImports(job, p);
    } else if (c == '@' && CssStartsNoCase(p, end, "@charset")) {
      bool first = !job->sawStatement && !job->fromUtf16;
      job->sawStatement = 1;
      p = first ? ParseCharset(job, p) : SkipPast(p, end, ';');
    } else if (StartsStatement(c)) {
      p = zdi_CSSParseRule(job, p);
    } else {
      ++p;
    }
  }
  return job->status;
}
