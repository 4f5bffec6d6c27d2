// The push listener's WBXML decoder.
//
// One pass over the document through a bounded reader. The header gives the
// version, the public identifier (which picks the token tables), the
// character set and the string table, which is copied. The body is read one
// token at a time: text tokens (inline and table strings, entities, opaque
// dates, variables) append to a pending UTF-16 text; an end or tag token first
// turns the pending text into a "t_inline" node under the open element, then
// closes the element or opens a new one from the tag table. Elements are kept
// on a stack of entries from blocks of 50, so nesting costs no recursion. The
// first element of the body is the root; the document is complete when the
// end token of the root arrives, and data that runs out between tokens still
// gives the tree built so far. Every text the decoder makes counts against
// one budget, which bounds what string-table references can repeat.
#include <cstdlib>
#include <cstring>

#include "push_wbxml.h"

namespace {

// Token numbers of the format.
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
constexpr uint8_t kHasAttributes = 0x80;
constexpr uint8_t kHasContent = 0x40;
constexpr uint8_t kTagMask = 0x3F;

// The suffixes of the three variable tokens: escaped, unescaped, no escape.
constexpr const char* kVariableEnds[] = {":e)", ":u)", ":n)"};

struct Reader {
  const uint8_t* data;
  size_t length;
  size_t pos = 0;

  bool atEnd() const { return pos >= length; }

  int32_t byte(uint8_t* out) {
    if (pos >= length) return kPushWBXMLTruncated;
    *out = data[pos++];
    return kPushOk;
  }

  int32_t integer(uint32_t* out) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < kPushWBXMLMaxIntegerBytes; ++i) {
      if (pos >= length) return kPushWBXMLTruncated;
      uint8_t b = data[pos++];
      if ((value >> 25) != 0) return kPushWBXMLTruncated;  // the next 7 bits would pass 32
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        *out = value;
        return kPushOk;
      }
    }
    return kPushWBXMLTruncated;
  }

  // The bytes up to the next 0 byte; the position moves past it.
  int32_t string(const uint8_t** s, size_t* n) {
    for (size_t i = pos; i < length; ++i) {
      if (data[i] == 0) {
        *s = data + pos;
        *n = i - pos;
        pos = i + 1;
        return kPushOk;
      }
    }
    return kPushWBXMLTruncated;
  }
};

// A growing UTF-16 text (the pending text, an attribute's value).
struct WideText {
  char16_t* units = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  ~WideText() { std::free(units); }

  bool reserve(size_t more) {
    if (capacity - length >= more) return true;
    size_t want = capacity == 0 ? 64 : capacity;
    while (want - length < more) want *= 2;
    auto* grown = static_cast<char16_t*>(std::realloc(units, want * sizeof(char16_t)));
    if (grown == nullptr) return false;
    units = grown;
    capacity = want;
    return true;
  }
};

struct StackEntry {
  PushXMLNode* node;
  StackEntry* next;
  StackEntry* previous;
};

struct StackBlock {
  StackBlock* next;
  StackEntry items[kPushPoolBlockItems];
};

struct Decoder {
  Reader r;
  uint32_t version = 0;
  uint32_t publicId = 0;
  uint32_t charset = 0;
  uint8_t* table = nullptr;
  size_t tableLength = 0;
  uint32_t page = 0;
  PushXMLResult* result = nullptr;
  PushXMLPools* pools = nullptr;
  PushXMLNode* first = nullptr;
  PushXMLNode* last = nullptr;
  StackEntry* top = nullptr;
  StackEntry* spare = nullptr;
  StackBlock* blocks = nullptr;
  uint32_t blockUsed = kPushPoolBlockItems;
  int32_t depth = 0;
  int32_t opened = 0;
  bool rootClosed = false;
  size_t textBytes = 0;
  WideText pending;

