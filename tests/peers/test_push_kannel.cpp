// Pushes from a real push proxy gateway: kannel's bearerbox and wapbox with a
// ppg group, in a network namespace of this process with only loopback up.
// The test posts PAP push messages over HTTP; the gateway compiles each
// document and sends it as a WSP unit push to 127.0.0.1:2948, where the push
// router of a device image listens and starts the real push listener.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "testsupport.h"
#include "push_peer.h"
#include "wap_peer.h"

using namespace kivotest;

namespace {

class PushKannelTest : public ::testing::Test {};

TEST_F(PushKannelTest, PapPushesEndAsMessagesAndABrowserStart) {
    std::string why;
    if (!EnterPrivateNetwork(&why)) {
        PeerUnavailable(why);
        return;
    }
    TempDevice device;
    ChildProcess setup;
    ASSERT_TRUE(setup.start({Program("tools/devsetup"), "--root", device.root()}, {}, device.root() + ".setup"));
    ASSERT_EQ(setup.wait(30000), 0);
    plat::RegistryReset();
    const struct {
        const char16_t* type;
        const char16_t* parameter;
    } clients[] = {{u"application/vnd.wap.sic", u"WAPAPPSI"}, {u"application/vnd.wap.slc", u"WAPAPPSL"},
                   {u"text/vnd.wap.si", u"WAPTXTSI"}, {u"text/vnd.wap.sl", u"WAPTXTSL"}};
    for (const auto& c : clients)
        ASSERT_EQ(plat::PushRouterRegisterClient(c.type, u"", u"\\windows\\Tavrel.exe", c.parameter), plat::S_OK);

    TempDir capture("datagrams");
    ChildProcess router;
    ASSERT_TRUE(StartPushRouter(router, device.root(), capture.path()));
    PushGateway gateway;
    const std::uint16_t ppgPort = FreeLoopbackPort();
    if (!gateway.start(ppgPort, &why)) {
        PeerUnavailable(why);
        return;
    }
    const std::string fixtures = std::string(KIVO_FIXTURES);
    const std::string log = device.root() + "/push_handler.txt";
    PushSlThenSi(gateway, ppgPort, log);
    // Twenty more sent back to back, SI and SL in turn, each with an address
    // of its own: every one is stored, once.
    constexpr int kMore = 20;
    for (int i = 0; i < kMore; ++i) {
        const std::string href = "http://more" + std::to_string(i) + ".test/";
        const std::string doc = i % 2 ? "<?xml version=\"1.0\"?><sl href=\"" + href + "\"/>"
                                      : "<?xml version=\"1.0\"?><si><indication href=\"" + href + "\">n" +
                                            std::to_string(i) + "</indication></si>";
        EXPECT_NE(PostPush(ppgPort, "m" + std::to_string(i), i % 2 ? "text/vnd.wap.sl" : "text/vnd.wap.si", doc)
                      .find(" 202 "),
                  std::string::npos);
    }
    EXPECT_TRUE(WaitFor([&] { return StoredAndEnded(ReadFile(log), 2 + kMore); }, 30000))
        << gateway.logs() << ReadFile(log);
    gateway.stop();
    router.stop();

    // The datagrams as committed for the parser's unit test.
    EXPECT_EQ(ReadFile(capture.path() + "/datagram-1.bin"), ReadFile(fixtures + "/push/kannel-sl.bin"));
    EXPECT_EQ(ReadFile(capture.path() + "/datagram-2.bin"), ReadFile(fixtures + "/push/kannel-si.bin"));

    std::string dump;
    plat::MessagingReset();
    ASSERT_EQ(plat::MessagingDump(&dump), plat::S_OK);
    EXPECT_EQ(Count(dump, "\"IPM.PUSH\""), 2u + kMore);
    for (int i = 0; i < kMore; ++i)
        EXPECT_EQ(Count(dump, "5000001F \"http://more" + std::to_string(i) + ".test/\""), 1u) << i;
    const std::size_t sl = dump.find("5000001F \"http://wap.iobox.fi\"");
    const std::size_t si = dump.find("5000001F \"http://www.gni.ch\"");
    ASSERT_NE(sl, std::string::npos);
    ASSERT_NE(si, std::string::npos);
    EXPECT_LT(sl, si);
    EXPECT_NE(dump.find("5001001F \"1@gni.ch\""), std::string::npos);
    EXPECT_NE(dump.find("You have 4 new emails"), std::string::npos);

    // The listener the first push started read both types; the browser
    // started for the fixture SL and then for each SL of the twenty.
    const auto starts = plat::ReadProcessJournal();
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0].program, "\\windows\\Tavrel.exe");
    EXPECT_EQ(starts[1].call, "ShellExecuteEx");
    EXPECT_EQ(starts[1].program, "\\Windows\\Kivo.exe");
    EXPECT_EQ(starts[1].parameters, "-LINK http://wap.iobox.fi");
    std::size_t browsers = 0;
    for (const auto& s : starts) browsers += s.call == "ShellExecuteEx";
    EXPECT_EQ(browsers, 1u + kMore / 2);
}

}  // namespace
