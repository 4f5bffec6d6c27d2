// Text multipart bodies (multipart/mixed, multipart/related ...).
//
// The boundary comes from the Content-Type; the delimiter is "--" and the
// boundary. The first delimiter must end its line; from there each part is a
// head (up to its blank line, parsed into a borrowed header block) and data up
// to the next delimiter, less the line break that belongs to the delimiter.
// "--" right after a delimiter closes the body. Every search is bounded by the
// buffer's length, so parts may hold any bytes, zeros included, and a head is
// looked for only before the next delimiter, never in the next part.
#include <cstring>

#include "mime_msg.h"
#include "mime_text.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Zero counts as a line end here because mimeGetBoundary scans a C string with this test and must
// stop at its terminator.
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == 0; }

// End of the first blank line in [from, to): after CR LF CR LF or LF LF.
int64_t headEnd(const char* text, uint32_t from, uint32_t to) {
  // Both forms are searched and the earlier one wins, so a CR LF pair inside the data cannot hide
  // a head that ended with LF LF.
  int64_t crlf = mimeFind(text, to, from, "\r\n\r\n", 4);
  int64_t lflf = mimeFind(text, to, from, "\n\n", 2);
  if (crlf >= 0 && (lflf < 0 || crlf < lflf)) return crlf + 4;
  if (lflf >= 0) return lflf + 2;
  return -1;
}

// Part is handed out before it is filled, so after a failure the caller still has it in its list
// and frees it there.
int32_t makePart(CMemPool* pool, const char* buffer, uint32_t headFrom, uint32_t headTo,
                 uint32_t dataFrom, uint32_t dataTo, MimePart** outPart) {
  auto* part = static_cast<MimePart*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(MimePart)));
  if (!part) return kCUtilsOutOfMemory;
  *outPart = part;
  if (headTo > headFrom) {
    // The header block borrows the buffer, so the message has to stay in memory as long as the
    // part does.
    int32_t st = mimeCreateHttpHeaders(buffer + headFrom, headTo - headFrom, 1, pool,
                                       &part->headerBlock.http);
    if (st != 0) return st;
    if ((st = mimeParseHttpHeaders(part->headerBlock.http, 0, &part->headers)) != 0) return st;
    CUtilsNVList* type;
    // A part head without a Content-Type returns kMimeHeaderNotFound, which ends the split and
    // frees the parts made so far.
    if ((st = mimeFindHttpHeader(part->headerBlock.http, "Content-Type", &type)) != 0) return st;
    // This points into the header block's arena, which is why mimeFreePartList does not free it.
    part->contentType = type->value.str;
  }
  if (dataTo > dataFrom) {
    // The data is an exact copy with no terminator; readers go by dataLength.
    part->data = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, dataTo - dataFrom, 1));
    if (!part->data) return kCUtilsOutOfMemory;
    memcpy(part->data, buffer + dataFrom, dataTo - dataFrom);
    part->dataLength = dataTo - dataFrom;
  }
  return 0;
}

