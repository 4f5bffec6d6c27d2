// What the WAP peer tests share: a private network namespace with only loopback up, a small
// HTTP origin server, kannel's bearerbox and wapbox started on a configuration of their own,
// and a driver that polls a WSP client the way the transport does.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "zdi_wsp.h"

namespace kivotest {

// Moves this process into a network namespace of its own with loopback up. Call before any
// thread is started; false (with the reason) when the namespace cannot be made.
bool EnterPrivateNetwork(std::string* why);
// With CI=true a peer that cannot start fails the test; otherwise the reason is printed.
void PeerUnavailable(const std::string& why);

// HTTP/1.0-style origin on 127.0.0.1: one thread per connection, "Connection: close".
class OriginServer {
public:
    struct Response {
        std::string status = "200 OK";
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    struct Request {
        std::string method, target;
        std::map<std::string, std::string> headers;  // names lower-cased
        std::string body;
    };
    ~OriginServer();
    bool start();
    void stop();
    std::uint16_t port() const { return port_; }
    // Routes by path (the query left out); the handler runs on the connection's thread.
    void route(const std::string& path, std::function<Response(const Request&)> handler);
    std::vector<Request> requests();
    // Requests being answered right now, and the most there ever were at once.
    int inFlightMax() const { return maxInFlight_; }
    int inFlight() const { return inFlight_; }

private:
    void acceptLoop();
    void serve(int fd);
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::map<std::string, std::function<Response(const Request&)>> routes_;
    std::vector<Request> requests_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
};

// bearerbox and wapbox on 127.0.0.1 (WSP on UDP 9201), configured in a temporary folder.
class Kannel {
public:
    bool start(std::string* why);
    void stop();
    std::string logs();

private:
    TempDir dir_{"kannel"};
    ChildProcess bearerbox_, wapbox_;
};

// One WSP session polled like the transport polls it.
class WapDriver {
public:
    struct Reply {
        std::int32_t rc = 0;
        std::uint32_t status = 0;
        std::string contentType;
        std::vector<std::uint8_t> headers;
        std::string body;
        int pieces = 0;
        bool last = false;
    };
    ~WapDriver();
    // Creates the client with the session headers and capabilities, sends Connect and polls
    // until the session is up or fails.
    std::int32_t connect(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::int32_t caps[kWspCapCount], std::int32_t retryInterval = 1,
                         std::int32_t retries = 4);
    WspClient* client() { return client_; }
    std::int32_t redirects() const { return redirects_; }
    // Starts a method on the main client (when free) or on a new method client.
    struct Method {
        WspClient* client = nullptr;
        Reply reply;
        bool done = false;
    };
    std::int32_t start(Method* m, std::int32_t methodId, const std::string& url, const std::string& body = {},
                       const std::string& contentType = {});
    // One poll of a started method; true when it finished (m->reply.rc holds the result).
    bool poll(Method* m);
    Reply fetch(std::int32_t methodId, const std::string& url, const std::string& body = {},
                const std::string& contentType = {});
    void finish(Method* m);

private:
    WspClient* client_ = nullptr;
    std::int32_t redirects_ = 0;
    bool mainBusy_ = false;
};

}  // namespace kivotest
