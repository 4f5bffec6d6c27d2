// The access check of a unit's pragmas.
//
// A unit may restrict which cards call it: an access domain that the
// referring URL's host must equal exactly (port and user part included, so
// "srv.test:8080" and "user@srv.test" are other hosts), and an access path
// that the referring URL's directory must lie in, matched by whole
// segments ("/c" admits "/c/" and "/c/x/", never "/cd/"). A unit that
// names a path but no domain is restricted to its own host. Both paths are
// decoded (percent-encoded unreserved characters, "%2e" among them) and
// normalised before they are compared, so a referrer cannot climb out of
// or into a directory with dot segments, written plainly or encoded; a path
// holding an encoded "/", "\" or NUL is refused. Anything that cannot be decided
// (a pragma naming a missing constant, memory running out) refuses.
#include <cstdlib>
#include <cstring>

#include "wmls_loader.h"

namespace {

char* copyRange(const char* text, size_t from, size_t to) {
  size_t n = to > from ? to - from : 0;
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out != nullptr && n != 0) std::memcpy(out, text + from, n);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The path with its percent-encoded unreserved characters decoded, so that
// "%2e%2e" is the ".." a server resolves. Null for a path a server could
// read as other segments than it shows (an encoded "/" or "" or a NUL), and
// when memory runs out.
char* decodeUnreserved(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out == nullptr) return nullptr;
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    int high = text[i] == '%' ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) {
      out[length++] = text[i];
      continue;
    }
    auto c = static_cast<unsigned char>(high * 16 + low);
    if (c == '/' || c == '\\' || c == 0) {
      free(out);
      return nullptr;
    }
    if (unreserved(c)) {
      out[length++] = static_cast<char>(c);
    } else {
      std::memcpy(out + length, text + i, 3);
      length += 3;
    }
    i += 2;
  }
  out[length] = 0;
  return out;
}

// Decodes, then normalises: the form in which two paths are compared.
char* comparablePath(const char* text) {
  char* decoded = decodeUnreserved(text);
  if (decoded == nullptr) return nullptr;
  char* normalised = wmlsNormalizePath(decoded);
  free(decoded);
  return normalised;
}

// A referrer's directory, or the root when its URL has none.
constexpr char kRootPath[] = "/";

// The normalised pragma path admits the normalised referring path when the
// referrer lies in it segment by segment.
bool pathAdmits(const char* allowed, const char* referring) {
  size_t n = std::strlen(allowed);
  if (n == 0) return true;
  if (std::strncmp(referring, allowed, n) != 0) return false;
  return allowed[n - 1] == '/' || referring[n] == '/' || referring[n] == 0;
}

const char* constantText(const WmlsContext* c, uint32_t index) {
  const WmlsConstant* k = wmlsGetConstant(c, index);
  return k != nullptr ? k->text : nullptr;
}

struct Texts {
  char* host = nullptr;
  char* path = nullptr;
  char* ownHost = nullptr;
  char* ownPath = nullptr;
  char* normalised = nullptr;
  ~Texts() {
    free(host);
    free(path);
    free(ownHost);
    free(ownPath);
    free(normalised);
  }
};

}  // namespace

int32_t wmlsSplitHostPath(const char* url, char** host, char** path) {
  if (host != nullptr) *host = nullptr;
  if (path != nullptr) *path = nullptr;
  if (url == nullptr || host == nullptr || path == nullptr) return kWmlsNullArgument;
  // The query or the fragment (a card's id) ends the part that names host
  // and directory.
  size_t end = std::strcspn(url, "?#");
  // The last "/" before the end; end - 1 when there is none.
  size_t last = end == 0 ? 0 : end - 1;
  bool found = false;
  for (size_t i = end; i > 0; --i) {
    if (url[i - 1] == '/') {
      last = i - 1;
      found = true;
      break;
    }
  }
  const char* scheme = std::strstr(url, "://");
  size_t hostStart = scheme != nullptr ? static_cast<size_t>(scheme - url) + 3 : 0;
  if (hostStart > end) hostStart = end;
  const void* slash = std::memchr(url + hostStart, '/', end - hostStart);
  size_t hostEnd = slash != nullptr ? static_cast<size_t>(static_cast<const char*>(slash) - url) : last;
  *host = copyRange(url, hostStart, hostEnd < hostStart ? end : hostEnd);
  if (*host == nullptr) return kWmlsOutOfMemory;
  if (found && last > hostEnd && hostEnd >= hostStart) {
    *path = copyRange(url, hostEnd, last + 1);
    if (*path == nullptr) {
      free(*host);
      *host = nullptr;
      return kWmlsOutOfMemory;
    }
  }
  return 0;
}

char* wmlsNormalizePath(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  // The result never grows beyond the text.
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out == nullptr) return nullptr;
  size_t length = 0;
  auto append = [&](size_t from, size_t to) {
    if (to > from && text[from] != '.') {
      std::memcpy(out + length, text + from, to - from);
      length += to - from;
    }
  };
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '.') continue;
    append(from, i);
    char next = text[i + 1];
    if (next == '.' && text[i + 2] == '/') {
      // Drop the result's last segment, keeping the "/" before it.
      size_t cut = 0;
      for (size_t j = length > 0 ? length - 1 : 0; j > 0; --j) {
        if (out[j - 1] == '/') {
          cut = j;
          break;
        }
      }
      if (cut == 0 && length > 0 && out[0] == '/') cut = 1;  // never above the root
      length = cut;
      from = i + 3;
      i += 2;
    } else if (next == '/' || next == '.') {
      from = i + 2;
      i += 1;
    } else {
      out[length++] = '.';
      from = i + 1;
    }
  }
  append(from, n);
  out[length] = 0;
  return out;
}

int32_t wmlsCheckAccess(WmlsContext* context) {
  if (context == nullptr) return kWmlsNotFound;
  bool domainGiven = false;
  bool pathGiven = false;
  for (const WmlsPragma* p = context->pragmas; p != nullptr; p = p->next) {
    domainGiven |= p->kind == kWmlsPragmaAccessDomain;
    pathGiven |= p->kind == kWmlsPragmaAccessPath;
  }
  if (!domainGiven && !pathGiven) return 0;
  if (context->referringUrl == nullptr) return kWmlsNotFound;

  Texts t;
  if (wmlsSplitHostPath(context->referringUrl, &t.host, &t.path) != 0) return kWmlsNotFound;
  if (pathGiven) {
    t.normalised = comparablePath(t.path != nullptr ? t.path : kRootPath);
    if (t.normalised == nullptr) return kWmlsNotFound;
  }
  if (!domainGiven) {
    // The unit's own host is its default domain.
    if (context->scriptUrl == nullptr ||
        wmlsSplitHostPath(context->scriptUrl, &t.ownHost, &t.ownPath) != 0 ||
        std::strcmp(t.ownHost, t.host) != 0) {
      return kWmlsNotFound;
    }
  }
  for (const WmlsPragma* p = context->pragmas; p != nullptr; p = p->next) {
    if (p->kind != kWmlsPragmaAccessDomain && p->kind != kWmlsPragmaAccessPath) continue;
    const char* text = constantText(context, p->index[0]);
    if (text == nullptr) return kWmlsNotFound;
    if (p->kind == kWmlsPragmaAccessDomain) {
      if (std::strcmp(text, t.host) != 0) return kWmlsNotFound;
      continue;
    }
    char* allowed = comparablePath(text);
    if (allowed == nullptr) return kWmlsNotFound;
    bool admits = pathAdmits(allowed, t.normalised);
    free(allowed);
    if (!admits) return kWmlsNotFound;
  }
  return 0;
}
