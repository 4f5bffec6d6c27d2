// Messaging: stores made at log-on, typed properties kept exactly and
// refused past their bound, error entries for missing ones, tables,
// the allocator and the per-thread starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;

namespace {

// A device with messaging started and a session logged on.
class MessagingFixture : public ::testing::Test {
protected:
    // The reset comes first so that nothing kept from an earlier test is used on this test's
    // device. Log-on is left to LogOn, so a test can still prepare the registry or the store file.
    void SetUp() override {
        MessagingReset();
        ASSERT_EQ(MessagingInitialize(nullptr), S_OK);
    }
    // The session is released while messaging is still started. The last check compares live
    // buffers with the count taken at construction, so a test that forgets one MessagingFreeBuffer
    // fails here.
    void TearDown() override {
        if (session_) session_->Release();
        MessagingUninitialize();
        MessagingReset();
        EXPECT_EQ(MessagingLiveBuffers(), liveAtStart_);
    }
    // Logs on at the first call and returns the same session afterwards. The fixture keeps the
    // reference: a test that releases it must also set session_ to null, or TearDown would release
    // it again. EXPECT is used in these helpers because googletest's ASSERT macros only work in
    // functions returning void.
    IMessagingSession* LogOn() {
        if (!session_) {
            EXPECT_EQ(MessagingLogonEx(0, nullptr, nullptr, 0, &session_), S_OK);
        }
        return session_;
    }
    // The store of that display name, or null.
    IMsgStore* OpenStore(const std::u16string& name) {
        IMessagingTable* table = nullptr;
        EXPECT_EQ(LogOn()->GetMsgStoresTable(0, &table), S_OK);
        IMsgStore* store = nullptr;
        // Reads one row per turn until the name matches or an empty row set marks the end. The
        // columns are not set here, so the table's own order counts: display name first, entry
        // identifier second.
        for (;;) {
            RowSet* rows = nullptr;
            EXPECT_EQ(table->QueryRows(1, 0, &rows), S_OK);
            bool end = rows->count == 0;
            if (!end && rows->rows[0].props[0].value.str == name) {
                // The identifier points into the row set, so the store has to be opened before the
                // rows are freed below.
                const Binary& id = rows->rows[0].props[1].value.bin;
                EXPECT_EQ(session_->OpenMsgStore(0, id.size, id.data, MSG_BEST_ACCESS, &store), S_OK);
                end = true;
            }
            // An empty row set is a buffer too and is freed like the others; otherwise the live
            // count in TearDown would be off.
            MessagingFreeBuffer(rows);
            if (end) break;
        }
        table->Release();
        return store;
    }
    // Goes from store property to folder in two steps: reads the folder's entry identifier from
    // the store, then opens that entry. The caller must release the folder.
    IMessagingFolder* OpenFolder(IMsgStore* store, std::uint32_t storeProp) {
        std::uint32_t n = 0;
        PropValue* v = nullptr;
        EXPECT_EQ(store->GetProps(1, &storeProp, MSG_UNICODE, &n, &v), S_OK);
        IUnknown* unk = nullptr;
        std::uint32_t type = 0;
        EXPECT_EQ(store->OpenEntry(v->value.bin.size, v->value.bin.data, MSG_MODIFY, &type, &unk), S_OK);
        // Freed only after OpenEntry, which was given a pointer into this buffer.
        MessagingFreeBuffer(v);
        EXPECT_EQ(type, MSG_OBJ_FOLDER);
        // The cast makes no check of its own at run time; it relies on the object type compared
        // just above.
        return static_cast<IMessagingFolder*>(unk);
    }
    std::u16string DisplayName(IMessagingProp* object) {
        std::uint32_t tag = PR_DISPLAY_NAME, n = 0;
        PropValue* v = nullptr;
        EXPECT_EQ(object->GetProps(1, &tag, MSG_UNICODE, &n, &v), S_OK);
        // Copied into a string of its own, because the text lies in the buffer freed on the next
        // line.
        std::u16string name = v->value.str;
        MessagingFreeBuffer(v);
        return name;
    }

