// The history store: groups, entries and their visits.
//
// Groups are found by name exactly (case counts), entries within a group by
// the URL's hash, then the URL unit by unit, then the post data. The group
// list runs newest group first; entries run in the order they were added.
#include <cstring>
#include <string_view>

#include "cutils_str.h"
#include "cutils_url.h"
#include "history_internal.h"
#include "zdd_timerapi.h"

namespace {

// The entry pool is made with room for every entry the limits allow, but
// never more blocks than this; beyond it entries come from the heap, so a
// large configured limit costs nothing until it is used.
constexpr uint32_t kHistPoolMaxBlocks = 1024;

// A null pointer and a zero length both count as no post data, so FindEntry treats the two as
// equal.
bool HasPost(const uint8_t* data, uint32_t length) { return data && length > 0; }

// The entry match: hash, URL unit by unit, then the post data.
HistoryEntry* FindEntry(const HistoryGroup* group, const HistoryVisitInfo* info, bool comparePost) {
  // Comparing hashes first spares most unit-by-unit comparisons; the URL check after it settles
  // collisions.
  uint32_t hash = zdi_CUtilsWStrHash(info->url);
  std::u16string_view url(info->url);
  for (HistoryEntry* e = group->firstEntry; e; e = e->next) {
    if (e->urlHash != hash || url != std::u16string_view(e->url)) continue;
    // Without the post comparison the earliest added entry with this URL wins, which is how
    // histSetTitle searches.
    if (!comparePost) return e;
    bool mine = HasPost(info->postData, info->postDataLength), theirs = HasPost(e->postData, e->postDataLength);
    if (!mine && !theirs) return e;
    // Same URL but different post data means a different entry, so the walk goes on instead of
    // giving up here.
    if (mine && theirs && e->postDataLength == info->postDataLength &&
        std::memcmp(e->postData, info->postData, info->postDataLength) == 0)
      return e;
  }
  return nullptr;
}

// Host names are compared without case, as the visited-link test finds its group, so that one
// host written two ways is one group.
HistoryGroup* FindGroup(HistoryStore* store, std::u16string_view name) {
  for (HistoryGroup* g = store->firstGroup; g; g = g->next)
    if (histEqualNoCase(name, g->name)) return g;
  return nullptr;
}

// Compares addresses only and does not read through the group pointer, so callers can ask before
// they touch the group.
bool InStore(const HistoryStore* store, const HistoryGroup* group) {
  for (const HistoryGroup* g = store->firstGroup; g; g = g->next)
    if (g == group) return true;
  return false;
}

void Unlink(HistoryStore* store, HistoryGroup* group) {
  // Walking the address of each link, not the node, lets the head and a later group be taken out
  // by the same assignment. The group itself is not freed, and one that isn't in the list leaves
  // the count alone.
  for (HistoryGroup** at = &store->firstGroup; *at; at = &(*at)->next) {
    if (*at != group) continue;
    *at = group->next;
    --store->groupCount;
    return;
  }
}

// Keeps the address of the link that leads to the oldest entry, so no second walk is needed to
// unlink it. The strict comparison leaves ties to the entry added first: with last visits 50, 30,
// 30 the second entry goes.
void RemoveOldestEntry(HistoryStore* store, HistoryGroup* group) {
  HistoryEntry** oldest = nullptr;
  for (HistoryEntry** at = &group->firstEntry; *at; at = &(*at)->next)
    if (!oldest || (*at)->lastVisit < (*oldest)->lastVisit) oldest = at;
  // Reached with an empty group when maxEntries is 0, since 0 >= 0 in Visit. The entry is then
  // added anyway and the next new one replaces it, so a limit of 0 works like 1.
  if (!oldest) return;
  HistoryEntry* e = *oldest;
  *oldest = e->next;
  --group->entryCount;
  histFreeEntry(store, e);
}

void RemoveOldestGroup(HistoryStore* store) {
  HistoryGroup* oldest = nullptr;
  for (HistoryGroup* g = store->firstGroup; g; g = g->next)
    if (!oldest || g->lastVisit < oldest->lastVisit) oldest = g;
  if (!oldest) return;
  // Must come before the free: histFreeGroup touches neither the list nor groupCount.
  Unlink(store, oldest);
  histFreeGroup(store, oldest);
}

// Copies by length because a view need not end in a zero. The terminator is not written here; the
// extra unit relies on zdi_CUtilsMemAlloc returning zeroed memory.
char16_t* DupView(MemContext* mem, std::u16string_view v) {
  auto* s = static_cast<char16_t*>(zdi_CUtilsMemAlloc(mem, static_cast<uint32_t>(v.size()) + 1, sizeof(char16_t)));
  if (s && !v.empty()) std::memcpy(s, v.data(), v.size() * sizeof(char16_t));
  return s;
}

// Makes the entry and puts it at the end of the group (step 6 of an add).
int32_t AddEntry(HistoryStore* store, HistoryGroup* group, const HistoryVisitInfo* info, uint32_t now) {
  // The entry comes from entryPool, its strings and visits from store->mem, and histFreeEntry
  // gives each back to the same place. Fields not yet filled must be null in case a later step
  // fails.
  auto* e = static_cast<HistoryEntry*>(zdi_CUtilsMemAlloc(store->entryPool, 1, sizeof(HistoryEntry)));
  if (!e) return kCUtilsOutOfMemory;
  bool ok = (e->url = zdi_CUtilsWStrDup(store->mem, info->url)) != nullptr;
  // Has to be the same hash function that FindEntry uses, or the entry would not be found again.
  e->urlHash = zdi_CUtilsWStrHash(info->url);
  if (ok && HasPost(info->postData, info->postDataLength)) {
    e->postData = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(store->mem, info->postDataLength, 1));
    if ((ok = e->postData != nullptr)) {
      std::memcpy(e->postData, info->postData, info->postDataLength);
      e->postDataLength = info->postDataLength;
    }
  }
  // An empty title is stored as no title; once a step has failed, the later allocations are
  // skipped.
  if (ok && info->title && info->title[0]) ok = (e->title = zdi_CUtilsWStrDup(store->mem, info->title)) != nullptr;
  if (ok) ok = histAppendVisit(store, e, now);
  if (!ok) {
    // The entry is not linked into the group yet, so freeing it is enough and entryCount needs no
    // correction.
    histFreeEntry(store, e);
    return kCUtilsOutOfMemory;
  }
  e->lastVisit = now;
  histAppendEntry(group, e);
  group->lastVisit = e->lastVisit;
  return 0;
}

