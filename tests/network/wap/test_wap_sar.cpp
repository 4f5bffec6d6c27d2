// WTP segmentation and reassembly against a scripted gateway, datagram by datagram.
#include <gtest/gtest.h>

#include <string>

#include "wap_fixture.h"

using namespace waptest;

namespace {

Bytes filled(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

struct Pieces {
    std::string body;
    int count = 0;
    bool last = false;
};

std::int32_t collect(const std::uint8_t* data, std::uint32_t length, std::uint32_t, const char*, const std::uint8_t*,
                     std::uint32_t, std::uint8_t last, WspClient*, void* context) {
    auto* p = static_cast<Pieces*>(context);
    p->body.append(reinterpret_cast<const char*>(data), length);
    p->count++;
    p->last = last != 0;
    return 0;
}

class WapSarTest : public WapTest {
protected:
    // A POST whose WSP PDU is exactly 200 bytes: type, 2-byte URI length, 1-byte length of type
    // and headers, 195 URI bytes, the default content type.
    std::int32_t post(const Bytes& body) {
        uri.assign(195, 'u');
        method = client;
        return zdi_WSPSendMethod(client, 3, uri.c_str(), body.data(), 195, static_cast<std::int32_t>(body.size()),
                                 &method);
    }
    std::int32_t resume() {
        return zdi_WSPSendMethod(client, 3, uri.c_str(), nullptr, 195, 1, &method);
    }
    std::int32_t receive() {
        return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    std::string uri;
    WspClient* method = nullptr;
};

const Bytes kPduHead = Bytes{0x60, 0x81, 0x43, 0x01};  // POST, URI length 195, type+headers 1

}  // namespace

TEST_F(WapSarTest, LongPostGoesInGroupsOfTwoPackets) {
    connect();
    const Bytes body = filled(6000, 3);
    const Bytes pdu = kPduHead + Bytes(195, 'u') + Bytes{0x92};
    ASSERT_EQ(200u, pdu.size());
    EXPECT_EQ(WSP_WAIT_GROUP_ACK, post(body));
    EXPECT_EQ(next(), Bytes({0x08, 0x00, 0x02, 0x12}) + pdu + slice(body, 0, 2586)) << "Invoke, PSN 0, U/P";
    EXPECT_EQ(next(), Bytes({0x2C, 0x00, 0x02, 0x01}) + slice(body, 2586, 2790)) << "PSN 1 with GTR";
    EXPECT_TRUE(quiet());
    EXPECT_EQ(WSP_WAIT_GROUP_ACK, resume()) << "no group acknowledgement yet";
    answer({0x98, 0x80, 0x02, 0x19, 0x01});
    EXPECT_EQ(0, poll([&] { const std::int32_t rc = resume(); return rc == WSP_WAIT_GROUP_ACK ? WSP_WAIT_NOTHING_YET : rc; }));
    EXPECT_EQ(next(), Bytes({0x2A, 0x00, 0x02, 0x02}) + slice(body, 5376, 624)) << "PSN 2 with TTR";
    answer(Bytes{0x12, 0x80, 0x02, 0x04, 0x20, 0x01, 0x83} + text("ok"));
    EXPECT_EQ(0, poll([&] { return receive(); }));
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x02}));
}

TEST_F(WapSarTest, ShorterPostEndsInTheSecondPacket) {
    connect();
    const Bytes body = filled(5000, 9);
    EXPECT_EQ(0, post(body));
    EXPECT_EQ(2790u, next().size());
    EXPECT_EQ(next(), Bytes({0x2A, 0x00, 0x02, 0x01}) + slice(body, 2586, 2414));
}

TEST_F(WapSarTest, GroupAcknowledgementFaults) {
    connect();
    const Bytes body = filled(6000, 1);
    struct Case {
        const char* what;
        Bytes answer;
        std::int32_t rc;
        Bytes reaction;  // what the client sends back, if anything
    };
    const Case cases[] = {
        {"Ack without a PSN", {0x18, 0x80, 0x00}, WSP_ERR_ACK_WITHOUT_PSN, {}},
        {"NACK of a packet never sent", {0x38, 0x80, 0x00, 0x02, 0x01, 0x07}, WSP_ERR_ABORT_USER_REQUEST,
         {0x21, 0x00, 0x00, 0xEA}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WSP_WAIT_GROUP_ACK, post(body)) << c.what;
        const Bytes first = next();
        next();
        Bytes a = c.answer;
        a[2] = first[2];
        answer(a);
        EXPECT_EQ(c.rc, poll([&] { const std::int32_t rc = resume(); return rc == WSP_WAIT_GROUP_ACK ? WSP_WAIT_NOTHING_YET : rc; }))
            << c.what;
        if (!c.reaction.empty()) {
            Bytes r = c.reaction;
            r[2] = first[2];
            EXPECT_EQ(next(), r) << c.what;
        }
        zdi_WSPAbortMethod(client);
        while (!quiet(50)) {
        }
    }
}

