// Counting allocation functions: the program's malloc, calloc, realloc, free (and the
// aligned forms, which operator new may use) call the C library's own and count the
// usable size of every block. One thread at a time counts; the benchmarks are single
// threaded, the counters are atomics all the same.
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

void Add(void* p) {
  if (!p) return;
  const size_t now = gLive.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void Remove(void* p) {
  if (p) gLive.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

namespace benchsupport {

HeapCount HeapNow() { return {gLive.load(), gPeak.load()}; }
void ResetHeapPeak() { gPeak.store(gLive.load()); }

}  // namespace benchsupport

extern "C" {

void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Add(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  Add(p);
  return p;
}
void* realloc(void* old, size_t n) {
  if (old && n == 0) {  // the C library frees the block and gives null
    free(old);
    return nullptr;
  }
  const size_t before = old ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  if (!p) return nullptr;  // the old block stands
  gLive.fetch_sub(before, std::memory_order_relaxed);
  Add(p);
  return p;
}
void free(void* p) {
  Remove(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  Add(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
