// Storing, reading, replacing, abandoning, revalidating and evicting pages
// through the zdi_Cache calls, with the chunk lists checked against the
// files after every step.
#include "cache_harness.h"

#include <functional>
#include <map>

#include "cutils_str.h"
#include "plat/file.h"
#include "zdd_config.h"

namespace {

class CacheStore : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(h.Open(), kCacheOk); }
  CacheHarness h;
};

TEST_F(CacheStore, BodyInTwoPiecesSplitAnywhereReadsBackWithAnyBuffer) {
  const std::string body = Pattern(2100, 11);
  for (bool known : {true, false}) {
    for (size_t split = 0; split <= body.size(); ++split) {
      Page p{.url = "http://split.test/page", .body = body, .known = known, .splits = {split}};
      ASSERT_EQ(h.Store(p), kCacheOk) << known << " " << split;
      Fetched f = h.Fetch(p.url, "", 777);
      ASSERT_EQ(f.status, kCacheOk) << known << " " << split;
      ASSERT_TRUE(SameBytes(f.body, body)) << known << " " << split;
    }
    h.ExpectConsistent();
    for (int32_t buffer = 1; buffer <= static_cast<int32_t>(body.size()) + 1; ++buffer) {
      Fetched f = h.Fetch("http://split.test/page", "", buffer);
      ASSERT_TRUE(SameBytes(f.body, body)) << known << " " << buffer;
      size_t whole = (body.size() + buffer - 1) / buffer;
      ASSERT_EQ(f.pieces.size(), whole) << buffer;
      for (size_t i = 0; i + 1 < f.pieces.size(); ++i) ASSERT_EQ(f.pieces[i], static_cast<uint32_t>(buffer));
    }
  }
  h.ExpectConsistent();
}

TEST_F(CacheStore, ThousandBytesReadWithThreeHundredComeInFourPieces) {
  for (bool known : {true, false}) {
    Page p{.url = "http://k.test/" + std::to_string(known), .body = Pattern(1000, 5), .known = known};
    ASSERT_EQ(h.Store(p), kCacheOk);
    Fetched f = h.Fetch(p.url, "", 300);
    EXPECT_EQ(f.pieces, (std::vector<uint32_t>{300, 300, 300, 100})) << known;
    EXPECT_TRUE(SameBytes(f.body, p.body));
    // A buffer larger than the content takes it whole in one call.
    EXPECT_EQ(h.Fetch(p.url, "", 5000).pieces, (std::vector<uint32_t>{1000}));
  }
  Fetched missing = h.Fetch("http://k.test/none");
  EXPECT_EQ(missing.status, kCacheNotFound);
  EXPECT_TRUE(missing.pieces.empty());
}

TEST_F(CacheStore, ZeroBufferFailsTheReadAndKeepsItsPlace) {
  Page p{.url = "http://z.test/", .body = Pattern(900, 2)};
  ASSERT_EQ(h.Store(p), kCacheOk);
  CachePageInfo info{};
  CacheRetrieval* r = nullptr;
  ASSERT_EQ(zdi_CacheRetrieveHeader(h.ctx, p.url.c_str(), nullptr, 0, &info, &r), kCacheOk);
  zdi_CacheFreePageInfo(h.ctx, &info);
  uint8_t buf[1000];
  uint32_t got = 7;
  uint8_t more = 0;
  EXPECT_EQ(zdi_CacheRetrieveContent(h.ctx, r, buf, 0, &got, &more), kCacheReadFailed);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(zdi_CacheRetrieveContent(h.ctx, r, buf, -5, &got, &more), kCacheReadFailed);
  ASSERT_EQ(zdi_CacheRetrieveContent(h.ctx, r, buf, sizeof buf, &got, &more), kCacheOk);
  EXPECT_EQ(got, 900u);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), p.body);
}

// A sequence of calls with the bodies every URL must give afterwards.
struct Step {
  const char* what;
  std::function<int32_t(CacheHarness&)> run;
  int32_t want;
};

