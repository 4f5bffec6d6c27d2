// WBXML decoding into the document tree.
//
// How it works: the header (version, public identifier, charset, string
// table) is read first; then the body is one loop over tokens, each read
// through the bounds-checked reader. Text-building tokens (inline and
// string-table strings, entities, WML variable references) add to one
// pending UTF-16 text held in a scratch buffer; OPAQUE makes pending opaque
// data. A tag or END first turns what is pending into a node of the open
// element (content outside any element is a fault), then makes the element
// (with its attributes) or closes the open one. Nodes are appended to one
// list in document order with parent links, exactly as the markup parser
// builds them, so a consumer walks both alike.
//
// Code pages: as the WBXML format has it, tags and attributes switch pages
// separately. Encoders rely on it: after an attribute on page 1 they write
// the next tag without switching back.
//
// Attribute starts come from the tables as "name" or `name="prefix`: the
// prefix begins the value, which the value tokens that follow continue until
// a token that is no value token (the next start, LITERAL or END).
//
// Resumability: the decoder does not resume. When the data ends inside a
// token while more may follow (or a budget stops it) the tree so far is
// handed out; the caller's second call only ends the decode. The display
// engine decodes a body once, after its last piece.
//
// Every offset, length and index comes from the document and is checked
// before use; nothing is read outside the input or the string table.
#include "wbxml_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bidi_class.h"
#include "cutils_stack.h"
#include "wbxml_reader.h"

namespace {

// Global tokens of every code page.
constexpr uint8_t kSwitchPage = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kEntity = 0x02;
constexpr uint8_t kStrI = 0x03;
constexpr uint8_t kLiteral = 0x04;
constexpr uint8_t kExtI0 = 0x40;
constexpr uint8_t kExtI2 = 0x42;
constexpr uint8_t kPi = 0x43;
constexpr uint8_t kExtT0 = 0x80;
constexpr uint8_t kExtT2 = 0x82;
constexpr uint8_t kStrT = 0x83;
constexpr uint8_t kOpaque = 0xC3;
// Tag token bits.
constexpr uint8_t kTagHasAttributes = 0x80;
constexpr uint8_t kTagHasContent = 0x40;
constexpr uint8_t kTagIdMask = 0x3F;

constexpr uint32_t kMibUtf8 = 106;
constexpr uint32_t kOpenElementLinks = 50;

// String-table references let a few bytes name the same long string again
// and again, so the text a document decodes to is not bounded by its size.
// Beyond this many UTF-16 units (32 MB) in one document the decode is
// refused as out of memory.
constexpr uint64_t kWbxmlMaxTextUnits = uint64_t{1} << 24;

// Small strings, nodes' texts and attribute values are cut from blocks of
// this size taken from the tree's arena: one arena call per block instead of
// one per string.
constexpr uint32_t kWbxmlArenaSlab = 32768;

// Names of tags and attribute starts on the first two code pages are copied
// into the arena once per decode and shared by every node that uses them.
constexpr uint32_t kCachedPages = 2;

constexpr char kTextNodeName[] = "t_inline";

// String tables up to this size are scanned per reference.
constexpr uint32_t kScanTableBytes = 256;

}  // namespace

struct WBXMLDecoder {
  char* textNodeName;       // "t_inline" in the tree's arena
  WBXMLReader reader;       // the document bytes of this call and the position
  WBXMLStringTable strings; // inside the document bytes, valid during the call
  uint32_t charset;         // MIBenum
  WBXMLPublicId publicId;
  uint32_t sequence;
  uint8_t tagPage;
  uint8_t attrPage;
  uint8_t version;          // read, not used further
  uint8_t more;
  uint32_t budgetEnd;       // position at which a budget stops the decode, 0 for none
  uint8_t budgetStop;       // the budget, not the data, stopped the decode
  XMLOpaque* opaque;        // pending opaque data (in the arena), or null
  char16_t* text;           // pending text or the value being read (scratch)
  uint32_t textLength;
  uint32_t textCapacity;
  uint64_t producedUnits;   // UTF-16 units decoded so far, against kWbxmlMaxTextUnits
  MemContext* mem;
  uint8_t rightToLeft;
  XMLTreePools* tree;
  XMLParseResult* result;   // during a call
  XMLNode* last;
  XMLNode* first;
  CUtilsStack open;         // open elements, innermost on top
  uint8_t* slab;
  uint32_t slabLeft;
  char* tagNames[kCachedPages][64];
  char* attrNames[kCachedPages][128];
  // A string-table reference names a string by its offset, which may point
  // into the middle of a long one: finding its end by a scan per reference,
  // or copying it for every LITERAL name, would cost a document of many
  // references to a long string their number times its length. Made on
  // first need for a table past kScanTableBytes: the positions of its 0
  // bytes in order, and one copy of the whole table (0-terminated) in the
  // arena that LITERAL names point into.
  uint32_t* tableZeros;
  uint32_t tableZeroCount;
  uint8_t tableIndexed;
  char* tableCopy;
};

