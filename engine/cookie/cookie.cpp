// The cookie store: accepting the cookies a response sets, choosing those a
// request carries, and the store's life.
//
// Marks are the store's scratch: every accept and every choice resets them
// first, then marks namesakes and expired cookies for removal (2) and the
// cookies chosen for a request (1), and removes the marked ones in one pass
// at the end, so a walk never frees the cookie it stands on.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cookie_internal.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "zdd_file.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

// Counters per pool chunk, and the arena chunk for their domain texts.
constexpr uint32_t kCookieCountersPerChunk = 10;
constexpr uint32_t kCookieArenaSize = 1024;

// The request text's pieces.
constexpr const char* kCookieFormatVersion = "$%s=%d; ";
constexpr const char* kCookieFormatMain = "%s=%s; $%s=%s; $%s=%s";
constexpr const char* kCookieFormatPorts = "; $%s=%s";

// Folds only the ASCII letters, independent of the process locale; other bytes pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Takes ck out of the chain without freeing it. prev must be the cookie directly before ck, or
// null when ck is the first. Removing the last cookie moves last back to prev, which becomes null
// when the store is emptied.
void Unlink(CookieStore* store, Cookie* prev, Cookie* ck) {
  if (prev) prev->next = ck->next;
  else store->first = ck->next;
  if (store->last == ck) store->last = prev;
  ck->next = nullptr;
}

// A counter that falls to 0 stays in the list, and cookieCountDomain raises it again when the
// domain returns.
void Uncount(CookieStore* store, const char* domain) {
  CookieDomainCount* counter = cookieFindCounter(store, domain);
  if (counter && counter->count > 0) --counter->count;
}

// Takes every cookie marked for removal out of the store.
void RemoveMarked(CookieStore* store) {
  Cookie* prev = nullptr;
  for (Cookie* ck = store->first; ck;) {
    Cookie* next = ck->next;
    if (ck->mark == kCookieMarkRemove) {
      Unlink(store, prev, ck);
      // The counter is looked up by the cookie's own domain text, so this has to come before
      // cookieFree releases that text.
      Uncount(store, ck->domain);
      cookieFree(store, ck);
    } else {
      // prev moves on only past cookies that stay; after a removal it already stands directly
      // before next.
      prev = ck;
    }
    ck = next;
  }
}

// A cookie goes with a request when its expiry has not passed; session
// cookies (-1) and cookies that only delete (0) never expire while running.
bool Expired(const Cookie* ck, uint32_t now) {
  // Both sides are widened to 64 bits so that a clock value above 2147483647 does not turn
  // negative. The second of expiry itself still counts as alive: with expiry 100 the cookie goes
  // at now 100 and is expired at 101.
  return ck->expiry >= 1 && static_cast<int64_t>(ck->expiry) < static_cast<int64_t>(now);
}

// The attribute counts parameters from 1: fmt is the second and the values start at the fourth,
// which lets the compiler check them against the text.
int32_t Format(CookieStore* store, const char* fmt, char** out, ...) __attribute__((format(printf, 2, 4)));

// printf into a new string of the store's memory context.
int32_t Format(CookieStore* store, const char* fmt, char** out, ...) {
  va_list ap;
  va_start(ap, out);
  va_list again;
  // The measuring pass uses up ap, so the writing pass needs its own copy, taken before the first
  // one runs.
  va_copy(again, ap);
  // With no buffer vsnprintf only returns the length, without the terminator; that is why the
  // buffer gets n + 1 bytes.
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return kCUtilsBadArgument;
  }
  *out = static_cast<char*>(zdi_CUtilsMemAlloc(store->mem, static_cast<uint32_t>(n) + 1, 1));
  if (*out) std::vsnprintf(*out, static_cast<size_t>(n) + 1, fmt, again);
  va_end(again);
  return *out ? 0 : kCUtilsOutOfMemory;
}

}  // namespace

