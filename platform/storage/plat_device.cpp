// The device root and the mapping of device paths onto it.
//
// A device path is split at "\" and "/"; each component is matched against
// the names that exist in the folder reached so far, without regard to ASCII
// case (the first in byte order wins when several differ only in case). Once
// a component does not exist, the rest are kept as given. Nothing that could
// leave the root gets through: ".." and the stand-in's store folder are
// refused, and components never contain a separator.
//
// A name not found as given is looked up in a per-folder table of the names
// folded to lower case, read once and kept true under this process's own
// writes (NoteDeviceNameAdded/Removed); a folder whose identity or times
// have changed since (a write from elsewhere) is read again. So a page with
// a thousand images reads the temp folder neither for each new file nor for
// each one removed when it is left.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plat/device.h"
#include "plat/registry.h"
#include "plat_store.h"

namespace plat {

namespace {

constexpr const char* kStoreName = ".platform";

std::mutex gRootMutex;
std::string gRoot;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

void MakeDirs(const std::string& path) {
    std::string cur;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) ::mkdir(cur.c_str(), 0777);
        }
        if (i < path.size()) cur += path[i];
    }
}

// True when a non-empty, non-"." component starts at or after `from`.
bool MoreComponents(std::string_view path, std::size_t from) {
    for (std::size_t i = from; i < path.size();) {
        std::size_t j = i;
        while (j < path.size() && path[j] != '\\' && path[j] != '/') ++j;
        std::string_view comp = path.substr(i, j - i);
        if (!comp.empty() && comp != ".") return true;
        i = j + 1;
    }
    return false;
}

// ---- The folder name tables.

struct FolderStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
};

bool SameStamp(const FolderStamp& a, const FolderStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec;
}

bool StampOf(const std::string& folder, FolderStamp* out) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *out = {st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    return true;
}

std::string FoldCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Every name of the folder under its folded form, in byte order, the one a
// lookup takes first: all of them, not only that first, so that removing it
// hands over to the next without reading the folder again.
struct FolderNames {
    FolderStamp stamp;
    std::unordered_map<std::string, std::vector<std::string>> byFolded;
};

constexpr std::size_t kMaxFolders = 64;
std::mutex gNamesMutex;
std::unordered_map<std::string, FolderNames> gNames;
std::atomic<std::uint64_t> gNamesRead{0};

void Remember(FolderNames* f, std::string_view name) {
    std::vector<std::string>& names = f->byFolded[FoldCase(name)];
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) names.insert(at, std::string(name));
}

void Forget(FolderNames* f, std::string_view name) {
    auto it = f->byFolded.find(FoldCase(name));
    if (it == f->byFolded.end()) return;
    std::vector<std::string>& names = it->second;
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at != names.end() && *at == name) names.erase(at);
    if (names.empty()) f->byFolded.erase(it);
}

// The folder's table, read again when the folder changed behind it; null
// when the folder cannot be read. Called with gNamesMutex held.
FolderNames* NamesOf(const std::string& folder) {
    FolderStamp now;
    if (!StampOf(folder, &now)) {
        gNames.erase(folder);
        return nullptr;
    }
    auto it = gNames.find(folder);
    if (it != gNames.end() && SameStamp(it->second.stamp, now)) return &it->second;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return nullptr;
    if (it == gNames.end()) {
        if (gNames.size() >= kMaxFolders) gNames.clear();
        it = gNames.try_emplace(folder).first;
    }
    FolderNames& f = it->second;
    f.byFolded.clear();
    f.stamp = now;
    while (dirent* e = ::readdir(d)) {
        gNamesRead.fetch_add(1, std::memory_order_relaxed);
        std::string_view n = e->d_name;
        if (n != "." && n != "..") Remember(&f, n);
    }
    ::closedir(d);
    return &f;
}

// The table after a change made here: mended and stamped with the folder's
// new times, so the change does not cost a reading of the folder. (A write
// from elsewhere landing between the last look and this one goes unseen
// until the folder changes again; names differing only in case are the
// one thing that could be missed.)
void NoteName(const std::string& hostPath, bool added) {
    std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos || slash + 1 >= hostPath.size()) return;
    std::string folder = hostPath.substr(0, slash);
    std::string_view name = std::string_view(hostPath).substr(slash + 1);
    std::lock_guard<std::mutex> lk(gNamesMutex);
    auto it = gNames.find(folder);
    if (it == gNames.end()) return;
    FolderStamp now;
    if (!StampOf(folder, &now) || now.dev != it->second.stamp.dev || now.ino != it->second.stamp.ino) {
        gNames.erase(it);
        return;
    }
    FolderNames& f = it->second;
    if (added)
        Remember(&f, name);
    else
        Forget(&f, name);
    f.stamp = now;
}

