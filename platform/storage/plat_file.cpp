// Files and folders of the device image, and the attribute side table.
//
// The side table keys each file by its host path relative to the device
// root (the name as it exists on disk), so renames and deletes through these
// calls keep it in step; files changed behind the stand-in's back simply
// have no stored attributes.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fault_switch.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/registry.h"
#include "plat_store.h"

namespace plat {

// Each parent stands before its children, so a caller that walks the list in order can make every
// folder with a single-level CreateDirectory, which fails when the parent is absent.
const char16_t* const kDeviceFolders[] = {
    u"\\Windows",          u"\\Windows\\StartUp", u"\\Windows\\Start Menu",
    u"\\Windows\\Start Menu\\Programs", u"\\My Documents", u"\\Application Data",
    u"\\Application Data\\Kivo", u"\\Application Data\\Home", u"\\Program Files",
    u"\\Temp",
};
const std::size_t kDeviceFolderCount = sizeof kDeviceFolders / sizeof kDeviceFolders[0];

namespace {

// An errno with no case of its own, such as ENOSPC or EIO, comes out as ERROR_WRITE_FAULT. Callers
// for which ENOENT means a missing parent folder turn it into ERROR_PATH_NOT_FOUND before they get
// here.
std::uint32_t ErrnoToError(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_WRITE_FAULT;
    }
}

// Sets the last error itself on failure, so callers just return their own failure value.
bool Map(const char16_t* path, std::string* host) {
    if (!path || !path[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!MapDevicePath(NarrowDevicePath(path), host)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// The result keeps its leading slash: with root "/d", "/d/Temp/a" becomes "/Temp/a" and the root
// itself becomes "/". The root is cut by length alone, so host must be a path that MapDevicePath
// gave.
std::string Relative(const std::string& host) {
    std::string root = DeviceRoot();
    return host.size() > root.size() ? host.substr(root.size()) : std::string("/");
}

// Returns 0 when there is no row, no database or the query fails; callers can't tell these apart
// and treat them all as no attributes. The mutex is recursive, so a thread that already holds it
// may call this.
std::uint32_t StoredAttributes(const std::string& host) {
    std::lock_guard<std::recursive_mutex> lk(StoreMutex());
    sqlite3* db = StoreDb();
    if (!db) return 0;
    sqlite3_stmt* st = nullptr;
    std::uint32_t attrs = 0;
    if (sqlite3_prepare_v2(db, "SELECT attrs FROM file_attributes WHERE path=?", -1, &st, nullptr) == SQLITE_OK) {
        std::string rel = Relative(host);
        sqlite3_bind_text(st, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) attrs = static_cast<std::uint32_t>(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
    return attrs;
}

// Runs one statement that yields no rows; a statement that returned a row would count as failed,
// since SQLITE_DONE is expected at the first step. A null b or a negative n is left unbound.
bool Exec(const char* sql, const std::string& a, const std::string* b, std::int64_t n = -1) {
    std::lock_guard<std::recursive_mutex> lk(StoreMutex());
    sqlite3* db = StoreDb();
    if (!db) return false;
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        int i = 1;
        sqlite3_bind_text(st, i++, a.c_str(), -1, SQLITE_TRANSIENT);
        if (b) sqlite3_bind_text(st, i++, b->c_str(), -1, SQLITE_TRANSIENT);
        // The position depends on b: n is the second parameter when b is null and the third
        // otherwise. The INSERT statements rely on the first case, MoveAttributes on the second.
        if (n >= 0) sqlite3_bind_int64(st, i++, n);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    return ok;
}

// Paths below a folder are matched by their bytes, "rel/" as a prefix: a
// name's "_" or "%" is no pattern that would reach other files' marks.
constexpr const char* kBelow = "substr(CAST(path AS BLOB), 1, length(CAST(?1 AS BLOB)) + 1) = CAST(?1 || '/' AS BLOB)";

// Drops the row of the path and those below it. For "/Temp" the first 6 bytes of a stored path are
// compared with "/Temp/", so "/Temp/a" goes and "/Temp2" stays.
void ForgetAttributes(const std::string& host) {
    std::string rel = Relative(host);
    Exec((std::string("DELETE FROM file_attributes WHERE path=?1 OR ") + kBelow).c_str(), rel, nullptr);
}

// The target's old row goes first, so a source without attributes doesn't inherit those of the
// file it replaced, and the renamed row meets no other row for the same path.
void MoveAttributes(const std::string& from, const std::string& to) {
    std::string a = Relative(from), b = Relative(to);
    Exec("DELETE FROM file_attributes WHERE path=?", b, nullptr);
    Exec("UPDATE file_attributes SET path=?2 WHERE path=?1", a, &b);
    // Paths below a moved folder follow it (the tail cut by bytes, as the
    // prefix is measured).
    const std::string below =
        std::string("UPDATE file_attributes SET path=?2 || CAST(substr(CAST(path AS BLOB), ?3) AS TEXT) WHERE ") + kBelow;
    // SQLite's substr counts from 1, so size + 1 is the first byte after the old prefix. Moving
    // "/A" to "/B/C" passes 3; the row "/A/x" keeps the tail "/x" and becomes "/B/C/x".
    Exec(below.c_str(), a, &b, static_cast<std::int64_t>(a.size()) + 1);
}

// "r+" counts as writing too, because of the plus.
bool Writes(const char* mode) { return std::strpbrk(mode, "wa+") != nullptr; }

// The empty string has to be ruled out before strchr, which would find the terminator of "rwa" and
// accept it. At most two modifiers may follow the letter, so "rb+" and "r+b" both pass.
bool ValidMode(const char* mode) {
    if (!mode || !*mode || !std::strchr("rwa", mode[0])) return false;
    for (const char* p = mode + 1; *p; ++p)
        if (*p != 'b' && *p != '+' && *p != 't') return false;
    return std::strlen(mode) <= 3;
}

// Expects a mode that ValidMode would accept; the default branch then stands for 'r'. Both 'w'
// forms empty the file at the open itself, so checks that may refuse the call must come earlier.
int OpenFlags(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default: return plus ? O_RDWR : O_RDONLY;
    }
}

// A stream on a file of the device, reached without following any link.
std::FILE* OpenStream(const std::string& host, const char* mode) {
    const int fd = OpenInDevice(host, OpenFlags(mode));
    if (fd < 0) {
        // ELOOP and EXDEV have no case in ErrnoToError and would otherwise be reported as a write
        // fault.
        SetLastError(errno == ELOOP || errno == EXDEV ? ERROR_ACCESS_DENIED : ErrnoToError(errno));
        return nullptr;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the answer holds for the very file that was
    // opened even if the name has changed since the caller's lstat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a folder or device node is no file
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both. On failure it is still
    // ours to close, and the error is read first because close may change errno.
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        SetLastError(ErrnoToError(errno));
        ::close(fd);
    }
    return f;
}

// Folds only A to Z; accented letters keep their case, so they match and sort as distinct
// characters.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

// Matches the whole name, ignoring ASCII case. With "*.txt" and "a.b.txt", the dot first fits at
// index 1, 't' then fails on 'b', and the star takes in more until the dot fits at index 3 and the
// rest matches.
bool WildMatch(const char16_t* p, const char16_t* s) {
    // Iterative "*" / "?" matching with one backtrack point.
    const char16_t* star = nullptr;
    const char16_t* mark = nullptr;
    while (*s) {
        // The test against '*' keeps a star in the pattern a wildcard even when the name itself
        // holds a '*' at this place.
        if (*p == u'?' || (*p && *p != u'*' && Lower(*p) == Lower(*s))) {
            ++p;
            ++s;
        } else if (*p == u'*') {
            star = p++;
            mark = s;
        } else if (star) {
            // Lets the latest star swallow one more character and tries the rest again. Earlier
            // stars need no retry, because the latest one can absorb whatever they would have.
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (*p == u'*') ++p;
    return !*p;
}

// Built on first use and shared by the whole process, so the setter, the counter and the checked
// calls see one state.
FaultSwitch& Switch() {
    static FaultSwitch s("KIVO_FILE_FAULT", kFileFaultExitCode);
    return s;
}

// False when the switch makes this call fail; never returns when it kills.
bool PassFaultSwitch() {
    if (Switch().Pass()) return true;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
}

}  // namespace

// SetFileFault casts between the two enums by value, so their numbers must stay equal.
static_assert(static_cast<int>(FileFault::Kill) == static_cast<int>(FaultSwitch::Mode::Kill) &&
              static_cast<int>(FileFault::Fail) == static_cast<int>(FaultSwitch::Mode::Fail));

// Acts on FileWrite, FileFlush and ReplaceFile, which pass the switch. Other calls, among them the
// writes inside CopyFile, neither fail through it nor pass it.
void SetFileFault(FileFault fault, std::uint32_t nth) {
    Switch().Set(static_cast<FaultSwitch::Mode>(fault), nth);
}

std::uint32_t FileFaultCount() { return Switch().Count(); }

// Returns the number of whole items written, as fwrite does. Data may still sit in the stream's
// buffer, so a disk error can first show up in FileFlush or at the close.
std::size_t FileWrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    if (!buffer || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!PassFaultSwitch()) return 0;
    std::size_t n = std::fwrite(buffer, size, count, file);
    if (n < count) SetLastError(ErrnoToError(errno));
    return n;
}

bool FileFlush(std::FILE* file, bool sync) {
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!PassFaultSwitch()) return false;
    // fflush has to come first: fsync covers only what has already left the stream's buffer for
    // the kernel.
    if (std::fflush(file) != 0 || (sync && ::fsync(::fileno(file)) != 0)) {
        SetLastError(ErrnoToError(errno));
        return false;
    }
    return true;
}

// The refusals come before the open, because the open itself may create or truncate the file.
std::FILE* FileOpen(const char* devicePath, const char* mode) {
    if (!devicePath || !*devicePath || !ValidMode(mode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string host;
    if (!MapDevicePath(devicePath, &host)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    struct stat st;
    // Taken before the open, since afterwards a newly created file looks like an old one. A
    // missing file is no error yet: write modes create it, and read modes fail in OpenStream.
    const bool existed = ::lstat(host.c_str(), &st) == 0;
    if (existed) {
        if (!S_ISREG(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // The read-only mark lives in the side table, not in the host's permissions, so the host
        // open wouldn't refuse by itself.
        if (Writes(mode) && (StoredAttributes(host) & FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    std::FILE* f = OpenStream(host, mode);
    if (f && !existed) NoteDeviceNameAdded(host);
    return f;
}

std::FILE* FileOpenW(const char16_t* devicePath, const char* mode) {
    if (!devicePath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return FileOpen(NarrowDevicePath(devicePath).c_str(), mode);
}

bool CreateDirectory(const char16_t* path) {
    std::string host;
    if (!Map(path, &host)) return false;
    struct stat st;
    // lstat also succeeds on a link whose target is gone, so such a name counts as taken.
    if (::lstat(host.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (::mkdir(host.c_str(), 0777) != 0) {
        // For mkdir ENOENT means that the parent is missing; just one level is made per call.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return false;
    }
    NoteDeviceNameAdded(host);
    return true;
}

// rmdir takes only an empty folder, so one with content fails with ERROR_DIR_NOT_EMPTY and keeps
// its attributes.
bool RemoveDirectory(const char16_t* path) {
    std::string host;
    if (!Map(path, &host)) return false;
    if (host == DeviceRoot() || (StoredAttributes(host) & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::rmdir(host.c_str()) != 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return false;
    }
    NoteDeviceNameRemoved(host);
    // Also clears rows below the folder, which can remain when its files were removed without
    // going through these calls.
    ForgetAttributes(host);
    return true;
}

bool DeleteFile(const char16_t* path) {
    std::string host;
    if (!Map(path, &host)) return false;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // lstat doesn't follow links, so a link to a folder isn't taken for a folder here, and unlink
    // removes the link and not its target.
    if (S_ISDIR(st.st_mode) || (StoredAttributes(host) & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::unlink(host.c_str()) != 0) {
        SetLastError(ErrnoToError(errno));
        return false;
    }
    NoteDeviceNameRemoved(host);
    ForgetAttributes(host);
    return true;
}

// Moves files and folders but never onto an existing name; ReplaceFile is the call that
// overwrites. A read-only source may be moved, and its mark travels with it.
bool MoveFile(const char16_t* from, const char16_t* to) {
    std::string a, b;
    if (!Map(from, &a) || !Map(to, &b)) return false;
    struct stat st;
    if (::lstat(a.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Needed because rename would silently replace an existing file. Moving a name onto itself
    // ends here too.
    if (::lstat(b.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    // A folder can't move into itself. The added slash keeps the test to real children: moving
    // "/d/A" to "/d/A/B" is refused, to "/d/AB" is not.
    if (a == DeviceRoot() || b.rfind(a + "/", 0) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return false;
    }
    NoteDeviceNameRemoved(a);
    NoteDeviceNameAdded(b);
    MoveAttributes(a, b);
    return true;
}

// Puts a regular file in the place of another in one rename, so the target name holds either the
// old content or the new. The target's attributes give way to those of the source.
bool ReplaceFile(const char16_t* from, const char16_t* to) {
    std::string a, b;
    if (!Map(from, &a) || !Map(to, &b)) return false;
    struct stat st;
    if (::lstat(a.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (::lstat(b.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || (StoredAttributes(b) & FILE_ATTRIBUTE_READONLY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Stands after the checks and before the rename, so an injected failure leaves both files as
    // they were.
    if (!PassFaultSwitch()) return false;
    // Without this return, MoveAttributes would delete the row of the target, which is here the
    // file's own, and lose its attributes.
    if (a == b) return true;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return false;
    }
    NoteDeviceNameRemoved(a);
    NoteDeviceNameAdded(b);
    MoveAttributes(a, b);
    return true;
}

bool CopyFile(const char16_t* from, const char16_t* to, bool failIfExists) {
    std::string a, b;
    if (!Map(from, &a) || !Map(to, &b)) return false;
    struct stat st;
    if (::lstat(a.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (::lstat(b.c_str(), &st) == 0) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
        }
        if (S_ISDIR(st.st_mode) || (StoredAttributes(b) & FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    // Opening the target with "wb" would empty the source if both were the same file.
    if (a == b) return true;
    std::FILE* in = OpenStream(a, "rb");
    if (!in) return false;
    // Must be asked before the open below, which creates the file.
    const bool existed = ::lstat(b.c_str(), &st) == 0;
    std::FILE* out = OpenStream(b, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    if (!existed) NoteDeviceNameAdded(b);
    char buf[8192];
    bool ok = true;
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        if (std::fwrite(buf, 1, n, out) != n) ok = false;
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    // fclose writes out the last buffered bytes, so a full disk may show up only here.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    std::uint32_t attrs = StoredAttributes(a);
    std::string rel = Relative(b);
    // The copy takes over the source's marks, read-only included. They are stored after the data
    // is written, and a 0 is stored as well, which overrides what an existing target had.
    Exec("INSERT OR REPLACE INTO file_attributes(path, attrs) VALUES(?, ?)", rel, nullptr, attrs);
    return true;
}

std::uint32_t GetFileAttributes(const char16_t* path) {
    std::string host;
    if (!Map(path, &host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        SetLastError(ErrnoToError(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    // The directory bit comes from the disk at each call. FILE_ATTRIBUTE_NORMAL stands alone, for
    // a file with no other bit, so a plain folder gives just FILE_ATTRIBUTE_DIRECTORY.
    std::uint32_t attrs = StoredAttributes(host) | (S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0);
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

bool SetFileAttributes(const char16_t* path, std::uint32_t attributes) {
    std::string host;
    if (!Map(path, &host)) return false;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) {
        SetLastError(ErrnoToError(errno));
        return false;
    }
    std::string rel = Relative(host);
    // Bits outside kStoredAttributes are dropped without an error. The unsigned value widens to a
    // non-negative number, so Exec binds it even when it is 0, which clears the marks.
    if (!Exec("INSERT OR REPLACE INTO file_attributes(path, attrs) VALUES(?, ?)", rel, nullptr,
              attributes & kStoredAttributes)) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

// A search is a snapshot taken by the find-first call; next is the index of the entry to hand out.
// The handle points to this object, and FindClose frees it.
struct FindState {
    std::vector<FindData> entries;
    std::size_t next = 0;
};

namespace {

// Lets a caller hold searches at a known point. The lock guards both held and waiters.
struct FindGate {
    std::mutex lock;
    std::condition_variable released;
    bool held = false;
    std::int32_t waiters = 0;
};
FindGate& Gate() {
    static FindGate gate;
    return gate;
}

void PassFindGate() {
    FindGate& g = Gate();
    std::unique_lock<std::mutex> lk(g.lock);
    if (!g.held) return;
    ++g.waiters;
    // The wait gives up the lock while it sleeps, so FindHold can change the flag. A thread that
    // wakes after a new hold has begun goes back to waiting.
    g.released.wait(lk, [&] { return !g.held; });
    --g.waiters;
}

}  // namespace

void FindHold(bool hold) {
    FindGate& g = Gate();
    {
        std::lock_guard<std::mutex> lk(g.lock);
        g.held = hold;
    }
    // Notified after the lock is released, so the woken threads don't run straight into it.
    if (!hold) g.released.notify_all();
}

std::int32_t FindHoldWaiters() {
    FindGate& g = Gate();
    std::lock_guard<std::mutex> lk(g.lock);
    return g.waiters;
}

// Reads the whole folder at once and returns the first entry with a handle, or null when nothing
// matches. The pattern is split at the last separator: "\\Temp\\*.txt" gives the folder "\\Temp"
// and the name "*.txt", so wildcards work in the last part only.
HFIND FindFirstFile(const char16_t* pattern, FindData* out) {
    if (!pattern || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PassFindGate();
    std::u16string p = pattern;
    std::size_t cut = p.find_last_of(u"\\/");
    std::u16string dir = cut == std::u16string::npos ? u"" : p.substr(0, cut);
    std::u16string name = cut == std::u16string::npos ? p : p.substr(cut + 1);
    std::string host;
    struct stat dirStat;
    if (!MapDevicePath(NarrowDevicePath(dir.c_str()), &host) ||
        (::lstat(host.c_str(), &dirStat) == 0 && S_ISLNK(dirStat.st_mode))) {
        SetLastError(ERROR_PATH_NOT_FOUND);  // a linked folder is never listed
        return nullptr;
    }
    // The last component is matched against the names as narrowed text, the
    // way the caller's own names were narrowed.
    std::u16string want;
    // The step through unsigned char matters where char is signed: byte 0xE9 would otherwise widen
    // to 0xFFE9 and never match.
    for (char c : NarrowDevicePath(name.c_str())) want += static_cast<char16_t>(static_cast<unsigned char>(c));
    bool atRoot = host == DeviceRoot();
    auto* fs = new FindState;
    // A folder that can't be opened leaves the list empty and so ends as ERROR_FILE_NOT_FOUND
    // below.
    if (DIR* d = ::opendir(host.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // At the root, the folder that holds the store is kept out of listings; the substr
            // cuts its name from the path after the root and the slash.
            if (n == "." || n == ".." || (atRoot && n == DeviceStoreDir().substr(host.size() + 1))) continue;
            std::u16string wide;
            for (char c : Utf8ToLatin1(n)) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
            if (!WildMatch(want.c_str(), wide.c_str())) continue;
            FindData fd;
            std::string full = host + "/" + n;
            struct stat st;
            // A file that vanished after readdir named it is skipped, not treated as a failure.
            if (::lstat(full.c_str(), &st) != 0) continue;
            fd.attributes = StoredAttributes(full) | (S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0);
            if (!fd.attributes) fd.attributes = FILE_ATTRIBUTE_NORMAL;
            fd.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
            fd.writeTime = st.st_mtime;
            std::u16string shown = Utf8ToUtf16(n);
            // At most 259 units are copied, so the terminator lands at index 259 at the latest.
            std::size_t len = std::min<std::size_t>(shown.size(), 259);
            std::copy_n(shown.begin(), len, fd.fileName);
            fd.fileName[len] = 0;
            fs->entries.push_back(fd);
        }
        ::closedir(d);
    }
    auto key = [](const FindData& f) {
        std::u16string k;
        for (const char16_t* c = f.fileName; *c; ++c) k += Lower(*c);
        return k;
    };
    // readdir promises no order, so entries are sorted by name without regard to ASCII case. The
    // order between names that differ only in case is not fixed.
    std::sort(fs->entries.begin(), fs->entries.end(),
              [&](const FindData& a, const FindData& b) { return key(a) < key(b); });
    if (fs->entries.empty()) {
        delete fs;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    *out = fs->entries[fs->next++];
    return fs;
}

// Walks the snapshot, so files created since the search began don't appear. At the end it leaves
// out untouched, and the handle still has to be closed.
bool FindNextFile(HFIND find, FindData* out) {
    if (!find || !out) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    PassFindGate();
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    *out = find->entries[find->next++];
    return true;
}

// Closes file and card searches alike; the handle is dead afterwards.
bool FindClose(HFIND find) {
    if (!find) return false;
    delete find;
    return true;
}

namespace {

// The name is put behind a backslash and used as a search pattern, so separators and wildcards
// must not get in. The limit of 259 units leaves room for the terminator in the buffer used to
// list the cards.
bool IsCardName(const std::u16string& name) {
    return !name.empty() && name.size() < 260 && name != u"." && name != u".." &&
           name.find_first_of(u"\\/*?:") == std::u16string::npos;
}

}  // namespace

// Cards are the value names under kStorageCardsKey, returned in registry order. One is listed only
// while a folder of that name exists at the root.
HFIND FindFirstFlashCard(FindData* out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* fs = new FindState;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kStorageCardsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (std::uint32_t i = 0;; ++i) {
            char16_t name[260];
            // Holds the capacity on the way in and the name's length on the way out, so it is set
            // anew for each value.
            std::uint32_t len = 260;
            const std::int32_t r = RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_MORE_DATA) continue;  // too long for a folder name
            if (r != ERROR_SUCCESS) break;
            const std::u16string card(name, len);
            if (!IsCardName(card)) continue;
            FindData fd;
            const std::u16string path = u"\\" + card;
            // Looks the folder up by a search, which ignores ASCII case and returns the name as it
            // is spelled on disk. The search also waits at the find gate.
            HFIND one = FindFirstFile(path.c_str(), &fd);
            if (!one) continue;
            FindClose(one);
            if (!(fd.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            // This pair of bits replaces whatever is stored for the folder, so every card entry
            // looks the same.
            fd.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
            fs->entries.push_back(fd);
        }
        RegCloseKey(key);
    }
    if (fs->entries.empty()) {
        delete fs;
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    *out = fs->entries[fs->next++];
    return fs;
}

bool FindNextFlashCard(HFIND find, FindData* out) { return FindNextFile(find, out); }

bool StorageCardAdd(const char16_t* name) {
    if (!name || !IsCardName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::u16string path = u"\\" + std::u16string(name);
    const std::uint32_t attributes = GetFileAttributes(path.c_str());
    // A missing folder is created and an existing one is taken over with its content, but a file
    // of that name makes the call fail before anything is registered.
    if (attributes == INVALID_FILE_ATTRIBUTES ? !CreateDirectory(path.c_str())
                                              : !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Only the value's name counts; its data stays empty.
    return RegSetString(HKEY_LOCAL_MACHINE, kStorageCardsKey, name, u"") == ERROR_SUCCESS;
}

// Takes the card off the list and leaves its folder and files in place.
bool StorageCardRemove(const char16_t* name) {
    HKEY key = nullptr;
    if (!name || RegOpenKeyEx(HKEY_LOCAL_MACHINE, kStorageCardsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
    const bool ok = RegDeleteValue(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool SHGetSpecialFolderPath(char16_t* buf, std::int32_t cap, std::int32_t csidl, bool create) {
    const char16_t* path = nullptr;
    switch (csidl) {
        case CSIDL_PROGRAMS: path = u"\\Windows\\Start Menu\\Programs"; break;
        case CSIDL_PERSONAL: path = u"\\My Documents"; break;
        case CSIDL_STARTUP: path = u"\\Windows\\StartUp"; break;
        case CSIDL_APPDATA: path = u"\\Application Data"; break;
        case CSIDL_WINDOWS: path = u"\\Windows"; break;
        case CSIDL_PROGRAM_FILES: path = u"\\Program Files"; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    std::u16string s = path;
    // cap counts the terminator: "\\Windows" has 8 characters and needs a cap of at least 9.
    if (!buf || cap <= static_cast<std::int32_t>(s.size())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::copy(s.begin(), s.end(), buf);
    buf[s.size()] = 0;
    if (create) {
        std::string host;
        if (MapDevicePath(NarrowDevicePath(path), &host)) {
            std::string cur;
            for (std::size_t i = 0; i <= host.size(); ++i) {
                // Makes each level in turn: for "/d/Windows" first "/d", then the full path.
                // Levels that already exist make mkdir fail, which is expected, so results are
                // ignored and the call returns true once the path is in buf.
                if ((i == host.size() || host[i] == '/') && !cur.empty()) ::mkdir(cur.c_str(), 0777);
                if (i < host.size()) cur += host[i];
            }
        }
    }
    return true;
}

}  // namespace plat
