// Block pools and the program-wide allocation pair.
//
// A CMemPool hands out fixed-size, zero-filled blocks from chunks of slots.
// Each slot is a small header (in-use flag in its first byte) followed by the
// block. Never-used slots of the current chunk go out in address order;
// once it is full, freed slots are reused (lowest chunk, lowest slot first);
// only then does a growable pool append a chunk. A fixed pool (made by
// zdi_CUtilsMemCreate) never grows: zdi_CUtilsMemAlloc then falls back to
// the heap, and zdi_CUtilsMemFree gives every pointer back to whichever of
// pool or heap it came from.
//
// Neither choice walks the chunk chain: the chunks holding freed slots wait
// in a heap ordered by chain position, and a table keyed on address finds
// the chunk a freed block belongs to.
//
// A pool belongs to the task that made it; there are no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cutils_status.h"

struct CMemChunk {
  uint8_t* buffer;     // slots; null until the chunk's first allocation
  uint8_t* cursor;     // next slot to hand out from this chunk
  uint8_t* lastByte;   // buffer + count * slot size - 1
  uint32_t slotsUsed;  // handed out from the cursor; lowered only by reuse or reset
  uint32_t slotsFreed; // given back and not yet handed out again
  CMemChunk* next;
  // Bit i set: slot i was freed and not handed out again; bit w of the
  // summary set: map word w is not zero. Both live in the buffer's
  // allocation after the last slot, so reuse finds the lowest freed slot
  // with two bit scans instead of walking the in-use flags.
  uint64_t* freeMap;
  uint64_t* freeSummary;
  uint32_t index;      // position in the chain, 0 for the first chunk
  uint32_t queued;     // non-zero: in the pool's reuse heap
};

// One entry of the pool's owner table: a chunk under one address bucket.
struct CMemOwner {
  uintptr_t bucket;    // address / the chunk's slot bytes
  CMemChunk* chunk;    // null: empty entry
};

struct CMemPool {
  uint32_t blocksPerChunk;
  uint32_t blockSize;  // the largest request the pool serves
  uint32_t slotSize;   // block size rounded up to the slot alignment, plus the header
  uint32_t fixed;      // non-zero: never adds a chunk
  CMemChunk* firstChunk;
  CMemChunk* currentChunk;
  uint64_t slotReciprocal;  // ceil(2^64 / slot size): slot index of an offset without a divide
  CMemChunk* lastFreeChunk; // owner of the last block freed: tried first by the next free
  uint32_t chunkCount;
  // Chunks that may hold freed slots, a min-heap on chain position; a chunk
  // whose freed slots were all handed out again leaves it when it reaches the
  // top. Room for every chunk is made when the chunk is added.
  CMemChunk** reuseHeap;
  uint32_t reuseCount;
  uint32_t reuseCapacity;
  // Open-addressed: each chunk is entered under the one or two buckets its
  // slots touch, so the owner of an address is among the entries of its bucket.
  CMemOwner* owners;
  uint32_t ownerMask;       // table size - 1; the table is null while empty
  uint32_t ownerCount;
};

// The engine's memory context is a fixed pool.
using MemContext = CMemPool;

// The slot header sits right before each block. On the phone it was 4 bytes
// and blocks were 4-byte aligned; here blocks hold pointers, so the header and
// the slot size keep pointer alignment.
inline constexpr uint32_t kCMemSlotHeader = alignof(void*);
static_assert(kCMemSlotHeader == 8, "x86_64: pool blocks are 8-byte aligned");

// Block pools.
int32_t zdi_CMemCreate(uint32_t blocksPerChunk, uint32_t blockSize, CMemPool** outPool);
void* zdi_CMemAlloc(CMemPool* pool);
// 1 when the address lies in one of the pool's chunks (given back if in use), else 0.
int32_t zdi_CMemFree(CMemPool* pool, void* block);
void zdi_CMemReset(CMemPool* pool);
void zdi_CMemDestroy(CMemPool* pool);
// Internal steps, exposed for the allocator's own users and tests.
int32_t zdi_CMemInitChunk(CMemChunk* chunk, uint32_t count, uint32_t slotSize);
void zdi_CMemFreeChunks(CMemChunk* chunk);

// Program-wide allocator: the pool may be null (the heap serves everything).
int32_t zdi_CUtilsMemCreate(uint32_t blocksPerChunk, uint32_t blockSize, CMemPool** outPool);
// Zero-filled memory for count elements of size bytes, or null. A count x
// size product that does not fit 32 bits is refused (null).
void* zdi_CUtilsMemAlloc(CMemPool* pool, uint32_t count, uint32_t size);
void zdi_CUtilsMemFree(CMemPool* pool, void* p);
void zdi_CUtilsMemDestroy(CMemPool* pool);

// Keeps the heap a program frees in the program, up to kCUtilsMemKeptBytes, instead of
// handing it back to the host system at once; blocks up to kCUtilsMemHeapBlockBytes come
// from that heap too. A page's pools, tree and items are freed whole and made again for the
// next page: memory handed back in between comes back as fresh pages, every one a fault on
// first touch, which costs more than laying the page out. Once per process; later calls
// do nothing. 0, or kCUtilsBadArgument when the C library's allocator took the settings
// not (a sanitizer's allocator keeps a policy of its own).
inline constexpr uint32_t kCUtilsMemKeptBytes = 64u << 20;
inline constexpr uint32_t kCUtilsMemHeapBlockBytes = 4u << 20;
int32_t zdi_CUtilsMemKeepFreed();
