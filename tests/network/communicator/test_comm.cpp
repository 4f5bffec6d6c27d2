// The communicator on the test's thread (queue 0) against the scripted
// transport task on its own thread (queue 10): real queues both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "plat/registry.h"
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator interface (their runtime defines these).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif
#include "scripted_transport.h"
#include "testsupport.h"
#include "zdd_log.h"
#include "zdi_communicator.h"

namespace {

using kivotest::ScriptedResponse;
using kivotest::ScriptedTransport;
using kivotest::SeenEvent;

constexpr uint32_t kSession = ScriptedTransport::kSessionId;

// One call of the client callback, with what the record said.
struct Call {
  int32_t code = -1;
  uint32_t requestId = 0;
  int32_t status = 0;
  uint32_t operation = 0;
  std::string data;
  uint8_t moreParts = 0;
  uint32_t httpStatus = 0;
  std::string contentType;
  std::u16string url;
  uint32_t requestState = 99;  // of the request at the time of the call
  uint32_t phase = 0;
};

struct Client {
  CommSession* session = nullptr;
  std::vector<Call> calls;
  int32_t headerAnswer = 0;
  int32_t bodyAnswer = 0;
  int32_t resultAnswer = 0;
  int32_t userDataAnswer = 0;
  std::string userData;  // what code 3 hands out

  std::vector<int32_t> codes() const {
    std::vector<int32_t> out;
    for (const Call& c : calls) out.push_back(c.code);
    return out;
  }
  std::vector<Call> of(int32_t code) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.code == code) out.push_back(c);
    }
    return out;
  }

  static int32_t Callback(void* handle, int32_t code, void* record) {
    auto* self = static_cast<Client*>(handle);
    Call c;
    c.code = code;
    int32_t answer = 0;
    switch (code) {
      case kCommCbProgress: {
        auto* r = static_cast<CommProgressInfo*>(record);
        c.requestId = r->requestId;
        c.phase = r->phase;
        break;
      }
      case kCommCbStop:
      case kCommCbStopAll: {
        auto* r = static_cast<CommStopInfo*>(record);
        c.requestId = code == kCommCbStop ? r->requestId : 0;
        c.status = r->status;
        break;
      }
      case kCommCbUserData: {
        auto* r = static_cast<CommUserDataInfo*>(record);
        c.requestId = r->requestId;
        const std::string piece = self->userData.substr(r->offset, r->wanted);
        std::memcpy(r->buffer, piece.data(), piece.size());
        r->delivered = static_cast<uint32_t>(piece.size());
        answer = self->userDataAnswer;
        break;
      }
      case kCommCbHeader: {
        auto* r = static_cast<CommHeaderInfo*>(record);
        c.requestId = r->requestId;
        c.data.assign(reinterpret_cast<const char*>(r->headers), r->headerLength);
        c.httpStatus = r->httpStatus;
        c.contentType = r->contentType;
        c.url = r->url;
        answer = self->headerAnswer;
        break;
      }
      case kCommCbBody: {
        auto* r = static_cast<CommBodyInfo*>(record);
        c.requestId = r->requestId;
        c.data.assign(reinterpret_cast<const char*>(r->data), r->dataLength);
        c.moreParts = r->moreParts;
        answer = self->bodyAnswer;
        break;
      }
      case kCommCbResult: {
        auto* r = static_cast<CommResultInfo*>(record);
        c.requestId = r->requestId;
        c.operation = r->operation;
        c.status = r->status;
        answer = self->resultAnswer;
        break;
      }
      case kCommCbSecurity: {
        auto* r = static_cast<CommSecurityInfo*>(record);
        c.requestId = r->requestId;
        c.data.assign(reinterpret_cast<const char*>(r->data), r->dataLength);
        c.operation = r->securityClass;
        c.moreParts = static_cast<uint8_t>(r->firstFlag << 1 | r->secondFlag);
        break;
      }
      case kCommCbSecurityFailure: {
        auto* r = static_cast<CommSecurityFailureInfo*>(record);
        c.requestId = r->requestId;
        c.status = static_cast<int32_t>(r->code);
        c.moreParts = static_cast<uint8_t>(r->flag);
        break;
      }
      case kCommCbCertificate: {
        auto* r = static_cast<CommCertificateInfo*>(record);
        c.requestId = r->requestId;
        c.operation = r->partIndex;
        c.data.assign(reinterpret_cast<const char*>(r->data), r->length);
        break;
      }
      default:
        break;
    }
    if (self->session != nullptr && c.requestId != 0) {
      if (CommRequest* req = zdi_CommunicationGetRequest(self->session, c.requestId)) {
        c.requestState = req->state;
      }
    }
    self->calls.push_back(c);
    return answer;
  }
};

// Blocks of the pool still handed out.
uint32_t blocksInUse(const CMemPool* pool) {
  uint32_t n = 0;
  for (const CMemChunk* c = pool->firstChunk; c != nullptr; c = c->next) {
    n += c->slotsUsed - c->slotsFreed;
  }
  return n;
}

CommProfile Profile(uint32_t mode, const char* address, uint32_t port) {
  CommProfile p{};
  p.mode = mode;
  std::strncpy(p.address, address, sizeof p.address - 1);
  p.port = port;
  return p;
}

CredentialBlock Credentials(uint32_t scheme, const char16_t* user, const char16_t* password) {
  CredentialBlock b{};
  b.scheme = scheme;
  std::char_traits<char16_t>::copy(b.user, user, std::char_traits<char16_t>::length(user));
  std::char_traits<char16_t>::copy(b.password, password,
                                   std::char_traits<char16_t>::length(password));
  return b;
}

CommFetchInfo Get(const char16_t* url) {
  CommFetchInfo f{};
  f.url = url;
  return f;
}

class Comm : public ::testing::Test {
protected:
  void SetUp() override {
    // Small blocks, as the engine's memory context has: the larger copies
    // (credential blocks, long URLs) come from the heap.
    ASSERT_EQ(zdi_CUtilsMemCreate(32, 48, &pool), 0);
    client.session = nullptr;
  }

  void TearDown() override {
    if (session != nullptr) {
      if (session->state == kCommSessionInitialising) {
        ui.runUntil(session, [&] { return session->state != kCommSessionInitialising; });
      }
      EXPECT_EQ(zdi_CommunicationDeInitialize(session), 0);
      session = nullptr;
    }
    // Every copy went back to the pool (the heap part is LeakSanitizer's).
    EXPECT_EQ(blocksInUse(pool), 0u);
    zdi_CUtilsMemDestroy(pool);
  }

  void Initialize() {
    ASSERT_EQ(zdi_CommunicationInitialize({ZDD_QUEUE_BRW, 0}, {kTrQueueId, kTrSubId}, &client,
                                          Client::Callback, pool, &session),
              0);
    client.session = session;
  }