Cookie* cookieNew(CookieStore* store) {
  auto* ck = static_cast<Cookie*>(zdi_CUtilsMemAlloc(store->mem, 1, sizeof(Cookie)));
  // -1 makes it a session cookie until a lifetime is set; a zero left here would mean a cookie
  // that only deletes.
  if (ck) ck->expiry = -1;
  return ck;
}

// Frees the cookie with its strings and ports but touches neither the chain nor the counter. A
// stored cookie must be unlinked first, unless the whole store is being emptied.
void cookieFree(CookieStore* store, Cookie* ck) {
  if (!ck) return;
  for (char* s : {ck->name, ck->value, ck->domain, ck->path, ck->comment, ck->commentUrl})
    zdi_CUtilsMemFree(store->mem, s);
  for (CookiePort* p = ck->ports; p;) {
    CookiePort* next = p->next;
    zdi_CUtilsMemFree(store->mem, p);
    p = next;
  }
  zdi_CUtilsMemFree(store->mem, ck);
}

void cookieFreeAll(CookieStore* store) {
  for (Cookie* ck = store->first; ck;) {
    Cookie* next = ck->next;
    cookieFree(store, ck);
    ck = next;
  }
  store->first = store->last = nullptr;
  // The counters live in the pool and their domain texts in the arena, so both go in bulk. The
  // list head must be cleared with them or it would point into released memory. The store stays
  // usable afterwards.
  store->firstDomain = nullptr;
  zdi_CMemReset(store->counterPool);
  zdi_CUtilsArenaReset(store->arena);
}

void cookieAppend(CookieStore* store, Cookie* ck) {
  ck->next = nullptr;
  if (store->last) store->last->next = ck;
  else store->first = ck;
  store->last = ck;
}

// The hash rules out most counters cheaply and strcmp settles a collision. The comparison is
// case-sensitive, unlike cookieDomainMatch, so two spellings of one domain would have separate
// counters.
CookieDomainCount* cookieFindCounter(CookieStore* store, const char* domain) {
  uint32_t hash = zdi_CUtilsStrHash(domain);
  for (CookieDomainCount* c = store->firstDomain; c; c = c->next)
    if (c->hash == hash && std::strcmp(c->domain, domain) == 0) return c;
  return nullptr;
}

int32_t cookieCountDomain(CookieStore* store, const char* domain) {
  if (CookieDomainCount* c = cookieFindCounter(store, domain)) {
    ++c->count;
    return 0;
  }
  auto* c = static_cast<CookieDomainCount*>(zdi_CMemAlloc(store->counterPool));
  if (!c) return kCUtilsOutOfMemory;
  size_t n = std::strlen(domain);
  // The counter keeps its own copy of the domain because it outlives the cookie that caused it.
  c->domain = static_cast<char*>(zdi_CUtilsArenaAlloc(store->arena, static_cast<uint32_t>(n) + 1, 1));
  if (!c->domain) {
    // The counter is not linked yet, so handing it back to the pool leaves the list as it was.
    zdi_CMemFree(store->counterPool, c);
    return kCUtilsOutOfMemory;
  }
  std::memcpy(c->domain, domain, n + 1);
  c->hash = zdi_CUtilsStrHash(domain);
  c->count = 1;
  CookieDomainCount** tail = &store->firstDomain;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
  return 0;
}