// Records a visit in the group: a new visit of a known page, or a new
// entry, making room first.
int32_t Visit(HistoryStore* store, HistoryGroup* group, const HistoryVisitInfo* info, uint32_t now) {
  if (HistoryEntry* e = FindEntry(group, info, true)) {
    // The visit is appended before the times change, so running out of memory leaves the entry and
    // group as they were.
    if (!histAppendVisit(store, e, now)) return kCUtilsOutOfMemory;
    // A revisited entry keeps its place in the list; only lastVisit records how recent it is, and
    // RemoveOldestEntry goes by that.
    e->lastVisit = now;
    group->lastVisit = e->lastVisit;
    return 0;
  }
  if (group->entryCount >= store->maxEntries) RemoveOldestEntry(store, group);
  return AddEntry(store, group, info, now);
}

}  // namespace

// Drops the first label of a host with at least two dots: "a.b.c" gives "b.c" and "a.b.c.d" gives
// "b.c.d", while "b.c" stays whole. A host of digits and dots alone is a numeric address, where
// cutting the first part would make no sense. The result is a view into the argument, not a copy.
std::u16string_view histHostGroup(std::u16string_view host) {
  bool address = !host.empty();
  int dots = 0;
  for (char16_t c : host) {
    if (c == u'.') ++dots;
    else if (c < u'0' || c > u'9') address = false;
  }
  if (address || dots < 2) return host;
  return host.substr(host.find(u'.') + 1);
}

