// HTTP and MIME message helpers: header blocks, header lookup, status-line
// split, chunked bodies, WSP uintvars and multipart bodies.
//
// Stateless routines over message text shared by the HTTP client and the
// engine. Every record they make comes from the pool passed in (null: the
// heap) and is freed with the matching free routine. Lengths always come with
// the bytes; nothing here reads past the length it is given, and every count
// read from a message is checked against what is there before it is used.
#pragma once

#include <cstdint>

#include "cutils_arena.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_status.h"

// ---- Status codes of the message helpers (module 0x904)
// More bytes are needed: a chunked body goes on, or a response is too short.
inline constexpr int32_t kMimeNeedMore = -0x90401;         // -590849
// The buffer does not begin with an HTTP/1.0 or HTTP/1.1 status line.
inline constexpr int32_t kMimeNotHttp = -0x90402;          // -590850
// The response head has not ended within the buffer.
inline constexpr int32_t kMimeHeadIncomplete = -0x90403;   // -590851
// The header asked for is not in the block.
inline constexpr int32_t kMimeHeaderNotFound = -0x90404;   // -590852
// A head, a header line or a chunk-size line is longer than its limit.
inline constexpr int32_t kMimeTooLarge = -0x90405;         // -590853
// A chunk-size line holds no hexadecimal size, or chunk data is not followed
// by its line end.
inline constexpr int32_t kMimeBadChunk = -0x90406;         // -590854
// No multipart boundary, or a part without a head.
inline constexpr int32_t kMimeNoBoundary = -0x90410;       // -590864

// ---- Status codes of the WSP decoders (their own small numbers, as their
// callers expect them)
// Malformed or unsupported encoding, also any read past the block's end and a
// uintvar that runs past its limit or does not fit 32 bits.
inline constexpr int32_t kMimeWspMalformed = -1;
// A field that is not decoded (If-Range): the whole block fails.
inline constexpr int32_t kMimeWspNotDecoded = -2;
// A value form that the field does not accept.
inline constexpr int32_t kMimeWspBadForm = -3;

// ---- Limits on outside input
// A response head (status line, header lines, blank line) larger than this is
// refused: no real server needs more, and the client keeps an incomplete head
// in memory between reads.
inline constexpr uint32_t kMimeHeadMax = 64 * 1024;
// One header line, folded continuations included; also bounds the status line.
inline constexpr uint32_t kMimeHeaderLineMax = 8 * 1024;
// A chunk-size line (size and extensions) longer than this is refused, so an
// endless size line cannot grow the bytes kept over between reads.
inline constexpr uint32_t kMimeChunkLineMax = 1024;
// The longest hexadecimal chunk size we read, leading zeros included. Neither
// HTTP/1.1 document sets a maximum; 16 digits is the most any 64-bit reader
// takes, and a size must in any case fit the 31-bit remaining count.
inline constexpr uint32_t kMimeChunkSizeDigitsMax = 16;
// A WSP uintvar carries at most 32 bits in 7-bit groups.
inline constexpr uint32_t kMimeUintvarBytesMax = 5;

// Block sizes the header block makes its own pools with.
inline constexpr uint32_t kMimeHeaderNodesPerChunk = 20;
inline constexpr uint32_t kMimeHeaderArenaSize = 512;

// A header parameter; its types are those of the name/value list.
struct HttpHeaderParam {
  char* name;
  uint32_t type;        // kNVTypeStr (value.str, may be null: no value) or kNVTypeWord (number)
  CUtilsNVValue value;
  HttpHeaderParam* next;
};

struct HttpHeaderBlock {
  const char* text;
  uint32_t length;
  uint32_t owned;       // 1: text is the block's own zero-ended copy
  CUtilsNVList* list;   // parsed headers, null until parsed
  CMemPool* nodePool;   // list nodes
  CUtilsArena* arena;   // names and values
  CMemPool* pool;       // the caller's: the block and the parameter nodes
};

struct WspHeaderBlock {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t position;    // read position of the decoder
  uint8_t borrowed;     // 1: bytes belong to the caller
  uint8_t mode;         // kMimeWspModeParams: parameters as nodes; else appended to the value
  CMemPool* pool;       // the block, every decoded node and text
  CUtilsNVList* list;   // decoded headers, or null
};

