// The markup parser's calling interface and its input stage.
//
// The parser holds the document's pending bytes in one buffer of its own,
// which the tokenizer scans in place: the bytes as received for every
// charset, or UTF-8 for a document that arrived in UTF-16 (converted chunk
// by chunk, a cut code unit or surrogate pair carried to the next chunk).
// Text and attribute values are turned into UTF-16 only when their nodes are
// made, with the charset decoder in force at that moment.
//
// The charset is decided on the first data in a fixed order: the caller's
// charset, a byte-order mark, the default name, then the content type's
// "charset="; later the XML declaration and a "meta" element may replace a
// charset that came from no better source, and a "meta" element has the
// title decoded again. The document kind comes from the content type and may
// be changed by the DOCTYPE and by a "meta" element.
//
// The caller's bytes are always copied: the tokenizer writes into the buffer
// (a tag's ">" becomes 0, white space inside tags becomes blanks), and the
// caller's data need not be terminated or writable. On a later chunk the
// unfinished part of the buffer stays where it is while the buffer has room
// (it is moved to the front only when that halves the buffer), so a long
// construct arriving in small pieces costs time linear in its length.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cutils_str.h"
#include "xml_entity.h"
#include "xml_parser_internal.h"

namespace {

constexpr const char kTextNodeName[] = "t_inline";



bool startsWithNoCase(const char* text, uint32_t length, const char* prefix) {
  uint32_t n = static_cast<uint32_t>(std::strlen(prefix));
  if (length < n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (xmlLower(text[i]) != xmlLower(prefix[i])) return false;
  return true;
}

// Case-blind search in a bounded byte text; index or -1.
int64_t findNoCase(const char* text, uint32_t length, const char* word) {
  uint32_t n = static_cast<uint32_t>(std::strlen(word));
  if (n == 0 || length < n) return -1;
  for (uint32_t i = 0; i + n <= length; ++i)
    if (startsWithNoCase(text + i, length - i, word)) return i;
  return -1;
}

bool wideEqualsNoCase(const char16_t* w, const char* s) {
  if (!w) return false;
  for (; *s; ++w, ++s)
    if (*w > 0x7F || xmlLower(static_cast<char>(*w)) != xmlLower(*s)) return false;
  return *w == 0;
}

// The charset name after "charset=": up to a ";" or the end, without the
// blanks and quotes around it.
void charsetNameSpan(const char* text, uint32_t length, uint32_t* start, uint32_t* end) {
  uint32_t s = 0, e = 0;
  while (e < length && text[e] != ';') ++e;
  while (s < e && (xmlIsWs(static_cast<uint8_t>(text[s])) || text[s] == '"' || text[s] == '\'')) ++s;
  while (e > s && (xmlIsWs(static_cast<uint8_t>(text[e - 1])) || text[e - 1] == '"' || text[e - 1] == '\'')) --e;
  *start = s;
  *end = e;
}

char* dupRange(MemContext* mem, const char* text, uint32_t length) {
  auto* s = static_cast<char*>(zdi_CUtilsMemAlloc(mem, length + 1, 1));
  if (!s) return nullptr;
  std::memcpy(s, text, length);
  s[length] = 0;
  return s;
}

int32_t setCharsetName(XMLParser* p, const char* name, uint32_t length) {
  char* copy = dupRange(p->mem, name, length);
  if (!copy) return kCUtilsOutOfMemory;
  zdi_CUtilsMemFree(p->mem, p->charset);
  p->charset = copy;
  return 0;
}

// Looks the name up; a known name replaces charset name and decoder with the
// given source. An unknown one clears the decoder when `unknownClears` (the
// lookup itself empties the decoder slot) and otherwise changes nothing.
int32_t applyCharset(XMLParser* p, const char* name, uint32_t length, XMLCharsetSource source,
                     bool unknownClears) {
  char* z = dupRange(p->mem, name, length);
  if (!z) return kCUtilsOutOfMemory;
  CUtilsCharsetDecoder dec = nullptr;
  int32_t r = zdi_CUtilsCharsetGetDecoder(z, &dec);
  zdi_CUtilsMemFree(p->mem, z);
  if (r == 0 && dec) {
    int32_t s = setCharsetName(p, name, length);
    if (s != 0) return s;
    p->decoder = dec;
    p->charsetSource = source;
  } else if (unknownClears) {
    p->decoder = nullptr;
  }
  return 0;
}

struct KindPrefix {
  const char* prefix;
  XMLDocKind kind;
};
constexpr KindPrefix kKindByContentType[] = {
    {"application/vnd.wap.xhtml+xml", kXmlKindXhtml},
    {"application/xhtml+xml", kXmlKindXhtml},
    {"application/vnd.wap.wml+xml", kXmlKindWml2},
    {"application/wml+xml", kXmlKindWml2},
    {"application/xml", kXmlKindXhtml},
    {"text/html", kXmlKindHtml},
    {"text/vnd.wap.wml", kXmlKindWml1},
    {"text/xml", kXmlKindXhtml},
};

XMLDocKind kindFromContentType(const char* type) {
  uint32_t n = static_cast<uint32_t>(std::strlen(type));
  for (const KindPrefix& k : kKindByContentType)
    if (startsWithNoCase(type, n, k.prefix)) return k.kind;
  return kXmlKindOtherXml;
}

// Makes room for `extra` more bytes (and the terminator) after the buffer's
// content. The unfinished part is moved to the front first when the bytes
// before it are at least half of the buffer, so each byte moves O(1) times.
int32_t reserveBuffer(XMLParser* p, uint32_t extra) {
  if (p->cursor > 0 && (p->cursor >= p->bufferLength / 2 || p->bufferLength + extra + 1 > p->bufferCapacity)) {
    uint32_t keep = p->bufferLength - p->cursor;
    std::memmove(p->buffer, p->buffer + p->cursor, keep);
    p->documentOffset += p->cursor;
    // Positions kept in the pending scan move with the bytes (a position
    // before the cursor is "not set yet" and stays at the front).
    const uint32_t shift = p->cursor;
    auto moved = [shift](uint32_t& at) { at = at > shift ? at - shift : 0; };
    XMLPendingScan& pend = p->pending;
    if (pend.construct != kXmlScanNone) moved(pend.pos);
    if (pend.construct == kXmlScanCData || (pend.construct == kXmlScanRaw && pend.flag)) moved(pend.aux);
    if (pend.construct == kXmlScanDecl && pend.aux2) moved(pend.aux2);
    p->bufferLength = keep;
    p->cursor = 0;
    p->buffer[keep] = 0;
  }
  if (extra > kXmlMaxBuffer || p->bufferLength + extra + 1 > kXmlMaxBuffer) return kCUtilsOutOfMemory;
  uint32_t need = p->bufferLength + extra + 1;
  if (need <= p->bufferCapacity) return 0;
  uint32_t cap = std::max<uint32_t>(need, std::min<uint32_t>(kXmlMaxBuffer, std::max<uint32_t>(p->bufferCapacity * 2, 256)));
  auto* b = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(p->mem, cap, 1));
  if (!b) return kCUtilsOutOfMemory;
  if (p->buffer) std::memcpy(b, p->buffer, p->bufferLength);
  b[p->bufferLength] = 0;
  zdi_CUtilsMemFree(p->mem, p->buffer);
  p->buffer = b;
  p->bufferCapacity = cap;
  return 0;
}

// After bytes were placed at the end of the buffer: a 0 byte ends the
// document there (the tokenizer stops at it), so the buffer is cut at the
// first one and everything after it is ignored.
void commitAppended(XMLParser* p, uint32_t added) {
  uint8_t* start = p->buffer + p->bufferLength;
  if (const void* z = std::memchr(start, 0, added)) {
    added = static_cast<uint32_t>(static_cast<const uint8_t*>(z) - start);
    p->ended = 1;
  }
  p->bufferLength += added;
  p->buffer[p->bufferLength] = 0;
}

int32_t appendRaw(XMLParser* p, const uint8_t* data, uint32_t n) {
  if (p->ended || n == 0) return 0;
  int32_t r = reserveBuffer(p, n);
  if (r != 0) return r;
  std::memcpy(p->buffer + p->bufferLength, data, n);
  commitAppended(p, n);
  return 0;
}

// Converts UTF-16 bytes (after any carried ones) to UTF-8 at the buffer's
// end. While more may follow, an odd last byte and a trailing high surrogate
// are carried, so that a unit or pair cut by the chunk boundary converts as
// if whole.
int32_t appendUtf16(XMLParser* p, const uint8_t* data, uint32_t n) {
  if (p->ended) return 0;
  uint8_t head[3];
  uint32_t headCount = p->carriedCount;
  std::memcpy(head, p->carried, headCount);
  p->carriedCount = 0;
  uint64_t total = uint64_t{headCount} + n;
  if (total > kXmlMaxBuffer) return kCUtilsOutOfMemory;
  auto byteAt = [&](uint64_t i) -> uint8_t { return i < headCount ? head[i] : data[i - headCount]; };
  uint64_t use = total;
  if (p->more) {
    if (use % 2) --use;
    if (use >= 2) {
      uint16_t last = p->utf16Order == 1 ? static_cast<uint16_t>(byteAt(use - 2) | (byteAt(use - 1) << 8))
                                         : static_cast<uint16_t>((byteAt(use - 2) << 8) | byteAt(use - 1));
      if (last >= 0xD800 && last <= 0xDBFF) use -= 2;
    }
    for (uint64_t i = use; i < total; ++i) p->carried[p->carriedCount++] = byteAt(i);
  }
  if (use == 0) return 0;
  const uint8_t* src = data;
  uint8_t* joined = nullptr;
  if (headCount) {
    joined = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(p->mem, static_cast<uint32_t>(use), 1));
    if (!joined) return kCUtilsOutOfMemory;
    for (uint64_t i = 0; i < use; ++i) joined[i] = byteAt(i);
    src = joined;
  }
  uint32_t room = static_cast<uint32_t>(use) + static_cast<uint32_t>(use) / 2 + 4;
  int32_t r = reserveBuffer(p, room);
  if (r == 0) {
    int32_t count = static_cast<int32_t>(room);
    r = zdi_CUtilsCharsetUtf16ToUtf8(src, static_cast<uint32_t>(use), p->utf16Order, &count,
                                     reinterpret_cast<char*>(p->buffer + p->bufferLength));
    if (r == 0) commitAppended(p, static_cast<uint32_t>(count));
  }
  zdi_CUtilsMemFree(p->mem, joined);
  return r;
}

