// Building request bodies: the growing byte buffer, UTF-8 conversion,
// urlencoded pairs and multipart parts, request headers, the WML postfields
// and the spool file of an upload.
//
// The buffer grows by whole steps of 1024 bytes, enough for what is being
// added. Every addition is checked against kDeMaxBodyBytes first, so sizes
// stay far from 32-bit overflow whatever the page holds. A multipart body
// moves to "postdata.dat" once its first file field is met: the file is
// created afresh then (a spool left by an earlier submission that failed
// would otherwise be sent in front of this one), and from that moment every
// buffer full is appended to it.
#include <cstdio>
#include <cstring>

#include "cutils_charset.h"
#include "cutils_str.h"
#include "de_forms.h"
#include "de_keynav.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_config.h"
#include "zdd_file.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr const char* kSource = "de_form_body";
constexpr const char* kCrLf = "\r\n";
constexpr const char16_t kSpoolName[] = u"postdata.dat";
// The converter's code for an output buffer that is too small.
constexpr int32_t kOutputTooSmall = -0x10301;

// Matches an element under either of two names, so that a tag is found with or without its prefix.
// Text nodes and elements without a name never match.
bool is(const XMLNode* n, const char* a, const char* b) {
  return n->kind == kXmlNodeElement && n->name != nullptr &&
         (std::strcmp(n->name, a) == 0 || std::strcmp(n->name, b) == 0);
}

// Counts 16-bit units, not characters, up to the terminator. Null counts as empty.
uint32_t wideLength(const char16_t* t) {
  uint32_t n = 0;
  while (t != nullptr && t[n] != 0) ++n;
  return n;
}

}  // namespace

// Makes room for more bytes without changing the length. A call with 0 still creates the buffer if
// there is none, which callers use to be sure that bytes is not null. On failure the body is left
// as it was.
int32_t deGrowBodyBuffer(DeContext* context, DeFormBody* body, uint32_t adding) {
  // The limit is tested by subtraction so that the sum cannot wrap around. The first test has to
  // come first, as it keeps the subtraction from going below zero.
  if (adding > kDeMaxBodyBytes || body->length > kDeMaxBodyBytes - adding) return kDeOutOfMemory;
  if (body->bytes != nullptr && body->length + adding <= body->capacity) return 0;
  uint32_t capacity = body->bytes == nullptr ? kDeBodyStep : body->capacity;
  // With 1000 of 1024 bytes used, adding 100 brings one step and a capacity of 2048; adding 3000
  // brings three steps and 4096. As the length never exceeds the old capacity, the added steps
  // always cover the new bytes.
  if (body->length + adding > capacity) capacity += kDeBodyStep * (adding / kDeBodyStep + 1);
  // The extra byte is not part of the capacity. It keeps room for the terminator even when the
  // buffer is full.
  auto* bytes = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, 1, capacity + 1));
  if (bytes == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deGrowBodyBuffer: Memory Error for body -> Len - %u", capacity);
    return kDeOutOfMemory;
  }
  // The old bytes are copied before their buffer is freed. Pointers into the old buffer are no
  // longer valid after this.
  if (body->length > 0) std::memcpy(bytes, body->bytes, body->length);
  zdi_CUtilsMemFree(context->memory, body->bytes);
  body->bytes = bytes;
  body->capacity = capacity;
  return 0;
}

// Adds bytes and keeps a terminator behind them that the length leaves out. The source must not
// lie inside the body itself, because growing may free the buffer it points into.
int32_t deAppendBytes(DeContext* context, DeFormBody* body, const void* bytes, uint32_t count) {
  int32_t status = deGrowBodyBuffer(context, body, count);
  if (status != 0) return status;
  if (count > 0) std::memcpy(body->bytes + body->length, bytes, count);
  body->length += count;
  body->bytes[body->length] = 0;
  return 0;
}