int32_t cookieInit(uint32_t maxPerDomain, uint32_t maxSize, const char16_t* filePath,
                   MemContext* mem, CookieStore** outStore) {
  if (!outStore) return kCUtilsNullArgument;
  *outStore = nullptr;
  auto* store = static_cast<CookieStore*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(CookieStore)));
  if (!store) return kCUtilsOutOfMemory;
  store->policy = kCookiePolicyAccept;
  store->maxPerDomain = maxPerDomain;
  store->maxSize = maxSize;
  store->mem = mem;
  if (zdi_CMemCreate(kCookieCountersPerChunk, sizeof(CookieDomainCount), &store->counterPool) != 0 ||
      zdi_CUtilsArenaCreate(kCookieArenaSize, &store->arena) != 0) {
    zdi_CMemDestroy(store->counterPool);
    zdi_CUtilsMemFree(mem, store);
    return kCUtilsOutOfMemory;
  }
  if (filePath) {
    // The leftover temporary goes before the load; only the file itself is ever read.
    cookieDeleteTemp(store, filePath);
    int32_t rc = cookieLoad(store, filePath);
    // Only a lack of memory fails the start. After any other load error, such as a file that is
    // not there or is damaged, the store simply begins empty. Closing with a null path releases
    // everything without writing a file.
    if (rc == kCUtilsOutOfMemory) {
      cookieClose(store, nullptr);
      return rc;
    }
  }
  *outStore = store;
  return 0;
}

void cookieSetPolicy(CookieStore* store, uint32_t policy) {
  if (store) store->policy = policy;
}

// On success the strings in out belong to the caller, who releases them with cookieFreeUrl. On
// failure out stays empty, so callers return at once. Apart from a lack of memory, each parse
// error is reported as kCookieUrlNoHost.
int32_t cookieParseUrl(CookieStore* store, const char* url, CookieUrlParts* out) {
  *out = CookieUrlParts{};
  CUtilsParsedUrl parsed{};
  int32_t rc = zdi_CUtilsUrlParse(store->mem, url, 1, &parsed, nullptr);
  if (rc == kCUtilsOutOfMemory) return rc;
  if (rc != 0) return kCookieUrlNoHost;
  out->scheme = parsed.scheme;
  out->host = parsed.host;
  out->path = parsed.path;
  out->port = parsed.port > 0 ? static_cast<uint32_t>(parsed.port) : 0;
  return 0;
}

void cookieFreeUrl(CookieStore* store, CookieUrlParts* parts) {
  zdi_CUtilsMemFree(store->mem, parts->scheme);
  zdi_CUtilsMemFree(store->mem, parts->host);
  zdi_CUtilsMemFree(store->mem, parts->path);
  *parts = CookieUrlParts{};
}

int32_t cookieDomainMatch(const char* host, const char* domain) {
  if (!host || !*host || !domain || !*domain) return 0;
  std::string_view h(host), d(domain);
  if (EqualNoCase(d, ".local")) {
    // A bare name of the local network counts as "name.local"; a host with a
    // dot is outside ".local" unless it ends in it, or every site would get
    // the local network's cookies.
    if (h.find('.') == std::string_view::npos) return 1;
    return h.size() > d.size() && EqualNoCase(h.substr(h.size() - d.size()), d) ? 1 : 0;
  }
  // A numeric address stands for one host: equal or nothing.
  if (zdi_CUtilsStrIsIPv4Address(host) == 1 || zdi_CUtilsStrIsIPv4Address(domain) == 1)
    return EqualNoCase(h, d) ? 1 : 0;
  // Without a leading dot the domain means exactly that host.
  if (d[0] != '.') return EqualNoCase(h, d) ? 1 : 0;
  if (EqualNoCase(h, d.substr(1))) return 1;
  // The dot is part of the compared suffix: ".example.com" takes "a.example.com" but not
  // "badexample.com". The line above admits "example.com" itself.
  return h.size() > d.size() && EqualNoCase(h.substr(h.size() - d.size()), d) ? 1 : 0;
}

// A case-sensitive prefix test that ends on a segment border: "/foo" covers "/foo" and "/foo/bar"
// but not "/foobar", and "/foo/" covers "/foo/x". A missing or empty request path counts as "/".
int32_t cookiePathMatch(const char* requestPath, const char* cookiePath) {
  if (!cookiePath) return 0;
  std::string_view r = requestPath && *requestPath ? requestPath : "/";
  std::string_view c(cookiePath);
  if (r.substr(0, c.size()) != c) return 0;
  if (r.size() == c.size()) return 1;
  // The request path is longer than the cookie's here, so the index is in range.
  return c.back() == '/' || r[c.size()] == '/' ? 1 : 0;
}

