// The WML access check on arbitrary decks and referring URLs: the input is
// split at its first zero byte into a URL (widened byte by byte) and a deck
// given to the markup parser. The domain and path of the URL are split on
// their own as well; the domain never reaches past a query or a fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cutils_mem.h"
#include "de_status.h"
#include "de_utils.h"
#include "xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string urlText = in.substr(0, cut);
  const std::string deck = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  std::u16string url(urlText.begin(), urlText.end());

  char16_t* domain = nullptr;
  char16_t* path = nullptr;
  if (deGetDomainPath(nullptr, url.c_str(), &domain, &path) == 0) {
    for (const char16_t* p = domain; *p != 0; ++p) {
      if (*p == u'?' || *p == u'#' || *p == u'/') abort();
    }
    if (path == nullptr || path[0] != u'/') abort();
  }
  zdi_CUtilsMemFree(nullptr, domain);
  zdi_CUtilsMemFree(nullptr, path);

  XMLParseInput input{};
  input.data = reinterpret_cast<const uint8_t*>(deck.data());
  input.length = static_cast<uint32_t>(deck.size());
  input.contentType = "text/vnd.wap.wml";
  XMLParseResult result{};
  zdi_XMLParse(&input, nullptr, &result);
  int32_t status = deCheckAccess(nullptr, result.root, url.c_str());
  if (status != 0 && status != kDeAccessDenied) abort();
  zdi_XMLFreeResult(nullptr, &result);
  return 0;
}