namespace {

// ---- Tree memory

// A block of its own in the arena, aligned by hand (the arena aligns by
// element size only).
void* ownArenaBlock(WBXMLDecoder* d, uint32_t bytes, uint32_t align) {
  if (bytes > UINT32_MAX - align) return nullptr;
  auto* p = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(d->tree->strings, bytes + align - 1, 1));
  if (!p) return nullptr;
  return p + (align - reinterpret_cast<uintptr_t>(p) % align) % align;
}

void* arenaAlloc(WBXMLDecoder* d, uint32_t bytes, uint32_t align) {
  auto padFor = [align](const uint8_t* at) {
    return static_cast<uint32_t>((align - reinterpret_cast<uintptr_t>(at) % align) % align);
  };
  if (bytes > kWbxmlArenaSlab / 2) return ownArenaBlock(d, bytes, align);
  if (!d->slab || bytes + padFor(d->slab) > d->slabLeft) {
    // The first block is the arena's head chunk, sized for the document;
    // later ones are chunks of their own.
    uint32_t size = d->slab ? kWbxmlArenaSlab : std::max(d->tree->strings->capacity, bytes + align);
    auto* block = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(d->tree->strings, size, 1));
    if (!block) return nullptr;
    d->slab = block;
    d->slabLeft = size;
    if (bytes + padFor(block) > size) return ownArenaBlock(d, bytes, align);
  }
  uint32_t pad = padFor(d->slab);
  uint8_t* at = d->slab + pad;
  d->slab = at + bytes;
  d->slabLeft -= bytes + pad;
  return at;
}

char* arenaString(WBXMLDecoder* d, const uint8_t* bytes, uint32_t length) {
  auto* s = static_cast<char*>(arenaAlloc(d, length + 1, 1));
  if (!s) return nullptr;
  if (length) std::memcpy(s, bytes, length);
  s[length] = 0;
  return s;
}

char* arenaString(WBXMLDecoder* d, const char* text, uint32_t length) {
  return arenaString(d, reinterpret_cast<const uint8_t*>(text), length);
}

// The pending text (or value) as a 0-terminated string in the arena.
char16_t* takeText(WBXMLDecoder* d) {
  auto* s = static_cast<char16_t*>(arenaAlloc(d, (d->textLength + 1) * 2, alignof(char16_t)));
  if (!s) return nullptr;
  if (d->textLength) std::memcpy(s, d->text, d->textLength * 2);
  s[d->textLength] = 0;
  d->textLength = 0;
  return s;
}

int32_t newNode(WBXMLDecoder* d, int32_t kind, char* name, XMLNode** out) {
  auto* n = static_cast<XMLNode*>(zdi_CMemAlloc(d->tree->nodes));
  if (!n) return kCUtilsOutOfMemory;
  n->sequence = d->sequence++;
  n->name = name;
  n->kind = kind;
  n->parent = static_cast<XMLNode*>(zdi_CUtilsStackTop(&d->open));
  n->previous = d->last;
  if (d->last) d->last->next = n;
  else d->first = d->result->root = n;
  d->last = n;
  *out = n;
  return 0;
}

// ---- Text

