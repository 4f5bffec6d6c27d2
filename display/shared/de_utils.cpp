// Display-engine utilities: content-type tests, the WML access check,
// attributes and anchors, URL resolution with WML variables, the CSS parser
// entry with its callbacks and @import numbering, box walkers, image
// scaling, stopping requests, escaping and the time-slice test.
#include "de_utils.h"

#include <cstring>

#include "cutils_str.h"
#include "cutils_url.h"
#include "de_datautils.h"
#include "de_process.h"
#include "de_request.h"
#include "de_status.h"
#include "de_text.h"
#include "de_wmlvar.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr const char* kSource = "de_utils";

// Only the letters A to Z change; other bytes, those above 127 among them, pass through, so the
// result does not depend on a locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char16_t lowerWide(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Compares case-sensitively and lets anything follow the prefix, so "text/html; charset=utf-8"
// passes for "text/html". A null type matches nothing.
bool startsWithAny(const char* type, const char* const* prefixes) {
  if (type == nullptr) return false;
  for (const char* const* p = prefixes; *p != nullptr; ++p) {
    if (startsWith(type, *p)) return true;
  }
  return false;
}

// The closing nullptr is required here and in the lists below, because startsWithAny walks to it
// and takes no count.
constexpr const char* kMarkupPrefixes[] = {"text/html",
                                           "application/xhtml+xml",
                                           "application/wml+xml",
                                           "application/vnd.wap.xhtml+xml",
                                           "text/vnd.wap.wml",
                                           "application/vnd.wap.wml+xml",
                                           "text/xml",
                                           "application/xml",
                                           nullptr};
constexpr const char* kImagePrefixes[] = {"image/vnd.wap.wbmp", "image/gif",  "image/png",
                                          "image/bmp",          "image/jpeg", "image/jpg",
                                          "image/tiff",         nullptr};
constexpr const char* kMultipartPrefixes[] = {"x-multipart/related",
                                              "multipart/related",
                                              "multipart/mixed",
                                              "application/vnd.wap.multipart.related",
                                              "application/vnd.wap.multipart.mixed",
                                              nullptr};

// A page that is missing or has no document yet counts as not WML, so callers then leave variables
// in the text unsubstituted.
bool isWmlDocument(const DePageContext* page) {
  return page != nullptr && page->document != nullptr &&
         (page->document->kind == kXmlKindWml1 || page->document->kind == kXmlKindWml2);
}

// The first "::" and ":" of a text, as index, or -1.
int32_t findAscii(const char16_t* text, int32_t from, int32_t to, const char* word) {
  size_t n = std::strlen(word);
  for (int32_t i = from; i + static_cast<int32_t>(n) <= to; ++i) {
    size_t k = 0;
    while (k < n && text[i + static_cast<int32_t>(k)] == static_cast<char16_t>(word[k])) ++k;
    if (k == n) return i;
  }
  return -1;
}

// Reads exactly n units of both texts without looking for a terminator, so the caller must know
// that both are that long; domainMatches makes sure by comparing the lengths first.
bool equalsNoCase(const char16_t* a, const char16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (lowerWide(a[i]) != lowerWide(b[i])) return false;
  }
  return true;
}

// The access element's domain against the URL's domain: the whole domain,
// or its end right after a ".". Host names ignore ASCII case.
bool domainMatches(const char16_t* accessDomain, const char16_t* domain) {
  uint32_t a = de::wideLength(accessDomain);
  uint32_t d = de::wideLength(domain);
  if (a > d) return false;
  // With the access domain "b.c", the domain "a.b.c" gives start 2 and a "." at index 1, so it
  // matches. "xxb.c" also gives start 2 but has an "x" there and is refused, which keeps a longer
  // name with the same ending from passing.
  uint32_t start = d - a;
  if (!equalsNoCase(domain + start, accessDomain, a)) return false;
  return start == 0 || (start >= 2 && domain[start - 1] == u'.');
}

// The access element's path against the URL's path: the whole path, or a
// prefix that ends at a "/" of the path (or itself ends with "/").
bool pathMatches(const char16_t* accessPath, const char16_t* path) {
  uint32_t a = de::wideLength(accessPath);
  uint32_t p = de::wideLength(path);
  if (a > p) return false;
  if (std::memcmp(accessPath, path, a * sizeof(char16_t)) != 0) return false;
  // The access path "/a" matches "/a" and "/a/b", where path[2] is "/", but not "/ab". Unlike the
  // domain, the path is compared with its case.
  return a == p || path[a] == u'/' || (a > 0 && accessPath[a - 1] == u'/');
}

// Takes the first address that is set, from the most specific to the most general: the page's base
// URL, its own URL, its first data node, then the context's first data. The text still belongs to
// its holder and must not be freed; null means that no base is known. The context itself must not
// be null.
const char16_t* pageBaseUri(const DeContext* context) {
  const DePageContext* page = context->currentPage;
  if (page != nullptr) {
    if (page->baseUrl != nullptr) return page->baseUrl;
    if (page->pageUrl != nullptr) return page->pageUrl;
    if (page->firstDataRef != nullptr && page->firstDataRef->node != nullptr &&
        page->firstDataRef->node->uri != nullptr) {
      return page->firstDataRef->node->uri;
    }
  }
  if (context->firstData != nullptr) return context->firstData->uri;
  return nullptr;
}

