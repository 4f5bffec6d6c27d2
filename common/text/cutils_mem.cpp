// Block pools and the program-wide allocator (see cutils_mem.h for the
// allocation order). A slot is kCMemSlotHeader bytes of header, whose first
// byte is the in-use flag, followed by the block; the pool finds the header
// right before the block address it handed out.
#include "cutils_mem.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kSlotInUse = 1;

// The phone's slot size was the block size rounded to 4 plus a 4-byte
// header; here both keep pointer alignment.
bool slotSizeFor(uint32_t blockSize, uint32_t* out) {
  uint64_t rounded = (uint64_t{blockSize} + kCMemSlotHeader - 1) / kCMemSlotHeader * kCMemSlotHeader;
  uint64_t slot = rounded + kCMemSlotHeader;
  if (slot > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(slot);
  return true;
}

uint32_t mapWords(uint32_t count) { return (count + 63) / 64; }

uint8_t* takeSlot(CMemChunk* chunk, uint32_t slotSize) {
  uint8_t* slot = chunk->cursor;
  chunk->slotsUsed++;
  slot[0] = kSlotInUse;
  chunk->cursor = slot + slotSize;
  return slot + kCMemSlotHeader;
}

bool before(const CMemChunk* a, const CMemChunk* b) { return a->index < b->index; }

void pushReuse(CMemPool* pool, CMemChunk* c) {
  if (c->queued != 0) return;
  c->queued = 1;
  CMemChunk** h = pool->reuseHeap;
  uint32_t i = pool->reuseCount++;  // room was made when the chunk was added
  while (i > 0 && before(c, h[(i - 1) / 2])) {
    h[i] = h[(i - 1) / 2];
    i = (i - 1) / 2;
  }
  h[i] = c;
}

void popReuse(CMemPool* pool) {
  CMemChunk** h = pool->reuseHeap;
  h[0]->queued = 0;
  CMemChunk* moved = h[--pool->reuseCount];
  uint32_t n = pool->reuseCount;
  uint32_t i = 0;
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && before(h[child + 1], h[child])) ++child;
    if (!before(h[child], moved)) break;
    h[i] = h[child];
    i = child;
  }
  if (n > 0) h[i] = moved;
}

bool makeReuseRoom(CMemPool* pool, uint32_t chunks) {
  if (chunks <= pool->reuseCapacity) return true;
  uint32_t capacity = pool->reuseCapacity < 8 ? 8 : pool->reuseCapacity;
  while (capacity < chunks) {
    if (capacity > UINT32_MAX / 2) return false;
    capacity *= 2;
  }
  auto* heap = static_cast<CMemChunk**>(realloc(pool->reuseHeap, sizeof(CMemChunk*) * capacity));
  if (heap == nullptr) return false;
  pool->reuseHeap = heap;
  pool->reuseCapacity = capacity;
  return true;
}

// Step 3 of the allocation order: the first chunk with a freed slot, its
// cursor moved to that chunk's lowest freed slot (the lowest one whose
// in-use flag is clear: the free map marks exactly those).
CMemChunk* findFreedSlot(CMemPool* pool) {
  uint32_t summaryWords = mapWords(mapWords(pool->blocksPerChunk));
  while (pool->reuseCount > 0) {
    CMemChunk* c = pool->reuseHeap[0];
    if (c->slotsFreed == 0 || c->buffer == nullptr) {
      popReuse(pool);
      continue;
    }
    for (uint32_t s = 0; s < summaryWords; ++s) {
      if (c->freeSummary[s] == 0) continue;
      uint32_t w = s * 64 + static_cast<uint32_t>(__builtin_ctzll(c->freeSummary[s]));
      uint64_t& word = c->freeMap[w];
      uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(word));
      word &= word - 1;
      c->freeSummary[s] &= ~(uint64_t{word == 0} << (w % 64));
      c->slotsFreed--;
      c->cursor = c->buffer + (uint64_t{w} * 64 + bit) * pool->slotSize;
      c->slotsUsed--;
      return c;
    }
    // The count said a slot was free but the map has none: repair the count.
    c->slotsFreed = 0;
  }
  return nullptr;
}

