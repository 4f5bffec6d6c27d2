// The registry over SQLite.
//
// Keys form a tree in one table (id, parent, name); the three roots are
// rows with parent 0. Values live in a second table keyed by (key, name).
// Both name columns use SQLite's NOCASE collation, which folds ASCII only,
// as the registry does. The database is in WAL mode with a busy timeout so
// that several processes of one device can read and write it together; a
// key path is created in one immediate transaction so two processes never
// race on the same parent.
#include <sqlite3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "fault_switch.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "plat_store.h"

namespace plat {

// What an HKEY points to. It holds a row id and no name or database pointer, so each call looks
// the key up afresh in reg_keys.
struct RegKey {
    std::uint32_t magic = 0x59454B52u;  // "RKEY"
    std::int64_t id = 0;
};

namespace {

// The ids must agree with the rows that kSchema inserts and with the HKEY constants below;
// RegDeleteKey also relies on the roots being 1 to 3.
RegKey gRoots[3] = {{0x59454B52u, 1}, {0x59454B52u, 2}, {0x59454B52u, 3}};

// How long a process waits for another one's write to finish.
constexpr int kBusyTimeoutMs = 10000;

// Guards gDb and gOpenKeys. It is recursive because locked functions call one another:
// RegDeleteKey calls RegOpenKeyEx, RegEnumValue calls RegQueryValueEx, and both reach StoreDb.
std::recursive_mutex gStoreMutex;
sqlite3* gDb = nullptr;
// The handles given out and not yet closed. The roots are not in it; they are static and must not
// be deleted.
std::set<RegKey*> gOpenKeys;

// Run at each open, so every statement has to do nothing when its table or row exists.
// UNIQUE(parent, name) with NOCASE keeps "Soft" and "SOFT" from becoming two keys under one
// parent.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS reg_values(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));"
    "CREATE TABLE IF NOT EXISTS file_attributes(path TEXT PRIMARY KEY, attrs INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO reg_keys(id, parent, name) VALUES(1, 0, 'HKEY_CLASSES_ROOT'),"
    " (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE');";

// A prepared statement that finalises itself.
struct Stmt {
    sqlite3_stmt* st = nullptr;
    // A null database or a failed prepare leaves st null. Callers test the object before they bind
    // or step.
    Stmt(sqlite3* db, const char* sql) {
        if (db) sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    }
    ~Stmt() { sqlite3_finalize(st); }
    explicit operator bool() const { return st != nullptr; }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so s may be a
    // temporary that is gone before step() runs.
    Stmt& text(int i, const std::string& s) {
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& i64(int i, std::int64_t v) {
        sqlite3_bind_int64(st, i, v);
        return *this;
    }
    int step() { return sqlite3_step(st); }
};

// Compares addresses and does not read through the pointer, so a closed or made-up handle can be
// tested without touching its memory.
bool ValidKey(HKEY key) {
    if (!key) return false;
    for (auto& r : gRoots)
        if (key == &r) return true;
    return gOpenKeys.count(key) != 0;
}

// A handle can outlive its row, for example when another process deletes the key, so Begin asks
// this for each call.
bool KeyExists(sqlite3* db, std::int64_t id) {
    Stmt s(db, "SELECT 1 FROM reg_keys WHERE id=?");
    return s && s.i64(1, id).step() == SQLITE_ROW;
}

// Splits a key path at "\", dropping empty components.
bool SplitPath(const char16_t* path, std::vector<std::string>* out) {
    // A null path has no components, which makes the key passed as the root the target itself.
    if (!path) return true;
    std::u16string comp;
    auto flush = [&] {
        if (comp.empty()) return true;
        // The limit counts UTF-16 units, before the conversion to UTF-8.
        if (comp.size() > kRegMaxKeyName) return false;
        out->push_back(Utf16ToUtf8(comp));
        comp.clear();
        return true;
    };
    for (const char16_t* p = path; *p; ++p) {
        if (*p == u'\\') {
            if (!flush()) return false;
        } else {
            comp += *p;
        }
    }
    // The last component has no backslash after it and is added here; after a trailing backslash
    // there is nothing left to add.
    return flush();
}

// Returns 0 when there is no such child. That cannot be mistaken for a key, since 0 is just the
// parent of the roots and ids start at 1.
std::int64_t Child(sqlite3* db, std::int64_t parent, const std::string& name) {
    Stmt s(db, "SELECT id FROM reg_keys WHERE parent=? AND name=?");
    if (s && s.i64(1, parent).text(2, name).step() == SQLITE_ROW) return sqlite3_column_int64(s.st, 0);
    return 0;
}

// A null name and an empty one both mean the key's default value, stored under the empty name.
std::string ValueName(const char16_t* name) { return name ? Utf16ToUtf8(name) : std::string(); }

// The caller must hold the store mutex and pass the handle on; RegCloseKey is what removes and
// frees it.
HKEY NewHandle(std::int64_t id) {
    auto* k = new RegKey;
    k->id = id;
    gOpenKeys.insert(k);
    return k;
}

// Common checks; leaves the database and the key's id in the out words.
std::int32_t Begin(HKEY key, sqlite3** db, std::int64_t* id) {
    // Has to come before key->id is read, since the handle may be null or already closed.
    if (!ValidKey(key)) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
    *db = StoreDb();
    if (!*db) return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    *id = key->id;
    if (!KeyExists(*db, *id)) return static_cast<std::int32_t>(ERROR_KEY_DELETED);
    return 0;
}

FaultSwitch& RegSwitch() {
    static FaultSwitch s("KIVO_REG_FAULT", kRegFaultExitCode);
    return s;
}

// False when the switch makes this write fail; never returns when it kills.
bool PassFaultSwitch() { return RegSwitch().Pass(); }

}  // namespace

// SetRegistryFault converts between the two enums by number, so these enumerators must stay equal.
static_assert(static_cast<int>(RegFault::Kill) == static_cast<int>(FaultSwitch::Mode::Kill) &&
              static_cast<int>(RegFault::Fail) == static_cast<int>(FaultSwitch::Mode::Fail));

void SetRegistryFault(RegFault fault, std::uint32_t nth) {
    RegSwitch().Set(static_cast<FaultSwitch::Mode>(fault), nth);
}

std::uint32_t RegistryFaultCount() { return RegSwitch().Count(); }

HKEY const HKEY_CLASSES_ROOT = &gRoots[0];
HKEY const HKEY_CURRENT_USER = &gRoots[1];
HKEY const HKEY_LOCAL_MACHINE = &gRoots[2];

std::recursive_mutex& StoreMutex() { return gStoreMutex; }

sqlite3* StoreDb() {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    // One connection serves the whole process. gDb is set only after the schema has run, so a
    // failed open is tried again on the next call.
    if (gDb) return gDb;
    std::string dir = DeviceStoreDir();
    ::mkdir(dir.c_str(), 0777);
    std::string path = dir + "/registry.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection object even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        return nullptr;
    }
    // Set before the first statements, so that processes starting together wait for each other
    // while the tables are created.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL lets readers of other processes go on during a write; NORMAL
    // syncing keeps the database sound, only the last writes may be lost
    // when the host itself crashes.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    gDb = db;
    return gDb;
}

// Handles stay in gOpenKeys and can be used afterwards: they hold just an id, and the next Begin
// opens the database again. A prepared statement still alive would make sqlite3_close refuse, so
// none may be kept across this call.
void StoreClose() {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    if (gDb) sqlite3_close(gDb);
    gDb = nullptr;
}

void RegistryReset() { StoreClose(); }

namespace {

// What opening and creating share: checks the root and splits the path.
std::int32_t BeginPath(HKEY root, const char16_t* subKey, HKEY* out, sqlite3** db, std::int64_t* id,
                       std::vector<std::string>* parts) {
    // A caller's handle is set to null before the other checks, so a failed open or create leaves
    // no stale handle behind.
    if (!out) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (std::int32_t e = Begin(root, db, id)) return e;
    if (!SplitPath(subKey, parts)) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
    return 0;
}

}  // namespace

// Walks down from the root's id one component at a time and stops at the first missing one without
// creating it. An empty path gives a new handle to the root key itself, which has to be closed
// like the others.
std::int32_t RegOpenKeyEx(HKEY root, const char16_t* subKey, std::uint32_t, std::uint32_t, HKEY* out) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    std::vector<std::string> parts;
    if (std::int32_t e = BeginPath(root, subKey, out, &db, &id, &parts)) return e;
    for (auto& p : parts) {
        id = Child(db, id, p);
        if (!id) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
    }
    *out = NewHandle(id);
    return 0;
}