bool isBomPrefix(const uint8_t* d, uint32_t n) {
  if (n == 1) return d[0] == 0xFF || d[0] == 0xFE || d[0] == 0xEF;
  if (n == 2) return d[0] == 0xEF && d[1] == 0xBB;
  return false;
}

// The charset decision on the first data, then the bytes into the buffer.
int32_t takeFirstData(XMLParser* p, const XMLParseInput* in, const uint8_t* data, uint32_t n) {
  p->decided = 1;
  int32_t r = 0;
  CUtilsCharsetDecoder dec = nullptr;
  if (in->callerCharset && zdi_CUtilsCharsetGetDecoder(in->callerCharset, &dec) == 0 && dec) {
    r = setCharsetName(p, in->callerCharset, static_cast<uint32_t>(std::strlen(in->callerCharset)));
    if (r != 0) return r;
    p->decoder = dec;
    p->charsetSource = kXmlCharsetCaller;
    return appendRaw(p, data, n);
  }
  if (n >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
    p->utf16Order = data[0] == 0xFF ? 1 : 0;
    if ((r = setCharsetName(p, "utf-8", 5)) != 0) return r;
    zdi_CUtilsCharsetGetDecoder("utf-8", &p->decoder);
    p->charsetSource = kXmlCharsetUtf16Bom;
    p->documentOffset = 2;
    return appendUtf16(p, data + 2, n - 2);
  }
  if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    if ((r = setCharsetName(p, "utf-8", 5)) != 0) return r;
    zdi_CUtilsCharsetGetDecoder("utf-8", &p->decoder);
    p->charsetSource = kXmlCharsetUtf8Bom;
    p->documentOffset = 3;
    return appendRaw(p, data + 3, n - 3);
  }
  if (in->defaultCharset) {
    if (zdi_CUtilsCharsetGetDecoder(in->defaultCharset, &dec) == 0 && dec) {
      if ((r = setCharsetName(p, in->defaultCharset, static_cast<uint32_t>(std::strlen(in->defaultCharset)))) != 0)
        return r;
      p->decoder = dec;
    }
  } else {
    if ((r = setCharsetName(p, "utf-8", 5)) != 0) return r;
    zdi_CUtilsCharsetGetDecoder("utf-8", &p->decoder);
  }
  if (in->contentType) {
    uint32_t len = static_cast<uint32_t>(std::strlen(in->contentType));
    int64_t at = findNoCase(in->contentType, len, "charset=");
    if (at >= 0) {
      const char* v = in->contentType + at + 8;
      uint32_t s = 0, e = 0;
      charsetNameSpan(v, len - static_cast<uint32_t>(at) - 8, &s, &e);
      if ((r = applyCharset(p, v + s, e - s, kXmlCharsetDocument, true)) != 0) return r;
    }
  }
  return appendRaw(p, data, n);
}

