// The push router of the device stand-in: takes pushes from an incoming
// folder and from WSP unit-push datagrams on 127.0.0.1, queues each in its
// content type's spool and starts the program registered for that type.
//
//   pushrouter [--incoming DEVICEPATH] [--port N] [--capture HOSTDIR]
//   pushrouter register TYPE PROGRAM PARAMETER
//
// The incoming folder defaults to "\Temp\PushIncoming"; files in it are
// taken in name order and deleted once read (names starting with "." are
// left alone, so a writer can make a file there and rename it). The port is
// KIVO_PUSH_PORT or 2948; 0 leaves the datagram feed off. --capture keeps
// every datagram as it came, for fixtures. "ready PORT" on standard output
// says the feeds are open. A push that cannot be read, is too large, is of
// a type no program is registered for or finds its queue full is dropped
// and counted on standard error, as are datagrams the socket itself lost.
//
// One thread reads the feeds into the spool and never waits for a program;
// another looks at the spool every scan and starts the registered program
// of each queue that holds pushes while nobody reads it and the program it
// started last has ended, so a push is never left waiting for a start. A
// push leaves the spool only once its reader says it was handled; what a
// reader took and did not handle waits again and is read on a later start.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/pushrouter.h"

namespace {

constexpr std::uint16_t kDefaultPort = 2948;
constexpr int kScanMs = 50;
// A datagram larger than a body and its headers is refused; one byte more
// lets the read tell a datagram that was cut.
constexpr std::size_t kDatagramBuffer = plat::kPushRouterMaxBody + plat::kPushRouterMaxHeaders + 1;

volatile sig_atomic_t g_stop = 0;
std::atomic<bool> g_ending{false};
unsigned long g_received = 0;
unsigned long g_dropped = 0;
unsigned long g_captured = 0;

void Deliver(const plat::PushUnit& unit, const char* feed) {
    ++g_received;
    const std::u16string type = plat::Utf8ToUtf16(unit.contentType);
    plat::PushRouterClient client;
    if (plat::PushRouterLookupClient(type.c_str(), &client) != plat::S_OK) {
        ++g_dropped;
        std::fprintf(stderr, "pushrouter: %s push of %s dropped (no program), %lu dropped\n", feed,
                     unit.contentType.c_str(), g_dropped);
        return;
    }
    std::size_t older = 0;
    const plat::HRESULT hr = plat::PushRouterEnqueue(unit.contentType, unit.headers, unit.body, &older);
    if (older) {
        g_dropped += older;
        std::fprintf(stderr, "pushrouter: spool full, %zu older dropped, %lu dropped\n", older, g_dropped);
    }
    if (hr < 0) {
        ++g_dropped;
        std::fprintf(stderr, "pushrouter: %s push of %s dropped (0x%08x), %lu dropped\n", feed,
                     unit.contentType.c_str(), static_cast<unsigned>(hr), g_dropped);
        return;
    }
    std::fprintf(stderr, "pushrouter: %s push of %s queued\n", feed, unit.contentType.c_str());
}

// A process of the device that has not ended (a zombie has).
bool Running(std::int32_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::string ProgramKey(const std::u16string& program) {
    std::string key = plat::Utf16ToUtf8(program);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// A run that ended with its type's oldest push still waiting could not
// handle it (its store failed, or it died): the next start for that push
// waits, first a second and then twice as long each time, so a store that
// keeps failing is not tried twenty times a second.
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(32);

struct Retry {
    std::uint64_t oldest = plat::kPushRouterNone;  // the type's oldest push at the last start
    std::chrono::steady_clock::time_point at;  // that start
    std::chrono::steady_clock::duration wait{};
};

// The starting thread: one look at the spool per scan.
void StartPrograms() {
    std::map<std::string, std::int32_t> started;  // program -> the last process started
    std::map<std::string, Retry> retries;  // per content type
    std::vector<std::uint64_t> oldest;
    while (!g_ending.load()) {
        const std::vector<std::string> types = plat::PushRouterWaitingTypes(&oldest);
        for (std::size_t i = 0; i < types.size(); ++i) {
            const std::string& type = types[i];
            const std::u16string wide = plat::Utf8ToUtf16(type);
            plat::PushRouterClient client;
            if (plat::PushRouterLookupClient(wide.c_str(), &client) != plat::S_OK) continue;
            if (plat::PushRouterHasReader(type)) continue;
            std::int32_t& last = started[ProgramKey(client.program)];
            if (Running(last)) continue;
            Retry& retry = retries[type];
            const auto now = std::chrono::steady_clock::now();
            const bool again = retry.oldest == oldest[i];
            if (again && now < retry.at + retry.wait) continue;
            retry.wait = again ? std::min<std::chrono::steady_clock::duration>(retry.wait * 2, kLastRetry)
                               : std::chrono::steady_clock::duration(kFirstRetry);
            retry.oldest = oldest[i];
            retry.at = now;
            plat::ProcessInformation info;
            last = plat::CreateProcess(client.program.c_str(), client.parameters.c_str(), &info) ? info.processId : 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kScanMs));
    }
}

void Refuse(const char* feed, plat::HRESULT hr) {
    ++g_received;
    ++g_dropped;
    std::fprintf(stderr, "pushrouter: %s push refused (0x%08x), %lu dropped\n", feed, static_cast<unsigned>(hr),
                 g_dropped);
}

void ScanIncoming(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The look above only skips what is plainly no push file; the read
        // checks again what it opened, since the name may have been swapped.
        std::string bytes;
        const plat::HRESULT read = plat::PushRouterReadDrop(path, &bytes);
        ::unlink(path.c_str());
        if (read < 0) {
            Refuse("file", read);
            continue;
        }
        plat::PushUnit unit;
        const plat::HRESULT hr =
            plat::PushRouterParseDrop(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &unit);
        if (hr < 0) {
            Refuse("file", hr);
            continue;
        }
        Deliver(unit, "file");
    }
}

// Datagrams the socket had no room for: the kernel's count for the socket,
// taken as drops once each.
std::uint32_t g_socketDrops = 0;

void CountSocketDrops(int fd) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 || size <= SK_MEMINFO_DROPS * sizeof info[0])
        return;
    const std::uint32_t now = info[SK_MEMINFO_DROPS];
    if (now == g_socketDrops) return;
    const std::uint32_t lost = now - g_socketDrops;
    g_socketDrops = now;
    g_received += lost;
    g_dropped += lost;
    std::fprintf(stderr, "pushrouter: %u datagrams lost at the socket, %lu dropped\n", lost, g_dropped);
}