std::int32_t RegCreateKeyEx(HKEY root, const char16_t* subKey, std::uint32_t, const char16_t*,
                            std::uint32_t, std::uint32_t, void*, HKEY* out,
                            std::uint32_t* disposition) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    std::vector<std::string> parts;
    if (std::int32_t e = BeginPath(root, subKey, out, &db, &id, &parts)) return e;
    // IMMEDIATE takes the write lock before the first lookup. With a plain BEGIN another process
    // could add the same child between Child and the INSERT.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    bool created = false;
    for (auto& p : parts) {
        std::int64_t next = Child(db, id, p);
        if (!next) {
            // A failed insert rolls back the parents made earlier in this call too, so half a path
            // is not left behind.
            Stmt s(db, "INSERT INTO reg_keys(parent, name) VALUES(?, ?)");
            if (!s || s.i64(1, id).text(2, p).step() != SQLITE_DONE) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
            }
            // The last rowid belongs to the connection, so it is this key's id as long as the
            // store mutex is held.
            next = sqlite3_last_insert_rowid(db);
            created = true;
        }
        id = next;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    }
    // One new component is enough to report a new key: for "A\B" with A present and B missing, B
    // is inserted and the result is REG_CREATED_NEW_KEY.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *out = NewHandle(id);
    return 0;
}

