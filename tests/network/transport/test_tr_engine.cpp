// The transport's handlers driven one event at a time on the test's thread: queue 0 takes the
// replies and indications, queue 10 the poll ticks. The data connection is scripted by posting
// its status events (947) the way the porting layer does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/be_proxy_stand_in.h"
#include "plat/message.h"
#include "plat/registry.h"
#include "testsupport.h"
#include "tr_context.h"
#include "zdd_dataconnection.h"
#include "zdd_log.h"
#include "zdd_netapi.h"
#include "zdi_transport.h"

namespace {

struct Record {
  uint32_t queue = 0;
  uint32_t eventId = 0;
  std::vector<uint8_t> payload;
  uint32_t word(uint32_t at) const {
    return payload[at] | payload[at + 1] << 8 | payload[at + 2] << 16 | static_cast<uint32_t>(payload[at + 3]) << 24;
  }
  int32_t status(uint32_t at) const { return static_cast<int32_t>(word(at)); }
};

class TrEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    zdd_TimerInitialize();
    zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
    zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 64);
    ASSERT_EQ(zdi_TransportInitialize(&context), 0);
  }
  void TearDown() override {
    EXPECT_EQ(zdi_TransportDeInitialize(context), 0);
    take();
    zdd_QueueDestroy(ZDD_QUEUE_TRQ);
    zdd_QueueDestroy(ZDD_QUEUE_BRW);
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
  }

  void dispatch(uint32_t eventId, const std::vector<uint8_t>& bytes) {
    zdd_Event ev{ZDD_QUEUE_BRW, 0, kTrQueueId, kTrSubId, eventId, static_cast<uint32_t>(bytes.size()), nullptr};
    if (!bytes.empty()) {
      ASSERT_EQ(zdd_QueueAllocPayload(&ev), 0);
      std::memcpy(ev.payload, bytes.data(), bytes.size());
    }
    zdi_TransportHandleRequestEvent(&ev, context);
  }

  // Every record posted so far, in order; replies and indications are also kept in `seen`.
  std::vector<Record> take() {
    std::vector<Record> out;
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      zdd_Event ev{};
      if (m.message != zdd_EventMessage || zdd_QueueTakeRecord(m.lParam, &ev) != 0) continue;
      Record r{ev.destQueueId, ev.eventId, {}};
      if (ev.payload) r.payload.assign(static_cast<uint8_t*>(ev.payload), static_cast<uint8_t*>(ev.payload) + ev.payloadLength);
      zdd_QueueFreePayload(&ev);
      out.push_back(r);
      seen.push_back(r);
    }
    return out;
  }
  std::vector<Record> of(uint32_t eventId) {
    take();
    std::vector<Record> out;
    for (const Record& r : seen)
      if (r.eventId == eventId) out.push_back(r);
    return out;
  }

  uint32_t initialize() {
    std::vector<uint8_t> b(kTrLenInitializeReq);
    TrInitializeReq in{ZDD_QUEUE_BRW, 0};
    trPackInitializeReq(&in, b.data(), static_cast<uint32_t>(b.size()));
    dispatch(E_TR_INITIALIZE_REQ_EVENT, b);
    const Record r = of(E_TR_INITIALIZE_RESP_EVENT).back();
    EXPECT_EQ(r.status(20), 0);
    return r.word(16);
  }

  void profile(uint32_t session, uint32_t mode, const char* settingsName = "internet") {
    std::vector<uint8_t> settings(kTrDcSettingsSize);
    std::memcpy(settings.data() + 8, settingsName, std::strlen(settingsName));
    std::vector<uint8_t> b(kTrLenProfileReq);
    TrProfileReq in{ZDD_QUEUE_BRW, 0, session, 0, mode, "", settings.data()};
    trPackProfileReq(&in, b.data(), static_cast<uint32_t>(b.size()));
    dispatch(E_TR_PROFILE_REQ_EVENT, b);
  }

  int32_t fetch(uint32_t session, uint32_t id, const std::string& url, uint8_t held = 0) {
    std::vector<uint8_t> b(trLengthFetchUrlReq(static_cast<uint32_t>(url.size())));
    TrFetchUrlRequest in{};
    in.queueId = ZDD_QUEUE_BRW;
    in.sessionId = session;
    in.requestId = id;
    in.moreParts = held;
    in.acceptListUsed = 1;
    in.url = url.c_str();
    in.urlLength = static_cast<uint32_t>(url.size());
    trPackFetchUrlRequest(&in, b.data(), static_cast<uint32_t>(b.size()));
    dispatch(E_TR_FETCH_URL_REQ_EVENT, b);
    return of(E_TR_FETCH_URL_RESP_EVENT).back().status(16);
  }

  void dcStatus(uint32_t state, int32_t error) {
    std::vector<uint8_t> b(ZDD_DC_STATUS_BYTES);
    zdd_DataConnStatusPack(zdd_DataConnStatus{10, 10, context->dcHandle, state, error}, b.data());
    dispatch(ZDD_DC_EVENT, b);
  }

  TrRequest* request(uint32_t session, uint32_t id) {
    TrTaskSession* s = trFindSession(context, session);
    return s ? trFindRequest(s, id) : nullptr;
  }

  // A URL nobody listens on: a started request fails there, which is all these tests need.
  const std::string kUrl = "http://127.0.0.1:9/x";

  kivotest::TempDevice device;
  TrContext* context = nullptr;
  std::vector<Record> seen;
};

