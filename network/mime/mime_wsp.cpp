// WSP header block to text headers, and the WSP multipart splitter.
//
// How it works: one pass over the block with a WspReader. The block opens
// with a content-type value that has no field code; then each header is a
// field byte (a well-known code with the top bit set, or the first byte of a
// text name) and a value. The value's first byte tells its form: 0x80 and up
// a short integer, below 31 a value length (31 is the length quote, a uintvar
// follows) or a long integer, 32-127 text. Each field accepts some of these
// forms and turns them into text by its row in decodeField(). A value-length
// form clips the reader to the value, and the position is set to the value's
// end afterwards whatever the field consumed, so a damaged value cannot spill
// into the next header. Parameters (typed by code or untyped name/value pairs)
// become nodes or "; name=value" text by the block's mode. Text is built in a
// growable heap buffer and copied into the block's pool once the node is done;
// any failure frees the whole list made so far and reports the status.
#include "mime_wsp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsp_reader.h"

namespace {

constexpr uint32_t kFieldContentType = 0x11;
constexpr uint32_t kNoCacheDirective = 0;
constexpr uint32_t kPrivateDirective = 7;

// Growable text on the C heap; copied into the pool when finished.
struct TextBuf {
  char* p = nullptr;
  uint32_t len = 0;
  uint32_t cap = 0;
  // Once set, this flag makes every later append do nothing. Callers can therefore build a whole
  // text and test for failure once at the end.
  bool oom = false;

  TextBuf() = default;
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;
  ~TextBuf() { free(p); }

  void append(const char* s, uint32_t n) {
    // An empty append allocates nothing, so p can still be null afterwards; that is why readers
    // fall back to "" when p is null.
    if (oom || n == 0) return;
    // The extra byte keeps room for the terminator. Appending 40 bytes to an empty buffer needs
    // 41, so want goes from 32 to 64.
    if (len + n + 1 > cap) {
      uint32_t want = cap ? cap : 32;
      while (want < len + n + 1) want *= 2;
      char* q = static_cast<char*>(realloc(p, want));
      // When realloc fails the old block is still valid and stays in p for the destructor to free.
      if (!q) {
        oom = true;
        return;
      }
      p = q;
      cap = want;
    }
    memcpy(p + len, s, n);
    len += n;
    p[len] = 0;
  }
  void append(const char* s) { append(s, static_cast<uint32_t>(strlen(s))); }
  void appendNumber(uint64_t n) {
    char digits[24];
    int k = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
    append(digits, static_cast<uint32_t>(k));
  }
  // Keeps the memory and the oom flag for reuse. The old bytes also stay until the next append, so
  // after a clear the text has to be read by len.
  void clear() { len = 0; }
};

// A header value while it is being decoded.
struct Value {
  TextBuf text;
  bool hasText = false;
  bool isNumber = false;
  bool skipped = false;
  uint64_t number = 0;
  HttpHeaderParam* params = nullptr;
  // Both tail pointers start out pointing into this object, so a Value has to stay where it was
  // created; the copy operations deleted in TextBuf also rule out copying it.
  HttpHeaderParam** paramTail = &params;
  // Further "Cache-Control" nodes of a No-cache or Private field list.
  CUtilsNVList* extra = nullptr;
  CUtilsNVList** extraTail = &extra;

  void setText(const char* s) {
    text.clear();
    text.append(s);
    hasText = true;
  }
};

struct Decoder {
  WspReader r;
  CMemPool* pool;
  uint8_t mode;
};

char* dupText(CMemPool* pool, const char* s, uint32_t n) {
  char* out = static_cast<char*>(zdi_CUtilsMemAlloc(pool, n + 1, 1));
  if (out && n) memcpy(out, s, n);
  return out;
}
char* dupText(CMemPool* pool, const char* s) { return dupText(pool, s, static_cast<uint32_t>(strlen(s))); }

// Only string values own memory. A number shares the value field, and freeing it as a pointer
// would corrupt the pool.
void freeParams(CMemPool* pool, HttpHeaderParam* p) {
  while (p) {
    HttpHeaderParam* next = p->next;
    zdi_CUtilsMemFree(pool, p->name);
    if (p->type == kNVTypeStr) zdi_CUtilsMemFree(pool, p->value.str);
    zdi_CUtilsMemFree(pool, p);
    p = next;
  }
}

// Called after success as well: emitNode clears the pointers it has taken over, so only what still
// belongs to the value is freed.
void freeValue(CMemPool* pool, Value& v) {
  freeParams(pool, v.params);
  v.params = nullptr;
  mimeWspFreeHeaderList(pool, v.extra);
  v.extra = nullptr;
}

// ---- Value forms

// Copies up to the terminating zero; a leading quote is kept and closed.
int32_t copyText(Decoder& d, TextBuf& out, bool quoteHandling) {
  const uint8_t* start = d.r.data + d.r.pos;
  // The search is limited to the bytes left in the reader, so a text without its zero inside the
  // current value is malformed.
  const void* z = memchr(start, 0, d.r.left());
  if (!z) return kMimeWspMalformed;
  uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(z) - start);
  out.clear();
  out.append(reinterpret_cast<const char*>(start), n);
  // The wire form has only the opening quote; the bytes "abc followed by zero come out as "abc".
  if (quoteHandling && n > 0 && start[0] == '"') out.append("\"", 1);
  d.r.pos += n + 1;
  return 0;
}

int32_t textString(Decoder& d, TextBuf& out) {
  int32_t b = d.r.peek();
  if (b < 32 || b > 127) return kMimeWspMalformed;
  return copyText(d, out, true);
}

