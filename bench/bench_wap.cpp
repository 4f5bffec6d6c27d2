// Sequential WSP GETs through kannel: this stack against kannel's own fakewap client, one client
// each, on the same gateway and origin, timed the same way in two forms: each request with a
// session of its own (connect, get, disconnect: what fakewap's connection-oriented mode does),
// and every request on one session already open (fakewap has no such mode: its nearest is the
// connectionless mode, a GET with no session to open). fakewap's process start is taken out
// (the time of N + 1 requests less the time of one), as ours has none. Then the time of one
// 200 KB reply beside the bound that the transport's 50 ms poll tick puts on it (one datagram
// or one reply piece per poll). Runs kannel in a network namespace of its own with only
// loopback (needs the rights for that).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zdd_netapi.h"
#include "zdi_wsp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 200;
constexpr std::size_t kLargeReply = 200 * 1024;
constexpr double kTickSeconds = 0.050;
// kannel's segments of a long reply carry about this many bytes.
constexpr std::size_t kSegmentBytes = 1400;
constexpr const char* kFakewap = "/usr/lib/kannel/test/fakewap";

std::atomic<bool> g_serving{true};

// A minimal origin: small deck at any path, a large body at /large.
void origin(int listenFd) {
    const std::string deck = "<?xml version=\"1.0\"?><wml><card><p>bench</p></card></wml>";
    const std::string large(kLargeReply, 'x');
    while (g_serving) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        const bool big = in.find("/large") != std::string::npos;
        const std::string& body = big ? large : deck;
        const std::string out = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                                (big ? "application/octet-stream" : "text/vnd.wap.wml") +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* f = std::freopen(log.c_str(), "w", stdout);
        (void)f;
        ::dup2(1, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool waiting(std::int32_t rc) {
    return rc == WSP_WAIT_NOTHING_YET || rc == WSP_WAIT_MORE_PARTS || rc == ZDD_NET_WOULD_BLOCK;
}

std::int32_t discard(const std::uint8_t*, std::uint32_t, std::uint32_t, const char*, const std::uint8_t*, std::uint32_t,
                     std::uint8_t, WspClient*, void*) {
    return 0;
}

std::int32_t fetch(WspClient* c, const std::string& url) {
    WspClient* m = c;
    std::int32_t rc = zdi_WSPSendMethod(c, 0, url.c_str(), nullptr, static_cast<std::int32_t>(url.size()), 0, &m);
    if (rc != 0) return rc;
    do {
        rc = zdi_WSPReceiveReply(c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    } while (waiting(rc));
    return rc;
}

// A client with the benchmark's headers and capabilities, its session open; null on failure.
WspClient* openSession() {
    WspClient* c = nullptr;
    const std::int32_t caps[kWspCapCount] = {300000, 300000, -1, -1, 5, -1, 0};
    if (zdi_WSPCreateClient("127.0.0.1", 9201, 0, 0, &c) != 0) return nullptr;
    zdi_WSPSetOption(c, WSP_OPT_RETRY_INTERVAL, 1);
    zdi_WSPAddHeader(c, "Accept", "application/vnd.wap.wmlc");
    zdi_WSPAddHeader(c, "Accept", "application/octet-stream");
    zdi_WSPEncodeHeaderList(c);
    zdi_WSPSetCapabilities(c, caps);
    std::int32_t rc = zdi_WSPConnect(c);
    while (rc == 0 && waiting(rc = zdi_WSPHandleRedirect(c))) rc = 0;
    if (rc != 0) {
        zdi_WSPDestroyClient(c);
        return nullptr;
    }
    zdi_WSPClearHeaders(c);
    zdi_WSPEncodeHeaderList(c);
    zdi_WSPSetResponseCallback(c, discard, nullptr);
    return c;
}

// Seconds for fakewap to make `requests` requests in `mode` (0 connectionless, 1 with a session
// each) on `port`, from its start to its end; negative when it failed.
double fakewap(const std::string& dir, const std::string& url, int requests, int mode, int port) {
    const auto t0 = Clock::now();
    const pid_t fw = spawn({kFakewap, "-g", "127.0.0.1", "-p", std::to_string(port), "-m", std::to_string(requests),
                            "-i", "0", "-c", "1", "-M", std::to_string(mode), url},
                           dir + "/fakewap.out");
    int status = 0;
    ::waitpid(fw, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// fakewap's seconds for `requests` requests less its start-up (the time of one request).
double fakewapRequests(const std::string& dir, const std::string& url, int requests, int mode, int port) {
    const double all = fakewap(dir, url, requests + 1, mode, port);
    const double one = fakewap(dir, url, 1, mode, port);
    return all < 0 || one < 0 ? -1 : all - one;
}

}  // namespace

int main() {
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::printf("cannot make a private network namespace: %s\n", std::strerror(errno));
        return 1;
    }
    char dir[] = "/tmp/kivo-bench-wap-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    const std::string conf = std::string(dir) + "/kannel.conf";
    std::ofstream(conf) << "group = core\nadmin-port = 13000\nadmin-password = bench\nwapbox-port = 13002\n"
                           "wdp-interface-name = \"127.0.0.1\"\nbox-allow-ip = \"127.0.0.1\"\nlog-level = 4\n\n"
                           "group = wapbox\nbearerbox-host = \"127.0.0.1\"\nlog-level = 4\nsyslog-level = none\n";
    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 16) != 0) return 1;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::thread server(origin, listenFd);
    const pid_t bearerbox = spawn({"/usr/sbin/bearerbox", conf}, std::string(dir) + "/bearerbox.out");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t wapbox = spawn({"/usr/sbin/wapbox", conf}, std::string(dir) + "/wapbox.out");
    std::this_thread::sleep_for(std::chrono::seconds(2));

    zdd_NetInitialize();
    int status = 1;
    const std::string deck = base + "/deck.wml";
    if (WspClient* c = openSession()) {
        // One session, opened before the clock starts.
        int ok = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < kRequests; ++i) ok += fetch(c, deck) == 0;
        const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto t1 = Clock::now();
        const std::int32_t large = fetch(c, base + "/large");
        const double largeSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
        zdi_WSPDisconnect(c);
        zdi_WSPDestroyClient(c);

        // A session of its own for every request.
        int okEach = 0;
        const auto t2 = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            WspClient* each = openSession();
            if (each == nullptr) continue;
            okEach += fetch(each, deck) == 0;
            zdi_WSPDisconnect(each);
            zdi_WSPDestroyClient(each);
        }
        const double oursEach = std::chrono::duration<double>(Clock::now() - t2).count();

        const double theirsEach = fakewapRequests(dir, deck, kRequests, 1, 9201);
        const double theirsLess = fakewapRequests(dir, deck, kRequests, 0, 9200);
        auto rate = [](double seconds) { return seconds > 0 ? kRequests / seconds : 0.0; };
        std::printf("a session per request (connect, get, disconnect):\n");
        std::printf("  ours:    %d ok of %d in %.3f s = %.1f/s\n", okEach, kRequests, oursEach, rate(oursEach));
        if (theirsEach > 0)
            std::printf("  fakewap: %d in %.3f s = %.1f/s; ratio ours/fakewap %.2f\n", kRequests, theirsEach,
                        rate(theirsEach), rate(oursEach) / rate(theirsEach));
        else
            std::printf("  fakewap failed\n");
        std::printf("no session to open per request (ours: one session; fakewap: connectionless):\n");
        std::printf("  ours:    %d ok of %d in %.3f s = %.1f/s\n", ok, kRequests, ours, rate(ours));
        if (theirsLess > 0)
            std::printf("  fakewap: %d in %.3f s = %.1f/s; ratio ours/fakewap %.2f\n", kRequests, theirsLess,
                        rate(theirsLess), rate(ours) / rate(theirsLess));
        else
            std::printf("  fakewap failed\n");
        const std::size_t segments = (kLargeReply + kSegmentBytes - 1) / kSegmentBytes;
        std::printf("200 KB reply: %s in %.3f s; tick bound %.1f s (%zu segments, each one datagram poll and one"
                    " piece poll, %.0f ms a tick)\n",
                    large == 0 ? "ok" : "FAILED", largeSeconds, segments * 2 * kTickSeconds, segments,
                    kTickSeconds * 1000);
        status = ok == kRequests && okEach == kRequests && large == 0 ? 0 : 1;
    }
    end(wapbox);
    end(bearerbox);
    g_serving = false;
    server.join();
    std::system((std::string("rm -rf ") + dir).c_str());
    return status;
}