int32_t reserveUnits(WBXMLDecoder* d, uint64_t added) {
  if (added > kWbxmlMaxTextUnits) return kCUtilsOutOfMemory;
  d->producedUnits += added;
  if (d->producedUnits > kWbxmlMaxTextUnits) return kCUtilsOutOfMemory;
  uint64_t need = uint64_t{d->textLength} + added;
  if (need <= d->textCapacity) return 0;
  uint64_t capacity = std::max<uint64_t>({need, uint64_t{d->textCapacity} * 2, 64});
  auto* grown = static_cast<char16_t*>(zdi_CUtilsMemAlloc(d->mem, static_cast<uint32_t>(capacity), 2));
  if (!grown) return kCUtilsOutOfMemory;
  if (d->textLength) std::memcpy(grown, d->text, d->textLength * 2);
  zdi_CUtilsMemFree(d->mem, d->text);
  d->text = grown;
  d->textCapacity = static_cast<uint32_t>(capacity);
  return 0;
}

void noteDirection(WBXMLDecoder* d, char16_t unit) {
  if (!d->rightToLeft && bidiMayBeRtl(unit) && bidiIsRtlChar(unit)) d->rightToLeft = 1;
}

void putCodePoint(WBXMLDecoder* d, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    d->text[d->textLength++] = static_cast<char16_t>(0xD800 | (cp >> 10));
    d->text[d->textLength++] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  } else {
    d->text[d->textLength++] = static_cast<char16_t>(cp);
  }
}

// Table text (ASCII) widened into the pending text.
int32_t appendAscii(WBXMLDecoder* d, const char* text, uint32_t length) {
  if (int32_t st = reserveUnits(d, length); st != 0) return st;
  for (uint32_t i = 0; i < length; ++i) d->text[d->textLength++] = static_cast<uint8_t>(text[i]);
  return 0;
}

int32_t appendAscii(WBXMLDecoder* d, const char* text) {
  return appendAscii(d, text, static_cast<uint32_t>(std::strlen(text)));
}

