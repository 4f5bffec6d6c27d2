// What the cache's tests share: a fresh device image with the data folder,
// the virtual clock, an open cache, pages stored and read through the
// zdi_Cache calls, and the check that the chunk lists equal the headers read
// back from the files with the test's own decoding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cache_store.h"
#include "cutils_mem.h"
#include "plat/clock.h"
#include "testsupport.h"
#include "zdd_file.h"
#include "zdi_cache.h"

namespace {

constexpr const char16_t* kInfoPath = u"\\Application Data\\Kivo\\zCache.dat";
constexpr const char16_t* kOpInfoPath = u"\\Application Data\\Kivo\\zOpCache.dat";
constexpr const char16_t* kDomainPath = u"\\Application Data\\Kivo\\zDomainInfo.dat";
constexpr int64_t kT0 = 1'700'000'000;
// 20 chunks of 512 bytes make a file of 10,240 bytes, and ten files make the 102,400 that Open()
// passes, so these three and that number have to change together.
constexpr uint32_t kChunk = 512;
constexpr uint32_t kChunks = 20;
constexpr uint32_t kFiles = 10;

// Each byte goes through uint8_t first: where char is signed, 0x80 would otherwise widen to
// 0xFFFFFF80 and spoil the higher bytes.
[[maybe_unused]] uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
[[maybe_unused]] uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
// Low byte first, the inverse of Le32: 1024 gives 00 04 00 00.
[[maybe_unused]] std::string Bytes32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
[[maybe_unused]] std::string Bytes16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A chunk header as the test reads it from a file.
struct FileHeader {
  uint8_t state, first;
  uint32_t number;
  uint16_t hash;
  uint32_t next, content, stored, maxAge, lastUse;
};
// Chunks count from 1, so chunk 3 starts at byte 1024 and its next field is read at 1036. Bytes 2,
// 3, 10 and 11 of a header are not looked at. The file must hold the whole header, as the range is
// not checked here.
[[maybe_unused]] FileHeader HeaderAt(const std::string& file, uint32_t chunk) {
  size_t at = static_cast<size_t>(chunk - 1) * kChunk;
  return FileHeader{static_cast<uint8_t>(file[at]), static_cast<uint8_t>(file[at + 1]), Le32(file, at + 4),
                    Le16(file, at + 8), Le32(file, at + 12), Le32(file, at + 16), Le32(file, at + 20),
                    Le32(file, at + 24), Le32(file, at + 28)};
}

// The same n and seed give the same bytes on every run, since unsigned arithmetic wraps in a
// defined way. Each byte is taken from bits 16 to 23 because the low bits of such a generator
// repeat after a few steps.
[[maybe_unused]] std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// Equal byte strings, or where they first differ (never the whole blobs).
[[maybe_unused]] ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << i;
}

struct Page {
  std::string url{};
  std::string post{};
  std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  std::string type = "text/html";
  std::string body{};
  bool known = true;    // announce the length
  uint32_t maxAge = 3600;
  std::vector<size_t> splits{};  // offsets where the body is cut into pieces
};

struct Fetched {
  int32_t status = 0;
  std::string body;
  std::string headers;
  std::string type;
  uint32_t announced = 0;
  uint32_t maxAge = 0;
  uint8_t revalidate = 0;
  std::vector<uint32_t> pieces;
};

// One cache on a device image of its own. Open() has to succeed before pages go in through
// Store(), come back through Fetch() or are checked by ExpectConsistent(). Reopen() drops the
// context and starts again, so only the files carry state over.
class CacheHarness {
public:
  CacheHarness() {
    plat::VirtualClockStart(0, kT0);
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
  }
  ~CacheHarness() {
    // The cache closes while the clock still runs and the device image still exists, as members
    // are destroyed only after this body; closing can still write to the domain file.
    Close();
    plat::VirtualClockStop();
  }

  int32_t Open(uint32_t operatorSize = 0) {
    return zdi_CacheInitialize(kInfoPath, 102400, operatorSize ? kOpInfoPath : nullptr, operatorSize,
                               operatorSize ? kDomainPath : nullptr, mem, &ctx);
  }
  void Close() {
    if (ctx) zdi_CacheDeinitialize(ctx);
    ctx = nullptr;
  }
  int32_t Reopen(uint32_t operatorSize = 0) {
    Close();
    return Open(operatorSize);
  }
  // Widened before the multiplication, as 32 bits would overflow from 4,294,968 seconds on.
  void Advance(uint32_t seconds) { plat::VirtualClockAdvance(static_cast<uint64_t>(seconds) * 1000); }

  std::string HostData(uint32_t i, bool op = false) const {
    return dev.host(std::string("Application Data/Kivo/") + (op ? "zOpCache.dat_" : "zCache.dat_") + std::to_string(i));
  }
  std::string DataFile(uint32_t i, bool op = false) const { return kivotest::ReadFile(HostData(i, op)); }

  // Files count from 1: i is lowered before each step, so File(10) takes nine steps. Past the end
  // of the list the result is null.
  CacheFile* File(uint32_t i, bool op = false) const {
    CacheFile* f = (op ? ctx->op : ctx->general)->firstFile;
    while (f && --i) f = f->next;
    return f;
  }

