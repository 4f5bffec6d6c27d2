// Messaging over SQLite.
//
// Two tables hold everything: msg_objects (id, kind, parent, store) for
// stores, folders and messages, and msg_props (object, tag, value) with
// one row per property, the value stored as SQLite's own type for it
// (integer for PT_LONG and PT_SYSTIME, text for PT_UNICODE, blob for
// PT_BINARY). The database is kept in UTF-16 so strings come back with
// exactly the units that were written, and plain SQL still reads them.
// Objects handed out are thin: a number and a kind; every operation goes
// to the database, so two processes (or two objects of one process) see
// each other's changes at once. One recursive lock guards the process's
// connection; WAL mode with a busy timeout lets processes share it.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/registry.h"
#include "system/sync_internal.h"

namespace plat {

const Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid IID_IMessagingTable = {0x6B1E3D01, 0x54A2, 0x4C1F, {0x9E, 0x11, 0x2A, 0x70, 0x1B, 0x3C, 0x00, 0x01}};
const Guid IID_IMessagingProp = {0x6B1E3D01, 0x54A2, 0x4C1F, {0x9E, 0x11, 0x2A, 0x70, 0x1B, 0x3C, 0x00, 0x02}};
const Guid IID_IMessage = {0x6B1E3D01, 0x54A2, 0x4C1F, {0x9E, 0x11, 0x2A, 0x70, 0x1B, 0x3C, 0x00, 0x03}};
const Guid IID_IMessagingFolder = {0x6B1E3D01, 0x54A2, 0x4C1F, {0x9E, 0x11, 0x2A, 0x70, 0x1B, 0x3C, 0x00, 0x04}};
const Guid IID_IMsgStore = {0x6B1E3D01, 0x54A2, 0x4C1F, {0x9E, 0x11, 0x2A, 0x70, 0x1B, 0x3C, 0x00, 0x05}};
const Guid IID_IMessagingSession = {0x6B1E3D01, 0x54A2, 0x4C1F, {0x9E, 0x11, 0x2A, 0x70, 0x1B, 0x3C, 0x00, 0x06}};

namespace {

thread_local std::int32_t tComStarts = 0;
thread_local std::int32_t tMessagingStarts = 0;

// ---- allocator ------------------------------------------------------------

// Each block carries its size and a mark in front, so a stray pointer is
// refused rather than freed.
constexpr std::uint64_t kBlockMark = 0x4B4D53474255464Full;  // "KMSGBUFO"
constexpr std::size_t kBlockHeader = 16;
std::atomic<std::int64_t> gLiveBlocks{0};
std::atomic<std::uint32_t> gFailAllocations{0};

// ---- database -------------------------------------------------------------

constexpr int kBusyTimeoutMs = 10000;
// Damaged stores set aside in one second before the next is refused a
// name: far above what a device makes, and it bounds the names tried.
constexpr int kMaxSetAsidePerSecond = 1000;
constexpr std::int64_t kKindStore = 1;
constexpr std::int64_t kKindFolder = 2;
constexpr std::int64_t kKindMessage = 3;
constexpr const char16_t* kInboxServicesKey = u"Software\\Microsoft\\Inbox\\Svc";
constexpr const char16_t* kPlatformTransport = u"SMS";
// Transport key names are registry key names; a store name is no longer.
constexpr std::uint32_t kMaxTransportName = 256;

struct SpecialFolder {
    std::uint32_t storeProp;
    const char16_t* name;
};
constexpr SpecialFolder kSpecialFolders[] = {
    {PR_STORE_INBOX_ENTRYID, u"Inbox"},     {PR_IPM_OUTBOX_ENTRYID, u"Outbox"},
    {PR_STORE_DRAFTS_ENTRYID, u"Drafts"},   {PR_IPM_SENTMAIL_ENTRYID, u"Sent Items"},
    {PR_IPM_WASTEBASKET_ENTRYID, u"Deleted Items"},
};

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS msg_objects(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL,"
    " parent INTEGER NOT NULL, store INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS msg_objects_parent ON msg_objects(parent);"
    "CREATE TABLE IF NOT EXISTS msg_props(object INTEGER NOT NULL, tag INTEGER NOT NULL, value,"
    " PRIMARY KEY(object, tag));";

std::recursive_mutex gMutex;
sqlite3* gDb = nullptr;
std::string gDbPath;

std::string DbPath() { return DeviceStoreDir() + "/messaging.db"; }

// Moves a file to a name that nothing stands at; a file already there is
// never replaced. False when the name is taken or the move fails.
bool MoveIfFree(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// A damaged store is kept under a name of its own: the time, and a number
// after it when stores were set aside before in the same second, so an
// earlier copy is never replaced. Empty when none could be made.
std::string SetAside(const std::string& path) {
    const std::string stem = path + ".damaged-" + std::to_string(static_cast<long long>(::time(nullptr)));
    for (int n = 0; n < kMaxSetAsidePerSecond; ++n) {
        const std::string aside = n == 0 ? stem : stem + "-" + std::to_string(n);
        struct stat st {};
        // A side file left under the name would be taken for this copy's.
        if (::lstat((aside + "-wal").c_str(), &st) == 0 || ::lstat((aside + "-shm").c_str(), &st) == 0) continue;
        if (MoveIfFree(path, aside)) return aside;
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

// The connection for the current device root; callers hold gMutex.
sqlite3* Db() {
    std::string path = DbPath();
    if (gDb && path == gDbPath) return gDb;
    if (gDb) sqlite3_close(gDb);
    gDb = nullptr;
    ::mkdir(DeviceStoreDir().c_str(), 0777);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The encoding only takes on a new database. WAL lets other processes
    // read during a write; a committed write survives the writer's death.
    sqlite3_exec(db, "PRAGMA encoding='UTF-16le'; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                 nullptr, nullptr, nullptr);
    int rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
        // A file that is no store would refuse every message for good: it
        // is set aside under the time, for whoever wants to look, and a
        // fresh store takes its place.
        sqlite3_close(db);
        db = nullptr;
        const std::string aside = SetAside(path);
        if (aside.empty()) return nullptr;
        for (const char* side : {"-wal", "-shm"}) MoveIfFree(path + side, aside + side);
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        sqlite3_exec(db, "PRAGMA encoding='UTF-16le'; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                     nullptr, nullptr, nullptr);
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    gDb = db;
    gDbPath = path;
    return gDb;
}

struct Stmt {
    sqlite3_stmt* st = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        if (db) sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    }
    ~Stmt() { sqlite3_finalize(st); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st != nullptr; }
    Stmt& i64(int i, std::int64_t v) {
        sqlite3_bind_int64(st, i, v);
        return *this;
    }
    int step() { return st ? sqlite3_step(st) : SQLITE_MISUSE; }
};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::size_t Units(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Length of a string, or more than the limit when it is longer (stops
// scanning there).
std::size_t BoundedUnits(const char16_t* s, std::size_t limit) {
    std::size_t n = 0;
    while (n <= limit && s[n]) ++n;
    return n;
}

void PackEntryId(std::int64_t id, std::uint8_t out[kMessagingEntryIdSize]) {
    std::memset(out, 0, 4);
    auto v = static_cast<std::uint64_t>(id);
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool UnpackEntryId(std::uint32_t size, const std::uint8_t* data, std::int64_t* id) {
    if (size != kMessagingEntryIdSize || !data) return false;
    for (int i = 0; i < 4; ++i)
        if (data[i]) return false;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data[4 + i]) << (8 * i);
    *id = static_cast<std::int64_t>(v);
    return *id > 0;
}

struct ObjectRow {
    std::int64_t kind = 0;
    std::int64_t parent = 0;
    std::int64_t store = 0;
};

bool LoadObject(sqlite3* db, std::int64_t id, ObjectRow* row) {
    Stmt s(db, "SELECT kind, parent, store FROM msg_objects WHERE id=?");
    if (!s || s.i64(1, id).step() != SQLITE_ROW) return false;
    row->kind = sqlite3_column_int64(s.st, 0);
    row->parent = sqlite3_column_int64(s.st, 1);
    row->store = sqlite3_column_int64(s.st, 2);
    return true;
}

std::int64_t InsertObject(sqlite3* db, std::int64_t kind, std::int64_t parent, std::int64_t store) {
    Stmt s(db, "INSERT INTO msg_objects(kind, parent, store) VALUES(?,?,?)");
    if (!s || s.i64(1, kind).i64(2, parent).i64(3, store).step() != SQLITE_DONE) return 0;
    return sqlite3_last_insert_rowid(db);
}

// Writes one checked value (no transaction of its own).
bool WriteValue(sqlite3* db, std::int64_t object, const PropValue& v) {
    // A property has one type: a value of another type under the same
    // identifier goes.
    Stmt del(db, "DELETE FROM msg_props WHERE object=? AND (tag >> 16)=? AND tag<>?");
    if (!del || del.i64(1, object).i64(2, PropId(v.tag)).i64(3, v.tag).step() != SQLITE_DONE) return false;
    Stmt s(db, "INSERT OR REPLACE INTO msg_props(object, tag, value) VALUES(?,?,?)");
    if (!s) return false;
    s.i64(1, object).i64(2, v.tag);
    switch (PropType(v.tag)) {
        case PT_LONG:
            sqlite3_bind_int64(s.st, 3, v.value.l);
            break;
        case PT_SYSTIME:
            sqlite3_bind_int64(s.st, 3,
                               static_cast<std::int64_t>((static_cast<std::uint64_t>(v.value.ft.high) << 32) |
                                                         v.value.ft.low));
            break;
        case PT_UNICODE:
            sqlite3_bind_text16(s.st, 3, v.value.str, static_cast<int>(Units(v.value.str) * 2), SQLITE_TRANSIENT);
            break;
        case PT_BINARY:
            sqlite3_bind_blob(s.st, 3, v.value.bin.size ? static_cast<const void*>(v.value.bin.data) : "", static_cast<int>(v.value.bin.size),
                              SQLITE_TRANSIENT);
            break;
        default:
            return false;
    }
    return s.step() == SQLITE_DONE;
}

// One value fetched from the database before it is packed.
struct Fetched {
    std::uint32_t tag = 0;
    HRESULT err = S_OK;  // set: an error entry
    std::int64_t number = 0;
    std::vector<std::uint8_t> bytes;  // strings: UTF-16 units, without terminator
};

Fetched FetchValue(sqlite3* db, std::int64_t object, std::uint32_t tag) {
    Fetched f;
    f.tag = tag;
    auto error = [&](HRESULT e) {
        f.tag = PropTag(PT_ERROR, PropId(tag));
        f.err = e;
        return f;
    };
    if (PropId(tag) == PropId(PR_ENTRYID)) {
        if (PropType(tag) != PT_BINARY && PropType(tag) != PT_UNSPECIFIED) return error(MSG_E_NOT_FOUND);
        f.tag = PR_ENTRYID;
        f.bytes.resize(kMessagingEntryIdSize);
        PackEntryId(object, f.bytes.data());
        return f;
    }
    Stmt s(db, PropType(tag) == PT_UNSPECIFIED
                   ? "SELECT tag, value FROM msg_props WHERE object=? AND (tag >> 16)=? ORDER BY tag LIMIT 1"
                   : "SELECT tag, value FROM msg_props WHERE object=? AND tag=?");
    if (!s) return error(E_FAIL);
    s.i64(1, object).i64(2, PropType(tag) == PT_UNSPECIFIED ? PropId(tag) : tag);
    if (s.step() != SQLITE_ROW) return error(MSG_E_NOT_FOUND);
    f.tag = static_cast<std::uint32_t>(sqlite3_column_int64(s.st, 0));
    int stored = sqlite3_column_type(s.st, 1);
    switch (PropType(f.tag)) {
        case PT_LONG:
        case PT_SYSTIME:
            if (stored != SQLITE_INTEGER) return error(MSG_E_CORRUPT_DATA);
            f.number = sqlite3_column_int64(s.st, 1);
            if (PropType(f.tag) == PT_LONG && (f.number < INT32_MIN || f.number > INT32_MAX))
                return error(MSG_E_CORRUPT_DATA);
            return f;
        case PT_UNICODE: {
            if (stored != SQLITE_TEXT) return error(MSG_E_CORRUPT_DATA);
            const void* text = sqlite3_column_text16(s.st, 1);
            int bytes = sqlite3_column_bytes16(s.st, 1);
            if (bytes < 0 || static_cast<std::uint32_t>(bytes) > kMessagingMaxPropertyBytes) return error(MSG_E_TOO_BIG);
            if (!text && bytes) return error(E_OUTOFMEMORY);
            f.bytes.assign(static_cast<const std::uint8_t*>(text), static_cast<const std::uint8_t*>(text) + bytes);
            // A zero unit inside would cut the string where the reader stops.
            return f;
        }
        case PT_BINARY: {
            if (stored != SQLITE_BLOB && stored != SQLITE_NULL) return error(MSG_E_CORRUPT_DATA);
            const void* data = sqlite3_column_blob(s.st, 1);
            int bytes = sqlite3_column_bytes(s.st, 1);
            if (bytes < 0 || static_cast<std::uint32_t>(bytes) > kMessagingMaxPropertyBytes) return error(MSG_E_TOO_BIG);
            if (bytes) f.bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
            return f;
        }
        default:
            return error(MSG_E_CORRUPT_DATA);
    }
}

std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

std::size_t DataSize(const Fetched& f) {
    if (f.err) return 0;
    if (PropType(f.tag) == PT_UNICODE) return Align8(f.bytes.size() + 2);
    if (PropType(f.tag) == PT_BINARY) return Align8(f.bytes.size());
    return 0;
}

// Fills one value, its data at *cursor.
void Pack(const Fetched& f, PropValue* v, std::uint8_t** cursor) {
    std::memset(v, 0, sizeof *v);
    v->tag = f.tag;
    if (f.err) {
        v->value.err = f.err;
        return;
    }
    switch (PropType(f.tag)) {
        case PT_LONG:
            v->value.l = static_cast<std::int32_t>(f.number);
            break;
        case PT_SYSTIME:
            v->value.ft.low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.number));
            v->value.ft.high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.number) >> 32);
            break;
        case PT_UNICODE:
            if (!f.bytes.empty()) std::memcpy(*cursor, f.bytes.data(), f.bytes.size());
            std::memset(*cursor + f.bytes.size(), 0, 2);
            v->value.str = reinterpret_cast<const char16_t*>(*cursor);
            *cursor += DataSize(f);
            break;
        case PT_BINARY:
            v->value.bin.size = static_cast<std::uint32_t>(f.bytes.size());
            v->value.bin.data = *cursor;
            if (!f.bytes.empty()) std::memcpy(*cursor, f.bytes.data(), f.bytes.size());
            *cursor += DataSize(f);
            break;
        default:
            break;
    }
}

HRESULT Allocate(std::size_t size, void** out) {
    if (size > kMessagingMaxBuffer) return E_OUTOFMEMORY;
    return MessagingAllocateBuffer(static_cast<std::uint32_t>(size), out);
}

// Property values of one object.
HRESULT ReadProps(std::int64_t object, std::uint32_t count, const std::uint32_t* tags, std::uint32_t* outCount,
                  PropValue** outValues) {
    if (!outCount || !outValues) return E_INVALIDARG;
    *outCount = 0;
    *outValues = nullptr;
    if ((count && !tags) || count > kMessagingMaxPropsPerCall) return E_INVALIDARG;
    std::vector<Fetched> all;
    {
        std::lock_guard<std::recursive_mutex> lk(gMutex);
        sqlite3* db = Db();
        if (!db) return E_FAIL;
        ObjectRow row;
        if (!LoadObject(db, object, &row)) return MSG_E_OBJECT_DELETED;
        all.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) all.push_back(FetchValue(db, object, tags[i]));
    }
    std::size_t size = Align8(sizeof(PropValue) * (count ? count : 1));
    bool errors = false;
    for (const Fetched& f : all) {
        size += DataSize(f);
        errors |= f.err != S_OK;
    }
    void* block = nullptr;
    if (HRESULT hr = Allocate(size, &block); Failed(hr)) return hr;
    auto* values = static_cast<PropValue*>(block);
    std::uint8_t* cursor = static_cast<std::uint8_t*>(block) + Align8(sizeof(PropValue) * (count ? count : 1));
    for (std::uint32_t i = 0; i < count; ++i) Pack(all[i], &values[i], &cursor);
    *outCount = count;
    *outValues = values;
    return errors ? MSG_W_ERRORS_RETURNED : S_OK;
}

HRESULT CheckValue(const PropValue& v) {
    if (PropId(v.tag) == PropId(PR_ENTRYID)) return MSG_E_COMPUTED;
    switch (PropType(v.tag)) {
        case PT_LONG:
        case PT_SYSTIME:
            return S_OK;
        case PT_UNICODE:
            if (!v.value.str) return E_INVALIDARG;
            return BoundedUnits(v.value.str, kMessagingMaxPropertyBytes / 2) > kMessagingMaxPropertyBytes / 2
                       ? MSG_E_TOO_BIG
                       : S_OK;
        case PT_BINARY:
            if (v.value.bin.size && !v.value.bin.data) return E_INVALIDARG;
            return v.value.bin.size > kMessagingMaxPropertyBytes ? MSG_E_TOO_BIG : S_OK;
        default:
            return MSG_E_INVALID_TYPE;
    }
}

// Crash tests: with KIVO_MESSAGING_KILL=N the process ends at once inside
// its N-th property write (from 1), after the value is written and before
// the write commits, as a power cut would end it.
bool KillAtThisWrite() {
    static const long target = [] {
        const char* env = std::getenv("KIVO_MESSAGING_KILL");
        return env && *env ? std::strtol(env, nullptr, 10) : 0L;
    }();
    static long count = 0;
    return target > 0 && ++count == target;
}

HRESULT WriteProps(std::int64_t object, std::uint32_t count, const PropValue* values) {
    if ((count && !values) || count > kMessagingMaxPropsPerCall) return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i)
        if (HRESULT hr = CheckValue(values[i]); Failed(hr)) return hr;
    std::lock_guard<std::recursive_mutex> lk(gMutex);
    sqlite3* db = Db();
    if (!db) return E_FAIL;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!Exec(db, "BEGIN IMMEDIATE")) return E_FAIL;
        ObjectRow row;
        if (!LoadObject(db, object, &row)) {
            Exec(db, "ROLLBACK");
            return MSG_E_OBJECT_DELETED;
        }
        const bool written = WriteValue(db, object, values[i]);
        if (written && KillAtThisWrite()) ::_exit(kMessagingKillExitCode);
        if (!written || !Exec(db, "COMMIT")) {
            Exec(db, "ROLLBACK");
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT RemoveProps(std::int64_t object, std::uint32_t count, const std::uint32_t* tags) {
    if ((count && !tags) || count > kMessagingMaxPropsPerCall) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lk(gMutex);
    sqlite3* db = Db();
    if (!db) return E_FAIL;
    for (std::uint32_t i = 0; i < count; ++i) {
        Stmt s(db, "DELETE FROM msg_props WHERE object=? AND tag=?");
        if (s.i64(1, object).i64(2, tags[i]).step() != SQLITE_DONE) return E_FAIL;
    }
    return S_OK;
}

// ---- objects --------------------------------------------------------------

template <class Interface>
class Counted : public Interface {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!Answers(iid)) return E_NOINTERFACE;
        this->AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
    std::uint32_t Release() override {
        std::uint32_t left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool Answers(const Guid& iid) const = 0;
    virtual ~Counted() = default;

private:
    std::atomic<std::uint32_t> refs_{1};
};

template <class Interface>
class PropObject : public Counted<Interface> {
public:
    explicit PropObject(std::int64_t id) : id_(id) {}
    HRESULT GetProps(std::uint32_t count, const std::uint32_t* tags, std::uint32_t, std::uint32_t* outCount,
                     PropValue** outValues) override {
        return ReadProps(id_, count, tags, outCount, outValues);
    }
    HRESULT SetProps(std::uint32_t count, const PropValue* values) override { return WriteProps(id_, count, values); }
    HRESULT DeleteProps(std::uint32_t count, const std::uint32_t* tags) override {
        return RemoveProps(id_, count, tags);
    }
    HRESULT SaveChanges(std::uint32_t) override { return S_OK; }

protected:
    std::int64_t id_;
};

class Table final : public Counted<IMessagingTable> {
public:
    Table(std::vector<std::int64_t> ids, std::vector<std::uint32_t> columns)
        : ids_(std::move(ids)), columns_(std::move(columns)) {}

    HRESULT SetColumns(std::uint32_t count, const std::uint32_t* tags, std::uint32_t) override {
        if (!count || !tags || count > kMessagingMaxPropsPerCall) return E_INVALIDARG;
        columns_.assign(tags, tags + count);
        return S_OK;
    }
    HRESULT QueryRows(std::int32_t rowCount, std::uint32_t, RowSet** out) override {
        if (!out || rowCount <= 0) return E_INVALIDARG;
        *out = nullptr;
        std::vector<std::vector<Fetched>> rows;
        {
            std::lock_guard<std::recursive_mutex> lk(gMutex);
            sqlite3* db = Db();
            if (!db) return E_FAIL;
            while (cursor_ < ids_.size() && rows.size() < static_cast<std::size_t>(rowCount)) {
                std::int64_t id = ids_[cursor_++];
                ObjectRow row;
                if (!LoadObject(db, id, &row)) continue;
                std::vector<Fetched> values;
                for (std::uint32_t tag : columns_) values.push_back(FetchValue(db, id, tag));
                rows.push_back(std::move(values));
            }
        }
        std::size_t head = Align8(sizeof(RowSet)) + Align8(sizeof(Row) * (rows.size() + 1));
        std::size_t size = head + Align8(sizeof(PropValue) * columns_.size() * rows.size());
        for (const auto& r : rows)
            for (const Fetched& f : r) size += DataSize(f);
        void* block = nullptr;
        if (HRESULT hr = Allocate(size, &block); Failed(hr)) return hr;
        auto* base = static_cast<std::uint8_t*>(block);
        auto* set = reinterpret_cast<RowSet*>(base);
        set->count = static_cast<std::uint32_t>(rows.size());
        set->rows = reinterpret_cast<Row*>(base + Align8(sizeof(RowSet)));
        auto* values = reinterpret_cast<PropValue*>(base + head);
        std::uint8_t* data = base + head + Align8(sizeof(PropValue) * columns_.size() * rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            set->rows[r].count = static_cast<std::uint32_t>(columns_.size());
            set->rows[r].props = values + r * columns_.size();
            for (std::size_t c = 0; c < columns_.size(); ++c) Pack(rows[r][c], &set->rows[r].props[c], &data);
        }
        *out = set;
        return S_OK;
    }
    HRESULT GetRowCount(std::uint32_t, std::uint32_t* out) override {
        if (!out) return E_INVALIDARG;
        *out = static_cast<std::uint32_t>(ids_.size());
        return S_OK;
    }
    HRESULT SeekRowStart() override {
        cursor_ = 0;
        return S_OK;
    }

protected:
    bool Answers(const Guid& iid) const override { return iid == IID_IUnknown || iid == IID_IMessagingTable; }

private:
    std::vector<std::int64_t> ids_;
    std::vector<std::uint32_t> columns_;
    std::size_t cursor_ = 0;
};

HRESULT MakeTable(const char* sql, std::int64_t key, std::vector<std::uint32_t> columns, IMessagingTable** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::vector<std::int64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lk(gMutex);
        sqlite3* db = Db();
        if (!db) return E_FAIL;
        Stmt s(db, sql);
        if (!s) return E_FAIL;
        s.i64(1, key);
        while (s.step() == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.st, 0));
    }
    auto* t = new (std::nothrow) Table(std::move(ids), std::move(columns));
    if (!t) return E_OUTOFMEMORY;
    *out = t;
    return S_OK;
}

class Message final : public PropObject<IMessage> {
public:
    using PropObject::PropObject;

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IID_IUnknown || iid == IID_IMessagingProp || iid == IID_IMessage;
    }
};

class Folder final : public PropObject<IMessagingFolder> {
public:
    Folder(std::int64_t id, std::int64_t store) : PropObject(id), store_(store) {}