std::int32_t RegCloseKey(HKEY key) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    for (auto& r : gRoots)
        if (key == &r) return 0;
    // The address leaves the set before the object is freed, so closing the same handle twice
    // gives ERROR_INVALID_HANDLE and no double delete. Null is refused the same way.
    if (!gOpenKeys.erase(key)) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
    delete key;
    return 0;
}

// With null data it reports the type and the size needed; with null size as well it only tells
// whether the value exists and its type. A buffer too small is left untouched: for an 8-byte value
// and *size 4, *size becomes 8 and the result is ERROR_MORE_DATA.
std::int32_t RegQueryValueEx(HKEY key, const char16_t* name, std::uint32_t*, std::uint32_t* type,
                             std::uint8_t* data, std::uint32_t* size) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    if (std::int32_t e = Begin(key, &db, &id)) return e;
    if (data && !size) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
    Stmt s(db, "SELECT type, data FROM reg_values WHERE key=? AND name=?");
    if (!s || s.i64(1, id).text(2, ValueName(name)).step() != SQLITE_ROW)
        return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
    std::uint32_t t = static_cast<std::uint32_t>(sqlite3_column_int64(s.st, 0));
    const void* blob = sqlite3_column_blob(s.st, 1);
    std::uint32_t n = static_cast<std::uint32_t>(sqlite3_column_bytes(s.st, 1));
    if (type) *type = t;
    if (!size) return 0;
    if (data && *size < n) {
        *size = n;
        return static_cast<std::int32_t>(ERROR_MORE_DATA);
    }
    // The blob pointer may be null for a value of length zero, so memcpy is skipped then.
    if (data && n) std::memcpy(data, blob, n);
    *size = n;
    return 0;
}

std::int32_t RegSetValueEx(HKEY key, const char16_t* name, std::uint32_t, std::uint32_t type,
                           const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    if (std::int32_t e = Begin(key, &db, &id)) return e;
    if ((!data && size) || size > kRegMaxValueData) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
    std::string n = ValueName(name);
    if (n.size() > kRegMaxValueName) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
    // After the argument checks and before the statement: a refused call does not reach the
    // switch, and a failed one writes nothing. This is the sole place that asks it, so creating
    // and deleting keys is not affected.
    if (!PassFaultSwitch()) return static_cast<std::int32_t>(ERROR_WRITE_FAULT);
    // The primary key ignores ASCII case, so writing "PATH" replaces an existing "Path" and takes
    // over the new spelling along with the type and data.
    Stmt s(db, "INSERT OR REPLACE INTO reg_values(key, name, type, data) VALUES(?, ?, ?, ?)");
    if (!s) return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    s.i64(1, id).text(2, n).i64(3, type);
    static const std::uint8_t kEmpty = 0;
    // Binding a null pointer would store SQL NULL, which the NOT NULL column refuses. Pointing at
    // kEmpty with size 0 stores an empty blob.
    sqlite3_bind_blob(s.st, 4, data ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT);
    return s.step() == SQLITE_DONE ? 0 : static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
}

std::int32_t RegDeleteValue(HKEY key, const char16_t* name) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    if (std::int32_t e = Begin(key, &db, &id)) return e;
    Stmt s(db, "DELETE FROM reg_values WHERE key=? AND name=?");
    if (!s || s.i64(1, id).text(2, ValueName(name)).step() != SQLITE_DONE)
        return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    // A DELETE that matches no row still ends in SQLITE_DONE, so the change count tells a removed
    // value from a missing one.
    return sqlite3_changes(db) ? 0 : static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
}