bool histEqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Folds A to Z only; other letters must match exactly.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// On success the caller owns the name. URLs beginning with "file", and those that fail to parse
// for a reason other than memory, share the kHistOthers group.
int32_t histGroupName(MemContext* mem, const char16_t* url, char16_t** outName) {
  *outName = nullptr;
  if (!url) return kCUtilsBadArgument;
  std::u16string_view name = kHistOthers;
  CUtilsParsedUrlW parsed{};
  if (std::u16string_view(url).substr(0, 4) != u"file") {
    int32_t rc = zdi_CUtilsUrlParseW(mem, url, 0, &parsed, nullptr);
    if (rc == kCUtilsOutOfMemory) return rc;
    // A URL without a host cannot name a group of its own.
    if (rc == 0) name = histHostGroup(parsed.host);
  }
  *outName = DupView(mem, name);
  // Only after the copy above, because name may still be a view into the parsed host.
  zdi_CUtilsUrlFreeParsedW(mem, &parsed);
  return *outName ? 0 : kCUtilsOutOfMemory;
}

// The group takes over name only on success; on null the caller still has to free it. Linking and
// counting are also left to the caller.
HistoryGroup* histNewGroup(HistoryStore* store, char16_t* name) {
  auto* g = static_cast<HistoryGroup*>(zdi_CUtilsMemAlloc(store->groupPool, 1, sizeof(HistoryGroup)));
  if (g) g->name = name;
  return g;
}

// Frees the entry with all it owns but does not unlink or count it, so callers fix the list
// themselves. Also takes half-built entries from AddEntry, whose pointers may be null.
void histFreeEntry(HistoryStore* store, HistoryEntry* e) {
  zdi_CUtilsMemFree(store->mem, e->url);
  zdi_CUtilsMemFree(store->mem, e->postData);
  zdi_CUtilsMemFree(store->mem, e->title);
  for (HistoryVisit* v = e->visits; v;) {
    HistoryVisit* next = v->next;
    zdi_CUtilsMemFree(store->mem, v);
    v = next;
  }
  zdi_CUtilsMemFree(store->entryPool, e);
}

void histFreeGroup(HistoryStore* store, HistoryGroup* g) {
  for (HistoryEntry* e = g->firstEntry; e;) {
    HistoryEntry* next = e->next;
    histFreeEntry(store, e);
    e = next;
  }
  zdi_CUtilsMemFree(store->mem, g->name);
  zdi_CUtilsMemFree(store->groupPool, g);
}

void histFreeAll(HistoryStore* store) {
  for (HistoryGroup* g = store->firstGroup; g;) {
    HistoryGroup* next = g->next;
    histFreeGroup(store, g);
    g = next;
  }
  // Leaves a valid empty store, since histClear keeps using it afterwards.
  store->firstGroup = nullptr;
  store->groupCount = 0;
}

// Adds at the tail, unlike histAdd, which puts a newly named group in front. The group's next must
// be null.
void histAppendGroup(HistoryStore* store, HistoryGroup* group) {
  HistoryGroup** at = &store->firstGroup;
  while (*at) at = &(*at)->next;
  *at = group;
  ++store->groupCount;
}

void histAppendEntry(HistoryGroup* group, HistoryEntry* entry) {
  HistoryEntry** at = &group->firstEntry;
  while (*at) at = &(*at)->next;
  *at = entry;
  ++group->entryCount;
}

// The tail pointer lastVisitNode makes this constant time however many visits there are.
// entry->lastVisit is left to the caller, and a false return means nothing changed.
bool histAppendVisit(HistoryStore* store, HistoryEntry* entry, uint32_t time) {
  auto* v = static_cast<HistoryVisit*>(zdi_CUtilsMemAlloc(store->mem, 1, sizeof(HistoryVisit)));
  if (!v) return false;
  v->time = time;
  if (entry->lastVisitNode) entry->lastVisitNode->next = v;
  else entry->visits = v;
  entry->lastVisitNode = v;
  ++entry->visitCount;
  return true;
}

