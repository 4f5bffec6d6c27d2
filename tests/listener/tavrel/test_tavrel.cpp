// The push listener program end to end: the real router and the real
// tavrel over device images of their own, several at once so the three
// seconds each run waits for a further push overlap. What a run leaves is
// read back: the inbox messages, the start and sound journals, and the
// whole log file.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msgstore.h"
#include "plat/debugout.h"
#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "plat/sound.h"
#include "tavrel.h"
#include "testsupport.h"
#include "../support/tavrel_device.h"

namespace {

using namespace tavreltest;

// One push type of the router run. The table row gives both the input (type, fixture body, start
// parameter) and, through the parameter's last letter and browserKey, which expectations the
// readback picks.
struct RouterCase {
    const char* parameter;
    const char* type;
    const char* fixture;
    // False deletes the registry key before the push arrives, so the browser start has to fall
    // back on the built-in path.
    bool browserKey;
};

// Runs in three passes over the same index: register and start a router per device, drop one push
// into each, then read every device back. Splitting the passes is what lets the listeners' waits
// overlap, so cases, devices and routers must stay in the same order.
TEST(TavrelProgramTest, EachTypeThroughTheRouter) {
    const RouterCase cases[] = {
        {"WAPTXTSI", "text/vnd.wap.si", "text/si.txt", true},
        {"WAPAPPSI", "application/vnd.wap.sic", "wbxml/si.k.wbxml", true},
        {"WAPTXTSL", "text/vnd.wap.sl", "text/sl.txt", true},
        {"WAPAPPSL", "application/vnd.wap.slc", "wbxml/sl-cache.k.wbxml", false},
    };
    std::vector<std::unique_ptr<Device>> devices;
    // Declared after the devices and so destroyed before them: no router object outlives the
    // device whose folder and environment it was given.
    std::vector<std::unique_ptr<ChildProcess>> routers;
    for (const RouterCase& c : cases) {
        devices.push_back(std::make_unique<Device>());
        Device& d = *devices.back();
        d.With([&] {
            const std::u16string type = plat::Utf8ToUtf16(c.type);
            const std::u16string param = plat::Utf8ToUtf16(c.parameter);
            ASSERT_EQ(plat::PushRouterRegisterClient(type.c_str(), u"", u"\\windows\\Tavrel.exe", param.c_str()),
                      plat::S_OK);
            if (!c.browserKey) {
                ASSERT_EQ(plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto"), 0);
            }
        });
        routers.push_back(std::make_unique<ChildProcess>());
        // The output goes to a file beside the device root, not inside it. The next pass polls
        // that file to learn when the router is up.
        ASSERT_TRUE(routers.back()->start({Program("tools/pushrouter"), "--port", "0"}, d.env(), d.root() + ".router"));
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Device& d = *devices[i];
        // The push is dropped only after the router has reported itself ready, so its start-up is
        // not part of what is tested.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(d.root() + ".router").find("ready") != std::string::npos; }, 5000));
        const std::string incoming = d.root() + "/Temp/PushIncoming/";
        // Written under a dot name and then renamed within the same folder, so the name "push"
        // appears with its whole content already behind it.
        ASSERT_TRUE(kivotest::WriteFile(incoming + ".part", std::string("Content-Type: ") + cases[i].type + "\r\n\r\n" +
                                                                Fixture(cases[i].fixture)));
        ASSERT_EQ(::rename((incoming + ".part").c_str(), (incoming + "push").c_str()), 0);
    }
    for (auto& d : devices) {
        // EXPECT rather than ASSERT: one device that never finishes must not keep the others from
        // being waited for or the routers from being stopped.
        EXPECT_TRUE(WaitFor([&] { return d->Log().find(kEnd) != std::string::npos; }, 15000)) << d->Log();
    }
    for (auto& r : routers) r->stop();

    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(cases[i].parameter);
        Device& d = *devices[i];
        // "WAPTXTSL" and "WAPAPPSL" end in L, the two SI parameters in I.
        const bool sl = std::string(cases[i].parameter).back() == 'L';
        // The whole log is compared, so a second listener run, a repeated push or an extra line
        // fails here too. SL adds the browser start between the stored line and the end.
        EXPECT_EQ(d.Log(), std::string(kStart) + kEntry + kStored + (sl ? kStarted : "") + kEnd);
        EXPECT_EQ(d.Sounds(), "alert.wav\t0\n");
        const auto messages = d.Messages();
        ASSERT_EQ(messages.size(), 1u);
        // A copy, because indexing with [] needs a mutable message. A property that is missing
        // then reads as an empty string and fails its comparison; where presence alone matters,
        // count is used.
        Message m = messages[0];
        EXPECT_EQ(m["0E070003"], "0");  // unread
        EXPECT_EQ(m["0E170003"], std::to_string(kMsgStoreListenerStatus));
        EXPECT_EQ(m.count("0E060040"), 1u);
        EXPECT_EQ(m["50030003"], sl ? "1" : "0");
        const auto starts = d.Starts();
        // The journal holds starts in order: first the router's start of tavrel, then, for SL,
        // tavrel's start of the browser. The size is asserted before starts[0] is touched.
        ASSERT_GE(starts.size(), 1u);
        EXPECT_EQ(starts[0].call, "CreateProcess");
        EXPECT_EQ(starts[0].program, "\\windows\\Tavrel.exe");
        EXPECT_EQ(starts[0].parameters, cases[i].parameter);
        if (!sl) {
            EXPECT_EQ(m["5000001F"], Quoted("http://www.gni.ch"));
            EXPECT_EQ(m["5001001F"], Quoted("1@gni.ch"));
            EXPECT_EQ(m["50040003"], std::to_string(kServiceActionSignalHigh));
            EXPECT_EQ(m["0037001F"], m["5002001F"]);  // the subject is the indication
            EXPECT_NE(m["0037001F"].find("You have 4 new emails"), std::string::npos);
            EXPECT_EQ(starts.size(), 1u);
            continue;
        }
        // An SL push carries no text, so the message has no subject at all. This works only
        // because nothing above has indexed that key on this path: [] would have added it.
        EXPECT_EQ(m.count("0037001F"), 0u);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].call, "ShellExecuteEx");
        EXPECT_EQ(starts[1].show, plat::SW_SHOW);
        EXPECT_EQ(starts[1].verb, "");
        // The text SL row keeps the key and gets the configured browser; the binary row lost it
        // and gets the default path, and its fixture also asks for the cache action.
        if (cases[i].browserKey) {
            EXPECT_EQ(m["5000001F"], Quoted("http://wap.iobox.fi"));
            EXPECT_EQ(m["50040003"], std::to_string(kServiceActionExecuteHigh));
            EXPECT_EQ(starts[1].program, "\\Windows\\Kivo.exe");
            EXPECT_EQ(starts[1].parameters, "-LINK http://wap.iobox.fi");
        } else {
            EXPECT_EQ(m["5000001F"], Quoted("https://www.a.test/x$y"));
            EXPECT_EQ(m["50040003"], std::to_string(kServiceActionCache));
            EXPECT_EQ(starts[1].program, "Windows\\Start Menu\\KIVO.exe");
            EXPECT_EQ(starts[1].parameters, "-LINK https://www.a.test/x$y");
        }
    }
}


