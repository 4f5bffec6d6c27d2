// Form keeping in the browser program against nginx on 127.0.0.1, driven by key scripts: a
// submission shows the prompt, is kept in the kept-forms folder under a typed name, is not
// offered again, and a different one on the next page is (the engine's option armed again at
// each page). Ticking the box and choosing not to keep switches the feature off for later
// starts. A multipart submission is never offered; Enter on the information link without an
// information page lets the submission go on. Opening a kept entry posts its data again,
// byte for byte (nginx logs each body it is sent, through a proxy to itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../support/httpc_peers.h"
#include "support/push_peer.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
constexpr char16_t kProfiles[] = u"\\Software\\Kivo\\User\\Profiles";

class FormKeepPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::getenv("KIVO_DEVICE");
    kivotest::RemoveTree(root);
    kivotest::ChildProcess setup;
    ASSERT_TRUE(setup.start({kivotest::Program("tools/devsetup"), "--root", root, "--browser"}, {}, root + ".setup"));
    ASSERT_EQ(setup.wait(60000), 0);
    port = httpc::freePort();
    dir.mkdir("www");
    auto page = [&](const char* name, const std::string& form) {
      httpc::writeText(dir / "www" / name, "<html><head><title>" + std::string(name) + "</title></head><body>" + form +
                                               "</body></html>");
    };
    page("form.html", "<form method=\"post\" action=\"/submit\"><input type=\"hidden\" name=\"a\" value=\"1\">"
                      "<input type=\"hidden\" name=\"b\" value=\"2\"><input type=\"submit\" value=\"Send\"></form>");
    page("multi.html", "<form method=\"post\" action=\"/submit\" enctype=\"multipart/form-data\">"
                       "<input type=\"hidden\" name=\"e\" value=\"5\"><input type=\"submit\" value=\"Send\"></form>");
    page("other.html", "<form method=\"post\" action=\"/submit\"><input type=\"hidden\" name=\"d\" value=\"4\">"
                       "<input type=\"submit\" value=\"Send\"></form>");
    // Every submission is answered through a proxy to the same server, so that its body is read
    // and logged; the answer holds another form.
    const std::string conf = httpc::nginxSubmitLogConf(
        dir, port,
        "location = /done { default_type text/html; return 200 '<html><head><title>Done</title></head><body>"
        "<form method=\"post\" action=\"/submit\"><input type=\"hidden\" name=\"c\" value=\"3\">"
        "<input type=\"submit\" value=\"Again\"></form></body></html>'; }");
    ASSERT_TRUE(httpc::startNginxConf(nginx, dir, port, conf)) << nginx.error;
  }
  std::string Url(const std::string& page) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + page; }
  // Runs the browser on the page with the keys, ending it with Ctrl+Q; its exit status.
  int Run(const std::string& page, const std::string& keys) {
    return kivotest::RunBrowserKeys(root, Url(page), keys, dir.path().string());
  }
  std::string Log() { return httpc::readText(dir / "access.log"); }
  std::string Text(const std::string& name) { return httpc::readText(dir / name); }
  std::string Bookmarks() {
    static const std::regex time("X-BM-CREATED_TIME: [^\r]*");
    return std::regex_replace(kivotest::ReadFile(root + "/Application Data/Kivo/Bookmark.dat"), time,
                              "X-BM-CREATED_TIME: T");
  }
  std::uint32_t PWizEnabled() {
    plat::RegistryReset();
    plat::HKEY key = nullptr;
    std::uint32_t value = 99, size = sizeof value, type = 0;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kProfiles, 0, plat::KEY_READ, &key) != 0) return 98;
    plat::RegQueryValueEx(key, u"PWizEnabled", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size);
    plat::RegCloseKey(key);
    return value;
  }

  std::string root;
  httpc::PeerDir dir{"formkeep"};
  httpc::Peer nginx;
  std::uint16_t port = 0;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A page load and the submission's round trip: the script waits until the browser is idle.
constexpr char kLoad[] = "wait\n";