// A result of kHistFileDamaged still hands out a store, which the caller must close; the other
// errors leave *outStore null.
int32_t histOpen(uint32_t maxGroups, uint32_t maxEntries, const char16_t* filePath, MemContext* mem,
                 HistoryStore** outStore) {
  if (!outStore) return kCUtilsNullArgument;
  *outStore = nullptr;
  auto* store = static_cast<HistoryStore*>(zdi_CUtilsMemAlloc(mem, 1, sizeof(HistoryStore)));
  if (!store) return kCUtilsOutOfMemory;
  store->maxGroups = maxGroups;
  store->maxEntries = maxEntries;
  store->mem = mem;
  uint64_t groups = maxGroups ? maxGroups : 1;
  // Computed in 64 bits so that two large limits cannot overflow. For example, 100 groups of 50
  // entries give 5000, which is cut to 1024 blocks below.
  uint64_t entries = groups * (maxEntries ? maxEntries : 1);
  if (zdi_CUtilsMemCreate(static_cast<uint32_t>(groups < kHistPoolMaxBlocks ? groups : kHistPoolMaxBlocks),
                          sizeof(HistoryGroup), &store->groupPool) != 0 ||
      zdi_CUtilsMemCreate(static_cast<uint32_t>(entries < kHistPoolMaxBlocks ? entries : kHistPoolMaxBlocks),
                          sizeof(HistoryEntry), &store->entryPool) != 0) {
    // entryPool is created last, so on this path only groupPool can exist.
    zdi_CUtilsMemDestroy(store->groupPool);
    zdi_CUtilsMemFree(mem, store);
    return kCUtilsOutOfMemory;
  }
  int32_t rc = 0;
  if (filePath) {
    histDeleteTemp(store, filePath);
    rc = histLoad(store, maxGroups, maxEntries, filePath);
    if (rc == kCUtilsOutOfMemory) {
      // The null path keeps a partly loaded history from being saved.
      histClose(store, nullptr);
      return rc;
    }
    // Other load failures are not reported; the store opens with whatever was loaded.
    if (rc != kHistFileDamaged) rc = 0;
  }
  // Loading doesn't count as a change, so closing an untouched store writes nothing.
  store->changed = 0;
  *outStore = store;
  return rc;
}

// The store is gone afterwards even when saving failed; the result only tells how the save went.
int32_t histClose(HistoryStore* store, const char16_t* filePath) {
  if (!store) return kCUtilsNullArgument;
  int32_t rc = store->changed && filePath ? histSave(store, filePath) : 0;
  // Has to run before the pools are destroyed, as groups and entries are returned to them.
  histFreeAll(store);
  zdi_CUtilsMemDestroy(store->groupPool);
  zdi_CUtilsMemDestroy(store->entryPool);
  zdi_CUtilsMemFree(store->mem, store);
  return rc;
}

int32_t histAdd(HistoryStore* store, const HistoryVisitInfo* info) {
  if (!store || !info || !info->url) return kCUtilsNullArgument;
  uint32_t now = zdd_GetTimeSeconds();
  int32_t rc = 0;
  // With maxGroups 0 grouping is off: a single group, made on the first add, takes every page.
  if (store->maxGroups == 0) {
    if (!store->firstGroup) {
      char16_t* name = DupView(store->mem, kHistOthers);
      HistoryGroup* g = name ? histNewGroup(store, name) : nullptr;
      if (!g) {
        zdi_CUtilsMemFree(store->mem, name);
        return kCUtilsOutOfMemory;
      }
      histAppendGroup(store, g);
    }
    rc = Visit(store, store->firstGroup, info, now);
  } else {
    char16_t* name = nullptr;
    if ((rc = histGroupName(store->mem, info->url, &name)) != 0) return rc;
    HistoryGroup* g = FindGroup(store, name);
    if (g) {
      // The existing group has its own name, so the new copy is not needed.
      zdi_CUtilsMemFree(store->mem, name);
    } else {
      // Makes room before linking: with a limit of 3 and 3 groups, one goes and the new one brings
      // the count back to 3.
      if (store->groupCount >= static_cast<int64_t>(store->maxGroups)) RemoveOldestGroup(store);
      if (!(g = histNewGroup(store, name))) {
        zdi_CUtilsMemFree(store->mem, name);
        return kCUtilsOutOfMemory;
      }
      g->next = store->firstGroup;  // the newest group first
      store->firstGroup = g;
      ++store->groupCount;
    }
    rc = Visit(store, g, info, now);
  }
  if (rc == 0) store->changed = 1;
  return rc;
}