  // Initialise, hand over the profile and wait for the ready state.
  void BringUp() {
    Initialize();
    const CommProfile p = Profile(2, "127.0.0.1", 8080);
    ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
    ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionReady; }));
  }

  uint32_t Fetch(const CommFetchInfo& info) {
    uint32_t id = 0;
    EXPECT_EQ(zdi_CommunicationFetchRequest(session, &info, &id), 0);
    return id;
  }

  // Runs the UI side until the client heard `count` calls of `code`.
  bool RunUntilCalls(int32_t code, size_t count) {
    return ui.runUntil(session, [&] { return client.of(code).size() >= count; });
  }

  // Runs the UI side until the transport received `count` records of an id.
  bool RunUntilSeen(uint32_t eventId, size_t count) {
    return ui.runUntil(session, [&] { return transport.seenOf(eventId).size() >= count; });
  }

  CMemPool* pool = nullptr;
  kivotest::TempDevice device;
  kivotest::UiQueue ui;
  ScriptedTransport transport;
  Client client;
  CommSession* session = nullptr;
};

}  // namespace

TEST(CommAlone, InitialisationFailsWhenItsRequestCannotBePosted) {
  // No transport queue exists: the 900 cannot go out and nothing is kept.
  Client client;
  CommSession* session = reinterpret_cast<CommSession*>(&client);
  EXPECT_EQ(zdi_CommunicationInitialize({ZDD_QUEUE_BRW, 0}, {kTrQueueId, kTrSubId}, &client,
                                        Client::Callback, nullptr, &session),
            ZDD_ERR_QUEUE_POST);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(zdi_CommunicationInitialize({ZDD_QUEUE_BRW, 0}, {kTrQueueId, kTrSubId}, &client,
                                        nullptr, nullptr, &session),
            kCommErrBadArgument);
  EXPECT_TRUE(client.calls.empty());
}

TEST_F(Comm, BringUpSendsQueuedFetchesInIdOrderAfterTheProfileReply) {
  Initialize();
  EXPECT_EQ(session->state, kCommSessionInitialising);
  // Fetches made before the session is ready wait in the list.
  CommFetchInfo style = Get(u"http://127.0.0.1/a.css");
  style.acceptKind = 1;
  CommFetchInfo page = Get(u"http://127.0.0.1/b");
  page.acceptKind = kCommAcceptNone;
  page.methodFlag = kCommMethodHead;
  EXPECT_EQ(Fetch(style), 1u);
  EXPECT_EQ(Fetch(page), 2u);
  const CommProfile p = Profile(1, "10.1.2.3", 9201);
  EXPECT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  EXPECT_EQ(session->state, kCommSessionInitialising);

  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionReady; }));
  EXPECT_EQ(session->sessionId, kSession);
  ASSERT_TRUE(transport.waitFor(E_TR_FETCH_URL_REQ_EVENT, 2));
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 2));

  const std::vector<uint32_t> ids = transport.seenIds();
  ASSERT_GE(ids.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 4),
            (std::vector<uint32_t>{900, 906, 910, 910}));

  const SeenEvent init = transport.seenOf(E_TR_INITIALIZE_REQ_EVENT).at(0);
  EXPECT_EQ(init.payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(init.sourceQueueId, 0u);
  EXPECT_EQ(init.destQueueId, 10u);
  EXPECT_EQ(init.destSubId, 10u);

  const SeenEvent profile = transport.seenOf(E_TR_PROFILE_REQ_EVENT).at(0);
  ASSERT_EQ(profile.payload.size(), 1064u);
  EXPECT_EQ(profile.word(8), kSession);
  EXPECT_EQ(profile.word(12), 9201u);
  EXPECT_EQ(profile.word(16), 1u);
  EXPECT_EQ(profile.text(20), "10.1.2.3");
  EXPECT_EQ(std::vector<uint8_t>(profile.payload.begin() + 276, profile.payload.end()),
            std::vector<uint8_t>(1064 - 276, 0));

  const std::vector<SeenEvent> fetches = transport.seenOf(E_TR_FETCH_URL_REQ_EVENT);
  // Request 1: Accept kind 1 goes out as 0; a plain GET holds nothing.
  ASSERT_EQ(fetches[0].payload.size(), 293u + 22);
  EXPECT_EQ(fetches[0].word(12), 1u);
  EXPECT_EQ(fetches[0].word(20), kTrMethodGet);
  EXPECT_EQ(fetches[0].word(24), 0u);
  EXPECT_EQ(std::vector<uint8_t>(fetches[0].payload.begin() + 28, fetches[0].payload.begin() + 32),
            (std::vector<uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(fetches[0].text(288), "http://127.0.0.1/a.css");
  // Request 2: HEAD, Accept kind 5 clears the byte at 31.
  EXPECT_EQ(fetches[1].word(12), 2u);
  EXPECT_EQ(fetches[1].word(20), kTrMethodHead);
  EXPECT_EQ(fetches[1].word(24), 5u);
  EXPECT_EQ(fetches[1].byte(31), 0);

  // Each response reached the client as code 4 then 5.
  const std::vector<Call> headers = client.of(kCommCbHeader);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].requestId, 1u);
  EXPECT_EQ(headers[0].url, u"http://127.0.0.1/a.css");
  EXPECT_EQ(headers[0].httpStatus, 200u);
  EXPECT_EQ(headers[0].contentType, "text/html");
  EXPECT_EQ(headers[0].data, "Content-Type: text/html\r\n");
}

TEST_F(Comm, WithoutAProfileTheSessionStaysOpenAndFetchesWait) {
  Initialize();
  EXPECT_EQ(Fetch(Get(u"http://127.0.0.1/")), 1u);
  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionOpen; }));
  ui.drain(session);
  EXPECT_EQ(transport.seenIds(), (std::vector<uint32_t>{900}));
  EXPECT_EQ(zdi_CommunicationGetRequest(session, 1)->state, kCommRequestQueued);

  // A profile failure is told to the client and nothing goes out.
  transport.setProfileStatus(-0x90101);
  const CommProfile p = Profile(0, "10.0.0.1", 9201);
  ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  ASSERT_TRUE(RunUntilCalls(kCommCbResult, 1));
  const Call failed = client.of(kCommCbResult).at(0);
  EXPECT_EQ(failed.operation, kCommOpProfile);
  EXPECT_EQ(failed.status, -0x90101);
  EXPECT_EQ(session->state, kCommSessionProfileSent);
  ui.drain(session);
  EXPECT_TRUE(transport.seenOf(E_TR_FETCH_URL_REQ_EVENT).empty());
}