    HRESULT GetContentsTable(std::uint32_t, IMessagingTable** out) override {
        return MakeTable("SELECT id FROM msg_objects WHERE parent=? AND kind=3 ORDER BY id", id_,
                         {PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT}, out);
    }
    HRESULT CreateMessage(std::uint32_t, IMessage** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        std::int64_t id = 0;
        {
            std::lock_guard<std::recursive_mutex> lk(gMutex);
            sqlite3* db = Db();
            if (!db) return E_FAIL;
            ObjectRow row;
            if (!LoadObject(db, id_, &row)) return MSG_E_OBJECT_DELETED;
            id = InsertObject(db, kKindMessage, id_, store_);
            if (!id) return E_FAIL;
        }
        auto* m = new (std::nothrow) Message(id);
        if (!m) return E_OUTOFMEMORY;
        *out = m;
        return S_OK;
    }
    HRESULT DeleteMessage(std::uint32_t size, const std::uint8_t* entryId) override {
        std::int64_t id = 0;
        if (!UnpackEntryId(size, entryId, &id)) return MSG_E_INVALID_ENTRYID;
        std::lock_guard<std::recursive_mutex> lk(gMutex);
        sqlite3* db = Db();
        if (!db) return E_FAIL;
        ObjectRow row;
        if (!LoadObject(db, id, &row) || row.kind != kKindMessage || row.parent != id_) return MSG_E_NOT_FOUND;
        if (!Exec(db, "BEGIN IMMEDIATE")) return E_FAIL;
        Stmt p(db, "DELETE FROM msg_props WHERE object=?");
        Stmt o(db, "DELETE FROM msg_objects WHERE id=?");
        if (p.i64(1, id).step() != SQLITE_DONE || o.i64(1, id).step() != SQLITE_DONE || !Exec(db, "COMMIT")) {
            Exec(db, "ROLLBACK");
            return E_FAIL;
        }
        return S_OK;
    }

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IID_IUnknown || iid == IID_IMessagingProp || iid == IID_IMessagingFolder;
    }

private:
    std::int64_t store_;
};

