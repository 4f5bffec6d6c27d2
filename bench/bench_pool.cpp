// Pool allocation against calloc/free on the same patterns. Pool blocks come
// zero-filled, so calloc is the fair heap counterpart. Prints the time per
// allocate+free pair of each and the ratio pool / heap (below 1: the pool is
// faster).
//
// Then the cost per step as a growable pool and an arena grow large: it
// should stay flat (each step of 10x in size at most 12x the total time).
//
//   bench_pool [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cutils_arena.h"
#include "cutils_mem.h"

namespace {

constexpr uint32_t kBlocks = 320;    // the engine's memory context
constexpr uint32_t kBlockSize = 28;
constexpr uint32_t kGrowChunk = 50;  // a growable node pool

struct Heap {
  void* alloc() { return calloc(1, kBlockSize); }
  void release(void* p) { free(p); }
};

struct Pool {
  CMemPool* pool;
  void* alloc() { return zdi_CUtilsMemAlloc(pool, 1, kBlockSize); }
  void release(void* p) { zdi_CUtilsMemFree(pool, p); }
};

volatile uint8_t sink;

// The caller touches what it gets, as real users do.
inline void use(void* p) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = 1;
  sink = b[kBlockSize - 1];
}

// One block at a time, freed at once (request records, temporaries).
template <typename A>
uint64_t lifo(A& a, int rounds) {
  uint64_t pairs = 0;
  for (int r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      void* p = a.alloc();
      use(p);
      a.release(p);
      ++pairs;
    }
  }
  return pairs;
}

// Fill to the pool's size, free everything in order, refill (a tree built
// and dropped).
template <typename A>
uint64_t batch(A& a, int rounds, uint32_t count) {
  std::vector<void*> live(count);
  uint64_t pairs = 0;
  for (int r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < count; ++i) use(live[i] = a.alloc());
    for (uint32_t i = 0; i < count; ++i) a.release(live[i]);
    pairs += count;
  }
  return pairs;
}

// About 200 live blocks, each step frees a pseudo-random one and allocates
// again (headers and requests coming and going).
template <typename A>
uint64_t churn(A& a, int rounds) {
  constexpr uint32_t kLive = 200;
  std::vector<void*> live(kLive);
  for (auto& p : live) use(p = a.alloc());
  uint32_t x = 12345;
  uint64_t pairs = 0;
  for (int r = 0; r < rounds; ++r) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      x = x * 1103515245u + 12345u;
      uint32_t k = (x >> 16) % kLive;
      a.release(live[k]);
      use(live[k] = a.alloc());
      ++pairs;
    }
  }
  for (void* p : live) a.release(p);
  return pairs;
}

template <typename F>
double nsPerPairOnce(F& run) {
  auto t0 = std::chrono::steady_clock::now();
  uint64_t pairs = run();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(pairs);
}

// Pool and heap runs alternate and the best of several counts, so that a
// busy machine disturbs both sides alike.
constexpr int kRepeats = 7;

template <typename P, typename H>
void compare(const char* name, P&& pool, H&& heap) {
  pool();  // warm up both
  heap();
  double bestPool = 1e30, bestHeap = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    double p = nsPerPairOnce(pool);
    double h = nsPerPairOnce(heap);
    if (p < bestPool) bestPool = p;
    if (h < bestHeap) bestHeap = h;
  }
  printf("%-32s pool %7.2f ns  calloc/free %7.2f ns  ratio %.2f\n", name, bestPool, bestHeap,
         bestPool / bestHeap);
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A pool holding `live` blocks, then as many random free + allocate steps:
// every free makes a hole somewhere in the chain for the next allocation.
double poolNsPerStep(uint32_t live) {
  CMemPool* pool = nullptr;
  if (zdi_CMemCreate(kGrowChunk, kBlockSize, &pool) != 0) return -1;
  std::vector<void*> blocks(live);
  for (auto& p : blocks) use(p = zdi_CMemAlloc(pool));
  uint32_t x = 987654321u;
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < live; ++i) {
    x = x * 1103515245u + 12345u;
    uint32_t k = (x >> 8) % live;
    zdi_CMemFree(pool, blocks[k]);
    use(blocks[k] = zdi_CMemAlloc(pool));
  }
  double s = secondsSince(t0);
  zdi_CMemDestroy(pool);
  return s * 1e9 / live;
}

