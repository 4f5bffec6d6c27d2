// Tree pools of the push listener's parsers.
//
// A tree costs a few allocations: nodes and attributes come from blocks of 50
// and strings are carved from a chain of blocks, so freeing a tree walks three
// short lists. Nothing is ever freed on its own.
#include <cstdlib>
#include <cstring>
#include <new>

#include "push_xml.h"

namespace {

// Blocks are never resized or moved, so pointers between nodes hold until the whole tree is freed.
struct NodeBlock {
  NodeBlock* next;
  PushXMLNode items[kPushPoolBlockItems];
};

struct AttrBlock {
  AttrBlock* next;
  PushXMLAttr items[kPushPoolBlockItems];
};

struct StringBlock {
  StringBlock* next;
  size_t size;
  size_t used;
  // Aligned for char16_t, so offset 0 of a fresh block suits both byte and wide strings.
  alignas(char16_t) unsigned char bytes[1];  // size bytes follow
};

// The shortest first block: room for "t_inline" and its terminator.
constexpr size_t kMinFirstBlock = sizeof(kPushTextNodeName);

StringBlock* newStringBlock(size_t size) {
  void* p = std::malloc(offsetof(StringBlock, bytes) + size);
  if (p == nullptr) return nullptr;
  auto* b = static_cast<StringBlock*>(p);
  b->next = nullptr;
  b->size = size;
  b->used = 0;
  return b;
}

}  // namespace

struct PushXMLPools {
  NodeBlock* nodes = nullptr;
  // "Full" from the start, so the first node request allocates the first block; attrsUsed works
  // the same way.
  uint32_t nodesUsed = kPushPoolBlockItems;
  AttrBlock* attrs = nullptr;
  uint32_t attrsUsed = kPushPoolBlockItems;
  StringBlock* strings = nullptr;  // the block being carved; older ones follow
  // Also the least size of every later string block.
  size_t firstSize = 0;
  // Lies in the oldest string block and is freed with it.
  char* textName = nullptr;
};

namespace {

// Hands out raw bytes from the newest block. Needs a block in the chain, which zdi_PushTreeCreate
// provides, and an align that is a power of two.
void* carve(PushXMLPools* pools, size_t bytes, size_t align) {
  StringBlock* b = pools->strings;
  // Rounds up to the alignment: with 9 bytes used, a wide string starts at 10 and a byte string at
  // 9.
  size_t at = (b->used + align - 1) & ~(align - 1);
  // Testing at first keeps the subtraction from wrapping when rounding has gone past the end of
  // the block.
  if (at > b->size || b->size - at < bytes) {
    // With a firstSize of 100, a request for 40 bytes gets a block of 100 and one for 300 a block
    // of 301. What was left in the previous block stays unused.
    size_t size = bytes + 1 > pools->firstSize ? bytes + 1 : pools->firstSize;
    StringBlock* fresh = newStringBlock(size);
    if (fresh == nullptr) return nullptr;
    fresh->next = b;
    pools->strings = b = fresh;
    at = 0;
  }
  b->used = at + bytes;
  return b->bytes + at;
}

}  // namespace

int32_t zdi_PushTreeCreate(PushXMLResult* result, size_t firstBlock) {
  if (result == nullptr) return kPushBadArgument;
  auto* pools = new (std::nothrow) PushXMLPools;
  if (pools == nullptr) return kPushOutOfMemory;
  // The minimum guarantees that the shared text name fits into the first block.
  pools->firstSize = firstBlock < kMinFirstBlock ? kMinFirstBlock : firstBlock;
  pools->strings = newStringBlock(pools->firstSize);
  if (pools->strings == nullptr) {
    delete pools;
    return kPushOutOfMemory;
  }
  pools->textName = reinterpret_cast<char*>(pools->strings->bytes);
  std::memcpy(pools->textName, kPushTextNodeName, sizeof(kPushTextNodeName));
  pools->strings->used = sizeof(kPushTextNodeName);
  // Set last, so a failed call leaves the result's pools as they were.
  result->pools = pools;
  return kPushOk;
}

int32_t zdi_PushTreeNode(PushXMLPools* pools, PushXMLNode** out) {
  if (pools->nodesUsed == kPushPoolBlockItems) {
    auto* b = static_cast<NodeBlock*>(std::malloc(sizeof(NodeBlock)));
    if (b == nullptr) return kPushOutOfMemory;
    b->next = pools->nodes;
    pools->nodes = b;
    pools->nodesUsed = 0;
  }
  // Block memory comes raw from malloc, so each node is reset as it is handed out.
  PushXMLNode* n = &pools->nodes->items[pools->nodesUsed++];
  *n = PushXMLNode{};
  *out = n;
  return kPushOk;
}

int32_t zdi_PushTreeAttr(PushXMLPools* pools, PushXMLAttr** out) {
  if (pools->attrsUsed == kPushPoolBlockItems) {
    auto* b = static_cast<AttrBlock*>(std::malloc(sizeof(AttrBlock)));
    if (b == nullptr) return kPushOutOfMemory;
    b->next = pools->attrs;
    pools->attrs = b;
    pools->attrsUsed = 0;
  }
  PushXMLAttr* a = &pools->attrs->items[pools->attrsUsed++];
  *a = PushXMLAttr{};
  *out = a;
  return kPushOk;
}

// The copy is always terminated; with length 0 the text pointer isn't read.
int32_t zdi_PushTreeString(PushXMLPools* pools, const char* text, size_t length, char** out) {
  auto* s = static_cast<char*>(carve(pools, length + 1, 1));
  if (s == nullptr) return kPushOutOfMemory;
  if (length > 0) std::memcpy(s, text, length);
  s[length] = '\0';
  *out = s;
  return kPushOk;
}

int32_t zdi_PushTreeWide(PushXMLPools* pools, size_t units, char16_t** out) {
  // Keeps the byte count below from overflowing. The caller counts the terminator in units and
  // fills the string, which is returned uninitialised.
  if (units > (SIZE_MAX / sizeof(char16_t)) - 1) return kPushOutOfMemory;
  auto* s = static_cast<char16_t*>(carve(pools, units * sizeof(char16_t), alignof(char16_t)));
  if (s == nullptr) return kPushOutOfMemory;
  *out = s;
  return kPushOk;
}

char* zdi_PushTreeTextName(PushXMLPools* pools) { return pools->textName; }

// Ends the life of every node, attribute and string of the tree at once. The final reset clears
// the pointers, so a second call on the same result finds nothing to free.
void zdi_PushXMLFree(PushXMLResult* result) {
  if (result == nullptr) return;
  std::free(result->charset);
  if (PushXMLPools* pools = result->pools) {
    for (NodeBlock* b = pools->nodes; b != nullptr;) {
      NodeBlock* next = b->next;
      std::free(b);
      b = next;
    }
    for (AttrBlock* b = pools->attrs; b != nullptr;) {
      AttrBlock* next = b->next;
      std::free(b);
      b = next;
    }
    for (StringBlock* b = pools->strings; b != nullptr;) {
      StringBlock* next = b->next;
      std::free(b);
      b = next;
    }
    delete pools;
  }
  *result = PushXMLResult{};
}