class Store final : public PropObject<IMsgStore> {
public:
    using PropObject::PropObject;

    HRESULT OpenEntry(std::uint32_t size, const std::uint8_t* entryId, std::uint32_t, std::uint32_t* objType,
                      IUnknown** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        std::int64_t id = 0;
        if (!UnpackEntryId(size, entryId, &id)) return MSG_E_INVALID_ENTRYID;
        ObjectRow row;
        {
            std::lock_guard<std::recursive_mutex> lk(gMutex);
            sqlite3* db = Db();
            if (!db) return E_FAIL;
            if (!LoadObject(db, id, &row) || row.store != id_) return MSG_E_NOT_FOUND;
        }
        IUnknown* object = nullptr;
        std::uint32_t type = 0;
        if (row.kind == kKindFolder) {
            object = static_cast<IMessagingFolder*>(new (std::nothrow) Folder(id, id_));
            type = MSG_OBJ_FOLDER;
        } else if (row.kind == kKindMessage) {
            object = static_cast<IMessage*>(new (std::nothrow) Message(id));
            type = MSG_OBJ_MESSAGE;
        } else {
            AddRef();
            object = static_cast<IMsgStore*>(this);
            type = MSG_OBJ_STORE;
        }
        if (!object) return E_OUTOFMEMORY;
        if (objType) *objType = type;
        *out = object;
        return S_OK;
    }

protected:
    bool Answers(const Guid& iid) const override {
        return iid == IID_IUnknown || iid == IID_IMessagingProp || iid == IID_IMsgStore;
    }
};

