// Downloads through the engine callback, with the recording engine and the real download
// agent, while key scripts answer the boxes and the save-file dialog: plain downloads saved,
// cancelled, renamed around a taken name, moved again after a failed move and opened; the
// progress panel and the cancel command; compressed and Java content; the Java runtime's fetch
// agent; OMA downloads from the descriptor to Save As, with the agent's errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_download.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/commdlg.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/listview.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "plat/softkey.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Maps a device path to the host file behind it. A mapping that fails is reported but does not end
// the test, so later checks then run on whatever path came back.
std::string Host(const std::string& devicePath) {
  std::string host;
  EXPECT_TRUE(MapDevicePath(devicePath, &host)) << devicePath;
  return host;
}
bool There(const std::string& devicePath) { return fs::exists(Host(devicePath)); }
std::string Read(const std::string& devicePath) { return kivotest::ReadFile(Host(devicePath)); }
// Creates the parent folders first, so a test can plant a file in a folder the fresh device does
// not have yet.
void Write(const std::string& devicePath, const std::string& text) {
  const std::string host = Host(devicePath);
  fs::create_directories(fs::path(host).parent_path());
  kivotest::WriteFile(host, text);
}

std::string Utf8(const char16_t* s) { return s ? Utf16ToUtf8(s) : std::string("(null)"); }

// Gives each test a shell window, a context and a temporary device, with the recording engine
// behind them. The tests feed content in through Callback() and look at the results in the files,
// the recorded engine calls and the key script's dumps.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is shared by the whole process, so calls left by an earlier test would
    // otherwise be counted in this one.
    RecorderReset();
    std::string error;
    module_ = apptest::LoadShellResources(&error);
    ASSERT_NE(module_, nullptr) << error;
    App_SetResourceModule(module_);
    App_RegisterWindowClass(kAppWindowClass);
    window_ = CreateWindowEx(0, kAppWindowClass, nullptr, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);
    // The context is raw zeroed memory, so every pointer and request id in it starts as null or 0.
    // It is released with free, not delete.
    app_ = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
    app_->engine = RecorderEngine();
    app_->mainWindow = window_;
    app_->downloadContext = std::calloc(1, sizeof(AppDownloadContext));
    ASSERT_EQ(App_RegisterDownloadCallback(app_), 0);
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(app_));
    // Save As proposes My Documents, and the objects of OMA downloads are written to Temp first.
    // The test of the failed move removes the first folder again.
    fs::create_directories(Host("\\My Documents"));
    fs::create_directories(Host("\\Temp"));
    // These three settings take no context argument and so outlive app_. Each test has to start
    // from the same values, whatever the one before it left.
    Dl_SetInTemp(0);
    SetJava(false);
    App_SetOtherAppMode(0);
  }
  // The download and the agent are cleared while the context is still valid. The window's pointer
  // to the context is then zeroed before the context is freed, so that messages sent by
  // DestroyWindow cannot reach freed memory. The window is checked each time because a test may
  // already have closed it.
  void TearDown() override {
    App_ClearDownloadInfo(app_);
    App_DestroyDownloadAgent(app_);
    if (IsWindow(window_)) SetWindowLongPtr(window_, GWL_USERDATA, 0);
    std::free(app_);
    if (IsWindow(window_)) DestroyWindow(window_);
    App_SetMainWindow(nullptr);
    App_SetResourceModule(nullptr);
    if (module_) FreeLibrary(module_);
  }
  // The shell is made to read the setting again after the write, so a test can switch Java on and
  // off while the same window lives.
  void SetJava(bool on) {
    RegSetDword(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Kivo\\OEM\\JAVA", u"JavaSupport", on ? 1 : 0);
    App_ReadJavaSupport();
  }
  // The callback takes a pointer that is not const, hence the cast. Its answer is passed on
  // unchanged: 0 lets a page response go on, and an error code such as kDlGzipRefused ends it.
  std::int32_t Callback(std::int32_t code, const BeAppContent& c) {
    return App_EngineCallback(app_, window_, code, const_cast<BeAppContent*>(&c));
  }
  // Loads the key script; the dumps it takes are read back with Dumps().
  void Keys(const std::string& script) {
    std::string error;
    // A fatal check inside a helper leaves only the helper; the test that called it goes on
    // without a script.
    ASSERT_EQ(KeyScriptLoad(script, &error), kKeyScriptOk) << error;
  }
  // Both checks are needed. The status shows that the steps taken worked, and nothing pending
  // shows that as many boxes came as the script had answers for.
  void ExpectScriptDone() {
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending()) << "steps left: the dialogs asked fewer questions than expected";
  }
  // A whole plain download of the page requests' road (code 32): the head, then the body in
  // pieces of at most `piece` bytes.
  std::int32_t Plain(const char* type, const char16_t* url, const std::string& body, std::uint32_t id = 9,
                     const char* head = "HTTP/1.1 200 OK\r\n\r\n", std::size_t piece = 400) {
    BeAppContent h = beAppPart(id, kBeAppPartHeaders, 0);
    h.contentType = type;
    h.headers = reinterpret_cast<const std::uint8_t*>(head);
    h.headerLength = static_cast<std::uint32_t>(std::strlen(head));
    h.url = url;
    // The head announces the full body size, whatever the piece size is.
    h.contentLength = static_cast<std::uint32_t>(body.size());
    h.httpStatus = 200;
    std::int32_t status = Callback(kBeAppContentForShell, h);
    // A download refused at its head gets no body, and the refusal is the result. The gzip test
    // depends on this.
    if (status != 0) return status;
    std::size_t at = 0;
    // The loop runs at least once, so an empty body still sends one closing piece of 0 bytes. With
    // the default piece, 1500 bytes go out as 400, 400, 400 and 300.
    do {
      const std::size_t n = std::min(piece, body.size() - at);
      BeAppContent b = beAppPart(id, kBeAppPartBody, 0);
      b.data = reinterpret_cast<const std::uint8_t*>(body.data() + at);
      b.dataLength = static_cast<std::uint32_t>(n);
      at += n;
      // The position has already moved past this piece, so the last one says 0. For 1500 bytes the
      // four pieces carry 1, 1, 1 and 0.
      b.moreData = at < body.size() ? 1 : 0;
      status = Callback(kBeAppContentForShell, b);
      if (status != 0) return status;
    } while (at < body.size());
    return status;
  }
  // Returns the soft key bar's own line of the window dump, from its class name to the end of the
  // line, or an empty string when there is no bar. Labels elsewhere in the tree can therefore not
  // satisfy a check.
  std::string BarDump() {
    const std::string tree = DumpWindowTree();
    const std::size_t at = tree.find("KivoSoftKeyBar");
    return at == std::string::npos ? std::string() : tree.substr(at, tree.find('\n', at) - at);
  }
  // Compares the screen with a reference picture, byte for byte as PNG files. With
  // KIVO_UPDATE_REFERENCE set to 1 the new picture replaces the reference first, so the comparison
  // then proves nothing and the new reference has to be looked at.
  void ExpectScreen(const std::string& name) {
    // Only paint messages are taken, which brings the screen up to date and leaves all other
    // queued messages where they are.
    Msg m;
    while (PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessage(&m);
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    const fs::path dir = tmp ? tmp : "/tmp";
    fs::create_directories(dir);
    const std::string path = (dir / name).string();
    ASSERT_EQ(ScreenWritePng(path), 0);
    const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / name;
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      fs::copy_file(path, ref, fs::copy_options::overwrite_existing);
    // The contents are compared inside EXPECT_TRUE so that a failure prints the two paths and not
    // the bytes of both pictures.
    EXPECT_TRUE(kivotest::ReadFile(path) == kivotest::ReadFile(ref.string())) << "differs from " << ref << ": " << path;
  }
  // Declared first and so destroyed last: the device is there before SetUp runs and until after
  // TearDown has finished.
  kivotest::TempDevice dev_;
  HMODULE module_ = nullptr;
  HWND window_ = nullptr;
  AppContext* app_ = nullptr;
};

