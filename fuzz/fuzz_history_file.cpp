// The history file loader over arbitrary bytes: a damaged file is refused
// whole and deleted, a header it cannot use leaves the file alone, and what
// it loads saves to a file that loads back to the same store.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history.h"
#include "zdd_file.h"

namespace {

constexpr const char16_t* kPath = u"\\zHistoryFuzz.dat";

bool Put(const uint8_t* data, size_t size) {
  std::FILE* f = zdd_FileOpen(0, kPath, ZDD_FILE_CREATE);
  if (!f) return false;
  bool ok = size == 0 || zdd_FileWrite(data, 1, static_cast<uint32_t>(size), f) == static_cast<int32_t>(size);
  zdd_FileClose(f);
  return ok;
}

std::string Describe(const HistoryStore* s) {
  std::string out;
  int32_t groups = 0;
  for (const HistoryGroup* g = s->firstGroup; g; g = g->next) {
    ++groups;
    out += "G" + std::to_string(std::u16string(g->name).size()) + "/" + std::to_string(g->lastVisit) + "\n";
    uint32_t entries = 0;
    for (const HistoryEntry* e = g->firstEntry; e; e = e->next) {
      ++entries;
      out += " " + std::to_string(std::u16string(e->url).size()) + "/" + std::to_string(e->postDataLength) + "/" +
             std::to_string(e->urlHash) + "/" + std::to_string(e->lastVisit) + "/" + std::to_string(e->visitCount);
      out += "\n";
    }
    if (entries != g->entryCount || entries > s->maxEntries) abort();
  }
  if (groups != s->groupCount || groups > static_cast<int32_t>(s->maxGroups ? s->maxGroups : 1)) abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14 || !Put(data, size)) return 0;
  // Small limits, so that files within them are easy to find.
  HistoryStore* s = nullptr;
  int32_t rc = histOpen(3, 4, kPath, nullptr, &s);
  if (!s || (rc != 0 && rc != kHistFileDamaged)) abort();
  if (rc == kHistFileDamaged && (s->firstGroup || zdd_FileExists(0, kPath))) abort();
  std::string before = Describe(s);
  if (s->firstGroup) {
    if (histSave(s, kPath) != 0) abort();
    histClose(s, nullptr);
    if (histOpen(3, 4, kPath, nullptr, &s) != 0) abort();
    if (Describe(s) != before) abort();
  }
  histClose(s, nullptr);
  return 0;
}