  explicit Decoder(const uint8_t* d, size_t n) : r{d, n} {}
  ~Decoder() {
    std::free(table);
    for (StackBlock* b = blocks; b != nullptr;) {
      StackBlock* next = b->next;
      std::free(b);
      b = next;
    }
  }

  // Every unit of decoded text passes here, against the document's budget.
  int32_t put(WideText& t, char16_t u) {
    textBytes += sizeof(char16_t);
    // Past the budget the document itself is at fault: refused for good,
    // unlike a heap that is short for now.
    if (textBytes > kPushWBXMLMaxTextBytes) return kPushBadArgument;
    if (!t.reserve(1)) return kPushOutOfMemory;
    t.units[t.length++] = u;
    return kPushOk;
  }

  int32_t putAscii(WideText& t, const char* s) {
    for (; *s != '\0'; ++s) {
      int32_t status = put(t, static_cast<unsigned char>(*s));
      if (status != kPushOk) return status;
    }
    return kPushOk;
  }

  int32_t putCode(WideText& t, uint32_t code) {
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code == 0) return put(t, 0xFFFD);
    if (code > 0xFFFF) {
      int32_t status = put(t, static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      return status != kPushOk ? status : put(t, static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
    return put(t, static_cast<char16_t>(code));
  }

  // The bytes of a string: UTF-8 when the header says so (a byte without its
  // high bit is never taken as a continuation), else one character a byte.
  int32_t putBytes(WideText& t, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n;) {
      uint8_t b = s[i];
      size_t follow = 0;
      if (charset == kPushWBXMLCharsetUtf8) {
        if (b >= 0xC0 && b <= 0xDF) follow = 1;
        else if (b >= 0xE0 && b <= 0xEF) follow = 2;
        else if (b >= 0xF0 && b <= 0xF4) follow = 3;
      }
      bool whole = follow > 0 && n - i > follow;
      for (size_t k = 1; whole && k <= follow; ++k) whole = (s[i + k] & 0x80) != 0;
      if (follow == 3 && whole) {
        for (size_t k = 1; whole && k <= 3; ++k) whole = (s[i + k] & 0xC0) == 0x80;
        uint32_t v = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                     (s[i + 3] & 0x3Fu);
        whole = whole && v >= 0x10000 && v <= 0x10FFFF;
        if (whole) {
          int32_t status = putCode(t, v);
          if (status != kPushOk) return status;
          i += 4;
          continue;
        }
      }
      int32_t status;
      if (whole && follow == 1) {
        status = put(t, static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)));
      } else if (whole && follow == 2) {
        status = put(t, static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F)));
      } else {
        status = put(t, b);
        follow = 0;
      }
      if (status != kPushOk) return status;
      i += 1 + follow;
    }
    return kPushOk;
  }

  // The string of the string table at offset, to its 0 byte.
  int32_t tableString(uint32_t offset, const uint8_t** s, size_t* n) {
    if (offset >= tableLength) return kPushWBXMLBadStringTable;
    const void* zero = std::memchr(table + offset, 0, tableLength - offset);
    if (zero == nullptr) return kPushWBXMLBadStringTable;
    *s = table + offset;
    *n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - *s);
    return kPushOk;
  }

  int32_t inlineString(WideText& t) {
    const uint8_t* s = nullptr;
    size_t n = 0;
    int32_t status = r.string(&s, &n);
    return status != kPushOk ? status : putBytes(t, s, n);
  }

  int32_t tableReference(WideText& t) {
    uint32_t offset = 0;
    const uint8_t* s = nullptr;
    size_t n = 0;
    int32_t status = r.integer(&offset);
    if (status == kPushOk) status = tableString(offset, &s, &n);
    return status != kPushOk ? status : putBytes(t, s, n);
  }

  int32_t variable(WideText& t, uint8_t token, bool fromTable) {
    int32_t status = putAscii(t, "$(");
    if (status == kPushOk) status = fromTable ? tableReference(t) : inlineString(t);
    if (status == kPushOk) status = putAscii(t, kVariableEnds[token & 0x03]);
    return status;
  }

  int32_t entity(WideText& t) {
    uint32_t code = 0;
    int32_t status = r.integer(&code);
    return status != kPushOk ? status : putCode(t, code);
  }

  // Opaque data as a date: two digits a byte, 20 07 02 13 10 19 51 making
  // 2007-02-13T10:19:51Z; a shorter date stops after its last separator.
  int32_t opaqueDate(WideText& t) {
    static constexpr char kSeparators[] = {'\0', '-', '-', 'T', ':', ':', 'Z'};
    static constexpr char kHex[] = "0123456789ABCDEF";
    uint32_t n = 0;
    int32_t status = r.integer(&n);
    if (status != kPushOk) return status;
    if (n > r.length - r.pos) return kPushWBXMLTruncated;
    for (uint32_t i = 0; i < n && status == kPushOk; ++i) {
      uint8_t b = r.data[r.pos + i];
      status = put(t, static_cast<char16_t>(kHex[b >> 4]));
      if (status == kPushOk) status = put(t, static_cast<char16_t>(kHex[b & 0x0F]));
      char sep = i < sizeof kSeparators ? kSeparators[i] : 'Z';
      if (status == kPushOk && sep != '\0') status = put(t, static_cast<char16_t>(sep));
    }
    r.pos += n;
    return status;
  }

  // A name from the string table, each character narrowed to 8 bits.
  int32_t literalName(char** out) {
    uint32_t offset = 0;
    const uint8_t* s = nullptr;
    size_t n = 0;
    int32_t status = r.integer(&offset);
    if (status == kPushOk) status = tableString(offset, &s, &n);
    if (status != kPushOk) return status;
    WideText name;
    status = putBytes(name, s, n);
    if (status != kPushOk) return status;
    for (size_t i = 0; i < name.length; ++i)
      if (name.units[i] > 0xFF) return kPushBadCharacter;
    // The narrowed name overwrites the start of its own wide copy.
    auto* narrow = reinterpret_cast<char*>(name.units);
    for (size_t i = 0; i < name.length; ++i) narrow[i] = static_cast<char>(name.units[i]);
    return zdi_PushTreeString(pools, narrow, name.length, out);
  }

  int32_t copyWide(const WideText& t, char16_t** out) {
    int32_t status = zdi_PushTreeWide(pools, t.length + 1, out);
    if (status != kPushOk) return status;
    if (t.length > 0) std::memcpy(*out, t.units, t.length * sizeof(char16_t));
    (*out)[t.length] = 0;
    return kPushOk;
  }

  void append(PushXMLNode* node) {
    if (last != nullptr)
      last->next = node;
    else
      first = node;
    last = node;
  }

  int32_t flushText() {
    if (pending.length == 0) return kPushOk;
    if (top == nullptr) return kPushWBXMLNoElement;
    PushXMLNode* node = nullptr;
    PushXMLAttr* attr = nullptr;
    int32_t status = zdi_PushTreeNode(pools, &node);
    if (status == kPushOk) status = zdi_PushTreeAttr(pools, &attr);
    if (status == kPushOk) status = copyWide(pending, &attr->value);
    if (status != kPushOk) return status;
    attr->name = zdi_PushTreeTextName(pools);
    node->name = zdi_PushTreeTextName(pools);
    node->attributes = attr;
    node->parent = top->node;
    append(node);
    pending.length = 0;
    return kPushOk;
  }

  int32_t push(PushXMLNode* node) {
    StackEntry* e = spare;
    if (e != nullptr) {
      spare = e->next;
    } else {
      if (blockUsed == kPushPoolBlockItems) {
        auto* b = static_cast<StackBlock*>(std::malloc(sizeof(StackBlock)));
        if (b == nullptr) return kPushOutOfMemory;
        b->next = blocks;
        blocks = b;
        blockUsed = 0;
      }
      e = &blocks->items[blockUsed++];
    }
    *e = StackEntry{node, top, nullptr};
    if (top != nullptr) top->previous = e;
    top = e;
    ++depth;
    return kPushOk;
  }

  void pop() {
    StackEntry* e = top;
    top = e->next;
    if (top != nullptr) top->previous = nullptr;
    e->next = spare;
    spare = e;
    --depth;
  }

  int32_t attributes(PushXMLNode* node);
  int32_t element(uint8_t token);
  int32_t header();
  int32_t body();
};

