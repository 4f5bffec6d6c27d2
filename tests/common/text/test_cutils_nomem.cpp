// Out-of-memory paths: the heap is made to fail on a chosen call, and
// LeakSanitizer (with the counts below) shows that nothing half-made stays.
//
// This executable replaces calloc with one that forwards to the next
// definition (the sanitizer's or the C library's) unless a failure is armed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cutils_arena.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "cutils_str.h"

namespace {

using CallocFn = void* (*)(size_t, size_t);
CallocFn realCalloc = nullptr;
int failAfter = -1;  // calls to let through before one fails; -1 never
int callsSeen = 0;

struct FailNext {
  explicit FailNext(int after) {
    failAfter = after;
    callsSeen = 0;
  }
  ~FailNext() { failAfter = -1; }
};

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
  if (realCalloc == nullptr) {
    static bool resolving = false;
    if (resolving) return nullptr;  // dlsym itself asked; it copes with null
    resolving = true;
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    resolving = false;
  }
  if (failAfter >= 0 && callsSeen++ == failAfter) return nullptr;
  return realCalloc(n, size);
}

namespace {

TEST(CUtilsNoMem, PoolCreationLeavesNothing) {
  for (int k : {0, 1}) {
    FailNext f(k);
    CMemPool* pool = reinterpret_cast<CMemPool*>(1);
    EXPECT_EQ(zdi_CMemCreate(4, 8, &pool), kCUtilsOutOfMemory) << k;
    EXPECT_EQ(pool, nullptr);
  }
  CMemPool* pool = nullptr;
  {
    FailNext f(2);
    ASSERT_EQ(zdi_CMemCreate(4, 8, &pool), 0);  // head and chunk record only
  }
  {
    FailNext f(0);  // the first buffer cannot be made
    EXPECT_EQ(zdi_CMemAlloc(pool), nullptr);
  }
  void* a = zdi_CMemAlloc(pool);  // the pool stays usable
  EXPECT_NE(a, nullptr);
  zdi_CMemDestroy(pool);
}

TEST(CUtilsNoMem, GrowablePoolRetriesChunkBufferAndFixedFallsBack) {
  CMemPool* pool = nullptr;
  ASSERT_EQ(zdi_CMemCreate(1, 8, &pool), 0);
  ASSERT_NE(zdi_CMemAlloc(pool), nullptr);
  {
    FailNext f(1);  // record made, its buffer not
    EXPECT_EQ(zdi_CMemAlloc(pool), nullptr);
  }
  EXPECT_NE(pool->firstChunk->next, nullptr);
  EXPECT_EQ(pool->firstChunk->next->buffer, nullptr);
  EXPECT_NE(zdi_CMemAlloc(pool), nullptr);  // the linked record gets its buffer now
  EXPECT_EQ(pool->firstChunk->next->next, nullptr);
  zdi_CMemDestroy(pool);

  ASSERT_EQ(zdi_CUtilsMemCreate(1, 8, &pool), 0);
  ASSERT_NE(zdi_CUtilsMemAlloc(pool, 1, 8), nullptr);
  {
    FailNext f(0);  // full pool, and the heap fails too
    EXPECT_EQ(zdi_CUtilsMemAlloc(pool, 1, 8), nullptr);
  }
  zdi_CUtilsMemDestroy(pool);
}

TEST(CUtilsNoMem, ArenaCreationAndChunks) {
  for (int k : {0, 1}) {
    FailNext f(k);
    CUtilsArena* arena = reinterpret_cast<CUtilsArena*>(1);
    EXPECT_EQ(zdi_CUtilsArenaCreate(64, &arena), kCUtilsOutOfMemory);
    EXPECT_EQ(arena, nullptr);
  }
  CUtilsArena* arena = nullptr;
  ASSERT_EQ(zdi_CUtilsArenaCreate(16, &arena), 0);
  for (int k : {0, 1}) {
    FailNext f(k);
    EXPECT_EQ(zdi_CUtilsArenaAlloc(arena, 100, 1), nullptr);
    EXPECT_EQ(arena->next, nullptr);
  }
  EXPECT_NE(zdi_CUtilsArenaAlloc(arena, 100, 1), nullptr);
  zdi_CUtilsArenaDestroy(arena);
}

TEST(CUtilsNoMem, ListCopyFreesPartialCopy) {
  char16_t wide[] = u"w";
  char n0[] = "A", n1[] = "B", v0[] = "x";
  CUtilsNVList second{n1, kNVTypeWStr, {}, nullptr, nullptr};
  second.value.wstr = wide;
  CUtilsNVList first{n0, kNVTypeStr, {}, nullptr, &second};
  first.value.str = v0;
  // Calls: node, name, value of the first; node, name, value of the second.
  for (int k = 0; k < 6; ++k) {
    FailNext f(k);
    CUtilsNVList* out = &first;
    EXPECT_EQ(zdi_CUtilsNVListCopy(nullptr, &first, &out), kCUtilsOutOfMemory) << k;
    EXPECT_EQ(out, nullptr);
  }
  CUtilsNVList* out = nullptr;
  ASSERT_EQ(zdi_CUtilsNVListCopy(nullptr, &first, &out), 0);
  zdi_CUtilsNVListFree(nullptr, out);
}

TEST(CUtilsNoMem, StringAllocatorsReportIt) {
  {
    FailNext f(0);
    char16_t dummy = 0;
    char16_t* w = &dummy;
    EXPECT_EQ(zdi_CUtilsStrToWStrAlloc(nullptr, "abc", &w), kCUtilsOutOfMemory);
    EXPECT_EQ(w, nullptr);
  }
  {
    FailNext f(0);
    char dummyByte = 0;
    char* s = &dummyByte;
    EXPECT_EQ(zdi_CUtilsWStrToStrAlloc(nullptr, u"abc", &s), kCUtilsOutOfMemory);
    EXPECT_EQ(s, nullptr);
  }
  {
    FailNext f(0);
    EXPECT_EQ(zdi_CUtilsWStrToInt(nullptr, u"12"), -1);
  }
  {
    FailNext f(0);
    EXPECT_EQ(zdi_CUtilsIntToStr(nullptr, 5), nullptr);
  }
}

}  // namespace