// Makes a repeatable text of lower-case letters, "ahovc" and so on, repeating after 26. A lost or
// doubled piece of 400 bytes shifts the pattern and is noticed. There is no zero byte in it, which
// the test of the body kept in memory needs.
std::string Body(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i * 7 % 26);
  return s;
}

bool Has(const std::string& dump, const std::string& text) { return dump.find(text) != std::string::npos; }

TEST_F(Downloads, APlainDownloadIsSavedWhereTheUserSaysOrDeletedOnCancel) {
  const std::string body = Body(1500);
  // Save: the dialog proposes the name, OK moves the file, No leaves it unopened.
  Keys("dump\nkey f1\ndump\nkey f2\n");
  // The type's name parameter gives the file name here; the URL would only have offered "get".
  EXPECT_EQ(Plain("application/octet-stream; name=\"report.bin\"", u"http://h/get", body), 0);
  ExpectScriptDone();
  std::vector<std::string> dumps = KeyScriptDumps();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_TRUE(Has(dumps[0], "\"Save as\"")) << dumps[0];
  EXPECT_TRUE(Has(dumps[0], "\"report.bin\"")) << dumps[0];
  // The dump writes each backslash twice, so the text stands for the path \My
  // Documents\report.bin.
  EXPECT_TRUE(Has(dumps[1], "report.bin was saved as \\\\My Documents\\\\report.bin")) << dumps[1];
  EXPECT_EQ(Read("\\My Documents\\report.bin"), body);
  // The download is written to the root folder and moved on OK, so no copy may stay behind there.
  EXPECT_FALSE(There("\\report.bin"));
  // The record is done with; the main bar is back.
  EXPECT_EQ(app_->download.requestId, 0u);
  EXPECT_EQ(app_->downloadFileName, nullptr);
  EXPECT_TRUE(Has(BarDump(), "left=50189:Go to")) << BarDump();
  // Cancel deletes the download.
  Keys("key f2\n");
  // The URL's "notes" has no extension, so the file would be notes.txt, after the type. Both the
  // root and the proposed folder are checked for it.
  EXPECT_EQ(Plain("text/plain", u"http://h/notes", "some notes"), 0);
  ExpectScriptDone();
  EXPECT_FALSE(There("\\notes.txt"));
  EXPECT_FALSE(There("\\My Documents\\notes.txt"));
}

