// Messages between processes over Unix-domain sockets (see plat/xproc.h).
//
// The listening side runs one thread that accepts a connection, reads its one frame, acts and
// answers, then takes the next; a send is handed to the owning thread as a posted message to a
// hidden sink window, and the listener waits (at most the send time-out) for the sink to record
// the window procedure's answer. Requests the sink never saw are forgotten when listening stops.
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <thread>

#include "window/core_internal.h"
#include "plat/debugout.h"
#include "plat/device.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "plat/window.h"
#include "plat/xproc.h"

namespace plat {

namespace {

constexpr std::uint32_t kMagicRequest = 0x3150584Bu;  // "KXP1"
constexpr std::uint32_t kMagicAnswer = 0x5250584Bu;   // "KXPR"
constexpr std::uint32_t kStatusDone = 0;
constexpr std::uint32_t kStatusNoWindow = 1;
// Remote handles carry this bit, which no user-space pointer of this process has.
constexpr std::uint64_t kRemoteTag = std::uint64_t{1} << 62;
constexpr std::uint32_t kSinkMessage = WM_USER + 0x7A1;
constexpr char16_t kSinkClass[] = u"KivoXprocSink";
// A bind that finds its folder gone (removed by a program that stopped) tries again this often.
constexpr int kBindAttempts = 3;

std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t(Get32(p)) | std::uint64_t(Get32(p + 4)) << 32; }
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(std::uint8_t(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>* out, std::uint64_t v) {
    Put32(out, std::uint32_t(v));
    Put32(out, std::uint32_t(v >> 32));
}

// ---- Where the sockets lie.
//
// A socket's name holds at most 107 bytes, and a device folder's path can be longer than that:
// the sockets of a device folder lie in a short folder of the user's own instead, named by a
// digest of the device folder's real path, so that two device folders never see each other's
// windows and two names of one folder (a link, a relative path) meet in one place.

// Beneath a fixed root rather than TMPDIR or XDG_RUNTIME_DIR: a program started with another
// environment (a test's child, the Java runtime's fetch agent) must reach the same folder.
constexpr char kSocketRoot[] = "/tmp/kivo-";
// 16 bytes of SHA-256 as hex: far from any chance meeting of two device folders, and with the
// root, the user id and a pid the name stays under 80 bytes.
constexpr std::size_t kDigestBytes = 16;

std::mutex gLogMutex;
std::string gLogged;

// Says once why messages between programs cannot go (again only when the reason changes), so a
// program that keeps looking for another's window does not fill the log.
void LogOnce(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lk(gLogMutex);
        if (gLogged == reason) return;
        gLogged = reason;
    }
    const std::string line = "kivo: messages between programs are off: " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    OutputDebugString(Utf8ToUtf16(line).c_str());
}

enum class Folder { Ours, Absent, Refused };

// Makes the folder if it is missing (when asked to) and keeps it the user's alone: a folder of
// another user, or a link in its place (someone else's doing in a shared /tmp), is refused
// rather than used.
Folder PrivateFolder(const std::string& path, bool make, std::string* reason) {
    if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = path + " cannot be made (" + std::strerror(errno) + ")";
        return Folder::Refused;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && !make) return Folder::Absent;
    if (fd < 0) {
        *reason = path + " is not a folder of ours (" + std::strerror(errno) + ")";
        return Folder::Refused;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 0077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ok) *reason = path + " belongs to another user or cannot be made private";
    return ok ? Folder::Ours : Folder::Refused;
}

std::string Digest(const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < kDigestBytes) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < kDigestBytes; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 15]);
    }
    return out;
}

// The socket folder of the device folder, checked, and made when `make` (a listener's; one that
// only asks finds no window where there is no folder, and leaves none behind). The reason is
// logged on failure; kXprocErrPlace also when the folder is absent and not to be made.
std::int32_t SocketFolder(std::string* out, bool make) {
    std::string reason;
    char real[PATH_MAX];
    const std::string root = DeviceRoot();
    if (!::realpath(root.c_str(), real)) {
        LogOnce("the device folder " + root + " cannot be resolved (" + std::strerror(errno) + ")");
        return kXprocErrPlace;
    }
    const std::string digest = Digest(real);
    if (digest.empty()) {
        LogOnce("the device folder's digest cannot be made");
        return kXprocErrPlace;
    }
    const std::string user = kSocketRoot + std::to_string(::geteuid());
    const std::string folder = user + "/" + digest;
    Folder found = PrivateFolder(user, make, &reason);
    if (found == Folder::Ours) found = PrivateFolder(folder, make, &reason);
    if (found != Folder::Ours) {
        if (found == Folder::Refused) LogOnce(reason);
        return kXprocErrPlace;
    }
    *out = folder;
    return kXprocOk;
}

