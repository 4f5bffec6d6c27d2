// The glue's tables: error translation, the router, the events passed on to
// the shell, timers, history, stops and the id ranges.
#include <gtest/gtest.h>

#include <cstring>

#include "../../../engine/be/be_internal.h"
#include "be_test_engine.h"
#include "de_status.h"

namespace {

using betest::Engine;

// Binds the cache id counter and both ends of its range, so a test passes only the instance. The
// counter goes in by address, so each take moves the instance's own nextCacheId.
uint32_t beTakeIdForTest(BeInstance* be) { return beTakeId(be, &be->nextCacheId, kBeCacheIdFirst, kBeCacheIdLast); }

TEST(BeGlue, DisplayEngineCodesAreTranslatedForTheShell) {
  // The return value and the report to the shell are checked apart, because one does not follow
  // from the other: kDeTakenByApp is returned but not reported, while kDeHttpError is reported and
  // still returns 0.
  struct Row {
    int32_t code;
    int32_t result;
    bool told;
    int32_t reported;
    uint32_t detail;
  };
  // The first five codes end as plain success with no report. The last two rows have no
  // translation of their own, so the number itself is both returned and reported.
  const Row rows[] = {
      {0, 0, false, 0, 0},
      {kDeWait, 0, false, 0, 0},
      {kDeSliceUsed, 0, false, 0, 0},
      {kDeTypeNotShown, 0, false, 0, 0},
      {kDeStopped, 0, false, 0, 0},
      {kDeTakenByApp, kDeTakenByApp, false, 0, 0},
      {kDeAccessDenied, kBeContentRefused, true, kBeContentRefused, 0},
      {kDeContentTooLarge, kBeContentTooLarge, true, kBeContentTooLarge, 0},
      {-0x20206, kBeDeCode06, true, kBeDeCode06, 0},
      {kDeEventNotHandled, kBeBadArgument, true, kBeBadArgument, 0},
      {kDeTooManyRedirects, kBeTooManyRedirects, true, kBeTooManyRedirects, 0},
      {kDeHttpError, 0, true, kBeHttpError, 404},
      {kDeEmptyContent, kBeEmptyContent, true, kBeEmptyContent, 0},
      {kDeHistoryFailed, kBeHistoryFailed, true, kBeHistoryFailed, 0},
      {-0x20218, kBeDeCode18, true, kBeDeCode18, 0},
      {-0x12345, -0x12345, true, -0x12345, 0},
      {7, 7, true, 7, 0},
  };
  Engine e;
  for (const Row& row : rows) {
    // The shell's log grows across calls; without this the count below would include the reports
    // of earlier rows.
    e.shell.clear();
    // Each row is handed 404, but only the kDeHttpError row expects it back as the detail. The
    // others must report 0, so the HTTP status does not leak into unrelated errors.
    EXPECT_EQ(beHandleDeErrCode(e.be, e.window, row.code, 404), row.result) << row.code;
    auto errors = e.Of(kBeAppError);
    ASSERT_EQ(errors.size(), row.told ? 1u : 0u) << row.code;
    if (row.told) {
      EXPECT_EQ(errors[0].code, row.reported) << row.code;
      EXPECT_EQ(errors[0].detail, row.detail) << row.code;
    }
  }
}

TEST(BeGlue, RouterGivesDisplayEngineEventsAndKeepsItsOwn) {
  struct Row {
    uint32_t code;
    int32_t deEvent;  // -1: the display engine is not called
  };
  // The pairs follow no single offset (1111 gives 11, but 1112 gives 14), so each is written out.
  // Event 0 is a real result, for 1100, which is why -1 marks the codes that stay in the glue.
  const Row rows[] = {{1100, 0},  {1111, 11}, {1112, 14}, {1125, 27}, {1133, 33}, {1134, 30}, {1136, 32},
                      {1137, 34}, {1141, 38}, {1126, -1}, {1127, -1}, {1128, -1}, {1132, -1}, {1142, -1},
                      {1099, -1}, {0, -1}};
  Engine e;
  for (const Row& row : rows) {
    dedouble::Reset();
    uint8_t clear[2] = {0, 0};
    // Passed on, kept or unknown, each code answers 0 here, so the return value cannot tell the
    // cases apart; the SetEvent log below does.
    EXPECT_EQ(beHandleEvent(e.be, row.code, row.code == 1126 ? clear : nullptr), 0) << row.code;
    auto events = dedouble::Of("SetEvent");
    if (row.deEvent < 0) {
      EXPECT_TRUE(events.empty()) << row.code;
    } else {
      ASSERT_EQ(events.size(), 1u) << row.code;
      EXPECT_EQ(events[0].event, row.deEvent) << row.code;
    }
  }
  // The display engine's answer is the router's.
  dedouble::Answer("SetEvent", -0x20207);
  EXPECT_EQ(beHandleEvent(e.be, 1105, nullptr), -0x20207);
}

TEST(BeGlue, DisplayEngineEventsReachTheShellUnderTheirNumbers) {
  struct Row {
    int32_t deEvent;
    int32_t shellEvent;  // -1: consumed
    bool windowZero;
    bool answerPassed = true;  // the shell's answer is what the display engine sees
  };
  // Here too the shell's numbers are no fixed shift: 12 becomes 9 but 13 becomes 16. Event 25 is
  // the one row whose shell answer is not passed back, and 21 and 23 reach the shell with a null
  // window.
  const Row rows[] = {{1, 0, false},   {3, 1, false},   {5, 2, false},   {8, 5, false},   {12, 9, false},
                      {13, 16, false}, {16, 19, false}, {17, 22, false}, {20, 25, false}, {21, 26, true},
                      {23, 28, true},  {24, 10, false}, {25, 11, false, false}, {26, 12, false}, {29, 15, false},
                      {30, 20, false}, {34, 34, false}, {36, 35, false}, {37, 36, false}, {33, -1, false},
                      {38, -1, false}, {99, -1, false}, {-1, -1, false}};
  Engine e;
  for (const Row& row : rows) {
    e.shell.clear();
    DeRequestIdRecord id{424242};
    // A distinctive non-zero answer: a result of 0 then shows that the shell's answer was dropped
    // rather than passed through.
    e.shellAnswers = {-0xA0C11};
    const int32_t result = beDisplayEngineCallback(e.be, e.window, row.deEvent, &id);
    if (row.shellEvent < 0) {
      EXPECT_TRUE(e.shell.empty()) << row.deEvent;
      EXPECT_EQ(result, 0) << row.deEvent;
      // Consumed events leave the shell's log empty, so the checks below would have no entry to
      // index.
      continue;
    }
    ASSERT_EQ(e.shell.size(), 1u) << row.deEvent;
    EXPECT_EQ(e.shell[0].event, row.shellEvent) << row.deEvent;
    EXPECT_EQ(e.shell[0].window, row.windowZero ? nullptr : e.window) << row.deEvent;
    EXPECT_EQ(result, row.answerPassed ? -0xA0C11 : 0) << row.deEvent;
  }
}

TEST(BeGlue, TwoTimersHaveTheirOwnHandlesAndDieWithTheirEngine) {
  Engine e;
  DeTimerRequest first{nullptr, 50, 0, 0, nullptr};
  DeTimerRequest second{nullptr, 70, 1, 0, nullptr};
  ASSERT_EQ(beDisplayEngineCallback(e.be, e.window, 2, &first), 0);
  ASSERT_EQ(beDisplayEngineCallback(e.be, e.window, 2, &second), 0);
  // Both records started with a null timer, so a handle here was filled in by the callback. The
  // return value of 0 is not enough, as the stray window further down also gets 0.
  ASSERT_NE(first.timer, nullptr);
  ASSERT_NE(second.timer, nullptr);
  EXPECT_NE(first.timer, second.timer);
  // Each expiry names its own timer.
  DeContext* context = e.be->currentEngine->context;
  // The expiry is called directly with the second handle, so the test does not wait for either
  // interval to run out.
  beDeTimerExpired(context, static_cast<zdd_Timer*>(second.timer));
  auto events = dedouble::Of("SetEvent");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, kDeEventTimer);
  EXPECT_EQ(events[0].timer, second.timer);
  // Stopping one leaves the other.
  first.stop = 1;
  // Starting and stopping share event 2. The same record is sent again, still holding the handle
  // from its start, and the stop field alone changes the meaning.
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 2, &first), 0);
  ASSERT_NE(e.be->timers, nullptr);
  EXPECT_EQ(e.be->timers->timer, second.timer);
  EXPECT_EQ(e.be->timers->next, nullptr);
  // A window without an engine gets no timer.
  DeTimerRequest stray{nullptr, 10, 0, 0, nullptr};
  EXPECT_EQ(beDisplayEngineCallback(e.be, reinterpret_cast<zdd_MMIHandle>(0x99), 2, &stray), 0);
  EXPECT_EQ(stray.timer, nullptr);
  // The engine that never stopped its second timer goes, and the timer with it.
  EXPECT_EQ(beDestroyDisplayEngine(e.be, e.window), 0);
  EXPECT_EQ(e.be->timers, nullptr);
  EXPECT_EQ(e.be->currentEngine, nullptr);
}