TEST_F(TrEngine, FetchesNeedAProfileAndASessionHoldsTenRequests) {
  const uint32_t s = initialize();
  EXPECT_EQ(fetch(s, 1, kUrl), kTrErrBadMode);
  EXPECT_EQ(request(s, 1), nullptr);
  EXPECT_EQ(fetch(s + 1, 1, kUrl), kTrErrBadSession);
  profile(s, kTrModeHttpDirect);
  EXPECT_EQ(of(E_TR_PROFILE_RESP_EVENT).back().status(12), 0);

  // A held fetch waits for its parts: no connection is asked for.
  EXPECT_EQ(fetch(s, 1, kUrl, 1), 0);
  EXPECT_EQ(request(s, 1)->state, kTrStateHeld);
  EXPECT_TRUE(of(E_TR_PROGRESS_IND_EVENT).empty());
  for (uint32_t id = 2; id <= kTrMaxRequests; ++id) EXPECT_EQ(fetch(s, id, kUrl, 1), 0);
  EXPECT_EQ(fetch(s, 11, kUrl, 1), kTrErrOutOfMemory);

  // Stop-all ends them all; a second one finds nothing.
  std::vector<uint8_t> b(kTrLenSessionReq);
  TrSessionReq stop{ZDD_QUEUE_BRW, 0, s};
  trPackSessionReq(&stop, b.data(), static_cast<uint32_t>(b.size()));
  dispatch(E_TR_FETCH_STOP_ALL_REQ_EVENT, b);
  dispatch(E_TR_FETCH_STOP_ALL_REQ_EVENT, b);
  const auto replies = of(E_TR_FETCH_STOP_ALL_RESP_EVENT);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status(12), 0);
  EXPECT_EQ(replies[1].status(12), kTrErrNoRequests);
}

TEST_F(TrEngine, ALostOrFailedConnectionFailsWaitingRequestsWithItsCode) {
  struct Case {
    uint32_t state;
    int32_t error;
    int32_t expected;
  };
  const Case cases[] = {
      {6, 0, kTrErrDcFailed},   {7, 0, kTrErrDcRefused},     {10, 0, kTrErrDcLost},
      {11, 0, kTrErrDcReleased}, {10, ZDD_DC_FAILED, ZDD_DC_FAILED},
  };
  uint32_t id = 0;
  for (const Case& c : cases) {
    seen.clear();
    const uint32_t s = initialize();
    profile(s, kTrModeHttpDirect);
    ASSERT_EQ(fetch(s, ++id, kUrl), 0);
    // Waiting for the connection.
    EXPECT_EQ(request(s, id)->state, kTrStateWaiting);
    EXPECT_EQ(trFindSession(context, s)->connecting, 1);
    dcStatus(0, ZDD_DC_PENDING);  // still waiting: only a progress indication
    EXPECT_EQ(request(s, id)->state, kTrStateWaiting);
    dcStatus(c.state, c.error);
    const auto progress = of(E_TR_PROGRESS_IND_EVENT);
    ASSERT_GE(progress.size(), 2u);
    // The requester hears the connection's state first, then the error, then the release.
    EXPECT_EQ(progress[progress.size() - 2].word(32), c.state);
    const auto errors = of(E_TR_FETCH_URL_IND_EVENT);
    ASSERT_EQ(errors.size(), 1u) << "state " << c.state;
    EXPECT_EQ(errors[0].word(12), id);
    EXPECT_EQ(errors[0].status(16), c.expected) << "state " << c.state;
    EXPECT_EQ(request(s, id), nullptr);
    EXPECT_EQ(trFindSession(context, s)->connectionId, 0u);
  }
}

