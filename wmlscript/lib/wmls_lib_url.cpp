// The URL library over UTF-8 byte strings.
//
// Every part of a URL comes from wmlsParseUrl, which first runs the
// character check; a URL that fails either gives invalid. Resolution goes
// through the host; getPort resolves against the unit's own URL with the
// common resolver, so a relative URL reports the port the unit came from.
// loadString builds a pending request and usually suspends the run; its
// answer is read by wmlsLoadStringDone.
#include "wmls_url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cutils_mem.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "wmls_host.h"
#include "wmls_lib_push.h"

namespace {

using namespace wmlslib;

constexpr size_t npos = std::string::npos;

bool isAlnum(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool isUrlByte(unsigned char ch) {
  if (isAlnum(ch)) return true;
  switch (ch) {
    case '.': case '/': case '@': case '!': case ';': case ':':
    case '-': case '_': case '~': case '%':
      return true;
    default:
      return false;
  }
}

char* copyOf(const std::string& s) {
  auto* out = static_cast<char*>(calloc(s.size() + 1, 1));
  if (out != nullptr) std::memcpy(out, s.data(), s.size());
  return out;
}

// The bytes from..to inclusive; empty when the range is empty or reversed.
std::string range(const std::string& s, size_t from, size_t to) {
  if (from == npos || to == npos || from > to || from >= s.size()) return {};
  return s.substr(from, to - from + 1);
}

// The text before `at`, or everything when at is npos.
size_t lastBefore(const std::string& s, char ch, size_t at) {
  size_t end = at == npos ? s.size() : at;
  if (end == 0) return npos;
  return s.rfind(ch, end - 1);
}

struct Parts {
  std::string scheme, host, path, query, user, password, parameters, fragment;
  int32_t port = 0;
};

int32_t parse(const std::string& s, Parts* p) {
  const size_t H = s.find('#');
  const size_t Q = s.find('?');
  const size_t S = s.rfind('/');
  size_t P = s.find(';', S == npos ? 0 : S);
  if (P == 0) P = npos;  // only above offset 0
  auto behind = [](size_t a, size_t b) { return a != npos && b != npos && a > b; };  // a lies behind b

  // 1. Fragment.
  if (H != npos) {
    size_t end = behind(Q, H) && Q > 0 ? Q - 1 : s.size() - 1;
    p->fragment = range(s, H + 1, end);
  }
  // 2. Parameters and the end marker.
  size_t M = H;
  if (P != npos) {
    size_t end = behind(Q, P) ? Q - 1 : behind(H, P) ? H - 1 : s.size() - 1;
    p->parameters = range(s, P + 1, end);
    M = H == npos ? P : (H > P ? H : P);
  }
  // 3. Query.
  if (Q != npos && Q + 1 < s.size()) {
    size_t end = M == npos || M < Q ? s.size() - 1 : M - 1;
    p->query = range(s, Q + 1, end);
  }
  // 4. Scheme and the authority's start.
  const size_t sep = s.find("://");
  size_t A = 0;
  if (sep != npos) {
    p->scheme = s.substr(0, sep);
    A = sep + 3;
  }
  // 5. Path start.
  const size_t D = sep == npos ? 0 : s.find('/', A);
  // 6. Path.
  if (D != npos) {
    size_t end;
    // A marker at offset 0 (a text that is only a fragment) ends the path
    // as any other does: the path is then empty, not the fragment.
    bool mBeforeQ = M != npos && (Q == npos || M < Q);
    if (mBeforeQ) {
      end = M == 0 ? npos : M - 1;
    } else {
      end = Q != npos ? (Q == 0 ? npos : Q - 1) : s.size() - 1;
    }
    p->path = end == npos ? std::string() : range(s, D, end);
  }
  if (sep == npos) return 0;  // a relative URL has no host or port

  // The authority ends at the path; without one, before a query or
  // fragment, so that neither is read as host or user.
  size_t E = D;
  if (E == npos) {
    E = s.size();
    if (Q != npos && Q < E) E = Q;
    if (H != npos && H < E) E = H;
  }
  // 7. User information.
  size_t hostStart = A;
  size_t U = s.find('@', A);
  if (U != npos && U <= E && U < s.size()) {
    size_t colon = s.find(':', A);
    if (colon != npos && colon < U) {
      p->user = colon > A ? range(s, A, colon - 1) : std::string();
      p->password = range(s, colon + 1, U - 1);
    } else {
      p->user = U > A ? range(s, A, U - 1) : std::string();
    }
    hostStart = U + 1;
  }
  // 8. Host and port.
  size_t colon = s.find(':', hostStart);
  if (colon != npos && colon <= E) {
    p->host = colon > hostStart ? range(s, hostStart, colon - 1) : std::string();
    std::string port = colon + 1 < E ? range(s, colon + 1, E - 1) : std::string();
    int32_t error = 0;
    int32_t value = wmlsStrToInt(port.c_str(), &error);
    if (error != 0) return kWmlsReadFailed;
    if (value <= 0) return kWmlsBadPort;
    p->port = value;
  } else {
    p->host = E > hostStart ? range(s, hostStart, E - 1) : std::string();
  }
  return 0;
}

// The parsed URL of a string argument, or a status: anything but 0 makes
// the result invalid, except memory running out.
int32_t parseArgument(const WmlsValue* value, WmlsParsedUrl* out) {
  const char* url;
  if (wmlsArgString(value, &url) != 0) return kWmlsLibRefused;
  return wmlsParseUrl(url, out);
}

struct ParsedHolder {
  WmlsParsedUrl url{};
  ~ParsedHolder() { wmlsFreeParsedUrl(&url); }
};

// One part of the URL argument as a string.
template <typename Pick>
int32_t partResult(WmlsContext* c, const WmlsValue* value, Pick pick) {
  ParsedHolder h;
  int32_t status = parseArgument(value, &h.url);
  if (status == kWmlsOutOfMemory) return status;
  if (status != 0) return Invalid(c);
  return pick(h.url);
}

int32_t pushPortText(WmlsContext* c, int32_t port) {
  if (port < 1) return Text(c, "");
  return Integer(c, port);
}

// Request texts are the request's own, on the heap.
char* heapCopy(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

}  // namespace

int32_t wmlsCheckUrlChars(const char* url) {
  if (url == nullptr) return kWmlsBadCallText;
  const auto* p = reinterpret_cast<const unsigned char*>(url);
  for (size_t i = 0; p[i] != '\0' && p[i] != '?' && p[i] != '#'; ++i) {
    if (!isUrlByte(p[i])) return kWmlsBadCallText;
    if (p[i] != ':') continue;
    if (p[i + 1] == '/' && p[i + 2] == '/') {
      i += 2;
    } else if (!isAlnum(p[i + 1])) {
      return kWmlsBadCallText;
    }
  }
  return 0;
}

int32_t wmlsParseUrl(const char* url, WmlsParsedUrl* out) {
  if (out == nullptr) return kWmlsBadArgument;
  *out = WmlsParsedUrl{};
  if (url == nullptr || url[0] == '\0') return kWmlsBadArgument;
  if (wmlsCheckUrlChars(url) != 0) return kWmlsBadCallText;
  Parts parts;
  try {
    int32_t status = parse(url, &parts);
    if (status != 0) return status;
  } catch (const std::bad_alloc&) {
    return kWmlsOutOfMemory;
  }
  out->port = parts.port;
  out->scheme = copyOf(parts.scheme);
  out->host = copyOf(parts.host);
  out->path = copyOf(parts.path);
  out->query = copyOf(parts.query);
  out->user = copyOf(parts.user);
  out->password = copyOf(parts.password);
  out->parameters = copyOf(parts.parameters);
  out->fragment = copyOf(parts.fragment);
  if (out->scheme == nullptr || out->host == nullptr || out->path == nullptr || out->query == nullptr ||
      out->user == nullptr || out->password == nullptr || out->parameters == nullptr ||
      out->fragment == nullptr) {
    wmlsFreeParsedUrl(out);
    return kWmlsOutOfMemory;
  }
  return 0;
}

void wmlsFreeParsedUrl(WmlsParsedUrl* url) {
  if (url == nullptr) return;
  free(url->scheme);
  free(url->host);
  free(url->path);
  free(url->query);
  free(url->user);
  free(url->password);
  free(url->parameters);
  free(url->fragment);
  *url = WmlsParsedUrl{};
}

char* wmlsEscapeText(const char* text, bool* outOfMemory) {
  *outOfMemory = false;
  if (text == nullptr) return nullptr;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p, ++n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return nullptr;
  }
  auto* out = static_cast<char*>(calloc(n * 3 + 1, 1));
  if (out == nullptr) {
    *outOfMemory = true;
    return nullptr;
  }
  static const char kHex[] = "0123456789abcdef";
  char* w = out;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    unsigned char ch = *p;
    if (isAlnum(ch) || ch == '_' || ch == '-' || ch == '.' || ch == '*') {
      *w++ = static_cast<char>(ch);
    } else if (ch == ' ') {
      *w++ = '+';
    } else {
      *w++ = '%';
      *w++ = kHex[ch >> 4];
      *w++ = kHex[ch & 0x0F];
    }
  }
  return out;
}