namespace {
int32_t appendText(DeContext* context, DeFormBody* body, const char* text) {
  return deAppendBytes(context, body, text, static_cast<uint32_t>(std::strlen(text)));
}
}  // namespace

// Converts straight into the free end of the buffer. If that is too small, the buffer is grown for
// the worst case and the conversion is run once more. Empty text adds nothing but still makes sure
// that a buffer exists.
int32_t deAppendUtf8(DeContext* context, const char16_t* text, DeFormBody* body) {
  if (text == nullptr || text[0] == 0) return deGrowBodyBuffer(context, body, 0);
  CUtilsCharsetEncoder encode = context->utf8Encoder != nullptr ? context->utf8Encoder : zdi_CUtilsCharsetEncodeUtf8;
  uint32_t units = wideLength(text);
  // Refusing long texts here keeps units * 3 + 1 below the body limit and far from overflow.
  if (units > kDeMaxBodyBytes / 4) return kDeOutOfMemory;
  int32_t status = deGrowBodyBuffer(context, body, 0);
  if (status != 0) return status;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The count goes in as the free room and comes back as the number of bytes written, so it is
    // set again for each attempt.
    int32_t count = static_cast<int32_t>(body->capacity - body->length);
    status = encode(text, nullptr, &count, reinterpret_cast<char*>(body->bytes + body->length));
    if (status == 0) {
      // The count may take in the terminator the encoder wrote.
      if (count > 0 && body->bytes[body->length + count - 1] == 0) --count;
      body->length += static_cast<uint32_t>(count);
      body->bytes[body->length] = 0;
      return 0;
    }
    // Only a lack of room is worth a second attempt; other errors would come back the same.
    if (status != kOutputTooSmall || attempt == 1) break;
    // Every unit takes at most three bytes (a pair four for two units).
    status = deGrowBodyBuffer(context, body, units * 3 + 1);
    if (status != 0) return status;
  }
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deAppendUtf8: Conversion failed - %x",
          static_cast<unsigned>(-status));
  return status != 0 ? status : kDeOutOfMemory;
}

void deFreeFormBody(DeContext* context, DeFormBody* body) {
  zdi_CUtilsMemFree(context->memory, body->bytes);
  *body = DeFormBody{};
}

// The boundary is the current time in seconds as decimal digits. The text is a copy from the
// context's memory, which the caller has to free.
char* deMakeBoundary(DeContext* context) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(zdd_GetTimeSeconds()));
  return zdi_CUtilsStrDup(context->memory, text);
}

// Adds one header to the list with its own copies of name and value, so the caller keeps its
// strings. If it fails, the list is unchanged.
int32_t deAddRequestHeader(DeContext* context, const char* name, const char* value, uint8_t atEnd,
                           CUtilsNVList** inOutHeaders) {
  // A line break in a value would end the header early and turn the rest of the value into a
  // header of its own, so such a value is refused. The log names the header but leaves out the
  // value.
  if (value == nullptr || std::strpbrk(value, "\r\n") != nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deAddRequestHeader: Header value refused for %s", name);
    return kDeBadHeaderValue;
  }
  auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(CUtilsNVList)));
  if (node == nullptr) return kDeOutOfMemory;
  node->type = kNVTypeStr;
  node->name = zdi_CUtilsStrDup(context->memory, name);
  node->value.str = zdi_CUtilsStrDup(context->memory, value);
  // Either copy may have failed, so the node is taken apart again together with the one that
  // worked.
  if (node->name == nullptr || node->value.str == nullptr) {
    zdi_CUtilsMemFree(context->memory, node->name);
    zdi_CUtilsMemFree(context->memory, node->value.str);
    zdi_CUtilsMemFree(context->memory, node);
    return kDeOutOfMemory;
  }
  if (atEnd) {
    // The walk holds the address of the link rather than the node, so an empty list needs no case
    // of its own. The new node's next is not written on this path: the code counts on
    // zdi_CUtilsMemAlloc returning zeroed memory.
    CUtilsNVList** tail = inOutHeaders;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
  } else {
    node->next = *inOutHeaders;
    *inOutHeaders = node;
  }
  return 0;
}

