// Fuzzes the push listener's markup parser. The first byte's low two bits put
// a byte-order mark (none, FF FE, FE FF, EF BB BF) before the rest, which is
// the document. A parse that succeeds must hand back a tree whose nodes are
// numbered in order and whose parents come earlier in the list; a failed one
// must leave the result cleared.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "push_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint8_t kMarks[4][3] = {{0, 0, 0}, {0xFF, 0xFE, 0}, {0xFE, 0xFF, 0}, {0xEF, 0xBB, 0xBF}};
  static const size_t kMarkLength[4] = {0, 2, 2, 3};
  const unsigned pick = data[0] & 3;
  std::vector<uint8_t> doc(kMarks[pick], kMarks[pick] + kMarkLength[pick]);
  doc.insert(doc.end(), data + 1, data + size);
  if (doc.empty()) return 0;
  PushXMLResult r;
  std::memset(&r, 0x5A, sizeof r);
  int32_t status = zdi_PushXMLParse(doc.data(), doc.size(), &r);
  if (status != kPushOk) {
    if (r.root != nullptr || r.pools != nullptr || r.charset != nullptr) std::abort();
    return 0;
  }
  if (r.root == nullptr) std::abort();
  int32_t seq = 0;
  for (const PushXMLNode* n = r.root; n != nullptr; n = n->next, ++seq) {
    if (n->sequence != seq || n->name == nullptr) std::abort();
    if (n->parent != nullptr && n->parent->sequence >= n->sequence) std::abort();
    for (const PushXMLAttr* a = n->attributes; a != nullptr; a = a->next)
      if (a->name == nullptr || a->value == nullptr) std::abort();
  }
  zdi_PushXMLFree(&r);
  return 0;
}
