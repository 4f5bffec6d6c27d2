// Pages from nginx on 127.0.0.1 to pixels, through the whole browser below the
// shell (tests/support/e2e_shell.h): the engine services, the communicator and
// transport task, the display engine, the layout and the render glue on the
// 240 x 320 screen. Each page ends with the display engine's end of page and
// its screen is compared with the committed picture in tests/fixtures/e2e/
// screens/ (look at them to see what each page shows; KIVO_UPDATE_REFERENCE=1 rewrites
// them after a deliberate change). nginx's access log, with the time each
// response ended and how long it took, shows what went out and when.
// This test runs alone: it links the real display engine, not the double of
// the other peer tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/e2e_shell.h"
#include "../support/httpc_peers.h"
#include "de_frames.h"
#include "de_le.h"
#include "de_layout_item.h"

namespace {

namespace fs = std::filesystem;

// One access-log line: when the response ended, how long it took, what it was.
struct Logged {
  double end = 0;
  double took = 0;
  std::string uri;
  int status = 0;
  double start() const { return end - took; }
};

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

std::string Attribute(const XMLNode* element, const char* name) {
  if (element == nullptr || element->kind != kXmlNodeElement) return "";
  for (const XMLAttr* a = element->attributes; a; a = a->next)
    if (std::string(a->name) == name) return Narrow(a->value);
  return "";
}

struct Box {
  std::string src;
  int32_t kind;
  uint32_t width, height;
};

// The image boxes of the layout tree, in tree order.
void ImageBoxes(const DeLayoutItem* item, std::vector<Box>* out) {
  for (; item; item = item->next) {
    if (item->kind == kDeItemImage || item->kind == kDeItemLinkImage || item->kind == kDeItemImageAlt ||
        item->kind == kDeItemLinkImageAlt)
      out->push_back({Attribute(item->element, "src"), item->kind, item->width, item->height});
    ImageBoxes(item->firstChild, out);
  }
}

class E2eNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.ok()) << shell.error();
    port = httpc::freePort();
    const std::string d = dir.path().string();
    const fs::path www = dir.mkdir("www");
    dir.mkdir("www/slow");
    for (const auto& entry : fs::directory_iterator(KIVO_FIXTURES "/e2e")) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (name.rfind("slow", 0) == 0 && entry.path().extension() == ".png")
        fs::copy_file(entry.path(), www / "slow" / name);
      else
        fs::copy_file(entry.path(), www / name);
    }
    // A long page whose first paragraph comes at once and the rest slowly.
    std::string slow =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>Slow</title></head><body><h3>First chunk</h3>";
    for (int i = 0; slow.size() < 24000; ++i)
      slow += "<p>Paragraph " + std::to_string(i) + " of the long page, which arrives slowly.</p>\n";
    slow += "<p>Last line</p></body></html>";
    httpc::writeText(www / "slow.xhtml", slow);
    // A chain of frame pages, each one framing the next.
    for (int i = 0; i < 12; ++i)
      httpc::writeText(www / ("chain" + std::to_string(i) + ".xhtml"),
                       "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>C</title>"
                       "</head><frameset><frame src=\"chain" + std::to_string(i + 1) + ".xhtml\"/></frameset></html>");
    const std::string conf =
        httpc::nginxConfHead(dir, "$msec $request_time $request_uri $status", 64) +
        "  types { application/xhtml+xml xhtml; text/css css; text/vnd.wap.wml wml; image/gif gif;\n"
        "          image/png png; image/jpeg jpg; text/plain txt; }\n"
        "  keepalive_timeout 60s;\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n"
        "    location = /slow.xhtml { limit_rate_after 1k; limit_rate 8k; }\n"
        "    location /slow/ { limit_rate 2k; }\n"
        "    location = /old/story.xhtml { return 302 /story.xhtml; }\n"
        "  }\n}\n";
    if (!httpc::startNginxConf(nginx, dir, port, conf)) FAIL() << nginx.error;
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "nginx access log:\n" << httpc::readText(dir / "access.log");
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  std::vector<Logged> Log() {
    std::vector<Logged> out;
    for (const std::string& line : httpc::lines(httpc::readText(dir / "access.log"))) {
      Logged l;
      char uri[512] = {};
      if (std::sscanf(line.c_str(), "%lf %lf %511s %d", &l.end, &l.took, uri, &l.status) == 4) {
        l.uri = uri;
        out.push_back(l);
      }
    }
    return out;
  }
  size_t Count(const std::string& uri) {
    size_t n = 0;
    for (const Logged& l : Log()) n += l.uri == uri;
    return n;
  }

  // Loads the page, waits for its end of page and for the rest of its
  // requests, and checks that it ended well.
  void Show(const std::string& path) {
    const DeEndOfPage end = shell.load(Url(path));
    EXPECT_EQ(end.code, 0) << path;
    EXPECT_EQ(end.httpStatus, 200u) << path;
    EXPECT_TRUE(shell.settle()) << path << ": requests left";
  }

  std::vector<Box> Images() {
    std::vector<Box> out;
    ImageBoxes(shell.de()->laidOutPage, &out);
    return out;
  }

  e2e::Shell shell;
  httpc::PeerDir dir{"e2e"};
  httpc::Peer nginx;
  uint16_t port = 0;
};

