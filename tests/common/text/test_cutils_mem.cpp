// Pools: allocation order, reuse by address, zero-filling, heap fallback.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "cutils_mem.h"

namespace {

struct PoolGuard {
  CMemPool* pool = nullptr;
  ~PoolGuard() { zdi_CMemDestroy(pool); }
};

uint8_t* addr(void* p) { return static_cast<uint8_t*>(p); }

TEST(CMemPool, HandsOutSlotsInAddressOrderAndMakesBufferLazily) {
  PoolGuard g;
  ASSERT_EQ(zdi_CMemCreate(4, 28, &g.pool), 0);
  EXPECT_EQ(g.pool->slotSize, 40u);
  EXPECT_EQ(g.pool->firstChunk->buffer, nullptr);
  void* a = zdi_CMemAlloc(g.pool);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(addr(a), g.pool->firstChunk->buffer + kCMemSlotHeader);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(void*), 0u);
  for (int i = 1; i < 4; ++i) {
    void* b = zdi_CMemAlloc(g.pool);
    EXPECT_EQ(addr(b), addr(a) + i * g.pool->slotSize);
  }
}

TEST(CMemPool, GrowableReusesFreedSlotOnlyAfterNewChunkIsFull) {
  PoolGuard g;
  ASSERT_EQ(zdi_CMemCreate(3, 16, &g.pool), 0);
  std::vector<void*> first;
  for (int i = 0; i < 3; ++i) first.push_back(zdi_CMemAlloc(g.pool));
  void* second0 = zdi_CMemAlloc(g.pool);  // appends a chunk
  ASSERT_NE(g.pool->firstChunk->next, nullptr);
  EXPECT_EQ(g.pool->currentChunk, g.pool->firstChunk->next);
  EXPECT_EQ(addr(second0), g.pool->currentChunk->buffer + kCMemSlotHeader);

  memset(first[1], 0xAB, 16);
  EXPECT_EQ(zdi_CMemFree(g.pool, first[1]), 1);
  void* second1 = zdi_CMemAlloc(g.pool);
  void* second2 = zdi_CMemAlloc(g.pool);
  EXPECT_EQ(addr(second1), addr(second0) + g.pool->slotSize);
  EXPECT_EQ(addr(second2), addr(second0) + 2 * g.pool->slotSize);
  void* reused = zdi_CMemAlloc(g.pool);
  EXPECT_EQ(reused, first[1]);
  std::vector<uint8_t> zeros(16, 0);
  EXPECT_EQ(memcmp(reused, zeros.data(), 16), 0);
  EXPECT_EQ(g.pool->firstChunk->next->next, nullptr);
  void* third = zdi_CMemAlloc(g.pool);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(g.pool->firstChunk->next->next, nullptr);
}

TEST(CMemPool, LowestChunkAndLowestSlotAreReusedFirst) {
  PoolGuard g;
  ASSERT_EQ(zdi_CMemCreate(2, 8, &g.pool), 0);
  void* p[6];
  for (auto& q : p) q = zdi_CMemAlloc(g.pool);
  // Free in reverse order across chunks: reuse still goes chunk 0 slot 0 first.
  for (int i : {5, 3, 2, 1, 0}) EXPECT_EQ(zdi_CMemFree(g.pool, p[i]), 1);
  for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(zdi_CMemAlloc(g.pool), p[i]) << i;
}

TEST(CMemPool, ReuseFindsLowestFreedSlotInLargeChunks) {
  PoolGuard g;
  constexpr int kCount = 5000;  // more slots than one word of the free map's summary covers
  ASSERT_EQ(zdi_CMemCreate(kCount, 4, &g.pool), 0);
  std::vector<void*> p(kCount);
  for (auto& q : p) q = zdi_CMemAlloc(g.pool);
  for (int i : {4100, 4099, 4999, 70, 63, 64}) zdi_CMemFree(g.pool, p[i]);
  for (int i : {63, 64, 70, 4099, 4100, 4999}) EXPECT_EQ(zdi_CMemAlloc(g.pool), p[i]) << i;
  EXPECT_EQ(g.pool->firstChunk->next, nullptr);
  // Slot addresses inside a block are not block addresses: owned, left alone.
  EXPECT_EQ(zdi_CMemFree(g.pool, static_cast<uint8_t*>(p[5]) + 2), 1);
  EXPECT_EQ(g.pool->firstChunk->slotsFreed, 0u);
}

