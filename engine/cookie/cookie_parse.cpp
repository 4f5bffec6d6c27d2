// The Set-Cookie parser.
//
// One header value may set several cookies, separated by ",". A cookie is a
// run of tokens separated by ";": the first is the cookie's name with its
// value, every later one an attribute, named without regard to case. The
// cursor moves over the text once: cookieParseName reads a token up to a
// blank, ",", ";" or "=", cookieParseValue reads what follows an optional
// "=". A plain value ends at the next blank, ";" or ","; a value in double or
// single quotes runs to its closing quote (commas included) and the rest up
// to the next ";" or "," is skipped; an Expires value alone runs over
// commas and blanks to the next ";", since an HTTP date holds a comma. Only
// the first occurrence of an attribute counts.
//
// A cookie that must not be kept (no name or value, a deleting Max-Age or
// Expires, a control character that would end a request header) is
// "rejected": it sets nothing, but it removes its stored namesake, which is
// how a server deletes a cookie. The deletion obeys the same domain rules as
// setting one, so a site can only delete the cookies it could have set.
#include <libpsl.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cookie_internal.h"
#include "cutils_date.h"
#include "cutils_str.h"

namespace {

// A date text longer than this is no HTTP date; the copy handed to the date
// parser is cut there.
constexpr size_t kCookieMaxDateText = 64;

struct CookieCursor {
  std::string_view text;
  size_t pos;
  bool atEnd() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
};

enum class ValueKind { kPlain, kKeepQuotes, kExpires };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A signed decimal number at the start of the text, saturated to 32 bits;
// 0 when there are no digits.
int32_t ParseNumber(std::string_view v) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    if (n > INT32_MAX) n = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) return n > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-n);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