TEST_F(CacheStore, SequencesKeepTheListsEqualToTheFiles) {
  std::map<std::string, std::string> model;
  auto store = [&](std::string url, size_t size, bool known, uint32_t seed, std::vector<size_t> splits = {}) {
    return [=, &model](CacheHarness& c) {
      Page p{.url = url, .body = Pattern(size, seed), .known = known, .splits = splits};
      int32_t s = c.Store(p);
      if (s == kCacheOk) model[url] = p.body;
      return s;
    };
  };
  auto abandon = [&](std::string url, size_t size, bool known, size_t written) {
    return [=, &model](CacheHarness& c) {
      Page p{.url = url, .body = Pattern(size, 99), .known = known};
      CachePageInfo info = CacheHarness::Info(p);
      CacheAddHandle* handle = nullptr;
      int32_t s = zdi_CacheAddHeader(c.ctx, &info, 0, &handle);
      if (s != kCacheOk) return s;
      model.erase(url);  // a page of the same URL was replaced
      if (written) s = zdi_CacheAddContent(c.ctx, handle, reinterpret_cast<const uint8_t*>(p.body.data()),
                                           static_cast<uint32_t>(written), 1);
      EXPECT_EQ(s, kCacheOk);
      return zdi_CacheAddError(c.ctx, handle);
    };
  };
  auto clear = [&]() {
    return [&model](CacheHarness& c) {
      model.clear();
      return zdi_CacheClear(c.ctx, kCacheKindGeneral);
    };
  };
  auto reopen = []() { return [](CacheHarness& c) { return c.Reopen(); }; };
  auto update = [](std::string url, uint32_t maxAge) {
    return [=](CacheHarness& c) {
      CacheUpdateInfo u{url.c_str(), nullptr, 0, 1, maxAge, 1};
      return zdi_CacheUpdateHeader(c.ctx, &u);
    };
  };
  const std::vector<Step> steps = {
      {"store small known", store("http://s.test/1", 100, true, 1), kCacheOk},
      {"store large unknown in pieces", store("http://s.test/2", 4000, false, 2, {1, 480, 481, 3000}), kCacheOk},
      {"store known spanning files' chunks", store("http://s.test/3", 6000, true, 3, {100}), kCacheOk},
      {"replace with a shorter unknown", store("http://s.test/2", 10, false, 4), kCacheOk},
      {"replace with a longer known", store("http://s.test/1", 3000, true, 5), kCacheOk},
      {"abandon a known page half written", abandon("http://s.test/4", 2000, true, 900), kCacheOk},
      {"abandon an unknown page after three chunks", abandon("http://s.test/5", 0, false, 0), kCacheOk},
      {"abandon a replacement", abandon("http://s.test/3", 500, true, 10), kCacheOk},
      {"update", update("http://s.test/1", 60), kCacheOk},
      {"update of a missing page", update("http://s.test/none", 60), kCacheNotFound},
      {"reopen", reopen(), kCacheOk},
      {"store after reopen", store("http://s.test/6", 1500, false, 6, {700}), kCacheOk},
      {"clear", clear(), kCacheOk},
      {"store after clear", store("http://s.test/7", 700, true, 7), kCacheOk},
      {"reopen again", reopen(), kCacheOk},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.run(h), s.want) << s.what;
    h.ExpectConsistent();
    for (const char* url : {"http://s.test/1", "http://s.test/2", "http://s.test/3", "http://s.test/4",
                            "http://s.test/5", "http://s.test/6", "http://s.test/7"}) {
      Fetched f = h.Fetch(url, "", 1000);
      auto it = model.find(url);
      if (it == model.end()) EXPECT_EQ(f.status, kCacheNotFound) << s.what << " " << url;
      else EXPECT_TRUE(f.status == kCacheOk && SameBytes(f.body, it->second)) << s.what << " " << url;
    }
  }
}

