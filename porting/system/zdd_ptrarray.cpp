/*
 * Keeps a growable list of untyped pointers in one heap block. Init zeroes the fields and takes a
 * first block through Grow; Add calls Grow again once count reaches capacity, and Remove closes
 * the gap so the rest keep their order. The array holds just the pointers: nothing here frees what
 * they point to. A null array or a failed allocation comes back as 0 or nullptr.
 */
#include "zdd_ptrarray.h"

#include <cstdlib>
#include <cstring>

namespace {

// A slot block never exceeds what a 32-bit count can index.
constexpr int64_t kMaxSlots = INT32_MAX / int32_t(sizeof(void*));

}  // namespace

int32_t zdd_PtrArrayGrow(zdd_PtrArray* a, int32_t extra) {
  if (!a || extra < 0) return 0;
  if (extra == 0) extra = kZddPtrArrayStep;
  int64_t slots = int64_t(a->capacity) + extra;
  if (slots > kMaxSlots) return 0;
  auto** block = static_cast<void**>(std::calloc(size_t(slots), sizeof(void*)));
  if (!block) return 0;
  // The old block is released after this copy, so a failed calloc above leaves the array
  // unchanged.
  if (a->count > 0) std::memcpy(block, a->items, size_t(a->count) * sizeof(void*));
  std::free(a->items);
  a->items = block;
  a->capacity = int32_t(slots);
  return 1;
}

int32_t zdd_PtrArrayInit(zdd_PtrArray* a) {
  if (!a) return 0;
  a->capacity = 0;
  a->count = 0;
  a->items = nullptr;
  return zdd_PtrArrayGrow(a, kZddPtrArrayStep);
}

int32_t zdd_PtrArrayAdd(zdd_PtrArray* a, void* item) {
  if (!a) return 0;
  if (a->count >= a->capacity && !zdd_PtrArrayGrow(a, kZddPtrArrayStep)) return 0;
  a->items[a->count++] = item;
  return 1;
}

int32_t zdd_PtrArrayRemove(zdd_PtrArray* a, void* item) {
  if (!a) return 0;
  for (int32_t i = 0; i < a->count; ++i) {
    if (a->items[i] != item) continue;
    std::memmove(a->items + i, a->items + i + 1, size_t(a->count - i - 1) * sizeof(void*));
    a->items[--a->count] = nullptr;
    return 1;
  }
  return 0;
}

int32_t zdd_PtrArrayContains(const zdd_PtrArray* a, const void* item) {
  if (!a) return 0;
  for (int32_t i = 0; i < a->count; ++i)
    if (a->items[i] == item) return 1;
  return 0;
}

void* zdd_PtrArrayGetAt(const zdd_PtrArray* a, int32_t index) {
  if (!a || index < 0 || index >= a->count) return nullptr;
  return a->items[index];
}

int32_t zdd_PtrArrayGetCount(const zdd_PtrArray* a) { return a ? a->count : 0; }

void zdd_PtrArrayClear(zdd_PtrArray* a) {
  // The block and its capacity stay for reuse; slots past count are unreachable through GetAt.
  if (a) a->count = 0;
}

void zdd_PtrArrayFree(zdd_PtrArray* a) {
  if (!a) return;
  std::free(a->items);
  a->items = nullptr;
  a->capacity = 0;
  a->count = 0;
}