// Brings the call's bytes into the buffer. Sets *deferred when the first
// bytes may be the start of a byte-order mark and are held back until more
// arrive.
int32_t takeInput(XMLParser* p, const XMLParseInput* in, bool* deferred) {
  *deferred = false;
  const uint8_t* data = in->data;
  uint32_t n = in->data ? in->length : 0;
  if (p->decided) {
    if (p->charsetSource == kXmlCharsetUtf16Bom) return appendUtf16(p, data, n);
    return appendRaw(p, data, n);
  }
  // Not decided: the caller's charset settles it at once; otherwise bytes
  // that may be the beginning of a mark wait for the rest of it.
  CUtilsCharsetDecoder dec = nullptr;
  bool callerKnown = in->callerCharset && zdi_CUtilsCharsetGetDecoder(in->callerCharset, &dec) == 0 && dec;
  uint8_t joined[3];
  uint32_t total = p->stashCount + n;
  if (!callerKnown && p->more && total < 3) {
    std::memcpy(joined, p->stash, p->stashCount);
    if (n) std::memcpy(joined + p->stashCount, data, n);
    if (total == 0 || isBomPrefix(joined, total)) {
      if (!p->firstContentType && in->contentType &&
          !(p->firstContentType = dupRange(p->mem, in->contentType, static_cast<uint32_t>(std::strlen(in->contentType)))))
        return kCUtilsOutOfMemory;
      if (!p->firstDefaultCharset && in->defaultCharset &&
          !(p->firstDefaultCharset = dupRange(p->mem, in->defaultCharset, static_cast<uint32_t>(std::strlen(in->defaultCharset)))))
        return kCUtilsOutOfMemory;
      std::memcpy(p->stash, joined, total);
      p->stashCount = static_cast<uint8_t>(total);
      *deferred = true;
      return 0;
    }
  }
  XMLParseInput first = *in;
  if (p->firstContentType) first.contentType = p->firstContentType;
  if (p->firstDefaultCharset) first.defaultCharset = p->firstDefaultCharset;
  if (p->stashCount == 0) return takeFirstData(p, &first, data, n);
  auto* all = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(p->mem, total, 1));
  if (!all) return kCUtilsOutOfMemory;
  std::memcpy(all, p->stash, p->stashCount);
  if (n) std::memcpy(all + p->stashCount, data, n);
  p->stashCount = 0;
  int32_t r = takeFirstData(p, &first, all, total);
  zdi_CUtilsMemFree(p->mem, all);
  return r;
}