// Length of the well-formed UTF-8 sequence at s[0] (1 to 4) with its code
// point; 0 when the byte starts no sequence or a continuation is wrong; -1
// when the bytes end inside the sequence.
int32_t utf8Sequence(const uint8_t* s, uint32_t n, uint32_t* cp) {
  uint8_t b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  uint32_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  uint32_t value = b & (0x7F >> len);
  for (uint32_t i = 1; i < len; ++i) {
    if (i >= n) return -1;
    uint8_t c = s[i];
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  *cp = value;
  return static_cast<int32_t>(len);
}

enum class Source { Inline, Table };

// Decodes a document string into the pending text. In UTF-8 documents a
// string-table string must be well-formed; an inline string takes a byte
// that starts no sequence as the code unit of its own value. `cut` says the
// table string ran into the table's end. `doubleDollar` writes every "$"
// twice, so that WML's variable syntax reads it as a literal dollar; only
// WML decks ask for it, as only their texts go through variable substitution
// (an SI or SL address with a "$" must name that same address).
int32_t appendString(WBXMLDecoder* d, WBXMLBytes s, Source source, bool cut, bool doubleDollar) {
  // At most two units per byte (a doubled "$", or a surrogate pair from four bytes).
  const uint64_t most = uint64_t{s.length} * 2;
  if (int32_t st = reserveUnits(d, most); st != 0) return st;
  d->producedUnits -= most;
  const uint32_t before = d->textLength;
  uint32_t i = 0;
  while (i < s.length) {
    uint32_t cp = s.data[i];
    uint32_t used = 1;
    if (d->charset == kMibUtf8 && cp >= 0x80) {
      int32_t len = utf8Sequence(s.data + i, s.length - i, &cp);
      if (len <= 0) {
        if (source == Source::Table) return len < 0 && cut ? kWbxmlUtf8Cut : kWbxmlBadUtf8;
        cp = s.data[i];
      } else {
        used = static_cast<uint32_t>(len);
      }
    }
    i += used;
    const uint32_t at = d->textLength;
    putCodePoint(d, cp);
    if (doubleDollar && cp == '$') d->text[d->textLength++] = u'$';
    if (!d->rightToLeft)
      for (uint32_t k = at; k < d->textLength; ++k) noteDirection(d, d->text[k]);
  }
  d->producedUnits += d->textLength - before;
  return d->producedUnits > kWbxmlMaxTextUnits ? kCUtilsOutOfMemory : 0;
}

int32_t appendEntity(WBXMLDecoder* d, uint32_t cp) {
  if (int32_t st = reserveUnits(d, 2); st != 0) return st;
  // Outside Unicode there is no character to give: the replacement character stands in.
  putCodePoint(d, cp > 0x10FFFF ? 0xFFFD : cp);
  return 0;
}

const char* variableEnd(uint8_t extToken) {
  static constexpr const char* kEnds[] = {":e)", ":u)", ":n)"};
  return kEnds[extToken & 0x03];
}

int32_t appendVariable(WBXMLDecoder* d, uint8_t token, WBXMLBytes name, Source source, bool cut) {
  if (int32_t st = appendAscii(d, "$("); st != 0) return st;
  if (int32_t st = appendString(d, name, source, cut, false); st != 0) return st;
  return appendAscii(d, variableEnd(token));
}

// The string at the offset, as the table's own lookup gives it.
int32_t tableAt(WBXMLDecoder* d, uint32_t offset, WBXMLBytes* s, bool* cut) {
  const WBXMLStringTable& t = d->strings;
  if (t.length <= kScanTableBytes || offset >= t.length) return t.at(offset, s, cut);
  if (!d->tableIndexed) {
    d->tableIndexed = 1;
    uint32_t zeros = 0;
    for (const uint8_t* z = t.data; (z = static_cast<const uint8_t*>(std::memchr(z, 0, t.length - (z - t.data))));
         ++z)
      ++zeros;
    if (zeros) {
      d->tableZeros = static_cast<uint32_t*>(zdi_CUtilsMemAlloc(d->mem, zeros, sizeof(uint32_t)));
      if (!d->tableZeros) return kCUtilsOutOfMemory;
      for (uint32_t i = 0; i < t.length; ++i)
        if (t.data[i] == 0) d->tableZeros[d->tableZeroCount++] = i;
    }
  }
  const uint32_t* end = std::lower_bound(d->tableZeros, d->tableZeros + d->tableZeroCount, offset);
  const uint32_t stop = end == d->tableZeros + d->tableZeroCount ? t.length : *end;
  *s = {t.data + offset, stop - offset};
  *cut = stop == t.length;
  return 0;
}

int32_t tableString(WBXMLDecoder* d, WBXMLBytes* s, bool* cut) {
  uint32_t offset = 0;
  if (int32_t st = d->reader.integer(&offset); st != 0) return st;
  return tableAt(d, offset, s, cut);
}

// A LITERAL's name: the table string at the reference, in the arena.
int32_t literalName(WBXMLDecoder* d, char** name) {
  WBXMLBytes s{};
  bool cut = false;
  if (int32_t st = tableString(d, &s, &cut); st != 0) return st;
  if (d->strings.length <= kScanTableBytes) {
    *name = arenaString(d, s.data, s.length);
  } else {
    if (!d->tableCopy) d->tableCopy = arenaString(d, d->strings.data, d->strings.length);
    *name = d->tableCopy ? d->tableCopy + (s.data - d->strings.data) : nullptr;
  }
  return *name ? 0 : kCUtilsOutOfMemory;
}

// The text-building tokens that content and attribute values share.
int32_t readTextToken(WBXMLDecoder* d, uint8_t token) {
  WBXMLBytes s{};
  bool cut = false;
  int32_t st = 0;
  switch (token) {
    case kEntity: {
      uint32_t cp = 0;
      if ((st = d->reader.integer(&cp)) != 0) return st;
      return appendEntity(d, cp);
    }
    case kStrI:
      if ((st = d->reader.string(&s)) != 0) return st;
      return appendString(d, s, Source::Inline, false, zdi_WBXMLIsWmlFamily(d->publicId) != 0);
    case kStrT:
      if ((st = tableString(d, &s, &cut)) != 0) return st;
      return appendString(d, s, Source::Table, cut, false);
    default:
      if (token >= kExtI0 && token <= kExtI2) {
        if ((st = d->reader.string(&s)) != 0) return st;
        return appendVariable(d, token, s, Source::Inline, false);
      }
      if ((st = tableString(d, &s, &cut)) != 0) return st;  // EXT_T_0..2
      return appendVariable(d, token, s, Source::Table, cut);
  }
}

// ---- Pending content

int32_t flushPending(WBXMLDecoder* d) {
  if (!d->opaque && d->textLength == 0) return 0;
  if (!zdi_CUtilsStackTop(&d->open)) return kWbxmlContentOutsideElement;
  XMLNode* n = nullptr;
  if (d->opaque) {
    if (int32_t st = newNode(d, kXmlNodeOpaque, d->textNodeName, &n); st != 0) return st;
    n->opaque = d->opaque;
    d->opaque = nullptr;
    return 0;
  }
  char16_t* text = takeText(d);
  if (!text) return kCUtilsOutOfMemory;
  if (int32_t st = newNode(d, kXmlNodeText, d->textNodeName, &n); st != 0) return st;
  n->text = text;
  return 0;
}

// OPAQUE's byte count and its bytes, which must all be in the data.
int32_t readOpaqueBytes(WBXMLDecoder* d, WBXMLBytes* bytes) {
  uint32_t count = 0;
  if (int32_t st = d->reader.integer(&count); st != 0) return st;
  return d->reader.bytes(count, bytes);
}

int32_t readOpaqueContent(WBXMLDecoder* d) {
  WBXMLBytes bytes{};
  if (int32_t st = readOpaqueBytes(d, &bytes); st != 0) return st;
  const uint32_t count = bytes.length;
  // Text or opaque data already pending becomes its own node first, so
  // nothing pending is overwritten.
  if (int32_t st = flushPending(d); st != 0) return st;
  auto* record = static_cast<XMLOpaque*>(
      arenaAlloc(d, static_cast<uint32_t>(offsetof(XMLOpaque, bytes)) + std::max<uint32_t>(count, 1),
                 alignof(XMLOpaque)));
  if (!record) return kCUtilsOutOfMemory;
  record->length = count;
  if (count) std::memcpy(record->bytes, bytes.data, count);
  d->opaque = record;
  return 0;
}

// ---- Attributes

// Opaque bytes of an attribute value outside SyncML and DevInf are a date:
// each byte as two hexadecimal digits (binary-coded decimal reads as its
// digits) with the separators of "YYYY-MM-DDTHH:MM:SSZ". Encoders leave out
// the trailing zero bytes of a date, so a shorter one is completed with
// zeros.
constexpr uint32_t kDateBytes = 7;

int32_t appendDate(WBXMLDecoder* d, WBXMLBytes bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const uint32_t count = bytes.length == 0 ? 0 : std::max(bytes.length, kDateBytes);
  if (int32_t st = reserveUnits(d, uint64_t{count} * 3); st != 0) return st;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t b = i < bytes.length ? bytes.data[i] : 0;
    d->text[d->textLength++] = static_cast<char16_t>(kHex[b >> 4]);
    d->text[d->textLength++] = static_cast<char16_t>(kHex[b & 0x0F]);
    if (i == 1 || i == 2) d->text[d->textLength++] = u'-';
    else if (i == 3) d->text[d->textLength++] = u'T';
    else if (i == 4 || i == 5) d->text[d->textLength++] = u':';
    else if (i >= 6) d->text[d->textLength++] = u'Z';
  }
  return 0;
}

