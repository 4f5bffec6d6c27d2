// The message store layer as the listener builds it (write side only):
// what a push message looks like in the store's database, which store and
// folders are opened, and that a writer killed at any point leaves exactly
// what it had written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "msgstore.h"
#include "plat/clock.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "testsupport.h"

#if defined(KIVO_MSGSTORE_READS)
#error "the listener's build of the message store layer has no read operations"
#endif

using namespace plat;

namespace {

constexpr const char16_t* kSvc = u"Software\\Microsoft\\Inbox\\Svc\\";
// 2026-12-17 02:44:07 UTC.
constexpr std::int64_t kClockSeconds = 1797475447;
constexpr std::int64_t kClockFileTime = 116444736000000000LL + kClockSeconds * 10000000LL;

void MakeTransportKey(const std::u16string& path) {
    HKEY k = nullptr;
    std::uint32_t disp = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp), 0);
    RegCloseKey(k);
}

// Runs SQL on the stand-in's database from outside it; one line per row,
// columns joined with "|".
std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(MessagingDatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "(cannot open)";
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("(bad sql) ") + sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (c) out += '|';
                if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
                    char hex[32];
                    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(sqlite3_column_int64(st, c)));
                    out += std::string(sqlite3_column_name(st, c)) == "tag" ? hex : std::to_string(sqlite3_column_int64(st, c));
                } else if (const unsigned char* t = sqlite3_column_text(st, c)) {
                    out += reinterpret_cast<const char*>(t);
                }
            }
            out += '\n';
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The properties of every message, by message, in creation order.
std::string MessageProps() {
    return Query(
        "SELECT o.id, p.tag, p.value FROM msg_objects o JOIN msg_props p ON p.object=o.id"
        " WHERE o.kind=3 ORDER BY o.id, p.tag");
}

bool IsClosed(const MsgStoreSession& s) {
    return !s.session && !s.store && !s.storesTable && !s.inbox && !s.outbox && !s.drafts && !s.deletedItems &&
           !s.sentItems && !s.syncCallback && !s.reserved && !s.shared;
}

PushMsgProps EmptyProps() {
    PushMsgProps p{};
    p.isSL = -1;
    p.action = -1;
    return p;
}

void Copy(char16_t* field, const char16_t* text) { std::char_traits<char16_t>::copy(field, text, std::char_traits<char16_t>::length(text) + 1); }

class MsgStoreWrite : public ::testing::Test {
protected:
    void SetUp() override {
        MessagingReset();
        VirtualClockStart(0, kClockSeconds);
        comAtStart_ = ComThreadStarts();
        messagingAtStart_ = MessagingThreadStarts();
    }
    void TearDown() override {
        VirtualClockStop();
        EXPECT_EQ(ComThreadStarts(), comAtStart_);
        EXPECT_EQ(MessagingThreadStarts(), messagingAtStart_);
        MessagingReset();
    }
    kivotest::TempDevice dev_;
    std::int32_t comAtStart_ = 0;
    std::int32_t messagingAtStart_ = 0;
};

}  // namespace

TEST_F(MsgStoreWrite, PushMessageReadsBackWithPlainSql) {
    MakeTransportKey(std::u16string(kSvc) + u"PUSH");
    MsgStoreSession s{};
    ASSERT_EQ(MsgStore_Open(&s), S_OK);
    EXPECT_EQ(s.shared, 0);
    EXPECT_EQ(s.reserved, 0);

    IMessage* si = MsgStore_CreateMessage(&s, kMsgStoreInbox);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(MsgStore_SetSubject(&s, u"New offer", si), S_OK);
    EXPECT_EQ(MsgStore_SetStatus(&s, si, kMsgStoreListenerStatus), S_OK);
    PushMsgProps props = EmptyProps();
    Copy(props.href, u"http://a.test/x?y=1");
    Copy(props.siId, u"id-7");
    char16_t indication[] = u"New offer";
    props.indication = indication;
    props.isSL = 0;
    props.action = 2;
    std::uint32_t outWord = 0xFFFFFFFFu;
    EXPECT_EQ(MsgStore_SetPushProps(&s, props, si, &outWord), S_OK);
    EXPECT_EQ(outWord, 0u);
    EXPECT_EQ(MsgStore_MarkUnread(&s, si), S_OK);
    si->Release();

    // A Service Loading push without indication and si-id.
    IMessage* sl = MsgStore_CreateMessage(&s, kMsgStoreInbox);
    ASSERT_NE(sl, nullptr);
    props = EmptyProps();
    Copy(props.href, u"http://b.test/");
    props.isSL = 1;
    props.action = 0;
    EXPECT_EQ(MsgStore_SetPushProps(&s, props, sl, &outWord), S_OK);
    sl->Release();
    MsgStore_Close(&s);
    EXPECT_EQ(s.session, nullptr);
    EXPECT_EQ(s.inbox, nullptr);

    const std::string t = std::to_string(kClockFileTime);
    EXPECT_EQ(MessageProps(),
              "13|1A001F|IPM.PUSH\n13|37001F|New offer\n13|E060040|" + t +
                  "\n13|E070003|0\n13|E170003|524288\n"
                  "13|5000001F|http://a.test/x?y=1\n13|5001001F|id-7\n13|5002001F|New offer\n"
                  "13|50030003|0\n13|50040003|2\n"
                  "14|1A001F|IPM.PUSH\n14|E060040|" + t + "\n"
                  "14|5000001F|http://b.test/\n14|50030003|1\n14|50040003|0\n");
    // Both went to the inbox of the store "PUSH".
    EXPECT_EQ(Query("SELECT f.value, s.value FROM msg_objects m JOIN msg_props f ON f.object=m.parent"
                    " AND f.tag=805371935 JOIN msg_props s ON s.object=m.store AND s.tag=805371935"
                    " WHERE m.kind=3"),
              "Inbox|PUSH\nInbox|PUSH\n");
}