TEST(BeGlue, CurrentEngineMovesToTheSuccessorAndUnknownWindowsAreRefused) {
  Engine e;
  // The handles are made-up numbers that serve as window identities; the test compares them and
  // never looks behind them.
  auto* second = reinterpret_cast<zdd_MMIHandle>(0x52);
  auto* third = reinterpret_cast<zdd_MMIHandle>(0x53);
  ASSERT_EQ(beCreateDisplayEngine(e.be, second), 0);
  ASSERT_EQ(beCreateDisplayEngine(e.be, third), 0);
  // Creating further engines does not move the current one; it stays with the first window until
  // that engine is destroyed.
  EXPECT_EQ(e.be->currentEngine->ownerWindow, e.window);
  EXPECT_EQ(beDestroyDisplayEngine(e.be, reinterpret_cast<zdd_MMIHandle>(0x77)), kBeBadArgument);
  EXPECT_EQ(beDestroyDisplayEngine(e.be, e.window), 0);
  EXPECT_EQ(e.be->currentEngine->ownerWindow, second);
  // The third engine is not the current one, so destroying it must leave the second in place.
  EXPECT_EQ(beDestroyDisplayEngine(e.be, third), 0);
  EXPECT_EQ(e.be->currentEngine->ownerWindow, second);
  EXPECT_EQ(beDestroyDisplayEngine(e.be, second), 0);
  EXPECT_EQ(e.be->currentEngine, nullptr);
  EXPECT_EQ(dedouble::Get().live, 0);
}