TEST_F(Downloads, ATakenNameIsLeftAloneAndTheDownloadTakesTheNextFreeOne) {
  // Two names are taken so that the number really has to be counted up: with song.mp3 and
  // song-1.mp3 there, the next free one is song-2.mp3. A fixed "-1" would fail here.
  Write("\\song.mp3", "the user's own");
  Write("\\song-1.mp3", "another of the user's");
  Keys("dump\nkey f2\n");
  EXPECT_EQ(Plain("audio/mp3", u"http://h/music/song.mp3", "fresh bytes"), 0);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_TRUE(Has(KeyScriptDumps()[0], "\"song-2.mp3\"")) << KeyScriptDumps()[0];
  // Cancel deleted the download's own file, nothing else.
  EXPECT_EQ(Read("\\song.mp3"), "the user's own");
  EXPECT_EQ(Read("\\song-1.mp3"), "another of the user's");
  EXPECT_FALSE(There("\\song-2.mp3"));
}

TEST_F(Downloads, ServerNamesStayInsideTheRootFolder) {
  // Each download takes one pair of keys: f1 accepts the proposed name and f2 declines to open the
  // file.
  Keys("key f1\nkey f2\nkey f1\nkey f2\n");
  // The folder steps are dropped from the name, and text/plain adds the extension, which leaves
  // x.txt. The second name loses its leading dot as well and becomes hidden.txt.
  EXPECT_EQ(Plain("text/plain; name=..\\..\\x", u"http://h/a", "one"), 0);
  EXPECT_EQ(Plain("text/plain", u"http://h/..%2f../.hidden", "two"), 0);
  ExpectScriptDone();
  EXPECT_EQ(Read("\\My Documents\\x.txt"), "one");
  EXPECT_EQ(Read("\\My Documents\\hidden.txt"), "two");
  // This looks at the host folder above the device's root, where a name that kept its ".." could
  // have put the file.
  EXPECT_FALSE(fs::exists(fs::path(DeviceRoot()).parent_path() / "x.txt"));
}

TEST_F(Downloads, AFailedMoveSaysSoAndAsksAgain) {
  // The download itself still succeeds, since it is written to the root folder. Only the move into
  // the missing folder fails.
  fs::remove_all(Host("\\My Documents"));
  // OK fails (no such folder): string 111 under the file's name, then the dialog again.
  Keys("key f1\ndump\nkey return\ndump\nkey f2\n");
  EXPECT_EQ(Plain("text/plain", u"http://h/a.txt", "text"), 0);
  ExpectScriptDone();
  const std::vector<std::string> dumps = KeyScriptDumps();
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_TRUE(Has(dumps[0], "The file could not be saved there.")) << dumps[0];
  EXPECT_TRUE(Has(dumps[0], "\"a.txt\"")) << dumps[0];
  EXPECT_TRUE(Has(dumps[1], "\"Save as\"")) << dumps[1];
  // The failed move leaves the file in the root folder, and the Cancel that follows has to delete
  // it from there.
  EXPECT_FALSE(There("\\a.txt"));
}

TEST_F(Downloads, YesOpensTheSavedFileWithItsAssociatedProgram) {
  // The association takes two steps: the extension names a class, and the class holds the open
  // command. In that command %1 becomes the saved file's path.
  RegSetString(HKEY_CLASSES_ROOT, u".txt", nullptr, u"txtfile");
  RegSetString(HKEY_CLASSES_ROOT, u"txtfile\\Shell\\Open\\Command", nullptr, u"\"\\Windows\\viewer.exe\" -open %1");
  Keys("key f1\nkey f1\n");
  EXPECT_EQ(Plain("text/plain", u"http://h/b", "text"), 0);
  ExpectScriptDone();
  const std::vector<ProcessStart> starts = ReadProcessJournal();
  // This check is fatal because back() on an empty journal would be undefined.
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back().call, "ShellExecuteEx");
  EXPECT_EQ(starts.back().program, "\\Windows\\viewer.exe");
  EXPECT_EQ(starts.back().parameters, "-open \\My Documents\\b.txt");
  EXPECT_EQ(starts.back().verb, "Open");
  EXPECT_EQ(starts.back().show, 5);
}