class Session final : public Counted<IMessagingSession> {
public:
    HRESULT GetMsgStoresTable(std::uint32_t, IMessagingTable** out) override {
        return MakeTable("SELECT id FROM msg_objects WHERE kind=1 AND parent=? ORDER BY id", 0,
                         {PR_DISPLAY_NAME, PR_ENTRYID}, out);
    }
    HRESULT OpenMsgStore(std::uintptr_t, std::uint32_t size, const std::uint8_t* entryId, std::uint32_t,
                         IMsgStore** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        std::int64_t id = 0;
        if (!UnpackEntryId(size, entryId, &id)) return MSG_E_INVALID_ENTRYID;
        {
            std::lock_guard<std::recursive_mutex> lk(gMutex);
            sqlite3* db = Db();
            if (!db) return E_FAIL;
            ObjectRow row;
            if (!LoadObject(db, id, &row) || row.kind != kKindStore) return MSG_E_NOT_FOUND;
        }
        auto* s = new (std::nothrow) Store(id);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return S_OK;
    }
    HRESULT Logoff(std::uintptr_t, std::uint32_t) override { return S_OK; }

protected:
    bool Answers(const Guid& iid) const override { return iid == IID_IUnknown || iid == IID_IMessagingSession; }
};

PropValue StringValue(std::uint32_t tag, const char16_t* s) {
    PropValue v{};
    v.tag = tag;
    v.value.str = s;
    return v;
}