TEST_F(MsgStoreWrite, TransportNameFollowsTheKeysAndTheStoreNameMatchesExactly) {
    struct Case {
        std::vector<std::u16string> keys;
        const char16_t* name;
    };
    const Case cases[] = {
        {{u"PUSH"}, u"PUSH"},
        {{u"\\SOFTWARE\\Microsoft\\Inbox\\Svc\\PUSH", u"MMS"}, u"PUSH"},
        {{u"MMS"}, u"MMS"},
        {{u"\\Software\\Microsoft\\Inbox\\Svc\\MMS\\"}, u"MMS"},
        {{u"OTHER"}, u"SMS"},
        {{}, u"SMS"},
    };
    for (const Case& c : cases) {
        kivotest::TempDevice dev;
        MessagingReset();
        for (const std::u16string& k : c.keys) MakeTransportKey(k[0] == u'\\' ? k : kSvc + k);
        char16_t name[kMsgStoreTransportNameUnits];
        MsgStore_GetTransportName(name, kMsgStoreTransportNameUnits);
        EXPECT_EQ(std::u16string(name), c.name);
        MsgStoreSession s{};
        ASSERT_EQ(MsgStore_Open(&s), S_OK) << Utf16ToUtf8(c.name);
        std::uint32_t tag = PR_DISPLAY_NAME, n = 0;
        PropValue* v = nullptr;
        ASSERT_EQ(s.store->GetProps(1, &tag, MSG_UNICODE, &n, &v), S_OK);
        EXPECT_EQ(std::u16string(v->value.str), c.name);
        MessagingFreeBuffer(v);
        for (IMessagingFolder* f : {s.inbox, s.outbox, s.drafts, s.sentItems, s.deletedItems}) EXPECT_NE(f, nullptr);
        MsgStore_Close(&s);
        MessagingReset();
    }
    // The copy is bounded by the buffer.
    MakeTransportKey(std::u16string(kSvc) + u"PUSH");
    char16_t small[3] = {u'x', u'x', u'x'};
    MsgStore_GetTransportName(small, 3);
    EXPECT_EQ(std::u16string(small), u"PU");
    MsgStore_GetTransportName(small, 1);
    EXPECT_EQ(small[0], 0);
}

TEST_F(MsgStoreWrite, NoStoreOfThatNameFailsTheOpenAndLeavesTheRecordClosed) {
    // The key matches without case, so the transport is "PUSH", but the
    // store log-on makes is named as the key is written.
    MakeTransportKey(std::u16string(kSvc) + u"push");
    MsgStoreSession s;
    std::memset(&s, 0xA5, sizeof s);
    EXPECT_LT(MsgStore_Open(&s), 0);
    EXPECT_TRUE(IsClosed(s));
    // Fixture teardown checks that the starts were ended.
}

TEST_F(MsgStoreWrite, TheSpecialFoldersAreAllOrNothing) {
    MsgStoreSession s{};
    ASSERT_EQ(MsgStore_Open(&s), S_OK);
    MsgStore_Close(&s);
    // The last folder of the five can no longer be found from the store.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MessagingDatabasePath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM msg_props WHERE tag=904069378", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::memset(&s, 0xA5, sizeof s);
    EXPECT_EQ(MsgStore_Open(&s), E_FAIL);
    EXPECT_TRUE(IsClosed(s));
    // Without the store open, the folders it lists are not opened either.
    EXPECT_EQ(MsgStore_OpenFolder(&s, kMsgStoreInbox), nullptr);
}

