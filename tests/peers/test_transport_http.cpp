// The fetch path end to end over HTTP: the communicator on this thread, the transport task on
// its own, and nginx on 127.0.0.1, directly and through squid as the profile's proxy. What the
// client hears and in which order, the pacing of indications (a client that does not answer
// holds everything back), stopping, and the task's end on 959.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "plat/connmgr.h"
#include "plat/registry.h"
#include "testsupport.h"
#include "zdd_log.h"

namespace {

using trtest::Call;

constexpr size_t kBigSize = 3 * 1024 * 1024;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  std::mt19937 gen(11);
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Servers {
  httpc::PeerDir dir{"trnginx"};
  httpc::Peer nginx;
  uint16_t port = 0;
  httpc::PeerDir squidDir{"trsquid"};
  httpc::Peer squid;
  uint16_t squidPort = 0;
  std::string big;
  bool nginxUp = false;
  bool squidUp = false;
};
Servers* g_servers = nullptr;

bool startSquid(Servers& s) {
  const std::string d = s.squidDir.path().string();
  // squid drops to its own user when started as root: its files must be writable by it.
  ::chmod(d.c_str(), 0777);
  s.squidPort = httpc::freePort();
  const std::string conf = "http_port 127.0.0.1:" + std::to_string(s.squidPort) +
                           "\n"
                           "acl local src 127.0.0.0/8\nhttp_access allow local\nhttp_access deny all\n"
                           "cache deny all\ncache_mem 8 MB\n"
                           "access_log stdio:" + d + "/access.log\ncache_log " + d + "/cache.log\n"
                           "pid_filename " + d + "/squid.pid\ncoredump_dir " + d + "\n"
                           "cache_store_log none\nshutdown_lifetime 0 seconds\n"
                           "dns_nameservers 127.0.0.1\n";
  httpc::writeText(s.squidDir / "squid.conf", conf);
  return s.squid.start({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"}, s.squidPort, s.squidDir / "squid.out");
}

class TransportHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_servers = new Servers;
    Servers& s = *g_servers;
    s.port = httpc::freePort();
    s.nginxUp = httpc::startNginx(s.nginx, s.dir, s.port);
    s.big = pattern(kBigSize);
    httpc::writeText(s.dir / "www/small.bin", "small body\n");
    httpc::writeText(s.dir / "www/big.bin", s.big);
    s.squidUp = startSquid(s);
  }
  static void TearDownTestSuite() {
    g_servers->squid.stop();
    g_servers->nginx.stop();
    delete g_servers;
    g_servers = nullptr;
  }

  // A scripted connection manager never outlives its test.
  void TearDown() override { plat::connmgrtest::Reset(); }

  std::u16string url(const std::string& path) const {
    return wide("http://127.0.0.1:" + std::to_string(g_servers->port) + path);
  }

  // The client's calls of one fetch must be: optional header, body parts, the last one final.
  static void expectOrdered(const std::vector<Call>& calls, uint32_t id) {
    bool sawBody = false, sawLast = false;
    for (const Call& c : calls) {
      if (c.requestId != id) continue;
      if (c.code == kCommCbHeader) {
        EXPECT_FALSE(sawBody) << "header after body";
      }
      if (c.code == kCommCbBody) {
        EXPECT_FALSE(sawLast) << "body after the last part";
        sawBody = true;
        if (c.more == 0) sawLast = true;
      }
    }
    EXPECT_TRUE(sawLast);
  }

  kivotest::TempDevice device;
  trtest::Harness h;
};

TEST_F(TransportHttp, DirectFetchesArriveWholeAndInOrder) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  const uint32_t small = h.fetch(url("/small.bin"));
  const uint32_t big = h.fetch(url("/big.bin"));
  const uint32_t missing = h.fetch(url("/missing"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(small) && h.client.finished(big) && h.client.finished(missing); }));
  EXPECT_EQ(h.client.bodies[small], "small body\n") << h.client.dump();
  EXPECT_EQ(h.client.bodies[big].size(), kBigSize);
  EXPECT_TRUE(h.client.bodies[big] == g_servers->big);
  for (uint32_t id : {small, big, missing}) expectOrdered(h.client.calls, id);
  const auto headers = h.client.of(kCommCbHeader, missing);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0].httpStatus, 404u);
  // The connection came up before anything was sent, and was told about.
  bool connected = false;
  for (const Call& c : h.client.of(kCommCbProgress)) {
    if (c.requestId == 0 && c.dcState == ZDD_DC_STATE_CONNECTED) connected = true;
  }
  EXPECT_TRUE(connected);
}

