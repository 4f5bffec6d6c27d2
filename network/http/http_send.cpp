// Request headers, the request text, sending on a non-blocking socket, and the Basic and
// Digest authorization headers.
//
// The client keeps copies of every header it is given: the session list (every request), five
// kind lists (requests of that header kind) and each transaction's own dynamic list. Session and
// kind headers live in the handle's node pool and string arena for the life of the handle; a
// transaction's headers come from the memory context and go with the transaction, so a long
// session does not collect every request's headers. No header name or value and no URL part
// holding CR or LF is ever accepted, so nothing a page or server supplies can add a line to the
// request.
//
// The request text is written into one growing buffer: request line, Host, the connection
// header, the dynamic, session and kind lists, the body headers, the blank line and, when the
// first body piece is known, that piece. A send that the socket refuses in part keeps the unsent
// rest as the transaction's pending buffer; later calls continue from its offset.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cutils_base64.h"
#include "cutils_charset.h"
#include "cutils_md5.h"
#include "http_client.h"
#include "mime_msg.h"
#include "zdd_netapi.h"
#include "zdd_timerapi.h"

namespace {

const char kZdi[] = "zdi_http";
const char kSend[] = "http_send";
constexpr char kProxyAuthorization[] = "Proxy-Authorization";
constexpr char kAuthorization[] = "Authorization";
constexpr char kDefaultContentType[] = "application/x-www-form-urlencoded";
// Spare room that httpFormatRequest adds to its size estimate for text it does not measure, such
// as the method, the protocol version and the fixed header names.
constexpr uint32_t kEstimateSlack = 512;
// An estimate of this size or more is rounded up past the next multiple: 1500 becomes 2048 and
// 1024 also becomes 2048, while 900 stays 900.
constexpr uint32_t kEstimateRound = 1024;
// The nonce count is written as exactly 8 hexadecimal digits.
constexpr int kNonceCountDigits = 8;

// Entries are picked by the numeric method of the URL, so the order must match the method
// constants, with kWPHTTPDelete last. Both users compare the method with kWPHTTPDelete before
// indexing.
const char* const kMethods[] = {"HEAD", "GET", "POST", "PUT", "DELETE"};

// Checks the UTF-16 units before conversion, which is enough because CR and LF keep their values
// in UTF-8. A null pointer counts as free of breaks.
bool wideHasLineBreak(const char16_t* w) {
  for (; w && *w; ++w)
    if (*w == u'\r' || *w == u'\n') return true;
  return false;
}

// Integers and words need no check because they are written as decimal digits. An unknown type
// passes too, since Writer::putValue writes nothing for it.
bool valueHasLineBreak(uint32_t type, const CUtilsNVValue& v) {
  if (type == kNVTypeStr) return httpHasLineBreak(v.str);
  if (type == kNVTypeWStr) return wideHasLineBreak(v.wstr);
  if (type == kNVTypeByte) return v.byteValue == '\r' || v.byteValue == '\n';
  return false;
}

// Checks the text that writeHeaderList would send. A node without a name is skipped there and a
// parameter without a name becomes a bare semicolon, so their values never reach the request and
// are not inspected here.
bool nodeIsSafe(const CUtilsNVList* n) {
  if (!n->name) return true;
  if (httpHasLineBreak(n->name) || valueHasLineBreak(n->type, n->value)) return false;
  for (const HttpHeaderParam* p = n->params; p; p = p->next) {
    if (!p->name) continue;
    if (httpHasLineBreak(p->name) || valueHasLineBreak(p->type, p->value)) return false;
  }
  return true;
}

// Counts UTF-16 units, not characters, so a surrogate pair counts as two. Null gives 0.
uint32_t wideLength(const char16_t* w) {
  uint32_t n = 0;
  while (w && w[n]) ++n;
  return n;
}

// 24 bytes hold the longest result, the 20 characters of the smallest 64-bit number, and its
// terminator.
uint32_t decimalLength(int64_t v) {
  char digits[24];
  return static_cast<uint32_t>(snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v)));
}

// Gives the most bytes Writer::putValue can write for the value, so the two switches should change
// together. The result feeds an estimate, and Writer still grows if it turns out too low.
uint32_t valueSize(uint32_t type, const CUtilsNVValue& v) {
  switch (type) {
    case kNVTypeByte: return v.byteValue ? 1 : 0;
    case kNVTypeInt: return decimalLength(v.intValue);
    case kNVTypeStr: return v.str ? static_cast<uint32_t>(strlen(v.str)) : 0;
    case kNVTypeWord: return decimalLength(static_cast<int64_t>(static_cast<uint32_t>(v.word)));
    // One UTF-16 unit needs at most 3 bytes in UTF-8. A surrogate pair needs 4 for its two units,
    // so 3 per unit is an upper bound.
    case kNVTypeWStr: return 3 * wideLength(v.wstr);
    default: return 0;
  }
}