int32_t syncString(MemContext* mem, char** dst, const char* src) {
  if (*dst && src && std::strcmp(*dst, src) == 0) return 0;
  zdi_CUtilsMemFree(mem, *dst);
  *dst = nullptr;
  if (!src) return 0;
  *dst = dupRange(mem, src, static_cast<uint32_t>(std::strlen(src)));
  return *dst ? 0 : kCUtilsOutOfMemory;
}

// The result keeps copies of the parser's strings, so that a name the
// parser later replaces never leaves the result pointing at freed memory.
int32_t fillResult(XMLParser* p, XMLParseResult* res) {
  if (!res->detail) {
    res->detail = static_cast<XMLParseDetail*>(zdi_CUtilsMemAlloc(p->mem, 1, sizeof(XMLParseDetail)));
    if (!res->detail) return kCUtilsOutOfMemory;
  }
  XMLParseDetail* d = res->detail;
  d->charsetSource = p->charsetSource;
  d->utf16Order = p->utf16Order;
  d->collapse = p->collapse;
  d->strictXhtml = p->strict;
  d->htmlMode = p->htmlMode;
  d->decoder = p->decoder;
  d->textNodeName = p->textNodeName;
  int32_t r = syncString(p->mem, &res->charset, p->charset);
  if (r == 0) r = syncString(p->mem, &res->dtdWord, p->dtdWord);
  if (r == 0) r = syncString(p->mem, &res->dtdSystemId, p->dtdSystemId);
  if (r != 0) return r;
  res->root = p->first;
  res->wellFormed = p->wellFormed;
  res->nestedTable = p->nestedTable;
  res->kind = p->kind;
  res->dtdVersion = p->dtdVersion;
  res->errorOffset = p->errorOffset;
  res->tree = p->tree;
  if (!res->rightToLeft) res->rightToLeft = p->rightToLeft;
  return 0;
}

