// Page layout speed: every page of the page set parsed, styled and laid out
// by the driver in one slice at 1x, 10x and 100x (the body repeated); the
// counter is microseconds per KB of markup, which must stay flat (at 100x
// within 1.3 times that at 1x). Beside it the 12.5 KB portal page through
// litehtml (with gumbo) at 240 pixels, its container measuring text with the
// same fonts and the same default sheet; the program ends by printing how
// many times longer litehtml takes than we do for that page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "de_driver.h"
#include "de_pagelist.h"
#include "de_request.h"
#include "de_wmlvar.h"
#include "driver_page_setup.h"
#include "plat/device.h"
#include "xml_parser.h"
#include "zdd_config.h"
#include "zdd_mmi.h"

#ifdef KIVO_HAVE_LITEHTML
#include <litehtml.h>
#include "support/litehtml_container.h"
#endif

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::string Page(const std::string& name) { return Read(std::string(KIVO_FIXTURES) + "/pages/" + name); }

// A device root with the built-in sheets, made once.
void Device() {
  static bool made = false;
  if (made) return;
  made = true;
  char pattern[] = "/tmp/kivo-bench-layout-XXXXXX";
  const std::string root = mkdtemp(pattern);
  std::system(("mkdir -p '" + root + "/windows'").c_str());
  for (const char* n : {"common.css", "wml1.css", "wml2.css", "wml1common.css", "wml2common.css"}) {
    std::ofstream(root + "/windows/" + n) << Read(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/" + n);
  }
  plat::SetDeviceRoot(root);
}

int32_t App(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

// The page's body repeated: the markup between the body's tags, scale times.
std::string Scaled(const std::string& page, int scale) {
  const size_t open = page.find("<body");
  const size_t start = open == std::string::npos ? std::string::npos : page.find('>', open);
  const size_t end = page.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos || end < start) {
    const size_t card = page.find("<card");
    const size_t last = page.rfind("</wml>");
    if (card == std::string::npos || last == std::string::npos) return page;
    std::string out = page.substr(0, card);
    // Later cards end the page's layout: repeat the first card's content.
    const size_t cardEnd = page.find("</card>", card);
    const size_t body = page.find('>', card) + 1;
    out += page.substr(card, body - card);
    for (int i = 0; i < scale; ++i) out += page.substr(body, cardEnd - body);
    out += page.substr(cardEnd);
    return out;
  }
  std::string out = page.substr(0, start + 1);
  for (int i = 0; i < scale; ++i) out += page.substr(start + 1, end - start - 1);
  out += page.substr(end);
  return out;
}

// Parses and lays out one page whole; the layout's result.
int32_t LayOut(const std::string& markup, int32_t kind, const char* type) {
  DeContext ctx{};
  DePageContext page{};
  XMLParseResult doc{};
  DeDataNode content{};
  std::u16string url = u"http://bench.test/page";
  layouttest::SetUpDriverPage(ctx, page, doc, content, url.data(), App);
  ctx.option0.mode = 1;
  XMLParseInput in{};
  in.contentType = type;
  in.data = reinterpret_cast<const uint8_t*>(markup.data());
  in.length = uint32_t(markup.size());
  XMLParser* parser = nullptr;
  zdi_XMLParse(&in, &parser, &doc);
  if (parser) zdi_XMLParseEnd(parser, &doc);
  doc.kind = kind;
  const int32_t rc = deHandleLayout(nullptr, &ctx);
  layouttest::FreeDriverPage(ctx, page, doc);
  return rc;
}

struct SetPage {
  const char* file;
  int32_t kind;
  const char* type;
};
const SetPage kSet[] = {
    {"portal.xhtml", kXmlKindXhtml, "application/xhtml+xml"},  {"article.xhtml", kXmlKindXhtml, "application/xhtml+xml"},
    {"results.xhtml", kXmlKindXhtml, "application/xhtml+xml"}, {"login.xhtml", kXmlKindXhtml, "application/xhtml+xml"},
    {"weather.xhtml", kXmlKindXhtml, "application/xhtml+xml"}, {"nginx-index.html", kXmlKindHtml, "text/html"},
    {"apache2-index.html", kXmlKindHtml, "text/html"},         {"shop.wml", kXmlKindWml1, "text/vnd.wap.wml"},
    {"splash.wml", kXmlKindWml1, "text/vnd.wap.wml"},          {"login.wml", kXmlKindWml1, "text/vnd.wap.wml"},
};

void LayPageSet(benchmark::State& state) {
  Device();
  const int scale = int(state.range(0));
  std::vector<std::string> pages;
  size_t bytes = 0;
  for (const SetPage& p : kSet) {
    pages.push_back(Scaled(Page(p.file), scale));
    bytes += pages.back().size();
  }
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      const int32_t rc = LayOut(pages[i], kSet[i].kind, kSet[i].type);
      if (rc != 0) state.SkipWithError("a page did not lay out");
      benchmark::DoNotOptimize(rc);
    }
  }
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(bytes) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayPageSet)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// One page of the set (by index) at a scale: which page keeps its time per KB.
void LayOnePage(benchmark::State& state) {
  Device();
  const SetPage& p = kSet[state.range(0)];
  const std::string page = Scaled(Page(p.file), int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(LayOut(page, p.kind, p.type));
  state.SetLabel(p.file);
  state.counters["us_per_KB"] = benchmark::Counter(double(state.iterations()) * double(page.size()) / 1024.0 / 1e6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LayOnePage)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 100}})->Unit(benchmark::kMillisecond);

