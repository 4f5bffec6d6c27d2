// What the push peer tests share: the build's own programs by their place
// beside the test program, small waiting helpers, kannel's push proxy
// gateway on a configuration of its own, and a PAP push posted to it.
#pragma once

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace kivotest {

constexpr const char* kBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kWapbox = "/usr/sbin/wapbox";

inline std::string Program(const std::string& relative) {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

// Runs the browser on the device image at root with the address and the key script (written
// to dir/run.keys, "DIR/" in it standing for dir), ending it with Ctrl+Q; its output goes to
// root + ".kivo.log". Its exit status, -100 when it did not start.
inline int RunBrowserKeys(const std::string& root, const std::string& url, std::string keys, const std::string& dir) {
    for (std::size_t at; (at = keys.find("DIR/")) != std::string::npos;) keys.replace(at, 4, dir + "/");
    const std::string script = dir + "/run.keys";
    std::ofstream(script, std::ios::binary) << keys << "down 17\nkey 81\nup 17\n";
    ChildProcess kivo;
    if (!kivo.start({Program("app/kivo"), "-LINK " + url}, {{"KIVO_DEVICE", root}, {"KIVO_KEYS", script}},
                    root + ".kivo.log"))
        return -100;
    const int status = kivo.wait(90000);
    if (status == -2) kivo.stop();
    return status;
}

inline bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::size_t Count(const std::string& text, const std::string& part) {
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
inline std::string PostPush(std::uint16_t port, const std::string& id, const std::string& type, const std::string& doc) {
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

// The line the push listener writes as it ends, once per push it handled.
constexpr const char* kExiting = "PELMORA: EXITING......\n";

// The push router standing in for the device's listener on UDP 2948, its datagrams kept in
// `capture` and its output beside the device's folder; false when it never says it is ready.
inline bool StartPushRouter(ChildProcess& router, const std::string& deviceRoot, const std::string& capture) {
    const std::map<std::string, std::string> env = {{"KIVO_DEVICE", deviceRoot}, {"KIVO_PUSH_PORT", "2948"}};
    if (!router.start({Program("tools/pushrouter"), "--capture", capture}, env, deviceRoot + ".router")) return false;
    return WaitFor([&] { return ReadFile(deviceRoot + ".router").find("ready 2948") != std::string::npos; }, 5000);
}

// The fixture SL and then the fixture SI pushed through the gateway back to
// back, as a sender would, each accepted; then awaited until both are stored
// and the listener that stored them has ended (its exit line stands in `log`
// after the second store).
constexpr const char* kStoring = "WAPPush_HandlePush: b4 addmessage \n";

inline bool StoredAndEnded(const std::string& log, std::size_t stores) {
    const std::size_t last = log.rfind(kStoring);
    return Count(log, kStoring) >= stores && last != std::string::npos &&
           log.find(kExiting, last) != std::string::npos;
}

inline void PushSlThenSi(PushGateway& gateway, std::uint16_t ppgPort, const std::string& log) {
    const std::string fixtures = std::string(KIVO_FIXTURES);
    EXPECT_NE(PostPush(ppgPort, "sl", "text/vnd.wap.sl", ReadFile(fixtures + "/listener/text/sl.txt")).find(" 202 "),
              std::string::npos);
    EXPECT_NE(PostPush(ppgPort, "si", "text/vnd.wap.si", ReadFile(fixtures + "/listener/text/si.txt")).find(" 202 "),
              std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return StoredAndEnded(ReadFile(log), 2); }, 20000)) << gateway.logs() << ReadFile(log);
}

}  // namespace kivotest
