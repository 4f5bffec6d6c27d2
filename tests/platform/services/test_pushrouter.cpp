// The push router: its two feeds' parsers against golden bytes and cut
// input, and its queues (order, one reader per push, the bound, the record
// check, the notify event) and client registration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plat/localmem.h"
#include "plat/pushrouter.h"
#include "testsupport.h"

using namespace plat;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The unit push a push proxy gateway sends for an SL: transaction 0, PDU
// Push, 5 header bytes (content type 0x30 application/vnd.wap.slc,
// Content-Length 22, one more header), then the compiled document.
const Bytes kSlDocument = {0x02, 0x06, 0x6a, 0x00, 0x85, 0x09, 0x03, 'w', 'a', 'p', '.', 'i',
                           'o',  'b',  'o',  'x',  '.',  'f',  'i',  0x00, 0x06, 0x01};

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Str(std::string_view v) { return std::string(v); }

Bytes FixtureBytes(const std::string& name) {
    const std::string s = kivotest::ReadFile(std::string(KIVO_FIXTURES) + "/push/" + name);
    return Bytes(s.begin(), s.end());
}

// The datagrams kannel's push proxy gateway sent for an SL and an SI.
TEST(PushRouterParseTest, UnitPushGoldenSl) {
    const Bytes datagram = Cat({0x00, 0x06, 0x05, 0xb0, 0x8d, 0x96, 0xc3, 0x93}, kSlDocument);
    EXPECT_EQ(FixtureBytes("kannel-sl.bin"), datagram);
    const Bytes si = FixtureBytes("kannel-si.bin");
    ASSERT_EQ(si.size(), 78u);
    EXPECT_EQ(Bytes(si.begin(), si.begin() + 8), (Bytes{0x01, 0x06, 0x05, 0xae, 0x8d, 0xc6, 0xc3, 0x93}));
    PushUnit siUnit;
    ASSERT_EQ(PushRouterParseUnitPush(si.data(), si.size(), &siUnit), S_OK);
    EXPECT_EQ(siUnit.transactionId, 1);
    EXPECT_EQ(siUnit.contentType, "application/vnd.wap.sic");
    EXPECT_EQ(siUnit.body.size(), 0x46u);  // as its Content-Length says
    EXPECT_EQ(Str(siUnit.body.substr(0, 4)), std::string("\x02\x05\x6a\x00", 4));
    PushUnit unit;
    ASSERT_EQ(PushRouterParseUnitPush(datagram.data(), datagram.size(), &unit), S_OK);
    EXPECT_EQ(unit.transactionId, 0);
    EXPECT_EQ(unit.contentType, "application/vnd.wap.slc");
    EXPECT_EQ(Str(unit.headers), std::string("\x8d\x96\xc3\x93", 4));
    EXPECT_EQ(Str(unit.body), std::string(kSlDocument.begin(), kSlDocument.end()));
}