// A string copy from the arena (session lists) or the memory context (a transaction's list).
char* copyText(WPHTTPHandle* h, bool fromMemory, const char* text, uint32_t length) {
  // One byte more than the text is requested, but no terminator is written here. The result is a C
  // string only if the memory arrives zeroed, which this file counts on from both allocators.
  char* out = fromMemory ? static_cast<char*>(zdi_CUtilsMemAlloc(h->memory, length + 1, 1))
                         : static_cast<char*>(zdi_CUtilsArenaAlloc(h->arena, length + 1, 1));
  if (out && length) memcpy(out, text, length);
  return out;
}

// Strings are duplicated so that the copy does not depend on the caller's buffers, and other types
// are taken by value. A null string is a success that leaves the target as it was.
int32_t copyValue(WPHTTPHandle* h, bool fromMemory, uint32_t type, const CUtilsNVValue& from, CUtilsNVValue* to) {
  if (type == kNVTypeStr) {
    if (!from.str) return 0;
    to->str = copyText(h, fromMemory, from.str, static_cast<uint32_t>(strlen(from.str)));
    return to->str ? 0 : kWPHTTPOutOfMemory;
  }
  if (type == kNVTypeWStr) {
    if (!from.wstr) return 0;
    uint32_t n = wideLength(from.wstr);
    auto* w = fromMemory ? static_cast<char16_t*>(zdi_CUtilsMemAlloc(h->memory, n + 1, sizeof(char16_t)))
                         : static_cast<char16_t*>(zdi_CUtilsArenaAlloc(h->arena, n + 1, sizeof(char16_t)));
    if (!w) return kWPHTTPOutOfMemory;
    memcpy(w, from.wstr, n * sizeof(char16_t));
    to->wstr = w;
    return 0;
  }
  *to = from;
  return 0;
}

// Only for nodes whose text came from the memory context. Arena text must not come here, because
// it would be handed to zdi_CUtilsMemFree; appendCopies makes that distinction.
void freeNode(WPHTTPHandle* h, CUtilsNVList* n) {
  for (HttpHeaderParam* p = n->params; p;) {
    HttpHeaderParam* next = p->next;
    zdi_CUtilsMemFree(h->memory, p->name);
    if (p->type == kNVTypeStr || p->type == kNVTypeWStr) zdi_CUtilsMemFree(h->memory, p->value.str);
    zdi_CUtilsMemFree(h->memory, p);
    p = next;
  }
  // An Authorization value holds credentials, so its bytes are cleared before the memory goes
  // back. This has to come before the name is freed, because the name decides it.
  if (n->name && strcasecmp(n->name, kAuthorization) == 0 && n->type == kNVTypeStr && n->value.str)
    httpWipe(n->value.str, static_cast<uint32_t>(strlen(n->value.str)));
  zdi_CUtilsMemFree(h->memory, n->name);
  if (n->type == kNVTypeStr || n->type == kNVTypeWStr) zdi_CUtilsMemFree(h->memory, n->value.str);
  zdi_CMemFree(h->headerNodePool, n);
}

// Copies one node; on failure nothing of the copy is left when it came from the memory context.
int32_t copyNode(WPHTTPHandle* h, bool fromMemory, const CUtilsNVList* src, CUtilsNVList** out) {
  auto* n = static_cast<CUtilsNVList*>(zdi_CMemAlloc(h->headerNodePool));
  if (!n) return kWPHTTPOutOfMemory;
  *out = n;
  // The node is already handed out through out, so after a later failure the caller can release
  // the partial copy. A source without a name gives an empty node, which the writing and measuring
  // loops skip.
  if (!src->name) return 0;
  n->name = copyText(h, fromMemory, src->name, static_cast<uint32_t>(strlen(src->name)));
  if (!n->name) return kWPHTTPOutOfMemory;
  n->type = src->type;
  if (int32_t st = copyValue(h, fromMemory, src->type, src->value, &n->value); st != 0) return st;
  // tail is the link to fill next, which keeps the parameters in order without a special case for
  // the first. A parameter is linked before its strings are copied, so freeNode finds it if a copy
  // fails.
  HttpHeaderParam** tail = &n->params;
  for (const HttpHeaderParam* p = src->params; p; p = p->next) {
    if (!p->name) continue;
    auto* c = static_cast<HttpHeaderParam*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(HttpHeaderParam)));
    if (!c) return kWPHTTPOutOfMemory;
    *tail = c;
    tail = &c->next;
    c->name = copyText(h, fromMemory, p->name, static_cast<uint32_t>(strlen(p->name)));
    if (!c->name) return kWPHTTPOutOfMemory;
    c->type = p->type;
    if (int32_t st = copyValue(h, fromMemory, p->type, p->value, &c->value); st != 0) return st;
  }
  return 0;
}

// The request text under construction.
struct Writer {
  // Once data exists it has capacity + 1 bytes, so a final zero always fits at data[length]. There
  // is no destructor: the function that holds the Writer must free data or pass it on.
  WPHTTPHandle* h;
  uint8_t* data;
  uint32_t length;
  uint32_t capacity;  // bytes before the terminating byte
  // Stays set after the first failed allocation or oversized request and turns later puts into
  // no-ops, so callers can chain many puts and test it once at the end.
  bool failed;