// Searching starts at from, past the message head when there is one. If no opening delimiter
// ending in a line feed is found, the loop does not run and the result is success with an empty
// list.
int32_t splitParts(CMemPool* pool, const char* buffer, uint32_t length, uint32_t from,
                   const char* boundary, MimePart** outList) {
  uint32_t boundaryLength = static_cast<uint32_t>(strlen(boundary));
  uint32_t delimiterLength = boundaryLength + 2;
  char* delimiter = static_cast<char*>(zdi_CUtilsMemAlloc(pool, delimiterLength + 1, 1));
  if (!delimiter) return kCUtilsOutOfMemory;
  memcpy(delimiter, "--", 2);
  memcpy(delimiter + 2, boundary, boundaryLength);

  MimePart* list = nullptr;
  MimePart** tail = &list;
  int32_t st = 0;
  int64_t first = mimeFind(buffer, length, from, delimiter, delimiterLength);
  uint32_t pos = 0;
  bool opened = false;
  if (first >= 0) {
    pos = static_cast<uint32_t>(first) + delimiterLength;
    while (pos < length && isBlank(buffer[pos])) ++pos;
    if (pos < length && buffer[pos] == '\r') ++pos;
    if (pos < length && buffer[pos] == '\n') {
      ++pos;
      opened = true;
    }
  }
  while (opened && st == 0 && pos < length) {
    int64_t next = mimeFind(buffer, length, pos, delimiter, delimiterLength);
    // Without another delimiter the part runs to the end of the buffer, and the loop stops after
    // it.
    uint32_t partEnd = next >= 0 ? static_cast<uint32_t>(next) : length;
    uint32_t headFrom = pos, headTo = pos, dataFrom;
    if (buffer[pos] == '\r' || buffer[pos] == '\n') {
      // No head: the blank line comes first.
      dataFrom = pos + 1;
      if (buffer[pos] == '\r' && dataFrom < partEnd && buffer[dataFrom] == '\n') ++dataFrom;
    } else {
      // The search stops at partEnd, so a part whose head has no blank line fails here and does
      // not borrow the blank line of the next part.
      int64_t end = headEnd(buffer, pos, partEnd);
      if (end < 0) {
        st = kMimeNoBoundary;
        break;
      }
      headTo = dataFrom = static_cast<uint32_t>(end);
    }
    uint32_t dataTo = partEnd;
    // One line break before the delimiter is removed, as CR LF, LF or CR. Data "ab\r\n\r\n"
    // therefore keeps its first CR LF. The last part of an unclosed body keeps all its bytes.
    if (next >= 0 && dataTo > dataFrom) {
      if (buffer[dataTo - 1] == '\n') {
        --dataTo;
        if (dataTo > dataFrom && buffer[dataTo - 1] == '\r') --dataTo;
      } else if (buffer[dataTo - 1] == '\r') {
        --dataTo;
      }
    }
    MimePart* part = nullptr;
    st = makePart(pool, buffer, headFrom, headTo, dataFrom, dataTo, &part);
    // Linked even when st reports a failure, so that the cleanup below reaches it.
    if (part) {
      *tail = part;
      tail = &part->next;
    }
    if (st != 0 || next < 0) break;
    pos = partEnd + delimiterLength;
    if (length - pos >= 2 && buffer[pos] == '-' && buffer[pos + 1] == '-') break;
    while (pos < length && isBlank(buffer[pos])) ++pos;
    if (pos < length && buffer[pos] == '\r') ++pos;
    if (pos < length && buffer[pos] == '\n') ++pos;
  }
  zdi_CUtilsMemFree(pool, delimiter);
  if (st != 0) {
    mimeFreePartList(pool, list);
    return st;
  }
  *outList = list;
  return 0;
}

}  // namespace

// The boundary returned is a pool copy that the caller frees. For multipart/mixed; boundary="ab"
// the ';' is at 15, the name at 17 and the '=' at 25, so the copy takes bytes 27 and 28.
int32_t mimeGetBoundary(CMemPool* pool, const char* contentType, char** outBoundary) {
  if (!outBoundary) return kCUtilsNullArgument;
  *outBoundary = nullptr;
  if (!contentType) return kCUtilsNullArgument;
  uint32_t n = 0;
  while (!isLineEnd(contentType[n])) ++n;
  const char* semi = static_cast<const char*>(memchr(contentType, ';', n));
  if (!semi) return kMimeNoBoundary;
  uint32_t pos = static_cast<uint32_t>(semi - contentType) + 1;
  // Parameter names go without case; "boundary" is found anywhere after the
  // first ';'.
  static constexpr char kName[] = "boundary";
  constexpr uint32_t kNameLength = sizeof kName - 1;
  uint32_t at = pos;
  for (;; ++at) {
    // At never passes n, so the subtraction cannot wrap, and the test leaves enough bytes for the
    // comparison below.
    if (n - at < kNameLength) return kMimeNoBoundary;
    if (mimeEqualNoCase(contentType + at, kName, kNameLength)) break;
  }
  pos = at + kNameLength;
  while (pos < n && contentType[pos] != '=') ++pos;
  if (pos >= n) return kMimeNoBoundary;
  ++pos;
  while (pos < n && isBlank(contentType[pos])) ++pos;
  bool quoted = pos < n && contentType[pos] == '"';
  if (quoted) ++pos;
  uint32_t end = pos;
  while (end < n && contentType[end] != ';' && !(quoted && contentType[end] == '"')) ++end;
  if (!quoted)
    while (end > pos && isBlank(contentType[end - 1])) --end;
  // An empty boundary is refused, because the delimiter would shrink to "--" and match ordinary
  // text.
  if (end == pos) return kMimeNoBoundary;
  char* out = static_cast<char*>(zdi_CUtilsMemAlloc(pool, end - pos + 1, 1));
  if (!out) return kCUtilsOutOfMemory;
  memcpy(out, contentType + pos, end - pos);
  *outBoundary = out;
  return 0;
}

