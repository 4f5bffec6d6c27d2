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
    gateway.stop();
    router.stop();

    // The datagrams as committed for the parser's unit test.
    EXPECT_EQ(ReadFile(capture.path() + "/datagram-1.bin"), ReadFile(fixtures + "/push/kannel-sl.bin"));
    EXPECT_EQ(ReadFile(capture.path() + "/datagram-2.bin"), ReadFile(fixtures + "/push/kannel-si.bin"));

    std::string dump;
    plat::MessagingReset();
    ASSERT_EQ(plat::MessagingDump(&dump), plat::S_OK);
    EXPECT_EQ(Count(dump, "\"IPM.PUSH\""), 2u);
    const std::size_t sl = dump.find("5000001F \"http://wap.iobox.fi\"");
    const std::size_t si = dump.find("5000001F \"http://www.gni.ch\"");
    ASSERT_NE(sl, std::string::npos);
    ASSERT_NE(si, std::string::npos);
    EXPECT_LT(sl, si);
    EXPECT_NE(dump.find("5001001F \"1@gni.ch\""), std::string::npos);
    EXPECT_NE(dump.find("You have 4 new emails"), std::string::npos);

    const auto starts = plat::ReadProcessJournal();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].parameters, "WAPAPPSL");
    EXPECT_EQ(starts[1].call, "ShellExecuteEx");
    EXPECT_EQ(starts[1].program, "\\Windows\\Kivo.exe");
    EXPECT_EQ(starts[1].parameters, "-LINK http://wap.iobox.fi");
    EXPECT_EQ(starts[2].parameters, "WAPAPPSI");
}

}  // namespace