// The same steps on the heap: what the memory itself costs at that size.
double heapNsPerStep(uint32_t live) {
  std::vector<void*> blocks(live);
  for (auto& p : blocks) use(p = calloc(1, kBlockSize));
  uint32_t x = 987654321u;
  auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < live; ++i) {
    x = x * 1103515245u + 12345u;
    uint32_t k = (x >> 8) % live;
    free(blocks[k]);
    use(blocks[k] = calloc(1, kBlockSize));
  }
  double s = secondsSince(t0);
  for (void* p : blocks) free(p);
  return s * 1e9 / live;
}

// An arena filled to `bytes` with a parser's mix: short strings, UTF-16
// text and records, now and then a large block that leaves room behind.
double arenaNsPerMb(uint32_t bytes) {
  CUtilsArena* arena = nullptr;
  if (zdi_CUtilsArenaCreate(kCUtilsArenaMaxChunk, &arena) != 0) return -1;
  uint32_t x = 12345u;
  uint64_t filled = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (filled < bytes) {
    x = x * 1103515245u + 12345u;
    uint32_t r = (x >> 16) % 100;
    uint32_t elementSize = r < 50 ? 1 : r < 80 ? 2 : 24;
    uint32_t count = r == 99 ? 3000 : 1 + (x >> 8) % 40;
    auto* p = static_cast<uint8_t*>(zdi_CUtilsArenaAlloc(arena, count, elementSize));
    if (p == nullptr) break;
    p[0] = 1;
    filled += uint64_t{count} * elementSize;
  }
  double s = secondsSince(t0);
  zdi_CUtilsArenaDestroy(arena);
  return s * 1e9 / (bytes / 1048576.0);
}

void scaling() {
  const uint32_t kLive[] = {10000, 100000, 1000000};
  double first = 0;
  for (uint32_t live : kLive) {
    double ns = poolNsPerStep(live);
    double heapNs = heapNsPerStep(live);
    if (first == 0) first = ns;
    printf("pool, %8u live blocks, free+alloc %8.2f ns  (x%.2f of the smallest)  calloc/free %8.2f ns\n",
           live, ns, ns / first, heapNs);
  }
  const uint32_t kMb[] = {1, 10, 100};
  first = 0;
  for (uint32_t mb : kMb) {
    double ns = arenaNsPerMb(mb * 1048576u);
    if (first == 0) first = ns;
    printf("arena, %4u MB, %10.0f ns per MB  (x%.2f of the smallest)\n", mb, ns, ns / first);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5000;
  if (rounds < 1) rounds = 1;
  Heap heap;
  Pool fixed{nullptr};
  Pool growable{nullptr};
  if (zdi_CUtilsMemCreate(kBlocks, kBlockSize, &fixed.pool) != 0 ||
      zdi_CMemCreate(kGrowChunk, kBlockSize, &growable.pool) != 0) {
    fprintf(stderr, "cannot create pools\n");
    return 1;
  }
  compare("one at a time (fixed)", [&] { return lifo(fixed, rounds); },
          [&] { return lifo(heap, rounds); });
  compare("fill 320 and empty (fixed)", [&] { return batch(fixed, rounds, kBlocks); },
          [&] { return batch(heap, rounds, kBlocks); });
  compare("fill 320 and empty (growable)", [&] { return batch(growable, rounds, kBlocks); },
          [&] { return batch(heap, rounds, kBlocks); });
  compare("200 live, random frees (fixed)", [&] { return churn(fixed, rounds); },
          [&] { return churn(heap, rounds); });
  zdi_CUtilsMemDestroy(fixed.pool);
  zdi_CMemDestroy(growable.pool);
  scaling();
  return 0;
}