TEST_F(Comm, HeldFetchGoesOutOnePartAfterEachReply) {
  BringUp();
  CredentialBlock server = Credentials(kTrAuthDigest, u"j\u00fcrgen", u"pa\u00dfword");
  std::strcpy(server.domain, "/");
  std::strcpy(server.realm, "kivo");
  std::strcpy(server.nonce, "abc123");
  std::strcpy(server.qop, "auth");
  std::strcpy(server.algorithm, "MD5");
  std::strcpy(server.opaque, "opq");
  CredentialBlock proxy = Credentials(kTrAuthBasic, u"proxyuser", u"proxypass");
  std::strcpy(proxy.realm, "not sent for Basic");
  char firstName[] = "X-First";
  char firstValue[] = "one";
  char secondName[] = "X-Second";
  char secondValue[] = "two";
  CUtilsNVList second{secondName, kNVTypeStr, {}, nullptr, nullptr};
  second.value.str = secondValue;
  CUtilsNVList first{firstName, kNVTypeStr, {}, nullptr, &second};
  first.value.str = firstValue;

  struct Case {
    const char* what;
    bool headers;
    std::vector<uint32_t> parts;           // after the 910
    std::vector<uint8_t> authMoreParts;    // byte 16 of each 914
  } cases[] = {
      {"credentials and two headers", true, {914, 914, 912, 912}, {1, 1}},
      // The server's part says the proxy's follows: a part after one that says none follows
      // would reach a fetch that has already started.
      {"credentials only", false, {914, 914}, {1, 0}},
  };
  uint32_t seenBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommFetchInfo f = Get(u"http://127.0.0.1/secret");
    f.serverCredentials = &server;
    f.proxyCredentials = &proxy;
    f.headers = c.headers ? &first : nullptr;
    const uint32_t id = Fetch(f);
    ASSERT_TRUE(RunUntilCalls(kCommCbBody, client.of(kCommCbBody).size() + 1));

    std::vector<SeenEvent> all = transport.seen();
    std::vector<SeenEvent> mine;
    for (size_t i = seenBefore; i < all.size(); ++i) {
      if (all[i].eventId == 910 || all[i].eventId == 912 || all[i].eventId == 914) {
        mine.push_back(all[i]);
      }
    }
    seenBefore = static_cast<uint32_t>(all.size());
    ASSERT_EQ(mine.size(), 1 + c.parts.size());
    EXPECT_EQ(mine[0].eventId, 910u);
    EXPECT_EQ(mine[0].byte(28), 1);  // more parts follow
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(mine[i + 1].eventId, c.parts[i]);
      EXPECT_EQ(mine[i + 1].word(12), id);
    }
    const SeenEvent& s = mine[1];
    ASSERT_EQ(s.payload.size(), 2076u);
    EXPECT_EQ(s.byte(16), c.authMoreParts[0]);
    EXPECT_EQ(s.word(20), kTrAuthDigest);
    EXPECT_EQ(s.word(24), kTrAuthServer);
    EXPECT_EQ(s.text(28), "j\xc3\xbcrgen");
    EXPECT_EQ(s.text(284), "pa\xc3\x9fword");
    EXPECT_EQ(s.text(540), "/");
    EXPECT_EQ(s.text(796), "kivo");
    EXPECT_EQ(s.text(1052), "abc123");
    EXPECT_EQ(s.text(1308), "opq");
    EXPECT_EQ(s.text(1564), "auth");
    EXPECT_EQ(s.text(1820), "MD5");
    const SeenEvent& p = mine[2];
    EXPECT_EQ(p.byte(16), c.authMoreParts[1]);
    EXPECT_EQ(p.word(20), kTrAuthBasic);
    EXPECT_EQ(p.word(24), kTrAuthProxy);
    EXPECT_EQ(p.text(28), "proxyuser");
    EXPECT_EQ(p.text(284), "proxypass");
    EXPECT_EQ(p.text(796), "");  // Basic carries no challenge fields
    if (c.headers) {
      ASSERT_EQ(mine[3].payload.size(), 533u + 3);
      EXPECT_EQ(mine[3].byte(16), 1);
      EXPECT_EQ(mine[3].text(273), "X-First");
      EXPECT_EQ(mine[3].text(529), "one");
      EXPECT_EQ(mine[4].byte(16), 0);
      EXPECT_EQ(mine[4].text(273), "X-Second");
      EXPECT_EQ(mine[4].text(529), "two");
    }
    // The credential copies were released once sent.
    const CommRequest* req = zdi_CommunicationGetRequest(session, id);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->serverCredentials, nullptr);
    EXPECT_EQ(req->proxyCredentials, nullptr);
    EXPECT_EQ(zdi_CommunicationDeleteRequest(session, id), 0);
  }
}

TEST_F(Comm, PartFailureIsToldToTheClientAndNothingMoreIsSent) {
  BringUp();
  ScriptedResponse refused;
  refused.urlStatus = -0x90103;
  transport.addResponse("http://127.0.0.1/refused", refused);
  CredentialBlock server = Credentials(kTrAuthBasic, u"u", u"p");
  CommFetchInfo f = Get(u"http://127.0.0.1/refused");
  f.serverCredentials = &server;
  const uint32_t id = Fetch(f);
  ASSERT_TRUE(RunUntilCalls(kCommCbResult, 1));
  const Call c = client.of(kCommCbResult).at(0);
  EXPECT_EQ(c.operation, kCommOpFetch);
  EXPECT_EQ(c.requestId, id);
  EXPECT_EQ(c.status, -0x90103);
  ui.drain(session);
  EXPECT_TRUE(transport.seenOf(E_TR_FETCH_AUTH_HEADER_REQ_EVENT).empty());
}

TEST_F(Comm, BodyComesFromMemoryAFileOrTheClient) {
  BringUp();
  const std::string fileBody = "file body: 0123456789abcdef";
  ASSERT_TRUE(kivotest::WriteFile(device.host("upload.bin"), fileBody));
  client.userData = "from the client";
  const std::string memory = "hello, memory";

  ScriptedResponse upload;
  upload.uploadPiece = 5;
  for (const char* url : {"http://127.0.0.1/m", "http://127.0.0.1/f", "http://127.0.0.1/c"}) {
    transport.addResponse(url, upload);
  }
  CommFetchInfo m = Get(u"http://127.0.0.1/m");
  m.methodFlag = kCommMethodPost;
  m.body = memory.data();
  m.bodyLength = static_cast<uint32_t>(memory.size());
  m.contentType = "text/plain";
  CommFetchInfo f = Get(u"http://127.0.0.1/f");
  f.methodFlag = kCommMethodPost;
  f.bodyKind = kCommBodyFromFile;
  f.body = u"\\upload.bin";
  f.bodyLength = static_cast<uint32_t>(fileBody.size());
  CommFetchInfo c = Get(u"http://127.0.0.1/c");
  c.methodFlag = kCommMethodPost;
  c.bodyLength = static_cast<uint32_t>(client.userData.size());
  const uint32_t idM = Fetch(m), idF = Fetch(f), idC = Fetch(c);
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 3));

  EXPECT_EQ(transport.uploaded(idM), memory);
  EXPECT_EQ(transport.uploaded(idF), fileBody);
  EXPECT_EQ(transport.uploaded(idC), client.userData);
  const SeenEvent post = transport.seenOf(E_TR_FETCH_URL_REQ_EVENT).at(0);
  EXPECT_EQ(post.word(16), memory.size());
  EXPECT_EQ(post.word(20), kTrMethodPost);
  EXPECT_EQ(post.text(32), "text/plain");
  // The file is closed once its last byte went out.
  EXPECT_EQ(zdi_CommunicationGetRequest(session, idF)->file, nullptr);
  // Only the body without bytes or a file asked the client (3 pieces of 5).
  for (const Call& call : client.of(kCommCbUserData)) EXPECT_EQ(call.requestId, idC);
  EXPECT_EQ(client.of(kCommCbUserData).size(), 3u);

  // Each 919: 28 + wanted bytes; the flag at 24 is 1 while the offset is
  // not the body's length.
  const std::vector<SeenEvent> replies = transport.seenOf(E_TR_USER_DATA_RESP_EVENT);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0].payload.size(), 28u + 5);
  EXPECT_EQ(replies[0].word(12), idM);
  EXPECT_EQ(replies[0].word(16), 0u);
  EXPECT_EQ(replies[0].word(20), 5u);
  EXPECT_EQ(replies[0].byte(24), 1);
}