int32_t textValue(Decoder& d, TextBuf& out) {
  int32_t b = d.r.peek();
  if (!(b > 31 || b == 9 || b == 10 || b == 13)) return kMimeWspMalformed;
  // Byte 127 only marks that the text follows. It is dropped, and a quote mark after it is copied
  // without being closed.
  if (b == 127) {
    d.r.pos++;
    return copyText(d, out, false);
  }
  return copyText(d, out, true);
}

// *present false for the no-value byte.
int32_t textOrNoValue(Decoder& d, TextBuf& out, bool* present) {
  int32_t b = d.r.peek();
  *present = true;
  if (b == 0) {
    d.r.pos++;
    *present = false;
    return 0;
  }
  // Bytes outside this range go to textValue, which also accepts tab, CR, LF and bytes from 128
  // up, and refuses the other control bytes.
  if (b >= 32 && b <= 127) return textString(d, out);
  return textValue(d, out);
}

int32_t integer(Decoder& d, uint64_t* out) {
  return wspReadInteger(&d.r, kMimeWspLongIntegerMax, out) ? 0 : kMimeWspMalformed;
}

// Reads a byte such as 0x91 as 0x11. Nothing is consumed on failure, so callers can try this form
// first and then read the same byte as text.
int32_t shortInteger(Decoder& d, uint32_t* out) {
  int32_t b = d.r.peek();
  if (b < 128) return kMimeWspMalformed;
  d.r.pos++;
  *out = static_cast<uint32_t>(b) & 0x7F;
  return 0;
}

// Narrows the reader to a value-length value; leave() moves to its end.
struct Clip {
  uint32_t savedEnd = 0;
  uint32_t valueEnd = 0;
};
int32_t enter(Decoder& d, Clip& c) {
  if (!wspReadValueLength(&d.r, &c.valueEnd)) return kMimeWspMalformed;
  // The old end is saved after the length has been read, and from here atEnd() and left() refer to
  // the value alone.
  c.savedEnd = d.r.end;
  d.r.end = c.valueEnd;
  return 0;
}
void leave(Decoder& d, const Clip& c) {
  // Moving to valueEnd, and not staying where the reader stopped, skips whatever the field did not
  // read.
  d.r.pos = c.valueEnd;
  d.r.end = c.savedEnd;
}
bool isValueLength(int32_t b) { return b >= 0 && b <= kWspLengthQuote; }

int32_t version(Decoder& d, TextBuf& out) {
  int32_t b = d.r.peek();
  if (b >= 128) {
    d.r.pos++;
    out.clear();
    // One byte holds both numbers: bits 4 to 6 the major and the low four bits the minor, so 0x92
    // becomes "1.2".
    out.appendNumber((static_cast<uint32_t>(b) >> 4) & 0x07);
    out.append(".", 1);
    out.appendNumber(static_cast<uint32_t>(b) & 0x0F);
    return 0;
  }
  return textValue(d, out);
}

int32_t qValue(Decoder& d, TextBuf& out) {
  uint32_t q;
  if (!wspReadUintvar(&d.r, &q) || q == 0 || q >= 1100) return kMimeWspMalformed;
  char digits[16];
  // Up to 100 the value is q - 1 in hundredths, above that q - 100 in thousandths: 51 gives 0.50,
  // 100 gives 0.99, 101 gives 0.001 and 1099 gives 0.999.
  if (q <= 100) snprintf(digits, sizeof digits, "0.%02u", q - 1);
  else snprintf(digits, sizeof digits, "0.%03u", q - 100);
  out.clear();
  out.append(digits);
  return 0;
}

int32_t contentTypeName(uint64_t code, TextBuf& out) {
  // The code is compared at its full 64 bits before it is narrowed, so a large number cannot wrap
  // round to a valid entry.
  const char* name = code < kMimeWspContentTypeCount ? mimeWspContentTypeName(static_cast<uint32_t>(code)) : nullptr;
  if (!name) return kMimeWspMalformed;
  out.clear();
  out.append(name);
  return 0;
}

// A charset number: its registry name, "*" for 0, or no value when unknown.
bool charsetName(uint64_t mib, TextBuf& out) {
  const char* name = mib == 0 ? "*" : (mib <= 0xFFFFFFFFu ? mimeWspCharsetName(static_cast<uint32_t>(mib)) : nullptr);
  if (!name) return false;
  out.clear();
  out.append(name);
  return true;
}

int32_t languageName(uint64_t code, bool zeroAllowed, TextBuf& out) {
  // Zero is accepted only where the caller allows it; languageValue does so for a bare code and
  // not for a number inside a value-length form.
  if ((code == 0 && !zeroAllowed) || code >= kMimeWspLanguageCount) return kMimeWspMalformed;
  out.clear();
  out.append(mimeWspLanguageName(static_cast<uint32_t>(code)));
  return 0;
}

int32_t fieldNameByCode(uint64_t code, TextBuf& out) {
  if (code >= kMimeWspFieldCount) return kMimeWspMalformed;
  out.clear();
  out.append(mimeWspFieldName(static_cast<uint32_t>(code)));
  return 0;
}

// A well-known field code or a text field name.
int32_t fieldName(Decoder& d, TextBuf& out) {
  uint32_t code;
  if (shortInteger(d, &code) == 0) return fieldNameByCode(code, out);
  return textString(d, out);
}

// ---- Parameters

