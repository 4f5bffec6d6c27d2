// Security questions of the engine: page crossings between "https" and
// "http", mixed items, insecure form posts, the state moved by responses and
// by the transport's indications, and the answers the transport hears (the
// records the communicator posts to queue 10). No peer here speaks a secure
// protocol: indications and failures are records fed to the callback.
#include <gtest/gtest.h>

#include <cstring>

#include "../../../engine/be/be_internal.h"
#include "be_test_engine.h"
#include "de_status.h"
#include "tr_events.h"

namespace {

using betest::Engine;

// Transport answers posted since the last call: {event id, answer}.
std::vector<std::pair<uint32_t, uint8_t>> TransportAnswers() {
  std::vector<std::pair<uint32_t, uint8_t>> out;
  plat::Msg m;
  while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (m.message != zdd_EventMessage) continue;
    zdd_Event ev{};
    if (zdd_QueueTakeRecord(m.lParam, &ev) != 0) continue;
    if (ev.destQueueId == ZDD_QUEUE_TRQ &&
        (ev.eventId == E_TR_SECURITY_IND_RESP_EVENT || ev.eventId == E_TR_SECURITY_FAILURE_RESP_EVENT)) {
      TrAnswerReq a{};
      EXPECT_EQ(trUnpackAnswerReq(static_cast<const uint8_t*>(ev.payload), ev.payloadLength, &a), 0);
      out.emplace_back(ev.eventId, a.answer);
    }
    zdd_QueueFreePayload(&ev);
  }
  return out;
}

using Answers = std::vector<std::pair<uint32_t, uint8_t>>;
constexpr uint32_t kInd = E_TR_SECURITY_IND_RESP_EVENT;
constexpr uint32_t kFail = E_TR_SECURITY_FAILURE_RESP_EVENT;

void SetMode(Engine& e, int32_t mode) {
  ProxyRecord p{};
  p.mode = mode;
  std::strcpy(p.host, "127.0.0.1");
  p.port = 9;
  beSetProxy(e.be, &p);
}

// Kinds asked (BeAppEvent 30), with the crossing's detail as kind*10+detail.
std::vector<uint32_t> Asked(const Engine& e) {
  std::vector<uint32_t> out;
  for (const betest::ShellEvent& s : e.Of(kBeAppSecurity))
    out.push_back(static_cast<uint32_t>(s.code) * 10 + s.detail);
  return out;
}

BeWindowState& State(Engine& e) { return *beWindowState(e.be, e.window, true); }

TEST(BeSecure, PageRequestsAskBeforeTheyCross) {
  constexpr int32_t kNo = -0x123;
  struct Case {
    const char* name;
    int32_t mode;
    bool secure;
    const char16_t* url;
    bool post;
    std::vector<int32_t> answers;
    std::vector<uint32_t> asked;
    int32_t result;
  };
  const Case cases[] = {
      {"leave, yes", 3, true, u"http://x.test/", false, {0}, {1}, 0},
      {"leave, no", 3, true, u"HTTP://x.test/", false, {kNo}, {1}, kNo},
      {"leave, later is no", 3, true, u"http://x.test/", false, {kBeAnswerLater}, {1}, kDeAccessDenied},
      {"leave with a form", 3, true, u"http://x.test/", true, {0, kNo}, {1, 70}, kNo},
      {"enter", 2, false, u"https://x.test/", false, {0}, {0}, 0},
      {"enter, no", 2, false, u"https://x.test/", true, {kNo}, {0}, kNo},
      {"insecure form", 3, false, u"http://x.test/", true, {0}, {70}, 0},
      {"secure to secure", 3, true, u"https://y.test/", true, {}, {}, 0},
      {"plain to plain", 3, false, u"http://x.test/", false, {}, {}, 0},
      {"mode 0 never asks", 0, true, u"http://x.test/", true, {}, {}, 0},
      {"mode 1 never asks", 1, false, u"https://x.test/", false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    SetMode(e, c.mode);
    State(e).secure = c.secure;
    e.securityAnswers = c.answers;
    std::string body = "a=1";
    DePostData post{static_cast<uint32_t>(body.size()), 0, reinterpret_cast<uint8_t*>(body.data())};
    EXPECT_EQ(e.Request(c.url, kDeRequestKindPage, c.post ? &post : nullptr), c.result);
    EXPECT_EQ(Asked(e), c.asked);
    // Sent only when the answers let it go.
    EXPECT_EQ(e.LastRequestId() != 0, c.result == 0);
  }
}

TEST(BeSecure, MixedItemsAskOncePerPage) {
  Engine e;
  SetMode(e, 3);
  State(e).secure = 1;
  // A secure item on a secure page asks nothing and leaves the question open.
  EXPECT_EQ(e.Request(u"https://s.test/a.png", kDeRequestKindImage), 0);
  EXPECT_TRUE(Asked(e).empty());
  e.securityAnswers = {0};
  EXPECT_EQ(e.Request(u"http://x.test/b.png", kDeRequestKindImage), 0);
  EXPECT_EQ(e.Request(u"http://x.test/c.png", kDeRequestKindImage), 0);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{50}));

  // A new page asks again; a no stands for the rest of the page, and a
  // later answer is a no that the display engine never waits on.
  for (int32_t answer : {-0x77, kBeAnswerLater}) {
    SCOPED_TRACE(answer);
    e.shell.clear();
    ASSERT_EQ(e.Request(u"https://s.test/next"), 0);
    e.securityAnswers = {answer};
    const int32_t first = e.Request(u"http://x.test/d.png", kDeRequestKindImage);
    EXPECT_EQ(first, answer == kBeAnswerLater ? kDeAccessDenied : answer);
    EXPECT_EQ(e.Request(u"http://x.test/e.png", kDeRequestKindStyle), kDeAccessDenied);
    EXPECT_EQ(e.Request(u"https://s.test/f.png", kDeRequestKindImage), kDeAccessDenied);
    EXPECT_EQ(Asked(e), (std::vector<uint32_t>{50}));
  }
  // On an insecure page the secure item is the one asked about.
  e.shell.clear();
  State(e).secure = 0;
  ASSERT_EQ(e.Request(u"http://x.test/plain"), 0);
  EXPECT_EQ(e.Request(u"https://s.test/g.png", kDeRequestKindImage), 0);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{40}));
}