TEST_F(WapSarTest, NackedPacketIsResentWithRid) {
    connect();
    const Bytes body = filled(6000, 5);
    ASSERT_EQ(WSP_WAIT_GROUP_ACK, post(body));
    const Bytes psn0 = next();
    next();
    answer({0x38, 0x80, 0x02, 0x01, 0x00});
    EXPECT_EQ(WSP_WAIT_GROUP_ACK, settled([&] { return resume(); }));
    Bytes again = psn0;
    again[0] |= 0x01;
    EXPECT_EQ(next(), again);
    EXPECT_TRUE(quiet()) << "only the packet asked for";
}

TEST_F(WapSarTest, ReplyWithAGapIsNackedThenDeliveredInOrder) {
    connect();
    Pieces pieces;
    zdi_WSPSetResponseCallback(client, collect, &pieces);
    WspClient* m = client;
    ASSERT_EQ(0, zdi_WSPSendMethod(client, 0, "/big", nullptr, 4, 0, &m));
    next();
    const Bytes reply = Bytes{0x04, 0x20, 0x01, 0x83} + text("zero-");
    answer(Bytes{0x10, 0x80, 0x02} + reply);                         // PSN 0, no TTR
    answer(Bytes{0x34, 0x80, 0x02, 0x01} + text("one-"));            // PSN 1, GTR
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, poll([&] { return receive(); }));
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, poll([&] { return receive(); }));
    EXPECT_EQ(next(), (Bytes{0x98, 0x00, 0x02, 0x19, 0x01})) << "Ack of the first group";
    answer(Bytes{0x32, 0x80, 0x02, 0x03} + text("three"));           // PSN 3, TTR; 2 lost
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, settled([&] { return receive(); })) << "the pending piece one-";
    EXPECT_EQ("zero-one-", pieces.body);
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, settled([&] { return receive(); }));
    EXPECT_EQ(next(), (Bytes{0x38, 0x00, 0x02, 0x01, 0x02})) << "NACK of exactly PSN 2";
    answer(Bytes{0x30, 0x80, 0x02, 0x01} + text("one-"));            // duplicate, no RID: nothing
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, poll([&] { return receive(); }));
    EXPECT_TRUE(quiet());
    answer(Bytes{0x31, 0x80, 0x02, 0x02} + text("two-"));            // PSN 2 resent
    std::int32_t rc = 0;
    for (int i = 0; i < 20 && (rc = poll([&] { return receive(); })) == WSP_WAIT_MORE_PARTS; ++i) {
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(next(), (Bytes{0x98, 0x00, 0x02, 0x19, 0x03}));
    EXPECT_EQ("zero-one-two-three", pieces.body);
    EXPECT_TRUE(pieces.last);
    EXPECT_GE(pieces.count, 2);
}

TEST_F(WapSarTest, ReassembledReplyWithoutCallbackHoldsOnlyTheBody) {
    connect();
    WspClient* m = client;
    ASSERT_EQ(0, zdi_WSPSendMethod(client, 0, "/big", nullptr, 4, 0, &m));
    next();
    const Bytes body0 = filled(1200, 1), body1 = filled(1300, 2);
    answer(Bytes{0x10, 0x80, 0x02, 0x04, 0x20, 0x01, 0x83} + body0);
    answer(Bytes{0x36, 0x80, 0x02, 0x01} + body1);  // PSN 1 with GTR and TTR
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0, status = 0;
    std::int32_t rc = 0;
    for (int i = 0; i < 5 && (rc = poll([&] { return zdi_WSPReceiveReply(client, &data, &length, &status, nullptr, nullptr, nullptr); })) == WSP_WAIT_MORE_PARTS; ++i) {
    }
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0x20u, status);
    EXPECT_EQ(Bytes(data, data + length), body0 + body1);
    std::free(data);
    EXPECT_EQ(next(), (Bytes{0x98, 0x00, 0x02, 0x19, 0x01}));
}