// Most rounds of @import handling in one call: each round handles the imports
// that the sheets parsed in the round before brought in. Sheets already parsed
// are skipped, so a cycle ends by itself; the bound keeps a deep chain from
// running on inside one call (the rest is handled at the next call).
constexpr int kMaxImportRounds = 16;
// Imports nest at most this deep, and a sheet (a page's common sheet holds all
// its linked sheets) takes at most this many imported sheets in all: further
// imports are ignored, so a server cannot chain or fan out sheets without end.
constexpr uint32_t kMaxImportDepth = 8;
constexpr uint32_t kMaxImportedSheets = 32;

}  // namespace

// ---- Content types

int32_t deMatchContentType(const char* type, const char* entry) {
  if (type == nullptr || entry == nullptr) return 0;
  size_t i = 0;
  // Only the type is lowered, so list entries must be written in lower case.
  for (; entry[i] != 0; ++i) {
    if (type[i] == 0 || lowerAscii(type[i]) != entry[i]) return 0;
  }
  // The entry must end where the media type ends: "Text/HTML; charset=utf-8" matches "text/html"
  // because ";" follows, while "text/html5" does not.
  char next = type[i];
  return (next == 0 || next == ';' || next == ' ' || next == ',') ? 1 : 0;
}

int32_t deFindContentType(const char* type, const char* const* list, int32_t maximum,
                          int32_t size) {
  if (list == nullptr) return kDeTypeNotShown;
  for (const char* const* entry = list; *entry != nullptr; ++entry) {
    if (deMatchContentType(type, *entry) == 1) {
      // The first matching entry decides. A maximum below 1 means no limit, and a size equal to
      // the maximum still fits.
      return (maximum >= 1 && size > maximum) ? kDeContentTooLarge : 0;
    }
  }
  return kDeTypeNotShown;
}

int32_t deIsMarkupType(const char* type) {
  // "text/vnd.wap.wml" is also the start of "text/vnd.wap.wmlscript", so scripts must be ruled out
  // separately. The prefix test comes first and fails on a null type, so strstr gets a real text.
  if (startsWithAny(type, kMarkupPrefixes) && std::strstr(type, "wmlscript") == nullptr) return 0;
  return kDeTypeNotShown;
}

int32_t deIsImageType(const char* type) {
  return startsWithAny(type, kImagePrefixes) ? 0 : kDeTypeNotShown;
}

int32_t deIsMultipartType(const char* type) {
  // The result is a plain yes or no here, 1 for a match, whereas the markup and image tests return
  // 0 for a match and an error code otherwise.
  return startsWithAny(type, kMultipartPrefixes) ? 1 : 0;
}

// ---- Access control

int32_t deGetDomainPath(MemContext* memory, const char16_t* url, char16_t** outDomain,
                        char16_t** outPath) {
  // Both results are cleared before any check and set only at the very end, so a caller finds null
  // after every failure. The domain is required and the path optional; both are new texts that the
  // caller frees with the same memory context.
  if (outDomain != nullptr) *outDomain = nullptr;
  if (outPath != nullptr) *outPath = nullptr;
  if (url == nullptr || outDomain == nullptr) return kDeBadArgument;
  int32_t length = static_cast<int32_t>(de::wideLength(url));
  // The query or the fragment, whichever comes first, ends host and path: a
  // "." or "/" written there names no host.
  int32_t q = length;
  for (int32_t i = 0; i < length; ++i) {
    if (url[i] == u'?' || url[i] == u'#') {
      q = i;
      break;
    }
  }
  int32_t pathEnd = q - 1;
  for (int32_t i = q - 1; i >= 0; --i) {
    if (url[i] == u'/') {
      pathEnd = i;
      break;
    }
  }
  int32_t scheme = findAscii(url, 0, q, "://");
  // Without "://" the host is taken to start at once: "a/b" gives the domain "a" and the path "/".
  int32_t hostStart = scheme >= 0 ? scheme + 3 : 0;
  int32_t hostEnd = q;  // exclusive
  for (int32_t i = hostStart; i < q; ++i) {
    if (url[i] == u'/') {
      hostEnd = i;
      break;
    }
  }
  // The range's end is inclusive, hence the minus 1. A null result is a memory error only when the
  // host has at least one unit; an empty host becomes an empty text below, so that domainMatches
  // can measure it.
  char16_t* domain = zdi_CUtilsWStrDupRange(memory, url, hostStart, hostEnd - 1);
  if (domain == nullptr && hostEnd > hostStart) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deGetDomainPath: Memory Error for domain");
    return kDeOutOfMemory;
  }
  if (domain == nullptr) {
    domain = zdi_CUtilsWStrDup(memory, u"");
    if (domain == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deGetDomainPath: Memory Error for domain");
      return kDeOutOfMemory;
    }
  }
  if (outPath != nullptr) {
    char16_t* path;
    // When no "/" follows the host, hostEnd equals q, and the last "/" found may be one of the
    // scheme's, which lies before the host. Such a range must not be copied.
    if (pathEnd >= hostEnd && hostEnd < q) {
      path = zdi_CUtilsWStrDupRange(memory, url, hostEnd, pathEnd);
    } else {
      // An address with a host and nothing after it names the root.
      path = zdi_CUtilsWStrDup(memory, u"/");
    }
    if (path == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deGetDomainPath: Memory Error for path");
      zdi_CUtilsMemFree(memory, domain);
      return kDeOutOfMemory;
    }
    *outPath = path;
  }
  *outDomain = domain;
  return 0;
}

