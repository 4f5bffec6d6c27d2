// The media dialog and its player host on the virtual clock: the title, the end of a play, stop
// and close, a missing and a damaged file, a player that cannot be made, and the log switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_media.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "shell_window.h"

namespace {

using namespace plat;

std::int32_t gEnds = 0;
LRESULT ReaderProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
    if (m == kMsgMediaPlayEnd) ++gEnds;
    return DefWindowProc(h, m, w, l);
}

class Media : public apptest::ShellWindow {
protected:
    void SetUp() override {
        ShellWindow::SetUp();
        MediaPlayerReset();
        VirtualClockStart(1000, 1700000000);
        WMP_ResetLoggingSwitch();
        std::filesystem::copy_file(std::string(KIVO_FIXTURES) + "/media/pre-song.wav", device_.host("pre-song.wav"));
        kivotest::WriteFile(device_.host("pre-bad.wav"), "RIFF\x10\x00\x00\x00WAVEjunkjunk");
    }
    void TearDown() override {
        VirtualClockStop();
        MediaPlayerReset();
        EXPECT_EQ(WMP_CurrentHost(), nullptr);
        EXPECT_EQ(MediaPlayerLiveCount(), 0) << "a player was not released";
        ShellWindow::TearDown();
    }
    // Runs the dialog for the file under the script; the dumps it kept.
    std::vector<std::string> Run(const char16_t* name, const std::string& keys, std::int32_t inTemp = 0) {
        EXPECT_TRUE(Script(keys));
        EXPECT_EQ(MediaPlayer_Show(window_, name, inTemp), 1);
        ExpectScriptDone();
        return KeyScriptDumps();
    }
    static std::string Bar(const std::string& dump) { return Line(dump, "KivoSoftKeyBar"); }
    static std::string Title(const std::string& dump) { return Line(dump, "id=1201"); }
};

// Plays at once under the name after "pre-"; the end comes after the WAV's 1,500 ms and offers
// to play again; play again starts it anew; stop changes the key to Play; close leaves.
TEST_F(Media, PlaysToTheEndAndAgain) {
    const auto dumps = Run(u"pre-song.wav",
                           "wait\ndump\npng PNG:media-playing.png\nclock 1499\nwait\ndump\nclock 1\nwait\ndump\n"
                           "key f1\nwait\ndump\nkey f1\nwait\ndump\nkey f2\n");
    ASSERT_EQ(dumps.size(), 5u);
    EXPECT_NE(dumps[0].find("Dialog id=0 \"song.wav\""), std::string::npos) << dumps[0];
    EXPECT_NE(Title(dumps[0]).find("\"Playing song.wav\""), std::string::npos) << Title(dumps[0]);
    EXPECT_NE(Bar(dumps[0]).find("left=50245:Stop right=50246:Close"), std::string::npos) << Bar(dumps[0]);
    EXPECT_NE(Bar(dumps[1]).find("50245:Stop"), std::string::npos) << "ended early: " << Bar(dumps[1]);
    EXPECT_NE(Bar(dumps[2]).find("50245:Play again"), std::string::npos) << Bar(dumps[2]);
    EXPECT_NE(Title(dumps[2]).find("\"song.wav\""), std::string::npos) << Title(dumps[2]);
    EXPECT_NE(Bar(dumps[3]).find("50245:Stop"), std::string::npos) << Bar(dumps[3]);
    EXPECT_NE(Title(dumps[3]).find("\"Playing song.wav\""), std::string::npos);
    EXPECT_NE(Bar(dumps[4]).find("50245:Play "), std::string::npos) << Bar(dumps[4]);
    EXPECT_EQ(MediaPlayerJournal(), (std::vector<std::string>{"open \\pre-song.wav", "play", "open \\pre-song.wav",
                                                              "play", "stop", "close", "release"}));
    ExpectPicture("media-playing.png");
}

// Close while playing stops before the player goes; a file in the temporary folder is found
// through the one separator.
TEST_F(Media, CloseWhilePlayingStopsFirst) {
    std::filesystem::create_directories(device_.host("Temp"));
    std::filesystem::copy_file(device_.host("pre-song.wav"), device_.host("Temp/pre-song.wav"));
    Run(u"pre-song.wav", "wait\nkey f2\n", 1);
    EXPECT_EQ(MediaPlayerJournal(),
              (std::vector<std::string>{"open \\Temp\\pre-song.wav", "play", "stop", "close", "release"}));
}

// A missing file ends after 5,000 ms; a damaged one shows the player's text under "MMS" first.
TEST_F(Media, MissingAndDamagedFilesEndAfterFiveSeconds) {
    struct Case {
        const char16_t* name;
        const char* before;  // keys before the clock runs
    } cases[] = {{u"pre-none.wav", "wait\n"}, {u"pre-bad.wav", "clock 1\nwait\ndump\nkey return\nwait\n"}};
    for (const Case& c : cases) {
        const auto dumps = Run(c.name, std::string(c.before) + "clock 4999\nwait\ndump\nclock 1\nwait\ndump\nkey f2\n");
        const std::size_t at = dumps.size() - 2;
        ASSERT_GE(dumps.size(), 2u);
        if (dumps.size() == 3) {
            EXPECT_NE(dumps[0].find("\"MMS\""), std::string::npos) << dumps[0];
            EXPECT_NE(dumps[0].find("damaged"), std::string::npos) << dumps[0];
        }
        EXPECT_EQ(Bar(dumps[at]).find("Play again"), std::string::npos) << Bar(dumps[at]);
        EXPECT_NE(Bar(dumps[at + 1]).find("50245:Play again"), std::string::npos) << Bar(dumps[at + 1]);
    }
}

