// The cookie store: the HTTP cookies servers set with "Set-Cookie" and
// "Set-Cookie2", the choice of those that go with each request, and the
// persistent ones kept across runs in the binary cookie file.
//
// One store per engine instance, on the UI thread. Cookies keep the order in
// which they were accepted or loaded; a counter per cookie domain enforces
// the per-domain limit. A cookie set without Domain is host-only: it goes to
// that host alone; a ".D" domain goes to D and every host below it. A
// cookie's path restricts the requests it goes with.
//
// The file is nothing but 44-byte little-endian record headers, each
// followed by the record's strings (no terminators) and its ports. Saving
// writes a temporary beside the file and puts it in the file's place in one
// rename, so the file on disk is always a whole old or a whole new one.
#pragma once

#include <cstdint>

#include "cutils_arena.h"
#include "cutils_mem.h"

// Results of the cookie store (family 0x207). Out of memory is -0xA0C08 and
// the file codes of the porting layer pass through.
inline constexpr int32_t kCookiePolicyRefuses = -0x20701;  // -132865: policy 2
inline constexpr int32_t kCookieNoneApplies = -0x20702;    // -132866: nothing to send
inline constexpr int32_t kCookieUrlNoHost = -0x20703;      // -132867: URL ends after "://"

inline constexpr uint32_t kCookiePolicyAccept = 3;
inline constexpr uint32_t kCookiePolicyRefuse = 2;

inline constexpr uint32_t kCookieMarkNone = 0;
inline constexpr uint32_t kCookieMarkSelected = 1;
inline constexpr uint32_t kCookieMarkRemove = 2;

// Size of a record header in the cookie file.
inline constexpr uint32_t kCookieRecordHeaderSize = 44;

struct CookiePort {
  uint32_t port;
  CookiePort* next;
};

struct Cookie {
  char* name;        // never empty in a stored cookie
  char* value;       // keeps its quotes
  char* domain;      // "host" (host-only) or ".domain"
  char* path;
  char* comment;     // or null
  char* commentUrl;  // or null
  CookiePort* ports; // null: any port
  int32_t expiry;    // seconds since 1970; -1 session, 0 deletes its namesake
  int32_t version;
  uint8_t secure;
  uint8_t discard;   // session cookies and the Discard attribute
  uint8_t reject;    // set while parsing: the cookie is not kept
  uint32_t mark;     // kCookieMark*
  Cookie* next;
};

struct CookieDomainCount {
  uint32_t hash;     // zdi_CUtilsStrHash of the domain
  char* domain;      // in the store's arena
  uint32_t count;
  CookieDomainCount* next;
};

struct CookieStore {
  uint32_t policy;
  Cookie* first;
  Cookie* last;
  uint32_t maxPerDomain;  // 0: no limit
  uint32_t maxSize;       // bytes; 0: no limit
  CookieDomainCount* firstDomain;
  CMemPool* counterPool;
  CUtilsArena* arena;
  MemContext* mem;        // cookies, their strings and every temporary
};

// The request URL as the store splits it.
struct CookieUrlParts {
  char* scheme;  // "http" when the URL names none
  char* host;
  char* path;    // up to, not including, "?"; null when the URL has none
  uint32_t port; // the URL's, else 80 for http, 443 for https, 0 otherwise
};

// One cookie to send: its request text (owned) and the cookie itself.
struct CookieHeaderNode {
  char* text;
  Cookie* cookie;
  CookieHeaderNode* next;
};

// Creates the store (policy 3) and loads the file; a leftover temporary of
// an interrupted save is deleted first. A failed load leaves what it could
// not read out; only running out of memory fails the call.
int32_t cookieInit(uint32_t maxPerDomain, uint32_t maxSize, const char16_t* filePath,
                   MemContext* mem, CookieStore** outStore);
void cookieSetPolicy(CookieStore* store, uint32_t policy);
// referenceTime: the response's Date in seconds, or the current time.
int32_t cookieAccept(CookieStore* store, const char* requestUrl, uint32_t referenceTime,
                     const char* headerValue);
// 0 with *outList null when the store is empty; kCookieNoneApplies when no
// cookie goes with the request; else 0 and the texts, longest path first.
int32_t cookieGetForUrl(CookieStore* store, const char* requestUrl, CookieHeaderNode** outList);
void cookieFreeHeaderList(CookieStore* store, CookieHeaderNode* list);
// Rewrites the file whole with the persistent cookies; always 0 (a failure
// is logged and keeps the old file).
int32_t cookieSave(CookieStore* store, const char16_t* filePath);
void cookieClearAll(CookieStore* store);
// Saves, forgets everything and frees the store; the save's result.
int32_t cookieClose(CookieStore* store, const char16_t* filePath);

// Steps of the store, for its own users and tests.
int32_t cookieLoad(CookieStore* store, const char16_t* filePath);
int32_t cookieParseUrl(CookieStore* store, const char* url, CookieUrlParts* out);
void cookieFreeUrl(CookieStore* store, CookieUrlParts* parts);
// 1 when the host may receive (or set) a cookie of the domain, else 0.
int32_t cookieDomainMatch(const char* host, const char* domain);
// 1 for a domain a server may name: ".local", or two dots or more, none
// doubled, none at the end (the leading dot counted).
int32_t cookieDomainIsValid(const char* domain);
// 1 when a cookie of the path goes with a request of the path (null: "/").
int32_t cookiePathMatch(const char* requestPath, const char* cookiePath);