TEST_F(FormKeepPeer, KeptOnceOfferedAgainForAnotherFormAndSwitchedOff) {
  const std::string keys = std::string(kLoad) +
                           // The submission by keys: the prompt, kept as "Order".
                           "key down\nkey return\n" + kLoad + "dump DIR/prompt1.txt\npng DIR/prompt.png\n"
                           "key f1\nwait\ntype Order\nkey f1\n" + kLoad +
                           // Back on the form, the same submission: no prompt.
                           "key back\n" + kLoad + "key down\nkey return\n" + kLoad + "dump DIR/again.txt\n" +
                           // The next page's form: offered again; the box ticked, not kept.
                           "key down\nkey return\n" + kLoad + "dump DIR/prompt2.txt\nkey down\nkey return\nkey f2\n" +
                           kLoad;
  ASSERT_EQ(Run("form.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  EXPECT_NE(Text("prompt1.txt").find("Dialog id=0 \"Keep form\""), std::string::npos) << Text("prompt1.txt");
  EXPECT_EQ(Text("again.txt").find("\"Keep form\""), std::string::npos) << Text("again.txt");
  EXPECT_NE(Text("prompt2.txt").find("Dialog id=0 \"Keep form\""), std::string::npos) << Text("prompt2.txt");
  const std::string log = Log();
  EXPECT_EQ(Count(log, "POST /submit 200 [a=1&b=2]"), 2u) << log;
  EXPECT_EQ(Count(log, "POST /submit 200 [c=3]"), 1u) << log;
  EXPECT_EQ(Bookmarks(),
            "BEGIN:ENV\r\nX-CAT-NAME: Kept forms\r\nX-CAT-ID: 1\r\nEND:ENV\r\n\r\n"
            "BEGIN:ENV\r\nVERSION: 1.0\r\nURL: " + Url("submit") + ";a=1&b=2\r\nTITLE: Order\r\n"
            "X-BM-READ-ONLY: 1\r\nX-BM-CREATED_TIME: T\r\nEND:ENV\r\n\r\n");
  EXPECT_EQ(PWizEnabled(), 0u);
  // Switched off, a new submission is not offered.
  ASSERT_EQ(Run("other.html", std::string(kLoad) + "key down\nkey return\n" + kLoad + "dump DIR/off.txt\n"), 0);
  EXPECT_EQ(Text("off.txt").find("\"Keep form\""), std::string::npos) << Text("off.txt");
  EXPECT_EQ(Count(Log(), "POST /submit 200 [d=4]"), 1u);

  // The prompt as it stands over the page.
  const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / "formkeep-prompt.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(dir / "prompt.png", ref, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(httpc::readText(dir / "prompt.png") == httpc::readText(ref)) << "the prompt differs from its reference";
}

// Kept entries, a multipart form, and the information link without an information page.
TEST_F(FormKeepPeer, KeptEntriesPostTheirDataAgainAndOtherSubmissionsGoOn) {
  // Two kept entries: the form above, and one whose data holds the byte 0xE9 (kept as its
  // character, U+00E9, in the file's UTF-8).
  const std::string entry = "BEGIN:ENV\r\nVERSION: 1.0\r\nURL: " + Url("submit") + ";%s\r\nTITLE: %t\r\n"
                            "X-BM-READ-ONLY: 1\r\nX-BM-CREATED_TIME: 2026-01-02T03:04:05Z\r\nEND:ENV\r\n\r\n";
  auto make = [&](const std::string& data, const std::string& title) {
    std::string e = entry;
    e.replace(e.find("%s"), 2, data);
    e.replace(e.find("%t"), 2, title);
    return e;
  };
  fs::create_directories(root + "/Application Data/Kivo");
  kivotest::WriteFile(root + "/Application Data/Kivo/Bookmark.dat",
                      "BEGIN:ENV\r\nX-CAT-NAME: Kept forms\r\nX-CAT-ID: 1\r\nEND:ENV\r\n\r\n" + make("a=1&b=2", "Order") +
                          make("x=\xC3\xA9", "Accent"));
  const std::string before = Bookmarks();
  // Bookmarks (the menu's third enabled item, after Navigate and History), the kept-forms folder, its information box,
  // then the entry.
  const std::string open = "key f2\nwait\nkey down 2\nkey return\nwait\nkey return\nwait\nkey f1\nwait\n";
  const std::string keys = std::string(kLoad) + "key down\nkey return\n" + kLoad + "dump DIR/multi.txt\n" + open +
                           "key down\nkey return\n" + kLoad + open + "key down 2\nkey return\n" + kLoad;
  ASSERT_EQ(Run("multi.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  EXPECT_EQ(Text("multi.txt").find("\"Keep form\""), std::string::npos) << Text("multi.txt");
  const std::string log = Log();
  EXPECT_NE(log.find("POST /submit 200 [--"), std::string::npos) << log;  // the multipart body went
  EXPECT_EQ(Count(log, "POST /submit 200 [a=1&b=2]"), 1u) << log;
  EXPECT_EQ(Count(log, "POST /submit 200 [x=\\xE9]"), 1u) << log;
  EXPECT_EQ(Bookmarks(), before);

  // No "PWizUrl": Enter on the link ends the prompt, and the submission goes on.
  ASSERT_EQ(Run("other.html", std::string(kLoad) + "key down\nkey return\n" + kLoad + "dump DIR/link1.txt\nkey return\n" +
                                  kLoad + "dump DIR/link2.txt\n"),
            0);
  EXPECT_NE(Text("link1.txt").find("\"Keep form\""), std::string::npos) << Text("link1.txt");
  EXPECT_EQ(Text("link2.txt").find("\"Keep form\""), std::string::npos) << Text("link2.txt");
  EXPECT_EQ(Count(Log(), "POST /submit 200 [d=4]"), 1u) << Log();
  EXPECT_EQ(Bookmarks(), before);
}

}  // namespace