void ReadDatagrams(int fd, std::vector<std::uint8_t>& buffer, const std::string& captureDir) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            CountSocketDrops(fd);
            return;
        }
        if (static_cast<std::size_t>(n) >= buffer.size()) {
            Refuse("datagram", plat::PUSHROUTER_E_TOO_BIG);
            continue;
        }
        if (!captureDir.empty()) {
            std::ofstream(captureDir + "/datagram-" + std::to_string(++g_captured) + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(buffer.data()), n);
        }
        plat::PushUnit unit;
        const plat::HRESULT hr = plat::PushRouterParseUnitPush(buffer.data(), static_cast<std::size_t>(n), &unit);
        if (hr < 0) {
            Refuse("datagram", hr);
            continue;
        }
        Deliver(unit, "datagram");
    }
}

int Register(char** argv) {
    const std::u16string type = plat::Utf8ToUtf16(argv[0]);
    const std::u16string program = plat::Utf8ToUtf16(argv[1]);
    const std::u16string parameter = plat::Utf8ToUtf16(argv[2]);
    return plat::PushRouterRegisterClient(type.c_str(), u"", program.c_str(), parameter.c_str()) == plat::S_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "register") return Register(argv + 2);
    std::string incoming = "\\Temp\\PushIncoming";
    std::string captureDir;
    long port = kDefaultPort;
    if (const char* env = std::getenv("KIVO_PUSH_PORT"); env && *env) port = std::strtol(env, nullptr, 10);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--incoming" && i + 1 < argc) {
            incoming = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            port = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--capture" && i + 1 < argc) {
            captureDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: pushrouter [--incoming DEVICEPATH] [--port N] [--capture HOSTDIR]\n"
                                 "       pushrouter register TYPE PROGRAM PARAMETER\n");
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "pushrouter: bad port %ld\n", port);
        return 2;
    }
    const std::u16string incomingWide = plat::Utf8ToUtf16(incoming);
    plat::CreateDirectory(incomingWide.c_str());
    std::string folder;
    if (!plat::MapDevicePath(incoming, &folder)) {
        std::fprintf(stderr, "pushrouter: %s is not a device path\n", incoming.c_str());
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int fd = -1;
    if (port != 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("pushrouter: bind");
            return 1;
        }
    }
    std::printf("ready %ld\n", port);
    std::fflush(stdout);
    std::vector<std::uint8_t> buffer(kDatagramBuffer);
    std::thread starter(StartPrograms);
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&p, 1, kScanMs) > 0) ReadDatagrams(fd, buffer, captureDir);
        if (fd >= 0) CountSocketDrops(fd);
        if (fd < 0) ::usleep(kScanMs * 1000);
        ScanIncoming(folder);
    }
    g_ending = true;
    starter.join();
    if (fd >= 0) {
        ReadDatagrams(fd, buffer, captureDir);
        ::close(fd);
    }
    std::fprintf(stderr, "pushrouter: %lu received, %lu dropped\n", g_received, g_dropped);
    return 0;
}
