// WTP segmentation and reassembly against a scripted gateway, datagram by datagram.
#include <gtest/gtest.h>

#include <string>

#include "wap_fixture.h"

using namespace waptest;

namespace {

// The step of 7 is odd, so the pattern repeats only after 256 bytes; a piece that is shifted, lost
// or sent twice then shows up in a comparison. Seed 3 gives 3, 10, 17 and so on.
Bytes filled(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Takes a start and a length, not an end; from + n must not pass the end of b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Gathers what the response callback receives during one reply.
struct Pieces {
    std::string body;
    int count = 0;
    // Holds the flag of the latest call only, so true at the end means that no piece came after
    // the last one.
    bool last = false;
};

// The context must be the Pieces given to zdi_WSPSetResponseCallback and must live as long as
// replies can arrive. The length is passed to append() because the data may hold zero bytes.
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
        // Kept in the fixture, because resume() has to pass the same URI again.
        uri.assign(195, 'u');
        method = client;
        return zdi_WSPSendMethod(client, 3, uri.c_str(), body.data(), 195, static_cast<std::int32_t>(body.size()),
                                 &method);
    }
    // Continues the send begun by post(): no body pointer this time, but the same URI and the
    // method handle that post() filled in.
    std::int32_t resume() {
        return zdi_WSPSendMethod(client, 3, uri.c_str(), nullptr, 195, 1, &method);
    }
    // Asks for the return code only; a body reaches the test through the callback, if one is set.
    std::int32_t receive() {
        return zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    std::string uri;
    WspClient* method = nullptr;
};

// The URI length is a uintvar: 0x81, 0x43 is 1 * 128 + 67 = 195.
const Bytes kPduHead = Bytes{0x60, 0x81, 0x43, 0x01};  // POST, URI length 195, type+headers 1

}  // namespace

TEST_F(WapSarTest, LongPostGoesInGroupsOfTwoPackets) {
    connect();
    const Bytes body = filled(6000, 3);
    const Bytes pdu = kPduHead + Bytes(195, 'u') + Bytes{0x92};
    ASSERT_EQ(200u, pdu.size());
    // The first group is sent at once, and the return code says that the rest waits for the
    // gateway.
    EXPECT_EQ(WSP_WAIT_GROUP_ACK, post(body));
    // The first packet has 4 header bytes, the 200-byte PDU and 2586 body bytes, 2790 in all. Its
    // first byte 0x08 has neither GTR (0x04) nor TTR (0x02), as the group goes on.
    EXPECT_EQ(next(), Bytes({0x08, 0x00, 0x02, 0x12}) + pdu + slice(body, 0, 2586)) << "Invoke, PSN 0, U/P";
    EXPECT_EQ(next(), Bytes({0x2C, 0x00, 0x02, 0x01}) + slice(body, 2586, 2790)) << "PSN 1 with GTR";
    EXPECT_TRUE(quiet());
    EXPECT_EQ(WSP_WAIT_GROUP_ACK, resume()) << "no group acknowledgement yet";
    // An Ack with a PSN: 0x98 is the Ack type 0x18 plus 0x80 for an extra item, 0x19 announces a
    // one-byte PSN, and 0x01 is that PSN. The gateway sets 0x80 in the first TID byte.
    answer({0x98, 0x80, 0x02, 0x19, 0x01});
    // Waiting for the group is turned into WSP_WAIT_NOTHING_YET so that poll() does not take it
    // for the final result.
    EXPECT_EQ(0, poll([&] { const std::int32_t rc = resume(); return rc == WSP_WAIT_GROUP_ACK ? WSP_WAIT_NOTHING_YET : rc; }));
    // The body offset is 2586 + 2790 = 5376, which leaves 624 of the 6000 bytes.
    EXPECT_EQ(next(), Bytes({0x2A, 0x00, 0x02, 0x02}) + slice(body, 5376, 624)) << "PSN 2 with TTR";
    answer(Bytes{0x12, 0x80, 0x02, 0x04, 0x20, 0x01, 0x83} + text("ok"));
    EXPECT_EQ(0, poll([&] { return receive(); }));
    // A reply in a single packet gets a plain Ack, without a PSN.
    EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x02}));
}