// Frees the parser; the tree too unless `keepTree` (it belongs to a result).
void freeParser(XMLParser* p, bool keepTree) {
  MemContext* mem = p->mem;
  if (!keepTree) zdi_XMLFreeTreePools(mem, p->tree);
  zdi_CUtilsMemFree(mem, p->buffer);
  zdi_CUtilsMemFree(mem, p->scratch);
  zdi_CUtilsMemFree(mem, p->padded);
  zdi_CUtilsMemFree(mem, p->openNames);
  zdi_CUtilsMemFree(mem, p->declEnds);
  zdi_CUtilsMemFree(mem, p->charset);
  zdi_CUtilsMemFree(mem, p->dtdWord);
  zdi_CUtilsMemFree(mem, p->dtdSystemId);
  zdi_CUtilsMemFree(mem, p->firstContentType);
  zdi_CUtilsMemFree(mem, p->firstDefaultCharset);
  zdi_CUtilsMemFree(mem, p);
}

int32_t makeParser(const XMLParseInput* in, XMLParser** out) {
  auto* p = static_cast<XMLParser*>(zdi_CUtilsMemAlloc(in->mem, 1, sizeof(XMLParser)));
  if (!p) return kCUtilsOutOfMemory;
  p->kind = kXmlKindOtherXml;
  p->errorOffset = -1;
  p->wellFormed = 1;
  p->charsetSource = kXmlCharsetDefault;
  p->phase = kXmlPhaseFresh;
  p->resumeState = kXmlResumeStart;
  p->collapse = in->collapse;
  p->strict = in->strict;
  p->mem = in->mem;
  if (in->contentType) p->kind = kindFromContentType(in->contentType);
  xmlRecomputeHtmlMode(p);
  *out = p;
  return 0;
}

int32_t makeTree(XMLParser* p) {
  uint32_t size = std::max<uint32_t>(p->bufferLength, 9);
  size = size > kCUtilsArenaMaxChunk / 3 ? kCUtilsArenaMaxChunk : size * 3;
  int32_t r = zdi_XMLNewTreePools(p->mem, size, &p->tree);
  if (r != 0) return r;
  p->textNodeName = xmlArenaString(p, kTextNodeName, sizeof kTextNodeName - 1, false);
  return p->textNodeName ? 0 : kCUtilsOutOfMemory;
}

// The end of a parse that produced status 0.
int32_t finish(XMLParser* p, XMLParseResult* res, bool handedOut) {
  int32_t r = fillResult(p, res);
  if (r != 0) {
    freeParser(p, handedOut);
    return r;
  }
  if (!p->first) {
    // Nothing to hand out but the detail record (whose text-node name went
    // with the tree).
    res->root = nullptr;
    res->tree = nullptr;
    res->detail->textNodeName = nullptr;
    zdi_CUtilsMemFree(p->mem, res->charset);
    zdi_CUtilsMemFree(p->mem, res->dtdWord);
    zdi_CUtilsMemFree(p->mem, res->dtdSystemId);
    res->charset = res->dtdWord = res->dtdSystemId = nullptr;
    freeParser(p, false);
    return kXmlNoDocument;
  }
  freeParser(p, true);
  return 0;
}

}  // namespace

void xmlRecomputeHtmlMode(XMLParser* p) {
  p->htmlMode = (p->kind == kXmlKindCompactHtml || p->kind == kXmlKindHtml ||
                 (p->kind == kXmlKindXhtml && !p->strict)) ? 1 : 0;
}

void xmlNoteError(XMLParser* p) {
  p->wellFormed = 0;
  if (p->errorOffset == -1 && p->charsetSource != kXmlCharsetUtf16Bom)
    p->errorOffset = static_cast<int32_t>(p->documentOffset + p->cursor);
}

