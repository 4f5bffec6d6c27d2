// Chunked transfer coding and the WSP uintvar.
//
// The chunk decoder is resumable across the reads of a response: the only
// state it keeps between calls is the count of data bytes of the current
// chunk still to come (the caller's "remaining"), plus an incomplete size line
// that it hands back as a tail for the caller to put in front of the next
// read. Each call first finishes the current chunk, then reads size lines
// (hex size, optional extensions after ';' or blanks, CR LF or LF) and their
// data until the buffer ends or the last chunk (size 0) and the trailer
// section after it, up to its empty line, have been seen. Line ends
// between chunks are skipped leniently where a buffer boundary hides them,
// but within a buffer chunk data must be followed by its line end: anything
// else means the framing is lost and the body fails rather than being
// decoded into garbage.
#include <cstring>

#include "mime_msg.h"
#include "wsp_reader.h"

namespace {

int hexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size at the start of a size line [s, s + n).
int32_t chunkSize(const uint8_t* s, uint32_t n, uint32_t* out) {
  uint32_t i = 0;
  uint64_t size = 0;
  for (; i < n && hexDigit(s[i]) >= 0; ++i) {
    if (i >= kMimeChunkSizeDigitsMax) return kMimeTooLarge;
    size = (size << 4) | static_cast<uint32_t>(hexDigit(s[i]));
  }
  if (i == 0) return kMimeBadChunk;
  if (i < n && s[i] != ';' && s[i] != ' ' && s[i] != '\t') return kMimeBadChunk;
  if (size > 0x7FFFFFFF) return kMimeTooLarge;
  *out = static_cast<uint32_t>(size);
  return 0;
}

// After chunk data: its line end, or the end of the buffer.
int32_t skipDataEnd(const uint8_t* data, uint32_t length, uint32_t* pos) {
  uint32_t p = *pos;
  if (p >= length) return 0;
  if (data[p] == '\r') {
    ++p;
    if (p < length && data[p] == '\n') ++p;
  } else if (data[p] == '\n') {
    ++p;
  } else {
    return kMimeBadChunk;
  }
  *pos = p;
  return 0;
}

}  // namespace

int32_t mimeDecodeChunked(const uint8_t* data, uint32_t length, CMemPool* pool, int32_t* remaining,
                          uint8_t** outDecoded, uint32_t* outDecodedLength, uint8_t** outTail,
                          uint32_t* outTailLength) {
  if (!remaining || !outDecoded || !outDecodedLength || !outTail || !outTailLength)
    return kCUtilsNullArgument;
  *outDecoded = nullptr;
  *outDecodedLength = 0;
  *outTail = nullptr;
  *outTailLength = 0;
  if ((!data && length) || *remaining < 0) return kCUtilsBadArgument;

  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  auto take = [&](uint32_t from, uint32_t n) -> bool {
    if (n == 0) return true;
    if (!out) {
      out = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, length, 1));
      if (!out) return false;
    }
    memcpy(out + outLength, data + from, n);
    outLength += n;
    return true;
  };
  // Hands back the bytes from `from` to the end for the caller to put in
  // front of its next read.
  auto keepTail = [&](uint32_t from, uint32_t limit) -> int32_t {
    uint32_t n = length - from;
    if (n > limit) return kMimeTooLarge;
    uint8_t* tail = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, n, 1));
    if (!tail) return kCUtilsOutOfMemory;
    memcpy(tail, data + from, n);
    *outTail = tail;
    *outTailLength = n;
    return kMimeNeedMore;
  };
  auto finish = [&](int32_t st) -> int32_t {
    if (st != 0 && st != kMimeNeedMore) {
      zdi_CUtilsMemFree(pool, out);
      return st;
    }
    *outDecoded = out;
    *outDecodedLength = outLength;
    return st;
  };

  uint32_t pos = 0;
  uint32_t rest = static_cast<uint32_t>(*remaining);
  if (rest > 0) {
    if (rest > length) {
      if (!take(0, length)) return finish(kCUtilsOutOfMemory);
      *remaining = static_cast<int32_t>(rest - length);
      return finish(kMimeNeedMore);
    }
    if (!take(0, rest)) return finish(kCUtilsOutOfMemory);
    pos = rest;
    *remaining = 0;
    int32_t st = skipDataEnd(data, length, &pos);
    if (st != 0) return finish(st);
  }

  for (;;) {
    while (pos < length && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
    if (pos >= length) return finish(kMimeNeedMore);
    const void* lf = memchr(data + pos, '\n', length - pos);
    if (!lf) return finish(keepTail(pos, kMimeChunkLineMax));
    uint32_t lineStart = pos;
    uint32_t lineEnd = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - data);
    uint32_t lineLength = lineEnd - pos;
    if (lineLength > 0 && data[lineEnd - 1] == '\r') --lineLength;
    if (lineLength > kMimeChunkLineMax) return finish(kMimeTooLarge);
    uint32_t size;
    int32_t st = chunkSize(data + pos, lineLength, &size);
    if (st != 0) return finish(st);
    pos = lineEnd + 1;
    if (size == 0) {
      // The body ends with the trailer section's empty line; until it is
      // here the last chunk goes back as the tail, so the bytes after the
      // body (a pipelined response) are never taken for part of it.
      uint32_t p = pos;
      for (;;) {
        const void* eol = memchr(data + p, '\n', length - p);
        if (!eol) return finish(keepTail(lineStart, kMimeHeadMax));
        uint32_t e = static_cast<uint32_t>(static_cast<const uint8_t*>(eol) - data);
        bool empty = e == p || (e == p + 1 && data[p] == '\r');
        p = e + 1;
        if (empty) break;
      }
      *outTailLength = length - p;
      return finish(0);
    }
    uint32_t available = length - pos;
    if (size > available) {
      if (!take(pos, available)) return finish(kCUtilsOutOfMemory);
      *remaining = static_cast<int32_t>(size - available);
      return finish(kMimeNeedMore);
    }
    if (!take(pos, size)) return finish(kCUtilsOutOfMemory);
    pos += size;
    if (pos >= length) return finish(kMimeNeedMore);
    if ((st = skipDataEnd(data, length, &pos)) != 0) return finish(st);
  }
}

int32_t mimeDecodeUintvar(const uint8_t* bytes, uint32_t limit, uint32_t* outValue,
                          uint32_t* outCount) {
  if (!outValue || !outCount) return kCUtilsNullArgument;
  if (!bytes && limit) return kCUtilsNullArgument;
  WspReader r{bytes, 0, limit};
  uint32_t value;
  if (!wspReadUintvar(&r, &value)) return kMimeWspMalformed;
  *outValue = value;
  *outCount = r.pos;
  return 0;
}
