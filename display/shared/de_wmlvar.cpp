// WML variables: the store and the substitution of references.
//
// The store is one list of nodes in creation order, each name at most once,
// looked up by its name hash first. A value is kept in stored form, every
// "$" doubled, so that reading it back through substitution gives the value
// as it was set; the read-back form only undoes the doubling and never
// expands a reference inside a value again.
//
// Substitution is a single left-to-right scan. Literal text runs up to the
// next "$"; at a "$" the scanner decides between "$$" (one "$"), a bracketed
// reference "$(name)" or "$(name:conversion)", a plain reference "$name",
// and a stray "$", which is dropped with the text after it up to the next
// space (or up to the next "$" when that comes first). The scan never backs
// up, so its cost is the text's length plus what it appends.
#include "de_wmlvar.h"

#include <cstring>
#include <string>

#include "cutils_str.h"
#include "de_status.h"
#include "de_text.h"

namespace {

// Room the result of a substitution starts with beyond the text's length.
constexpr uint32_t kSubstituteHeadroom = 1024;

bool isNameUnit(char16_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
         (unit >= '0' && unit <= '9') || unit == '_';
}

bool sameName(const char16_t* a, const char16_t* b, uint32_t bLength) {
  for (uint32_t i = 0; i < bLength; ++i) {
    if (a[i] != b[i]) return false;
  }
  return a[bLength] == 0;
}

// The node of a name given as a span (not terminated); *failed is set when
// memory runs out.
DeWmlVarNode* findSpan(const DeWmlVarStore* store, const char16_t* name, uint32_t length,
                       bool* failed) {
  // The hash runs over a terminated text: hash the span through a copy,
  // on the stack for the usual short names.
  constexpr uint32_t kShortName = 64;
  char16_t shortCopy[kShortName + 1];
  uint32_t hash;
  if (length <= kShortName) {
    std::memcpy(shortCopy, name, length * sizeof(char16_t));
    shortCopy[length] = 0;
    hash = zdi_CUtilsWStrHash(shortCopy);
  } else {
    char16_t* copy = zdi_CUtilsWStrDupN(store->memory, name, 0, static_cast<int32_t>(length));
    if (copy == nullptr) {
      *failed = true;
      return nullptr;
    }
    hash = zdi_CUtilsWStrHash(copy);
    zdi_CUtilsMemFree(store->memory, copy);
  }
  for (DeWmlVarNode* node = store->first; node != nullptr; node = node->next) {
    if (node->hash == hash && sameName(node->name, name, length)) return node;
  }
  return nullptr;
}

DeWmlVarNode* findName(const DeWmlVarStore* store, const char16_t* name) {
  uint32_t hash = zdi_CUtilsWStrHash(name);
  for (DeWmlVarNode* node = store->first; node != nullptr; node = node->next) {
    if (node->hash == hash &&
        std::char_traits<char16_t>::compare(node->name, name, de::wideLength(name) + 1) == 0) {
      return node;
    }
  }
  return nullptr;
}

// Appends the read-back form of a stored value: each "$$" gives one "$".
void addReadBack(de::WideBuilder& out, const char16_t* stored) {
  for (const char16_t* p = stored; *p != 0; ++p) {
    out.add(*p);
    if (*p == u'$' && p[1] == u'$') ++p;
  }
}

// Appends text in stored form: each "$" doubled.
void addStored(de::WideBuilder& out, const char16_t* text) {
  for (const char16_t* p = text; *p != 0; ++p) {
    out.add(*p);
    if (*p == u'$') out.add(u'$');
  }
}

// Appends the value of the named variable under a conversion; an unknown or
// empty variable adds nothing.
void addReference(const DeWmlVarStore* store, de::WideBuilder& out, const char16_t* name,
                  uint32_t nameLength, uint32_t conversion) {
  if (nameLength == 0) return;
  bool failed = false;
  DeWmlVarNode* node = findSpan(store, name, nameLength, &failed);
  if (failed) out.markFailed();
  if (node == nullptr || node->value[0] == 0) return;
  de::WideBuilder value(store->memory, de::builderSize(uint64_t{de::wideLength(node->value)} + 1));
  addReadBack(value, node->value);
  char16_t* plain = value.release();
  if (plain == nullptr) {
    out.markFailed();
    return;
  }
  char16_t* converted = plain;
  if (conversion == kDeWmlConvEscape) {
    converted = de::escapeText(store->memory, plain, {false, false});
  } else if (conversion == kDeWmlConvUnescape) {
    converted = de::unescapeText(store->memory, plain);
  }
  if (converted == nullptr) {
    out.markFailed();
  } else {
    out.addSpan(converted, de::wideLength(converted));
  }
  if (converted != plain) zdi_CUtilsMemFree(store->memory, converted);
  zdi_CUtilsMemFree(store->memory, plain);
}

uint32_t conversionOf(char16_t letter) {
  if (letter == u'e' || letter == u'E') return kDeWmlConvEscape;
  if (letter == u'u' || letter == u'U') return kDeWmlConvUnescape;
  return kDeWmlConvNone;
}

}  // namespace

