// Growable arena for strings and small records, freed only as a whole.
//
// The head is also the first chunk; further chunks have the head's capacity,
// or need + 1 bytes for a request larger than that. An allocation takes the
// first chunk with room. An open allocation (Open, any number of Grow, Close)
// builds a string of unknown length in place and moves it to a roomier chunk
// when it outgrows its own; nothing else may be allocated from the arena
// while one is open.
//
// The head also keeps an index of every chunk's free room, so finding the
// first chunk with room costs the logarithm of the chunk count, not a walk.
#pragma once

#include <cstdint>

#include "cutils_status.h"

struct CUtilsArena {
  uint8_t* buffer;        // the chunk's bytes, zero-filled
  uint32_t bytesUsed;     // fill point
  uint32_t capacity;      // size of the buffer; the head's is the arena's chunk size
  CUtilsArena* openChunk; // head only: chunk holding the open allocation, or null
  CUtilsArena* next;
  uint32_t position;      // place in the chain, 0 for the head
  struct CUtilsArenaRooms* rooms;  // head only: the free-room index, or null
};

// The largest chunk size an arena is made with.
inline constexpr uint32_t kCUtilsArenaMaxChunk = 10240;

int32_t zdi_CUtilsArenaCreate(uint32_t size, CUtilsArena** outArena);
void* zdi_CUtilsArenaAlloc(CUtilsArena* arena, uint32_t count, uint32_t elementSize);
void* zdi_CUtilsArenaOpen(CUtilsArena* arena, uint32_t count, uint32_t elementSize);
void* zdi_CUtilsArenaGrow(CUtilsArena* arena, uint32_t oldCount, uint32_t addedCount,
                          uint32_t elementSize);
void zdi_CUtilsArenaClose(CUtilsArena* arena, uint32_t count, uint32_t elementSize);
void zdi_CUtilsArenaReset(CUtilsArena* arena);
void zdi_CUtilsArenaDestroy(CUtilsArena* arena);
// Internal steps.
CUtilsArena* zdi_CUtilsArenaReserve(CUtilsArena* arena, uint32_t count, uint32_t elementSize);
void zdi_CUtilsArenaAlign(CUtilsArena* chunk);
