// The engine's stores through the display engine's events: history
// operations, meta http-equiv for the cache and cookies, pages still being
// stored when the engine goes, and the shell's own fetches.
#include <gtest/gtest.h>

#include <memory>

#include "../../../engine/be/be_internal.h"
#include "be_test_engine.h"
#include "de_status.h"
#include "plat/clock.h"
#include "zdd_config.h"
#include "zdd_file.h"

namespace {

using betest::Engine;

class BeStores : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::VirtualClockStart(0, 1700000000);
    device = std::make_unique<kivotest::TempDevice>();
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    engine = std::make_unique<Engine>();
    for (int32_t kind : {kBeStoreCache, kBeStoreCookies, kBeStoreHistory}) ASSERT_EQ(beInitStore(engine->be, kind), 0);
  }
  void TearDown() override {
    engine.reset();
    device.reset();
    plat::VirtualClockStop();
  }
  // Stores url with these headers and body, and says whether a later request is a hit.
  void Store(const std::u16string& url, const std::string& head, const std::string& body) {
    Engine& e = *engine;
    ASSERT_EQ(e.Request(url), 0);
    const uint32_t id = e.LastRequestId();
    ASSERT_EQ(e.Headers(id, 200, "text/html", head), 0);
    e.Body(id, body, false);
    DeRequestIdRecord done{id};
    beDisplayEngineCallback(e.be, e.window, kDeAppEventContentDone, &done);
  }
  bool Hit(const std::u16string& url) {
    Engine& e = *engine;
    EXPECT_EQ(e.Request(url), 0);
    const uint32_t id = e.LastRequestId();
    const bool hit = id >= kBeCacheIdFirst;
    DeRequestIdRecord stop{id};
    beDisplayEngineCallback(e.be, e.window, kDeAppEventStopFetch, &stop);
    beDisplayEngineCallback(e.be, e.window, kDeAppEventContentDone, &stop);
    e.Drain();
    return hit;
  }
  int32_t HttpEquiv(const char16_t* name, const char16_t* value, const char16_t* page) {
    DeHttpEquivRecord r{const_cast<char16_t*>(name), const_cast<char16_t*>(value), const_cast<char16_t*>(page),
                        nullptr, 0, 0};
    return beDisplayEngineCallback(engine->be, engine->window, 35, &r);
  }
  std::unique_ptr<kivotest::TempDevice> device;
  std::unique_ptr<Engine> engine;
};

TEST_F(BeStores, HistoryOperations) {
  Engine& e = *engine;
  std::u16string url = u"http://h.test/a/page.html";
  std::u16string title = u"Page";
  std::u16string link = u"other.html";
  DeHistoryRecord r{};
  r.url = url.data();
  r.operation = kDeHistoryIsVisited;
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), kDeHistoryFailed);
  r.operation = kDeHistoryAdd;
  r.title = title.data();
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), 0);
  r.operation = kDeHistoryIsVisited;
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), 0);
  r.operation = kDeHistoryIsLinkVisited;
  r.pageUrl = url.data();
  r.url = link.data();
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), kDeHistoryFailed);
  r.url = url.data();
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), 0);
  r.operation = 9;
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), kBeBadArgument);
  // Without a history store nothing is asked.
  ASSERT_EQ(beCloseStore(e.be, kBeStoreHistory), 0);
  r.operation = kDeHistoryIsVisited;
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 4, &r), 0);
}

