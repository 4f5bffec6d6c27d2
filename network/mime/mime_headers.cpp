// Text header blocks, header lookup and the status-line split.
//
// Header text is walked one logical line at a time (mime_text.h): a name up
// to the first ':', then the value to the end of the line and of any folded
// continuation lines. Values are copied into the block's arena, their white
// space folded when they were folded on the wire; with parameters, the value
// is cut at its first ';' and the rest read as name=value pairs. Lines
// without a name are dropped. The response split finds the head's end with a
// small state machine over CR and LF so that CR LF, LF and mixed line ends
// all close a head, and refuses heads and lines past their limits instead of
// asking for more bytes forever.
#include <cstring>

#include "mime_msg.h"
#include "mime_text.h"
#include "mime_wsp.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
// Only A to Z are changed, so the result does not depend on the locale and bytes above 127 pass as
// they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Returns null when the arena has no room. The extra byte is for the terminator, which is not
// written here: the copies are used as C strings, so that byte has to come zeroed from the arena.
char* arenaCopy(CUtilsArena* arena, const char* s, uint32_t n) {
  char* out = static_cast<char*>(zdi_CUtilsArenaAlloc(arena, n + 1, 1));
  if (out && n) memcpy(out, s, n);
  return out;
}

// Line ends do not count as blanks here, so a folded value keeps its inner breaks until
// mimeFoldWhiteSpace removes them. A range of nothing but blanks ends up empty, with from equal to
// to.
void trimRange(const char* s, uint32_t* from, uint32_t* to) {
  while (*from < *to && isBlank(s[*from])) ++*from;
  while (*to > *from && isBlank(s[*to - 1])) --*to;
}

// The parameter structs are allocated one by one from the memory pool, so resetting or destroying
// the node pool and the arena would not release them. Clearing params keeps a second walk over the
// same list from freeing them twice.
void freeParamList(CMemPool* pool, CUtilsNVList* list) {
  for (CUtilsNVList* n = list; n; n = n->next) {
    HttpHeaderParam* p = n->params;
    while (p) {
      HttpHeaderParam* next = p->next;
      zdi_CUtilsMemFree(pool, p);  // texts live in the arena
      p = next;
    }
    n->params = nullptr;
  }
}

// Takes the block back to its unparsed state and keeps its text. The parameters go first, because
// that walk reads the nodes which the node pool reset then takes back. Lists and strings returned
// by an earlier parse are invalid afterwards.
void resetParsed(HttpHeaderBlock* block) {
  freeParamList(block->pool, block->list);
  block->list = nullptr;
  zdi_CMemReset(block->nodePool);
  zdi_CUtilsArenaReset(block->arena);
}

// The first ';' at or after from that is not inside a quoted string, or length.
uint32_t nextSemicolon(const char* text, uint32_t length, uint32_t from) {
  // Each quote mark flips the state, so an unclosed quote hides every later ';'. In a="x;y";b the
  // result is 7, not the quoted ';' at 4.
  bool quoted = false;
  for (uint32_t i = from; i < length; ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ';' && !quoted) return i;
  }
  return length;
}

// Parameters "; a=b; c=d" of value text held in the arena, split in place.
int32_t parseParams(HttpHeaderBlock* block, char* text, uint32_t length, CUtilsNVList* node) {
  // A parameter is linked to the node as soon as it is allocated, before its strings exist, so a
  // failure halfway leaves it where freeParamList can find it.
  HttpHeaderParam** tail = &node->params;
  uint32_t pos = 0;
  while (pos < length) {
    uint32_t end = nextSemicolon(text, length, pos);
    uint32_t nameFrom = pos, nameTo = end;
    // The name ends at the first '=', so a later one stays in the value: k=a=b gives the name k
    // and the value a=b. If eq reaches end, the piece has no '='.
    uint32_t eq = pos;
    while (eq < end && text[eq] != '=') ++eq;
    nameTo = eq;
    trimRange(text, &nameFrom, &nameTo);
    // An empty piece, as between the two semicolons of "a=b;;c=d", has no name and adds no
    // parameter.
    if (nameTo > nameFrom) {
      auto* p = static_cast<HttpHeaderParam*>(zdi_CUtilsMemAlloc(block->pool, 1, sizeof(HttpHeaderParam)));
      if (!p) return kCUtilsOutOfMemory;
      *tail = p;
      tail = &p->next;
      p->type = kNVTypeStr;
      p->name = arenaCopy(block->arena, text + nameFrom, nameTo - nameFrom);
      if (!p->name) return kCUtilsOutOfMemory;
      // A name followed by '=' and nothing else gets an empty string, while a bare name gets no
      // string assigned at all. Quote marks around a value are kept.
      if (eq < end) {
        uint32_t valueFrom = eq + 1, valueTo = end;
        trimRange(text, &valueFrom, &valueTo);
        p->value.str = arenaCopy(block->arena, text + valueFrom, valueTo - valueFrom);
        if (!p->value.str) return kCUtilsOutOfMemory;
      }
    }
    pos = end + 1;
  }
  return 0;
}