int32_t zdi_WMLVarCreate(MemContext* memory, DeWmlVarStore** outStore) {
  if (outStore == nullptr) return kDeBadArgument;
  *outStore = nullptr;
  auto* store = static_cast<DeWmlVarStore*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeWmlVarStore)));
  if (store == nullptr) return kDeOutOfMemory;
  if (zdi_CMemCreate(kDeWmlVarPoolChunk, sizeof(DeWmlVarNode), &store->nodePool) != 0 ||
      store->nodePool == nullptr) {
    zdi_CUtilsMemFree(memory, store);
    return kDeOutOfMemory;
  }
  store->memory = memory;
  *outStore = store;
  return 0;
}

int32_t zdi_WMLVarSet(DeWmlVarStore* store, const char16_t* name, const char16_t* value,
                      uint32_t mode) {
  if (store == nullptr || name == nullptr) return kDeBadArgument;
  if (value == nullptr) value = u"";
  DeWmlVarNode* node = findName(store, name);

  // The new stored value is made first, so a failure leaves the old one.
  de::WideBuilder stored(store->memory, de::builderSize(uint64_t{de::wideLength(value)} * 2 + 1));
  addStored(stored, value);
  if (node != nullptr && mode == kDeWmlVarPrepend && node->value[0] != 0) {
    stored.add(u';');
    // The old value is already in stored form.
    stored.addSpan(node->value, de::wideLength(node->value));
  }
  char16_t* newValue = stored.release();
  if (newValue == nullptr) return kDeOutOfMemory;

  if (node != nullptr) {
    zdi_CUtilsMemFree(store->memory, node->value);
    node->value = newValue;
    return 0;
  }
  char16_t* newName = zdi_CUtilsWStrDup(store->memory, name);
  auto* fresh = static_cast<DeWmlVarNode*>(zdi_CMemAlloc(store->nodePool));
  if (newName == nullptr || fresh == nullptr) {
    zdi_CUtilsMemFree(store->memory, newName);
    zdi_CUtilsMemFree(store->memory, newValue);
    if (fresh != nullptr) zdi_CMemFree(store->nodePool, fresh);
    return kDeOutOfMemory;
  }
  fresh->name = newName;
  fresh->value = newValue;
  fresh->hash = zdi_CUtilsWStrHash(name);
  fresh->next = nullptr;
  if (store->last != nullptr) {
    store->last->next = fresh;
  } else {
    store->first = fresh;
  }
  store->last = fresh;
  return 0;
}

int32_t deGetWMLVarValue(DeWmlVarStore* store, const char16_t* name, uint32_t mode,
                         char16_t** outValue) {
  if (outValue == nullptr) return kDeBadArgument;
  *outValue = nullptr;
  if (store == nullptr || name == nullptr) return kDeBadArgument;
  DeWmlVarNode* node = findName(store, name);
  if (node == nullptr) return 0;
  de::WideBuilder out(store->memory, de::builderSize(uint64_t{de::wideLength(node->value)} + 1));
  if (mode == kDeWmlVarStoredForm) {
    out.addSpan(node->value, de::wideLength(node->value));
  } else {
    addReadBack(out, node->value);
  }
  *outValue = out.release();
  return *outValue == nullptr ? kDeOutOfMemory : 0;
}