TEST_F(WapSarTest, ShorterPostEndsInTheSecondPacket) {
    connect();
    const Bytes body = filled(5000, 9);
    // After 2586 bytes in the first packet 2414 remain, which fit the second. The message ends
    // inside the first group, so the send returns 0 without waiting, and the packet carries TTR
    // instead of GTR.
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
    // Only PSN 0 and 1 have been sent, so a NACK naming PSN 7 is answered with an Abort (0x21).
    // The third byte of each answer and reaction is filled in below with the TID of the running
    // transaction.
    const Case cases[] = {
        {"Ack without a PSN", {0x18, 0x80, 0x00}, WSP_ERR_ACK_WITHOUT_PSN, {}},
        {"NACK of a packet never sent", {0x38, 0x80, 0x00, 0x02, 0x01, 0x07}, WSP_ERR_ABORT_USER_REQUEST,
         {0x21, 0x00, 0x00, 0xEA}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WSP_WAIT_GROUP_ACK, post(body)) << c.what;
        const Bytes first = next();
        // Takes out PSN 1, so that the next datagram read is the client's reaction.
        next();
        Bytes a = c.answer;
        // Each case is a new transaction with its own TID, so the low byte comes from the Invoke
        // just read.
        a[2] = first[2];
        answer(a);
        EXPECT_EQ(c.rc, poll([&] { const std::int32_t rc = resume(); return rc == WSP_WAIT_GROUP_ACK ? WSP_WAIT_NOTHING_YET : rc; }))
            << c.what;
        if (!c.reaction.empty()) {
            Bytes r = c.reaction;
            r[2] = first[2];
            EXPECT_EQ(next(), r) << c.what;
        }
        // Ends the transaction and reads until nothing more comes, or leftovers would be taken for
        // the next case's Invoke.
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
    // The NACK lists one packet, PSN 0.
    answer({0x38, 0x80, 0x02, 0x01, 0x00});
    // A NACK acknowledges nothing, so after the resend the send still waits for the group's Ack.
    EXPECT_EQ(WSP_WAIT_GROUP_ACK, settled([&] { return resume(); }));
    Bytes again = psn0;
    // RID, the lowest bit, marks a repeat: 0x08 becomes 0x09 and all other bytes stay the same.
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
    // PSN 3 cannot be delivered past the gap. What comes out first is the piece of the first group
    // that was still held back.
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, settled([&] { return receive(); })) << "the pending piece one-";
    EXPECT_EQ("zero-one-", pieces.body);
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, settled([&] { return receive(); }));
    EXPECT_EQ(next(), (Bytes{0x38, 0x00, 0x02, 0x01, 0x02})) << "NACK of exactly PSN 2";
    answer(Bytes{0x30, 0x80, 0x02, 0x01} + text("one-"));            // duplicate, no RID: nothing
    // PSN 1 was already delivered and acknowledged; its copy must neither reach the callback again
    // nor draw a new Ack.
    EXPECT_EQ(WSP_WAIT_MORE_PARTS, poll([&] { return receive(); }));
    EXPECT_TRUE(quiet());
    answer(Bytes{0x31, 0x80, 0x02, 0x02} + text("two-"));            // PSN 2 resent
    std::int32_t rc = 0;
    // With the gap filled, PSN 2 and 3 may take several calls to come out. The limit of 20 keeps a
    // reply that never ends from hanging the test.
    for (int i = 0; i < 20 && (rc = poll([&] { return receive(); })) == WSP_WAIT_MORE_PARTS; ++i) {
    }
    EXPECT_EQ(0, rc);
    // One Ack for PSN 3 covers the whole second group, the resent packet included.
    EXPECT_EQ(next(), (Bytes{0x98, 0x00, 0x02, 0x19, 0x03}));
    EXPECT_EQ("zero-one-two-three", pieces.body);
    EXPECT_TRUE(pieces.last);
    // How the data is split over the calls is left open; the order and the content are what count.
    EXPECT_GE(pieces.count, 2);
}