TEST_F(TrEngine, ASecondSessionAdoptsTheConnectionAndTicksAlternate) {
  const uint32_t a = initialize();
  const uint32_t b = initialize();
  profile(a, kTrModeHttpDirect);
  profile(b, kTrModeHttpDirect);
  ASSERT_EQ(fetch(a, 1, kUrl), 0);
  dcStatus(4, 0);
  // Connected: a's request started (it left the waiting state) and the poll timer runs.
  ASSERT_NE(request(a, 1), nullptr);
  EXPECT_NE(request(a, 1)->state, kTrStateWaiting);
  ASSERT_NE(context->pollTimer, nullptr);

  // b has equal settings: it takes the same connection at once, without asking for one.
  const size_t asked = of(E_TR_PROGRESS_IND_EVENT).size();
  ASSERT_EQ(fetch(b, 1, kUrl), 0);
  EXPECT_EQ(trFindSession(context, b)->connectionId, context->dcHandle);
  EXPECT_EQ(trFindSession(context, b)->connecting, 0);
  for (size_t i = asked; i < of(E_TR_PROGRESS_IND_EVENT).size(); ++i)
    EXPECT_NE(of(E_TR_PROGRESS_IND_EVENT)[i].word(32), 1u) << "a connection was asked for";

  // The timer's callback suspends the timer and posts one tick; the tick resumes it.
  trFetchTimerCallback(context, context->pollTimer);
  EXPECT_EQ(context->pollTimer->suspended.load(), 1u);
  const auto ticks = take();
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].queue, kTrQueueId);
  EXPECT_EQ(ticks[0].eventId, E_TR_POLL_EVENT);

  // One session per tick, in turn.
  TrTaskSession* first = context->current;
  dispatch(E_TR_POLL_EVENT, {});
  EXPECT_EQ(context->pollTimer->suspended.load(), 0u);
  TrTaskSession* second = context->current;
  dispatch(E_TR_POLL_EVENT, {});
  EXPECT_NE(first, second);
  EXPECT_EQ(context->current, first);

  // Both sessions' requests are polled: each fails at the closed port and ends with its own
  // error indication.
  const auto endedFor = [&](uint32_t session) {
    for (const Record& r : of(E_TR_FETCH_URL_IND_EVENT))
      if (r.word(8) == session && r.word(12) == 1 && r.status(16) != 0) return true;
    return false;
  };
  for (int i = 0; i < 200 && !(endedFor(a) && endedFor(b)); ++i) {
    dispatch(E_TR_POLL_EVENT, {});
    zdd_Sleep(5);
  }
  EXPECT_TRUE(endedFor(a));
  EXPECT_TRUE(endedFor(b));
  EXPECT_EQ(request(a, 1)->state, kTrStateFinished);
  EXPECT_EQ(request(b, 1)->state, kTrStateFinished);
}

