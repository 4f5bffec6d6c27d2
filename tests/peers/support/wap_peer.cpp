/*
 * Builds the surroundings a WSP client is tested in and drives that client through them.
 * EnterPrivateNetwork has to come first, before OriginServer::start creates a thread. The origin
 * and Kannel are then started, and WapDriver::connect opens the session on the port it is given. A
 * method goes through start, then poll until it returns true, then finish; fetch does all three.
 * Reply data does not come back through poll's return value: the WSP client hands it to onPiece,
 * which fills the Reply inside the Method. In OriginServer one mutex guards routes, recorded
 * requests and worker threads, while the counters are atomics.
 */
#include "wap_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "zdd_netapi.h"

namespace kivotest {

namespace {

constexpr const char* kBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kWapbox = "/usr/sbin/wapbox";
// Kannel's fixed ports inside the namespace: admin, the wapbox link, and WSP over UDP.
constexpr std::uint16_t kAdminPort = 13000;
// The number can be fixed because the ports belong to the private namespace; in a shared one, two
// test runs at the same time would collide on it.
constexpr std::uint16_t kWapboxPort = 13002;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Counts what is already in out towards want: with 4 bytes present and want 10, it reads until at
// least 10 are there. A recv may bring more than asked for, so out can end up longer than want.
// Returns false on end of stream, error or timeout, leaving the partial data in out.
bool readAll(int fd, std::string* out, std::size_t want) {
    char buf[16384];
    while (out->size() < want) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        out->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Response callback whose context is the Reply to fill. Status, content type and headers are taken
// from the first piece and left alone afterwards, while the body grows with each call: pieces
// "ab", "cd" and "e" give "abcde" with pieces at 3.
std::int32_t onPiece(const std::uint8_t* data, std::uint32_t length, std::uint32_t status, const char* type,
                     const std::uint8_t* headers, std::uint32_t headersLength, std::uint8_t last, WspClient*,
                     void* context) {
    auto* r = static_cast<WapDriver::Reply*>(context);
    if (r->pieces++ == 0) {
        r->status = status;
        r->contentType = type != nullptr ? type : "";
        r->headers.assign(headers, headers + headersLength);
    }
    r->body.append(reinterpret_cast<const char*>(data), length);
    r->last = last != 0;
    return 0;
}

// Tells "poll again" codes from final ones. A code missing here ends the polling loops at once and
// is reported as the result.
bool waiting(std::int32_t rc) {
    return rc == WSP_WAIT_NOTHING_YET || rc == WSP_WAIT_MORE_PARTS || rc == WSP_WAIT_GROUP_ACK ||
           rc == ZDD_NET_WOULD_BLOCK;
}

}  // namespace

bool EnterPrivateNetwork(std::string* why) {
    // unshare moves the calling thread, and threads or children created later inherit its
    // namespace; a thread that already existed would stay in the old one. The call needs
    // administrative privilege, so a plain user normally gets the error text here.
    if (::unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
        return false;
    }
    if (std::system("ip link set lo up") != 0) {
        *why = "\"ip link set lo up\" failed inside the new namespace";
        return false;
    }
    return true;
}

// ADD_FAILURE marks the test failed but does not leave it, so the caller still has to return by
// itself. CI must be exactly "true"; "1" counts as outside CI.
void PeerUnavailable(const std::string& why) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
        ADD_FAILURE() << "peer could not start: " << why;
    } else {
        std::cerr << "peer could not start (not a failure outside CI): " << why << "\n";
    }
}

// ---- Origin

OriginServer::~OriginServer() { stop(); }

bool OriginServer::start() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname below
    // finds out which, and port() hands it to the tests.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) return false;
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Set before the thread exists, since acceptLoop leaves as soon as it sees false.
    running_ = true;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void OriginServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop, and covers a
    // server that was never started.
    if (!running_) return;
    running_ = false;
    // The acceptor is joined first, so no worker can be added after the list is taken below.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        // The threads are moved out under the lock and joined without it. serve takes the same
        // mutex, so joining while holding it would deadlock with a worker still on its way to
        // record a request.
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    ::close(listen_);
}

void OriginServer::route(const std::string& path, std::function<Response(const Request&)> handler) {
    // Handlers may be added or replaced while the server runs; a request already looked up keeps
    // the copy it took.
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(handler);
}