int32_t Decoder::attributes(PushXMLNode* node) {
  PushXMLAttr* lastAttr = nullptr;
  uint8_t b = 0;
  int32_t status = r.byte(&b);
  while (status == kPushOk && b != kEnd) {
    if (b == kSwitchPage) {
      uint8_t p = 0;
      status = r.byte(&p);
      page = p;
      if (status == kPushOk) status = r.byte(&b);
      continue;
    }
    PushXMLAttr* attr = nullptr;
    status = zdi_PushTreeAttr(pools, &attr);
    if (status != kPushOk) return status;
    WideText value;
    if (b == kLiteral) {
      status = literalName(&attr->name);
    } else {
      const char* entry = zdi_PushWBXMLAttrStart(publicId, page, b);
      if (entry == nullptr) return kPushWBXMLUnknownAttribute;
      const char* eq = std::strchr(entry, '=');
      size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - entry) : std::strlen(entry);
      status = zdi_PushTreeString(pools, entry, nameLength, &attr->name);
      if (status == kPushOk && eq != nullptr) {
        // name="prefix or name="value": the quotes are not part of the value.
        for (const char* v = eq + 2; status == kPushOk && *v != '\0' && *v != '"'; ++v)
          status = put(value, static_cast<unsigned char>(*v));
      }
    }
    if (status != kPushOk) return status;

    // The value goes on while value tokens follow.
    for (;;) {
      status = r.byte(&b);
      if (status != kPushOk) return status;
      if (b == kStrI) {
        status = inlineString(value);
      } else if (b == kEntity) {
        status = entity(value);
      } else if (b == kOpaque) {
        status = opaqueDate(value);
      } else if (b == kSwitchPage) {
        uint8_t p = 0;
        status = r.byte(&p);
        page = p;
      } else if (page == 0 && b >= kExtT0 && b <= kExtT2) {
        status = variable(value, b, true);
      } else if (page == 0 && b == kStrT) {
        status = tableReference(value);
      } else if (page == 0 && b >= kExtI0 && b <= kExtI2) {
        status = variable(value, b, false);
      } else if (b >= 0x80) {
        const char* v = zdi_PushWBXMLAttrValue(publicId, page, b);
        if (v == nullptr) return kPushWBXMLUnknownAttribute;
        status = putAscii(value, v);
      } else {
        break;  // the next attribute's start, or the end
      }
      if (status != kPushOk) return status;
    }
    status = copyWide(value, &attr->value);
    if (status != kPushOk) return status;
    if (lastAttr != nullptr)
      lastAttr->next = attr;
    else
      node->attributes = attr;
    lastAttr = attr;
  }
  return status;
}

