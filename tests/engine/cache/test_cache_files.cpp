// The cache's files byte for byte: the info file of a first start, blank
// data files, a stored page on a scattered chain, a page whose items end with
// a chunk; and how the info file, the data files and the domain file are
// read back, repaired and rebuilt.
#include "cache_harness.h"

#include <cstring>

#include "cutils_str.h"

namespace {

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string InfoRecord(int i, uint32_t fileSize = 10240, uint32_t chunkSize = 512) {
  return Utf16Le("\\Application Data\\Kivo\\zCache.dat_" + std::to_string(i)) + Bytes32(fileSize) + Bytes32(chunkSize);
}

std::string BlankDataFile() {
  std::string out;
  for (uint32_t n = 1; n <= kChunks; ++n) {
    out += std::string(4, '\0') + Bytes32(n) + std::string(24, '\0');
    out += std::string(kChunk - 32, '\0');
  }
  return out;
}

std::string ChunkHeader(uint8_t state, uint8_t first, uint32_t number, uint16_t hash, uint32_t next,
                        uint32_t content = 0, uint32_t stored = 0, uint32_t maxAge = 0, uint32_t lastUse = 0) {
  return std::string{static_cast<char>(state), static_cast<char>(first), 0, 0} + Bytes32(number) + Bytes16(hash) +
         std::string(2, '\0') + Bytes32(next) + Bytes32(content) + Bytes32(stored) + Bytes32(maxAge) + Bytes32(lastUse);
}

// Revalidate 1, method 2 and request flag 3, as the harness stores them.
std::string PageHeaderBytes(uint32_t url, uint32_t post, uint32_t headers, uint32_t type, uint32_t maxAge,
                            uint32_t announced) {
  return std::string("\x01\x02\x03\x00", 4) + Bytes32(url) + Bytes32(post) + Bytes32(headers) + Bytes32(type) +
         Bytes32(maxAge) + Bytes32(announced);
}

class CacheFiles : public ::testing::Test {
protected:
  CacheHarness h;
};

TEST_F(CacheFiles, FirstStartWritesTenRecordsAndBlankFilesThenReadsThemBack) {
  ASSERT_EQ(h.Open(), kCacheOk);
  std::string want;
  for (int i = 1; i <= 10; ++i) want += InfoRecord(i);
  EXPECT_EQ(kivotest::ReadFile(h.dev.host("Application Data/Kivo/zCache.dat")), want);
  for (uint32_t i = 1; i <= kFiles; ++i) EXPECT_TRUE(SameBytes(h.DataFile(i), BlankDataFile())) << i;
  h.ExpectConsistent();
  EXPECT_EQ(h.FreeChunks(), kFiles * kChunks);

  // A page in file 10 survives the next start, which rewrites nothing.
  ASSERT_EQ(h.Store(Page{.url = "http://a.test/", .body = "hello"}), kCacheOk);
  std::string file10 = h.DataFile(10);
  ASSERT_EQ(h.Reopen(), kCacheOk);
  EXPECT_EQ(kivotest::ReadFile(h.dev.host("Application Data/Kivo/zCache.dat")), want);
  EXPECT_TRUE(SameBytes(h.DataFile(10), file10));
  EXPECT_EQ(h.Fetch("http://a.test/").body, "hello");
  h.ExpectConsistent();
}

TEST_F(CacheFiles, StoredPageOnTheChainThreeFourSevenNineTwelve) {
  ASSERT_EQ(h.Open(), kCacheOk);
  // One-chunk pages take chunks 1-12 of file 10 (the last file wins a tie);
  // deleting five of them leaves 3, 4, 7, 9 and 12 as the first free ones.
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(h.Store(Page{.url = "http://f.test/" + std::to_string(i), .body = "x"}), kCacheOk);
  CacheFile* f10 = h.File(10);
  for (uint32_t n : {3u, 4u, 7u, 9u, 12u}) ASSERT_EQ(cacheDeleteEntry(f10, n, 1), kCacheOk);
  std::string before = h.DataFile(10);

  Page p{.url = "http://g.test/x", .post = "a=1", .headers = "Content-Type: text/html\r\n", .type = "text/html",
         .body = Pattern(2000, 7), .maxAge = 600};
  ASSERT_EQ(h.Store(p), kCacheOk);
  std::string file = h.DataFile(10);
  uint16_t hash = static_cast<uint16_t>(zdi_CUtilsStrHash("http://g.test/x"));
  const uint32_t t = static_cast<uint32_t>(kT0);

  EXPECT_EQ(file.substr(2 * kChunk, 32), ChunkHeader(1, 1, 3, hash, 4, 2000, t, 600, t));
  EXPECT_EQ(file.substr(2 * kChunk + 32, 28), PageHeaderBytes(15, 3, 25, 9, 600, 2000));
  std::string stream = p.url + p.post + p.headers + p.type + p.body;
  EXPECT_EQ(file.substr(2 * kChunk + 60, 452), stream.substr(0, 452));
  size_t at = 452;
  const uint32_t chain[] = {4, 7, 9, 12};
  for (size_t k = 0; k < 4; ++k) {
    uint32_t n = chain[k];
    uint32_t next = k + 1 < 4 ? chain[k + 1] : 0;
    size_t base = (n - 1) * kChunk;
    EXPECT_EQ(file.substr(base, 32), ChunkHeader(1, 0, n, 0, next)) << n;
    size_t take = std::min<size_t>(480, stream.size() - at);
    EXPECT_EQ(file.substr(base + 32, take), stream.substr(at, take)) << n;
    at += take;
  }
  EXPECT_EQ(at, stream.size());
  // The chunks between keep their pages, byte for byte.
  for (uint32_t n : {1u, 2u, 5u, 6u, 8u, 10u, 11u})
    EXPECT_TRUE(SameBytes(file.substr((n - 1) * kChunk, kChunk), before.substr((n - 1) * kChunk, kChunk))) << n;

  Fetched back = h.Fetch(p.url, p.post, 333);
  EXPECT_EQ(back.status, kCacheOk);
  EXPECT_EQ(back.body, p.body);
  EXPECT_EQ(back.headers, p.headers);
  EXPECT_EQ(back.type, "text/html");
  EXPECT_EQ(back.announced, 2000u);
  EXPECT_EQ(back.maxAge, 600u);
  h.ExpectConsistent();
}

TEST_F(CacheFiles, ItemsEndingWithTheFirstChunkPutTheContentAtTheNextChunksStart) {
  // 28 + 20 + 432 = 480: the items fill the first chunk's payload exactly.
  for (bool known : {true, false}) {
    CacheHarness fresh;
    ASSERT_EQ(fresh.Open(), kCacheOk);
    Page p{.url = "http://items.test/12", .headers = std::string(432, 'h'), .type = "", .body = Pattern(100, 3),
           .known = known};
    ASSERT_EQ(fresh.Store(p), kCacheOk);
    // Known length: two chunks chosen in the last file; unknown: the first
    // chunk in the first file, the next one taken when content came.
    std::string file = fresh.DataFile(known ? 10 : 1);
    uint16_t hash = static_cast<uint16_t>(zdi_CUtilsStrHash(p.url.c_str()));
    const uint32_t t = static_cast<uint32_t>(kT0);
    EXPECT_EQ(file.substr(0, 32), ChunkHeader(1, 1, 1, hash, 2, 100, t, 3600, t)) << known;
    EXPECT_EQ(file.substr(32, 28), PageHeaderBytes(20, 0, 432, 0, 3600, known ? 100 : 0));
    EXPECT_EQ(file.substr(60, 452), p.url + p.headers);
    EXPECT_EQ(file.substr(kChunk, 32), ChunkHeader(1, 0, 2, 0, 0)) << known;
    EXPECT_EQ(file.substr(kChunk + 32, 100), p.body);
    EXPECT_EQ(fresh.Fetch(p.url).body, p.body);
    fresh.ExpectConsistent();
  }
}

TEST_F(CacheFiles, InfoRecordWithAnotherChunkSizeRecreatesOnlyThatFile) {
  ASSERT_EQ(h.Open(), kCacheOk);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(h.Store(Page{.url = "http://r.test/" + std::to_string(i), .body = Pattern(300, i), .known = false}), kCacheOk);
  h.Close();
  std::string infoPath = h.dev.host("Application Data/Kivo/zCache.dat");
  std::string info = kivotest::ReadFile(infoPath);
  size_t record = InfoRecord(1).size();
  // Record 3 names chunks of 1024: it differs from the configuration.
  std::string changed = info;
  size_t at3 = 2 * record;
  changed.replace(at3 + record - 4, 4, Bytes32(1024));
  ASSERT_TRUE(kivotest::WriteFile(infoPath, changed));
  std::vector<std::string> files;
  for (uint32_t i = 1; i <= kFiles; ++i) files.push_back(h.DataFile(i));
  ASSERT_FALSE(files[2] == BlankDataFile());

  ASSERT_EQ(h.Open(), kCacheOk);
  EXPECT_EQ(kivotest::ReadFile(infoPath), info);
  for (uint32_t i = 1; i <= kFiles; ++i) EXPECT_TRUE(SameBytes(h.DataFile(i), i == 3 ? BlankDataFile() : files[i - 1])) << i;
  h.ExpectConsistent();
}

TEST_F(CacheFiles, DamagedInfoAndDataFilesAreRebuilt) {
  struct Case {
    const char* name;
    void (*damage)(const kivotest::TempDevice&);
  } cases[] = {
      {"info file cut inside record 10",
       [](const kivotest::TempDevice& d) {
         std::string p = d.host("Application Data/Kivo/zCache.dat");
         std::string b = kivotest::ReadFile(p);
         ASSERT_TRUE(kivotest::WriteFile(p, b.substr(0, b.size() - 3)));
       }},
      {"data file 4 missing",
       [](const kivotest::TempDevice& d) { kivotest::RemoveTree(d.host("Application Data/Kivo/zCache.dat_4")); }},
      {"data file 6 one byte short of its size",
       [](const kivotest::TempDevice& d) {
         std::string p = d.host("Application Data/Kivo/zCache.dat_6");
         std::string b = kivotest::ReadFile(p);
         ASSERT_TRUE(kivotest::WriteFile(p, b.substr(0, b.size() - 1)));
       }},
      {"data file 2 one chunk over its size",
       [](const kivotest::TempDevice& d) {
         std::string p = d.host("Application Data/Kivo/zCache.dat_2");
         ASSERT_TRUE(kivotest::WriteFile(p, kivotest::ReadFile(p) + std::string(kChunk, '\0')));
       }},
  };
  for (const Case& c : cases) {
    CacheHarness fresh;
    ASSERT_EQ(fresh.Open(), kCacheOk);
    ASSERT_EQ(fresh.Store(Page{.url = "http://keep.test/", .body = "kept"}), kCacheOk);
    fresh.Close();
    c.damage(fresh.dev);
    ASSERT_EQ(fresh.Open(), kCacheOk) << c.name;
    std::string info;
    for (int i = 1; i <= 10; ++i) info += InfoRecord(i);
    EXPECT_EQ(kivotest::ReadFile(fresh.dev.host("Application Data/Kivo/zCache.dat")), info) << c.name;
    for (uint32_t i = 1; i <= kFiles; ++i) EXPECT_EQ(fresh.DataFile(i).size(), 10240u) << c.name << " " << i;
    fresh.ExpectConsistent();
    // A short info file is written again and a missing data file made
    // blank, the others kept; a file of the wrong size rebuilds every file
    // of the cache.
    Fetched f = fresh.Fetch("http://keep.test/");
    if (std::strstr(c.name, "size") == nullptr) EXPECT_EQ(f.body, "kept") << c.name;
    else EXPECT_EQ(f.status, kCacheNotFound) << c.name;
  }
}

TEST_F(CacheFiles, InfoRecordNamingAnotherFileIsRewrittenAndThatFileLeftAlone) {
  ASSERT_EQ(h.Open(), kCacheOk);
  h.Close();
  std::string infoPath = h.dev.host("Application Data/Kivo/zCache.dat");
  std::string info = kivotest::ReadFile(infoPath);
  ASSERT_TRUE(kivotest::WriteFile(h.dev.host("Application Data/Kivo/zOther.dat_1"), "cookies"));
  // Record 1 names "...\zOther.dat_1" (same length) with a wrong size.
  std::string changed = info;
  std::string other = Utf16Le("\\Application Data\\Kivo\\zOther.dat_1");
  ASSERT_EQ(other.size() + 8, InfoRecord(1).size());
  changed.replace(0, other.size(), other);
  changed.replace(other.size(), 4, Bytes32(999));
  ASSERT_TRUE(kivotest::WriteFile(infoPath, changed));
  ASSERT_EQ(h.Open(), kCacheOk);
  EXPECT_EQ(kivotest::ReadFile(infoPath), info);
  EXPECT_EQ(kivotest::ReadFile(h.dev.host("Application Data/Kivo/zOther.dat_1")), "cookies");
  EXPECT_TRUE(SameBytes(h.DataFile(1), BlankDataFile()));
}

TEST_F(CacheFiles, DomainFileRecordsAndTheOperatorCache) {
  // Records: "op.test", an empty one, "portal.example", then one whose
  // length runs past the end.
  std::string domains = Bytes32(7) + "op.test" + Bytes32(0) + Bytes32(14) + "portal.example" + Bytes32(9) + "cut";
  ASSERT_TRUE(kivotest::WriteFile(h.dev.host("Application Data/Kivo/zDomainInfo.dat"), domains));
  ASSERT_EQ(h.Open(4096), kCacheOk);
  std::vector<std::string> read;
  for (CacheDomainEntry* d = h.ctx->domains; d; d = d->next) {
    read.push_back(d->text);
    EXPECT_EQ(d->hash, zdi_CUtilsStrHash(d->text));
    EXPECT_EQ(d->isNew, 0);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"op.test", "portal.example"}));

  // Hosts ending in a domain go to the operator cache, others to the
  // general one; the portal flag sends a page there whatever its host.
  ASSERT_EQ(h.Store(Page{.url = "http://www.op.test/a", .body = "op"}), kCacheOk);
  ASSERT_EQ(h.Store(Page{.url = "http://other.test/b", .body = "general"}), kCacheOk);
  ASSERT_EQ(h.Store(Page{.url = "http://other.test/portal", .body = "portal"}, 1), kCacheOk);
  auto in = [&](bool op, const std::string& text) {
    for (uint32_t i = 1; i <= kFiles; ++i)
      if (h.DataFile(i, op).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(in(true, "www.op.test/a"));
  EXPECT_FALSE(in(false, "www.op.test/a"));
  EXPECT_TRUE(in(false, "other.test/b"));
  EXPECT_FALSE(in(true, "other.test/b"));
  EXPECT_TRUE(in(true, "other.test/portal"));
  EXPECT_FALSE(in(false, "other.test/portal"));
  EXPECT_EQ(h.Fetch("http://www.op.test/a").body, "op");
  EXPECT_EQ(h.Fetch("http://other.test/b").body, "general");
  // A portal page is found through the general cache's lookup only when its
  // host is in the list; this one is not.
  EXPECT_EQ(h.Fetch("http://other.test/portal").status, kCacheNotFound);
  h.ExpectConsistent(true);

  // Disabling the operator cache sends its lookups to the general cache.
  zdi_CacheSetEnabled(h.ctx, kCacheKindOperator, 0);
  EXPECT_EQ(h.Fetch("http://www.op.test/a").status, kCacheNotFound);
  EXPECT_EQ(h.Store(Page{.url = "http://www.op.test/c", .body = "x"}), kCacheDisabled);
  zdi_CacheSetEnabled(h.ctx, kCacheKindOperator, 1);
  EXPECT_EQ(zdi_CacheClear(h.ctx, kCacheKindOperator), kCacheOk);
  EXPECT_EQ(h.Fetch("http://www.op.test/a").status, kCacheNotFound);
  EXPECT_EQ(h.Fetch("http://other.test/b").body, "general");
  // A domain added since the start is appended at closing, the others not.
  auto* added = static_cast<CacheDomainEntry*>(zdi_CUtilsMemAlloc(nullptr, 1, sizeof(CacheDomainEntry)));
  added->text = static_cast<char*>(zdi_CUtilsMemAlloc(nullptr, 9, 1));
  std::memcpy(added->text, "new.test", 8);
  added->isNew = 1;
  added->next = h.ctx->domains;
  h.ctx->domains = added;
  h.Close();
  EXPECT_EQ(kivotest::ReadFile(h.dev.host("Application Data/Kivo/zDomainInfo.dat")), domains + Bytes32(8) + "new.test");
}

TEST_F(CacheFiles, WithoutAnOperatorCacheThePortalFlagIsRefused) {
  ASSERT_EQ(h.Open(), kCacheOk);
  EXPECT_EQ(h.ctx->op, nullptr);
  EXPECT_FALSE(kivotest::PathExists(h.dev.host("Application Data/Kivo/zOpCache.dat")));
  EXPECT_EQ(h.Store(Page{.url = "http://a.test/", .body = "x"}, 1), kCacheDisabled);
  EXPECT_EQ(zdi_CacheClear(h.ctx, kCacheKindOperator), kCacheOk);
  h.ExpectConsistent();
}

}  // namespace
