// Named mutexes across processes, events with timed waits, and process
// start with its journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "plat/device.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sound.h"
#include "plat/sync.h"
#include "testsupport.h"

using namespace plat;

namespace {

class SyncProcessTest : public ::testing::Test {
protected:
    kivotest::TempDevice device_;
};

// Runs fn in a child process of the same device and returns its exit code.
template <typename Fn>
int InChild(Fn fn) {
    const pid_t pid = ::fork();
    // The child leaves at once with fn's result and so never goes on to run the rest of the test
    // or its destructors. Checks inside fn have to be returned as a number, as gtest failures
    // recorded in the child are lost.
    if (pid == 0) ::_exit(fn());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which cannot be mistaken for the success value 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SyncProcessTest, NamedMutexExistsWhileAHandleIsOpenAnywhere) {
    // The parent creates the mutex and owns it from the start, so the first child finds it both
    // existing and busy.
    HANDLE first = CreateMutex(nullptr, true, u"NLUA");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Another process sees it and cannot take it; a different name is free.
    EXPECT_EQ(InChild([] {
                  HANDLE h = CreateMutex(nullptr, true, u"NLUA");
                  // The last error is read directly after the create, before another call can
                  // replace it.
                  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
                  // Asking for ownership at creation gives none when the mutex already exists, so
                  // the child has to wait and runs into the 30 ms limit.
                  const bool busy = WaitForSingleObject(h, 30) == WAIT_TIMEOUT;
                  HANDLE other = CreateMutex(nullptr, true, u"nlua2");
                  const bool fresh = GetLastError() == ERROR_SUCCESS;
                  CloseHandle(h);
                  CloseHandle(other);
                  return existed && busy && fresh ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(ReleaseMutex(first));
    // The one ownership was given up by the line before, so a second release must fail.
    EXPECT_FALSE(ReleaseMutex(first));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(InChild([] {
                  // The parent still has its handle open but no longer owns the mutex, so this
                  // wait succeeds within its limit.
                  HANDLE h = CreateMutex(nullptr, false, u"NLUA");
                  const bool taken = WaitForSingleObject(h, 200) == WAIT_OBJECT_0;
                  CloseHandle(h);
                  return taken ? 0 : 1;
              }),
              0);
    // Closes the parent's handle so that the next child is the only process holding the name.
    EXPECT_TRUE(CloseHandle(first));
    // A process that dies holding the last handle leaves no mutex behind.
    EXPECT_EQ(InChild([] {
                  // The handle is neither closed nor released on purpose, so that only the end of
                  // the process can clean it up.
                  CreateMutex(nullptr, true, u"NLUA");
                  ::_exit(0);
                  // Never reached, but it gives the lambda the int result that InChild passes to
                  // _exit.
                  return 0;
              }),
              0);
    HANDLE again = CreateMutex(nullptr, true, u"NLUA");
    // Success instead of ERROR_ALREADY_EXISTS shows that this call made a new mutex.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

TEST_F(SyncProcessTest, EventsWaitWithTimeouts) {
    // The second argument chooses manual reset and the third the initial state, so this event
    // starts unset and is reset by a successful wait, while the next one starts set and stays set.
    HANDLE automatic = CreateEvent(nullptr, false, false, nullptr);
    HANDLE manual = CreateEvent(nullptr, true, true, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // The same wait is repeated to show that the first one did not use up the manual event.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    std::thread setter([&] {
        // The delay lets the main thread normally start waiting first. If it is late, the event
        // simply stays set until the wait comes, so the result does not depend on timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(automatic);
    });
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
    // The thread uses the handle through a reference, so it has to end before the handle is
    // closed.
    setter.join();
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // the wait reset it
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST_F(SyncProcessTest, StartsInstalledProgramsAndJournalsEveryStart) {
    // An installed program: a script that writes its argument beside it.
    const std::string out = device_.host("Windows/args.txt");
    ASSERT_EQ(::mkdir(device_.host("Windows").c_str(), 0755), 0);
    // The script writes to a temporary name and then renames it, so the polling below can never
    // read a half-written file. It records the number of arguments together with the first one.
    ASSERT_TRUE(kivotest::WriteFile(device_.host("Windows/echo.exe"),
                                    "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$KIVO_DEVICE/Windows/args.txt.tmp\"\n"
                                    "mv \"$KIVO_DEVICE/Windows/args.txt.tmp\" \"$KIVO_DEVICE/Windows/args.txt\"\n"));
    ASSERT_EQ(::chmod(device_.host("Windows/echo.exe").c_str(), 0755), 0);

    ShellExecuteInfo info;
    // Upper and lower case differ from the installed Windows/echo.exe, and the path uses
    // backslashes, so the lookup has to map both.
    info.file = u"\\WINDOWS\\Echo.exe";
    // Spaces, a tab and a final backslash must all arrive unchanged in one single argument, which
    // the expected "1|" confirms.
    info.parameters = u"-LINK http://a.test/x y\t\\";
    info.show = SW_SHOW;
    ASSERT_TRUE(ShellExecuteEx(&info));
    EXPECT_GT(info.processId, 0);
    // The started program runs on its own, so the test polls for its output, 200 times 10 ms or
    // about two seconds at most.
    for (int i = 0; i < 200 && !kivotest::PathExists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kivotest::ReadFile(out), "1|-LINK http://a.test/x y\t\\");

    ShellExecuteInfo missing;
    missing.file = u"Windows\\Start Menu\\KIVO.exe";
    missing.parameters = u"-LINK http://a.test/";
    missing.verb = u"open";
    EXPECT_FALSE(ShellExecuteEx(&missing));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ProcessInformation pi;
    EXPECT_FALSE(CreateProcess(u"", u"x", &pi));
    // A path that climbs out of the device with ".." must be refused.
    EXPECT_FALSE(CreateProcess(u"\\..\\etc\\passwd", nullptr, &pi));

    const auto journal = ReadProcessJournal();
    // Four starts were tried and only the first succeeded, so failed ones are journaled too, in
    // the order of the calls.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0].call, "ShellExecuteEx");
    EXPECT_EQ(journal[0].program, "\\WINDOWS\\Echo.exe");
    EXPECT_EQ(journal[0].parameters, "-LINK http://a.test/x y\t\\");
    EXPECT_EQ(journal[0].verb, "");
    EXPECT_EQ(journal[0].show, SW_SHOW);
    EXPECT_EQ(journal[1].program, "Windows\\Start Menu\\KIVO.exe");
    EXPECT_EQ(journal[1].verb, "open");
    EXPECT_EQ(journal[2].call, "CreateProcess");
    EXPECT_EQ(journal[3].program, "\\..\\etc\\passwd");

    EXPECT_TRUE(PlaySound(u"alert.wav", nullptr, SND_SYNC));
    EXPECT_TRUE(MessageBeep(0x30));
    EXPECT_TRUE(MessageBeep(0xFFFFFFFFu));
    // Each line is a name, a tab and the flags or beep type in hexadecimal without a prefix, so
    // 0x30 appears as 30.
    EXPECT_EQ(kivotest::ReadFile(SoundJournalPath()), "alert.wav\t0\n*MessageBeep\t30\n*MessageBeep\tffffffff\n");
}

// The verb "Open" starts the program the file's extension is associated with, through its class
// or straight from the extension's own key; other verbs and files without one start the file.
TEST_F(SyncProcessTest, OpenStartsTheAssociatedProgram) {
    // The extension's default value names a class, and the command is stored under that class. The
    // .mp3 entry further down has its command directly under the extension.
    RegSetString(HKEY_CLASSES_ROOT, u".txt", nullptr, u"txtfile");
    RegSetString(HKEY_CLASSES_ROOT, u"txtfile\\Shell\\Open\\Command", nullptr, u"\"\\Windows\\notes.exe\" -view %1");
    RegSetString(HKEY_CLASSES_ROOT, u".mp3\\Shell\\Open\\Command", nullptr, u"\\Windows\\player.exe");
    // In the first case the quotes around the program are dropped and %1 becomes the file's path.
    // The player's command has no %1, so the path becomes its parameters, and .MP3 matches .mp3.
    // In the last case the only dot belongs to the directory, so the file has no extension.
    struct {
        const char16_t* file;
        const char16_t* verb;
        const char* program;
        const char* parameters;
    } cases[] = {
        {u"\\My Documents\\a b.txt", u"Open", "\\Windows\\notes.exe", "-view \\My Documents\\a b.txt"},
        {u"\\My Documents\\song.MP3", u"open", "\\Windows\\player.exe", "\\My Documents\\song.MP3"},
        {u"\\My Documents\\a.txt", u"Print", "\\My Documents\\a.txt", ""},
        {u"\\My Documents\\a.unknown", u"Open", "\\My Documents\\a.unknown", ""},
        {u"\\My.Documents\\noext", u"Open", "\\My.Documents\\noext", ""},
    };
    for (const auto& c : cases) {
        ShellExecuteInfo info;
        info.file = c.file;
        info.verb = c.verb;
        info.show = 5;
        EXPECT_FALSE(ShellExecuteEx(&info));  // none of them is installed
        const auto journal = ReadProcessJournal();
        ASSERT_FALSE(journal.empty());
        // The journal keeps growing over the cases, so the newest entry is the one that belongs to
        // this start.
        EXPECT_EQ(journal.back().program, c.program) << c.program;
        EXPECT_EQ(journal.back().parameters, c.parameters) << c.program;
        EXPECT_EQ(journal.back().show, 5);
    }
}

}  // namespace