// ---- The listening side.

struct Pending {
    XprocFrame frame;
    HWND target = nullptr;
    bool done = false;
    LRESULT result = 0;
};

struct Listener {
    std::mutex m;
    std::condition_variable cv;
    int fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    HWND sink = nullptr;
    std::string path;
    std::string folder;
    std::vector<HWND> windows;  // id - 1 -> window
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
    std::uint64_t nextPending = 1;
    bool stopping = false;
};

Listener& L() {
    static Listener* l = new Listener;  // lives as long as the process; the thread may outlast main
    return *l;
}

std::uint32_t IdOf(HWND window) {
    Listener& l = L();
    std::lock_guard<std::mutex> lk(l.m);
    for (std::size_t i = 0; i < l.windows.size(); ++i)
        if (l.windows[i] == window) return static_cast<std::uint32_t>(i + 1);
    l.windows.push_back(window);
    return static_cast<std::uint32_t>(l.windows.size());
}

HWND WindowOf(std::uint32_t id) {
    Listener& l = L();
    std::lock_guard<std::mutex> lk(l.m);
    if (id == 0 || id > l.windows.size()) return nullptr;
    return l.windows[id - 1];
}

LRESULT SinkProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message != kSinkMessage) return DefWindowProc(hwnd, message, wParam, lParam);
    Listener& l = L();
    std::shared_ptr<Pending> p;
    {
        std::lock_guard<std::mutex> lk(l.m);
        auto it = l.pending.find(static_cast<std::uint64_t>(lParam));
        if (it == l.pending.end()) return 0;
        p = it->second;
    }
    LRESULT result = 0;
    if (IsWindow(p->target) && GetWindowThreadId(p->target) == GetCurrentThreadId()) {
        if (p->frame.op == kXprocOpForeground) {
            result = SetForegroundWindow(p->target) ? 1 : 0;
        } else if (p->frame.message == WM_COPYDATA) {
            COPYDATASTRUCT cds;
            cds.dwData = p->frame.dataType;
            cds.cbData = static_cast<std::uint32_t>(p->frame.data.size());
            cds.lpData = p->frame.data.empty() ? nullptr : p->frame.data.data();
            result = SendMessage(p->target, WM_COPYDATA, static_cast<WPARAM>(p->frame.wParam),
                                 reinterpret_cast<LPARAM>(&cds));
        } else {
            result = SendMessage(p->target, p->frame.message, static_cast<WPARAM>(p->frame.wParam),
                                 static_cast<LPARAM>(p->frame.lParam));
        }
    }
    std::lock_guard<std::mutex> lk(l.m);
    p->result = result;
    p->done = true;
    l.cv.notify_all();
    return 0;
}

// Runs a send or a foreground request on the sink's thread; 0 after the time-out.
LRESULT OnOwnerThread(HWND target, XprocFrame&& frame) {
    Listener& l = L();
    auto p = std::make_shared<Pending>();
    p->frame = std::move(frame);
    p->target = target;
    std::uint64_t key;
    {
        std::lock_guard<std::mutex> lk(l.m);
        if (l.stopping || !l.sink) return 0;
        key = l.nextPending++;
        l.pending[key] = p;
    }
    LRESULT result = 0;
    if (PostMessage(l.sink, kSinkMessage, 0, static_cast<LPARAM>(key))) {
        std::unique_lock<std::mutex> lk(l.m);
        l.cv.wait_for(lk, std::chrono::milliseconds(kXprocSendTimeoutMs), [&] { return p->done || l.stopping; });
        if (p->done) result = p->result;
    }
    std::lock_guard<std::mutex> lk(l.m);
    l.pending.erase(key);
    return result;
}

bool ReadAll(int fd, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* buf, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const ssize_t r = ::send(fd, buf + put, n - put, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<std::size_t>(r);
    }
    return true;
}

