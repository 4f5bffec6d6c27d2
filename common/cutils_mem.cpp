// Block pools and the program-wide allocator (see cutils_mem.h for the
// allocation order). A slot is kCMemSlotHeader bytes of header, whose first
// byte is the in-use flag, followed by the block; the pool finds the header
// right before the block address it handed out.
#include "cutils_mem.h"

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

uint8_t* takeSlot(CMemChunk* chunk, uint32_t slotSize) {
  uint8_t* slot = chunk->cursor;
  chunk->slotsUsed++;
  slot[0] = kSlotInUse;
  chunk->cursor = slot + slotSize;
  return slot + kCMemSlotHeader;
}

// Step 3 of the allocation order: the first chunk with a freed slot, its
// cursor moved to that chunk's lowest free slot.
CMemChunk* findFreedSlot(CMemPool* pool) {
  for (CMemChunk* c = pool->firstChunk; c != nullptr; c = c->next) {
    if (c->slotsFreed == 0 || c->buffer == nullptr) continue;
    for (uint8_t* slot = c->buffer; slot <= c->lastByte; slot += pool->slotSize) {
      if (slot[0] != kSlotInUse) {
        c->slotsFreed--;
        c->cursor = slot;
        c->slotsUsed--;
        return c;
      }
    }
    // The count said a slot was free but none is: repair the count and go on.
    c->slotsFreed = 0;
  }
  return nullptr;
}

}  // namespace

int32_t zdi_CMemInitChunk(CMemChunk* chunk, uint32_t count, uint32_t slotSize) {
  uint64_t bytes = uint64_t{count} * slotSize;
  if (count == 0 || bytes > UINT32_MAX) return kCUtilsOutOfMemory;
  auto* buffer = static_cast<uint8_t*>(calloc(count, slotSize));
  if (buffer == nullptr) return kCUtilsOutOfMemory;
  chunk->buffer = buffer;
  chunk->cursor = buffer;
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
  pool->firstChunk = chunk;
  pool->currentChunk = chunk;
  *outPool = pool;
  return 0;
}

void* zdi_CMemAlloc(CMemPool* pool) {
  if (pool == nullptr) return nullptr;
  CMemChunk* c = pool->currentChunk;
  if (c->buffer == nullptr) {
    if (zdi_CMemInitChunk(c, pool->blocksPerChunk, pool->slotSize) != 0) return nullptr;
    return takeSlot(c, pool->slotSize);
  }
  if (c->slotsUsed < pool->blocksPerChunk) return takeSlot(c, pool->slotSize);

  if (CMemChunk* reuse = findFreedSlot(pool)) return takeSlot(reuse, pool->slotSize);

  if (pool->fixed != 0) return nullptr;  // kCUtilsPoolExhausted
  auto* added = static_cast<CMemChunk*>(calloc(1, sizeof(CMemChunk)));
  if (added == nullptr) return nullptr;
  added->next = c->next;
  c->next = added;
  pool->currentChunk = added;
  if (zdi_CMemInitChunk(added, pool->blocksPerChunk, pool->slotSize) != 0) return nullptr;
  return takeSlot(added, pool->slotSize);
}

int32_t zdi_CMemFree(CMemPool* pool, void* block) {
  if (pool == nullptr || block == nullptr) return 0;
  auto* p = static_cast<uint8_t*>(block);
  for (CMemChunk* c = pool->firstChunk; c != nullptr; c = c->next) {
    if (c->buffer == nullptr || p < c->buffer || p > c->lastByte) continue;
    // Only a block address the pool handed out is given back; an address in
    // the middle of a slot (a caller's fault) is owned but left alone rather
    // than clearing a neighbour.
    uintptr_t offset = static_cast<uintptr_t>(p - c->buffer);
    if (offset % pool->slotSize != kCMemSlotHeader) return 1;
    uint8_t* slot = p - kCMemSlotHeader;
    if (slot[0] == kSlotInUse) {
      c->slotsFreed++;
      memset(slot, 0, pool->slotSize);
    }
    return 1;
  }
  return 0;
}

void zdi_CMemReset(CMemPool* pool) {
  if (pool == nullptr) return;
  CMemChunk* first = pool->firstChunk;
  zdi_CMemFreeChunks(first->next);
  first->next = nullptr;
  first->cursor = first->buffer;
  first->slotsUsed = 0;
  first->slotsFreed = 0;
  pool->currentChunk = first;
  if (first->buffer != nullptr) {
    memset(first->buffer, 0, static_cast<size_t>(first->lastByte - first->buffer) + 1);
  }
}

void zdi_CMemDestroy(CMemPool* pool) {
  if (pool == nullptr) return;
  zdi_CMemFreeChunks(pool->firstChunk);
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
