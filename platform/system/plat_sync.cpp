// Mutexes, events and waits (see plat/sync.h for the lock-file scheme).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "plat/device.h"
#include "sync_internal.h"

namespace plat {

namespace {

// Implements mutexes, events and polled objects as one struct, whose kind tells
// WaitForSingleObject what to test. State inside the process is guarded by the object's lock; a
// named mutex also takes file locks in the run folder, which other processes see. Each CreateMutex
// call makes its own object with its own descriptors, so two handles of one name exclude each
// other even within a process, and recursion counts per handle. A waiter tests, sleeps on the
// condition variable and tests again.
enum class Kind : std::uint8_t { Mutex, Event, Polled };

// How often a wait that cannot block on a primitive looks again.
constexpr auto kPollStep = std::chrono::milliseconds(10);

}  // namespace

struct KernelObject {
    Kind kind = Kind::Event;
    // Mutex: the two lock files of a named one, and who owns it here.
    int openFd = -1;
    // An exclusive lock on this file is ownership; the shared lock on openFd only shows that a
    // handle exists. Both stay -1 for an unnamed mutex.
    int ownFd = -1;
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id owner;
    std::uint32_t depth = 0;  // recursive ownership by one thread
    // Event.
    bool manualReset = false;
    bool set = false;
    // Called with lock held, so it must not wait on this object or close it.
    std::function<bool()> ready;
};

std::string DeviceRunDir() {
    std::string dir = DeviceStoreDir();
    ::mkdir(dir.c_str(), 0700);
    dir += "/run";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

namespace {

// Lock file names: the name's UTF-8 bytes in hex, so any name is a safe
// file name and names differ as their text does.
std::string LockBase(const char16_t* name) {
    std::string utf8 = Utf16ToUtf8(name);
    std::string hex;
    for (unsigned char c : utf8) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return DeviceRunDir() + "/mutex-" + hex;
}

// A file lock belongs to the open file description, so a descriptor inherited by a started program
// could keep the mutex taken; hence O_CLOEXEC.
int OpenLockFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

std::size_t UnitCount(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool TryOwn(KernelObject* m) {
    if (m->depth > 0 && m->owner == std::this_thread::get_id()) {
        ++m->depth;
        return true;
    }
    // Another thread has to be refused before the file is asked: a second flock on the same
    // descriptor would succeed, since this object holds the lock already.
    if (m->depth > 0) return false;
    if (m->ownFd >= 0 && ::flock(m->ownFd, LOCK_EX | LOCK_NB) != 0) return false;
    m->owner = std::this_thread::get_id();
    m->depth = 1;
    return true;
}

}  // namespace

HANDLE CreateMutex(void*, bool initialOwner, const char16_t* name) {
    auto* m = new KernelObject;
    m->kind = Kind::Mutex;
    bool existed = false;
    if (name && name[0]) {
        if (UnitCount(name) > kMutexNameMax) {
            delete m;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const std::string base = LockBase(name);
        const int guard = OpenLockFile(base + ".guard");
        // An open handle of the name keeps a shared lock here, so failing to get it exclusively
        // means the mutex exists already.
        m->openFd = OpenLockFile(base + ".open");
        m->ownFd = OpenLockFile(base + ".own");
        if (guard < 0 || m->openFd < 0 || m->ownFd < 0 || ::flock(guard, LOCK_EX) != 0) {
            if (guard >= 0) ::close(guard);
            CloseHandle(m);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // Under the guard no other creator can slip in between the check and
        // the shared lock.
        existed = ::flock(m->openFd, LOCK_EX | LOCK_NB) != 0;
        ::flock(m->openFd, LOCK_SH);
        ::close(guard);
    }
    // An existing mutex is not taken even when asked for; the caller sees ERROR_ALREADY_EXISTS and
    // has to wait for it.
    if (initialOwner && !existed) TryOwn(m);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return m;
}

bool ReleaseMutex(HANDLE mutex) {
    if (!mutex || mutex->kind != Kind::Mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lk(mutex->lock);
    if (mutex->depth == 0 || mutex->owner != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    // Three successful waits need three releases. Waiters on this handle are notified at once,
    // those in other processes find out at their next look.
    if (--mutex->depth == 0) {
        mutex->owner = {};
        if (mutex->ownFd >= 0) ::flock(mutex->ownFd, LOCK_UN);
        mutex->changed.notify_all();
    }
    return true;
}

HANDLE CreateEvent(void*, bool manualReset, bool initialState, const char16_t*) {
    auto* e = new KernelObject;
    e->kind = Kind::Event;
    e->manualReset = manualReset;
    e->set = initialState;
    return e;
}

HANDLE CreatePolledEvent(std::function<bool()> ready) {
    auto* e = new KernelObject;
    e->kind = Kind::Polled;
    e->ready = std::move(ready);
    return e;
}

bool SetEvent(HANDLE event) {
    if (!event || event->kind != Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lk(event->lock);
    event->set = true;
    // All waiters wake, but with automatic reset the first to get the lock clears set and the rest
    // sleep on.
    event->changed.notify_all();
    return true;
}

bool ResetEvent(HANDLE event) {
    if (!event || event->kind != Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lk(event->lock);
    event->set = false;
    return true;
}

std::uint32_t WaitForSingleObject(HANDLE object, std::uint32_t timeoutMs) {
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const bool forever = timeoutMs == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lk(object->lock);
    for (;;) {
        switch (object->kind) {
            case Kind::Event:
                if (object->set) {
                    if (!object->manualReset) object->set = false;
                    return WAIT_OBJECT_0;
                }
                break;
            case Kind::Mutex:
                if (TryOwn(object)) return WAIT_OBJECT_0;
                break;
            case Kind::Polled:
                if (object->ready()) return WAIT_OBJECT_0;
                break;
        }
        const auto now = Clock::now();
        // Checked after the state, so a timeout of 0 still tests once.
        if (!forever && now >= deadline) return WAIT_TIMEOUT;
        // Events are woken by SetEvent; a mutex held by another process and
        // a queue can only be looked at again.
        auto until = now + kPollStep;
        if (object->kind == Kind::Event) until = forever ? now + std::chrono::hours(1) : deadline;
        // With a 25 ms timeout, a mutex is looked at after about 0, 10, 20 and 25 ms.
        if (!forever && until > deadline) until = deadline;
        object->changed.wait_until(lk, until);
    }
}

// Closing the descriptors drops their file locks, so a named mutex that is still owned becomes
// free to others. No thread may be waiting on the object, as it is deleted.
bool CloseHandle(HANDLE object) {
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (object->openFd >= 0) ::close(object->openFd);
    if (object->ownFd >= 0) ::close(object->ownFd);
    delete object;
    return true;
}

}  // namespace plat
