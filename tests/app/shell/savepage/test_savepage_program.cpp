// Save page on the real road: the browser itself on a device image loads a page from nginx on
// 127.0.0.1, Save page is chosen from the menu and the dialog is answered by a key script; the
// files written are read back from the device image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "de_save.h"
#include "httpc_peers.h"
#include "plat/file.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ChildProcess;

// Prepares a device image, serves one page from nginx and lets the browser run a key script that
// saves the page three times. The script makes the browser write text dumps and a picture of the
// dialog into a scratch directory. The test only looks at those dumps and at the saved files once
// the browser has ended. Cards, folders and files must therefore be in place before the browser
// starts, and the script's keys must match the dialogs in exact order.
const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";

// devsetup, the browser's environment and the file checks below take the root from here, so they
// work on one device image.
std::string Root() { return std::getenv("KIVO_DEVICE"); }

// Only the parent directory is created; the entry itself is left to the caller. Without
// KIVO_TEST_TMP it lies under /tmp.
fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "kivo-savepage";
  fs::create_directories(dir);
  return dir / name;
}

// The checks depend on this text: the title's leading spaces and digits must vanish from the
// proposed name ("  Abc12" gives "Abc"), the ferry sentence is looked for in the .mrt file, and
// the raw save must equal the whole string.
const char kPage[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>  Abc12</title></head>\n"
    "<body><h1>Timetable</h1><p>The ferry leaves at nine.</p></body></html>\n";

// The menu opens on History; Save page is four below it.
std::string OpenDialog() { return "key f2\nkey down 4\nkey return\n"; }

TEST(SavePageProgram, ThePageIsSavedFromTheMenu) {
  ChildProcess setup;
  ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
  ASSERT_EQ(setup.wait(60000), 0);
  httpc::PeerDir dir("kivosave");
  dir.mkdir("www");
  httpc::writeText(dir / "www" / "abc.xhtml", kPage);
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  // The last brace closes a block that the head from nginxConfHead leaves open; the one before it
  // closes the server.
  const std::string conf = httpc::nginxConfHead(dir, "$request_uri $status") +
                           "  types { application/xhtml+xml xhtml; }\n  server {\n    listen 127.0.0.1:" +
                           std::to_string(port) + ";\n    root " + dir.path().string() + "/www;\n  }\n}\n";
  if (!httpc::startNginxConf(nginx, dir, port, conf)) {
    KIVO_SKIP_OR_FAIL_WITHOUT(nginx);
  }
  // A storage card, and a read-only file the third save would have to replace.
  ASSERT_TRUE(plat::StorageCardAdd(u"Storage Card"));
  // A file left by an earlier run would let the check of the raw save pass without a save.
  fs::remove(fs::path(Root()) / "Storage Card" / "a.b.html");
  const fs::path documents = fs::path(Root()) / "My Documents";
  fs::create_directories(documents);
  // A leftover here would also bring the replace question, which the first part of the script does
  // not answer.
  fs::remove(documents / "Abc.mrt");
  ASSERT_TRUE(kivotest::WriteFile((documents / "kept.mrt").string(), "kept"));
  // Set after the content is written, since the attribute is there to make replacing the file
  // fail.
  ASSERT_TRUE(plat::SetFileAttributes(u"\\My Documents\\kept.mrt", plat::FILE_ATTRIBUTE_READONLY));

  const fs::path run = Scratch("road");
  fs::remove_all(run);
  fs::create_directories(run);
  auto at = [&](const char* name) { return (run / name).string(); };
  // A refused name leaves the dialog open, so after ".x" and "a:b" the script goes on typing
  // without OpenDialog. The down and right pairs then change the folder and the format, giving
  // a.b.html on the card. The last line must end the browser, or the wait below runs out.
  const std::string keys = "wait\n" + OpenDialog() + "dump " + at("proposed.txt") + "\npng " +
                           at("dialog.png") + "\nkey f1\nwait\ndump " + at("saved.txt") + "\nkey return\n" +
                           // Raw into the card, under a name with a dot of its own; ".x" and "a:b" first.
                           OpenDialog() + "key back 2\ntype .x\nkey f1\ndump " + at("dot.txt") +
                           "\nkey return\nkey back 2\ntype a:b\nkey f1\ndump " + at("colon.txt") +
                           "\nkey return\nkey back 2\ntype a.b\nkey down\nkey right\nkey down\nkey right\nkey f1\nwait\nkey return\n" +
                           // A read-only file: replaced after Yes, which fails and closes.
                           OpenDialog() + "key back 2\ntype kept\nkey f1\ndump " + at("replace.txt") +
                           "\nkey f1\nwait\ndump " + at("failed.txt") + "\nkey return\ndump " + at("after.txt") +
                           "\ndown 17\nkey 81\nup 17\n";
  kivotest::WriteFile(at("save.keys"), keys);
  ChildProcess kivo;
  ASSERT_TRUE(kivo.start({kKivo, "-LINK http://127.0.0.1:" + std::to_string(port) + "/abc.xhtml"},
                         {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", (run / "save.keys").string()}},
                         (run / "kivo.log").string()));
  const int status = kivo.wait(90000);
  // The status stays -2 after the stop, so the next check still fails and prints the log.
  if (status == -2) kivo.stop();
  EXPECT_EQ(status, 0) << kivotest::ReadFile((run / "kivo.log").string());

  const std::string proposed = kivotest::ReadFile(at("proposed.txt"));
  EXPECT_NE(proposed.find("Edit id=1174 \"Abc\""), std::string::npos) << proposed;
  EXPECT_NE(proposed.find("items=[\"My Documents\",\"Storage Card\"]"), std::string::npos) << proposed;
  EXPECT_NE(kivotest::ReadFile(at("saved.txt")).find("\"The page was saved as Abc in My Documents.\""),
            std::string::npos)
      << kivotest::ReadFile(at("saved.txt"));
  const std::string mrt = kivotest::ReadFile((documents / "Abc.mrt").string());
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix
  // without scanning the file.
  EXPECT_EQ(mrt.rfind(std::string("Content-Type: multipart/related; boundary=\"") + kDeSaveBoundary + "\"", 0), 0u)
      << mrt.substr(0, 200);
  EXPECT_NE(mrt.find("The ferry leaves at nine."), std::string::npos);

  EXPECT_NE(kivotest::ReadFile(at("dot.txt")).find("does not begin with a dot"), std::string::npos)
      << kivotest::ReadFile(at("dot.txt"));
  EXPECT_NE(kivotest::ReadFile(at("colon.txt")).find("without any of the characters"), std::string::npos)
      << kivotest::ReadFile(at("colon.txt"));
  // Unlike the .mrt file, the raw save carries no header of its own: it is byte for byte what
  // nginx served.
  EXPECT_EQ(kivotest::ReadFile((fs::path(Root()) / "Storage Card" / "a.b.html").string()), kPage);
  EXPECT_FALSE(fs::exists(documents / "a.b.html"));

  EXPECT_NE(kivotest::ReadFile(at("replace.txt")).find("exists already"), std::string::npos)
      << kivotest::ReadFile(at("replace.txt"));
  const std::string failed = kivotest::ReadFile(at("failed.txt"));
  // The message has the dialog's title, so this dump still contains "Save page"; only the later
  // dump, made after Return, must be without it.
  EXPECT_NE(failed.find("Dialog id=0 \"Save page\""), std::string::npos) << failed;
  EXPECT_NE(failed.find("\"The page could not be saved.\""), std::string::npos) << failed;
  EXPECT_EQ(kivotest::ReadFile((documents / "kept.mrt").string()), "kept");
  const std::string after = kivotest::ReadFile(at("after.txt"));
  EXPECT_EQ(after.find("\"Save page\""), std::string::npos) << after;
  EXPECT_NE(after.find("left=50189:Go to right=50200:Menu(popup)"), std::string::npos) << after;
  EXPECT_TRUE(plat::StorageCardRemove(u"Storage Card"));

  const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / "savepage-program.png";
  // The copy comes before the comparison, so an updating run compares the new picture with itself.
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(run / "dialog.png", ref, fs::copy_options::overwrite_existing);
  // Compared inside EXPECT_TRUE so that a difference prints the two paths and not the PNG bytes.
  EXPECT_TRUE(kivotest::ReadFile(ref.string()) == kivotest::ReadFile((run / "dialog.png").string()))
      << "the dialog differs from " << ref << ": " << run / "dialog.png";
}

}  // namespace