    // Declared first, so the device exists before the other members are initialized and outlives
    // them.
    kivotest::TempDevice dev_;
    IMessagingSession* session_ = nullptr;
    // Taken while the fixture is constructed, before SetUp starts messaging, so buffers left over
    // from earlier tests are not counted against this one.
    std::int64_t liveAtStart_ = MessagingLiveBuffers();
};

// The value starts zeroed, so the parts not set here hold no stray data. The tag isn't checked
// against the type, which lets tests build wrong pairs on purpose.
PropValue Long(std::uint32_t tag, std::int32_t v) {
    PropValue p{};
    p.tag = tag;
    p.value.l = v;
    return p;
}

// Keeps only the pointer, so the text must outlive the value. Null is allowed and is used below as
// a refused argument.
PropValue Str(std::uint32_t tag, const char16_t* s) {
    PropValue p{};
    p.tag = tag;
    p.value.str = s;
    return p;
}

}  // namespace

// A store file that is no store is set aside under the time and a fresh
// one made: log-on works and what was there is kept beside it.
TEST_F(MessagingFixture, DamagedStoreIsSetAsideAndAFreshOneMade) {
    MessagingReset();
    const std::string db = DeviceStoreDir() + "/messaging.db";
    // The repeated letter does not begin with the header text of a SQLite file, so opening it as a
    // database has to fail.
    const std::string junk(8192, 'j');
    std::filesystem::create_directories(DeviceStoreDir());
    ASSERT_TRUE(kivotest::WriteFile(db, junk));
    LogOn();
    bool aside = false;
    for (const auto& e : std::filesystem::directory_iterator(DeviceStoreDir())) {
        const std::string name = e.path().filename().string();
        // Files ending in -wal and -shm are SQLite's companions of a database, not the set-aside
        // copy, and would not match the junk.
        if (name.rfind("messaging.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos) {
            aside = true;
            EXPECT_EQ(kivotest::ReadFile(e.path().string()), junk);
        }
    }
    EXPECT_TRUE(aside);
}

// Stores found damaged one after the other, within one second, are each
// kept: a set-aside copy, and whatever else stands under such a name, is
// never replaced by a later one.
TEST_F(MessagingFixture, DamagedStoresSetAsideInOneSecondAreEachKept) {
    const std::string db = DeviceStoreDir() + "/messaging.db";
    std::filesystem::create_directories(DeviceStoreDir());
    // Names the next seconds would give already stand, so the copies meet
    // them whenever the clock ticks.
    const long long now = static_cast<long long>(::time(nullptr));
    // Maps a label to the expected bytes. Earlier files are labelled by name, junk copies by their
    // text, as the names those copies receive can't be known beforehand.
    std::map<std::string, std::string> kept;
    // Takes the names of this second and the next four. A copy made in that span finds its plain
    // name in use and has to get another.
    for (long long t = now; t < now + 5; ++t) {
        const std::string name = "messaging.db.damaged-" + std::to_string(t);
        kept[name] = "earlier " + std::to_string(t);
        ASSERT_TRUE(kivotest::WriteFile(DeviceStoreDir() + "/" + name, kept[name]));
    }
    for (const char* junk : {"first junk", "second junk", "third junk"}) {
        MessagingReset();
        // The session of the previous turn goes before the database file is overwritten; setting
        // it to null makes LogOn open the new junk instead of returning the old session.
        if (session_) session_->Release();
        session_ = nullptr;
        // Each junk file has 8192 equal letters followed by its phrase: "first junk" is preceded
        // by 8192 times 'f'. All three therefore differ and can be told apart later.
        ASSERT_TRUE(kivotest::WriteFile(db, std::string(8192, junk[0]) + junk));
        LogOn();
        kept["junk " + std::string(junk)] = std::string(8192, junk[0]) + junk;
    }
    std::map<std::string, std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(DeviceStoreDir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("messaging.db.damaged-", 0) != 0 || name.find("-wal") != std::string::npos ||
            name.find("-shm") != std::string::npos)
            continue;
        const std::string bytes = kivotest::ReadFile(e.path().string());
        // For junk, the text after the 8192 letters gives the label back, such as "junk first
        // junk". A copy that had replaced an earlier file would drop that file's name from the
        // map, and the comparison of all eight entries would fail.
        found[bytes.rfind("earlier", 0) == 0 ? name : "junk " + bytes.substr(8192)] = bytes;
    }
    EXPECT_EQ(found, kept);
}