std::vector<OriginServer::Request> OriginServer::requests() {
    // Returns a copy, so the caller can inspect it while workers go on appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void OriginServer::acceptLoop() {
    while (running_) {
        pollfd p{listen_, POLLIN, 0};
        // The 50 ms limit lets the loop look at running_ again, so stop() is not held up by a
        // quiet socket.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void OriginServer::serve(int fd) {
    // Limits each recv to 10 seconds of silence; without it an idle connection would keep its
    // worker, and so stop(), waiting.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    std::size_t headEnd = std::string::npos;
    char buf[8192];
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        in.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    const std::string head = in.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // The target lies between the first and the last space. In "GET /a?x=1 HTTP/1.1" these are at
    // 3 and 10, so 6 characters from position 4 give "/a?x=1".
    const std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        const std::string line = head.substr(pos, e - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            req.headers[lower(line.substr(0, colon))] = value;
        }
        pos = e + 2;
    }
    // The recv that completed the head may have brought the start of the body too; that part is
    // kept, and readAll fetches the rest up to Content-Length.
    req.body = in.substr(headEnd + 4);
    const auto cl = req.headers.find("content-length");
    if (cl != req.headers.end()) readAll(fd, &req.body, std::strtoul(cl->second.c_str(), nullptr, 10));
    std::string path = req.target;
    if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));
    path = path.substr(0, path.find('?'));
    std::function<Response(const Request&)> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the handler runs, so requests() also shows those still being answered
        // and those without a route.
        requests_.push_back(req);
        const auto r = routes_.find(path);
        // The handler is copied and later run without the lock, so a slow one does not hold up
        // other connections and may itself call route() or requests().
        if (r != routes_.end()) handler = r->second;
    }
    const int now = ++inFlight_;
    int seen = maxInFlight_;
    // Raises the maximum without a lock. A failed exchange reloads seen: with now at 3, if another
    // worker has just stored 4, seen becomes 4 and the loop ends without lowering it.
    while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
    }
    Response resp;
    if (handler) {
        resp = handler(req);
    } else {
        resp.status = "404 Not Found";
        resp.headers = {{"Content-Type", "text/plain"}};
        resp.body = "no route";
    }
    std::string out = "HTTP/1.1 " + resp.status + "\r\n";
    for (const auto& [name, value] : resp.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n" + resp.body;
    // Lowered before sending, so a client that has the reply no longer finds its request counted
    // in inFlight().
    --inFlight_;
    std::size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a
        // SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// ---- Kannel

bool Kannel::start(std::string* why) {
    if (::access(kBearerbox, X_OK) != 0 || ::access(kWapbox, X_OK) != 0) {
        *why = "kannel's bearerbox or wapbox is not installed";
        return false;
    }
    const std::string conf = dir_.path() + "/kannel.conf";
    // One file configures both programs. The stream is a temporary, so it is flushed and closed at
    // the end of this statement, before bearerbox reads it.
    std::ofstream(conf) << "group = core\n"
                           "admin-port = " << kAdminPort << "\n"
                           "admin-password = peer-test\n"
                           "wapbox-port = " << kWapboxPort << "\n"
                           "wdp-interface-name = \"127.0.0.1\"\n"
                           "box-allow-ip = \"127.0.0.1\"\n"
                           "log-file = \"" << dir_.path() << "/bearerbox.log\"\n"
                           "log-level = 0\n\n"
                           "group = wapbox\n"
                           "bearerbox-host = \"127.0.0.1\"\n"
                           "log-file = \"" << dir_.path() << "/wapbox.log\"\n"
                           "log-level = 0\n"
                           "syslog-level = none\n";
    // The bearerbox must be listening on the wapbox port before the wapbox starts, because the
    // wapbox connects to it.
    if (!bearerbox_.start({kBearerbox, conf}, {}, dir_.path() + "/bearerbox.out") ||
        !WaitForPort(kWapboxPort, 10000)) {
        *why = "bearerbox did not start: " + logs();
        return false;
    }
    if (!wapbox_.start({kWapbox, conf}, {}, dir_.path() + "/wapbox.out")) {
        *why = "wapbox did not start";
        return false;
    }
    // The wapbox registers with the bearerbox shortly after it starts.
    for (int i = 0; i < 100; ++i) {
        std::ifstream log(dir_.path() + "/bearerbox.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        if (text.find("wapbox") != std::string::npos || text.find("WAPBOX") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!wapbox_.running()) {
        *why = "wapbox stopped: " + logs();
        return false;
    }
    return true;
}

void Kannel::stop() {
    // Reverse of the start order, so the wapbox does not lose its bearerbox while still running.
    wapbox_.stop();
    bearerbox_.stop();
}

std::string Kannel::logs() {
    std::string all;
    for (const char* name : {"/bearerbox.out", "/wapbox.out", "/wapbox.log"}) {
        std::ifstream f(dir_.path() + name);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Keeps the end of a long log, where the reason for a stop usually is: of 10000 characters
        // the last 4000 remain. A file that cannot be opened gives an empty section.
        if (text.size() > 4000) text = text.substr(text.size() - 4000);
        all += std::string(name) + ":\n" + text + "\n";
    }
    return all;
}

// ---- Driver

WapDriver::~WapDriver() {
    if (client_ != nullptr) {
        zdi_WSPDisconnect(client_);
        zdi_WSPDestroyClient(client_);
    }
}

std::int32_t WapDriver::connect(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::int32_t caps[kWspCapCount], std::int32_t retryInterval,
                                std::int32_t retries) {
    zdd_NetInitialize();
    std::int32_t rc = zdi_WSPCreateClient("127.0.0.1", port, 0, 0, &client_);
    if (rc != 0) return rc;
    zdi_WSPSetOption(client_, WSP_OPT_RETRY_INTERVAL, retryInterval);
    zdi_WSPSetOption(client_, WSP_OPT_MAX_RETRIES, retries);
    for (const auto& [name, value] : headers) {
        rc = zdi_WSPAddHeader(client_, name.c_str(), value.c_str());
        if (rc != 0) return rc;
    }
    zdi_WSPResetMethodState(client_);
    // Evaluated left to right and stopped at the first failure, so rc holds that step's code and
    // Connect is not sent after a failed encoding.
    if ((rc = zdi_WSPEncodeHeaderList(client_)) != 0 || (rc = zdi_WSPSetCapabilities(client_, caps)) != 0 ||
        (rc = zdi_WSPConnect(client_)) != 0) {
        return rc;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        // A redirect is counted and polled again without a pause. When the 60 seconds run out, the
        // last code seen is returned, so the caller must not expect a separate timeout code.
        rc = zdi_WSPHandleRedirect(client_);
        if (rc == WSP_REDIRECTED) {
            ++redirects_;
            continue;
        }
        if (!waiting(rc)) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rc;
}

// The Method must stay at the same address until it is finished, because the callback keeps a
// pointer to its reply. The first method takes the main client; while that is busy, a null
// m->client is passed and the send call supplies a method client.
std::int32_t WapDriver::start(Method* m, std::int32_t methodId, const std::string& url, const std::string& body,
                              const std::string& contentType) {
    zdi_WSPClearHeaders(client_);
    if (!contentType.empty()) zdi_WSPAddHeader(client_, "Content-Type", contentType.c_str());
    zdi_WSPEncodeHeaderList(client_);
    m->client = mainBusy_ ? nullptr : client_;
    if (m->client == client_) {
        mainBusy_ = true;
        zdi_WSPSetResponseCallback(client_, onPiece, &m->reply);
    }
    std::int32_t rc = zdi_WSPSendMethod(client_, methodId, url.c_str(),
                                        reinterpret_cast<const std::uint8_t*>(body.data()),
                                        static_cast<std::int32_t>(url.size()), static_cast<std::int32_t>(body.size()),
                                        &m->client);
    // A method client copies the main client's callback when it is made; point it at this
    // method's reply before anything can arrive for it.
    if (m->client != nullptr && m->client != client_) zdi_WSPSetResponseCallback(m->client, onPiece, &m->reply);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rc == WSP_WAIT_GROUP_ACK && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Continues the same send after a group acknowledgement: the body pointer is null this
        // time, while both sizes are repeated.
        rc = zdi_WSPSendMethod(client_, methodId, url.c_str(), nullptr, static_cast<std::int32_t>(url.size()),
                               static_cast<std::int32_t>(body.size()), &m->client);
    }
    // A failed start counts as finished, so poll returns true without touching the client.
    if (rc != 0) {
        m->reply.rc = rc;
        m->done = true;
    }
    return rc;
}

bool WapDriver::poll(Method* m) {
    if (m->done) return true;
    // The output pointers are null because onPiece collects the reply; only the return code is of
    // interest here.
    const std::int32_t rc = zdi_WSPReceiveReply(m->client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (waiting(rc)) return false;
    m->reply.rc = rc;
    m->done = true;
    return true;
}

// Needed after failed methods as well: it frees the main client for the next start, or deletes the
// method client. Clearing m->client makes a second call do nothing.
void WapDriver::finish(Method* m) {
    if (m->client == client_) {
        mainBusy_ = false;
    } else if (m->client != nullptr) {
        zdi_WSPDeleteMethodClient(m->client);
    }
    m->client = nullptr;
}

WapDriver::Reply WapDriver::fetch(std::int32_t methodId, const std::string& url, const std::string& body,
                                  const std::string& contentType) {
    Method m;
    if (start(&m, methodId, url, body, contentType) == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!poll(&m) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // rc starts at 0, so without this a fetch that ran out of its 120 seconds would look like
        // a success.
        if (!m.done) m.reply.rc = WSP_WAIT_NOTHING_YET;
    }
    finish(&m);
    return m.reply;
}

}  // namespace kivotest
