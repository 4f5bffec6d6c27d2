// The heap a page's pools and arenas hold, chunk by chunk, as the memory figures count it.
#pragma once

#include <cstddef>

#include "cutils_arena.h"
#include "cutils_mem.h"

// A pool's record and its chunks, each with its blocks and the bit words that track them.
inline size_t PoolBytes(const CMemPool* pool) {
  if (!pool) return 0;
  const size_t words = (pool->blocksPerChunk + 63) / 64;
  const size_t chunk = size_t(pool->blocksPerChunk) * pool->slotSize + (words + (words + 63) / 64) * 8;
  size_t bytes = sizeof(CMemPool);
  for (const CMemChunk* c = pool->firstChunk; c; c = c->next) bytes += sizeof(CMemChunk) + (c->buffer ? chunk : 0);
  return bytes;
}

inline size_t ArenaBytes(const CUtilsArena* arena) {
  size_t bytes = 0;
  for (const CUtilsArena* c = arena; c; c = c->next) bytes += sizeof(CUtilsArena) + c->capacity;
  return bytes;
}
