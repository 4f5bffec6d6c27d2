// Inline content on the screen: a page drawn with placeholders whose
// images arrive afterwards (GIF, PNG, JPEG; one image used by three boxes),
// and a frameset whose frame pages arrive after it. Each ends as a screen
// picture compared pixel for pixel with its committed reference in
// tests/fixtures/inline/ (KIVO_UPDATE_REFERENCE=1 rewrites them after a
// deliberate change; look at them first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_draw.h"
#include "de_frames.h"
#include "de_inline.h"
#include "de_layout_item.h"
#include "de_le.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_request.h"
#include "de_utils.h"
#include "plat/clock.h"
#include "plat/imaging.h"
#include "plat/message.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_backbuffer.h"
#include "zdd_mmi.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

struct Screen;
Screen* gScreen = nullptr;

LRESULT ScreenProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintStruct ps;
    auto* dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void Pump() {
  Msg m;
  for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
}

std::vector<uint8_t> Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every image control made goes by here; each costs the clock a few
// milliseconds, so that delivery to many boxes runs out of its slice.
int gImageControls = 0;
uint64_t gMsPerControl = 0;
int32_t CountingCreate(zdd_MMIHandle owner, int32_t type, const zdd_MMIControlDesc* desc, const zdd_MMIRect* rect,
                       zdd_MMIControl** out) {
  if (type == ZDD_MMI_IMAGE) {
    ++gImageControls;
    if (gMsPerControl != 0) VirtualClockAdvance(gMsPerControl);
  }
  return zdd_MMICreateControl(owner, type, desc, rect, out);
}

struct Screen {
  kivotest::TempDevice device;
  HWND main = nullptr;
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  std::vector<void*> running;
  int tokens[256] = {};
  int next = 0;
  std::vector<std::string> requested;  // event 0, in order
  std::vector<char16_t*> pageBlocks;  // handed over with page requests
  std::vector<int32_t> ends;           // event 25 codes
  int inlineTimers = 0;                // inline-content timers started
  DeDrawPort port{};

  static int32_t Callback(void* self, zdd_MMIHandle, int32_t event, void* data) {
    auto* s = static_cast<Screen*>(self);
    if (event == kDeAppEventTimer) {
      auto* timer = static_cast<DeTimerRequest*>(data);
      if (timer->stop == 0) {
        if (timer->kind == kDeTimerKindInline) ++s->inlineTimers;
        timer->timer = &s->tokens[s->next++ % 256];
        s->running.push_back(timer->timer);
      } else {
        s->running.erase(std::remove(s->running.begin(), s->running.end(), timer->timer), s->running.end());
      }
    } else if (event == kDeAppEventRequest) {
      auto* info = static_cast<DeRequestInfo*>(data);
      s->requested.push_back(detest::narrow(info->uri));
      // A page request's address block is the application's from here on.
      if (info->kind == kDeRequestKindPage) s->pageBlocks.push_back(info->uri);
    } else if (event == kDeAppEventEndOfPage) {
      s->ends.push_back(static_cast<DeEndOfPage*>(data)->code);
    }
    return 0;
  }

