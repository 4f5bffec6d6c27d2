// What the push listener's program tests share: the build's programs, a
// device image per test with the router and the listener run over it, and
// what a run leaves read back (the inbox messages, the journals, the log).
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/device.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/sound.h"
#include "testsupport.h"

namespace tavreltest {

using kivotest::ChildProcess;
using kivotest::ReadFile;

inline std::string BuildDir() {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));  // tests/
    return path.substr(0, path.rfind('/'));
}
inline std::string Program(const std::string& relative) { return BuildDir() + "/" + relative; }

inline std::string Fixture(const std::string& name) { return ReadFile(std::string(KIVO_FIXTURES) + "/listener/" + name); }

inline constexpr const char* kStart = "PELMORA: ENTERING......\nPELMORA CALL Orvane_Init\n"
                               "PELMORA: Invoked to handle MICROSOFT PUSHROUTER MESSAGE......\n";
inline constexpr const char* kEnd = "PELMORA: EXITING......\n";
inline constexpr const char* kEntry = "Pelmora_HandleWDPPush: Entry... \nWAPPush_HandlePush: b4 zdi_ServiceParseMessage \n";
inline constexpr const char* kStored = "WAPPush_HandlePush: b4 addmessage \n";
inline constexpr const char* kStarted = "WAPPush_HandlePush: b4 executeSLPush \nWAPPush_HandlePush: after addmessage \n";

// One inbox message as the dump shows it: tag (hex) -> value.
using Message = std::map<std::string, std::string>;

// A device image made by device set-up, with two sounds in "\Windows".
class Device {
public:
    // Device set-up runs once; every device starts as a copy of its image.
    Device() {
        static kivotest::TempDir* image = [] {
            auto* made = new kivotest::TempDir("image");
            ChildProcess setup;
            EXPECT_TRUE(setup.start({Program("tools/devsetup"), "--root", made->path()}, {}, made->path() + ".setup"));
            EXPECT_EQ(setup.wait(30000), 0);
            return made;
        }();
        EXPECT_EQ(std::system(("cp -a '" + image->path() + "/.' '" + dir_.path() + "/'").c_str()), 0);
        kivotest::WriteFile(dir_.path() + "/Windows/beep.wav", "RIFF");
        kivotest::WriteFile(dir_.path() + "/Windows/alert.wav", "RIFF");
    }
    const std::string& root() const { return dir_.path(); }
    std::map<std::string, std::string> env() const { return {{"KIVO_DEVICE", root()}}; }

    // Runs fn with the platform pointed at this device.
    template <typename Fn>
    void With(Fn fn) {
        const std::string previous = plat::DeviceRoot();
        plat::SetDeviceRoot(root());
        fn();
        plat::SetDeviceRoot(previous);
    }
    void Enqueue(const std::string& type, const std::string& body) {
        With([&] { ASSERT_EQ(plat::PushRouterEnqueue(type, "", body), plat::S_OK); });
    }
    void StartTavrel(ChildProcess* child, const char* parameter) {
        std::vector<std::string> argv = {Program("listener/tavrel")};
        if (parameter) argv.push_back(parameter);
        ASSERT_TRUE(child->start(argv, env(), root() + ".out"));
    }
    std::string Log() const { return ReadFile(root() + "/push_handler.txt"); }
    std::vector<plat::ProcessStart> Starts() {
        std::vector<plat::ProcessStart> out;
        With([&] { out = plat::ReadProcessJournal(); });
        return out;
    }
    std::string Sounds() {
        std::string out;
        With([&] { out = ReadFile(plat::SoundJournalPath()); });
        return out;
    }
    std::vector<Message> Messages() {
        std::string dump;
        With([&] {
            plat::MessagingReset();
            EXPECT_EQ(plat::MessagingDump(&dump), plat::S_OK);
            plat::MessagingReset();
        });
        std::vector<Message> out;
        std::istringstream in(dump);
        std::string line;
        Message current;
        bool inMessage = false;
        auto flush = [&] {
            if (inMessage && current["001A001F"] == "\"IPM.PUSH\"") out.push_back(current);
            current.clear();
        };
        while (std::getline(in, line)) {
            if (line.rfind("  ", 0) != 0) {
                flush();
                inMessage = line.rfind("message ", 0) == 0;
                continue;
            }
            const std::size_t space = line.find(' ', 2);
            current[line.substr(2, space - 2)] = line.substr(space + 1);
        }
        flush();
        return out;
    }

private:
    kivotest::TempDir dir_{"tavrel"};
};

inline bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The router over the device, its datagram feed on `port` (0: none);
// false when it never says it is ready.
inline bool StartRouter(Device& d, ChildProcess& router, int port = 0) {
    if (!router.start({Program("tools/pushrouter"), "--port", std::to_string(port)}, d.env(), d.root() + ".router"))
        return false;
    return WaitFor([&] { return ReadFile(d.root() + ".router").find("ready") != std::string::npos; }, 5000);
}

inline std::string Sl(const std::string& href) { return "<?xml version=\"1.0\"?><sl href=\"" + href + "\"/>"; }
inline std::string Si(const std::string& href, const std::string& text) {
    return "<?xml version=\"1.0\"?><si><indication href=\"" + href + "\">" + text + "</indication></si>";
}

// Compiled pushes with an address of their own: an SI with an inline href
// after "http://" and an inline text, an SL with the same href form.
inline std::string WbxmlSi(const std::string& host, const std::string& text) {
    return std::string("\x02\x05\x6a\x00\x45\xc6\x0c\x03", 8) + host + std::string("\x00\x01\x03", 3) + text +
           std::string("\x00\x01\x01", 3);
}
inline std::string WbxmlSl(const std::string& host) {
    return std::string("\x02\x06\x6a\x00\x85\x09\x03", 7) + host + std::string("\x00\x06\x01", 3);
}

inline void RegisterAllTypes(Device& d) {
    d.With([] {
        const std::pair<const char16_t*, const char16_t*> clients[] = {
            {u"application/vnd.wap.sic", u"WAPAPPSI"}, {u"application/vnd.wap.slc", u"WAPAPPSL"},
            {u"text/vnd.wap.si", u"WAPTXTSI"}, {u"text/vnd.wap.sl", u"WAPTXTSL"}};
        for (const auto& [type, parameter] : clients)
            ASSERT_EQ(plat::PushRouterRegisterClient(type, u"", u"\\windows\\Tavrel.exe", parameter), plat::S_OK);
    });
}

}  // namespace tavreltest