// The dispatcher names each event it hands to a handler, before and after; poll ticks go
// without a trace.
TEST_F(TrEngine, DispatcherTracesEachEventByNameAndNotTheTicks) {
  ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs", 3), 0);
  ASSERT_EQ(zdd_LogInit(nullptr), 0);
  const uint32_t s = initialize();
  profile(s, kTrModeHttpDirect);
  dispatch(E_TR_POLL_EVENT, {});
  dispatch(E_TR_POLL_ALT_EVENT, {});
  zdd_LogDeinit(nullptr);
  const std::string log = kivotest::ReadFile(device.host("zdd_log.txt"));
  for (const char* line : {"zdi_TransportHandleRequestEvent: E_TR_INITIALIZE_REQ_EVENT: BEGIN\t",
                           "zdi_TransportHandleRequestEvent: E_TR_INITIALIZE_REQ_EVENT: END\t",
                           "zdi_TransportHandleRequestEvent: E_TR_PROFILE_REQ_EVENT: BEGIN\t",
                           "zdi_TransportHandleRequestEvent: E_TR_PROFILE_REQ_EVENT: END\t"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("\t BEGIN\t"), std::string::npos);
  EXPECT_EQ(log.find("\t END\t"), std::string::npos);
  EXPECT_EQ(log.find("E_TR_POLL"), std::string::npos) << "ticks are not traced";
}

// An error indication is outstanding like any other: in the HTTP modes it holds the session's
// byte until its acknowledgement, so no other indication goes out beside it.
TEST_F(TrEngine, AnErrorIndicationHoldsTheSessionsOutstandingByte) {
  const uint32_t s = initialize();
  profile(s, kTrModeHttpDirect);
  // The HTTP client refuses https at once: the fetch ends with an error indication.
  ASSERT_EQ(fetch(s, 1, "https://127.0.0.1:9/x"), 0);
  dcStatus(4, 0);
  for (int i = 0; i < 20 && of(E_TR_FETCH_URL_IND_EVENT).empty(); ++i) dispatch(E_TR_POLL_EVENT, {});
  const auto errors = of(E_TR_FETCH_URL_IND_EVENT);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].status(16), 0);
  EXPECT_EQ(trFindSession(context, s)->indOutstanding, 1);
  std::vector<uint8_t> ack(kTrLenRequestStatus);
  TrRequestStatus in{ZDD_QUEUE_BRW, 0, s, 1, 0};
  trPackRequestStatus(&in, ack.data(), static_cast<uint32_t>(ack.size()));
  dispatch(E_TR_FETCH_URL_IND_RESP_EVENT, ack);
  EXPECT_EQ(trFindSession(context, s)->indOutstanding, 0);
  EXPECT_EQ(request(s, 1), nullptr);
}

// A profile that moves a session whose HTTP client is open to a WAP-stack mode, with no data
// connection up: the client is closed when the session's connection is, whatever the mode says.
TEST_F(TrEngine, AProfileThatChangesTheModeStillClosesTheOpenHttpClient) {
  for (const uint32_t mode : {static_cast<uint32_t>(kTrModeWspCo), 9u}) {
    const uint32_t s = initialize();
    profile(s, kTrModeHttpDirect);
    ASSERT_EQ(fetch(s, 1, kUrl), 0);
    ASSERT_EQ(fetch(s, 2, kUrl), 0);
    // The requester turns the first down: the second starts and opens the HTTP client.
    std::vector<uint8_t> no(kTrLenRequestStatus);
    TrRequestStatus in{ZDD_QUEUE_BRW, 0, s, 1, 1};
    trPackRequestStatus(&in, no.data(), static_cast<uint32_t>(no.size()));
    dispatch(E_TR_FETCH_HEADER_IND_RESP_EVENT, no);
    TrTaskSession* session = trFindSession(context, s);
    ASSERT_NE(session->http, nullptr);
    // No data connection is up (as when the manager refused it): the profile closes nothing
    // and is taken, mode included.
    trDCRemoveConnection(session->connectionId, context);
    session->connectionId = 0;
    session->connecting = 0;
    profile(s, mode, "elsewhere");
    EXPECT_EQ(session->profile.mode, mode);
    // Closing the session's connection closes the client (the leak check sees it otherwise).
    trDeInitConnection(context, session, 1, 0);
    EXPECT_EQ(session->http, nullptr) << "mode " << mode;
  }
}