bool StoreExists(sqlite3* db, const std::u16string& name) {
    Stmt s(db,
           "SELECT 1 FROM msg_objects o JOIN msg_props p ON p.object=o.id"
           " WHERE o.kind=1 AND p.tag=? AND p.value=? COLLATE NOCASE");
    if (!s) return false;
    s.i64(1, PR_DISPLAY_NAME);
    sqlite3_bind_text16(s.st, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    return s.step() == SQLITE_ROW;
}

// A store with its special folders, all in the caller's transaction.
bool MakeStore(sqlite3* db, const std::u16string& name) {
    std::int64_t store = InsertObject(db, kKindStore, 0, 0);
    if (!store) return false;
    Stmt fix(db, "UPDATE msg_objects SET store=id WHERE id=?");
    if (fix.i64(1, store).step() != SQLITE_DONE) return false;
    if (!WriteValue(db, store, StringValue(PR_DISPLAY_NAME, name.c_str()))) return false;
    for (const SpecialFolder& f : kSpecialFolders) {
        std::int64_t folder = InsertObject(db, kKindFolder, store, store);
        if (!folder || !WriteValue(db, folder, StringValue(PR_DISPLAY_NAME, f.name))) return false;
        std::uint8_t id[kMessagingEntryIdSize];
        PackEntryId(folder, id);
        PropValue v{};
        v.tag = f.storeProp;
        v.value.bin = {kMessagingEntryIdSize, id};
        if (!WriteValue(db, store, v)) return false;
    }
    return true;
}

std::vector<std::u16string> TransportNames() {
    std::vector<std::u16string> names{kPlatformTransport};
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kInboxServicesKey, 0, KEY_READ, &key) != 0) return names;
    for (std::uint32_t i = 0;; ++i) {
        char16_t name[kMaxTransportName + 1];
        std::uint32_t len = kMaxTransportName + 1;
        if (RegEnumKeyEx(key, i, name, &len) != 0) break;
        names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
}

