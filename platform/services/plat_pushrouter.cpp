// The push router's queues, its client calls and the parsers of its two
// feeds (see plat/pushrouter.h for the spool scheme).
//
// A spooled push is one file: the headers' length as four little-endian
// bytes, the headers, then the body. Waiting files are named by a 20-digit
// arrival number with ".push", so their names sort in arrival order; the
// router writes ".tmp-N" first and links it under a name no push holds. A
// reader takes the oldest by locking it (flock) and renaming it to
// ".claim-NAME-PID-N"; it deletes the claim only once the push is handled,
// and renames it back to NAME when it is not. A claim whose lock nobody
// holds belongs to a reader that ended without either: whoever lists the
// queue next renames it back. A rename that fails because the file has
// gone means another reader was faster: the reader goes on to the next.
//
// The spool is a hand-off between two processes, kept as safe as the
// message store it feeds: a push written survives the death of either
// process, and no write waits for the disk.
//
// The unit-push parser reads through one cursor that knows its end: every
// read checks what is left, and a failed read fails the datagram.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "plat/device.h"
#include "plat/localmem.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "system/sync_internal.h"

namespace plat {

namespace {

constexpr const char16_t* kClientsKey = u"Software\\Kivo\\PushRouter\\Clients";
constexpr const char* kWaitingSuffix = ".push";
constexpr const char* kClaimPrefix = ".claim-";
constexpr std::size_t kSeqDigits = 20;
constexpr std::size_t kWaitingNameLength = kSeqDigits + 5;
// A spool file is at most a datagram's headers and body.
constexpr std::size_t kMaxSpoolFile = 4 + kPushRouterMaxHeaders + kPushRouterMaxBody;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Hex(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string QueueDir(std::string_view contentType) {
    std::string dir = DeviceStoreDir();
    ::mkdir(dir.c_str(), 0700);
    dir += "/pushrouter";
    ::mkdir(dir.c_str(), 0700);
    dir += "/q-" + Hex(Lower(contentType));
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string SpoolDir() {
    std::string dir = DeviceStoreDir();
    ::mkdir(dir.c_str(), 0700);
    dir += "/pushrouter";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// The lock file that open router handles hold shared.
std::string ReadersFile(const std::string& dir) { return dir + "/.readers"; }

bool IsWaitingName(std::string_view name) {
    return name.size() == kWaitingNameLength &&
           name.compare(kSeqDigits, std::string::npos, kWaitingSuffix) == 0 &&
           std::all_of(name.begin(), name.begin() + kSeqDigits, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t SeqOf(std::string_view waitingName) {
    std::uint64_t seq = 0;
    for (std::size_t i = 0; i < kSeqDigits; ++i) seq = seq * 10 + static_cast<std::uint64_t>(waitingName[i] - '0');
    return seq;
}

// The waiting name a claim file was taken from, or empty.
std::string_view ClaimedName(std::string_view name) {
    const std::size_t prefix = std::strlen(kClaimPrefix);
    if (name.size() <= prefix + kWaitingNameLength || name.compare(0, prefix, kClaimPrefix) != 0) return {};
    const std::string_view claimed = name.substr(prefix, kWaitingNameLength);
    return IsWaitingName(claimed) ? claimed : std::string_view();
}

// Renames a claim back to its waiting name when no reader holds it: the
// reader that took it ended without handling it. The lock is taken on the
// file the name still stands for, so a claim confirmed or put back
// meanwhile is left alone.
bool Recover(const std::string& dir, const std::string& claim) {
    const std::string path = dir + "/" + claim;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool back = false;
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        const std::string waiting = dir + "/" + std::string(ClaimedName(claim));
        back = ::rename(path.c_str(), waiting.c_str()) == 0;
    }
    ::close(fd);
    return back;
}

// Waiting files, oldest first, after the claims of readers that are gone
// were put back. *newest (when given) is the highest arrival number found,
// claims included.
std::vector<std::string> Waiting(const std::string& dir, std::uint64_t* newest = nullptr) {
    std::vector<std::string> names, stale;
    if (newest) *newest = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (IsWaitingName(name)) {
            if (newest) *newest = std::max(*newest, SeqOf(name));
            names.push_back(std::move(name));
        } else if (const std::string_view claimed = ClaimedName(name); !claimed.empty()) {
            if (newest) *newest = std::max(*newest, SeqOf(claimed));
            stale.push_back(std::move(name));
        }
    }
    ::closedir(d);
    for (const std::string& claim : stale)
        if (Recover(dir, claim)) names.emplace_back(ClaimedName(claim));
    std::sort(names.begin(), names.end());
    return names;
}

bool AnyWaiting(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (IsWaitingName(e->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool ReadAll(int fd, std::string* out, std::size_t limit) {
    out->clear();
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (out->size() + static_cast<std::size_t>(n) > limit) return false;
        out->append(buf, static_cast<std::size_t>(n));
    }
}

bool WriteAll(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size();
    return ::close(fd) == 0 && ok;
}

std::u16string ClientKey(const char16_t* contentType) {
    return std::u16string(kClientsKey) + u"\\" + Utf8ToUtf16(Hex(Lower(Utf16ToUtf8(contentType))));
}

bool QueryString(HKEY key, const char16_t* name, std::u16string* out) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != 0 || type != REG_SZ) return false;
    std::vector<std::uint8_t> data(size + 2, 0);
    if (RegQueryValueEx(key, name, nullptr, &type, data.data(), &size) != 0) return false;
    out->clear();
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (!u) break;
        out->push_back(u);
    }
    return true;
}

// A bounded cursor over one datagram.
struct Reader {
    const std::uint8_t* at;
    const std::uint8_t* end;
    bool failed = false;

    std::size_t left() const { return static_cast<std::size_t>(end - at); }
    std::uint8_t byte() {
        if (at == end) {
            failed = true;
            return 0;
        }
        return *at++;
    }
    // A uintvar: seven bits per byte, high bit set on all but the last; at
    // most five bytes and 32 bits.
    std::uint32_t uintvar() {
        std::uint64_t value = 0;
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = byte();
            if (failed) return 0;
            value = (value << 7) | (b & 0x7Fu);
            if (!(b & 0x80u)) {
                if (value > 0xFFFFFFFFu) failed = true;
                return static_cast<std::uint32_t>(value);
            }
        }
        failed = true;
        return 0;
    }
};

constexpr std::uint8_t kPduPush = 0x06;
constexpr std::uint8_t kQuote = 0x7F;
constexpr std::uint8_t kLengthQuote = 0x1F;

// The well-known content types a push router takes, by their WSP code.
struct WellKnownType {
    std::uint8_t code;
    const char* name;
};
constexpr WellKnownType kWellKnownTypes[] = {
    {0x2D, "text/vnd.wap.si"},
    {0x2E, "application/vnd.wap.sic"},
    {0x2F, "text/vnd.wap.sl"},
    {0x30, "application/vnd.wap.slc"},
};

bool ValidTypeText(std::string_view s) {
    if (s.empty() || s.size() > kPushRouterMaxContentType) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A media type: a well-known short integer or a zero-ended text.
HRESULT ReadMedia(Reader* r, std::string* out) {
    const std::uint8_t first = r->byte();
    if (r->failed) return PUSHROUTER_E_MALFORMED;
    if (first & 0x80u) {
        for (const auto& t : kWellKnownTypes)
            if (t.code == (first & 0x7Fu)) {
                *out = t.name;
                return S_OK;
            }
        return PUSHROUTER_E_MALFORMED;
    }
    if (first < 0x20) return PUSHROUTER_E_MALFORMED;  // a long integer names no push type
    std::string text;
    if (first != kQuote) text.push_back(static_cast<char>(first));
    for (;;) {
        const std::uint8_t c = r->byte();
        if (r->failed) return PUSHROUTER_E_MALFORMED;
        if (c == 0) break;
        if (text.size() >= kPushRouterMaxContentType) return PUSHROUTER_E_MALFORMED;
        text.push_back(static_cast<char>(c));
    }
    if (!ValidTypeText(text)) return PUSHROUTER_E_MALFORMED;
    *out = Lower(text);
    return S_OK;
}

}  // namespace

struct PushRouter {
    std::string dir;
    int readers = -1;  // the shared lock that says a reader is there
    HANDLE event = nullptr;
    std::uint32_t claims = 0;
    // The waiting names as last listed, oldest first; those from `next` on
    // have not been tried. Pushes come in arrival order, so the queue is
    // listed again only once these are used up.
    std::vector<std::string> known;
    std::size_t next = 0;
    // The push taken and not yet confirmed: its claim, locked while this
    // handle holds it, and the name it waited under.
    int pendingFd = -1;
    std::string pendingClaim;
    std::string pendingName;
};

namespace {

void Relist(PushRouter* router) {
    router->known = Waiting(router->dir);
    router->next = 0;
}

void ForgetPending(PushRouter* router) {
    ::close(router->pendingFd);
    router->pendingFd = -1;
    router->pendingClaim.clear();
    router->pendingName.clear();
}

// The taken push waits again under its own name, the oldest, read first.
void PutBack(PushRouter* router) {
    if (router->pendingFd < 0) return;
    if (::rename(router->pendingClaim.c_str(), (router->dir + "/" + router->pendingName).c_str()) == 0)
        router->known.insert(router->known.begin() + static_cast<std::ptrdiff_t>(router->next), router->pendingName);
    ForgetPending(router);
}

}  // namespace

HRESULT PushRouterRegisterClient(const char16_t* contentType, const char16_t* applicationId,
                                 const char16_t* program, const char16_t* parameters) {
    if (!contentType || !program) return E_INVALIDARG;
    if (Utf16ToUtf8(contentType).size() > kPushRouterMaxContentType) return E_INVALIDARG;
    const std::u16string key = ClientKey(contentType);
    const char16_t* app = applicationId ? applicationId : u"";
    const char16_t* params = parameters ? parameters : u"";
    if (RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), u"ContentType", contentType) != 0 ||
        RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), u"ApplicationId", app) != 0 ||
        RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), u"Path", program) != 0 ||
        RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), u"Parameters", params) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT PushRouterUnregisterClient(const char16_t* contentType) {
    if (!contentType) return E_INVALIDARG;
    return RegDeleteKey(HKEY_LOCAL_MACHINE, ClientKey(contentType).c_str()) == 0 ? S_OK : PUSHROUTER_E_NO_CLIENT;
}