TEST_F(WapSarTest, ReassembledReplyWithoutCallbackHoldsOnlyTheBody) {
    connect();
    WspClient* m = client;
    ASSERT_EQ(0, zdi_WSPSendMethod(client, 0, "/big", nullptr, 4, 0, &m));
    next();
    const Bytes body0 = filled(1200, 1), body1 = filled(1300, 2);
    answer(Bytes{0x10, 0x80, 0x02, 0x04, 0x20, 0x01, 0x83} + body0);
    // 0x36 is 0x30 with GTR (0x04) and TTR (0x02), so the reply ends here, after two packets.
    answer(Bytes{0x36, 0x80, 0x02, 0x01} + body1);  // PSN 1 with GTR and TTR
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0, status = 0;
    std::int32_t rc = 0;
    for (int i = 0; i < 5 && (rc = poll([&] { return zdi_WSPReceiveReply(client, &data, &length, &status, nullptr, nullptr, nullptr); })) == WSP_WAIT_MORE_PARTS; ++i) {
    }
    ASSERT_EQ(0, rc);
    // The status stays in its WSP form: 0x20 stands for 200.
    EXPECT_EQ(0x20u, status);
    // The four WSP bytes before body0 (type, status, headers length, content type) must not show
    // up in the data: 1200 + 1300 bytes are expected.
    EXPECT_EQ(Bytes(data, data + length), body0 + body1);
    // Without a callback the reply is handed over in a buffer that the caller frees.
    std::free(data);
    EXPECT_EQ(next(), (Bytes{0x98, 0x00, 0x02, 0x19, 0x01}));
}

class WapSarLimits : public WapSarTest {
protected:
    // The gateway's side of a segmented send taken to its end: every packet is read, each group
    // acknowledged with the PSN of its last packet; the packets come back in the order they came.
    template <typename Resume>
    std::vector<Bytes> drive(std::int32_t first, Resume resume, std::int32_t* outRc) {
        std::vector<Bytes> packets;
        std::int32_t rc = first;
        for (int round = 0; round < 20; ++round) {
            // Waits longer for the first packet of a group than for those that follow it. Reading
            // comes before the check of rc, so the packets of the final group are collected too.
            for (Bytes p = next(200); !p.empty(); p = next(15)) packets.push_back(p);
            if (rc != WSP_WAIT_GROUP_ACK || packets.empty()) break;
            const Bytes& last = packets.back();
            // Byte 3 is a PSN in every packet but the Invoke, so this relies on a group ending in
            // a later packet. The TID comes from the Invoke, with the gateway's 0x80 added.
            answer({0x98, static_cast<std::uint8_t>(0x80 | packets[0][1]), packets[0][2], 0x19, last[3]});
            rc = settled(resume);
        }
        *outRc = rc;
        return packets;
    }
};