HRESULT EnsureStores() {
    std::vector<std::u16string> names = TransportNames();
    std::lock_guard<std::recursive_mutex> lk(gMutex);
    sqlite3* db = Db();
    if (!db) return E_FAIL;
    // One immediate transaction, so two processes logging on together make
    // each store once.
    if (!Exec(db, "BEGIN IMMEDIATE")) return E_FAIL;
    for (const std::u16string& name : names) {
        if (StoreExists(db, name)) continue;
        if (!MakeStore(db, name)) {
            Exec(db, "ROLLBACK");
            return E_FAIL;
        }
    }
    if (!Exec(db, "COMMIT")) {
        Exec(db, "ROLLBACK");
        return E_FAIL;
    }
    return S_OK;
}

void DumpValue(sqlite3_stmt* st, std::string* out) {
    auto tag = static_cast<std::uint32_t>(sqlite3_column_int64(st, 0));
    char head[32];
    std::snprintf(head, sizeof head, "  %08X ", tag);
    *out += head;
    switch (sqlite3_column_type(st, 1)) {
        case SQLITE_INTEGER:
            *out += std::to_string(sqlite3_column_int64(st, 1));
            break;
        case SQLITE_TEXT: {
            const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(st, 1));
            int bytes = sqlite3_column_bytes16(st, 1);
            *out += '"';
            *out += Utf16ToUtf8(std::u16string_view(t ? t : u"", t ? static_cast<std::size_t>(bytes) / 2 : 0));
            *out += '"';
            break;
        }
        case SQLITE_BLOB: {
            const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
            int n = sqlite3_column_bytes(st, 1);
            for (int i = 0; i < n; ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", b[i]);
                *out += hex;
            }
            break;
        }
        default:
            *out += "(none)";
    }
    *out += '\n';
}

}  // namespace

