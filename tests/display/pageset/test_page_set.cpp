// The page set (tests/fixtures/pages) on the 240 x 320 screen: each page goes
// through the display engine as a page response, the images and style sheets
// it asks for are answered from tests/fixtures/pages/files/, and the screen is
// compared pixel for pixel with its reference in tests/fixtures/pages/refs/.
// Pixel probes say what must stand where, so that a reference rewritten by
// mistake still fails. Each WMLC twin must give its WML source's picture.
// After a deliberate change of layout or drawing, review the pictures and
// remake them with tests/fixtures/pages/remake_refs.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_page_harness.h"
#include "de_process.h"
#include "de_request.h"
#include "de_screen_window.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_backbuffer.h"
#include "zdi_de.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

const fs::path kPages = fs::path(KIVO_FIXTURES) / "pages";

const char* TypeOf(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".gif") return "image/gif";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".wbmp") return "image/vnd.wap.wbmp";
  if (ext == ".css") return "text/css";
  if (ext == ".wml") return "text/vnd.wap.wml";
  if (ext == ".wmlc") return "application/vnd.wap.wmlc";
  if (ext == ".html") return "text/html";
  return "application/xhtml+xml";
}

// The screen, a main window with its back buffer, the resource library and
// the built-in sheets of a device image, and a display engine whose requests
// are noted and answered from the files folder.
struct PageScreen {
  kivotest::TempDevice device;
  HWND main = nullptr;
  HMODULE resources = nullptr;
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  std::vector<std::string> requested;  // the page first, then what it asks for
  std::vector<int32_t> ends;
  char16_t* pageUri = nullptr;  // the page request's address, handed back with its response
  struct Timer {
    void* handle;
    uint32_t kind;
  };
  std::vector<Timer> timers;  // started and not stopped
  int tokens[256] = {};
  int nextToken = 0;

  static int32_t Callback(void* self, zdd_MMIHandle handle, int32_t event, void* data) {
    auto* s = static_cast<PageScreen*>(self);
    if (event == kDeAppEventRequest) {
      auto* info = static_cast<DeRequestInfo*>(data);
      s->requested.push_back(detest::narrow(info->uri));
      bool listed = false;
      for (DeRequestNode* n = s->de->firstRequest; n != nullptr; n = n->next) listed = listed || n->uri == info->uri;
      if (!listed) s->pageUri = info->uri;
    }
    if (event == kDeAppEventEndOfPage) s->ends.push_back(static_cast<DeEndOfPage*>(data)->code);
    if (event == kDeAppEventTimer) {
      auto* timer = static_cast<DeTimerRequest*>(data);
      if (timer->stop == 0) {
        timer->timer = &s->tokens[s->nextToken++ % 256];
        s->timers.push_back({timer->timer, timer->kind});
      } else {
        std::erase_if(s->timers, [&](const Timer& t) { return t.handle == timer->timer; });
      }
    }
    return 0;
  }

