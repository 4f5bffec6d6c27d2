// The browser's URL handling: resolving references against a document's
// address, the opaque / absolute / blank tests, splitting into component
// index spans, parsing into scheme, host, port and path, and the equality
// test. The rules are the program's own and differ from RFC 3986: spaces
// before the query become "%20" and backslashes become slashes, dot segments
// are removed only when a relative path is merged, and a fragment reference
// is appended to the whole base.
//
// URLs are zero-terminated UTF-16, except for the byte-string parser. Every
// result string comes from the pool given (null: the heap); free it with
// zdi_CUtilsMemFree and the same pool.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_status.h"

// Six inclusive start/end index pairs; -1 marks an absent component.
struct CUtilsUrlSpans {
  int32_t schemeStart, schemeEnd;
  int32_t authorityStart, authorityEnd;
  int32_t hostStart, hostEnd;
  int32_t pathStart, pathEnd;
  int32_t queryStart, queryEnd;
  int32_t fragmentStart, fragmentEnd;
};

struct CUtilsParsedUrl {
  char* scheme;  // "http" when the URL names none
  char* host;
  char* path;    // null when not asked for or absent
  int32_t port;  // 80 for http and 443 for https when absent or not positive, else 0
};

struct CUtilsParsedUrlW {
  char16_t* scheme;
  char16_t* host;
  char16_t* path;
  int32_t port;
};

// 0 and a new absolute URL in *out; kCUtilsOutOfMemory (*out null);
// kCUtilsBadArgument for a null reference or out.
int32_t zdi_CUtilsUrlResolve(const char16_t* base, const char16_t* reference, CMemPool* pool,
                             char16_t** out);

// 1 when the URL begins with a (possibly empty) run of letters, digits, "+",
// "-" and ".", then ":" not followed by "/" or "\" (mailto:x, tel:1, host:80/p).
int32_t zdi_CUtilsUrlIsOpaque(const char16_t* url);
int32_t zdi_CUtilsUrlCheckOpaque(const char16_t* url);
// 1 when "://" occurs at an index of at least 1, before any "?" and "#".
int32_t zdi_CUtilsUrlIsAbsolute(const char16_t* url);
int32_t zdi_CUtilsUrlCheckAbsolute(const char16_t* url);
// 1 when the URL is empty (or null) or holds only spaces.
int32_t zdi_CUtilsUrlIsBlank(const char16_t* url);
int32_t zdi_CUtilsUrlCheckBlank(const char16_t* url);

void zdi_CUtilsUrlSplit(const char16_t* url, CUtilsUrlSpans* spans);
// 0 and the inclusive index range of the host; kCUtilsBadArgument when the
// host is empty.
int32_t zdi_CUtilsUrlGetHostSpan(const char16_t* url, int32_t* outStart, int32_t* outEnd);
// parsed and spans may be null. The parse fills the scheme, host and path
// spans and sets the others to -1. kCUtilsBadArgument when the host is empty;
// kCUtilsOutOfMemory (nothing left allocated).
int32_t zdi_CUtilsUrlParse(CMemPool* pool, const char* url, int32_t wantPath,
                           CUtilsParsedUrl* parsed, CUtilsUrlSpans* spans);
int32_t zdi_CUtilsUrlParseW(CMemPool* pool, const char16_t* url, int32_t wantPath,
                            CUtilsParsedUrlW* parsed, CUtilsUrlSpans* spans);
void zdi_CUtilsUrlFreeParsed(CMemPool* pool, CUtilsParsedUrl* parsed);
void zdi_CUtilsUrlFreeParsedW(CMemPool* pool, CUtilsParsedUrlW* parsed);
// 1 when the two URLs name the same resource: the same scheme and host
// positions, scheme through host equal without case, the rest equal exactly.
int32_t zdi_CUtilsUrlIsSame(const char16_t* a, const char16_t* b);

// The steps of the resolution, each 0 or kCUtilsOutOfMemory with a new
// string in *out.
int32_t zdi_CUtilsUrlMakeAbsolute(const char16_t* url, CMemPool* pool, char16_t** out);
int32_t zdi_CUtilsUrlAddScheme(const char16_t* base, const char16_t* reference, CMemPool* pool,
                               char16_t** out);
int32_t zdi_CUtilsUrlMergeAbsPath(const char16_t* base, const char16_t* reference, CMemPool* pool,
                                  char16_t** out);
int32_t zdi_CUtilsUrlMergeQuery(const char16_t* base, const char16_t* reference, CMemPool* pool,
                                char16_t** out);
int32_t zdi_CUtilsUrlAppend(const char16_t* base, const char16_t* reference, CMemPool* pool,
                            char16_t** out);
int32_t zdi_CUtilsUrlMergeRelPath(const char16_t* base, const char16_t* reference, CMemPool* pool,
                                  char16_t** out);
// Rewrites *url in place, or replaces it with a new string (the old one is
// freed through the pool).
int32_t zdi_CUtilsUrlEscapeSpaces(CMemPool* pool, char16_t** url);
// *out is url itself when nothing changes, else a new string (url is kept).
int32_t zdi_CUtilsUrlNormalize(const char16_t* url, CMemPool* pool, char16_t** out);

// Index of the first a and of the first b in text, -1 where absent.
void zdi_CUtilsWStrFindFirstOfTwo(const char16_t* text, char16_t a, char16_t b, int32_t* outA,
                                  int32_t* outB);
// The smallest index that is not negative; the smallest of all when all are.
int32_t zdi_CUtilsUrlFirstIndex(int32_t a, int32_t b, int32_t c);
