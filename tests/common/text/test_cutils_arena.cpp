// Arenas: chunk sizes, placement, alignment and the open allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cutils_arena.h"

namespace {

// Checks the arena by comparing the addresses it returns with the ones its placement rules
// predict. The early tests work small arenas by hand: chunk growth, alignment, an open allocation
// that is grown and then closed, and reset. The last one drives thousands of random requests
// against a plain model that keeps each chunk's base, capacity and fill point, updated in step
// with the arena. Each test holds its arena in a guard whose destructor also runs when a failed
// ASSERT returns early.
struct ArenaGuard {
  CUtilsArena* arena = nullptr;
  ~ArenaGuard() { zdi_CUtilsArenaDestroy(arena); }
};

// The range is half open: an address equal to buffer + capacity counts as outside.
bool inChunk(const CUtilsArena* c, const void* p) {
  auto* b = static_cast<const uint8_t*>(p);
  return b >= c->buffer && b < c->buffer + c->capacity;
}

TEST(CUtilsArena, HeadIsCappedAndOversizeRequestGetsOwnChunk) {
  ArenaGuard g;
  ASSERT_EQ(zdi_CUtilsArenaCreate(100000, &g.arena), 0);
  EXPECT_EQ(g.arena->capacity, kCUtilsArenaMaxChunk);
  void* small = zdi_CUtilsArenaAlloc(g.arena, 10, 1);
  void* big = zdi_CUtilsArenaAlloc(g.arena, 20000, 1);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(g.arena->next, nullptr);
  // An oversize chunk holds the request plus one spare byte, which the spare allocation below uses
  // up.
  EXPECT_EQ(g.arena->next->capacity, 20001u);
  EXPECT_TRUE(inChunk(g.arena->next, big));
  void* later = zdi_CUtilsArenaAlloc(g.arena, 50, 1);
  // The search starts at the head again, so a small request still lands right after the first 10
  // bytes although a newer chunk exists.
  EXPECT_EQ(static_cast<uint8_t*>(later), static_cast<uint8_t*>(small) + 10);

  // Fill the head: the next request goes to the big chunk's spare byte, and
  // then to a new chunk of the head's size.
  ASSERT_NE(zdi_CUtilsArenaAlloc(g.arena, kCUtilsArenaMaxChunk - 60, 1), nullptr);
  void* spare = zdi_CUtilsArenaAlloc(g.arena, 1, 1);
  EXPECT_TRUE(inChunk(g.arena->next, spare));
  void* fresh = zdi_CUtilsArenaAlloc(g.arena, 2, 1);
  ASSERT_NE(g.arena->next->next, nullptr);
  EXPECT_EQ(g.arena->next->next->capacity, kCUtilsArenaMaxChunk);
  EXPECT_TRUE(inChunk(g.arena->next->next, fresh));
}

TEST(CUtilsArena, EvenElementsAreAlignedBytesPackTightly) {
  ArenaGuard g;
  ASSERT_EQ(zdi_CUtilsArenaCreate(256, &g.arena), 0);
  auto* a = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, 3, 1));
  auto* b = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, 1, 1));
  EXPECT_EQ(b, a + 3);
  auto* w = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, 3, 2));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 4, 0u);
  // The 3 + 1 bytes before it already end on a multiple of 4, so no padding is added.
  EXPECT_EQ(w, a + 4);
  zdi_CUtilsArenaAlloc(g.arena, 1, 1);  // fill point now odd
  auto* rec = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, 1, 16));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rec) % 8, 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rec[i], 0);
}