// The next pointer is read before the node is freed. The value is freed only for string nodes,
// since other types do not keep a string there.
void deFreeHeaders(DeContext* context, CUtilsNVList* headers) {
  while (headers != nullptr) {
    CUtilsNVList* next = headers->next;
    zdi_CUtilsMemFree(context->memory, headers->name);
    if (headers->type == kNVTypeStr) zdi_CUtilsMemFree(context->memory, headers->value.str);
    zdi_CUtilsMemFree(context->memory, headers);
    headers = next;
  }
}

// The fixed text takes 30 characters, which leaves 33 for the boundary before snprintf would cut
// it. deMakeBoundary gives 15 at most. The same boundary has to be used for the parts in the body.
int32_t deAddMultipartHeader(DeContext* context, const char* boundary, CUtilsNVList** inOutHeaders) {
  char value[64];
  std::snprintf(value, sizeof value, "multipart/form-data; boundary=%s", boundary);
  return deAddRequestHeader(context, "Content-Type", value, 1, inOutHeaders);
}

namespace {

// A form-encoded text: UTF-8, then the form encoder.
int32_t appendEscaped(DeContext* context, const char16_t* text, DeFormBody* body) {
  // Nothing is added for empty text, so a field without a value comes out as "name=".
  if (text == nullptr || text[0] == 0) return 0;
  // The 16-bit text is escaped first and the escaped copy is then converted into the body. The
  // copy belongs to this function and is freed whether or not the conversion works.
  char16_t* escaped = deEscapeURL(text, context);
  if (escaped == nullptr) return kDeOutOfMemory;
  int32_t status = deAppendUtf8(context, escaped, body);
  zdi_CUtilsMemFree(context->memory, escaped);
  return status;
}

// A parameter inside a part header's quotes: '"', CR and LF cannot end the
// quote or the line.
int32_t appendParameter(DeContext* context, const char16_t* text, DeFormBody* body) {
  uint32_t n = wideLength(text);
  uint32_t from = 0;
  // Ordinary characters are collected into pieces, and each quote or line break is replaced by its
  // code. The text a"b is added as a, then %22, then b. The loop runs one step past the last unit
  // so that the final piece is written too.
  for (uint32_t i = 0; i <= n; ++i) {
    const char16_t u = i < n ? text[i] : 0;
    if (i < n && u != u'"' && u != u'\r' && u != u'\n') continue;
    if (i > from) {
      uint32_t count = i - from;
      // The piece has room for one more unit, its terminator, which deAppendUtf8 needs to find the
      // end. That unit relies on the allocated memory being zeroed.
      auto* piece = static_cast<char16_t*>(zdi_CUtilsMemAlloc(context->memory, count + 1, sizeof(char16_t)));
      if (piece == nullptr) return kDeOutOfMemory;
      std::memcpy(piece, text + from, count * sizeof(char16_t));
      int32_t status = deAppendUtf8(context, piece, body);
      zdi_CUtilsMemFree(context->memory, piece);
      if (status != 0) return status;
    }
    if (i < n) {
      const char* code = u == u'"' ? "%22" : (u == u'\r' ? "%0D" : "%0A");
      int32_t status = appendText(context, body, code);
      if (status != 0) return status;
    }
    from = i + 1;
  }
  return 0;
}

// Writes the start of a part up to the closing quote of its name and leaves the line open, so that
// a file part can add its filename to it. Each step runs only if all before it succeeded, so the
// first error is the one returned.
int32_t appendPartHead(DeContext* context, const char* boundary, const char16_t* name, DeFormBody* body) {
  int32_t status = appendText(context, body, "--");
  if (status == 0) status = appendText(context, body, boundary);
  if (status == 0) status = appendText(context, body, kCrLf);
  if (status == 0) status = appendText(context, body, "Content-Disposition: form-data; ");
  if (status == 0) status = appendText(context, body, "name=\"");
  if (status == 0) status = appendParameter(context, name, body);
  if (status == 0) status = appendText(context, body, "\"");
  return status;
}

}  // namespace