TEST_F(Downloads, TheProgressPanelShowsABarOnlyWhenTheSizeIsKnown) {
  // These are references into the context's slots, not copies, so they follow the panel as it is
  // created and hidden further down.
  HWND& panel = reinterpret_cast<HWND&>(app_->progressWindows[0]);
  HWND& bar = reinterpret_cast<HWND&>(app_->progressWindows[1]);
  HWND& label = reinterpret_cast<HWND&>(app_->progressWindows[2]);
  Dl_SetTotal(2000);
  DlProgress_Update(app_, 1000);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(bar, nullptr);
  // 1000 bytes of the 2000 announced put the bar at 50.
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 50);
  EXPECT_EQ(Utf8(GetWindowTextString(label).c_str()), " 1000 B");
  EXPECT_TRUE(Has(BarDump(), "left=50259:Cancel")) << BarDump();
  ExpectScreen("download-bar.png");
  struct {
    std::uint32_t received;
    const char* text;
  } withBar[] = {{1023, " 1023 B"}, {1024, " 1 KB"}, {1536, " 1 KB"}};
  // Sizes below 1024 are shown in bytes and larger ones in whole kilobytes, rounded down: 1023
  // stays " 1023 B", while 1536 is 1.5 KB and shows as " 1 KB".
  for (const auto& c : withBar) {
    DlProgress_Update(app_, c.received);
    EXPECT_EQ(Utf8(GetWindowTextString(label).c_str()), c.text);
  }
  DlProgress_Hide(app_);
  EXPECT_EQ(panel, nullptr);
  // Hiding the panel also forgets the total. The next update therefore has no known size and
  // brings up the form without a bar, whose text ends in "received".
  EXPECT_EQ(Dl_GetTotal(), 0u);
  EXPECT_TRUE(Has(BarDump(), "left=50189:Go to")) << BarDump();
  DlProgress_Update(app_, 1023);
  EXPECT_EQ(bar, nullptr);
  EXPECT_EQ(Utf8(GetWindowTextString(label).c_str()), " 1023 bytes received");
  DlProgress_Update(app_, 2048);
  EXPECT_EQ(Utf8(GetWindowTextString(label).c_str()), " 2 KB received");
  ExpectScreen("download-nobar.png");
  DlProgress_Hide(app_);
}

TEST_F(Downloads, CancelDownloadStopsTheRequestAndDropsThePartialFile) {
  BeAppContent h = beAppPart(9, kBeAppPartHeaders, 0);
  h.contentType = "video/3gpp";
  h.headers = reinterpret_cast<const std::uint8_t*>("H");
  h.headerLength = 1;
  h.url = u"http://h/clip.3gp";
  ASSERT_EQ(Callback(kBeAppContentForShell, h), 0);
  BeAppContent b = beAppPart(9, kBeAppPartBody, 0);
  b.data = reinterpret_cast<const std::uint8_t*>("partial");
  b.dataLength = 7;
  // With more data announced, the download is still open when the cancel command comes: the
  // partial file exists and the Cancel key is showing.
  b.moreData = 1;
  ASSERT_EQ(Callback(kBeAppContentForShell, b), 0);
  ASSERT_TRUE(There("\\clip.3gp"));
  EXPECT_TRUE(Has(BarDump(), "left=50259:Cancel")) << BarDump();
  // SendMessage returns only after the command has been handled, so its results can be checked at
  // once.
  SendMessage(window_, WM_COMMAND, kCmdCancelDownload, 0);
  EXPECT_FALSE(There("\\clip.3gp"));
  EXPECT_EQ(app_->progressWindows[0], nullptr);
  EXPECT_EQ(app_->download.requestId, 0u);
  EXPECT_EQ(app_->downloadFailed, 1u);
  EXPECT_TRUE(Has(BarDump(), "left=50189:Go to")) << BarDump();
  bool stopped = false;
  // All recorded calls are searched, since the stop need not be the last one. It has to carry 9,
  // the id the parts were sent under.
  for (const BeCall& c : Recorder().calls) stopped |= c.name == "beStopAppRequest" && c.code == 9;
  EXPECT_TRUE(stopped);
}

// A disk that fills while a download is written (files may grow no further than 64 KiB): the
// piece that does not fit answers the write error, whether it waits in the library's buffer
// until the file is closed or is written at once, and whether it is the last piece or not. The
// cut file is deleted and never offered as the download.
TEST_F(Downloads, ADiskThatFillsEndsTheDownloadWithTheWriteError) {
  struct Case {
    std::size_t body;
    std::size_t piece;
  };
  // The limit is 65536 bytes. Pieces of 4096 fill it exactly with 16, so the 17th fails; of the
  // 400-byte pieces 163 fit (65200 bytes) and the 164th crosses it. The last two cases are 100
  // bytes too long: once within a single piece, once as a small final piece after one that fits
  // exactly.
  const Case cases[] = {
      {192 * 1024, 4096}, {192 * 1024, 400}, {192 * 1024, 192 * 1024}, {65636, 65636}, {65636, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body) + " in pieces of " + std::to_string(c.piece));
    // A Save As that must not come is cancelled rather than left waiting.
    Keys("dump\nkey f2\n");
    std::int32_t status = 0;
    {
      // The limit holds only inside this block, so loading the script before it and the checks
      // after it run without one.
      kivotest::FileSizeLimit full(64 * 1024);
      status = Plain("application/octet-stream; name=\"full.bin\"", u"http://h/get", Body(c.body), 9,
                     "HTTP/1.1 200 OK\r\n\r\n", c.piece);
    }
    EXPECT_EQ(status, kDlFileWriteFailed);
    EXPECT_TRUE(KeyScriptDumps().empty()) << KeyScriptDumps()[0];
    EXPECT_FALSE(There("\\full.bin"));
    EXPECT_EQ(app_->download.requestId, 0u);
    EXPECT_EQ(app_->downloadFileName, nullptr);
    std::string error;
    // No box came, so the cancel script is still waiting. Loading an empty one drops it, or it
    // could answer a box of a later case.
    ASSERT_EQ(KeyScriptLoad("", &error), kKeyScriptOk) << error;
  }
}