HRESULT PushRouterLookupClient(const char16_t* contentType, PushRouterClient* out) {
    if (!contentType || !out) return E_INVALIDARG;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ClientKey(contentType).c_str(), 0, KEY_READ, &key) != 0)
        return PUSHROUTER_E_NO_CLIENT;
    const bool ok = QueryString(key, u"Path", &out->program);
    if (!QueryString(key, u"Parameters", &out->parameters)) out->parameters.clear();
    RegCloseKey(key);
    return ok ? S_OK : PUSHROUTER_E_NO_CLIENT;
}

HRESULT PushRouterOpen(const char16_t* contentType, const char16_t*, HPUSHROUTER* outRouter, HANDLE* outEvent) {
    if (!outRouter || !outEvent) return E_INVALIDARG;
    *outRouter = nullptr;
    *outEvent = nullptr;
    const std::string type = contentType ? Utf16ToUtf8(contentType) : std::string();
    if (type.size() > kPushRouterMaxContentType) return E_INVALIDARG;
    auto* router = new PushRouter;
    router->dir = QueueDir(type);
    router->readers = ::open(ReadersFile(router->dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (router->readers >= 0) ::flock(router->readers, LOCK_SH);
    // What a reader that ended left claimed waits again before anyone looks.
    Relist(router);
    const std::string dir = router->dir;
    router->event = CreatePolledEvent([dir] { return AnyWaiting(dir); });
    *outRouter = router;
    *outEvent = router->event;
    return S_OK;
}

HRESULT PushRouterGetMessage(HPUSHROUTER router, PushRouterMessage* record) {
    if (!router || !record) return E_INVALIDARG;
    if (record->size != kPushRouterMessageSize) return PUSHROUTER_E_BAD_RECORD;
    PutBack(router);
    bool listed = false;
    for (;;) {
        if (router->next >= router->known.size()) {
            if (listed) return PUSHROUTER_E_NO_MESSAGE;
            Relist(router);
            listed = true;
            continue;
        }
        const std::string name = router->known[router->next++];
        const std::string from = router->dir + "/" + name;
        // Locked before it is renamed, so it is never a claim nobody holds.
        const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // another reader took it
        const std::string claim = router->dir + "/" + kClaimPrefix + name + "-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(router->claims++);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(from.c_str(), claim.c_str()) != 0) {
            ::close(fd);
            continue;
        }
        router->pendingFd = fd;
        router->pendingClaim = claim;
        router->pendingName = name;
        std::string bytes;
        const bool read = ReadAll(fd, &bytes, kMaxSpoolFile);
        const std::uint32_t headerLength =
            bytes.size() < 4 ? 0
                             : static_cast<std::uint8_t>(bytes[0]) | (static_cast<std::uint8_t>(bytes[1]) << 8) |
                                   (static_cast<std::uint8_t>(bytes[2]) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3])) << 24);
        if (!read || bytes.size() < 4 || headerLength > bytes.size() - 4 || headerLength > kPushRouterMaxHeaders ||
            bytes.size() - 4 - headerLength > kPushRouterMaxBody) {
            // Not written by the router: dropped.
            ::unlink(claim.c_str());
            ForgetPending(router);
            continue;
        }
        const std::size_t bodyLength = bytes.size() - 4 - headerLength;
        auto* headers = static_cast<std::uint8_t*>(LocalAlloc(LPTR, headerLength));
        auto* body = static_cast<std::uint8_t*>(LocalAlloc(LPTR, bodyLength));
        if (!headers || !body) {
            LocalFree(headers);
            LocalFree(body);
            PutBack(router);
            return E_OUTOFMEMORY;
        }
        std::memcpy(headers, bytes.data() + 4, headerLength);
        std::memcpy(body, bytes.data() + 4 + headerLength, bodyLength);
        record->headers = headers;
        record->body = body;
        record->bodyLength = static_cast<std::uint32_t>(bodyLength);
        record->headersLength = headerLength;
        return S_OK;
    }
}