TEST_F(MsgStoreWrite, MessagesAreMadeOnlyInInboxOutboxAndDrafts) {
    MsgStoreSession s{};
    ASSERT_EQ(MsgStore_Open(&s), S_OK);
    struct Case {
        const char* folder;
        bool made;
    };
    const Case cases[] = {{kMsgStoreInbox, true},        {kMsgStoreOutbox, true}, {kMsgStoreDrafts, true},
                          {kMsgStoreSentItems, false},   {kMsgStoreDeletedItems, false},
                          {"INBOX", false},              {"inbox_folder", false}, {nullptr, false}};
    for (const Case& c : cases) {
        IMessage* m = MsgStore_CreateMessage(&s, c.folder);
        EXPECT_EQ(m != nullptr, c.made) << (c.folder ? c.folder : "(null)");
        if (m) m->Release();
        IMessagingFolder* f = MsgStore_OpenFolder(&s, c.folder);
        bool known = c.made || (c.folder && std::string(c.folder).find("_FOLDER") != std::string::npos &&
                                std::string(c.folder) != "inbox_folder");
        EXPECT_EQ(f != nullptr, known) << (c.folder ? c.folder : "(null)");
        if (f) f->Release();
    }
    MsgStore_Close(&s);
    EXPECT_EQ(Query("SELECT f.value FROM msg_objects m JOIN msg_props f ON f.object=m.parent AND f.tag=805371935"
                    " WHERE m.kind=3 ORDER BY m.id"),
              "Inbox\nOutbox\nDrafts\n");
    // A closed record makes nothing.
    EXPECT_EQ(MsgStore_CreateMessage(&s, kMsgStoreInbox), nullptr);
    EXPECT_EQ(MsgStore_OpenFolder(&s, kMsgStoreInbox), nullptr);
}

TEST_F(MsgStoreWrite, SettersRefuseWhatTheyCannotWrite) {
    MsgStoreSession s{};
    ASSERT_EQ(MsgStore_Open(&s), S_OK);
    IMessage* m = MsgStore_CreateMessage(&s, kMsgStoreDrafts);
    ASSERT_NE(m, nullptr);
    std::int32_t five = 5;
    SystemTime bad{2025, 2, 0, 30, 0, 0, 0, 0};
    SystemTime good{2027, 1, 5, 1, 12, 0, 0, 0};
    EXPECT_EQ(MsgStore_SetProp(&s, 0x60000040, PT_SYSTIME, &five, m), E_FAIL);
    EXPECT_EQ(MsgStore_SetProp(&s, PR_PUSH_ACTION, PT_LONG, nullptr, m), E_FAIL);
    EXPECT_EQ(MsgStore_SetProp(&s, PR_PUSH_ACTION, PT_LONG, &five, nullptr), E_FAIL);
    EXPECT_EQ(MsgStore_SetStatus(&s, nullptr, 1), E_FAIL);
    EXPECT_EQ(MsgStore_SetDeliveryTime(&s, m, nullptr), E_INVALIDARG);
    EXPECT_EQ(MsgStore_SetDeliveryTime(&s, nullptr, &good), E_INVALIDARG);
    EXPECT_EQ(MsgStore_SetDeliveryTime(&s, m, &bad), E_INVALIDARG);
    EXPECT_EQ(MsgStore_SetDeliveryTime(&s, m, &good), S_OK);
    // The type given is the type stored, whatever the tag says.
    EXPECT_EQ(MsgStore_SetProp(&s, 0x6001001F, PT_LONG, &five, m), S_OK);
    // Flags 5 become 4; the read flag only is cleared.
    EXPECT_EQ(MsgStore_SetProp(&s, PR_MESSAGE_FLAGS, PT_LONG, &five, m), S_OK);
    EXPECT_EQ(MsgStore_MarkUnread(&s, m), S_OK);
    std::uint32_t flags = 0;
    EXPECT_EQ(MsgStore_GetFlags(&s, m, &flags), S_OK);
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(MsgStore_GetFlags(&s, m, nullptr), E_INVALIDARG);
    EXPECT_LT(MsgStore_MarkUnread(&s, nullptr), 0);

    PushMsgProps p = EmptyProps();
    std::uint32_t word = 7;
    EXPECT_EQ(MsgStore_SetPushProps(&s, p, nullptr, &word), E_FAIL);
    EXPECT_EQ(MsgStore_SetPushProps(&s, p, m, nullptr), E_FAIL);
    // Fields filled to the last unit hold no string: nothing is written.
    std::fill(std::begin(p.href), std::end(p.href), u'h');
    std::fill(std::begin(p.siId), std::end(p.siId), u's');
    char16_t empty[] = u"";
    p.indication = empty;
    EXPECT_EQ(MsgStore_SetPushProps(&s, p, m, &word), S_OK);
    EXPECT_EQ(word, 0u);
    // The longest href and si-id the fields hold are written whole.
    std::fill(std::begin(p.href), std::end(p.href) - 1, u'h');
    p.href[kPushHrefUnits - 1] = 0;
    std::fill(std::begin(p.siId), std::end(p.siId) - 1, u's');
    p.siId[kPushSiIdUnits - 1] = 0;
    EXPECT_EQ(MsgStore_SetPushProps(&s, p, m, &word), S_OK);
    m->Release();
    MsgStore_Close(&s);
    EXPECT_EQ(Query("SELECT tag, length(value) FROM msg_props WHERE object=(SELECT max(id) FROM msg_objects)"
                    " ORDER BY tag"),
              "1A001F|8\nE060040|" + std::to_string(std::to_string(116444736000000000LL + 1798804800LL * 10000000LL).size()) +
                  "\nE070003|1\n5000001F|511\n5001001F|99\n60010003|1\n");
}