// A secure cookie needs an https request; a cookie without a port list fits every port.
int32_t cookiePortMatch(const Cookie* ck, const CookieUrlParts* request, bool secure) {
  if (ck->secure && !secure) return 0;
  if (!ck->ports) return 1;
  for (const CookiePort* p = ck->ports; p; p = p->next)
    if (p->port == request->port) return 1;
  return 0;
}

// Removes the domain's cookie that expires first (session cookies first,
// the first in store order on a tie); cookies already on their way out are
// passed over.
void cookieEvictOne(CookieStore* store, const char* domain) {
  Cookie* victim = nullptr;
  Cookie* victimPrev = nullptr;
  Cookie* prev = nullptr;
  for (Cookie* ck = store->first; ck; prev = ck, ck = ck->next) {
    if (ck->mark == kCookieMarkRemove || std::strcmp(ck->domain, domain) != 0) continue;
    // Session cookies hold -1 and so compare lowest. The strict comparison keeps the earlier
    // cookie on a tie.
    if (!victim || ck->expiry < victim->expiry) {
      victim = ck;
      victimPrev = prev;
    }
  }
  if (!victim) return;
  // The domain's counter is left alone on purpose: the caller stores a new cookie of the same
  // domain in the freed place, so the number stays right.
  Unlink(store, victimPrev, victim);
  cookieFree(store, victim);
}

int32_t cookieProcessSetCookie(CookieStore* store, const char* requestUrl, uint32_t referenceTime,
                               const char* headerValue) {
  CookieUrlParts request{};
  int32_t rc = cookieParseUrl(store, requestUrl, &request);
  if (rc != 0) return rc;
  // This has to precede cookieParseHeader, which already marks the stored namesakes of cookies it
  // rejects; a later reset would lose those marks.
  for (Cookie* ck = store->first; ck; ck = ck->next) ck->mark = kCookieMarkNone;
  uint32_t now = zdd_GetTimeSeconds();
  Cookie* parsed = nullptr;
  rc = cookieParseHeader(store, headerValue, &request, now, referenceTime, &parsed);
  bool secure = request.scheme && EqualNoCase(request.scheme, "https");
  while (rc == 0 && parsed) {
    Cookie* ck = parsed;
    // The rest of the list is saved first, since from here on ck is either freed or appended, and
    // appending overwrites next.
    parsed = ck->next;
    ck->next = nullptr;
    int32_t valid = cookieSetDefaults(store, ck, &request);
    if (valid < 0) {
      rc = valid;
      cookieFree(store, ck);
      break;
    }
    if (valid == 0 || cookieDomainMatch(request.host, ck->domain) != 1 ||
        cookiePortMatch(ck, &request, secure) != 1) {
      cookieFree(store, ck);
      continue;
    }
    // Marking comes before the append, or the new cookie would mark itself. If one header sets the
    // same cookie twice, the second marks the first, already stored one, and the last wins.
    cookieMarkNamesakes(store, ck);
    if (CookieDomainCount* counter = cookieFindCounter(store, ck->domain)) {
      // Cookies about to be replaced do not count against the limit.
      uint32_t leaving = 0;
      for (const Cookie* s = store->first; s; s = s->next)
        if (s->mark == kCookieMarkRemove && std::strcmp(s->domain, ck->domain) == 0) ++leaving;
      // With a limit of 3, a count of 3 and one namesake leaving, live is 2: the count rises to 4
      // and RemoveMarked brings it back to 3. With none leaving, live is 3, so one cookie is
      // evicted and the count stays 3. A limit of 0 means no limit.
      uint32_t live = counter->count > leaving ? counter->count - leaving : 0;
      if (store->maxPerDomain != 0 && live >= store->maxPerDomain) cookieEvictOne(store, ck->domain);
      else ++counter->count;
    } else if ((rc = cookieCountDomain(store, ck->domain)) != 0) {
      cookieFree(store, ck);
      break;
    }
    cookieAppend(store, ck);
  }
  // A failure drops the cookie it met and every one after it.
  while (parsed) {
    Cookie* next = parsed->next;
    cookieFree(store, parsed);
    parsed = next;
  }
  // Runs after a failure too; cookies stored before it are kept.
  RemoveMarked(store);
  cookieFreeUrl(store, &request);
  return rc;
}