  // Grows to twice the capacity, or to the exact need if that is larger. With capacity 1000 and
  // length 900, a request for 300 gives 2000; with capacity 100 and length 90, it gives 390.
  bool reserve(uint32_t more) {
    if (failed) return false;
    if (length + more <= capacity) return true;
    uint64_t want = static_cast<uint64_t>(capacity) * 2;
    if (want < static_cast<uint64_t>(length) + more) want = static_cast<uint64_t>(length) + more;
    // The limit keeps want + 1 within 32 bits. The return expression sets the flag and yields
    // false in one step.
    if (want > 0x7FFFFFFF) return !(failed = true);
    auto* bigger = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, static_cast<uint32_t>(want) + 1, 1));
    if (!bigger) return !(failed = true);
    // data is replaced only after the allocation has worked, so a failure leaves the text built so
    // far in place for the holder to free.
    if (length) memcpy(bigger, data, length);
    zdi_CUtilsMemFree(h->memory, data);
    data = bigger;
    capacity = static_cast<uint32_t>(want);
    return true;
  }
  void put(const void* bytes, uint32_t n) {
    if (n == 0 || !reserve(n)) return;
    memcpy(data + length, bytes, n);
    length += n;
  }
  void put(const char* text) { put(text, static_cast<uint32_t>(strlen(text))); }
  void putNumber(int64_t v) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v));
    put(digits, static_cast<uint32_t>(n));
  }
  // Returns conversion errors only. A lack of memory gives 0 here and is remembered in failed.
  int32_t putValue(uint32_t type, const CUtilsNVValue& v) {
    switch (type) {
      case kNVTypeByte:
        if (v.byteValue) put(&v.byteValue, 1);
        return 0;
      case kNVTypeInt: putNumber(v.intValue); return 0;
      case kNVTypeStr:
        if (v.str) put(v.str);
        return 0;
      case kNVTypeWord: putNumber(static_cast<uint32_t>(v.word)); return 0;
      case kNVTypeWStr: {
        if (!v.wstr) return 0;
        // Room for the worst case and the terminator the conversion adds: two units ask for 7
        // bytes.
        uint32_t room = 3 * wideLength(v.wstr) + 1;
        if (!reserve(room)) return 0;
        int32_t count = static_cast<int32_t>(room);
        int32_t st = zdi_CUtilsCharsetEncodeUtf8(v.wstr, nullptr, &count, reinterpret_cast<char*>(data + length));
        if (st != 0) return st;
        // The count comes back with the terminator included. Leaving it out of length lets the
        // next put overwrite it.
        length += static_cast<uint32_t>(count - 1);
        return 0;
      }
      default: return 0;
    }
  }
};

// Writes a header list, one line per header, each ended by CR LF; consecutive headers of the
// same name share one line.
int32_t writeHeaderList(Writer* w, const CUtilsNVList* list, bool toProxy) {
  // This is the last header written, not the last one visited, so a skipped node disturbs neither
  // the joining nor the line ends. A line is closed when the next name starts or after the loop:
  // "Accept: a" followed by "Accept: b" comes out as "Accept: a, b" with one line end.
  const CUtilsNVList* previous = nullptr;
  for (const CUtilsNVList* n = list; n; n = n->next) {
    if (!n->name) continue;
    // Proxy credentials go only to a proxy.
    if (!toProxy && strcasecmp(n->name, kProxyAuthorization) == 0) continue;
    const bool continues = previous && strcasecmp(previous->name, n->name) == 0;
    if (continues) {
      w->put(", ");
    } else {
      if (previous) w->put("\r\n");
      w->put(n->name);
      w->put(": ");
    }
    if (int32_t st = w->putValue(n->type, n->value); st != 0) return st;
    for (const HttpHeaderParam* p = n->params; p; p = p->next) {
      w->put(";");
      if (!p->name) continue;
      w->put(p->name);
      w->put("=");
      if (int32_t st = w->putValue(p->type, p->value); st != 0) return st;
    }
    previous = n;
  }
  if (previous) w->put("\r\n");
  return 0;
}

bool listHas(const CUtilsNVList* list, const char* name) {
  for (; list; list = list->next)
    if (list->name && strcasecmp(list->name, name) == 0) return true;
  return false;
}

// Works in two passes, so one bad header refuses the whole list before anything is added. If
// memory runs out in the second pass, the copies made before it stay linked.
int32_t appendCopies(WPHTTPHandle* h, const CUtilsNVList* list, bool fromMemory, CUtilsNVList** head,
                     CUtilsNVList** tail, bool watchConnection) {
  for (const CUtilsNVList* n = list; n; n = n->next)
    if (!nodeIsSafe(n)) return kWPHTTPBadArgument;
  for (const CUtilsNVList* n = list; n; n = n->next) {
    CUtilsNVList* copy = nullptr;
    int32_t st = copyNode(h, fromMemory, n, &copy);
    if (st != 0) {
      // Memory-context text is freed along with the node. Arena text cannot be given back singly,
      // so for those lists just the node returns to its pool.
      if (copy && fromMemory) freeNode(h, copy);
      else if (copy) zdi_CMemFree(h->headerNodePool, copy);
      return st;
    }
    if (*tail) (*tail)->next = copy;
    else *head = copy;
    *tail = copy;
    // Only additions to the session list watch for these names. The flag makes httpFormatRequest
    // leave out its own connection line, which could otherwise contradict the caller's.
    if (watchConnection && copy->name &&
        (strcasecmp(copy->name, "Connection") == 0 || strcasecmp(copy->name, "Proxy-Connection") == 0))
      h->callerConnectionHeader = 1;
  }
  return 0;
}

