// Live and peak heap bytes of the program, counted by the allocation functions of
// heap_meter.cpp (which stand in for the C library's in the programs that link it). The
// counts are of the sizes the allocator gave (malloc_usable_size), so that what a caller
// asks for and what it holds agree on free and realloc.
#pragma once

#include <cstddef>

namespace benchsupport {

struct HeapCount {
  size_t live;
  size_t peak;
};

// The bytes held now and the most held since the last ResetHeapPeak.
HeapCount HeapNow();
// Starts a new peak from the bytes held now.
void ResetHeapPeak();

}  // namespace benchsupport
