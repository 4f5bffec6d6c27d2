// The WAP stack against a real WAP gateway: kannel's bearerbox and wapbox, started here inside
// a network namespace of this process that has only loopback, fetching from a small HTTP origin
// in the same process. A lossy relay between the client and the gateway drops chosen datagrams
// to show retransmission, the NACK of a lost segment and the give-up after the last retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "mime_msg.h"
#include "mime_wsp.h"
#include "wap_peer.h"
#include "wap_udp.h"

using namespace kivotest;

namespace {

constexpr std::uint16_t kGatewayPort = 9201;
constexpr std::int32_t kGet = 0;
constexpr std::int32_t kPost = 3;
constexpr std::uint32_t kStatusOk = 0x20;  // WSP status of HTTP 200
// The product's offer, with SDU sizes large enough for the 200 KB reply.
constexpr std::int32_t kCaps[kWspCapCount] = {300000, 300000, -1, -1, 5, -1, 0};

const std::vector<std::pair<std::string, std::string>> kSessionHeaders = {
    {"User-Agent", "KivoPeerTest/1.0"},
    // Not text/vnd.wap.wml: the gateway compiles a deck only for a client that cannot take it as text.
    {"Accept", "application/vnd.wap.wmlc"},
    {"Accept", "application/octet-stream"},
    {"Accept", "text/plain"},
    {"Accept-Charset", "utf-8"},
    {"Accept-Language", "english"},
};

constexpr const char* kDeck =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"start\" title=\"Kivo\"><p>Hello from the origin</p></card></wml>\n";

// Bytes that no encoder or gateway would leave unchanged by accident.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& ch : s) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 23);
    }
    return s;
}

struct Peers {
    bool ready = false;
    std::string why;
    OriginServer origin;
    Kannel kannel;
};
Peers* g_peers = nullptr;

std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(g_peers->origin.port()) + path;
}

class WapKannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_peers = new Peers;
        Peers& p = *g_peers;
        if (!EnterPrivateNetwork(&p.why) || !p.origin.start()) {
            if (p.why.empty()) p.why = "the origin server did not start";
            return;
        }
        p.origin.route("/deck.wml", [](const OriginServer::Request&) {
            return OriginServer::Response{"200 OK", {{"Content-Type", "text/vnd.wap.wml"}}, kDeck};
        });
        p.origin.route("/bin", [](const OriginServer::Request& r) {
            const std::size_t size = std::stoul(r.target.substr(r.target.find("size=") + 5));
            return OriginServer::Response{"200 OK", {{"Content-Type", "application/octet-stream"}}, pattern(size, 7)};
        });
        p.origin.route("/echo", [](const OriginServer::Request& r) {
            return OriginServer::Response{"200 OK", {{"Content-Type", "application/octet-stream"}}, r.body};
        });
        p.origin.route("/slow", [](const OriginServer::Request&) {
            // Held until three requests have been in here at once (or a few seconds passed).
            for (int i = 0; i < 500 && g_peers->origin.inFlightMax() < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return OriginServer::Response{"200 OK", {{"Content-Type", "text/plain"}}, "slow"};
        });
        p.origin.route("/headers", [](const OriginServer::Request&) {
            return OriginServer::Response{"200 OK",
                                          {{"Content-Type", "text/plain"},
                                           {"Cache-Control", "no-cache"},
                                           {"Content-Language", "en"},
                                           {"X-Kivo-Probe", "alpha-42"}},
                                          "headers"};
        });
        p.ready = p.kannel.start(&p.why);
    }
    static void TearDownTestSuite() {
        g_peers->kannel.stop();
        g_peers->origin.stop();
        delete g_peers;
        g_peers = nullptr;
    }
    bool ready() {
        if (!g_peers->ready) PeerUnavailable(g_peers->why);
        return g_peers->ready;
    }
    void connected(WapDriver* d, std::uint16_t port = kGatewayPort,
                   const std::vector<std::pair<std::string, std::string>>& headers = kSessionHeaders) {
        ASSERT_EQ(0, d->connect(port, headers, kCaps)) << g_peers->kannel.logs();
    }
};