// Finds the entry for a server nonce or creates it. The client nonce is made once per server nonce
// and then reused, so that the entry's count numbers the requests made with that pair. outStatus
// is written only on failure.
WPHTTPNonce* nonceEntry(WPHTTPHandle* h, const char* nonce, int32_t* outStatus) {
  WPHTTPNonce** tail = &h->nonces;
  for (WPHTTPNonce* n = h->nonces; n; n = n->next) {
    if (strcmp(n->nonce, nonce) == 0) return n;
    tail = &n->next;
  }
  auto* n = static_cast<WPHTTPNonce*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(WPHTTPNonce)));
  char cnonce[kCUtilsDigestCnonceSize];
  int32_t st = n ? zdi_CUtilsDigestNewCnonce(cnonce) : kWPHTTPOutOfMemory;
  if (n && st == 0) {
    n->nonce = httpDup(h, nonce, static_cast<uint32_t>(strlen(nonce)));
    n->cnonce = httpDup(h, cnonce, static_cast<uint32_t>(strlen(cnonce)));
    if (!n->nonce || !n->cnonce) st = kWPHTTPOutOfMemory;
  }
  // An entry is linked only once both strings exist, so the list never holds a half-built one.
  if (st != 0) {
    if (n) {
      zdi_CUtilsMemFree(h->memory, n->nonce);
      zdi_CUtilsMemFree(h->memory, n->cnonce);
      zdi_CUtilsMemFree(h->memory, n);
    }
    *outStatus = st;
    return nullptr;
  }
  *tail = n;
  return n;
}

// Puts the authorization header where it belongs: proxy credentials into the session list (a
// value already there is replaced in place), origin credentials into the transaction.
int32_t placeAuthorization(WPHTTPHandle* h, int32_t target, const char* value, WPHTTPTransaction* t) {
  if (target == kWPHTTPTargetProxy) {
    // Replacing the value matters because a second session entry of this name would send the old
    // credentials along with the new ones in every proxied request.
    for (CUtilsNVList* n = h->sessionHead; n; n = n->next) {
      if (n->name && strcasecmp(n->name, kProxyAuthorization) == 0) {
        // The new copy is made before the old value is wiped, so a failed allocation leaves the
        // old credentials in use.
        char* copy = static_cast<char*>(zdi_CUtilsArenaAlloc(h->arena, static_cast<uint32_t>(strlen(value)) + 1, 1));
        if (!copy) return kWPHTTPOutOfMemory;
        memcpy(copy, value, strlen(value));
        // Arena memory cannot be released by itself, so the replaced credentials are cleared where
        // they lie.
        if (n->type == kNVTypeStr && n->value.str) httpWipe(n->value.str, static_cast<uint32_t>(strlen(n->value.str)));
        n->type = kNVTypeStr;
        n->value.str = copy;
        return 0;
      }
    }
    // A node on the stack is enough because adding it copies both name and value. The two zeros
    // choose the session list.
    CUtilsNVList node{};
    node.name = const_cast<char*>(kProxyAuthorization);
    node.type = kNVTypeStr;
    node.value.str = const_cast<char*>(value);
    return zdi_WPHTTPAddSessionHeaders(h, &node, 0, 0);
  }
  CUtilsNVList node{};
  node.name = const_cast<char*>(kAuthorization);
  node.type = kNVTypeStr;
  node.value.str = const_cast<char*>(value);
  int32_t st = appendCopies(h, &node, true, &t->dynamicHead, &t->dynamicTail, false);
  if (st == 0) t->dynamicHeaderSize += httpHeaderListSize(&node);
  return st;
}

}  // namespace

// Null and empty text count as free of breaks, so optional fields can be passed without a check.
bool httpHasLineBreak(const char* text) {
  for (; text && *text; ++text)
    if (*text == '\r' || *text == '\n') return true;
  return false;
}

// explicit_bzero is used because a compiler may drop a plain memset on memory that is about to be
// freed.
void httpWipe(void* p, uint32_t length) {
  if (p && length) explicit_bzero(p, length);
}

// The length comes from strlen, so the text must be terminated, and bytes after its first zero are
// not cleared.
void httpWipeFree(WPHTTPHandle* h, char* text) {
  if (!text) return;
  httpWipe(text, static_cast<uint32_t>(strlen(text)));
  zdi_CUtilsMemFree(h->memory, text);
}

// Runs with the connection watch off, so a Connection header copied here does not set
// callerConnectionHeader.
int32_t httpCopyHeaderList(WPHTTPHandle* h, const CUtilsNVList* list, bool fromMemory, CUtilsNVList** head,
                           CUtilsNVList** tail) {
  return appendCopies(h, list, fromMemory, head, tail, false);
}