  Screen() {
    std::system(("mkdir -p '" + device.host("windows") + "'").c_str());
    for (const char* name : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
      kivotest::WriteFile(device.host(std::string("windows/") + name),
                          kivotest::ReadFile(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + name));
    ScreenConfigure(240, 320, 96);
    VirtualClockStart(1000, 1700000000);
    WindowClass wc;
    wc.proc = ScreenProc;
    wc.className = u"KivoInlineTest";
    RegisterClass(wc);
    main = CreateWindowEx(0, u"KivoInlineTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    App_SetMainWindow(main);
    zdd_BackBufferCreate(main);
    zdi_CUtilsMemCreate(64, 64, &memory);
    zdi_DEInitialize(main, Callback, this, memory, &de);
    port = *deDrawPort();
    port.createControl = CountingCreate;
    deSetDrawPort(&port);
    gImageControls = 0;
    gMsPerControl = 0;
    gScreen = this;
  }
  ~Screen() {
    zdi_DEDeinitialize(de);
    for (char16_t* block : pageBlocks) zdi_CUtilsMemFree(memory, block);
    zdi_CUtilsMemDestroy(memory);
    deSetDrawPort(nullptr);
    DestroyWindow(main);
    VirtualClockStop();
    gScreen = nullptr;
  }

  char16_t* Copy(const std::string& url) {
    auto* uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
    std::copy(url.begin(), url.end(), uri);
    uri[url.size()] = 0;
    return uri;
  }

  // One response in pieces (the first piece may be empty).
  int32_t Answer(uint32_t id, const std::string& url, const char* type, const std::string& body,
                 std::vector<uint32_t> pieces = {}) {
    if (pieces.empty()) pieces.push_back(uint32_t(body.size()));
    DeResponse r{};
    r.requestId = id;
    // The engine hands an inline request's own address block back with its
    // response; a page's address comes as a block of its own.
    char16_t* own = nullptr;
    for (DeRequestNode* n = de->firstRequest; n != nullptr && own == nullptr; n = n->next)
      if (detest::narrow(n->uri) == url) own = n->uri;
    r.url = own != nullptr ? own : Copy(url);
    r.httpStatus = 200;
    std::string typeCopy = type;
    r.contentType = typeCopy.data();
    std::string bytes = body;
    uint32_t at = std::min<uint32_t>(pieces[0], uint32_t(bytes.size()));
    r.data = at > 0 ? reinterpret_cast<uint8_t*>(bytes.data()) : nullptr;
    r.length = at;
    r.moreData = at < bytes.size() ? 1 : 0;
    int32_t rc = zdi_DESetContent(de, &r);
    if (r.url != own) zdi_CUtilsMemFree(memory, r.url);
    for (size_t i = 1; rc == 0 && at < bytes.size(); ++i) {
      uint32_t n = i < pieces.size() ? std::min<uint32_t>(pieces[i], uint32_t(bytes.size()) - at)
                                     : uint32_t(bytes.size()) - at;
      DeContentMore piece{id, reinterpret_cast<uint8_t*>(bytes.data()) + at, n,
                          uint8_t(at + n < bytes.size() ? 1 : 0), 0};
      at += n;
      rc = zdi_DESetContentMore(de, &piece);
    }
    return rc;
  }

  void Settle() {
    for (int fired = 0; !running.empty() && fired < 1000; ++fired) {
      DeTimerEvent event{0, running.front()};
      zdi_DESetEvent(de, 24, &event);
      VirtualClockAdvance(10);
      Pump();
    }
    Pump();
  }

  void Expect(const std::string& name) {
    InvalidateRect(main, nullptr, 0);
    Pump();
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    fs::path out = fs::path(tmp ? tmp : "/tmp") / "inline" / (name + ".png");
    fs::create_directories(out.parent_path());
    ASSERT_EQ(ScreenWritePng(out.string()), 0);
    fs::path ref = fs::path(KIVO_FIXTURES) / "inline" / (name + ".png");
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    std::vector<uint8_t> want = Read(ref), got = Read(out);
    ASSERT_FALSE(want.empty()) << "missing " << ref;
    Image *a = nullptr, *b = nullptr;
    ASSERT_EQ(ImgDecodeBuffer(want.data(), want.size(), &a), 0);
    ASSERT_EQ(ImgDecodeBuffer(got.data(), got.size(), &b), 0);
    ImageInfo ia{}, ib{};
    ImgGetInfo(a, &ia);
    ImgGetInfo(b, &ib);
    ASSERT_EQ(ib.width, ia.width);
    ASSERT_EQ(ib.height, ia.height);
    int differing = 0;
    for (size_t i = 0; i < size_t(ia.width) * ia.height; ++i) differing += ImgPixels(a)[i] != ImgPixels(b)[i];
    EXPECT_EQ(differing, 0) << name << " differs from its reference (see " << out << ")";
    ImgRelease(a);
    ImgRelease(b);
  }
};

void Items(DeLayoutItem* i, std::vector<DeLayoutItem*>* out) {
  for (; i; i = i->next) {
    out->push_back(i);
    Items(i->firstChild, out);
  }
}

std::vector<int32_t> ImageKinds(DeContext* de) {
  std::vector<DeLayoutItem*> all;
  Items(de->laidOutPage, &all);
  std::vector<int32_t> kinds;
  for (DeLayoutItem* i : all)
    if (i->kind == kDeItemImage || i->kind == kDeItemImageAlt || i->kind == kDeItemLinkImage ||
        i->kind == kDeItemLinkImageAlt)
      kinds.push_back(i->kind);
  return kinds;
}

const char* kImagePage =
    "<?xml version=\"1.0\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Images</title></head><body>\n"
    "<p>GIF and JPEG:</p>\n"
    "<p><img src=\"stripes.gif\" alt=\"stripes\"/></p><p><img src=\"bar.jpg\" alt=\"bar\"/></p>\n"
    "<p>One PNG, three boxes:</p>\n"
    "<p><img src=\"sun.png\" alt=\"one\"/> <img src=\"sun.png\" alt=\"two\"/> <img src=\"sun.png\" alt=\"three\"/></p>\n"
    "<p>The end.</p></body></html>\n";

}  // namespace

TEST(InlineScreen, ImagesArrivingAfterThePageReplaceTheirPlaceholders) {
  Screen s;
  ASSERT_NE(s.de, nullptr);
  ASSERT_EQ(s.Answer(1, "http://127.0.0.1/images.xhtml", "application/xhtml+xml", kImagePage), 0);
  s.Settle();
  // Each address is asked for once, however many boxes show it.
  EXPECT_EQ(s.requested, (std::vector<std::string>{"http://127.0.0.1/stripes.gif", "http://127.0.0.1/bar.jpg",
                                                    "http://127.0.0.1/sun.png"}));
  EXPECT_EQ(ImageKinds(s.de), (std::vector<int32_t>{kDeItemImageAlt, kDeItemImageAlt, kDeItemImageAlt,
                                                    kDeItemImageAlt, kDeItemImageAlt}));
  EXPECT_TRUE(s.ends.empty());
  s.Expect("images_placeholders");

  // Out of order, the JPEG in pieces.
  EXPECT_EQ(s.Answer(2, "http://127.0.0.1/sun.png", "image/png", detest::readFixture("imgforms/sun.png")), 0);
  EXPECT_EQ(s.Answer(3, "http://127.0.0.1/bar.jpg", "image/jpeg", detest::readFixture("imgforms/bar.jpg"),
                     {0, 100, 333}),
            0);
  EXPECT_EQ(s.Answer(4, "http://127.0.0.1/stripes.gif", "image/gif", detest::readFixture("imgforms/stripes.gif")),
            0);
  s.Settle();
  EXPECT_EQ(ImageKinds(s.de), (std::vector<int32_t>{kDeItemImage, kDeItemImage, kDeItemImage, kDeItemImage,
                                                    kDeItemImage}));
  EXPECT_EQ(s.de->firstRequest, nullptr);
  ASSERT_EQ(s.ends.size(), 1u);
  EXPECT_EQ(s.ends[0], 0);
  EXPECT_EQ(s.requested.size(), 3u);  // laid out again, nothing fetched again
  s.Expect("images_arrived");
}

namespace {

const char* kFrameset =
    "<?xml version=\"1.0\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Frames</title></head>\n"
    "<frameset rows=\"50%,50%\"><frame src=\"top.xhtml\" name=\"upper\"/><frame src=\"bottom.xhtml\" name=\"lower\"/>"
    "</frameset></html>\n";
const char* kTopFrame =
    "<?xml version=\"1.0\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Upper</title></head>"
    "<body><p>The upper frame's page.</p><p><img src=\"sun.png\" alt=\"sun\"/></p></body></html>\n";
const char* kBottomFrame =
    "<?xml version=\"1.0\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Lower</title></head>"
    "<body><p>The lower frame: a second page, arrived in pieces.</p></body></html>\n";

std::vector<std::string> FrameNames(DeContext* de) {
  std::vector<std::string> names;
  for (DePageContext* p = de->topPage ? de->topPage->next : nullptr; p; p = p->next)
    names.push_back(detest::narrow(p->frameName) + (p->frameBox ? "+box" : "") + (p->document ? "+doc" : ""));
  return names;
}

}  // namespace

TEST(InlineScreen, AFramesetShowsItsFramePagesOnceTheyArrive) {
  Screen s;
  ASSERT_NE(s.de, nullptr);
  s.de->frameMode = kDeFrameModeWindows;
  ASSERT_EQ(s.Answer(1, "http://127.0.0.1/frames.xhtml", "application/xhtml+xml", kFrameset), 0);
  s.Settle();
  EXPECT_EQ(s.requested,
            (std::vector<std::string>{"http://127.0.0.1/top.xhtml", "http://127.0.0.1/bottom.xhtml"}));
  EXPECT_TRUE(FrameNames(s.de).empty());
  s.Expect("frames_empty");

  // The lower page first, in three pieces; then the upper one, whose own
  // image is asked for from within its frame.
  EXPECT_EQ(s.Answer(2, "http://127.0.0.1/bottom.xhtml", "application/xhtml+xml", kBottomFrame, {0, 60, 20}), 0);
  s.Settle();
  EXPECT_EQ(s.Answer(3, "http://127.0.0.1/top.xhtml", "application/xhtml+xml", kTopFrame), 0);
  s.Settle();
  EXPECT_EQ(FrameNames(s.de), (std::vector<std::string>{"lower+box+doc", "upper+box+doc"}));
  ASSERT_EQ(s.requested.size(), 3u);
  EXPECT_EQ(s.requested[2], "http://127.0.0.1/sun.png");
  EXPECT_EQ(s.Answer(4, "http://127.0.0.1/sun.png", "image/png", detest::readFixture("imgforms/sun.png")), 0);
  s.Settle();
  EXPECT_EQ(s.de->firstRequest, nullptr);
  ASSERT_EQ(s.ends.size(), 1u);
  EXPECT_EQ(s.ends[0], 0);
  s.Expect("frames_arrived");
}

TEST(InlineScreen, FramesInsideAFramePageAreLaidOutInTheirWindows) {
  // A frame page that is itself a frameset, and an inline frame in a frame
  // page: the inner pages arrive after the pages around them.
  const char* kMiddle =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Mid</title></head>"
      "<frameset rows=\"100%\"><frame src=\"deep.xhtml\" name=\"deep\"/></frameset></html>\n";
  const char* kSide =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Side</title></head>"
      "<body><p>Side page.</p><iframe src=\"inner.xhtml\" name=\"inner\"/><p>After the inline frame.</p>"
      "</body></html>\n";
  auto leaf = [](const char* text) {
    return std::string("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>")
           + text + "</title></head><body><p>" + text + "</p></body></html>\n";
  };
  Screen s;
  ASSERT_NE(s.de, nullptr);
  s.de->frameMode = kDeFrameModeWindows;
  s.de->inlineFrameMode = kDeInlineFrameEmbedded;
  const std::string top =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Nest</title></head>"
      "<frameset rows=\"50%,50%\"><frame src=\"mid.xhtml\" name=\"mid\"/><frame src=\"side.xhtml\" "
      "name=\"side\"/></frameset></html>\n";
  ASSERT_EQ(s.Answer(1, "http://127.0.0.1/nest.xhtml", "application/xhtml+xml", top), 0);
  s.Settle();
  EXPECT_EQ(s.Answer(2, "http://127.0.0.1/mid.xhtml", "application/xhtml+xml", kMiddle), 0);
  s.Settle();
  EXPECT_EQ(s.Answer(3, "http://127.0.0.1/side.xhtml", "application/xhtml+xml", kSide), 0);
  s.Settle();
  EXPECT_EQ(s.requested, (std::vector<std::string>{"http://127.0.0.1/mid.xhtml", "http://127.0.0.1/side.xhtml",
                                                   "http://127.0.0.1/deep.xhtml", "http://127.0.0.1/inner.xhtml"}));
  EXPECT_EQ(s.Answer(5, "http://127.0.0.1/inner.xhtml", "application/xhtml+xml", leaf("Inner page."), {0, 70}), 0);
  s.Settle();
  EXPECT_EQ(s.Answer(4, "http://127.0.0.1/deep.xhtml", "application/xhtml+xml", leaf("Deep page.")), 0);
  // The page around them is laid out again at once; the two inner pages are
  // bound into their windows there but wait for the slices after it, and
  // the page does not end before they are laid out.
  std::vector<std::string> waiting;
  for (DePageContext* p = s.de->topPage->next; p; p = p->next)
    if (p->frameBox && p->layoutState == kDeLayoutStart) waiting.push_back(detest::narrow(p->frameName));
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, (std::vector<std::string>{"deep", "inner"}));
  EXPECT_FALSE(s.running.empty());
  EXPECT_TRUE(s.ends.empty());
  s.Settle();
  EXPECT_EQ(s.de->firstRequest, nullptr);
  std::vector<std::string> done;
  for (DePageContext* p = s.de->topPage->next; p; p = p->next) {
    std::vector<DeLayoutItem*> items;
    if (p->frameBox) Items(p->frameBox->firstChild, &items);
    done.push_back(detest::narrow(p->frameName) + (p->frameBox ? "+box" : "") +
                   (p->layoutState == kDeLayoutDone ? "+done" : "") + (items.empty() ? "" : "+items"));
  }
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{"deep+box+done+items", "inner+box+done+items", "mid+box+done+items",
                                            "side+box+done+items"}));
  EXPECT_EQ(s.ends, (std::vector<int32_t>{0}));
  s.Expect("frames_nested");
}

