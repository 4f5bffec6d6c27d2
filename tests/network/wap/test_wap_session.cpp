// WSP sessions and WTP transactions against a scripted gateway on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/clock.h"
#include "wap_fixture.h"

using namespace waptest;

namespace {

// Plays the gateway's side of WSP exchanges over loopback UDP and compares the datagrams the
// client sends with bytes written out by hand. A typical test makes a client call, reads what it
// sent with `next`, replies with `answer`, then polls the client until it has taken the reply in.
// `next` has to come before `answer`, because it records the address that `answer` sends to, and
// Acks have to be read too or a later `next` returns the wrong datagram. Method replies arrive
// either through out parameters or through `collect`, which fills the `Reply` registered as its
// context. The timer tests replace real time with a virtual clock that they advance themselves.
struct Reply {
    std::string body;
    // Holds the status byte in its WSP form, so an HTTP 200 shows here as 0x20.
    std::uint32_t status = 0;
    std::string type;
    // The encoded header block as it came, with the content type at its front.
    Bytes headers;
    // Counts callback calls, so 0 proves that nothing was delivered.
    int pieces = 0;
    bool last = false;
};

// Status, type and headers are taken from the first piece only, while the body grows with every
// call. `last` is overwritten each time and so ends up describing the final piece. The context
// must be a live `Reply` for as long as the callback can run.
std::int32_t collect(const std::uint8_t* data, std::uint32_t length, std::uint32_t status, const char* type,
                     const std::uint8_t* headers, std::uint32_t headersLength, std::uint8_t last, WspClient*,
                     void* context) {
    auto* r = static_cast<Reply*>(context);
    if (r->pieces++ == 0) {
        r->status = status;
        r->type = type != nullptr ? type : "";
        r->headers.assign(headers, headers + headersLength);
    }
    r->body.append(reinterpret_cast<const char*>(data), length);
    r->last = last != 0;
    return 0;
}

// Sends a GET: method id 0 with no body. `method` works in both directions: pointing it at the
// client itself runs the request on that client, while a null pointer is replaced by a new method
// client.
std::int32_t get(WspClient* c, const char* uri, WspClient** method) {
    return zdi_WSPSendMethod(c, 0, uri, nullptr, static_cast<std::int32_t>(std::strlen(uri)), 0, method);
}

}  // namespace

TEST_F(WapTest, ConnectCarriesCapabilitiesAndSessionHeaders) {
    ASSERT_EQ(0, zdi_WSPSetCapabilities(client, kProductCaps));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "User-Agent", "Kivo/1.0"));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "Accept", "text/vnd.wap.wml"));
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    ASSERT_EQ(0, zdi_WSPConnect(client));
    // Each capability is a length, an identifier and a value. 102400 is 6*16384 + 32*128 + 0,
    // which as a variable-length integer is 0x86 0xA0 0x00; with the identifier that makes 4
    // bytes. The final entry is Method-MOR 5.
    const Bytes caps = {0x04, 0x80, 0x86, 0xA0, 0x00, 0x04, 0x81, 0x86, 0xA0, 0x00, 0x02, 0x83, 0x05};
    // The known header names and the known media type shrink to one byte each with the top bit
    // set, while the User-Agent value stays as text with a closing zero.
    const Bytes headers = Bytes{0xA9} + text("Kivo/1.0") + Bytes{0x00, 0x80, 0x88};
    // The first four bytes are the WTP Invoke: type, TID 1 and class 2. Then come Connect (0x01),
    // version 1.0 (0x10), and the two lengths, 13 bytes of capabilities and 12 of headers (1 + 8 +
    // 1 + 2).
    EXPECT_EQ(next(), Bytes({0x0A, 0x00, 0x01, 0x02, 0x01, 0x10, 0x0D, 0x0C}) + caps + headers);
    EXPECT_EQ(WSP_ERR_NO_SLOT, zdi_WSPConnect(client)) << "the one transaction slot is taken";
}