// Without a boundary the field becomes an escaped pair, so the fields a=1 and b=2 give "a=1&b=2".
// With one it becomes a part of its own, whose value is plain UTF-8 without escaping.
int32_t deAppendField(DeContext* context, const char* boundary, const char16_t* name,
                      const char16_t* value, DeFormBody* body) {
  int32_t status;
  if (boundary == nullptr) {
    // A body that already holds something needs the separator. The first pair gets none, but its
    // buffer is created here.
    status = body->length > 0 ? appendText(context, body, "&") : deGrowBodyBuffer(context, body, 0);
    if (status == 0) status = appendEscaped(context, name, body);
    if (status == 0) status = appendText(context, body, "=");
    if (status == 0) status = appendEscaped(context, value, body);
    return status;
  }
  status = appendPartHead(context, boundary, name, body);
  if (status == 0) status = appendText(context, body, "\r\n\r\n");
  if (status == 0) status = deAppendUtf8(context, value, body);
  if (status == 0) status = appendText(context, body, kCrLf);
  return status;
}

// The closing line has to start on a new line. Both kinds of part end with a line break, so none
// is added here.
int32_t deAppendClosing(DeContext* context, const char* boundary, DeFormBody* body) {
  int32_t status = appendText(context, body, "--");
  if (status == 0) status = appendText(context, body, boundary);
  if (status == 0) status = appendText(context, body, "--");
  return status;
}

// Turns the postfields directly below the go element into fields of the body. It follows the node
// chain for as long as the nodes lie under go, and skips postfields nested deeper.
int32_t deBuildPostfieldBody(XMLNode* go, const char* boundary, DeContext* context, DeFormBody* body) {
  const bool wml = deIsWmlPage(context) == 1;
  for (XMLNode* n = go->next; n != nullptr && zdi_XMLIsAncestor(n, go); n = n->next) {
    if (n->parent != go || !is(n, "postfield", "wml:postfield")) continue;
    const char16_t* name = deGetAttributeValue(n, "name");
    if (name == nullptr) continue;
    const char16_t* value = deGetAttributeValue(n, "value");
    char16_t* subName = nullptr;
    char16_t* subValue = nullptr;
    int32_t status = 0;
    if (wml) {
      // On a WML page, variables in the name and the value are replaced before encoding. On other
      // pages both substitutes stay null and the attribute texts are used as they are.
      status = zdi_WMLVarSubstitute(context->wmlVars, name, kDeWmlConvNone, &subName);
      if (status == 0 && value != nullptr) {
        status = zdi_WMLVarSubstitute(context->wmlVars, value, kDeWmlConvNone, &subValue);
      }
    }
    if (status == 0) {
      // A postfield without a value is still sent, with an empty one.
      status = deAppendField(context, boundary, subName != nullptr ? subName : name,
                             subValue != nullptr ? subValue : (value != nullptr ? value : u""), body);
    }
    // The substitutes are freed before the status is looked at, so the early return on an error
    // does not leave them behind.
    zdi_CUtilsMemFree(context->memory, subName);
    zdi_CUtilsMemFree(context->memory, subValue);
    if (status != 0) return status;
  }
  // Without any field the body stays empty, and a lone closing line would make no sense.
  if (boundary != nullptr && body->length > 0) return deAppendClosing(context, boundary, body);
  return 0;
}

// ---- Spooling