TEST(BeGlue, OptionsProxyAndNavigation) {
  Engine e;
  // Three outcomes for an option number: 16 succeeds without reaching the display engine, 14
  // arrives there as 12, and 3 arrives unchanged.
  EXPECT_EQ(beSetOption(e.be, 16, nullptr), 0);
  EXPECT_TRUE(dedouble::Of("SetOption").empty());
  EXPECT_EQ(beSetOption(e.be, 14, nullptr), 0);
  EXPECT_EQ(beSetOption(e.be, 3, nullptr), 0);
  auto options = dedouble::Of("SetOption");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].event, 12);
  EXPECT_EQ(options[1].event, 3);
  // Success alone does not mean that navigation happened: 2 returns 0 but makes no
  // HandleNavigation call, while 1 is handed on as it is.
  EXPECT_EQ(beNavigate(e.be, 2), 0);
  EXPECT_TRUE(dedouble::Of("HandleNavigation").empty());
  EXPECT_EQ(beNavigate(e.be, 1), 0);
  EXPECT_EQ(dedouble::Of("HandleNavigation").at(0).event, 1);

  ProxyRecord proxy{};
  proxy.mode = PROXY_MODE_HTTP;
  std::memset(proxy.host, 'h', sizeof proxy.host);  // no terminator: cut at 255
  proxy.port = 8080;
  e.be->securityPromptShown = 1;
  EXPECT_EQ(beSetProxy(e.be, &proxy), 0);
  EXPECT_EQ(e.be->securityPromptShown, 0);
  EXPECT_EQ(std::strlen(e.be->session->profile.address), 255u);
  EXPECT_EQ(e.be->session->profile.port, 8080u);
  // The flag is raised again and the same proxy set a second time. It must survive, so only a
  // proxy that differs from the stored one clears it.
  e.be->securityPromptShown = 1;
  EXPECT_EQ(beSetProxy(e.be, &proxy), 0);
  EXPECT_EQ(e.be->securityPromptShown, 1);
  EXPECT_EQ(beSetProxy(nullptr, &proxy), kBeBadArgument);
}