int32_t SaturatedSum(int64_t a, int64_t b) {
  int64_t s = a + b;
  if (s > INT32_MAX) return INT32_MAX;
  if (s < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(s);
}

char* Copy(CookieStore* store, std::string_view v) {
  auto* s = static_cast<char*>(zdi_CUtilsMemAlloc(store->mem, static_cast<uint32_t>(v.size()) + 1, 1));
  if (s && !v.empty()) std::memcpy(s, v.data(), v.size());
  return s;
}

// A port list from a Port value: the request's port for an empty value, the
// numbers of a quoted list, or none. False without memory.
bool ParsePorts(CookieStore* store, std::string_view v, uint32_t requestPort, CookiePort** out) {
  *out = nullptr;
  CookiePort** tail = out;
  auto add = [&](uint32_t port) {
    auto* node = static_cast<CookiePort*>(zdi_CUtilsMemAlloc(store->mem, 1, sizeof(CookiePort)));
    if (!node) return false;
    node->port = port;
    *tail = node;
    tail = &node->next;
    return true;
  };
  if (v.empty()) return add(requestPort);
  if (v[0] != '"' || v == "\"\"") return true;
  std::string_view inner = v.substr(1);
  if (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  while (true) {
    size_t comma = inner.find(',');
    std::string_view item = inner.substr(0, comma);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    uint64_t n = 0;
    bool digits = false;
    for (size_t i = 0; i < item.size() && item[i] >= '0' && item[i] <= '9'; ++i) {
      digits = true;
      n = n * 10 + static_cast<uint64_t>(item[i] - '0');
      if (n > UINT32_MAX) n = UINT32_MAX;
    }
    if (digits && n >= 1 && !add(static_cast<uint32_t>(n))) return false;
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return true;
}


// Reads a name token: up to a blank, ",", ";", "=" or the end.
std::string_view cookieParseName(CookieCursor& c) {
  size_t start = c.pos;
  while (!c.atEnd()) {
    char ch = c.peek();
    if (IsBlank(ch) || ch == ',' || ch == ';' || ch == '=') break;
    ++c.pos;
  }
  return c.text.substr(start, c.pos - start);
}

// Reads the value after a name: optional blanks, an optional "=" and blanks,
// then the value as the file's opening comment says. Empty means missing.
std::string_view cookieParseValue(CookieCursor& c, ValueKind kind) {
  while (!c.atEnd() && IsBlank(c.peek())) ++c.pos;
  if (!c.atEnd() && c.peek() == '=') {
    ++c.pos;
    while (!c.atEnd() && IsBlank(c.peek())) ++c.pos;
  }
  if (c.atEnd()) return {};
  char quote = c.peek();
  if (quote == '"' || quote == '\'') {
    size_t open = c.pos;
    size_t close = c.text.find(quote, open + 1);
    size_t end = close == std::string_view::npos ? c.text.size() : close + 1;
    std::string_view v = kind == ValueKind::kKeepQuotes
                             ? c.text.substr(open, end - open)
                             : c.text.substr(open + 1, (close == std::string_view::npos ? end : close) - open - 1);
    c.pos = end;
    while (!c.atEnd() && c.peek() != ';' && c.peek() != ',') ++c.pos;
    return v;
  }
  size_t start = c.pos;
  while (!c.atEnd()) {
    char ch = c.peek();
    if (ch == ';') break;
    if (kind != ValueKind::kExpires && (ch == ',' || IsBlank(ch))) break;
    ++c.pos;
  }
  return c.text.substr(start, c.pos - start);
}

// Parses one cookie from the cursor up to its ",". *outCookie may come back
// with reject set. kCUtilsOutOfMemory with nothing made.
int32_t cookieParseOne(CookieStore* store, CookieCursor& c, const CookieUrlParts* request,
                       uint32_t now, uint32_t referenceTime, Cookie** outCookie) {
  *outCookie = nullptr;
  Cookie* ck = cookieNew(store);
  if (!ck) return kCUtilsOutOfMemory;
  bool first = true, stop = false, oom = false;
  bool versionSet = false;
  bool seenPath = false, seenDomain = false, seenMaxAge = false, seenExpires = false,
       seenPort = false, seenComment = false, seenCommentUrl = false;
  bool expiryRejects = false;  // set by whichever of Max-Age and Expires came last
  bool nameMissing = true, valueMissing = true, control = false;
  uint64_t size = 0;
  auto keep = [&](char** field, std::string_view v) {
    if (v.empty()) return;
    *field = Copy(store, v);
    if (!*field) oom = true;
  };
  while (!stop && !oom) {
    while (!c.atEnd() && (IsBlank(c.peek()) || c.peek() == ';')) ++c.pos;
    if (c.atEnd() || c.peek() == ',') break;
    std::string_view name = cookieParseName(c);
    if (name.empty()) {
      ck->reject = 1;
      stop = true;
      break;
    }
    if (first) {
      first = false;
      std::string_view value = cookieParseValue(c, ValueKind::kKeepQuotes);
      nameMissing = false;
      valueMissing = value.empty();
      size += name.size() + value.size();
      keep(&ck->name, name);
      keep(&ck->value, value);
      if (cookieHasControl(ck->name) == 1 || cookieHasControl(ck->value) == 1) control = true;
      continue;
    }
    if (EqualsNoCase(name, "secure")) {
      ck->secure = 1;
      continue;
    }
    bool isPort = EqualsNoCase(name, "port");
    bool isExpires = EqualsNoCase(name, "expires");
    std::string_view v = cookieParseValue(
        c, isPort ? ValueKind::kKeepQuotes : isExpires ? ValueKind::kExpires : ValueKind::kPlain);
    if (EqualsNoCase(name, "path")) {
      size += name.size() + v.size();
      if (!seenPath) keep(&ck->path, v);
      seenPath = true;
    } else if (EqualsNoCase(name, "domain")) {
      size += name.size() + v.size();
      if (!seenDomain) keep(&ck->domain, v);
      seenDomain = true;
    } else if (EqualsNoCase(name, "discard")) {
      ck->discard = 1;
    } else if (EqualsNoCase(name, "max-age")) {
      if (seenMaxAge) continue;
      seenMaxAge = true;
      if (v.empty()) {
        ck->reject = 1;
        stop = true;
        break;
      }
      int32_t seconds = ParseNumber(v);
      if (seconds != 0) {
        ck->expiry = SaturatedSum(now, seconds);
        expiryRejects = false;
      } else {
        ck->expiry = 0;
        expiryRejects = true;
      }
    } else if (isExpires) {
      if (seenExpires) continue;
      seenExpires = true;
      char date[kCookieMaxDateText + 1] = {};
      if (!v.empty()) std::memcpy(date, v.data(), v.size() < kCookieMaxDateText ? v.size() : kCookieMaxDateText);
      uint32_t when = v.empty() ? 0 : zdi_CUtilsDateParseHttp(date);
      if (when != 0 && when > referenceTime) {
        ck->expiry = SaturatedSum(static_cast<int64_t>(when) - referenceTime, now);
        expiryRejects = false;
      } else {
        expiryRejects = true;
      }
    } else if (isPort) {
      size += name.size() + v.size();
      if (seenPort) continue;
      seenPort = true;
      if (!ParsePorts(store, v, request->port, &ck->ports)) oom = true;
    } else if (EqualsNoCase(name, "comment")) {
      if (!seenComment) keep(&ck->comment, v);
      seenComment = true;
    } else if (EqualsNoCase(name, "commenturl")) {
      if (!seenCommentUrl) keep(&ck->commentUrl, v);
      seenCommentUrl = true;
    } else if (EqualsNoCase(name, "version")) {
      if (versionSet) continue;
      versionSet = true;
      ck->version = v.empty() ? 1 : ParseNumber(v);
    }
    // Any other attribute's value has been read and is ignored.
  }
  if (oom) {
    cookieFree(store, ck);
    return kCUtilsOutOfMemory;
  }
  if (stop) {
    while (!c.atEnd() && c.peek() != ',') ++c.pos;
  }
  if (!c.atEnd() && c.peek() == ',') ++c.pos;
  if (!versionSet) ck->version = 1;
  if (expiryRejects) ck->reject = 1;
  if (nameMissing || valueMissing || control) ck->reject = 1;
  if (cookieHasControl(ck->path) == 1 || cookieHasControl(ck->domain) == 1) ck->reject = 1;
  if (store->maxSize != 0 && size > store->maxSize) ck->reject = 1;
  *outCookie = ck;
  return 0;
}

}  // namespace

namespace {

// The public suffix list the system ships (the newer of libpsl's own and the
// distribution's file), loaded once.
const psl_ctx_t* PublicSuffixes() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

enum class SuffixVerdict { kRefused, kDomain, kHostOnly };

// What a Domain (no leading dot) gives the host setting it: a domain cookie
// when the host is the domain or inside it and the domain is no public
// suffix; a host-only cookie when the domain is a public suffix the host
// itself is (a site at "github.io" naming itself); else nothing.
SuffixVerdict PublicSuffixVerdict(const char* host, const char* domain) {
  const psl_ctx_t* list = PublicSuffixes();
  if (!list) return SuffixVerdict::kDomain;
  std::string h(host ? host : ""), d(domain);
  for (char& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : d) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (psl_is_public_suffix(list, d.c_str()) != 0) return h == d ? SuffixVerdict::kHostOnly : SuffixVerdict::kRefused;
  return psl_is_cookie_domain_acceptable(list, h.c_str(), d.c_str()) != 0 ? SuffixVerdict::kDomain
                                                                           : SuffixVerdict::kRefused;
}

}  // namespace

int32_t cookieParseHeader(CookieStore* store, const char* text, const CookieUrlParts* request,
                          uint32_t now, uint32_t referenceTime, Cookie** outList) {
  *outList = nullptr;
  Cookie** tail = outList;
  CookieCursor c{std::string_view(text ? text : ""), 0};
  int32_t rc = 0;
  while (!c.atEnd()) {
    size_t before = c.pos;
    Cookie* ck = nullptr;
    rc = cookieParseOne(store, c, request, now, referenceTime, &ck);
    if (rc != 0) break;
    if (ck->reject) {
      if (ck->name) {
        int32_t valid = cookieSetDefaults(store, ck, request);
        if (valid < 0) {
          cookieFree(store, ck);
          rc = valid;
          break;
        }
        if (valid == 1 && cookieDomainMatch(request->host, ck->domain) == 1)
          cookieMarkNamesakes(store, ck);
      }
      cookieFree(store, ck);
    } else {
      *tail = ck;
      tail = &ck->next;
    }
    if (c.pos == before) ++c.pos;  // never loop on the same byte
  }
  if (rc != 0) {
    for (Cookie* ck = *outList; ck;) {
      Cookie* next = ck->next;
      cookieFree(store, ck);
      ck = next;
    }
    *outList = nullptr;
    for (Cookie* ck = store->first; ck; ck = ck->next) ck->mark = kCookieMarkNone;
  }
  return rc;
}

int32_t cookieSetDefaults(CookieStore* store, Cookie* cookie, const CookieUrlParts* request) {
  if (cookie->expiry == -1) cookie->discard = 1;
  if (!cookie->path || cookie->path[0] != '/') {
    zdi_CUtilsMemFree(store->mem, cookie->path);
    std::string_view dir = request->path ? request->path : "";
    size_t slash = dir.rfind('/');
    dir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
    cookie->path = Copy(store, dir.empty() ? std::string_view("/") : dir);
    if (!cookie->path) return kCUtilsOutOfMemory;
  }
  if (!cookie->domain) {
    cookie->domain = Copy(store, request->host ? request->host : "");
    return cookie->domain ? 1 : kCUtilsOutOfMemory;
  }
  // A numeric address names exactly one host: it gets no dot.
  if (cookie->domain[0] != '.' && zdi_CUtilsStrIsIPv4Address(cookie->domain) != 1) {
    size_t n = std::strlen(cookie->domain);
    auto* dotted = static_cast<char*>(zdi_CUtilsMemAlloc(store->mem, static_cast<uint32_t>(n) + 2, 1));
    if (!dotted) return kCUtilsOutOfMemory;
    dotted[0] = '.';
    std::memcpy(dotted + 1, cookie->domain, n);
    zdi_CUtilsMemFree(store->mem, cookie->domain);
    cookie->domain = dotted;
  }
  if (cookieDomainIsValid(cookie->domain) != 1) return 0;
  // A Domain that names a public suffix (".co.uk", ".github.io") would let
  // one site set cookies for every site below it.
  if (cookie->domain[0] != '.' || EqualsNoCase(cookie->domain, ".local")) return 1;
  switch (PublicSuffixVerdict(request->host, cookie->domain + 1)) {
    case SuffixVerdict::kDomain: return 1;
    case SuffixVerdict::kRefused: return 0;
    case SuffixVerdict::kHostOnly: break;
  }
  zdi_CUtilsMemFree(store->mem, cookie->domain);
  cookie->domain = Copy(store, request->host);
  return cookie->domain ? 1 : kCUtilsOutOfMemory;
}

int32_t cookieDomainIsValid(const char* domain) {
  if (!domain || !*domain) return 0;
  std::string_view d(domain);
  if (EqualsNoCase(d, ".local")) return 1;
  int dots = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] != '.') continue;
    ++dots;
    if (i + 1 < d.size() && d[i + 1] == '.') return 0;
  }
  return dots >= 2 && d.back() != '.' ? 1 : 0;
}

void cookieMarkNamesakes(CookieStore* store, const Cookie* cookie) {
  for (Cookie* s = store->first; s; s = s->next) {
    if (std::strcmp(s->name, cookie->name) == 0 && std::strcmp(s->path, cookie->path) == 0 &&
        std::strcmp(s->domain, cookie->domain) == 0)
      s->mark = kCookieMarkRemove;
  }
}

int32_t cookieHasControl(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    auto u = static_cast<unsigned char>(*p);
    if (u < 0x20 || u == 0x7F) return 1;
  }
  return 0;
}
