// The authentication dialog's challenge reading: any bytes as a response header list ("name:
// value" lines, a NUL or a line end between them), read for a server's and for a proxy's
// challenge. Every field must stay terminated inside its bounds, and the request copies must
// match what came.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names, values;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at <= text.size() && names.size() < 64) {
    std::size_t end = text.find_first_of(std::string("\n\0", 2), at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t colon = line.find(':');
    names.push_back(colon == std::string::npos ? line : line.substr(0, colon));
    values.push_back(colon == std::string::npos ? std::string() : line.substr(colon + 1));
    at = end + 1;
  }
  std::vector<CUtilsNVList> nodes(names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    nodes[i].name = names[i].data();
    // An odd line carries no value, as a header of another type would.
    nodes[i].type = i % 5 == 4 ? kNVTypeInt : kNVTypeStr;
    nodes[i].value.str = nodes[i].type == kNVTypeStr ? values[i].data() : nullptr;
    nodes[i].next = &nodes[i + 1];
  }
  const char post[] = "a=1";
  for (std::uint8_t proxy : {0, 1}) {
    auto* c = static_cast<AuthChallenge*>(std::calloc(1, sizeof(AuthChallenge)));
    c->proxy = proxy;
    DeAuthChallengeRecord record{u"http://h/", nullptr, post, 3, nodes.data(), 0};
    if (Auth_ParseChallenge(c, &record) != 0) std::abort();
    // Parsed twice over the same record: the first copies go.
    if (Auth_ParseChallenge(c, &record) != 0) std::abort();
    for (const char* f : {c->domain, c->realm, c->nonce, c->qop, c->algorithm, c->opaque})
      if (std::memchr(f, 0, kAuthParamBytes) == nullptr) std::abort();
    if (c->scheme > 1 || !c->url || !c->postData || std::memcmp(c->postData, post, 4) != 0) std::abort();
    Auth_FreeCopies(c);
    std::free(c);
  }
  return 0;
}