TEST_F(MessagingFixture, LogonMakesOneStorePerTransportWithItsFolders) {
    // One path has a leading backslash and the next a trailing one; both must lead to the same key
    // as the plain spelling.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"push.dll"), 0);
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\MMS\\", u"DLL", u"mms.dll"), 0);
    LogOn();
    // A second log-on, also from a fresh connection, makes nothing new.
    IMessagingSession* again = nullptr;
    // session_ is still held across this reset and is used right after it, so a session must keep
    // working when the connection under it is replaced.
    MessagingReset();
    ASSERT_EQ(MessagingLogonEx(0, nullptr, nullptr, 0, &again), S_OK);
    again->Release();

    IMessagingTable* table = nullptr;
    ASSERT_EQ(session_->GetMsgStoresTable(0, &table), S_OK);
    std::uint32_t rows = 0;
    EXPECT_EQ(table->GetRowCount(0, &rows), S_OK);
    // SMS is there without a registry entry, and PUSH and MMS come from the two keys set above. A
    // second log-on that made stores again would raise the count.
    EXPECT_EQ(rows, 3u);
    table->Release();

    struct FolderCase {
        std::uint32_t prop;
        const char16_t* name;
    };
    // Pairs each store property with the name of the folder it must lead to, so two swapped
    // identifiers would show up as a wrong name.
    const FolderCase folders[] = {{PR_STORE_INBOX_ENTRYID, u"Inbox"},
                                  {PR_IPM_OUTBOX_ENTRYID, u"Outbox"},
                                  {PR_STORE_DRAFTS_ENTRYID, u"Drafts"},
                                  {PR_IPM_SENTMAIL_ENTRYID, u"Sent Items"},
                                  {PR_IPM_WASTEBASKET_ENTRYID, u"Deleted Items"}};
    for (const char16_t* storeName : {u"SMS", u"PUSH", u"MMS"}) {
        SCOPED_TRACE(Utf16ToUtf8(storeName));
        IMsgStore* store = OpenStore(storeName);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(DisplayName(store), storeName);
        for (const FolderCase& f : folders) {
            IMessagingFolder* folder = OpenFolder(store, f.prop);
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(DisplayName(folder), f.name);
            folder->Release();
        }
        store->Release();
    }
    EXPECT_EQ(OpenStore(u"push"), nullptr);  // display names match exactly
}