// Every WSP PDU length around the payload of one packet (send size minus 10), with a body that
// makes the message longer than one datagram: no packet outgrows its datagram, and the packets'
// data, joined in PSN order, are the PDU and the body unchanged.
TEST_F(WapSarLimits, PostsAroundOnePacketsPayloadAreCutWithinTheDatagram) {
    connect();
    constexpr std::uint32_t kSendSize = 2800, kPayload = kSendSize - 10;
    // An extra of 1 makes the message 2801 bytes while the PDU is below 2800; 3000 brings in more
    // packets and group Acks.
    for (const std::uint32_t extra : {1u, 3000u}) {
        // Runs from 2774 to 2806, so the end of the PDU falls before, on and after the packet
        // border.
        for (std::uint32_t pduLength = kPayload - 16; pduLength <= kPayload + 16; ++pduLength) {
            // The body makes the message just longer than the send size, or longer still.
            const std::uint32_t bodySize = (pduLength < kSendSize ? kSendSize - pduLength : 0) + extra;
            const Bytes body = filled(bodySize, 11);
            // POST: type, 2-byte URI length, 1-byte length of type and headers, URI, 0x92.
            const std::uint32_t uriLength = pduLength - 5;
            // All URI lengths here, 2769 to 2801, need two uintvar bytes, which keeps the fixed
            // part at 5. 2769 is 21 * 128 + 81, so 0x95, 0x51.
            const std::string u(uriLength, 'p');
            const Bytes pdu = Bytes{0x60, static_cast<std::uint8_t>(0x80 | (uriLength >> 7)),
                                    static_cast<std::uint8_t>(uriLength & 0x7F), 0x01} +
                              text(u) + Bytes{0x92};
            ASSERT_EQ(pduLength, pdu.size());
            WspClient* m = client;
            const std::int32_t first = zdi_WSPSendMethod(client, 3, u.c_str(), body.data(), static_cast<std::int32_t>(uriLength),
                                                         static_cast<std::int32_t>(body.size()), &m);
            const auto resume = [&] {
                return zdi_WSPSendMethod(client, 3, u.c_str(), nullptr, static_cast<std::int32_t>(uriLength), 1, &m);
            };
            std::int32_t rc = 0;
            const std::vector<Bytes> packets = drive(first, resume, &rc);
            const std::string what = "PDU " + std::to_string(pduLength) + " body " + std::to_string(bodySize);
            ASSERT_EQ(0, rc) << what;
            ASSERT_GE(packets.size(), 2u) << what;
            const std::uint16_t tid = static_cast<std::uint16_t>((packets[0][1] << 8) | packets[0][2]);
            Bytes joined;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                const Bytes& p = packets[i];
                // The limit is 2794 bytes: 2790 of payload and 4 of header.
                ASSERT_LE(p.size(), kPayload + 4) << what << " packet " << i;
                ASSERT_GE(p.size(), 4u) << what;
                // The mask keeps the PDU type and drops GTR, TTR and RID: 0x08 is the Invoke, 0x28
                // a later packet of it.
                EXPECT_EQ(i == 0 ? 0x08 : 0x28, p[0] & 0x78) << what << " packet " << i;
                EXPECT_EQ(tid, (p[1] << 8) | p[2]) << what;
                // The Invoke has no PSN byte; it counts as 0, so the packet after it must carry 1.
                if (i > 0) {
                    EXPECT_EQ(i, p[3]) << what;
                }
                EXPECT_EQ(i + 1 == packets.size(), (p[0] & 0x02) != 0) << what << " TTR only on the last";
                // Both kinds of packet have a 4-byte header, the Invoke ending in its flags and
                // the others in their PSN, so the same cut fits both.
                joined.insert(joined.end(), p.begin() + 4, p.end());
            }
            EXPECT_TRUE(joined == pdu + body) << what;
            // A one-packet reply completes the transaction, so the next length starts with a new
            // one.
            answer(Bytes{0x12, static_cast<std::uint8_t>(0x80 | (tid >> 8)), static_cast<std::uint8_t>(tid), 0x04, 0x20,
                         0x01, 0x83} + text("ok"));
            EXPECT_EQ(0, poll([&] { return receive(); })) << what;
            EXPECT_EQ(next(), (Bytes{0x18, static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid)})) << what;
        }
    }
}