TEST_F(CacheStore, AbandoningGivesBackExactlyWhatThePageHeld) {
  struct Case {
    const char* name;
    bool known;
    size_t announced;
    std::vector<size_t> pieces;
  } cases[] = {
      {"known, nothing written", true, 3000, {}},
      {"known, part of a chunk", true, 3000, {10}},
      {"known, several chunks", true, 3000, {1000, 700}},
      {"unknown, in the first chunk", false, 0, {100}},
      {"unknown, three chunks taken", false, 0, {480, 480, 480}},
      {"unknown, header over two chunks", false, 0, {5}},
  };
  for (const Case& c : cases) {
    uint32_t before = h.FreeChunks();
    Page p{.url = "http://abandon.test/", .body = Pattern(c.announced, 1), .known = c.known};
    if (std::string(c.name).find("header over") != std::string::npos) p.headers = std::string(700, 'h');
    CachePageInfo info = CacheHarness::Info(p);
    CacheAddHandle* handle = nullptr;
    ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &info, 0, &handle), kCacheOk) << c.name;
    std::string data = Pattern(2000, 2);
    for (size_t n : c.pieces)
      ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(data.data()),
                                    static_cast<uint32_t>(n), 1), kCacheOk) << c.name;
    ASSERT_EQ(zdi_CacheAddError(h.ctx, handle), kCacheOk) << c.name;
    EXPECT_EQ(h.FreeChunks(), before) << c.name;
    h.ExpectConsistent();
    EXPECT_EQ(h.Fetch(p.url).status, kCacheNotFound) << c.name;
  }
}

TEST_F(CacheStore, PagesWithoutContentAreNotStored) {
  for (bool known : {true, false}) {
    Page p{.url = "http://empty.test/", .body = known ? "announced" : "", .known = known};
    CachePageInfo info = CacheHarness::Info(p);
    CacheAddHandle* handle = nullptr;
    ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &info, 0, &handle), kCacheOk);
    // While it is being stored a lookup does not find it.
    EXPECT_EQ(h.Fetch(p.url).status, kCacheNotFound);
    ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, nullptr, 0, 0), kCacheOk);
    EXPECT_EQ(h.Fetch(p.url).status, kCacheNotFound) << known;
    EXPECT_EQ(h.FreeChunks(), kFiles * kChunks);
    h.ExpectConsistent();
  }
}

TEST_F(CacheStore, APageWhoseCommitFailedGoesWithItsLastCall) {
  Page p{.url = "http://commit.test/", .body = Pattern(100, 1)};
  CachePageInfo info = CacheHarness::Info(p);
  CacheAddHandle* handle = nullptr;
  ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &info, 0, &handle), kCacheOk);
  // The content's write goes through, the first chunk's final header fails.
  plat::SetFileFault(plat::FileFault::Fail, 2);
  EXPECT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(p.body.data()), 100, 1),
            kCacheWriteFailed);
  plat::SetFileFault(plat::FileFault::Off, 0);
  EXPECT_EQ(h.Fetch(p.url).status, kCacheNotFound);
  ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, nullptr, 0, 0), kCacheOk);
  EXPECT_EQ(h.FreeChunks(), kFiles * kChunks);
  h.ExpectConsistent();
}

TEST_F(CacheStore, KnownLengthPageTakesNoMoreThanItAnnounced) {
  Page p{.url = "http://long.test/", .body = Pattern(1200, 4)};
  CachePageInfo info = CacheHarness::Info(p);
  CacheAddHandle* handle = nullptr;
  ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &info, 0, &handle), kCacheOk);
  std::string sent = p.body + "trailing bytes past the announced length";
  ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(sent.data()),
                                static_cast<uint32_t>(sent.size()), 1), kCacheOk);
  // Done: the page is stored and later pieces are ignored until the last.
  EXPECT_TRUE(SameBytes(h.Fetch(p.url).body, p.body));
  ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>("more"), 4, 1), kCacheOk);
  ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>("last"), 4, 0), kCacheOk);
  EXPECT_TRUE(SameBytes(h.Fetch(p.url).body, p.body));
  h.ExpectConsistent();

  // Fewer bytes than announced: the page keeps what came, the rest of its
  // reservation goes back.
  Page shorter{.url = "http://short.test/", .body = Pattern(3000, 5)};
  info = CacheHarness::Info(shorter);
  ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &info, 0, &handle), kCacheOk);
  ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(shorter.body.data()), 500, 0), kCacheOk);
  Fetched f = h.Fetch(shorter.url);
  EXPECT_EQ(f.status, kCacheOk);
  EXPECT_EQ(f.announced, 3000u);
  EXPECT_TRUE(SameBytes(f.body, shorter.body.substr(0, 500)));
  h.ExpectConsistent();
}