void SetTimeout(int fd, std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool SameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

void Answer(int fd, std::uint32_t status, std::uint64_t result) {
    std::vector<std::uint8_t> out;
    Put32(&out, kMagicAnswer);
    Put32(&out, status);
    Put64(&out, result);
    WriteAll(fd, out.data(), out.size());
}

void Serve(int fd) {
    SetTimeout(fd, kXprocSendTimeoutMs);
    if (!SameUser(fd)) return;
    std::vector<std::uint8_t> bytes(kXprocHeaderBytes);
    if (!ReadAll(fd, bytes.data(), bytes.size())) return;
    const std::uint32_t length = Get32(bytes.data() + 36);
    if (length > kXprocMaxData) return;
    bytes.resize(kXprocHeaderBytes + length);
    if (length && !ReadAll(fd, bytes.data() + kXprocHeaderBytes, length)) return;
    XprocFrame f;
    if (XprocReadFrame(bytes.data(), bytes.size(), &f, nullptr) != kXprocOk) return;
    if (f.op == kXprocOpFind) {
        std::u16string cls, title;
        const std::size_t units = f.data.size() / 2;
        std::u16string all(units, u'\0');
        for (std::size_t i = 0; i < units; ++i) all[i] = char16_t(f.data[2 * i] | f.data[2 * i + 1] << 8);
        const bool anyClass = f.dataType == kXprocAnyClass;
        const std::size_t classUnits = anyClass ? 0 : f.dataType;
        cls = all.substr(0, classUnits);
        title = all.substr(classUnits);
        HWND w = FindLocalWindow(anyClass ? nullptr : cls.c_str(), f.wParam == 1 ? title.c_str() : nullptr);
        if (w && w != L().sink) {
            Answer(fd, kStatusDone, IdOf(w));
        } else {
            Answer(fd, kStatusNoWindow, 0);
        }
        return;
    }
    HWND target = WindowOf(f.window);
    if (!IsWindow(target)) {
        Answer(fd, kStatusNoWindow, 0);
        return;
    }
    switch (f.op) {
        case kXprocOpIsWindow: Answer(fd, kStatusDone, 1); return;
        case kXprocOpPost:
            Answer(fd, kStatusDone,
                   PostMessage(target, f.message, static_cast<WPARAM>(f.wParam), static_cast<LPARAM>(f.lParam)) ? 1 : 0);
            return;
        default: {
            const LRESULT r = OnOwnerThread(target, std::move(f));
            Answer(fd, kStatusDone, static_cast<std::uint64_t>(r));
            return;
        }
    }
}

void ListenLoop() {
    Listener& l = L();
    for (;;) {
        pollfd fds[2] = {{l.fd, POLLIN, 0}, {l.wake[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int c = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        Serve(c);
        ::close(c);
    }
}

// ---- The asking side.

HWND RemoteHandle(std::uint32_t pid, std::uint32_t id) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(kRemoteTag | std::uint64_t(pid) << 32 | id));
}
std::uint32_t PidOf(HWND w) { return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(w) >> 32) & 0x3FFFFFFF); }
std::uint32_t IdOfRemote(HWND w) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(w)); }

std::string SocketName(const std::string& folder, std::uint32_t pid) {
    return folder + "/" + std::to_string(pid) + ".sock";
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
    if (path.size() >= sizeof addr->sun_path) return false;
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// -1 when nobody listens there (a stale socket is removed).
int Connect(const std::string& folder, std::uint32_t pid) {
    const std::string path = SocketName(folder, pid);
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == ECONNREFUSED) ::unlink(path.c_str());
        ::close(fd);
        return -1;
    }
    if (!SameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The answer's status and result; false when there was none.
bool Ask(const std::string& folder, std::uint32_t pid, const XprocFrame& f, std::uint32_t* status,
         std::uint64_t* result) {
    const int fd = Connect(folder, pid);
    if (fd < 0) return false;
    SetTimeout(fd, kXprocSendTimeoutMs);
    const std::vector<std::uint8_t> bytes = XprocWriteFrame(f);
    std::uint8_t answer[kXprocAnswerBytes];
    const bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ReadAll(fd, answer, sizeof answer) &&
                    Get32(answer) == kMagicAnswer;
    ::close(fd);
    if (!ok) return false;
    *status = Get32(answer + 4);
    *result = Get64(answer + 8);
    return true;
}

bool AskWindow(HWND w, XprocFrame f, std::uint64_t* result) {
    if (!IsRemoteWindow(w)) return false;
    f.window = IdOfRemote(w);
    std::string folder;
    if (SocketFolder(&folder, false) != kXprocOk) return false;
    std::uint32_t status = 0;
    std::uint64_t r = 0;
    if (!Ask(folder, PidOf(w), f, &status, &r) || status != kStatusDone) return false;
    *result = r;
    return true;
}

}  // namespace