uintptr_t slotBytes(const CMemPool* pool) { return uintptr_t{pool->blocksPerChunk} * pool->slotSize; }

uint32_t ownerHome(const CMemPool* pool, uintptr_t bucket) {
  return static_cast<uint32_t>((uint64_t{bucket} * 0x9E3779B97F4A7C15ull) >> 32) & pool->ownerMask;
}

void enterOwner(CMemPool* pool, uintptr_t bucket, CMemChunk* c) {
  uint32_t i = ownerHome(pool, bucket);
  while (pool->owners[i].chunk != nullptr) i = (i + 1) & pool->ownerMask;
  pool->owners[i] = CMemOwner{bucket, c};
  pool->ownerCount++;
}

// Room for two more entries, keeping the table at most half full.
bool makeOwnerRoom(CMemPool* pool) {
  uint64_t size = pool->owners == nullptr ? 0 : uint64_t{pool->ownerMask} + 1;
  if ((uint64_t{pool->ownerCount} + 2) * 2 <= size) return true;
  uint64_t grown = size == 0 ? 16 : size * 2;
  if (grown > (uint64_t{1} << 31)) return false;
  auto* table = static_cast<CMemOwner*>(calloc(static_cast<size_t>(grown), sizeof(CMemOwner)));
  if (table == nullptr) return false;
  CMemOwner* old = pool->owners;
  pool->owners = table;
  pool->ownerMask = static_cast<uint32_t>(grown - 1);
  pool->ownerCount = 0;
  for (uint64_t i = 0; i < size; ++i) {
    if (old[i].chunk != nullptr) enterOwner(pool, old[i].bucket, old[i].chunk);
  }
  free(old);
  return true;
}

// Called after makeOwnerRoom, once the chunk has its buffer.
void registerChunk(CMemPool* pool, CMemChunk* c) {
  uintptr_t first = reinterpret_cast<uintptr_t>(c->buffer) / slotBytes(pool);
  uintptr_t last = reinterpret_cast<uintptr_t>(c->lastByte) / slotBytes(pool);
  enterOwner(pool, first, c);
  if (last != first) enterOwner(pool, last, c);
}

bool owns(const CMemChunk* c, const uint8_t* p) {
  return c->buffer != nullptr && p >= c->buffer && p <= c->lastByte;
}

CMemChunk* findOwner(const CMemPool* pool, const uint8_t* p) {
  if (pool->owners == nullptr) return nullptr;
  uintptr_t bucket = reinterpret_cast<uintptr_t>(p) / slotBytes(pool);
  for (uint32_t i = ownerHome(pool, bucket); pool->owners[i].chunk != nullptr;
       i = (i + 1) & pool->ownerMask) {
    const CMemOwner& e = pool->owners[i];
    if (e.bucket == bucket && owns(e.chunk, p)) return e.chunk;
  }
  return nullptr;
}

}  // namespace

int32_t zdi_CMemInitChunk(CMemChunk* chunk, uint32_t count, uint32_t slotSize) {
  uint64_t bytes = uint64_t{count} * slotSize;
  // Slot sizes keep 8-byte alignment, so the maps after the slots are aligned.
  uint32_t words = mapWords(count);
  uint64_t total = bytes + (uint64_t{words} + mapWords(words)) * sizeof(uint64_t);
  if (count == 0 || slotSize % alignof(uint64_t) != 0 || total > UINT32_MAX) {
    return kCUtilsOutOfMemory;
  }
  auto* buffer = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(total)));
  if (buffer == nullptr) return kCUtilsOutOfMemory;
  chunk->buffer = buffer;
  chunk->cursor = buffer;
  chunk->freeMap = reinterpret_cast<uint64_t*>(buffer + bytes);
  chunk->freeSummary = chunk->freeMap + words;
  chunk->lastByte = buffer + bytes - 1;
  chunk->slotsUsed = 0;
  chunk->slotsFreed = 0;
  return 0;
}