TEST_F(CacheStore, SearchComparesHashThenPostDataThenUrl) {
  // Two URLs of one hash, found by a walk over names.
  std::map<uint32_t, std::string> seen;
  std::string a, b;
  for (int i = 0; b.empty(); ++i) {
    std::string url = "http://c.test/" + std::to_string(i);
    uint32_t hash = zdi_CUtilsStrHash(url.c_str());
    if (seen.count(hash)) {
      a = seen[hash];
      b = url;
    }
    seen[hash] = url;
  }
  ASSERT_EQ(h.Store(Page{.url = a, .body = "first"}), kCacheOk);
  EXPECT_EQ(h.Fetch(b).status, kCacheNotFound);
  ASSERT_EQ(h.Store(Page{.url = b, .body = "second"}), kCacheOk);
  EXPECT_EQ(h.Fetch(a).body, "first");
  EXPECT_EQ(h.Fetch(b).body, "second");

  // One URL with two post data of one length gives two pages.
  const std::string url = "http://form.test/submit";
  ASSERT_EQ(h.Store(Page{.url = url, .post = "q=aaaa", .body = "answer a"}), kCacheOk);
  ASSERT_EQ(h.Store(Page{.url = url, .post = "q=bbbb", .body = "answer b"}), kCacheOk);
  ASSERT_EQ(h.Store(Page{.url = url, .body = "no post"}), kCacheOk);
  EXPECT_EQ(h.Fetch(url, "q=aaaa").body, "answer a");
  EXPECT_EQ(h.Fetch(url, "q=bbbb").body, "answer b");
  EXPECT_EQ(h.Fetch(url).body, "no post");
  EXPECT_EQ(h.Fetch(url, "q=cccc").status, kCacheNotFound);
  EXPECT_EQ(h.Fetch(url, "q=aaa").status, kCacheNotFound);
  // Storing the first again replaces only it.
  ASSERT_EQ(h.Store(Page{.url = url, .post = "q=aaaa", .body = "answer a2"}), kCacheOk);
  EXPECT_EQ(h.Fetch(url, "q=aaaa").body, "answer a2");
  EXPECT_EQ(h.Fetch(url, "q=bbbb").body, "answer b");
  h.ExpectConsistent();
}

TEST_F(CacheStore, UrlOfHashZeroIsFoundAgainAfterARestart) {
  const std::string url = "http://127.0.0.1/p52.html";
  ASSERT_EQ(zdi_CUtilsStrHash(url.c_str()), 0u);
  for (bool known : {true, false}) {
    ASSERT_EQ(h.Store(Page{.url = url, .body = Pattern(1300, known), .known = known}), kCacheOk);
    ASSERT_EQ(h.Reopen(), kCacheOk);
    EXPECT_TRUE(SameBytes(h.Fetch(url).body, Pattern(1300, known))) << known;
    h.ExpectConsistent();
  }
}