int32_t Decoder::element(uint8_t token) {
  // A second element after the root has closed would be a second root.
  if (top == nullptr && first != nullptr) return kPushWBXMLNoElement;
  PushXMLNode* node = nullptr;
  int32_t status = zdi_PushTreeNode(pools, &node);
  if (status != kPushOk) return status;
  uint8_t tag = token & kTagMask;
  if (tag == kLiteral) {
    status = literalName(&node->name);
    if (status != kPushOk) return status;
  } else {
    const char* name = zdi_PushWBXMLTag(publicId, page, tag);
    if (name == nullptr) return kPushWBXMLUnknownTag;
    status = zdi_PushTreeString(pools, name, std::strlen(name), &node->name);
    if (status != kPushOk) return status;
  }
  node->sequence = opened++;
  node->parent = top != nullptr ? top->node : nullptr;
  append(node);
  status = push(node);
  if (status == kPushOk && (token & kHasAttributes) != 0) status = attributes(node);
  if (status != kPushOk) return status;
  if ((token & kHasContent) == 0) pop();
  return kPushOk;
}

int32_t Decoder::header() {
  uint8_t v = 0;
  int32_t status = r.byte(&v);
  version = v;
  if (status == kPushOk) status = r.integer(&publicId);
  if (status == kPushOk && publicId == 0) {
    uint32_t index = 0;  // a public identifier in the string table: read as WML 1.3
    status = r.integer(&index);
    publicId = kPushDocWml13;
  }
  if (status == kPushOk) status = r.integer(&charset);
  uint32_t n = 0;
  if (status == kPushOk) status = r.integer(&n);
  if (status != kPushOk) return status;
  if (n > r.length - r.pos) return kPushWBXMLTruncated;
  if (n > 0) {
    table = static_cast<uint8_t*>(std::malloc(n));
    if (table == nullptr) return kPushOutOfMemory;
    std::memcpy(table, r.data + r.pos, n);
  }
  tableLength = n;
  r.pos += n;
  result->wbxmlVersion = version;
  result->wbxmlPublicId = publicId;
  result->wbxmlCharset = charset;
  return kPushOk;
}