// Appends one node per named line in wire order, and repeated names stay separate nodes.
// Parameters are split off only when withParams is exactly 1. On failure the list may be half
// built, and the caller has to reset the block.
int32_t parseInto(HttpHeaderBlock* block, uint32_t withParams) {
  const char* text = block->text;
  uint32_t length = block->length;
  CUtilsNVList** tail = &block->list;
  MimeLine line;
  for (uint32_t pos = 0; mimeNextLine(text, length, pos, &line); pos = line.next) {
    // The limit applies to the logical line, so many short continuation lines add up against it.
    if (line.end - line.start > kMimeHeaderLineMax) return kMimeTooLarge;
    // A blank line is passed over and does not end the walk, unlike in mimeFindHeaderLine.
    if (line.blank || line.colon == kMimeNoColon) continue;
    uint32_t nameFrom = line.start, nameTo = line.colon;
    trimRange(text, &nameFrom, &nameTo);
    if (nameTo == nameFrom) continue;
    uint32_t valueFrom = line.colon + 1, valueTo = line.end;
    trimRange(text, &valueFrom, &valueTo);

    auto* node = static_cast<CUtilsNVList*>(zdi_CMemAlloc(block->nodePool));
    if (!node) return kCUtilsOutOfMemory;
    node->type = kNVTypeStr;
    node->name = arenaCopy(block->arena, text + nameFrom, nameTo - nameFrom);
    char* value = arenaCopy(block->arena, text + valueFrom, valueTo - valueFrom);
    // The node is not linked yet, but nothing is lost: node and strings belong to the block's node
    // pool and arena, which mimeParseHttpHeaders resets on failure.
    if (!node->name || !value) return kCUtilsOutOfMemory;
    uint32_t valueLength = valueTo - valueFrom;
    // Folding comes before the search for ';' so that the parameters are cut from joined text
    // without line breaks.
    if (line.folded) valueLength = mimeFoldWhiteSpace(value, valueLength);
    if (withParams == 1) {
      uint32_t cut = nextSemicolon(value, valueLength, 0);
      if (cut < valueLength) {
        // For "text/html ; q=1" the ';' is at 10, so parseParams gets the 4 bytes after it; cut
        // then moves back over the blank to 9 and the value becomes "text/html".
        int32_t st = parseParams(block, value + cut + 1, valueLength - cut - 1, node);
        if (st != 0) {
          *tail = node;  // so its parameters are freed with the list
          return st;
        }
        while (cut > 0 && isBlank(value[cut - 1])) --cut;
        value[cut] = 0;
      }
    }
    node->value.str = value;
    *tail = node;
    tail = &node->next;
  }
  return 0;
}

}  // namespace

// ---- Logical lines