TEST_F(BeStores, MetaHttpEquivChangesTheStoredPageAndSetsCookies) {
  const std::u16string page = u"http://m.test/page";
  Store(page, "Cache-Control: max-age=600\r\n", "body");
  EXPECT_TRUE(Hit(page));
  // Forbidding caching answers that the engine took it, and the page goes stale.
  EXPECT_EQ(HttpEquiv(u"cache-control", u"no-cache", page.c_str()), kDeTakenByApp);
  plat::VirtualClockAdvance(2000);
  EXPECT_FALSE(Hit(page));
  Store(page, "Cache-Control: max-age=600\r\n", "body");
  // An Expires in the past (a number of seconds) makes it stale as well.
  EXPECT_EQ(HttpEquiv(u"Expires", u"1000", page.c_str()), 0);
  plat::VirtualClockAdvance(2000);
  EXPECT_FALSE(Hit(page));
  EXPECT_EQ(HttpEquiv(u"X-Other", u"1", page.c_str()), 0);
  // A page the cache does not hold (not stored, or not stored yet) has nothing to change: the
  // page goes on, rather than ending in an error for a directive about its own caching.
  for (const char16_t* name : {u"Cache-Control", u"Pragma", u"Expires"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    const char16_t* value = std::u16string(name) == u"Expires" ? u"1000" : u"max-age=300";
    EXPECT_EQ(HttpEquiv(name, value, u"http://m.test/not-stored"), 0);
  }
  EXPECT_EQ(HttpEquiv(u"Cache-Control", u"must-revalidate", u"http://m.test/not-stored"), 0);

  EXPECT_EQ(HttpEquiv(u"Set-Cookie", u"meta=1; path=/", page.c_str()), 0);
  CUtilsNVList* cookies = nullptr;
  ASSERT_EQ(beGetCookieHeaders(engine->be, page.c_str(), &cookies), 0);
  ASSERT_NE(cookies, nullptr);
  EXPECT_STREQ(cookies->name, "cookie");
  EXPECT_NE(std::string(cookies->value.str).find("meta=1"), std::string::npos);
  zdi_CUtilsNVListFree(engine->be->mem, cookies);
}

TEST_F(BeStores, APageStillBeingStoredIsAbandonedWhenTheEngineGoes) {
  Engine& e = *engine;
  ASSERT_EQ(e.Request(u"http://s.test/half"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_EQ(e.Headers(id, 200, "text/html", "Cache-Control: max-age=600\r\n", 4000), 0);
  ASSERT_EQ(e.Body(id, std::string(1000, 'x'), true), 0);
  ASSERT_NE(e.be->requests->addHandle, nullptr);
  ASSERT_NE(e.be->cache->openHandles, nullptr);
  // Closing the cache first abandons the page; the request lives on without it.
  ASSERT_EQ(beCloseStore(e.be, kBeStoreCache), 0);
  EXPECT_EQ(e.be->requests->addHandle, nullptr);
  ASSERT_EQ(beInitStore(e.be, kBeStoreCache), 0);
  EXPECT_FALSE(Hit(u"http://s.test/half"));
  // And the instance going with a page half stored leaves a cache that opens clean.
  ASSERT_EQ(e.Request(u"http://s.test/other"), 0);
  const uint32_t other = e.LastRequestId();
  ASSERT_EQ(e.Headers(other, 200, "text/html", "Cache-Control: max-age=600\r\n", 4000), 0);
  ASSERT_EQ(e.Body(other, std::string(1000, 'y'), true), 0);
  ASSERT_EQ(beDestroy(e.be), 0);
  e.be = nullptr;
  CacheContext* cache = nullptr;
  char16_t path[256];
  uint32_t length = 256;
  ASSERT_EQ(zdd_CfgGetCacheFilePath(path, &length), 0);
  ASSERT_EQ(zdi_CacheInitialize(path, 102400, nullptr, 0, nullptr, nullptr, &cache), 0);
  CachePageInfo info{};
  CacheRetrieval* retrieval = nullptr;
  EXPECT_EQ(zdi_CacheRetrieveHeader(cache, "http://s.test/other", nullptr, 0, &info, &retrieval), kCacheNotFound);
  zdi_CacheFreePageInfo(cache, &info);
  zdi_CacheDeinitialize(cache);
}

TEST_F(BeStores, TheShellsOwnFetchBypassesTheDisplayEngineAndTheCache) {
  Engine& e = *engine;
  std::u16string url = u"http://app.test/file.bin";
  BeFetchInfo info{};
  info.url = url.data();
  uint32_t id = 0;
  ASSERT_EQ(beFetchAppRequest(e.be, &info, &id), 0);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(e.Headers(id, 200, "application/octet-stream", "Cache-Control: max-age=600\r\n"), 0);
  e.Body(id, "ab", true);
  e.Body(id, "cd", false);
  auto parts = e.Of(kBeAppAppRequestContent);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].part, kBeAppPartHeaders);
  EXPECT_EQ(parts[1].data + parts[2].data, "abcd");
  EXPECT_EQ(parts[2].window, nullptr);
  EXPECT_TRUE(dedouble::Of("SetContent").empty());
  EXPECT_EQ(e.be->appRequests, nullptr);
  EXPECT_EQ(zdi_CommunicationGetRequest(e.be->session, id), nullptr);
  // Nothing was stored.
  EXPECT_FALSE(Hit(url));
}

}  // namespace