int32_t deCheckAccess(MemContext* memory, XMLNode* root, const char16_t* url) {
  XMLNode* access = nullptr;
  // Walks only the siblings from root on, not their children. The search ends at the first card or
  // body, so an access element after it has no effect, and the first access element found decides
  // alone.
  for (XMLNode* node = root; node != nullptr; node = node->next) {
    if (node->kind != kXmlNodeElement || node->name == nullptr) continue;
    if (std::strcmp(node->name, "card") == 0 || std::strcmp(node->name, "wml:card") == 0 ||
        std::strcmp(node->name, "body") == 0) {
      break;
    }
    if (std::strcmp(node->name, "access") == 0 || std::strcmp(node->name, "wml:access") == 0) {
      access = node;
      break;
    }
  }
  if (access == nullptr) return 0;
  const char16_t* wantDomain = deGetAttributeValue(access, "domain");
  const char16_t* wantPath = deGetAttributeValue(access, "path");
  // An access element that names neither domain nor path restricts nothing. Once it names one of
  // them, a missing URL is refused, and a failure to split the URL is returned as an error instead
  // of being taken as permission.
  if (wantDomain == nullptr && wantPath == nullptr) return 0;
  if (url == nullptr) return kDeAccessDenied;
  char16_t* domain = nullptr;
  char16_t* path = nullptr;
  int32_t status = deGetDomainPath(memory, url, &domain, &path);
  if (status != 0) return status;
  bool allowed = (wantDomain == nullptr || domainMatches(wantDomain, domain)) &&
                 (wantPath == nullptr || pathMatches(wantPath, path));
  zdi_CUtilsMemFree(memory, domain);
  zdi_CUtilsMemFree(memory, path);
  return allowed ? 0 : kDeAccessDenied;
}

int32_t deCheckPageAccess(XMLNode* root, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  const char16_t* url = nullptr;
  const DePageContext* page = context->currentPage;
  // Uses the address the data came from, not the page's base URL as pageBaseUri does. The
  // context's first data serves only when the page has no data node; a node without an address
  // does not lead on to it.
  if (page != nullptr && page->firstDataRef != nullptr && page->firstDataRef->node != nullptr) {
    url = page->firstDataRef->node->uri;
  } else if (context->firstData != nullptr) {
    url = context->firstData->uri;
  }
  if (url == nullptr) return 0;
  return deCheckAccess(context->memory, root, url);
}

// ---- Attributes, anchors, URLs

XMLAttr* deGetAttributeNode(const XMLNode* element, const char* name) {
  if (element == nullptr || name == nullptr || element->kind != kXmlNodeElement) return nullptr;
  for (XMLAttr* attr = element->attributes; attr != nullptr; attr = attr->next) {
    // Comparing the first character saves a strcmp call for most attributes. If a name occurs
    // twice, the first in the list wins.
    if (attr->name != nullptr && attr->name[0] == name[0] && std::strcmp(attr->name, name) == 0) {
      return attr;
    }
  }
  return nullptr;
}

const char16_t* deGetAttributeValue(const XMLNode* element, const char* name) {
  XMLAttr* attr = deGetAttributeNode(element, name);
  // Null stands both for a missing attribute and for one without a value; use deGetAttributeNode
  // to tell them apart. The text stays with the element and must not be freed.
  return attr != nullptr ? attr->value : nullptr;
}