int32_t mimeParseMultipartMessage(CMemPool* pool, const char* buffer, uint32_t length,
                                  MimePart** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!buffer && length) return kCUtilsNullArgument;
  int64_t end = headEnd(buffer, 0, length);
  if (end < 0) return kMimeNoBoundary;
  MimeLine line;
  uint32_t from, to;
  // Only the message's own head is searched, up to end, so the Content-Type of a part is not taken
  // by mistake.
  if (!mimeFindHeaderLine(buffer, static_cast<uint32_t>(end), "Content-Type", &line, &from, &to))
    return kMimeNoBoundary;
  // The value may be folded over lines; unfold a copy before reading it.
  char* type = static_cast<char*>(zdi_CUtilsMemAlloc(pool, to - from + 1, 1));
  if (!type) return kCUtilsOutOfMemory;
  memcpy(type, buffer + from, to - from);
  // mimeGetBoundary stops at the first line end, so without this step a boundary on a continuation
  // line would not be seen.
  mimeFoldWhiteSpace(type, to - from);
  char* boundary;
  int32_t st = mimeGetBoundary(pool, type, &boundary);
  zdi_CUtilsMemFree(pool, type);
  if (st != 0) return st;
  st = splitParts(pool, buffer, length, static_cast<uint32_t>(end), boundary, outList);
  zdi_CUtilsMemFree(pool, boundary);
  return st;
}

int32_t mimeParseMultipartBody(CMemPool* pool, const char* body, uint32_t length,
                               const char* contentType, MimePart** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!body && length) return kCUtilsNullArgument;
  char* boundary;
  int32_t st = mimeGetBoundary(pool, contentType, &boundary);
  if (st != 0) return st;
  // The parts do not refer to the boundary, so it is freed whether the split succeeds or fails.
  st = splitParts(pool, body, length, 0, boundary, outList);
  zdi_CUtilsMemFree(pool, boundary);
  return st;
}

void mimeFreePartList(CMemPool* pool, MimePart* list) {
  while (list) {
    MimePart* next = list->next;
    zdi_CUtilsMemFree(pool, list->data);
    // This also releases the list behind part->headers and the text behind contentType, as both
    // live in the header block.
    mimeFreeHttpHeaders(list->headerBlock.http);
    zdi_CUtilsMemFree(pool, list);
    list = next;
  }
}

void mimeFreeWspPartList(CMemPool* pool, MimePart* list) {
  while (list) {
    MimePart* next = list->next;
    // In WSP parts the content type is a separate pool copy, so it is freed here, unlike in
    // mimeFreePartList. A list must go to the function that matches its kind.
    zdi_CUtilsMemFree(pool, list->contentType);
    zdi_CUtilsMemFree(pool, list->data);
    mimeFreeWspHeaders(list->headerBlock.wsp);
    zdi_CUtilsMemFree(pool, list);
    list = next;
  }
}

void zdi_MimeFreePartList(CMemPool* pool, MimePart* list) { mimeFreePartList(pool, list); }