void* xmlArenaAlloc(XMLParser* p, uint32_t count, uint32_t size, uint32_t align) {
  if (size == 0 || count > kXmlMaxBuffer / size) return nullptr;
  if (align == 0) align = size % 2 == 0 ? 4 : 1;
  const uint32_t need = count * size;
  auto padFor = [align](const uint8_t* at) {
    return static_cast<uint32_t>((align - reinterpret_cast<uintptr_t>(at) % align) % align);
  };
  if (!p->slab || need + padFor(p->slab) > p->slabLeft) {
    // The first block is the arena's head chunk, the later ones grow with the
    // tree, each at least a chunk of the arena (which a smaller one would
    // leave partly unused).
    const uint32_t chunk = p->tree->strings->capacity;
    const uint32_t block = p->slab ? std::clamp(p->slabTotal / 4, std::max(kXmlArenaFirstSlab, chunk), kXmlArenaSlab)
                                   : std::max<uint32_t>(chunk, need + align);
    if (need > block / 2) return zdi_CUtilsArenaAlloc(p->tree->strings, count, size);
    auto* b = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(p->tree->strings, block, 1));
    if (!b) return nullptr;
    p->slab = b;
    p->slabLeft = block;
    p->slabTotal = p->slabTotal > UINT32_MAX - block ? UINT32_MAX : p->slabTotal + block;
    if (need + padFor(b) > block) return zdi_CUtilsArenaAlloc(p->tree->strings, count, size);
  }
  const uint32_t pad = padFor(p->slab);
  uint8_t* at = p->slab + pad;
  p->slab = at + need;
  p->slabLeft -= need + pad;
  return at;
}

char* xmlArenaString(XMLParser* p, const char* text, uint32_t length, bool lower) {
  auto* s = static_cast<char*>(xmlArenaAlloc(p, length + 1, 1));
  if (!s) return nullptr;
  for (uint32_t i = 0; i < length; ++i) s[i] = lower ? xmlLower(text[i]) : text[i];
  s[length] = 0;
  return s;
}

int32_t xmlDecodeText(XMLParser* p, int32_t mode, const char* text, uint32_t count, char16_t** out,
                      bool padded) {
  if (!*out) {
    *out = static_cast<char16_t*>(xmlArenaAlloc(p, count, 2));
    if (!*out) return kCUtilsOutOfMemory;
  }
  if (!p->decoder) {
    char16_t* o = *out;
    uint32_t i = 0, k = 0;
    while (i + 1 < count) {
      if (mode == kXmlModeText && text[i] == '&') {
        char16_t u = 0;
        int32_t used = 0;
        int32_t r = zdi_XMLDecodeCharRef(text + i, &u, &used);
        if (r != 0) {
          o[k] = 0;
          return r;
        }
        o[k++] = u;
        i += static_cast<uint32_t>(used);
      } else {
        o[k++] = static_cast<uint8_t>(text[i++]);
      }
    }
    o[k] = 0;
    return 0;
  }
  if (!padded) {
    if (count + kXmlDecodePadding > p->paddedCapacity) {
      uint32_t cap = std::max(count + kXmlDecodePadding, p->paddedCapacity * 2);
      auto* b = static_cast<char*>(zdi_CUtilsMemAlloc(p->mem, cap, 1));
      if (!b) return kCUtilsOutOfMemory;
      zdi_CUtilsMemFree(p->mem, p->padded);
      p->padded = b;
      p->paddedCapacity = cap;
    }
    std::memcpy(p->padded, text, count);
    std::memset(p->padded + count, 0, kXmlDecodePadding);
    text = p->padded;
  }
  CUtilsEntityCallback cb = mode == kXmlModeText ? zdi_XMLDecodeCharRef : nullptr;
  int32_t n = static_cast<int32_t>(count);
  int32_t r = p->decoder(text, cb, &n, *out);
  if (r == kCUtilsCharsetOutputTooSmall) {
    auto* bigger = static_cast<char16_t*>(xmlArenaAlloc(p, static_cast<uint32_t>(n), 2));
    if (!bigger) return kCUtilsOutOfMemory;
    *out = bigger;
    r = p->decoder(text, cb, &n, bigger);
  }
  if (r == kCUtilsCharsetRightToLeft) {
    p->rightToLeft = 1;
    r = 0;
  }
  return r;
}

