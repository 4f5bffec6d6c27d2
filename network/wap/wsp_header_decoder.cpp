// The stack's own reader of a Reply's WSP header block: content type first, then fields, each
// turned into a name and a value text, so that single values ("Content-Type", "Content-Length")
// can be looked up. Everything goes through the bounded WSP reader: a value length narrows the
// reader to the value, so a value can never consume the next field, and a length that runs past
// the block ends the decoding with what was decoded so far. The headers that reach the browser
// engine are decoded elsewhere; this reader only has to be right for the values the stack reads
// and safe for everything else.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mime_wsp.h"
#include "wap_stack.h"
#include "wsp_reader.h"

namespace {

// Parameter texts grow in steps of this.
constexpr std::uint32_t kTextStep = 1024;
// Integers are read into 64 bits; longer ones are not numbers this reader shows.
constexpr std::uint32_t kIntegerBytesMax = 8;
constexpr std::uint8_t kFieldAcceptCharset = 0x01;
constexpr std::uint8_t kFieldContentEncoding = 0x0B;
constexpr std::uint8_t kFieldEncodingVersion = 0x43;
// Fields whose long values are numbers (lengths, ages, dates in seconds).
constexpr std::uint8_t kIntegerFields[] = {0x05, 0x0D, 0x12, 0x14, 0x17, 0x1B, 0x1D, 0x1E, 0x3F};

struct Text {
  char* data = nullptr;
  std::uint32_t length = 0;
  std::uint32_t size = 0;
  bool failed = false;
  void add(const char* s, std::uint32_t n) {
    if (failed) return;
    if (length + n + 1 > size) {
      const std::uint32_t want = ((length + n + 1) / kTextStep + 1) * kTextStep;
      char* grown = static_cast<char*>(std::realloc(data, want));
      if (grown == nullptr) {
        failed = true;
        return;
      }
      data = grown;
      size = want;
    }
    std::memcpy(data + length, s, n);
    length += n;
    data[length] = 0;
  }
  void add(const char* s) { add(s, static_cast<std::uint32_t>(std::strlen(s))); }
  void number(std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(v));
    add(b);
  }
  char* take() {
    if (failed) {
      std::free(data);
      data = nullptr;
    } else if (data == nullptr) {
      add("", 0);
      if (failed) return nullptr;
    }
    char* d = data;
    data = nullptr;
    return d;
  }
  ~Text() { std::free(data); }
};

const char* charsetName(std::uint32_t mib) {
  switch (mib) {
    case 3: return "us-ascii";
    case 17: return "shift_JIS";
    case 106: return "utf-8";
    case 1000: return "iso-10646-ucs-2";
    case 2026: return "big5";
    default: break;
  }
  if (mib >= 4 && mib <= 12) {
    static constexpr const char* kLatin[] = {"iso-8859-1", "iso-8859-2", "iso-8859-3",
                                             "iso-8859-4", "iso-8859-5", "iso-8859-6",
                                             "iso-8859-7", "iso-8859-8", "iso-8859-9"};
    return kLatin[mib - 4];
  }
  return nullptr;
}

const char* contentTypeName(std::uint32_t n) {
  if (n == 0x4C || n == 0x4D) return nullptr;
  return mimeWspContentTypeName(n);
}

// A text string: up to its 0 byte (a leading quote byte 0x7F skipped). false at the end.
bool readText(WspReader* r, const char** out, std::uint32_t* length) {
  if (r->peek() == 0x7F) r->pos++;
  const std::uint32_t start = r->pos;
  while (r->pos < r->end && r->data[r->pos] != 0) r->pos++;
  if (r->pos >= r->end) return false;
  *out = reinterpret_cast<const char*>(r->data + start);
  *length = r->pos - start;
  r->pos++;
  return true;
}