int32_t readOpaqueValue(WBXMLDecoder* d) {
  WBXMLBytes bytes{};
  if (int32_t st = readOpaqueBytes(d, &bytes); st != 0) return st;
  if (!zdi_WBXMLIsSyncmlFamily(d->publicId)) return appendDate(d, bytes);
  uint32_t n = 0;
  while (n < bytes.length && bytes.data[n] != 0) ++n;
  if (int32_t st = reserveUnits(d, n); st != 0) return st;
  for (uint32_t i = 0; i < n; ++i) d->text[d->textLength++] = bytes.data[i];
  return 0;
}

// Reads value tokens until one that is none; that token is left unread.
int32_t readAttrValue(WBXMLDecoder* d) {
  for (;;) {
    uint8_t token = 0;
    if (int32_t st = d->reader.peek(&token); st != 0) return st;
    // Provisioning's second page gives 80-83 values of its own; elsewhere
    // those are the global extension and string-table tokens.
    const char* fromTable = token >= 0x80 ? zdi_WBXMLAttrValue(d->publicId, d->attrPage, token) : nullptr;
    if (token >= kExtT0 && token <= kStrT && d->attrPage == 0) fromTable = nullptr;
    int32_t st = 0;
    if (fromTable) {
      d->reader.pos++;
      st = appendAscii(d, fromTable);
    } else if (token == kSwitchPage) {
      d->reader.pos++;
      st = d->reader.byte(&d->attrPage);
    } else if (token == kOpaque) {
      d->reader.pos++;
      st = readOpaqueValue(d);
    } else if (token == kEntity || token == kStrI || token == kStrT ||
               (token >= kExtI0 && token <= kExtI2) || (token >= kExtT0 && token <= kExtT2)) {
      d->reader.pos++;
      st = readTextToken(d, token);
    } else {
      return 0;
    }
    if (st != 0) return st;
  }
}