// Pushes of all four types dropped into the router's folder at once, while
// the listener the first one started still runs: every one is stored, once,
// and nothing is left in the spool.
TEST(TavrelProgramTest, MixedPushesDroppedAtOnceAreAllStoredOnce) {
    Device d;
    RegisterAllTypes(d);
    ChildProcess router;
    ASSERT_TRUE(router.start({Program("tools/pushrouter"), "--port", "0"}, d.env(), d.root() + ".router"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(d.root() + ".router").find("ready") != std::string::npos; }, 5000));
    // Taken modulo 4 this gives 13, 13, 13 and 12 pushes of the four types. With the three
    // unregistered ones the router must report 54 received.
    constexpr int kPushes = 51;
    const std::string incoming = d.root() + "/Temp/PushIncoming/";
    std::vector<std::string> hrefs;
    for (int i = 0; i < kPushes; ++i) {
        const std::string host = "p" + std::to_string(i) + ".test/";
        hrefs.push_back("http://" + host);
        std::string type, body;
        switch (i % 4) {
            case 0: type = "text/vnd.wap.si", body = Si(hrefs.back(), "text " + std::to_string(i)); break;
            case 1: type = "text/vnd.wap.sl", body = Sl(hrefs.back()); break;
            case 2: type = "application/vnd.wap.sic", body = WbxmlSi(host, "wbxml " + std::to_string(i)); break;
            default: type = "application/vnd.wap.slc", body = WbxmlSl(host); break;
        }
        char name[16];
        std::snprintf(name, sizeof name, "%03d", i);
        ASSERT_TRUE(kivotest::WriteFile(incoming + "." + name, "Content-Type: " + type + "\r\n\r\n" + body));
    }
    // Types nobody registered are dropped at once, not queued.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(kivotest::WriteFile(incoming + ".x" + std::to_string(i),
                                        "Content-Type: x/made-up-" + std::to_string(i) + "\r\n\r\nbody"));
    // All bodies are on disk by now, so this pass is nothing but renames and the pushes land as
    // close together as possible.
    for (int i = 0; i < kPushes; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", i);
        ASSERT_EQ(::rename((incoming + "." + name).c_str(), (incoming + name).c_str()), 0);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::rename((incoming + ".x" + std::to_string(i)).c_str(), (incoming + "x" + std::to_string(i)).c_str()), 0);
    // At least, not exactly: a push stored twice also ends the wait, and the exact count is left
    // to the check after the router has stopped.
    EXPECT_TRUE(WaitFor([&] { return d.Messages().size() >= static_cast<std::size_t>(kPushes); }, 60000));
    EXPECT_TRUE(WaitFor([&] { return d.Log().find(kEnd) != std::string::npos; }, 15000));
    router.stop();
    const auto messages = d.Messages();
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kPushes));
    std::map<std::string, int> seen;
    for (const Message& m : messages) ++seen[m.at("5000001F")];
    // A lost push reads as 0 and a repeated one as 2 or more. Together with the total of 51 this
    // rules out messages from anywhere else.
    for (const std::string& href : hrefs) EXPECT_EQ(seen[Quoted(href)], 1) << href;
    d.With([] {
        for (const char* type : {"text/vnd.wap.si", "text/vnd.wap.sl", "application/vnd.wap.sic",
                                 "application/vnd.wap.slc"})
            EXPECT_EQ(plat::PushRouterWaiting(type), 0u) << type;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(plat::PushRouterWaiting("x/made-up-" + std::to_string(i)), 0u);
    });
    const std::string said = ReadFile(d.root() + ".router");
    // The number is a running total, so the line for the last made-up type must already say 3,
    // which also shows that no registered push was dropped before it.
    EXPECT_NE(said.find("x/made-up-2 dropped (no program), 3 dropped"), std::string::npos) << said;
    EXPECT_NE(said.find("54 received, 3 dropped"), std::string::npos) << said;
}

