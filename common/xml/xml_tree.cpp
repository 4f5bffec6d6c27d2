// Ownership of document trees: making and destroying the pools and arena
// that hold a tree, freeing a whole parse result, and the two helpers the
// tree's users call (ancestor test, attribute value replacement).
#include "xml_tree.h"

#include <algorithm>

int32_t zdi_XMLNewTreePools(MemContext* mem, uint32_t arenaSize, XMLTreePools** out) {
  *out = nullptr;
  auto* tree = static_cast<XMLTreePools*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(XMLTreePools)));
  if (!tree) return kCUtilsOutOfMemory;
  // Pools serve one record type each, so their blocks are at least that record.
  if (zdi_CMemCreate(kXmlPoolBlocks, sizeof(XMLNode), &tree->nodes) != 0 ||
      zdi_CMemCreate(kXmlPoolBlocks, sizeof(XMLAttr), &tree->attributes) != 0 ||
      zdi_CUtilsArenaCreate(std::min(arenaSize, kCUtilsArenaMaxChunk), &tree->strings) != 0) {
    zdi_XMLFreeTreePools(mem, tree);
    return kCUtilsOutOfMemory;
  }
  *out = tree;
  return 0;
}

void zdi_XMLFreeTreePools(MemContext* mem, XMLTreePools* tree) {
  if (!tree) return;
  if (tree->nodes) zdi_CMemDestroy(tree->nodes);
  if (tree->attributes) zdi_CMemDestroy(tree->attributes);
  if (tree->strings) zdi_CUtilsArenaDestroy(tree->strings);
  zdi_CUtilsMemFree(mem, tree);
}

int32_t zdi_XMLFreeResult(MemContext* mem, XMLParseResult* result) {
  if (!result) return 0;
  zdi_XMLFreeTreePools(mem, result->tree);
  zdi_CUtilsMemFree(mem, result->detail);
  zdi_CUtilsMemFree(mem, result->charset);
  zdi_CUtilsMemFree(mem, result->dtdWord);
  zdi_CUtilsMemFree(mem, result->dtdSystemId);
  // The pointers of the freed strings are cleared too, so that freeing a
  // result twice, or reusing it, cannot free them again.
  result->tree = nullptr;
  result->detail = nullptr;
  result->charset = nullptr;
  result->dtdWord = nullptr;
  result->dtdSystemId = nullptr;
  result->root = nullptr;
  result->rightToLeft = 0;
  return 0;
}

int32_t zdi_XMLIsAncestor(const XMLNode* node, const XMLNode* candidate) {
  if (!node || !candidate) return 0;
  for (const XMLNode* p = node->parent; p; p = p->parent)
    if (p == candidate) return 1;
  return 0;
}

int32_t zdi_XMLSetAttrValue(XMLParseResult* result, XMLAttr* attr, const char16_t* value) {
  if (!result || !result->tree || !attr || !value) return kCUtilsBadArgument;
  uint32_t n = 0;
  while (value[n]) ++n;
  auto* copy = static_cast<char16_t*>(zdi_CUtilsArenaAlloc(result->tree->strings, n + 1, 2));
  if (!copy) return kCUtilsOutOfMemory;
  std::copy(value, value + n, copy);
  copy[n] = 0;
  attr->value = copy;
  return 0;
}