TEST_F(CacheStore, FreshnessAndTheRevalidationUpdate) {
  Page p{.url = "http://fresh.test/", .body = "v1", .maxAge = 100};
  ASSERT_EQ(h.Store(p), kCacheOk);
  std::string before = h.DataFile(10);
  h.Advance(100);
  Fetched f = h.Fetch(p.url);
  EXPECT_EQ(f.status, kCacheOk);
  h.Advance(1);
  f = h.Fetch(p.url);
  EXPECT_EQ(f.status, kCacheStale);  // given all the same
  EXPECT_EQ(f.body, "v1");
  // Lookups and reads write nothing.
  EXPECT_TRUE(SameBytes(h.DataFile(10), before));

  // The 304's lifetime counts from the update; the time stored stays.
  CacheUpdateInfo u{p.url.c_str(), nullptr, 0, 1, 50, 0};
  ASSERT_EQ(zdi_CacheUpdateHeader(h.ctx, &u), kCacheOk);
  FileHeader first = HeaderAt(h.DataFile(10), 1);
  EXPECT_EQ(first.stored, static_cast<uint32_t>(kT0));
  EXPECT_EQ(first.lastUse, static_cast<uint32_t>(kT0));
  EXPECT_EQ(first.maxAge, 151u);
  EXPECT_EQ(Le32(h.DataFile(10), 32 + 20), 151u);
  h.Advance(50);
  EXPECT_EQ(h.Fetch(p.url).status, kCacheOk);
  EXPECT_EQ(h.Fetch(p.url).revalidate, 1);
  h.Advance(1);
  EXPECT_EQ(h.Fetch(p.url).status, kCacheStale);
  h.ExpectConsistent();

  // Must-revalidate alone sets the flag and keeps the lifetime.
  Page q{.url = "http://fresh.test/q", .body = "v", .maxAge = 10};
  ASSERT_EQ(h.Store(q), kCacheOk);
  CachePageInfo info = CacheHarness::Info(q);
  (void)info;
  CacheUpdateInfo flag{q.url.c_str(), nullptr, 0, 0, 999, 1};
  ASSERT_EQ(zdi_CacheUpdateHeader(h.ctx, &flag), kCacheOk);
  Fetched fq = h.Fetch(q.url);
  EXPECT_EQ(fq.maxAge, 10u);
  EXPECT_EQ(fq.revalidate, 1);

  // The update does not look at the enabled flag; lookups and stores do.
  zdi_CacheSetEnabled(h.ctx, kCacheKindGeneral, 0);
  EXPECT_EQ(zdi_CacheUpdateHeader(h.ctx, &u), kCacheOk);
  EXPECT_EQ(h.Fetch(p.url).status, kCacheDisabled);
  EXPECT_EQ(h.Store(Page{.url = "http://off.test/", .body = "x"}), kCacheDisabled);
  zdi_CacheSetEnabled(h.ctx, kCacheKindGeneral, 1);
  EXPECT_EQ(h.Fetch(p.url).status, kCacheOk);
}

// The URL of fill page i, 30 bytes.
std::string FillUrl(int i) {
  std::string url = "http://fill.test/" + std::to_string(1000 + i);
  return url + std::string(30 - url.size(), 'x');
}

// Fills the general cache with known-length pages of `chunks` chunks each:
// 28 + 30 + 42 + 9 header bytes and a body one byte short of the chunks.
void FillWith(CacheHarness& h, uint32_t chunks, uint32_t maxAge, uint32_t step, int* count) {
  size_t body = chunks * 480 - 110;
  for (;;) {
    Page p{.url = FillUrl(*count), .body = Pattern(body, *count), .maxAge = maxAge};
    uint32_t free = h.FreeChunks();
    if (free < chunks) return;
    ASSERT_EQ(h.Store(p), kCacheOk);
    ++*count;
    h.Advance(step);
  }
}

TEST_F(CacheStore, EvictionTakesExpiredPagesFirstThenTheEarliestStored) {
  int count = 0;
  FillWith(h, 4, 1000, 10, &count);  // five pages per file, 50 in all
  ASSERT_EQ(count, 50);
  ASSERT_EQ(h.FreeChunks(), 0u);
  // None expired: the page stored first goes, and only it.
  Page a{.url = "http://new.test/a", .body = Pattern(1500, 1), .maxAge = 0};
  ASSERT_EQ(h.Store(a), kCacheOk);
  EXPECT_EQ(h.Fetch(FillUrl(0)).status, kCacheNotFound);
  EXPECT_EQ(h.Fetch(FillUrl(1)).status, kCacheOk);
  h.ExpectConsistent();

  // Now pages 1001.. are old enough to have expired: a page that does not
  // fit deletes the expired pages of the first file holding one, and is not
  // stored this time.
  h.Advance(2000);
  Page b{.url = "http://new.test/b", .body = Pattern(1500, 2)};
  EXPECT_EQ(h.Store(b), kCacheExpiredDeleted);
  EXPECT_EQ(h.Fetch(b.url).status, kCacheNotFound);
  uint32_t freed = h.FreeChunks();
  EXPECT_GT(freed, 0u);
  ASSERT_EQ(h.Store(b), kCacheOk);
  EXPECT_TRUE(SameBytes(h.Fetch(b.url).body, b.body));
  // A page of max-age 0 is never expired.
  EXPECT_EQ(h.Fetch(a.url).status, kCacheStale);
  h.ExpectConsistent();
}