TEST(BeSecure, ResponsesMoveTheWindowsState) {
  Engine e;
  SetMode(e, 3);
  ASSERT_EQ(e.Request(u"http://x.test/"), 0);  // makes the state
  ASSERT_EQ(e.Request(u"https://s.test/"), 0);
  uint32_t id = e.LastRequestId();
  ASSERT_EQ(e.Headers(id, 200, "text/html", "Content-Type: text/html\r\n"), 0);
  EXPECT_EQ(State(e).secure, 1);
  e.shell.clear();
  // A redirect of the secure request to plain ground: asked, and a no ends
  // the error page with the shell's code.
  ASSERT_EQ(e.Request(u"https://s.test/moved"), 0);
  id = e.LastRequestId();
  e.securityAnswers = {-0x55};
  CommHeaderInfo h{};
  h.requestId = id;
  h.httpStatus = 302;
  h.contentType = "text/html";
  h.url = u"http://x.test/landing";
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbHeader, &h), -0x55);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{60}));
  EXPECT_EQ(State(e).secure, 0);
  auto ended = dedouble::Of("SetContent");
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back().code, -0x55);

  // Mode 0: the first response after a mode change asks, once.
  Engine z;
  SetMode(z, 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(z.Request(u"http://x.test/"), 0);
    ASSERT_EQ(z.Headers(z.LastRequestId(), 200, "text/html", "Content-Type: text/html\r\n"), 0);
  }
  EXPECT_EQ(Asked(z), (std::vector<uint32_t>{60}));
  SetMode(z, 1);
  SetMode(z, 0);
  ASSERT_EQ(z.Request(u"http://x.test/"), 0);
  ASSERT_EQ(z.Headers(z.LastRequestId(), 200, "text/html", "Content-Type: text/html\r\n"), 0);
  EXPECT_EQ(Asked(z), (std::vector<uint32_t>{60, 60}));
}