char* wmlsUnescapeText(const char* text, bool* outOfMemory) {
  *outOfMemory = false;
  if (text == nullptr) return nullptr;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p, ++n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return nullptr;
  }
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out == nullptr) {
    *outOfMemory = true;
    return nullptr;
  }
  // Each of the two bytes is read as a digit without a check of its own;
  // a letter counts by its upper-case value.
  auto digit = [](unsigned char ch) -> int {
    if (ch >= 'A') return (ch >= 'a' && ch <= 'z' ? ch - 32 : ch) - 55;
    return ch - '0';
  };
  char* w = out;
  for (size_t i = 0; i < n; ++i) {
    auto ch = static_cast<unsigned char>(text[i]);
    if (ch == '+') {
      *w++ = ' ';
    } else if (ch == '%' && i + 2 < n) {
      auto byte = static_cast<unsigned char>(digit(static_cast<unsigned char>(text[i + 1])) * 16 +
                                             digit(static_cast<unsigned char>(text[i + 2])));
      if (byte == 0) {
        // A NUL would cut the text short: the three bytes stay as they stand.
        *w++ = '%';
        continue;
      }
      *w++ = static_cast<char>(byte);
      i += 2;
    } else {
      *w++ = static_cast<char>(ch);  // a short "%" among them
    }
  }
  return out;
}

