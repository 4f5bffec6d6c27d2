// The history file.
//
// Layout, all numbers u32 little-endian: a header {maximum groups, maximum
// entries per group, group count (0xFFFFFFFF: none)}; per group a header
// {name length, entry count, last visit} and the name; per entry a header
// {URL length, post-data length, title length, last visit, URL hash, visit
// count}, the URL, the post data (when its length is not 0), the title (when
// its length is not 0) and the visit times, oldest first. Strings are UTF-16
// followed by one zero unit, post data by one zero byte; lengths do not
// count the terminator.
//
// The loader reads the whole file and walks it with one reader that knows
// the bytes left, so every length is checked before it is used. A header it
// cannot use (too short, made for larger limits) leaves the store empty and
// the file alone; anything wrong after the header makes the file damaged:
// nothing of it is kept and it is deleted. The saver writes a temporary
// beside the file, checks every write, syncs it and renames it over the
// file; on any failure the old file stays.
#include <cstring>
#include <vector>

#include "cutils_file.h"
#include "cutils_str.h"
#include "history_internal.h"
#include "zdd_file.h"
#include "zdd_log.h"

namespace {

constexpr uint32_t kHistNoGroups = 0xFFFFFFFFu;
constexpr char16_t kHistTempSuffix[] = u".tmp";

struct HistFileReader {
  const uint8_t* p;
  uint64_t left;

