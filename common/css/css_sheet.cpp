// The style sheet's records and memory, and the filing of rules.
//
// Rules live in six buckets by specificity (below 50, 100, 250, 500, 1000,
// and the rest); each bucket is a chain in ascending specificity, rules of
// equal specificity in the order they were filed. Between parses the
// buckets are joined end to end into the sheet's rule list; a parse cuts
// them apart again, files its rules and joins them at the end.
//
// Filing must not cost a walk of the bucket per rule, or a sheet of ten
// thousand rules would take a hundred million steps. Two tables make it
// constant time on average while giving exactly the order and merges that
// walking would:
// - the order index, a sorted array of the specificities present with the
//   last rule of each: a new rule goes right after the last rule of the
//   largest specificity not above its own (found by binary search), or at
//   the head of its bucket when there is none;
// - the chain table, a hash of every rule's selector chain: a rule whose
//   chain equals one of its bucket is merged into that rule instead. The
//   first merge into a rule also indexes its declarations by name (the
//   declaration table) and notes the ends of its list, so that every later
//   merge into it finds a property, or its place, without a walk.

#include <algorithm>
#include <cstring>

#include "css_internal.h"
#include "cutils_charset.h"

namespace {

// Blocks per pool chunk, for each of the four record pools: the built-in
// sheets, a few dozen rules each, are parsed again for every page, and a
// first chunk sized for a big sheet was most of a small page's heap.
constexpr uint32_t kRecordsPerChunk = 4;
// Each pool block is a run of this many records, handed out one by one:
// one pool call per run instead of one per record, while a small sheet
// still takes little memory.
constexpr uint32_t kRecordsPerRun = 8;
// Upper bounds of the first five buckets; the sixth takes the rest.
constexpr int32_t kBucketLimits[kCssBucketCount - 1] = {50, 100, 250, 500, 1000};

int BucketOf(int32_t specificity) {
  for (int b = 0; b < kCssBucketCount - 1; ++b) {
    if (specificity < kBucketLimits[b]) return b;
  }
  return kCssBucketCount - 1;
}

uint32_t HashBytes(uint32_t h, const char* s) {
  for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

// Spreads every input bit over the low bits that pick a slot.
uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h ? h : 1;  // 0 marks an empty slot
}

uint32_t HashChain(const CSSSelector* chain, int bucket) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(bucket);
  for (const CSSSelector* s = chain; s; s = s->next) {
    h = (h ^ (s->type + 1)) * 16777619u;
    h = HashBytes(h, s->text);
    h = (h ^ 0xFFu) * 16777619u;
  }
  return Mix(h);
}

bool ChainsEqual(const CSSSelector* a, const CSSSelector* b) {
  for (; a && b; a = a->next, b = b->next) {
    if (a->type != b->type || std::strcmp(a->text, b->text) != 0) return false;
  }
  return a == nullptr && b == nullptr;
}

bool IsFontName(const char* name) { return name[0] == 'f' && name[1] == 'o'; }

// A rule of the chain table, with what the first merge into it noted.
struct ChainEntry {
  uint32_t hash;
  CSSRule* rule;
  CSSDeclaration* fontTail;  // last declaration of the leading "fo" run, or null
  CSSDeclaration* tail;      // last declaration
  bool indexed;              // its declarations are in the declaration table
};

struct DeclEntry {
  uint32_t hash;
  CSSRule* rule;
  CSSDeclaration* declaration;
};

struct RecordRun {
  uint8_t* next;
  uint32_t left;
};

struct OrderEntry {
  int32_t specificity;
  CSSRule* last;  // the last rule of this specificity in its bucket
};

// Open addressing with linear probing; capacity a power of two, at most half
// full. A slot holds only the hash and the number of its entry; the entries
// sit in blocks, in the order they were stored, the first of kTableFirstBlock
// entries and each next one twice the one before: a built-in sheet of a few
// dozen rules, parsed for every page, takes a few KB, not a large block. A large
// sheet's lookups then touch a slot array a fifth the size (each lookup of a
// new rule is a cache miss that grows with the table), growing rehashes only
// slots, and entries are never copied, so pointers to them stay valid.
// Memory comes from the memory context (the heap, for any real size).
constexpr uint32_t kTableFirstBlockBits = 4;
constexpr uint32_t kTableFirstBlock = 1u << kTableFirstBlockBits;

