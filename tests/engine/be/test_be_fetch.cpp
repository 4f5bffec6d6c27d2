// Fetches through the engine with made-up transport answers: delivery to the
// display engine, content decoding, errors, the shell's content, the cache
// with its continuation events, revalidation, and the caching decision.
#include <gtest/gtest.h>

#include <zlib.h>

#include "../../../engine/be/be_internal.h"
#include "be_test_engine.h"
#include "de_status.h"
#include "zdd_file.h"
#include "plat/clock.h"

#include <memory>

namespace {

using betest::Engine;

// Fills n letters with step 7, which shares no factor with 26, so the text repeats every 26
// letters. With seed 3 it starts at 'd', then 'k'. Pieces of 4096 or 1000 bytes are no multiple of
// 26, so a lost or swapped piece changes the joined body and a comparison notices it.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// Packs in one deflate call, so the output buffer must hold the whole stream at once; the extra
// 128 bytes cover the gzip framing and input that does not shrink. Window bits 31 mean a 32 KiB
// window (15) plus 16 for the gzip wrapper. Cutting the string to total_out matters: the callers
// count their cuts and pieces from its size.
std::string Gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 128, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class BeFetch : public ::testing::Test {
 protected:
  // Time stands still unless a test advances it, so a stored page ages by exact amounts.
  void SetUp() override { plat::VirtualClockStart(0, 1700000000); }
  void TearDown() override { plat::VirtualClockStop(); }
};

TEST_F(BeFetch, PiecesReachTheDisplayEngineAsTheyCame) {
  Engine e;
  ASSERT_EQ(e.Request(u"http://a.test/page#part"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_GT(id, 0u);
  // Ids below kBeCacheIdFirst belong to requests sent to the transport, the others to pages served
  // from the cache. The cache tests below rely on this split to tell where an answer came from.
  ASSERT_LT(id, kBeCacheIdFirst);
  // The engine shortens the caller's own URI block in place. The string object still has its old
  // size, so it is read through c_str(), which stops at the new terminator.
  EXPECT_EQ(std::u16string(e.urls.back().c_str()), u"http://a.test/page");  // the fragment was cut off
  ASSERT_EQ(e.Headers(id, 200, "text/html", "Content-Type: text/html\r\nContent-Length: 10\r\n", 10), 0);
  EXPECT_TRUE(dedouble::Of("SetContent").empty());  // the headers alone are not delivered
  ASSERT_EQ(e.Body(id, "01234", true), 0);
  ASSERT_EQ(e.Body(id, "56789", false), 0);
  // The first body piece brings SetContent, with the status and type from the headers; what
  // follows comes as SetContentMore. The total of 10 is the length announced in the headers, not
  // the 5 bytes of that piece.
  auto first = dedouble::Of("SetContent");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].httpStatus, 200u);
  EXPECT_EQ(first[0].contentType, "text/html");
  EXPECT_EQ(first[0].totalLength, 10u);
  EXPECT_EQ(first[0].more, 1);
  EXPECT_TRUE(first[0].hasHeaders);
  EXPECT_EQ(first[0].fromCache, 0);
  EXPECT_EQ(dedouble::Body(id), "0123456789");
  EXPECT_EQ(dedouble::Of("SetContentMore").back().more, 0);
  // The display engine is done with it.
  DeRequestIdRecord done{id};
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, kDeAppEventContentDone, &done), 0);
  EXPECT_EQ(e.be->requests, nullptr);
}