// One part of a multipart body. Its header block borrows the bytes of the
// buffer that was split: read the parsed headers, not the block's bytes, once
// that buffer is gone.
struct MimePart {
  uint8_t* data;        // owned copy of the part's body, or null when it has none
  uint32_t dataLength;
  char* contentType;    // text multipart: points into the header block; WSP: owned
  CUtilsNVList* headers;
  union {
    HttpHeaderBlock* http;
    WspHeaderBlock* wsp;
  } headerBlock;
  MimePart* next;
};

// ---- Text header blocks
int32_t mimeCreateHttpHeaders(const char* text, uint32_t length, uint32_t borrow, CMemPool* pool,
                              HttpHeaderBlock** outBlock);
// withParams 1: a value is cut at its first ";" and the rest become parameter
// nodes. Parsing again replaces the earlier list.
int32_t mimeParseHttpHeaders(HttpHeaderBlock* block, uint32_t withParams, CUtilsNVList** outList);
int32_t mimeFindHttpHeader(HttpHeaderBlock* block, const char* name, CUtilsNVList** outNode);
void mimeFreeHttpHeaders(HttpHeaderBlock* block);

// ---- WSP header blocks (decoded by mime_wsp.h)
int32_t mimeCreateWspHeaders(const uint8_t* bytes, uint32_t length, uint32_t borrow, CMemPool* pool,
                             WspHeaderBlock** outBlock);
int32_t mimeDecodeWspHeaders(WspHeaderBlock* block, uint8_t mode, CUtilsNVList** outList);
void mimeFreeWspHeaders(WspHeaderBlock* block);

// ---- Header text
// The value of every line whose name begins with name (without case), joined
// by ",", white space folded; *outValue null when there is none.
int32_t mimeGetHeaderValue(CMemPool* pool, const char* text, uint32_t length, const char* name,
                           char** outValue);
// Folds white space in place (CR and LF dropped, runs of blanks and tabs made
// one blank, trailing ones dropped); returns the new length.
uint32_t mimeFoldWhiteSpace(char* text, uint32_t length);

// ---- Responses
// Splits status line, header text (through the blank line; null and 0 when
// there are no header lines) and body (null and 0 when none). On failure every
// output is 0.
int32_t mimeSplitHttpResponse(const char* buffer, uint32_t length, const char** outHeader,
                              uint32_t* outHeaderLength, const char** outBody,
                              uint32_t* outBodyLength, uint32_t* outStatus);

// Decodes one buffer of a chunked body. remaining carries the bytes of the
// current chunk still to come from one call to the next. Returns 0 once the
// last chunk was seen (then *outTailLength is the count of bytes after it and
// *outTail null), kMimeNeedMore while more is to come (*outTail then holds a
// copy of an incomplete size line, if any), or a failure; *outDecoded is null
// when nothing was decoded.
int32_t mimeDecodeChunked(const uint8_t* data, uint32_t length, CMemPool* pool, int32_t* remaining,
                          uint8_t** outDecoded, uint32_t* outDecodedLength, uint8_t** outTail,
                          uint32_t* outTailLength);

// WSP variable-length unsigned integer from at most limit bytes.
int32_t mimeDecodeUintvar(const uint8_t* bytes, uint32_t limit, uint32_t* outValue,
                          uint32_t* outCount);

// ---- Text multipart
int32_t mimeGetBoundary(CMemPool* pool, const char* contentType, char** outBoundary);
// A message that carries its own head (with the Content-Type) before the body.
int32_t mimeParseMultipartMessage(CMemPool* pool, const char* buffer, uint32_t length,
                                  MimePart** outList);
// A body whose content type is given apart.
int32_t mimeParseMultipartBody(CMemPool* pool, const char* body, uint32_t length,
                               const char* contentType, MimePart** outList);
void mimeFreePartList(CMemPool* pool, MimePart* list);
void mimeFreeWspPartList(CMemPool* pool, MimePart* list);

// Entry points of the engine: forward to mimeFreePartList and to the WSP
// multipart decoder.
void zdi_MimeFreePartList(CMemPool* pool, MimePart* list);
int32_t zdi_MimeDecodeWspMultipart(CMemPool* pool, const uint8_t* body, uint32_t length,
                                   MimePart** outList);