int32_t cookieAccept(CookieStore* store, const char* requestUrl, uint32_t referenceTime,
                     const char* headerValue) {
  if (!store || !requestUrl) return kCUtilsNullArgument;
  if (store->policy == kCookiePolicyRefuse) return kCookiePolicyRefuses;
  return cookieProcessSetCookie(store, requestUrl, referenceTime, headerValue);
}

// Builds the text in up to three pieces and joins them. A cookie a=b of version 1, path / and
// domain .x.com gives "$Version=1; a=b; $Path=/; $Domain=.x.com". The caller owns the result; on
// failure it is null.
int32_t cookieFormat(CookieStore* store, const Cookie* ck, char** out) {
  *out = nullptr;
  char* version = nullptr;
  char* main = nullptr;
  char* ports = nullptr;
  int32_t rc = 0;
  if (ck->version > 0) rc = Format(store, kCookieFormatVersion, &version, "Version", ck->version);
  if (rc == 0)
    rc = Format(store, kCookieFormatMain, &main, ck->name, ck->value, "Path", ck->path, "Domain",
                ck->domain);
  if (rc == 0 && ck->ports) {
    size_t n = 2;
    // Eleven characters hold a comma and the ten digits of the largest 32-bit number, and the
    // starting 2 are the quotes. Two ports give n = 24 and a buffer of 25.
    for (const CookiePort* p = ck->ports; p; p = p->next) n += 11;
    char* list = static_cast<char*>(zdi_CUtilsMemAlloc(store->mem, static_cast<uint32_t>(n) + 1, 1));
    if (!list) {
      rc = kCUtilsOutOfMemory;
    } else {
      size_t at = 0;
      list[at++] = '"';
      for (const CookiePort* p = ck->ports; p; p = p->next)
        at += static_cast<size_t>(std::snprintf(list + at, n + 1 - at, p == ck->ports ? "%u" : ",%u", p->port));
      // The quote overwrites the zero snprintf left. The text still ends properly because the
      // memory context hands out zero-filled blocks, which the joined string below relies on as
      // well.
      list[at++] = '"';
      rc = Format(store, kCookieFormatPorts, &ports, "Ports", list);
      zdi_CUtilsMemFree(store->mem, list);
    }
  }
  if (rc == 0) {
    size_t a = version ? std::strlen(version) : 0, b = std::strlen(main), c = ports ? std::strlen(ports) : 0;
    *out = static_cast<char*>(zdi_CUtilsMemAlloc(store->mem, static_cast<uint32_t>(a + b + c) + 1, 1));
    if (*out) {
      if (a) std::memcpy(*out, version, a);
      std::memcpy(*out + a, main, b);
      if (c) std::memcpy(*out + a + b, ports, c);
    } else {
      rc = kCUtilsOutOfMemory;
    }
  }
  zdi_CUtilsMemFree(store->mem, version);
  zdi_CUtilsMemFree(store->mem, main);
  zdi_CUtilsMemFree(store->mem, ports);
  return rc;
}