TEST_F(CacheStore, PagesThatCannotFitAreRefusedWithoutEvicting) {
  int count = 0;
  FillWith(h, 4, 0, 1, &count);
  uint32_t pages = static_cast<uint32_t>(count);
  struct Case {
    const char* name;
    Page page;
  } cases[] = {
      {"known content larger than a data file", Page{.url = "http://big.test/1", .body = Pattern(10241, 1)}},
      {"known page larger than a file's payload", Page{.url = "http://big.test/2", .body = Pattern(9560, 1)}},
      {"unknown header of a whole file", Page{.url = "http://big.test/3", .headers = std::string(9120, 'h'),
                                             .body = "x", .known = false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.Store(c.page), kCacheFull) << c.name;
    int kept = 0;
    for (int i = 0; i < count; ++i)
      if (h.Fetch(FillUrl(i)).status != kCacheNotFound) ++kept;
    EXPECT_EQ(static_cast<uint32_t>(kept), pages) << c.name;
  }
  h.ExpectConsistent();
}

TEST_F(CacheStore, UnknownLengthPagesMakeRoomInTheirFile) {
  int count = 0;
  FillWith(h, 4, 0, 1, &count);
  // No chunk free: the header's chunk comes from evicting the oldest page of
  // the first file (filled last, pages 45-49).
  // 384 bytes fit behind its items, two more chunks can be taken.
  Page p{.url = "http://grow.test/", .body = Pattern(1300, 3), .known = false, .splits = {100, 1000}};
  ASSERT_EQ(h.Store(p), kCacheOk);
  EXPECT_TRUE(SameBytes(h.Fetch(p.url).body, p.body));
  EXPECT_EQ(h.Fetch(FillUrl(45)).status, kCacheNotFound);
  EXPECT_EQ(h.Fetch(FillUrl(46)).status, kCacheStale);
  h.ExpectConsistent();
  // One chunk is left: the next header evicts page 46 for room; content
  // grows into free chunks until one is left, then the page is refused and
  // gives back every chunk it had.
  uint32_t before = h.FreeChunks();
  EXPECT_EQ(h.Store(Page{.url = "http://grow.test/more", .body = Pattern(3000, 4), .known = false}), kCacheFull);
  EXPECT_EQ(h.FreeChunks(), before + 4);
  EXPECT_EQ(h.Fetch(FillUrl(46)).status, kCacheNotFound);
  EXPECT_EQ(h.Fetch(FillUrl(47)).status, kCacheStale);
  h.ExpectConsistent();

  // With expired pages in that file the header is refused, the expired
  // pages gone.
  CacheHarness fresh;
  ASSERT_EQ(fresh.Open(), kCacheOk);
  count = 0;
  FillWith(fresh, 4, 5, 0, &count);
  fresh.Advance(10);
  EXPECT_EQ(fresh.Store(Page{.url = "http://grow.test/2", .body = "x", .known = false}), kCacheFull);
  EXPECT_EQ(fresh.File(1)->freeCount, kChunks);
  fresh.ExpectConsistent();
}

TEST_F(CacheStore, HandlesStopAfterAClearOrAReplacement) {
  Page p{.url = "http://h.test/", .body = Pattern(3000, 1)};
  ASSERT_EQ(h.Store(p), kCacheOk);
  CachePageInfo info{};
  CacheRetrieval* r = nullptr;
  ASSERT_EQ(zdi_CacheRetrieveHeader(h.ctx, p.url.c_str(), nullptr, 0, &info, &r), kCacheOk);
  zdi_CacheFreePageInfo(h.ctx, &info);
  uint8_t buf[512];
  uint32_t got = 0;
  uint8_t more = 0;
  ASSERT_EQ(zdi_CacheRetrieveContent(h.ctx, r, buf, 100, &got, &more), kCacheOk);
  // Replaced while being read: the read fails instead of giving the new
  // page's bytes.
  ASSERT_EQ(h.Store(Page{.url = p.url, .body = Pattern(3000, 2)}), kCacheOk);
  EXPECT_EQ(zdi_CacheRetrieveContent(h.ctx, r, buf, sizeof buf, &got, &more), kCacheItemMismatch);
  EXPECT_EQ(got, 0u);
  zdi_CacheRetrieveError(h.ctx, r);

  // A page being stored when the cache is cleared writes nothing more.
  Page q{.url = "http://h.test/q", .body = Pattern(2000, 3)};
  CachePageInfo qi = CacheHarness::Info(q);
  CacheAddHandle* handle = nullptr;
  ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &qi, 0, &handle), kCacheOk);
  ASSERT_EQ(zdi_CacheClear(h.ctx, kCacheKindGeneral), kCacheOk);
  std::vector<std::string> files;
  for (uint32_t i = 1; i <= kFiles; ++i) files.push_back(h.DataFile(i));
  EXPECT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(q.body.data()), 2000, 0),
            kCacheFirstChunkMissing);
  for (uint32_t i = 1; i <= kFiles; ++i) EXPECT_TRUE(SameBytes(h.DataFile(i), files[i - 1]));
  EXPECT_EQ(zdi_CacheAddError(h.ctx, handle), kCacheOk);
  EXPECT_EQ(h.FreeChunks(), kFiles * kChunks);
  h.ExpectConsistent();
}

