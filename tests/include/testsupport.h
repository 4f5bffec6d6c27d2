// Helpers every test may use: a fresh device root per test, files on the
// host, free loopback ports and child processes started and stopped by pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivotest {

// A scratch folder for the running test below KIVO_TEST_TMP (or /tmp),
// emptied on creation and removed again at the end.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points the platform at an empty device root of its own for the lifetime
// of the object (the registry included), then back at the previous root.
class TempDevice {
public:
    TempDevice();
    ~TempDevice();
    const std::string& root() const { return dir_.path(); }
    // Host path of a device path given with "/" separators ("Windows/a.txt").
    std::string host(const std::string& relative) const { return root() + "/" + relative; }

private:
    TempDir dir_;
    std::string previous_;
};

std::string ReadFile(const std::string& hostPath);
bool WriteFile(const std::string& hostPath, const std::string& bytes);
bool PathExists(const std::string& hostPath);
// Every path below the folder (relative, sorted), folders ending in "/".
std::vector<std::string> ListTree(const std::string& hostPath);
void RemoveTree(const std::string& hostPath);

// A disk that fills, for the lifetime of the object: files of this process
// grow no further than `bytes` (a soft file-size limit, with its signal
// ignored), so a write past it fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t previous_;
    void (*previousHandler_)(int);
};

// A TCP (or UDP) port on 127.0.0.1 that was free a moment ago.
std::uint16_t FreeLoopbackPort(bool udp = false);

// A child process, started with argv (argv[0] searched in PATH) and the
// extra environment given; stopped by its pid only.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // False when it could not be started. Output goes to logPath when given.
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               const std::string& logPath = "");
    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL after graceMs; returns the exit status (-1 when
    // there was no child, 128+signal when it was killed).
    int stop(int graceMs = 2000);
    // Waits up to timeoutMs for the child to end by itself; -2 on time-out.
    int wait(int timeoutMs);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits up to timeoutMs until something accepts TCP connections on the port.
bool WaitForPort(std::uint16_t port, int timeoutMs);

}  // namespace kivotest