// Entries the first `blocks` blocks hold together.
uint64_t TableBlocksHold(uint32_t blocks) { return (uint64_t{kTableFirstBlock} << blocks) - kTableFirstBlock; }

struct TableSlot {
  uint32_t hash;   // 0: empty
  uint32_t entry;  // number of the entry
};

template <typename Entry>
struct Table {
  TableSlot* slots;
  uint32_t capacity;
  uint32_t used;
  Entry** blocks;  // blockCount pointers, room for blockRoom
  uint32_t blockCount;
  uint32_t blockRoom;
};

// Entry n sits in block b where the first b blocks hold at most n entries:
// with m = n + kTableFirstBlock, b is the place of m's top bit less the first
// block's, and the offset what m has past that bit.
template <typename Entry>
Entry* TableEntry(Table<Entry>* t, uint32_t n) {
  const uint64_t m = uint64_t{n} + kTableFirstBlock;
  const uint32_t top = 63u - static_cast<uint32_t>(__builtin_clzll(m));
  return &t->blocks[top - kTableFirstBlockBits][m - (uint64_t{1} << top)];
}

template <typename Entry>
void TableFree(MemContext* memory, Table<Entry>* t) {
  zdi_CUtilsMemFree(memory, t->slots);
  for (uint32_t i = 0; i < t->blockCount; ++i) zdi_CUtilsMemFree(memory, t->blocks[i]);
  zdi_CUtilsMemFree(memory, t->blocks);
  *t = {};
}

// Makes room for one more entry; false when out of memory. Sets *moved when
// the slots were rehashed (slot positions found before are stale).
template <typename Entry>
bool TableReserve(MemContext* memory, Table<Entry>* t, bool* moved = nullptr) {
  if (moved) *moved = false;
  if (t->used == TableBlocksHold(t->blockCount)) {
    if (t->blockCount == t->blockRoom) {
      uint32_t room = t->blockRoom ? t->blockRoom * 2 : 8;
      if (room < t->blockRoom) return false;
      auto* blocks = static_cast<Entry**>(zdi_CUtilsMemAlloc(memory, room, sizeof(Entry*)));
      if (!blocks) return false;
      if (t->blockCount) std::memcpy(blocks, t->blocks, size_t{t->blockCount} * sizeof(Entry*));
      zdi_CUtilsMemFree(memory, t->blocks);
      t->blocks = blocks;
      t->blockRoom = room;
    }
    if (t->blockCount >= 32 - kTableFirstBlockBits) return false;  // the entry numbers would pass 32 bits
    auto* block = static_cast<Entry*>(
        zdi_CUtilsMemAlloc(memory, kTableFirstBlock << t->blockCount, sizeof(Entry)));
    if (!block) return false;
    t->blocks[t->blockCount++] = block;
  }
  if ((t->used + 1) * 2 <= t->capacity) return true;
  uint32_t capacity = t->capacity ? t->capacity * 2 : 64;
  if (capacity < t->capacity) return false;
  auto* slots = static_cast<TableSlot*>(zdi_CUtilsMemAlloc(memory, capacity, sizeof(TableSlot)));
  if (!slots) return false;
  for (uint32_t i = 0; i < t->capacity; ++i) {
    const TableSlot& e = t->slots[i];
    if (!e.hash) continue;
    uint32_t j = e.hash & (capacity - 1);
    while (slots[j].hash) j = (j + 1) & (capacity - 1);
    slots[j] = e;
  }
  zdi_CUtilsMemFree(memory, t->slots);
  t->slots = slots;
  t->capacity = capacity;
  if (moved) *moved = true;
  return true;
}

// The entry of this hash that match accepts, or null; *vacant (when asked)
// becomes the empty slot the probe ended at, where such an entry would go.
template <typename Entry, typename Match>
Entry* TableFind(Table<Entry>* t, uint32_t hash, Match match, uint32_t* vacant = nullptr) {
  if (vacant) *vacant = UINT32_MAX;
  if (!t->capacity) return nullptr;
  for (uint32_t j = hash & (t->capacity - 1);; j = (j + 1) & (t->capacity - 1)) {
    const TableSlot& slot = t->slots[j];
    if (!slot.hash) {
      if (vacant) *vacant = j;
      return nullptr;
    }
    if (slot.hash == hash) {
      Entry* e = TableEntry(t, slot.entry);
      if (match(*e)) return e;
    }
  }
}