TEST_F(Comm, BodyFailuresReachTheTransportAsTheReplyStatus) {
  BringUp();
  ScriptedResponse upload;
  upload.uploadPiece = 4;
  transport.addResponse("http://127.0.0.1/nofile", upload);
  transport.addResponse("http://127.0.0.1/refuse", upload);
  CommFetchInfo missing = Get(u"http://127.0.0.1/nofile");
  missing.methodFlag = kCommMethodPost;
  missing.bodyKind = kCommBodyFromFile;
  missing.body = u"\\missing.bin";
  missing.bodyLength = 10;
  CommFetchInfo refuse = Get(u"http://127.0.0.1/refuse");
  refuse.methodFlag = kCommMethodPost;
  refuse.bodyLength = 8;
  client.userData = "12345678";
  client.userDataAnswer = kCommErrNotSupported;
  const uint32_t idMissing = Fetch(missing), idRefuse = Fetch(refuse);
  ASSERT_TRUE(RunUntilSeen(E_TR_USER_DATA_RESP_EVENT, 2));
  ui.drain(session);
  std::vector<int32_t> statuses(2);
  for (const SeenEvent& e : transport.seenOf(E_TR_USER_DATA_RESP_EVENT)) {
    statuses[e.word(12) == idMissing ? 0 : 1] = static_cast<int32_t>(e.word(16));
    EXPECT_EQ(e.byte(24), 0);
  }
  EXPECT_EQ(statuses, (std::vector<int32_t>{kCommErrFileOpen, kCommErrNotSupported}));
  EXPECT_NE(idRefuse, 0u);
  // The transport dropped both: no response came.
  EXPECT_TRUE(client.of(kCommCbHeader).empty());
}

TEST_F(Comm, EveryIndicationIsAcknowledgedWithTheClientsStatus) {
  BringUp();
  ScriptedResponse twoParts;
  twoParts.bodyParts = {"first ", "second"};
  transport.addResponse("http://127.0.0.1/two", twoParts);
  const uint32_t id = Fetch(Get(u"http://127.0.0.1/two"));
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 2));
  ASSERT_TRUE(transport.waitFor(E_TR_FETCH_URL_IND_RESP_EVENT, 2));

  const std::vector<Call> bodies = client.of(kCommCbBody);
  EXPECT_EQ(bodies[0].data, "first ");
  EXPECT_EQ(bodies[0].moreParts, 1);
  EXPECT_EQ(bodies[0].requestState, kCommRequestAccepted);
  EXPECT_EQ(bodies[1].data, "second");
  EXPECT_EQ(bodies[1].moreParts, 0);
  // The last part finished the request before the client heard of it.
  EXPECT_EQ(bodies[1].requestState, kCommRequestFinished);
  const std::vector<uint32_t> ids = transport.seenIds();
  EXPECT_EQ(std::vector<uint32_t>(ids.end() - 3, ids.end()), (std::vector<uint32_t>{921, 923, 923}));
  for (const SeenEvent& ack : transport.seenOf(E_TR_FETCH_URL_IND_RESP_EVENT)) {
    ASSERT_EQ(ack.payload.size(), 20u);
    EXPECT_EQ(ack.word(8), kSession);
    EXPECT_EQ(ack.word(12), id);
    EXPECT_EQ(ack.word(16), 0u);
  }

  // A client that refuses the headers makes the transport drop the request.
  client.headerAnswer = -5;
  const uint32_t refused = Fetch(Get(u"http://127.0.0.1/other"));
  ASSERT_TRUE(RunUntilSeen(E_TR_FETCH_HEADER_IND_RESP_EVENT, 2));
  ui.drain(session);
  const SeenEvent ack = transport.seenOf(E_TR_FETCH_HEADER_IND_RESP_EVENT).at(1);
  EXPECT_EQ(ack.word(12), refused);
  EXPECT_EQ(static_cast<int32_t>(ack.word(16)), -5);
  EXPECT_EQ(client.of(kCommCbBody).size(), 2u);

  // An indication for a request the communicator does not know is
  // acknowledged with -0xA0C09.
  zdd_Event stray{kTrQueueId, kTrSubId, ZDD_QUEUE_BRW, 0, E_TR_FETCH_URL_IND_EVENT, 297, nullptr};
  ASSERT_EQ(zdd_QueueAllocPayload(&stray), ZDD_OK);
  TrFetchIndication body{};
  body.kind = TrIndKind::Body;
  body.queueId = body.subId = kTrQueueId;
  body.sessionId = kSession;
  body.requestId = 99;
  trPackFetchIndication(&body, static_cast<uint8_t*>(stray.payload), 297);
  ASSERT_EQ(zdd_QueueSend(&stray), ZDD_OK);
  ASSERT_TRUE(RunUntilSeen(E_TR_FETCH_URL_IND_RESP_EVENT, 3));
  const SeenEvent unknown = transport.seenOf(E_TR_FETCH_URL_IND_RESP_EVENT).back();
  EXPECT_EQ(unknown.word(12), 99u);
  EXPECT_EQ(static_cast<int32_t>(unknown.word(16)), kCommErrUnknownRequest);
}

TEST_F(Comm, StopAQueuedAndASentRequest) {
  Initialize();
  // Queued (before the session is ready): stopping changes nothing.
  const uint32_t queued = Fetch(Get(u"http://127.0.0.1/queued"));
  EXPECT_EQ(zdi_CommunicationStopRequest(session, queued), 0);
  EXPECT_EQ(zdi_CommunicationGetRequest(session, queued)->state, kCommRequestQueued);
  EXPECT_EQ(zdi_CommunicationStopRequest(session, 42), kCommErrBadArgument);

  ScriptedResponse silent;
  silent.respond = false;
  transport.addResponse("http://127.0.0.1/queued", silent);
  const CommProfile p = Profile(2, "127.0.0.1", 8080);
  ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  ASSERT_TRUE(ui.runUntil(session, [&] {
    const CommRequest* r = zdi_CommunicationGetRequest(session, queued);
    return r->state == kCommRequestAccepted;
  }));

  // Sent and accepted: stopping finishes it and asks the transport.
  EXPECT_EQ(zdi_CommunicationStopRequest(session, queued), 0);
  EXPECT_EQ(zdi_CommunicationGetRequest(session, queued)->state, kCommRequestFinished);
  ASSERT_TRUE(RunUntilCalls(kCommCbStop, 1));
  const Call stop = client.of(kCommCbStop).at(0);
  EXPECT_EQ(stop.requestId, queued);
  EXPECT_EQ(stop.status, 0);
  const SeenEvent req = transport.seenOf(E_TR_FETCH_STOP_REQ_EVENT).at(0);
  EXPECT_EQ(req.payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, kSession, 0, 0, 0,
                                               static_cast<uint8_t>(queued), 0, 0, 0}));
  // A second stop of a finished request sends nothing.
  EXPECT_EQ(zdi_CommunicationStopRequest(session, queued), 0);
  ui.drain(session);
  EXPECT_EQ(transport.seenOf(E_TR_FETCH_STOP_REQ_EVENT).size(), 1u);
}