int32_t deGetInterpageInfo(DeContext* context, const char16_t* fragment,
                           DeNamedAnchor** outAnchor) {
  if (outAnchor == nullptr) return kDeBadArgument;
  *outAnchor = nullptr;
  if (context == nullptr || fragment == nullptr || context->currentPage == nullptr) {
    return kDeBadArgument;
  }
  bool wml = isWmlDocument(context->currentPage);
  char16_t* target = nullptr;
  if (wml) {
    // In WML both the fragment and the anchors' names may hold variables, so both sides are
    // substituted, without conversion, before they are compared.
    int32_t status = zdi_WMLVarSubstitute(context->wmlVars, fragment, kDeWmlConvNone, &target);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deGetInterpageInfo: Error in zdi_WMLVarSubstitute - %x",
              static_cast<unsigned>(-status));
      return status;
    }
    // From here on fragment points into target, so target may be freed only after the last
    // comparison.
    fragment = target;
  }
  // Sets `failed` when substitution fails, so that the caller can tell an error from a plain
  // mismatch. The substituted copy is freed before returning, so only the answer leaves the
  // lambda.
  auto equalsTarget = [&](const char16_t* value, bool* failed) {
    if (value == nullptr) return false;
    char16_t* substituted = nullptr;
    if (wml) {
      int32_t status = zdi_WMLVarSubstitute(context->wmlVars, value, kDeWmlConvNone, &substituted);
      if (status != 0) {
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deGetCardElement: Error in zdi_WMLVarSubstitute - %x",
                static_cast<unsigned>(-status));
        *failed = true;
        return false;
      }
      value = substituted;
    }
    // The terminator is compared as well, which makes this a test of whole texts: "ab" does not
    // match "abc".
    bool same =
        std::char_traits<char16_t>::compare(value, fragment, de::wideLength(fragment) + 1) == 0;
    zdi_CUtilsMemFree(context->memory, substituted);
    return same;
  };
  int32_t result = kDeNotFound;
  for (DeNamedAnchor* anchor = context->currentPage->firstAnchor; anchor != nullptr;
       anchor = anchor->next) {
    bool failed = false;
    XMLNode* element = anchor->element;
    // The name attribute counts only on "a" elements, the id on any element. The id is tried only
    // if the name did not match and did not fail; a failure ends the whole search, as a later
    // match might not be the first one.
    bool found =
        (element != nullptr && element->name != nullptr && std::strcmp(element->name, "a") == 0 &&
         equalsTarget(deGetAttributeValue(element, "name"), &failed)) ||
        (!failed && equalsTarget(deGetAttributeValue(element, "id"), &failed));
    if (failed) {
      result = kDeOutOfMemory;
      break;
    }
    if (found) {
      *outAnchor = anchor;
      result = 0;
      break;
    }
  }
  zdi_CUtilsMemFree(context->memory, target);
  return result;
}

int32_t deResolveURL(DeContext* context, const char16_t* url, char16_t** outUrl) {
  if (outUrl == nullptr) return kDeBadArgument;
  *outUrl = nullptr;
  if (context == nullptr || url == nullptr) return kDeBadArgument;
  char16_t* substituted = nullptr;
  if (isWmlDocument(context->currentPage)) {
    // The escape conversion keeps characters in a variable's value from being read as part of the
    // URL's syntax. Other pages' URLs skip this step.
    int32_t status = zdi_WMLVarSubstitute(context->wmlVars, url, kDeWmlConvEscape, &substituted);
    if (status != 0) return status;
    url = substituted;
  }
  // A URL that is only a fragment is returned as it is, without the base, so the caller can still
  // recognise a jump inside the page. The caller always gets a text of its own: the substituted
  // one is handed over, otherwise a copy is made.
  if (url[0] == u'#') {
    if (substituted != nullptr) {
      *outUrl = substituted;
      return 0;
    }
    *outUrl = zdi_CUtilsWStrDup(context->memory, url);
    return *outUrl == nullptr ? kDeOutOfMemory : 0;
  }
  // url may point into the substituted text, which therefore has to live until the resolver
  // returns.
  int32_t status = zdi_CUtilsUrlResolve(pageBaseUri(context), url, context->memory, outUrl);
  zdi_CUtilsMemFree(context->memory, substituted);
  return status;
}

// ---- Style sheets

int32_t deCssResolveUrl(void* callbackContext, const char16_t* url, const char16_t* base,
                        char16_t** outUrl) {
  if (outUrl == nullptr) return kDeBadArgument;
  *outUrl = nullptr;
  // The pointer is the one deInvokeCssParser stores in input.context. The base comes from the
  // parser, so addresses in an imported sheet resolve against that sheet and not against the page.
  auto* context = static_cast<DeContext*>(callbackContext);
  if (context == nullptr || url == nullptr) return kDeBadArgument;
  return zdi_CUtilsUrlResolve(base, url, context->memory, outUrl);
}

// Tells whether one of the comma-separated media names is in the context's list, ignoring ASCII
// case: "tv, Handheld" passes when the list holds "handheld", as spaces before a name are skipped.
// Without a media text the rules apply to every medium; with one but no list in the context,
// nothing matches.
int32_t deMatchMediaList(const char* media, void* callbackContext) {
  if (media == nullptr) return 1;
  auto* context = static_cast<DeContext*>(callbackContext);
  if (context == nullptr || context->media.mediaList == nullptr) return 0;
  const char* item = media;
  while (true) {
    while (*item == ' ') ++item;
    const char* end = item;
    while (*end != 0 && *end != ',') ++end;
    size_t n = static_cast<size_t>(end - item);
    for (const char* const* name = context->media.mediaList; *name != nullptr; ++name) {
      size_t k = 0;
      while (k < n && (*name)[k] != 0 && lowerAscii((*name)[k]) == lowerAscii(item[k])) ++k;
      if (k == n) return 1;
    }
    if (*end == 0) return 0;
    item = end + 1;
  }
}