std::int32_t RegDeleteKey(HKEY root, const char16_t* subKey) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    HKEY k = nullptr;
    if (std::int32_t e = RegOpenKeyEx(root, subKey, 0, 0, &k)) return e;
    // The handle serves only to resolve the path; the id is kept and the handle closed before the
    // rows go.
    std::int64_t id = k->id;
    RegCloseKey(k);
    // Refuses the three roots, which an empty path can also lead to.
    if (id <= 3) return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    sqlite3* db = StoreDb();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    // Collects the key and all its descendants: for key 7 with child 9 and grandchild 12, t holds
    // 7, 9 and 12.
    const char* tree =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN t ON k.parent=t.id)";
    bool ok = true;
    // Values go first. The tree is worked out anew for each statement from the rows in reg_keys,
    // so once those are deleted the values of the subkeys could not be found.
    for (const char* what : {" DELETE FROM reg_values WHERE key IN (SELECT id FROM t)",
                             " DELETE FROM reg_keys WHERE id IN (SELECT id FROM t)"}) {
        std::string sql = std::string(tree) + what;
        Stmt s(db, sql.c_str());
        if (!s || s.i64(1, id).step() != SQLITE_DONE) ok = false;
    }
    if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return static_cast<std::int32_t>(ERROR_ACCESS_DENIED);
    }
    return 0;
}

namespace {

// On entry *nameLen is the capacity with room for the terminator; on success it is the length
// without it. "Path" fails with capacity 4 and sets it to 5, and with 5 it succeeds and sets it to
// 4.
std::int32_t CopyName(const std::string& utf8, char16_t* name, std::uint32_t* nameLen) {
    std::u16string w = Utf8ToUtf16(utf8);
    if (!name || !nameLen) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
    if (*nameLen <= w.size()) {
        *nameLen = static_cast<std::uint32_t>(w.size() + 1);
        return static_cast<std::int32_t>(ERROR_MORE_DATA);
    }
    std::copy(w.begin(), w.end(), name);
    name[w.size()] = 0;
    *nameLen = static_cast<std::uint32_t>(w.size());
    return 0;
}

}  // namespace

std::int32_t RegEnumKeyEx(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameLen) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    if (std::int32_t e = Begin(key, &db, &id)) return e;
    // The index is a position in the current sorted list, looked up again on each call. Adding or
    // deleting a key between calls shifts it: once item 0 is deleted, the former item 1 is at 0.
    Stmt s(db, "SELECT name FROM reg_keys WHERE parent=? ORDER BY name LIMIT 1 OFFSET ?");
    if (!s || s.i64(1, id).i64(2, index).step() != SQLITE_ROW)
        return static_cast<std::int32_t>(ERROR_NO_MORE_ITEMS);
    return CopyName(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0)), name, nameLen);
}

std::int32_t RegEnumValue(HKEY key, std::uint32_t index, char16_t* name, std::uint32_t* nameLen,
                          std::uint32_t*, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* size) {
    std::lock_guard<std::recursive_mutex> lk(gStoreMutex);
    sqlite3* db;
    std::int64_t id;
    if (std::int32_t e = Begin(key, &db, &id)) return e;
    Stmt s(db, "SELECT name FROM reg_values WHERE key=? ORDER BY name LIMIT 1 OFFSET ?");
    if (!s || s.i64(1, id).i64(2, index).step() != SQLITE_ROW)
        return static_cast<std::int32_t>(ERROR_NO_MORE_ITEMS);
    std::string n = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
    // If the name does not fit, type, data and size are left untouched. If only the data does not
    // fit, *nameLen has already become the name's length, so a caller must reset it before trying
    // again.
    if (std::int32_t e = CopyName(n, name, nameLen)) return e;
    std::u16string wn = Utf8ToUtf16(n);
    return RegQueryValueEx(key, wn.c_str(), nullptr, type, data, size);
}

// Creates the missing keys on the path first. That is a separate step from the write, so when
// RegSetValueEx fails the new keys remain.
std::int32_t RegSetDword(HKEY root, const char16_t* subKey, const char16_t* name, std::uint32_t value) {
    HKEY k = nullptr;
    if (std::int32_t e = RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
        return e;
    // Low byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    std::int32_t e = RegSetValueEx(k, name, 0, REG_DWORD, bytes, 4);
    RegCloseKey(k);
    return e;
}

std::int32_t RegSetString(HKEY root, const char16_t* subKey, const char16_t* name, const char16_t* value) {
    HKEY k = nullptr;
    if (std::int32_t e = RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
        return e;
    // A null value is stored as the empty string, which is the two terminator bytes alone.
    std::u16string v = value ? value : u"";
    std::vector<std::uint8_t> bytes;
    for (char16_t c : v) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // The terminator is part of the stored size, as in ApplyValue: "Hi" takes 6 bytes, 48 00 69 00
    // 00 00. Without it PlainString would not accept the value and Dump would write it as hex.
    bytes.push_back(0);
    bytes.push_back(0);
    std::int32_t e = RegSetValueEx(k, name, 0, REG_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    RegCloseKey(k);
    return e;
}

}  // namespace plat