TEST_F(CacheStore, ClosingAbandonsPagesStillBeingStored) {
  ASSERT_EQ(h.Store(Page{.url = "http://kept.test/", .body = "kept"}), kCacheOk);
  Page p{.url = "http://open.test/", .body = Pattern(3000, 1), .known = false};
  CachePageInfo info = CacheHarness::Info(p);
  CacheAddHandle* handle = nullptr;
  ASSERT_EQ(zdi_CacheAddHeader(h.ctx, &info, 0, &handle), kCacheOk);
  ASSERT_EQ(zdi_CacheAddContent(h.ctx, handle, reinterpret_cast<const uint8_t*>(p.body.data()), 2000, 1), kCacheOk);
  h.Close();
  for (uint32_t i = 1; i <= kFiles; ++i) {
    std::string file = h.DataFile(i);
    for (uint32_t n = 1; n <= kChunks; ++n) {
      FileHeader fh = HeaderAt(file, n);
      EXPECT_TRUE(fh.state == kCacheChunkFree || (fh.first == 1 && fh.state == kCacheChunkInUse)) << i << " " << n;
    }
  }
  ASSERT_EQ(h.Open(), kCacheOk);
  EXPECT_EQ(h.Fetch("http://kept.test/").body, "kept");
  EXPECT_EQ(h.Fetch(p.url).status, kCacheNotFound);
  h.ExpectConsistent();
}

TEST_F(CacheStore, WorksFromTheEnginesFixedPool) {
  h.Close();
  int32_t count = 0, size = 0;
  zdd_CfgGetBePoolSize(&count, &size);
  ASSERT_EQ(zdi_CUtilsMemCreate(static_cast<uint32_t>(count), static_cast<uint32_t>(size), &h.mem), 0);
  ASSERT_EQ(h.Open(), kCacheOk);
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(h.Store(Page{.url = "http://pool.test/" + std::to_string(i), .post = "p", .body = Pattern(700, i),
                           .known = (i % 2) == 0}), kCacheOk);
  for (int i = 0; i < 30; ++i)
    EXPECT_TRUE(SameBytes(h.Fetch("http://pool.test/" + std::to_string(i), "p").body, Pattern(700, i)));
  h.Close();
  zdi_CUtilsMemDestroy(h.mem);
  h.mem = nullptr;
}

}  // namespace