// A text written in quotes when it began with the quote character.
bool addQuotedText(WspReader* r, Text* t) {
  const char* s = nullptr;
  std::uint32_t n = 0;
  if (!readText(r, &s, &n)) return false;
  if (n > 0 && s[0] == '"') {
    t->add(s, n);
    t->add("\"");
  } else {
    t->add(s, n);
  }
  return true;
}

bool addBigNumber(WspReader* r, Text* t) {
  uint64_t v = 0;
  if (!wspReadInteger(r, kIntegerBytesMax, &v)) return false;
  t->number(v);
  return true;
}

bool decodeParameters(WspReader* r, Text* t) {
  while (!r->atEnd()) {
    const std::int32_t b = r->peek();
    const std::uint32_t number = static_cast<std::uint32_t>(b & 0x7F);
    if (b >= 0x80 && number != 0x04 && number <= 0x1D) {
      r->pos++;
      t->add("; ");
      t->add(mimeWspParamName(number));
      t->add("=");
      switch (number) {
        case 0x00: {  // Q
          std::uint32_t q = 0;
          if (!wspReadUintvar(r, &q)) return false;
          char buf[16];
          if (q >= 1 && q <= 100) {
            std::snprintf(buf, sizeof buf, "0.%02u", q - 1);
          } else if (q > 100) {
            std::snprintf(buf, sizeof buf, "0.%03u", (q - 100) % 1000);
          } else {
            std::snprintf(buf, sizeof buf, "0");
          }
          t->add(buf);
          break;
        }
        case 0x01: {  // Charset
          const std::int32_t v = r->peek();
          if (v >= 0x80) {
            r->pos++;
            const char* name = charsetName(static_cast<std::uint32_t>(v & 0x7F));
            if (name != nullptr) {
              t->add(name);
            } else {
              t->number(static_cast<std::uint32_t>(v & 0x7F));
            }
          } else if (v >= 0 && v < 31) {
            uint64_t mib = 0;
            if (!wspReadInteger(r, kIntegerBytesMax, &mib)) return false;
            const char* name = mib == 1000 || mib == 2026 ? charsetName(static_cast<std::uint32_t>(mib)) : nullptr;
            if (name != nullptr) {
              t->add(name);
            } else {
              t->number(mib);
            }
          } else if (!addQuotedText(r, t)) {
            return false;
          }
          break;
        }
        case 0x02: {  // Level
          std::uint8_t v = 0;
          if (r->peek() >= 0x80) {
            r->take(&v);
            char buf[8];
            std::snprintf(buf, sizeof buf, "%u.%u", (v >> 4) & 0x07, v & 0x0F);
            t->add(buf);
          } else if (!addQuotedText(r, t)) {
            return false;
          }
          break;
        }
        case 0x03: case 0x0E: case 0x13: case 0x14: case 0x15: case 0x16:
          if (!addBigNumber(r, t)) return false;
          break;
        case 0x07: {  // Differences
          const std::int32_t v = r->peek();
          if (v >= 0x80) {
            r->pos++;
            const char* name = mimeWspFieldName(static_cast<std::uint32_t>(v & 0x7F));
            t->add(name != nullptr ? name : "");
          } else if (v >= 0 && v < 32) {
            std::uint32_t end = 0;
            if (!wspReadValueLength(r, &end)) return false;
            r->pos = end;
          } else if (!addQuotedText(r, t)) {
            return false;
          }
          break;
        }
        case 0x08: case 0x11: case 0x09: {  // Padding, SEC, Type (related)
          const std::int32_t v = r->peek();
          if (v >= 0x80) {
            r->pos++;
            t->number(static_cast<std::uint32_t>(v & 0x7F));
          } else if (number == 0x09 && v >= 32) {
            if (!addQuotedText(r, t)) return false;
          } else {
            return false;
          }
          break;
        }
        case 0x10:  // Secure: no value
          if (r->peek() == 0) r->pos++;
          break;
        default:  // the texts: Name, Filename, Start, Start-info, Comment, Domain, Path, MAC...
          if (r->peek() == 0) {
            r->pos++;
          } else if (!addQuotedText(r, t)) {
            return false;
          }
          break;
      }
    } else {
      if (b >= 0x80) r->pos++;  // an unassigned number: read as an untyped parameter
      const char* name = nullptr;
      std::uint32_t n = 0;
      if (b >= 0x80) {
        name = "";
      } else if (!readText(r, &name, &n)) {
        return false;
      }
      t->add("; ");
      t->add(name, n);
      t->add("=");
      const std::int32_t v = r->peek();
      if (v > 30 && v < 0x80) {
        if (!addQuotedText(r, t)) return false;
      } else if (v >= 0x80) {
        r->pos++;
        t->number(static_cast<std::uint32_t>(v & 0x7F));
      } else if (!addBigNumber(r, t)) {
        return false;
      }
    }
  }
  return !t->failed;
}