// A body kept in memory (no name can be made for it) and an OMA descriptor grow by doubling:
// of 4,096 pieces only a few move the body to a larger block, so the copying of all the pieces
// together stays below twice the body, not the square of the pieces.
TEST_F(Downloads, ABodyKeptInMemoryIsNotCopiedWholeForEveryPiece) {
  constexpr std::size_t kPieces = 4096;
  constexpr std::size_t kPiece = 16;
  const std::string body = Body(kPieces * kPiece);
  // The two types reach memory in different ways. The first has no usable name in "nameless" and
  // is marked inMemory; the descriptor is collected for the agent and is not marked.
  for (const char* type : {"application/octet-stream", "application/vnd.oma.dd+xml"}) {
    SCOPED_TRACE(type);
    BeAppContent h = beAppPart(9, kBeAppPartHeaders, 0);
    h.contentType = type;
    h.headers = reinterpret_cast<const std::uint8_t*>("H");
    h.headerLength = 1;
    h.url = u"nameless";
    ASSERT_EQ(Callback(kBeAppContentForShell, h), 0);
    std::size_t moves = 0;
    for (std::size_t i = 0; i < kPieces; ++i) {
      BeAppContent b = beAppPart(9, kBeAppPartBody, 0);
      b.data = reinterpret_cast<const std::uint8_t*>(body.data() + i * kPiece);
      b.dataLength = kPiece;
      // Every piece says that more follows, even the last, so the body is never finished and can
      // still be examined below.
      b.moreData = 1;
      const std::uint8_t* before = app_->download.memoryBody;
      ASSERT_EQ(Callback(kBeAppContentForShell, b), 0) << i;
      // A changed address means the body moved to another block; the first allocation counts too,
      // since the pointer was null. Growing in place is not counted because nothing shows outside.
      moves += app_->download.memoryBody != before;
    }
    ASSERT_EQ(app_->download.inMemory, std::strcmp(type, "application/octet-stream") == 0 ? 1 : 0);
    ASSERT_EQ(app_->download.received, body.size());
    // Reading the body as a C string also checks that a zero byte follows the last piece. Without
    // it the comparison would run past the end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(app_->download.memoryBody)), body);
    // Doubling from the first piece to 64 KiB moves the body a dozen times or so.
    EXPECT_LE(moves, 16u);
    // Both types use request id 9, so the unfinished body has to be dropped before the second one
    // starts.
    App_ClearDownloadInfo(app_);
  }
}

TEST_F(Downloads, CompressedDownloadsAreRefused) {
  const char* gzip = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
  // No keys are loaded because the refusal comes at the head, before any box could open.
  EXPECT_EQ(Plain("text/plain", u"http://h/z", "x", 9, gzip), kDlGzipRefused);
  EXPECT_EQ(app_->download.requestId, 0u);
  // Only the Content-Encoding line counts, without regard to case.
  Keys("key f2\n");
  // The header name is in lower case and its value is harmless, while "gzip" stands in another
  // header. A search of the whole head for the word would refuse this download wrongly.
  EXPECT_EQ(Plain("text/plain", u"http://h/y", "x", 9, "HTTP/1.1 200 OK\r\ncontent-encoding: identity\r\nX-Note: gzip\r\n\r\n"), 0);
  ExpectScriptDone();
  // On the shell's own road the request is stopped.
  app_->download.requestId = 7;
  BeAppContent h = beAppPart(7, kBeAppPartHeaders, 0);
  h.contentType = "text/plain";
  h.headers = reinterpret_cast<const std::uint8_t*>(gzip);
  h.headerLength = static_cast<std::uint32_t>(std::strlen(gzip));
  h.url = u"http://h/z";
  // The answer is 0 even though the download is refused. On this road the refusal shows only in
  // the stop call for request 7.
  EXPECT_EQ(Callback(kBeAppAppRequestContent, h), 0);
  ASSERT_FALSE(Recorder().calls.empty());
  EXPECT_EQ(Recorder().calls.back().name, "beStopAppRequest");
  EXPECT_EQ(Recorder().calls.back().code, 7u);
}