TEST(CUtilsArena, OpenAllocationGrowsInPlaceThenMoves) {
  ArenaGuard g;
  ASSERT_EQ(zdi_CUtilsArenaCreate(64, &g.arena), 0);
  zdi_CUtilsArenaAlloc(g.arena, 5, 1);
  auto* s = static_cast<char16_t*>(zdi_CUtilsArenaOpen(g.arena, 4, 2));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 4, 0u);
  memcpy(s, u"abcd", 8);
  EXPECT_EQ(zdi_CUtilsArenaGrow(g.arena, 4, 8, 2), s);  // 24 bytes still fit
  memcpy(s + 4, u"efghijkl", 16);
  // 12 + 40 units need 104 bytes, but only 56 remain after offset 8 of the 64-byte head, so the
  // text moves to a new chunk.
  auto* moved = static_cast<char16_t*>(zdi_CUtilsArenaGrow(g.arena, 12, 40, 2));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, s);
  EXPECT_EQ(memcmp(moved, u"abcdefghijkl", 24), 0);
  // The place left behind must be zero again, since later allocations reuse it and are expected to
  // be cleared.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(g.arena->openChunk, g.arena->next);
  // Close commits the final length, 13 units or 26 bytes, not the 52 units reserved by the growth.
  zdi_CUtilsArenaClose(g.arena, 13, 2);
  EXPECT_EQ(g.arena->openChunk, nullptr);
  EXPECT_EQ(g.arena->next->bytesUsed, 26u);
  // The open allocation's place was never committed in the head.
  void* after = zdi_CUtilsArenaAlloc(g.arena, 1, 1);
  // Opening moved the head's fill point from 5 to the aligned 8, and that padding stays, so the
  // next byte lands at s.
  EXPECT_EQ(static_cast<uint8_t*>(after), reinterpret_cast<uint8_t*>(s));
}