// ---- a writer killed at every step ------------------------------------------

namespace {

// What the writer does, one database change per entry; entries with a
// signal end a step of the writer (one layer call), after which it waits.
struct Write {
    int message;  // 1 or 2
    const char* tag;  // as the query prints it; null: the message is made
    const char* value;
    bool stepEnds;
};
const std::string kTime = std::to_string(kClockFileTime);
const Write kWrites[] = {
    {1, nullptr, nullptr, false},
    {1, "1A001F", "IPM.PUSH", false},
    {1, "E060040", kTime.c_str(), true},
    {1, "37001F", "subject", true},
    {1, "E170003", "524288", true},
    {1, "5000001F", "http://a.test/", true},
    {1, "5001001F", "si-1", true},
    {1, "5002001F", "subject", true},
    {1, "50030003", "0", true},
    {1, "50040003", "1", true},
    {1, "E070003", "0", true},
    {2, nullptr, nullptr, false},
    {2, "1A001F", "IPM.PUSH", false},
    {2, "E060040", kTime.c_str(), true},
    {2, "5000001F", "http://b.test/", true},
};
constexpr std::size_t kWriteCount = sizeof kWrites / sizeof kWrites[0];

// The database after the first n writes, as MessageProps and a message
// count print them.
std::string StateAfter(std::size_t n) {
    std::map<int, std::map<std::string, std::string>> props;
    int messages = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!kWrites[i].tag)
            ++messages;
        else
            props[kWrites[i].message][kWrites[i].tag] = kWrites[i].value;
    }
    std::string out = std::to_string(messages) + " messages\n";
    for (auto& [m, tags] : props) {
        std::vector<std::pair<std::string, std::string>> sorted(tags.begin(), tags.end());
        // The query orders by the tag's value, not its text.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return std::stoul(a.first, nullptr, 16) < std::stoul(b.first, nullptr, 16);
        });
        for (auto& [tag, value] : sorted) out += "M" + std::to_string(m) + "|" + tag + "|" + value + "\n";
    }
    return out;
}

std::string StateNow() {
    std::string out = Query("SELECT count(*) FROM msg_objects WHERE kind=3");
    out.pop_back();
    out += " messages\n";
    std::string rows = Query(
        "SELECT 'M' || (SELECT count(*) FROM msg_objects x WHERE x.kind=3 AND x.id<=o.id), p.tag, p.value"
        " FROM msg_objects o JOIN msg_props p ON p.object=o.id WHERE o.kind=3 ORDER BY o.id, p.tag");
    return out + rows;
}

