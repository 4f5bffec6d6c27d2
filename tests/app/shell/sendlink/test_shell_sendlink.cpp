// Send link, mail and call against the recording engine and the platform's composer and call
// stand-ins: the entries by what the page offers, keys 1-9, each entry's request, a failing
// composer, "mailto:", "tel:" and "wtai://wp/mc;" addresses, and the home screen's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_sendlink.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/listview.h"
#include "plat/messaging.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr char16_t kPage[] = u"http://news.example/today";
constexpr char16_t kLink[] = u"http://news.example/story?id=7";
constexpr char16_t kObject[] = u"\\Temp\\picture.jpg";

// One journalled request as the test reads it: the call and its fields, tab-joined.
std::vector<std::string> Requests() {
  std::vector<std::string> out;
  for (const MessagingRequest& r : ReadMessagingJournal()) {
    std::string line = r.call;
    for (const std::string& f : r.fields) line += "|" + f;
    out.push_back(line);
  }
  return out;
}

class SendLink : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    std::string error;
    module_ = apptest::LoadShellResources(&error);
    ASSERT_NE(module_, nullptr) << error;
    App_SetResourceModule(module_);
    RegisterControlClasses();
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
    MessagingClearScripts();
  }
  void TearDown() override {
    App_SetResourceModule(nullptr);
    if (module_) FreeLibrary(module_);
  }
  // Runs the dialog on the record under the key script; the dumps it made.
  std::vector<std::string> Run(SendLinkRecord record, const std::string& keys) {
    std::string error;
    EXPECT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    EXPECT_EQ(SendLink_Show(nullptr, &record), 0);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending());
    EXPECT_EQ(App_GetTopDialog(), nullptr);
    return KeyScriptDumps();
  }
  void ExpectPicture(const std::string& png, const std::string& name) {
    const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / name;
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(kivotest::ReadFile(png) == kivotest::ReadFile(ref.string())) << "differs from " << ref << ": " << png;
  }

  kivotest::TempDevice dev;
  HMODULE module_ = nullptr;
};

const SendLinkRecord kPageOnly{kPage, nullptr, nullptr, kSendLinkPage};
SendLinkRecord WithLink() { return {kPage, const_cast<char16_t*>(kLink), nullptr, kSendLinkPage | kSendLinkLink}; }
SendLinkRecord WithAll() {
  return {kPage, const_cast<char16_t*>(kLink), kObject, kSendLinkPage | kSendLinkLink | kSendLinkObject};
}

