// URL resolution, tests, splitting, parsing and equality.
//
// Resolution picks one merge by the reference's first characters (network
// path, absolute path, query, fragment, or relative path), builds the result
// as one new string, then rewrites the part before the query (backslashes to
// slashes, spaces to "%20") and, for a merged relative path only, removes dot
// segments. Dot removal walks the dots of the path in order and copies the
// text between them; a "." or ".." segment is one that begins right after a
// slash (or at the path start), and ".." cuts the output back to its previous
// slash but never above the path's first one.
//
// Parsing, the host span and equality share one scan of the part before the
// query: the scheme's "://", the colons and "@" before the path, and the
// path start. Splitting makes its own pass over the whole URL.
#include "cutils_url.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

using WView = std::u16string_view;
constexpr size_t npos = WView::npos;

// Longest run of digits read for a port; more would overflow 32 bits.
constexpr int kMaxPortDigits = 11;
constexpr int32_t kHttpPort = 80;
constexpr int32_t kHttpsPort = 443;

template <typename C>
size_t length(const C* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Null becomes an empty view, so callers need no null test of their own.
WView view(const char16_t* s) { return s == nullptr ? WView() : WView(s, length(s)); }

template <typename C>
C lowerAscii(C c) {
  return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

bool isSlash(char16_t c) { return c == u'/' || c == u'\\'; }

// A new pool string of the concatenated parts.
int32_t build(CMemPool* pool, char16_t** out, std::initializer_list<WView> parts) {
  *out = nullptr;
  size_t total = 0;
  for (WView p : parts) total += p.size();
  // Keeps the unit count and the size in bytes, terminator included, within 32 bits.
  if (total >= UINT32_MAX / sizeof(char16_t)) return kCUtilsOutOfMemory;
  auto* s = static_cast<char16_t*>(
      zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(total + 1), sizeof(char16_t)));
  if (s == nullptr) return kCUtilsOutOfMemory;
  size_t at = 0;
  for (WView p : parts) {
    // An empty view may hold a null pointer, which memcpy must not get even for size 0.
    if (!p.empty()) std::memcpy(s + at, p.data(), p.size() * sizeof(char16_t));
    at += p.size();
  }
  s[total] = 0;
  *out = s;
  return 0;
}

// Index of "://" when it is at index 1 or later, else npos.
size_t schemeSeparator(WView url) {
  const size_t i = url.find(u"://");
  return i != npos && i >= 1 ? i : npos;
}

size_t firstOf(WView url, WView chars, size_t from = 0) { return url.find_first_of(chars, from); }

// ---- The shared scan of parse, host span and equality.

struct Scan {
  int32_t schemeColon = -1;  // the ":" of "://"
  int32_t hostStart = 0;
  int32_t hostEnd = -1;      // inclusive
  int32_t portColon = -1;
  int32_t pathStart = -1;
  int32_t scanEnd = 0;       // the first "?" or "#", or the length
  int32_t length = 0;
};

// Walks the part before "?" or "#" once and stops at the path. In "u:p@h:81/x" the first colon is
// at 1, the "@" at 3, the next colon at 5 and the slash at 8, which makes the host 4 to 4,
// portColon 5 and pathStart 8.
template <typename C>
Scan scanUrl(const C* s) {
  Scan r;
  const size_t n = length(s);
  r.length = static_cast<int32_t>(n);
  size_t end = 0;
  while (end < n && s[end] != '?' && s[end] != '#') ++end;
  r.scanEnd = static_cast<int32_t>(end);
  int32_t colon1 = -1;
  int32_t at = -1;
  int32_t colonAfterAt = -1;
  for (size_t i = 0; i < end; ++i) {
    const C c = s[i];
    if (c == ':') {
      // A "://" counts as the scheme's only while no colon has come before it; the test on i + 2
      // keeps both slashes before the query.
      if (r.schemeColon < 0 && colon1 < 0 && i + 2 < end && s[i + 1] == '/' && s[i + 2] == '/') {
        r.schemeColon = static_cast<int32_t>(i);
        // Skips the two slashes, the first of which would else be taken for the path start.
        i += 2;
      } else if (colon1 < 0) {
        colon1 = static_cast<int32_t>(i);
      } else if (at >= 0 && colonAfterAt < 0) {
        colonAfterAt = static_cast<int32_t>(i);
      }
    } else if (c == '@') {
      // A user part needs its ":" first; a bare "@" stays part of the host.
      if (colon1 >= 0 && at < 0) at = static_cast<int32_t>(i);
    } else if (c == '/') {
      r.pathStart = static_cast<int32_t>(i);
      break;
    }
  }
  if (at >= 0) {
    r.hostStart = at + 1;
    r.portColon = colonAfterAt;
  } else {
    r.hostStart = r.schemeColon >= 0 ? r.schemeColon + 3 : 0;
    r.portColon = colon1;
  }
  // hostEnd is inclusive, so an empty host leaves it below hostStart; parsing and the host span
  // refuse a URL by that test.
  if (r.portColon >= 0) {
    r.hostEnd = r.portColon - 1;
  } else if (r.pathStart >= 0) {
    r.hostEnd = r.pathStart - 1;
  } else {
    r.hostEnd = r.scanEnd - 1;
  }
  return r;
}

template <typename C>
bool isHttpsScheme(const C* s, const Scan& r) {
  if (r.schemeColon < 1) return false;
  const char* https = "https";
  if (r.schemeColon != 5) return false;
  for (int i = 0; i < 5; ++i) {
    if (lowerAscii(s[i]) != static_cast<C>(https[i])) return false;
  }
  return true;
}

template <typename C>
bool isHttpScheme(const C* s, const Scan& r) {
  if (r.schemeColon < 1) return true;  // no scheme reads as http
  if (r.schemeColon != 4) return false;
  const char* http = "http";
  for (int i = 0; i < 4; ++i) {
    if (lowerAscii(s[i]) != static_cast<C>(http[i])) return false;
  }
  return true;
}

// Reads the digits after the port colon and stops at the first other character: ":81x" gives 81.
// With no digits, a 0 or a value past INT32_MAX, the scheme decides: 443 for https, 80 for http or
// no scheme, 0 for others.
template <typename C>
int32_t portOf(const C* s, const Scan& r) {
  int64_t value = 0;
  if (r.portColon >= 0) {
    const int32_t stop = r.pathStart >= 0 ? r.pathStart : r.scanEnd;
    int digits = 0;
    // Eleven digits reach at most 99999999999, which fits the 64-bit value, so the test against
    // INT32_MAX works on a number that has not wrapped.
    for (int32_t i = r.portColon + 1; i < stop && digits < kMaxPortDigits; ++i, ++digits) {
      if (s[i] < '0' || s[i] > '9') break;
      value = value * 10 + (s[i] - '0');
    }
    if (value > INT32_MAX) value = 0;  // not a port at all
  }
  if (value > 0) return static_cast<int32_t>(value);
  if (isHttpsScheme(s, r)) return kHttpsPort;
  return isHttpScheme(s, r) ? kHttpPort : 0;
}

// Path span of the scan: from the path start to before the "?" (or "#");
// a lone "/" that ends the URL is no path.
void pathSpan(const Scan& r, int32_t* start, int32_t* end) {
  *start = -1;
  *end = -1;
  if (r.pathStart < 0) return;
  if (r.pathStart == r.length - 1) return;
  *start = r.pathStart;
  *end = r.scanEnd - 1;
}

template <typename C>
C* dupRange(CMemPool* pool, const C* s, int32_t from, int32_t count) {
  auto* d = static_cast<C*>(zdi_CUtilsMemAlloc(pool, static_cast<uint32_t>(count + 1), sizeof(C)));
  if (d == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) d[i] = s[from + i];
  d[count] = 0;
  return d;
}

// Serves byte and wide URLs. spans and parsed may each be null; spans are filled before anything
// is allocated, so they hold also when memory runs out. The strings in parsed belong to the
// caller, to be released with the matching free function.
template <typename C, typename Parsed>
int32_t parseUrl(CMemPool* pool, const C* url, int32_t wantPath, Parsed* parsed,
                 CUtilsUrlSpans* spans) {
  if (url == nullptr) return kCUtilsBadArgument;
  const Scan r = scanUrl(url);
  // Refuses an empty host, as in "/x", before either output is touched.
  if (r.hostEnd < r.hostStart) return kCUtilsBadArgument;
  int32_t pStart, pEnd;
  pathSpan(r, &pStart, &pEnd);
  if (spans != nullptr) {
    *spans = CUtilsUrlSpans{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    if (r.schemeColon >= 1) {
      spans->schemeStart = 0;
      spans->schemeEnd = r.schemeColon - 1;
    }
    spans->hostStart = r.hostStart;
    spans->hostEnd = r.hostEnd;
    spans->pathStart = pStart;
    spans->pathEnd = pEnd;
  }
  if (parsed == nullptr) return 0;
  *parsed = Parsed{};
  // Spelled out by character so that it works for both character types.
  static constexpr C kHttp[] = {'h', 't', 't', 'p', 0};
  parsed->scheme = r.schemeColon >= 1 ? dupRange(pool, url, 0, r.schemeColon)
                                      : dupRange(pool, kHttp, 0, 4);
  parsed->host = dupRange(pool, url, r.hostStart, r.hostEnd - r.hostStart + 1);
  if (wantPath == 1 && pStart >= 0) parsed->path = dupRange(pool, url, pStart, pEnd - pStart + 1);
  // The copies are tried first and checked together, so one failure releases whatever the others
  // got and hands back an empty parsed.
  if (parsed->scheme == nullptr || parsed->host == nullptr ||
      (wantPath == 1 && pStart >= 0 && parsed->path == nullptr)) {
    zdi_CUtilsMemFree(pool, parsed->scheme);
    zdi_CUtilsMemFree(pool, parsed->host);
    zdi_CUtilsMemFree(pool, parsed->path);
    *parsed = Parsed{};
    return kCUtilsOutOfMemory;
  }
  parsed->port = portOf(url, r);
  return 0;
}

// ---- Dot segments.

// Cuts out back to just after its last "/" before its final character,
// unless that slash lies before the path start.
void cutToParent(std::u16string& out, size_t pathStart) {
  // Below 2 there is no earlier slash to find, and for an empty string size() - 2 would wrap
  // around.
  if (out.size() < 2) return;
  // Starts before the final character, normally the slash ahead of the "..": for "/a/b/" the slash
  // at 2 is found and "/a/" remains.
  const size_t slash = out.find_last_of(u'/', out.size() - 2);
  if (slash == npos || slash < pathStart) return;
  out.resize(slash + 1);
}

}  // namespace

void zdi_CUtilsWStrFindFirstOfTwo(const char16_t* text, char16_t a, char16_t b, int32_t* outA,
                                  int32_t* outB) {
  const WView v = view(text);
  const size_t ia = v.find(a);
  const size_t ib = v.find(b);
  if (outA != nullptr) *outA = ia == npos ? -1 : static_cast<int32_t>(ia);
  if (outB != nullptr) *outB = ib == npos ? -1 : static_cast<int32_t>(ib);
}

// Picks the lowest index that was found: 5, -1 and 3 give 3. If all are negative, the lowest of
// them is returned.
int32_t zdi_CUtilsUrlFirstIndex(int32_t a, int32_t b, int32_t c) {
  int32_t best = -1;
  for (int32_t v : {a, b, c}) {
    if (v >= 0 && (best < 0 || v < best)) best = v;
  }
  if (best >= 0) return best;
  return std::min({a, b, c});
}

namespace {

// The length of a scheme that begins the text (a letter, then letters, digits,
// "+", "-" or "."), up to its ":"; npos without one.
size_t schemeLength(const char16_t* url) {
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!letter(url[0])) return npos;
  size_t i = 1;
  while (letter(url[i]) || (url[i] >= u'0' && url[i] <= u'9') || url[i] == u'+' || url[i] == u'-' || url[i] == u'.')
    ++i;
  return url[i] == u':' ? i : npos;
}

}  // namespace