int32_t histIsVisited(HistoryStore* store, const HistoryVisitInfo* info, const HistoryGroup* group) {
  if (!store || !info || !info->url) return 0;
  // Membership is tested first, so a group that is not in this store is never searched.
  if (group) return InStore(store, group) && FindEntry(group, info, true) ? 1 : 0;
  for (const HistoryGroup* g = store->firstGroup; g; g = g->next)
    if (FindEntry(g, info, true)) return 1;
  return 0;
}

int32_t histSetTitle(HistoryStore* store, const char16_t* url, const char16_t* title) {
  if (!store || !url) return kCUtilsNullArgument;
  if (!store->firstGroup) return 0;
  HistoryGroup* g = store->firstGroup;
  if (store->maxGroups != 0) {
    char16_t* name = nullptr;
    int32_t rc = histGroupName(store->mem, url, &name);
    if (rc != 0) return rc;
    g = FindGroup(store, name);
    zdi_CUtilsMemFree(store->mem, name);
    // No group has this name, so the search falls back to the tail of the list.
    if (!g)
      for (g = store->firstGroup; g->next;) g = g->next;  // the last group of the list
  }
  HistoryVisitInfo info{url, nullptr, 0, nullptr};
  HistoryEntry* e = FindEntry(g, &info, false);
  if (!e) return 0;
  zdi_CUtilsMemFree(store->mem, e->title);
  // Cleared before the copy, so a failed allocation leaves no pointer to the freed title. A null
  // or empty title just removes the old one.
  e->title = nullptr;
  if (title && title[0] && !(e->title = zdi_CUtilsWStrDup(store->mem, title))) return kCUtilsOutOfMemory;
  return 0;
}

// Clearing one group empties it but keeps its name and place in the list; a null group drops all
// groups.
int32_t histClear(HistoryStore* store, HistoryGroup* group) {
  if (!store) return kCUtilsNullArgument;
  if (group) {
    if (!InStore(store, group)) return kHistGroupNotFound;
    for (HistoryEntry* e = group->firstEntry; e;) {
      HistoryEntry* next = e->next;
      histFreeEntry(store, e);
      e = next;
    }
    group->firstEntry = nullptr;
    group->entryCount = 0;
  } else {
    histFreeAll(store);
  }
  store->changed = 1;
  return 0;
}

int32_t histRemoveGroup(HistoryStore* store, HistoryGroup* group) {
  if (!store) return kCUtilsNullArgument;
  if (store->maxGroups == 0) return kHistGroupingOff;
  // Checked before unlinking, because Unlink would silently ignore a foreign group and the free
  // would still follow.
  if (!group || !InStore(store, group)) return kHistGroupNotFound;
  Unlink(store, group);
  histFreeGroup(store, group);
  store->changed = 1;
  return 0;
}

// Sets viewLink across the store's own groups and entries, so the result is not a copy and must
// not be freed by the caller. Adding or removing does not refresh these links; call again after a
// change.
HistoryGroup* histGetGroups(HistoryStore* store) {
  if (!store) return nullptr;
  for (HistoryGroup* g = store->firstGroup; g; g = g->next) {
    g->viewLink = g->next;
    for (HistoryEntry* e = g->firstEntry; e; e = e->next) e->viewLink = e->next;
  }
  return store->firstGroup;
}