// The Java runtime's window, which hears the progress of a Java archive.
std::vector<LPARAM> gMidpProgress;
// Collects the lParam of message 1028, the number of bytes received so far. The last one has to
// equal the whole body, 900.
LRESULT MidpProc(HWND w, std::uint32_t m, WPARAM wp, LPARAM lp) {
  if (m == 1028) gMidpProgress.push_back(lp);
  return DefWindowProc(w, m, wp, lp);
}

TEST_F(Downloads, JavaContentGoesToTheJavaRuntimeOnlyWhenJavaIsOn) {
  WindowClass wc;
  wc.proc = MidpProc;
  wc.className = u"MIDP";
  RegisterClass(wc);
  HWND midp = CreateWindowEx(0, u"MIDP", nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  struct Case {
    const char* type;
    bool java;
    const char* keys;       // what the dialogs are answered
    bool saveOffered;       // the first dump shows the save-file dialog
    bool midpHeard;
  } cases[] = {
      {"application/java-archive", true, "", false, true},
      {"application/java-archive", false, "dump\nkey f2\n", true, false},
      {"application/java", true, "", false, true},
      // With Java on a descriptor shows the panel, is not saved and asks to install.
      {"text/vnd.sun.j2me.app-descriptor", true, "dump\nkey f2\n", false, false},
      {"text/vnd.sun.j2me.app-descriptor", false, "dump\nkey f2\n", true, false},
  };
  for (const Case& c : cases) {
    SetJava(c.java);
    gMidpProgress.clear();
    Keys(c.keys);
    EXPECT_EQ(Plain(c.type, u"http://h/game.jar", Body(900)), 0) << c.type;
    // The Java hand-off closes the browser (a posted WM_CLOSE): taken here, not obeyed.
    Msg m;
    // Messages are taken for all windows of the thread. Obeying WM_CLOSE would close window_,
    // which the remaining cases still need.
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message != WM_CLOSE) DispatchMessage(&m);
    ExpectScriptDone();
    const std::vector<std::string> dumps = KeyScriptDumps();
    const bool saveShown = !dumps.empty() && Has(dumps[0], "\"Save as\"");
    EXPECT_EQ(saveShown, c.saveOffered) << c.type << " java " << c.java << (dumps.empty() ? "" : dumps[0]);
    EXPECT_EQ(!gMidpProgress.empty(), c.midpHeard) << c.type << " java " << c.java;
    if (c.midpHeard) {
      EXPECT_EQ(gMidpProgress.back(), 900);
    }
    // Removes what this case may have left so that the next one does not find the name taken.
    // Removing a file that is not there does no harm.
    fs::remove(Host("\\game.jar"));
  }
  DestroyWindow(midp);
}

TEST_F(Downloads, TheJavaFetchAgentsBodyIsStoredAndTheBrowserClosesItself) {
  SetJava(true);
  App_SetOtherAppMode(1);
  // Set by hand in place of a fetch by the agent; the parts below carry the same id.
  app_->download.requestId = 7;
  const std::string body = Body(2500);
  BeAppContent h = beAppPart(7, kBeAppPartHeaders, 0);
  h.contentType = "application/java-archive";
  h.headers = reinterpret_cast<const std::uint8_t*>("HTTP/1.1 200 OK\r\n\r\n");
  h.headerLength = 19;
  h.url = u"http://h/apps/tetra.jar";
  // In this mode the callback answers 1 for the head and for each piece, where the other downloads
  // here get 0.
  EXPECT_EQ(Callback(kBeAppAppRequestContent, h), 1);
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    BeAppContent b = beAppPart(7, kBeAppPartBody, 0);
    b.data = reinterpret_cast<const std::uint8_t*>(body.data() + at);
    b.dataLength = static_cast<std::uint32_t>(std::min<std::size_t>(1000, body.size() - at));
    // The 2500 bytes go as 1000, 1000 and 500, and only the third piece says that nothing follows.
    b.moreData = at + 1000 < body.size();
    EXPECT_EQ(Callback(kBeAppAppRequestContent, b), 1);
  }
  EXPECT_EQ(Read("\\tetra.jar"), body);
  Msg m;
  bool closing = false;
  // The close request is noted but not dispatched, so window_ stays alive for TearDown.
  while (PeekMessage(&m, window_, 0, 0, PM_REMOVE)) {
    if (m.message == WM_CLOSE)
      closing = true;
    else
      DispatchMessage(&m);
  }
  EXPECT_TRUE(closing);
  App_SetOtherAppMode(0);
}

// ---- OMA downloads through the real agent.

std::string Descriptor(std::uint32_t size, const char* type = "image/png", const char* extra = "") {
  // The object's address and name are fixed, so an image/png object is saved as Picture.png. The
  // size is the one the question shows; extra elements go in just before the closing tag.
  return "<?xml version=\"1.0\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n<type>" +
         std::string(type) + "</type>\n<size>" + std::to_string(size) +
         "</size>\n<objectURI>http://h/objects/picture.png</objectURI>\n<name>Picture</name>\n" + extra + "</media>\n";
}

