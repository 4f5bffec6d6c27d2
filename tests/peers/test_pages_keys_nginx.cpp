// Pages used as a person uses them, in the browser program against nginx on 127.0.0.1, driven
// by key scripts: a form's check boxes go with its other fields in every encoding, an access
// key of a link below the view brings the link into view and a second press follows it, and a
// link whose page is in the history takes the page's a:visited colour. nginx logs every
// request with its body (a submission reaches it through a proxy to itself, so that the body
// is read).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/httpc_peers.h"
#include "support/push_peer.h"
#include "plat/imaging.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The fields of every form below, in document order, and what they send: a checked box
// without a value sends "on", one with a value its value, a checked radio without a value
// "on", the hidden field its value, the activated button its own pair last.
constexpr char kFields[] =
    "<input type=\"submit\" name=\"s\" value=\"go\"/> Order<br/>"
    "<input type=\"checkbox\" name=\"c1\" checked=\"checked\"/> One<br/>"
    "<input type=\"checkbox\" name=\"c2\" value=\"yes\" checked=\"checked\"/> Two<br/>"
    "<input type=\"checkbox\" name=\"c3\" value=\"no\"/> Three<br/>"
    "<input type=\"radio\" name=\"r1\" checked=\"checked\"/> Radio<br/>"
    "<input type=\"hidden\" name=\"h\" value=\"hv\"/>";

class PagesByKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::getenv("KIVO_DEVICE");
    kivotest::RemoveTree(root);
    kivotest::ChildProcess setup;
    ASSERT_TRUE(setup.start({kivotest::Program("tools/devsetup"), "--root", root, "--browser"}, {}, root + ".setup"));
    ASSERT_EQ(setup.wait(60000), 0);
    // Submissions go at once, without the offer to keep the form.
    plat::RegistryReset();
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\User\\Profiles", 0, nullptr, 0,
                                   plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    const std::uint32_t off = 0;
    ASSERT_EQ(plat::RegSetValueEx(key, u"PWizEnabled", 0, plat::REG_DWORD, reinterpret_cast<const std::uint8_t*>(&off),
                                  sizeof off),
              0);
    plat::RegCloseKey(key);
    plat::RegistryReset();
    port = httpc::freePort();
    dir.mkdir("www");
    auto page = [&](const char* name, const std::string& body) {
      httpc::writeText(dir / "www" / name, "<html><head><title>" + std::string(name) +
                                               "</title><style>a:link { color: #0000ff } a:visited { color: #ff0000 }"
                                               "</style></head><body>" + body + "</body></html>");
    };
    page("post.html", "<form method=\"post\" action=\"/submit\">" + std::string(kFields) + "</form>");
    page("get.html", "<form action=\"/submit\">" + std::string(kFields) + "</form>");
    page("multi.html", "<form method=\"post\" action=\"/submit\" enctype=\"multipart/form-data\">" +
                           std::string(kFields) + "</form>");
    std::string words;
    for (int i = 0; i < 40; ++i) words += "<p>Words to fill the page, line after line.</p>";
    page("far.html", "<p>Top</p>" + words + "<p><a href=\"/target.html\" accesskey=\"5\">Far link</a></p>");
    page("target.html", "<p>Target reached</p>");
    page("links.html", "<p><a href=\"/target.html\">Target link</a></p><p><a href=\"/other.html\">Other link</a></p>");
    page("other.html", "<p>Other</p>");
    const std::string conf = httpc::nginxSubmitLogConf(
        dir, port,
        "location /done { default_type text/html; return 200 '<html><head><title>Done</title></head>"
        "<body><p>Sent</p></body></html>'; }");
    ASSERT_TRUE(httpc::startNginxConf(nginx, dir, port, conf)) << nginx.error;
  }
  std::string Url(const std::string& page) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + page; }
  // Runs the browser on the page with the keys, ending it with Ctrl+Q; its exit status.
  int Run(const std::string& page, const std::string& keys) {
    return kivotest::RunBrowserKeys(root, Url(page), keys, dir.path().string());
  }
  std::string Log() { return httpc::readText(dir / "access.log"); }

  std::string root;
  httpc::PeerDir dir{"pageskeys"};
  httpc::Peer nginx;
  std::uint16_t port = 0;
};

// The screen's pixels (0x00BBGGRR), empty when the file does not read.
std::vector<std::uint32_t> Pixels(const fs::path& png) {
  const std::string bytes = httpc::readText(png);
  plat::Image* image = nullptr;
  if (bytes.empty() || plat::ImgDecodeBuffer(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &image) != 0)
    return {};
  plat::ImageInfo info{};
  plat::ImgGetInfo(image, &info);
  std::vector<std::uint32_t> pixels(plat::ImgPixels(image), plat::ImgPixels(image) + std::size_t(info.width) * info.height);
  plat::ImgRelease(image);
  return pixels;
}