HRESULT PushRouterConfirmMessage(HPUSHROUTER router) {
    if (!router) return E_INVALIDARG;
    if (router->pendingFd < 0) return PUSHROUTER_E_NO_MESSAGE;
    const bool gone = ::unlink(router->pendingClaim.c_str()) == 0;
    ForgetPending(router);
    return gone ? S_OK : E_FAIL;
}

std::uint64_t PushRouterOldest(HPUSHROUTER router) {
    if (!router) return kPushRouterNone;
    if (router->next >= router->known.size()) Relist(router);
    return router->next < router->known.size() ? SeqOf(router->known[router->next]) : kPushRouterNone;
}

HRESULT PushRouterClose(HPUSHROUTER router) {
    if (!router) return E_INVALIDARG;
    PutBack(router);
    CloseHandle(router->event);
    if (router->readers >= 0) ::close(router->readers);
    delete router;
    return S_OK;
}

namespace {

struct Spooled {
    std::string dir;
    std::vector<std::string> names;  // oldest first
    std::size_t bytes = 0;
};

std::vector<Spooled> WholeSpool() {
    std::vector<Spooled> all;
    const std::string root = SpoolDir();
    DIR* d = ::opendir(root.c_str());
    if (!d) return all;
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "q-", 2) != 0) continue;
        Spooled q;
        q.dir = root + "/" + e->d_name;
        q.names = Waiting(q.dir);
        for (const std::string& name : q.names) {
            struct stat st {};
            if (::stat((q.dir + "/" + name).c_str(), &st) == 0) q.bytes += static_cast<std::size_t>(st.st_size);
        }
        all.push_back(std::move(q));
    }
    ::closedir(d);
    return all;
}