// Stores e in the empty slot `at` (UINT32_MAX: the first empty slot of its
// probe); the caller reserved room first.
template <typename Entry>
Entry* TableInsert(Table<Entry>* t, const Entry& e, uint32_t at = UINT32_MAX) {
  uint32_t j = at;
  if (j == UINT32_MAX) {
    j = e.hash & (t->capacity - 1);
    while (t->slots[j].hash) j = (j + 1) & (t->capacity - 1);
  }
  t->slots[j] = TableSlot{e.hash, t->used};
  Entry* stored = TableEntry(t, t->used++);
  *stored = e;
  return stored;
}

uint32_t DeclHash(const CSSRule* rule, const char* name) {
  uint32_t h = 2166136261u;
  auto bits = reinterpret_cast<uintptr_t>(rule);
  for (int i = 0; i < 8; ++i) h = (h ^ ((bits >> (8 * i)) & 0xFFu)) * 16777619u;
  return Mix(HashBytes(h, name));
}

}  // namespace

struct CSSSheetIndex {
  Table<ChainEntry> chains;
  Table<DeclEntry> declarations;
  OrderEntry* order;
  uint32_t orderCount;
  uint32_t orderCapacity;
  CSSRule* tails[kCssBucketCount];
  CSSImport* lastImport;
  uint32_t declarationRecords;  // live declaration records, for kCssMaxDeclarations
  // Records given back during parses wait here to be handed out again (a
  // record is one of a pool block's run, which the pool cannot take back
  // alone).
  CSSDeclaration* freeDeclarations;
  CSSSelector* freeSelectors;
  RecordRun runs[4];  // imports, selector parts, declarations, rules
  const CSSSelector* preparedChain;  // the chain CssPrepareRule hashed, or null
  uint32_t preparedHash;
};

enum RunKind { kImportRun, kSelectorRun, kDeclarationRun, kRuleRun };

// A zero-filled record of the given kind from its pool, or null.
template <typename Record>
static Record* NewRecord(CSSParseState* state, RunKind kind, CMemPool* pool) {
  RecordRun& run = state->index->runs[kind];
  if (run.left == 0) {
    run.next = static_cast<uint8_t*>(zdi_CMemAlloc(pool));
    if (!run.next) return nullptr;
    run.left = kRecordsPerRun;
  }
  auto* record = reinterpret_cast<Record*>(run.next);
  run.next += sizeof(Record);
  --run.left;
  return record;
}

// ---------------------------------------------------------------------------
// Records and memory

int32_t zdi_CSSCreatePools(CSSStyleSheet* sheet) {
  MemContext* memory = sheet->memory;
  auto* state = static_cast<CSSParseState*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CSSParseState)));
  if (!state) return kCUtilsOutOfMemory;
  sheet->state = state;
  state->index = static_cast<CSSSheetIndex*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CSSSheetIndex)));
  if (!state->index) return kCUtilsOutOfMemory;
  // R1: a pool block holds whole records (a run of them).
  if (zdi_CMemCreate(kRecordsPerChunk, kRecordsPerRun * sizeof(CSSImport), &state->importPool) != 0 ||
      zdi_CMemCreate(kRecordsPerChunk, kRecordsPerRun * sizeof(CSSSelector), &state->selectorPool) != 0 ||
      zdi_CMemCreate(kRecordsPerChunk, kRecordsPerRun * sizeof(CSSDeclaration), &state->declarationPool) != 0 ||
      zdi_CMemCreate(kRecordsPerChunk, kRecordsPerRun * sizeof(CSSRule), &state->rulePool) != 0) {
    return kCUtilsOutOfMemory;
  }
  return 0;
}

static int32_t AddKeptText(CSSParseJob* job, char* text) {
  MemContext* memory = job->memory;
  auto* link = static_cast<CSSKeptText*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CSSKeptText)));
  if (!link) {
    zdi_CUtilsMemFree(memory, text);
    return kCUtilsOutOfMemory;
  }
  CSSParseState* state = job->sheet->state;
  link->text = text;
  link->next = state->keptTexts;
  state->keptTexts = link;
  return 0;
}