TEST_F(E2eNginx, AnXhtmlPageWithItsStyleSheetAndAWmlDeck) {
  Show("/page.xhtml");
  EXPECT_EQ(Count("/page.xhtml"), 1u);
  EXPECT_EQ(Count("/style.css"), 1u);
  // The sheet's colour for the lead paragraph is on the screen.
  shell.paint();
  int red = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 240; ++x) red += shell.pixel(x, y) == plat::RGB(0xb0, 0, 0);
  EXPECT_GT(red, 20);
  shell.expectScreen("e2e/screens/page.png");

  Show("/deck.wml");
  shell.expectScreen("e2e/screens/deck.png");
}

TEST_F(E2eNginx, ASlowPageShowsItsFirstChunkBeforeItsLastByte) {
  const int32_t asked = shell.request(Url("/slow.xhtml"));
  ASSERT_TRUE(asked == 0 || asked == kDeWait) << asked;
  // nginx logs a response once its last byte is out: until then the page is
  // still arriving.
  bool early = false;
  ASSERT_TRUE(shell.pump(
      [&] {
        if (Count("/slow.xhtml") != 0) return true;
        shell.paint();
        int dark = 0;
        for (int y = 0; y < 20; ++y)
          for (int x = 0; x < 100; ++x) {
            const plat::COLORREF c = shell.pixel(x, y);
            dark += (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) < 300;
          }
        early = dark > 20 && Count("/slow.xhtml") == 0;
        return early;
      },
      30000));
  EXPECT_TRUE(early) << "the first chunk was not on the screen before the last byte";
  EXPECT_TRUE(shell.pump([&] { return shell.ends() > 0; }, 30000));
  EXPECT_EQ(Count("/slow.xhtml"), 1u);
}

TEST_F(E2eNginx, GifPngAndJpegImagesArePlaced) {
  Show("/images.xhtml");
  for (const char* image : {"/boat.gif", "/sun.png", "/sea.jpg"}) EXPECT_EQ(Count(image), 1u) << image;
  const std::vector<Box> boxes = Images();
  ASSERT_EQ(boxes.size(), 3u);
  struct Want {
    const char* src;
    uint32_t width, height;
  } want[] = {{"boat.gif", 48, 32}, {"sun.png", 32, 32}, {"sea.jpg", 64, 24}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(boxes[i].src, want[i].src);
    EXPECT_EQ(boxes[i].kind, kDeItemImage) << want[i].src;
    EXPECT_EQ(boxes[i].width, want[i].width) << want[i].src;
    EXPECT_EQ(boxes[i].height, want[i].height) << want[i].src;
  }
  shell.expectScreen("e2e/screens/images.png");
}