int32_t Decoder::body() {
  while (!r.atEnd()) {
    uint8_t b = r.data[r.pos++];
    int32_t status = kPushOk;
    switch (b) {
      case kSwitchPage: {
        uint8_t p = 0;
        status = r.byte(&p);
        page = p;
        break;
      }
      case kEntity:
        status = entity(pending);
        break;
      case kStrI:
        status = inlineString(pending);
        break;
      case kExtI0:
      case kExtI0 + 1:
      case kExtI2:
        status = variable(pending, b, false);
        break;
      case kPi: {
        size_t at = r.pos;
        while (at < r.length && r.data[at] != kEnd) ++at;
        if (at >= r.length) return kPushWBXMLTruncated;
        r.pos = at + 1;
        break;
      }
      case kExtT0:
      case kExtT0 + 1:
      case kExtT2:
        status = variable(pending, b, true);
        break;
      case kStrT:
        status = tableReference(pending);
        break;
      case kOpaque:
        status = opaqueDate(pending);
        break;
      case kEnd:
        status = flushText();
        if (status != kPushOk) return status;
        if (top == nullptr) return kPushWBXMLNoElement;
        pop();
        if (top == nullptr) return kPushOk;  // the root's end: bytes after it are ignored
        break;
      default:
        status = flushText();
        if (status == kPushOk) status = element(b);
        break;
    }
    if (status != kPushOk) return status;
  }
  // The data ran out between tokens: the tree so far stands, if it has a root.
  if (first == nullptr) return kPushWBXMLTruncated;
  return flushText();
}

}  // namespace

int32_t zdi_PushWBXMLDecode(const uint8_t* doc, size_t length, PushXMLResult* result) {
  if (doc == nullptr || result == nullptr || length < 1) return kPushBadArgument;
  *result = PushXMLResult{};
  int32_t status;
  {
    Decoder d(doc, length);
    d.result = result;
    status = d.header();
    if (status == kPushOk) {
      // The string chain's first block: ten bytes a document byte, as the
      // decoded text can outgrow the document; no larger than the text budget.
      size_t first = length > kPushWBXMLMaxTextBytes / 10 ? kPushWBXMLMaxTextBytes : length * 10;
      status = zdi_PushTreeCreate(result, first);
    }
    if (status == kPushOk) {
      d.pools = result->pools;
      status = d.body();
    }
    if (status == kPushOk) result->root = d.first;
  }
  if (status != kPushOk) zdi_PushXMLFree(result);
  return status;
}