TEST(PushRouterParseTest, UnitPushContentTypeForms) {
    struct Case {
        Bytes datagram;
        const char* type;  // null: refused
    };
    const Case cases[] = {
        {{0x01, 0x06, 0x01, 0xad, 'x'}, "text/vnd.wap.si"},
        {{0x01, 0x06, 0x01, 0xae, 'x'}, "application/vnd.wap.sic"},
        {{0x01, 0x06, 0x01, 0xaf, 'x'}, "text/vnd.wap.sl"},
        {{0x01, 0x06, 0x01, 0xb0}, "application/vnd.wap.slc"},  // an empty body
        // Text, plain and quoted, lower-cased.
        {{0x01, 0x06, 0x10, 'T', 'e', 'x', 't', '/', 'v', 'n', 'd', '.', 'w', 'a', 'p', '.', 's', 'l', 0x00, 'b'},
         "text/vnd.wap.sl"},
        {{0x01, 0x06, 0x03, 0x7f, 'a', 0x00}, "a"},
        // The general form: a length, the type, a charset parameter.
        {{0x01, 0x06, 0x04, 0x03, 0xad, 0x81, 0xea, 'b'}, "text/vnd.wap.si"},
        {{0x01, 0x06, 0x05, 0x1f, 0x03, 0xad, 0x81, 0xea}, "text/vnd.wap.si"},
        // Refused: other well-known types, a long integer, a text without
        // its end, a general form longer than the headers, a control byte.
        {{0x01, 0x06, 0x01, 0x83, 'x'}, nullptr},
        {{0x01, 0x06, 0x03, 0x02, 0x01, 0x02}, nullptr},
        {{0x01, 0x06, 0x02, 'a', 'b', 0x00}, nullptr},
        {{0x01, 0x06, 0x02, 0x05, 0xad, 'x', 'y', 'z', 'w'}, nullptr},
        {{0x01, 0x06, 0x03, 'a', 0x01, 0x00}, nullptr},
        // Not a Push PDU, no headers, headers past the end, a uintvar of six bytes.
        {{0x01, 0x07, 0x01, 0xad}, nullptr},
        {{0x01, 0x06, 0x00}, nullptr},
        {{0x01, 0x06, 0x02, 0xad}, nullptr},
        {{0x01, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0xad}, nullptr},
        // A uintvar over 32 bits.
        {{0x01, 0x06, 0x90, 0x80, 0x80, 0x80, 0x01, 0xad}, nullptr},
    };
    for (const Case& c : cases) {
        PushUnit unit;
        const HRESULT hr = PushRouterParseUnitPush(c.datagram.data(), c.datagram.size(), &unit);
        if (c.type) {
            EXPECT_EQ(hr, S_OK) << c.type;
            EXPECT_EQ(unit.contentType, c.type);
        } else {
            EXPECT_EQ(hr, PUSHROUTER_E_MALFORMED) << ::testing::PrintToString(c.datagram);
        }
    }
}

TEST(PushRouterParseTest, UnitPushCutAtEveryByteAndBodyBound) {
    const Bytes datagram = Cat({0x00, 0x06, 0x05, 0xb0, 0x8d, 0x96, 0xc3, 0x93}, kSlDocument);
    for (std::size_t n = 0; n < 8; ++n) {
        PushUnit unit;
        EXPECT_EQ(PushRouterParseUnitPush(datagram.data(), n, &unit), PUSHROUTER_E_MALFORMED) << n;
    }
    for (std::size_t n = 8; n <= datagram.size(); ++n) {
        PushUnit unit;
        ASSERT_EQ(PushRouterParseUnitPush(datagram.data(), n, &unit), S_OK) << n;
        EXPECT_EQ(unit.body.size(), n - 8);
    }
    Bytes big = {0x00, 0x06, 0x01, 0xaf};
    big.resize(4 + kPushRouterMaxBody, 'x');
    PushUnit unit;
    EXPECT_EQ(PushRouterParseUnitPush(big.data(), big.size(), &unit), S_OK);
    big.push_back('x');
    EXPECT_EQ(PushRouterParseUnitPush(big.data(), big.size(), &unit), PUSHROUTER_E_TOO_BIG);
}