TEST(InlineScreen, OneImageInManyBoxesIsDeliveredASliceAtATime) {
  Screen s;
  ASSERT_NE(s.de, nullptr);
  std::string page =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Many</title></head><body><p>";
  for (int i = 0; i < 8; ++i) page += "<img src=\"sun.png\" alt=\"s" + std::to_string(i) + "\"/> ";
  page += "</p></body></html>\n";
  ASSERT_EQ(s.Answer(1, "http://127.0.0.1/many.xhtml", "application/xhtml+xml", page), 0);
  s.Settle();
  ASSERT_EQ(s.requested, (std::vector<std::string>{"http://127.0.0.1/sun.png"}));
  // Each picture made costs the clock 300 ms: the 500 ms slice is used up
  // once the work units of a step are spent.
  gMsPerControl = 300;
  EXPECT_EQ(s.Answer(2, "http://127.0.0.1/sun.png", "image/png", detest::readFixture("imgforms/sun.png")), 0);
  std::vector<int32_t> kinds = ImageKinds(s.de);
  const auto shown = std::count(kinds.begin(), kinds.end(), kDeItemImage);
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 8);  // the rest waits for the inline-content timer
  EXPECT_EQ(s.inlineTimers, 1);
  EXPECT_NE(s.de->firstRequest, nullptr);
  EXPECT_TRUE(s.ends.empty());
  gMsPerControl = 0;
  s.Settle();
  EXPECT_EQ(ImageKinds(s.de), std::vector<int32_t>(8, kDeItemImage));
  EXPECT_EQ(s.de->firstRequest, nullptr);
  EXPECT_EQ(s.requested.size(), 1u);
  ASSERT_EQ(s.ends.size(), 1u);
  EXPECT_EQ(s.ends[0], 0);
}

