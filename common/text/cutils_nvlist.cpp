// Name/value list copy and free.
#include "cutils_nvlist.h"

#include "cutils_str.h"

// Makes a deep copy of a linked name/value list in pool memory and frees such a list. The copy
// keeps the source order and owns its names and string values, so either list can be freed without
// the other. When an allocation fails, the copy routine hands the part built so far to the free
// routine and leaves *out null.
int32_t zdi_CUtilsNVListCopy(CMemPool* pool, const CUtilsNVList* list, CUtilsNVList** out) {
  if (out == nullptr) return kCUtilsNullArgument;
  *out = nullptr;
  CUtilsNVList* head = nullptr;
  CUtilsNVList** tail = &head;
  for (const CUtilsNVList* src = list; src != nullptr; src = src->next) {
    // The code below does not write next or a null name, so it relies on zeroed memory here.
    auto* node = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(CUtilsNVList)));
    if (node == nullptr) {
      zdi_CUtilsNVListFree(pool, head);
      return kCUtilsOutOfMemory;
    }
    *tail = node;
    // Linked before its strings are copied, so a later failure frees this node as well.
    tail = &node->next;
    // Set before a string value is stored, since the free routine picks what to release by type.
    node->type = src->type;
    bool ok = true;
    if (src->name != nullptr) {
      node->name = zdi_CUtilsStrDup(pool, src->name);
      ok = node->name != nullptr;
    }
    switch (src->type) {
      case kNVTypeByte:
        node->value.byteValue = src->value.byteValue;
        break;
      case kNVTypeInt:
        node->value.intValue = src->value.intValue;
        break;
      case kNVTypeWord:
        node->value.word = src->value.word;
        break;
      case kNVTypeStr:
        if (src->value.str != nullptr) {
          node->value.str = zdi_CUtilsStrDup(pool, src->value.str);
          ok = ok && node->value.str != nullptr;
        }
        break;
      case kNVTypeWStr:
        if (src->value.wstr != nullptr) {
          node->value.wstr = zdi_CUtilsWStrDup(pool, src->value.wstr);
          ok = ok && node->value.wstr != nullptr;
        }
        break;
      default:
        break;  // unknown types carry no value
    }
    if (!ok) {
      zdi_CUtilsNVListFree(pool, head);
      return kCUtilsOutOfMemory;
    }
  }
  *out = head;
  return 0;
}

void zdi_CUtilsNVListFree(CMemPool* pool, CUtilsNVList* list) {
  while (list != nullptr) {
    CUtilsNVList* next = list->next;
    zdi_CUtilsMemFree(pool, list->name);
    if (list->type == kNVTypeStr) zdi_CUtilsMemFree(pool, list->value.str);
    if (list->type == kNVTypeWStr) zdi_CUtilsMemFree(pool, list->value.wstr);
    zdi_CUtilsMemFree(pool, list);
    list = next;
  }
}