TEST_F(MessagingFixture, ProcessesLoggingOnTogetherMakeEachStoreOnce) {
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"p"), 0);
    // The resets come before the forks, because an open SQLite connection must not be carried over
    // into a child process.
    RegistryReset();
    MessagingReset();
    constexpr int kProcesses = 4;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = ::fork();
        // The child closes its copy of the gate's write end, so that end of file can arrive, and
        // leaves with _Exit so that none of the fixture's destructors run in it. Exit code 1 means
        // the log-on failed, 2 that the gate did.
        if (pid == 0) {
            char b;
            ::close(gate[1]);
            if (::read(gate[0], &b, 1) != 0) std::_Exit(2);  // all start when the gate closes
            IMessagingSession* s = nullptr;
            std::_Exit(MessagingLogonEx(0, nullptr, nullptr, 0, &s) == S_OK ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MessagingDatabasePath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Counts rows of kind 1, the stores, and kind 2, the folders, straight from the database, so
    // doubles that the interface might hide would still be seen.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM msg_objects WHERE kind=1),"
                                     " (SELECT count(*) FROM msg_objects WHERE kind=2)", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // SMS and PUSH make 2 stores, and five folders in each make 10. A store made twice in the race
    // would raise both numbers.
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    EXPECT_EQ(sqlite3_column_int(st, 1), 10);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(MessagingFixture, EntryIdentifiersAreTwelveBytesAndForeignOnesAreRefused) {
    IMsgStore* store = OpenStore(u"SMS");
    ASSERT_NE(store, nullptr);
    std::uint32_t tags[] = {PR_ENTRYID, PR_STORE_INBOX_ENTRYID};
    std::uint32_t n = 0;
    PropValue* v = nullptr;
    ASSERT_EQ(store->GetProps(2, tags, 0, &n, &v), S_OK);
    ASSERT_EQ(n, 2u);
    // The first store of a new device is object 1, its inbox object 2.
    const std::uint8_t storeId[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t inboxId[] = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(v[0].value.bin.size, sizeof storeId);
    EXPECT_EQ(std::memcmp(v[0].value.bin.data, storeId, sizeof storeId), 0);
    ASSERT_EQ(v[1].value.bin.size, sizeof inboxId);
    EXPECT_EQ(std::memcmp(v[1].value.bin.data, inboxId, sizeof inboxId), 0);
    MessagingFreeBuffer(v);

    struct Bad {
        std::vector<std::uint8_t> id;
        HRESULT want;
    };
    // Malformed identifiers and well-formed ones naming no object get different errors. The last
    // row is well formed and asks for object 65535, which does not exist.
    const Bad cases[] = {
        {{}, MSG_E_INVALID_ENTRYID},
        {{0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, MSG_E_INVALID_ENTRYID},  // short
        {{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, MSG_E_INVALID_ENTRYID},  // flags
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, MSG_E_INVALID_ENTRYID},  // object 0
        {{0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, MSG_E_NOT_FOUND},
    };
    for (const Bad& c : cases) {
        // Starts as a non-null pointer so that the null check proves the failing call cleared it.
        IUnknown* unk = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(store->OpenEntry(static_cast<std::uint32_t>(c.id.size()), c.id.data(), 0, nullptr, &unk), c.want);
        EXPECT_EQ(unk, nullptr);
    }
    store->Release();
    // Another store's folder is not an entry of this one.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"x"), 0);
    // Stores are made at log-on, so the session is dropped to make OpenStore log on again, now
    // with PUSH in the registry.
    session_->Release();
    session_ = nullptr;
    IMsgStore* push = OpenStore(u"PUSH");
    ASSERT_NE(push, nullptr);
    IUnknown* unk = nullptr;
    // Object 2 exists, but it is the inbox of SMS. PUSH has to answer as if it did not exist.
    EXPECT_EQ(push->OpenEntry(sizeof inboxId, inboxId, 0, nullptr, &unk), MSG_E_NOT_FOUND);
    push->Release();
}

TEST_F(MessagingFixture, PropertiesKeepTypeAndValueAndMissingOnesAreErrorEntries) {
    IMsgStore* store = OpenStore(u"SMS");
    IMessagingFolder* inbox = OpenFolder(store, PR_STORE_INBOX_ENTRYID);
    IMessage* msg = nullptr;
    ASSERT_EQ(inbox->CreateMessage(0, &msg), S_OK);

    // Contains a valid surrogate pair followed by a low surrogate without its partner. Storage
    // must give both back unchanged, so a strict conversion that replaces or drops the lone one
    // would fail.
    const char16_t text[] = {u'a', 0xD83D, 0xDE00, 0xDC00 /* lone */, u'z', 0};
    const std::uint8_t blob[] = {0, 1, 2, 0xFF};
    // A tag holds the identifier in its upper 16 bits and the type in the lower: 0x50030003 is
    // identifier 0x5003 with type 3.
    PropValue in[4] = {Long(0x50030003, -7), Str(0x5000001F, text), {}, {}};
    in[2].tag = PR_MESSAGE_DELIVERY_TIME;
    in[2].value.ft = {0x89ABCDEFu, 0x01234567u};
    in[3].tag = 0x60000102;
    in[3].value.bin = {sizeof blob, blob};
    ASSERT_EQ(msg->SetProps(4, in), S_OK);

    // Asks for the four stored values, one never set, then identifier 0x5003 once with any type
    // and once as text.
    std::uint32_t tags[] = {0x50030003, 0x5000001F, PR_MESSAGE_DELIVERY_TIME, 0x60000102, PR_SUBJECT,
                            PropTag(PT_UNSPECIFIED, 0x5003), PropTag(PT_UNICODE, 0x5003)};
    std::uint32_t n = 0;
    PropValue* v = nullptr;
    // Missing values do not fail the call. It returns a warning and still gives seven entries in
    // the order asked, so callers must look at each entry's tag.
    ASSERT_EQ(msg->GetProps(7, tags, MSG_UNICODE, &n, &v), MSG_W_ERRORS_RETURNED);
    ASSERT_EQ(n, 7u);
    EXPECT_EQ(v[0].tag, 0x50030003u);
    EXPECT_EQ(v[0].value.l, -7);
    EXPECT_EQ(std::u16string(v[1].value.str), std::u16string(text));
    EXPECT_EQ(v[2].value.ft.low, 0x89ABCDEFu);
    EXPECT_EQ(v[2].value.ft.high, 0x01234567u);
    ASSERT_EQ(v[3].value.bin.size, sizeof blob);
    EXPECT_EQ(std::memcmp(v[3].value.bin.data, blob, sizeof blob), 0);
    // The error entry keeps the identifier, swaps the type for PT_ERROR and carries the reason as
    // its value.
    EXPECT_EQ(v[4].tag, PropTag(PT_ERROR, PropId(PR_SUBJECT)));
    EXPECT_EQ(v[4].value.err, MSG_E_NOT_FOUND);
    EXPECT_EQ(v[5].tag, 0x50030003u);  // any type: the one stored
    // 0x5003 is stored as a number, so asking for it as text finds nothing; the read does not
    // convert between types.
    EXPECT_EQ(v[6].tag, PropTag(PT_ERROR, 0x5003));
    MessagingFreeBuffer(v);

    // Another type under the same identifier replaces the value.
    PropValue replaced = Str(0x5003001F, u"now text");
    ASSERT_EQ(msg->SetProps(1, &replaced), S_OK);
    // Only tags[0] is asked for, the old numeric tag of 0x5003. It must be gone, not stand beside
    // the new text.
    ASSERT_EQ(msg->GetProps(1, tags, 0, &n, &v), MSG_W_ERRORS_RETURNED);
    EXPECT_EQ(v[0].tag, PropTag(PT_ERROR, 0x5003));
    MessagingFreeBuffer(v);

    // Read back with plain SQL, as other tools see it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MessagingDatabasePath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The highest object number of kind 3 is the message just made. Sorting by tag fixes the
    // order, so the rows can be compared as one string.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT tag, typeof(value) FROM msg_props WHERE object="
                                     "(SELECT max(id) FROM msg_objects WHERE kind=3) ORDER BY tag",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::string rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        char line[64];
        std::snprintf(line, sizeof line, "%08llX %s;", static_cast<unsigned long long>(sqlite3_column_int64(st, 0)),
                      sqlite3_column_text(st, 1));
        rows += line;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // The time is stored as one integer, and 0x5003 appears once, as text. There are no other
    // rows, so the values computed for a message, such as its identifier, are not stored here.
    EXPECT_EQ(rows, "0E060040 integer;5000001F text;5003001F text;60000102 blob;");

    msg->Release();
    inbox->Release();
    store->Release();
}

TEST_F(MessagingFixture, RefusedValuesWriteNothing) {
    IMsgStore* store = OpenStore(u"SMS");
    IMessagingFolder* inbox = OpenFolder(store, PR_STORE_INBOX_ENTRYID);
    IMessage* msg = nullptr;
    ASSERT_EQ(inbox->CreateMessage(0, &msg), S_OK);

    // The bound is in bytes and a char16_t takes two, so half of it in characters is exactly at
    // the limit. The terminator does not count, or this text would be refused further down.
    const std::u16string atLimit(kMessagingMaxPropertyBytes / 2, u'x');
    const std::u16string overLimit(kMessagingMaxPropertyBytes / 2 + 1, u'x');
    std::vector<std::uint8_t> bigBlob(kMessagingMaxPropertyBytes + 1, 7);
    PropValue blob{};
    blob.tag = 0x60010102;
    blob.value.bin = {static_cast<std::uint32_t>(bigBlob.size()), bigBlob.data()};
    PropValue error{};
    error.tag = PropTag(PT_ERROR, 0x6002);
    struct Case {
        PropValue bad;
        HRESULT want;
    };
    const Case cases[] = {
        {Str(0x5000001F, overLimit.c_str()), MSG_E_TOO_BIG},
        {blob, MSG_E_TOO_BIG},
        {Str(0x5000001F, nullptr), E_INVALIDARG},
        {error, MSG_E_INVALID_TYPE},
        {Long(PropTag(0x000B, 0x6003), 1), MSG_E_INVALID_TYPE},
        {Str(PR_ENTRYID, u"x"), MSG_E_COMPUTED},
    };
    for (const Case& c : cases) {
        // A good value first: the whole call is checked before any write.
        PropValue pair[2] = {Long(0x50040003, 5), c.bad};
        // The bad value stands second, so writing values as they are checked would already have
        // stored the good one. The read that follows must find it missing.
        EXPECT_EQ(msg->SetProps(2, pair), c.want);
        std::uint32_t tag = 0x50040003, n = 0;
        PropValue* v = nullptr;
        EXPECT_EQ(msg->GetProps(1, &tag, 0, &n, &v), MSG_W_ERRORS_RETURNED);
        MessagingFreeBuffer(v);
    }
    // Calls past the per-call bound are refused whole.
    std::vector<std::uint32_t> manyTags(kMessagingMaxPropsPerCall + 1, 0x50040003);
    std::vector<PropValue> manyValues(kMessagingMaxPropsPerCall + 1, Long(0x50040003, 1));
    // Count and pointer start with values a refused call must clear, so a caller never frees or
    // walks leftovers.
    std::uint32_t count = 9;
    PropValue* none = reinterpret_cast<PropValue*>(1);
    EXPECT_EQ(msg->GetProps(kMessagingMaxPropsPerCall + 1, manyTags.data(), 0, &count, &none), E_INVALIDARG);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(msg->SetProps(kMessagingMaxPropsPerCall + 1, manyValues.data()), E_INVALIDARG);
    PropValue ok = Str(0x5000001F, atLimit.c_str());
    ASSERT_EQ(msg->SetProps(1, &ok), S_OK);
    std::uint32_t tag = 0x5000001F, n = 0;
    PropValue* v = nullptr;
    ASSERT_EQ(msg->GetProps(1, &tag, 0, &n, &v), S_OK);
    EXPECT_EQ(std::u16string(v->value.str), atLimit);
    MessagingFreeBuffer(v);

    // A value grown past the bound behind the stand-in's back, or of a
    // storage class its tag does not allow, reads as an error entry.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MessagingDatabasePath().c_str(), &db), SQLITE_OK);
    // The decimal tags are 0x5000001F and 0x50040003. The update adds one character to the text
    // already at the limit, and the insert puts text under a numeric tag of the same message.
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE msg_props SET value = value || 'y' WHERE tag = 1342177311;"
                           "INSERT INTO msg_props(object, tag, value) SELECT object, 1342439427, 'text' FROM"
                           " msg_props WHERE tag = 1342177311;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::uint32_t tags[] = {0x5000001F, 0x50040003};
    ASSERT_EQ(msg->GetProps(2, tags, 0, &n, &v), MSG_W_ERRORS_RETURNED);
    // Each bad row becomes an error entry with its own reason, and the call as a whole still
    // succeeds with a warning.
    EXPECT_EQ(v[0].value.err, MSG_E_TOO_BIG);
    EXPECT_EQ(v[1].value.err, MSG_E_CORRUPT_DATA);
    MessagingFreeBuffer(v);

    msg->Release();
    inbox->Release();
    store->Release();
}

TEST_F(MessagingFixture, ContentsTableReadsRowByRowAndSkipsDeletedMessages) {
    IMsgStore* store = OpenStore(u"SMS");
    IMessagingFolder* inbox = OpenFolder(store, PR_STORE_INBOX_ENTRYID);
    std::vector<std::vector<std::uint8_t>> ids;
    for (const char16_t* subject : {u"one", u"two", u"three"}) {
        IMessage* m = nullptr;
        ASSERT_EQ(inbox->CreateMessage(0, &m), S_OK);
        PropValue p = Str(PR_SUBJECT, subject);
        ASSERT_EQ(m->SetProps(1, &p), S_OK);
        std::uint32_t tag = PR_ENTRYID, n = 0;
        PropValue* v = nullptr;
        ASSERT_EQ(m->GetProps(1, &tag, 0, &n, &v), S_OK);
        // Copied out before the buffer is freed, as the identifiers are needed after the messages
        // have been released.
        ids.emplace_back(v->value.bin.data, v->value.bin.data + v->value.bin.size);
        MessagingFreeBuffer(v);
        m->Release();
    }
    IMessagingTable* table = nullptr;
    // The table is opened before the deletion, so it has to leave out a message that was there
    // when it was made.
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    ASSERT_EQ(inbox->DeleteMessage(static_cast<std::uint32_t>(ids[1].size()), ids[1].data()), S_OK);
    EXPECT_EQ(inbox->DeleteMessage(static_cast<std::uint32_t>(ids[1].size()), ids[1].data()), MSG_E_NOT_FOUND);
    const std::uint32_t cols[] = {PR_SUBJECT, PR_MESSAGE_CLASS};
    ASSERT_EQ(table->SetColumns(2, cols, 0), S_OK);
    // The second pass starts after SeekRowStart and must see the same rows, which shows that
    // reading to the end does not use the table up.
    for (int pass = 0; pass < 2; ++pass) {
        std::u16string seen;
        for (;;) {
            RowSet* rows = nullptr;
            ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
            // The count is saved because the row set is freed before the loop decides whether to
            // stop.
            std::uint32_t count = rows->count;
            if (count) {
                // Columns come in the order given to SetColumns. The message class was never set,
                // so its place holds an error entry and the subject stays at index 0.
                EXPECT_EQ(rows->rows[0].props[1].value.err, MSG_E_NOT_FOUND);
                seen += rows->rows[0].props[0].value.str;
                seen += u',';
            }
            MessagingFreeBuffer(rows);
            if (!count) break;
        }
        EXPECT_EQ(seen, u"one,three,");
        table->SeekRowStart();
    }
    RowSet* rows = nullptr;
    // Zero rows are refused rather than answered with an empty set, which a reader would take for
    // the end of the table.
    EXPECT_EQ(table->QueryRows(0, 0, &rows), E_INVALIDARG);
    // The deleted message's object is gone from every table it was in.
    IUnknown* unk = nullptr;
    EXPECT_EQ(store->OpenEntry(static_cast<std::uint32_t>(ids[1].size()), ids[1].data(), 0, nullptr, &unk),
              MSG_E_NOT_FOUND);
    table->Release();
    inbox->Release();
    store->Release();
}

TEST_F(MessagingFixture, AllocatorCountsFailsOnRequestAndRefusesForeignBlocks) {
    // Counts are compared with this starting value, not with zero, since other buffers may be live
    // already.
    std::int64_t live = MessagingLiveBuffers();
    void* a = nullptr;
    ASSERT_EQ(MessagingAllocateBuffer(16, &a), S_OK);
    EXPECT_EQ(MessagingLiveBuffers(), live + 1);
    // Once failures are requested, the very next allocation fails and must also null the caller's
    // pointer.
    MessagingFailAllocations(2);
    void* b = reinterpret_cast<void*>(1);
    EXPECT_EQ(MessagingAllocateBuffer(16, &b), E_OUTOFMEMORY);
    EXPECT_EQ(b, nullptr);
    // A failing allocation fails the read that needs it, with nothing leaked.
    IMsgStore* store = nullptr;
    // Zero ends the requested failures; without it OpenStore could not allocate its rows.
    MessagingFailAllocations(0);
    store = OpenStore(u"SMS");
    MessagingFailAllocations(1);
    std::uint32_t tag = PR_DISPLAY_NAME, n = 0;
    PropValue* v = nullptr;
    EXPECT_EQ(store->GetProps(1, &tag, 0, &n, &v), E_OUTOFMEMORY);
    EXPECT_EQ(v, nullptr);
    store->Release();
    EXPECT_EQ(MessagingAllocateBuffer(kMessagingMaxBuffer + 1, &b), E_OUTOFMEMORY);
    int local[8] = {};
    // The address lies in the middle of a local array, so memory on both sides of it belongs to
    // the test while the allocator decides that the block is not its own. The result is non-zero
    // for a refusal and 0 for null.
    EXPECT_NE(MessagingFreeBuffer(&local[4]), 0u);
    EXPECT_EQ(MessagingFreeBuffer(nullptr), 0u);
    MessagingFreeBuffer(a);
    EXPECT_EQ(MessagingLiveBuffers(), live);
}

TEST(MessagingStarts, CountPerThreadAndLogonNeedsAStart) {
    kivotest::TempDevice dev;
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // A repeated start on the same thread answers S_FALSE but still counts, so it needs its own
    // end.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(ComThreadStarts(), 2);
    // The new thread begins at 0 although the main thread has two starts, and its first start
    // answers S_OK. Having ended that start and never called MessagingInitialize, it is refused a
    // log-on.
    std::thread other([] {
        EXPECT_EQ(ComThreadStarts(), 0);
        EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
        CoUninitialize();
        IMessagingSession* s = nullptr;
        EXPECT_EQ(MessagingLogonEx(0, nullptr, nullptr, 0, &s), MSG_E_NOT_INITIALIZED);
        EXPECT_EQ(s, nullptr);
    });
    other.join();
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one end too many is ignored
    EXPECT_EQ(ComThreadStarts(), 0);
    EXPECT_EQ(MessagingInitialize(nullptr), S_OK);
    // Messaging keeps a count of its own: it reads 1 here after the other starts on this thread
    // were all ended.
    EXPECT_EQ(MessagingThreadStarts(), 1);
    MessagingUninitialize();
    EXPECT_EQ(MessagingThreadStarts(), 0);
    MessagingReset();
}

TEST(MessagingFileTime, SystemTimesConvertExactlyAndBadDatesAreRefused) {
    struct Case {
        SystemTime st;
        std::uint64_t ticks;
    };
    // Fields run year, month, day of week, day, hour, minute, second, millisecond. Ticks are 100
    // nanoseconds counted from 1601, so 1970 stands at 116444736000000000, and each millisecond
    // since then adds 10000.
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{2026, 12, 4, 17, 2, 44, 7, 123}, 116444736000000000ull + 1797475447123ull * 10000},
        {{2024, 2, 4, 29, 23, 59, 59, 999}, 116444736000000000ull + 1709251199999ull * 10000},
    };
    for (const Case& c : cases) {
        FileTime ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.year;
        // The two 32-bit halves are joined with the high one shifted up by 32; the cast comes
        // first, because shifting a 32-bit value that far is undefined.
        EXPECT_EQ((static_cast<std::uint64_t>(ft.high) << 32) | ft.low, c.ticks) << c.st.year;
    }
    // Each row breaks one rule: a year before 1601, 29 February outside a leap year, month 13, 31
    // April, hour 24, and 1000 milliseconds. The valid 29 February 2024 above is the counterpart
    // to the second.
    const SystemTime bad[] = {{1600, 12, 0, 31, 0, 0, 0, 0}, {2025, 2, 0, 29, 0, 0, 0, 0},
                              {2025, 13, 0, 1, 0, 0, 0, 0},  {2025, 4, 0, 31, 0, 0, 0, 0},
                              {2025, 1, 0, 1, 24, 0, 0, 0},  {2025, 1, 0, 1, 0, 0, 0, 1000}};
    for (const SystemTime& st : bad) {
        FileTime ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.year << "-" << st.month << "-" << st.day;
    }
}