// Library bodies.

int32_t wmlsLibUrlIsValid(WmlsContext* c, WmlsValue* const* args) {
  const char* url;
  if (wmlsArgString(args[0], &url) != 0) return Invalid(c);
  return Boolean(c, std::strchr(url, '/') != nullptr);
}

int32_t wmlsLibUrlGetScheme(WmlsContext* c, WmlsValue* const* args) {
  return partResult(c, args[0], [c](const WmlsParsedUrl& u) { return Text(c, u.scheme); });
}

int32_t wmlsLibUrlGetHost(WmlsContext* c, WmlsValue* const* args) {
  return partResult(c, args[0], [c](const WmlsParsedUrl& u) {
    if (u.host[0] == '\0' || u.port < 1) return Text(c, u.host);
    std::string host = std::string(u.host) + ":" + std::to_string(u.port);
    return Text(c, host.c_str());
  });
}

int32_t wmlsLibUrlGetPort(WmlsContext* c, WmlsValue* const* args) {
  const char* url;
  if (wmlsArgString(args[0], &url) != 0 || url[0] == '\0') return Invalid(c);
  const char* own = c->scriptUrl;
  if (own == nullptr || own[0] == '\0') {
    // Without the unit's own URL there is nothing to resolve against.
    return partResult(c, args[0], [c](const WmlsParsedUrl& u) { return pushPortText(c, u.port); });
  }
  char16_t* wideBase = nullptr;
  char16_t* wideUrl = nullptr;
  char16_t* wideResolved = nullptr;
  char* resolved = nullptr;
  int32_t status = zdi_CUtilsStrToWStrAlloc(nullptr, own, &wideBase);
  if (status == 0) status = zdi_CUtilsStrToWStrAlloc(nullptr, url, &wideUrl);
  if (status == 0) status = zdi_CUtilsUrlResolve(wideBase, wideUrl, nullptr, &wideResolved);
  if (status == 0) status = zdi_CUtilsWStrToStrAlloc(nullptr, wideResolved, &resolved);
  zdi_CUtilsMemFree(nullptr, wideBase);
  zdi_CUtilsMemFree(nullptr, wideUrl);
  zdi_CUtilsMemFree(nullptr, wideResolved);
  if (status == kCUtilsOutOfMemory) {
    zdi_CUtilsMemFree(nullptr, resolved);
    return kWmlsOutOfMemory;
  }
  if (status != 0 || resolved == nullptr) {
    zdi_CUtilsMemFree(nullptr, resolved);
    return Invalid(c);
  }
  ParsedHolder h;
  status = wmlsParseUrl(resolved, &h.url);
  zdi_CUtilsMemFree(nullptr, resolved);
  if (status == kWmlsOutOfMemory) return status;
  if (status != 0) return Invalid(c);
  return pushPortText(c, h.url.port);
}

int32_t wmlsLibUrlGetPath(WmlsContext* c, WmlsValue* const* args) {
  return partResult(c, args[0], [c](const WmlsParsedUrl& u) { return Text(c, u.path); });
}