TEST_F(WapTest, BareConnectAndNegotiatedCapabilities) {
    ASSERT_EQ(0, zdi_WSPConnect(client));
    // With no capabilities or headers set, both length bytes are still sent, as zeros.
    EXPECT_EQ(next(), (Bytes{0x0A, 0x00, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00}));
    EXPECT_EQ(WSP_WAIT_NOTHING_YET, zdi_WSPHandleRedirect(client));
    // Server-SDU 3000, Method-MOR 3, an extended method and a header code page.
    const Bytes caps = {0x03, 0x81, 0x97, 0x38, 0x02, 0x83, 0x03, 0x04, 0x85, 0x50, 'X', 0x00, 0x03, 0x86, 0x02, 0x00};
    answer(connectReply(caps));
    ASSERT_EQ(0, poll([&] { return zdi_WSPHandleRedirect(client); }));
    // The Ack carries the client's own form of the TID, without the top bit that the gateway's
    // Result had.
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x01}));
    EXPECT_EQ(1, zdi_WSPIsConnected(client));
    std::int32_t got[kWspCapCount];
    ASSERT_EQ(0, zdi_WSPGetCapabilities(client, got));
    // 0x97 0x38 decodes as 23*128 + 56 = 3000. The two entries after Method-MOR have to be stepped
    // over without upsetting the values already read.
    EXPECT_EQ(3000, got[1]);
    EXPECT_EQ(3, got[4]);
    // A connected client refuses a second Connect with a different code from one whose Connect is
    // still under way, which gets WSP_ERR_NO_SLOT.
    EXPECT_EQ(WSP_ERR_BAD_HANDLE, zdi_WSPConnect(client));
}

TEST_F(WapTest, ResultWithWrongTidIsAbortedAndTveAnsweredWithTok) {
    ASSERT_EQ(0, zdi_WSPConnect(client));
    next();
    // A Result with TID 1 as sent (top bit not flipped) is not ours.
    answer({0x12, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00});
    EXPECT_EQ(WSP_WAIT_NOTHING_YET, settled([&] { return zdi_WSPHandleRedirect(client); }));
    // The Abort goes back with the top bit of the received TID flipped, 0x0001 to 0x8001, and
    // gives reason 0x02, invalid TID. The client's own Connect transaction is left running, as the
    // rest of the test shows.
    EXPECT_EQ(next(), (Bytes{0x20, 0x80, 0x01, 0x02}));
    // TID verification: an Ack with Tve gets an Ack with Tok.
    answer({0x1C, 0x80, 0x01});
    EXPECT_EQ(WSP_WAIT_NOTHING_YET, settled([&] { return zdi_WSPHandleRedirect(client); }));
    EXPECT_EQ(next(), (Bytes{0x1C, 0x00, 0x01}));
    answer(connectReply(grantedCaps(1)));
    EXPECT_EQ(0, poll([&] { return zdi_WSPHandleRedirect(client); }));
    EXPECT_EQ(1, zdi_WSPIsConnected(client));
}

TEST_F(WapTest, DatagramsFromAnyoneButTheGatewayAreNotRead) {
    ASSERT_EQ(0, zdi_WSPConnect(client));
    next();
    kivotest::UdpEndpoint stranger;
    ASSERT_TRUE(stranger.open());
    // The reply is valid in every byte and goes to the client's real address, so its sender is the
    // only thing that can make the client ignore it.
    ASSERT_TRUE(stranger.sendTo(connectReply(grantedCaps(1)), from));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(WSP_WAIT_NOTHING_YET, zdi_WSPHandleRedirect(client));
    EXPECT_EQ(0, zdi_WSPIsConnected(client));
    // The same bytes from the gateway now succeed, so the stranger's datagram neither ended nor
    // altered the transaction.
    answer(connectReply(grantedCaps(1)));
    EXPECT_EQ(0, poll([&] { return zdi_WSPHandleRedirect(client); }));
}

TEST_F(WapTest, RedirectIsFollowedToTheNewGateway) {
    kivotest::UdpEndpoint second;
    ASSERT_TRUE(second.open());
    ASSERT_EQ(0, zdi_WSPConnect(client));
    next();
    // Redirect: flags 0, address with port (0x40) and 4 bytes: 127.0.0.1 and the second port.
    answer({0x12, 0x80, 0x01, 0x03, 0x00, 0x44, static_cast<std::uint8_t>(second.port() >> 8),
            static_cast<std::uint8_t>(second.port()), 127, 0, 0, 1});
    EXPECT_EQ(WSP_REDIRECTED, poll([&] { return zdi_WSPHandleRedirect(client); }));
    // The Redirect is a Result like any other, so the old gateway gets its Ack even though the
    // session moves away.
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x01}));
    kivotest::Datagram d;
    ASSERT_TRUE(second.receive(&d, 2000));
    EXPECT_EQ(d.bytes, (Bytes{0x0A, 0x00, 0x02, 0x02, 0x01, 0x10, 0x00, 0x00})) << "new Connect, next TID";
    // The second gateway answers to `d.from`, because `next` records senders only for the first
    // one. The reply must carry TID 2 to match the new Connect.
    ASSERT_TRUE(second.sendTo(connectReply(grantedCaps(1), 2), d.from));
    EXPECT_EQ(0, poll([&] { return zdi_WSPHandleRedirect(client); }));
    EXPECT_EQ(1, zdi_WSPIsConnected(client));
    EXPECT_TRUE(quiet()) << "nothing more goes to the first gateway";
}

