// Opens a cache whose first two data files hold arbitrary bytes (at their
// right sizes, the rest zero) and runs what a start meets: the start-up
// check, then a lookup of every page a first chunk claims (its URL and post
// data read back from the file) and a piecewise read of each with a buffer
// size taken from the input. Every read must stop at the content length the
// lookup stated, and the chunk lists must account for every chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cache_store.h"
#include "plat/device.h"
#include "plat/file.h"
#include "zdd_file.h"
#include "zdi_cache.h"

namespace {

constexpr const char16_t* kInfo = u"\\Application Data\\Kivo\\zCache.dat";
constexpr uint32_t kFileBytes = 10240;
// Pages looked up per run at most, so one input cannot take long.
constexpr int kMaxLookups = 64;

bool gReady = false;

void WriteData(int i, const uint8_t* data, size_t size) {
  std::string path = "\\Application Data\\Kivo\\zCache.dat_" + std::to_string(i);
  std::FILE* f = plat::FileOpen(path.c_str(), "wb");
  if (!f) std::abort();
  std::vector<uint8_t> bytes(kFileBytes, 0);
  if (data && size) std::memcpy(bytes.data(), data, std::min<size_t>(size, kFileBytes));
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string ReadItem(CacheFile* f, uint32_t chunk, uint32_t length) {
  // The URL starts behind the page header; read only what the first chunk
  // holds, which is enough for a lookup to reach the search.
  uint32_t room = f->chunkSize - kCacheItemsStart;
  std::string out(std::min(length, room), '\0');
  if (cacheReadAt(f, chunk, kCacheItemsStart, out.data(), static_cast<uint32_t>(out.size())) != kCacheOk) return {};
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gReady) {
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    CacheContext* c = nullptr;
    if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &c) != kCacheOk) std::abort();
    zdi_CacheDeinitialize(c);
    gReady = true;
  }
  if (size < 1) return 0;
  uint8_t buffer = data[0];
  ++data;
  --size;
  WriteData(1, data, size);
  WriteData(2, size > kFileBytes ? data + kFileBytes : nullptr, size > kFileBytes ? size - kFileBytes : 0);

  CacheContext* c = nullptr;
  if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &c) != kCacheOk) return 0;
  int lookups = 0;
  for (CacheFile* f = c->general->firstFile; f && lookups < kMaxLookups; f = f->next) {
    uint32_t accounted = 0;
    for (CacheChunkEntry* e = f->firstEntry; e; e = e->next) {
      if (e->header.state == kCacheChunkFree) ++accounted;
      if (e->header.state == kCacheChunkInUse && e->header.first == 1) accounted += cacheChainLength(f, e->header.number);
    }
    if (accounted != f->chunkCount || f->lockedCount != 0) std::abort();
    for (CacheChunkEntry* e = f->firstEntry; e && lookups < kMaxLookups; e = e->next) {
      if (e->header.first != 1) continue;
      uint8_t raw[kCachePageHeaderSize];
      if (cacheReadAt(f, e->header.number, kCacheChunkHeaderSize, raw, sizeof raw) != kCacheOk) continue;
      CachePageHeader ph;
      cacheUnpackPageHeader(raw, &ph);
      std::string url = ReadItem(f, e->header.number, ph.urlLength);
      if (url.find('\0') != std::string::npos) continue;
      ++lookups;
      CachePageInfo info{};
      CacheRetrieval* r = nullptr;
      int32_t status = zdi_CacheRetrieveHeader(c, url.c_str(), nullptr, 0, &info, &r);
      zdi_CacheFreePageInfo(c, &info);
      if (!r) continue;
      if (status != kCacheOk && status != kCacheStale) std::abort();
      uint32_t stated = r->contentLength;
      std::vector<uint8_t> piece(static_cast<size_t>(buffer) + 1);
      uint32_t total = 0;
      for (;;) {
        uint32_t got = 0;
        uint8_t more = 0;
        if (zdi_CacheRetrieveContent(c, r, piece.data(), static_cast<int32_t>(piece.size()), &got, &more) != kCacheOk) {
          zdi_CacheRetrieveError(c, r);
          break;
        }
        total += got;
        if (got > piece.size() || total > stated) std::abort();
        if (!more) {
          if (total != stated) std::abort();
          break;
        }
        if (got == 0) std::abort();  // a read that makes no progress would never end
      }
    }
  }
  zdi_CacheDeinitialize(c);
  return 0;
}