TEST_F(E2eNginx, FifteenSlowImagesNeverMoreThanFourteenInFlight) {
  Show("/slowimages.xhtml");
  std::vector<Logged> images;
  for (const Logged& l : Log())
    if (l.uri.rfind("/slow/", 0) == 0) images.push_back(l);
  ASSERT_EQ(images.size(), 15u);
  // The most requests open at one time: at each start, those begun and not ended.
  size_t most = 0;
  for (const Logged& a : images) {
    size_t open = 0;
    for (const Logged& b : images) open += b.start() <= a.start() && b.end > a.start();
    most = std::max(most, open);
  }
  std::cout << "at most " << most << " images in flight\n";
  EXPECT_LE(most, 14u);
  const std::vector<Box> boxes = Images();
  ASSERT_EQ(boxes.size(), 15u);
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].src, "slow/slow" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(boxes[i].kind, kDeItemImage) << boxes[i].src;
    EXPECT_EQ(boxes[i].width, 40u) << boxes[i].src;
    EXPECT_EQ(boxes[i].height, 40u) << boxes[i].src;
  }
}

TEST_F(E2eNginx, OneImageInThreeBoxesIsFetchedOnce) {
  Show("/once.xhtml");
  EXPECT_EQ(Count("/once.gif"), 1u);
  const std::vector<Box> boxes = Images();
  ASSERT_EQ(boxes.size(), 3u);
  for (const Box& b : boxes) {
    EXPECT_EQ(b.kind, kDeItemImage);
    EXPECT_EQ(b.width, 20u);
    EXPECT_EQ(b.height, 20u);
  }
}

TEST_F(E2eNginx, AFramesetAnInlineFrameInEachModeAndObjects) {
  // Frames as links first: nothing but the frameset page is fetched.
  shell.de()->frameMode = kDeFrameModeLinks;
  Show("/frameset.xhtml");
  EXPECT_EQ(Count("/menu.xhtml") + Count("/story.xhtml"), 0u);
  shell.expectScreen("e2e/screens/frameset-links.png");
  shell.de()->frameMode = kDeFrameModeWindows;
  Show("/frameset.xhtml");
  EXPECT_EQ(Count("/menu.xhtml"), 1u);
  EXPECT_EQ(Count("/story.xhtml"), 1u);
  shell.expectScreen("e2e/screens/frameset.png");

  struct Mode {
    uint32_t mode;
    const char* picture;
    size_t framePages;  // requests of the frame's page
  } modes[] = {{kDeInlineFrameLink, "e2e/screens/iframe-link.png", 0},
               {kDeInlineFrameEmbedded, "e2e/screens/iframe-window.png", 1},
               {kDeInlineFrameInPlace, "e2e/screens/iframe-inplace.png", 0}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.picture);
    const size_t before = Count("/story.xhtml");
    shell.de()->inlineFrameMode = m.mode;
    Show("/iframe.xhtml");
    EXPECT_EQ(Count("/story.xhtml") - before, m.framePages);
    shell.expectScreen(m.picture);
  }

  Show("/objects.xhtml");
  EXPECT_EQ(Count("/note.txt"), 1u);
  EXPECT_EQ(Count("/sun.png"), 1u);
  shell.expectScreen("e2e/screens/objects.png");
}

// A frame naming its own page is not fetched again, and a chain of frame
// pages stops eight deep below the top page; both pages end.
TEST_F(E2eNginx, FramesNeverLoadTheirOwnPageAndNestAtMostEightDeep) {
  shell.de()->frameMode = kDeFrameModeWindows;
  Show("/self.xhtml");
  EXPECT_EQ(Count("/self.xhtml"), 1u);
  EXPECT_EQ(Count("/story.xhtml"), 1u);
  Show("/chain0.xhtml");
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(Count("/chain" + std::to_string(i) + ".xhtml"), 1u) << i;
  EXPECT_EQ(Count("/chain9.xhtml"), 0u);

  // A redirected frame shows the page it was sent to, under that page's address,
  // as the frameset that names it directly does.
  Show("/moved.xhtml");
  EXPECT_EQ(Count("/old/story.xhtml"), 1u);
  std::vector<std::string> frames;
  std::string seen;
  for (const DePageContext* p = shell.de()->topPage->next; p; p = p->next) {
    frames.push_back(Narrow(p->pageUrl ? p->pageUrl : p->contentNode ? p->contentNode->uri : nullptr));
    seen += frames.back() + "\n";
  }
  EXPECT_NE(std::find(frames.begin(), frames.end(), Url("/story.xhtml")), frames.end()) << seen;
  EXPECT_EQ(std::find(frames.begin(), frames.end(), Url("/old/story.xhtml")), frames.end());
  shell.expectScreen("e2e/screens/frameset.png");
}

}  // namespace