// Splits an attribute start: `name` alone, or `name="prefix` (a closing quote
// may end the prefix). The name ends at the character before the first
// quote.
void splitStart(const char* start, uint32_t* nameLength, const char** prefix, uint32_t* prefixLength) {
  const char* quote = std::strchr(start, '"');
  if (!quote) {
    *nameLength = static_cast<uint32_t>(std::strlen(start));
    *prefix = "";
    *prefixLength = 0;
    return;
  }
  *nameLength = quote > start ? static_cast<uint32_t>(quote - start - 1) : 0;
  *prefix = quote + 1;
  const char* close = std::strchr(quote + 1, '"');
  *prefixLength = static_cast<uint32_t>(close ? close - (quote + 1) : std::strlen(quote + 1));
}

int32_t readAttributes(WBXMLDecoder* d, XMLNode* element) {
  XMLAttr* tail = nullptr;
  for (;;) {
    uint8_t token = 0;
    if (int32_t st = d->reader.byte(&token); st != 0) return st;
    if (token == kEnd) return 0;
    if (token == kSwitchPage) {
      if (int32_t st = d->reader.byte(&d->attrPage); st != 0) return st;
      continue;
    }
    char* name = nullptr;
    d->textLength = 0;
    if (token == kLiteral) {
      if (int32_t st = literalName(d, &name); st != 0) return st;
    } else {
      const char* start = zdi_WBXMLAttrStart(d->publicId, d->attrPage, token);
      if (!start) return kWbxmlUnknownAttrStart;
      uint32_t nameLength = 0, prefixLength = 0;
      const char* prefix = nullptr;
      splitStart(start, &nameLength, &prefix, &prefixLength);
      char** cached = d->attrPage < kCachedPages && token < 128 ? &d->attrNames[d->attrPage][token] : nullptr;
      name = cached && *cached ? *cached : arenaString(d, start, nameLength);
      if (!name) return kCUtilsOutOfMemory;
      if (cached) *cached = name;
      if (int32_t st = appendAscii(d, prefix, prefixLength); st != 0) return st;
    }
    if (int32_t st = readAttrValue(d); st != 0) {
      d->textLength = 0;  // a value cut short is no text of the element
      return st;
    }
    auto* attr = static_cast<XMLAttr*>(zdi_CMemAlloc(d->tree->attributes));
    if (!attr) return kCUtilsOutOfMemory;
    attr->name = name;
    attr->value = takeText(d);
    if (!attr->value) return kCUtilsOutOfMemory;
    if (tail) tail->next = attr;
    else element->attributes = attr;
    tail = attr;
  }
}