TEST_F(TransportHttp, AClientThatDoesNotAnswerHoldsTheNextIndicationBack) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  const uint32_t a = h.fetch(url("/big.bin"));
  const uint32_t b = h.fetch(url("/big.bin"));
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbBody, a).empty() || !h.client.of(kCommCbBody, b).empty(); }));
  // The acknowledgement of that part went out; the next part may come, and then nothing more
  // until it is answered, for either request: one indication per session in the HTTP modes.
  for (int round = 0; round < 3; ++round) {
    const std::vector<uint32_t> ids = h.hold(300);
    size_t indications = 0;
    for (uint32_t id : ids)
      if (id == E_TR_FETCH_URL_IND_EVENT || id == E_TR_FETCH_HEADER_IND_EVENT) ++indications;
    EXPECT_LE(indications, 1u) << "round " << round;
    h.pump([&] { return h.held.empty(); });
  }
  ASSERT_TRUE(h.pump([&] { return h.client.finished(a) && h.client.finished(b); }, 60000));
  EXPECT_TRUE(h.client.bodies[a] == g_servers->big);
  EXPECT_TRUE(h.client.bodies[b] == g_servers->big);
}

TEST_F(TransportHttp, StopAndStopAllEndFetchesWithTheirCodes) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  const uint32_t one = h.fetch(url("/big.bin"));
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbBody, one).empty(); }));
  ASSERT_EQ(zdi_CommunicationStopRequest(h.session, one), 0);
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbStop, one).empty(); }));
  EXPECT_EQ(h.client.of(kCommCbStop, one)[0].status, 0);

  const uint32_t x = h.fetch(url("/big.bin"));
  const uint32_t y = h.fetch(url("/big.bin"));
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbBody).empty() && h.client.of(kCommCbBody).back().requestId != one; }));
  ASSERT_EQ(zdi_CommunicationStopAllRequests(h.session), 0);
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbStopAll).empty(); }));
  EXPECT_EQ(h.client.of(kCommCbStopAll)[0].status, 0);
  // Nothing more of either fetch, and a stop-all with nothing left says so.
  h.client.calls.clear();
  h.pump([] { return false; }, 300);
  EXPECT_TRUE(h.client.of(kCommCbBody, x).empty());
  EXPECT_TRUE(h.client.of(kCommCbBody, y).empty());

  // A fresh fetch still works on the same session afterwards.
  const uint32_t again = h.fetch(url("/small.bin"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(again); }));
  EXPECT_EQ(h.client.bodies[again], "small body\n");
}

TEST_F(TransportHttp, PostBodyGoesOutInPiecesOfAtMostTheChunk) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  // nginx answers a POST to a static file with 405, after reading the whole body.
  const std::string body = pattern(10000);
  h.client.upload = body;
  const uint32_t id = h.fetch(url("/small.bin"), kCommMethodPost, &body);
  ASSERT_TRUE(h.pump([&] { return h.client.finished(id); }));
  const auto asks = h.client.of(kCommCbUserData, id);
  ASSERT_FALSE(asks.empty());
  size_t total = 0;
  for (const Call& c : asks) {
    EXPECT_LE(std::stoul(c.data), 2048u);
    total += std::stoul(c.data);
  }
  EXPECT_EQ(total, body.size());
  const auto headers = h.client.of(kCommCbHeader, id);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0].httpStatus, 405u);
}

TEST_F(TransportHttp, ThroughSquidAsTheProfilesProxy) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_TRUE(g_servers->squidUp) << "squid did not start";
  ASSERT_TRUE(h.bringUp(trtest::Profile(2, "127.0.0.1", g_servers->squidPort)));
  const uint32_t small = h.fetch(url("/small.bin"));
  const uint32_t big = h.fetch(url("/big.bin"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(small) && h.client.finished(big); }, 60000));
  EXPECT_EQ(h.client.bodies[small], "small body\n");
  EXPECT_TRUE(h.client.bodies[big] == g_servers->big);
  expectOrdered(h.client.calls, big);
  // squid saw the absolute URL: the request went through it.
  std::string log;
  for (int i = 0; i < 100 && log.find("/big.bin") == std::string::npos; ++i) {
    zdd_Sleep(20);
    log = httpc::readText(g_servers->squidDir / "access.log");
  }
  EXPECT_NE(log.find("http://127.0.0.1:" + std::to_string(g_servers->port) + "/small.bin"), std::string::npos);
}

