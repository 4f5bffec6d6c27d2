// A server's Digest challenge from any bytes, answered as the browser answers it: the first
// line is the challenged request's path and query, the rest the value of WWW-Authenticate (or,
// when the first byte is odd, Proxy-Authenticate through a proxy). The challenge is parsed by
// the authentication dialog's reader, and the parameters it kept (realm, nonce, qop, algorithm,
// opaque) go with a fixed user and password to the HTTP client's Digest header, twice on the
// same nonce, each with its own request. The request text must stay one header block: the header is written whole or
// refused, never a line break inside it; the nonce count goes up by one per answer. The digest
// sums are also taken directly with the challenge's own algorithm and qop (MD5-sess, auth-int).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../network/http/http_client.h"
#include "app_auth.h"
#include "cutils_md5.h"
#include "cutils_mem.h"
#include "zdi_wphttp.h"

namespace {

const char* orNull(const char* s) { return s[0] != 0 ? s : nullptr; }

std::string formatted(WPHTTPHandle* h, uint32_t id) {
  uint8_t* text = nullptr;
  uint32_t length = 0;
  if (httpFormatRequest(h, httpFindMaster(h, id), &text, &length) != 0) return {};
  std::string s(reinterpret_cast<char*>(text), length);
  zdi_CUtilsMemFree(h->memory, text);
  return s;
}

// Every line of the header block is "Name: value" and the block ends at the first empty line.
void checkBlock(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 != text.size()) std::abort();
  for (size_t at = text.find("\r\n") + 2; at < end + 2;) {
    const size_t next = text.find("\r\n", at);
    const std::string line = text.substr(at, next - at);
    if (line.find(": ") == std::string::npos || line.find_first_of("\r\n") != std::string::npos) std::abort();
    at = next + 2;
  }
}

// The nonce count written in the request's Authorization header (0 without qop), or -1 without
// the header. The parameters are read in order, a quoted value up to its closing quote (no
// value may hold one), so text inside a value never passes for a parameter.
long nonceCount(const std::string& text, bool proxy) {
  const std::string name = proxy ? "\r\nProxy-Authorization: Digest " : "\r\nAuthorization: Digest ";
  const size_t at = text.find(name);
  if (at == std::string::npos) return -1;
  const size_t line = text.find("\r\n", at + 2);
  long count = 0;
  for (size_t p = at + name.size(); p < line;) {
    const size_t equals = text.find('=', p);
    if (equals == std::string::npos || equals > line) std::abort();
    const std::string key = text.substr(p, equals - p);
    size_t end;
    if (text[equals + 1] == '"') {
      end = text.find('"', equals + 2);
      if (end == std::string::npos || end > line) std::abort();
      ++end;
    } else {
      end = std::min(text.find(',', equals), line);
    }
    if (key == "nc") count = std::strtol(text.c_str() + equals + 1, nullptr, 16);
    if (end < line && text[end] != ',') std::abort();  // a quoted value ends its parameter
    p = end + 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool proxy = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t newline = text.find('\n');
  const std::string path = text.substr(0, newline);
  std::string value = newline == std::string::npos ? std::string() : text.substr(newline + 1);

  std::string name = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
  CUtilsNVList header{};
  header.name = name.data();
  header.type = kNVTypeStr;
  header.value.str = value.data();
  auto* c = static_cast<AuthChallenge*>(std::calloc(1, sizeof(AuthChallenge)));
  c->proxy = proxy ? 1 : 0;
  DeAuthChallengeRecord record{u"http://h/", nullptr, nullptr, 0, &header, 0};
  if (Auth_ParseChallenge(c, &record) != 0) std::abort();

  // The sums with the challenge's own choices, auth-int's entity sum included.
  char ha1[kCUtilsMd5HexSize];
  char response[kCUtilsMd5HexSize];
  zdi_CUtilsDigestCalcHA1(c->algorithm, "user", c->realm, "secret", c->nonce, c->opaque, ha1);
  zdi_CUtilsDigestCalcResponse(ha1, c->nonce, "00000001", c->opaque, c->qop, "GET", path.c_str(), c->domain,
                               response);
  if (std::strlen(ha1) != kCUtilsMd5HexSize - 1 || std::strlen(response) != kCUtilsMd5HexSize - 1) std::abort();

  WPHTTPHandle* h = nullptr;
  if (zdi_WPHTTPInitialize(proxy ? "127.0.0.1" : nullptr, 3128, nullptr, 1, &h) == 0) {
    // Each answer goes with a request of its own, as the transport resends; the handle keeps
    // the nonce's count between them.
    const std::string url = "http://f.test/" + path;
    WPHTTPDigestCredentials d{nullptr, "user", "secret", orNull(c->realm), orNull(c->nonce),
                              orNull(c->opaque), orNull(c->qop), orNull(c->algorithm)};
    const int32_t target = proxy ? kWPHTTPTargetProxy : kWPHTTPTargetOrigin;
    long before = -1;
    for (uint32_t id = 1; id <= 2; ++id) {
      WPHTTPRequestDesc get{url.c_str(), 0, id, kWPHTTPGet, kWPHTTPKindNone};
      if (zdi_WPHTTPCreateTransaction(h, &get) != 0) break;
      const int32_t st = zdi_WPHTTPAddDigestAuthorization(h, target, &d, id);
      const std::string request = formatted(h, id);
      zdi_WPHTTPDeleteTransaction(h, id);
      if (request.empty()) break;
      checkBlock(request);
      const long count = nonceCount(request, proxy);
      if (st == 0 && count < 0) std::abort();  // accepted, so written
      if (st == 0 && d.qop != nullptr && before > 0 && count != before + 1) std::abort();
      before = st == 0 ? count : -1;
    }
    zdi_WPHTTPDeInitialize(h);
  }
  Auth_FreeCopies(c);
  std::free(c);
  return 0;
}