// Segmented replies of two to seven packets in groups of two, the headers in the first group:
// every group's Ack carries the transaction's TID and the group's last PSN, the last one too,
// and the reply arrives whole.
TEST_F(WapSarTest, EveryGroupOfASegmentedReplyIsAcknowledgedWithItsLastPsn) {
    connect();
    for (int count = 2; count <= 7; ++count) {
        Pieces pieces;
        // Set again for each count, because the Pieces of the round before no longer exist.
        zdi_WSPSetResponseCallback(client, collect, &pieces);
        WspClient* m = client;
        ASSERT_EQ(0, zdi_WSPSendMethod(client, 0, "/n", nullptr, 2, 0, &m));
        const Bytes sent = next();
        ASSERT_GE(sent.size(), 3u);
        const std::uint8_t hi = sent[1], lo = sent[2];
        std::string expected;
        std::int32_t rc = WSP_WAIT_MORE_PARTS;
        for (int psn = 0; psn < count; psn += 2) {
            for (int k = psn; k < psn + 2 && k < count; ++k) {
                const std::string piece = "piece" + std::to_string(k) + "-";
                expected += piece;
                const bool last = k == count - 1;
                // TTR wins on the last packet, even where it also ends a full group. With five
                // packets the flags are 0x00, 0x04, 0x00, 0x04, 0x02.
                const std::uint8_t flags = last ? 0x02 : (k % 2 == 1 ? 0x04 : 0x00);
                if (k == 0) {
                    answer(Bytes{static_cast<std::uint8_t>(0x10 | flags), static_cast<std::uint8_t>(0x80 | hi), lo, 0x04,
                                 0x20, 0x01, 0x83} + text(piece));
                } else {
                    answer(Bytes{static_cast<std::uint8_t>(0x30 | flags), static_cast<std::uint8_t>(0x80 | hi), lo,
                                 static_cast<std::uint8_t>(k)} + text(piece));
                }
            }
            // The last group may hold a single packet: with three packets the second group starts
            // and ends at PSN 2.
            const int groupLast = psn + 1 < count ? psn + 1 : psn;
            // Takes the delivered pieces and lets the Ack go out. It stops at 0, since the reply
            // is then complete and must not be asked for again.
            for (int i = 0; i < 10 && rc != 0; ++i) rc = settled([&] { return receive(); });
            // The client's own packets carry the TID without the 0x80 that the gateway sets.
            EXPECT_EQ(next(), (Bytes{0x98, hi, lo, 0x19, static_cast<std::uint8_t>(groupLast)}))
                << count << " packets, group ending at " << groupLast;
        }
        for (int i = 0; i < 10 && rc == WSP_WAIT_MORE_PARTS; ++i) rc = settled([&] { return receive(); });
        EXPECT_EQ(0, rc) << count << " packets";
        EXPECT_EQ(expected, pieces.body) << count << " packets";
        EXPECT_TRUE(pieces.last) << count << " packets";
        // No further Ack may follow the one for the last group.
        EXPECT_TRUE(quiet(50)) << count << " packets";
    }
}

// A segmented Reply whose headers length runs past all of its data fails like a single one.
TEST_F(WapSarTest, SegmentedReplyWhoseHeadersRunPastItsDataFails) {
    connect();
    // Run both ways, as the data is either passed on piece by piece or gathered for the caller.
    for (const bool withCallback : {true, false}) {
        Pieces pieces;
        zdi_WSPSetResponseCallback(client, withCallback ? collect : nullptr, &pieces);
        WspClient* m = client;
        ASSERT_EQ(0, zdi_WSPSendMethod(client, 0, "/h", nullptr, 2, 0, &m));
        const Bytes sent = next();
        const std::uint8_t hi = static_cast<std::uint8_t>(0x80 | sent[1]), lo = sent[2];
        // The headers length says 127, but only 0x88, "a" and the "b" of the next packet follow.
        // One packet alone cannot show this, as more data could still come.
        answer(Bytes{0x10, hi, lo, 0x04, 0x20, 0x7F, 0x88} + text("a"));
        answer(Bytes{0x36, hi, lo, 0x01} + text("b"));
        std::int32_t rc = WSP_WAIT_MORE_PARTS;
        // Both waiting codes mean "go on"; the first other code is the result.
        for (int i = 0; i < 10 && (rc == WSP_WAIT_MORE_PARTS || rc == WSP_WAIT_NOTHING_YET); ++i)
            rc = settled([&] { return receive(); });
        EXPECT_EQ(WSP_ERR_ABORT_FIRST, rc) << (withCallback ? "callback" : "no callback");
        // No piece may be delivered before the headers are known to be whole.
        EXPECT_EQ(0, pieces.count);
        while (!quiet(50)) {
        }
    }
}