// The one place where a parse is set up, so page sheets and imports get the same callbacks. order
// becomes the weight of the parsed text and mode its textKept value. The context is used at once
// and must not be null.
int32_t deInvokeCssParser(char* text, uint32_t length, uint32_t order, uint8_t mode,
                          const char16_t* baseUrl, DeContext* context, CSSStyleSheet* sheet) {
  CSSParseInput input{};
  input.text = text;
  input.length = length;
  input.weight = order;
  input.textKept = mode;
  input.baseUrl = baseUrl;
  input.urlCallback = deCssResolveUrl;
  input.mediaCallback = deMatchMediaList;
  input.context = context;
  input.memory = context->memory;
  return zdi_CSSParse(&input, nullptr, sheet);
}

// Numbers a sheet's imports below the sheet itself and above the sheet before it. Imports of
// 100000 get 1000, 2000 and so on; those of 2000 get 1100, 1200 up to 1900; the next levels step
// by 10 and by 1. An order that is no multiple of 10 has no room below it and is returned
// unchanged.
uint32_t deImportOrderNumber(uint32_t order, uint32_t index) {
  struct Step {
    uint32_t unit, first, step, last;
  };
  static constexpr Step kSteps[] = {
      {100000, 99000, 1000, 10000}, {1000, 900, 100, 100}, {100, 90, 10, 10}, {10, 9, 1, 1}};
  for (const Step& s : kSteps) {
    if (order % s.unit != 0) continue;
    // Numbers stay above 0: an order below the first offset numbers every import alike.
    if (order < s.first) return order;
    // Past the last free number all further imports share it: for order 1000, index 8 gives offset
    // 100 and number 900, and so does index 9. Testing the index before multiplying also keeps the
    // subtraction from going below 0.
    uint32_t offset = index > (s.first - s.last) / s.step ? s.last : s.first - index * s.step;
    return order - offset;
  }
  return order;
}

int32_t deParseCSSContent(char* text, uint32_t length, uint32_t order, uint8_t mode,
                          const char16_t* baseUrl, DeCssSheetHolder* importRecord,
                          DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DeCssSheetHolder* holder = importRecord;
  // Without an import record the text goes into the common sheet of the current page, made on
  // first need; with one it goes into that holder's sheet.
  if (holder == nullptr) {
    DePageContext* page = context->currentPage;
    if (page == nullptr) return kDeBadArgument;
    if (page->commonSheet == nullptr) {
      page->commonSheet = static_cast<DeCssSheetHolder*>(
          zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeCssSheetHolder)));
      if (page->commonSheet == nullptr) {
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deParseCSSContent: Memory Error for CSS Data - Len - %d, Size - %d", 1,
                static_cast<int>(sizeof(DeCssSheetHolder)));
        return kDeOutOfMemory;
      }
      page->commonSheet->enabled = 1;
    }
    holder = page->commonSheet;
  }
  CSSStyleSheet* sheet = &holder->sheet;
  int32_t status = deInvokeCssParser(text, length, order, mode, baseUrl, context, sheet);
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deParseCSSContent: Error parsing css - %x", static_cast<unsigned>(-status));
    // A failed parse frees the sheet with its imports.
    if (sheet->state == nullptr) holder->lastImport = nullptr;
    return status;
  }
  // The depth lives in the context and may already be above 0 on entry. Every way out from here on
  // must restore it, or later sheets would count as nested too deeply.
  const uint32_t baseDepth = context->importDepth;
  for (int round = 0; round < kMaxImportRounds; ++round) {
    // The imports of this round were brought in by the sheets of the round
    // before, one level deeper each round.
    context->importDepth = baseDepth + static_cast<uint32_t>(round);
    // lastImport marks how far the list has been handled, also across calls, so a later parse into
    // the same sheet starts at the new entries. Null means that none has been handled yet.
    CSSImport* start = holder->lastImport != nullptr ? holder->lastImport->next : sheet->imports;
    if (start == nullptr) break;
    // Imports that the sheets parsed below bring in are appended after this
    // one; they are numbered in the next round, below their own sheet.
    CSSImport* last = start;
    while (last->next != nullptr) last = last->next;
    // Imports of one sheet carry that sheet's weight, so a change of weight starts a new sheet and
    // the index restarts. Weights 100000, 100000, 1000 give the numbers 1000, 2000 and 100.
    uint32_t runWeight = start->weight;
    uint32_t index = 0;
    for (CSSImport* entry = start;; entry = entry->next) {
      if (entry->weight != runWeight) {
        runWeight = entry->weight;
        index = 0;
      }
      // Imports beyond the depth limit are passed over with status 0, so they do not fail the
      // sheet. Starting at depth 0, rounds 0 to 7 are processed and round 8 is the first to be
      // skipped.
      status = context->importDepth + 1 > kMaxImportDepth
                   ? 0
                   : deProcessImportURL(deImportOrderNumber(runWeight, index++), holder, context, entry, sheet);
      if (status != 0) {
        // lastImport stays before this round, so the next call goes through the round again;
        // sheets already parsed are then skipped by deProcessImportURL.
        context->importDepth = baseDepth;
        if (sheet->state == nullptr) holder->lastImport = nullptr;
        return status;
      }
      // The list only grows at its end, so the entries up to the last stay.
      if (entry == last) break;
    }
    // Moved only when the whole round is done. Entries appended meanwhile come after this one and
    // form the next round.
    holder->lastImport = last;
  }
  context->importDepth = baseDepth;
  return 0;
}