int32_t addParam(Decoder& d, Value& v, bool asText, TextBuf& joined, const char* name,
                 const TextBuf* text, const uint64_t* number) {
  // Either adds a node to the value's parameters or appends "; name=value" to joined. With neither
  // text nor number, only the name is recorded. In the text form an allocation failure shows in
  // joined.oom, which the caller has to test.
  if (!asText) {
    auto* p = static_cast<HttpHeaderParam*>(zdi_CUtilsMemAlloc(d.pool, 1, sizeof(HttpHeaderParam)));
    if (!p) return kCUtilsOutOfMemory;
    *v.paramTail = p;
    // Linked before its name and value are filled in, so freeValue also releases it when one of
    // the copies fails.
    v.paramTail = &p->next;
    p->name = dupText(d.pool, name);
    if (!p->name) return kCUtilsOutOfMemory;
    if (number) {
      p->type = kNVTypeWord;
      p->value.word = static_cast<uintptr_t>(*number);
    } else {
      p->type = kNVTypeStr;
      if (text) {
        p->value.str = dupText(d.pool, text->p ? text->p : "", text->len);
        if (!p->value.str) return kCUtilsOutOfMemory;
      }
    }
    return 0;
  }
  joined.append("; ", 2);
  joined.append(name);
  if (number) {
    joined.append("=", 1);
    joined.appendNumber(*number);
  } else if (text) {
    joined.append("=", 1);
    joined.append(text->p ? text->p : "", text->len);
  }
  return 0;
}

// Reads parameters up to the reader's end. asText forces the text form
// whatever the block's mode.
int32_t parameters(Decoder& d, Value& v, bool asText) {
  // In any mode other than kMimeWspModeParams the parameters become part of the header's text and
  // no nodes are made.
  asText = asText || d.mode != kMimeWspModeParams;
  TextBuf joined;
  TextBuf name;
  TextBuf text;
  while (!d.r.atEnd()) {
    int32_t b = d.r.peek();
    int32_t st = 0;
    bool present = true;
    uint64_t number = 0;
    const uint64_t* numberOut = nullptr;
    const TextBuf* textOut = &text;
    if (b == kWspLengthQuote) return kMimeWspMalformed;
    // A typed parameter starts with a short or long integer code, and an untyped one with the text
    // of its name. The length quote between the two ranges was refused just above.
    if (b >= 128 || b < kWspLengthQuote) {
      uint64_t code;
      if ((st = integer(d, &code)) != 0) return st;
      // Checked before the name lookup and the switch, so the default branch only sees the codes
      // listed beside it.
      if (code == 0x04 || code > 0x1C) return kMimeWspMalformed;
      name.clear();
      name.append(mimeWspParamName(static_cast<uint32_t>(code)));
      switch (code) {
        case 0x00: st = qValue(d, text); break;
        case 0x01: {
          uint64_t mib;
          if ((st = integer(d, &mib)) != 0) return st;
          // An unknown charset is not an error; the parameter is kept with its name alone.
          if (!charsetName(mib, text)) textOut = nullptr;
          break;
        }
        case 0x02: st = version(d, text); break;
        case 0x03: case 0x08: case 0x0E: case 0x11: case 0x13: case 0x14: case 0x15: case 0x16:
          st = integer(d, &number);
          numberOut = &number;
          textOut = nullptr;
          break;
        case 0x05: case 0x06: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0F:
          st = textValue(d, text);
          break;
        case 0x07: st = fieldName(d, text); break;
        case 0x09: {
          uint32_t ct;
          // A failed shortInteger has consumed nothing, so the same byte can be read again as
          // text.
          if (shortInteger(d, &ct) == 0) st = contentTypeName(ct, text);
          else st = textValue(d, text);
          break;
        }
        case 0x10:
          // This parameter has no value; a no-value byte is stepped over if it was sent.
          if (d.r.peek() == 0) d.r.pos++;
          textOut = nullptr;
          break;
        default:  // 0x12, 0x17-0x1C
          st = textOrNoValue(d, text, &present);
          if (!present) textOut = nullptr;
          break;
      }
    } else {
      if ((st = textString(d, name)) != 0) return st;
      int32_t vb = d.r.peek();
      // The name was the last thing in the value, so it is recorded without a value.
      if (vb < 0) {
        textOut = nullptr;
      } else if (vb < 32 || vb >= 128) {
        st = integer(d, &number);
        numberOut = &number;
        textOut = nullptr;
      } else {
        st = textOrNoValue(d, text, &present);
        if (!present) textOut = nullptr;
      }
    }
    if (st != 0) return st;
    // Tested before addParam, because name.p may be null after a failed append and is used there
    // as a C string.
    if (text.oom || name.oom) return kCUtilsOutOfMemory;
    if ((st = addParam(d, v, asText, joined, name.p, textOut, numberOut)) != 0) return st;
  }
  if (joined.oom) return kCUtilsOutOfMemory;
  if (!asText) return 0;
  // Text mode needs something to show: with no parameters and no text before them, the value is
  // refused.
  if (joined.len == 0) return v.hasText ? 0 : kMimeWspBadForm;
  if (v.hasText) {
    v.text.append(joined.p, joined.len);
  } else {
    v.text.clear();
    // Every entry starts with "; ". When nothing stands before the first one, those two bytes are
    // cut, so "; a=1; b=2" becomes "a=1; b=2".
    v.text.append(joined.p + 2, joined.len - 2);
    v.hasText = true;
  }
  return 0;
}

// ---- Field values

// Runs body over a value-length value (nothing for an empty one), then moves
// to the value's end whatever the body read.
template <typename Body>
int32_t inValue(Decoder& d, Body body) {
  // An empty value succeeds without calling body, which lets the bodies read their first byte
  // without testing for the end. On failure the reader stays clipped, which does no harm because
  // the status ends the whole decode.
  Clip c;
  int32_t st = enter(d, c);
  if (st == 0 && !d.r.atEnd()) st = body();
  if (st == 0) leave(d, c);
  return st;
}

// A text value (or, with stringOnly, a text string) as the header's value.
int32_t textInto(Decoder& d, Value& v, bool stringOnly) {
  // The text is written straight into the value, but hasText is set only on success, so a failed
  // read does not pass as a value.
  int32_t st = stringOnly ? textString(d, v.text) : textValue(d, v.text);
  if (st == 0) v.hasText = true;
  return st;
}