int32_t deSpoolPath(DeContext* context, DeSpoolRecord* spool) {
  // The path is built once and kept in the record, so repeated calls cost nothing. deFreeSpool
  // releases it.
  if (spool->path != nullptr) return 0;
  if (context->tempFolder == nullptr) return kDeOutOfMemory;
  uint32_t folder = wideLength(context->tempFolder);
  uint32_t name = wideLength(kSpoolName);
  // The two extra units are for the separator and the terminator: a folder of 4 units and the name
  // of 12 need 18. The terminator is not written below and relies on the memory being zeroed.
  auto* path = static_cast<char16_t*>(zdi_CUtilsMemAlloc(context->memory, folder + name + 2, sizeof(char16_t)));
  if (path == nullptr) return kDeOutOfMemory;
  std::memcpy(path, context->tempFolder, folder * sizeof(char16_t));
  path[folder] = static_cast<char16_t>(context->pathSeparator[0] != 0 ? context->pathSeparator[0] : '/');
  std::memcpy(path + folder + 1, kSpoolName, name * sizeof(char16_t));
  spool->path = path;
  return 0;
}

namespace {
// Opens, writes and closes the spool file in a single call, so the file is not held open between
// parts. The total grows only after a complete success and therefore counts the bytes known to be
// in the file.
int32_t writeSpool(DeSpoolRecord* spool, const void* bytes, uint32_t count, bool fresh) {
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != 0) return kDeFileSystemFailed;
  std::FILE* file = zdd_FileOpen(fs, spool->path, fresh ? ZDD_FILE_CREATE : ZDD_FILE_APPEND);
  int32_t status = 0;
  if (file == nullptr) {
    status = kDeFileOpenFailed;
  } else {
    if (count > 0 && zdd_FileWrite(bytes, 1, count, file) != static_cast<int32_t>(count)) status = kDeFileWriteFailed;
    // Buffered data may reach the disk only when the file is closed, so a failed close counts as a
    // failed write. An earlier error is kept.
    if (zdd_FileClose(file) != 0 && status == 0) status = kDeFileWriteFailed;
  }
  zdd_FileSystemRelease(fs);
  if (status == 0) spool->total += count;
  return status;
}
}  // namespace

// Moves the buffered bytes to the end of the spool file and empties the buffer for reuse. Until a
// file part has switched the spool on it does nothing, and the body stays in memory.
int32_t deSpoolBuffer(DeContext* context, DeSpoolRecord* spool, DeFormBody* body) {
  (void)context;
  if (spool->inFile == 0) return 0;
  int32_t status = writeSpool(spool, body->bytes, body->length, false);
  body->length = 0;
  return status;
}

// Appends exactly size bytes from the open file to the spool, which has to exist already. The
// input file stays open and belongs to the caller.
int32_t deCopyFileToSpool(DeContext* context, std::FILE* file, uint32_t size, DeSpoolRecord* spool) {
  // If the configured chunk size is 0, the file is copied in one piece. If the file is empty as
  // well, there is nothing to do.
  uint32_t chunk = static_cast<uint32_t>(zdd_CfgConst2048());
  if (chunk == 0) chunk = size;
  if (chunk == 0) return 0;
  auto* buffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, 1, chunk));
  if (buffer == nullptr) return kDeOutOfMemory;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != 0) {
    zdi_CUtilsMemFree(context->memory, buffer);
    return kDeFileSystemFailed;
  }
  std::FILE* out = zdd_FileOpen(fs, spool->path, ZDD_FILE_APPEND);
  int32_t status = out == nullptr ? kDeFileOpenFailed : 0;
  uint32_t left = size;
  // For 5000 bytes in chunks of 2048 the reads are 2048, 2048 and 904. A shorter read is fine as
  // long as it brings something, because left goes down by what was really read.
  while (status == 0 && left > 0) {
    uint32_t want = left < chunk ? left : chunk;
    int32_t got = zdd_FileRead(buffer, 1, want, file);
    // The file ending before size bytes were read is an error too, since the size was taken
    // beforehand.
    if (got <= 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deCopyFileToSpool: Read Error");
      status = kDeUploadReadFailed;
      break;
    }
    if (zdd_FileWrite(buffer, 1, static_cast<uint32_t>(got), out) != got) {
      status = kDeFileWriteFailed;
      break;
    }
    spool->total += static_cast<uint32_t>(got);
    left -= static_cast<uint32_t>(got);
  }
  if (out != nullptr && zdd_FileClose(out) != 0 && status == 0) status = kDeFileWriteFailed;
  zdd_FileSystemRelease(fs);
  zdi_CUtilsMemFree(context->memory, buffer);
  return status;
}