int32_t zdi_WMLVarGet(DeWmlVarStore* store, const char16_t* name, uint32_t mode,
                      char16_t** outValue) {
  return deGetWMLVarValue(store, name, mode, outValue);
}

void zdi_WMLVarClear(DeWmlVarStore* store) {
  if (store == nullptr) return;
  for (DeWmlVarNode* node = store->first; node != nullptr; node = node->next) {
    zdi_CUtilsMemFree(store->memory, node->name);
    zdi_CUtilsMemFree(store->memory, node->value);
  }
  store->first = nullptr;
  store->last = nullptr;
  zdi_CMemReset(store->nodePool);
}

void zdi_WMLVarDestroy(DeWmlVarStore* store) {
  if (store == nullptr) return;
  zdi_WMLVarClear(store);
  zdi_CMemDestroy(store->nodePool);
  zdi_CUtilsMemFree(store->memory, store);
}

int32_t zdi_WMLVarSubstitute(DeWmlVarStore* store, const char16_t* text, uint32_t conversion,
                             char16_t** outText) {
  if (outText == nullptr) return kDeBadArgument;
  *outText = nullptr;
  if (store == nullptr || text == nullptr) return kDeBadArgument;
  uint32_t length = de::wideLength(text);
  const char16_t* end = text + length;
  const char16_t* dollar = std::char_traits<char16_t>::find(text, length, u'$');
  if (dollar == nullptr) {
    *outText = zdi_CUtilsWStrDup(store->memory, text);
    return *outText == nullptr ? kDeOutOfMemory : 0;
  }
  uint64_t initial = uint64_t{length} + kSubstituteHeadroom;
  de::WideBuilder out(store->memory, initial > de::kMaxBuiltUnits ? de::kMaxBuiltUnits
                                                                  : static_cast<uint32_t>(initial));
  const char16_t* p = text;
  while (p < end && !out.failed()) {
    const char16_t* next = std::char_traits<char16_t>::find(p, static_cast<size_t>(end - p), u'$');
    if (next == nullptr) next = end;
    out.addSpan(p, static_cast<uint32_t>(next - p));
    p = next;
    if (p == end) break;

    // p is at a "$".
    if (p[1] == u'$') {
      out.add(u'$');
      p += 2;
      continue;
    }
    if (p[1] == u'(') {
      const char16_t* name = p + 2;
      const char16_t* q = name;
      while (q < end && isNameUnit(*q)) ++q;
      uint32_t nameLength = static_cast<uint32_t>(q - name);
      if (q < end && *q == u')') {
        addReference(store, out, name, nameLength, conversion);
        p = q + 1;
      } else if (q < end && *q == u':') {
        uint32_t own = conversionOf(q[1]);
        const char16_t* close =
            std::char_traits<char16_t>::find(q + 1, static_cast<size_t>(end - q - 1), u')');
        addReference(store, out, name, nameLength, own);
        // Without a ")" the reference ends at the ":", which stays in the text.
        p = close != nullptr ? close + 1 : q;
      } else {
        addReference(store, out, name, nameLength, conversion);
        p = q;
      }
      continue;
    }
    if (p + 1 < end && isNameUnit(p[1])) {
      const char16_t* name = p + 1;
      const char16_t* q = name;
      while (q < end && isNameUnit(*q)) ++q;
      addReference(store, out, name, static_cast<uint32_t>(q - name), conversion);
      p = q;
      continue;
    }
    // A stray "$": dropped with what follows up to a space, or up to the
    // next "$" when that comes first.
    const char16_t* q = p + 1;
    while (q < end && *q != u' ' && *q != u'$') ++q;
    p = q;
  }
  *outText = out.release();
  return *outText == nullptr ? kDeOutOfMemory : 0;
}

int32_t deCheckVarName(const char* name) {
  if (name == nullptr || name[0] == 0) return kDeBadVarName;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return kDeBadVarName;
  for (const char* p = name + 1; *p != 0; ++p) {
    if (!letter(*p) && !(*p >= '0' && *p <= '9')) return kDeBadVarName;
  }
  return 0;
}