// The transport holds ten fetches of a session and refuses an eleventh as out
// of memory: the rest wait in the queue and go out, in order, as those end by
// a stop, a refused part or their last part (answered before the next goes).
TEST_F(Comm, TenFetchesAtATimeInTheTransportTheRestWaitTheirTurn) {
  BringUp();
  ScriptedResponse silent;
  silent.respond = false;
  ScriptedResponse refused;
  refused.urlStatus = -0x90103;
  std::vector<std::u16string> urls;
  for (int i = 0; i < 10; ++i) {
    const std::string url = "http://127.0.0.1/held" + std::to_string(i);
    transport.addResponse(url, silent);
    urls.emplace_back(url.begin(), url.end());
  }
  transport.addResponse("http://127.0.0.1/refused", refused);
  std::vector<uint32_t> held;
  for (const std::u16string& u : urls) held.push_back(Fetch(Get(u.c_str())));
  const uint32_t refusedId = Fetch(Get(u"http://127.0.0.1/refused"));
  const uint32_t answered = Fetch(Get(u"http://127.0.0.1/answered"));
  const uint32_t last = Fetch(Get(u"http://127.0.0.1/last"));
  ASSERT_TRUE(ui.runUntil(session, [&] {
    for (uint32_t id : held)
      if (zdi_CommunicationGetRequest(session, id)->state != kCommRequestAccepted) return false;
    return true;
  }));
  ui.drain(session);
  EXPECT_EQ(transport.seenOf(E_TR_FETCH_URL_REQ_EVENT).size(), 10u);
  for (uint32_t id : {refusedId, answered, last})
    EXPECT_EQ(zdi_CommunicationGetRequest(session, id)->state, kCommRequestQueued) << id;

  // A stop frees a place: the refused one goes, its failure frees the place
  // for the answered one, whose last part, once acknowledged, lets the last go.
  ASSERT_EQ(zdi_CommunicationStopRequest(session, held[0]), 0);
  ASSERT_TRUE(RunUntilCalls(kCommCbResult, 1));
  EXPECT_EQ(client.of(kCommCbResult).at(0).requestId, refusedId);
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 2));
  ui.drain(session);
  const std::vector<SeenEvent> fetches = transport.seenOf(E_TR_FETCH_URL_REQ_EVENT);
  ASSERT_EQ(fetches.size(), 13u);
  EXPECT_EQ(fetches[10].word(12), refusedId);
  EXPECT_EQ(fetches[11].word(12), answered);
  EXPECT_EQ(fetches[12].word(12), last);
  // The answered request's last part was acknowledged before the last fetch went out.
  const std::vector<uint32_t> ids = transport.seenIds();
  const auto ack = std::find(ids.begin(), ids.end(), static_cast<uint32_t>(E_TR_FETCH_URL_IND_RESP_EVENT));
  const auto lastFetch = std::find(ids.rbegin(), ids.rend(), static_cast<uint32_t>(E_TR_FETCH_URL_REQ_EVENT));
  EXPECT_LT(ack - ids.begin(), ids.rend() - lastFetch - 1);
  for (uint32_t id : held) EXPECT_EQ(zdi_CommunicationDeleteRequest(session, id), 0);
  for (uint32_t id : {refusedId, answered, last}) EXPECT_EQ(zdi_CommunicationDeleteRequest(session, id), 0);

  // Headers the client refuses drop the request in the transport: eleven such
  // fetches all go out, the eleventh after the first refusal.
  client.headerAnswer = -5;
  std::vector<uint32_t> refusedHeaders;
  for (int i = 0; i < 11; ++i) refusedHeaders.push_back(Fetch(Get(u"http://127.0.0.1/refuse")));
  ASSERT_TRUE(RunUntilSeen(E_TR_FETCH_HEADER_IND_RESP_EVENT, 11));
  ui.drain(session);
  EXPECT_EQ(transport.seenOf(E_TR_FETCH_URL_REQ_EVENT).size(), 24u);
  for (uint32_t id : refusedHeaders) {
    EXPECT_EQ(zdi_CommunicationGetRequest(session, id)->state, kCommRequestFinished) << id;
    EXPECT_EQ(zdi_CommunicationDeleteRequest(session, id), 0);
  }
}

TEST_F(Comm, StopAllFinishesQueuedRequestsSoTheyNeverGoOut) {
  Initialize();
  EXPECT_EQ(zdi_CommunicationStopAllRequests(session), 0);  // empty list: nothing
  const uint32_t a = Fetch(Get(u"http://127.0.0.1/a"));
  const uint32_t b = Fetch(Get(u"http://127.0.0.1/b"));
  EXPECT_EQ(zdi_CommunicationStopAllRequests(session), 0);
  EXPECT_EQ(zdi_CommunicationGetRequest(session, a)->state, kCommRequestFinished);
  EXPECT_EQ(zdi_CommunicationGetRequest(session, b)->state, kCommRequestFinished);
  const CommProfile p = Profile(2, "127.0.0.1", 8080);
  ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  ASSERT_TRUE(RunUntilCalls(kCommCbStopAll, 1));
  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionReady; }));
  ui.drain(session);
  EXPECT_EQ(transport.seenIds(), (std::vector<uint32_t>{900, 926, 906}));
  const SeenEvent all = transport.seenOf(E_TR_FETCH_STOP_ALL_REQ_EVENT).at(0);
  EXPECT_EQ(all.payload.size(), 12u);
  EXPECT_EQ(client.of(kCommCbStopAll).at(0).status, 0);
}