// No router program here: the pushes are queued directly and the test starts tavrel itself, so the
// start journal holds only what tavrel starts and can be expected empty.
TEST(TavrelProgramTest, WaitingPushesAndTheLaunchCheck) {
    Device twoSi, badSl;
    twoSi.Enqueue("text/vnd.wap.si", Si("http://one.test/", "first"));
    // The same address that is refused for SL below is stored for SI, since an indication is only
    // kept and not opened.
    twoSi.Enqueue("text/vnd.wap.si", Si("file:///etc/passwd", "second"));
    // Two schemes that are not allowed and one web address with a space in it.
    for (const char* href : {"file:///etc/passwd", "javascript:alert(1)", "http://a.test/x y"})
        badSl.Enqueue("text/vnd.wap.sl", Sl(href));
    ChildProcess a, b;
    twoSi.StartTavrel(&a, "WAPTXTSI");
    badSl.StartTavrel(&b, "WAPTXTSL");
    EXPECT_EQ(a.wait(15000), 0);
    EXPECT_EQ(b.wait(15000), 0);

    // One start line and one end line around two pushes: a single run empties the queue, in the
    // order the pushes were queued.
    EXPECT_EQ(twoSi.Log(), std::string(kStart) + kEntry + kStored + kEntry + kStored + kEnd);
    EXPECT_EQ(twoSi.Sounds(), "alert.wav\t0\nalert.wav\t0\n");
    EXPECT_TRUE(twoSi.Starts().empty());
    const auto messages = twoSi.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("0037001F"), Quoted("first"));
    EXPECT_EQ(messages[1].at("0037001F"), Quoted("second"));
    EXPECT_EQ(messages[1].at("5000001F"), Quoted("file:///etc/passwd"));

    // An entry line for each push but no stored line: a refused address stops the push before
    // message, sound and browser, while the run goes on to the next and still exits with 0.
    EXPECT_EQ(badSl.Log(), std::string(kStart) + kEntry + kEntry + kEntry + kEnd);
    EXPECT_TRUE(badSl.Messages().empty());
    EXPECT_TRUE(badSl.Starts().empty());
    EXPECT_EQ(badSl.Sounds(), "");
}