// A processing instruction carries an attribute start and values up to its
// END. It is skipped token by token, so that an END byte inside one of its
// strings or integers does not end it early; its offsets are checked all
// the same.
int32_t skipPi(WBXMLDecoder* d) {
  for (;;) {
    uint8_t token = 0;
    WBXMLBytes s{};
    bool cut = false;
    uint32_t value = 0;
    int32_t st = d->reader.byte(&token);
    if (st != 0) return st;
    switch (token) {
      case kEnd: return 0;
      case kSwitchPage: st = d->reader.byte(&d->attrPage); break;
      case kEntity: st = d->reader.integer(&value); break;
      case kStrI: case 0x40: case 0x41: case 0x42: st = d->reader.string(&s); break;
      case kLiteral: case kStrT: case 0x80: case 0x81: case 0x82: st = tableString(d, &s, &cut); break;
      case kOpaque: st = readOpaqueBytes(d, &s); break;
      default: break;  // an attribute start or value token
    }
    if (st != 0) return st;
  }
}

// ---- Elements

int32_t newElement(WBXMLDecoder* d, uint8_t token) {
  const uint8_t id = token & kTagIdMask;
  char* name = nullptr;
  if (id == kLiteral) {
    if (int32_t st = literalName(d, &name); st != 0) return st;
  } else {
    char** cached = d->tagPage < kCachedPages ? &d->tagNames[d->tagPage][id] : nullptr;
    if (cached && *cached) {
      name = *cached;
    } else {
      const char* text = zdi_WBXMLTagName(d->publicId, d->tagPage, id);
      if (!text) return kWbxmlUnknownTag;
      name = arenaString(d, text, static_cast<uint32_t>(std::strlen(text)));
      if (cached) *cached = name;
    }
  }
  if (!name) return kCUtilsOutOfMemory;
  XMLNode* element = nullptr;
  if (int32_t st = newNode(d, kXmlNodeElement, name, &element); st != 0) return st;
  if ((token & kTagHasContent) && zdi_CUtilsStackPush(element, &d->open) != 0) return kCUtilsOutOfMemory;
  if (token & kTagHasAttributes) return readAttributes(d, element);
  return 0;
}

// ---- Header and body

int32_t decodeHeader(WBXMLDecoder* d) {
  WBXMLReader& r = d->reader;
  uint32_t publicId = 0, index = 0, tableLength = 0;
  bool byIndex = false;
  int32_t st = r.byte(&d->version);
  if (st == 0) st = r.integer(&publicId);
  if (st == 0 && publicId == 0) {
    byIndex = true;
    st = r.integer(&index);
  }
  if (st == 0) st = r.integer(&d->charset);
  if (st == 0) st = r.integer(&tableLength);
  if (st == kWbxmlNeedMoreData) return kWbxmlDataEnded;
  if (st != 0) return st;
  if (tableLength > r.remaining()) return kWbxmlDataEnded;
  d->strings = {r.data + r.pos, tableLength};
  r.pos += tableLength;
  d->publicId = publicId;
  if (byIndex) {
    WBXMLBytes s{};
    bool cut = false;
    if ((st = d->strings.at(index, &s, &cut)) != 0) return st;
    d->publicId = zdi_WBXMLPublicIdFromString(s.data, s.length);
  }
  d->textNodeName = arenaString(d, kTextNodeName, sizeof kTextNodeName - 1);
  return d->textNodeName ? 0 : kCUtilsOutOfMemory;
}

bool budgetUsed(WBXMLDecoder* d, uint32_t position) {
  if (d->budgetEnd == 0 || position < d->budgetEnd || position >= d->reader.length) return false;
  d->budgetStop = 1;
  return true;
}

int32_t decodeBody(WBXMLDecoder* d) {
  WBXMLReader& r = d->reader;
  while (!r.atEnd()) {
    const uint32_t at = r.pos;
    uint8_t token = 0;
    int32_t st = r.byte(&token);
    if (st != 0) return st;
    switch (token) {
      case kSwitchPage:
        st = r.byte(&d->tagPage);
        break;
      case kEnd:
        if ((st = flushPending(d)) != 0) return st;
        zdi_CUtilsStackPop(&d->open);
        if (budgetUsed(d, r.pos)) return kWbxmlNeedMoreData;
        break;
      case kEntity:
      case kStrI:
      case kStrT:
      case 0x40: case 0x41: case 0x42:
      case 0x80: case 0x81: case 0x82:
        if (d->opaque && (st = flushPending(d)) != 0) return st;
        st = readTextToken(d, token);
        break;
      case kPi:
        st = skipPi(d);
        break;
      case kOpaque:
        st = readOpaqueContent(d);
        break;
      default: {
        const bool pending = d->opaque || d->textLength != 0;
        if ((st = flushPending(d)) != 0) return st;
        if (pending && budgetUsed(d, at)) {
          r.pos = at;
          return kWbxmlNeedMoreData;
        }
        st = newElement(d, token);
        break;
      }
    }
    if (st != 0) return st;
  }
  if (int32_t st = flushPending(d); st != 0) return st;
  // A body without any element gives no tree to hand out.
  return d->first ? 0 : kWbxmlDataEnded;
}