TEST(InlineScreen, ABodyOfTheWrongClassLeavesThePlaceholders) {
  struct Case {
    const char* type;
    const char* body;
  } cases[] = {{"text/css", "p { color: red }"}, {"application/xhtml+xml", "<html/>"}};
  for (const Case& c : cases) {
    Screen s;
    ASSERT_NE(s.de, nullptr);
    ASSERT_EQ(s.Answer(1, "http://127.0.0.1/images.xhtml", "application/xhtml+xml", kImagePage), 0);
    s.Settle();
    ASSERT_EQ(s.requested.size(), 3u);
    EXPECT_EQ(s.Answer(2, "http://127.0.0.1/sun.png", c.type, c.body), 0) << c.type;
    EXPECT_EQ(s.Answer(3, "http://127.0.0.1/bar.jpg", "image/jpeg", detest::readFixture("imgforms/bar.jpg")), 0);
    EXPECT_EQ(s.Answer(4, "http://127.0.0.1/stripes.gif", "image/gif", detest::readFixture("imgforms/stripes.gif")),
              0);
    s.Settle();
    EXPECT_EQ(ImageKinds(s.de), (std::vector<int32_t>{kDeItemImage, kDeItemImage, kDeItemImageAlt, kDeItemImageAlt,
                                                      kDeItemImageAlt}))
        << c.type;
    EXPECT_EQ(s.de->firstRequest, nullptr);
    ASSERT_EQ(s.ends.size(), 1u) << c.type;
    EXPECT_EQ(s.ends[0], 0);
  }
}