  PageScreen() {
    const fs::path windows = fs::path(device.host("windows"));
    fs::create_directories(windows);
    std::string error;
    EXPECT_EQ(ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows.string(), &error), 0) << error;
    for (const char* sheet : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"})
      fs::copy_file(std::string(KIVO_SOURCE_DIR "/resources/stylesheets/") + sheet, windows / sheet,
                    fs::copy_options::overwrite_existing);
    resources = LoadLibrary(u"KIVORes.dll");
    EXPECT_NE(resources, nullptr);
    App_SetResourceModule(resources);
    ScreenConfigure(240, 320, 96);
    VirtualClockStart(1000, 1700000000);
    WindowClass wc;
    wc.proc = detest::ScreenProc;
    wc.className = u"KivoPageSetTest";
    RegisterClass(wc);
    main = CreateWindowEx(0, u"KivoPageSetTest", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    App_SetMainWindow(main);
    zdd_BackBufferCreate(main);
    zdi_CUtilsMemCreate(64, 64, &memory);
    EXPECT_EQ(zdi_DEInitialize(main, Callback, this, memory, &de), 0);
    // The media the browser claims at its start: sheets for handheld devices apply.
    static const char* const kMedia[] = {"all", "screen", "handheld", nullptr};
    DeMediaOption media{kMedia, 1, 1};
    if (de != nullptr) {
      EXPECT_EQ(zdi_DESetOption(de, 12, &media), 0);
    }
  }
  ~PageScreen() {
    if (de != nullptr) zdi_DEDeinitialize(de);
    zdi_CUtilsMemDestroy(memory);
    App_SetMainWindow(nullptr);
    DestroyWindow(main);
    VirtualClockStop();
    App_SetResourceModule(nullptr);
    if (resources != nullptr) FreeLibrary(resources);
  }

  // One whole response; an inline request's answer carries the request's own
  // address block back, as the engine hands it.
  int32_t Answer(uint32_t id, const std::string& url, const char* type, std::string body, uint32_t status = 200) {
    char16_t* own = nullptr;
    for (DeRequestNode* n = de->firstRequest; n != nullptr && own == nullptr; n = n->next)
      if (detest::narrow(n->uri) == url) own = n->uri;
    const bool inlineRequest = own != nullptr;
    if (own == nullptr && pageUri != nullptr && detest::narrow(pageUri) == url) std::swap(own, pageUri);
    char16_t* uri = own;
    if (uri == nullptr) {
      uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
      std::copy(url.begin(), url.end(), uri);
      uri[url.size()] = 0;
    }
    std::string typeCopy = type;
    DeResponse r{};
    r.requestId = id;
    r.url = uri;
    r.httpStatus = status;
    r.contentType = typeCopy.data();
    r.data = body.empty() ? nullptr : reinterpret_cast<uint8_t*>(body.data());
    r.length = uint32_t(body.size());
    const int32_t rc = zdi_DESetContent(de, &r);
    // What the display engine did not take of a page's address stays ours.
    if (!inlineRequest) zdi_CUtilsMemFree(memory, r.url);
    return rc;
  }

  // Runs the layout and inline-content timers out. A card timer or a page
  // refresh (kind 1) and a marquee's steps are left alone: the picture is
  // the page as it stands when it has arrived.
  void Settle() {
    for (int fired = 0; fired < 5000; ++fired) {
      auto due = std::find_if(timers.begin(), timers.end(), [](const Timer& t) { return t.kind == 0; });
      if (due == timers.end()) break;
      DeTimerEvent event{0, due->handle};
      zdi_DESetEvent(de, 24, &event);
      VirtualClockAdvance(10);
      detest::Pump();
    }
    detest::Pump();
  }

  // The page asked for as the browser asks, then whatever it asks for, from
  // files/ by path (404 when absent).
  void Show(const std::string& page, const char* type) {
    const std::string body = kivotest::ReadFile((kPages / page).string());
    ASSERT_FALSE(body.empty()) << page;
    const std::string url = "http://127.0.0.1/" + page;
    std::u16string wide = detest::wide(url);
    DeFetchRequest fetch{wide.data(), nullptr, nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(zdi_DEFetchRequest(de, &fetch), 0) << page;
    ASSERT_EQ(requested, std::vector<std::string>{url});
    ASSERT_EQ(Answer(1, url, type, body), 0) << page;
    Settle();
    uint32_t id = 2;
    for (size_t answered = 1; answered < requested.size() && answered < 64; ++answered) {
      const std::string asked = requested[answered];
      const std::string path = asked.substr(std::string("http://127.0.0.1").size());
      const fs::path file = kPages / "files" / path.substr(1);
      if (fs::is_regular_file(file)) {
        Answer(id++, asked, TypeOf(path), kivotest::ReadFile(file.string()));
      } else {
        Answer(id++, asked, "text/html", "<html><body>Not found</body></html>", 404);
      }
      Settle();
    }
    InvalidateRect(main, nullptr, 0);
    detest::Pump();
  }

};

fs::path Scratch(const std::string& name) {
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  fs::path out = fs::path(tmp ? tmp : "/tmp") / "pageset" / name;
  fs::create_directories(out.parent_path());
  return out;
}

std::vector<uint32_t> Pixels(const fs::path& png) {
  const std::vector<uint8_t> bytes = detest::ReadAll(png);
  Image* image = nullptr;
  if (bytes.empty() || ImgDecodeBuffer(bytes.data(), bytes.size(), &image) != 0) return {};
  ImageInfo info{};
  ImgGetInfo(image, &info);
  std::vector<uint32_t> pixels(ImgPixels(image), ImgPixels(image) + size_t(info.width) * info.height);
  ImgRelease(image);
  return pixels;
}

// Where two pictures first differ, and in how many pixels; "" when alike.
std::string Difference(const fs::path& want, const fs::path& got) {
  const std::vector<uint32_t> a = Pixels(want), b = Pixels(got);
  if (a.empty()) return "missing or unreadable " + want.string();
  if (a.size() != b.size()) return "size differs from " + want.string();
  int differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && differing++ == 0) first = i;
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, the first at " + std::to_string(first % 240) + "," +
         std::to_string(first / 240) + " (see " + got.string() + ")";
}

bool Updating() {
  const char* u = std::getenv("KIVO_UPDATE_REFERENCE");
  return u != nullptr && *u == '1';
}

struct Probe {
  int x, y;
  uint32_t rgb;  // 0xRRGGBB, as the page's style gives it
  const char* what;
};

COLORREF FromRgb(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

struct PageCase {
  const char* page;
  const char* type;
  const char* title;  // as the page info reports it at the end
  std::vector<std::string> asked;  // what the page asks for, in order
  std::vector<Probe> probes;
};

}  // namespace

TEST(PageSet, EachPageMatchesItsReferenceAndItsProbes) {
  const PageCase cases[] = {
      {"portal.xhtml",
       "application/xhtml+xml",
       "Kestrel Mobile - Home",
       {"/img/logo.gif"},
       {{55, 3, 0x1c4e80, "the logo's top-left pixel, centred"},
        {54, 3, 0xffffff, "left of the logo"},
        {55, 2, 0xffffff, "above the logo"},
        {70, 17, 0xf08020, "the logo's wedge"},
        {3, 73, 0x1c4e80, "the News bar's background"},
        {42, 91, 0x000000, "the first story's list marker"},
        {100, 95, 0x0b5cad, "the first story link's underline, in the link colour"}}},
      {"article.xhtml",
       "application/xhtml+xml",
       "Harbour bridge reopens after repairs",
       {"/css/mobile.css", "/img/bridge-small.jpg"},
       {{100, 43, 0x7a1f1f, "the heading's rule from the linked sheet"},
        {100, 44, 0xfdfcf7, "the linked sheet's page background below it"},
        {2, 300, 0xfdfcf7, "the page background at the bottom"}}},
      {"results.xhtml",
       "application/xhtml+xml",
       "Search: pizza near harbour",
       {},
       {{9, 85, 0x2a7a2a, "the first result's address in green"}}},
      {"login.xhtml",
       "application/xhtml+xml",
       "Sign in - Kestrel Mail",
       {},
       {{5, 37, 0xb00000, "the sign-in line in red"}}},
      {"weather.xhtml",
       "application/xhtml+xml",
       "Weather - Harbour City",
       {"/img/w/rain.png"},
       {{20, 20, 0x9696a0, "the rain symbol's cloud"},
        {4, 99, 0xb0b0b0, "the table's first header cell border"},
        {5, 99, 0xdde8f4, "the header cell's background"}}},
      {"login.wml",
       "text/vnd.wap.wml",
       "Sign in",
       {},
       {{31, 14, 0x000000, "the user name field's frame"}, {30, 14, 0xffffff, "left of the field"}}},
      {"shop.wml", "text/vnd.wap.wml", "Order a pizza", {}, {{29, 14, 0x000000, "the size list's frame"}}},
      {"splash.wml",
       "text/vnd.wap.wml",
       "Kestrel",
       {"/img/logo.wbmp"},
       {{93, 14, 0x000000, "the centred WBMP logo's top-left pixel"},
        {92, 14, 0xffffff, "left of the logo"},
        {116, 14, 0x000000, "the logo's top edge"}}},
      {"nginx-index.html", "text/html", "Welcome to nginx!", {}, {{1, 17, 0x000000, "the heading's first letter"}}},
      {"apache2-index.html",
       "text/html",
       "Apache2 Debian Default Page: It works",
       {"/icons/openlogo-75.png"},
       {{81, 44, 0xc8143c, "the logo's disc"},
        {11, 170, 0xcd214f, "the banner's background"},
        {10, 170, 0xffffff, "left of the banner"}}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.page);
    PageScreen s;
    ASSERT_NE(s.de, nullptr);
    s.Show(c.page, c.type);
    std::vector<std::string> asked;
    for (size_t i = 1; i < s.requested.size(); ++i) asked.push_back(s.requested[i].substr(std::string("http://127.0.0.1").size()));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(s.ends, std::vector<int32_t>{0}) << "one end of page, without error";
    DePageInfo info{};
    ASSERT_EQ(zdi_DEGetPageInfo(s.de, &info), 0);
    EXPECT_EQ(detest::narrow(info.url), "http://127.0.0.1/" + std::string(c.page));
    EXPECT_EQ(info.title ? detest::narrow(info.title) : "(none)", c.title);
    const fs::path out = Scratch(std::string(c.page) + ".png");
    ASSERT_EQ(ScreenWritePng(out.string()), 0);
    const fs::path ref = kPages / "refs" / (std::string(c.page) + ".png");
    if (Updating()) fs::copy_file(out, ref, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Difference(ref, out), "");
    // On the screen as shown, control windows included.
    const std::vector<uint32_t> shown = Pixels(out);
    ASSERT_EQ(shown.size(), 240u * 320u);
    for (const Probe& p : c.probes)
      EXPECT_EQ(shown[size_t(p.y) * 240 + p.x] & 0xFFFFFF, FromRgb(p.rgb)) << p.what << " at " << p.x << "," << p.y;
  }
}

// A deck and its compiled twin are one page to the reader.
TEST(PageSet, EachWmlcTwinDrawsItsSourcesPicture) {
  for (const char* deck : {"login", "shop", "splash"}) {
    SCOPED_TRACE(deck);
    fs::path pictures[2];
    for (int compiled = 0; compiled < 2; ++compiled) {
      PageScreen s;
      ASSERT_NE(s.de, nullptr);
      const std::string name = std::string(deck) + (compiled ? ".wmlc" : ".wml");
      s.Show(name, TypeOf(name));
      EXPECT_EQ(s.ends, std::vector<int32_t>{0});
      pictures[compiled] = Scratch(name + ".twin.png");
      ASSERT_EQ(ScreenWritePng(pictures[compiled].string()), 0);
    }
    EXPECT_EQ(Difference(pictures[0], pictures[1]), "");
  }
}