// The writer's side, run in a child process: each step, then (when synced)
// a byte to the parent and a wait for its answer.
void RunWriter(int toParent, int fromParent) {
    auto step = [&] {
        if (toParent < 0) return;
        char b = 's';
        if (::write(toParent, &b, 1) != 1 || ::read(fromParent, &b, 1) != 1) std::_Exit(3);
    };
    VirtualClockStart(0, kClockSeconds);
    MsgStoreSession s{};
    if (MsgStore_Open(&s) != S_OK) std::_Exit(4);
    IMessage* m = MsgStore_CreateMessage(&s, kMsgStoreInbox);
    if (!m) std::_Exit(5);
    step();
    MsgStore_SetSubject(&s, u"subject", m);
    step();
    MsgStore_SetStatus(&s, m, kMsgStoreListenerStatus);
    step();
    MsgStore_SetProp(&s, PR_PUSH_HREF, PT_UNICODE, u"http://a.test/", m);
    step();
    MsgStore_SetProp(&s, PR_PUSH_SI_ID, PT_UNICODE, u"si-1", m);
    step();
    MsgStore_SetProp(&s, PR_PUSH_INDICATION, PT_UNICODE, u"subject", m);
    step();
    std::int32_t zero = 0, one = 1;
    MsgStore_SetProp(&s, PR_PUSH_IS_SL, PT_LONG, &zero, m);
    step();
    MsgStore_SetProp(&s, PR_PUSH_ACTION, PT_LONG, &one, m);
    step();
    MsgStore_MarkUnread(&s, m);
    step();
    IMessage* m2 = MsgStore_CreateMessage(&s, kMsgStoreInbox);
    if (!m2) std::_Exit(6);
    step();
    MsgStore_SetProp(&s, PR_PUSH_HREF, PT_UNICODE, u"http://b.test/", m2);
    step();
    // Never closed: the parent kills the writer, or it ends here without
    // releasing anything, as a crash would.
    std::_Exit(0);
}

// Forks the writer; returns its pid. The child opens the databases
// itself, and this process has no other threads to lose in the fork.
pid_t StartWriter(int toParent, int fromParent) {
    RegistryReset();
    MessagingReset();
    pid_t pid = ::fork();
    if (pid == 0) RunWriter(toParent, fromParent);
    return pid;
}

class MsgStoreCrash : public ::testing::Test {
protected:
    void SetUp() override {
        MessagingReset();
        // The stores exist before any writer runs, as on a device.
        MessagingInitialize(nullptr);
        IMessagingSession* session = nullptr;
        ASSERT_EQ(MessagingLogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        session->Release();
        MessagingUninitialize();
        MessagingReset();
    }
    void ExpectIntact() { EXPECT_EQ(Query("PRAGMA integrity_check"), "ok\n"); }
    void Wipe() {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(MessagingDatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "DELETE FROM msg_props WHERE object IN (SELECT id FROM msg_objects WHERE kind=3);"
                         "DELETE FROM msg_objects WHERE kind=3;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    kivotest::TempDevice dev_;
};

}  // namespace

TEST_F(MsgStoreCrash, KilledAfterEachStepLeavesExactlyWhatWasWritten) {
    std::vector<std::size_t> stepEnds;
    for (std::size_t i = 0; i < kWriteCount; ++i)
        if (kWrites[i].stepEnds) stepEnds.push_back(i + 1);
    for (std::size_t n = 1; n <= stepEnds.size(); ++n) {
        SCOPED_TRACE("killed after step " + std::to_string(n));
        int up[2], down[2];
        ASSERT_EQ(::pipe(up), 0);
        ASSERT_EQ(::pipe(down), 0);
        pid_t pid = StartWriter(up[1], down[0]);
        ASSERT_GT(pid, 0);
        ::close(up[1]);
        ::close(down[0]);
        std::size_t steps = 0;
        char b = 0;
        while (steps < n && ::read(up[0], &b, 1) == 1) {
            if (++steps < n) {
                ASSERT_EQ(::write(down[1], "g", 1), 1);
            }
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(up[0]);
        ::close(down[1]);
        ASSERT_EQ(steps, n);
        ExpectIntact();
        EXPECT_EQ(StateNow(), StateAfter(stepEnds[n - 1]));
        Wipe();
    }
}

TEST_F(MsgStoreCrash, KilledAtAnyMomentLeavesAPrefixOfTheWrites) {
    std::vector<std::string> prefixes;
    for (std::size_t n = 0; n <= kWriteCount; ++n) prefixes.push_back(StateAfter(n));
    // Delays spread over the writer's run, so some kills land inside a
    // write's transaction.
    for (int delayUs : {0, 500, 2000, 5000, 10000, 20000, 40000}) {
        SCOPED_TRACE("killed after " + std::to_string(delayUs) + " us");
        pid_t pid = StartWriter(-1, -1);
        ASSERT_GT(pid, 0);
        ::usleep(static_cast<useconds_t>(delayUs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ExpectIntact();
        std::string now = StateNow();
        EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), now), prefixes.end()) << now;
        Wipe();
    }
}