std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Values by name from the stack's decoder, and from the engine's WSP decoder.
std::string stackValue(const std::vector<std::uint8_t>& block, const char* name) {
    char* v = nullptr;
    if (zdi_WSPGetHeaderValue(block.data(), static_cast<std::int32_t>(block.size()), name, &v) != 0) return "<none>";
    std::string s = v;
    std::free(v);
    return s;
}

std::map<std::string, std::string> engineHeaders(const std::vector<std::uint8_t>& block) {
    std::map<std::string, std::string> out;
    WspHeaderBlock* b = nullptr;
    if (mimeCreateWspHeaders(block.data(), static_cast<std::uint32_t>(block.size()), 0, nullptr, &b) != 0) return out;
    CUtilsNVList* list = nullptr;
    if (mimeDecodeWspHeaders(b, kMimeWspModeText, &list) == 0) {
        for (CUtilsNVList* n = list; n != nullptr; n = n->next) {
            std::string name = n->name;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            out[name] = n->type == kNVTypeStr && n->value.str != nullptr ? n->value.str : "";
        }
    }
    mimeFreeWspHeaders(b);
    return out;
}

}  // namespace

TEST_F(WapKannelTest, ConnectNegotiatesCapabilities) {
    if (!ready()) return;
    WapDriver d;
    connected(&d);
    std::int32_t caps[kWspCapCount];
    ASSERT_EQ(0, zdi_WSPGetCapabilities(d.client(), caps));
    EXPECT_GT(caps[0], 0) << "Client-SDU-Size";
    EXPECT_GT(caps[1], 0) << "Server-SDU-Size";
    EXPECT_GE(caps[4], 1) << "Method-MOR";
    EXPECT_EQ(1, zdi_WSPIsConnected(d.client()));
}

TEST_F(WapKannelTest, WmlDeckComesBackCompiled) {
    if (!ready()) return;
    WapDriver d;
    connected(&d);
    const WapDriver::Reply r = d.fetch(kGet, url("/deck.wml"));
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(kStatusOk, r.status);
    EXPECT_EQ("application/vnd.wap.wmlc", r.contentType.substr(0, 24));
    ASSERT_FALSE(r.body.empty());
    EXPECT_LE(static_cast<std::uint8_t>(r.body[0]), 0x03) << "a WBXML version byte";
    EXPECT_NE(std::string::npos, r.body.find("Hello from the origin"));
    EXPECT_TRUE(r.last);
}

TEST_F(WapKannelTest, LargeRepliesAndPostsArriveByteIdentical) {
    if (!ready()) return;
    WapDriver d;
    connected(&d);
    for (const std::size_t size : {std::size_t{20 * 1024}, std::size_t{200 * 1024}}) {
        const WapDriver::Reply r = d.fetch(kGet, url("/bin?size=" + std::to_string(size)));
        ASSERT_EQ(0, r.rc) << size;
        EXPECT_EQ(kStatusOk, r.status);
        EXPECT_EQ(size, r.body.size());
        EXPECT_TRUE(r.body == pattern(size, 7)) << "reply of " << size << " bytes differs";
        EXPECT_GT(r.pieces, 1) << "a segmented reply comes up in pieces";
    }
    for (const std::size_t size : {std::size_t{6 * 1024}, std::size_t{60 * 1024}}) {
        const std::string body = pattern(size, static_cast<std::uint32_t>(size));
        const WapDriver::Reply r = d.fetch(kPost, url("/echo"), body, "application/octet-stream");
        ASSERT_EQ(0, r.rc) << size;
        EXPECT_EQ(kStatusOk, r.status);
        EXPECT_TRUE(r.body == body) << "POST of " << size << " bytes differs (" << r.body.size() << " back)";
    }
}