// A reply of five packets whose datagrams come out of order, twice, or not at first: what is
// missing is asked for, duplicates change nothing, and the reply still ends with the Ack of its
// last packet under the transaction's TID.
TEST_F(WapSarTest, RepliesOutOfOrderDuplicatedOrLostStillEndWithTheLastAck) {
    connect();
    struct Case {
        const char* what;
        std::vector<int> order;  // PSNs as they arrive; -1: poll until quiet
    };
    // In the lost-packet case PSN 3 reveals that 2 is missing, and -1 gives the client time to
    // send its NACK before 2 and 4 arrive.
    const Case cases[] = {
        {"reversed groups", {1, 0, 3, 2, 4}},
        {"duplicates", {0, 0, 1, 1, 2, 3, 3, 4, 4}},
        {"a lost packet resent after the NACK", {0, 1, 3, -1, 2, 4}},
        {"the last packet first", {4, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Pieces pieces;
        zdi_WSPSetResponseCallback(client, collect, &pieces);
        WspClient* m = client;
        ASSERT_EQ(0, zdi_WSPSendMethod(client, 0, "/o", nullptr, 2, 0, &m));
        const Bytes sent = next();
        const std::uint8_t hi = sent[1], lo = sent[2];
        // Builds packet k of the reply for the current TID. PSN 0 also holds the start of the WSP
        // reply; PSN 4 carries TTR, and 1 and 3 carry GTR.
        const auto packet = [&](int k) {
            const std::string piece = "p" + std::to_string(k);
            const std::uint8_t flags = k == 4 ? 0x02 : (k % 2 == 1 ? 0x04 : 0x00);
            if (k == 0) return Bytes{0x10, static_cast<std::uint8_t>(0x80 | hi), lo, 0x04, 0x20, 0x01, 0x83} + text(piece);
            return Bytes{static_cast<std::uint8_t>(0x30 | flags), static_cast<std::uint8_t>(0x80 | hi), lo,
                         static_cast<std::uint8_t>(k)} + text(piece);
        };
        std::int32_t rc = WSP_WAIT_MORE_PARTS;
        std::vector<Bytes> acks;
        // Receives until the reply is complete or 20 calls are used up, then collects everything
        // the client has sent so far.
        const auto drain = [&] {
            for (int i = 0; i < 20 && rc != 0; ++i) rc = settled([&] { return receive(); });
            for (Bytes b = next(20); !b.empty(); b = next(20)) acks.push_back(b);
        };
        for (const int k : c.order) {
            if (k >= 0) {
                answer(packet(k));
                // One call per datagram lets the client handle each arrival in the order under
                // test.
                rc = settled([&] { return receive(); });
            } else {
                drain();
            }
        }
        drain();
        EXPECT_EQ(0, rc) << c.what;
        // Each piece appears once and in PSN order, however the packets came.
        EXPECT_EQ("p0p1p2p3p4", pieces.body) << c.what;
        EXPECT_TRUE(pieces.last) << c.what;
        ASSERT_FALSE(acks.empty()) << c.what;
        // Only the final datagram is fixed; how many Acks and NACKs precede it depends on the
        // order of arrival.
        EXPECT_EQ(acks.back(), (Bytes{0x98, hi, lo, 0x19, 0x04})) << c.what;
        // Acks and NACKs name this transaction (a duplicate left over from the case before is
        // answered with an abort of its own TID, which is no business of this one).
        for (const Bytes& a : acks) {
            // Bits 3 to 6 hold the PDU type: 0x98 gives 3 (Ack), 0x38 gives 7 (NACK), and 4 is an
            // Abort, which is skipped.
            if (a.size() >= 3 && ((a[0] >> 3) & 0x0F) != 4) {
                EXPECT_TRUE(a[1] == hi && a[2] == lo) << c.what;
            }
        }
        // Reads out what is left so that it does not count as an Invoke in the next case.
        while (!quiet(30)) {
        }
    }
}
