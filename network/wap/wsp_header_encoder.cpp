// Request headers to WSP binary headers (header encoding version 1.2).
//
// zdi_WSPAddHeader looks the name up among the well-known field names and picks one value form
// per field: a short integer (well-known content types, character sets, languages, encodings,
// pragma values), a text string, or a general form with a value length (a media type with its
// Q-value, charset or boundary parameter; a byte range). Fields that version 1.2 cannot carry
// binary, and unknown ones, go as text headers (name and value as texts). Each header becomes
// one node of the client's list; zdi_WSPEncodeHeaderList writes the nodes out in order, the
// Content-Type node apart (a POST carries it in its own field). Names and values holding CR or
// LF are refused: a header must never be able to smuggle a second one onto the wire.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "cutils_md5.h"
#include "mime_wsp.h"
#include "wap_stack.h"

namespace {

// These are bare field numbers, used for lookups and comparisons. On the wire and in a binary node
// the high bit is set as well, so Content-Type, 0x11, is stored as 0x91.
constexpr std::uint8_t kFieldAccept = 0x00;
constexpr std::uint8_t kFieldAcceptCharset = 0x01;
constexpr std::uint8_t kFieldAcceptEncoding = 0x02;
constexpr std::uint8_t kFieldAcceptLanguage = 0x03;
constexpr std::uint8_t kFieldAuthorization = 0x07;
constexpr std::uint8_t kFieldContentType = 0x11;
constexpr std::uint8_t kFieldPragma = 0x1F;
constexpr std::uint8_t kFieldProxyAuthorization = 0x21;
constexpr std::uint8_t kFieldRange = 0x23;
constexpr std::uint8_t kFieldUserAgent = 0x29;
// Fields numbered from here on are not in encoding version 1.2.
constexpr std::uint8_t kFirstFieldAfter12 = 0x38;
// Content types above this are sent by name.
constexpr std::uint8_t kLastNumberedType = 0x34;
// contentTypeNumber tries rows up to this number. A type from 0x35 to 0x4B is therefore
// recognised, but zdi_WSPAddHeader then swaps the number for a name.
constexpr std::uint8_t kLastEncoderType = 0x4B;
// Goes before a text whose first byte is 0x80 or above, because a reader would otherwise take that
// byte for a short integer.
constexpr std::uint8_t kQuote = 0x7F;
// Lengths 0 to 30 fit in the first byte of a value; this byte announces that a longer length
// follows as a uintvar.
constexpr std::uint8_t kLengthQuote = 0x1F;
// One header's encoded value is built in this much room; texts are cut to fit.
constexpr std::uint32_t kValueArea = 256;
// Leaves room in the value area for a quote byte and the closing zero: 1 + 254 + 1 = 256.
constexpr std::uint32_t kTextMax = 254;

// A field listed here is sent as a text header even when fieldNumber finds it. Removing an entry
// without adding a case to zdi_WSPAddHeader makes the field go out as its number followed by a
// text value.
constexpr std::uint8_t kNeverEncoded[] = {0x05, 0x06, 0x0A, 0x0B, 0x0C, 0x0E, 0x0F,
                                          0x10, 0x12, 0x13, 0x14, 0x1C, 0x1D, 0x20,
                                          0x22, 0x25, 0x26, 0x2A, 0x2C, 0x2D};

// Where the encoder's content-type rows differ from the standard's names.
struct TypeRow {
  std::uint8_t number;
  const char* text;
};
// typeRowText looks here first, so these are the spellings matched for their numbers. When 0x3A
// matches, the text sent comes from mimeWspContentTypeName instead, since that number is above
// kLastNumberedType.
constexpr TypeRow kTypeRowOverrides[] = {
    {0x2A, "application/x.x968.cross.cert"},
    {0x2B, "application/x.x968.ca.cert"},
    {0x2C, "application/x.x968.user.cert"},
    {0x3A, "application/vnd.wap.cert.response"},
};

struct Named {
  const char* text;
  std::uint32_t value;
};
// Tested in this order, each as a prefix of the lower-cased value.
constexpr Named kCharsets[] = {
    {"big5", 2026},       {"iso-10646-ucs-2", 1000}, {"iso-8859-1", 4},  {"iso-8859-2", 5},
    {"iso-8859-3", 6},    {"iso-8859-4", 7},         {"iso-8859-5", 8},  {"iso-8859-6", 9},
    {"iso-8859-7", 10},   {"iso-8859-8", 11},        {"iso-8859-9", 12}, {"shift-jis", 17},
    {"us-ascii", 3},      {"utf-8", 106},
};
constexpr Named kLanguages[] = {
    {"english", 0x19}, {"german", 0x16},  {"chinese", 0x41},     {"korean", 0x3D},
    {"french", 0x22},  {"spanish", 0x1B}, {"any-language", 0x00},
};
// Compared as whole values by lookupWhole, so a list such as "gzip, deflate" finds no number and
// is sent as text.
constexpr Named kEncodings[] = {{"gzip", 0}, {"compress", 1}, {"deflate", 2}};
constexpr Named kPragmas[] = {
    {"no-cache", 0}, {"no-store", 1}, {"max-age", 2}, {"max-stale", 3}, {"min-fresh", 4},
};

bool hasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// One of the two strings must have at least n characters. If the other is shorter, its terminating
// zero ends the loop, so nothing past it is read. The casts are needed because tolower is
// undefined for negative characters.
bool equalNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool sameNoCase(const char* a, const char* b) {
  const std::size_t n = std::strlen(a);
  return n == std::strlen(b) && equalNoCase(a, b, n);
}

// Table positions are the field numbers, so the index found is the result. A position may have no
// name, hence the null check. An unknown name gives -1.
std::int32_t fieldNumber(const char* name) {
  for (std::uint32_t i = 0; i < kMimeWspFieldCount; ++i) {
    const char* known = mimeWspFieldName(i);
    if (known != nullptr && sameNoCase(known, name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

bool neverEncoded(std::uint32_t field) {
  if (field >= kFirstFieldAfter12) return true;
  for (std::uint8_t f : kNeverEncoded) {
    if (f == field) return true;
  }
  return false;
}

const char* typeRowText(std::uint8_t n) {
  for (const TypeRow& r : kTypeRowOverrides) {
    if (r.number == n) return r.text;
  }
  return mimeWspContentTypeName(n);
}

// The number of the type at the start of the value (ending there or at ";"), or -1.
std::int32_t contentTypeNumber(const char* value) {
  for (std::uint8_t n = 1; n <= kLastEncoderType; ++n) {
    const char* row = typeRowText(n);
    const std::size_t len = std::strlen(row);
    // The character after the row must end the type, or a longer name would match a shorter row:
    // "text/vnd.wap.wmlscript" begins with "text/vnd.wap.wml" but goes on with "s".
    if (equalNoCase(value, row, len) && (value[len] == 0 || value[len] == ';')) return n;
  }
  return -1;
}

// A token matched as a prefix that ends there: "iso-8859-15" is not "iso-8859-1".
std::int32_t lookupPrefix(const char* value, const Named* table, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t len = std::strlen(table[i].text);
    if (!equalNoCase(value, table[i].text, len)) continue;
    const char next = value[len];
    if (next == 0 || next == ';' || next == ' ' || next == ',') return static_cast<std::int32_t>(table[i].value);
  }
  return -1;
}

std::int32_t lookupWhole(const char* value, const Named* table, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) {
    if (sameNoCase(value, table[i].text)) return static_cast<std::int32_t>(table[i].value);
  }
  return -1;
}

struct Out {
  std::uint8_t bytes[kValueArea];
  std::uint32_t length = 0;
  void put(std::uint8_t b) {
    if (length < kValueArea) bytes[length++] = b;
  }
  void putText(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(static_cast<std::uint8_t>(s[i]));
    put(0);
  }
};

// calloc leaves name, bytes and next null, so a node can be freed at any stage of its
// construction.
WspHeaderNode* newNode(std::uint32_t kind, std::uint8_t field) {
  auto* n = static_cast<WspHeaderNode*>(std::calloc(1, sizeof(WspHeaderNode)));
  if (n != nullptr) {
    n->kind = kind;
    n->field = field;
  }
  return n;
}

void append(WspClient* c, WspHeaderNode* n) {
  // Only the first node's last pointer is kept up to date, which lets a node be appended without
  // walking the list. Code that unlinks the first node but keeps the rest would have to carry last
  // over to the new head.
  if (c->headerList == nullptr) {
    c->headerList = n;
  } else {
    c->headerList->last->next = n;
  }
  c->headerList->last = n;
}

std::uint8_t* copyBytes(const void* p, std::uint32_t n) {
  // At least one byte is requested, so a null result means that memory ran out and not that the
  // block was empty.
  auto* b = static_cast<std::uint8_t*>(std::malloc(n > 0 ? n : 1));
  if (b != nullptr && n > 0) std::memcpy(b, p, n);
  return b;
}

std::int32_t addTextHeader(WspClient* c, const char* name, const char* value) {
  WspHeaderNode* n = newNode(kWspNodeTextHeader, 0);
  const std::size_t nameLength = std::strlen(name), valueLength = std::strlen(value);
  if (n == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
  n->name = reinterpret_cast<char*>(copyBytes(name, static_cast<std::uint32_t>(nameLength + 1)));
  n->bytes = copyBytes(value, static_cast<std::uint32_t>(valueLength + 1));
  if (n->name == nullptr || n->bytes == nullptr) {
    std::free(n->name);
    std::free(n->bytes);
    std::free(n);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  // Both lengths count the terminating zeros, which are part of the wire form. For name "X-A" and
  // value "1", bytesLength is 2 and length is 6, the room zdi_WSPEncodeHeaderList reserves for
  // this node.
  n->bytesLength = static_cast<std::uint32_t>(valueLength + 1);
  n->length = static_cast<std::uint32_t>(nameLength + 1 + valueLength + 1);
  append(c, n);
  return 0;
}

// A general-form node: value length, then the bytes.
std::int32_t addGeneral(WspClient* c, std::uint8_t field, const std::uint8_t* bytes,
                        std::uint32_t length) {
  std::uint8_t head[1 + kWspUintvarBytesMax];
  std::uint32_t h = 0;
  // A length of 30 gives the single byte 0x1E; a length of 200 gives 0x1F 0x81 0x48, since 200 = 1
  // * 128 + 72.
  if (length < kLengthQuote) {
    head[h++] = static_cast<std::uint8_t>(length);
  } else {
    head[h++] = kLengthQuote;
    h += wspPutUintvar(head + h, length);
  }
  WspHeaderNode* n = newNode(kWspNodeGeneral, static_cast<std::uint8_t>(0x80 | field));
  auto* b = static_cast<std::uint8_t*>(std::malloc(h + length));
  if (n == nullptr || b == nullptr) {
    std::free(n);
    std::free(b);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  std::memcpy(b, head, h);
  std::memcpy(b + h, bytes, length);
  n->bytes = b;
  n->bytesLength = h + length;
  n->length = 1 + n->bytesLength;
  append(c, n);
  return 0;
}

std::uint32_t qValue(const char* v) {
  // v points after "q=". A value without a decimal point, or whose integer digit is 1, adds nothing.
  const char* dot = std::strchr(v, '.');
  if (dot == nullptr || (dot > v && dot[-1] == '1')) return 0;
  std::uint32_t digits = 0, number = 0;
  for (const char* p = dot + 1; std::isdigit(static_cast<unsigned char>(*p)) && digits < 3; ++p) {
    number = number * 10 + static_cast<std::uint32_t>(*p - '0');
    ++digits;
  }
  // The digit count selects the scale: "0.8" gives 8 * 10 + 1 = 81, "0.85" gives 86 and "0.333"
  // gives 333 + 100 = 433. Zero is left to mean that no Q-value is sent.
  if (digits == 0) return 0;
  if (digits == 1) return number * 10 + 1;
  if (digits == 2) return number + 1;
  return number + 100;
}

}  // namespace

void wspFreeHeaderList(WspHeaderNode** list) {
  while (*list != nullptr) {
    WspHeaderNode* next = (*list)->next;
    std::free((*list)->name);
    std::free((*list)->bytes);
    std::free(*list);
    *list = next;
  }
}

void wspFreeNonces(WspNonceEntry** list) {
  while (*list != nullptr) {
    WspNonceEntry* next = (*list)->next;
    std::free((*list)->serverNonce);
    std::free((*list)->clientNonce);
    std::free(*list);
    *list = next;
  }
}

std::int32_t zdi_WSPAddHeader(WspClient* c, const char* name, const char* value) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (name == nullptr || value == nullptr || hasLineBreak(name) || hasLineBreak(value)) {
    return ZDD_ERR_BAD_ARGUMENT;
  }
  const std::int32_t number = fieldNumber(name);
  if (number < 0 || neverEncoded(static_cast<std::uint32_t>(number))) {
    return addTextHeader(c, name, value);
  }
  const auto field = static_cast<std::uint8_t>(number);
  // The User-Agent value is kept twice: as a copy on the client and as a list node made further
  // down. The old copy is freed only after the new one exists, so a failed allocation leaves it in
  // place.
  if (field == kFieldUserAgent) {
    char* copy = reinterpret_cast<char*>(copyBytes(value, static_cast<std::uint32_t>(std::strlen(value) + 1)));
    if (copy == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    std::free(c->userAgent);
    c->userAgent = copy;
  }
  const bool typed = field == kFieldAccept || field == kFieldContentType;
  const bool withParams = typed || field == kFieldAcceptCharset;
  std::int32_t shortValue = -1;
  switch (field) {
    case kFieldAccept:
    case kFieldContentType:
      shortValue = contentTypeNumber(value);
      break;
    case kFieldAcceptCharset:
      shortValue = lookupPrefix(value, kCharsets, std::size(kCharsets));
      break;
    case kFieldAcceptEncoding:
      shortValue = lookupWhole(value, kEncodings, std::size(kEncodings));
      break;
    case kFieldAcceptLanguage:
      shortValue = lookupPrefix(value, kLanguages, std::size(kLanguages));
      break;
    case kFieldPragma:
      shortValue = lookupWhole(value, kPragmas, std::size(kPragmas));
      break;
    case kFieldRange: {
      const char* p = value;
      if (equalNoCase(p, "bytes", 5)) {
        p += 5;
        while (*p == ' ' || *p == '=') ++p;
      }
      std::uint32_t first = 0;
      bool digits = false;
      // The bound is tested before each multiplication. The largest value let through is
      // 0x0FFFFFFE, and 268435454 * 10 + 9 = 2684354549 still fits in 32 bits.
      while (std::isdigit(static_cast<unsigned char>(*p)) && first < 0x0FFFFFFF) {
        first = first * 10 + static_cast<std::uint32_t>(*p++ - '0');
        digits = true;
      }
      // "bytes=500-" becomes 0x80 followed by the uintvar 0x83 0x74, because 500 = 3 * 128 + 116,
      // and addGeneral puts the length 3 in front. A value without a number, or one starting at 0,
      // leaves the switch and is sent as text.
      if (digits && first >= 1) {
        std::uint8_t b[1 + kWspUintvarBytesMax] = {0x80};
        const std::uint32_t n = 1 + wspPutUintvar(b + 1, first);
        return addGeneral(c, field, b, n);
      }
      break;
    }
    default:
      break;
  }
  if (shortValue > 127) shortValue = -1;  // only short integers; big5 and ucs-2 go as text
  // The value's text: the media type alone for the typed fields, cut to the value area.
  std::size_t textLength = std::strlen(value);
  const char* semicolon = withParams ? std::strchr(value, ';') : nullptr;
  if (semicolon != nullptr) textLength = static_cast<std::size_t>(semicolon - value);
  while (withParams && textLength > 0 && value[textLength - 1] == ' ') --textLength;
  if (textLength > kTextMax) textLength = kTextMax;
  const char* text = value;
  if (typed && shortValue > kLastNumberedType) {
    text = mimeWspContentTypeName(static_cast<std::uint32_t>(shortValue));
    textLength = std::strlen(text);
    shortValue = -1;
  }
  // Parameters: only the first one after the first ";".
  Out general;
  bool isGeneral = false;
  if (semicolon != nullptr) {
    const char* p = semicolon + 1;
    while (*p == ' ') ++p;
    // Writes the main value at the start of the general form. It is called only once a parameter
    // is known to be usable, so general stays empty otherwise.
    auto putMedia = [&]() {
      if (shortValue >= 0) {
        general.put(static_cast<std::uint8_t>(0x80 | shortValue));
      } else {
        if (textLength > 0 && static_cast<std::uint8_t>(text[0]) >= 0x80) general.put(kQuote);
        general.putText(text, textLength);
      }
    };
    if ((p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      const std::uint32_t q = qValue(p + 2);
      // A weight of 1 is the default, so qValue returns 0 for it and "text/html;q=1" goes out as
      // if it had no parameter.
      if (q > 0) {
        putMedia();
        // Media types need this token before the Q-value, while a character set is followed by the
        // Q-value directly. With "q=0.8" a type numbered 2 gives 0x82 0x80 0x51, and utf-8 gives
        // 0xEA 0x51.
        if (typed) general.put(0x80);
        std::uint8_t v[kWspUintvarBytesMax];
        const std::uint32_t n = wspPutUintvar(v, q);
        for (std::uint32_t i = 0; i < n; ++i) general.put(v[i]);
        isGeneral = true;
      }
    } else if (field == kFieldContentType && std::strncmp(p, "Charset=", 8) == 0) {
      const char* cs = p + 8;
      if (*cs == '"') ++cs;
      if (equalNoCase(cs, "utf-8", 5)) {
        putMedia();
        // 0x81 is parameter number 1, the charset, with the high bit set; 0xEA is 0x80 | 106, the
        // utf-8 number from kCharsets.
        general.put(0x81);
        general.put(0xEA);
        isGeneral = true;
      }
    } else if (field == kFieldContentType && std::strncmp(p, "boundary=", 9) == 0) {
      const char* b = p + 9;
      if (*b == '"') ++b;
      std::size_t n = 0;
      while (b[n] != 0 && b[n] != '"') ++n;
      putMedia();
      general.putText("boundary", 8);
      // One byte is held back for the zero that ends the boundary. After a numbered type and the
      // parameter name, 1 + 9 bytes are used, which leaves 256 - 1 - 10 = 245 characters.
      const std::uint32_t room = kValueArea - 1 - general.length;
      if (n > room) n = room;
      general.putText(b, n);
      isGeneral = true;
    }
  }
  if (isGeneral) return addGeneral(c, field, general.bytes, general.length);
  if (shortValue >= 0) {
    WspHeaderNode* n = newNode(kWspNodeShort, static_cast<std::uint8_t>(0x80 | field));
    if (n == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    n->value = static_cast<std::uint8_t>(0x80 | shortValue);
    n->length = 2;
    append(c, n);
    return 0;
  }
  WspHeaderNode* n = newNode(kWspNodeText, static_cast<std::uint8_t>(0x80 | field));
  const bool quote = textLength > 0 && static_cast<std::uint8_t>(text[0]) >= 0x80;
  const auto size = static_cast<std::uint32_t>((quote ? 1 : 0) + textLength + 1);
  auto* b = static_cast<std::uint8_t*>(std::malloc(size));
  if (n == nullptr || b == nullptr) {
    std::free(n);
    std::free(b);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  std::uint32_t pos = 0;
  if (quote) b[pos++] = kQuote;
  std::memcpy(b + pos, text, textLength);
  b[pos + textLength] = 0;
  n->bytes = b;
  n->bytesLength = size;
  n->length = 1 + size;
  append(c, n);
  return 0;
}

std::int32_t zdi_WSPAddAuthorization(WspClient* c, std::int32_t proxy, const char* user,
                                     const char* password) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (user == nullptr || password == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  const std::size_t u = std::strlen(user), p = std::strlen(password);
  if (u + p + 8 > kValueArea * 4) return ZDD_ERR_BAD_ARGUMENT;
  // This must equal the number of bytes written from the scheme byte on, since it is sent as the
  // value length. User "joe" with password "secret" gives 1 + 4 + 7 = 12, so the value starts with
  // 0x0C 0x80.
  const std::uint32_t inner = static_cast<std::uint32_t>(1 + (static_cast<std::uint8_t>(user[0]) >= 0x80) + u + 1 +
                                                         (static_cast<std::uint8_t>(password[0]) >= 0x80) + p + 1);
  auto* b = static_cast<std::uint8_t*>(std::malloc(inner + 1 + kWspUintvarBytesMax));
  WspHeaderNode* n = newNode(kWspNodeLong, proxy == 1 ? 0x80 | kFieldProxyAuthorization : 0x80 | kFieldAuthorization);
  if (b == nullptr || n == nullptr) {
    std::free(b);
    std::free(n);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  std::uint32_t pos = 0;
  if (inner < kLengthQuote) {
    b[pos++] = static_cast<std::uint8_t>(inner);
  } else {
    b[pos++] = kLengthQuote;
    pos += wspPutUintvar(b + pos, inner);
  }
  b[pos++] = 0x80;  // Basic
  for (const char* s : {user, password}) {
    if (static_cast<std::uint8_t>(s[0]) >= 0x80) b[pos++] = kQuote;
    const std::size_t len = std::strlen(s);
    std::memcpy(b + pos, s, len + 1);
    pos += static_cast<std::uint32_t>(len + 1);
  }
  n->bytes = b;
  n->bytesLength = pos;
  n->length = 1 + pos;
  append(c, n);
  return 0;
}

std::int32_t zdi_WSPAddDigestAuthorization(WspClient* c, std::int32_t proxy, std::int32_t methodId,
                                           const char* requestUri,
                                           const WspDigestCredentials* cr) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (requestUri == nullptr || cr == nullptr || cr->userName == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  // The digest URI: from the first "/" after the host, the query included (what servers check).
  const char* path = requestUri;
  const char* scheme = std::strstr(requestUri, "://");
  if (scheme != nullptr) path = scheme + 3;
  path = std::strchr(path, '/');
  const char* uri = path != nullptr && path[0] != 0 && path[1] != 0 ? path : "/";
  char ha1[kCUtilsMd5HexSize];
  zdi_CUtilsDigestCalcHA1("MD5", cr->userName, cr->realm, cr->password, cr->nonce, nullptr, ha1);
  const char* method = methodId == WSP_METHOD_HEAD     ? "HEAD"
                       : methodId == WSP_METHOD_DELETE ? "DELETE"
                       : methodId == WSP_METHOD_POST   ? "POST"
                       : methodId == WSP_METHOD_PUT    ? "PUT"
                                                       : "GET";
  char response[kCUtilsMd5HexSize];
  char nc[9] = {0};
  const char* cnonce = nullptr;
  if (cr->qop && cr->nonce != nullptr) {
    // The nonces belong to the session, so the main client and its method clients share one count
    // for each server nonce. A nonce met before keeps its client nonce, and only its use count
    // moves on.
    WspNonceEntry* e = c->session->nonces;
    while (e != nullptr && std::strcmp(e->serverNonce, cr->nonce) != 0) e = e->next;
    if (e == nullptr) {
      e = static_cast<WspNonceEntry*>(std::calloc(1, sizeof(WspNonceEntry)));
      char fresh[kCUtilsDigestCnonceSize];
      const bool ok = e != nullptr && zdi_CUtilsDigestNewCnonce(fresh) == 0;
      if (ok) {
        e->serverNonce = reinterpret_cast<char*>(copyBytes(cr->nonce, static_cast<std::uint32_t>(std::strlen(cr->nonce) + 1)));
        e->clientNonce = reinterpret_cast<char*>(copyBytes(fresh, sizeof fresh));
      }
      // ok is tested first because e may be null when it is false. In an entry that was allocated,
      // calloc has set both strings to null, so they can be freed whether or not they were copied.
      if (!ok || e->serverNonce == nullptr || e->clientNonce == nullptr) {
        if (e != nullptr) {
          std::free(e->serverNonce);
          std::free(e->clientNonce);
        }
        std::free(e);
        return ZDD_ERR_OUT_OF_MEMORY;
      }
      e->next = c->session->nonces;
      c->session->nonces = e;
    }
    // Counting comes before formatting, so the first use of a nonce is sent as "00000001". The
    // string is both hashed and sent as the nc parameter.
    e->uses++;
    std::snprintf(nc, sizeof nc, "%08X", e->uses);
    cnonce = e->clientNonce;
    zdi_CUtilsDigestCalcResponse(ha1, cr->nonce, nc, cnonce, "auth", method, uri, nullptr, response);
  } else {
    zdi_CUtilsDigestCalcResponse(ha1, cr->nonce, nullptr, nullptr, nullptr, method, uri, nullptr,
                                 response);
  }
  // Scheme and untyped parameters; quoted values start with the quote byte 0x22.
  std::size_t size = 16 + std::strlen(uri) + 64;
  for (const char* s : {cr->userName, cr->realm, cr->nonce, cr->opaque}) size += s != nullptr ? std::strlen(s) + 16 : 0;
  auto* b = static_cast<std::uint8_t*>(std::malloc(size + 64));
  if (b == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
  std::uint32_t pos = 0;
  auto text = [&](const char* s) {
    const std::size_t n = std::strlen(s);
    std::memcpy(b + pos, s, n + 1);
    pos += static_cast<std::uint32_t>(n + 1);
  };
  // A quoted value gets an opening quote only, as the zero byte ends it. A null value still sends
  // the parameter name, with an empty text.
  auto param = [&](const char* name, const char* value, bool quoted) {
    text(name);
    if (quoted) b[pos++] = '"';
    text(value != nullptr ? value : "");
  };
  text("Digest");
  param("username", cr->userName, true);
  param("realm", cr->realm, true);
  param("nonce", cr->nonce, true);
  param("uri", uri, true);
  if (cr->algorithm) param("algorithm", "MD5", false);
  // cnonce is set only in the branch that hashes with "auth", so these three parameters are sent
  // exactly when they went into the response.
  if (cnonce != nullptr) {
    param("qop", "auth", false);
    param("cnonce", cnonce, true);
    param("nc", nc, false);
  }
  param("response", response, true);
  if (cr->opaque != nullptr) param("opaque", cr->opaque, true);
  const std::uint8_t field = proxy != 0 ? kFieldProxyAuthorization : kFieldAuthorization;
  const std::int32_t rc = addGeneral(c, field, b, pos);
  std::free(b);
  return rc;
}

std::int32_t zdi_WSPClearHeaders(WspClient* c) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  // Only the nodes go. The serialised clientHeaders and contentType stay, so headers that are
  // already encoded can still be sent.
  wspFreeHeaderList(&c->headerList);
  return 0;
}

std::int32_t zdi_WSPEncodeHeaderList(WspClient* c) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  // The old results are dropped first, so an empty list or a failed allocation leaves null
  // pointers and zero lengths, not the bytes of an earlier request.
  std::free(c->clientHeaders);
  std::free(c->contentType);
  c->clientHeaders = c->contentType = nullptr;
  c->clientHeadersLength = c->contentTypeLength = 0;
  if (c->headerList == nullptr) return 0;
  std::uint32_t total = 10;
  // Each node's length must cover what the switch below writes for its kind. Content-Type nodes
  // are counted too, although they do not go into the block.
  for (WspHeaderNode* n = c->headerList; n != nullptr; n = n->next) total += n->length;
  auto* block = static_cast<std::uint8_t*>(std::malloc(total));
  if (block == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
  std::uint32_t pos = 0;
  const WspHeaderNode* type = nullptr;
  for (WspHeaderNode* n = c->headerList; n != nullptr; n = n->next) {
    // The first Content-Type wins and later ones are skipped. Text headers have field 0, so they
    // cannot be mistaken for it.
    if (n->field == (0x80 | kFieldContentType)) {
      if (type == nullptr) type = n;
      continue;
    }
    switch (n->kind) {
      case kWspNodeShort:
        block[pos++] = n->field;
        block[pos++] = n->value;
        break;
      case kWspNodeTextHeader: {
        const std::size_t len = std::strlen(n->name) + 1;
        std::memcpy(block + pos, n->name, len);
        pos += static_cast<std::uint32_t>(len);
        std::memcpy(block + pos, n->bytes, n->bytesLength);
        pos += n->bytesLength;
        break;
      }
      default:
        block[pos++] = n->field;
        std::memcpy(block + pos, n->bytes, n->bytesLength);
        pos += n->bytesLength;
        break;
    }
  }
  if (type != nullptr) {
    // The field byte is left out: contentType holds the value alone, which is a single byte for a
    // numbered type.
    const std::uint32_t len = type->kind == kWspNodeShort ? 1 : type->bytesLength;
    c->contentType = static_cast<std::uint8_t*>(std::malloc(len));
    if (c->contentType == nullptr) {
      std::free(block);
      return ZDD_ERR_OUT_OF_MEMORY;
    }
    if (type->kind == kWspNodeShort) {
      c->contentType[0] = type->value;
    } else {
      std::memcpy(c->contentType, type->bytes, len);
    }
    c->contentTypeLength = len;
  }
  // If the list held nothing but a Content-Type, clientHeaders is not null but its length is 0, so
  // users must go by the length.
  c->clientHeaders = block;
  c->clientHeadersLength = pos;
  return 0;
}