// Content type at the reader: its text, or null (unknown number, bad lengths, no memory).
char* decodeContentType(WspReader* r) {
  Text t;
  const std::int32_t first = r->peek();
  if (first < 0) return nullptr;
  if (first == 0) {
    r->pos++;
    return t.take();
  }
  std::uint32_t valueEnd = 0;
  const bool hasLength = first < 32;
  const std::uint32_t savedEnd = r->end;
  if (hasLength) {
    if (!wspReadValueLength(r, &valueEnd)) return nullptr;
    r->end = valueEnd;
  }
  const std::int32_t media = r->peek();
  bool ok = true;
  if (media >= 0x80) {
    r->pos++;
    const char* name = contentTypeName(static_cast<std::uint32_t>(media & 0x7F));
    if (name == nullptr) ok = false; else t.add(name);
  } else if (hasLength && media >= 0 && media < 31) {
    uint64_t n = 0;  // a long-integer type number
    ok = wspReadInteger(r, kIntegerBytesMax, &n) && n < 0x80 && contentTypeName(static_cast<std::uint32_t>(n)) != nullptr;
    if (ok) t.add(contentTypeName(static_cast<std::uint32_t>(n)));
  } else {
    ok = addQuotedText(r, &t);
  }
  if (ok && hasLength && !r->atEnd()) ok = decodeParameters(r, &t);
  if (hasLength) {
    r->end = savedEnd;
    r->pos = valueEnd;
  }
  return ok ? t.take() : nullptr;
}

// Field name at the reader, or null when there is none to read.
char* decodeFieldName(WspReader* r, std::uint8_t* outField) {
  const std::int32_t b = r->peek();
  *outField = 0xFF;
  if (b < 32) return nullptr;
  Text t;
  if (b >= 0x80) {
    r->pos++;
    const char* name = mimeWspFieldName(static_cast<std::uint32_t>(b & 0x7F));
    if (name == nullptr) return nullptr;
    *outField = static_cast<std::uint8_t>(b & 0x7F);
    t.add(name);
  } else {
    const char* s = nullptr;
    std::uint32_t n = 0;
    if (!readText(r, &s, &n)) return nullptr;
    t.add(s, n);
  }
  return t.take();
}

bool isIntegerField(std::uint8_t field) {
  for (std::uint8_t f : kIntegerFields) {
    if (f == field) return true;
  }
  return false;
}