TEST_F(BeFetch, GzipIsDecodedAndACutStreamEndsWithItsCode) {
  const std::string page = Pattern(12800, 3);
  const std::string packed = Gzip(page);
  // Three lengths: the whole stream, one that loses the 8-byte gzip trailer and the last byte of
  // packed data, and one that ends inside the 10-byte gzip header, before any data.
  for (size_t cut : {packed.size(), packed.size() - 9, size_t{5}}) {
    Engine e;
    ASSERT_EQ(e.Request(u"http://a.test/z"), 0);
    const uint32_t id = e.LastRequestId();
    ASSERT_EQ(e.Headers(id, 200, "text/html", "Content-Encoding: gzip\r\n", static_cast<uint32_t>(packed.size())), 0);
    const std::string sent = packed.substr(0, cut);
    for (size_t at = 0; at < sent.size(); at += 1024) {
      // A piece is the last one when it reaches the end of what is sent: 1500 bytes would go as
      // 1024 with more to come, then 476 as the last. The cut streams are also closed this way, so
      // the decoder learns that nothing else follows.
      const bool last = at + 1024 >= sent.size();
      e.Body(id, sent.substr(at, 1024), !last);
    }
    if (cut == packed.size()) {
      EXPECT_EQ(dedouble::Body(id), page);
      // The headers gave the packed size, which says nothing about the decoded one, so the total
      // is reported as 0.
      EXPECT_EQ(dedouble::Of("SetContent").at(0).totalLength, 0u);  // decoded on the way
      EXPECT_EQ(dedouble::Get().calls.back().more, 0);
      EXPECT_EQ(dedouble::Get().calls.back().code, 0);
    } else {
      // rfind from position 0 is a prefix test: what was delivered before the cut must be the true
      // beginning of the page. An empty body passes too, which the 5-byte cut needs.
      EXPECT_EQ(page.rfind(dedouble::Body(id), 0), 0u) << cut;
      EXPECT_EQ(dedouble::Get().calls.back().code, kCUtilsInflateNeedInput) << cut;
    }
  }
}

TEST_F(BeFetch, NotFoundReachesTheShellWithItsStatus) {
  Engine e;
  ASSERT_EQ(e.Request(u"http://a.test/missing"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_EQ(e.Headers(id, 404, "text/html", "Content-Type: text/html\r\n"), 0);
  // Setting the answer after the headers is early enough, because SetContent is called with the
  // first body piece. The error the display engine returns there becomes the shell's event, with
  // the status from the headers as its detail, while the transport still gets 0.
  dedouble::Answer("SetContent", kDeHttpError);
  EXPECT_EQ(e.Body(id, "gone", false), 0);
  auto errors = e.Of(kBeAppError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, kBeHttpError);
  EXPECT_EQ(errors[0].detail, 404u);
}

TEST_F(BeFetch, ContentTheDisplayEngineDoesNotShowGoesToTheShell) {
  // The shell's answer to the headers decides the rest: with 0 it receives the body pieces as they
  // arrive, with kBeContinuesLater it gets nothing more.
  for (int32_t answer : {0, kBeContinuesLater}) {
    Engine e;
    // Has to come after the Engine is made, since its constructor resets the double.
    dedouble::Get().notShown = {"application/zip"};
    ASSERT_EQ(e.Request(u"http://a.test/f.zip"), 0);
    const uint32_t id = e.LastRequestId();
    // Answers are used up one per event and then fall back to 0, so this one goes to the headers
    // event and the body events get 0.
    e.shellAnswers = {answer};
    EXPECT_EQ(e.Headers(id, 200, "application/zip", "Content-Type: application/zip\r\n"), 0);
    auto heads = e.Of(kBeAppContentForShell);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].part, kBeAppPartHeaders);
    EXPECT_EQ(heads[0].data, "application/zip");
    if (answer == kBeContinuesLater) {
      // Nothing resumes it: the display engine hears at once that the shell took it.
      auto told = dedouble::Of("SetContent");
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].code, kDeTypeNotShown);
      e.Body(id, "PK", false);
      // The count stays at the one headers event: the late body piece is not passed on.
      EXPECT_EQ(e.Of(kBeAppContentForShell).size(), 1u);
      continue;
    }
    e.Body(id, "PK", true);
    e.Body(id, "zz", false);
    auto parts = e.Of(kBeAppContentForShell);
    // One event for the headers and one for each of the two body pieces. The display engine is
    // still told just once that the type is not shown.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].data + parts[2].data, "PKzz");
    auto told = dedouble::Of("SetContent");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].code, kDeTypeNotShown);
  }
  // An image the display engine does not show is dropped, not handed over.
  Engine e;
  dedouble::Get().notShown = {"image/x-odd"};
  ASSERT_EQ(e.Request(u"http://a.test/i", kDeRequestKindImage), 0);
  const uint32_t id = e.LastRequestId();
  // The refusal is returned to the transport from the headers already, before any body has come.
  EXPECT_EQ(e.Headers(id, 200, "image/x-odd", "Content-Type: image/x-odd\r\n"), kDeTypeNotShown);
  EXPECT_TRUE(e.Of(kBeAppContentForShell).empty());
  EXPECT_EQ(dedouble::Of("SetContent").at(0).code, kDeTypeNotShown);
}