TEST_F(TrEngine, HeldFetchTakesItsPartsThenSuspendAndResumeKeepItsState) {
  const uint32_t s = initialize();
  profile(s, kTrModeHttpDirect);
  ASSERT_EQ(fetch(s, 1, "http://user:pw@intranet:8080/a", 1), 0);

  std::vector<uint8_t> header(trLengthFetchHeaderReq(5));
  TrFetchHeaderReq h{ZDD_QUEUE_BRW, 0, s, 1, 1, "X-Probe", "alpha", 5};
  trPackFetchHeaderReq(&h, header.data(), static_cast<uint32_t>(header.size()));
  dispatch(E_TR_FETCH_HEADER_REQ_EVENT, header);
  EXPECT_EQ(of(E_TR_FETCH_HEADER_RESP_EVENT).back().status(16), 0);
  EXPECT_EQ(request(s, 1)->state, kTrStateHeld);

  std::vector<uint8_t> auth(kTrLenFetchAuthHeaderReq);
  TrFetchAuthHeaderReq a{};
  a.queueId = ZDD_QUEUE_BRW;
  a.sessionId = s;
  a.requestId = 1;
  a.user = "alice";
  a.password = "secret";
  a.domain = "/";
  trPackFetchAuthHeaderReq(&a, auth.data(), static_cast<uint32_t>(auth.size()));
  dispatch(E_TR_FETCH_AUTH_HEADER_REQ_EVENT, auth);
  EXPECT_EQ(of(E_TR_FETCH_AUTH_HEADER_RESP_EVENT).back().status(16), 0);
  // The last part releases the fetch: it waits for the connection it asked for.
  TrRequest* r = request(s, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, kTrStateWaiting);
  ASSERT_NE(r->headers, nullptr);
  EXPECT_STREQ(r->headers->name, "X-Probe");
  EXPECT_STREQ(trFindSession(context, s)->credentials->view.domain, "intranet:8080");
  EXPECT_EQ(of(E_TR_PROGRESS_IND_EVENT).back().word(32), 1u);  // connection requested

  std::vector<uint8_t> req(kTrLenRequestReq);
  TrRequestReq q{ZDD_QUEUE_BRW, 0, s, 1};
  trPackRequestReq(&q, req.data(), static_cast<uint32_t>(req.size()));
  dispatch(E_TR_SUSPEND_FETCH_REQ_EVENT, req);
  dispatch(E_TR_SUSPEND_FETCH_REQ_EVENT, req);
  EXPECT_EQ(r->state, kTrStateSuspended);
  EXPECT_EQ(r->savedState, kTrStateWaiting);
  for (const Record& reply : of(E_TR_SUSPEND_FETCH_RESP_EVENT)) EXPECT_EQ(reply.status(16), 0);
  dispatch(E_TR_RESUME_FETCH_REQ_EVENT, req);
  dispatch(E_TR_RESUME_FETCH_REQ_EVENT, req);
  EXPECT_EQ(r->state, kTrStateWaiting);
  const auto resumed = of(E_TR_RESUME_FETCH_RESP_EVENT);
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[0].status(16), 0);
  EXPECT_EQ(resumed[1].status(16), kTrErrNotSuspended);
}

// A request header or credentials for a fetch that its 910 did not hold, or that its last part
// already started, are refused and change nothing: taking them started the fetch again, and the
// HTTP client then held two transactions under one id (a crash once either went).
TEST_F(TrEngine, APartForAFetchThatIsNotHeldIsRefusedAndLeavesItAlone) {
  struct Case {
    uint32_t eventId;
    uint32_t replyId;
    bool connectionUp;
  };
  const Case cases[] = {
      {E_TR_FETCH_HEADER_REQ_EVENT, E_TR_FETCH_HEADER_RESP_EVENT, false},
      {E_TR_FETCH_HEADER_REQ_EVENT, E_TR_FETCH_HEADER_RESP_EVENT, true},
      {E_TR_FETCH_AUTH_HEADER_REQ_EVENT, E_TR_FETCH_AUTH_HEADER_RESP_EVENT, false},
      {E_TR_FETCH_AUTH_HEADER_REQ_EVENT, E_TR_FETCH_AUTH_HEADER_RESP_EVENT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << c.eventId << (c.connectionUp ? " started" : " waiting"));
    const uint32_t s = initialize();
    profile(s, kTrModeHttpDirect);
    ASSERT_EQ(fetch(s, 1, kUrl), 0);
    if (c.connectionUp) dcStatus(4, 0);
    TrRequest* r = request(s, 1);
    ASSERT_NE(r, nullptr);
    const uint32_t state = r->state;
    take();
    seen.clear();

    std::vector<uint8_t> part;
    if (c.eventId == E_TR_FETCH_HEADER_REQ_EVENT) {
      part.resize(trLengthFetchHeaderReq(5));
      TrFetchHeaderReq h{ZDD_QUEUE_BRW, 0, s, 1, 0, "X-Probe", "alpha", 5};
      trPackFetchHeaderReq(&h, part.data(), static_cast<uint32_t>(part.size()));
    } else {
      part.resize(kTrLenFetchAuthHeaderReq);
      TrFetchAuthHeaderReq a{};
      a.queueId = ZDD_QUEUE_BRW;
      a.sessionId = s;
      a.requestId = 1;
      a.user = "alice";
      a.password = "secret";
      trPackFetchAuthHeaderReq(&a, part.data(), static_cast<uint32_t>(part.size()));
    }
    dispatch(c.eventId, part);

    const auto records = take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, c.replyId);
    EXPECT_EQ(records[0].status(16), kTrErrBadRequest);
    ASSERT_EQ(request(s, 1), r);
    EXPECT_EQ(r->state, state);
    EXPECT_EQ(r->headers, nullptr);
    EXPECT_EQ(r->serverCredentials, nullptr);
    EXPECT_EQ(trFindSession(context, s)->credentials, nullptr);

    std::vector<uint8_t> end(kTrLenDeInitializeReq);
    TrDeInitializeReq d{ZDD_QUEUE_BRW, 0, s, 0};
    trPackDeInitializeReq(&d, end.data(), static_cast<uint32_t>(end.size()));
    dispatch(E_TR_DEINITIALIZE_REQ_EVENT, end);
    take();
    seen.clear();
  }
}