char* decodeFieldValue(WspReader* r, std::uint8_t field) {
  Text t;
  const std::int32_t b = r->peek();
  if (b < 0) return nullptr;
  if (b >= 32 && b < 0x80) {
    if (!addQuotedText(r, &t)) return nullptr;
    return t.take();
  }
  if (b >= 0x80) {
    r->pos++;
    const std::uint32_t v = static_cast<std::uint32_t>(b & 0x7F);
    const char* name = nullptr;
    if (field == kFieldAcceptCharset) name = charsetName(v);
    if (field == kFieldContentEncoding && v <= 2) name = mimeWspEncodingName(v);
    if (name != nullptr) {
      t.add(name);
    } else if (field == kFieldEncodingVersion) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%u.%u", (v >> 4) & 0x07, v & 0x0F);
      t.add(buf);
    } else {
      t.number(v);
    }
    return t.take();
  }
  // A value length: the value is read inside it, and the reader moves past it in any case.
  std::uint32_t valueEnd = 0;
  const std::uint32_t start = r->pos;
  if (!wspReadValueLength(r, &valueEnd)) return nullptr;
  const std::uint32_t savedEnd = r->end;
  if (isIntegerField(field) && b < 31) {
    r->pos = start;
    uint64_t v = 0;
    if (!wspReadInteger(r, kIntegerBytesMax, &v)) {
      r->pos = valueEnd;
      t.add("");
    } else {
      t.number(v);
    }
  } else {
    // The special forms of the fields nobody reads: the first text inside, or the first number.
    r->end = valueEnd;
    const std::int32_t v = r->peek();
    if (v >= 0x80) {
      t.number(static_cast<std::uint32_t>(v & 0x7F));
    } else if (v >= 32) {
      const char* s = nullptr;
      std::uint32_t n = 0;
      if (readText(r, &s, &n)) t.add(s, n);
    }
    r->end = savedEnd;
  }
  r->pos = valueEnd;
  return t.take();
}

WspDecodedHeader* newHeader(char* name, char* value) {
  auto* h = static_cast<WspDecodedHeader*>(std::calloc(1, sizeof(WspDecodedHeader)));
  if (h == nullptr) {
    std::free(name);
    std::free(value);
    return nullptr;
  }
  h->name = name;
  h->value = value;
  return h;
}

}  // namespace

void wspFreeDecodedHeaders(WspDecodedHeader* list) {
  while (list != nullptr) {
    WspDecodedHeader* next = list->next;
    std::free(list->name);
    std::free(list->value);
    std::free(list);
    list = next;
  }
}

WspDecodedHeader* zdi_WSPDecodeHeaders(const std::uint8_t* bytes, std::int32_t length) {
  if (bytes == nullptr || length < 1) return nullptr;
  WspReader r{bytes, 0, static_cast<std::uint32_t>(length)};
  char* type = decodeContentType(&r);
  if (type == nullptr) return nullptr;
  const char kTypeName[] = "Content-Type";
  char* typeName = static_cast<char*>(std::malloc(sizeof kTypeName));
  if (typeName == nullptr) {
    std::free(type);
    return nullptr;
  }
  std::memcpy(typeName, kTypeName, sizeof kTypeName);
  WspDecodedHeader* head = newHeader(typeName, type);
  if (head == nullptr) return nullptr;
  WspDecodedHeader* tail = head;
  while (!r.atEnd()) {
    std::uint8_t field = 0;
    char* name = decodeFieldName(&r, &field);
    if (name == nullptr) break;
    char* value = decodeFieldValue(&r, field);
    if (value == nullptr) {
      std::free(name);
      break;
    }
    WspDecodedHeader* h = newHeader(name, value);
    if (h == nullptr) break;
    tail->next = h;
    tail = h;
  }
  return head;
}

std::int32_t zdi_WSPGetHeaderValue(const std::uint8_t* bytes, std::int32_t length, const char* name,
                                   char** outValue) {
  if (outValue == nullptr || name == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  *outValue = nullptr;
  WspDecodedHeader* list = zdi_WSPDecodeHeaders(bytes, length);
  if (list == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
  std::int32_t rc = WSP_WAIT_NOTHING_YET;
  for (WspDecodedHeader* h = list; h != nullptr; h = h->next) {
    if (strcasecmp(h->name, name) != 0) continue;
    const std::size_t n = std::strlen(h->value) + 1;
    *outValue = static_cast<char*>(std::malloc(n));
    rc = *outValue != nullptr ? 0 : ZDD_ERR_OUT_OF_MEMORY;
    if (*outValue != nullptr) std::memcpy(*outValue, h->value, n);
    break;
  }
  wspFreeDecodedHeaders(list);
  return rc;
}