class BeFetchCached : public BeFetch {
 protected:
  // The order counts: the clock first, then the device directory, then the engine whose cache
  // store is opened on it. The folders are made one level at a time, parent first.
  void SetUp() override {
    BeFetch::SetUp();
    device = std::make_unique<kivotest::TempDevice>();
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    engine = std::make_unique<Engine>();
    ASSERT_EQ(beInitStore(engine->be, kBeStoreCache), 0);
    ASSERT_NE(engine->be->cache, nullptr);
  }
  // Takes things down in reverse, so that the engine is destroyed while the device holding its
  // store still exists.
  void TearDown() override {
    engine.reset();
    device.reset();
    BeFetch::TearDown();
  }
  // Fetches url from the "network" with these headers and body.
  uint32_t FromNetwork(const std::u16string& url, const std::string& head, const std::string& body,
                       DePostData* post = nullptr, uint32_t status = 200) {
    Engine& e = *engine;
    EXPECT_EQ(e.Request(url, kDeRequestKindPage, post), 0);
    const uint32_t id = e.LastRequestId();
    // Also guards the callers: a URL that is still fresh in the cache would be served from there
    // and fail here.
    EXPECT_LT(id, kBeCacheIdFirst);
    EXPECT_EQ(e.Headers(id, status, "text/html", head, static_cast<uint32_t>(body.size())), 0);
    // A body of 9000 bytes goes as 4000, 4000 and 1000, the last one with no more to come. An
    // empty body would send no piece at all, so the request would never see its end.
    for (size_t at = 0; at < body.size(); at += 4000) e.Body(id, body.substr(at, 4000), at + 4000 < body.size());
    DeRequestIdRecord done{id};
    // Reports the request as finished, as the display engine would, so that it does not linger in
    // the list that LastRequestId walks.
    beDisplayEngineCallback(e.be, e.window, kDeAppEventContentDone, &done);
    return id;
  }
  std::unique_ptr<kivotest::TempDevice> device;
  std::unique_ptr<Engine> engine;
};