void httpFreeDynamicHeaders(WPHTTPHandle* h, WPHTTPTransaction* t) {
  for (CUtilsNVList* n = t->dynamicHead; n;) {
    CUtilsNVList* next = n->next;
    freeNode(h, n);
    n = next;
  }
  // Both ends are cleared together, because appendCopies would link the next header onto a freed
  // node if the tail were left.
  t->dynamicHead = t->dynamicTail = nullptr;
}

// Follows the joining rules of writeHeaderList: "Accept: a" and "Accept: b" count 6 + 2 + 1 and
// then 2 + 1, which is 12 bytes. The last line end is not counted; kEstimateSlack absorbs it.
uint32_t httpHeaderListSize(const CUtilsNVList* list) {
  uint32_t size = 0;
  const CUtilsNVList* previous = nullptr;
  for (const CUtilsNVList* n = list; n; n = n->next) {
    if (!n->name) continue;
    const bool continues = previous && strcasecmp(previous->name, n->name) == 0;
    size += continues ? 2 : static_cast<uint32_t>(strlen(n->name)) + 2 + (previous ? 2 : 0);
    size += valueSize(n->type, n->value);
    for (const HttpHeaderParam* p = n->params; p; p = p->next) {
      size += 1;
      if (p->name) size += static_cast<uint32_t>(strlen(p->name)) + 1 + valueSize(p->type, p->value);
    }
    previous = n;
  }
  return size;
}

// With perKind 0 the headers join the session list and kind is ignored; otherwise kind selects the
// list. A kind out of range returns 0 and adds nothing.
int32_t zdi_WPHTTPAddSessionHeaders(WPHTTPHandle* h, const CUtilsNVList* list, uint32_t perKind, uint32_t kind) {
  if (!h) return kWPHTTPBadArgument;
  if (!list) return 0;
  int32_t st;
  if (perKind == 0) {
    st = appendCopies(h, list, false, &h->sessionHead, &h->sessionTail, true);
  } else {
    if (kind >= kWPHTTPKindCount) return 0;
    st = appendCopies(h, list, false, &h->kindHead[kind], &h->kindTail[kind], false);
  }
  // Kind headers go into the same total although a request carries at most one kind list, so the
  // estimate can run high.
  if (st == 0) h->sessionHeaderSize += httpHeaderListSize(list);
  return st;
}

// A null list adds nothing and gives 0, while an id without a transaction gives
// kWPHTTPBadArgument.
int32_t zdi_WPHTTPAddDynamicHeader(WPHTTPHandle* h, uint32_t requestId, const CUtilsNVList* list) {
  HTTP_TRACE(kZdi, "zdi_WPHTTPAddDynamicHeader");
  if (!h) return kWPHTTPBadArgument;
  WPHTTPTransaction* t = httpFindMaster(h, requestId);
  int32_t st = kWPHTTPBadArgument;
  if (t) {
    st = appendCopies(h, list, true, &t->dynamicHead, &t->dynamicTail, false);
    if (st == 0) t->dynamicHeaderSize += httpHeaderListSize(list);
  }
  HTTP_TRACE(kZdi, "zdi_WPHTTPAddDynamicHeader: Return[%d]", st);
  return st;
}

// Joins user and password with a colon, encodes them and prefixes the scheme. The intermediate
// buffers all reveal the password, so they are wiped before being freed. For a proxy target t may
// be null, because that path does not use it.
int32_t httpAddBasic(WPHTTPHandle* h, int32_t target, const char* user, const char* password,
                     WPHTTPTransaction* t) {
  if (!user || !*user) return 0;
  // Proxy credentials are only ever sent to a proxy.
  if (target == kWPHTTPTargetProxy && !h->proxyHost) return 0;
  const uint32_t userLength = static_cast<uint32_t>(strlen(user));
  const uint32_t passwordLength = password ? static_cast<uint32_t>(strlen(password)) : 0;
  const uint32_t plainLength = userLength + 1 + passwordLength;
  char* plain = static_cast<char*>(zdi_CUtilsMemAlloc(h->memory, plainLength + 1, 1));
  if (!plain) return kWPHTTPOutOfMemory;
  memcpy(plain, user, userLength);
  plain[userLength] = ':';
  if (passwordLength) memcpy(plain + userLength + 1, password, passwordLength);
  char* encoded = nullptr;
  uint32_t encodedLength = 0;
  int32_t st = zdi_CUtilsBase64Encode(h->memory, reinterpret_cast<const uint8_t*>(plain), plainLength, &encoded,
                                      &encodedLength);
  httpWipeFree(h, plain);
  if (st != 0) return st;
  // encodedLength counts the terminator. User "ab" and password "c" give "ab:c", 8 encoded
  // characters and a length of 9, so 15 bytes hold the prefix of 6, the 8 characters and a final
  // zero.
  char* value = static_cast<char*>(zdi_CUtilsMemAlloc(h->memory, encodedLength + 6, 1));
  if (!value) {
    httpWipeFree(h, encoded);
    return kWPHTTPOutOfMemory;
  }
  memcpy(value, "Basic ", 6);
  memcpy(value + 6, encoded, encodedLength - 1);
  httpWipeFree(h, encoded);
  st = placeAuthorization(h, target, value, t);
  httpWipeFree(h, value);
  return st;
}