// An import not yet received is queued as an inline request of the
// style-import type, with its holder and its order number.
static int32_t deRequestImportSheet(DeContext* context, char16_t* url, DeCssSheetHolder* holder,
                                    uint32_t order) {
  return deAddToRequestList(kDeRequestStyleImport, url, holder, kDeSendByList, order, context);
}

int32_t deProcessImportURL(uint32_t order, DeCssSheetHolder* importRecord, DeContext* context,
                           CSSImport* entry, CSSStyleSheet* sheet) {
  if (context == nullptr || entry == nullptr || entry->url == nullptr || sheet == nullptr) {
    return kDeBadArgument;
  }
  DeDataNode* node = nullptr;
  uint8_t newReference = 0;
  // A sheet not found is requested and the call ends with that; any other error is returned; a
  // sheet found is parsed below if its data can be used. importRecord must point to a holder, as
  // its count of imports is kept there.
  int32_t status = deGetInlineDataNode(entry->url, context, &node, &newReference);
  if (status == kDeNotFound) {
    // At the limit the import is dropped without an error. The count rises before the request is
    // made, so a request that fails still uses up one place.
    if (importRecord->importsTaken >= kMaxImportedSheets) return 0;
    ++importRecord->importsTaken;
    // The request gets its own copy because the entry goes away when the sheet is freed with its
    // imports.
    char16_t* copy = zdi_CUtilsWStrDup(context->memory, entry->url);
    if (copy == nullptr) return kDeOutOfMemory;
    status = deRequestImportSheet(context, copy, importRecord, order);
    if (status != 0) {
      zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                  "deProcessImportURL: Error adding request - ", entry->url);
    }
    return status;
  }
  if (status != 0 || node == nullptr) return status;
  // result[0] counts the successful parses of this node. Skipping a node that has one is what ends
  // an import cycle; a redraw does not parse sheets again that are already referenced.
  if (newReference == 0 && (node->result[0] > 0 || context->redrawRunning != 0)) return 0;
  // A sheet that came with an error status or without data adds no rules, and the importing sheet
  // goes on without it.
  if (node->httpStatus != kDeHttpOk || node->body == nullptr || node->length == 0) return 0;
  // Only a new reference takes a place, so a sheet that was counted when it was requested is not
  // counted again here.
  if (newReference != 0) {
    if (importRecord->importsTaken >= kMaxImportedSheets) return 0;
    ++importRecord->importsTaken;
  }

  uint8_t* buffer = nullptr;
  char* text;
  // For data kept in a file, body holds the UTF-16 file name and not the data, so it has to be
  // read into a buffer first.
  if ((node->flags & kDeDataInFile) != 0) {
    status = deReadFileToBuffer(context->memory, static_cast<const char16_t*>(node->body),
                                node->length, &buffer);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deProcessImportURL: Error getting buffer from file - %x",
              static_cast<unsigned>(-status));
      return status;
    }
    text = reinterpret_cast<char*>(buffer);
  } else if (node->size > node->length) {
    text = static_cast<char*>(node->body);  // our buffers keep a zero after the data
  } else {
    // A handed-over buffer has no room for the terminator the parser needs.
    buffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(context->memory, node->length + 1, 1));
    if (buffer == nullptr) return kDeOutOfMemory;
    std::memcpy(buffer, node->body, node->length);
    text = reinterpret_cast<char*>(buffer);
  }
  // The parser copies the text: the node's body may go before the sheet does.
  const char16_t* base = node->uri != nullptr ? node->uri : entry->url;
  // The rules go into the importer's sheet under the lower order number, and imports found in this
  // text are appended to that sheet's list, where the next round of deParseCSSContent picks them
  // up.
  status = deInvokeCssParser(text, node->length, order, 0, base, context, sheet);
  zdi_CUtilsMemFree(context->memory, buffer);
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deProcessImportURL: Error parsing css - %x", static_cast<unsigned>(-status));
    return status;
  }
  // Counted only after success, so a failed parse does not mark the sheet as done.
  ++node->result[0];
  return 0;
}

// ---- Boxes

void deGetBoxPosition(const DeLayoutItem* box, int32_t* outX, int32_t* outY) {
  // Each box's x and y are relative to its parent, so the sum up to the root is the position in
  // the document: 10 inside a parent at 20 gives 30. Summing in 64 bits and clamping at the end
  // avoids signed overflow on extreme values.
  int64_t x = 0;
  int64_t y = 0;
  for (const DeLayoutItem* b = box; b != nullptr; b = b->parent) {
    x += b->x;
    y += b->y;
  }
  auto clamp = [](int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  };
  if (outX != nullptr) *outX = clamp(x);
  if (outY != nullptr) *outY = clamp(y);
}

DeLayoutItem* dePrevLeafBox(DeLayoutItem* box) {
  if (box == nullptr) return nullptr;
  // Climbs to the nearest ancestor with a previous sibling, then goes down its last children. In a
  // root with A(a1, a2) and B, the leaf before B is a2, and a1 has none.
  DeLayoutItem* b = box;
  while (b != nullptr && b->previous == nullptr) b = b->parent;
  if (b == nullptr) return nullptr;
  b = b->previous;
  while (b->lastChild != nullptr) b = b->lastChild;
  return b;
}