bool mimeNextLine(const char* text, uint32_t length, uint32_t pos, MimeLine* out) {
  // To walk a text, start at 0 and pass each line's next as the following pos. The end is tested
  // before blanks are skipped, so a tail of blanks still comes out as one last blank line.
  if (pos >= length) return false;
  while (pos < length && isBlank(text[pos])) ++pos;
  *out = MimeLine{pos, kMimeNoColon, pos, pos, false, false};
  uint32_t i = pos;
  bool firstLine = true;
  for (;;) {
    while (i < length && !isLineEnd(text[i])) {
      // Only the first ':' of the first physical line is recorded; one inside the value or on a
      // continuation line does not move it.
      if (firstLine && out->colon == kMimeNoColon && text[i] == ':') out->colon = i;
      ++i;
    }
    uint32_t lineEnd = i;
    if (i < length && text[i] == '\r') ++i;
    if (i < length && text[i] == '\n') ++i;
    // This has to come before the fold test. Otherwise an empty line followed by a line starting
    // with a space would be taken as folded, and the end of the head would be missed.
    if (lineEnd == out->start && firstLine) {
      out->blank = true;
      out->end = lineEnd;
      out->next = i;
      return true;
    }
    // For "A: b\r\n c\r\nD" the blank at 6 joins the second line: start is 0, colon 1, end 8 and
    // next 10.
    if (i < length && isBlank(text[i]) && i > lineEnd) {
      out->folded = true;
      firstLine = false;
      continue;
    }
    out->end = lineEnd;
    out->next = i;
    return true;
  }
}

// Reads up to n bytes of both inputs without looking for a terminator, so callers check the
// lengths first.
bool mimeEqualNoCase(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

int64_t mimeFind(const char* text, uint32_t length, uint32_t from, const char* needle,
                 uint32_t needleLength) {
  // The order of the tests keeps length - from from wrapping, and together they ensure that last
  // is not before text + from. An empty needle is refused because needle[0] is read below.
  if (needleLength == 0 || from > length || length - from < needleLength) return -1;
  const char* p = text + from;
  const char* last = text + length - needleLength;
  while (p <= last) {
    // memchr jumps to the next possible start and its count stops at last, so the memcmp that
    // follows stays inside the text.
    p = static_cast<const char*>(memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
    if (!p) return -1;
    if (memcmp(p, needle, needleLength) == 0) return p - text;
    ++p;
  }
  return -1;
}

bool mimeFindHeaderLine(const char* text, uint32_t length, const char* name, MimeLine* line,
                        uint32_t* valueStart, uint32_t* valueEnd) {
  uint32_t n = static_cast<uint32_t>(strlen(name));
  for (uint32_t pos = 0; mimeNextLine(text, length, pos, line); pos = line->next) {
    // The head ends here, so a body line that looks like the header is not found.
    if (line->blank) break;
    if (line->colon == kMimeNoColon) continue;
    uint32_t nameFrom = line->start, nameTo = line->colon;
    trimRange(text, &nameFrom, &nameTo);
    if (nameTo - nameFrom == n && mimeEqualNoCase(text + nameFrom, name, n)) {
      *valueStart = line->colon + 1;
      *valueEnd = line->end;
      // The range still points into the text and may hold the line breaks of a folded value;
      // callers that need one line fold a copy.
      trimRange(text, valueStart, valueEnd);
      return true;
    }
  }
  return false;
}

// Works in place, since out never gets ahead of i. Line ends are dropped and each run of blanks
// becomes one space: "a\r\n  b" shrinks from 6 bytes to "a b" and returns 3.
uint32_t mimeFoldWhiteSpace(char* text, uint32_t length) {
  uint32_t out = 0;
  bool pendingBlank = false;
  for (uint32_t i = 0; i < length; ++i) {
    char c = text[i];
    if (isLineEnd(c)) continue;
    if (isBlank(c)) {
      pendingBlank = true;
      continue;
    }
    // The space is written only when another character follows, so trailing blanks vanish; the
    // test on out drops leading ones.
    if (pendingBlank && out > 0) text[out++] = ' ';
    pendingBlank = false;
    text[out++] = c;
  }
  // If nothing was removed there is no room for a terminator within length, so the caller's buffer
  // must already have one behind it.
  if (out < length) text[out] = 0;
  return out;
}

// ---- Text header blocks

int32_t mimeCreateHttpHeaders(const char* text, uint32_t length, uint32_t borrow, CMemPool* pool,
                              HttpHeaderBlock** outBlock) {
  if (!outBlock) return kCUtilsNullArgument;
  *outBlock = nullptr;
  if (!text && length) return kCUtilsNullArgument;
  auto* block = static_cast<HttpHeaderBlock*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(HttpHeaderBlock)));
  if (!block) return kCUtilsOutOfMemory;
  block->pool = pool;
  block->length = length;
  // With borrow equal to 1 the block only points at the caller's text, which then has to outlive
  // it. Any other value makes a copy that the block frees.
  if (borrow == 1) {
    block->text = text;
  } else {
    char* copy = static_cast<char*>(zdi_CUtilsMemAlloc(pool, length + 1, 1));
    if (!copy) {
      zdi_CUtilsMemFree(pool, block);
      return kCUtilsOutOfMemory;
    }
    if (length) memcpy(copy, text, length);
    block->text = copy;
    block->owned = 1;
  }
  // From here the half-built block is released through mimeFreeHttpHeaders, which tests both pools
  // because either may not exist yet.
  if (zdi_CMemCreate(kMimeHeaderNodesPerChunk, sizeof(CUtilsNVList), &block->nodePool) != 0 ||
      zdi_CUtilsArenaCreate(kMimeHeaderArenaSize, &block->arena) != 0) {
    mimeFreeHttpHeaders(block);
    return kCUtilsOutOfMemory;
  }
  *outBlock = block;
  return 0;
}