std::string Absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    char buf[PATH_MAX];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
    return cwd + "/" + p;
}

}  // namespace

std::string DeviceRoot() {
    std::lock_guard<std::mutex> lk(gRootMutex);
    if (gRoot.empty()) {
        const char* env = std::getenv("KIVO_DEVICE");
        std::string root = Absolute(env && *env ? env : "device");
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        MakeDirs(root);
        gRoot = root;
    }
    return gRoot;
}

void SetDeviceRoot(const std::string& hostPath) {
    {
        std::lock_guard<std::mutex> lk(gRootMutex);
        std::string root = Absolute(hostPath);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        MakeDirs(root);
        gRoot = root;
    }
    RegistryReset();
}

std::string DeviceStoreDir() { return DeviceRoot() + "/" + kStoreName; }

bool MapDevicePath(std::string_view path, std::string* hostPath) {
    std::string host = DeviceRoot();
    bool exists = true;
    bool top = true;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && path[j] != '\\' && path[j] != '/') ++j;
        std::string_view comp = path.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") return false;
        for (char c : comp)
            if (static_cast<unsigned char>(c) < 0x20) return false;
        if (top && SameNoCase(comp, kStoreName)) return false;
        top = false;
        std::string name = Latin1ToUtf8(comp);
        if (exists) {
            struct stat st;
            std::string exact = host + "/" + name;
            if (::lstat(exact.c_str(), &st) != 0) {
                std::string best;
                {
                    std::lock_guard<std::mutex> lk(gNamesMutex);
                    if (FolderNames* f = NamesOf(host)) {
                        auto n = f->byFolded.find(FoldCase(name));
                        if (n != f->byFolded.end()) best = n->second.front();
                    }
                }
                if (best.empty())
                    exists = false;
                else
                    name = best;
            }
        }
        host += "/";
        host += name;
        // A folder on the way must be a real one: a link there could lead
        // out of the root. (Program links are files, the last component.)
        struct stat st;
        if (exists && MoreComponents(path, i) && ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
    }
    *hostPath = host;
    return true;
}

namespace {

std::atomic<bool> gWalkOnly{false};

// Opens `rel` (no leading "/") below the folder `dir` one component at a
// time, every folder and the last component opened without following a link.
int OpenByWalk(int dir, const std::string& rel, int flags, unsigned mode) {
    int at = ::dup(dir);
    if (at < 0) return -1;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = rel.find('/', i);
        if (j == std::string::npos) break;
        const std::string comp = rel.substr(i, j - i);
        i = j + 1;
        if (comp.empty()) continue;
        const int next = ::openat(at, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        struct stat st;
        // A link to a folder is refused as a link, as the kernel's resolution does.
        if (next < 0 && saved == ENOTDIR && ::fstatat(at, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            saved = ELOOP;
        ::close(at);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        at = next;
    }
    const std::string last = rel.substr(i);
    const int fd = ::openat(at, last.empty() ? "." : last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int saved = errno;
    ::close(at);
    errno = saved;
    return fd;
}

}  // namespace

void SetDeviceOpenWalk(bool walk) { gWalkOnly = walk; }

int OpenInDevice(const std::string& hostPath, int flags, unsigned mode) {
    const std::string root = DeviceRoot();
    if (hostPath.compare(0, root.size(), root) != 0 ||
        (hostPath.size() > root.size() && hostPath[root.size()] != '/')) {
        errno = EXDEV;
        return -1;
    }
    std::string rel = hostPath.substr(root.size());
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    int fd = -1;
    bool walk = gWalkOnly;
    if (!walk) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        fd = static_cast<int>(::syscall(SYS_openat2, dir, rel.empty() ? "." : rel.c_str(), &how, sizeof how));
        // A kernel (or a sandbox) without the call: walk instead.
        walk = fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG);
    }
    if (walk) fd = OpenByWalk(dir, rel, flags, mode);
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return fd;
}

std::uint64_t DeviceNamesRead() { return gNamesRead.load(std::memory_order_relaxed); }

void NoteDeviceNameAdded(const std::string& hostPath) { NoteName(hostPath, true); }

void NoteDeviceNameRemoved(const std::string& hostPath) { NoteName(hostPath, false); }

std::string NarrowDevicePath(const char16_t* wide) {
    std::string out;
    if (!wide) return out;
    for (; *wide; ++wide) out += *wide <= 0xFF ? static_cast<char>(*wide) : '_';
    return out;
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
        else { out += u'_'; ++i; continue; }
        if (i + n > s.size()) { out += u'_'; break; }
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { out += u'_'; ++i; continue; }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string Utf8ToLatin1(std::string_view s) {
    std::string out;
    for (char16_t c : Utf8ToUtf16(s)) out += c <= 0xFF ? static_cast<char>(c) : '_';
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace plat