DeLayoutItem* deNextLeafBox(DeLayoutItem* box) {
  if (box == nullptr) return nullptr;
  DeLayoutItem* b;
  // A box with children yields its own first leaf, not the one after it: in a root with A(a1, a2)
  // and B, A leads to a1 and a2 leads to B. After the last leaf the climb runs out of parents and
  // the result is null.
  if (box->firstChild != nullptr) {
    b = box->firstChild;
  } else {
    b = box;
    while (b != nullptr && b->next == nullptr) b = b->parent;
    if (b == nullptr) return nullptr;
    b = b->next;
  }
  while (b->firstChild != nullptr) b = b->firstChild;
  return b;
}

int32_t deIsBoxVisible(DeContext* context, const DeLayoutItem* box) {
  if (context == nullptr || box == nullptr) return 0;
  int32_t x, y;
  deGetBoxPosition(box, &x, &y);
  // The 64-bit edges cannot overflow when sizes are added. The tests are strict, so a box that
  // only touches the view is not visible: with a view from 0 to 100, a box starting at 100 is
  // outside.
  int64_t left = x, top = y, right = left + box->width, bottom = top + box->height;
  int64_t viewLeft = context->scroll.x, viewTop = context->scroll.y;
  int64_t viewRight = viewLeft + context->view.width, viewBottom = viewTop + context->view.height;
  return (left < viewRight && right > viewLeft && top < viewBottom && bottom > viewTop) ? 1 : 0;
}

int32_t deIsFocusVisible(DeContext* context) {
  if (context == nullptr || context->focusedBox == nullptr) return 0;
  DeLayoutItem* box = context->focusedBox;
  // A count of 0 still means the focused box itself. The focus may span several leaf boxes, and
  // one visible box among them is enough.
  uint32_t count = context->focusedBoxCount == 0 ? 1 : context->focusedBoxCount;
  for (uint32_t i = 0; i < count && box != nullptr; ++i) {
    if (deIsBoxVisible(context, box) == 1) return 1;
    box = deNextLeafBox(box);
  }
  return 0;
}

void deGetBoxRect(DeContext* context, const DeLayoutItem* box, zdd_MMIRect* outRect) {
  if (context == nullptr || box == nullptr || outRect == nullptr) return;
  // A sub-window keeps its own x and y, without its parents' offsets or the scroll position. Other
  // boxes are moved into the view: a position of 300 with a scroll of 250 gives 50.
  if (box->kind == kDeItemSubWindow) {
    deSetRect(box->x, box->y, static_cast<int32_t>(box->width), static_cast<int32_t>(box->height),
              outRect);
    return;
  }
  int32_t x, y;
  deGetBoxPosition(box, &x, &y);
  deSetRect(x - context->scroll.x, y - context->scroll.y, static_cast<int32_t>(box->width),
            static_cast<int32_t>(box->height), outRect);
}

void deGetFocusSnapshot(DeContext* context, DeFocusSnapshot* outSnapshot) {
  if (context == nullptr || outSnapshot == nullptr) return;
  outSnapshot->scrollX = context->scroll.x;
  outSnapshot->scrollY = context->scroll.y;
  // The element is recorded only while some part of the focus is in view; null therefore means
  // either no focus or one scrolled out of sight. The scroll position is stored in both cases.
  outSnapshot->focused = (context->focusedBox != nullptr && deIsFocusVisible(context) == 1)
                             ? context->focusedBox->element
                             : nullptr;
}

DeLayoutItem* deFindElementBox(DeLayoutItem* box) {
  if (box == nullptr) return nullptr;
  // The direct previous sibling wins whatever its element is. Only a first child looks further,
  // among the direct children of its parent's previous sibling, for the first box of the same
  // element.
  if (box->previous != nullptr) return box->previous;
  if (box->parent == nullptr || box->parent->previous == nullptr) return nullptr;
  for (DeLayoutItem* c = box->parent->previous->firstChild; c != nullptr; c = c->next) {
    if (c->element == box->element) return c;
  }
  return nullptr;
}

void deSetRect(int32_t x, int32_t y, int32_t width, int32_t height, zdd_MMIRect* outRect) {
  if (outRect == nullptr) return;
  outRect->x = x;
  outRect->y = y;
  outRect->width = width;
  outRect->height = height;
}

char16_t** deSplitWideList(MemContext* memory, char16_t* text, char16_t separator,
                           uint32_t* outCount) {
  if (outCount != nullptr) *outCount = 0;
  if (text == nullptr || outCount == nullptr) return nullptr;
  // Counting first gives the exact size of the array. Every separator opens a piece, so "a,,b"
  // gives "a", "" and "b", and an empty text gives one empty piece. If the allocation fails, the
  // text is still unchanged.
  uint32_t separators = 0;
  for (char16_t* p = text; *p != 0; ++p) {
    if (*p == separator) ++separators;
  }
  auto** pieces =
      static_cast<char16_t**>(zdi_CUtilsMemAlloc(memory, separators + 1, sizeof(char16_t*)));
  if (pieces == nullptr) return nullptr;
  uint32_t n = 0;
  pieces[n++] = text;
  // The text is split in place: the pieces point into it, so it must outlive the array, and only
  // the array is a separate allocation. The zero written over a separator does not end the loop,
  // because p moves on before the next test.
  for (char16_t* p = text; *p != 0; ++p) {
    if (*p == separator) {
      *p = 0;
      pieces[n++] = p + 1;
    }
  }
  *outCount = n;
  return pieces;
}

