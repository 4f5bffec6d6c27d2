// Arena: a chain of chunks with fill points. An allocation goes to the first
// chunk with room, after its fill point is aligned (4 bytes for even element
// sizes, pointer alignment for sizes that are a multiple of 8, none for
// bytes). A request larger than the head's capacity gets a chunk of its own.
// An open allocation stays uncommitted at its chunk's fill point until Close.
#include "cutils_arena.h"

#include <cstdlib>
#include <cstring>

namespace {

// Byte strings pack tightly; UTF-16 and words start on 4 bytes; records
// whose size is a multiple of 8 may hold pointers and start on 8.
uintptr_t alignmentFor(uint32_t elementSize) {
  if (elementSize % 8 == 0 && elementSize != 0) return 8;
  if (elementSize % 2 == 0) return 4;
  return 1;
}

void alignChunk(CUtilsArena* chunk, uintptr_t alignment) {
  if (alignment <= 1 || chunk->buffer == nullptr) return;
  uintptr_t at = reinterpret_cast<uintptr_t>(chunk->buffer) + chunk->bytesUsed;
  uintptr_t pad = (alignment - at % alignment) % alignment;
  uint64_t fill = uint64_t{chunk->bytesUsed} + pad;
  chunk->bytesUsed = fill > chunk->capacity ? chunk->capacity : static_cast<uint32_t>(fill);
}

bool sizeOf(uint32_t count, uint32_t elementSize, uint32_t* out) {
  uint64_t need = uint64_t{count} * elementSize;
  if (need >= UINT32_MAX) return false;  // need + 1 must still fit a chunk's capacity
  *out = static_cast<uint32_t>(need);
  return true;
}

CUtilsArena* newChunk(uint32_t capacity) {
  auto* chunk = static_cast<CUtilsArena*>(calloc(1, sizeof(CUtilsArena)));
  if (chunk == nullptr) return nullptr;
  // calloc(0) may give null; a chunk always has a buffer.
  chunk->buffer = static_cast<uint8_t*>(calloc(capacity == 0 ? 1 : capacity, 1));
  if (chunk->buffer == nullptr) {
    free(chunk);
    return nullptr;
  }
  chunk->capacity = capacity;
  return chunk;
}

CUtilsArena* reserve(CUtilsArena* arena, uint32_t need, uintptr_t alignment) {
  CUtilsArena* last = arena;
  for (CUtilsArena* c = arena; c != nullptr; c = c->next) {
    if (c != arena->openChunk) alignChunk(c, alignment);
    if (c->capacity - c->bytesUsed >= need) return c;
    last = c;
  }
  CUtilsArena* added = newChunk(need > arena->capacity ? need + 1 : arena->capacity);
  if (added == nullptr) return nullptr;
  last->next = added;
  return added;
}

}  // namespace

void zdi_CUtilsArenaAlign(CUtilsArena* chunk) {
  if (chunk != nullptr) alignChunk(chunk, 4);
}

int32_t zdi_CUtilsArenaCreate(uint32_t size, CUtilsArena** outArena) {
  if (outArena == nullptr) return kCUtilsNullArgument;
  *outArena = newChunk(size < kCUtilsArenaMaxChunk ? size : kCUtilsArenaMaxChunk);
  return *outArena == nullptr ? kCUtilsOutOfMemory : 0;
}

CUtilsArena* zdi_CUtilsArenaReserve(CUtilsArena* arena, uint32_t count, uint32_t elementSize) {
  uint32_t need = 0;
  if (arena == nullptr || !sizeOf(count, elementSize, &need)) return nullptr;
  // While an allocation is open its start must not move: no alignment.
  uintptr_t alignment = arena->openChunk == nullptr ? alignmentFor(elementSize) : 1;
  return reserve(arena, need, alignment);
}

void* zdi_CUtilsArenaAlloc(CUtilsArena* arena, uint32_t count, uint32_t elementSize) {
  CUtilsArena* c = zdi_CUtilsArenaReserve(arena, count, elementSize);
  if (c == nullptr) return nullptr;
  uint8_t* p = c->buffer + c->bytesUsed;
  c->bytesUsed += count * elementSize;
  return p;
}

void* zdi_CUtilsArenaOpen(CUtilsArena* arena, uint32_t count, uint32_t elementSize) {
  CUtilsArena* c = zdi_CUtilsArenaReserve(arena, count, elementSize);
  if (c == nullptr) return nullptr;
  arena->openChunk = c;
  return c->buffer + c->bytesUsed;
}

void* zdi_CUtilsArenaGrow(CUtilsArena* arena, uint32_t oldCount, uint32_t addedCount,
                          uint32_t elementSize) {
  if (arena == nullptr || arena->openChunk == nullptr) return nullptr;
  uint64_t total = uint64_t{oldCount} + addedCount;
  uint32_t oldBytes = 0;
  uint32_t need = 0;
  if (total > UINT32_MAX || !sizeOf(oldCount, elementSize, &oldBytes) ||
      !sizeOf(static_cast<uint32_t>(total), elementSize, &need)) {
    return nullptr;
  }
  CUtilsArena* open = arena->openChunk;
  uint8_t* start = open->buffer + open->bytesUsed;
  if (oldBytes > open->capacity - open->bytesUsed) return nullptr;  // not what Open gave
  if (open->capacity - open->bytesUsed >= need) return start;
  // The moved string keeps its element alignment: fill points of other
  // chunks are not part of the open allocation, so aligning them is safe.
  CUtilsArena* target = reserve(arena, need, alignmentFor(elementSize));
  if (target == nullptr) return nullptr;
  uint8_t* moved = target->buffer + target->bytesUsed;
  memcpy(moved, start, oldBytes);
  memset(start, 0, oldBytes);
  arena->openChunk = target;
  return moved;
}

void zdi_CUtilsArenaClose(CUtilsArena* arena, uint32_t count, uint32_t elementSize) {
  if (arena == nullptr || arena->openChunk == nullptr) return;
  CUtilsArena* open = arena->openChunk;
  uint64_t fill = uint64_t{open->bytesUsed} + uint64_t{count} * elementSize;
  // A count beyond what was opened or grown is a caller's fault; the fill
  // point never passes the chunk.
  open->bytesUsed = fill > open->capacity ? open->capacity : static_cast<uint32_t>(fill);
  arena->openChunk = nullptr;
}

void zdi_CUtilsArenaReset(CUtilsArena* arena) {
  if (arena == nullptr) return;
  CUtilsArena* c = arena->next;
  while (c != nullptr) {
    CUtilsArena* next = c->next;
    free(c->buffer);
    free(c);
    c = next;
  }
  arena->next = nullptr;
  arena->openChunk = nullptr;
  arena->bytesUsed = 0;
  memset(arena->buffer, 0, arena->capacity);
}

void zdi_CUtilsArenaDestroy(CUtilsArena* arena) {
  if (arena == nullptr) return;
  zdi_CUtilsArenaReset(arena);
  free(arena->buffer);
  free(arena);
}
