// Pointer stack over a growable pool of links.
#include "cutils_stack.h"

// Keeps a last-in, first-out stack of caller pointers whose links come from a chunked pool. Init
// creates that pool, so it must succeed before a push; push takes a link from it, pop gives one
// back, and destroy drops the pool as a whole. The stored pointers themselves are not freed here.
int32_t zdi_CUtilsStackInit(uint32_t linksPerChunk, CUtilsStack* stack) {
  if (stack == nullptr) return kCUtilsNullArgument;
  stack->top = nullptr;
  stack->links = nullptr;
  return zdi_CMemCreate(linksPerChunk, sizeof(CUtilsStackLink), &stack->links);
}

int32_t zdi_CUtilsStackPush(void* value, CUtilsStack* stack) {
  if (stack == nullptr) return kCUtilsNullArgument;
  auto* link = static_cast<CUtilsStackLink*>(zdi_CMemAlloc(stack->links));
  if (link == nullptr) return kCUtilsOutOfMemory;
  link->value = value;
  link->next = stack->top;
  stack->top = link;
  return 0;
}

void* zdi_CUtilsStackPop(CUtilsStack* stack) {
  // A stored null and an empty stack both come back as null.
  if (stack == nullptr || stack->top == nullptr) return nullptr;
  CUtilsStackLink* link = stack->top;
  void* value = link->value;
  stack->top = link->next;
  zdi_CMemFree(stack->links, link);
  return value;
}

void* zdi_CUtilsStackTop(CUtilsStack* stack) {
  if (stack == nullptr || stack->top == nullptr) return nullptr;
  return stack->top->value;
}

void zdi_CUtilsStackDestroy(CUtilsStack* stack) {
  if (stack == nullptr) return;
  zdi_CMemDestroy(stack->links);
  stack->top = nullptr;
  stack->links = nullptr;
}