int32_t xmlHandleXmlDeclEncoding(XMLParser* p, uint32_t v, uint32_t gt) {
  const char* b = reinterpret_cast<const char*>(p->buffer);
  uint32_t s = v, e = gt;
  if (s < gt && (b[s] == '"' || b[s] == '\'')) {
    char q = b[s++];
    e = s;
    while (e < gt && b[e] != q) ++e;
    if (e == gt) xmlNoteError(p);
  } else {
    xmlNoteError(p);
  }
  return applyCharset(p, b + s, e - s, kXmlCharsetDocument, true);
}

int32_t xmlHandleMeta(XMLParser* p, XMLNode* meta) {
  for (XMLAttr* a = meta->attributes; a; a = a->next) {
    if (p->charsetSource == kXmlCharsetDefault && std::strcmp(a->name, "http-equiv") == 0 &&
        wideEqualsNoCase(a->value, "Content-Type")) {
      XMLAttr* c = nullptr;
      for (XMLAttr* q = a->next; q && !c; q = q->next)
        if (std::strcmp(q->name, "content") == 0) c = q;
      for (XMLAttr* q = meta->attributes; q != a && !c; q = q->next)
        if (std::strcmp(q->name, "content") == 0) c = q;
      if (!c) continue;
      // The first "content" ends the walk, whether or not it names a charset.
      const char16_t* w = c->value;
      uint32_t n = 0;
      while (w[n]) ++n;
      char* narrow = static_cast<char*>(zdi_CUtilsMemAlloc(p->mem, n + 1, 1));
      if (!narrow) return kCUtilsOutOfMemory;
      for (uint32_t i = 0; i < n; ++i) narrow[i] = static_cast<char>(w[i] & 0xFF);
      int64_t at = findNoCase(narrow, n, "charset=");
      int32_t r = 0;
      if (at >= 0) {
        uint32_t s = 0, e = 0;
        const char* v = narrow + at + 8;
        charsetNameSpan(v, n - static_cast<uint32_t>(at) - 8, &s, &e);
        if (e > s) r = applyCharset(p, v + s, e - s, kXmlCharsetDocument, false);
      }
      zdi_CUtilsMemFree(p->mem, narrow);
      if (r != 0) return r;
      break;
    }
    if (p->kind != kXmlKindCompactHtml && std::strcmp(a->name, "name") == 0 && wideEqualsNoCase(a->value, "chtml"))
      p->kind = kXmlKindCompactHtml;
  }
  if (p->titleNode && p->titleBytes && !(p->titleCurrent && p->titleDecoder == p->decoder)) {
    int32_t r = xmlDecodeText(p, kXmlModeText, p->titleBytes, p->titleLength, &p->titleNode->text, true);
    p->titleDecoder = p->decoder;
    p->titleCurrent = r == 0;
    return r;
  }
  return 0;
}

int32_t xmlReadDoctype(XMLParser* p, const char* t, uint32_t n) {
  // The version text is read into this many bytes; longer words are cut.
  constexpr uint32_t kVersionBuffer = 32;
  uint32_t i = 0;
  auto skipWs = [&] { while (i < n && xmlIsWs(static_cast<uint8_t>(t[i]))) ++i; };
  auto wordEnd = [&](uint32_t from) {
    uint32_t e = from;
    while (e < n && !xmlIsWs(static_cast<uint8_t>(t[e])) && t[e] != '/' && t[e] != '>') ++e;
    return e;
  };
  skipWs();
  bool matched = true;
  if (startsWithNoCase(t + i, n - i, "wml")) {
    i += 3;
    skipWs();
    p->kind = (i < n && t[i] == '2') ? kXmlKindWml2 : kXmlKindWml1;
  } else if (startsWithNoCase(t + i, n - i, "xhtml")) {
    i += 5;
    p->kind = kXmlKindXhtml;
  } else if (startsWithNoCase(t + i, n - i, "Compact HTML")) {
    i += 12;
    p->kind = kXmlKindCompactHtml;
  } else if (startsWithNoCase(t + i, n - i, "html")) {
    i += 4;
    p->kind = kXmlKindHtml;
  } else {
    matched = false;
  }
  if (matched) {
    skipWs();
    uint32_t e = wordEnd(i);
    char version[kVersionBuffer] = {};
    std::memcpy(version, t + i, std::min(e - i, kVersionBuffer - 1));
    p->dtdVersion = static_cast<float>(std::strtod(version, nullptr));
    i = e;
    if (i < n && xmlIsWs(static_cast<uint8_t>(t[i]))) {
      skipWs();
      uint32_t we = wordEnd(i);
      char* word = dupRange(p->mem, t + i, we - i);
      if (!word) return kCUtilsOutOfMemory;
      zdi_CUtilsMemFree(p->mem, p->dtdWord);
      p->dtdWord = word;
      i = we;
    }
    if (i < n && t[i] == '/') {
      while (i < n && !xmlIsWs(static_cast<uint8_t>(t[i])) && t[i] != '>') ++i;
      if (i < n && xmlIsWs(static_cast<uint8_t>(t[i]))) {
        while (i < n && t[i] != '"' && t[i] != '>') ++i;
        if (i < n && t[i] == '"') {
          uint32_t s = ++i;
          while (i < n && t[i] != '"' && t[i] != '>') ++i;
          if (i < n && t[i] == '"') {
            char* sys = dupRange(p->mem, t + s, i - s);
            if (!sys) return kCUtilsOutOfMemory;
            zdi_CUtilsMemFree(p->mem, p->dtdSystemId);
            p->dtdSystemId = sys;
          }
        }
      }
    }
  }
  xmlRecomputeHtmlMode(p);
  return 0;
}