// What this process last knew of the spool, plus what it added since.
// Readers only take pushes away, so the counts are upper bounds: while they
// say a push fits, it does, and the spool needs no reading.
struct SpoolTally {
    std::mutex lock;
    std::string root;
    std::size_t pushes = 0;
    std::size_t bytes = 0;
    bool known = false;
    std::map<std::string, std::size_t> waiting;  // per queue folder
    std::uint64_t last = 0;  // the highest arrival number seen or given
};
SpoolTally gTally;

// Lists one queue into the tally: its true count and its newest number.
void Count(const std::string& dir) {
    std::uint64_t newest = 0;
    gTally.waiting[dir] = Waiting(dir, &newest).size();
    gTally.last = std::max(gTally.last, newest);
}

// Drops the oldest pushes of the fullest queues until one more of `size`
// bytes fits the whole spool; answers how many went. The caller holds the
// tally's lock.
std::size_t MakeRoom(const std::string& root, std::size_t size) {
    if (gTally.known && gTally.pushes + 1 <= kPushRouterMaxSpoolPushes &&
        gTally.bytes + size <= kPushRouterMaxSpoolBytes) {
        ++gTally.pushes;
        gTally.bytes += size;
        return 0;
    }
    std::vector<Spooled> all = WholeSpool();
    std::size_t pushes = 0, bytes = 0, dropped = 0;
    for (const Spooled& q : all) {
        pushes += q.names.size();
        bytes += q.bytes;
    }
    while (!all.empty() && (pushes + 1 > kPushRouterMaxSpoolPushes || bytes + size > kPushRouterMaxSpoolBytes)) {
        auto fullest = std::max_element(all.begin(), all.end(), [](const Spooled& a, const Spooled& b) {
            return a.names.size() < b.names.size();
        });
        if (fullest->names.empty()) break;
        const std::string path = fullest->dir + "/" + fullest->names.front();
        struct stat st {};
        const std::size_t had = ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
        // A reader may have claimed it meanwhile; then it is not dropped here.
        const std::string gone = fullest->dir + "/.drop-" + fullest->names.front();
        if (::rename(path.c_str(), gone.c_str()) == 0) {
            ::unlink(gone.c_str());
            ++dropped;
        }
        fullest->names.erase(fullest->names.begin());
        --pushes;
        bytes -= std::min(bytes, had);
    }
    for (const Spooled& q : all) {
        gTally.waiting[q.dir] = q.names.size();
        if (!q.names.empty()) gTally.last = std::max(gTally.last, SeqOf(q.names.back()));
    }
    gTally.root = root;
    gTally.pushes = pushes + 1;
    gTally.bytes = bytes + size;
    gTally.known = true;
    return dropped;
}

}  // namespace

