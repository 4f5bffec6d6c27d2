// What the cookie store's files share: record life, the domain counters and
// the parser's entry point.
#pragma once

#include <cstdint>

#include "cookie.h"

// Log module of the engine services.
inline constexpr uint32_t kCookieLogModule = 0x20600;

// A zero-filled cookie from the store's memory context, expiry -1; null
// without memory.
Cookie* cookieNew(CookieStore* store);
void cookieFree(CookieStore* store, Cookie* cookie);
// Frees every cookie of the store and forgets the domain counters.
void cookieFreeAll(CookieStore* store);
// Appends to the end of the store.
void cookieAppend(CookieStore* store, Cookie* cookie);
// Raises the domain's counter, adding one with count 1 when there is none.
int32_t cookieCountDomain(CookieStore* store, const char* domain);
CookieDomainCount* cookieFindCounter(CookieStore* store, const char* domain);

// Deletes the temporary an interrupted save left beside the file.
void cookieDeleteTemp(CookieStore* store, const char16_t* filePath);

// 1 when the text holds a C0 control character or DEL (it would end or
// break a request header).
int32_t cookieHasControl(const char* text);

// Parses one Set-Cookie or Set-Cookie2 value into a list of the cookies it
// sets, linked through next. Rejected cookies are not in the list; each has
// already marked its stored namesake for removal. kCUtilsOutOfMemory drops
// the whole list.
int32_t cookieParseHeader(CookieStore* store, const char* text, const CookieUrlParts* request,
                          uint32_t now, uint32_t referenceTime, Cookie** outList);
// Fills in a missing path and domain and tells whether the domain may be
// kept: 1 valid, 0 not, or kCUtilsOutOfMemory.
int32_t cookieSetDefaults(CookieStore* store, Cookie* cookie, const CookieUrlParts* request);
// Marks every stored cookie of the same name, path and domain for removal.
void cookieMarkNamesakes(CookieStore* store, const Cookie* cookie);