// A buffer of length bytes plus two zero bytes (a terminator for 8-bit and
// for 16-bit readers), kept with the sheet.
static int32_t NewKeptBuffer(CSSParseJob* job, uint64_t length, char** out) {
  *out = nullptr;
  if (length + 2 > UINT32_MAX) return kCUtilsOutOfMemory;
  auto* text = static_cast<char*>(
      zdi_CUtilsMemAlloc(job->memory, static_cast<uint32_t>(length + 2), 1));
  if (!text) return kCUtilsOutOfMemory;
  int32_t rc = AddKeptText(job, text);
  if (rc == 0) *out = text;
  return rc;
}

int32_t zdi_CSSKeepText(CSSParseJob* job, const char* text, uint32_t length, char** out) {
  int32_t rc = NewKeptBuffer(job, length, out);
  if (rc == 0 && length && text) std::memcpy(*out, text, length);
  return rc;
}

int32_t zdi_CSSKeepUtf16Text(CSSParseJob* job, const uint8_t* bytes, uint32_t length,
                             int32_t byteOrder, char** out, uint32_t* outLength) {
  // Each 16-bit unit becomes at most three bytes (a pair of them four).
  uint64_t room = static_cast<uint64_t>(length) * 3 / 2 + 1;
  if (room > INT32_MAX) return kCUtilsOutOfMemory;
  int32_t rc = NewKeptBuffer(job, room, out);
  if (rc != 0) return rc;
  auto count = static_cast<int32_t>(room);
  if (length < 2) {
    count = 0;
  } else {
    rc = zdi_CUtilsCharsetUtf16ToUtf8(bytes, length & ~1u, byteOrder, &count, *out);
    if (rc != 0) count = 0;  // the room always suffices; keep an empty text otherwise
  }
  (*out)[count] = 0;
  *outLength = static_cast<uint32_t>(count);
  return 0;
}

CSSSelector* CssNewSelector(CSSParseJob* job) {
  CSSSheetIndex* index = job->sheet->state->index;
  CSSSelector* s = index->freeSelectors;
  if (s) {
    index->freeSelectors = s->next;
    *s = {};
    return s;
  }
  s = NewRecord<CSSSelector>(job->sheet->state, kSelectorRun, job->sheet->state->selectorPool);
  if (!s) job->status = kCUtilsOutOfMemory;
  return s;
}

CSSDeclaration* CssNewDeclaration(CSSParseJob* job) {
  CSSSheetIndex* index = job->sheet->state->index;
  CSSDeclaration* d = index->freeDeclarations;
  if (d) {
    index->freeDeclarations = d->next;
    *d = {};
  } else {
    d = NewRecord<CSSDeclaration>(job->sheet->state, kDeclarationRun, job->sheet->state->declarationPool);
    if (!d) {
      job->status = kCUtilsOutOfMemory;
      return nullptr;
    }
  }
  ++index->declarationRecords;
  return d;
}

void CssDropDeclaration(CSSParseJob* job, CSSDeclaration* declaration) {
  CSSSheetIndex* index = job->sheet->state->index;
  declaration->next = index->freeDeclarations;
  index->freeDeclarations = declaration;
  --index->declarationRecords;
}

void CssDropChain(CSSParseJob* job, CSSSelector* chain) {
  CSSSheetIndex* index = job->sheet->state->index;
  while (chain) {
    CSSSelector* next = chain->next;
    chain->next = index->freeSelectors;
    index->freeSelectors = chain;
    chain = next;
  }
}

bool CssDeclarationsFit(CSSParseJob* job, uint64_t count) {
  return job->sheet->state->index->declarationRecords + count <= kCssMaxDeclarations;
}

int32_t CssCopyDeclarations(CSSParseJob* job, const CSSDeclaration* list, CSSDeclaration** out) {
  *out = nullptr;
  CSSDeclaration** link = out;
  for (; list; list = list->next) {
    CSSDeclaration* d = CssNewDeclaration(job);
    if (!d) return kCUtilsOutOfMemory;
    d->name = list->name;
    d->value = list->value;
    d->weight = list->weight;
    *link = d;
    link = &d->next;
  }
  return 0;
}