// The returned list belongs to the block and lasts until the next parse or the block's release. A
// text without named lines is a success with a null list.
int32_t mimeParseHttpHeaders(HttpHeaderBlock* block, uint32_t withParams, CUtilsNVList** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!block) return kCUtilsNullArgument;
  if (block->list) resetParsed(block);
  int32_t st = parseInto(block, withParams);
  if (st != 0) {
    resetParsed(block);
    return st;
  }
  *outList = block->list;
  return 0;
}

// Searches the list of the last successful parse, so the block must be parsed first. With repeated
// names the first one is returned.
int32_t mimeFindHttpHeader(HttpHeaderBlock* block, const char* name, CUtilsNVList** outNode) {
  if (!outNode) return kCUtilsNullArgument;
  *outNode = nullptr;
  if (!block || !name) return kCUtilsNullArgument;
  uint32_t n = static_cast<uint32_t>(strlen(name));
  for (CUtilsNVList* node = block->list; node; node = node->next) {
    if (strlen(node->name) == n && mimeEqualNoCase(node->name, name, n)) {
      *outNode = node;
      return 0;
    }
  }
  return kMimeHeaderNotFound;
}

void mimeFreeHttpHeaders(HttpHeaderBlock* block) {
  if (!block) return;
  CMemPool* pool = block->pool;
  // The parameters are reached through the nodes, so they are freed before the node pool is
  // destroyed. The block goes last because it holds the other pointers.
  freeParamList(pool, block->list);
  if (block->nodePool) zdi_CMemDestroy(block->nodePool);
  if (block->arena) zdi_CUtilsArenaDestroy(block->arena);
  if (block->owned) zdi_CUtilsMemFree(pool, const_cast<char*>(block->text));
  zdi_CUtilsMemFree(pool, block);
}

// ---- WSP header blocks

int32_t mimeCreateWspHeaders(const uint8_t* bytes, uint32_t length, uint32_t borrow, CMemPool* pool,
                             WspHeaderBlock** outBlock) {
  if (!outBlock) return kCUtilsNullArgument;
  *outBlock = nullptr;
  if (!bytes && length) return kCUtilsNullArgument;
  auto* block = static_cast<WspHeaderBlock*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(WspHeaderBlock)));
  if (!block) return kCUtilsOutOfMemory;
  block->pool = pool;
  block->length = length;
  if (borrow == 1) {
    block->bytes = bytes;
    block->borrowed = 1;
  } else if (length) {
    auto* copy = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, length, 1));
    if (!copy) {
      zdi_CUtilsMemFree(pool, block);
      return kCUtilsOutOfMemory;
    }
    memcpy(copy, bytes, length);
    block->bytes = copy;
  }
  *outBlock = block;
  return 0;
}

