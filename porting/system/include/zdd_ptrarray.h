// Growable array of pointers, kept in insertion order. Used for the paint list, the text-item
// list, the image-control list, the animation list and the decoded-image cache.
#pragma once

#include <cstdint>

struct zdd_PtrArray {
  int32_t capacity;  // slots allocated
  int32_t count;     // slots used: items[0 .. count-1]
  void** items;
};

// Slots added when the array is full (and by a grow of 0).
constexpr int32_t kZddPtrArrayStep = 1000;

// Empties the array and grows it by kZddPtrArrayStep slots; 1, or 0 without memory.
int32_t zdd_PtrArrayInit(zdd_PtrArray* array);
// New block of capacity + extra slots (kZddPtrArrayStep when extra is 0); 1, or 0 (unchanged).
int32_t zdd_PtrArrayGrow(zdd_PtrArray* array, int32_t extra);
int32_t zdd_PtrArrayAdd(zdd_PtrArray* array, void* item);
// Removes the first slot equal to item, later slots move down; 1, or 0 when absent.
int32_t zdd_PtrArrayRemove(zdd_PtrArray* array, void* item);
int32_t zdd_PtrArrayContains(const zdd_PtrArray* array, const void* item);
void* zdd_PtrArrayGetAt(const zdd_PtrArray* array, int32_t index);
int32_t zdd_PtrArrayGetCount(const zdd_PtrArray* array);
// count = 0; the block is kept.
void zdd_PtrArrayClear(zdd_PtrArray* array);
// Frees the block (shutdown); the array is empty with no slots afterwards.
void zdd_PtrArrayFree(zdd_PtrArray* array);