TEST(PushRouterParseTest, DroppedFiles) {
    struct Case {
        std::string file;
        const char* type;  // null: refused
        const char* body;
    };
    const Case cases[] = {
        {"Content-Type: text/vnd.wap.sl\n\n<sl/>", "text/vnd.wap.sl", "<sl/>"},
        {"content-type:Application/VND.wap.sic \r\nX-Other: 1\r\n\r\n\x02\x05\n", "application/vnd.wap.sic",
         "\x02\x05\n"},
        {"Content-Type: text/vnd.wap.si; charset=utf-8\n\n", "text/vnd.wap.si", ""},
        {"Content-Type: text/vnd.wap.si\n", nullptr, nullptr},  // no blank line
        {"X-Other: 1\n\nbody", nullptr, nullptr},  // no type
        {"Content-Type:\n\nbody", nullptr, nullptr},
        {"Content-Type: a\nContent-Type: b\n\n", nullptr, nullptr},
        {"Content-Type a\n\n", nullptr, nullptr},
        {"Content-Type: te xt\n\n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        PushUnit unit;
        const HRESULT hr =
            PushRouterParseDrop(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size(), &unit);
        if (!c.type) {
            EXPECT_EQ(hr, PUSHROUTER_E_MALFORMED) << c.file;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << c.file;
        EXPECT_EQ(unit.contentType, c.type);
        EXPECT_EQ(Str(unit.body), c.body);
    }
    std::string head = "Content-Type: text/vnd.wap.sl\n\n";
    std::string file = head + std::string(kPushRouterMaxBody, 'x');
    PushUnit unit;
    EXPECT_EQ(PushRouterParseDrop(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &unit), S_OK);
    file += 'x';
    EXPECT_EQ(PushRouterParseDrop(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &unit),
              PUSHROUTER_E_TOO_BIG);
    // A head that never ends is refused, not searched to the end.
    std::string endless = "Content-Type: text/vnd.wap.sl\n" + std::string(kPushRouterMaxDropHead, 'a') + ":\n\n";
    EXPECT_EQ(PushRouterParseDrop(reinterpret_cast<const std::uint8_t*>(endless.data()), endless.size(), &unit),
              PUSHROUTER_E_MALFORMED);
}

// A dropped file is read through the one descriptor its name opened: what
// stands at the name when it is opened is what is read. A link (to a push
// file or to an endless device), a device, a FIFO nobody writes and a file
// past the bound are refused at once, and no more than the bound and a byte
// is ever read.
TEST(PushRouterParseTest, DroppedFileIsReadOnceAndBounded) {
    kivotest::TempDir dir("drop");
    const std::string push = "Content-Type: text/vnd.wap.sl\n\n<sl/>";
    const std::string good = dir.path() + "/good";
    ASSERT_TRUE(kivotest::WriteFile(good, push));
    const std::string whole = dir.path() + "/whole";
    ASSERT_TRUE(kivotest::WriteFile(whole, std::string(kPushRouterMaxDropFile, 'x')));
    const std::string over = dir.path() + "/over";
    ASSERT_TRUE(kivotest::WriteFile(over, std::string(kPushRouterMaxDropFile + 1, 'x')));
    ASSERT_EQ(::symlink("/dev/zero", (dir.path() + "/zero").c_str()), 0);
    ASSERT_EQ(::symlink(good.c_str(), (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        HRESULT status;
        std::size_t bytes;
    };
    const Case cases[] = {
        {good, S_OK, push.size()},
        {whole, S_OK, kPushRouterMaxDropFile},
        {over, PUSHROUTER_E_TOO_BIG, 0},
        {dir.path() + "/zero", E_FAIL, 0},
        {dir.path() + "/link", E_FAIL, 0},
        {dir.path() + "/fifo", E_FAIL, 0},
        {"/dev/zero", E_FAIL, 0},
        {dir.path() + "/missing", E_FAIL, 0},
        {dir.path(), E_FAIL, 0},
    };
    for (const Case& c : cases) {
        std::string bytes = "left over";
        EXPECT_EQ(PushRouterReadDrop(c.path, &bytes), c.status) << c.path;
        EXPECT_EQ(bytes.size(), c.bytes) << c.path;
    }
    std::string bytes;
    ASSERT_EQ(PushRouterReadDrop(good, &bytes), S_OK);
    EXPECT_EQ(bytes, push);
}

class PushRouterQueueTest : public ::testing::Test {
protected:
    kivotest::TempDevice device_;

    // Takes the oldest push and, unless told not to, confirms it handled.
    static std::string Take(HPUSHROUTER router, HRESULT* hr = nullptr, bool confirm = true) {
        PushRouterMessage record{};
        record.size = kPushRouterMessageSize;
        const HRESULT got = PushRouterGetMessage(router, &record);
        if (hr) *hr = got;
        if (got != S_OK) return "<none>";
        std::string body(reinterpret_cast<char*>(record.body), record.bodyLength);
        std::string headers(reinterpret_cast<char*>(record.headers), record.headersLength);
        EXPECT_EQ(LocalFree(record.body), nullptr);
        LocalFree(record.headers);
        if (confirm) {
            EXPECT_EQ(PushRouterConfirmMessage(router), S_OK);
        }
        return headers + "|" + body;
    }
    static std::string Hold(HPUSHROUTER router) { return Take(router, nullptr, false); }
};

TEST_F(PushRouterQueueTest, InOrderOncePerTypeWithNotifyEvent) {
    HPUSHROUTER sl = nullptr;
    HANDLE slEvent = nullptr;
    ASSERT_EQ(PushRouterOpen(u"TEXT/vnd.wap.sl", u"", &sl, &slEvent), S_OK);
    EXPECT_EQ(WaitForSingleObject(slEvent, 30), WAIT_TIMEOUT);
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.sl", "h1", "one"), S_OK);
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", "other"), S_OK);
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.sl", "", std::string("t\0wo", 4)), S_OK);
    EXPECT_EQ(WaitForSingleObject(slEvent, 0), WAIT_OBJECT_0);
    // A record whose size word is not set is refused and nothing is taken.
    PushRouterMessage unset{};
    EXPECT_EQ(PushRouterGetMessage(sl, &unset), PUSHROUTER_E_BAD_RECORD);
    EXPECT_EQ(Take(sl), "h1|one");
    EXPECT_EQ(Take(sl), std::string("|t\0wo", 5));
    HRESULT hr = S_OK;
    EXPECT_EQ(Take(sl, &hr), "<none>");
    EXPECT_EQ(hr, PUSHROUTER_E_NO_MESSAGE);
    EXPECT_EQ(WaitForSingleObject(slEvent, 20), WAIT_TIMEOUT);
    EXPECT_EQ(PushRouterWaiting("text/vnd.wap.si"), 1u);
    EXPECT_EQ(PushRouterClose(sl), S_OK);
}

// A push leaves the spool only once its reader confirms it: one taken and
// not confirmed waits again when its reader takes the next, closes or ends,
// and no other reader gets it while its reader lives.
TEST_F(PushRouterQueueTest, PushesLeaveOnlyWhenConfirmed) {
    constexpr const char* kType = "text/vnd.wap.sl";
    for (const char* body : {"a", "b", "c", "d"}) ASSERT_EQ(PushRouterEnqueue(kType, "", body), S_OK);
    HPUSHROUTER first = nullptr, second = nullptr;
    HANDLE event = nullptr, secondEvent = nullptr;
    ASSERT_EQ(PushRouterOpen(u"text/vnd.wap.sl", u"", &first, &event), S_OK);
    ASSERT_EQ(PushRouterOpen(u"text/vnd.wap.sl", u"", &second, &secondEvent), S_OK);
    EXPECT_EQ(PushRouterConfirmMessage(first), PUSHROUTER_E_NO_MESSAGE);
    EXPECT_EQ(Hold(first), "|a");
    EXPECT_EQ(Hold(first), "|a");  // not confirmed: the oldest again
    EXPECT_EQ(PushRouterConfirmMessage(first), S_OK);
    EXPECT_EQ(PushRouterConfirmMessage(first), PUSHROUTER_E_NO_MESSAGE);
    EXPECT_EQ(Hold(first), "|b");
    EXPECT_EQ(Take(second), "|c");  // "b" is the first handle's
    EXPECT_EQ(PushRouterClose(first), S_OK);
    EXPECT_EQ(PushRouterWaiting(kType), 2u);
    // What another handle put back comes once this one's listing is used up.
    std::vector<std::string> rest = {Take(second), Take(second)};
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"|b", "|d"}));
    ASSERT_EQ(PushRouterEnqueue(kType, "", "e"), S_OK);

    // A reader in another process: while it lives its push is its own; when
    // it ends without confirming, the push waits again for the router.
    int go[2], held[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(held), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        HPUSHROUTER router = nullptr;
        HANDLE e = nullptr;
        PushRouterOpen(u"text/vnd.wap.sl", u"", &router, &e);
        const char took = Hold(router) == "|e" ? 'y' : 'n';
        (void)!::write(held[1], &took, 1);
        char c = 0;
        (void)!::read(go[0], &c, 1);
        ::_exit(0);  // neither confirmed nor closed
    }
    char took = 0;
    ASSERT_EQ(::read(held[0], &took, 1), 1);
    EXPECT_EQ(took, 'y');
    EXPECT_EQ(PushRouterWaiting(kType), 0u);
    EXPECT_TRUE(PushRouterWaitingTypes().empty());
    EXPECT_EQ(Take(second), "<none>");
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ASSERT_EQ(::waitpid(reader, nullptr, 0), reader);
    for (int fd : {go[0], go[1], held[0], held[1]}) ::close(fd);
    std::vector<std::uint64_t> oldest;
    EXPECT_EQ(PushRouterWaitingTypes(&oldest), std::vector<std::string>{kType});
    ASSERT_EQ(oldest.size(), 1u);
    EXPECT_EQ(PushRouterOldest(second), oldest[0]);
    EXPECT_EQ(Take(second), "|e");
    EXPECT_EQ(PushRouterWaiting(kType), 0u);
    EXPECT_EQ(PushRouterClose(second), S_OK);
}

TEST_F(PushRouterQueueTest, ManyReadersTakeEachPushOnce) {
    constexpr int kPushes = 60;
    for (int i = 0; i < kPushes; ++i) ASSERT_EQ(PushRouterEnqueue("application/vnd.wap.sic", "", std::to_string(i)), S_OK);
    // Three processes read the one queue at once; each writes what it got.
    kivotest::TempDir out;
    std::vector<pid_t> readers;
    for (int r = 0; r < 3; ++r) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            HPUSHROUTER router = nullptr;
            HANDLE event = nullptr;
            PushRouterOpen(u"application/vnd.wap.sic", u"", &router, &event);
            std::string got;
            while (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) {
                const std::string one = Take(router);
                if (one != "<none>") got += one + "\n";
            }
            kivotest::WriteFile(out.path() + "/" + std::to_string(r), got);
            ::_exit(0);
        }
        readers.push_back(pid);
    }
    for (pid_t pid : readers) ::waitpid(pid, nullptr, 0);
    std::vector<int> seen(kPushes, 0);
    for (int r = 0; r < 3; ++r) {
        const std::string got = kivotest::ReadFile(out.path() + "/" + std::to_string(r));
        std::size_t at = 0;
        int last = -1;
        while (at < got.size()) {
            const std::size_t nl = got.find('\n', at);
            const int n = std::stoi(got.substr(at + 1, nl - at - 1));
            EXPECT_GT(n, last) << "a reader saw the queue out of order";
            last = n;
            ++seen[n];
            at = nl + 1;
        }
    }
    for (int i = 0; i < kPushes; ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST_F(PushRouterQueueTest, BoundsAndRegistration) {
    for (std::size_t i = 0; i < kPushRouterMaxWaiting; ++i) ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", "x"), S_OK);
    EXPECT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", "x"), PUSHROUTER_E_QUEUE_FULL);
    EXPECT_EQ(PushRouterWaiting("text/vnd.wap.si"), kPushRouterMaxWaiting);
    EXPECT_EQ(PushRouterEnqueue("text/vnd.wap.sl", "", std::string(kPushRouterMaxBody + 1, 'x')), PUSHROUTER_E_TOO_BIG);
    EXPECT_EQ(PushRouterWaiting("text/vnd.wap.sl"), 0u);

    // The whole spool's bound: the oldest push of the type with the most
    // waiting goes to make room, and the call says so.
    const char* const others[] = {"a/one", "a/two", "a/three"};
    for (const char* type : others)
        for (std::size_t i = 0; i + 1 < kPushRouterMaxWaiting; ++i)
            ASSERT_EQ(PushRouterEnqueue(type, "", std::string(type) + std::to_string(i)), S_OK);
    std::size_t dropped = 9;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(PushRouterEnqueue("a/four", "", "fits", &dropped), S_OK);
        EXPECT_EQ(dropped, 0u);
    }
    ASSERT_EQ(kPushRouterMaxWaiting + 3 * (kPushRouterMaxWaiting - 1) + 3, kPushRouterMaxSpoolPushes);
    ASSERT_EQ(PushRouterEnqueue("a/four", "", "past", &dropped), S_OK);
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(PushRouterWaiting("text/vnd.wap.si"), kPushRouterMaxWaiting - 1);
    EXPECT_EQ(PushRouterWaiting("a/four"), 4u);
    ASSERT_EQ(PushRouterEnqueue("a/one", "", "last", &dropped), S_OK);
    EXPECT_EQ(dropped, 1u);  // a tie: one of the fullest, never the smallest
    EXPECT_EQ(PushRouterWaiting("a/four"), 4u);
    std::size_t now = 0;
    for (const char* type : {"text/vnd.wap.si", "a/one", "a/two", "a/three", "a/four"}) now += PushRouterWaiting(type);
    EXPECT_EQ(now, kPushRouterMaxSpoolPushes);

    PushRouterClient client;
    EXPECT_EQ(PushRouterLookupClient(u"text/vnd.wap.sl", &client), PUSHROUTER_E_NO_CLIENT);
    ASSERT_EQ(PushRouterRegisterClient(u"text/vnd.wap.sl", u"", u"\\windows\\Tavrel.exe", u"WAPTXTSL"), S_OK);
    ASSERT_EQ(PushRouterRegisterClient(u"text/vnd.wap.si", u"", u"\\windows\\Tavrel.exe", u"WAPTXTSI"), S_OK);
    ASSERT_EQ(PushRouterLookupClient(u"Text/Vnd.Wap.SL", &client), S_OK);
    EXPECT_EQ(client.program, u"\\windows\\Tavrel.exe");
    EXPECT_EQ(client.parameters, u"WAPTXTSL");
    EXPECT_EQ(PushRouterUnregisterClient(u"text/vnd.wap.sl"), S_OK);
    EXPECT_EQ(PushRouterLookupClient(u"text/vnd.wap.sl", &client), PUSHROUTER_E_NO_CLIENT);
    EXPECT_EQ(PushRouterLookupClient(u"text/vnd.wap.si", &client), S_OK);
}

// The spool's byte bound: pushes of one datagram's size, the oldest going
// once the next would pass it; the one that takes its place is read last.
TEST_F(PushRouterQueueTest, SpoolBytesBound) {
    const std::string big(kPushRouterMaxBody, 'b');
    const std::size_t fit = kPushRouterMaxSpoolBytes / (4 + big.size());
    std::size_t dropped = 0, all = 0;
    for (std::size_t i = 0; i < fit; ++i) {
        ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.sl", std::to_string(i), big, &dropped), S_OK);
        all += dropped;
    }
    EXPECT_EQ(all, 0u);
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "new", big, &dropped), S_OK);
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(PushRouterWaiting("text/vnd.wap.sl"), fit - 1);
    HPUSHROUTER sl = nullptr;
    HANDLE event = nullptr;
    ASSERT_EQ(PushRouterOpen(u"text/vnd.wap.sl", u"", &sl, &event), S_OK);
    EXPECT_EQ(Take(sl).substr(0, 2), "1|");
    EXPECT_EQ(PushRouterClose(sl), S_OK);
}

}  // namespace