// A body answer with none of the bytes asked for (a body file shorter than its length said, a
// client with nothing to give) fails the fetch: asking again went on for ever.
TEST_F(TrEngine, ABodyAnswerWithNoneOfTheBytesAskedForFailsTheFetch) {
  // A listener on loopback that never reads: the connection comes up and the head goes out.
  ASSERT_EQ(zdd_NetInitialize(), 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/form";

  const uint32_t s = initialize();
  profile(s, kTrModeHttpDirect);
  std::vector<uint8_t> b(trLengthFetchUrlReq(static_cast<uint32_t>(url.size())));
  TrFetchUrlRequest in{};
  in.queueId = ZDD_QUEUE_BRW;
  in.sessionId = s;
  in.requestId = 1;
  in.bodyLength = 10;
  in.method = kTrMethodPost;
  in.url = url.c_str();
  in.urlLength = static_cast<uint32_t>(url.size());
  trPackFetchUrlRequest(&in, b.data(), static_cast<uint32_t>(b.size()));
  dispatch(E_TR_FETCH_URL_REQ_EVENT, b);
  dcStatus(4, 0);
  for (int i = 0; i < 200 && of(E_TR_USER_DATA_REQ_EVENT).empty(); ++i) dispatch(E_TR_POLL_EVENT, {});
  const auto asked = of(E_TR_USER_DATA_REQ_EVENT);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].word(20), 10u);

  std::vector<uint8_t> answer(trLengthUserDataResp(10));
  TrUserDataResp r{ZDD_QUEUE_BRW, 0, s, 1, 0, 0, 0, nullptr, 10};
  trPackUserDataResp(&r, answer.data(), static_cast<uint32_t>(answer.size()));
  dispatch(E_TR_USER_DATA_RESP_EVENT, answer);
  for (int i = 0; i < 3; ++i) dispatch(E_TR_POLL_EVENT, {});

  EXPECT_EQ(of(E_TR_USER_DATA_REQ_EVENT).size(), 1u);
  const auto ended = of(E_TR_FETCH_URL_IND_EVENT);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].word(12), 1u);
  EXPECT_EQ(ended[0].status(16), kTrErrBadEventData);
  ::close(listener);
}

TEST_F(TrEngine, DeInitialiseRepliesOnlyWhenAsked) {
  for (uint8_t report : {0, 1}) {
    seen.clear();
    const uint32_t s = initialize();
    profile(s, kTrModeHttpDirect);
    std::vector<uint8_t> b(kTrLenDeInitializeReq);
    TrDeInitializeReq in{ZDD_QUEUE_BRW, 0, s, report};
    trPackDeInitializeReq(&in, b.data(), static_cast<uint32_t>(b.size()));
    dispatch(E_TR_DEINITIALIZE_REQ_EVENT, b);
    EXPECT_EQ(of(E_TR_DEINITIALIZE_RESP_EVENT).size(), report) << int(report);
    EXPECT_EQ(trFindSession(context, s), nullptr);
  }
}

TEST_F(TrEngine, BadPayloadsAreRefusedWithoutAReply) {
  const uint32_t s = initialize();
  profile(s, kTrModeHttpDirect);
  take();
  for (uint32_t id : {E_TR_FETCH_URL_REQ_EVENT, E_TR_FETCH_HEADER_REQ_EVENT, E_TR_FETCH_AUTH_HEADER_REQ_EVENT,
                      E_TR_FETCH_STOP_REQ_EVENT, E_TR_PROFILE_REQ_EVENT, ZDD_DC_EVENT, E_TR_USER_DATA_RESP_EVENT}) {
    dispatch(id, {});
    dispatch(id, std::vector<uint8_t>(3, 0xFF));
  }
  for (const Record& r : take()) ADD_FAILURE() << "event " << r.eventId;
}

}  // namespace