TEST_F(TransportHttp, TracesNameEveryEventAndStateChangeAndHoldNoSecret) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs", 3), 0);
  ASSERT_EQ(zdd_LogInit(nullptr), 0);
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  CredentialBlock creds{};
  creds.scheme = kTrAuthBasic;
  std::char_traits<char16_t>::copy(creds.user, u"traceuser", 9);
  std::char_traits<char16_t>::copy(creds.password, u"tracepass", 9);
  const std::u16string u = wide("http://traceuser:tracepass@127.0.0.1:" + std::to_string(g_servers->port) + "/small.bin");
  CommFetchInfo f{};
  f.url = u.c_str();
  f.serverCredentials = &creds;
  f.acceptKind = kCommAcceptNone;
  uint32_t id = 0;
  ASSERT_EQ(zdi_CommunicationFetchRequest(h.session, &f, &id), 0);
  ASSERT_TRUE(h.pump([&] { return h.client.finished(id); })) << h.client.dump();
  EXPECT_TRUE(h.shutdown());
  zdd_LogDeinit(nullptr);
  const std::string log = kivotest::ReadFile(device.host("zdd_log.txt"));
  const std::string n = std::to_string(id);
  for (const std::string& line :
       {std::string("zdi_transport.cpp\t zdi_TransportHandleRequestEvent: E_TR_FETCH_URL_REQ_EVENT: BEGIN\t 3\t 590080\n"),
        std::string("zdi_transport.cpp\t zdi_TransportHandleRequestEvent: E_TR_FETCH_URL_REQ_EVENT: END\t 3\t 590080\n"),
        "Request [" + n + "] State Changed 1 to 0", "Request [" + n + "] State Changed 0 to 1",
        "Request [" + n + "] State Changed 1 to 5", "Request [" + n + "] State Changed 5 to 7",
        "Request [" + n + "] State Changed 7 to 10", std::string("Exiting trHandleFetchUrlRequest.rCode = 0"),
        std::string("Exiting trHandleFetchAuthHeaderRequest.rCode = 0"),
        std::string("Exiting trHandleProfileRequest. rCode = 0"),
        std::string("zdi_TransportHandleRequestEvent: E_TR_SHUTDOWN_REQ_EVENT"),
        std::string("Exiting zdi_TransportTask.")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("tracepass"), std::string::npos);
  EXPECT_EQ(log.find("E_TR_POLL"), std::string::npos) << "poll ticks are not traced";
}

TEST_F(TransportHttp, AConnectionThatNeverComesUpFailsTheFetchWithTheManagersCode) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  // The manager makes the request wait, then gives up; the porting layer turns that into a
  // status event of state 10 with its failure code.
  plat::connmgrtest::SetScript({{plat::CONNMGR_STATUS_WAITINGCONNECTION, 20}, {plat::CONNMGR_STATUS_CONNECTIONFAILED, 20}});
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  const uint32_t id = h.fetch(url("/small.bin"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(id); })) << h.client.dump();
  const auto results = h.client.of(kCommCbResult, id);
  ASSERT_EQ(results.size(), 1u) << h.client.dump();
  EXPECT_EQ(results[0].status, ZDD_DC_FAILED);
  std::vector<uint32_t> states;
  for (const Call& c : h.client.of(kCommCbProgress)) {
    if (c.requestId == 0) states.push_back(c.dcState);
  }
  // Waiting, then failed, then released.
  EXPECT_NE(std::find(states.begin(), states.end(), ZDD_DC_STATE_WAITING), states.end()) << h.client.dump();
  EXPECT_NE(std::find(states.begin(), states.end(), ZDD_DC_STATE_FAILED), states.end()) << h.client.dump();
  EXPECT_TRUE(h.client.bodies[id].empty());

  // The next fetch asks for a connection again, and this one comes up.
  plat::connmgrtest::Reset();
  const uint32_t again = h.fetch(url("/small.bin"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(again); })) << h.client.dump();
  EXPECT_EQ(h.client.bodies[again], "small body\n");
}

TEST_F(TransportHttp, ShutdownEndsTheTaskWithFetchesRunning) {
  ASSERT_TRUE(g_servers->nginxUp) << "nginx did not start";
  ASSERT_TRUE(h.bringUp(trtest::Profile(3, "", 0)));
  const uint32_t id = h.fetch(url("/big.bin"));
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbBody, id).empty(); }));
  EXPECT_TRUE(h.shutdown());
  // Queue 10 is gone with the task: a later post is refused.
  zdd_Event ev{ZDD_QUEUE_BRW, 0, kTrQueueId, kTrSubId, E_TR_FETCH_STOP_ALL_REQ_EVENT, 0, nullptr};
  EXPECT_NE(zdd_QueueSend(&ev), 0);
}

}  // namespace
