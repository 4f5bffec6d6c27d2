// What the spool keeps through the real router and the real tavrel: a push
// leaves it only once it is stored or counted as dropped, whether the store
// fails for a while or a flood comes faster than anything can store it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "msgstore.h"
#include "plat/device.h"
#include "plat/pushrouter.h"
#include "testsupport.h"
#include "../support/tavrel_device.h"

namespace {

using namespace tavreltest;

// The message store cannot be opened while the first run handles an SL push
// (a folder stands where its file belongs): the push stays in the spool, no
// sound plays and no browser starts. Once the store is back, a later run the
// router starts stores it, once, and only then starts the browser.
TEST(TavrelSpoolTest, AStoreThatFailsThenWorksLosesNothing) {
    Device d;
    d.With([] {
        ASSERT_EQ(plat::PushRouterRegisterClient(u"text/vnd.wap.sl", u"", u"\\windows\\Tavrel.exe", u"WAPTXTSL"),
                  plat::S_OK);
    });
    std::string store;
    d.With([&] { store = plat::DeviceStoreDir() + "/messaging.db"; });
    for (const char* side : {"", "-wal", "-shm"})
        ::rename((store + side).c_str(), (store + side + ".kept").c_str());
    ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
    ChildProcess router;
    ASSERT_TRUE(StartRouter(d, router));
    const std::string incoming = d.root() + "/Temp/PushIncoming/";
    ASSERT_TRUE(kivotest::WriteFile(incoming + ".sl", "Content-Type: text/vnd.wap.sl\r\n\r\n" + Sl("http://kept.test/")));
    ASSERT_EQ(::rename((incoming + ".sl").c_str(), (incoming + "sl").c_str()), 0);

    ASSERT_TRUE(WaitFor([&] { return d.Log().find(std::string(kStored) + kEnd) != std::string::npos; }, 15000))
        << d.Log();
    d.With([] { EXPECT_EQ(plat::PushRouterWaiting("text/vnd.wap.sl"), 1u); });
    EXPECT_EQ(d.Sounds(), "");
    for (const auto& start : d.Starts()) EXPECT_EQ(start.call, "CreateProcess");

    ASSERT_EQ(::rmdir(store.c_str()), 0);
    for (const char* side : {"", "-wal", "-shm"})
        ::rename((store + side + ".kept").c_str(), (store + side).c_str());
    EXPECT_TRUE(WaitFor([&] { return d.Log().find(std::string(kStarted) + kEnd) != std::string::npos; }, 15000))
        << d.Log();
    router.stop();
    const auto messages = d.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("5000001F"), Quoted("http://kept.test/"));
    d.With([] { EXPECT_EQ(plat::PushRouterWaiting("text/vnd.wap.sl"), 0u); });
    EXPECT_EQ(d.Sounds(), "alert.wav\t0\n");
    const auto starts = d.Starts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().call, "ShellExecuteEx");
    EXPECT_EQ(starts.back().parameters, "-LINK http://kept.test/");
    std::size_t browsers = 0;
    for (const auto& start : starts) browsers += start.call == "ShellExecuteEx";
    EXPECT_EQ(browsers, 1u);
}

// The inbox's messages, counted without reading them.
std::size_t InboxCount(Device& d) {
    std::uint32_t rows = 0;
    d.With([&] {
        MsgStoreSession s{};
        if (MsgStore_Open(&s) >= 0 && s.inbox) {
            plat::IMessagingTable* table = nullptr;
            if (s.inbox->GetContentsTable(0, &table) >= 0 && table) {
                table->GetRowCount(0, &rows);
                table->Release();
            }
        }
        MsgStore_Close(&s);
    });
    return rows;
}

// The count of dropped pushes the router last printed.
std::size_t LastDropped(const std::string& said) {
    static const std::regex count(", ([0-9]+) dropped\n");
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(said.begin(), said.end(), count); it != std::sregex_iterator(); ++it)
        last = std::stoul((*it)[1].str());
    return last;
}