bool SystemTimeToFileTime(const SystemTime* in, FileTime* out) {
    if (!in || !out) return false;
    static constexpr std::uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (in->year < 1601 || in->month < 1 || in->month > 12 || in->day < 1 || in->day > kDays[in->month - 1] ||
        in->hour > 23 || in->minute > 59 || in->second > 59 || in->milliseconds > 999)
        return false;
    bool leap = (in->year % 4 == 0 && in->year % 100 != 0) || in->year % 400 == 0;
    if (in->month == 2 && in->day == 29 && !leap) return false;
    // Days from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochDays = 134774;
    std::int64_t days = DaysFromCivil(in->year, in->month, in->day) + kEpochDays;
    std::int64_t ms = ((days * 24 + in->hour) * 60 + in->minute) * 60 * 1000 + in->second * 1000 + in->milliseconds;
    auto ticks = static_cast<std::uint64_t>(ms) * 10000u;
    out->low = static_cast<std::uint32_t>(ticks);
    out->high = static_cast<std::uint32_t>(ticks >> 32);
    return true;
}

HRESULT CoInitializeEx(void*, std::uint32_t) { return tComStarts++ == 0 ? S_OK : S_FALSE; }
void CoUninitialize() {
    if (tComStarts > 0) --tComStarts;
}
std::int32_t ComThreadStarts() { return tComStarts; }

HRESULT MessagingInitialize(void*) { return tMessagingStarts++ == 0 ? S_OK : S_FALSE; }
void MessagingUninitialize() {
    if (tMessagingStarts > 0) --tMessagingStarts;
}
std::int32_t MessagingThreadStarts() { return tMessagingStarts; }

HRESULT MessagingLogonEx(std::uintptr_t, const char16_t*, const char16_t*, std::uint32_t, IMessagingSession** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (tMessagingStarts <= 0) return MSG_E_NOT_INITIALIZED;
    if (HRESULT hr = EnsureStores(); Failed(hr)) return hr;
    auto* s = new (std::nothrow) Session;
    if (!s) return E_OUTOFMEMORY;
    *out = s;
    return S_OK;
}

HRESULT MessagingAllocateBuffer(std::uint32_t size, void** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::uint32_t fail = gFailAllocations.load();
    while (fail && !gFailAllocations.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail || size > kMessagingMaxBuffer) return E_OUTOFMEMORY;
    auto* raw = static_cast<std::uint8_t*>(std::malloc(kBlockHeader + (size ? size : 1)));
    if (!raw) return E_OUTOFMEMORY;
    std::memcpy(raw, &kBlockMark, sizeof kBlockMark);
    std::uint64_t sz = size;
    std::memcpy(raw + 8, &sz, sizeof sz);
    gLiveBlocks.fetch_add(1);
    *out = raw + kBlockHeader;
    return S_OK;
}

