// WML variables: the browser context of WML 1.x. Named UTF-16 values, one
// store per display-engine instance, substituted into attribute values and
// text where "$" is followed by a name, "(name)" or "(name:conversion)".
#pragma once
#include <cstdint>

#include "cutils_mem.h"

struct DeWmlVarNode {
  char16_t* name;   // own copy
  char16_t* value;  // own copy, in stored form (every "$" doubled)
  uint32_t hash;    // name hash modulo 997
  DeWmlVarNode* next;
};

struct DeWmlVarStore {
  CMemPool* nodePool;
  DeWmlVarNode* first;
  DeWmlVarNode* last;
  MemContext* memory;  // names and values
};

// Nodes per chunk of the store's node pool.
inline constexpr uint32_t kDeWmlVarPoolChunk = 50;

// Set modes.
inline constexpr uint32_t kDeWmlVarReplace = 0;
inline constexpr uint32_t kDeWmlVarPrepend = 1;  // new value, ";", the old one
// Get modes.
inline constexpr uint32_t kDeWmlVarStoredForm = 1;
inline constexpr uint32_t kDeWmlVarReadBack = 0;

// Conversions of a substitution.
inline constexpr uint32_t kDeWmlConvEscape = 0;
inline constexpr uint32_t kDeWmlConvUnescape = 1;
inline constexpr uint32_t kDeWmlConvNone = 2;

int32_t zdi_WMLVarCreate(MemContext* memory, DeWmlVarStore** outStore);
int32_t zdi_WMLVarSet(DeWmlVarStore* store, const char16_t* name, const char16_t* value,
                      uint32_t mode);
int32_t zdi_WMLVarGet(DeWmlVarStore* store, const char16_t* name, uint32_t mode,
                      char16_t** outValue);
int32_t deGetWMLVarValue(DeWmlVarStore* store, const char16_t* name, uint32_t mode,
                         char16_t** outValue);
void zdi_WMLVarClear(DeWmlVarStore* store);
void zdi_WMLVarDestroy(DeWmlVarStore* store);
int32_t zdi_WMLVarSubstitute(DeWmlVarStore* store, const char16_t* text, uint32_t conversion,
                             char16_t** outText);
// 0 for a letter or "_" followed by letters, digits or "_"; kDeBadVarName
// otherwise (the empty name included).
int32_t deCheckVarName(const char* name);