TEST(CMemPool, FreeOfForeignOrRepeatedBlock) {
  PoolGuard g;
  ASSERT_EQ(zdi_CMemCreate(4, 8, &g.pool), 0);
  void* a = zdi_CMemAlloc(g.pool);
  int local = 0;
  EXPECT_EQ(zdi_CMemFree(g.pool, &local), 0);
  EXPECT_EQ(zdi_CMemFree(g.pool, a), 1);
  EXPECT_EQ(zdi_CMemFree(g.pool, a), 1);  // harmless second free
  EXPECT_EQ(g.pool->firstChunk->slotsFreed, 1u);
}

TEST(CUtilsMem, FixedPoolFallsBackToHeapAndReusesFreedSlot) {
  PoolGuard g;
  ASSERT_EQ(zdi_CUtilsMemCreate(320, 28, &g.pool), 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 320; ++i) blocks.push_back(zdi_CUtilsMemAlloc(g.pool, 1, 28));
  CMemChunk* c = g.pool->firstChunk;
  for (void* b : blocks) {
    EXPECT_TRUE(addr(b) >= c->buffer && addr(b) <= c->lastByte);
  }
  void* heap = zdi_CUtilsMemAlloc(g.pool, 1, 28);
  ASSERT_NE(heap, nullptr);
  EXPECT_FALSE(addr(heap) >= c->buffer && addr(heap) <= c->lastByte);
  EXPECT_EQ(c->next, nullptr);  // a fixed pool never grows
  memset(blocks[17], 0x5A, 28);
  zdi_CUtilsMemFree(g.pool, blocks[17]);
  void* again = zdi_CUtilsMemAlloc(g.pool, 7, 4);
  EXPECT_EQ(again, blocks[17]);
  EXPECT_EQ(memcmp(again, std::vector<uint8_t>(28, 0).data(), 28), 0);
  zdi_CUtilsMemFree(g.pool, heap);  // goes to free(); ASan checks it
}

TEST(CUtilsMem, OversizeAndOverflowingRequests) {
  PoolGuard g;
  ASSERT_EQ(zdi_CUtilsMemCreate(8, 28, &g.pool), 0);
  void* big = zdi_CUtilsMemAlloc(g.pool, 29, 1);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(g.pool->firstChunk->buffer, nullptr);  // never touched the pool
  zdi_CUtilsMemFree(g.pool, big);
  // 0x10000 * 0x10001 wraps to 0x10000 in 32 bits; it must not be served.
  EXPECT_EQ(zdi_CUtilsMemAlloc(g.pool, 0x10000, 0x10001), nullptr);
  EXPECT_EQ(zdi_CUtilsMemAlloc(nullptr, 0x80000000u, 4), nullptr);
  zdi_CUtilsMemFree(g.pool, nullptr);
  auto* h = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(nullptr, 3, 5));
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(h[i], 0);
  zdi_CUtilsMemFree(nullptr, h);
}

TEST(CMemPool, ResetKeepsFirstChunkCleared) {
  PoolGuard g;
  ASSERT_EQ(zdi_CMemCreate(2, 12, &g.pool), 0);
  void* a = zdi_CMemAlloc(g.pool);
  memset(a, 0xEE, 12);
  zdi_CMemAlloc(g.pool);
  zdi_CMemAlloc(g.pool);  // second chunk
  zdi_CMemReset(g.pool);
  EXPECT_EQ(g.pool->firstChunk->next, nullptr);
  EXPECT_EQ(g.pool->currentChunk, g.pool->firstChunk);
  void* b = zdi_CMemAlloc(g.pool);
  EXPECT_EQ(b, a);
  EXPECT_EQ(memcmp(b, std::vector<uint8_t>(12, 0).data(), 12), 0);
  EXPECT_EQ(static_cast<uint8_t*>(b)[-static_cast<int>(kCMemSlotHeader)], 1);
}