TEST_F(SendLink, TheListShowsTwoEntriesForEachPartPresent) {
  struct Case {
    SendLinkRecord record;
    const char* picture;
    std::vector<std::string> rows;
  } cases[] = {
      {kPageOnly, "sendlink_page.png", {"1   Page address as text message", "2   Page address as e-mail"}},
      {WithLink(), "sendlink_link.png",
       {"1   Page address as text message", "2   Page address as e-mail", "3   Link as text message",
        "4   Link as e-mail"}},
      {WithAll(), "sendlink_object.png",
       {"1   Page address as text message", "2   Page address as e-mail", "3   Link as text message",
        "4   Link as e-mail", "5   Object as multimedia message", "6   Object as e-mail"}},
  };
  for (const Case& c : cases) {
    // The rows, read from the list of the same dialog made modeless.
    SendLinkRecord record = c.record;
    HWND dialog = CreateDialogParam(module_, kSendLinkDialog, nullptr, SendLink_DlgProc,
                                    reinterpret_cast<LPARAM>(&record));
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, kSendLinkList);
    std::vector<std::string> rows;
    for (LRESULT i = 0; i < SendMessage(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
      char16_t text[128] = {};
      LVITEM item;
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<std::int32_t>(i);
      item.pszText = text;
      item.cchTextMax = 128;
      SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
      rows.push_back(Utf16ToUtf8(text));
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0), 0);
    EXPECT_EQ(GetFocus(), list);
    DestroyWindow(dialog);
    const std::string png = dev.root() + "/" + c.picture;
    const auto dumps = Run(c.record, "png " + png + "\ndump\nkey f2\n");
    ASSERT_EQ(dumps.size(), 1u);
    const std::string& dump = dumps[0];
    EXPECT_NE(dump.find("Dialog id=0 \"Send link\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("left=50276:Send right=50277:Cancel"), std::string::npos) << dump;
    ExpectPicture(png, c.picture);
  }
  EXPECT_TRUE(Requests().empty());  // Cancel sends nothing
}

// Each entry's request, chosen with Down and Send, or with its number at once.
TEST_F(SendLink, EachEntrySendsItsPartThroughTheComposer) {
  const std::string page = "news.example/today";
  struct Case {
    SendLinkRecord record;
    std::string keys;
    std::string request;
  } cases[] = {
      {kPageOnly, "key f1\n", "MailComposeMessage|1|SMS|IPM.NOTE||http://news.example/today|"},
      {kPageOnly, "key down\nkey f1\n", "MailComposeMessage|1|ActiveSync|IPM.NOTE||http://news.example/today|"},
      {WithLink(), "key 3\n", "MailComposeMessage|1|SMS|IPM.NOTE||http://news.example/story?id=7|"},
      {WithLink(), "key 4\n", "MailComposeMessage|1|ActiveSync|IPM.NOTE||http://news.example/story?id=7|"},
      {WithAll(), "key 5\n", "MailComposeMessage|1|SMS|IPM.MMS|||\\Temp\\picture.jpg"},
      {WithAll(), "key down 5\nkey return\n", "MailComposeMessage|1|ActiveSync|IPM.NOTE|||\\Temp\\picture.jpg"},
      {{kPage, nullptr, kObject, kSendLinkPage | kSendLinkObject}, "key 3\n",
       "MailComposeMessage|1|SMS|IPM.MMS|||\\Temp\\picture.jpg"},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    Run(c.record, c.keys);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), seen + 1) << c.keys;
    EXPECT_EQ(requests.back(), c.request) << c.keys;
    seen = requests.size();
  }
  // A number past the last entry does nothing; the list stays and Cancel ends it.
  Run(kPageOnly, "key 7\nkey f2\n");
  EXPECT_EQ(Requests().size(), seen);
}

TEST_F(SendLink, AFailingComposerShowsItsErrorAndSendsNothingElse) {
  MessagingScriptCompose(static_cast<HRESULT>(0x80004005u));
  const auto dumps = Run(WithLink(), "key 3\nwait\ndump\nkey f1\n");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("\"The message could not be created.\""), std::string::npos) << dumps[0];
  EXPECT_EQ(Requests().size(), 1u);
  MessagingClearScripts();
}

// What SendLink_Collect takes from the engine: the page, the focused link (its block given
// back), and an object only when its body lies in a file.
TEST_F(SendLink, TheRecordHoldsWhatTheEngineOffers) {
  AppContext app{};
  app.engine = RecorderEngine();
  struct Case {
    const char16_t* page;
    const char16_t* link;
    std::int32_t mimeResult;
    std::uint32_t inFile;
    std::uint32_t flags;
  } cases[] = {
      {kPage, nullptr, -1, 0, kSendLinkPage},
      {kPage, kLink, -1, 0, kSendLinkPage | kSendLinkLink},
      {kPage, kLink, 0, 1, kSendLinkPage | kSendLinkLink | kSendLinkObject},
      {kPage, nullptr, 0, 0, kSendLinkPage},  // a body in memory cannot be attached
      {nullptr, kLink, -1, 0, kSendLinkLink},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().pageUrl = c.page;
    Recorder().focusedLink = c.link;
    Recorder().mimeResult = c.mimeResult;
    Recorder().mimeInFile = c.inFile;
    Recorder().mimeBody = kObject;
    SendLinkRecord r{};
    EXPECT_EQ(SendLink_Collect(&app, &r), c.mimeResult);
    EXPECT_EQ(r.flags, c.flags);
    if (c.link) {
      ASSERT_NE(r.linkUrl, nullptr);
      EXPECT_NE(r.linkUrl, c.link);  // a copy of its own
      EXPECT_EQ(std::u16string(r.linkUrl), c.link);
      const auto names = RecordedNames();
      EXPECT_NE(std::find(names.begin(), names.end(), "beFreePageInfo"), names.end());
    }
    if (c.flags & kSendLinkObject) {
      EXPECT_EQ(r.object, kObject);
    }
    SendLink_FreeRecord(&r);
  }
}

