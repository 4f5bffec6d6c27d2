// Arenas: chunk sizes, placement, alignment and the open allocation.
#include <gtest/gtest.h>

#include <cstring>

#include "cutils_arena.h"

namespace {

struct ArenaGuard {
  CUtilsArena* arena = nullptr;
  ~ArenaGuard() { zdi_CUtilsArenaDestroy(arena); }
};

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
  EXPECT_EQ(g.arena->next->capacity, 20001u);
  EXPECT_TRUE(inChunk(g.arena->next, big));
  void* later = zdi_CUtilsArenaAlloc(g.arena, 50, 1);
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
  auto* moved = static_cast<char16_t*>(zdi_CUtilsArenaGrow(g.arena, 12, 40, 2));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, s);
  EXPECT_EQ(memcmp(moved, u"abcdefghijkl", 24), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(g.arena->openChunk, g.arena->next);
  zdi_CUtilsArenaClose(g.arena, 13, 2);
  EXPECT_EQ(g.arena->openChunk, nullptr);
  EXPECT_EQ(g.arena->next->bytesUsed, 26u);
  // The open allocation's place was never committed in the head.
  void* after = zdi_CUtilsArenaAlloc(g.arena, 1, 1);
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
  EXPECT_EQ(zdi_CUtilsArenaAlloc(g.arena, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(zdi_CUtilsArenaAlloc(g.arena, 0xFFFFFFFFu, 1), nullptr);
  EXPECT_EQ(g.arena->next, nullptr);
}

}  // namespace