void LayPortal(benchmark::State& state) {
  Device();
  const std::string page = Page("portal.xhtml");
  for (auto _ : state) benchmark::DoNotOptimize(LayOut(page, kXmlKindXhtml, "application/xhtml+xml"));
}
BENCHMARK(LayPortal)->Unit(benchmark::kMicrosecond);

#ifdef KIVO_HAVE_LITEHTML
// ---- litehtml with a container that measures through our fonts.
class Container : public benchsupport::Container {
 public:
  Container() : benchsupport::Container(240, 320) {}
  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override {
    auto* head = new zdd_MMIStyleHead{};
    head->fontSize = size;
    head->face = -1;
    head->weight = uint16_t(weight);
    head->zoom = 100;
    head->fontStyle = italic == litehtml::fontStyleItalic ? 1 : 0;
    head->decoration = decoration ? 1 : 0;
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, head, u"M", 0, &e);
    if (fm) {
      fm->height = e.height;
      fm->ascent = e.height * 4 / 5;
      fm->descent = e.height - fm->ascent;
      fm->x_height = e.height / 2;
      fm->draw_spaces = false;
    }
    return reinterpret_cast<litehtml::uint_ptr>(head);
  }
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    std::u16string wide;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) wide += char16_t(*p);
    zdd_MMITextExtent e{};
    zdd_MMIGetTextExtent(nullptr, reinterpret_cast<zdd_MMIStyleHead*>(font), wide.c_str(), 0, &e);
    return e.width;
  }
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans"; }
  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_handheld;
    media.width = media.device_width = 240;
    media.height = media.device_height = 320;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
  }
};

litehtml::context* Master() {
  static litehtml::context* context = nullptr;
  if (!context) {
    context = new litehtml::context();
    static const std::string sheet = Read(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/common.css");
    context->load_master_stylesheet(sheet.c_str());
  }
  return context;
}

int LitehtmlPortal(const std::string& page) {
  Container container;
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(page.c_str(), &container, Master());
  return doc->render(240);
}

void LitehtmlPortalBench(benchmark::State& state) {
  const std::string page = Page("portal.xhtml");
  for (auto _ : state) benchmark::DoNotOptimize(LitehtmlPortal(page));
}
BENCHMARK(LitehtmlPortalBench)->Unit(benchmark::kMicrosecond);
#endif

template <typename F>
double Seconds(int rounds, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Device();
  const std::string page = Page("portal.xhtml");
  const int rounds = 50;
  LayOut(page, kXmlKindXhtml, "application/xhtml+xml");
#ifdef KIVO_HAVE_LITEHTML
  LitehtmlPortal(page);
  const double ours = Seconds(rounds, [&] { LayOut(page, kXmlKindXhtml, "application/xhtml+xml"); });
  const double theirs = Seconds(rounds, [&] { LitehtmlPortal(page); });
  std::printf("portal.xhtml (%zu bytes) at 240 px: kivo %.1f us, litehtml %.1f us, litehtml/kivo %.2f\n", page.size(),
              ours / rounds * 1e6, theirs / rounds * 1e6, theirs / ours);
#else
  std::printf("litehtml not installed: no comparison\n");
#endif
  benchmark::Shutdown();
  return 0;
}