int32_t deIsNotFitMode(DeContext* context) {
  return (context != nullptr && context->option0.mode != 1) ? 1 : 0;
}

void deScaleImageSize(const DeImageSizeRequest* attributes, uint32_t* width, uint32_t* height) {
  if (attributes == nullptr || width == nullptr || height == nullptr) return;
  // The product is formed in 64 bits and the quotient is rounded down, so a very flat image can
  // shrink to 0: a height of 10 scaled from width 1000 to 50 gives 0.
  auto scaled = [](uint64_t side, uint64_t wanted, uint64_t base) {
    uint64_t v = side * wanted / base;
    return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
  };
  // An attribute of 0 means not given. With only a width of 50, an image of 200 by 100 gets the
  // height 100 * 50 / 200 = 25; the height is computed before *width is overwritten, since it
  // needs the old value. With both given, each side is simply set and the proportions may change.
  if (attributes->width != 0) {
    // A side of 0 is never a divisor: the other side then stays as it is.
    if (attributes->height == 0 && *width != 0)
      *height = scaled(*height, attributes->width, *width);
    *width = attributes->width;
  }
  if (attributes->height != 0) {
    if (attributes->width == 0 && *height != 0) {
      *width = scaled(*width, attributes->height, *height);
    }
    *height = attributes->height;
  }
}

// ---- Requests

// Drops the held inline work and the requests not yet sent; tells whether a
// sent request is still out (the stop event ends those).
static int32_t deDropRequestWork(DeContext* context, bool* outOutstanding) {
  deFreeInlineContentInfo(context);
  // Unsent requests go first, so that the test after it is about requests already sent.
  deDropUnsentRequests(context);
  *outOutstanding = deSentRequestsOutstanding(context) != 0;
  return 0;
}

void deStopAllRequest(DeContext* context) {
  if (context == nullptr) return;
  bool outstanding = true;
  (void)deDropRequestWork(context, &outstanding);
  const DeDataNode* head = context->firstData;
  // With the first data complete and nothing outstanding there is nothing to stop, so the display
  // goes idle without an event. Missing first data counts as not complete and takes the stop path.
  bool headComplete = head != nullptr && (head->flags & kDeDataMoreData) == 0;
  if (headComplete && !outstanding) {
    context->displayState = kDeDisplayIdle;
    return;
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deStopAllRequest: Sending stop request");
  // The state is set before the callback runs, so the application already sees the display as
  // stopped while it handles the event.
  context->displayState = kDeDisplayStopped;
  if (context->appCallback != nullptr) {
    context->appCallback(context->appData, context->ownerWindow, kDeAppEventStopAll, nullptr);
  }
}

int32_t deSendStopFetch(uint32_t requestId, DeContext* context) {
  if (context == nullptr || context->appCallback == nullptr) return kDeBadArgument;
  // The record lives on the stack, so the callback must take the id out of it before it returns
  // and not keep the pointer.
  DeRequestIdRecord record{requestId};
  return context->appCallback(context->appData, context->ownerWindow, kDeAppEventStopFetch,
                              &record);
}

// ---- Escaping

char16_t* deEscapeURL(const char16_t* text, DeContext* context) {
  if (context == nullptr) return nullptr;
  // Uses upper-case digits and "+" for a space, so "a b/" becomes "a+b%2F". As "/" is escaped too,
  // this is for single parts such as query values, not for a whole URL.
  return de::escapeText(context->memory, text, {true, true});
}

char16_t* deUnescapeURL(const char16_t* text, DeContext* context) {
  if (context == nullptr) return nullptr;
  return de::unescapeText(context->memory, text);
}

// ---- Time slices

int32_t deIsTimeSliceOver(DeContext* context) {
  // A slice length of 0 turns the limit off.
  if (context == nullptr || context->timeSliceMs == 0) return 0;
  // The clock is read only once enough work was done since the slice began.
  if (context->layoutWork < context->layoutBudget) return 0;
  // Unsigned subtraction gives the right span across a wrap: a start of 0xFFFFFFF0 and a count of
  // 0x10 give 32. While the slice is not over, layoutWork keeps its value, so later calls go on
  // reading the clock.
  uint32_t elapsed = zdd_GetTickCount() - context->sliceStartTick;  // wraps with the tick count
  if (elapsed < context->timeSliceMs) return 0;
  // Clearing layoutWork makes the following calls return 0 until a full budget of work is done
  // again. The start tick is only cleared, not set to the current time.
  context->sliceStartTick = 0;
  context->layoutWork = 0;
  return 1;
}
