// The read view over messages that the push listener stored: tavrel takes
// SIs and an SL from the router's queue of a device image, and the inbox
// host opens them as the inbox does, walks them with the key script and
// writes the screen to PNG files, compared with the references.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/imaging.h"
#include "plat/messaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;
using kivotest::ChildProcess;
using kivotest::ReadFile;

namespace {

namespace fs = std::filesystem;

constexpr int kProgramWaitMs = 30000;

std::string Program(const std::string& relative) {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));  // tests/
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

std::string Si(const std::string& href, const std::string& text) {
    return "<?xml version=\"1.0\"?><si><indication href=\"" + href + "\" action=\"signal-medium\">" + text +
           "</indication></si>";
}

// Decoded pixels of a PNG file, empty when it does not read.
std::vector<std::uint32_t> Pixels(const std::string& path, ImageInfo* info) {
    const std::string bytes = ReadFile(path);
    Image* image = nullptr;
    std::vector<std::uint32_t> out;
    if (bytes.empty() || ImgDecodeBuffer(bytes.data(), bytes.size(), &image) != 0) return out;
    ImgGetInfo(image, info);
    const std::uint32_t* p = ImgPixels(image);
    out.assign(p, p + static_cast<std::size_t>(info->width) * info->height);
    ImgRelease(image);
    return out;
}

// The picture against its reference (KIVO_UPDATE_REFERENCE=1 writes it).
void ExpectPicture(const std::string& got, const std::string& name) {
    const fs::path ref = fs::path(KIVO_FIXTURES) / "push" / (name + ".png");
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
        fs::copy_file(got, ref, fs::copy_options::overwrite_existing);
    ImageInfo a{}, b{};
    const std::vector<std::uint32_t> want = Pixels(ref.string(), &a), have = Pixels(got, &b);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    ASSERT_FALSE(have.empty()) << "no picture at " << got;
    EXPECT_EQ(b.width, a.width);
    EXPECT_EQ(b.height, a.height);
    EXPECT_TRUE(want == have) << "see " << got << " against " << ref;
}

bool SamePicture(const std::string& a, const std::string& b) {
    ImageInfo ia{}, ib{};
    const std::vector<std::uint32_t> pa = Pixels(a, &ia), pb = Pixels(b, &ib);
    return !pa.empty() && pa == pb;
}

// A device image with the push transport's library, and the pushes stored
// by the listener itself.
class ReadViewHost : public ::testing::Test {
protected:
    void SetUp() override {
        ChildProcess setup;
        ASSERT_TRUE(setup.start({Program("tools/devsetup"), "--root", dev_.root()}, {}, dev_.root() + ".setup"));
        ASSERT_EQ(setup.wait(kProgramWaitMs), 0) << ReadFile(dev_.root() + ".setup");
        RegistryReset();
        ASSERT_EQ(::symlink(KIVO_LIBPUSH, dev_.host("Windows/libpush.so").c_str()), 0);
    }
    // StorageType 0: the push library is a transport of its own.
    void InstallPushTransport() {
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"push.dll"), 0);
        RegistryReset();
    }
    // StorageType 1: the SMS transport carries push messages, and the push
    // library gives only their forms.
    void InstallSmsClass() {
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\SMS", u"FriendlyName",
                               u"Mobile Messages"), 0);
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\SMS\\MsgClasses", u"IPM.PUSH",
                               u"1"), 0);
        ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, u"Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\PUSH", u"DLL",
                               u"push.dll"), 0);
        RegistryReset();
    }
    void TearDown() override {
        RegistryReset();
        MessagingReset();
    }
    void Listen(const char* parameter) {
        ChildProcess listener;
        ASSERT_TRUE(listener.start({Program("listener/tavrel"), parameter}, {{"KIVO_DEVICE", dev_.root()}},
                                   dev_.root() + ".tavrel"));
        ASSERT_EQ(listener.wait(kProgramWaitMs), 0) << ReadFile(dev_.root() + ".tavrel");
    }
    // Runs the inbox host on message n with the key script; its output.
    std::string Open(int n, const std::string& script, const std::vector<std::string>& more = {},
                     const std::string& transport = "PUSH") {
        const std::string keys = dev_.root() + ".keys", out = dev_.root() + ".inbox";
        kivotest::WriteFile(keys, script);
        std::vector<std::string> argv = {KIVO_INBOXHOST, transport, "--open", std::to_string(n)};
        argv.insert(argv.end(), more.begin(), more.end());
        RegistryReset();
        MessagingReset();
        ChildProcess host;
        // The form provider's session lives as long as the inbox, which
        // never unloads it: the host's end is no leak to report.
        if (!host.start(argv, {{"KIVO_DEVICE", dev_.root()}, {"KIVO_KEYS", keys}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                        out))
            return "not started";
        const int status = host.wait(kProgramWaitMs);
        std::string text = ReadFile(out);
        if (status != 0) text += "\nstatus " + std::to_string(status);
        return text;
    }
    std::string Png(const std::string& name) const { return dev_.root() + "." + name + ".png"; }

    kivotest::TempDevice dev_;
};