int32_t mimeDecodeWspHeaders(WspHeaderBlock* block, uint8_t mode, CUtilsNVList** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!block) return kCUtilsNullArgument;
  // Decoding again replaces the earlier list, whose nodes become invalid even if the new decode
  // fails. Position returns to 0 so that the whole block is read again.
  mimeWspFreeHeaderList(block->pool, block->list);
  block->list = nullptr;
  block->position = 0;
  block->mode = mode;
  CUtilsNVList* list;
  int32_t st = mimeWspDecodeHeaderList(block, &list);
  if (st != 0) return st;
  block->list = list;
  *outList = list;
  return 0;
}

void mimeFreeWspHeaders(WspHeaderBlock* block) {
  if (!block) return;
  CMemPool* pool = block->pool;
  mimeWspFreeHeaderList(pool, block->list);
  if (!block->borrowed) zdi_CUtilsMemFree(pool, const_cast<uint8_t*>(block->bytes));
  zdi_CUtilsMemFree(pool, block);
}

// ---- Header lookup

int32_t mimeGetHeaderValue(CMemPool* pool, const char* text, uint32_t length, const char* name,
                           char** outValue) {
  // A header that is not there returns 0 with a null value, so callers have to test the pointer as
  // well as the status. A value found is allocated from the pool for the caller.
  if (!outValue) return kCUtilsNullArgument;
  *outValue = nullptr;
  if (!name || (!text && length)) return kCUtilsNullArgument;
  uint32_t n = static_cast<uint32_t>(strlen(name));
  // First pass sizes the joined value, the second copies it.
  uint32_t total = 0;
  bool found = false;
  char* out = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t at = 0;
    MimeLine line;
    for (uint32_t pos = 0; mimeNextLine(text, length, pos, &line); pos = line.next) {
      if (line.blank || line.colon == kMimeNoColon) continue;
      if (line.colon - line.start < n || !mimeEqualNoCase(text + line.start, name, n)) continue;
      uint32_t from = line.colon + 1, to = line.end;
      trimRange(text, &from, &to);
      if (pass == 0) {
        // Each value after the first adds one byte for its comma: "a" and "bc" need 1 + 1 + 2 = 4
        // bytes for "a,bc".
        total += (found ? 1 : 0) + (to - from);
        found = true;
        continue;
      }
      if (at > 0) out[at++] = ',';
      memcpy(out + at, text + from, to - from);
      at += to - from;
    }
    if (!found) return 0;
    if (pass == 0) {
      out = static_cast<char*>(zdi_CUtilsMemAlloc(pool, total + 1, 1));
      if (!out) return kCUtilsOutOfMemory;
    } else {
      // Folding can only shorten the text, so the buffer sized by the first pass is large enough.
      mimeFoldWhiteSpace(out, at);
    }
  }
  *outValue = out;
  return 0;
}

// ---- Status line and head