// The allocation order written out plainly: fresh slots of the newest chunk
// first, then the lowest freed slot of the lowest chunk, then a new chunk.
// Slots are (chunk, slot) pairs; the pool's addresses must match them.
struct FirstFitModel {
  uint32_t perChunk;
  uint32_t chunks = 0;
  uint32_t fresh = 0;  // handed out from the newest chunk's cursor
  std::set<std::pair<uint32_t, uint32_t>> freed{};
  std::pair<uint32_t, uint32_t> alloc() {
    if (chunks > 0 && fresh < perChunk) return {chunks - 1, fresh++};
    if (!freed.empty()) {
      auto lowest = *freed.begin();
      freed.erase(freed.begin());
      return lowest;
    }
    fresh = 1;
    return {chunks++, 0};
  }
};

TEST(CMemPool, ManyChunksWithFreesFollowTheFirstFitModel) {
  constexpr uint32_t kPerChunk = 3;
  constexpr uint32_t kChunks = 100000;
  PoolGuard g;
  ASSERT_EQ(zdi_CMemCreate(kPerChunk, 20, &g.pool), 0);
  FirstFitModel model{kPerChunk};
  std::vector<uint8_t*> buffers;  // by chunk position
  std::vector<std::pair<void*, std::pair<uint32_t, uint32_t>>> live;
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (model.chunks < kChunks) {
    // Frees both near the end and far back, so reuse reaches low chunks.
    if (!live.empty() && next() % 5 < 2) {
      size_t at = next() % live.size();
      ASSERT_EQ(zdi_CMemFree(g.pool, live[at].first), 1);
      model.freed.insert(live[at].second);
      live[at] = live.back();
      live.pop_back();
      continue;
    }
    auto want = model.alloc();
    void* p = zdi_CMemAlloc(g.pool);
    ASSERT_NE(p, nullptr);
    if (want.first == buffers.size()) buffers.push_back(g.pool->currentChunk->buffer);
    ASSERT_EQ(addr(p), buffers[want.first] + want.second * g.pool->slotSize + kCMemSlotHeader)
        << "chunk " << want.first << " slot " << want.second;
    ASSERT_EQ(addr(p)[0], 0);  // a reused slot comes back zeroed
    addr(p)[0] = 0x5A;
    live.emplace_back(p, want);
  }
  // Every live block is still found by its owner; a pointer outside is not.
  uint8_t outside[8];
  EXPECT_EQ(zdi_CMemFree(g.pool, outside), 0);
  for (auto& [p, where] : live) {
    ASSERT_EQ(zdi_CMemFree(g.pool, p), 1);
    model.freed.insert(where);
  }
  auto want = model.alloc();
  EXPECT_EQ(addr(zdi_CMemAlloc(g.pool)),
            buffers[want.first] + want.second * g.pool->slotSize + kCMemSlotHeader);
}

}  // namespace

// What a page frees stays with the program for the next one: the heap does not shrink
// when a page's worth of blocks goes, and a block of a megabyte comes from that heap
// rather than from a mapping of its own (which would be handed back when freed).
TEST(CUtilsMemKeepFreed, FreedHeapStaysForTheNextPage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps a policy of its own";
#else
  ASSERT_EQ(zdi_CUtilsMemKeepFreed(), 0);
  EXPECT_EQ(zdi_CUtilsMemKeepFreed(), 0) << "once per process; again changes nothing";
  const size_t mapped = mallinfo2().hblkhd;
  auto* big = static_cast<uint8_t*>(malloc(1 << 20));
  ASSERT_NE(big, nullptr);
  big[0] = 1;
  EXPECT_EQ(mallinfo2().hblkhd, mapped) << "a 1 MB block comes from the heap";
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 2048; ++i) {
    blocks.push_back(static_cast<uint8_t*>(malloc(8192)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 1, 8192);
  }
  const size_t grown = mallinfo2().arena;
  for (uint8_t* b : blocks) free(b);
  free(big);
  EXPECT_GE(mallinfo2().arena, grown) << "the 17 MB freed are kept, not handed back";
#endif
}