HRESULT PushRouterEnqueue(std::string_view contentType, std::string_view headers, std::string_view body,
                          std::size_t* dropped) {
    if (dropped) *dropped = 0;
    if (contentType.size() > kPushRouterMaxContentType) return E_INVALIDARG;
    if (body.size() > kPushRouterMaxBody || headers.size() > kPushRouterMaxHeaders) return PUSHROUTER_E_TOO_BIG;
    const std::string dir = QueueDir(contentType);
    const std::string root = SpoolDir();
    std::lock_guard<std::mutex> hold(gTally.lock);
    if (gTally.root != root) {
        gTally.known = false;
        gTally.waiting.clear();
        gTally.last = 0;
        gTally.root = root;
    }
    // The queue is listed when this process has not seen it yet, and when
    // its count says it is full (readers may have taken some since).
    auto it = gTally.waiting.find(dir);
    if (it == gTally.waiting.end() || it->second >= kPushRouterMaxWaiting) {
        Count(dir);
        it = gTally.waiting.find(dir);
    }
    if (it->second >= kPushRouterMaxWaiting) return PUSHROUTER_E_QUEUE_FULL;
    const std::size_t made = MakeRoom(root, 4 + headers.size() + body.size());
    if (dropped) *dropped = made;
    std::string bytes;
    const auto n = static_cast<std::uint32_t>(headers.size());
    bytes.push_back(static_cast<char>(n & 0xFF));
    bytes.push_back(static_cast<char>((n >> 8) & 0xFF));
    bytes.push_back(static_cast<char>((n >> 16) & 0xFF));
    bytes.push_back(static_cast<char>((n >> 24) & 0xFF));
    bytes.append(headers);
    bytes.append(body);
    // The next number is past every one this process gave or saw (or the
    // time, for an empty spool: later than any before). Another writer may
    // have taken it: the name is never replaced, the queue is listed again
    // and the next number tried.
    for (int tries = 0; tries < 8; ++tries) {
        const std::uint64_t seq =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(::time(nullptr)) * 1000000ull, gTally.last + 1);
        gTally.last = seq;
        char name[kSeqDigits + 8];
        std::snprintf(name, sizeof name, "%020llu%s", static_cast<unsigned long long>(seq), kWaitingSuffix);
        const std::string temp = dir + "/.tmp-" + std::to_string(seq) + "-" + std::to_string(::getpid());
        if (!WriteAll(temp, bytes)) {
            ::unlink(temp.c_str());
            return E_FAIL;
        }
        const bool placed = ::link(temp.c_str(), (dir + "/" + name).c_str()) == 0;
        const int why = errno;
        ::unlink(temp.c_str());
        if (placed) {
            ++gTally.waiting[dir];
            return S_OK;
        }
        if (why != EEXIST) return E_FAIL;
        Count(dir);
    }
    return E_FAIL;
}

