// The URL library's text work over arbitrary texts: the character check,
// the parser, escaping and unescaping, and every URL function through the
// library dispatch with the input's pieces as arguments and as the unit's
// and referring URLs. The input is cut at its first two NUL bytes into up
// to three texts. A parse that succeeds gives every part as a text; an
// escaped text unescapes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wmls_lib.h"
#include "wmls_url.h"
#include "wmls_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string pieces[3];
  size_t from = 0;
  for (int k = 0; k < 3; ++k) {
    size_t nul = k < 2 ? input.find('\0', from) : std::string::npos;
    pieces[k] = input.substr(from, nul == std::string::npos ? std::string::npos : nul - from);
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  const char* text = pieces[0].c_str();

  wmlsCheckUrlChars(text);
  WmlsParsedUrl url{};
  if (wmlsParseUrl(text, &url) == 0) {
    if (url.scheme == nullptr || url.host == nullptr || url.path == nullptr || url.query == nullptr ||
        url.user == nullptr || url.password == nullptr || url.parameters == nullptr || url.fragment == nullptr ||
        url.port < 0) {
      abort();
    }
  }
  wmlsFreeParsedUrl(&url);

  bool oom = false;
  char* escaped = wmlsEscapeText(text, &oom);
  if (escaped != nullptr) {
    char* back = wmlsUnescapeText(escaped, &oom);
    if (back == nullptr || std::strcmp(back, text) != 0) abort();
    free(back);
    free(escaped);
  }
  free(wmlsUnescapeText(text, &oom));

  WmlsContext c{};
  WmlsScriptCall call{};
  c.scriptCall = &call;
  c.scriptUrl = pieces[1].data();
  c.referringUrl = pieces[2].data();
  for (uint8_t i = 0; const WmlsLibFunction* row = wmlsLibFind(kWmlsLibUrl, i); ++i) {
    for (int k = 0; k < row->argumentCount; ++k) {
      wmlsPush(&c, k == 0 ? text : pieces[1].c_str(), 0, 0, kWmlsTypeString);
    }
    int32_t status = wmlsCallLibrary(&c, row->index, row->library);
    if (status != 0 || c.stackDepth != 1) abort();
    wmlsFreeStack(&c);
  }
  free(call.goUrl);
  return 0;
}