TEST_F(BeFetchCached, ACachedBodyComesOnePiecePerContinuation) {
  Engine& e = *engine;
  // A data file of this product holds 10 KiB, so the page is smaller than
  // a stored page may be and the read piece smaller still.
  e.be->cacheReadPiece = 4096;
  // With a read piece of 4096, 9000 bytes make 4096 + 4096 + 808, hence three continuations.
  const std::string body = Pattern(9000, 1);
  FromNetwork(u"http://a.test/big", "Cache-Control: max-age=600\r\nContent-Length: 9000\r\n", body);
  dedouble::Reset();
  ASSERT_EQ(e.Request(u"http://a.test/big"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_GE(id, kBeCacheIdFirst);
  EXPECT_TRUE(dedouble::Of("SetContent").empty());  // nothing before the loop turns
  // One piece per posted event.
  EXPECT_EQ(e.Drain(true, 1), 1);
  EXPECT_EQ(dedouble::Pieces(id), (std::vector<uint32_t>{4096}));
  EXPECT_EQ(e.Drain(true, 1), 1);
  EXPECT_EQ(e.Drain(true, 1), 1);
  // The last piece posts no further continuation, so the queue is empty here.
  EXPECT_EQ(e.Drain(), 0);
  EXPECT_EQ(dedouble::Pieces(id), (std::vector<uint32_t>{4096, 4096, 808}));
  EXPECT_EQ(dedouble::Body(id), body);
  auto first = dedouble::Of("SetContent");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].fromCache, 1);
  EXPECT_EQ(first[0].httpStatus, 200u);

  // A stop mid-way ends it with the stop code.
  dedouble::Reset();
  ASSERT_EQ(e.Request(u"http://a.test/big"), 0);
  const uint32_t second = e.LastRequestId();
  EXPECT_NE(second, id);
  // Serves the first piece and leaves the next continuation in the queue, which is the state the
  // stop has to cope with.
  EXPECT_EQ(e.Drain(true, 1), 1);
  DeRequestIdRecord stop{second};
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, kDeAppEventStopFetch, &stop), 0);
  EXPECT_EQ(e.Drain(), 1);  // the posted continuation finds nothing to serve
  auto more = dedouble::Of("SetContentMore");
  ASSERT_EQ(more.size(), 1u);
  // The stop is reported through SetContentMore because SetContent has already been called for
  // this id. It brings no data: the list of pieces still holds only the first 4096 bytes.
  EXPECT_EQ(more[0].code, kBeStopped);
  EXPECT_EQ(dedouble::Pieces(second), (std::vector<uint32_t>{4096}));
}

