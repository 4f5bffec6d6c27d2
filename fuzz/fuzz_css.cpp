// Style sheets of any bytes, parsed twice into one sheet (the second time in
// place), with callbacks chosen by the first byte; then every rule is read
// back and the list's order checked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "css_sheet.h"
#include "cutils_mem.h"

namespace {

// The answer depends only on the parity of the name's length, so the input steers it: "screen" (6)
// gives 1, "print" (5) gives 0.
int32_t Media(const char* media, void* context) { return std::strlen(media) % 2 == 0 ? 1 : 0; }

int32_t Url(void* context, const char16_t* reference, const char16_t* base, char16_t** result) {
  size_t n = 0;
  while (reference[n]) ++n;
  // Lengths divisible by 3, the empty reference included, take the failure path, and *result is
  // left unset.
  if (n % 3 == 0) return -1;
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, static_cast<uint32_t>(n + 3), 2));
  if (!out) return -1;
  out[0] = u'h';
  out[1] = u':';
  std::memcpy(out + 2, reference, n * 2);
  *result = out;
  return 0;
}

// Specificity may repeat but never drop along the list. The string lengths are summed so that
// every byte up to each terminator is read.
void Walk(const CSSStyleSheet& sheet) {
  int32_t last = INT32_MIN;
  size_t total = 0;
  for (const CSSRule* r = sheet.rules; r; r = r->next) {
    if (r->specificity < last) std::abort();
    last = r->specificity;
    for (const CSSSelector* s = r->selectors; s; s = s->next) total += std::strlen(s->text);
    for (const CSSDeclaration* d = r->declarations; d; d = d->next) {
      total += std::strlen(d->name) + std::strlen(d->value);
    }
  }
  for (const CSSImport* i = sheet.imports; i; i = i->next) {
    for (const char16_t* u = i->url; *u; ++u) ++total;
  }
  // The volatile store keeps the compiler from dropping the reads above as unused.
  volatile size_t sink = total;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  std::vector<char> first(data + 1, data + size);
  first.push_back(0);
  // Copied before the first parse, so the second starts from the same bytes whatever happens to
  // the first buffer.
  std::vector<char> second = first;
  CSSParseInput input{};
  input.weight = 3;
  input.mediaCallback = (flags & 1) ? Media : nullptr;
  input.urlCallback = (flags & 2) ? Url : nullptr;
  input.baseUrl = u"b/";
  CSSStyleSheet sheet{};
  input.text = first.data();
  input.length = static_cast<uint32_t>(first.size() - 1);
  if (zdi_CSSParse(&input, nullptr, &sheet) == 0) {
    Walk(sheet);
    input.text = second.data();
    input.length = static_cast<uint32_t>(second.size() - 1);
    input.textKept = 1;
    // The sheet is not cleared in between, so this walk checks the order across both parses'
    // rules.
    if (zdi_CSSParse(&input, nullptr, &sheet) == 0) Walk(sheet);
  }
  zdi_CSSFreeStyleSheet(&sheet);
  return 0;
}
