// Opens a cache whose first two data files hold arbitrary bytes (at their
// right sizes, the rest zero) and runs what a start meets: the start-up
// check, then a lookup of every page a first chunk claims (its URL and post
// data read back from the file) and a piecewise read of each with a buffer
// size taken from the input. Every read must stop at the content length the
// lookup stated, and the chunk lists must account for every chunk.
//
// A first byte with its top bit set makes the rest a script of the store's own operations on a
// cache that starts empty: pages stored (headers, type, lifetime, content in pieces, finished,
// abandoned or left open), stored again under the same address, their lifetime updated, read
// back, the cache cleared, and the cache closed and opened again (its index written and read
// back). Pages evicted to make room go unseen. Every page read back holds exactly the bytes of
// one of its stored versions, and after each reopen the chunk lists account for every chunk and
// every page reads whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cache_store.h"
#include "plat/device.h"
#include "plat/file.h"
#include "zdd_file.h"
#include "zdi_cache.h"
#include "fuzz_reader.h"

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

// The start-up reads: chunk lists that account for every chunk, and every page a first chunk
// claims read whole, stopping at the length its lookup stated.
void CheckWhole(CacheContext* c, uint8_t buffer) {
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
}


// Operations per input at most, so one input cannot take long.
constexpr int kMaxOperations = 48;
constexpr int kAddresses = 8;
const char* const kTypes[] = {"text/html", "image/gif", "text/vnd.wap.wml", ""};

std::string Address(uint8_t b) { return "http://fuzz.test/p" + std::to_string(b % kAddresses); }

// Reads a page back whole. Answers false when the cache has none (or refuses it).
bool ReadBack(CacheContext* c, const std::string& url, const std::string& post, std::string* out) {
  CachePageInfo info{};
  CacheRetrieval* r = nullptr;
  const int32_t status = zdi_CacheRetrieveHeader(c, url.c_str(), post.empty() ? nullptr : reinterpret_cast<const uint8_t*>(post.data()),
                                                 static_cast<uint32_t>(post.size()), &info, &r);
  zdi_CacheFreePageInfo(c, &info);
  if (!r) return false;
  if (status != kCacheOk && status != kCacheStale) std::abort();
  out->clear();
  uint8_t piece[97];
  for (;;) {
    uint32_t got = 0;
    uint8_t more = 0;
    if (zdi_CacheRetrieveContent(c, r, piece, sizeof piece, &got, &more) != kCacheOk) {
      zdi_CacheRetrieveError(c, r);
      return false;
    }
    if (got > sizeof piece) std::abort();
    out->append(reinterpret_cast<const char*>(piece), got);
    if (!more) return true;
    if (got == 0) std::abort();
  }
}

void RemoveCacheFiles() {
  std::string host;
  std::error_code ec;
  if (plat::MapDevicePath("\\Application Data\\Kivo\\zCache.dat", &host)) std::filesystem::remove(host, ec);
  for (int i = 0; i <= 16; ++i) {
    const std::string device = "\\Application Data\\Kivo\\zCache.dat_" + std::to_string(i);
    if (plat::MapDevicePath(device.c_str(), &host)) std::filesystem::remove(host, ec);
  }
}

struct Open {
  CacheAddHandle* handle;
  std::string key;
  std::string content;
  uint32_t announced;  // the length the header gave, 0 for none
};

// A page given more bytes than its header announced reads back to the announced length, as the
// response it came from did.
std::string Readable(const Open& o) {
  return o.announced && o.content.size() > o.announced ? o.content.substr(0, o.announced) : o.content;
}