int32_t newDecoder(const WBXMLParseInput* in, WBXMLDecoder** out) {
  auto* d = static_cast<WBXMLDecoder*>(zdi_CUtilsMemAlloc(in->mem, 1, sizeof(WBXMLDecoder)));
  if (!d) return kCUtilsOutOfMemory;
  d->mem = in->mem;
  if (zdi_CUtilsStackInit(kOpenElementLinks, &d->open) != 0 ||
      zdi_WBXMLCreateTreePools(in->mem, in->length, &d->tree) != 0) {
    zdi_WBXMLFreeDecoder(d, 1);
    return kCUtilsOutOfMemory;
  }
  *out = d;
  return 0;
}

// Ends a decode that stopped: pending content of an open element still
// becomes its node, the direction flag goes to the result.
int32_t endDecode(WBXMLDecoder* d, XMLParseResult* result) {
  d->result = result;
  if (zdi_CUtilsStackTop(&d->open)) flushPending(d);
  if (d->last) d->last->next = nullptr;
  result->rightToLeft = d->rightToLeft;
  zdi_WBXMLFreeDecoder(d, 0);
  return 0;
}

}  // namespace

int32_t zdi_WBXMLCreateTreePools(MemContext* mem, uint32_t length, XMLTreePools** out) {
  uint64_t size = uint64_t{3} * std::max<uint32_t>(length, 9);
  return zdi_XMLNewTreePools(mem, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)), out);
}

void zdi_WBXMLFreeDecoder(WBXMLDecoder* d, int32_t withTree) {
  if (!d) return;
  zdi_CUtilsStackDestroy(&d->open);
  zdi_CUtilsMemFree(d->mem, d->tableZeros);
  if (withTree) zdi_XMLFreeTreePools(d->mem, d->tree);
  zdi_CUtilsMemFree(d->mem, d->text);
  zdi_CUtilsMemFree(d->mem, d);
}

int32_t zdi_WBXMLDecode(const WBXMLParseInput* input, WBXMLDecoder** slot, XMLParseResult* result) {
  if (!input || !result || (!input->data && input->length)) return kCUtilsNullArgument;
  if (slot && *slot) {
    WBXMLDecoder* d = *slot;
    *slot = nullptr;
    return endDecode(d, result);
  }
  WBXMLDecoder* d = nullptr;
  if (int32_t st = newDecoder(input, &d); st != 0) return st;
  d->reader = {input->data, input->length, 0};
  d->more = input->more;
  d->result = result;
  result->root = nullptr;
  result->tree = d->tree;
  int32_t st = decodeHeader(d);
  if (st == 0) {
    if (input->budget) d->budgetEnd = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{d->reader.pos} + input->budget, d->reader.length));
    st = decodeBody(d);
  }
  if (st == kWbxmlNeedMoreData && !d->more && !d->budgetStop) st = kWbxmlDataEnded;
  if (st == 0) {
    result->rightToLeft = d->rightToLeft;
    zdi_WBXMLFreeDecoder(d, 0);
    return 0;
  }
  if (st == kWbxmlNeedMoreData) {
    result->rightToLeft = d->rightToLeft;
    if (d->last) d->last->next = nullptr;
    d->result = nullptr;
    d->reader = {};
    d->strings = {};
    if (slot) *slot = d;
    else zdi_WBXMLFreeDecoder(d, 0);
    return st;
  }
  zdi_WBXMLFreeDecoder(d, 1);
  result->root = nullptr;
  result->tree = nullptr;
  return st;
}