// An empty user is a success that adds nothing. Proxy credentials go to the session list and so
// need no transaction; origin credentials need one to carry them.
int32_t zdi_WPHTTPAddAuthorization(WPHTTPHandle* h, int32_t target, const char* user, const char* password,
                                   uint32_t requestId) {
  HTTP_TRACE(kZdi, "zdi_WPHTTPAddAuthorization");
  if (!h) return kWPHTTPBadArgument;
  int32_t st = 0;
  if (user && *user) {
    WPHTTPTransaction* t = httpFindMaster(h, requestId);
    if (t || target == kWPHTTPTargetProxy) st = httpAddBasic(h, target, user, password, t);
    else st = kWPHTTPBadArgument;
  }
  HTTP_TRACE(kZdi, "zdi_WPHTTPAddAuthorization: Return[%d]", st);
  return st;
}

// Needs a transaction even for a proxy target, because the digest covers its method and path. A
// missing one is logged and gives 0.
int32_t zdi_WPHTTPAddDigestAuthorization(WPHTTPHandle* h, int32_t target, const WPHTTPDigestCredentials* c,
                                         uint32_t requestId) {
  HTTP_TRACE(kZdi, "zdi_WPHTTPAddDigestAuthorization");
  if (!h || !c) return kWPHTTPBadArgument;
  WPHTTPTransaction* t = httpFindMaster(h, requestId);
  if (!t) {
    HTTP_ERROR(kZdi, "No Request with ID[%d]", requestId);
    return 0;
  }
  if (target == kWPHTTPTargetProxy && !h->proxyHost) return 0;
  // These values are written between quotes, so a quote or line break inside one would end it
  // early. The password is only hashed and never written, so it may contain quotes.
  for (const char* text : {c->user, c->realm, c->nonce, c->opaque, c->password})
    if (httpHasLineBreak(text) || (text != c->password && text && strchr(text, '"'))) return kWPHTTPBadArgument;
  const char* nonce = c->nonce ? c->nonce : "";
  // The digest covers the request-URI as the server sees it: path and query.
  WPHTTPUrl* u = t->url;
  const uint32_t pathLength = static_cast<uint32_t>(strlen(u->path));
  // A query of "?" stands for an empty one, as in httpFormatRequest, so the uri then ends in a
  // bare question mark. Path "/a" with query "x=1" gives "/a?x=1", 6 characters in a buffer of 7.
  const uint32_t queryLength = u->query ? (strcmp(u->query, "?") == 0 ? 0 : static_cast<uint32_t>(strlen(u->query))) : 0;
  char* uri = static_cast<char*>(zdi_CUtilsMemAlloc(h->memory, pathLength + queryLength + 2, 1));
  if (!uri) return kWPHTTPOutOfMemory;
  memcpy(uri, u->path, pathLength);
  if (u->query) {
    uri[pathLength] = '?';
    memcpy(uri + pathLength + 1, u->query, queryLength);
  }
  // The uri is a quoted value too: a quote in the path would end it early and let the rest of
  // the path pose as parameters of the header.
  if (memchr(uri, '"', pathLength + queryLength + 1) != nullptr) {
    zdi_CUtilsMemFree(h->memory, uri);
    return kWPHTTPBadArgument;
  }
  const char* method = kMethods[u->method <= kWPHTTPDelete ? u->method : kWPHTTPGet];
  char ha1[kCUtilsMd5HexSize];
  char response[kCUtilsMd5HexSize];
  zdi_CUtilsDigestCalcHA1("MD5", c->user, c->realm, c->password, nonce, nullptr, ha1);
  char nc[kNonceCountDigits + 1] = {};
  const char* cnonce = nullptr;
  int32_t st = 0;
  // With qop the response also covers the request counter and the client nonce. Without it those
  // arguments are null and the header carries neither cnonce nor nc.
  if (c->qop) {
    WPHTTPNonce* entry = nonceEntry(h, nonce, &st);
    if (!entry) {
      httpWipe(ha1, sizeof ha1);
      zdi_CUtilsMemFree(h->memory, uri);
      return st;
    }
    // Counting before formatting makes the first use 00000001 and the eleventh 0000000B. The
    // number must rise with each use of a nonce, since a server may take a repeated one for a
    // replay.
    ++entry->count;
    snprintf(nc, sizeof nc, "%08X", entry->count);
    cnonce = entry->cnonce;
    zdi_CUtilsDigestCalcResponse(ha1, nonce, nc, cnonce, "auth", method, uri, nullptr, response);
  } else {
    zdi_CUtilsDigestCalcResponse(ha1, nonce, nullptr, nullptr, nullptr, method, uri, nullptr, response);
  }
  // HA1 is enough to compute further responses without the password, so it is cleared as soon as
  // the response exists.
  httpWipe(ha1, sizeof ha1);

  Writer w{h, nullptr, 0, 0, false};
  auto quoted = [&w](const char* name, const char* value, bool first = false) {
    if (!first) w.put(",");
    w.put(name);
    w.put("=\"");
    if (value) w.put(value);
    w.put("\"");
  };
  w.put("Digest ");
  quoted("username", c->user, true);
  quoted("realm", c->realm);
  quoted("nonce", nonce);
  quoted("uri", uri);
  if (c->algorithm) w.put(",algorithm=MD5");
  if (c->qop) {
    w.put(",qop=auth");
    quoted("cnonce", cnonce);
    w.put(",nc=");
    w.put(nc);
  }
  quoted("response", response);
  if (c->opaque) quoted("opaque", c->opaque);
  w.put("", 0);
  zdi_CUtilsMemFree(h->memory, uri);
  if (w.failed || !w.reserve(1)) {
    zdi_CUtilsMemFree(h->memory, w.data);
    return kWPHTTPOutOfMemory;
  }
  w.data[w.length] = 0;
  // The value is copied into its list, so the buffer can be freed whatever the result.
  st = placeAuthorization(h, target, reinterpret_cast<char*>(w.data), t);
  zdi_CUtilsMemFree(h->memory, w.data);
  HTTP_TRACE(kZdi, "zdi_WPHTTPAddDigestAuthorization: Return[%d]", st);
  return st;
}

