// A calloc that fails on request, for the tests that make each allocation fail in turn.
// It replaces the C library's calloc for the whole program (the pools' heap side and the
// stores allocate through it), forwarding to the next definition unless a failure is armed,
// so a program includes this header in exactly one file and is built on its own (ALONE in
// tests/CMakeLists.txt).
#pragma once

#include <dlfcn.h>

#include <cstddef>

namespace kivo_test {

inline int gCallocFailAt = -1;  // the call (counted from 0) that fails; -1 none
inline int gCallocCalls = 0;

// Arms the failure of the k-th calloc from now for the life of the record.
struct FailCall {
  explicit FailCall(int k) {
    gCallocFailAt = k;
    gCallocCalls = 0;
  }
  ~FailCall() { gCallocFailAt = -1; }
  FailCall(const FailCall&) = delete;
  FailCall& operator=(const FailCall&) = delete;
};

}  // namespace kivo_test

extern "C" void* calloc(size_t n, size_t size) {
  using CallocFn = void* (*)(size_t, size_t);
  static CallocFn next = nullptr;
  if (next == nullptr) {
    static bool resolving = false;
    if (resolving) return nullptr;  // dlsym's own request; it copes with null
    resolving = true;
    next = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    resolving = false;
  }
  if (kivo_test::gCallocFailAt >= 0 && kivo_test::gCallocCalls++ == kivo_test::gCallocFailAt) return nullptr;
  return next(n, size);
}