// A short integer named by a small table (unassigned: the status given), or
// a text string.
int32_t namedOrText(Decoder& d, Value& v, const char* (*table)(uint32_t), int32_t unassigned) {
  // Used by fields whose short integer indexes one small table. The status for an unassigned
  // number is a parameter because fields report it differently.
  uint32_t code;
  if (shortInteger(d, &code) != 0) return textInto(d, v, true);
  const char* name = table(code);
  if (!name) return unassigned;
  v.setText(name);
  return 0;
}

// Names for the numbered values below; general is set for a number read
// inside a value-length form.
int32_t mediaName(uint64_t code, bool, Value& v) {
  int32_t st = contentTypeName(code, v.text);
  v.hasText = st == 0;
  return st;
}
int32_t charsetValue(uint64_t mib, bool, Value& v) {
  // An unknown number still returns 0 here, unlike in mediaName and languageValue. A bare unknown
  // code therefore gives a node with no string.
  v.hasText = charsetName(mib, v.text);
  return 0;
}
int32_t languageValue(uint64_t code, bool general, Value& v) {
  int32_t st = languageName(code, !general, v.text);
  v.hasText = st == 0;
  return st;
}

// Content-Type, Accept, Accept-Charset, Accept-Language: a short integer, a
// text value, or a value length holding a number (short or long) or a text,
// then parameters.
int32_t numberedValue(Decoder& d, Value& v, int32_t (*name)(uint64_t, bool, Value&),
                      bool generalTextString) {
  int32_t b = d.r.peek();
  if (b >= 128) {
    d.r.pos++;
    // The bare one-byte form cannot carry parameters, so the name alone is the value.
    return name(static_cast<uint32_t>(b) & 0x7F, false, v);
  }
  if (!isValueLength(b)) return textInto(d, v, false);
  return inValue(d, [&] {
    int32_t m = d.r.peek();
    int32_t st;
    // Inside the value the first byte decides again: from 128 up or below the length quote it is a
    // number, otherwise text. The same name function serves both places and is told by its flag
    // which one it is.
    if (m >= 128 || m < kWspLengthQuote) {
      uint64_t n;
      if ((st = integer(d, &n)) != 0) return st;
      st = name(n, true, v);
    } else {
      st = textInto(d, v, generalTextString);
    }
    return st != 0 ? st : parameters(d, v, false);
  });
}

int32_t acceptEncoding(Decoder& d, Value& v) {
  if (!isValueLength(d.r.peek())) return namedOrText(d, v, mimeWspEncodingName, kMimeWspBadForm);
  return inValue(d, [&] {
    int32_t st = namedOrText(d, v, mimeWspEncodingName, kMimeWspBadForm);
    return st != 0 ? st : parameters(d, v, false);
  });
}

int32_t methodName(Decoder& d, Value& v) {
  uint32_t code;
  // Unlike most named fields, a method has no text form here; case 0x22 of decodeField handles
  // text itself before it calls this.
  if (shortInteger(d, &code) != 0) return kMimeWspBadForm;
  const char* name = mimeWspMethodName(code);
  if (!name) return kMimeWspBadForm;
  v.setText(name);
  return 0;
}

int32_t authorization(Decoder& d, Value& v) {
  if (!isValueLength(d.r.peek())) return kMimeWspBadForm;
  return inValue(d, [&] {
    int32_t st;
    // Byte 0x80 stands for the Basic scheme with a user and a password. Any other scheme is a text
    // followed by parameters.
    if (d.r.peek() != 0x80) {
      if ((st = textInto(d, v, false)) != 0) return st;
      return parameters(d, v, false);
    }
    d.r.pos++;
    TextBuf user, password;
    if ((st = textValue(d, user)) != 0) return st;
    // Tells a credential that ends after the user (kMimeWspBadForm) from a damaged password text,
    // which textValue reports as malformed.
    if (d.r.atEnd()) return kMimeWspBadForm;
    if ((st = textValue(d, password)) != 0) return st;
    v.setText("Basic ");
    // User "u" and password "p" give "Basic u:p"; the two are joined as they were read.
    v.text.append(user.p ? user.p : "", user.len);
    v.text.append(":", 1);
    v.text.append(password.p ? password.p : "", password.len);
    return (user.oom || password.oom) ? kCUtilsOutOfMemory : 0;
  });
}

int32_t realm(Decoder& d, Value& v) {
  if (d.r.atEnd()) return kMimeWspBadForm;
  TextBuf text;
  int32_t st = textValue(d, text);
  if (st != 0) return st;
  TextBuf joined;
  // In parameter mode the realm becomes a node and joined stays empty, so the append below adds
  // nothing. In text mode a scheme "Basic" with realm x becomes "Basic; Realm=x".
  if ((st = addParam(d, v, d.mode != kMimeWspModeParams, joined, "Realm", &text, nullptr)) != 0)
    return st;
  v.text.append(joined.p, joined.len);
  return (joined.oom || text.oom) ? kCUtilsOutOfMemory : 0;
}

int32_t challenge(Decoder& d, Value& v) {
  if (!isValueLength(d.r.peek())) return kMimeWspBadForm;
  return inValue(d, [&] {
    int32_t st;
    if (d.r.peek() == 0x80) {
      d.r.pos++;
      v.setText("Basic");
      // Nothing after the realm is read for the Basic scheme; inValue moves past any bytes that
      // are left.
      return realm(d, v);
    }
    if ((st = textInto(d, v, true)) != 0 || (st = realm(d, v)) != 0) return st;
    return parameters(d, v, false);
  });
}