TEST_F(Comm, GatewayDisconnectIsRetriedOnceWithTheSameId) {
  BringUp();
  ScriptedResponse dropped;
  dropped.error = kCommWspDisconnected;
  ScriptedResponse fine;
  fine.bodyParts = {"after retry"};
  transport.addResponse("http://127.0.0.1/wap", dropped);
  transport.addResponse("http://127.0.0.1/wap", fine);
  char name[] = "X-Kept";
  char value[] = "yes";
  CUtilsNVList header{name, kNVTypeStr, {}, nullptr, nullptr};
  header.value.str = value;
  CommFetchInfo f = Get(u"http://127.0.0.1/wap");
  f.headers = &header;
  const uint32_t id = Fetch(f);
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 1));
  EXPECT_EQ(client.of(kCommCbBody).at(0).data, "after retry");
  EXPECT_TRUE(client.of(kCommCbResult).empty());
  ASSERT_TRUE(transport.waitFor(E_TR_FETCH_URL_IND_RESP_EVENT, 2));

  const std::vector<uint32_t> ids = transport.seenIds();
  // The error indication: the profile goes out again, then its acknowledgement.
  const std::vector<uint32_t> expected{900, 906, 910, 912, 906, 923, 910, 912, 921, 923};
  EXPECT_EQ(ids, expected);
  const std::vector<SeenEvent> fetches = transport.seenOf(E_TR_FETCH_URL_REQ_EVENT);
  EXPECT_EQ(fetches[0].word(12), id);
  EXPECT_EQ(fetches[1].word(12), id);
  EXPECT_EQ(transport.seenOf(E_TR_FETCH_URL_IND_RESP_EVENT).at(0).word(16), 0u);

  // A second disconnect of the same request reaches the client.
  transport.addResponse("http://127.0.0.1/twice", dropped);
  client.resultAnswer = -7;
  const uint32_t twice = Fetch(Get(u"http://127.0.0.1/twice"));
  ASSERT_TRUE(RunUntilCalls(kCommCbResult, 1));
  const Call failed = client.of(kCommCbResult).at(0);
  EXPECT_EQ(failed.operation, kCommOpFetch);
  EXPECT_EQ(failed.requestId, twice);
  EXPECT_EQ(failed.status, -590355);
  EXPECT_EQ(failed.requestState, kCommRequestFinished);
  ASSERT_TRUE(transport.waitFor(E_TR_FETCH_URL_IND_RESP_EVENT, 4));
  EXPECT_EQ(static_cast<int32_t>(transport.seenOf(E_TR_FETCH_URL_IND_RESP_EVENT).back().word(16)),
            -7);
  EXPECT_EQ(transport.seenOf(E_TR_FETCH_URL_REQ_EVENT).size(), 4u);
}

TEST_F(Comm, DeInitialiseReleasesEverythingAndAsksForNoReply) {
  Initialize();
  // Refused while the 900 is unanswered; the session survives.
  EXPECT_EQ(zdi_CommunicationDeInitialize(session), kCommErrBadArgument);
  const CommProfile p = Profile(2, "127.0.0.1", 8080);
  ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionReady; }));

  // Requests holding every kind of copy: body bytes, a file path with the
  // file open, credentials, headers, a content type; and a pending item of
  // each list.
  ASSERT_TRUE(kivotest::WriteFile(device.host("big.bin"), std::string(64, 'b')));
  ScriptedResponse slowUpload;
  slowUpload.uploadPiece = 8;
  slowUpload.uploadPieces = 1;
  transport.addResponse("http://127.0.0.1/file", slowUpload);
  CommFetchInfo file = Get(u"http://127.0.0.1/file");
  file.methodFlag = kCommMethodPost;
  file.bodyKind = kCommBodyFromFile;
  file.body = u"\\big.bin";
  file.bodyLength = 64;
  const uint32_t idFile = Fetch(file);
  // The file is opened for the transport's first 918 and stays open.
  ASSERT_TRUE(ui.runUntil(session, [&] {
    return zdi_CommunicationGetRequest(session, idFile)->file != nullptr;
  }));

  CredentialBlock creds = Credentials(kTrAuthBasic, u"user", u"secret");
  char name[] = "X-H";
  char value[] = "v";
  CUtilsNVList header{name, kNVTypeStr, {}, nullptr, nullptr};
  header.value.str = value;
  CommFetchInfo copies = Get(u"http://127.0.0.1/copies");
  copies.methodFlag = kCommMethodPost;
  copies.body = "body";
  copies.bodyLength = 4;
  copies.contentType = "text/plain";
  copies.serverCredentials = &creds;
  copies.proxyCredentials = &creds;
  copies.headers = &header;
  Fetch(copies);
  // A new profile: while it is out, the pending items wait.
  ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  EXPECT_EQ(session->state, kCommSessionProfileSent);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(zdi_CommunicationAddSessionHeader(session, 0, "a", "b", bytes, 3), 0);
  EXPECT_EQ(zdi_CommunicationAddRootCertificate(session, "root", bytes, 3), 0);
  EXPECT_EQ(zdi_CommunicationAddUserCertificate(session, "one", "two", bytes, 3, bytes, 3), 0);
  ASSERT_TRUE(transport.waitFor(E_TR_PROFILE_REQ_EVENT, 2));

  const size_t before = transport.seen().size();
  EXPECT_EQ(zdi_CommunicationDeInitialize(session), 0);
  session = nullptr;
  ASSERT_TRUE(transport.waitFor(E_TR_DEINITIALIZE_REQ_EVENT, 1));
  const SeenEvent de = transport.seenOf(E_TR_DEINITIALIZE_REQ_EVENT).at(0);
  EXPECT_EQ(de.payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, kSession, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(transport.seen().size(), before + 1);
  // No 903 comes back (nothing may reach a released session); what was
  // still on its way is dropped with its payload.
  const std::vector<uint32_t> late = ui.discard(200);
  const bool deinitReply =
      std::find(late.begin(), late.end(), E_TR_DEINITIALIZE_RESP_EVENT) != late.end();
  EXPECT_FALSE(deinitReply);
}

TEST_F(Comm, PendingListsGoOutByTheSessionState) {
  BringUp();
  const uint8_t cert[] = {0x30, 0x82};
  const uint8_t key[] = {0x42};
  // Certificates go out in the ready state, one at a time.
  EXPECT_EQ(zdi_CommunicationAddRootCertificate(session, "root-ca", cert, 2), 0);
  EXPECT_EQ(session->state, kCommSessionRootCertSent);
  EXPECT_EQ(zdi_CommunicationAddUserCertificate(session, "me", "mine", cert, 2, key, 1), 0);
  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionUserCertSent; }));
  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionReady; }));
  // A session header waits for the next profile.
  const uint8_t value[] = {'v', '1'};
  EXPECT_EQ(zdi_CommunicationAddSessionHeader(session, 1, "first", "X-S", value, 2), 0);
  ui.drain(session);
  EXPECT_TRUE(transport.seenOf(E_TR_SESSION_HEADER_REQ_EVENT).empty());
  const CommProfile p = Profile(2, "127.0.0.1", 8080);
  ASSERT_EQ(zdi_CommunicationSetProfile(session, &p), 0);
  ASSERT_TRUE(ui.runUntil(session, [&] { return session->state == kCommSessionReady; }));
  ASSERT_TRUE(transport.waitFor(E_TR_SESSION_HEADER_REQ_EVENT, 1));

  const std::vector<uint32_t> ids = transport.seenIds();
  EXPECT_EQ(ids, (std::vector<uint32_t>{900, 906, 930, 932, 906, 908}));
  const SeenEvent root = transport.seenOf(E_TR_ADD_ROOT_CERTIFICATE).at(0);
  EXPECT_EQ(root.payload.size(), 278u);
  EXPECT_EQ(root.text(16), "root-ca");
  const SeenEvent user = transport.seenOf(E_TR_ADD_USER_CERTIFICATE).at(0);
  EXPECT_EQ(user.payload.size(), 539u);
  EXPECT_EQ(user.byte(534), 0x42);
  const SeenEvent header = transport.seenOf(E_TR_SESSION_HEADER_REQ_EVENT).at(0);
  EXPECT_EQ(header.payload.size(), 530u);
  EXPECT_EQ(header.byte(12), 1);
  EXPECT_EQ(header.text(269), "X-S");
  EXPECT_EQ(header.text(525), "v1");
}