// Addresses the engine does not load: "mailto:" composes at once, calls ask first.
TEST_F(SendLink, MailtoComposesAndCallsAskFirst) {
  AppContext app{};
  struct Case {
    const char16_t* url;
    const char* keys;  // the answer to the question, if one comes
    std::string question;
    std::vector<std::string> requests;
  } cases[] = {
      {u"mailto:ann@example.org", "", "", {"MailComposeMessage|1|ActiveSync|IPM.Note|ann@example.org||"}},
      {u"tel:+4912345", "dump\nkey f2\n", "\"Call +4912345?\"", {}},
      {u"TEL:+4912345", "key f1\n", "", {"CellCallRequest|+4912345|||"}},
      {u"wtai://wp/mc;123", "dump\nkey f1\n", "\"Call 123?\"", {"CellCallRequest|123|||"}},
      // Matched at the start only: this one dials nothing.
      {u"x-app:tel:1", "key f1\n", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.url));
    fs::remove(MessagingJournalPath());
    std::string error;
    ASSERT_EQ(KeyScriptLoad(c.keys, &error), kKeyScriptOk);
    BeUnfetchedScheme data{const_cast<char16_t*>(c.url), 0};
    EXPECT_EQ(App_EngineCallback(&app, nullptr, kBeAppUnfetchedScheme, &data), 0);
    EXPECT_FALSE(KeyScriptPending());
    if (!c.question.empty()) {
      ASSERT_EQ(KeyScriptDumps().size(), 1u);
      EXPECT_NE(KeyScriptDumps()[0].find(c.question), std::string::npos) << KeyScriptDumps()[0];
    }
    EXPECT_EQ(Requests(), c.requests);
  }
}

// Command 50279 offers the dialog for the page shown, and the home screen of another program
// hears that it opens.
TEST_F(SendLink, TheCommandOpensTheDialogAndTellsTheHomeScreen) {
  // The test's own device root, shared with the home screen's stand-in.
  const std::string root = std::getenv("KIVO_DEVICE");
  fs::create_directories(root);
  SetDeviceRoot(root);
  fs::remove(MessagingJournalPath());
  const std::string journal = root + "/tray.txt";
  fs::remove(journal);
  kivotest::ChildProcess tray;
  ASSERT_TRUE(tray.start({KIVO_BINARY_DIR "/tests/tray_double", journal}, {{"KIVO_DEVICE", root}}));
  HWND home = nullptr;
  for (int i = 0; i < 500 && !home; ++i) {
    home = FindWindow(nullptr, u"Tray");
    if (!home) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(home, nullptr);
  App_RegisterWindowClass(kAppWindowClass);
  HWND window = CreateWindowEx(0, kAppWindowClass, nullptr, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  AppContext app{};
  app.engine = RecorderEngine();
  app.mainWindow = window;
  SetWindowLongPtr(window, GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app));
  Recorder().pageUrl = kPage;
  std::string error;
  ASSERT_EQ(KeyScriptLoad("dump\nkey 2\n", &error), kKeyScriptOk);
  App_OnCommand(window, kCmdSendLink, nullptr, 0);
  EXPECT_FALSE(KeyScriptPending());
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(KeyScriptDumps()[0].find("Dialog id=0 \"Send link\""), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_EQ(Requests(), (std::vector<std::string>{"MailComposeMessage|1|ActiveSync|IPM.NOTE||" +
                                                  Utf16ToUtf8(kPage) + "|"}));
  EXPECT_EQ(tray.wait(10000), 0);
  EXPECT_EQ(kivotest::ReadFile(journal), "8 0\n");
  // Without a page nothing opens.
  Recorder().pageUrl = nullptr;
  App_OnCommand(window, kCmdSendLink, nullptr, 0);
  EXPECT_EQ(Requests().size(), 1u);
  SetWindowLongPtr(window, GWL_USERDATA, 0);
  DestroyWindow(window);
  App_SetMainWindow(nullptr);
}

}  // namespace