int32_t addCacheControlNode(Decoder& d, Value& v, const TextBuf& text) {
  auto* n = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(d.pool, 1, sizeof(CUtilsNVList)));
  if (!n) return kCUtilsOutOfMemory;
  *v.extraTail = n;
  v.extraTail = &n->next;
  n->name = dupText(d.pool, "Cache-Control");
  n->type = kNVTypeStr;
  n->value.str = dupText(d.pool, text.p ? text.p : "", text.len);
  return (n->name && n->value.str) ? 0 : kCUtilsOutOfMemory;
}

// "name=number" or "name=text" as the value.
void setAssignment(Value& v, const char* name, const TextBuf* text, const uint64_t* number) {
  // Starts the text over, so anything the value held before is replaced. Text is read only when
  // number is null, and must then be given.
  v.setText(name);
  v.text.append("=", 1);
  if (number) v.text.appendNumber(*number);
  else v.text.append(text->p ? text->p : "", text->len);
}

int32_t cacheDirective(Decoder& d, Value& v) {
  int32_t st;
  uint32_t code;
  uint64_t n;
  if (shortInteger(d, &code) == 0) {
    const char* name = mimeWspCacheDirectiveName(code);
    if (!name) return kMimeWspBadForm;
    // These two directives take a list of field names; the other numbered ones take a single
    // integer.
    if (code != kNoCacheDirective && code != kPrivateDirective) {
      if ((st = integer(d, &n)) != 0) return st;
      setAssignment(v, name, nullptr, &n);
      return 0;
    }
    // Each field name of the list is a header of its own.
    v.setText(name);
    bool first = true;
    TextBuf field;
    while (!d.r.atEnd()) {
      uint32_t fc;
      // The list mixes codes and texts, so each entry is tried as a short integer first.
      st = shortInteger(d, &fc) == 0 ? fieldNameByCode(fc, field) : textValue(d, field);
      if (st != 0) return st;
      // The first field goes into the header being decoded and each further one into an extra
      // node. Two fields A and B therefore give two Cache-Control headers, one ending in =A and
      // the next in =B.
      if (first) {
        setAssignment(v, name, &field, nullptr);
        first = false;
        continue;
      }
      Value line;
      setAssignment(line, name, &field, nullptr);
      if (line.text.oom) return kCUtilsOutOfMemory;
      if ((st = addCacheControlNode(d, v, line.text)) != 0) return st;
    }
    return 0;
  }
  TextBuf name;
  if ((st = textString(d, name)) != 0) return st;
  if (name.oom) return kCUtilsOutOfMemory;
  int32_t b = d.r.peek();
  if (b < 0) return kMimeWspMalformed;
  // Zero is kept out of the integer test because textOrNoValue reads it as the no-value byte.
  if (b >= 128 || (b > 0 && b < kWspLengthQuote)) {
    if ((st = integer(d, &n)) != 0) return st;
    setAssignment(v, name.p, nullptr, &n);
    return 0;
  }
  TextBuf text;
  bool present;
  if ((st = textOrNoValue(d, text, &present)) != 0) return st;
  if (present) setAssignment(v, name.p, &text, nullptr);
  return text.oom ? kCUtilsOutOfMemory : 0;
}

int32_t cacheControl(Decoder& d, Value& v) {
  if (!isValueLength(d.r.peek())) return namedOrText(d, v, mimeWspCacheDirectiveName, kMimeWspBadForm);
  return inValue(d, [&] { return cacheDirective(d, v); });
}

int32_t range(Decoder& d, Value& v) {
  // Type 0x80 followed by 0 and 99 gives "bytes=0-99", and by 500 alone "bytes=500-". Type 0x81
  // followed by 500 gives "bytes=-500".
  return inValue(d, [&] {
    uint8_t type = 0;
    d.r.take(&type);
    if (type != 0x80 && type != 0x81) return kMimeWspMalformed;
    if (d.r.atEnd()) return 0;
    uint32_t a, last;
    if (!wspReadUintvar(&d.r, &a)) return kMimeWspMalformed;
    v.setText(type == 0x80 ? "bytes=" : "bytes=-");
    v.text.appendNumber(a);
    if (type == 0x81) return 0;
    v.text.append("-", 1);
    if (d.r.atEnd()) return 0;
    if (!wspReadUintvar(&d.r, &last)) return kMimeWspMalformed;
    v.text.appendNumber(last);
    return 0;
  });
}

int32_t retryAfter(Decoder& d, Value& v) {
  return inValue(d, [&] {
    uint8_t type = 0;
    // Both types store the same plain number, so the type byte does not reach the caller.
    d.r.take(&type);
    if (type != 0x80 && type != 0x81) return kMimeWspMalformed;
    int32_t st = integer(d, &v.number);
    v.isNumber = st == 0;
    return st;
  });
}

int32_t warning(Decoder& d, Value& v) {
  int32_t b = d.r.peek();
  if (b >= 128) return namedOrText(d, v, mimeWspWarningCodeText, kMimeWspBadForm);
  if (!isValueLength(b)) return kMimeWspBadForm;
  return inValue(d, [&] {
    // Inside a value length the code has to be a short integer. Without this test namedOrText
    // would accept a text in its place.
    if (d.r.peek() < 128) return kMimeWspBadForm;
    int32_t st = namedOrText(d, v, mimeWspWarningCodeText, kMimeWspBadForm);
    TextBuf part;
    // At most two texts follow the code, each added after a space; either may be left out at the
    // end of the value.
    for (int i = 0; st == 0 && i < 2 && !d.r.atEnd(); ++i) {
      if ((st = textValue(d, part)) != 0) return st;
      v.text.append(" ", 1);
      v.text.append(part.p ? part.p : "", part.len);
    }
    return st != 0 ? st : (part.oom ? kCUtilsOutOfMemory : 0);
  });
}