void zdi_CMemFreeChunks(CMemChunk* chunk) {
  while (chunk != nullptr) {
    CMemChunk* next = chunk->next;
    free(chunk->buffer);
    free(chunk);
    chunk = next;
  }
}

int32_t zdi_CMemCreate(uint32_t blocksPerChunk, uint32_t blockSize, CMemPool** outPool) {
  if (outPool == nullptr) return kCUtilsNullArgument;
  *outPool = nullptr;
  uint32_t slotSize = 0;
  if (blocksPerChunk == 0 || !slotSizeFor(blockSize, &slotSize) ||
      uint64_t{blocksPerChunk} * slotSize > UINT32_MAX) {
    return kCUtilsBadArgument;
  }
  auto* pool = static_cast<CMemPool*>(calloc(1, sizeof(CMemPool)));
  if (pool == nullptr) return kCUtilsOutOfMemory;
  auto* chunk = static_cast<CMemChunk*>(calloc(1, sizeof(CMemChunk)));
  if (chunk == nullptr) {
    free(pool);
    return kCUtilsOutOfMemory;
  }
  pool->blocksPerChunk = blocksPerChunk;
  pool->blockSize = blockSize;
  pool->slotSize = slotSize;
  pool->slotReciprocal = UINT64_MAX / slotSize + 1;
  pool->firstChunk = chunk;
  pool->currentChunk = chunk;
  pool->chunkCount = 1;
  if (!makeReuseRoom(pool, 1)) {
    free(chunk);
    free(pool);
    return kCUtilsOutOfMemory;
  }
  *outPool = pool;
  return 0;
}

void* zdi_CMemAlloc(CMemPool* pool) {
  if (pool == nullptr) return nullptr;
  CMemChunk* c = pool->currentChunk;
  if (c->buffer == nullptr) {
    if (!makeOwnerRoom(pool)) return nullptr;
    if (zdi_CMemInitChunk(c, pool->blocksPerChunk, pool->slotSize) != 0) return nullptr;
    registerChunk(pool, c);
    return takeSlot(c, pool->slotSize);
  }
  if (c->slotsUsed < pool->blocksPerChunk) return takeSlot(c, pool->slotSize);

  if (CMemChunk* reuse = findFreedSlot(pool)) return takeSlot(reuse, pool->slotSize);

  if (pool->fixed != 0) return nullptr;  // kCUtilsPoolExhausted
  if (pool->chunkCount == UINT32_MAX || !makeReuseRoom(pool, pool->chunkCount + 1) ||
      !makeOwnerRoom(pool)) {
    return nullptr;
  }
  auto* added = static_cast<CMemChunk*>(calloc(1, sizeof(CMemChunk)));
  if (added == nullptr) return nullptr;
  added->next = c->next;
  added->index = c->index + 1;
  c->next = added;
  pool->currentChunk = added;
  pool->chunkCount++;
  if (zdi_CMemInitChunk(added, pool->blocksPerChunk, pool->slotSize) != 0) return nullptr;
  registerChunk(pool, added);
  return takeSlot(added, pool->slotSize);
}

