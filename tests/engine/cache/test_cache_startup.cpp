// The start-up check over damaged data files, and the cache's log lines.
#include "cache_harness.h"

#include <functional>

#include "plat/registry.h"
#include "zdd_log.h"

namespace {

// Writes a little-endian word into a data file at chunk n's offset.
void Patch32(const std::string& path, uint32_t chunk, uint32_t offset, uint32_t value) {
  std::string b = kivotest::ReadFile(path);
  b.replace((chunk - 1) * kChunk + offset, 4, Bytes32(value));
  ASSERT_TRUE(kivotest::WriteFile(path, b));
}
void Patch8(const std::string& path, uint32_t chunk, uint32_t offset, uint8_t value) {
  std::string b = kivotest::ReadFile(path);
  b[(chunk - 1) * kChunk + offset] = static_cast<char>(value);
  ASSERT_TRUE(kivotest::WriteFile(path, b));
}

// Header offsets: state 0, number 4, hash 8, next 12, content length 16;
// the page header's header-block length at 32 + 12.
constexpr uint32_t kState = 0, kNumber = 4, kHash = 8, kNext = 12, kContent = 16, kHeadersLength = 44;

TEST(CacheStartup, DamageIsBlankedAloneUnlessAChainCannotBeTrusted) {
  // A: chunks 1-3, B: 4-5, C: 6, all in file 10.
  const Page a{.url = "http://a.test/", .body = Pattern(1200, 1)};
  const Page b{.url = "http://b.test/", .body = Pattern(700, 2)};
  const Page c{.url = "http://c.test/", .body = Pattern(100, 3)};
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    bool aKept, bKept, cKept;
  } cases[] = {
      {"nothing", [](const std::string&) {}, true, true, true},
      {"first chunk still reserved", [](const std::string& f) { Patch8(f, 1, kState, 2); }, false, true, true},
      {"first chunk without content", [](const std::string& f) { Patch32(f, 1, kContent, 0); }, false, true, true},
      {"URL hash of 0", [](const std::string& f) { Patch32(f, 4, kHash, 0); }, true, false, true},
      {"chunk in use that no page reaches", [](const std::string& f) { Patch8(f, 12, kState, 1); }, true, true, true},
      {"chunk of unknown state", [](const std::string& f) { Patch8(f, 15, kState, 7); }, true, true, true},
      {"chain into a free chunk", [](const std::string& f) { Patch32(f, 6, kNext, 15); }, true, true, false},
      {"chain shorter than its page", [](const std::string& f) { Patch32(f, 2, kNext, 0); }, false, true, true},
      {"lengths past the chain", [](const std::string& f) { Patch32(f, 1, kHeadersLength, 0xFFFFFF00u); }, false,
       true, true},
      {"header of another number", [](const std::string& f) { Patch32(f, 4, kNumber, 9); }, true, false, true},
      {"chain that loops", [](const std::string& f) { Patch32(f, 5, kNext, 4); }, false, false, false},
      {"chain that leaves its file", [](const std::string& f) { Patch32(f, 5, kNext, 21); }, false, false, false},
      {"chain into another page's first chunk", [](const std::string& f) { Patch32(f, 3, kNext, 4); }, false, false,
       false},
      {"chain into another page's chunk", [](const std::string& f) { Patch32(f, 3, kNext, 5); }, false, false, false},
  };
  for (const Case& k : cases) {
    CacheHarness h;
    ASSERT_EQ(h.Open(), kCacheOk);
    for (const Page* p : {&a, &b, &c}) ASSERT_EQ(h.Store(*p), kCacheOk);
    ASSERT_EQ(h.Fetch(a.url).status, kCacheOk);
    h.Close();
    k.damage(h.HostData(10));
    ASSERT_EQ(h.Open(), kCacheOk) << k.name;
    h.ExpectConsistent();
    uint32_t used = 0;
    for (auto [p, kept, chunks] : {std::tuple{&a, k.aKept, 3u}, {&b, k.bKept, 2u}, {&c, k.cKept, 1u}}) {
      Fetched f = h.Fetch(p->url);
      if (kept) {
        EXPECT_TRUE(f.status == kCacheOk && SameBytes(f.body, p->body)) << k.name << " " << p->url;
        used += chunks;
      } else {
        EXPECT_EQ(f.status, kCacheNotFound) << k.name << " " << p->url;
      }
    }
    // A page whose hash was damaged cannot be found, but keeps its chunks.
    if (std::string(k.name) == "URL hash of 0") used += 2;
    EXPECT_EQ(h.FreeChunks(), kFiles * kChunks - used) << k.name;
  }
}