int32_t mimeSplitHttpResponse(const char* buffer, uint32_t length, const char** outHeader,
                              uint32_t* outHeaderLength, const char** outBody,
                              uint32_t* outBodyLength, uint32_t* outStatus) {
  if (!outHeader || !outHeaderLength || !outBody || !outBodyLength || !outStatus)
    return kCUtilsNullArgument;
  *outHeader = nullptr;
  *outHeaderLength = 0;
  *outBody = nullptr;
  *outBodyLength = 0;
  *outStatus = 0;
  if (!buffer && length) return kCUtilsNullArgument;

  static constexpr char kV11[] = "HTTP/1.1";
  static constexpr char kV10[] = "HTTP/1.0";
  constexpr uint32_t kVersionLength = 8;
  constexpr uint32_t kCodeAt = 9;
  constexpr uint32_t kCodeEnd = 12;
  // A short buffer is compared only as far as it goes: "HTT" passes and later asks for more, while
  // a wrong byte is refused at once.
  uint32_t have = length < kVersionLength ? length : kVersionLength;
  if (memcmp(buffer, kV11, have) != 0 && memcmp(buffer, kV10, have) != 0) return kMimeNotHttp;
  if (length > kCodeAt && buffer[kCodeAt] == ' ') return kMimeNotHttp;
  for (uint32_t i = kCodeAt; i < kCodeEnd && i < length; ++i)
    if (buffer[i] < '0' || buffer[i] > '9') return kMimeNotHttp;
  // The byte after the code is needed too, since it shows that the number has ended.
  if (length <= kCodeEnd) return kMimeNeedMore;
  char after = buffer[kCodeEnd];
  if (after != ' ' && !isLineEnd(after)) return kMimeNotHttp;

  uint32_t p = kCodeEnd;
  while (p < length && !isLineEnd(buffer[p])) ++p;
  if (p > kMimeHeaderLineMax) return kMimeTooLarge;
  if (p >= length) return kMimeHeadIncomplete;
  // The status line's own line end.
  if (buffer[p] == '\r') {
    // A CR as the last byte may be half of a CR LF, so the split waits for the next byte before it
    // decides where the line ends.
    if (p + 1 >= length) return kMimeHeadIncomplete;
    if (buffer[p + 1] == '\n') ++p;
  }
  ++p;
  if (p >= length) return kMimeHeadIncomplete;

  uint32_t headEnd;
  uint32_t headerStart = p;
  if (isLineEnd(buffer[p])) {
    // No header lines: the blank line follows at once.
    if (buffer[p] == '\r') {
      if (p + 1 >= length) return kMimeHeadIncomplete;
      if (buffer[p + 1] == '\n') ++p;
    }
    headEnd = p + 1;
    // With both offsets equal, the header pointer stays null and its length 0.
    headerStart = headEnd;
  } else {
    enum { kInLine, kAfterCr, kAfterLf, kAfterCrLf, kAfterBreakCr } state = kInLine;
    // Marks the first byte of the current line, so kInLine can enforce the line limit while the
    // line is still arriving.
    uint32_t lineStart = p;
    headEnd = 0;
    for (uint32_t i = p; i < length && headEnd == 0; ++i) {
      char c = buffer[i];
      switch (state) {
        case kInLine:
          if (c == '\r') state = kAfterCr;
          else if (c == '\n') state = kAfterLf;
          else if (i - lineStart >= kMimeHeaderLineMax) return kMimeTooLarge;
          break;
        case kAfterCr:
          if (c == '\n') state = kAfterCrLf;
          else if (c != '\r') { state = kInLine; lineStart = i; }
          break;
        case kAfterLf:
          if (c == '\n') headEnd = i + 1;
          else if (c == '\r') state = kAfterBreakCr;
          else { state = kInLine; lineStart = i; }
          break;
        case kAfterCrLf:
          if (c == '\r') state = kAfterBreakCr;
          else if (c == '\n') headEnd = i + 1;
          else { state = kInLine; lineStart = i; }
          break;
        case kAfterBreakCr:
          // A line holding only CR ends the head; what follows is body.
          headEnd = (c == '\n') ? i + 1 : i;
          break;
      }
      // i counts from the start of the buffer, so the status line is part of the head limit.
      if (headEnd == 0 && i + 1 > kMimeHeadMax) return kMimeTooLarge;
    }
    // Waiting for more bytes makes sense only while the head could still end within the limit.
    if (headEnd == 0) return length >= kMimeHeadMax ? kMimeTooLarge : kMimeHeadIncomplete;
  }
  if (headEnd > kMimeHeadMax) return kMimeTooLarge;

  *outStatus = static_cast<uint32_t>((buffer[9] - '0') * 100 + (buffer[10] - '0') * 10 +
                                     (buffer[11] - '0'));
  // The header range includes the closing blank line. For "HTTP/1.0 200\nA:b\n\nxy" it starts at
  // 13 and headEnd is 18, so the header has 5 bytes and the body 2.
  if (headEnd > headerStart) {
    *outHeader = buffer + headerStart;
    *outHeaderLength = headEnd - headerStart;
  }
  if (headEnd < length) {
    *outBody = buffer + headEnd;
    *outBodyLength = length - headEnd;
  }
  return 0;
}