int32_t disposition(Decoder& d, Value& v) {
  return inValue(d, [&] {
    int32_t st = namedOrText(d, v, mimeWspDispositionName, kMimeWspMalformed);
    return st != 0 ? st : parameters(d, v, false);
  });
}

int32_t expect(Decoder& d, Value& v) {
  int32_t b = d.r.peek();
  if (b == 0x80) {
    d.r.pos++;
    v.setText("100-continue");
    return 0;
  }
  if (!isValueLength(b)) return kMimeWspBadForm;
  return inValue(d, [&] {
    int32_t st = textInto(d, v, true);
    if (st != 0) return st;
    int32_t n = d.r.peek();
    // A text here is the value of the expectation and is joined with '='. Any other byte is left
    // for parameters(), which also handles the end of the value.
    if (n >= 32 && n <= 127) {
      TextBuf value;
      if ((st = textString(d, value)) != 0) return st;
      v.text.append("=", 1);
      v.text.append(value.p ? value.p : "", value.len);
    }
    return parameters(d, v, false);
  });
}

int32_t te(Decoder& d, Value& v) {
  int32_t b = d.r.peek();
  if (b == 0x81) {
    d.r.pos++;
    v.setText("Trailers");
    return 0;
  }
  if (!isValueLength(b)) return kMimeWspBadForm;
  return inValue(d, [&] {
    // Code 0x80 is refused before the table lookup, so namedOrText only sees the other codes or a
    // text.
    if (d.r.peek() == 0x80) return kMimeWspBadForm;
    int32_t st = namedOrText(d, v, mimeWspTransferCodingName, kMimeWspMalformed);
    return st != 0 ? st : parameters(d, v, false);
  });
}

int32_t setCookie(Decoder& d, Value& v) {
  return inValue(d, [&] {
    TextBuf ver;
    int32_t st = version(d, ver);
    // Text form is forced so that the cookie is one string in either mode. Version byte 0x90 with
    // the pair sid=x gives "sid=x; Version=1.0".
    if (st != 0 || (st = parameters(d, v, true)) != 0) return st;
    v.text.append("; Version=");
    v.text.append(ver.p ? ver.p : "", ver.len);
    return ver.oom ? kCUtilsOutOfMemory : 0;
  });
}

int32_t numberField(Decoder& d, Value& v) {
  int32_t st = integer(d, &v.number);
  if (st == 0) v.isNumber = true;
  return st;
}

// Reads one value for the given field code and leaves the reader behind it. The result is a text,
// a number or the skipped mark in v; an empty value-length form may set none of them. The status
// of any failure goes up unchanged and ends the decode of the whole block.
int32_t decodeField(Decoder& d, uint32_t code, Value& v) {
  int32_t b = d.r.peek();
  int32_t st;
  if (b < 0) return kMimeWspMalformed;
  switch (code) {
    case 0x00:  // Accept
    case 0x11:  // Content-Type
      return numberedValue(d, v, mediaName, false);
    case 0x01: case 0x3B:  // Accept-Charset
      return numberedValue(d, v, charsetValue, true);
    case 0x03:  // Accept-Language
      return numberedValue(d, v, languageValue, false);
    case 0x02: case 0x3C:  // Accept-Encoding
      return acceptEncoding(d, v);
    case 0x0B:  // Content-Encoding
      // Tested here because namedOrText would report the same bytes as a failed text only after
      // trying both of its forms.
      if (isValueLength(b)) return kMimeWspMalformed;
      return namedOrText(d, v, mimeWspEncodingName, kMimeWspBadForm);
    case 0x04:  // Accept-Ranges
      if (isValueLength(b)) return kMimeWspMalformed;
      return namedOrText(d, v, mimeWspRangeUnitName, kMimeWspBadForm);
    // These fields hold one integer, short or long, which is stored as a number and not turned
    // into text.
    case 0x05: case 0x0D: case 0x12: case 0x14: case 0x17: case 0x1B: case 0x1D: case 0x1E:
    case 0x33: case 0x34: case 0x3F:
      return numberField(d, v);
    case 0x06:  // Allow
      return methodName(d, v);
    case 0x22:  // Public
      if (b >= 128) return methodName(d, v);
      return textInto(d, v, true);
    case 0x07: case 0x21:  // Authorization, Proxy-Authorization
      return authorization(d, v);
    case 0x20: case 0x2D:  // Proxy-Authenticate, WWW-Authenticate
      return challenge(d, v);
    case 0x08: case 0x3D: case 0x47:  // Cache-Control
      return cacheControl(d, v);
    case 0x09:  // Connection
      if (b == 0x80) {
        d.r.pos++;
        v.setText("close");
        return 0;
      }
      return textInto(d, v, true);
    case 0x0C: {  // Content-Language
      if (b >= 32 && b <= 127) return textInto(d, v, false);
      uint64_t lang;
      if ((st = integer(d, &lang)) != 0) return st;
      // The flag is true, so language code 0 is refused here even when it comes as a single byte.
      return languageValue(lang, true, v);
    }
    // These fields are plain text on the wire and are copied through textValue.
    case 0x0E: case 0x13: case 0x15: case 0x16: case 0x18: case 0x19: case 0x1C: case 0x24:
    case 0x26: case 0x28: case 0x29: case 0x2B: case 0x30: case 0x31: case 0x35: case 0x40:
      return textInto(d, v, false);
    case 0x0F:  // Content-MD5: the digest bytes as they are
      return inValue(d, [&] {
        uint32_t n = d.r.left();
        const char* s = reinterpret_cast<const char*>(d.r.data + d.r.pos);
        const void* z = memchr(s, 0, n);
        v.text.clear();
        v.text.append(s, z ? static_cast<uint32_t>(static_cast<const char*>(z) - s) : n);
        v.hasText = true;
        return 0;
      });
    case 0x10: case 0x3E:  // Content-Range
      if ((st = inValue(d, [] { return 0; })) != 0) return st;
      v.setText("*/*");
      return 0;
    case 0x0A: case 0x36: case 0x37: case 0x42: case 0x44: {  // skipped
      if (b >= 128) {
        d.r.pos++;
      } else if (isValueLength(b)) {
        if ((st = inValue(d, [] { return 0; })) != 0) return st;
      } else {
        return kMimeWspBadForm;
      }
      // The value has been stepped over, but the header still gets a node, so callers can see that
      // it was present.
      v.skipped = true;
      return 0;
    }
    case 0x1A:  // If-Range
      return kMimeWspNotDecoded;
    case 0x1F: {  // Pragma
      if (b == 0x80) {
        d.r.pos++;
        v.setText("No-cache");
        return 0;
      }
      if (!isValueLength(b)) return kMimeWspBadForm;
      // Text form is forced, so in either mode the parameter is the header's string.
      return inValue(d, [&] { return parameters(d, v, true); });
    }
    case 0x23:  // Range
      return range(d, v);
    case 0x25:  // Retry-After
      return retryAfter(d, v);
    case 0x27:  // Transfer-Encoding
      if (b == 0x80) {
        d.r.pos++;
        v.setText("Chunked");
        return 0;
      }
      return textInto(d, v, true);
    case 0x2A:  // Vary
      if ((st = fieldName(d, v.text)) == 0) v.hasText = true;
      return st;
    case 0x3A: {  // Trailer
      if (b >= 32 && b <= 127) return textInto(d, v, true);
      uint64_t fc;
      if ((st = integer(d, &fc)) != 0) return st;
      if ((st = fieldNameByCode(fc, v.text)) == 0) v.hasText = true;
      return st;
    }
    case 0x2C:  // Warning
      return warning(d, v);
    case 0x2E: case 0x45:  // Content-Disposition
      return disposition(d, v);
    case 0x2F:  // X-Wap-Application-Id
      // The length quote is in neither range, so it falls through to textInto and is refused
      // there.
      if (b >= 128 || b < kWspLengthQuote) return numberField(d, v);
      return textInto(d, v, false);
    case 0x32:  // Accept-Application
      if (b == 0x80) {
        d.r.pos++;
        v.setText("*");
        return 0;
      }
      if (b >= 128 || b < kWspLengthQuote) return numberField(d, v);
      return textInto(d, v, false);
    case 0x38:  // Expect
      return expect(d, v);
    case 0x39:  // TE
      return te(d, v);
    case 0x41:  // Set-Cookie
      return setCookie(d, v);
    case 0x43:  // Encoding-Version
      if ((st = version(d, v.text)) == 0) v.hasText = true;
      return st;
    case 0x46:  // X-WAP-Security
      if (b != 0x80) return kMimeWspBadForm;
      d.r.pos++;
      v.setText("Close-subordinate");
      return 0;
    default:
      return kMimeWspMalformed;
  }
}