  // The result only borrows p's buffers, so p must outlive it. A content length of 0 means "not
  // announced", which is also what an empty body gives. Request flag, revalidate and method are
  // fixed values that tests can look for in the files.
  static CachePageInfo Info(const Page& p) {
    CachePageInfo info{};
    info.url = const_cast<char*>(p.url.c_str());
    info.postData = p.post.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(p.post.data()));
    info.postLength = static_cast<uint32_t>(p.post.size());
    info.headers = const_cast<char*>(p.headers.data());
    info.headersLength = static_cast<uint32_t>(p.headers.size());
    info.requestFlag = 3;
    info.contentLength = p.known ? static_cast<uint32_t>(p.body.size()) : 0;
    info.contentType = p.type.empty() ? nullptr : const_cast<char*>(p.type.c_str());
    info.maxAge = p.maxAge;
    info.revalidate = 1;
    info.method = 2;
    return info;
  }

  // Stores a whole page; the status of the first call that failed.
  int32_t Store(const Page& p, uint32_t portal = 0) {
    CachePageInfo info = Info(p);
    CacheAddHandle* h = nullptr;
    int32_t status = zdi_CacheAddHeader(ctx, &info, portal, &h);
    if (status != kCacheOk) return status;
    // The body's end is added as the last cut, so a page without splits goes in as one piece.
    std::vector<size_t> cuts = p.splits;
    cuts.push_back(p.body.size());
    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      // Keeps the cuts inside the body and in order: for 100 bytes, splits of 60, 40 and 500 give
      // pieces of 60, 0, 40 and 0.
      size_t to = std::max(from, std::min(cuts[i], p.body.size()));
      uint8_t more = i + 1 < cuts.size() ? 1 : 0;
      status = zdi_CacheAddContent(ctx, h, reinterpret_cast<const uint8_t*>(p.body.data()) + from,
                                   static_cast<uint32_t>(to - from), more);
      if (status != kCacheOk) {
        // A failed piece ends the page, and the handle is given up here; a failed header call
        // returns earlier, without this step.
        zdi_CacheAddError(ctx, h);
        return status;
      }
      from = to;
    }
    return kCacheOk;
  }

  Fetched Fetch(const std::string& url, const std::string& post = "", int32_t buffer = 10240) {
    Fetched f;
    CachePageInfo info{};
    CacheRetrieval* r = nullptr;
    f.status = zdi_CacheRetrieveHeader(ctx, url.c_str(), post.empty() ? nullptr : reinterpret_cast<const uint8_t*>(post.data()),
                                       static_cast<uint32_t>(post.size()), &info, &r);
    if (info.headers) f.headers.assign(info.headers, info.headersLength);
    if (info.contentType) f.type = info.contentType;
    f.announced = info.contentLength;
    f.maxAge = info.maxAge;
    f.revalidate = info.revalidate;
    // What the test wants from info has been copied into f by now; its strings must not be read
    // after this call.
    zdi_CacheFreePageInfo(ctx, &info);
    if (!r) return f;
    std::vector<uint8_t> buf(static_cast<size_t>(buffer));
    // The bound ends a test that would otherwise hang if more never became 0.
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t got = 0;
      uint8_t more = 0;
      int32_t status = zdi_CacheRetrieveContent(ctx, r, buf.data(), buffer, &got, &more);
      if (status != kCacheOk) {
        zdi_CacheRetrieveError(ctx, r);
        f.status = status;
        return f;
      }
      f.pieces.push_back(got);
      f.body.append(reinterpret_cast<char*>(buf.data()), got);
      if (!more) break;
    }
    return f;
  }

  // The chunk list of every data file equals the headers on the file, and
  // the counts hold: at rest nothing is reserved; after a failed write a
  // reserved chunk may be left that only the next start gives back.
  void ExpectConsistent(bool op = false, bool atRest = true) const {
    uint32_t i = 1;
    for (CacheFile* f = (op ? ctx->op : ctx->general)->firstFile; f; f = f->next, ++i) {
      std::string bytes = DataFile(i, op);
      // HeaderAt indexes by chunk number, so the size has to match first. A failed ASSERT returns
      // only from this function; the calling test goes on.
      ASSERT_EQ(bytes.size(), f->fileSize) << "file " << i;
      uint32_t n = 1, free = 0, reserved = 0;
      for (CacheChunkEntry* e = f->firstEntry; e; e = e->next, ++n) {
        FileHeader h = HeaderAt(bytes, n);
        const CacheChunkHeader& m = e->header;
        EXPECT_TRUE(h.state == m.state && h.first == m.first && h.number == m.number && h.hash == m.urlHash &&
                    h.next == m.next && h.content == m.contentLength && h.stored == m.timeStored &&
                    h.maxAge == m.maxAge && h.lastUse == m.lastUse)
            << "file " << i << " chunk " << n << ": file state " << int(h.state) << " next " << h.next
            << ", list state " << int(m.state) << " next " << m.next;
        EXPECT_EQ(h.number, n);
        if (m.state == kCacheChunkFree) ++free;
        if (m.state == kCacheChunkReserved) ++reserved;
      }
      EXPECT_EQ(n - 1, f->chunkCount);
      if (atRest) {
        EXPECT_EQ(reserved, 0u) << "file " << i;
      }
      // Reserved chunks still count as free: with 5 free and 2 reserved, freeCount is 7 and
      // lockedCount 2.
      EXPECT_EQ(f->freeCount, free + reserved) << "file " << i;
      EXPECT_EQ(f->lockedCount, reserved) << "file " << i;
    }
  }

  // Covers the general cache only and includes reserved chunks; an empty cache gives 10 * 20 =
  // 200.
  uint32_t FreeChunks() const {
    uint32_t n = 0;
    for (CacheFile* f = ctx->general->firstFile; f; f = f->next) n += f->freeCount;
    return n;
  }

  kivotest::TempDevice dev;
  MemContext* mem = nullptr;  // the heap, so every leak shows
  CacheContext* ctx = nullptr;
};

}  // namespace