std::int32_t XprocReadFrame(const std::uint8_t* bytes, std::size_t size, XprocFrame* out, std::size_t* used) {
    if (!bytes || !out) return kXprocErrFrame;
    if (size < kXprocHeaderBytes) return kXprocErrShort;
    if (Get32(bytes) != kMagicRequest) return kXprocErrFrame;
    XprocFrame f;
    f.op = Get32(bytes + 4);
    f.window = Get32(bytes + 8);
    f.message = Get32(bytes + 12);
    f.wParam = Get64(bytes + 16);
    f.lParam = Get64(bytes + 24);
    f.dataType = Get32(bytes + 32);
    const std::uint32_t length = Get32(bytes + 36);
    if (f.op < kXprocOpFind || f.op > kXprocOpForeground || length > kXprocMaxData) return kXprocErrFrame;
    // Only a find names its windows in data, and only a send of WM_COPYDATA carries any; posts
    // are scalars, since no pointer means anything in the other process.
    const bool copyData = f.op == kXprocOpSend && f.message == WM_COPYDATA;
    if (f.op == kXprocOpPost && f.message == WM_COPYDATA) return kXprocErrFrame;
    if (length && f.op != kXprocOpFind && !copyData) return kXprocErrFrame;
    if (f.op == kXprocOpFind) {
        if (length % 2 != 0) return kXprocErrFrame;
        if (f.dataType != kXprocAnyClass && std::uint64_t(f.dataType) * 2 > length) return kXprocErrFrame;
        if (f.wParam > 1) return kXprocErrFrame;
    }
    if (size - kXprocHeaderBytes < length) return kXprocErrShort;
    f.data.assign(bytes + kXprocHeaderBytes, bytes + kXprocHeaderBytes + length);
    *out = std::move(f);
    if (used) *used = kXprocHeaderBytes + length;
    return kXprocOk;
}

std::vector<std::uint8_t> XprocWriteFrame(const XprocFrame& f) {
    std::vector<std::uint8_t> out;
    Put32(&out, kMagicRequest);
    Put32(&out, f.op);
    Put32(&out, f.window);
    Put32(&out, f.message);
    Put64(&out, f.wParam);
    Put64(&out, f.lParam);
    Put32(&out, f.dataType);
    Put32(&out, static_cast<std::uint32_t>(f.data.size()));
    out.insert(out.end(), f.data.begin(), f.data.end());
    return out;
}

std::string XprocRunFolder() {
    std::string folder;
    return SocketFolder(&folder, true) == kXprocOk ? folder : std::string();
}