std::uint32_t MessagingFreeBuffer(void* block) {
    if (!block) return 0;
    auto* raw = static_cast<std::uint8_t*>(block) - kBlockHeader;
    std::uint64_t mark = 0;
    std::memcpy(&mark, raw, sizeof mark);
    if (mark != kBlockMark) return static_cast<std::uint32_t>(E_INVALIDARG);
    std::memset(raw, 0, sizeof mark);
    std::free(raw);
    gLiveBlocks.fetch_sub(1);
    return 0;
}

std::int64_t MessagingLiveBuffers() { return gLiveBlocks.load(); }
void MessagingFailAllocations(std::uint32_t count) { gFailAllocations.store(count); }

std::string MessagingDatabasePath() { return DbPath(); }

HRESULT MessagingDump(std::string* out) {
    if (!out) return E_INVALIDARG;
    out->clear();
    std::lock_guard<std::recursive_mutex> lk(gMutex);
    sqlite3* db = Db();
    if (!db) return E_FAIL;
    static constexpr const char* kKinds[] = {"?", "store", "folder", "message"};
    Stmt objects(db, "SELECT id, kind, parent FROM msg_objects ORDER BY id");
    if (!objects) return E_FAIL;
    while (objects.step() == SQLITE_ROW) {
        std::int64_t id = sqlite3_column_int64(objects.st, 0);
        std::int64_t kind = sqlite3_column_int64(objects.st, 1);
        *out += kKinds[kind >= 1 && kind <= 3 ? kind : 0];
        *out += ' ' + std::to_string(id) + " in " + std::to_string(sqlite3_column_int64(objects.st, 2)) + '\n';
        Stmt props(db, "SELECT tag, value FROM msg_props WHERE object=? ORDER BY tag");
        props.i64(1, id);
        while (props.step() == SQLITE_ROW) DumpValue(props.st, out);
    }
    return S_OK;
}

void MessagingReset() {
    std::lock_guard<std::recursive_mutex> lk(gMutex);
    if (gDb) sqlite3_close(gDb);
    gDb = nullptr;
    gDbPath.clear();
}

// ---- The message composer and the voice call

namespace {

constexpr const char* kRequestJournal = "messaging_journal.txt";
constexpr const char* kComposeScript = "compose_script.txt";
constexpr const char* kCallScript = "call_script.txt";

std::string JournalField(const char16_t* s) { return JournalEscape(s ? Utf16ToUtf8(s) : std::string()); }

// The scripted answer of a call, S_OK when none is kept.
HRESULT ScriptedAnswer(const char* name) {
    std::ifstream in(JournalPath(name));
    std::uint32_t code = 0;
    if (!(in >> std::hex >> code)) return S_OK;
    return static_cast<HRESULT>(code);
}

void WriteScript(const char* name, HRESULT code) {
    std::ofstream out(JournalPath(name), std::ios::trunc);
    out << std::hex << static_cast<std::uint32_t>(code) << "\n";
}

}  // namespace

HRESULT MailComposeMessage(const MailComposeInfo* info) {
    if (!info) return E_INVALIDARG;
    AppendJournalLine(kRequestJournal, "MailComposeMessage\t" + std::to_string(info->flags) + "\t" +
                                           JournalField(info->account) + "\t" + JournalField(info->messageClass) +
                                           "\t" + JournalField(info->to) + "\t" + JournalField(info->body) + "\t" +
                                           JournalField(info->attachment));
    return ScriptedAnswer(kComposeScript);
}

HRESULT CellCallRequest(const CellCallInfo* info) {
    if (!info || !info->number) return E_INVALIDARG;
    AppendJournalLine(kRequestJournal, "CellCallRequest\t" + JournalField(info->number) + "\t" +
                                           JournalField(info->applicationName) + "\t" +
                                           JournalField(info->calledParty) + "\t" + JournalField(info->comment));
    return ScriptedAnswer(kCallScript);
}

std::string MessagingJournalPath() { return JournalPath(kRequestJournal); }

std::vector<MessagingRequest> ReadMessagingJournal() {
    std::vector<MessagingRequest> out;
    std::ifstream in(MessagingJournalPath());
    std::string line;
    while (std::getline(in, line)) {
        MessagingRequest r;
        std::size_t at = 0;
        for (bool first = true;; first = false) {
            const std::size_t tab = line.find('\t', at);
            std::string f = JournalUnescape(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (first)
                r.call = std::move(f);
            else
                r.fields.push_back(std::move(f));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        out.push_back(std::move(r));
    }
    return out;
}

void MessagingScriptCompose(HRESULT code) { WriteScript(kComposeScript, code); }
void MessagingScriptCall(HRESULT code) { WriteScript(kCallScript, code); }
void MessagingClearScripts() {
    std::remove(JournalPath(kComposeScript).c_str());
    std::remove(JournalPath(kCallScript).c_str());
}

}  // namespace plat