TEST_F(WapKannelTest, ThreeParallelGetsOverlap) {
    if (!ready()) return;
    WapDriver d;
    connected(&d);
    std::int32_t caps[kWspCapCount];
    zdi_WSPGetCapabilities(d.client(), caps);
    ASSERT_GE(caps[4], 3) << "the gateway allows three methods at once";
    WapDriver::Method m[3];
    for (auto& one : m) ASSERT_EQ(0, d.start(&one, kGet, url("/slow")));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool all = false;
    while (!all && std::chrono::steady_clock::now() < until) {
        all = true;
        for (auto& one : m) all = d.poll(&one) && all;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& one : m) {
        EXPECT_EQ(0, one.reply.rc);
        EXPECT_EQ("slow", one.reply.body);
        d.finish(&one);
    }
    EXPECT_EQ(3, g_peers->origin.inFlightMax()) << "the three requests were at the origin together";
}

TEST_F(WapKannelTest, SessionHeadersReachTheOrigin) {
    if (!ready()) return;
    WapDriver d;
    connected(&d);
    ASSERT_EQ(0, d.fetch(kGet, url("/deck.wml?who")).rc);
    const auto requests = g_peers->origin.requests();
    const OriginServer::Request* seen = nullptr;
    for (const auto& r : requests) {
        if (r.target.find("/deck.wml?who") != std::string::npos) seen = &r;
    }
    ASSERT_NE(nullptr, seen);
    const auto has = [&](const char* name, const char* part) {
        const auto h = seen->headers.find(name);
        return h != seen->headers.end() && h->second.find(part) != std::string::npos;
    };
    EXPECT_TRUE(has("user-agent", "KivoPeerTest/1.0"));
    EXPECT_TRUE(has("accept", "application/vnd.wap.wmlc"));
    EXPECT_TRUE(has("accept-charset", "utf-8"));
    EXPECT_TRUE(has("accept-language", "en"));
}

TEST_F(WapKannelTest, ReplyHeadersDecodeToWhatTheOriginSent) {
    if (!ready()) return;
    struct Case {
        const char* what;
        bool announce12;
    };
    for (const Case c : {Case{"default encoding", false}, Case{"encoding version 1.2", true}}) {
        auto headers = kSessionHeaders;
        if (c.announce12) headers.push_back({"Encoding-Version", "1.2"});
        WapDriver d;
        connected(&d, kGatewayPort, headers);
        const WapDriver::Reply r = d.fetch(kGet, url("/headers"));
        ASSERT_EQ(0, r.rc) << c.what;
        EXPECT_EQ("text/plain", stackValue(r.headers, "Content-Type").substr(0, 10)) << c.what;
        EXPECT_EQ("alpha-42", stackValue(r.headers, "x-kivo-probe")) << c.what;
        EXPECT_EQ("7", stackValue(r.headers, "content-length")) << c.what;
        const auto engine = engineHeaders(r.headers);
        EXPECT_EQ("alpha-42", engine.count("x-kivo-probe") ? engine.at("x-kivo-probe") : "") << c.what;
        EXPECT_EQ("no-cache", lower(engine.count("cache-control") ? engine.at("cache-control") : "")) << c.what;
        EXPECT_EQ("en", engine.count("content-language") ? engine.at("content-language") : "") << c.what;
        EXPECT_EQ("text/plain", engine.count("content-type") ? engine.at("content-type").substr(0, 10) : "")
            << c.what;
    }
}

TEST_F(WapKannelTest, LostConnectIsRetransmitted) {
    if (!ready()) return;
    int invokes = 0;
    LossyRelay relay;
    ASSERT_TRUE(relay.start(kGatewayPort, [&](bool toGateway, const Bytes& b) {
        return toGateway && !b.empty() && (b[0] & 0x78) == 0x08 && invokes++ == 0;
    }));
    WapDriver d;
    connected(&d, relay.port());
    relay.stop();
    std::vector<Bytes> connects;
    for (const auto& s : relay.seen()) {
        if (s.toGateway && (s.bytes[0] & 0x78) == 0x08) connects.push_back(s.bytes);
    }
    ASSERT_GE(connects.size(), 2u);
    EXPECT_EQ(0, connects[0][0] & 0x01) << "first Invoke without RID";
    EXPECT_EQ(1, connects[1][0] & 0x01) << "the retransmission carries RID";
    Bytes a = connects[0], b = connects[1];
    a[0] &= 0xFE;
    b[0] &= 0xFE;
    EXPECT_EQ(a, b) << "the same Invoke again";
}

