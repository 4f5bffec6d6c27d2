// Typed name/value list: header lists and parameters.
//
// A node owns its name and, for the string types, its value. The parameter
// list belongs to the header parser that fills it; copy and free here leave
// it alone.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_status.h"

struct HttpHeaderParam;

inline constexpr uint32_t kNVTypeByte = 0;   // value.byteValue
inline constexpr uint32_t kNVTypeInt = 1;    // value.intValue
inline constexpr uint32_t kNVTypeStr = 2;    // value.str, owned
inline constexpr uint32_t kNVTypeWord = 3;   // value.word, not owned (integer or pointer)
inline constexpr uint32_t kNVTypeWStr = 4;   // value.wstr, owned

union CUtilsNVValue {
  uint8_t byteValue;
  int32_t intValue;
  char* str;
  uintptr_t word;
  char16_t* wstr;
};

struct CUtilsNVList {
  char* name;
  uint32_t type;
  CUtilsNVValue value;
  HttpHeaderParam* params;
  CUtilsNVList* next;
};

// The phone's node was 20 bytes; pools that serve nodes take the larger of
// their configured block size and this.
static_assert(sizeof(CUtilsNVList) == 40, "x86_64 layout of a list node");

// Deep copy in *out (null for an empty list); on kCUtilsOutOfMemory nothing
// of the copy stays allocated and *out is null.
int32_t zdi_CUtilsNVListCopy(CMemPool* pool, const CUtilsNVList* list, CUtilsNVList** out);
void zdi_CUtilsNVListFree(CMemPool* pool, CUtilsNVList* list);