int32_t zdi_CSSAppendImport(CSSParseJob* job, char16_t* url) {
  CSSParseState* state = job->sheet->state;
  auto* import = NewRecord<CSSImport>(state, kImportRun, state->importPool);
  if (!import) {
    zdi_CUtilsMemFree(job->memory, url);
    return kCUtilsOutOfMemory;
  }
  import->url = url;
  import->weight = job->input->weight;
  if (state->index->lastImport) {
    state->index->lastImport->next = import;
  } else {
    job->sheet->imports = import;
  }
  state->index->lastImport = import;
  return 0;
}

// ---------------------------------------------------------------------------
// Filing

// Notes the ends of rule's declaration list and indexes its names.
static bool IndexRuleDeclarations(CSSParseJob* job, CSSSheetIndex* index, ChainEntry* entry) {
  entry->fontTail = nullptr;
  entry->tail = nullptr;
  bool leading = true;
  for (CSSDeclaration* d = entry->rule->declarations; d; d = d->next) {
    if (leading && IsFontName(d->name)) {
      entry->fontTail = d;
    } else {
      leading = false;
    }
    entry->tail = d;
    if (!TableReserve(job->memory, &index->declarations)) return false;
    TableInsert(&index->declarations, DeclEntry{DeclHash(entry->rule, d->name), entry->rule, d});
  }
  entry->indexed = true;
  return true;
}

// Merges declarations into the rule of entry: a property the rule has takes
// the new value and weight unless its own weight is above the new one; a
// new property goes at the end, a new font property after the leading run
// of font properties.
static int32_t zdi_CSSMergeRule(CSSParseJob* job, ChainEntry* entry, CSSDeclaration* list) {
  CSSSheetIndex* index = job->sheet->state->index;
  CSSRule* rule = entry->rule;
  if (!entry->indexed && !IndexRuleDeclarations(job, index, entry)) return kCUtilsOutOfMemory;
  while (list) {
    CSSDeclaration* d = list;
    list = list->next;
    d->next = nullptr;
    uint32_t hash = DeclHash(rule, d->name);
    uint32_t vacant = UINT32_MAX;
    DeclEntry* found = TableFind(&index->declarations, hash, [&](const DeclEntry& e) {
      return e.rule == rule && std::strcmp(e.declaration->name, d->name) == 0;
    }, &vacant);
    if (found) {
      CSSDeclaration* old = found->declaration;
      // Unsigned: an important declaration gives way only to another one.
      if (old->weight <= d->weight) {
        old->value = d->value;
        old->weight = d->weight;
      }
      CssDropDeclaration(job, d);
      continue;
    }
    bool moved = false;
    if (!TableReserve(job->memory, &index->declarations, &moved)) {
      CssDropDeclaration(job, d);
      return kCUtilsOutOfMemory;
    }
    TableInsert(&index->declarations, DeclEntry{hash, rule, d}, moved ? UINT32_MAX : vacant);
    if (IsFontName(d->name)) {
      if (entry->fontTail) {
        d->next = entry->fontTail->next;
        entry->fontTail->next = d;
      } else {
        d->next = rule->declarations;
        rule->declarations = d;
      }
      if (entry->tail == entry->fontTail) entry->tail = d;
      entry->fontTail = d;
    } else {
      if (entry->tail) {
        entry->tail->next = d;
      } else {
        rule->declarations = d;
      }
      entry->tail = d;
    }
  }
  return 0;
}