int32_t zdi_XMLParse(const XMLParseInput* in, XMLParser** slot, XMLParseResult* res) {
  if (!in || !res) return kCUtilsBadArgument;
  XMLParser* p = slot ? *slot : nullptr;
  bool handedOut = p && res->tree == p->tree && p->tree;
  int32_t r = 0;
  if (!p && (r = makeParser(in, &p)) != 0) return r;
  bool broughtData = p->phase != kXmlPhaseBudget;
  bool deferred = false;
  if (broughtData) {
    // Without a slot no later call can bring more: this call's data is all.
    p->more = slot ? in->more : 0;
    r = takeInput(p, in, &deferred);
    if (r == 0 && !p->tree) r = makeTree(p);
  }
  if (r == 0 && deferred) {
    // Only the start of a byte-order mark so far: nothing to tokenize yet.
    r = fillResult(p, res);
    if (r == 0) {
      p->phase = kXmlPhasePartial;
      if (slot) *slot = p;
      return kXmlNeedMoreData;
    }
  }
  // A budget is only honoured where the caller can come back (it has a slot).
  uint32_t budget = slot ? in->budget : 0;
  if (r == 0 && budget && broughtData) {
    p->phase = kXmlPhaseBudget;
    *slot = p;
    return kXmlBudgetUsed;
  }
  if (r == 0) r = zdi_XMLTokenize(p, budget, p->more);
  if (r == kXmlBudgetUsed) {
    p->phase = kXmlPhaseBudget;
    *slot = p;
    return r;
  }
  if (r == kXmlNeedMoreData) {
    r = fillResult(p, res);
    if (r == 0) {
      p->phase = kXmlPhasePartial;
      *slot = p;
      return kXmlNeedMoreData;
    }
  }
  if (slot) *slot = nullptr;
  if (r == 0) return finish(p, res, handedOut);
  if (handedOut) {
    // The result keeps the tree it was given; the parser goes.
    freeParser(p, true);
  } else {
    freeParser(p, false);
  }
  return r;
}

int32_t zdi_XMLParseEnd(XMLParser* p, XMLParseResult* res) {
  if (!p || !res) return kCUtilsBadArgument;
  bool handedOut = p->tree && res->tree == p->tree;
  p->more = 0;
  int32_t r = 0;
  if (!p->decided) {
    // The document ended while its first bytes were held back.
    XMLParseInput in{};
    in.mem = p->mem;
    bool deferred = false;
    r = takeInput(p, &in, &deferred);
  }
  // A high surrogate kept for its partner has none coming: it converts alone
  // (an odd byte is dropped), as it would have in a parse in one call.
  if (r == 0 && p->charsetSource == kXmlCharsetUtf16Bom && p->carriedCount) r = appendUtf16(p, nullptr, 0);
  if (r == 0 && !p->tree) r = makeTree(p);
  if (r == 0) r = zdi_XMLTokenize(p, 0, 0);
  if (r == 0) return finish(p, res, handedOut);
  freeParser(p, handedOut);
  return r;
}