  bool take(uint64_t n, const uint8_t** out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  bool u32(uint32_t* out) {
    const uint8_t* b = nullptr;
    if (!take(4, &b)) return false;
    *out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
};

enum class Step { kOk, kDamaged, kNoMemory };

// A terminated UTF-16 string of length units (at least 1) with no zero
// inside.
Step ReadText(HistoryStore* store, HistFileReader& r, uint32_t length, char16_t** out) {
  *out = nullptr;
  const uint8_t* b = nullptr;
  if (length == 0 || !r.take((static_cast<uint64_t>(length) + 1) * 2, &b)) return Step::kDamaged;
  auto* s = static_cast<char16_t*>(zdi_CUtilsMemAlloc(store->mem, length + 1, sizeof(char16_t)));
  if (!s) return Step::kNoMemory;
  *out = s;
  for (uint32_t i = 0; i <= length; ++i) {
    s[i] = static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8);
    if ((s[i] == 0) != (i == length)) return Step::kDamaged;
  }
  return Step::kOk;
}

Step ReadEntry(HistoryStore* store, HistFileReader& r, HistoryGroup* group) {
  uint32_t urlLength, postLength, titleLength, lastVisit, hash, visits;
  if (!r.u32(&urlLength) || !r.u32(&postLength) || !r.u32(&titleLength) || !r.u32(&lastVisit) ||
      !r.u32(&hash) || !r.u32(&visits))
    return Step::kDamaged;
  if (urlLength == 0 || visits == 0) return Step::kDamaged;
  // Everything this entry claims must be there before anything is made.
  uint64_t need = (static_cast<uint64_t>(urlLength) + 1) * 2 + static_cast<uint64_t>(visits) * 4;
  if (postLength) need += static_cast<uint64_t>(postLength) + 1;
  if (titleLength) need += (static_cast<uint64_t>(titleLength) + 1) * 2;
  if (need > r.left) return Step::kDamaged;
  auto* e = static_cast<HistoryEntry*>(zdi_CUtilsMemAlloc(store->entryPool, 1, sizeof(HistoryEntry)));
  if (!e) return Step::kNoMemory;
  histAppendEntry(group, e);
  e->lastVisit = lastVisit;
  e->urlHash = hash;  // as stored: the file's hash is the one searched by
  Step step = ReadText(store, r, urlLength, &e->url);
  if (step != Step::kOk) return step;
  if (postLength) {
    const uint8_t* b = nullptr;
    r.take(static_cast<uint64_t>(postLength) + 1, &b);
    if (b[postLength] != 0) return Step::kDamaged;
    if (!(e->postData = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(store->mem, postLength, 1)))) return Step::kNoMemory;
    std::memcpy(e->postData, b, postLength);
    e->postDataLength = postLength;
  }
  if (titleLength && (step = ReadText(store, r, titleLength, &e->title)) != Step::kOk) return step;
  for (uint32_t i = 0; i < visits; ++i) {
    uint32_t t = 0;
    r.u32(&t);
    if (!histAppendVisit(store, e, t)) return Step::kNoMemory;
  }
  return Step::kOk;
}

Step ReadGroups(HistoryStore* store, HistFileReader& r, uint32_t count, uint32_t storedMaxGroups,
                uint32_t storedMaxEntries) {
  // Grouping off keeps its one group under a maximum of 0.
  if (count > (storedMaxGroups ? storedMaxGroups : 1)) return Step::kDamaged;
  for (uint32_t g = 0; g < count; ++g) {
    uint32_t nameLength, entries, lastVisit;
    if (!r.u32(&nameLength) || !r.u32(&entries) || !r.u32(&lastVisit)) return Step::kDamaged;
    if (entries > storedMaxEntries) return Step::kDamaged;
    char16_t* name = nullptr;
    Step step = ReadText(store, r, nameLength, &name);
    HistoryGroup* group = name ? histNewGroup(store, name) : nullptr;
    if (name && !group) {
      zdi_CUtilsMemFree(store->mem, name);
      return Step::kNoMemory;
    }
    if (group) {
      histAppendGroup(store, group);
      group->lastVisit = lastVisit;
    }
    if (step != Step::kOk) return step;
    for (uint32_t i = 0; i < entries; ++i)
      if ((step = ReadEntry(store, r, group)) != Step::kOk) return step;
  }
  // Nothing follows the last group.
  return r.left == 0 ? Step::kOk : Step::kDamaged;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const char16_t* s) {
  for (const char16_t* c = s; *c; ++c) {
    out.push_back(static_cast<uint8_t>(*c));
    out.push_back(static_cast<uint8_t>(*c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

uint32_t Units(const char16_t* s) {
  uint32_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

char16_t* TempPath(HistoryStore* store, const char16_t* path) {
  uint32_t n = Units(path);
  constexpr uint32_t kSuffix = sizeof kHistTempSuffix / sizeof kHistTempSuffix[0];
  auto* tmp = static_cast<char16_t*>(zdi_CUtilsMemAlloc(store->mem, n + kSuffix, sizeof(char16_t)));
  if (!tmp) return nullptr;
  std::memcpy(tmp, path, n * sizeof(char16_t));
  std::memcpy(tmp + n, kHistTempSuffix, sizeof kHistTempSuffix);
  return tmp;
}

}  // namespace

int32_t histLoad(HistoryStore* store, uint32_t maxGroups, uint32_t maxEntries, const char16_t* filePath) {
  if (!store || !filePath) return kCUtilsNullArgument;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  int32_t rc = zdi_CUtilsFileRead(store->mem, filePath, &data, &size);
  if (rc == kCUtilsOutOfMemory) return rc;
  if (rc != 0) return 0;  // no file, or none that can be read: an empty store
  HistFileReader r{data, size};
  uint32_t storedMaxGroups = 0, storedMaxEntries = 0, count = 0;
  Step step = Step::kOk;
  if (r.u32(&storedMaxGroups) && r.u32(&storedMaxEntries) && r.u32(&count) && storedMaxGroups <= maxGroups &&
      storedMaxEntries <= maxEntries && count != kHistNoGroups && count != 0)
    step = ReadGroups(store, r, count, storedMaxGroups, storedMaxEntries);
  zdi_CUtilsMemFree(store->mem, data);
  if (step == Step::kOk) return 0;
  histFreeAll(store);
  if (step == Step::kNoMemory) return kCUtilsOutOfMemory;
  zdd_LogWide(ZDD_LOG_ERROR, kHistLogModule, __FILE__, __LINE__, "histLoad: damaged history file deleted",
              filePath);
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) == ZDD_OK) {
    zdd_FileDelete(fs, filePath);
    zdd_FileSystemRelease(fs);
  }
  return kHistFileDamaged;
}

int32_t histSave(HistoryStore* store, const char16_t* filePath) {
  if (!store || !filePath) return kCUtilsNullArgument;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) != ZDD_OK) return ZDD_ERR_FILE_OPEN;
  char16_t* tmp = TempPath(store, filePath);
  if (!tmp) return kCUtilsOutOfMemory;
  std::FILE* file = zdd_FileOpen(fs, tmp, ZDD_FILE_CREATE);
  if (!file) {
    zdi_CUtilsMemFree(store->mem, tmp);
    return ZDD_ERR_FILE_OPEN;
  }
  std::vector<uint8_t> block;
  bool ok = true;
  auto flush = [&] {
    if (ok && !block.empty() &&
        zdd_FileWrite(block.data(), 1, static_cast<uint32_t>(block.size()), file) != static_cast<int32_t>(block.size()))
      ok = false;
    block.clear();
  };
  Put32(block, store->maxGroups);
  Put32(block, store->maxEntries);
  Put32(block, static_cast<uint32_t>(store->groupCount));
  flush();
  for (const HistoryGroup* g = store->firstGroup; g && ok; g = g->next) {
    Put32(block, Units(g->name));
    Put32(block, g->entryCount);
    Put32(block, g->lastVisit);
    PutText(block, g->name);
    flush();
    for (const HistoryEntry* e = g->firstEntry; e && ok; e = e->next) {
      bool post = e->postData && e->postDataLength > 0;
      Put32(block, Units(e->url));
      Put32(block, post ? e->postDataLength : 0);
      Put32(block, Units(e->title));
      Put32(block, e->lastVisit);
      Put32(block, e->urlHash);
      Put32(block, e->visitCount);
      PutText(block, e->url);
      if (post) {
        block.insert(block.end(), e->postData, e->postData + e->postDataLength);
        block.push_back(0);
      }
      if (e->title && e->title[0]) PutText(block, e->title);
      for (const HistoryVisit* v = e->visits; v; v = v->next) Put32(block, v->time);
      flush();
    }
  }
  if (ok && zdd_FileSync(file) != ZDD_OK) ok = false;
  if (zdd_FileClose(file) != ZDD_OK) ok = false;
  if (ok && zdd_FileReplace(fs, tmp, filePath) != ZDD_OK) ok = false;
  if (!ok) {
    zdd_FileDelete(fs, tmp);
    zdd_LogWide(ZDD_LOG_ERROR, kHistLogModule, __FILE__, __LINE__,
                "histSave: writing failed, the history file is left as it was", filePath);
  }
  zdi_CUtilsMemFree(store->mem, tmp);
  zdd_FileSystemRelease(fs);
  return ok ? 0 : ZDD_ERR_FILE_WRITE;
}

void histDeleteTemp(HistoryStore* store, const char16_t* filePath) {
  char16_t* tmp = TempPath(store, filePath);
  if (!tmp) return;
  zdd_FileSystem fs = 0;
  if (zdd_FileSystemInit(&fs) == ZDD_OK) {
    if (zdd_FileExists(fs, tmp) == 1) zdd_FileDelete(fs, tmp);
    zdd_FileSystemRelease(fs);
  }
  zdi_CUtilsMemFree(store->mem, tmp);
}