const std::string kLongLink = "http://news.example.com/today/articles/2003/06/15/weather.wml";

TEST_F(ReadViewHost, StoredPushesOpenScrollAndMoveOnInTheSameWindow) {
    InstallPushTransport();
    const std::string fixtures = std::string(KIVO_FIXTURES) + "/listener/text/";
    std::string body;
    for (int i = 1; i <= 12; ++i)
        body += "Line " + std::to_string(i) + " of the weather report for the coming week. ";
    for (const std::string& si : {ReadFile(fixtures + "si.txt"), Si("http://empty.example.com/", ""),
                                  Si(kLongLink, "A link over three lines"), Si("http://long.example.com/", body),
                                  Si("file:///etc/passwd", "A link that starts nothing")})
        ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", si), S_OK);
    Listen("WAPTXTSI");
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.sl", "", ReadFile(fixtures + "sl.txt")), S_OK);
    Listen("WAPTXTSL");
    // The SL started the browser by itself; the read view's starts follow.
    const std::size_t listenerStarts = ReadProcessJournal().size();

    std::string script = "png " + Png("si") + "\nkey up\npng " + Png("si-up") + "\nkey down\npng " + Png("si-down") +
                         "\nkey right\npng " + Png("si-empty") + "\nkey right\npng " + Png("si-long-link") +
                         "\nkey right\npng " + Png("si-long-body") + "\nkey up\npng " + Png("si-long-body-up") +
                         "\nkey down 60\npng " + Png("si-long-body-end") + "\nkey down\npng " +
                         Png("si-long-body-end-down") + "\nkey right\npng " + Png("si-no-start") + "\nkey f1\n" +
                         "key right\npng " + Png("sl") + "\nkey left\nkey right\n";
    const std::string out = Open(1, script);
    EXPECT_NE(out.find("opened 1\n"), std::string::npos) << out;
    // Every stored push shows as a push message: unread, icon 0.
    for (int i = 1; i <= 6; ++i) EXPECT_NE(out.find("icon " + std::to_string(i) + " 0\n"), std::string::npos) << out;
    // The view tells the tray each time it sets its title.
    const std::string tray = "tray 1024 8\n";
    EXPECT_NE(out.find(tray), std::string::npos) << out;
    std::string calls = out;
    for (std::size_t at; (at = calls.find(tray)) != std::string::npos;) calls.erase(at, tray.size());
    // Right asks for the next message (7) and the host shows it in the same
    // window; left asks for the one before (8).
    for (int n = 2; n <= 6; ++n)
        EXPECT_NE(calls.find("host action 7\nshown " + std::to_string(n) + "\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("host action 8\nshown 5\nhost action 7\nshown 6\n"), std::string::npos) << calls;
    // F1 on the "file:" link started nothing and the form stayed open.
    EXPECT_EQ(out.find("frame command"), std::string::npos) << out;
    EXPECT_EQ(ReadProcessJournal().size(), listenerStarts);
    EXPECT_NE(out.find("host notify"), std::string::npos) << out;  // the host's own close at the end

    ExpectPicture(Png("si"), "view-si");
    ExpectPicture(Png("si-empty"), "view-si-empty");
    ExpectPicture(Png("si-long-link"), "view-si-long-link");
    ExpectPicture(Png("si-long-body"), "view-si-long-body");
    ExpectPicture(Png("si-long-body-end"), "view-si-long-body-end");
    ExpectPicture(Png("si-no-start"), "view-si-no-start");
    ExpectPicture(Png("sl"), "view-sl");
    // Up at the start and down at the end change nothing; content that
    // fits does not move either way.
    EXPECT_TRUE(SamePicture(Png("si"), Png("si-up")));
    EXPECT_TRUE(SamePicture(Png("si"), Png("si-down")));
    EXPECT_TRUE(SamePicture(Png("si-long-body"), Png("si-long-body-up")));
    EXPECT_TRUE(SamePicture(Png("si-long-body-end"), Png("si-long-body-end-down")));
    EXPECT_FALSE(SamePicture(Png("si-long-body"), Png("si-long-body-end")));
}

TEST_F(ReadViewHost, SoftKeysAndTheActionKeyStartTheBrowserAndEndTheForm) {
    InstallPushTransport();
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", Si(kLongLink, "Open me")), S_OK);
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", Si("http://b.example.com/", "Or me")), S_OK);
    Listen("WAPTXTSI");
    ASSERT_TRUE(ReadProcessJournal().empty());
    struct Case {
        int message;
        const char* keys;
        std::string link;
        const char* why;
    };
    for (const Case& c : {Case{1, "key f1\n", kLongLink, "the menu's Open"},
                          Case{2, "key return\n", "http://b.example.com/", "the action key"}}) {
        const std::string out = Open(c.message, c.keys);
        const std::vector<ProcessStart> starts = ReadProcessJournal();
        ASSERT_EQ(starts.size(), 1u) << c.why << "\n" << out;
        EXPECT_EQ(starts[0].program, "\\Windows\\Kivo.exe") << c.why;
        EXPECT_EQ(starts[0].parameters, "-LINK " + c.link) << c.why;
        // The form asked its frame to end it; the inbox closed it.
        EXPECT_NE(out.find("frame command 2\nhost notify 0\nframe close\n"), std::string::npos) << c.why << "\n" << out;
        std::remove(ProcessJournalPath().c_str());
    }
    // F2, the menu's Close, ends the form and starts nothing; the form's
    // commands answer as the inbox asks them.
    const std::string out = Open(2, "key f2\n", {"--command", "12", "--command", "15", "--command", "99"});
    EXPECT_TRUE(ReadProcessJournal().empty());
    EXPECT_NE(out.find("frame command 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("host action 14\ncommand 12: 0x00000000 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("command 15: 0x00000000 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("command 99: 0x80004005 0\n"), std::string::npos) << out;
}

TEST_F(ReadViewHost, WithoutThePushTransportTheFormReadsThroughItsOwnSession) {
    InstallSmsClass();
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", Si("http://sms.example.com/", "Carried by SMS")), S_OK);
    ASSERT_EQ(PushRouterEnqueue("text/vnd.wap.si", "", Si("http://sms.example.com/2", "And another")), S_OK);
    Listen("WAPTXTSI");
    ASSERT_TRUE(ReadProcessJournal().empty());
    // The status test of the arrows and the view's reads find the message
    // although no sync handler published a session.
    const std::string out = Open(1, "png " + Png("sms") + "\nkey right\nkey return\n", {}, "SMS");
    EXPECT_NE(out.find("IPM.PUSH\tCarried by SMS\thttp://sms.example.com/\n"), std::string::npos) << out;
    EXPECT_NE(out.find("opened 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("host action 7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("shown 2\n"), std::string::npos) << out;
    const std::vector<ProcessStart> starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), 1u) << out;
    EXPECT_EQ(starts[0].parameters, "-LINK http://sms.example.com/2");
    EXPECT_NE(out.find("frame command 2\n"), std::string::npos) << out;
    ImageInfo info{};
    EXPECT_FALSE(Pixels(Png("sms"), &info).empty());
}

}  // namespace