TEST_F(WapKannelTest, LostSegmentIsAskedForByNack) {
    if (!ready()) return;
    int segmented = 0;
    std::uint8_t droppedPsn = 0;
    LossyRelay relay;
    ASSERT_TRUE(relay.start(kGatewayPort, [&](bool toGateway, const Bytes& b) {
        // The first Segmented Result (type 6), inside the first group, is lost on its first way.
        if (toGateway || b.size() < 4 || ((b[0] >> 3) & 0x0F) != 6 || (b[0] & 0x01) != 0) return false;
        if (++segmented != 1) return false;
        droppedPsn = b[3];
        return true;
    }));
    WapDriver d;
    connected(&d, relay.port());
    const WapDriver::Reply r = d.fetch(kGet, url("/bin?size=20480"));
    relay.stop();
    ASSERT_EQ(0, r.rc);
    EXPECT_TRUE(r.body == pattern(20480, 7));
    ASSERT_NE(0, droppedPsn);
    std::vector<Bytes> nacks;
    for (const auto& s : relay.seen()) {
        if (s.toGateway && ((s.bytes[0] >> 3) & 0x0F) == 7) nacks.push_back(s.bytes);
    }
    ASSERT_EQ(1u, nacks.size());
    EXPECT_EQ((Bytes{0x38, nacks[0][1], nacks[0][2], 0x01, droppedPsn}), nacks[0]) << "exactly the lost packet";
}

TEST_F(WapKannelTest, GivesUpAfterTheLastRetry) {
    if (!ready()) return;
    std::atomic<bool> cut{false};
    LossyRelay relay;
    ASSERT_TRUE(relay.start(kGatewayPort, [&](bool toGateway, const Bytes&) { return toGateway && cut; }));
    WapDriver d;
    ASSERT_EQ(0, d.connect(relay.port(), kSessionHeaders, kCaps, 1, 2));
    cut = true;
    const WapDriver::Reply r = d.fetch(kGet, url("/deck.wml"));
    relay.stop();
    EXPECT_EQ(WSP_ERR_GAVE_UP, r.rc);
    int invokes = 0;
    for (const auto& s : relay.seen()) {
        if (s.toGateway && s.dropped && ((s.bytes[0] >> 3) & 0x0F) == 1) ++invokes;
    }
    EXPECT_EQ(3, invokes) << "the Invoke and its two retransmissions";
    WspStatistics st;
    ASSERT_EQ(0, zdi_WSPGetStatistics(d.client(), &st));
    EXPECT_EQ(4u, st.transactionState);
}

TEST_F(WapKannelTest, RedirectToTheGatewayIsFollowed) {
    if (!ready()) return;
    UdpEndpoint responder;
    ASSERT_TRUE(responder.open());
    std::thread oneShot([&] {
        Datagram connect;
        if (!responder.receive(&connect, 10000)) return;
        // Result for the Connect's TID: Redirect, flags 0, 127.0.0.1 with port 9201.
        responder.sendTo({0x12, static_cast<std::uint8_t>(connect.bytes[1] | 0x80), connect.bytes[2], 0x03, 0x00,
                          0x44, 0x23, 0xF1, 127, 0, 0, 1},
                         connect.from);
        Datagram ack;
        responder.receive(&ack, 2000);
    });
    WapDriver d;
    const std::int32_t rc = d.connect(responder.port(), kSessionHeaders, kCaps);
    oneShot.join();
    ASSERT_EQ(0, rc);
    EXPECT_EQ(1, d.redirects());
    const WapDriver::Reply r = d.fetch(kGet, url("/deck.wml"));
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(kStatusOk, r.status);
}

