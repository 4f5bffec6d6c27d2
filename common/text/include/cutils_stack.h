// Pointer stack whose links come from a growable pool the stack owns.
// A value of null cannot be told from an empty stack: push non-null pointers.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_status.h"

struct CUtilsStackLink {
  void* value;
  CUtilsStackLink* next;
};

// Two words on x86_64: the link pool's block size.
static_assert(sizeof(CUtilsStackLink) == 16, "x86_64 layout of a stack link");

struct CUtilsStack {
  CUtilsStackLink* top;
  CMemPool* links;
};

int32_t zdi_CUtilsStackInit(uint32_t linksPerChunk, CUtilsStack* stack);
int32_t zdi_CUtilsStackPush(void* value, CUtilsStack* stack);
void* zdi_CUtilsStackPop(CUtilsStack* stack);
void* zdi_CUtilsStackTop(CUtilsStack* stack);
void zdi_CUtilsStackDestroy(CUtilsStack* stack);