TEST_F(WapTest, RedirectParsing) {
    struct Case {
        Bytes pdu;
        std::int32_t rc;
        std::uint16_t port;
        const char* dotted;
    };
    // The third byte holds flags and an address length: 0x40 says a port follows, 0x80 says a
    // bearer byte comes before it, and the low bits give the length. 0x23 0x28 is 9000, and
    // without a port the result is 9201. A 16-byte address is refused.
    const Case cases[] = {
        {{0x03, 0x00, 0x44, 0x23, 0x28, 10, 8, 1, 200}, 0, 9000, "10.8.1.200"},
        {{0x03, 0x00, 0x04, 10, 8, 1, 200}, 0, 9201, "10.8.1.200"},
        {{0x03, 0x00, 0xC4, 0x00, 0x23, 0x28, 10, 8, 1, 200}, 0, 9000, "10.8.1.200"},  // bearer skipped
        {{0x03, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, WSP_ERR_GATEWAY, 9201, ""},
        {{0x03, 0x00, 0x44, 0x23}, WSP_ERR_GATEWAY, 0, ""},  // cut inside the port
        {{0x03, 0x00, 0x04, 10, 8}, WSP_ERR_GATEWAY, 9201, ""},
    };
    for (const Case& c : cases) {
        std::uint16_t port = 0;
        // Sixteen bytes is just enough for the longest dotted address, 15 characters and the
        // closing zero.
        char dotted[16] = "x";
        EXPECT_EQ(c.rc, wspParseRedirect(c.pdu.data(), static_cast<std::uint32_t>(c.pdu.size()), &port, dotted));
        // The port and text of a refused Redirect are not compared, so those columns mean nothing
        // in the failing rows.
        if (c.rc == 0) {
            EXPECT_EQ(c.port, port);
            EXPECT_STREQ(c.dotted, dotted);
        }
    }
}

TEST_F(WapTest, GetSendsPduAndDeliversTheReplyThroughTheCallback) {
    connect();
    Reply reply;
    ASSERT_EQ(0, zdi_WSPSetResponseCallback(client, collect, &reply));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "Accept-Charset", "utf-8"));
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    WspClient* method = client;
    ASSERT_EQ(0, get(client, "http://o/a", &method));
    // The GET is type 0x40, the URI length 10, the URI and then the headers, which need no length
    // because they run to the end of the datagram. 0x81 is Accept-Charset, and 0xEA is utf-8's
    // number 106 with the top bit set.
    EXPECT_EQ(next(), Bytes({0x0A, 0x00, 0x02, 0x02, 0x40, 0x0A}) + text("http://o/a") + Bytes({0x81, 0xEA}));
    // Reply 200 (0x20), WMLC, Content-Length 5, body "hello".
    answer(Bytes({0x12, 0x80, 0x02, 0x04, 0x20, 0x03, 0x94, 0x8D, 0x85}) + text("hello"));
    EXPECT_EQ(0, poll([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x02}));
    EXPECT_EQ("hello", reply.body);
    EXPECT_EQ(0x20u, reply.status);
    EXPECT_EQ("application/vnd.wap.wmlc", reply.type);
    // The header length of 3 counts the content type byte as well, so 0x94 appears here in
    // addition to being decoded into `type`.
    EXPECT_EQ(reply.headers, (Bytes{0x94, 0x8D, 0x85}));
    EXPECT_TRUE(reply.last);
    EXPECT_EQ(WSP_ERR_BAD_HANDLE,
              zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << "no method outstanding";
}