// Three devices: a parameter in lower case, no parameter at all, and two runs on one device. The
// first two show that an unknown parameter selects no type and leaves queued pushes alone.
TEST(TavrelProgramTest, CommandLinesAndASecondInstance) {
    Device lower, none, twice;
    lower.Enqueue("application/vnd.wap.sic", ReadFile(std::string(KIVO_FIXTURES) + "/listener/wbxml/si.k.wbxml"));
    ChildProcess a, b, first, second;
    lower.StartTavrel(&a, "wapappsi");
    none.StartTavrel(&b, nullptr);
    twice.StartTavrel(&first, "WAPTXTSL");
    // The log holding exactly the start text means the first run is up and has handled nothing
    // yet. Starting the second any earlier would leave open which of them is the first.
    ASSERT_TRUE(WaitFor([&] { return twice.Log() == kStart; }, 5000));
    twice.StartTavrel(&second, "WAPTXTSL");
    EXPECT_EQ(second.wait(5000), 0);
    // Queued only after the second run has ended, so just the first, still waiting, can take it.
    // This has to happen before that wait runs out.
    twice.Enqueue("text/vnd.wap.sl", Sl("http://late.test/"));
    EXPECT_EQ(a.wait(15000), 0);
    EXPECT_EQ(b.wait(15000), 0);
    EXPECT_EQ(first.wait(15000), 0);

    // An empty type: the router is opened, nothing is read.
    EXPECT_EQ(lower.Log(), std::string(kStart) + kEnd);
    EXPECT_TRUE(lower.Messages().empty());
    // The parameter is matched with its case, so the push is still there.
    lower.With([] { EXPECT_EQ(plat::PushRouterWaiting("application/vnd.wap.sic"), 1u); });
    EXPECT_EQ(none.Log(), std::string(kStart) + kEnd);
    EXPECT_TRUE(none.Messages().empty());
    // The second start only logged its entry; the running one took the push.
    const std::string log = twice.Log();
    // 24 is the length of the quoted line with its newline; change both together. The next check
    // takes everything after it, where the single end text belongs to the first run.
    EXPECT_EQ(log.substr(0, std::string(kStart).size() + 24), std::string(kStart) + "PELMORA: ENTERING......\n");
    EXPECT_EQ(log.substr(std::string(kStart).size() + 24), std::string(kEntry) + kStored + kStarted + kEnd);
    EXPECT_EQ(twice.Messages().size(), 1u);
}