// Moves a finished value into a new node at the end of the list.
int32_t emitNode(Decoder& d, const char* name, uint32_t nameLength, Value& v,
                 CUtilsNVList*** tail) {
  // One test here covers every append made to v.text by the field functions, which is why most of
  // them do not test it themselves.
  if (v.text.oom) return kCUtilsOutOfMemory;
  auto* n = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(d.pool, 1, sizeof(CUtilsNVList)));
  if (!n) return kCUtilsOutOfMemory;
  **tail = n;
  *tail = &n->next;
  // The parameters change owner here; clearing v.params stops freeValue from releasing them a
  // second time.
  n->params = v.params;
  v.params = nullptr;
  n->name = dupText(d.pool, name, nameLength);
  if (v.skipped) {
    // A skipped header is told apart by its type and holds 0, not a null string.
    n->type = kNVTypeInt;
    n->value.intValue = 0;
  } else if (v.isNumber) {
    n->type = kNVTypeWord;
    n->value.word = static_cast<uintptr_t>(v.number);
  } else {
    n->type = kNVTypeStr;
    if (v.hasText) {
      n->value.str = dupText(d.pool, v.text.p ? v.text.p : "", v.text.len);
      if (!n->value.str) return kCUtilsOutOfMemory;
    }
  }
  if (!n->name) return kCUtilsOutOfMemory;
  // The extra nodes follow the header they came from, and the tail moves to the last one's next.
  // This is the final step, so after an earlier failure they still belong to v and are freed with
  // it.
  if (v.extra) {
    **tail = v.extra;
    *tail = v.extraTail;
    v.extra = nullptr;
    v.extraTail = &v.extra;
  }
  return 0;
}