TEST(BeGlue, StopsWithoutRequestsAndTheStopAllAnswer) {
  Engine e;
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, kDeAppEventStopAll, nullptr), kDeNothingToStop);
  DeRequestIdRecord unknown{5};
  EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, kDeAppEventStopFetch, &unknown), kBeBadArgument);
  ASSERT_EQ(e.Request(u"http://a.test/"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_NE(id, 0u);
  // The transport found nothing to stop: the display engine hears -0x2021C.
  CommStopInfo all{0, kBeTrNothingToStop};
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbStopAll, &all), 0);
  auto pending = dedouble::Of("StopPendingRequests");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].code, kDeNothingToStop);
  ASSERT_NE(e.be->requests, nullptr);  // nothing was removed
  // A real stop-all answer removes the request that delivered nothing.
  all.status = 0;
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbStopAll, &all), 0);
  // The log still holds the earlier StopPendingRequests call, so the last entry is the one that
  // belongs to this answer.
  EXPECT_EQ(dedouble::Of("StopPendingRequests").back().code, kBeStopped);
  EXPECT_EQ(e.be->requests, nullptr);
  // Code 3 is not supported, unknown codes are nothing.
  CommUserDataInfo data{};
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbUserData, &data), kBeNotSupported);
  EXPECT_EQ(beCommunicatorCallback(e.be, 11, &data), 0);
  CommProgressInfo progress{};
  progress.phase = 9;
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbProgress, &progress), 0);
  // Phase 9 from the transport reaches the shell as 7, so the two sides number their phases
  // differently.
  EXPECT_EQ(e.Of(kBeAppDataConnProgress).at(0).detail, 7u);
}

TEST(BeGlue, UnfetchedSchemesGoToTheShellOnlyForPages) {
  Engine e;
  // The display engine gets the same refusal for the image and for the page; the difference is
  // whether the shell hears of it. An inline image must not make the shell act on a mailto
  // address.
  EXPECT_EQ(e.Request(u"mailto:x@y.test", kDeRequestKindImage), kDeSchemeNotFetched);
  EXPECT_TRUE(e.Of(kBeAppUnfetchedScheme).empty());
  EXPECT_EQ(e.Request(u"mailto:x@y.test"), kDeSchemeNotFetched);
  EXPECT_EQ(e.Of(kBeAppUnfetchedScheme).size(), 1u);
  // For a frame the shell is asked too, and its own answer replaces kDeSchemeNotFetched as the
  // result of the request.
  e.shellAnswers = {-5};
  EXPECT_EQ(e.Request(u"file:///etc/passwd", kDeRequestKindFrame), -5);
  EXPECT_EQ(e.be->requests, nullptr);
}