TEST_F(WapTest, ReplyWithoutCallbackLeavesOnlyTheBody) {
    connect();
    WspClient* method = client;
    ASSERT_EQ(0, get(client, "http://o/", &method));
    next();
    answer(Bytes({0x12, 0x80, 0x02, 0x04, 0x20, 0x01, 0x88}) + text("<wml/>"));
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0, status = 0, headersLength = 0;
    char* type = nullptr;
    std::uint8_t* headers = nullptr;
    ASSERT_EQ(0, poll([&] { return zdi_WSPReceiveReply(client, &data, &length, &status, &type, &headers, &headersLength); }));
    EXPECT_EQ("<wml/>", std::string(reinterpret_cast<char*>(data), length));
    EXPECT_EQ(0x20u, status);
    EXPECT_STREQ("text/vnd.wap.wml", type);
    ASSERT_EQ(1u, headersLength);
    EXPECT_EQ(0x88, headers[0]);
    // The three buffers belong to the caller once the call succeeds and are released with `free`.
    std::free(data);
    std::free(type);
    std::free(headers);
}

TEST_F(WapTest, MethodIdsChooseThePduType) {
    connect();
    struct Case {
        std::int32_t methodId;
        std::int32_t bodyLength;
        std::uint8_t type;
    };
    // A body of 0 bytes with PUT's id is a GET; a body with DELETE's id is a POST.
    const Case cases[] = {{0, 0, 0x40}, {1, 0, 0x42}, {2, 0, 0x43}, {4, 0, 0x40}, {2, 3, 0x60}, {4, 3, 0x61}};
    // Connect used TID 1, so the first method takes 2.
    std::uint16_t tid = 2;
    for (const Case& c : cases) {
        WspClient* method = client;
        ASSERT_EQ(0, zdi_WSPSendMethod(client, c.methodId, "u", reinterpret_cast<const std::uint8_t*>("abc"), 1,
                                       c.bodyLength, &method));
        const Bytes got = next();
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(c.type, got[4]);
        EXPECT_EQ(tid, (got[1] << 8) | got[2]);
        if (c.bodyLength > 0) {
            // POST: URI length, type+headers length, URI, the default content type, body.
            EXPECT_EQ(got, (Bytes{0x0A, got[1], got[2], 0x02, c.type, 0x01, 0x01, 'u', 0x92, 'a', 'b', 'c'}));
        }
        // Aborting frees the client's transaction slot. Without it the next round could not send
        // on the same client, since these methods are never answered.
        ASSERT_EQ(0, zdi_WSPAbortMethod(client));
        EXPECT_EQ(next(), (Bytes{0x21, got[1], got[2], 0xEA})) << "user abort of the transaction";
        ++tid;
    }
}

