// The debug log: the switch, the exact file texts, the formatter and the
// one lock between threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "plat/registry.h"
#include "testsupport.h"
#include "zdd_log.h"

namespace {

constexpr const char* kStart = "Start of ZDD Log File\n";
constexpr const char* kEnd = "End of ZDD Log File\n";

class Log : public ::testing::Test {
protected:
    void SwitchOn(std::uint32_t value) {
        ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto\\", u"BrwLogs", value), 0);
    }
    std::string File() { return kivotest::ReadFile(dev.host("zdd_log.txt")); }
    bool FileExists() { return kivotest::PathExists(dev.host("zdd_log.txt")); }
    static std::string Line(const std::string& message, int level = 1, int module = 1) {
        return "src\t " + message + "\t " + std::to_string(level) + "\t " + std::to_string(module) + "\n";
    }
    void TearDown() override { zdd_LogDeinit(nullptr); }
    kivotest::TempDevice dev;
};

}  // namespace

TEST_F(Log, FileTextsByteForByte) {
    SwitchOn(3);
    zdd_Log(1, 0xA0600, "early", 1, "dropped: before init");
    ASSERT_EQ(zdd_LogInit(nullptr), 0);
    EXPECT_EQ(File(), kStart);
    zdd_Log(3, 0xA0600, "zdd_timerapi", 120, "Timer Created: TimerID:[%d], State:[%d]\n", 5, 0);
    zdd_Log(1, 0x90100, "trtask", 7, "Exiting zdi_TransportInitialize. rCode = %d", -658442);
    zdd_LogDeinit(nullptr);
    zdd_Log(1, 1, "late", 1, "dropped: after deinit");
    EXPECT_EQ(File(), std::string(kStart) +
                          "zdd_timerapi\t Timer Created: TimerID:[5], State:[0]\n\t 3\t 656896\n"
                          "trtask\t Exiting zdi_TransportInitialize. rCode = -658442\t 1\t 590080\n" + kEnd);
}

TEST_F(Log, SwitchValueIsTheThreshold) {
    struct Case {
        bool set;
        std::uint32_t value;
        const char* levels;  // levels whose lines appear; null: no file at all
    } cases[] = {{true, 1, "1"}, {true, 2, "12"}, {true, 3, "123"}, {true, 0, nullptr},
                 {false, 0, nullptr}, {true, 0x80000000u, ""}};
    for (auto& c : cases) {
        kivotest::TempDevice fresh;
        if (c.set) {
            ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\Velanto", u"BrwLogs", c.value), 0);
        }
        std::int32_t status = zdd_LogInit(nullptr);
        EXPECT_EQ(status, c.set ? 0 : static_cast<std::int32_t>(plat::ERROR_FILE_NOT_FOUND));
        for (int level = 1; level <= 3; ++level) zdd_Log(level, 1, "src", 1, "level %d", level);
        zdd_LogDeinit(nullptr);
        std::string path = fresh.host("zdd_log.txt");
        if (!c.levels) {
            EXPECT_FALSE(kivotest::PathExists(path)) << c.value;
            continue;
        }
        std::string want = kStart;
        for (const char* l = c.levels; *l; ++l) want += Line("level " + std::string(1, *l), *l - '0');
        EXPECT_EQ(kivotest::ReadFile(path), want + kEnd) << c.value;
    }
}

// Formats that a printf checker would flag are exactly the ones the subset
// treats its own way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST_F(Log, FormatterSubset) {
    SwitchOn(1);
    ASSERT_EQ(zdd_LogInit(nullptr), 0);
    std::string big(3000, 'a');
    std::string longer(1500, 'b');  // each piece fits, the message does not
    std::vector<std::string> want;
    zdd_Log(1, 1, "src", 1, "[%05d]", 42);                 want.push_back("[42]");
    zdd_Log(1, 1, "src", 1, "%ld|%lu", -7L, 8UL);          want.push_back("-7|8");
    zdd_Log(1, 1, "src", 1, "%lx then %d", 255L, 9);       want.push_back("x then 9");
    zdd_Log(1, 1, "src", 1, "100%% %u %x %c", 4000000000u, 255u, 'A');  want.push_back("100% 4000000000 ff A");
    zdd_Log(1, 1, "src", 1, "%f %e", 1.5, 2.0);            want.push_back("1.500000 2.000000");
    zdd_Log(1, 1, "src", 1, "%.2f|%d %-5d|%s", 1.5, 7, 3, "s");  want.push_back("2f|7 5d|s");
    zdd_Log(1, 1, "src", 1, "%i%d", 1, 2);                 want.push_back("2");
    zdd_Log(1, 1, "src", 1, "%s", big.c_str());            want.push_back(std::string(2047, 'a'));
    zdd_Log(1, 1, "src", 1, "%s%s", longer.c_str(), longer.c_str());  want.push_back(longer + longer);
    zdd_Log(1, 1, "src", 1, "ends %");                     want.push_back("ends ");
    zdd_Log(1, 1, "src", 1, "ends %12");                   want.push_back("ends ");
    // Read through a volatile, so the compiler does not see the null it would warn of.
    const char* volatile none = nullptr;
    zdd_Log(1, 1, "src", 1, "%s", none);                   want.push_back("(null)");
    zdd_Log(1, 1, "src", 1, "GET %s", "http://user:secret@host:8080/p?a=b@c");
    want.push_back("GET http://***@host:8080/p?a=b@c");
    zdd_Log(1, 1, "src", 1, "%s and %s", "wtai://wp/mc;123", "ftp://anon@x/");
    want.push_back("wtai://wp/mc;123 and ftp://***@x/");
    zdd_LogWide(1, 1, "src", 1, "Title:", u"Caf\u00E9 \u4E2D");
    want.push_back("Title: Caf\xE9 _");
    zdd_LogDeinit(nullptr);
    std::string expect = kStart;
    for (auto& w : want) expect += Line(w);
    EXPECT_EQ(File(), expect + kEnd);
}
#pragma GCC diagnostic pop

TEST_F(Log, LinesOfTwoThreadsNeverMix) {
    SwitchOn(3);
    ASSERT_EQ(zdd_LogInit(nullptr), 0);
    auto writer = [](int id) {
        for (int i = 0; i < 200; ++i) zdd_Log(2, 0xA0100 * id, "thread", i, "writer %d line %d %s", id, i, "payload");
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    zdd_LogDeinit(nullptr);
    std::istringstream in(File());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", kStart);
    int next[3] = {0, 0, 0}, count = 0;
    while (std::getline(in, line) && line + "\n" != kEnd) {
        int id = 0, n = -1, module = 0, used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread\t writer %d line %d payload\t 2\t %d%n", &id, &n, &module, &used), 3)
            << line;
        ASSERT_EQ(static_cast<std::size_t>(used), line.size()) << line;
        ASSERT_TRUE(id == 1 || id == 2) << line;
        EXPECT_EQ(n, next[id]++);
        EXPECT_EQ(module, 0xA0100 * id);
        ++count;
    }
    EXPECT_EQ(count, 400);
    EXPECT_EQ(line + "\n", kEnd);
}
