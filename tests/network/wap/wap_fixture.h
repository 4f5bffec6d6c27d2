// A WAP client against a scripted gateway: a UDP socket on loopback that the test reads the
// client's datagrams from and answers with bytes written out in the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "testsupport.h"
#include "wap_udp.h"
#include "zdd_netapi.h"
#include "zdi_wsp.h"

namespace waptest {

using kivotest::Bytes;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The capabilities the product offers: both SDU sizes 102400 and Method-MOR 5.
inline const std::int32_t kProductCaps[kWspCapCount] = {102400, 102400, -1, -1, 5, -1, 0};

// A Connect Reply in a Result for TID 1: session 1, the given capabilities, no headers.
inline Bytes connectReply(const Bytes& caps, std::uint16_t tid = 1) {
    Bytes r = {0x12, static_cast<std::uint8_t>(0x80 | (tid >> 8)), static_cast<std::uint8_t>(tid), 0x02, 0x01,
               static_cast<std::uint8_t>(caps.size()), 0x00};
    return r + caps;
}

// Capabilities granting SDU sizes of 102400 and the given Method-MOR.
inline Bytes grantedCaps(std::uint8_t mor) {
    return {0x04, 0x80, 0x86, 0xA0, 0x00, 0x04, 0x81, 0x86, 0xA0, 0x00, 0x02, 0x83, mor};
}

class WapTest : public ::testing::Test {
protected:
    void SetUp() override {
        zdd_NetInitialize();
        ASSERT_TRUE(gw.open());
        ASSERT_EQ(0, zdi_WSPCreateClient("127.0.0.1", gw.port(), 0, 0, &client));
    }
    void TearDown() override {
        if (client != nullptr) zdi_WSPDestroyClient(client);
    }

    // The next datagram from the client (empty when none came).
    Bytes next(int timeoutMs = 2000) {
        kivotest::Datagram d;
        if (!gw.receive(&d, timeoutMs)) return {};
        from = d.from;
        return d.bytes;
    }
    bool quiet(int ms = 100) {
        kivotest::Datagram d;
        return !gw.receive(&d, ms);
    }
    void answer(const Bytes& b) { ASSERT_TRUE(gw.sendTo(b, from)); }

    // Polls while the call reports a waiting code, for at most about two seconds.
    static std::int32_t poll(const std::function<std::int32_t()>& call) {
        std::int32_t rc = 0;
        for (int i = 0; i < 1000; ++i) {
            rc = call();
            if (rc != WSP_WAIT_NOTHING_YET && rc != ZDD_NET_WOULD_BLOCK) return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return rc;
    }

    // One call once the datagram just sent has had time to arrive on loopback.
    static std::int32_t settled(const std::function<std::int32_t()>& call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return call();
    }

    // Capabilities offered, Connect sent and answered with the given grant.
    void connect(std::uint8_t mor = 1) {
        ASSERT_EQ(0, zdi_WSPSetCapabilities(client, kProductCaps));
        ASSERT_EQ(0, zdi_WSPConnect(client));
        ASSERT_FALSE(next().empty());
        answer(connectReply(grantedCaps(mor)));
        ASSERT_EQ(0, poll([&] { return zdi_WSPHandleRedirect(client); }));
        EXPECT_EQ(next(), (Bytes{0x18, 0x00, 0x01}));
    }

    kivotest::TempDevice device;
    kivotest::UdpEndpoint gw;
    sockaddr_in from{};
    WspClient* client = nullptr;
};

}  // namespace waptest