void RunOperations(Reader in) {
  RemoveCacheFiles();
  CacheContext* c = nullptr;
  if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &c) != kCacheOk) std::abort();
  // Every version of a page stored whole, by address and post data.
  std::map<std::string, std::set<std::string>> stored;
  std::vector<Open> open;
  for (int ops = 0; ops < kMaxOperations && in.n > 0 && c; ++ops) {
    const uint8_t op = in.Byte();
    switch (op % 6) {
      case 0: {
        // A page's header, then its content in pieces.
        const std::string url = Address(in.Byte());
        const uint8_t flags = in.Byte();
        std::string post = (flags & 1) ? in.Bytes(in.Byte() % 32) : std::string();
        std::string headers = in.Bytes(in.Byte() % 64);
        std::string type = kTypes[(flags >> 1) % 4];
        CachePageInfo page{};
        page.url = const_cast<char*>(url.c_str());
        page.postData = post.empty() ? nullptr : reinterpret_cast<uint8_t*>(post.data());
        page.postLength = static_cast<uint32_t>(post.size());
        page.headers = headers.data();
        page.headersLength = static_cast<uint32_t>(headers.size());
        page.contentType = type.data();
        page.maxAge = static_cast<uint32_t>(in.Byte()) * 60u;
        page.revalidate = (flags >> 3) & 1;
        page.contentLength = (flags & 0x10) ? static_cast<uint32_t>(in.Byte()) * 64u : 0;
        CacheAddHandle* h = nullptr;
        if (zdi_CacheAddHeader(c, &page, 0, &h) != kCacheOk || !h) break;
        open.push_back({h, url + '\0' + post, std::string(), page.contentLength});
        [[fallthrough]];
      }
      case 1: {
        // More content for the newest open page: finished, abandoned or left open.
        if (open.empty()) break;
        Open& o = open.back();
        // how: bits 0-1 more to come (0), the last piece (1, 2) or abandoned (3); bits 2-4 the
        // piece's bytes repeated that many times more, so a full cache takes a short input.
        const uint8_t how = in.Byte();
        std::string piece = in.Bytes(static_cast<size_t>(in.Byte()) * 16u);
        const std::string once = piece;
        for (int i = 0; i < ((how >> 2) & 7); ++i) piece += once;
        if (how % 4 == 3) {
          zdi_CacheAddError(c, o.handle);
          open.pop_back();
          break;
        }
        const uint8_t more = how % 4 == 0 ? 1 : 0;
        const int32_t status = zdi_CacheAddContent(c, o.handle, reinterpret_cast<const uint8_t*>(piece.data()),
                                                   static_cast<uint32_t>(piece.size()), more);
        o.content += piece;
        // Content that reaches the announced length completes the page, whatever follows.
        if (o.announced && o.content.size() >= o.announced) stored[o.key].insert(Readable(o));
        if (status != kCacheOk) {
          // The store refused it (full, or a failed write): the handle goes as an abandoned one.
          zdi_CacheAddError(c, o.handle);
          open.pop_back();
          break;
        }
        if (!more) {
          stored[o.key].insert(Readable(o));
          open.pop_back();
        }
        break;
      }
      case 2: {
        const std::string url = Address(in.Byte());
        const uint8_t flags = in.Byte();
        CacheUpdateInfo update{url.c_str(), nullptr, 0, flags & 1u, static_cast<uint32_t>(in.Byte()) * 60u, (flags >> 1) & 1u};
        zdi_CacheUpdateHeader(c, &update);
        break;
      }
      case 3: {
        // A page read back holds one of its stored versions.
        const std::string url = Address(in.Byte());
        const std::string post = (op & 0x10) ? in.Bytes(in.Byte() % 32) : std::string();
        std::string got;
        if (ReadBack(c, url, post, &got)) {
          const auto it = stored.find(url + '\0' + post);
          if (it == stored.end() || !it->second.count(got)) std::abort();
        }
        break;
      }
      case 4:
        if (!open.empty()) break;
        zdi_CacheClear(c, kCacheKindGeneral);
        stored.clear();
        break;
      default:
        // Closed and opened again: what was open is abandoned first, as the engine does.
        for (Open& o : open) zdi_CacheAddError(c, o.handle);
        open.clear();
        zdi_CacheDeinitialize(c);
        c = nullptr;
        if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &c) != kCacheOk) std::abort();
        CheckWhole(c, op);
        break;
    }
  }
  for (Open& o : open) zdi_CacheAddError(c, o.handle);
  zdi_CacheDeinitialize(c);
  c = nullptr;
  if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &c) != kCacheOk) std::abort();
  CheckWhole(c, 63);
  // What the reopened cache holds is still one of the versions stored.
  for (const auto& [key, versions] : stored) {
    const std::size_t zero = key.find('\0');
    std::string got;
    if (ReadBack(c, key.substr(0, zero), key.substr(zero + 1), &got) && !versions.count(got)) std::abort();
  }
  zdi_CacheDeinitialize(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gReady) {
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    gReady = true;
  }
  if (size < 1) return 0;
  // Set while the files are as a script of operations left them.
  static bool written = true;
  if (data[0] & 0x80) {
    RunOperations(Reader{data + 1, size - 1});
    written = true;
    return 0;
  }
  // A cache made anew after a script, so what it left in the other files does not count.
  if (written) {
    written = false;
    RemoveCacheFiles();
    CacheContext* fresh = nullptr;
    if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &fresh) != kCacheOk) std::abort();
    zdi_CacheDeinitialize(fresh);
  }
  uint8_t buffer = data[0];
  ++data;
  --size;
  WriteData(1, data, size);
  WriteData(2, size > kFileBytes ? data + kFileBytes : nullptr, size > kFileBytes ? size - kFileBytes : 0);

  CacheContext* c = nullptr;
  if (zdi_CacheInitialize(kInfo, 102400, nullptr, 0, nullptr, nullptr, &c) != kCacheOk) return 0;
  CheckWhole(c, buffer);
  zdi_CacheDeinitialize(c);
  return 0;
}