// Gives 1 when a run of scheme characters ends in a ":" with no slash or backslash after it. The
// run may start with a digit, so "1:x" counts, and so does "h:80".
int32_t zdi_CUtilsUrlCheckOpaque(const char16_t* url) {
  if (url == nullptr) return 0;
  size_t i = 0;
  for (;; ++i) {
    const char16_t c = url[i];
    const bool run = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                     (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
    if (!run) break;
  }
  if (url[i] != u':') return 0;
  return isSlash(url[i + 1]) ? 0 : 1;
}

int32_t zdi_CUtilsUrlIsOpaque(const char16_t* url) { return zdi_CUtilsUrlCheckOpaque(url); }

int32_t zdi_CUtilsUrlCheckAbsolute(const char16_t* url) {
  const WView v = view(url);
  const size_t sep = v.find(u"://", 1);
  if (sep == npos) return 0;
  return sep < firstOf(v, u"?#") ? 1 : 0;
}

int32_t zdi_CUtilsUrlIsAbsolute(const char16_t* url) { return zdi_CUtilsUrlCheckAbsolute(url); }

// Null and empty text count as blank; tabs do not.
int32_t zdi_CUtilsUrlCheckBlank(const char16_t* url) {
  for (const char16_t* p = url; p != nullptr && *p != 0; ++p) {
    if (*p != u' ') return 0;
  }
  return 1;
}

int32_t zdi_CUtilsUrlIsBlank(const char16_t* url) { return zdi_CUtilsUrlCheckBlank(url); }

int32_t zdi_CUtilsUrlMakeAbsolute(const char16_t* url, CMemPool* pool, char16_t** out) {
  const WView v = view(url);
  const size_t slash = v.find(u'/');
  const bool hasScheme = slash != npos && slash >= 2 && v[slash - 1] == u':' &&
                         slash + 1 < v.size() && v[slash + 1] == u'/';
  return hasScheme ? build(pool, out, {v}) : build(pool, out, {u"http://", v});
}

int32_t zdi_CUtilsUrlAddScheme(const char16_t* base, const char16_t* reference, CMemPool* pool,
                               char16_t** out) {
  const WView b = view(base);
  // The reference must have at least two units, as substr throws past the end; resolution calls
  // this for a leading "//". That pair is dropped because the part put in front already ends in
  // one.
  const WView r = view(reference).substr(2);
  const size_t sep = schemeSeparator(b);
  if (sep == npos) return build(pool, out, {u"http://", r});
  return build(pool, out, {b.substr(0, sep + 3), r});
}

int32_t zdi_CUtilsUrlMergeAbsPath(const char16_t* base, const char16_t* reference, CMemPool* pool,
                                  char16_t** out) {
  const WView b = view(base);
  const WView r = view(reference);
  const size_t sep = schemeSeparator(b);
  const size_t from = sep == npos ? 0 : sep + 3;
  const size_t cut = firstOf(b, u"/?#", from);
  const WView head = b.substr(0, cut);
  if (sep == npos) return build(pool, out, {u"http://", head, r});
  return build(pool, out, {head, r});
}

int32_t zdi_CUtilsUrlMergeQuery(const char16_t* base, const char16_t* reference, CMemPool* pool,
                                char16_t** out) {
  const WView b = view(base);
  return build(pool, out, {b.substr(0, firstOf(b, u"?#")), view(reference)});
}

int32_t zdi_CUtilsUrlAppend(const char16_t* base, const char16_t* reference, CMemPool* pool,
                            char16_t** out) {
  return build(pool, out, {view(base), view(reference)});
}

int32_t zdi_CUtilsUrlMergeRelPath(const char16_t* base, const char16_t* reference, CMemPool* pool,
                                  char16_t** out) {
  const WView b = view(base);
  const WView r = view(reference);
  // An absolute reference replaces the base and a blank one returns it whole, so both are settled
  // before the base is cut.
  if (zdi_CUtilsUrlCheckAbsolute(reference) == 1) return build(pool, out, {r});
  if (zdi_CUtilsUrlCheckBlank(reference) == 1) return build(pool, out, {b});
  const size_t query = firstOf(b, u"?#");
  const size_t sep = schemeSeparator(b);
  // Finds the last slash before the query or fragment. A query at 0 has nothing before it, and
  // query - 1 would wrap around.
  size_t pathSlash = query == npos ? b.rfind(u'/') : (query == 0 ? npos : b.rfind(u'/', query - 1));
  if (sep != npos && pathSlash != npos && pathSlash <= sep + 2) pathSlash = npos;
  const bool fileBase = sep == 4 && b.substr(0, 5) == u"file:";
  if (fileBase) {
    // A file base with backslashes is cut at the last one and joined by one, so the reference
    // lands in the same folder.
    const size_t backslash = b.rfind(u'\\');
    if (backslash != npos) return build(pool, out, {b.substr(0, backslash), u"\\", r});
  }
  // The cut leaves the slash out and the join puts one back; npos keeps the whole base.
  const size_t cut = pathSlash != npos ? pathSlash : query;
  return build(pool, out, {b.substr(0, cut), u"/", r});
}

// Rewrites *url, which must be a writable string from pool. When spaces force a new string, the
// old one is freed and *url replaced, so the caller must drop earlier copies of the pointer; on
// failure *url is still the old string.
int32_t zdi_CUtilsUrlEscapeSpaces(CMemPool* pool, char16_t** url) {
  if (url == nullptr || *url == nullptr) return kCUtilsBadArgument;
  char16_t* s = *url;
  const WView v = view(s);
  // Text that starts with "file", in lower case, keeps its backslashes and spaces.
  if (v.empty() || v.substr(0, 4) == u"file") return 0;
  const size_t query = v.find(u'?');
  const size_t stop = query == npos ? v.size() : query;
  size_t spaces = 0;
  for (size_t i = 0; i < stop; ++i) {
    if (s[i] == u'\\') s[i] = u'/';
    if (s[i] == u' ') ++spaces;
  }
  if (spaces == 0) return 0;
  std::u16string escaped;
  escaped.reserve(v.size() + 2 * spaces);
  for (size_t i = 0; i < v.size(); ++i) {
    if (i < stop && s[i] == u' ') {
      escaped += u"%20";
    } else {
      escaped += s[i];
    }
  }
  char16_t* replaced = nullptr;
  const int32_t rc = build(pool, &replaced, {escaped});
  if (rc != 0) return rc;
  zdi_CUtilsMemFree(pool, s);
  *url = replaced;
  return 0;
}

// Hands back url itself in *out when the path has no dot, and a new pool string otherwise. The
// caller must compare the two pointers before freeing either.
int32_t zdi_CUtilsUrlNormalize(const char16_t* url, CMemPool* pool, char16_t** out) {
  if (url == nullptr || out == nullptr) return kCUtilsBadArgument;
  const WView v = view(url);
  const size_t sep = schemeSeparator(v);
  size_t pathStart = 0;
  if (sep != npos) {
    pathStart = v.find(u'/', sep + 3);
    if (pathStart == npos) pathStart = sep + 3;
  }
  const size_t pathEnd = std::min(firstOf(v, u"?#"), v.size());
  // Dots before the path (in a host name) are never segments.
  const size_t firstDot = v.find(u'.', pathStart);
  if (firstDot == npos || firstDot >= pathEnd) {
    *out = const_cast<char16_t*>(url);
    return 0;
  }
  std::u16string o(v.substr(0, firstDot));
  size_t i = firstDot;
  while (i < pathEnd) {
    if (v[i] != u'.') {
      o += v[i++];
      continue;
    }
    // A dot inside a name, as in "a.b", is ordinary text, and so is one that follows a copied dot.
    const bool segmentStart = i == pathStart || isSlash(v[i - 1]);
    const char16_t next = i + 1 < v.size() ? v[i + 1] : char16_t{0};
    const char16_t after = i + 2 < v.size() ? v[i + 2] : char16_t{0};
    // Drops the "../" whole, slash included, since the output already ends in the parent's slash:
    // "/a/b/../c" has "/a/b/" cut to "/a/" and goes on at 8 with "c", giving "/a/c".
    if (segmentStart && next == u'.' && isSlash(after)) {
      cutToParent(o, pathStart);
      i += 3;
    } else if (segmentStart && next == u'.' && i + 2 == v.size()) {
      cutToParent(o, pathStart);
      i += 2;
    } else if (segmentStart && isSlash(next)) {
      i += 2;
    } else if (segmentStart && i + 1 == v.size()) {
      i += 1;
    } else {
      o += v[i++];
    }
  }
  // The query and fragment follow unchanged, dots included.
  o += v.substr(std::min(i, v.size()));
  return build(pool, out, {o});
}

// On success *out holds a new pool string for the caller to free; on a failure it stays null. A
// reference with a scheme but no "://" is returned word for word, without the later rewriting.
int32_t zdi_CUtilsUrlResolve(const char16_t* base, const char16_t* reference, CMemPool* pool,
                             char16_t** out) {
  if (out == nullptr) return kCUtilsBadArgument;
  *out = nullptr;
  if (reference == nullptr) return kCUtilsBadArgument;
  if (zdi_CUtilsUrlCheckOpaque(reference) == 1) return build(pool, out, {view(reference)});
  // Any scheme makes a reference absolute ("file:/x" is no path below the base).
  if (const size_t colon = schemeLength(reference);
      colon != npos && !(isSlash(reference[colon + 1]) && isSlash(reference[colon + 2])))
    return build(pool, out, {view(reference)});
  char16_t* result = nullptr;
  int32_t rc;
  bool relative = false;
  if (base == nullptr) {
    rc = zdi_CUtilsUrlMakeAbsolute(reference, pool, &result);
  } else if (reference[0] == u'/' && reference[1] == u'/') {
    // Tested before the single slash, which would match this as well.
    rc = zdi_CUtilsUrlAddScheme(base, reference, pool, &result);
  } else if (reference[0] == u'/') {
    rc = zdi_CUtilsUrlMergeAbsPath(base, reference, pool, &result);
  } else if (reference[0] == u'?') {
    rc = zdi_CUtilsUrlMergeQuery(base, reference, pool, &result);
  } else if (reference[0] == u'#') {
    rc = zdi_CUtilsUrlAppend(base, reference, pool, &result);
  } else {
    rc = zdi_CUtilsUrlMergeRelPath(base, reference, pool, &result);
    // An absolute reference with "://" also comes this way and is returned alone by the merge, so
    // its dot segments are removed too.
    relative = true;
  }
  // Must run before the dots are removed: cutToParent looks for "/" alone, so backslashes have to
  // be turned first.
  if (rc == 0) rc = zdi_CUtilsUrlEscapeSpaces(pool, &result);
  if (rc == 0 && relative) {
    char16_t* normalized = nullptr;
    rc = zdi_CUtilsUrlNormalize(result, pool, &normalized);
    // Normalizing may return the same pointer, and freeing it then would lose the result.
    if (rc == 0 && normalized != result) {
      zdi_CUtilsMemFree(pool, result);
      result = normalized;
    }
  }
  if (rc != 0) {
    zdi_CUtilsMemFree(pool, result);
    return rc;
  }
  *out = result;
  return 0;
}

void zdi_CUtilsUrlSplit(const char16_t* url, CUtilsUrlSpans* spans) {
  if (spans == nullptr) return;
  *spans = CUtilsUrlSpans{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  if (url == nullptr) return;
  const WView v = view(url);
  const int32_t n = static_cast<int32_t>(v.size());
  if (n == 0) return;
  const size_t hashAt = v.find(u'#');
  // A "?" after the "#" belongs to the fragment.
  const size_t queryAt = v.substr(0, hashAt).find(u'?');
  // npos is the largest value, so min also works when one or both are missing.
  const size_t limit = std::min(queryAt, hashAt);  // end of scheme, authority and path
  size_t schemeSep = npos;
  size_t authorityStart = npos;
  size_t pathAt = npos;
  size_t colon1 = npos, colonAfterAt = npos, at = npos;
  size_t i = 0;
  if (v.substr(0, 2) == u"//") {
    authorityStart = 2;
    i = 2;
  }
  for (; i < v.size() && i < limit; ++i) {
    const char16_t c = v[i];
    if (c == u'/') {
      pathAt = i;
      break;
    }
    if (c == u':') {
      if (schemeSep == npos && authorityStart == npos && i >= 1 && v.substr(i, 3) == u"://") {
        schemeSep = i;
        authorityStart = i + 3;
        i += 2;
      } else if (colon1 == npos) {
        colon1 = i;
      } else if (at != npos && colonAfterAt == npos) {
        colonAfterAt = i;
      }
    } else if (c == u'@' && colon1 != npos && at == npos) {
      at = i;
    }
  }
  // Keeps the start inside the text: for "a?" it would be 2 and becomes 1.
  auto clampStart = [n](size_t s) { return static_cast<int32_t>(std::min<size_t>(s, n - 1)); };
  if (schemeSep != npos) {
    spans->schemeStart = 0;
    spans->schemeEnd = static_cast<int32_t>(schemeSep) - 1;
  }
  if (authorityStart == npos) {
    pathAt = 0;  // neither "://" nor "//": the URL is a path
  } else {
    const size_t authorityLimit = std::min({pathAt, limit, v.size()});
    if (authorityStart < authorityLimit) {
      spans->authorityStart = static_cast<int32_t>(authorityStart);
      spans->authorityEnd = static_cast<int32_t>(authorityLimit) - 1;
      const size_t hostStart = at != npos ? at + 1 : authorityStart;
      size_t portColon = npos;
      if (at != npos) {
        portColon = colonAfterAt;  // the port follows the user part
      } else if (colon1 != npos && colon1 > hostStart) {
        portColon = colon1;
      }
      const size_t hostEnd = portColon != npos ? portColon : authorityLimit;
      if (hostStart < hostEnd) {
        spans->hostStart = static_cast<int32_t>(hostStart);
        spans->hostEnd = static_cast<int32_t>(hostEnd) - 1;
      }
    }
  }
  if (pathAt != npos && pathAt < std::min(limit, v.size())) {
    spans->pathStart = static_cast<int32_t>(pathAt);
    spans->pathEnd = static_cast<int32_t>(std::min(limit, v.size())) - 1;
  }
  if (queryAt != npos) {
    spans->queryStart = clampStart(queryAt + 1);
    spans->queryEnd = static_cast<int32_t>(std::min(hashAt, v.size())) - 1;
    // A query is reported even when empty: in "a?#b" the start is 2 and the end, first 1, is
    // raised to 2.
    if (spans->queryEnd < spans->queryStart) spans->queryEnd = spans->queryStart;
  }
  if (hashAt != npos) {
    spans->fragmentStart = clampStart(hashAt + 1);
    spans->fragmentEnd = n - 1;
  }
}

// Gives the host alone, without user part or port, with an inclusive end. On an error the outputs
// are not written.
int32_t zdi_CUtilsUrlGetHostSpan(const char16_t* url, int32_t* outStart, int32_t* outEnd) {
  if (url == nullptr || outStart == nullptr || outEnd == nullptr) return kCUtilsBadArgument;
  const Scan r = scanUrl(url);
  if (r.hostEnd < r.hostStart) return kCUtilsBadArgument;
  *outStart = r.hostStart;
  *outEnd = r.hostEnd;
  return 0;
}

int32_t zdi_CUtilsUrlParse(CMemPool* pool, const char* url, int32_t wantPath,
                           CUtilsParsedUrl* parsed, CUtilsUrlSpans* spans) {
  return parseUrl(pool, url, wantPath, parsed, spans);
}

int32_t zdi_CUtilsUrlParseW(CMemPool* pool, const char16_t* url, int32_t wantPath,
                            CUtilsParsedUrlW* parsed, CUtilsUrlSpans* spans) {
  return parseUrl(pool, url, wantPath, parsed, spans);
}

// Frees the strings but not parsed itself, and empties it so that no freed pointer stays behind.
void zdi_CUtilsUrlFreeParsed(CMemPool* pool, CUtilsParsedUrl* parsed) {
  if (parsed == nullptr) return;
  zdi_CUtilsMemFree(pool, parsed->scheme);
  zdi_CUtilsMemFree(pool, parsed->host);
  zdi_CUtilsMemFree(pool, parsed->path);
  *parsed = CUtilsParsedUrl{};
}

void zdi_CUtilsUrlFreeParsedW(CMemPool* pool, CUtilsParsedUrlW* parsed) {
  if (parsed == nullptr) return;
  zdi_CUtilsMemFree(pool, parsed->scheme);
  zdi_CUtilsMemFree(pool, parsed->host);
  zdi_CUtilsMemFree(pool, parsed->path);
  *parsed = CUtilsParsedUrlW{};
}

int32_t zdi_CUtilsUrlIsSame(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  const Scan sa = scanUrl(a);
  const Scan sb = scanUrl(b);
  if (sa.schemeColon != sb.schemeColon || sa.hostStart != sb.hostStart || sa.hostEnd != sb.hostEnd) {
    return 0;
  }
  const WView va = view(a);
  const WView vb = view(b);
  const size_t headEnd = static_cast<size_t>(std::max(sa.hostEnd + 1, 0));
  if (va.size() < headEnd || vb.size() < headEnd) return 0;
  for (size_t i = 0; i < headEnd; ++i) {
    if (lowerAscii(va[i]) != lowerAscii(vb[i])) return 0;
  }
  return va.substr(headEnd) == vb.substr(headEnd) ? 1 : 0;
}