int32_t wmlsLibUrlGetParameters(WmlsContext* c, WmlsValue* const* args) {
  return partResult(c, args[0], [c](const WmlsParsedUrl& u) { return Text(c, u.parameters); });
}

int32_t wmlsLibUrlGetQuery(WmlsContext* c, WmlsValue* const* args) {
  return partResult(c, args[0], [c](const WmlsParsedUrl& u) { return Text(c, u.query); });
}

int32_t wmlsLibUrlGetFragment(WmlsContext* c, WmlsValue* const* args) {
  return partResult(c, args[0], [c](const WmlsParsedUrl& u) { return Text(c, u.fragment); });
}

int32_t wmlsLibUrlGetBase(WmlsContext* c, WmlsValue* const*) {
  if (c->scriptUrl == nullptr) return Invalid(c);
  std::string own = c->scriptUrl;
  size_t hash = own.find('#');
  if (hash != npos) own.resize(hash);
  return Text(c, own.c_str());
}

int32_t wmlsLibUrlGetReferer(WmlsContext* c, WmlsValue* const*) {
  if (c->referringUrl == nullptr) return Text(c, "");
  std::string referrer = c->referringUrl;
  size_t q = referrer.find('?');
  size_t h = referrer.find('#');
  size_t stop = q == npos ? h : (h == npos ? q : (q < h ? q : h));
  size_t slash = lastBefore(referrer, '/', stop);
  if (slash == npos) return Text(c, "");
  return Text(c, referrer.c_str() + slash + 1);
}

int32_t wmlsLibUrlResolve(WmlsContext* c, WmlsValue* const* args) {
  const char* base;
  const char* embedded;
  if (wmlsArgString(args[0], &base) != 0 || wmlsArgString(args[1], &embedded) != 0) return Invalid(c);
  if (wmlsCheckUrlChars(base) != 0 || wmlsCheckUrlChars(embedded) != 0) return Invalid(c);
  char* resolved = wmlsHostResolveUrl(base, embedded);
  if (resolved == nullptr) return Invalid(c);
  int32_t status = Text(c, resolved);
  free(resolved);
  return status;
}

int32_t wmlsLibUrlEscapeString(WmlsContext* c, WmlsValue* const* args) {
  const char* text;
  if (wmlsArgString(args[0], &text) != 0) return Invalid(c);
  bool outOfMemory = false;
  char* out = wmlsEscapeText(text, &outOfMemory);
  if (outOfMemory) return kWmlsOutOfMemory;
  if (out == nullptr) return Invalid(c);
  int32_t status = Text(c, out);
  free(out);
  return status;
}

int32_t wmlsLibUrlUnescapeString(WmlsContext* c, WmlsValue* const* args) {
  const char* text;
  if (wmlsArgString(args[0], &text) != 0) return Invalid(c);
  bool outOfMemory = false;
  char* out = wmlsUnescapeText(text, &outOfMemory);
  if (outOfMemory) return kWmlsOutOfMemory;
  if (out == nullptr) return Invalid(c);
  int32_t status = Text(c, out);
  free(out);
  return status;
}

int32_t wmlsLibUrlLoadString(WmlsContext* c, WmlsValue* const* args) {
  const char* url;
  const char* type;
  if (wmlsArgString(args[0], &url) != 0 || wmlsArgString(args[1], &type) != 0) return Invalid(c);
  size_t typeLength = std::strlen(type);
  if (std::strncmp(type, "text/", 5) != 0 || std::strchr(type, ',') != nullptr || type[typeLength - 1] == ' ') {
    return Invalid(c);
  }
  WmlsRequest* request = wmlsNewRequest(kWmlsEvLoadString);
  if (request == nullptr) return kWmlsOutOfMemory;
  request->context = c;
  request->scriptCall = c->scriptCall;
  WmlsLoadStringBlock* block = request->body->loadString;
  block->url = heapCopy(url);
  block->requestedType = heapCopy(type);
  if (block->url == nullptr || block->requestedType == nullptr) {
    wmlsDeleteRequest(request);
    return kWmlsOutOfMemory;
  }
  int32_t status = wmlsHostLoadString(request);
  if (status == kWmlsWait) return kWmlsSuspended;
  if (status == kWmlsOutOfMemory) {
    wmlsDeleteRequest(request);
    return status;
  }
  // A fetch that could not be sent (refused, a local file for a remote
  // script, no URL) reaches the script as a failed fetch.
  if (status != 0) block->httpStatus = -1;
  c->pendingRequest = request->body;
  status = wmlsLoadStringDone(c);
  c->pendingRequest = nullptr;
  wmlsDeleteRequest(request);
  return status;
}