// Two thousand unit pushes of the four types, each with an address of its
// own, sent to the router's port as fast as a loopback sender goes: every
// one is stored, once, or counted as dropped, and the router prints the
// count when it ends.
TEST(TavrelSpoolTest, AFloodIsStoredOrCountedAsDropped) {
    constexpr std::size_t kPushes = 2000;
    Device d;
    RegisterAllTypes(d);
    const std::uint16_t port = kivotest::FreeLoopbackPort(true);
    ChildProcess router;
    ASSERT_TRUE(StartRouter(d, router, port));
    std::vector<std::string> datagrams;
    for (std::size_t i = 0; i < kPushes; ++i) {
        const std::string host = "f" + std::to_string(i) + ".test/";
        // Transaction, Push, one header byte: the well-known content type.
        std::string unit = {static_cast<char>(i & 0x7F), 0x06, 0x01};
        switch (i % 4) {
            case 0: unit += '\xad' + Si("http://" + host, "flood " + std::to_string(i)); break;
            case 1: unit += '\xaf' + Sl("http://" + host); break;
            case 2: unit += '\xae' + WbxmlSi(host, "flood " + std::to_string(i)); break;
            default: unit += '\xb0' + WbxmlSl(host); break;
        }
        datagrams.push_back(std::move(unit));
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& unit : datagrams)
        ASSERT_EQ(::sendto(fd, unit.data(), unit.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(unit.size()));
    ::close(fd);

    const std::string out = d.root() + ".router";
    EXPECT_TRUE(WaitFor([&] { return InboxCount(d) + LastDropped(ReadFile(out)) >= kPushes; }, 60000))
        << InboxCount(d) << " stored, " << LastDropped(ReadFile(out)) << " dropped";
    router.stop();
    EXPECT_TRUE(WaitFor([&] { return d.Log().ends_with(kEnd); }, 15000));  // the last listener has ended
    const std::string said = ReadFile(out);
    const std::size_t dropped = LastDropped(said);
    EXPECT_NE(said.find("pushrouter: " + std::to_string(kPushes) + " received, " + std::to_string(dropped) +
                        " dropped\n"),
              std::string::npos)
        << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    const auto messages = d.Messages();
    EXPECT_EQ(messages.size() + dropped, kPushes);
    std::map<std::string, int> seen;
    for (const Message& m : messages) ++seen[m.at("5000001F")];
    for (const auto& [href, times] : seen) EXPECT_EQ(times, 1) << href;
    EXPECT_EQ(seen.size(), messages.size());
}

// Pushes the spool holds, waiting or taken and not confirmed.
std::size_t SpoolHolds(Device& d) {
    std::string root;
    d.With([&] { root = plat::DeviceStoreDir() + "/pushrouter"; });
    std::size_t held = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        held += e.path().filename().string().find(".push") != std::string::npos;
    return held;
}

// A run that dies once a push is stored, while its sound plays or while the
// browser starts (each held there by its journal, a FIFO that nobody reads),
// leaves the push stored once: the next run neither stores it again nor
// starts the browser for it a second time.
TEST(TavrelSpoolTest, ARunThatDiesAfterTheStoreStoresThePushOnce) {
    struct Case {
        const char* parameter;
        const char* type;
        std::string body;
        std::string (*journal)();
        const char* reached;  // the log line after which the run is held
    };
    const Case cases[] = {
        {"WAPTXTSI", "text/vnd.wap.si", Si("http://once.test/si", "once"), plat::SoundJournalPath, kStored},
        {"WAPTXTSL", "text/vnd.wap.sl", Sl("http://once.test/sl"), plat::SoundJournalPath, kStored},
        {"WAPTXTSL", "text/vnd.wap.sl", Sl("http://once.test/browser"), plat::ProcessJournalPath,
         "WAPPush_HandlePush: b4 executeSLPush \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Device d;
        d.Enqueue(c.type, c.body);
        std::string journal;
        d.With([&] { journal = c.journal(); });
        ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
        ChildProcess run;
        d.StartTavrel(&run, c.parameter);
        ASSERT_TRUE(WaitFor([&] { return d.Log().find(c.reached) != std::string::npos; }, 15000)) << d.Log();
        ASSERT_TRUE(WaitFor([&] { return d.Messages().size() == 1; }, 5000));
        // The push leaves the spool before the run goes on to the sound; a
        // run that confirms only later is still held with it taken.
        WaitFor([&] { return SpoolHolds(d) == 0; }, 2000);
        ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
        run.wait(5000);
        ASSERT_EQ(::unlink(journal.c_str()), 0);

        ChildProcess again;
        d.StartTavrel(&again, c.parameter);
        EXPECT_EQ(again.wait(15000), 0);
        EXPECT_EQ(d.Messages().size(), 1u);
        EXPECT_EQ(SpoolHolds(d), 0u);
        std::size_t browsers = 0;
        for (const auto& start : d.Starts()) browsers += start.call == "ShellExecuteEx";
        EXPECT_LE(browsers, 1u);
    }
}

}  // namespace