TEST_F(Comm, RepliesWithoutACaseAndBadInput) {
  BringUp();
  // Each record: id, payload length; what the handler returns.
  struct Case {
    uint32_t eventId;
    uint32_t length;
    int32_t result;
  } cases[] = {
      {E_TR_SESSION_HEADER_RESP_EVENT, 16, kCommErrBadArgument},  // no case: freed
      {E_TR_SUSPEND_FETCH_RESP_EVENT, 20, kCommErrBadArgument},
      {958, 0, kCommErrBadArgument},
      {E_TR_SHUTDOWN_RESP_EVENT, 0, kCommErrNotSupported},
      {E_TR_PROFILE_RESP_EVENT, 8, kCommErrBadArgument},         // too short
      {E_TR_FETCH_STOP_RESP_EVENT, 0, kCommErrBadArgument},      // no payload
  };
  for (const Case& c : cases) {
    zdd_Event ev{kTrQueueId, kTrSubId, ZDD_QUEUE_BRW, 0, c.eventId, c.length, nullptr};
    if (c.length != 0) {
      ASSERT_EQ(zdd_QueueAllocPayload(&ev), ZDD_OK);
    }
    EXPECT_EQ(zdi_CommunicationEventHandler(session, &ev), c.result) << c.eventId;
    EXPECT_EQ(ev.payload, nullptr);
  }
  EXPECT_TRUE(client.calls.empty());

  // A header line break in anything that becomes a header is refused.
  char name[] = "X-Evil";
  char value[] = "a\r\nInjected: 1";
  CUtilsNVList header{name, kNVTypeStr, {}, nullptr, nullptr};
  header.value.str = value;
  CommFetchInfo f = Get(u"http://127.0.0.1/");
  f.headers = &header;
  uint32_t id = 5;
  EXPECT_EQ(zdi_CommunicationFetchRequest(session, &f, &id), kCommErrBadArgument);
  EXPECT_EQ(id, 0u);
  CommFetchInfo u = Get(u"http://127.0.0.1/\r\nX: y");
  EXPECT_EQ(zdi_CommunicationFetchRequest(session, &u, &id), kCommErrBadArgument);
  EXPECT_EQ(session->firstRequest, nullptr);
  EXPECT_EQ(zdi_CommunicationDeleteRequest(session, 1), kCommErrBadArgument);
}