// Writes one file as a part of a multipart body: what is buffered goes to the spool first, then
// the file's bytes, then the line break that ends the part. From the first call on the body lives
// in the spool file.
int32_t deAppendFilePart(DeContext* context, const char* boundary, const char16_t* name,
                         const char16_t* path, DeSpoolRecord* spool, DeFormBody* body) {
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != 0) return kDeFileSystemFailed;
  std::FILE* file = zdd_FileOpen(fs, path, ZDD_FILE_READ);
  if (file == nullptr) {
    zdd_FileSystemRelease(fs);
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deAppendFilePart: Cannot open - ", path);
    return kDeUploadOpenFailed;
  }
  uint32_t size = 0;
  int32_t status = zdd_FileGetSizeByName(fs, path, &size);
  if (status != 0) status = kDeUploadReadFailed;
  // The request's length is a 32-bit count: a body past the bound is refused.
  if (status == 0 && (size > kDeMaxBodyBytes || spool->total > kDeMaxBodyBytes - size)) status = kDeOutOfMemory;
  bool fresh = false;
  if (status == 0 && spool->inFile == 0) {
    // The first file field switches the spool on. The fresh flag makes the next write create the
    // file, while later ones append to it.
    status = deSpoolPath(context, spool);
    if (status == 0) {
      spool->inFile = 1;
      fresh = true;
    }
  }
  if (status == 0 && boundary != nullptr) {
    const char* type = nullptr;
    zdd_CfgGetMimeTypeForExtension(path, &type);
    // A file whose extension has no known type is sent as plain text.
    if (type == nullptr) type = "text/plain";
    // The server gets the file's own name, never the folders it lies in.
    const char16_t* base = path;
    // Both kinds of slash count as separators, whatever the platform, so "a/b\c.txt" gives
    // "c.txt".
    for (const char16_t* p = path; *p != 0; ++p) {
      if (*p == u'\\' || *p == u'/') base = p + 1;
    }
    status = appendPartHead(context, boundary, name, body);
    if (status == 0) status = appendText(context, body, "; filename=\"");
    if (status == 0) status = appendParameter(context, base, body);
    if (status == 0) status = appendText(context, body, "\"\r\nContent-Type: ");
    if (status == 0) status = appendText(context, body, type);
    if (status == 0) status = appendText(context, body, "\r\n\r\n");
    if (status == 0) {
      // The buffer may hold earlier fields as well as this part's head. Writing all of it before
      // the file's bytes keeps the parts in their order.
      status = writeSpool(spool, body->bytes, body->length, fresh);
      body->length = 0;
    }
    if (status == 0) status = deCopyFileToSpool(context, file, size, spool);
    if (status == 0) status = writeSpool(spool, kCrLf, 2, false);
  } else if (status == 0 && fresh) {
    // Without a boundary neither a part head nor the file's contents are written; the first such
    // call only creates an empty spool file.
    status = writeSpool(spool, nullptr, 0, true);
  }
  // Every path after the file was opened ends here, so the input file and the file system are
  // released on errors too.
  zdd_FileClose(file);
  zdd_FileSystemRelease(fs);
  return status;
}

// Frees the path and resets the record. The spool file itself is not removed.
void deFreeSpool(DeContext* context, DeSpoolRecord* spool) {
  zdi_CUtilsMemFree(context->memory, spool->path);
  *spool = DeSpoolRecord{};
}