// Whether some pixel of the screen has the colour (0xRRGGBB) in rows [top, bottom).
bool HasColour(const std::vector<std::uint32_t>& pixels, std::uint32_t rgb, int top, int bottom) {
  const std::uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  for (std::size_t i = std::size_t(top) * 240; i < pixels.size() && i < std::size_t(bottom) * 240; ++i)
    if ((pixels[i] & 0xFFFFFF) == bgr) return true;
  return false;
}

// A page load or a submission's round trip: the script waits until the browser is idle.
constexpr char kLoad[] = "wait\n";

TEST_F(PagesByKeys, CheckBoxesGoWithTheFormInEveryEncoding) {
  // The first Down takes the button at the top of the form.
  const std::string keys = std::string(kLoad) + "key down\nkey return\n" + kLoad;
  ASSERT_EQ(Run("post.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  ASSERT_EQ(Run("get.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  ASSERT_EQ(Run("multi.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  const std::string log = Log();
  EXPECT_NE(log.find("POST /submit 200 [c1=on&c2=yes&r1=on&h=hv&s=go]"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /submit?c1=on&c2=yes&r1=on&h=hv&s=go 200"), std::string::npos) << log;
  // nginx writes the quotes and line ends of a multipart body as \x22 and \x0D\x0A.
  const std::string part = "Content-Disposition: form-data; name=\\x22";
  const std::string gap = "\\x22\\x0D\\x0A\\x0D\\x0A";
  const std::size_t multi = log.find("POST /submit 200 [--");
  ASSERT_NE(multi, std::string::npos) << log;
  std::size_t at = multi;
  for (const char* field : {"c1" /*on*/, "c2", "r1", "h", "s"}) {
    const std::size_t found = log.find(part + field + gap, at);
    EXPECT_NE(found, std::string::npos) << field << " missing or out of order in " << log.substr(multi);
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(log.find(part + "c1" + gap + "on\\x0D\\x0A", multi), std::string::npos) << log.substr(multi);
  EXPECT_NE(log.find(part + "c2" + gap + "yes\\x0D\\x0A", multi), std::string::npos) << log.substr(multi);
  EXPECT_EQ(log.find("c3"), std::string::npos) << log;
}

TEST_F(PagesByKeys, AnAccessKeyBelowTheViewShowsItsLinkAndASecondPressFollowsIt) {
  const std::string keys = std::string(kLoad) + "png DIR/top.png\nkey 5\n" + kLoad + "png DIR/shown.png\n" +
                           "key 5\n" + kLoad + "png DIR/followed.png\n";
  ASSERT_EQ(Run("far.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  const std::string log = Log();
  EXPECT_NE(log.find("GET /target.html 200"), std::string::npos) << log;
  // The first press moved the view: the screen it left is not the one it shows.
  const auto top = Pixels(dir / "top.png"), shown = Pixels(dir / "shown.png"), followed = Pixels(dir / "followed.png");
  ASSERT_EQ(top.size(), 240u * 320u);
  ASSERT_EQ(shown.size(), top.size());
  ASSERT_EQ(followed.size(), top.size());
  EXPECT_NE(top, shown) << "the first press left the view where it was";
  EXPECT_NE(shown, followed) << "the second press did not open the link";
}

TEST_F(PagesByKeys, AVisitedLinkTakesTheVisitedColour) {
  // Down and Return open the first link; back on the page, with the focus moved on to the
  // second link, the first is drawn in the visited colour.
  const std::string keys = std::string(kLoad) + "png DIR/before.png\nkey down\nkey return\n" + kLoad + "key back\n" +
                           kLoad + "key down\n" + kLoad + "png DIR/after.png\n";
  ASSERT_EQ(Run("links.html", keys), 0) << kivotest::ReadFile(root + ".kivo.log");
  EXPECT_NE(Log().find("GET /target.html 200"), std::string::npos) << Log();
  const auto before = Pixels(dir / "before.png"), after = Pixels(dir / "after.png");
  ASSERT_EQ(before.size(), 240u * 320u);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_FALSE(HasColour(before, 0xFF0000, 0, 320)) << "a link drawn visited before it was followed";
  EXPECT_TRUE(HasColour(before, 0x0000FF, 0, 320)) << "the links are not drawn in their link colour";
  EXPECT_TRUE(HasColour(after, 0xFF0000, 0, 320)) << "the followed link is not drawn in its visited colour";
}

}  // namespace