TEST(BeSecure, IndicationsAreAnsweredExactlyOnce) {
  Engine e;
  SetMode(e, 3);
  TransportAnswers();
  ASSERT_EQ(e.Request(u"http://x.test/"), 0);
  const uint32_t page = e.LastRequestId();
  ASSERT_EQ(e.Request(u"http://x.test/i.png", kDeRequestKindImage), 0);
  const uint32_t image = e.LastRequestId();
  const uint8_t cert[] = {1, 2, 3};
  CommSecurityInfo ind{page, 1, 0, 7, sizeof cert, cert};

  // Unknown request: rejected without a question.
  CommSecurityInfo stray = ind;
  stray.requestId = 4242;
  beCommunicatorCallback(e.be, kCommCbSecurity, &stray);
  // An inline request: accepted without a question.
  CommSecurityInfo inl = ind;
  inl.requestId = image;
  beCommunicatorCallback(e.be, kCommCbSecurity, &inl);
  EXPECT_TRUE(Asked(e).empty());
  EXPECT_EQ(TransportAnswers(), (Answers{{kInd, 0}, {kInd, 1}}));

  // The page: asked, the window turns secure, yes accepts and no rejects.
  e.securityAnswers = {0, -1};
  beCommunicatorCallback(e.be, kCommCbSecurity, &ind);
  EXPECT_EQ(State(e).secure, 1);
  beCommunicatorCallback(e.be, kCommCbSecurity, &ind);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{10, 10}));
  EXPECT_EQ(TransportAnswers(), (Answers{{kInd, 1}, {kInd, 0}}));

  // The shell answers inside its prompt: one answer, not two.
  e.during = [&](const betest::ShellEvent& s) {
    if (s.event == kBeAppSecurity) beSecurityResponse(e.be, 1);
  };
  e.securityAnswers = {0};
  beCommunicatorCallback(e.be, kCommCbSecurity, &ind);
  e.during = nullptr;
  EXPECT_EQ(TransportAnswers(), (Answers{{kInd, 1}}));

  // Later: the answer comes with beSecurityResponse, once.
  e.securityAnswers = {kBeAnswerLater};
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbSecurity, &ind), kBeAnswerLater);
  EXPECT_TRUE(TransportAnswers().empty());
  EXPECT_EQ(beSecurityResponse(e.be, 0), 0);
  EXPECT_NE(beSecurityResponse(e.be, 1), 0);
  EXPECT_EQ(TransportAnswers(), (Answers{{kInd, 0}}));

  // Modes that see no schemes show only the first indication.
  SetMode(e, 1);
  e.shell.clear();
  beCommunicatorCallback(e.be, kCommCbSecurity, &ind);
  beCommunicatorCallback(e.be, kCommCbSecurity, &inl);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{10}));
  EXPECT_EQ(TransportAnswers(), (Answers{{kInd, 1}, {kInd, 1}}));
}

TEST(BeSecure, FailuresAndCertificates) {
  Engine e;
  ASSERT_EQ(e.Request(u"https://s.test/"), 0);
  const uint32_t id = e.LastRequestId();
  TransportAnswers();
  CommSecurityFailureInfo fail{id, 0x33, 5};
  e.securityAnswers = {0, kBeAnswerLater, -9};
  for (int i = 0; i < 3; ++i) beCommunicatorCallback(e.be, kCommCbSecurityFailure, &fail);
  CommSecurityFailureInfo stray{999, 0x33, 0};
  beCommunicatorCallback(e.be, kCommCbSecurityFailure, &stray);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{20, 20, 20}));
  EXPECT_EQ(TransportAnswers(), (Answers{{kFail, 1}, {kFail, 0}, {kFail, 0}, {kFail, 0}}));

  const uint8_t part[] = {9, 9};
  CommCertificateInfo more{24, id, 1, sizeof part, part};
  e.securityAnswers = {-0x44};
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbCertificate, &more), -0x44);
  more.requestId = 999;
  EXPECT_EQ(beCommunicatorCallback(e.be, kCommCbCertificate, &more), 0);
  EXPECT_EQ(Asked(e), (std::vector<uint32_t>{20, 20, 20, 30}));
  EXPECT_TRUE(TransportAnswers().empty());
}

TEST(BeSecure, TheRefererStaysOnSecureGround) {
  Engine e;
  SetMode(e, 3);
  std::u16string from = u"https://s.test/page";
  auto send = [&](const char16_t* url) {
    e.urls.push_back(url);
    DeRequestInfo info{};
    info.uri = e.urls.back().data();
    info.referer = from.data();
    info.kind = kDeRequestKindImage;
    EXPECT_EQ(beDisplayEngineCallback(e.be, e.window, 0, &info), 0);
    EXPECT_EQ(info.headers, nullptr);  // the engine's node is gone again
    const CommRequest* sent = zdi_CommunicationGetRequest(e.be->session, e.LastRequestId());
    EXPECT_NE(sent, nullptr);
    std::string referer;
    for (const CUtilsNVList* h = sent ? sent->headers : nullptr; h; h = h->next)
      if (h->name && std::strcmp(h->name, "Referer") == 0 && h->type == kNVTypeStr) referer = h->value.str;
    return referer;
  };
  EXPECT_EQ(send(u"http://x.test/0.png"), "");  // no state yet
  EXPECT_EQ(send(u"http://x.test/1.png"), "https://s.test/page");
  State(e).secure = 1;
  EXPECT_EQ(send(u"https://s.test/2.png"), "https://s.test/page");
  EXPECT_EQ(send(u"http://x.test/3.png"), "");
}

}  // namespace