int32_t cookieSelect(CookieStore* store, const CookieUrlParts* request, CookieHeaderNode** outList) {
  *outList = nullptr;
  // A removal mark survives this reset, so a cookie that was loaded from the file with one is
  // skipped and then dropped at the end.
  for (Cookie* ck = store->first; ck; ck = ck->next)
    if (ck->mark != kCookieMarkRemove) ck->mark = kCookieMarkNone;
  uint32_t now = zdd_GetTimeSeconds();
  bool secure = request->scheme && EqualNoCase(request->scheme, "https");
  for (Cookie* ck = store->first; ck; ck = ck->next) {
    if (ck->mark == kCookieMarkRemove || cookieDomainMatch(request->host, ck->domain) != 1) continue;
    // Expiry is tested before port and path, so an expired cookie of a matching domain is removed
    // even when it would not fit this request.
    if (Expired(ck, now)) ck->mark = kCookieMarkRemove;
    else if (cookiePortMatch(ck, request, secure) == 1 && cookiePathMatch(request->path, ck->path) == 1)
      ck->mark = kCookieMarkSelected;
  }
  int32_t rc = 0;
  for (Cookie* ck = store->first; ck && rc == 0; ck = ck->next) {
    if (ck->mark != kCookieMarkSelected) continue;
    auto* node = static_cast<CookieHeaderNode*>(zdi_CUtilsMemAlloc(store->mem, 1, sizeof(CookieHeaderNode)));
    if (!node) {
      rc = kCUtilsOutOfMemory;
      break;
    }
    rc = cookieFormat(store, ck, &node->text);
    if (rc != 0) {
      zdi_CUtilsMemFree(store->mem, node);
      break;
    }
    // The node only borrows the cookie, so it must not be used after the store has dropped that
    // cookie. The text is the node's own.
    node->cookie = ck;
    // Inserts by falling path length, so the most specific cookie comes first: "/", "/a/b", "/a"
    // become "/a/b", "/a", "/". Equal lengths are passed over, which keeps store order among them.
    size_t own = std::strlen(ck->path);
    CookieHeaderNode** at = outList;
    while (*at && std::strlen((*at)->cookie->path) >= own) at = &(*at)->next;
    node->next = *at;
    *at = node;
  }
  // The caller gets the whole list or none of it.
  if (rc != 0) {
    cookieFreeHeaderList(store, *outList);
    *outList = nullptr;
  }
  RemoveMarked(store);
  return rc;
}

int32_t cookieGetForUrl(CookieStore* store, const char* requestUrl, CookieHeaderNode** outList) {
  if (!outList) return kCUtilsNullArgument;
  *outList = nullptr;
  if (!store || !requestUrl) return kCUtilsNullArgument;
  if (store->policy == kCookiePolicyRefuse) return kCookiePolicyRefuses;
  // An empty store answers 0 with an empty list before the address is parsed; a store whose
  // cookies all fail to match answers kCookieNoneApplies instead.
  if (!store->first) return 0;
  CookieUrlParts request{};
  int32_t rc = cookieParseUrl(store, requestUrl, &request);
  if (rc != 0) return rc;
  rc = cookieSelect(store, &request, outList);
  cookieFreeUrl(store, &request);
  if (rc == 0 && !*outList) rc = kCookieNoneApplies;
  return rc;
}

void cookieFreeHeaderList(CookieStore* store, CookieHeaderNode* list) {
  while (list) {
    CookieHeaderNode* next = list->next;
    zdi_CUtilsMemFree(store->mem, list->text);
    zdi_CUtilsMemFree(store->mem, list);
    list = next;
  }
}

void cookieClearAll(CookieStore* store) {
  if (store) cookieFreeAll(store);
}

int32_t cookieClose(CookieStore* store, const char16_t* filePath) {
  if (!store) return kCUtilsNullArgument;
  // Saving must come first, while the cookies still exist. A save that fails does not stop the
  // release below.
  int32_t rc = filePath ? cookieSave(store, filePath) : 0;
  cookieFreeAll(store);
  zdi_CMemDestroy(store->counterPool);
  zdi_CUtilsArenaDestroy(store->arena);
  // The store goes last, because the calls above still reach the pool and the arena through it.
  zdi_CUtilsMemFree(store->mem, store);
  return rc;
}
