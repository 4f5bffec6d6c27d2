// The cookie file loader over arbitrary bytes: it loads all of the records
// or none, never reads past the end, and what it loads saves to a file that
// loads back to the same cookies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cookie.h"
#include "zdd_file.h"

namespace {

constexpr const char16_t* kPath = u"\\zCookieFuzz.dat";

bool Put(const uint8_t* data, size_t size) {
  std::FILE* f = zdd_FileOpen(0, kPath, ZDD_FILE_CREATE);
  if (!f) return false;
  bool ok = size == 0 || zdd_FileWrite(data, 1, static_cast<uint32_t>(size), f) == static_cast<int32_t>(size);
  zdd_FileClose(f);
  return ok;
}

std::string Describe(const CookieStore* s) {
  std::string out;
  for (const Cookie* c = s->first; c; c = c->next) {
    out += std::string(c->name) + "=" + c->value + ";" + c->domain + ";" + c->path + ";" +
           (c->comment ? c->comment : "-") + ";" + (c->commentUrl ? c->commentUrl : "-") + ";" +
           std::to_string(c->expiry) + ";" + std::to_string(c->version) + ";" + std::to_string(c->secure);
    for (const CookiePort* p = c->ports; p; p = p->next) out += "," + std::to_string(p->port);
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14 || !Put(data, size)) return 0;
  CookieStore* s = nullptr;
  if (cookieInit(25, 0, kPath, nullptr, &s) != 0) abort();
  // Keep what the saver would write: persistent cookies, not yet expired.
  for (Cookie* c = s->first; c; c = c->next) {
    c->discard = 0;
    c->reject = 0;
    c->mark = 0;
    c->expiry = 0x7FFFFFFF;
  }
  std::string before = Describe(s);
  cookieSave(s, kPath);
  cookieClose(s, nullptr);
  if (cookieInit(25, 0, kPath, nullptr, &s) != 0) abort();
  if (Describe(s) != before) abort();
  cookieClose(s, nullptr);
  return 0;
}