TEST(CUtilsArena, ResetKeepsClearedHeadAndRefusesOverflow) {
  ArenaGuard g;
  ASSERT_EQ(zdi_CUtilsArenaCreate(32, &g.arena), 0);
  auto* a = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, 8, 1));
  memset(a, 0x77, 8);
  zdi_CUtilsArenaAlloc(g.arena, 100, 1);
  zdi_CUtilsArenaReset(g.arena);
  EXPECT_EQ(g.arena->next, nullptr);
  auto* b = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, 8, 1));
  EXPECT_EQ(b, a);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0);
  // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits; the next request overflows once the spare
  // byte is added. Neither may add a chunk.
  EXPECT_EQ(zdi_CUtilsArenaAlloc(g.arena, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(zdi_CUtilsArenaAlloc(g.arena, 0xFFFFFFFFu, 1), nullptr);
  EXPECT_EQ(g.arena->next, nullptr);
}

// First fit written out plainly over the chain: the first chunk whose room,
// once its fill point is aligned, holds the request; a new chunk when none
// does. Chunks only passed over keep their fill point.
struct ArenaModelChunk {
  uintptr_t base;
  uint32_t capacity;
  uint32_t used;
};

// Multiples of 8 align to 8, other even sizes to 4 and odd sizes to 1: 16 gives 8, 2 gives 4, 3
// gives 1.
uintptr_t modelAlignment(uint32_t elementSize) {
  if (elementSize % 8 == 0) return 8;
  return elementSize % 2 == 0 ? 4 : 1;
}

TEST(CUtilsArena, ManyChunksFollowTheFirstFitModel) {
  constexpr uint32_t kChunkSize = 64;
  constexpr size_t kChunks = 4000;  // the plain walk below is quadratic
  ArenaGuard g;
  ASSERT_EQ(zdi_CUtilsArenaCreate(kChunkSize, &g.arena), 0);
  std::vector<ArenaModelChunk> model{{reinterpret_cast<uintptr_t>(g.arena->buffer), kChunkSize, 0}};
  CUtilsArena* last = g.arena;
  // The seed is fixed so runs repeat, and must not be 0, because xorshift would then yield only
  // zeros.
  uint32_t x = 88172645u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  constexpr uint32_t kElementSizes[] = {1, 2, 8, 1, 3};
  while (model.size() < kChunks) {
    uint32_t elementSize = kElementSizes[next() % 5];
    // Mostly small, sometimes filling most of a chunk, now and then oversize.
    uint32_t r = next() % 100;
    // Counts may be 0; the last range, 70 to 99, exceeds a 64-byte chunk even with one-byte
    // elements.
    uint32_t count = r < 80 ? next() % 6 : r < 98 ? next() % 40 : 70 + next() % 30;
    uint32_t need = count * elementSize;
    uintptr_t alignment = modelAlignment(elementSize);
    // First fit in the model: the chunk's position and the aligned start, or
    // a new chunk taken by the arena (checked against the chain's end).
    auto place = [&](uint32_t bytes, size_t* at) -> uintptr_t {
      for (size_t i = 0; i < model.size(); ++i) {
        auto& c = model[i];
        uintptr_t from = c.base + c.used;
        uint64_t fill = c.used + (alignment - from % alignment) % alignment;
        // Aligning can pass the end of an odd-sized chunk (70 used of 71 becomes 72), so this is
        // tested before the unsigned subtraction.
        if (fill <= c.capacity && c.capacity - fill >= bytes) {
          // Only the aligned start is recorded; the bytes are added after Close.
          c.used = static_cast<uint32_t>(fill);
          *at = i;
          return c.base + fill;
        }
      }
      // The arena call has already run, so a chunk it added is linked here; 0 makes the caller's
      // address comparison fail.
      if (last->next == nullptr) return 0;
      last = last->next;
      model.push_back({reinterpret_cast<uintptr_t>(last->buffer), last->capacity, 0});
      *at = model.size() - 1;
      return model.back().base;
    };
    if (elementSize == 2 && r < 6) {
      // An open string that grows past its chunk now and then.
      size_t at = 0;
      auto* opened = static_cast<uint8_t*>(zdi_CUtilsArenaOpen(g.arena, count, elementSize));
      ASSERT_NE(opened, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(opened), place(need, &at));
      memset(opened, 0x3C, need);
      uint32_t added = 1 + next() % 30;
      uint32_t total = (count + added) * elementSize;
      auto* grown = static_cast<uint8_t*>(zdi_CUtilsArenaGrow(g.arena, count, added, elementSize));
      ASSERT_NE(grown, nullptr);
      // used is the string's aligned start here, so this is the room for growing in place.
      if (model[at].capacity - model[at].used < total) {
        size_t to = 0;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(grown), place(total, &to));
        at = to;
      } else {
        ASSERT_EQ(grown, opened);
      }
      for (uint32_t i = 0; i < need; ++i) ASSERT_EQ(grown[i], 0x3C);
      zdi_CUtilsArenaClose(g.arena, count + added, elementSize);
      model[at].used += total;
      continue;
    }
    // 0 means no chunk fits. Unlike the open path, this prediction is made before the arena is
    // called.
    uintptr_t want = 0;
    for (auto& c : model) {
      uintptr_t at = c.base + c.used;
      uint64_t fill = c.used + (alignment - at % alignment) % alignment;
      if (fill <= c.capacity && c.capacity - fill >= need) {
        c.used = static_cast<uint32_t>(fill) + need;
        want = c.base + fill;
        break;
      }
    }
    auto* p = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(g.arena, count, elementSize));
    ASSERT_NE(p, nullptr);
    if (want == 0) {
      ASSERT_NE(last->next, nullptr);
      last = last->next;
      EXPECT_EQ(last->capacity, need > kChunkSize ? need + 1 : kChunkSize);
      model.push_back({reinterpret_cast<uintptr_t>(last->buffer), last->capacity, need});
      want = model.back().base;
    }
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p), want) << "allocation in chunk set of " << model.size();
    for (uint32_t i = 0; i < need; ++i) ASSERT_EQ(p[i], 0);
    // Dirty bytes make a later overlapping allocation fail its zero check.
    memset(p, 0xA5, need);
  }
}

}  // namespace
