// The push road end to end: the package installed by the installer host
// (the setup library, then the push library's MMSSetup, which registers the
// push listener with the push router), pushes from kannel's push proxy
// gateway in a network namespace of this process, the router starting the
// push listener with the registered parameters, and the inbox host opening
// the stored SI in the read view, whose action key starts the browser.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "plat/imaging.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "push_peer.h"
#include "testsupport.h"
#include "wap_peer.h"

using namespace kivotest;

namespace {

namespace fs = std::filesystem;

constexpr int kProgramWaitMs = 30000;

// The picture against its reference (KIVO_UPDATE_REFERENCE=1 writes it).
void ExpectPicture(const std::string& got, const std::string& name) {
    const fs::path ref = fs::path(KIVO_FIXTURES) / "push" / (name + ".png");
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
        fs::copy_file(got, ref, fs::copy_options::overwrite_existing);
    const std::string want = ReadFile(ref.string()), have = ReadFile(got);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    ASSERT_FALSE(have.empty()) << "no picture at " << got;
    plat::Image *a = nullptr, *b = nullptr;
    ASSERT_EQ(plat::ImgDecodeBuffer(want.data(), want.size(), &a), 0);
    ASSERT_EQ(plat::ImgDecodeBuffer(have.data(), have.size(), &b), 0);
    plat::ImageInfo ia{}, ib{};
    plat::ImgGetInfo(a, &ia);
    plat::ImgGetInfo(b, &ib);
    EXPECT_EQ(ib.width, ia.width);
    EXPECT_EQ(ib.height, ia.height);
    if (ia.width == ib.width && ia.height == ib.height) {
        const std::size_t n = static_cast<std::size_t>(ia.width) * ia.height;
        EXPECT_EQ(std::memcmp(plat::ImgPixels(a), plat::ImgPixels(b), n * 4), 0) << "see " << got;
    }
    plat::ImgRelease(a);
    plat::ImgRelease(b);
}

class PushRoadTest : public ::testing::Test {};

TEST_F(PushRoadTest, InstalledPackageReceivesPushesAndOpensThem) {
    std::string why;
    if (!EnterPrivateNetwork(&why)) {
        PeerUnavailable(why);
        return;
    }
    TempDevice device;
    ChildProcess setup;
    ASSERT_TRUE(setup.start({Program("tools/devsetup"), "--root", device.root()}, {}, device.root() + ".setup"));
    ASSERT_EQ(setup.wait(kProgramWaitMs), 0);
    fs::create_directories(device.host("Application Data/Home"));
    ASSERT_TRUE(WriteFile(device.host("Application Data/Home/default.home.xml"), "<home>\r\n</home>\r\n"));

    // The package: the setup document, the runner's document, the runner
    // and the push library, by device path.
    TempDir package("package");
    fs::create_directories(package.path() + "/Windows");
    ASSERT_TRUE(WriteFile(package.path() + "/Windows/setup_zPUSH.xml",
                          "<?xml version=\"1.0\"?>\n<setup>\n"
                          "  <PATH-prefix><param name=\"path\" value=\"Software\\Kivo\\\"/></PATH-prefix>\n"
                          "  <SetupParams><param name=\"StorageType\" value=\"0\"/>"
                          "<param name=\"ExecuteKelbrin\" value=\"1\"/></SetupParams>\n"
                          "  <PUSH><param name=\"Sound\" datatype=\"string\" value=\"alarm1.wav\"/></PUSH>\n"
                          "</setup>\n"));
    ASSERT_TRUE(WriteFile(package.path() + "/Windows/push.xml", "<wap-provisioningdoc></wap-provisioningdoc>"));
    fs::copy_file(Program("install/kelbrin"), package.path() + "/Windows/Kelbrin.exe");
    fs::copy_file(Program("push/libpush.so"), package.path() + "/Windows/libpush.so");
    {
        ChildProcess host;
        const std::string out = device.root() + ".install";
        ASSERT_TRUE(host.start({Program("tools/installhost"), "--setup", Program("install/libmevrin.so"), "--package",
                                package.path(), "--push", Program("push/libpush.so"), "--quiet"},
                               {{"KIVO_DEVICE", device.root()}}, out));
        ASSERT_EQ(host.wait(kProgramWaitMs), 0) << ReadFile(out);
        EXPECT_NE(ReadFile(out).find("Install_Exit=0\nMMSSetup=1\n"), std::string::npos) << ReadFile(out);
    }
    plat::RegistryReset();
    plat::PushRouterClient client;
    ASSERT_EQ(plat::PushRouterLookupClient(u"application/vnd.wap.sic", &client), plat::S_OK);
    EXPECT_EQ(client.program, u"\\windows\\Tavrel.exe");

    TempDir capture("datagrams");
    ChildProcess router;
    ASSERT_TRUE(StartPushRouter(router, device.root(), capture.path()));
    PushGateway gateway;
    const std::uint16_t ppgPort = FreeLoopbackPort();
    if (!gateway.start(ppgPort, &why)) {
        PeerUnavailable(why);
        return;
    }
    const std::string log = device.root() + "/push_handler.txt";
    PushSlThenSi(gateway, ppgPort, log);
    gateway.stop();
    router.stop();

    // The inbox lists both; the SI (the second) is opened and drawn, and the
    // soft key under the menu's Open pressed, as a user would.
    const std::string keys = device.root() + ".keys";
    const std::string picture = device.root() + ".si.png";
    ASSERT_TRUE(WriteFile(keys, "png " + picture + "\nkey f1\n"));
    ChildProcess inbox;
    const std::string inboxOut = device.root() + ".inbox";
    // The form provider keeps its own session for the life of the process,
    // as it does in the device's inbox, which never unloads it: the host's
    // end is no leak to report.
    ASSERT_TRUE(inbox.start({Program("tools/inboxhost"), "PUSH", "--open", "2"},
                            {{"KIVO_DEVICE", device.root()}, {"KIVO_KEYS", keys}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                            inboxOut));
    ASSERT_EQ(inbox.wait(kProgramWaitMs), 0) << ReadFile(inboxOut);
    const std::string listed = ReadFile(inboxOut);
    EXPECT_NE(listed.find("IPM.PUSH\t"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\thttp://www.gni.ch"), std::string::npos) << listed;
    EXPECT_NE(listed.find("opened 2\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("frame command 2\nhost notify 0\n"), std::string::npos) << listed;
    ExpectPicture(picture, "road-si-read-view");
    // The SL (the first) opened in turn: its action key starts the browser
    // on its link.
    ASSERT_TRUE(WriteFile(keys, "key return\n"));
    ChildProcess again;
    ASSERT_TRUE(again.start({Program("tools/inboxhost"), "PUSH", "--open", "1"},
                            {{"KIVO_DEVICE", device.root()}, {"KIVO_KEYS", keys}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                            inboxOut + "1"));
    ASSERT_EQ(again.wait(kProgramWaitMs), 0) << ReadFile(inboxOut + "1");
    const std::string second = ReadFile(inboxOut + "1");
    EXPECT_NE(second.find("opened 1\n"), std::string::npos) << second;
    EXPECT_NE(second.find("frame command 2\n"), std::string::npos) << second;

    // Two runner starts (the setup library's and MMSSetup's), the listener
    // started for the SL, which read the SI too, with its browser start, and
    // the browser started from the read view, on the SI's link and the SL's.
    const auto starts = plat::ReadProcessJournal();
    ASSERT_EQ(starts.size(), 6u);
    EXPECT_EQ(starts[0].program, "\\windows\\Kelbrin.exe");
    EXPECT_EQ(starts[1].program, "\\Windows\\kelbrin.exe");
    EXPECT_EQ(starts[2].program, "\\windows\\Tavrel.exe");
    EXPECT_EQ(starts[2].parameters, "WAPAPPSL");
    EXPECT_EQ(starts[3].program, "\\Windows\\Kivo.exe");
    EXPECT_EQ(starts[3].parameters, "-LINK http://wap.iobox.fi");
    EXPECT_EQ(starts[4].program, "\\Windows\\Kivo.exe");
    EXPECT_EQ(starts[4].parameters, "-LINK http://www.gni.ch");
    EXPECT_EQ(starts[5].program, "\\Windows\\Kivo.exe");
    EXPECT_EQ(starts[5].parameters, "-LINK http://wap.iobox.fi");

    // The runners end before the device goes away.
    WaitFor([&] { return Count(ReadFile(device.host("kelbrin_setup.txt")), "Kelbrin Setup: Ending \r\n") == 2; },
            kProgramWaitMs);
}

}  // namespace