class CacheLog : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs", 3), 0);
    ASSERT_EQ(zdd_LogInit(nullptr), 0);
  }
  void TearDown() override { zdd_LogDeinit(nullptr); }
  std::string Log() const { return kivotest::ReadFile(h.dev.host("zdd_log.txt")); }
  static std::string Line(const char* source, const std::string& message, int level) {
    return std::string(source) + "\t " + message + "\t " + std::to_string(level) + "\t 131328\n";
  }
  CacheHarness h;
};

TEST_F(CacheLog, QuotedLinesAndNoCredentials) {
  ASSERT_EQ(h.Open(), kCacheOk);
  const std::string url = "http://user:secret@log.test/page";
  ASSERT_EQ(h.Store(Page{.url = url, .post = "pw=hunter2", .body = "x", .maxAge = 10}), kCacheOk);
  EXPECT_EQ(h.Fetch(url, "pw=hunter").status, kCacheNotFound);
  h.Advance(11);
  EXPECT_EQ(h.Fetch(url, "pw=hunter2").status, kCacheStale);
  EXPECT_EQ(h.Store(Page{.url = "http://a.test/", .body = "x"}, 1), kCacheDisabled);
  zdi_CacheSetEnabled(h.ctx, kCacheKindGeneral, 0);
  EXPECT_EQ(h.Fetch(url).status, kCacheDisabled);
  EXPECT_EQ(h.Store(Page{.url = "http://a.test/", .body = "x"}), kCacheDisabled);
  h.Close();
  std::string log = Log();
  for (const std::string& line : {
           Line("zdi_cache", "zdi_CacheInitialize: Intializing the Cache", 3),
           Line("zdi_cache", "zdi_CacheInitialize: Return value is [0]", 3),
           Line("cache", "cacheInitWrite: Create the New Cache File and Write Blank Content.", 3),
           Line("cache", "cacheValidity: Checking the validity of cache file.", 3),
           Line("zdi_cache", "zdi_CacheAddHeader: Adding the HEADER into the cache file", 3),
           Line("cache", "cacheAddHeader: Add the Header If Content Length is KNOWN.", 3),
           Line("cache", "cacheAddHeaderUtils: Header is Written in Only one chunk", 3),
           Line("cache_utils", "cacheSearch : Post Length Mistmatch.", 2),
           Line("cache", "cacheRetrieveHeader: Retrieved Page is Expired - MaxAge[10] and CurrTime[11].", 3),
           Line("zdi_cache", "zdi_CacheRetrieveContent: No More Data In Cache", 3),
           Line("zdi_cache", "zdi_CacheAddHeader: Operator Cache is Disbaled", 2),
           Line("zdi_cache", "zdi_CacheRetrieveHeader: General Cache is Disbaled", 2),
           Line("zdi_cache", "zdi_CacheAddHeader: General Cache is Disbaled", 2),
           Line("zdi_cache", "zdi_CacheDeinitialize: Deinitializing the cache.", 3),
       })
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find("cacheAddHeaderUtils: HashKey for the URL:[http://***@log.test/page] - ["), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("hunter"), std::string::npos);
}

}  // namespace
