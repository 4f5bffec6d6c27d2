// A package installed through the installer host: the real setup library
// loaded by the host, the real configuration runner started by it, and what
// both leave in the device image.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "plat/configmgr.h"
#include "plat/device.h"
#include "plat/process.h"
#include "plat/pushrouter.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ReadFile;
using kivotest::WriteFile;

// Upper limit for one wait, used for the host processes as well as for the detached runner; a wait
// ends as soon as its condition holds.
constexpr int kRunnerWaitMs = 30000;
// The line end is part of the match, so a last line that is only half written does not count as
// the end.
constexpr const char* kRunnerEnd = "Kelbrin Setup: Ending \r\n";

// Waits for the runner, which runs detached, to log its last line.
std::string WaitForRunnerLog(const std::string& path) {
    // Running out of time is not reported here: the log as last read is returned, and the caller's
    // checks on its text fail with it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunnerWaitMs);
    std::string log;
    while (std::chrono::steady_clock::now() < until) {
        log = ReadFile(path);
        if (log.find(kRunnerEnd) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

// The test and its child processes share one device: TempDevice points the platform at a fresh
// root, and KIVO_DEVICE gives the host the same root. That is why the plat calls below can read
// the journal and the received documents that the children left behind.
TEST(InstallHostRun, PackageInstallsAndRunnerConfigures) {
    kivotest::TempDevice device;
    kivotest::TempDir package("package");
    fs::create_directories(device.host("Windows/StartUp"));
    // Has to exist beforehand, or its absence at the end would prove nothing.
    ASSERT_TRUE(WriteFile(device.host("Windows/StartUp/Kelbrin.lnk"), "shortcut"));
    fs::create_directories(device.host("Application Data/Home"));
    // Seeded without any "Shortcut3", so finding that text later shows that the file was changed
    // during the run.
    ASSERT_TRUE(WriteFile(device.host("Application Data/Home/default.home.xml"), "<home>\r\n</home>\r\n"));
    // The package: its document, its bookmarks and the runner, by device path.
    fs::create_directories(package.path() + "/Windows");
    // On a case-sensitive host this is a second folder beside "Windows", so the package carries
    // device paths in both spellings.
    fs::create_directories(package.path() + "/windows/start menu/kivo");
    // The password is a marker followed through the run: it must not show up in the runner's log,
    // and the received document must carry asterisks in its place.
    ASSERT_TRUE(WriteFile(package.path() + "/Windows/push.xml",
                          "<wap-provisioningdoc><characteristic type=\"NAP\"><parm name=\"PASSWORD\" "
                          "value=\"s3cret\"/></characteristic></wap-provisioningdoc>"));
    ASSERT_TRUE(WriteFile(package.path() + "/windows/start menu/kivo/bookmark.dat", "marks"));
    fs::copy_file(KIVO_KELBRIN, package.path() + "/Windows/Kelbrin.exe");

    kivotest::ChildProcess host;
    // A sibling of the device root, not a file inside it, so the captured output does not become
    // part of the device image.
    const std::string out = device.root() + ".host";
    ASSERT_TRUE(host.start({KIVO_INSTALLHOST, "--setup", KIVO_LIBMEVRIN, "--package", package.path()},
                           {{"KIVO_DEVICE", device.root()}}, out));
    // wait() gives -2 on a time-out, so expecting 0 rules out a hanging host as well as a failing
    // one.
    ASSERT_EQ(host.wait(kRunnerWaitMs), 0) << ReadFile(out);
    // The runner it started shares its output and may already have printed its "1" there.
    const std::string hostOut = ReadFile(out);
    // rfind with position 0 is a prefix test. Comparing the whole text would depend on whether the
    // runner had already printed.
    EXPECT_EQ(hostOut.rfind("Install_Init=0\nInstall_Exit=0\n", 0), 0u) << hostOut;

    const auto starts = plat::ReadProcessJournal();
    // Fatal, because starts[0] is read next and an empty journal has no such element.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, "\\windows\\Kelbrin.exe");
    EXPECT_EQ(starts[0].verb, "Open");
    EXPECT_EQ(starts[0].show, 0);

    // The host's exit does not mean the runner is done, so the checks on its results come after
    // this wait.
    const std::string log = WaitForRunnerLog(device.host("kelbrin_setup.txt"));
    EXPECT_NE(log.find("Configure : ProcessPushXML hr [0x0]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    const auto received = plat::ConfigReceivedDocuments();
    ASSERT_EQ(received.size(), 1u);
    // The parameter itself must still be there: only its value is masked, so a document that
    // dropped the whole element would fail.
    EXPECT_NE(received[0].find("<parm name=\"PASSWORD\" value=\"********\"/>"), std::string::npos) << received[0];
    EXPECT_FALSE(kivotest::PathExists(device.host("Windows/StartUp/Kelbrin.lnk")));
    EXPECT_EQ(ReadFile(device.host("Application Data/Kivo/bookmark.dat")), "marks");
    EXPECT_NE(ReadFile(device.host("Application Data/Home/default.home.xml")).find("Shortcut3"), std::string::npos);

    // Started only after the wait for the install's runner, so the two do not work on the device
    // at the same time.
    kivotest::ChildProcess uninstall;
    ASSERT_TRUE(uninstall.start({KIVO_INSTALLHOST, "--setup", KIVO_LIBMEVRIN, "--uninstall"},
                                {{"KIVO_DEVICE", device.root()}}, out));
    ASSERT_EQ(uninstall.wait(kRunnerWaitMs), 0);
    // The output path is used a second time, and the exact comparison requires that nothing from
    // the install run is left in it.
    EXPECT_EQ(ReadFile(out), "Uninstall_Init=0\nUninstall_Exit=0\n");
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives the raw bytes of a value, whatever its type. A missing key, a missing value and a failed
// query, which has room for 256 bytes, all give an empty vector, so callers test for absence by
// size 0.
std::vector<std::uint8_t> ReadValue(plat::HKEY root, const char16_t* key, const char16_t* name) {
    std::vector<std::uint8_t> bytes(256);
    plat::HKEY k = nullptr;
    if (plat::RegOpenKeyEx(root, key, 0, plat::KEY_READ, &k) != 0) return {};
    // Goes in as the room available and comes back as the bytes stored, to which the vector is
    // then cut.
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t type = 0;
    const bool ok = plat::RegQueryValueEx(k, name, nullptr, &type, bytes.data(), &size) == 0;
    plat::RegCloseKey(k);
    bytes.resize(ok ? size : 0);
    return bytes;
}

// The package with the push library's setup document: the host runs the
// setup library, then MMSSetup, whose closing message a key script answers.
TEST(InstallHostRun, PushSetupRunsAfterTheSetupLibrary) {
    kivotest::TempDevice device;
    kivotest::TempDir package("package");
    fs::create_directories(device.host("Windows/StartUp"));
    ASSERT_TRUE(WriteFile(device.host("Windows/StartUp/Kelbrin.lnk"), "shortcut"));
    fs::create_directories(device.host("Application Data/Home"));
    ASSERT_TRUE(WriteFile(device.host("Application Data/Home/default.home.xml"), "<home>\r\n</home>\r\n"));
    std::string error;
    ASSERT_EQ(plat::ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", device.host("Windows"), &error), 0)
        << error;
    ASSERT_EQ(plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"Software", u"Present", 1), 0);
    plat::RegistryReset();

    fs::create_directories(package.path() + "/Windows");
    ASSERT_TRUE(WriteFile(package.path() + "/Windows/push.xml", "<wap-provisioningdoc></wap-provisioningdoc>"));
    // The prefix ends in a backslash and is joined with the section name: "Software\Kivo\" and
    // PUSH give the key Software\Kivo\PUSH, where StorageType is looked up below.
    ASSERT_TRUE(WriteFile(package.path() + "/Windows/setup_zPUSH.xml",
                          "<setup><PATH-prefix><param name=\"path\" value=\"Software\\Kivo\\\"/></PATH-prefix>"
                          "<SetupParams><param name=\"StorageType\" value=\"0\"/>"
                          "<param name=\"ExecuteKelbrin\" value=\"1\"/></SetupParams>"
                          "<PUSH><param name=\"Installed\" value=\"1\"/></PUSH></setup>"));
    fs::copy_file(KIVO_KELBRIN, package.path() + "/Windows/Kelbrin.exe");
    const std::string keys = device.root() + ".keys";
    const std::string dump = device.root() + ".dump";
    // The order matters: the dump has to be taken while the message is still open, since the
    // return key then closes it.
    ASSERT_TRUE(WriteFile(keys, "dump " + dump + "\nkey return\n"));

    kivotest::ChildProcess host;
    const std::string out = device.root() + ".host";
    ASSERT_TRUE(host.start({KIVO_INSTALLHOST, "--setup", KIVO_LIBMEVRIN, "--package", package.path(), "--push",
                            KIVO_LIBPUSH},
                           {{"KIVO_DEVICE", device.root()}, {"KIVO_KEYS", keys}}, out));
    ASSERT_EQ(host.wait(kRunnerWaitMs), 0) << ReadFile(out);
    const std::string hostOut = ReadFile(out);
    // The three lines must follow each other directly, which shows that MMSSetup ran after the
    // setup library had finished.
    EXPECT_NE(hostOut.find("Install_Init=0\nInstall_Exit=0\nMMSSetup=1\n"), std::string::npos) << hostOut;

    const auto starts = plat::ReadProcessJournal();
    // One start more than in the test without the push library. The paths are compared with their
    // case, and the differing spellings tell the two starts apart.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].program, "\\windows\\Kelbrin.exe");
    EXPECT_EQ(starts[1].program, "\\Windows\\kelbrin.exe");
    EXPECT_EQ(starts[1].show, 0);
    const std::string box = ReadFile(dump);
    // The quotes belong to the searched text, so the message has to match from its first to its
    // last character.
    EXPECT_NE(box.find("\"Push messages are set up. They will appear in your inbox.\""), std::string::npos) << box;

    plat::PushRouterClient client;
    ASSERT_EQ(plat::PushRouterLookupClient(u"text/vnd.wap.sl", &client), plat::S_OK);
    EXPECT_EQ(client.program, u"\\windows\\Tavrel.exe");
    EXPECT_EQ(client.parameters, u"WAPTXTSL");
    // The string as stored: four UTF-16 units, low byte first, and a terminating zero unit, ten
    // bytes in all.
    EXPECT_EQ(ReadValue(plat::HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey"),
              (std::vector<std::uint8_t>{'K', 0, 'i', 0, 'v', 0, 'o', 0, 0, 0}));
    // Four zero bytes are a stored zero; a value that was never written would come back as an
    // empty vector.
    EXPECT_EQ(ReadValue(plat::HKEY_LOCAL_MACHINE, u"Software\\Kivo\\PUSH", u"StorageType"),
              (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Eighteen bytes are nine UTF-16 units, which is a name of eight characters and its
    // terminator.
    EXPECT_EQ(ReadValue(plat::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL").size(), 18u);

    // Both runners end before the device goes away.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunnerWaitMs);
    // Both runners log to the same file, so the wait is for two closing lines; one alone may come
    // from either of them.
    while (Count(ReadFile(device.host("kelbrin_setup.txt")), kRunnerEnd) < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counted again because the loop also ends on a time-out, which has to fail the test.
    EXPECT_EQ(Count(ReadFile(device.host("kelbrin_setup.txt")), kRunnerEnd), 2u);
}

// A package holding anything but plain files and folders is refused whole:
// no setup call runs and nothing of it reaches the device.
TEST(InstallHostRun, PackageWithALinkOrSpecialFileInstallsNothing) {
    // The link targets live outside the package, so anything of theirs on the device could only
    // have come through a link.
    kivotest::TempDir outside("outside");
    const std::string secret = outside.path() + "/secret.xml";
    ASSERT_TRUE(WriteFile(secret, "<setup><PUSH><param name=\"Stolen\" value=\"1\"/></PUSH></setup>"));
    using Make = void (*)(const std::string& package, const std::string& secret);
    // Each entry plants one forbidden thing in an otherwise valid package: a link to a file, a
    // link to a folder, and a named pipe. The lambdas capture nothing, so they convert to plain
    // function pointers and get both paths as arguments.
    const Make cases[] = {
        [](const std::string& p, const std::string& s) { fs::create_symlink(s, p + "/Windows/setup_zPUSH.xml"); },
        [](const std::string& p, const std::string& s) {
            fs::create_directory_symlink(fs::path(s).parent_path(), p + "/Windows/out");
        },
        [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo((p + "/Windows/pipe").c_str(), 0600), 0); },
    };
    // Device and package are made anew in each round, so nothing left by one case can hide or
    // cause a result in the next.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        kivotest::TempDevice device;
        kivotest::TempDir package("package");
        fs::create_directories(package.path() + "/Windows");
        ASSERT_TRUE(WriteFile(package.path() + "/Windows/push.xml", "<wap-provisioningdoc></wap-provisioningdoc>"));
        cases[i](package.path(), secret);
        kivotest::ChildProcess host;
        const std::string out = device.root() + ".host";
        ASSERT_TRUE(host.start({KIVO_INSTALLHOST, "--setup", KIVO_LIBMEVRIN, "--package", package.path(), "--push",
                                KIVO_LIBPUSH},
                               {{"KIVO_DEVICE", device.root()}}, out));
        // Opening a pipe that has no writer blocks a reader, so a host that tried to copy it would
        // run into the time-out and give -2 instead of 1.
        EXPECT_EQ(host.wait(kRunnerWaitMs), 1) << i;
        EXPECT_EQ(ReadFile(out).find("Install_Init="), std::string::npos) << i << ReadFile(out);
        // push.xml is an ordinary file, so its absence shows that the package was refused as a
        // whole and not merely stripped of the odd entry.
        EXPECT_FALSE(kivotest::PathExists(device.host("Windows/push.xml"))) << i;
        // The same value has 18 bytes after a successful push setup, as the test before this one
        // checks.
        EXPECT_EQ(ReadValue(plat::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL").size(), 0u)
            << i;
        EXPECT_TRUE(plat::ReadProcessJournal().empty()) << i;
    }
    // Catches a write through the link into the outside file; a mere read would leave no trace
    // here.
    EXPECT_EQ(ReadFile(secret), "<setup><PUSH><param name=\"Stolen\" value=\"1\"/></PUSH></setup>");
}

// Status 2 goes with a command line that lacks its options, and status 1 with a library that
// cannot be used. The third case names a library by its soname alone, leaving the loader to find
// it, so it differs from the second, whose path does not exist.
TEST(InstallHostRun, RefusesWhatItCannotLoadOrCopy) {
    kivotest::TempDevice device;
    kivotest::TempDir package("package");
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    const Case cases[] = {
        {{KIVO_INSTALLHOST}, 2},
        {{KIVO_INSTALLHOST, "--setup", device.root() + "/none.so", "--package", package.path()}, 1},
        // A library without the installer's exports.
        {{KIVO_INSTALLHOST, "--setup", "libz.so.1", "--package", package.path()}, 1},
    };
    for (const auto& c : cases) {
        kivotest::ChildProcess host;
        ASSERT_TRUE(host.start(c.argv, {{"KIVO_DEVICE", device.root()}}, device.root() + ".host"));
        EXPECT_EQ(host.wait(kRunnerWaitMs), c.status) << c.argv.size();
    }
}

}  // namespace