// Calls the listener's functions inside the test process on a temporary device, so logs and
// journals can be read straight after each call.
TEST(TavrelProgramTest, RefusedAddressAndLongLogLines) {
    kivotest::TempDevice device;
    executeSLPush(u"file:///etc/passwd");
    // A control character in an otherwise good address is refused as well, and so is a null
    // pointer.
    executeSLPush(u"http://a.test/\x7f");
    executeSLPush(nullptr);
    EXPECT_TRUE(plat::ReadProcessJournal().empty());
    const std::string refused = std::string("executeSLPush: address refused\n");
    EXPECT_EQ(ReadFile(device.host("push_handler.txt")), refused + refused + refused);
    // The debug output gets the same text, but ended with CR LF where the file has a bare newline.
    EXPECT_NE(ReadFile(plat::DebugOutputPath()).find("executeSLPush: address refused\r\n"), std::string::npos);

    // The browser is "ExePath" up to its 129 units; a longer value does
    // not read and nothing can start; without the key, the default.
    const std::u16string longest = u"\\Windows\\" + std::u16string(129 - 9, u'k');
    const struct {
        std::u16string exePath;  // empty: no key
        std::string program;
    } paths[] = {
        {longest, plat::Utf16ToUtf8(longest)},
        {longest + u"k", ""},
        {u"", "Windows\\Start Menu\\KIVO.exe"},
    };
    for (const auto& p : paths) {
        // Clears the value of the pass before, so the last row really runs without a key.
        plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto");
        if (!p.exePath.empty()) {
            ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kivo\\Velanto", u"ExePath",
                                         p.exePath.c_str()),
                      0);
        }
        // 14 units of address plus 400 make 414, well beyond the browser path's bound, to show
        // that the bound does not apply to the parameters.
        const std::u16string href = u"http://a.test/" + std::u16string(400, u'p');
        executeSLPush(href.c_str());
        const auto starts = plat::ReadProcessJournal();
        ASSERT_FALSE(starts.empty());
        // back() is the newest entry, since one journal serves all the passes. The over-long path
        // still leaves an entry, with an empty program.
        EXPECT_EQ(starts.back().program, p.program);
        EXPECT_EQ(starts.back().parameters, "-LINK " + plat::Utf16ToUtf8(href));  // never cut
    }

    // A line is cut at 511 units, never inside a pair, and lands as UTF-8.
    std::u16string longText(510, u'a');
    // The emoji takes two units, 512 in all. A cut at 511 would split it, so the whole pair goes,
    // and the 7 behind it too.
    longText += u"\U0001F600";
    // Starts the log afresh, so the comparison sees this one line only.
    kivotest::RemoveTree(device.host("push_handler.txt"));
    Pelmora_Log(u"%s%d", longText.c_str(), 7);
    EXPECT_EQ(ReadFile(device.host("push_handler.txt")), std::string(510, 'a') + "\n");
    std::u16string fits(509, u'b');
    // 509 and 2 make exactly 511: the pair stays and becomes four bytes of UTF-8.
    fits += u"\U0001F600";
    kivotest::RemoveTree(device.host("push_handler.txt"));
    Pelmora_Log(u"%s", fits.c_str());
    EXPECT_EQ(ReadFile(device.host("push_handler.txt")), std::string(509, 'b') + "\xF0\x9F\x98\x80\n");

    // The file stays under 64 KiB: up to the bound nothing goes; past it,
    // whole lines go from its start until the newest half is left, the
    // newest line last.
    std::string lines;
    // Each line is under 100 bytes, so the loop ends with between 400 and 500 bytes still free.
    for (int i = 0; lines.size() + 100 <= kTavrelLogMaxBytes - 400; ++i)
        lines += "old " + std::to_string(i) + std::string(90, 'o') + "\n";
    ASSERT_TRUE(kivotest::WriteFile(device.host("push_handler.txt"), lines));
    // Fills the file to the exact bound. With 450 bytes free, fill is 449 units and the newline is
    // the last byte; being under 511 units, it is not cut.
    const std::u16string fill(kTavrelLogMaxBytes - lines.size() - 1, u'f');
    Pelmora_Log(u"%s", fill.c_str());
    EXPECT_EQ(ReadFile(device.host("push_handler.txt")), lines + plat::Utf16ToUtf8(fill) + "\n");
    // These 7 bytes are the first to pass the bound and set off the trimming.
    Pelmora_Log(u"newest");
    const std::string log = ReadFile(device.host("push_handler.txt"));
    EXPECT_LE(log.size(), kTavrelLogKeptBytes);
    EXPECT_EQ(log.substr(0, 4), "old ");
    EXPECT_EQ(log.substr(log.size() - 7), "newest\n");
    EXPECT_NE(log.find("\n" + plat::Utf16ToUtf8(fill) + "\n"), std::string::npos);
    // Old lines go one at a time and are under 100 bytes, so the result cannot fall far below the
    // kept size; 200 leaves some slack.
    EXPECT_GT(log.size(), kTavrelLogKeptBytes - 200);
}