TEST(BeGlue, CacheServedIdsWrapInsideTheirRangeAndSkipHeldOnes) {
  Engine e;
  // Starts at the upper end: this take still hands out the last id, and the counter then returns
  // to the first instead of leaving the range.
  e.be->nextCacheId = kBeCacheIdLast;
  EXPECT_EQ(beTakeIdForTest(e.be), kBeCacheIdLast);
  EXPECT_EQ(e.be->nextCacheId, kBeCacheIdFirst);
  // A request still holds the first id: it is skipped.
  auto* held = static_cast<BeRequest*>(zdi_CUtilsMemAlloc(e.be->mem, 1, sizeof(BeRequest)));
  held->requestId = kBeCacheIdFirst;
  held->source = kBeSourceCache;
  // Linking the request into the instance's list is what reserves its id; the search for a free id
  // has to look there.
  e.be->requests = held;
  EXPECT_EQ(beTakeIdForTest(e.be), kBeCacheIdFirst + 1);
  e.be->nextCacheId = 0;  // out of range: back to the first, which is held
  // The same id comes out twice because taking one creates no request. Only the first id is held,
  // so first + 1 is still free.
  EXPECT_EQ(beTakeIdForTest(e.be), kBeCacheIdFirst + 1);
}

TEST(BeGlue, DisplayEnginesGiveBackTheirResponsesWhileTheInstanceGoes) {
  Engine e;
  ASSERT_EQ(e.Request(u"http://a.test/held"), 0);
  const uint32_t id = e.LastRequestId();
  ASSERT_EQ(e.Headers(id, 200, "text/html", "Content-Type: text/html\r\n"), 0);
  ASSERT_EQ(e.Body(id, "part", true), 0);
  // The display engine, freed, gives the response back as it goes.
  BeInstance* be = e.be;
  bool gaveBack = false;
  // The hook runs inside the display engine's calls. During Deinitialize it calls back into the
  // instance while beDestroy is still running, so the window and its request must still be usable
  // at that point.
  dedouble::Get().during = [&](const dedouble::Call& c) {
    if (c.fn != "Deinitialize") return;
    DeRequestIdRecord done{id};
    EXPECT_EQ(beDisplayEngineCallback(be, c.context->ownerWindow, kDeAppEventContentDone, &done), 0);
    // The response was given back one line earlier, so no request is left and stop-all has nothing
    // to stop.
    EXPECT_EQ(beDisplayEngineCallback(be, c.context->ownerWindow, kDeAppEventStopAll, nullptr), kDeNothingToStop);
    gaveBack = true;
  };
  EXPECT_EQ(beDestroy(e.be), 0);
  e.be = nullptr;
  // The checks inside the hook count only if it ran; without this flag a teardown that skipped
  // Deinitialize would pass unnoticed.
  EXPECT_TRUE(gaveBack);
  EXPECT_EQ(dedouble::Get().live, 0);
}

TEST(BeGlue, UrlsBecomeUtf8WhateverTheirCharacters) {
  struct Row {
    const char16_t* wide;
    const char* utf8;
  };
  // Three bytes per 16-bit unit is the worst case: three euro signs need nine bytes plus the
  // terminator. The emoji takes four bytes but occupies two units, so it needs only two per unit.
  const Row rows[] = {
      {u"", ""},
      {u"http://a.test/", "http://a.test/"},
      {u"\u20AC\u20AC\u20AC", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},  // three bytes each, the most
      {u"/\U0001F600", "/\xF0\x9F\x98\x80"},
      {u"\u00E9", "\xC3\xA9"},
  };
  for (const Row& row : rows) {
    char* out = beToUtf8(nullptr, row.wide);
    // The empty URL must also yield a buffer, holding just the terminator, and not null.
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, row.utf8);
    // The caller owns the converted string and frees it with the same null memory handle that was
    // passed to the conversion.
    zdi_CUtilsMemFree(nullptr, out);
  }
}

}  // namespace
