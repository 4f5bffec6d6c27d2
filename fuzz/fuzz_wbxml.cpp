// Feeds arbitrary bytes to the WBXML decoder: as the last piece, as a piece
// that more may follow (then ending the decode with the second call), and
// with a small budget; every tree handed out is walked, and its links must agree: each node's
// previous is the node before it, its sequence one more, and its parent an element still open
// after the node before it (that node itself, or one of its parents).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wbxml_decoder.h"

namespace {

void checkLinks(const XMLParseResult& r) {
  std::vector<const XMLNode*> open;  // the elements open at the node in hand, outermost first
  const XMLNode* before = nullptr;
  for (const XMLNode* n = r.root; n; before = n, n = n->next) {
    if (n->previous != before || n->sequence != (before ? before->sequence + 1 : 0)) std::abort();
    while (!open.empty() && open.back() != n->parent) open.pop_back();
    if (n->parent != (open.empty() ? nullptr : open.back())) std::abort();
    if (n->kind == kXmlNodeElement) open.push_back(n);
  }
}

void walk(const XMLParseResult& r) {
  checkLinks(r);
  volatile uint32_t sink = 0;
  for (const XMLNode* n = r.root; n; n = n->next) {
    sink = sink + n->sequence + (n->parent ? n->parent->sequence : 0);
    if (n->kind == kXmlNodeText) {
      for (const char16_t* t = n->text; *t; ++t) sink = sink + *t;
    } else if (n->kind == kXmlNodeOpaque) {
      for (uint32_t i = 0; i < n->opaque->length; ++i) sink = sink + n->opaque->bytes[i];
    } else {
      for (const char* c = n->name; *c; ++c) sink = sink + static_cast<uint8_t>(*c);
      for (const XMLAttr* a = n->attributes; a; a = a->next)
        for (const char16_t* v = a->value; *v; ++v) sink = sink + *v;
    }
  }
}

void run(const uint8_t* data, size_t size, uint8_t more, uint32_t budget) {
  WBXMLParseInput in{};
  in.data = data;
  in.length = static_cast<uint32_t>(size);
  in.more = more;
  in.budget = budget;
  XMLParseResult r{};
  WBXMLDecoder* decoder = nullptr;
  int32_t st = zdi_WBXMLDecode(&in, &decoder, &r);
  if (st == kWbxmlNeedMoreData) {
    walk(r);
    st = zdi_WBXMLDecode(&in, &decoder, &r);
  }
  if (st == 0) walk(r);
  zdi_XMLFreeResult(nullptr, &r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  run(data, size, 0, 0);
  run(data, size, 1, 0);
  run(data, size, 0, 7);
  return 0;
}