TEST(InlineScreen, CutImagesStrayAnswersAndSelfNamingFramesLeaveNothingBehind) {
  {
    // An image cut short (a complete answer of its first bytes, at every
    // boundary of the header) keeps its placeholder; the page still ends.
    const std::string png = detest::readFixture("imgforms/sun.png");
    for (size_t cut : {size_t(1), size_t(8), size_t(24), size_t(33), png.size() / 2}) {
      Screen s;
      ASSERT_NE(s.de, nullptr);
      const std::string page =
          "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Cut</title></head>"
          "<body><p><img src=\"sun.png\" alt=\"cut\"/></p></body></html>\n";
      ASSERT_EQ(s.Answer(1, "http://127.0.0.1/cut.xhtml", "application/xhtml+xml", page), 0);
      s.Settle();
      // Nobody asked for this one: it is dropped.
      EXPECT_EQ(s.Answer(7, "http://127.0.0.1/other.png", "image/png", png), 0);
      s.Answer(2, "http://127.0.0.1/sun.png", "image/png", png.substr(0, cut));
      s.Settle();
      EXPECT_EQ(ImageKinds(s.de), (std::vector<int32_t>{kDeItemImageAlt})) << cut;
      EXPECT_EQ(s.de->firstRequest, nullptr) << cut;
      EXPECT_EQ(s.ends.size(), 1u) << cut;
    }
  }
  {
    // A frame that names its own page is never asked for.
    Screen s;
    ASSERT_NE(s.de, nullptr);
    s.de->frameMode = kDeFrameModeWindows;
    const std::string page =
        "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Self</title></head>"
        "<frameset rows=\"100%\"><frame src=\"self.xhtml#x\" name=\"me\"/></frameset></html>\n";
    // Fetched as a page is, so that the page has a load to end.
    std::u16string address = u"http://127.0.0.1/self.xhtml";
    DeFetchRequest fetch{address.data(), nullptr, nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(zdi_DEFetchRequest(s.de, &fetch), 0);
    ASSERT_EQ(s.Answer(1, "http://127.0.0.1/self.xhtml", "application/xhtml+xml", page), 0);
    s.Settle();
    EXPECT_EQ(s.requested, (std::vector<std::string>{"http://127.0.0.1/self.xhtml"}));
    EXPECT_EQ(s.de->firstRequest, nullptr);
    EXPECT_EQ(s.de->displayState, kDeDisplayIdle);
    // Nothing is left to wait for: the page ends.
    EXPECT_EQ(s.ends, (std::vector<int32_t>{0}));
  }
}

TEST(InlineScreen, AFrameLoadedAgainKeepsItsPageAndShowsItsNewAddress) {
  Screen s;
  ASSERT_NE(s.de, nullptr);
  s.de->frameMode = kDeFrameModeWindows;
  ASSERT_EQ(s.Answer(1, "http://127.0.0.1/frames.xhtml", "application/xhtml+xml", kFrameset), 0);
  s.Settle();
  EXPECT_EQ(s.Answer(2, "http://127.0.0.1/bottom.xhtml", "application/xhtml+xml", kBottomFrame), 0);
  EXPECT_EQ(s.Answer(3, "http://127.0.0.1/top.xhtml", "application/xhtml+xml", kTopFrame), 0);
  s.Settle();
  EXPECT_EQ(s.Answer(4, "http://127.0.0.1/sun.png", "image/png", detest::readFixture("imgforms/sun.png")), 0);
  s.Settle();
  DePageContext* lower = nullptr;
  for (DePageContext* p = s.de->topPage->next; p; p = p->next)
    if (detest::narrow(p->frameName) == "lower") lower = p;
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(lower->frameBox, nullptr);
  // The lower frame goes to another page (a link followed inside it).
  DeRequestInfo prepared{};
  prepared.uri = s.Copy("http://127.0.0.1/next.xhtml");
  ASSERT_EQ(deSendEmbedRequest(nullptr, &prepared, nullptr, kDeNavNew, lower, s.de), 0);
  ASSERT_EQ(s.requested.back(), "http://127.0.0.1/next.xhtml");
  EXPECT_EQ(s.Answer(5, "http://127.0.0.1/next.xhtml", "application/xhtml+xml",
                     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Next.</p></body></html>"),
            0);
  s.Settle();
  std::vector<DePageContext*> frames;
  for (DePageContext* p = s.de->topPage->next; p; p = p->next) frames.push_back(p);
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_NE(std::find(frames.begin(), frames.end(), lower), frames.end());  // the same record
  EXPECT_EQ(detest::narrow(lower->frameName), "lower");
  ASSERT_NE(lower->frameBox, nullptr);
  ASSERT_NE(lower->frameBox->element, nullptr);
  EXPECT_EQ(detest::narrow(deGetAttributeValue(lower->frameBox->element, "src")), "http://127.0.0.1/next.xhtml");
  EXPECT_EQ(s.de->firstRequest, nullptr);
}

namespace {

// A frameset of a menu frame and a main frame whose menu holds a link that
// sends the main frame elsewhere, with its frames kept with the history.
struct FramesetVisit {
  Screen s;
  uint32_t id = 1;
  const std::string frameset =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Set</title></head>"
      "<frameset rows=\"30%,70%\"><frame src=\"menu.xhtml\" name=\"menu\"/><frame src=\"main.xhtml\" "
      "name=\"main\"/></frameset></html>\n";

  static std::string Page(const std::string& title, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + title +
           "</title></head><body>" + body + "</body></html>\n";
  }
  // The page each address answers with.
  std::string Body(const std::string& url) {
    if (url.find("set") != std::string::npos) return frameset;
    if (url.find("menu") != std::string::npos)
      return Page("Menu", "<p><a href=\"news.xhtml\" target=\"main\">News</a></p>");
    return Page(url, "<p>" + url + "</p>");
  }
  int32_t Answer(const std::string& url) {
    const int32_t rc = s.Answer(id++, url, "application/xhtml+xml", Body(url));
    s.Settle();
    return rc;
  }
  // Answers what was asked for since the count given, in order.
  void AnswerSince(size_t from) {
    const std::vector<std::string> asked(s.requested.begin() + long(from), s.requested.end());
    for (const std::string& url : asked) EXPECT_EQ(Answer(url), 0) << url;
  }
  int32_t Fetch(const char* url) {
    std::u16string address(url, url + std::strlen(url));
    DeFetchRequest request{address.data(), nullptr, nullptr, nullptr, nullptr, 0};
    return zdi_DEFetchRequest(s.de, &request);
  }
  // frame name=address of each frame page shown, sorted.
  std::vector<std::string> Shown() {
    std::vector<std::string> frames;
    for (DePageContext* p = s.de->topPage->next; p; p = p->next)
      frames.push_back(detest::narrow(p->frameName) + "=" +
                       (p->contentNode ? detest::narrow(p->contentNode->uri) : std::string("?")));
    std::sort(frames.begin(), frames.end());
    return frames;
  }
  // The set page shown, then its menu link followed as a link in a frame
  // is: its target names the other frame.
  void ShowAndFollowTheLink() {
    s.de->frameMode = kDeFrameModeWindows;
    s.de->adaptive.frame = 1;
    ASSERT_EQ(Fetch("http://127.0.0.1/set.xhtml"), 0);
    ASSERT_EQ(Answer("http://127.0.0.1/set.xhtml"), 0);
    AnswerSince(1);
    ASSERT_EQ(Shown(), (std::vector<std::string>{"main=http://127.0.0.1/main.xhtml",
                                                 "menu=http://127.0.0.1/menu.xhtml"}));
    DePageContext* menu = nullptr;
    for (DePageContext* p = s.de->topPage->next; p; p = p->next)
      if (detest::narrow(p->frameName) == "menu") menu = p;
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->document, nullptr);
    XMLNode* link = menu->document->root;
    while (link && !(link->kind == kXmlNodeElement && std::string(link->name) == "a")) link = link->next;
    ASSERT_NE(link, nullptr);
    DeFetchRequest follow{s.Copy("http://127.0.0.1/news.xhtml"), nullptr, nullptr, nullptr, nullptr, 0};
    s.de->currentPage = menu;
    ASSERT_EQ(deHandleEmbedRequest(kDePageHistoryNew, kDeNavNew, s.de, link, &follow, nullptr), 0);
    s.de->currentPage = s.de->topPage;
    ASSERT_EQ(s.requested.back(), "http://127.0.0.1/news.xhtml");
    ASSERT_EQ(Answer("http://127.0.0.1/news.xhtml"), 0);
    ASSERT_EQ(Shown(), (std::vector<std::string>{"main=http://127.0.0.1/news.xhtml",
                                                 "menu=http://127.0.0.1/menu.xhtml"}));
  }
};

}  // namespace

TEST(InlineScreen, AFramesetLeftAndRevisitedShowsThePagesItsFramesWentTo) {
  // The page is left for another and then revisited through the history:
  // the main frame shows where the link had taken it, not what the
  // frameset names.
  FramesetVisit v;
  ASSERT_NE(v.s.de, nullptr);
  ASSERT_NO_FATAL_FAILURE(v.ShowAndFollowTheLink());
  ASSERT_EQ(v.Fetch("http://127.0.0.1/other.xhtml"), 0);
  ASSERT_EQ(v.Answer("http://127.0.0.1/other.xhtml"), 0);
  EXPECT_TRUE(v.Shown().empty());
  const size_t before = v.s.requested.size();
  ASSERT_EQ(zdi_DEHandleNavigation(v.s.de, kDeNavigateBack), 0);
  ASSERT_EQ(v.s.requested.size(), before + 1);
  EXPECT_EQ(v.s.requested.back(), "http://127.0.0.1/set.xhtml");
  ASSERT_EQ(v.Answer("http://127.0.0.1/set.xhtml"), 0);
  EXPECT_EQ(std::vector<std::string>(v.s.requested.begin() + long(before) + 1, v.s.requested.end()),
            (std::vector<std::string>{"http://127.0.0.1/menu.xhtml", "http://127.0.0.1/news.xhtml"}));
  v.AnswerSince(before + 1);
  EXPECT_EQ(v.Shown(), (std::vector<std::string>{"main=http://127.0.0.1/news.xhtml",
                                                 "menu=http://127.0.0.1/menu.xhtml"}));
  EXPECT_EQ(v.s.de->firstRequest, nullptr);
  // The list served the page it was made for and is gone: a new page with
  // the same frame elements shows what its own markup names.
  EXPECT_EQ(v.s.de->frameHistory, nullptr);
  ASSERT_EQ(v.Fetch("http://127.0.0.1/set2.xhtml"), 0);
  ASSERT_EQ(v.Answer("http://127.0.0.1/set2.xhtml"), 0);
  EXPECT_EQ(std::vector<std::string>(v.s.requested.end() - 2, v.s.requested.end()),
            (std::vector<std::string>{"http://127.0.0.1/menu.xhtml", "http://127.0.0.1/main.xhtml"}));
}

TEST(InlineScreen, BackInsideAFramesetFetchesOnlyTheFrameThatMoved) {
  // The same page stays; the frame the link moved goes back to its page,
  // the other frame is not fetched again.
  FramesetVisit v;
  ASSERT_NE(v.s.de, nullptr);
  ASSERT_NO_FATAL_FAILURE(v.ShowAndFollowTheLink());
  const size_t before = v.s.requested.size();
  ASSERT_EQ(zdi_DEHandleNavigation(v.s.de, kDeNavigateBack), 0);
  EXPECT_EQ(std::vector<std::string>(v.s.requested.begin() + long(before), v.s.requested.end()),
            (std::vector<std::string>{"http://127.0.0.1/main.xhtml"}));
  v.AnswerSince(before);
  EXPECT_EQ(v.Shown(), (std::vector<std::string>{"main=http://127.0.0.1/main.xhtml",
                                                 "menu=http://127.0.0.1/menu.xhtml"}));
  EXPECT_EQ(v.s.de->firstRequest, nullptr);
}

TEST(InlineScreen, TwoFramesSentToOneAddressShareItsRequest) {
  // Both frames go to the same page before it has arrived: it is asked for
  // once, and its answer fills both.
  FramesetVisit v;
  ASSERT_NE(v.s.de, nullptr);
  ASSERT_NO_FATAL_FAILURE(v.ShowAndFollowTheLink());
  const size_t before = v.s.requested.size();
  for (const char* name : {"menu", "main"}) {
    DePageContext* frame = nullptr;
    for (DePageContext* p = v.s.de->topPage->next; p; p = p->next)
      if (detest::narrow(p->frameName) == name) frame = p;
    ASSERT_NE(frame, nullptr) << name;
    DeRequestInfo prepared{};
    prepared.uri = v.s.Copy("http://127.0.0.1/both.xhtml");
    ASSERT_EQ(deSendEmbedRequest(nullptr, &prepared, nullptr, kDeNavNew, frame, v.s.de), 0) << name;
  }
  EXPECT_EQ(std::vector<std::string>(v.s.requested.begin() + long(before), v.s.requested.end()),
            (std::vector<std::string>{"http://127.0.0.1/both.xhtml"}));
  v.AnswerSince(before);
  EXPECT_EQ(v.Shown(), (std::vector<std::string>{"main=http://127.0.0.1/both.xhtml",
                                                 "menu=http://127.0.0.1/both.xhtml"}));
  EXPECT_EQ(v.s.de->firstRequest, nullptr);
}

TEST(InlineScreen, AChainOfGeneratedFramePagesEndsEightDeep) {
  // Every frame page is a frameset naming a page not seen before: each
  // arrives, is laid out in its window in a slice of its own, and asks for
  // the next, until the pages nest as deep as they may.
  Screen s;
  ASSERT_NE(s.de, nullptr);
  s.de->frameMode = kDeFrameModeWindows;
  auto level = [](int n) {
    return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>G" +
           std::to_string(n) + "</title></head><frameset rows=\"100%\"><frame src=\"g" + std::to_string(n + 1) +
           ".xhtml\" name=\"g" + std::to_string(n + 1) + "\"/></frameset></html>\n";
  };
  std::u16string address = u"http://127.0.0.1/g0.xhtml";
  DeFetchRequest fetch{address.data(), nullptr, nullptr, nullptr, nullptr, 0};
  ASSERT_EQ(zdi_DEFetchRequest(s.de, &fetch), 0);
  ASSERT_EQ(s.Answer(1, "http://127.0.0.1/g0.xhtml", "application/xhtml+xml", level(0)), 0);
  s.Settle();
  for (int n = 1; n < 20 && s.requested.back() == "http://127.0.0.1/g" + std::to_string(n) + ".xhtml"; ++n) {
    ASSERT_EQ(s.Answer(uint32_t(n + 1), s.requested.back(), "application/xhtml+xml", level(n)), 0);
    s.Settle();
  }
  std::vector<std::string> want{"http://127.0.0.1/g0.xhtml"};
  for (int n = 1; n <= int(kDeMaxFrameDepth); ++n) want.push_back("http://127.0.0.1/g" + std::to_string(n) + ".xhtml");
  EXPECT_EQ(s.requested, want);
  EXPECT_EQ(s.de->firstRequest, nullptr);
  EXPECT_EQ(s.de->pendingFrameCount, 0u);
  EXPECT_TRUE(s.running.empty());
  int laidOut = 0;
  for (DePageContext* p = s.de->topPage->next; p; p = p->next) laidOut += p->frameBox && p->layoutState == kDeLayoutDone;
  EXPECT_EQ(laidOut, int(kDeMaxFrameDepth));
  EXPECT_EQ(s.ends, (std::vector<int32_t>{0}));
}

namespace {

// Paint cycles begun through the engine's draw port for the arrival of `gArriving`, while
// its request is still open (the layout that may follow its end paints on its own). A port
// of our own always begins a whole cycle, so each arrival that repaints shows here.
int gPaintCycles = 0;
std::string gArriving;
int32_t CountingBeginPaint(zdd_MMIHandle window) {
  for (DeRequestNode* n = gScreen != nullptr ? gScreen->de->firstRequest : nullptr; n != nullptr; n = n->next)
    if (detest::narrow(n->uri) == gArriving) ++gPaintCycles;
  return zdd_MMIBeginPaint(window);
}

const DeLayoutItem* ItemOf(DeContext* de, const std::string& url) {
  for (DeRequestNode* n = de->firstRequest; n != nullptr; n = n->next) {
    if (detest::narrow(n->uri) != url) continue;
    for (DeRequestHandle* h = n->handles; h != nullptr; h = h->next)
      if (h->type == kDeReqImage && h->userData != nullptr)
        return static_cast<const DeLayoutItem*>(static_cast<const XMLNode*>(h->userData)->reserved);
  }
  return nullptr;
}

}  // namespace

// Images without a size, answered between the layout's slices as a network answers: one
// whose box is not drawn yet repaints nothing when it arrives (its box is drawn when the
// layout reaches it), one whose placeholder is drawn repaints. The page ends as it does
// when every image arrives after the layout.
TEST(InlineScreen, AnImageWhoseBoxIsNotDrawnYetRepaintsNothingWhenItArrives) {
  std::string page =
      "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Many</title></head><body><p>";
  for (int i = 0; i < 120; ++i) page += "<img src=\"i" + std::to_string(i) + ".png\" alt=\"" + std::to_string(i) + "\"/> ";
  page += "</p></body></html>\n";
  const std::string sun = detest::readFixture("imgforms/sun.png");
  std::vector<uint32_t> screens[2];
  for (int during = 0; during < 2; ++during) {
    Screen s;
    ASSERT_NE(s.de, nullptr);
    s.port.beginPaint = CountingBeginPaint;
    deSetDrawPort(&s.port);
    ASSERT_EQ(s.Answer(1, "http://127.0.0.1/many.xhtml", "application/xhtml+xml", page), 0);
    int undrawn = 0, drawn = 0;
    size_t answered = 0;
    auto answerAsked = [&] {
      for (; answered < s.requested.size(); ++answered) {
        const std::string& url = s.requested[answered];
        const DeLayoutItem* item = ItemOf(s.de, url);
        const bool shown = item != nullptr && item->control != nullptr;
        gPaintCycles = 0;
        gArriving = url;
        EXPECT_EQ(s.Answer(uint32_t(answered + 2), url, "image/png", sun), 0) << url;
        gArriving.clear();
        if (shown) {
          ++drawn;
          EXPECT_EQ(gPaintCycles, 1) << url;
        } else {
          ++undrawn;
          EXPECT_EQ(gPaintCycles, 0) << url;
        }
      }
    };
    for (int fired = 0; during == 1 && !s.running.empty() && fired < 1000; ++fired) {
      answerAsked();
      DeTimerEvent event{0, s.running.front()};
      zdi_DESetEvent(s.de, 24, &event);
      VirtualClockAdvance(10);
      Pump();
    }
    s.Settle();
    answerAsked();
    s.Settle();
    if (during == 1) {
      EXPECT_GT(undrawn, 0);  // the fixture shows the case it is about
    }
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(s.de->firstRequest, nullptr);
    ASSERT_EQ(s.ends.size(), 1u) << during;
    InvalidateRect(s.main, nullptr, 0);
    Pump();
    HDC dc = zdd_BackBufferGetDC();
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 240; ++x) screens[during].push_back(GetPixel(dc, x, y));
  }
  EXPECT_TRUE(screens[0] == screens[1]) << "the screen differs from the one of images arriving after the layout";
}