// Plays both halves of an OMA download. The descriptor comes in as a page response, and the object
// comes in on the shell's own road, under the id the shell stored when the agent asked for it.
class OmaDownloads : public Downloads {
 protected:
  // The descriptor arrives as a page response; the agent then asks its questions.
  std::int32_t Start(const std::string& dd) {
    // Pieces of 100 bytes split the descriptor, so it has to be put together before the agent can
    // read it.
    return Plain("application/vnd.oma.dd+xml", u"http://h/dd/picture.dd", dd, 5, "HTTP/1.1 200 OK\r\n\r\n", 100);
  }
  // The object's response on the shell's own road.
  void Object(std::uint32_t status, const char* type, const std::string& body) {
    // Read anew on each call, because every fetch by the agent may bring a new id. Start() must
    // have led to a fetch first.
    const std::uint32_t id = app_->download.requestId;
    BeAppContent h = beAppPart(id, kBeAppPartHeaders, 0);
    h.contentType = type;
    h.headers = reinterpret_cast<const std::uint8_t*>("HTTP/1.1 200 OK\r\n\r\n");
    h.headerLength = 19;
    // The status given here is the one that counts: the raw head above says 200 OK even when a
    // test answers with 401.
    h.httpStatus = status;
    h.url = u"http://h/objects/picture.png";
    h.contentLength = static_cast<std::uint32_t>(body.size());
    Callback(kBeAppAppRequestContent, h);
    BeAppContent b = beAppPart(id, kBeAppPartBody, 0);
    b.data = reinterpret_cast<const std::uint8_t*>(body.data());
    b.dataLength = static_cast<std::uint32_t>(body.size());
    b.moreData = 0;
    Callback(kBeAppAppRequestContent, b);
  }
  // Lists the agent's own requests since the last RecorderReset. Page loads made with beFetchUrl
  // are left out.
  std::vector<std::u16string> Fetches() {
    std::vector<std::u16string> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchAppRequest") out.push_back(c.text);
    return out;
  }
};

TEST_F(OmaDownloads, TheObjectIsConfirmedByItsSizeWrittenToTempAndSaved) {
  // 1023 is the largest size still announced in bytes; the second half of the test uses 1024,
  // which becomes "1 KB".
  const std::string object = Body(1023);
  Keys("dump\nkey f1\n");
  EXPECT_EQ(Start(Descriptor(1023)), 0);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_TRUE(Has(KeyScriptDumps()[0], "Download Picture (1023 bytes)?")) << KeyScriptDumps()[0];
  ASSERT_EQ(Fetches(), (std::vector<std::u16string>{u"http://h/objects/picture.png"}));
  // f1 saves the object under the proposed name, and f2 answers No to opening it.
  Keys("dump\nkey f1\nkey f2\n");
  Object(200, "image/png", object);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_TRUE(Has(KeyScriptDumps()[0], "\"Picture.png\"")) << KeyScriptDumps()[0];
  EXPECT_EQ(Read("\\My Documents\\Picture.png"), object);
  EXPECT_FALSE(There("\\Temp\\Picture.png"));
  EXPECT_EQ(Dl_IsInTemp(), 1);
  // A kilobyte is announced in KB; No refuses with string 191.
  Keys("dump\nkey f2\ndump\nkey return\n");
  EXPECT_EQ(Start(Descriptor(1024)), 0);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 2u);
  EXPECT_TRUE(Has(KeyScriptDumps()[0], "Download Picture (1 KB)?")) << KeyScriptDumps()[0];
  EXPECT_TRUE(Has(KeyScriptDumps()[1], "The download was cancelled.")) << KeyScriptDumps()[1];
  // The one fetch is the first download's. Saying No must not add another.
  EXPECT_EQ(Fetches().size(), 1u);
}

TEST_F(OmaDownloads, TheTypeCheckTakesPrefixesOfTheAcceptedTypes) {
  // The given type has to be the beginning of an accepted entry, compared with case and parameters
  // included. "audio" begins one and passes; "image/pngx" is longer than "image/png" and fails;
  // "q=0.5" matches an entry where "q=0.9" does not.
  struct {
    const char* type;
    std::int32_t result;
  } cases[] = {
      {"text/vnd.wap.wml", 0},        {"image/png", 0},
      {"audio", 0},                   {"text/vnd.wap.wml; q=0.5", 0},
      {"text/vnd.wap.wml; q=0.9", kDlTypeRefused}, {"image/pngx", kDlTypeRefused},
      {"IMAGE/PNG", kDlTypeRefused},  {"application/x-unknown", kDlTypeRefused},
  };
  for (const auto& c : cases) {
    DlTypeCheck check{c.type};
    EXPECT_EQ(App_DownloadCallback(app_, nullptr, kDlCbTypeCheck, &check), c.result) << c.type;
  }
  // A descriptor of a refused type ends in string 195.
  Keys("dump\nkey return\n");
  // The agent refuses after reading the descriptor, so the page response itself still answers 0
  // and the refusal is seen in the box and the missing fetch.
  EXPECT_EQ(Start(Descriptor(10, "application/x-unknown")), 0);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_TRUE(Has(KeyScriptDumps()[0], "This kind of content cannot be downloaded.")) << KeyScriptDumps()[0];
  EXPECT_TRUE(Fetches().empty());
}