// Inserts rule after every rule of its bucket whose specificity is not above
// its own.
static int32_t InsertInOrder(CSSParseJob* job, CSSRule* rule, int bucket) {
  CSSSheetIndex* index = job->sheet->state->index;
  CSSRule** heads = job->sheet->buckets;
  OrderEntry* begin = index->order;
  OrderEntry* end = begin + index->orderCount;
  OrderEntry* above = std::upper_bound(begin, end, rule->specificity,
      [](int32_t s, const OrderEntry& e) { return s < e.specificity; });
  OrderEntry* at = above == begin ? nullptr : above - 1;
  bool same = at && at->specificity == rule->specificity;
  if (!same && index->orderCount == index->orderCapacity) {
    uint32_t capacity = index->orderCapacity ? index->orderCapacity * 2 : 16;
    auto* grown = static_cast<OrderEntry*>(zdi_CUtilsMemAlloc(job->memory, capacity, sizeof(OrderEntry)));
    if (!grown) return kCUtilsOutOfMemory;
    if (index->orderCount) std::memcpy(grown, begin, index->orderCount * sizeof(OrderEntry));
    zdi_CUtilsMemFree(job->memory, index->order);
    auto offset = above - begin;
    index->order = grown;
    index->orderCapacity = capacity;
    begin = grown;
    end = begin + index->orderCount;
    above = begin + offset;
    at = above == begin ? nullptr : above - 1;
  }
  if (at && BucketOf(at->specificity) == bucket) {
    rule->next = at->last->next;
    at->last->next = rule;
    if (index->tails[bucket] == at->last) index->tails[bucket] = rule;
  } else {
    rule->next = heads[bucket];
    heads[bucket] = rule;
    if (!index->tails[bucket]) index->tails[bucket] = rule;
  }
  if (same) {
    at->last = rule;
  } else {
    std::memmove(above + 1, above, static_cast<size_t>(end - above) * sizeof(OrderEntry));
    *above = OrderEntry{rule->specificity, rule};
    ++index->orderCount;
  }
  ++job->sheet->ruleCount;
  return 0;
}

void CssPrepareRule(CSSParseJob* job, const CSSSelector* chain, int32_t specificity) {
  CSSSheetIndex* index = job->sheet->state->index;
  index->preparedChain = chain;
  index->preparedHash = HashChain(chain, BucketOf(specificity));
  const Table<ChainEntry>& t = index->chains;
  // The table of a large sheet is far beyond the caches: one miss a rule.
  if (t.capacity) __builtin_prefetch(&t.slots[index->preparedHash & (t.capacity - 1)]);
}

int32_t zdi_CSSAddRule(CSSParseJob* job, CSSSelector* chain, CSSDeclaration* declarations,
                       int32_t specificity, uint8_t utf8) {
  CSSParseState* state = job->sheet->state;
  CSSSheetIndex* index = state->index;
  int bucket = BucketOf(specificity);
  uint32_t hash = index->preparedChain == chain ? index->preparedHash : HashChain(chain, bucket);
  index->preparedChain = nullptr;
  uint32_t vacant = UINT32_MAX;
  ChainEntry* entry = TableFind(&index->chains, hash, [&](const ChainEntry& e) {
    return BucketOf(e.rule->specificity) == bucket && ChainsEqual(e.rule->selectors, chain);
  }, &vacant);
  if (entry) {
    CssDropChain(job, chain);
    if (!entry->rule->declarations) {
      entry->rule->declarations = declarations;
      entry->indexed = false;
      return 0;
    }
    return zdi_CSSMergeRule(job, entry, declarations);
  }
  auto* rule = NewRecord<CSSRule>(state, kRuleRun, state->rulePool);
  bool moved = false;
  if (!rule || !TableReserve(job->memory, &index->chains, &moved)) return kCUtilsOutOfMemory;
  // The probe's empty slot spares a second miss, unless the slots moved.
  if (moved) vacant = UINT32_MAX;
  rule->selectors = chain;
  rule->declarations = declarations;
  rule->specificity = specificity;
  rule->utf8 = utf8;
  TableInsert(&index->chains, ChainEntry{hash, rule, nullptr, nullptr, false}, vacant);
  return InsertInOrder(job, rule, bucket);
}

// Cuts the joined rule list back into its buckets.
static void CutBuckets(CSSStyleSheet* sheet) {
  CSSSheetIndex* index = sheet->state->index;
  for (CSSRule* tail : index->tails) {
    if (tail) tail->next = nullptr;
  }
  sheet->rules = nullptr;
}

static void JoinBuckets(CSSStyleSheet* sheet) {
  CSSSheetIndex* index = sheet->state->index;
  CSSRule* tail = nullptr;
  sheet->rules = nullptr;
  for (int b = 0; b < kCssBucketCount; ++b) {
    if (!sheet->buckets[b]) continue;
    if (tail) {
      tail->next = sheet->buckets[b];
    } else {
      sheet->rules = sheet->buckets[b];
    }
    tail = index->tails[b];
  }
}