std::int32_t XprocListen() {
    Listener& l = L();
    std::lock_guard<std::mutex> lk(l.m);
    if (l.fd >= 0) return kXprocOk;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogOnce(std::string("no socket (") + std::strerror(errno) + ")");
        return kXprocErrSocket;
    }
    // Another program of the device folder that stops may remove the folder between its making
    // and the bind: it is made again then.
    int bound = -1;
    for (int attempt = 0; attempt < kBindAttempts && bound != 0; ++attempt) {
        const std::int32_t placed = SocketFolder(&l.folder, true);
        if (placed != kXprocOk) {
            ::close(fd);
            return placed;
        }
        l.path = SocketName(l.folder, static_cast<std::uint32_t>(::getpid()));
        sockaddr_un addr;
        if (!FillAddress(l.path, &addr)) break;
        ::unlink(l.path.c_str());
        // The socket is made unreachable to others before it has a name.
        const mode_t old = ::umask(0077);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (bound != 0 && errno != ENOENT) break;
    }
    if (bound != 0 || ::chmod(l.path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::pipe2(l.wake, O_CLOEXEC) != 0) {
        LogOnce("the socket " + l.path + " cannot be made (" + std::strerror(errno) + ")");
        ::close(fd);
        if (bound == 0) ::unlink(l.path.c_str());
        return kXprocErrSocket;
    }
    WindowClass wc;
    wc.proc = SinkProc;
    wc.className = kSinkClass;
    RegisterClass(wc);
    l.sink = CreateWindowEx(0, kSinkClass, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
    l.fd = fd;
    l.stopping = false;
    l.thread = std::thread(ListenLoop);
    return kXprocOk;
}

void XprocStop() {
    Listener& l = L();
    {
        std::lock_guard<std::mutex> lk(l.m);
        if (l.fd < 0) return;
        l.stopping = true;
        l.cv.notify_all();
    }
    const char byte = 1;
    (void)!::write(l.wake[1], &byte, 1);
    if (l.thread.joinable()) l.thread.join();
    std::lock_guard<std::mutex> lk(l.m);
    ::close(l.fd);
    ::close(l.wake[0]);
    ::close(l.wake[1]);
    l.fd = -1;
    ::unlink(l.path.c_str());
    // The last program of the device folder leaves no folder behind (others keep theirs busy).
    ::rmdir(l.folder.c_str());
    l.pending.clear();
    if (l.sink && GetWindowThreadId(l.sink) == GetCurrentThreadId()) DestroyWindow(l.sink);
    l.sink = nullptr;
}

bool IsRemoteWindow(HWND window) {
    const auto v = reinterpret_cast<std::uintptr_t>(window);
    return (v & kRemoteTag) != 0 && (v >> 63) == 0 && !KnownWindow(window);
}

HWND XprocFindWindow(const char16_t* className, const char16_t* title) {
    XprocFrame f;
    f.op = kXprocOpFind;
    std::u16string text;
    if (className) {
        text = className;
        if (text.size() > kXprocMaxData / 4) return nullptr;
        f.dataType = static_cast<std::uint32_t>(text.size());
    } else {
        f.dataType = kXprocAnyClass;
    }
    if (title) {
        const std::u16string t = title;
        if (t.size() > kXprocMaxData / 4) return nullptr;
        text += t;
        f.wParam = 1;
    }
    for (char16_t u : text) {
        f.data.push_back(std::uint8_t(u));
        f.data.push_back(std::uint8_t(u >> 8));
    }
    std::string folder;
    if (SocketFolder(&folder, false) != kXprocOk) return nullptr;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return nullptr;
    std::vector<std::uint32_t> pids;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (end == e->d_name || std::strcmp(end, ".sock") != 0 || pid == 0 || pid > 0x3FFFFFFF) continue;
        if (pid == static_cast<unsigned long>(::getpid())) continue;
        pids.push_back(static_cast<std::uint32_t>(pid));
    }
    ::closedir(dir);
    for (std::uint32_t pid : pids) {
        std::uint32_t status = 0;
        std::uint64_t id = 0;
        if (Ask(folder, pid, f, &status, &id) && status == kStatusDone && id != 0 && id <= 0xFFFFFFFFu)
            return RemoteHandle(pid, static_cast<std::uint32_t>(id));
    }
    return nullptr;
}

bool XprocPostMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) return false;
    XprocFrame f;
    f.op = kXprocOpPost;
    f.message = message;
    f.wParam = wParam;
    f.lParam = static_cast<std::uint64_t>(lParam);
    std::uint64_t r = 0;
    return AskWindow(window, f, &r) && r == 1;
}

LRESULT XprocSendMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    XprocFrame f;
    f.op = kXprocOpSend;
    f.message = message;
    f.wParam = wParam;
    if (message == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!cds || cds->cbData > kXprocMaxData || cds->dwData > 0xFFFFFFFFu || (cds->cbData && !cds->lpData))
            return 0;
        f.dataType = static_cast<std::uint32_t>(cds->dwData);
        const auto* p = static_cast<const std::uint8_t*>(cds->lpData);
        f.data.assign(p, p + cds->cbData);
    } else {
        f.lParam = static_cast<std::uint64_t>(lParam);
    }
    std::uint64_t r = 0;
    return AskWindow(window, f, &r) ? static_cast<LRESULT>(r) : 0;
}

bool XprocIsWindow(HWND window) {
    XprocFrame f;
    f.op = kXprocOpIsWindow;
    std::uint64_t r = 0;
    return AskWindow(window, f, &r) && r == 1;
}

bool XprocSetForegroundWindow(HWND window) {
    XprocFrame f;
    f.op = kXprocOpForeground;
    std::uint64_t r = 0;
    return AskWindow(window, f, &r) && r == 1;
}

}  // namespace plat
