// Set-Cookie values over arbitrary text: the first byte picks the request
// URL, the rest up to a zero byte is one header value, the text after it a
// second one. After each accept the store must be whole (every cookie
// complete, every domain counted right) and every request text chosen for
// the URLs below must be fit for a header: no control character at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cookie.h"

namespace {

const char* const kUrls[] = {
    "http://www.example.test/dir/page.html", "https://www.example.test:8443/",
    "http://example.test", "http://10.0.0.1:8080/a/b?q", "http://printer/x",
    "https://a.b.example.test/dir/", "http://", "ftp://files.example.test/x",
};
constexpr size_t kUrlCount = sizeof kUrls / sizeof kUrls[0];

void CheckWhole(const CookieStore* s) {
  std::map<std::string, uint32_t> counted;
  const Cookie* last = nullptr;
  for (const Cookie* c = s->first; c; c = c->next) {
    if (!c->name || !c->value || !c->domain || !c->path || !*c->name || !*c->value) abort();
    if (c->expiry == 0) abort();  // a deleting cookie is never kept
    ++counted[c->domain];
    last = c;
  }
  if (s->last != last) abort();
  for (const CookieDomainCount* d = s->firstDomain; d; d = d->next)
    if (d->count != counted[d->domain]) abort();
}

void CheckTexts(CookieStore* s) {
  for (const char* url : kUrls) {
    CookieHeaderNode* list = nullptr;
    int32_t rc = cookieGetForUrl(s, url, &list);
    if (rc != 0 && rc != kCookieNoneApplies && rc != kCookieUrlNoHost) abort();
    for (CookieHeaderNode* n = list; n; n = n->next)
      for (const char* p = n->text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) abort();
    cookieFreeHeaderList(s, list);
    CheckWhole(s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 14) return 0;
  const char* url = kUrls[data[0] % kUrlCount];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t cut = rest.find('\0');
  std::string first = rest.substr(0, cut);
  std::string second = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

  CookieStore* s = nullptr;
  if (cookieInit(3, data[0] & 0x80 ? 64 : 0, nullptr, nullptr, &s) != 0) abort();
  for (const std::string* header : {&first, &second}) {
    int32_t rc = cookieAccept(s, url, 1700000000, header->c_str());
    if (rc != 0 && rc != kCookieUrlNoHost) abort();
    CheckWhole(s);
    CheckTexts(s);
  }
  cookieClose(s, nullptr);
  return 0;
}