// ---------------------------------------------------------------------------
// Entry points

void zdi_CSSFreeStyleSheet(CSSStyleSheet* sheet) {
  if (!sheet || !sheet->state) return;
  MemContext* memory = sheet->memory;
  CSSParseState* state = sheet->state;
  for (CSSImport* i = sheet->imports; i; i = i->next) zdi_CUtilsMemFree(memory, i->url);
  if (state->importPool) zdi_CMemDestroy(state->importPool);
  if (state->selectorPool) zdi_CMemDestroy(state->selectorPool);
  if (state->declarationPool) zdi_CMemDestroy(state->declarationPool);
  if (state->rulePool) zdi_CMemDestroy(state->rulePool);
  if (state->arena) zdi_CUtilsArenaDestroy(state->arena);
  zdi_CUtilsMemFree(memory, sheet->buckets);
  for (CSSKeptText* k = state->keptTexts; k;) {
    CSSKeptText* next = k->next;
    zdi_CUtilsMemFree(memory, k->text);
    zdi_CUtilsMemFree(memory, k);
    k = next;
  }
  if (CSSSheetIndex* index = state->index) {
    TableFree(memory, &index->chains);
    TableFree(memory, &index->declarations);
    zdi_CUtilsMemFree(memory, index->order);
    zdi_CUtilsMemFree(memory, index);
  }
  zdi_CUtilsMemFree(memory, state);
  *sheet = {};
}

// Where the text to scan comes from: the caller's buffer, a copy, or the
// UTF-8 conversion of a UTF-16 text.
static int32_t PrepareText(CSSParseJob* job) {
  CSSParseInput* input = job->input;
  auto* bytes = reinterpret_cast<uint8_t*>(input->text);
  uint32_t length = input->text ? input->length : 0;
  if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    // The caller's buffer is only read here, so it needs no copy.
    uint32_t converted = 0;
    int32_t rc = zdi_CSSKeepUtf16Text(job, bytes + 2, length - 2, bytes[0] == 0xFF ? 1 : 0,
                                      &job->text, &converted);
    if (rc != 0) return rc;
    job->end = job->text + converted;
    job->utf8 = 1;
    job->fromUtf16 = 1;
    return 0;
  }
  // A zero byte inside the length ends the text.
  if (length) {
    if (const void* zero = std::memchr(bytes, 0, length)) {
      length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes);
    }
  }
  if (input->textKept) {
    job->text = input->text;
  } else {
    int32_t rc = zdi_CSSKeepText(job, input->text, length, &job->text);
    if (rc != 0) return rc;
  }
  job->end = job->text + length;
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    job->text += 3;
    job->utf8 = 1;
  }
  return 0;
}

int32_t zdi_CSSParse(CSSParseInput* input, void** jobSlot, CSSStyleSheet* sheet) {
  if (!input || !sheet) return kCUtilsNullArgument;
  if (!jobSlot) input->reserved = 0;
  if (!sheet->state) {
    sheet->memory = input->memory;
    int32_t rc = zdi_CSSCreatePools(sheet);
    if (rc != 0) {
      zdi_CSSFreeStyleSheet(sheet);
      return rc;
    }
  }
  if (!sheet->buckets) {
    sheet->buckets = static_cast<CSSRule**>(
        zdi_CUtilsMemAlloc(sheet->memory, kCssBucketCount, sizeof(CSSRule*)));
    if (!sheet->buckets) {
      zdi_CSSFreeStyleSheet(sheet);
      return kCUtilsOutOfMemory;
    }
  }
  auto* job = static_cast<CSSParseJob*>(zdi_CUtilsMemAlloc(sheet->memory, 1, sizeof(CSSParseJob)));
  if (!job) {
    zdi_CSSFreeStyleSheet(sheet);
    return kCUtilsOutOfMemory;
  }
  job->input = input;
  job->sheet = sheet;
  job->memory = sheet->memory;
  CutBuckets(sheet);
  int32_t rc = PrepareText(job);
  if (rc == 0) rc = zdi_CSSParseStatements(job);
  zdi_CUtilsMemFree(sheet->memory, job);
  if (rc != 0) {
    zdi_CSSFreeStyleSheet(sheet);
    return rc;
  }
  JoinBuckets(sheet);
  return 0;
}
