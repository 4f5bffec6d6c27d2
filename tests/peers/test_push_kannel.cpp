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
#include "wap_peer.h"

using namespace kivotest;

namespace {

constexpr const char* kBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kWapbox = "/usr/sbin/wapbox";
constexpr const char* kExiting = "PELMORA: EXITING......\n";

std::string Program(const std::string& relative) {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// bearerbox and wapbox with the push proxy gateway on ppgPort; pushes to
// IPv4 addresses leave through the UDP bearer on loopback.
class PushGateway {
public:
    bool start(std::uint16_t ppgPort, std::string* why) {
        if (::access(kBearerbox, X_OK) != 0 || ::access(kWapbox, X_OK) != 0) {
            *why = "kannel's bearerbox or wapbox is not installed";
            return false;
        }
        const std::string conf = dir_.path() + "/kannel.conf";
        std::ofstream(conf) << "group = core\nadmin-port = 13000\nadmin-password = peer-test\n"
                               "wapbox-port = 13002\nwdp-interface-name = \"127.0.0.1\"\nbox-allow-ip = \"127.0.0.1\"\n"
                               "log-file = \"" << dir_.path() << "/bearerbox.log\"\nlog-level = 0\n\n"
                               "group = wapbox\nbearerbox-host = \"127.0.0.1\"\n"
                               "log-file = \"" << dir_.path() << "/wapbox.log\"\nlog-level = 0\nsyslog-level = none\n\n"
                               "group = ppg\nppg-url = /wappush\nppg-port = " << ppgPort << "\n"
                               "concurrent-pushes = 10\ntrusted-pi = true\nusers = 10\nppg-allow-ip = \"127.0.0.1\"\n";
        if (!bearerbox_.start({kBearerbox, conf}, {}, dir_.path() + "/bearerbox.out") || !WaitForPort(13002, 10000)) {
            *why = "bearerbox did not start: " + logs();
            return false;
        }
        if (!wapbox_.start({kWapbox, conf}, {}, dir_.path() + "/wapbox.out") || !WaitForPort(ppgPort, 10000)) {
            *why = "the push proxy gateway did not start: " + logs();
            return false;
        }
        // The wapbox must have registered with the bearerbox before a push can leave.
        WaitFor([&] { return Count(ReadFile(dir_.path() + "/bearerbox.log"), "wapbox") > 0 ||
                             Count(ReadFile(dir_.path() + "/bearerbox.log"), "WAPBOX") > 0; }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }
    void stop() {
        wapbox_.stop();
        bearerbox_.stop();
    }
    std::string logs() {
        std::string all;
        for (const char* name : {"/bearerbox.log", "/wapbox.log", "/wapbox.out"}) {
            std::string text = ReadFile(dir_.path() + name);
            if (text.size() > 3000) text = text.substr(text.size() - 3000);
            all += std::string(name) + ":\n" + text + "\n";
        }
        return all;
    }

private:
    TempDir dir_{"ppg"};
    ChildProcess bearerbox_, wapbox_;
};

// Posts one PAP push message with its content, with no header beyond the
// two the request needs; answers the status line.
std::string PostPush(std::uint16_t port, const std::string& id, const std::string& type, const std::string& doc) {
    const std::string pap =
        "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP//EN\" "
        "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap><push-message push-id=\"" + id + "@pi.test\">"
        "<address address-value=\"WAPPUSH=127.0.0.1/TYPE=IPv4@ppg.test\"/>"
        "<quality-of-service delivery-method=\"unconfirmed\" bearer=\"Any\" network=\"Any\"/>"
        "</push-message></pap>\r\n";
    const std::string body = "--kivo\r\nContent-Type: application/xml\r\n\r\n" + pap + "--kivo\r\nContent-Type: " +
                             type + "\r\n\r\n" + doc + "\r\n--kivo--\r\n";
    const std::string request = "POST /wappush HTTP/1.1\r\nContent-Type: multipart/related; boundary=kivo; "
                                "type=\"application/xml\"\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        while (reply.find("\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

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
    const std::map<std::string, std::string> env = {{"KIVO_DEVICE", device.root()}, {"KIVO_PUSH_PORT", "2948"}};
    ASSERT_TRUE(router.start({Program("tools/pushrouter"), "--capture", capture.path()}, env, device.root() + ".router"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(device.root() + ".router").find("ready 2948") != std::string::npos; },
                        5000));
    PushGateway gateway;
    const std::uint16_t ppgPort = FreeLoopbackPort();
    if (!gateway.start(ppgPort, &why)) {
        PeerUnavailable(why);
        return;
    }
    const std::string fixtures = std::string(KIVO_FIXTURES);
    const std::string log = device.root() + "/push_handler.txt";
    // One at a time: a listener started for the SI while the SL's listener
    // still runs would find the running one and leave its push waiting.
    EXPECT_NE(PostPush(ppgPort, "sl", "text/vnd.wap.sl", ReadFile(fixtures + "/listener/text/sl.txt")).find(" 202 "),
              std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(log), kExiting) == 1; }, 15000)) << gateway.logs();
    EXPECT_NE(PostPush(ppgPort, "si", "text/vnd.wap.si", ReadFile(fixtures + "/listener/text/si.txt")).find(" 202 "),
              std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return Count(ReadFile(log), kExiting) == 2; }, 15000)) << gateway.logs();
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