int32_t decodeList(Decoder& d, CUtilsNVList** head) {
  CUtilsNVList** tail = head;
  int32_t st;
  // An empty block is a success with no nodes.
  if (d.r.atEnd()) return 0;
  {
    Value v;
    st = decodeField(d, kFieldContentType, v);
    // A content type whose value was empty leaves nothing set and gets no node, so the first node
    // of the list may be a different header.
    if (st == 0 && (v.hasText || v.params || v.isNumber))
      st = emitNode(d, mimeWspFieldName(kFieldContentType),
                    static_cast<uint32_t>(strlen(mimeWspFieldName(kFieldContentType))), v, &tail);
    freeValue(d.pool, v);
    if (st != 0) return st;
  }
  // A header takes at least two bytes, a name and a value, so one byte left at the end is not
  // read. The test on end keeps the subtraction from wrapping at 0.
  while (d.r.end > 0 && d.r.pos < d.r.end - 1) {
    Value v;
    uint8_t b = d.r.data[d.r.pos];
    if (b < 32) return kMimeWspMalformed;
    if (b >= 128) {
      d.r.pos++;
      uint32_t code = b & 0x7Fu;
      if (code >= kMimeWspFieldCount) return kMimeWspMalformed;
      st = decodeField(d, code, v);
      const char* name = mimeWspFieldName(code);
      if (st == 0) st = emitNode(d, name, static_cast<uint32_t>(strlen(name)), v, &tail);
    } else {
      TextBuf name;
      st = textString(d, name);
      // Headers with a text name have no row in decodeField; their value is read as plain text.
      if (st == 0) st = textValue(d, v.text);
      if (st == 0) {
        v.hasText = true;
        st = name.oom ? kCUtilsOutOfMemory : emitNode(d, name.p, name.len, v, &tail);
      }
    }
    freeValue(d.pool, v);
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

int32_t mimeWspDecodeHeaderList(WspHeaderBlock* block, CUtilsNVList** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!block || (!block->bytes && block->length)) return kCUtilsNullArgument;
  // Decoding starts at the block's position, so a caller that wants the whole block sets it to 0
  // first, as mimeDecodeWspHeaders does.
  Decoder d{{block->bytes, block->position, block->length}, block->pool, block->mode};
  CUtilsNVList* list = nullptr;
  int32_t st = decodeList(d, &list);
  // Stored on failure too, so the position shows where the reader stopped.
  block->position = d.r.pos;
  if (st != 0) {
    mimeWspFreeHeaderList(block->pool, list);
    return st;
  }
  *outList = list;
  return 0;
}

// Here each node, name and string is its own pool allocation. Lists from text header blocks live
// in a node pool and an arena and must not be passed to this function.
void mimeWspFreeHeaderList(CMemPool* pool, CUtilsNVList* list) {
  while (list) {
    CUtilsNVList* next = list->next;
    freeParams(pool, list->params);
    zdi_CUtilsMemFree(pool, list->name);
    if (list->type == kNVTypeStr) zdi_CUtilsMemFree(pool, list->value.str);
    zdi_CUtilsMemFree(pool, list);
    list = next;
  }
}

int32_t mimeWspCreatePart(CMemPool* pool, uint32_t dataLength, const uint8_t* header,
                          uint32_t headerLength, MimePart** outPart) {
  if (!outPart) return kCUtilsNullArgument;
  *outPart = nullptr;
  auto* part = static_cast<MimePart*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(MimePart)));
  if (!part) return kCUtilsOutOfMemory;
  if (dataLength) {
    // The buffer is only reserved; the caller copies the data in and sets dataLength.
    part->data = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, dataLength, 1));
    if (!part->data) {
      zdi_CUtilsMemFree(pool, part);
      return kCUtilsOutOfMemory;
    }
  }
  // The header bytes are borrowed, so the body they lie in has to outlive the part.
  int32_t st = mimeCreateWspHeaders(header, headerLength, 1, pool, &part->headerBlock.wsp);
  if (st != 0) {
    zdi_CUtilsMemFree(pool, part->data);
    zdi_CUtilsMemFree(pool, part);
    return st;
  }
  *outPart = part;
  return 0;
}

int32_t mimeDecodeWspMultipart(CMemPool* pool, const uint8_t* body, uint32_t length,
                               MimePart** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!body && length) return kCUtilsNullArgument;
  WspReader r{body, 0, length};
  uint32_t entries;
  if (!wspReadUintvar(&r, &entries)) return kMimeWspMalformed;
  MimePart* list = nullptr;
  MimePart** tail = &list;
  int32_t st = 0;
  // The walk goes by the bytes of the body and stops when they are used up.
  while (!r.atEnd()) {
    uint32_t headerLength, dataLength;
    // The second test subtracts only after the first has shown that the header fits, so it cannot
    // wrap. With 10 bytes left, a header of 6 and data of 5 are refused because 5 is more than 4.
    // It also runs before any allocation of that size.
    if (!wspReadUintvar(&r, &headerLength) || !wspReadUintvar(&r, &dataLength) ||
        headerLength > r.left() || dataLength > r.left() - headerLength) {
      st = kMimeWspMalformed;
      break;
    }
    MimePart* part;
    if ((st = mimeWspCreatePart(pool, dataLength, body + r.pos, headerLength, &part)) != 0) break;
    *tail = part;
    // Linked before its headers are decoded, so a failure from here on frees the part with the
    // list.
    tail = &part->next;
    r.pos += headerLength;
    CUtilsNVList* headers;
    // Text mode puts parameters into the header strings, so the content type copied below includes
    // them.
    if ((st = mimeDecodeWspHeaders(part->headerBlock.wsp, kMimeWspModeText, &headers)) != 0) break;
    part->headers = headers;
    // Only the first node can be the part's own content type, and it may be a different header or
    // have no string, so name and type are both checked.
    if (headers && headers->type == kNVTypeStr && headers->value.str &&
        strcmp(headers->name, "Content-Type") == 0) {
      part->contentType = dupText(pool, headers->value.str);
      if (!part->contentType) {
        st = kCUtilsOutOfMemory;
        break;
      }
    }
    part->dataLength = dataLength;
    if (dataLength) memcpy(part->data, body + r.pos, dataLength);
    r.pos += dataLength;
  }
  if (st != 0) {
    mimeFreeWspPartList(pool, list);
    return st;
  }
  *outList = list;
  return 0;
}

int32_t zdi_MimeDecodeWspMultipart(CMemPool* pool, const uint8_t* body, uint32_t length,
                                   MimePart** outList) {
  return mimeDecodeWspMultipart(pool, body, length, outList);
}