// A "\push_handler.txt" that is a link to a host file is never written.
TEST(TavrelProgramTest, LinkedLogFileIsNotWritten) {
    kivotest::TempDevice device;
    // Beside the device root, not under it, which is why the test removes it itself at the end.
    const std::string host = device.root() + ".hostlog";
    kivotest::WriteFile(host, "host");
    ASSERT_EQ(::symlink(host.c_str(), device.host("push_handler.txt").c_str()), 0);
    Pelmora_Log(u"%s", u"line");
    // A refusal also logs a line, so the link is tried by a second path.
    executeSLPush(u"file:///etc/passwd");
    EXPECT_EQ(ReadFile(host), "host");
    std::remove(host.c_str());
}

}  // namespace

namespace {

// Killed inside each property write of one SI push in turn, tavrel leaves a
// store that opens, with the message up to that write or none at all, and
// the push still in the spool: the next run stores it whole, once. (What the
// killed run wrote stays beside it: the store commits each property alone.)
TEST(TavrelProgramTest, KilledAtEachPropertyWriteLeavesAStoreThatOpens) {
    const std::string si = Fixture("text/si.txt");
    std::vector<std::unique_ptr<Device>> killed;
    // n is the property write at which the run is killed. The loop ends with the first n beyond
    // the last write, when the run exits normally, so the number of writes need not be known here.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        auto d = std::make_unique<Device>();
        d->Enqueue("text/vnd.wap.si", si);
        ChildProcess run;
        std::vector<std::string> argv = {Program("listener/tavrel"), "WAPTXTSI"};
        // A copy: the kill setting stays with this run and does not reach the device's later
        // start.
        auto env = d->env();
        env["KIVO_MESSAGING_KILL"] = std::to_string(n);
        ASSERT_TRUE(run.start(argv, env, d->root() + ".out"));
        const int code = run.wait(15000);
        const auto messages = d->Messages();  // the store opens and reads
        ASSERT_LE(messages.size(), 1u);
        if (code == 0) {
            // Past the last write: the whole message is there.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].count("5002001F"), 1u);
            // Guards against a kill that never fires: the first run would then exit with 0 at n =
            // 1 and nothing would have been tested.
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(code, plat::kMessagingKillExitCode);
        ASSERT_LT(n, 40) << "never got past the writes";
        // Keeps the device, with its partial store and its queued push, for the second round.
        killed.push_back(std::move(d));
    }
    // Each killed run's push is read again, all at once.
    std::vector<std::unique_ptr<ChildProcess>> again;
    for (auto& d : killed) {
        again.push_back(std::make_unique<ChildProcess>());
        d->StartTavrel(again.back().get(), "WAPTXTSI");
    }
    for (std::size_t i = 0; i < killed.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(again[i]->wait(15000), 0);
        const auto messages = killed[i]->Messages();
        // At most the killed run's partial message and the new whole one.
        EXPECT_LE(messages.size(), 2u);
        std::size_t whole = 0;
        // Counts messages that have all three properties. The sum must be 1, so what a killed run
        // left must lack at least one of them, even when killed at the last write.
        for (const Message& m : messages) whole += m.count("5002001F") && m.count("50030003") && m.count("50040003");
        EXPECT_EQ(whole, 1u);
        killed[i]->With([] { EXPECT_EQ(plat::PushRouterWaiting("text/vnd.wap.si"), 0u); });
    }
}

}  // namespace