TEST_F(Comm, SessionRepliesAndIndicationsReachTheClient) {
  BringUp();
  const auto send = [&](uint32_t eventId, std::vector<uint8_t> payload) {
    zdd_Event ev{kTrQueueId, kTrSubId, ZDD_QUEUE_BRW, 0, eventId,
                 static_cast<uint32_t>(payload.size()), nullptr};
    EXPECT_EQ(zdd_QueueAllocPayload(&ev), ZDD_OK);
    std::memcpy(ev.payload, payload.data(), payload.size());
    return zdi_CommunicationEventHandler(session, &ev);
  };
  const auto status = [&](uint32_t eventId, int32_t st) {
    TrSessionStatus m{kTrQueueId, kTrSubId, kSession, st};
    std::vector<uint8_t> p(kTrLenSessionStatus);
    trPackSessionStatus(&m, p.data(), kTrLenSessionStatus);
    return send(eventId, p);
  };

  // Session replies: the client hears only of failures, with their operation.
  struct Case {
    uint32_t eventId;
    int32_t status;
    int32_t operation;  // -1: the client hears nothing
  } cases[] = {
      {E_TR_DEINITIALIZE_RESP_EVENT, 0, -1},  // never asked for: changes nothing
      {E_TR_DEINITIALIZE_RESP_EVENT, -3, kCommOpDeInitialize},
      {E_TR_DISCONNECT_RESP_EVENT, 0, -1},
      {E_TR_DISCONNECT_RESP_EVENT, -3, kCommOpDisconnect},
      {E_TR_CLEAR_ROOT_CERTIFICATE_IND, -3, kCommOpCertificate},
      {E_TR_CLEAR_USER_CERTIFICATE_IND, 0, -1},
      {E_TR_LOW_MEMORY_IND_EVENT, kCommErrOutOfMemory, kCommOpLowMemory},
  };
  for (const Case& c : cases) {
    client.calls.clear();
    status(c.eventId, c.status);
    if (c.operation < 0) {
      EXPECT_TRUE(client.calls.empty()) << c.eventId;
      continue;
    }
    ASSERT_EQ(client.codes(), (std::vector<int32_t>{kCommCbResult})) << c.eventId;
    EXPECT_EQ(client.calls[0].operation, static_cast<uint32_t>(c.operation)) << c.eventId;
    EXPECT_EQ(client.calls[0].status, c.status) << c.eventId;
  }
  EXPECT_EQ(session->state, kCommSessionReady);  // the session outlived its 903

  client.calls.clear();
  for (uint32_t phase : {6u, 9u}) {
    TrProgressInd m{kTrQueueId, kTrSubId, kSession, 3, 10, 20, 30, 40, 4, phase};
    std::vector<uint8_t> p(kTrLenProgressInd);
    trPackProgressInd(&m, p.data(), kTrLenProgressInd);
    send(E_TR_PROGRESS_IND_EVENT, p);
  }
  const std::vector<Call> progress = client.of(kCommCbProgress);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].requestId, 3u);
  EXPECT_EQ(progress[0].phase, 6u);
  EXPECT_EQ(progress[1].phase, 7u);  // unknown phases fold to 7

  // Security indication, security failure and a certificate part: codes 8, 9, 10.
  const uint8_t blob[] = {0xDE, 0xAD, 0xBE};
  std::vector<uint8_t> p939(trLengthSecurityInd(3));
  TrSecurityInd sec{kTrQueueId, kTrSubId, kSession, 4, 1, 0, 2, blob, 3};
  trPackSecurityInd(&sec, p939.data(), static_cast<uint32_t>(p939.size()));
  send(E_TR_SECURITY_IND_REQ_EVENT, p939);
  std::vector<uint8_t> p943(kTrLenSecurityFailureInd);
  TrSecurityFailureInd fail{kTrQueueId, kTrSubId, kSession, 4, 5, 77};
  trPackSecurityFailureInd(&fail, p943.data(), kTrLenSecurityFailureInd);
  send(E_TR_SECURITY_FAILURE_IND_EVENT, p943);
  std::vector<uint8_t> p942(trLengthCertMoreResp(3));
  TrCertMoreResp more{kTrQueueId, kTrSubId, kSession, 4, 2, 0, blob, 3};
  trPackCertMoreResp(&more, p942.data(), static_cast<uint32_t>(p942.size()));
  send(E_TR_CERTIFICATE_MORE_RESP_EVENT, p942);
  const Call s8 = client.of(kCommCbSecurity).at(0);
  EXPECT_EQ(s8.requestId, 4u);
  EXPECT_EQ(s8.operation, 2u);
  EXPECT_EQ(s8.moreParts, 2);  // first flag 1, second 0
  EXPECT_EQ(s8.data, "\xDE\xAD\xBE");
  const Call s9 = client.of(kCommCbSecurityFailure).at(0);
  EXPECT_EQ(s9.status, 77);
  EXPECT_EQ(s9.moreParts, 1);  // a non-zero flag counts as 1
  const Call s10 = client.of(kCommCbCertificate).at(0);
  EXPECT_EQ(s10.operation, 2u);
  EXPECT_EQ(s10.data, "\xDE\xAD\xBE");

  // The answers go out with the answer byte; suspending names the request.
  EXPECT_EQ(zdi_CommunicationSecurityIndResponse(session, 1), 0);
  EXPECT_EQ(zdi_CommunicationSecurityFailureResponse(session, 0), 0);
  EXPECT_EQ(zdi_CommunicationSuspendFetch(session, 4), 0);
  ASSERT_TRUE(transport.waitFor(E_TR_SUSPEND_FETCH_REQ_EVENT, 1));
  EXPECT_EQ(transport.seenOf(E_TR_SECURITY_IND_RESP_EVENT).at(0).payload,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, kSession, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(transport.seenOf(E_TR_SECURITY_FAILURE_RESP_EVENT).at(0).payload.size(), 16u);
  EXPECT_EQ(transport.seenOf(E_TR_SUSPEND_FETCH_REQ_EVENT).at(0).payload,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, kSession, 0, 0, 0, 4, 0, 0, 0}));

  // Replies about requests the communicator does not know.
  TrRequestStatus r911{kTrQueueId, kTrSubId, kSession, 55, 0};
  std::vector<uint8_t> p911(kTrLenRequestStatus);
  trPackRequestStatus(&r911, p911.data(), kTrLenRequestStatus);
  EXPECT_EQ(send(E_TR_FETCH_URL_RESP_EVENT, p911), kCommErrUnknownRequest);
  TrUserDataReq r918{kTrQueueId, kTrSubId, kSession, 55, 0, 64};
  std::vector<uint8_t> p918(kTrLenUserDataReq);
  trPackUserDataReq(&r918, p918.data(), kTrLenUserDataReq);
  EXPECT_EQ(send(E_TR_USER_DATA_REQ_EVENT, p918), 0);
  ASSERT_TRUE(transport.waitFor(E_TR_USER_DATA_RESP_EVENT, 1));
  const SeenEvent unknown = transport.seenOf(E_TR_USER_DATA_RESP_EVENT).at(0);
  EXPECT_EQ(unknown.word(12), 55u);
  EXPECT_EQ(static_cast<int32_t>(unknown.word(16)), kCommErrUnknownRequest);
  EXPECT_EQ(unknown.word(20), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
namespace {

// The sanitizers call this before every heap block is freed: it looks for
// the UTF-16 password of the test in blocks freed while watching.
std::atomic<bool> gWatchFrees{false};
std::atomic<int> gPasswordFreed{0};
constexpr char16_t kWatchedPassword[] = u"wipe-password";

void WatchMalloc(const volatile void*, size_t) {}

void WatchFree(const volatile void* block) {
  if (!gWatchFrees.load() || block == nullptr) return;
  const auto* p = const_cast<const uint8_t*>(static_cast<const volatile uint8_t*>(block));
  const size_t size = __sanitizer_get_allocated_size(block);
  const auto* needle = reinterpret_cast<const uint8_t*>(kWatchedPassword);
  const size_t n = sizeof kWatchedPassword - sizeof(char16_t);
  if (size >= n && std::search(p, p + size, needle, needle + n) != p + size) ++gPasswordFreed;
}

}  // namespace

TEST_F(Comm, CredentialCopiesAreWipedBeforeTheyAreFreed) {
  static const bool installed = [] {
    return __sanitizer_install_malloc_and_free_hooks(WatchMalloc, WatchFree) != 0;
  }();
  ASSERT_TRUE(installed);
  BringUp();
  CredentialBlock server = Credentials(kTrAuthDigest, u"wipeuser", kWatchedPassword);
  CredentialBlock proxy = Credentials(kTrAuthBasic, u"proxy", kWatchedPassword);
  CommFetchInfo sent = Get(u"http://127.0.0.1/wipe");
  sent.serverCredentials = &server;
  sent.proxyCredentials = &proxy;
  CommFetchInfo deleted = sent;
  ScriptedResponse silent;
  silent.respond = false;
  silent.urlStatus = -1;  // 911 fails: the copies stay until the request goes
  transport.addResponse("http://127.0.0.1/kept", silent);
  deleted.url = u"http://127.0.0.1/kept";
  gWatchFrees = true;
  // Released once sent (both copies), and with the request (never sent).
  Fetch(sent);
  const uint32_t kept = Fetch(deleted);
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 1));
  ASSERT_TRUE(RunUntilCalls(kCommCbResult, 1));
  ASSERT_NE(zdi_CommunicationGetRequest(session, kept)->serverCredentials, nullptr);
  EXPECT_EQ(zdi_CommunicationDeleteRequest(session, kept), 0);
  gWatchFrees = false;
  EXPECT_EQ(gPasswordFreed.load(), 0);
}
#endif

TEST_F(Comm, TracesNameEachHandledEventAndNoSecret) {
  ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs",
                              3),
            0);
  ASSERT_EQ(zdd_LogInit(nullptr), 0);
  BringUp();
  CredentialBlock creds = Credentials(kTrAuthBasic, u"traceuser", u"tracepass");
  CommFetchInfo f = Get(u"http://traceuser:tracepass@127.0.0.1/");
  f.serverCredentials = &creds;
  Fetch(f);
  ASSERT_TRUE(RunUntilCalls(kCommCbBody, 1));
  zdd_LogDeinit(nullptr);
  const std::string log = kivotest::ReadFile(device.host("zdd_log.txt"));
  for (const char* line :
       {"zdi_communicator.cpp\t zdi_CommunicationEventHandler: E_TR_INITIALIZE_RESP_EVENT ->\t 3\t 67328\n",
        "zdi_communicator.cpp\t zdi_CommunicationEventHandler: E_TR_INITIALIZE_RESP_EVENT <-\t 3\t 67328\n",
        "zdi_CommunicationEventHandler: E_TR_PROFILE_RESP_EVENT ->",
        "zdi_CommunicationEventHandler: E_TR_FETCH_URL_RESP_EVENT ->",
        "zdi_CommunicationEventHandler: E_TR_FETCH_AUTH_HEADER_RESP_EVENT <-",
        "zdi_CommunicationEventHandler: E_TR_FETCH_HEADER_IND_EVENT ->",
        "zdi_CommunicationEventHandler: E_TR_FETCH_URL_IND_EVENT <-"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("tracepass"), std::string::npos);
}
