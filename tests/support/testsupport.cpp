/*
 * Gives each test its own corner of the machine: scratch folders, a device root, a file size cap,
 * loopback ports and child processes. The guard objects save the earlier setting when built and
 * put it back when destroyed, so nested ones must go in reverse order. Folder cleanup rests on
 * RemoveTree, which TempDir calls both before creating its folder and at the end. ChildProcess
 * reaps its child only in running(), which wait() polls and stop() relies on after each signal.
 */
#include "testsupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "plat/device.h"

namespace kivotest {

namespace {

std::atomic<int> gCounter{0};

// The loop goes one step past the end so that the last component is made too: "/tmp/a" makes
// "/tmp", then "/tmp/a". The leading slash is skipped because cur is still empty there, and a
// folder that already exists just makes mkdir fail harmlessly.
void MakeDirs(const std::string& path) {
    std::string cur;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if ((i == path.size() || path[i] == '/') && !cur.empty()) ::mkdir(cur.c_str(), 0777);
        if (i < path.size()) cur += path[i];
    }
}

// Keeps a test name to a single path component: "Suite/0.Name" becomes "Suite_0_Name".
std::string Sanitise(std::string s) {
    for (char& c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return s;
}

// Appends paths relative to base, a folder with a trailing slash and ahead of its contents: "a/",
// then "a/b". lstat reports a symlink as itself, so a link to a folder is listed as a leaf and
// cannot lead the walk into a loop.
void Walk(const std::string& base, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = ::opendir((base + (rel.empty() ? "" : "/" + rel)).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (::lstat((base + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out->push_back(r + "/");
            Walk(base, r, out);
        } else {
            out->push_back(r);
        }
    }
    ::closedir(d);
}

}  // namespace

TempDir::TempDir(const std::string& tag) {
    const char* base = std::getenv("KIVO_TEST_TMP");
    std::string root = base && *base ? base : "/tmp/kivo-test-" + std::to_string(::getpid());
    std::string name = "dir";
    // Null when no test is running, for example in a static object; the name then stays "dir".
    if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = Sanitise(std::string(info->test_suite_name()) + "." + info->name());
    // The pid keeps parallel test processes apart, the counter keeps folders within one process
    // apart.
    path_ = root + "/" + name + (tag.empty() ? "" : "-" + Sanitise(tag)) + "-" +
            std::to_string(::getpid()) + "-" + std::to_string(gCounter++);
    RemoveTree(path_);
    MakeDirs(path_);
}

TempDir::~TempDir() { RemoveTree(path_); }

TempDevice::TempDevice() : dir_("device") {
    previous_ = plat::DeviceRoot();
    plat::SetDeviceRoot(dir_.path());
}

// The old root is back before dir_ is removed, since members are destroyed after this body.
TempDevice::~TempDevice() { plat::SetDeviceRoot(previous_); }

std::string ReadFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string& hostPath, const std::string& bytes) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A symlink counts as existing even when its target does not.
bool PathExists(const std::string& hostPath) {
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0;
}

std::vector<std::string> ListTree(const std::string& hostPath) {
    std::vector<std::string> out;
    Walk(hostPath, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

// Contents go first because rmdir takes only an empty folder. A symlink is unlinked, never
// followed, so its target survives.
void RemoveTree(const std::string& hostPath) {
    struct stat st;
    if (::lstat(hostPath.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(hostPath.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") RemoveTree(hostPath + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(hostPath.c_str());
    } else {
        ::unlink(hostPath.c_str());
    }
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit now{};
    ::getrlimit(RLIMIT_FSIZE, &now);
    previous_ = now.rlim_cur;
    // With the signal ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves; the hard limit stays, so the destructor can raise it again
    // without privileges.
    now.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &now), 0);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit now{};
    ::getrlimit(RLIMIT_FSIZE, &now);
    now.rlim_cur = previous_;
    ::setrlimit(RLIMIT_FSIZE, &now);
    ::signal(SIGXFSZ, previousHandler_);
}

// Returns 0 on failure. The socket is closed before returning, so the port is not reserved for the
// caller.
std::uint16_t FreeLoopbackPort(bool udp) {
    int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    std::uint16_t port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool WaitForPort(std::uint16_t port, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop(500);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& logPath) {
    if (argv.empty() || pid_ > 0) return false;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Tells a failed exec from a good one. A successful exec closes the write end, so the parent
    // reads 0 bytes; a failed one sends one byte. The parent closes its own write end before
    // reading, or it would never see the end.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (pid == 0) {
        ::close(ready[0]);
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        if (!logPath.empty()) {
            int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        ::execvp(args[0], args.data());
        char failed = 1;
        (void)!::write(ready[1], &failed, 1);
        ::_exit(127);
    }
    ::close(ready[1]);
    char failed = 0;
    ssize_t n = ::read(ready[0], &failed, 1);
    ::close(ready[0]);
    // Set before the wait below, which needs it to reap the failed child.
    pid_ = pid;
    if (n == 1) {  // exec failed
        wait(2000);
        return false;
    }
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int st;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // Shell convention: exit code 3 gives 3, death by SIGKILL (9) gives 137. Clearing pid_
        // afterwards keeps a later stop() from signalling a reused pid.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns -2 when the child still runs at the deadline; it is left running and can be waited for
// again.
int ChildProcess::wait(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int ChildProcess::stop(int graceMs) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int r = wait(graceMs);
    if (r == -2) {
        ::kill(pid_, SIGKILL);
        r = wait(5000);
    }
    return r;
}

}  // namespace kivotest