namespace {

std::uint8_t wtpType(const Bytes& b) { return b.empty() ? 0 : static_cast<std::uint8_t>((b[0] >> 3) & 0x0F); }
std::uint16_t wtpTid(const Bytes& b) { return b.size() < 3 ? 0 : static_cast<std::uint16_t>(((b[1] << 8) | b[2]) & 0x7FFF); }

// What the gateway sent again (RID set) or aborted: a client that acknowledged everything
// rightly sees neither.
std::vector<Bytes> gatewayRetransmissions(LossyRelay& relay) {
    std::vector<Bytes> out;
    for (const auto& s : relay.seen()) {
        const std::uint8_t t = wtpType(s.bytes);
        if (!s.toGateway && (((t == 2 || t == 6) && (s.bytes[0] & 0x01) != 0) || t == 4)) out.push_back(s.bytes);
    }
    return out;
}

// Reply packets (Result and Segmented Result) the gateway sent for one transaction, first sends only.
std::vector<Bytes> replyPackets(LossyRelay& relay, std::uint16_t tid) {
    std::vector<Bytes> out;
    for (const auto& s : relay.seen()) {
        const std::uint8_t t = wtpType(s.bytes);
        if (!s.toGateway && (t == 2 || t == 6) && (s.bytes[0] & 0x01) == 0 && wtpTid(s.bytes) == tid)
            out.push_back(s.bytes);
    }
    return out;
}

// The TID of the last method Invoke the client sent.
std::uint16_t lastInvokeTid(LossyRelay& relay) {
    std::uint16_t tid = 0;
    for (const auto& s : relay.seen())
        if (s.toGateway && wtpType(s.bytes) == 1) tid = wtpTid(s.bytes);
    return tid;
}

}  // namespace

// Replies of exactly three and five packets: the last group is one packet, its headers went in
// the first group. Every group's Ack names the transaction and its last packet, so the gateway
// never has to send anything again.
TEST_F(WapKannelTest, RepliesOfThreeAndFivePacketsAreAcknowledgedToTheEnd) {
    if (!ready()) return;
    LossyRelay relay;
    ASSERT_TRUE(relay.start(kGatewayPort, [](bool, const Bytes&) { return false; }));
    WapDriver d;
    connected(&d, relay.port());
    // One reply of many packets tells the sizes: the data of a full packet and the reply's overhead.
    constexpr std::size_t kProbe = 20480;
    ASSERT_EQ(0, d.fetch(kGet, url("/bin?size=" + std::to_string(kProbe))).rc);
    const std::vector<Bytes> probe = replyPackets(relay, lastInvokeTid(relay));
    ASSERT_GE(probe.size(), 4u);
    std::size_t total = 0, full = 0;
    for (const Bytes& p : probe) {
        const std::size_t data = p.size() - (wtpType(p) == 2 ? 3 : 4);
        total += data;
        full = std::max(full, data);
    }
    const std::size_t overhead = total - kProbe;
    for (const std::size_t packets : {std::size_t{3}, std::size_t{5}}) {
        const std::size_t size = (packets - 1) * full + full / 2 - overhead;
        const WapDriver::Reply r = d.fetch(kGet, url("/bin?size=" + std::to_string(size)));
        ASSERT_EQ(0, r.rc) << packets;
        EXPECT_TRUE(r.body == pattern(size, 7)) << packets;
        const std::uint16_t tid = lastInvokeTid(relay);
        EXPECT_EQ(packets, replyPackets(relay, tid).size()) << "reply of " << size << " bytes";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Bytes lastAck;
        for (const auto& s : relay.seen())
            if (s.toGateway && wtpType(s.bytes) == 3 && wtpTid(s.bytes) == tid) lastAck = s.bytes;
        EXPECT_EQ(lastAck, (Bytes{0x98, static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0x19,
                                  static_cast<std::uint8_t>(packets - 1)}))
            << packets << " packets";
    }
    relay.stop();
    EXPECT_TRUE(gatewayRetransmissions(relay).empty()) << gatewayRetransmissions(relay).size();
}