TEST_F(BeFetchCached, ADisplayEngineDoneWithARequestInsideTheCallEndsIt) {
  Engine& e = *engine;
  e.be->cacheReadPiece = 1000;
  const std::string body = Pattern(5000, 4);
  FromNetwork(u"http://a.test/r", "Cache-Control: max-age=600\r\n", body);
  // From the cache: the display engine is done with it during its first piece.
  dedouble::Reset();
  // The request is ended from inside the engine's own SetContent call, so the engine must not go
  // on using it after that call returns.
  dedouble::Get().during = [&](const dedouble::Call& c) {
    if (c.fn != "SetContent") return;
    DeRequestIdRecord done{c.requestId};
    beDisplayEngineCallback(e.be, e.window, kDeAppEventContentDone, &done);
  };
  ASSERT_EQ(e.Request(u"http://a.test/r"), 0);
  e.Drain();
  // Only 1000 of the 5000 bytes arrive: ending the request also ends its continuations.
  EXPECT_EQ(dedouble::Pieces(dedouble::Of("SetContent").at(0).requestId), (std::vector<uint32_t>{1000}));
  EXPECT_EQ(e.be->requests, nullptr);
  // From the network, decoded: the same inside the first decoded piece.
  const std::string packed = Gzip(Pattern(9000, 6));
  // The hook set above is still in place, so it now ends a request whose body is being decoded.
  ASSERT_EQ(e.Request(u"http://a.test/zz"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_EQ(e.Headers(id, 200, "text/html", "Content-Encoding: gzip\r\n"), 0);
  e.Body(id, packed, false);
  EXPECT_EQ(e.be->requests, nullptr);
  // The shell's content: the display engine's engine goes while the shell holds a piece.
  dedouble::Reset();
  dedouble::Get().notShown = {"application/zip"};
  ASSERT_EQ(e.Request(u"http://a.test/f.zip"), 0);
  const uint32_t zip = e.LastRequestId();
  ASSERT_EQ(e.Headers(zip, 200, "application/zip", "Content-Type: application/zip\r\n"), 0);
  ASSERT_EQ(e.be->requests->forShell, 1);
  // Goes one step further: the whole display engine is destroyed while the shell is handling a
  // body piece. Its requests go with it, and the transport's call must still return 0.
  e.during = [&](const betest::ShellEvent& ev) {
    if (ev.event == kBeAppContentForShell && ev.part == kBeAppPartBody) beDestroyDisplayEngine(e.be, e.window);
  };
  EXPECT_EQ(e.Body(zip, "PK", true), 0);
  EXPECT_EQ(e.be->requests, nullptr);
}

TEST_F(BeFetchCached, WhatIsNeverStored) {
  Engine& e = *engine;
  FromNetwork(u"http://a.test/private", "Cache-Control: private, no-store\r\n", "secret");
  DePostData post{3, 0, const_cast<char*>("a=1")};
  FromNetwork(u"http://a.test/post", "Cache-Control: max-age=600\r\n", "posted", &post);
  // The table in the last test marks max-age=0 as cacheable with a lifetime of 0, so here it is
  // the lifetime that sends the next request to the network.
  FromNetwork(u"http://a.test/zero", "Cache-Control: max-age=0\r\n", "zero");
  FromNetwork(u"http://a.test/moved", "Cache-Control: max-age=600\r\n", "moved", nullptr, 302);
  for (const char16_t* url : {u"http://a.test/private", u"http://a.test/post", u"http://a.test/zero",
                              u"http://a.test/moved"}) {
    // Asking again shows the outcome: an id below kBeCacheIdFirst means that no stored copy was
    // served. These requests stay unanswered, and LastRequestId picks the newest because it reads
    // the end of the list.
    ASSERT_EQ(e.Request(url), 0);
    EXPECT_LT(e.LastRequestId(), kBeCacheIdFirst) << std::string(url, url + 20).size();
  }
}

TEST_F(BeFetchCached, AStaleTaggedPageIsRevalidatedAndServed) {
  Engine& e = *engine;
  const std::string body = Pattern(3000, 2);
  FromNetwork(u"http://a.test/tag", "Cache-Control: max-age=60\r\nETag: \"v1\"\r\n", body);
  // The clock moves in milliseconds: 120 seconds pass, twice the page's lifetime of 60.
  plat::VirtualClockAdvance(120 * 1000);
  dedouble::Reset();
  ASSERT_EQ(e.Request(u"http://a.test/tag"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_LT(id, kBeCacheIdFirst);
  const CommRequest* sent = zdi_CommunicationGetRequest(e.be->session, id);
  ASSERT_NE(sent, nullptr);
  // The stored tag goes back as it came, quotes included, so the server can answer 304 instead of
  // sending the body again.
  const CUtilsNVList* cond = beFindHeader(sent->headers, "If-None-Match");
  ASSERT_NE(cond, nullptr);
  EXPECT_STREQ(cond->value.str, "\"v1\"");
  // 304: the cached copy is served at once under a cache-served id.
  EXPECT_EQ(e.Headers(id, 304, nullptr, "Cache-Control: max-age=300\r\n"), kBeServedFromCache);
  e.Drain();
  auto first = dedouble::Of("SetContent");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GE(first[0].requestId, kBeCacheIdFirst);
  EXPECT_EQ(first[0].fromCache, 1);
  EXPECT_EQ(dedouble::Body(first[0].requestId), body);
  // Renewed with the 304's lifetime: fresh again without the network.
  DeRequestIdRecord done{first[0].requestId};
  beDisplayEngineCallback(e.be, e.window, kDeAppEventContentDone, &done);
  // The 304 came at second 120 and allows 300 more, up to 420. It is now second 220, so a renewal
  // with the old 60 seconds would have run out at 180 and gone to the network.
  plat::VirtualClockAdvance(100 * 1000);
  ASSERT_EQ(e.Request(u"http://a.test/tag"), 0);
  EXPECT_GE(e.LastRequestId(), kBeCacheIdFirst);
}

TEST(BeResponse, HttpDatesInTheirThreeForms) {
  struct Row {
    const char* text;
    uint32_t seconds;
  };
  // Two-digit years fall on both sides of 1970: 71 is 1971, which is 365 days or 31536000 seconds,
  // while 69 is 2069. That value exceeds a signed 32-bit number, so the seconds must stay
  // unsigned. An unknown month, a missing time, an empty text and an overflowing year give 0.
  const Row rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 6 08:49:37 GMT 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:01 GMT", 0},
      {"Mon, 01-Jan-71 00:00:00 GMT", 31536000},
      {"Mon, 01-Jan-69 00:00:00 GMT", 3124224000},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 GMT", 0},
      {"", 0},
      {"Sun, 06 Nov 99999999999 08:49:37 GMT", 0},
  };
  for (const Row& row : rows) {
    // Starts at 1 so that an expected 0 proves the parser wrote the result. The return value is 0
    // for unreadable dates too, so a caller can tell a bad date only by its seconds.
    uint32_t seconds = 1;
    EXPECT_EQ(beParseHttpDate(row.text, &seconds), 0) << row.text;
    EXPECT_EQ(seconds, row.seconds) << row.text;
  }
}

TEST(BeResponse, DirectivesAndTheLifetime) {
  struct Row {
    const char* cacheControl;
    const char* extra;  // another header line, "name: value"
    uint32_t lifetime;
    uint8_t cacheable;
    uint8_t revalidate;
  };
  // Without max-age or Expires the lifetime is 86400 seconds. max-age wins over Expires, an
  // unreadable Expires alone gives 0, and a number too large is held at 0x7FFFFFFF. Revalidation
  // depends on an ETag: must-revalidate without one leaves the flag at 0.
  const Row rows[] = {
      {"max-age=0", nullptr, 0, 1, 0},
      {"no-store, max-age=60", nullptr, 60, 0, 0},
      {"max-age=60, foo=5", nullptr, 60, 1, 0},
      {"public, max-age = 120", nullptr, 120, 1, 0},
      {"private, no-cache", nullptr, 86400, 0, 0},
      {"max-age=99999999999999999999", nullptr, 0x7FFFFFFF, 1, 0},
      {"must-revalidate, max-age=30", "ETag: x", 30, 1, 1},
      {"must-revalidate", nullptr, 86400, 1, 0},
      {nullptr, "ETag: \"a\"", 86400, 1, 1},
      {nullptr, "Expires: not a date", 0, 1, 0},
      {"max-age=10", "Expires: not a date", 10, 1, 0},
      {nullptr, "Expires: Sun, 06 Nov 1994 08:59:37 GMT", 600, 1, 0},
  };
  for (const Row& row : rows) {
    // The list nodes point straight into these strings, so both arrays must outlive the call and
    // stay unchanged once the nodes are filled.
    std::string names[2], values[2];
    CUtilsNVList nodes[2] = {};
    int n = 0;
    if (row.cacheControl) {
      names[n] = "Cache-Control";
      values[n] = row.cacheControl;
      ++n;
    }
    if (row.extra) {
      std::string line = row.extra;
      names[n] = line.substr(0, line.find(':'));
      // Skips the colon and exactly one space, so each extra row has to be written as "name:
      // value".
      values[n] = line.substr(line.find(':') + 2);
      ++n;
    }
    for (int i = 0; i < n; ++i) {
      nodes[i].name = names[i].data();
      nodes[i].type = kNVTypeStr;
      nodes[i].value.str = values[i].data();
      nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
    }
    BeExpiry expiry{};
    // The current time is passed in, so no virtual clock is needed. It is 08:49:37 on the day of
    // the Expires row, whose 08:59:37 therefore gives 600 seconds.
    beGetCacheExpiry(n ? nodes : nullptr, 784111777, &expiry);
    const std::string label = std::string(row.cacheControl ? row.cacheControl : "-") + " / " +
                              (row.extra ? row.extra : "-");
    EXPECT_EQ(expiry.lifetime, row.lifetime) << label;
    EXPECT_EQ(expiry.cacheable, row.cacheable) << label;
    EXPECT_EQ(expiry.revalidate, row.revalidate) << label;
  }
}

}  // namespace