TEST_F(WapTest, ParallelMethodClientsShareTheSocketAndGetTheirOwnDatagrams) {
    // Method-MOR 3 leaves room for two methods at once; the default grant of 1 would not.
    connect(3);
    WspClient* first = client;
    WspClient* second = nullptr;
    ASSERT_EQ(0, get(client, "/1", &first));
    EXPECT_EQ(2, (next()[2]));
    ASSERT_EQ(0, get(client, "/2", &second));
    ASSERT_NE(nullptr, second);
    ASSERT_NE(client, second);
    EXPECT_EQ(3, (next()[2])) << "the method client takes the main client's next TID";
    // The reply for the second arrives first; the main client reads it and parks it.
    Reply r1, r2;
    zdi_WSPSetResponseCallback(client, collect, &r1);
    zdi_WSPSetResponseCallback(second, collect, &r2);
    answer(Bytes({0x12, 0x80, 0x03, 0x04, 0x20, 0x01, 0x83}) + text("two"));
    // A single call is enough to read the datagram, and it still reports waiting because the reply
    // was for the other client.
    EXPECT_EQ(WSP_WAIT_NOTHING_YET,
              settled([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(0, r1.pieces);
    // Called once without polling: no further datagram is on its way, so the reply can only come
    // from what the main client set aside.
    EXPECT_EQ(0, zdi_WSPReceiveReply(second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("two", r2.body);
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x03}));
    answer(Bytes({0x12, 0x80, 0x02, 0x04, 0x20, 0x01, 0x83}) + text("one"));
    EXPECT_EQ(0, poll([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_EQ("one", r1.body);
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x02}));
    zdi_WSPDeleteMethodClient(second);
    WspClient* again = client;
    ASSERT_EQ(0, get(client, "/3", &again));
    EXPECT_EQ(4, (next()[2])) << "the main client's next Invoke uses the TID after the method client's";
}

TEST_F(WapTest, AbortFromTheGatewayMapsItsReason) {
    struct Case {
        Bytes abort;
        std::int32_t rc;
    };
    // The first byte tells whose reason it is, 0x21 for the WSP user and 0x20 for the WTP
    // provider, and the last byte is the reason itself. The TID bytes are placeholders that the
    // loop overwrites.
    const Case cases[] = {
        {{0x21, 0x80, 0x02, 0xEA}, -590364},  // WSP user request
        {{0x20, 0x80, 0x02, 0x01}, -590354},  // WTP protocol error
        {{0x20, 0x80, 0x02, 0x00}, -590369},
        {{0x20, 0x80, 0x02, 0x0A}, -590378},
        {{0x21, 0x80, 0x02, 200}, -590379},
    };
    connect();
    for (const Case& c : cases) {
        WspClient* method = client;
        ASSERT_EQ(0, get(client, "/", &method));
        Bytes sent = next();
        Bytes abort = c.abort;
        // The gateway's side of a transaction uses the TID with its top bit flipped, so 0x0002 as
        // sent comes back as 0x8002. Taking it from the sent datagram keeps the loop right as TIDs
        // advance.
        abort[1] = static_cast<std::uint8_t>(0x80 | sent[1]);
        abort[2] = sent[2];
        answer(abort);
        EXPECT_EQ(c.rc, poll([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }));
    }
}

TEST_F(WapTest, HandleAndArgumentChecks) {
    EXPECT_EQ(WSP_ERR_BAD_HANDLE, zdi_WSPSetOption(nullptr, WSP_OPT_MAX_RETRIES, 1));
    EXPECT_EQ(ZDD_ERR_BAD_ARGUMENT, zdi_WSPSetOption(client, 9, 1));
    WspClient* method = client;
    EXPECT_EQ(WSP_ERR_BAD_HANDLE, get(client, "/", &method)) << "not connected";
    std::uint8_t* state = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(WSP_ERR_WRONG_STATE, zdi_WSPSuspendSession(client, &state, &length));
    // The session is in the wrong state here too, so this also fixes the order of the checks:
    // arguments come before state.
    EXPECT_EQ(ZDD_ERR_BAD_ARGUMENT, zdi_WSPSuspendSession(client, nullptr, &length));
    EXPECT_EQ(WSP_ERR_WRONG_STATE, zdi_WSPResumeSession(reinterpret_cast<std::uint8_t*>(&length), 4, &method));
    WspClient* secure = nullptr;
    EXPECT_EQ(ZDD_ERR_NOT_SUPPORTED, zdi_WSPCreateClient("127.0.0.1", 0, 1, 0, &secure));
    EXPECT_EQ(nullptr, secure);
    EXPECT_EQ(WSP_ERR_GATEWAY, zdi_WSPCreateClient("no.such.host.invalid", 0, 0, 0, &secure));
    EXPECT_EQ(WSP_ERR_GATEWAY, zdi_WSPSetGatewayAddress(client, 0, "gateway"));
    // A method client of a client that never connected, deleted before its main client.
    WspClient* other = nullptr;
    ASSERT_EQ(0, zdi_WSPCreateClient(nullptr, 0, 0, 0, &other));
    WspClient* copy = zdi_WSPCloneClient(other);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(WSP_ERR_BAD_HANDLE, zdi_WSPAbortMethod(copy));
    // The clone goes first, while the client it was made from still exists.
    zdi_WSPDeleteMethodClient(copy);
    EXPECT_EQ(0, zdi_WSPDestroyClient(other));
}

TEST_F(WapTest, WdpSwitchOffStopsSendAndReceive) {
    // The switch is read when a datagram is about to go out, so Connect itself reports the failure
    // and nothing reaches the gateway.
    ASSERT_EQ(0, zdi_WSPSetOption(client, WSP_OPT_WDP_SWITCH, 0));
    EXPECT_EQ(WSP_ERR_SEND, zdi_WSPConnect(client));
    EXPECT_TRUE(quiet());
}

// Timers run on the virtual clock: the test moves time, the client is polled once per step.
class WapTimerTest : public WapTest {
protected:
    void SetUp() override {
        // The virtual clock must be running before the base class creates the client, and TearDown
        // stops it only after the client is destroyed, so one client never sees both clocks.
        plat::VirtualClockStart(1000, 1'700'000'000);
        WapTest::SetUp();
    }
    void TearDown() override {
        WapTest::TearDown();
        plat::VirtualClockStop();
    }
};

TEST_F(WapTimerTest, UnansweredConnectIsResentWithRidThenGivenUp) {
    ASSERT_EQ(0, zdi_WSPSetOption(client, WSP_OPT_RETRY_INTERVAL, 8));
    ASSERT_EQ(0, zdi_WSPSetOption(client, WSP_OPT_MAX_RETRIES, 8));
    ASSERT_EQ(0, zdi_WSPConnect(client));
    const Bytes first = next();
    Bytes resent = first;
    // A resend differs from the original only in the retransmission bit, so 0x0A becomes 0x0B and
    // the TID stays the same.
    resent[0] |= 0x01;
    for (int i = 1; i <= 8; ++i) {
        // The option counts seconds and the clock milliseconds: 7000 stops one second short of the
        // interval of 8, and the further 1000 reaches it exactly.
        plat::VirtualClockAdvance(7000);
        EXPECT_EQ(WSP_WAIT_NOTHING_YET, zdi_WSPHandleRedirect(client));
        EXPECT_TRUE(quiet(20)) << "nothing before the interval, round " << i;
        plat::VirtualClockAdvance(1000);
        EXPECT_EQ(WSP_WAIT_NOTHING_YET, zdi_WSPHandleRedirect(client));
        EXPECT_EQ(next(), resent) << "resend " << i;
    }
    // The limit counts resends, not sends, so nine datagrams have gone out by now. The give-up
    // comes one full interval after the eighth resend, at 72 seconds of virtual time.
    plat::VirtualClockAdvance(8000);
    EXPECT_EQ(WSP_ERR_GAVE_UP, zdi_WSPHandleRedirect(client));
    WspStatistics s;
    ASSERT_EQ(0, zdi_WSPGetStatistics(client, &s));
    EXPECT_EQ(4u, s.transactionState);
    EXPECT_EQ(8u, s.retransmissions);
    EXPECT_EQ(ZDD_ERR_BAD_ARGUMENT, zdi_WSPHandleRedirect(client)) << "no transaction left";
}

TEST_F(WapTimerTest, AckFromTheGatewayStopsResendingTheInvoke) {
    ASSERT_EQ(0, zdi_WSPSetOption(client, WSP_OPT_RETRY_INTERVAL, 2));
    ASSERT_EQ(0, zdi_WSPConnect(client));
    next();
    // A plain Ack for the Invoke, with the TID flipped to 0x8001. It stops the resends but leaves
    // the transaction open for its Result.
    answer({0x18, 0x80, 0x01});
    EXPECT_EQ(WSP_WAIT_NOTHING_YET, settled([&] { return zdi_WSPHandleRedirect(client); }));
    plat::VirtualClockAdvance(2000);
    EXPECT_EQ(WSP_WAIT_NOTHING_YET, zdi_WSPHandleRedirect(client));
    EXPECT_TRUE(quiet()) << "the result is pending at the gateway: no resend";
    answer(connectReply(grantedCaps(1)));
    EXPECT_EQ(0, poll([&] { return zdi_WSPHandleRedirect(client); }));
}

TEST_F(WapTest, PostBodyIsPulledThroughTheUserDataCallback) {
    connect();
    struct Source {
        std::string body = "name=kivo";
        std::size_t at = 0;
        bool ready = false;
    } source;
    // Hands out at most four bytes a call, once the body is there; each send starts it afresh.
    const auto pull = [](std::uint8_t* buffer, std::uint32_t wanted, WspClient*, void* context,
                         std::uint32_t* supplied) -> std::int32_t {
        auto* s = static_cast<Source*>(context);
        if (!s->ready) return WSP_WAIT_BODY_DATA;
        // Nine bytes at no more than four a call arrive as 4, 4 and 1, so the client has to keep
        // asking until the declared length is filled.
        const std::size_t n = std::min<std::size_t>({wanted, 4, s->body.size() - s->at});
        std::memcpy(buffer, s->body.data() + s->at, n);
        s->at += n;
        *supplied = static_cast<std::uint32_t>(n);
        return 0;
    };
    ASSERT_EQ(0, zdi_WSPSetUserDataCallback(client, pull, &source));
    WspClient* method = client;
    // A null body together with a length of 9 makes the client ask the callback for the data.
    EXPECT_EQ(WSP_WAIT_BODY_DATA, zdi_WSPSendMethod(client, 3, "u", nullptr, 1, 9, &method));
    EXPECT_TRUE(quiet()) << "nothing goes out without the body";
    source.ready = true;
    ASSERT_EQ(0, zdi_WSPSendMethod(client, 3, "u", nullptr, 1, 9, &method));
    // The Invoke has TID 2, the one right after Connect, so the attempt that had to wait used up
    // no TID.
    EXPECT_EQ(next(), Bytes({0x0A, 0x00, 0x02, 0x02, 0x60, 0x01, 0x01, 'u', 0x92}) + text("name=kivo"));
}

TEST_F(WapTest, ReplyWhoseHeadersRunPastThePduFailsTheMethod) {
    connect();
    // Delivery by callback and by out parameters are both tried, since either could read past the
    // end of the PDU.
    for (const bool withCallback : {false, true}) {
        Reply reply;
        zdi_WSPSetResponseCallback(client, withCallback ? collect : nullptr, &reply);
        WspClient* method = client;
        ASSERT_EQ(0, get(client, "/", &method));
        const Bytes sent = next();
        // A headers length of 0x7F with three bytes left in the PDU.
        answer({0x12, static_cast<std::uint8_t>(0x80 | sent[1]), sent[2], 0x04, 0x20, 0x7F, 0x88, 'a', 'b'});
        EXPECT_EQ(WSP_ERR_ABORT_FIRST,
                  poll([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }))
            << (withCallback ? "callback" : "no callback");
        EXPECT_EQ(0, reply.pieces);
        // Reads away whatever the client sent on failing, so that `next` in the second round
        // returns the new GET.
        while (!quiet(50)) {
        }
    }
}

// With Method-MOR 2 the session keeps a table of two TIDs. Methods that ran to their end on the
// main client leave it, so a method client's reply read by the main client is still kept for
// the method client, however many methods came before.
TEST_F(WapTest, FinishedTransactionsLeaveTheTidTable) {
    connect(2);
    Reply done;
    zdi_WSPSetResponseCallback(client, collect, &done);
    // Four rounds are twice the size of the table, so entries left behind by finished methods
    // would have filled it before the parallel pair starts.
    for (int i = 0; i < 4; ++i) {
        WspClient* method = client;
        ASSERT_EQ(0, get(client, "/page", &method));
        const Bytes sent = next();
        answer(Bytes({0x12, static_cast<std::uint8_t>(0x80 | sent[1]), sent[2], 0x04, 0x20, 0x01, 0x83}) + text("p"));
        ASSERT_EQ(0, poll([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }))
            << "page " << i;
        // Takes the Ack off the socket, so the next `next` returns an Invoke.
        next();
    }
    WspClient* first = client;
    WspClient* second = nullptr;
    ASSERT_EQ(0, get(client, "/main", &first));
    // Only the reading matters here: it leaves the second Invoke as the next datagram.
    const Bytes mainSent = next();
    ASSERT_EQ(0, get(client, "/inline", &second));
    const Bytes inlineSent = next();
    Reply r1, r2;
    zdi_WSPSetResponseCallback(client, collect, &r1);
    zdi_WSPSetResponseCallback(second, collect, &r2);
    answer(Bytes({0x12, static_cast<std::uint8_t>(0x80 | inlineSent[1]), inlineSent[2], 0x04, 0x20, 0x01, 0x83}) +
           text("inline"));
    EXPECT_EQ(WSP_WAIT_NOTHING_YET,
              settled([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(0, zdi_WSPReceiveReply(second, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << "the reply read by the main client was kept for the method client";
    EXPECT_EQ("inline", r2.body);
    zdi_WSPDeleteMethodClient(second);
}

// A gateway port that refuses datagrams (nothing bound there any more): the refusals count as
// nothing received, the Connect is retransmitted to the limit, and the failure is the give-up.
TEST_F(WapTimerTest, RefusedDatagramsAreRetransmittedUntilTheLimit) {
    std::uint16_t closedPort = 0;
    {
        // The endpoint lives only in this block, so its port number is known but no longer bound
        // when the client starts sending.
        kivotest::UdpEndpoint gone;
        ASSERT_TRUE(gone.open());
        closedPort = gone.port();
    }
    WspClient* c = nullptr;
    ASSERT_EQ(0, zdi_WSPCreateClient("127.0.0.1", closedPort, 0, 0, &c));
    ASSERT_EQ(0, zdi_WSPSetOption(c, WSP_OPT_RETRY_INTERVAL, 2));
    ASSERT_EQ(0, zdi_WSPSetOption(c, WSP_OPT_MAX_RETRIES, 3));
    ASSERT_EQ(0, zdi_WSPConnect(c));
    std::int32_t rc = 0;
    // With an interval of 2 seconds, three resends and the give-up need 4*2 = 8 seconds of virtual
    // time. Forty steps of 500 ms allow 20, so the loop ends even if the client never gives up.
    for (int step = 0; step < 40; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the refusal comes back
        rc = zdi_WSPHandleRedirect(c);
        if (rc != WSP_WAIT_NOTHING_YET) break;
        plat::VirtualClockAdvance(500);
    }
    EXPECT_EQ(WSP_ERR_GAVE_UP, rc);
    WspStatistics s;
    ASSERT_EQ(0, zdi_WSPGetStatistics(c, &s));
    EXPECT_EQ(3u, s.retransmissions);
    // This client is separate from the fixture's, which TearDown destroys, so the test has to
    // release it itself.
    zdi_WSPDestroyClient(c);
}

// A POST on the main client that waits for its body keeps the headers it was built with: a
// request built on the main client meanwhile (its headers go to a method client) changes nothing.
TEST_F(WapTest, PostRetriedOnTheMainClientKeepsItsOwnHeaders) {
    // Two methods have to be open together, the waiting POST and the GET sent meanwhile.
    connect(2);
    struct Source {
        bool ready = false;
    } source;
    const auto pull = [](std::uint8_t* buffer, std::uint32_t wanted, WspClient*, void* context,
                         std::uint32_t* supplied) -> std::int32_t {
        if (!static_cast<Source*>(context)->ready) return WSP_WAIT_BODY_DATA;
        std::memset(buffer, 'b', wanted);
        *supplied = wanted;
        return 0;
    };
    ASSERT_EQ(0, zdi_WSPSetUserDataCallback(client, pull, &source));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "Content-Type", "text/plain"));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "X-Mine", "1"));
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    WspClient* post = client;
    // The headers set above must be fixed to this request now, although nothing is sent yet.
    ASSERT_EQ(WSP_WAIT_BODY_DATA, zdi_WSPSendMethod(client, 3, "u", nullptr, 1, 3, &post));
    // Another request's headers, serialised on the main client and sent on a method client.
    ASSERT_EQ(0, zdi_WSPClearHeaders(client));
    ASSERT_EQ(0, zdi_WSPAddAuthorization(client, 0, "u", "p"));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "Content-Type", "application/xml"));
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    // Null asks for a new method client, so the waiting POST keeps the main client to itself.
    WspClient* other = nullptr;
    ASSERT_EQ(0, get(client, "o", &other));
    next();
    source.ready = true;
    // The repeated call has the same arguments as the first, and it continues the waiting request
    // rather than starting one from the current headers.
    ASSERT_EQ(0, zdi_WSPSendMethod(client, 3, "u", nullptr, 1, 3, &post));
    // POST, URI length 1, type and headers 10 bytes, the URI, text/plain, the text header, body.
    const Bytes sent = next();
    // `next` returns an empty datagram on timeout, and the comparison below would then start
    // beyond its end. The four bytes skipped there are the WTP header.
    ASSERT_GE(sent.size(), 5u);
    // The length 0x0A is 1 for text/plain, 7 for "X-Mine" and its zero, and 2 for "1" and its
    // zero. Neither the authorization nor application/xml from the other request may appear.
    EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()),
              Bytes({0x60, 0x01, 0x0A, 'u', 0x83}) + text("X-Mine") + Bytes{0x00} + text("1") + Bytes{0x00} + text("bbb"));
    // Once sent and answered, the next POST to the same URI is built afresh from its own headers.
    answer(Bytes({0x12, static_cast<std::uint8_t>(0x80 | sent[1]), sent[2], 0x04, 0x20, 0x01, 0x83}) + text("ok"));
    ASSERT_EQ(0, poll([&] { return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }));
    next();
    ASSERT_EQ(0, zdi_WSPClearHeaders(client));
    ASSERT_EQ(0, zdi_WSPAddHeader(client, "Content-Type", "text/html"));
    ASSERT_EQ(0, zdi_WSPEncodeHeaderList(client));
    ASSERT_EQ(0, zdi_WSPSendMethod(client, 3, "u", nullptr, 1, 3, &post));
    const Bytes fresh = next();
    ASSERT_GE(fresh.size(), 5u);
    // Only text/html (0x82) is left, so the type and headers length falls from 10 to 1 and X-Mine
    // is gone.
    EXPECT_EQ(Bytes(fresh.begin() + 4, fresh.end()), Bytes({0x60, 0x01, 0x01, 'u', 0x82}) + text("bbb"));
    zdi_WSPDeleteMethodClient(other);
}
