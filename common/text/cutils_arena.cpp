// Arena: a chain of chunks with fill points. An allocation goes to the first
// chunk with room, after its fill point is aligned (4 bytes for even element
// sizes, pointer alignment for sizes that are a multiple of 8, none for
// bytes). A request larger than the head's capacity gets a chunk of its own.
// An open allocation stays uncommitted at its chunk's fill point until Close.
//
// Finding the first chunk with room must not walk the chain: a parse makes
// chunks in proportion to its input, and a walk per allocation would make its
// cost grow with the square of it. The head keeps a max tree over the chunks
// in chain order, one per alignment class, whose leaves hold the room a chunk
// would have once aligned for that class; the leftmost leaf with room for the
// need is the chunk the walk would have stopped at. Chunks the walk would only
// have passed over are not aligned. Fill points only rise until Reset, so a
// leaf changes only when its chunk is given an allocation or a Close.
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

constexpr uintptr_t kAlignments[] = {1, 4, 8};
constexpr uint32_t kAlignmentClasses = 3;

uint32_t classOf(uintptr_t alignment) { return alignment == 8 ? 2 : alignment == 4 ? 1 : 0; }

// Room left in the chunk once its fill point is aligned (as alignChunk does).
uint32_t alignedRoom(const CUtilsArena* c, uintptr_t alignment) {
  uintptr_t at = reinterpret_cast<uintptr_t>(c->buffer) + c->bytesUsed;
  uintptr_t pad = (alignment - at % alignment) % alignment;
  uint64_t fill = uint64_t{c->bytesUsed} + pad;
  return fill >= c->capacity ? 0 : c->capacity - static_cast<uint32_t>(fill);
}

}  // namespace

struct CUtilsArenaRooms {
  uint32_t leaves;        // a power of two, at least count
  uint32_t count;         // chunks in the chain
  CUtilsArena** chunks;   // by position
  CUtilsArena* last;      // end of the chain
  uint32_t* room;         // kAlignmentClasses trees of 2 * leaves nodes; node 1 is the root
};

namespace {

uint32_t* treeOf(CUtilsArenaRooms* r, uint32_t cls) { return r->room + size_t{cls} * 2 * r->leaves; }

void noteRoom(CUtilsArena* arena, CUtilsArena* chunk) {
  CUtilsArenaRooms* r = arena->rooms;
  if (r == nullptr) return;
  for (uint32_t cls = 0; cls < kAlignmentClasses; ++cls) {
    uint32_t* t = treeOf(r, cls);
    uint32_t node = r->leaves + chunk->position;
    t[node] = alignedRoom(chunk, kAlignments[cls]);
    for (node /= 2; node >= 1; node /= 2) {
      uint32_t best = t[2 * node] > t[2 * node + 1] ? t[2 * node] : t[2 * node + 1];
      if (t[node] == best) break;  // the rest of the path already agrees
      t[node] = best;
    }
  }
}

void freeRooms(CUtilsArenaRooms* r) {
  if (r == nullptr) return;
  free(r->chunks);
  free(r->room);
  free(r);
}

// Room in the index for one more chunk: doubles the leaves and rebuilds,
// so a chain of n chunks costs O(n) rebuilding in all.
bool makeRoomForChunk(CUtilsArena* arena) {
  CUtilsArenaRooms* r = arena->rooms;
  if (r == nullptr) {
    r = static_cast<CUtilsArenaRooms*>(calloc(1, sizeof(CUtilsArenaRooms)));
    if (r == nullptr) return false;
    r->chunks = static_cast<CUtilsArena**>(calloc(1, sizeof(CUtilsArena*)));
    r->room = static_cast<uint32_t*>(calloc(kAlignmentClasses * 2, sizeof(uint32_t)));
    if (r->chunks == nullptr || r->room == nullptr) {
      freeRooms(r);
      return false;
    }
    r->leaves = 1;
    r->count = 1;
    r->chunks[0] = arena;
    r->last = arena;
    arena->rooms = r;
    noteRoom(arena, arena);
  }
  if (r->count < r->leaves) return true;
  if (r->leaves > UINT32_MAX / 2) return false;
  uint32_t leaves = r->leaves * 2;
  auto* chunks = static_cast<CUtilsArena**>(realloc(r->chunks, sizeof(CUtilsArena*) * leaves));
  if (chunks == nullptr) return false;
  r->chunks = chunks;
  auto* room = static_cast<uint32_t*>(calloc(size_t{kAlignmentClasses} * 2 * leaves, sizeof(uint32_t)));
  if (room == nullptr) return false;
  free(r->room);
  r->room = room;
  r->leaves = leaves;
  for (uint32_t cls = 0; cls < kAlignmentClasses; ++cls) {
    uint32_t* t = treeOf(r, cls);
    for (uint32_t i = 0; i < r->count; ++i) t[leaves + i] = alignedRoom(r->chunks[i], kAlignments[cls]);
    for (uint32_t node = leaves - 1; node >= 1; --node) {
      t[node] = t[2 * node] > t[2 * node + 1] ? t[2 * node] : t[2 * node + 1];
    }
  }
  return true;
}

// The first chunk in chain order whose aligned room holds need, or null.
CUtilsArena* firstWithRoom(CUtilsArena* arena, uint32_t need, uintptr_t alignment) {
  CUtilsArenaRooms* r = arena->rooms;
  if (r == nullptr) return alignedRoom(arena, alignment) >= need ? arena : nullptr;
  const uint32_t* t = treeOf(r, classOf(alignment));
  if (t[1] < need) return nullptr;
  uint32_t node = 1;
  while (node < r->leaves) node = t[2 * node] >= need ? 2 * node : 2 * node + 1;
  return r->chunks[node - r->leaves];
}

// The open chunk never qualifies here: Grow asks only for more than it has
// left, and aligned room is never more than raw room.
CUtilsArena* reserve(CUtilsArena* arena, uint32_t need, uintptr_t alignment) {
  if (CUtilsArena* c = firstWithRoom(arena, need, alignment)) {
    if (c != arena->openChunk) {
      alignChunk(c, alignment);
      noteRoom(arena, c);
    }
    return c;
  }
  if (!makeRoomForChunk(arena)) return nullptr;
  CUtilsArena* added = newChunk(need > arena->capacity ? need + 1 : arena->capacity);
  if (added == nullptr) return nullptr;
  CUtilsArenaRooms* r = arena->rooms;
  added->position = r->count;
  r->chunks[r->count++] = added;
  r->last->next = added;
  r->last = added;
  noteRoom(arena, added);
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
  noteRoom(arena, c);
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
  noteRoom(arena, open);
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
  freeRooms(arena->rooms);
  arena->rooms = nullptr;
  arena->bytesUsed = 0;
  memset(arena->buffer, 0, arena->capacity);
}

void zdi_CUtilsArenaDestroy(CUtilsArena* arena) {
  if (arena == nullptr) return;
  zdi_CUtilsArenaReset(arena);
  free(arena->buffer);
  free(arena);
}