namespace {

void giveBack(CMemPool* pool, CMemChunk* c, uint8_t* p) {
  // Only a block address the pool handed out is given back; an address in
  // the middle of a slot (a caller's fault) is owned but left alone rather
  // than clearing a neighbour. Exact for offsets and slot sizes below 2^32.
  auto offset = static_cast<uint32_t>(p - c->buffer);
  auto index = static_cast<uint32_t>(
      (static_cast<unsigned __int128>(offset) * pool->slotReciprocal) >> 64);
  if (offset - index * pool->slotSize != kCMemSlotHeader) return;
  uint8_t* slot = p - kCMemSlotHeader;
  if (slot[0] != kSlotInUse) return;  // freed twice: nothing to do
  c->slotsFreed++;
  memset(slot, 0, pool->slotSize);
  c->freeMap[index / 64] |= uint64_t{1} << (index % 64);
  c->freeSummary[index / 4096] |= uint64_t{1} << (index / 64 % 64);
  pushReuse(pool, c);
}

}  // namespace

int32_t zdi_CMemFree(CMemPool* pool, void* block) {
  if (pool == nullptr || block == nullptr) return 0;
  auto* p = static_cast<uint8_t*>(block);
  // Frees tend to come in runs from one chunk.
  CMemChunk* c = pool->lastFreeChunk;
  if (c == nullptr || !owns(c, p)) {
    c = findOwner(pool, p);
    if (c == nullptr) return 0;
    pool->lastFreeChunk = c;
  }
  giveBack(pool, c, p);
  return 1;
}

void zdi_CMemReset(CMemPool* pool) {
  if (pool == nullptr) return;
  CMemChunk* first = pool->firstChunk;
  zdi_CMemFreeChunks(first->next);
  first->next = nullptr;
  pool->lastFreeChunk = nullptr;
  pool->chunkCount = 1;
  pool->reuseCount = 0;
  first->queued = 0;
  if (pool->owners != nullptr) {
    memset(pool->owners, 0, (size_t{pool->ownerMask} + 1) * sizeof(CMemOwner));
    pool->ownerCount = 0;
    if (first->buffer != nullptr) registerChunk(pool, first);
  }
  first->cursor = first->buffer;
  first->slotsUsed = 0;
  first->slotsFreed = 0;
  pool->currentChunk = first;
  if (first->buffer != nullptr) {
    size_t slots = static_cast<size_t>(first->lastByte - first->buffer) + 1;
    uint32_t words = mapWords(pool->blocksPerChunk);
    memset(first->buffer, 0, slots + (words + mapWords(words)) * sizeof(uint64_t));
  }
}

void zdi_CMemDestroy(CMemPool* pool) {
  if (pool == nullptr) return;
  zdi_CMemFreeChunks(pool->firstChunk);
  free(pool->reuseHeap);
  free(pool->owners);
  free(pool);
}

int32_t zdi_CUtilsMemCreate(uint32_t blocksPerChunk, uint32_t blockSize, CMemPool** outPool) {
  int32_t rc = zdi_CMemCreate(blocksPerChunk, blockSize, outPool);
  if (rc == 0) (*outPool)->fixed = 1;
  return rc;
}

void* zdi_CUtilsMemAlloc(CMemPool* pool, uint32_t count, uint32_t size) {
  uint64_t bytes = uint64_t{count} * size;
  if (bytes > UINT32_MAX) return nullptr;
  if (pool != nullptr && bytes <= pool->blockSize) {
    if (void* block = zdi_CMemAlloc(pool)) return block;
  }
  return calloc(count, size);
}

void zdi_CUtilsMemFree(CMemPool* pool, void* p) {
  if (p == nullptr) return;
  if (pool != nullptr && zdi_CMemFree(pool, p) == 1) return;
  free(p);
}

void zdi_CUtilsMemDestroy(CMemPool* pool) { zdi_CMemDestroy(pool); }

int32_t zdi_CUtilsMemKeepFreed() {
  // A function-local static: made once, also when two threads start layouts together.
  static const int32_t status = [] {
    const bool kept = mallopt(M_TRIM_THRESHOLD, int(kCUtilsMemKeptBytes)) == 1;
    const bool heap = mallopt(M_MMAP_THRESHOLD, int(kCUtilsMemHeapBlockBytes)) == 1;
    return kept && heap ? 0 : kCUtilsBadArgument;
  }();
  return status;
}