// On success the caller owns the text and must free it to the memory context. On failure the
// outputs stay null and 0, and the buffer has been freed.
int32_t httpFormatRequest(WPHTTPHandle* h, WPHTTPTransaction* t, uint8_t** outText, uint32_t* outLength) {
  *outText = nullptr;
  *outLength = 0;
  WPHTTPUrl* u = t->url;
  if (u->method > kWPHTTPDelete) return kWPHTTPBadMethod;
  const bool proxy = h->proxyHost != nullptr;
  // The running total is 64 bits wide so that it can be checked against the limit before it is
  // narrowed. The host counts twice because a proxied request names it in the request line and
  // again in Host.
  uint64_t estimate = static_cast<uint64_t>(h->sessionHeaderSize) + t->dynamicHeaderSize +
                      2 * (strlen(u->host) + 5) + strlen(u->path) + strlen(u->scheme) +
                      (u->query ? strlen(u->query) : 0) + (u->body ? u->bodyLength : 0) + kEstimateSlack;
  if (estimate >= kEstimateRound) estimate = (estimate / kEstimateRound + 1) * kEstimateRound;
  if (estimate > 0x7FFFFFFF) return kWPHTTPOutOfMemory;
  Writer w{h, nullptr, 0, 0, false};
  if (!w.reserve(static_cast<uint32_t>(estimate))) return kWPHTTPOutOfMemory;

  w.put(kMethods[u->method]);
  w.put(" ");
  if (proxy) {
    w.put(u->scheme);
    w.put("://");
    w.put(u->host);
    if (u->port != 80) {
      w.put(":");
      w.putNumber(u->port);
    }
  }
  w.put(u->path);
  if (u->query) {
    w.put("?");
    if (strcmp(u->query, "?") != 0) w.put(u->query);
  }
  w.put(" HTTP/1.1\r\nHost: ");
  w.put(u->host);
  if (u->port != 80) {
    w.put(":");
    w.putNumber(u->port);
  }
  w.put("\r\n");
  if (!h->callerConnectionHeader) {
    w.put(proxy ? "Proxy-Connection: " : "Connection: ");
    w.put(kHttpKeepAlive);
    w.put("\r\n");
  }
  int32_t st = writeHeaderList(&w, t->dynamicHead, proxy);
  if (st == 0) st = writeHeaderList(&w, h->sessionHead, proxy);
  if (st == 0 && u->headerKind != kWPHTTPKindNone)
    st = writeHeaderList(&w, h->kindHead[u->headerKind < kWPHTTPKindCount ? u->headerKind : 0], proxy);
  if (st != 0) {
    zdi_CUtilsMemFree(h->memory, w.data);
    return st;
  }
  if (u->bodyLength > 0) {
    if (!listHas(t->dynamicHead, "Content-Type")) {
      w.put("Content-Type: ");
      w.put(kDefaultContentType);
      w.put("\r\n");
    }
    w.put("Content-Length: ");
    // Announces the length of the whole body; bodyLength covers just the piece at hand.
    w.putNumber(t->request->contentLength);
    w.put("\r\n");
  }
  w.put("\r\n");
  // With a head of 300 bytes, a contentLength of 5000 and a first piece of 1000, the text is 1300
  // bytes long and totalToSend is 5300. httpSendTransactionData compares that with bytesSent to
  // see that body data is still due.
  const uint32_t headLength = w.length;
  if (u->bodyLength > 0 && u->body) w.put(u->body, u->bodyLength);
  if (w.failed) {
    zdi_CUtilsMemFree(h->memory, w.data);
    return kWPHTTPOutOfMemory;
  }
  w.data[w.length] = 0;
  // The whole body counts, also when only its first piece goes out with the text.
  t->request->totalToSend = headLength + t->request->contentLength;
  *outText = w.data;
  *outLength = w.length;
  return 0;
}

// outSent is set on success, refusal and error alike, so the caller has to count those bytes even
// when the result is not 0.
int32_t httpSendLoop(WPHTTPSocket* s, const uint8_t* data, uint32_t length, uint32_t* outSent) {
  uint32_t sent = 0;
  int32_t st = 0;
  while (sent < length) {
    uint32_t n = 0;
    st = zdd_NetSend(static_cast<zdd_Socket>(s->socketId), data + sent, length - sent, &n);
    if (st != 0) break;
    // A send that succeeds with no bytes is taken as a full socket; without this the loop would
    // spin.
    if (n == 0) {
      st = kWPHTTPInProgress;
      break;
    }
    sent += n;
  }
  *outSent = sent;
  return st;
}