// POSTs whose WSP PDU is within 16 bytes of one packet's payload (send size minus 10).
TEST_F(WapKannelTest, PostsWhosePduIsNearTheSendSizeArriveWhole) {
    if (!ready()) return;
    LossyRelay relay;
    ASSERT_TRUE(relay.start(kGatewayPort, [](bool, const Bytes&) { return false; }));
    WapDriver d;
    connected(&d, relay.port());
    // A POST that fits one Invoke tells how much the PDU adds to its URI.
    const std::string small = "x";
    const std::string probeUrl = url("/echo?") + std::string(300, 'q');
    ASSERT_EQ(0, d.fetch(kPost, probeUrl, small, "application/octet-stream").rc);
    std::size_t invoke = 0;
    for (const auto& s : relay.seen())
        if (s.toGateway && wtpType(s.bytes) == 1) invoke = s.bytes.size();
    const std::size_t added = invoke - 4 - small.size() - probeUrl.size();
    constexpr std::size_t kPayload = 2800 - 10;
    const std::string body = pattern(3000, 99);
    for (const int delta : {-16, -6, -5, -4, -3, -2, -1, 0, 1, 16}) {
        const std::size_t pdu = static_cast<std::size_t>(static_cast<int>(kPayload) + delta);
        const std::string base = url("/echo?");
        const std::string u = base + std::string(pdu - added - base.size(), 'p');
        const WapDriver::Reply r = d.fetch(kPost, u, body, "application/octet-stream");
        ASSERT_EQ(0, r.rc) << "PDU of " << pdu << " bytes";
        EXPECT_TRUE(r.body == body) << "PDU of " << pdu << " bytes: " << r.body.size() << " back";
    }
    // A PDU of exactly one payload and a body of exactly one more: the data ends with a full packet.
    {
        const std::string base = url("/echo?");
        const std::string u = base + std::string(kPayload - added - base.size(), 'p');
        const std::string exact = pattern(kPayload, 5);
        const WapDriver::Reply r = d.fetch(kPost, u, exact, "application/octet-stream");
        ASSERT_EQ(0, r.rc);
        EXPECT_TRUE(r.body == exact) << r.body.size() << " back";
    }
    relay.stop();
    for (const auto& s : relay.seen()) {
        if (s.toGateway) {
            EXPECT_LE(s.bytes.size(), 2800u);
        }
    }
    EXPECT_TRUE(gatewayRetransmissions(relay).empty());
}

// Eight pages in a row, each with two inline fetches beside it on method clients: every reply
// arrives, none of them sent twice.
TEST_F(WapKannelTest, EightPagesWithInlineFetchesInParallel) {
    if (!ready()) return;
    LossyRelay relay;
    ASSERT_TRUE(relay.start(kGatewayPort, [](bool, const Bytes&) { return false; }));
    WapDriver d;
    connected(&d, relay.port());
    for (int page = 0; page < 8; ++page) {
        WapDriver::Method m[3];
        ASSERT_EQ(0, d.start(&m[0], kGet, url("/deck.wml?page=" + std::to_string(page))));
        ASSERT_EQ(0, d.start(&m[1], kGet, url("/bin?size=700")));
        ASSERT_EQ(0, d.start(&m[2], kGet, url("/bin?size=9000")));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool all = false;
        while (!all && std::chrono::steady_clock::now() < until) {
            all = true;
            for (auto& one : m) all = d.poll(&one) && all;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(all) << "page " << page;
        EXPECT_EQ(0, m[0].reply.rc) << "page " << page;
        EXPECT_NE(std::string::npos, m[0].reply.body.find("Hello from the origin")) << "page " << page;
        EXPECT_EQ(0, m[1].reply.rc) << "page " << page;
        EXPECT_TRUE(m[1].reply.body == pattern(700, 7)) << "page " << page;
        EXPECT_EQ(0, m[2].reply.rc) << "page " << page;
        EXPECT_TRUE(m[2].reply.body == pattern(9000, 7)) << "page " << page;
        for (auto& one : m) d.finish(&one);
    }
    relay.stop();
    EXPECT_TRUE(gatewayRetransmissions(relay).empty()) << gatewayRetransmissions(relay).size();
}