std::vector<std::string> PushRouterWaitingTypes(std::vector<std::uint64_t>* oldest) {
    std::vector<std::pair<std::string, std::string>> found;  // oldest waiting name, type
    if (oldest) oldest->clear();
    const std::string root = SpoolDir();
    DIR* d = ::opendir(root.c_str());
    if (!d) return {};
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, 2, "q-") != 0 || name.size() % 2 != 0) continue;
        std::string type;
        bool ours = true;
        for (std::size_t i = 2; ours && i + 1 < name.size(); i += 2) {
            const int high = digit(name[i]), low = digit(name[i + 1]);
            ours = high >= 0 && low >= 0;
            type.push_back(static_cast<char>(high * 16 + low));
        }
        if (!ours) continue;  // not a queue folder the router made
        const std::vector<std::string> waiting = Waiting(root + "/" + name);
        if (waiting.empty()) continue;
        found.emplace_back(waiting.front(), std::move(type));
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    std::vector<std::string> types;
    for (auto& f : found) {
        if (oldest) oldest->push_back(SeqOf(f.first));
        types.push_back(std::move(f.second));
    }
    return types;
}

bool PushRouterHasReader(std::string_view contentType) {
    const int fd = ::open(ReadersFile(QueueDir(contentType)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

std::size_t PushRouterWaiting(std::string_view contentType) { return Waiting(QueueDir(contentType)).size(); }

HRESULT PushRouterParseUnitPush(const std::uint8_t* data, std::size_t length, PushUnit* out) {
    if (!data || !out) return E_INVALIDARG;
    Reader r{data, data + length};
    const std::uint8_t tid = r.byte();
    const std::uint8_t pdu = r.byte();
    if (r.failed || pdu != kPduPush) return PUSHROUTER_E_MALFORMED;
    const std::uint32_t headersLength = r.uintvar();
    if (r.failed || headersLength == 0 || headersLength > r.left()) return PUSHROUTER_E_MALFORMED;
    Reader h{r.at, r.at + headersLength};
    std::string type;
    const std::uint8_t first = *h.at;
    if (first <= kLengthQuote) {
        // The general form: a value length, then the media type and its
        // parameters, which a push router has no use for.
        ++h.at;
        const std::uint32_t valueLength = first == kLengthQuote ? h.uintvar() : first;
        if (h.failed || valueLength == 0 || valueLength > h.left()) return PUSHROUTER_E_MALFORMED;
        Reader v{h.at, h.at + valueLength};
        if (ReadMedia(&v, &type) != S_OK) return PUSHROUTER_E_MALFORMED;
        h.at += valueLength;
    } else if (ReadMedia(&h, &type) != S_OK) {
        return PUSHROUTER_E_MALFORMED;
    }
    const std::size_t bodyLength = length - static_cast<std::size_t>(r.at - data) - headersLength;
    if (bodyLength > kPushRouterMaxBody) return PUSHROUTER_E_TOO_BIG;
    out->transactionId = tid;
    out->contentType = std::move(type);
    out->headers = std::string_view(reinterpret_cast<const char*>(h.at), h.left());
    out->body = std::string_view(reinterpret_cast<const char*>(r.at + headersLength), bodyLength);
    return S_OK;
}

HRESULT PushRouterParseDrop(const std::uint8_t* data, std::size_t length, PushUnit* out) {
    if (!data || !out) return E_INVALIDARG;
    const std::string_view all(reinterpret_cast<const char*>(data), length);
    std::size_t at = 0;
    std::string type;
    bool haveType = false;
    for (;;) {
        const std::size_t lf = all.find('\n', at);
        if (lf == std::string_view::npos || lf >= kPushRouterMaxDropHead) return PUSHROUTER_E_MALFORMED;
        std::string_view line = all.substr(at, lf - at);
        at = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return PUSHROUTER_E_MALFORMED;
        if (Lower(line.substr(0, colon)) != "content-type") continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // Parameters (";charset=...") do not choose the queue.
        const std::size_t semi = value.find(';');
        if (semi != std::string_view::npos) value = value.substr(0, semi);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (haveType || !ValidTypeText(value)) return PUSHROUTER_E_MALFORMED;
        type = Lower(value);
        haveType = true;
    }
    if (!haveType) return PUSHROUTER_E_MALFORMED;
    if (length - at > kPushRouterMaxBody) return PUSHROUTER_E_TOO_BIG;
    out->transactionId = 0;
    out->contentType = std::move(type);
    out->headers = {};
    out->body = all.substr(at);
    return S_OK;
}

HRESULT PushRouterReadDrop(const std::string& hostPath, std::string* out) {
    if (!out) return E_INVALIDARG;
    out->clear();
    // Non-blocking, so a FIFO put in the file's place does not hold the
    // router at the open; it is refused by the check below.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return E_FAIL;
    struct stat st {};
    HRESULT hr = S_OK;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        hr = E_FAIL;
    else if (static_cast<std::uint64_t>(st.st_size) > kPushRouterMaxDropFile)
        hr = PUSHROUTER_E_TOO_BIG;
    // The file may grow while it is read: one byte past the bound is read
    // at most, which is enough to refuse it.
    if (hr == S_OK) {
        out->resize(kPushRouterMaxDropFile + 1);
        std::size_t got = 0;
        while (got < out->size()) {
            const ssize_t n = ::read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) hr = E_FAIL;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out->resize(got);
        if (hr == S_OK && got > kPushRouterMaxDropFile) hr = PUSHROUTER_E_TOO_BIG;
    }
    ::close(fd);
    if (hr < 0) out->clear();
    return hr;
}

}  // namespace plat