// Stop with notify reports the end to the reader even when nothing plays; without, nothing.
TEST_F(Media, StopWithoutPlayStillReportsTheEnd) {
    WindowClass wc;
    wc.proc = ReaderProc;
    wc.className = u"MediaReader";
    RegisterClass(wc);
    HWND reader = CreateWindowEx(0, u"MediaReader", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
    InitWMP(nullptr);
    ASSERT_EQ(CreateWMP(window_), 1);
    EXPECT_EQ(SetReaderWindowHandle(nullptr), 0);
    ASSERT_EQ(SetReaderWindowHandle(reader), 1);
    gEnds = 0;
    EXPECT_EQ(Stop(0), 0);
    EXPECT_EQ(gEnds, 0);
    EXPECT_EQ(Stop(1), 0);
    EXPECT_EQ(gEnds, 1);
    EXPECT_EQ(Play(u"\\pre-song.wav", 0, 0, 0, 0), 1);
    EXPECT_EQ(Play(u"", 0, 0, 0, 0), 0);
    EXPECT_EQ(StopMedia(), 1);
    EXPECT_EQ(gEnds, 2);
    DestroyWMP();
    EXPECT_EQ(Stop(1), 0);
    EXPECT_EQ(gEnds, 2) << "the reader is forgotten";
    DestroyWindow(reader);
}

// Any creation step that fails: no host, and the dialog still plays nothing and ends.
TEST_F(Media, CreationStepFailuresLeaveNoHost) {
    InitWMP(nullptr);
    for (MediaFault f : {MediaFault::CreateControl, MediaFault::QueryPlayer, MediaFault::ConnectionPoint,
                         MediaFault::Advise, MediaFault::Settings}) {
        MediaPlayerReset();
        MediaPlayerSetFault(f);
        EXPECT_EQ(CreateWMP(window_), 0) << int(f);
        EXPECT_EQ(WMP_CurrentHost(), nullptr);
        EXPECT_EQ(MediaPlayerLiveCount(), 0) << int(f);
    }
    MediaPlayerReset();
    MediaPlayerSetFault(MediaFault::CreateControl);
    Run(u"pre-song.wav", "wait\nkey f1\nwait\nkey f2\n");
    EXPECT_TRUE(MediaPlayerJournal().empty());
}

// The log is written with "Logging" 1 only, and holds names, never folders.
TEST_F(Media, LogOnlyWithTheSwitch) {
    struct Case {
        const char* what;
        bool set;
        std::uint32_t value;
        bool written;
    } cases[] = {{"missing", false, 0, false}, {"0", true, 0, false}, {"1", true, 1, true}};
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software", u"MainRegKey", u"Kivo"), 0);
    for (const Case& c : cases) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\MMS\\ZSPL", 0, KEY_ALL_ACCESS, &key) == 0) {
            RegDeleteValue(key, u"Logging");
            RegCloseKey(key);
        }
        if (c.set) {
            ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, u"Software\\Kivo\\MMS\\ZSPL", u"Logging", c.value), 0);
        }
        std::filesystem::create_directories(device_.host("Temp"));
        std::filesystem::copy_file(device_.host("pre-song.wav"), device_.host("Temp/pre-song.wav"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(device_.host("WMPLogs.txt"));
        WMP_ResetLoggingSwitch();
        Run(u"pre-song.wav", "wait\nkey f2\n", 1);
        const std::string log = kivotest::ReadFile(device_.host("WMPLogs.txt"));
        EXPECT_EQ(!log.empty(), c.written) << c.what;
        if (c.written) {
            EXPECT_NE(log.find("Play: pre-song.wav\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("Temp"), std::string::npos) << log;
        }
    }
}

}  // namespace

namespace {

// A name that is a path (a climb, a folder, a drive or an address) is never handed to the player;
// the dialog still shows it and ends after the usual five seconds.
TEST_F(Media, NamesThatLeaveTheRootAreNotPlayed) {
    for (const char16_t* name : {u"pre-..\\..\\etc\\passwd", u"pre-a/../../x.wav", u"pre-C:song.wav", u".."}) {
        MediaPlayerReset();
        const auto dumps = Run(name, "wait\nclock 5000\nwait\ndump\nkey f2\n");
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_NE(Bar(dumps[0]).find("Play again"), std::string::npos) << Bar(dumps[0]);
        EXPECT_EQ(MediaPlayerJournal(), (std::vector<std::string>{"close", "release"}));
    }
}

}  // namespace