TEST_F(OmaDownloads, AgentErrorsAreShownByCodeAndAFailureStopsTheNextUrl) {
  struct {
    std::int32_t error;
    const char* text;  // null: no box
  } cases[] = {
      {kDlTypeRefused, "This kind of content cannot be downloaded."},
      {kDlNoRoom, "There is not enough memory for the download."},
      {kDlBadVersion, "This download's version is not supported."},
      {kDlBadDescriptor, "The download description is not valid."},
      {kDlAuthFailed, "The download needs a user name and password that were not given."},
      {-1, "The download failed."},
      {kDlUserCancelled, nullptr},
  };
  for (const auto& c : cases) {
    // Where no box is expected the script is empty. The user's own cancel is such a case, yet it
    // still has to leave the failed mark set.
    Keys(c.text ? "dump\nkey return\n" : "");
    DlFailure f{c.error, 0, 1};
    EXPECT_EQ(App_DownloadCallback(app_, nullptr, kDlCbFailed, &f), 0);
    ExpectScriptDone();
    if (c.text) {
      ASSERT_EQ(KeyScriptDumps().size(), 1u) << c.error;
      EXPECT_TRUE(Has(KeyScriptDumps()[0], c.text)) << KeyScriptDumps()[0];
    }
    EXPECT_EQ(app_->downloadFailed, 1u);
  }
  RecorderReset();
  DlNextUrl next{u"http://h/next"};
  // After a failure the callback answers 0 but loads nothing. Once the mark is cleared, the same
  // request reaches the engine.
  EXPECT_EQ(App_DownloadCallback(app_, nullptr, kDlCbNextUrl, &next), 0);
  EXPECT_TRUE(Recorder().calls.empty());
  app_->downloadFailed = 0;
  EXPECT_EQ(App_DownloadCallback(app_, nullptr, kDlCbNextUrl, &next), 0);
  ASSERT_EQ(Recorder().calls.size(), 1u);
  EXPECT_EQ(Recorder().calls[0].name, "beFetchUrl");
  EXPECT_EQ(Recorder().calls[0].text, u"http://h/next");
}

TEST_F(OmaDownloads, AnObjectBehindA401EndsWithTheCredentialsString) {
  Keys("key f1\n");
  ASSERT_EQ(Start(Descriptor(20)), 0);
  ExpectScriptDone();
  // Every round answers 401; the agent asks for credentials (left empty) and gives up.
  Keys("dump\nkey return\n");
  // Stops when the shell has no request left or the error box has been dumped. The limit of 8
  // rounds keeps an agent that never gives up from hanging the test.
  for (int round = 0; round < 8 && app_->download.requestId != 0 && KeyScriptDumps().empty(); ++round)
    Object(401, "text/html", "no");
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_TRUE(Has(KeyScriptDumps()[0], "The download needs a user name and password that were not given."))
      << KeyScriptDumps()[0];
  EXPECT_FALSE(There("\\Temp\\Picture.png"));
  // Credentials the agent does hold go to the engine as Basic.
  RecorderReset();
  // The structure starts zeroed, and the copies below add no terminator of their own: the zeros
  // after "ann" and "secret" end the strings.
  DlCredentials credentials{};
  std::u16string user = u"ann", password = u"secret";
  std::copy(user.begin(), user.end(), credentials.user);
  std::copy(password.begin(), password.end(), credentials.password);
  const std::string report = "900 Success";
  DlFetchRequest fetch{u"http://h/notify", reinterpret_cast<const std::uint8_t*>(report.data()),
                       static_cast<std::uint32_t>(report.size()), 0, &credentials};
  EXPECT_EQ(App_DownloadCallback(app_, nullptr, kDlCbFetch, &fetch), 0);
  ASSERT_EQ(Recorder().calls.size(), 1u);
  const BeCall& call = Recorder().calls[0];
  EXPECT_EQ(call.name, "beFetchAppRequest");
  EXPECT_EQ(call.text, u"http://h/notify");
  EXPECT_EQ(call.scheme, 1);
  EXPECT_EQ(call.user, u"ann");
  EXPECT_EQ(call.password, u"secret");
  // The recorded word is the length of the report sent along, the 11 bytes of "900 Success".
  EXPECT_EQ(call.words, (std::vector<std::uint32_t>{11}));
  // The shell has to keep the id the engine gave out, since the parts of the answer are matched by
  // it.
  EXPECT_EQ(app_->download.requestId, Recorder().nextAppRequest);
}

}  // namespace