// The limit is stored with the start, so a changed timeout takes effect at the next wait. A wait
// begun at second 100 with a timeout of 30 is in progress at 129 and timed out at 130.
int32_t httpTimedWait(uint32_t* waitStart, uint32_t* limit, uint32_t timeout) {
  const uint32_t now = zdd_GetTimeSeconds();
  if (*waitStart == 0) {
    // 0 means "not waiting", so a wait that starts at second 0 is taken to start at 1.
    *waitStart = now ? now : 1;
    *limit = timeout;
  }
  return now - *waitStart >= *limit ? kWPHTTPTimedOut : kWPHTTPInProgress;
}

// The clock starts at the first refused send and partial progress does not restart it.
// httpSendTransactionData clears it once the whole buffer has gone out.
int32_t httpSendBlocked(WPHTTPHandle* h, WPHTTPTransaction* t) {
  return httpTimedWait(&t->sendWaitStart, &t->sendLimit, h->sendTimeout);
}

// sent counts from data, not from the start of owned. With a pending offset of 100, 400 bytes left
// and 150 sent, the offset becomes 250 with 250 left. An owned buffer passes to the transaction;
// otherwise the rest is copied.
int32_t httpKeepPending(WPHTTPHandle* h, WPHTTPTransaction* t, uint8_t* owned, const uint8_t* data, uint32_t sent,
                        uint32_t length) {
  WPHTTPRequestInfo* r = t->request;
  if (owned) {
    if (r->pending != owned) zdi_CUtilsMemFree(h->memory, r->pending);
    r->pending = owned;
    r->pendingOffset = static_cast<uint32_t>(data - owned) + sent;
  } else {
    auto* copy = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, length - sent, 1));
    if (!copy) return kWPHTTPOutOfMemory;
    // The copy comes before the free because data may point into the old pending buffer.
    memcpy(copy, data + sent, length - sent);
    zdi_CUtilsMemFree(h->memory, r->pending);
    r->pending = copy;
    r->pendingOffset = 0;
  }
  r->remainingLength = length - sent;
  return 0;
}

int32_t httpSendTransactionData(WPHTTPHandle* h, WPHTTPTransaction* t, WPHTTPSocket* s) {
  HTTP_TRACE(kSend, "httpSendTransactionData: SocketID[%d], ReqID[%d]", s->socketId, t->requestId);
  if (t->https) return kWPHTTPNotSupported;
  WPHTTPRequestInfo* r = t->request;
  uint8_t* text = nullptr;
  const uint8_t* data;
  uint32_t length;
  // Pending data is tested before bytesSent because the socket may refuse the very first byte.
  // bytesSent is then still 0, and the request must not be formatted a second time.
  if (r->pending) {
    data = r->pending + r->pendingOffset;
    length = r->remainingLength;
  } else if (r->bytesSent == 0) {
    int32_t st = httpFormatRequest(h, t, &text, &length);
    if (st != 0) return st;
    data = text;
    HTTP_TRACE(kSend, "httpSendTransactionData: RequestLen[%d]", length);
  } else {
    // Bytes have gone out and none are pending, so a repeated call from httpHandleSocketPoolWrite
    // has nothing to do.
    return 0;
  }

  uint32_t sent = 0;
  int32_t st = httpSendLoop(s, data, length, &sent);
  r->bytesSent += sent;
  if (st == kWPHTTPInProgress) {
    int32_t kept = sent < length ? httpKeepPending(h, t, text ? text : r->pending, data, sent, length) : 0;
    // The transaction owns the text now; clearing the pointer keeps the free at the end from
    // releasing it.
    if (kept == 0 && sent < length) text = nullptr;
    st = kept != 0 ? kept : httpSendBlocked(h, t);
  } else if (st == 0) {
    t->sendWaitStart = 0;
    if (t->state == kWPHTTPStateReady)
      t->state = r->contentLength > 0 ? kWPHTTPStateSendingBody : kWPHTTPStateReceiving;
    if (r->pending && !text) {
      zdi_CUtilsMemFree(h->memory, r->pending);
      r->pending = nullptr;
      r->remainingLength = 0;
      r->pendingOffset = 0;
    }
    // After 1300 of 5300 bytes, the state becomes kWPHTTPStateBodyWanted and the result asks the
    // caller for the next piece. When everything is out, the state set above is replaced by
    // kWPHTTPStateSent.
    if (r->bytesSent < r->totalToSend) {
      if (t->state == kWPHTTPStateSendingBody) {
        t->state = kWPHTTPStateBodyWanted;
        st = kWPHTTPNeedBodyData;
      }
    } else {
      t->state = kWPHTTPStateSent;
    }
  }
  zdi_CUtilsMemFree(h->memory, text);
  HTTP_TRACE(kSend, "httpSendTransactionData: RetVal[%d], SentBytes[%d]", st, sent);
  return st;
}
