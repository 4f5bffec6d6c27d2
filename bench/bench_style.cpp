// Style computation speed: every element of the layout tests' page set (the
// bodies of its pages, the decks' first cards) styled against a real 37 KB
// sheet, with the page set repeated 1, 10 and 100 times (the time per element
// must stay flat: at 100x within 1.3 times that at 1x), and a page of 2,000
// links under a:link, a:visited and 300 class, attribute and descendant rules
// at 1x and 10x (within 1.3 times too). The counter time_per_element gives
// the time per element. Beside it litehtml (with gumbo) creates the same
// document from the same markup with the same sheet (parsed once beforehand,
// as ours is): the program ends by printing how many times longer that takes
// than our markup parse and style computation. The layout steps that styling calls are the
// test doubles of tests/layout/support until the layout modules land.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "css_sheet.h"
#include "support/layout_page.h"
#include "de_context.h"
#include "de_le.h"
#include "de_style.h"
#include "xml_parser.h"

#ifdef KIVO_HAVE_LITEHTML
#include "support/litehtml_container.h"
#endif

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bodies of the page set's pages (a deck's first card), each in a div, joined.
std::string PageSetBody() {
  std::string all;
  for (const auto& p : benchsupport::kPageSet) {
    const std::string one = benchsupport::Scaled(benchsupport::Page(p.file), 1);
    size_t start = one.find("<body");
    if (start == std::string::npos) start = one.find("<card");
    start = start == std::string::npos ? 0 : one.find('>', start) + 1;
    size_t end = one.find("</body>");
    if (end == std::string::npos) end = one.find("</card>");
    if (end == std::string::npos || end < start) end = one.size();
    all += "<div>" + one.substr(start, end - start) + "</div>";
  }
  return all;
}

std::string PageSetMarkup(int scale) {
  const std::string body = PageSetBody();
  std::string markup = "<html><body>";
  for (int i = 0; i < scale; ++i) markup += body;
  return markup + "</body></html>";
}

std::string Sheet() { return ReadFile(std::string(KIVO_FIXTURES) + "/css/corpus/jquery-ui.css"); }

std::string LinksPage(int scale) {
  std::string body;
  for (int r = 0; r < scale; ++r) {
    body += "<div class='s" + std::to_string(r % 100) + "'>";
    for (int i = 0; i < 2000; ++i) {
      const std::string n = std::to_string(i);
      body += "<p class='c" + std::to_string(i % 100) + "'><a href='/p" + n + "' class='l" + std::to_string(i % 50) +
              "'>link " + n + "</a></p>";
    }
    body += "</div>";
  }
  return "<html><body>" + body + "</body></html>";
}

std::string LinksSheet() {
  std::string css = "a:link { color: blue } a:visited { color: purple }\n";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    css += ".c" + n + " { margin-left: " + n + "px }\n";
    css += "a[href=\"/p" + n + "\"] { font-weight: bold }\n";
    css += "div.s" + n + " a.l" + std::to_string(i % 50) + " { text-decoration: underline }\n";
  }
  return css;
}

int32_t History(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event != kDeAppEventHistory) return 0;
  const char16_t* url = static_cast<DeHistoryQuery*>(data)->url;
  size_t n = 0;
  while (url[n]) ++n;
  return n > 0 && (url[n - 1] - u'0') % 2 == 0 ? 0 : kDeStyleNotVisited;
}

struct Fixture {
  XMLParseResult doc{};
  CSSStyleSheet common{};
  DeCssSheetHolder pageSheet{};
  std::string sheetText;
  int elements = 0;

  Fixture(const std::string& markup, const std::string& css) : sheetText(css) {
    Parse(markup);
    CSSParseInput ci{};
    ci.text = sheetText.data();
    ci.length = uint32_t(sheetText.size());
    ci.weight = 100000;
    zdi_CSSParse(&ci, nullptr, &pageSheet.sheet);
    pageSheet.enabled = 1;
    std::string defaults = ReadFile(std::string(KIVO_SOURCE_DIR) + "/resources/stylesheets/common.css");
    CSSParseInput di{};
    di.text = defaults.data();
    di.length = uint32_t(defaults.size());
    di.weight = 1;
    zdi_CSSParse(&di, nullptr, &common);
    for (XMLNode* n = doc.root; n; n = n->next)
      if (n->kind == kXmlNodeElement) ++elements;
  }
  ~Fixture() {
    zdi_CSSFreeStyleSheet(&common);
    zdi_CSSFreeStyleSheet(&pageSheet.sheet);
    zdi_XMLFreeResult(nullptr, &doc);
  }

  // The document made again from the markup.
  void Parse(const std::string& markup) {
    zdi_XMLFreeResult(nullptr, &doc);
    doc = XMLParseResult{};
    XMLParseInput in{};
    in.contentType = "text/html";
    in.data = reinterpret_cast<const uint8_t*>(markup.data());
    in.length = uint32_t(markup.size());
    XMLParser* parser = nullptr;
    zdi_XMLParse(&in, &parser, &doc);
    if (parser) zdi_XMLParseEnd(parser, &doc);
  }

  // Styles every element once, as the layout walk does.
  void Walk(DeContext& ctx, RenderingInfo& ri) {
    DeStyle* root = nullptr;
    deGetDefaultStyle(&ctx, &root);
    ri.rootStyle = root;
    ri.rootFontSize = root->fontSize;
    deStyleStackPush(1, nullptr, root, &ctx);
    for (XMLNode* n = doc.root; n;) {
      deCloseElements(n, &ctx);
      if (n->kind == kXmlNodeElement && deGetElementStyle(n, &ctx) == kDeStyleNotDisplayed) {
        n = deGetNodeAfterSubtree(n);
        continue;
      }
      n = n->next;
    }
    deCloseElements(nullptr, &ctx);
    DeStyleStackEntry* e = deStyleStackPop(&ri);
    deFreeStyle(&ctx, e->style);
    zdi_CUtilsMemFree(nullptr, e);
  }

  // Styles every element once in a fresh instance, as a page's layout does.
  void StyleOnce() {
    DeContext ctx{};
    DePageContext page{};
    DeLayoutInfo ri{};
    SetUp(ctx, page, ri);
    Walk(ctx, ri);
    deFreeRuleIndex(&ctx, 0);
    deCssHandlerDeinit(&ctx);
    zdi_CMemDestroy(ctx.stylePool);
  }

  void SetUp(DeContext& ctx, DePageContext& page, DeLayoutInfo& ri) {
    ctx.dpi = 96;
    ctx.view = {0, 0, 240, 320};
    ctx.authorStyle = 1;
    ctx.lineHeightSwitch = 1;
    ctx.appCallback = History;
    ctx.builtinSheets[0] = &common;
    page.document = &doc;
    page.strict = 0;
    page.renderingInfo = &ri;
    page.commonSheet = &pageSheet;
    ctx.currentPage = &page;
    ri = Fresh();
  }

  // The layout's record of the page: the closing of boxes reads its layout half.
  static DeLayoutInfo Fresh() {
    DeLayoutInfo ri{};
    ri.areaRight = 240;
    ri.areaBottom = 320;
    ri.linkColour = ri.visitedColour = ri.activeColour = kZddColourUnset;
    ri.listDepth = -1;
    return ri;
  }

  void Run(benchmark::State& state) {
    DeContext ctx{};
    DePageContext page{};
    DeLayoutInfo ri{};
    SetUp(ctx, page, ri);
    for (auto _ : state) {
      ri = Fresh();
      Walk(ctx, ri);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * elements);
    state.counters["time_per_element"] = benchmark::Counter(
        double(state.iterations()) * elements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    deFreeRuleIndex(&ctx, 0);
    deCssHandlerDeinit(&ctx);
    zdi_CMemDestroy(ctx.stylePool);
  }
};

void BM_StylePageSet(benchmark::State& state) {
  Fixture f(PageSetMarkup(int(state.range(0))), Sheet());
  f.Run(state);
}
BENCHMARK(BM_StylePageSet)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_StyleLinks(benchmark::State& state) {
  Fixture f(LinksPage(int(state.range(0))), LinksSheet());
  f.Run(state);
}
BENCHMARK(BM_StyleLinks)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

#ifdef KIVO_HAVE_LITEHTML
// litehtml's document made from the markup with the sheet as its user styles.
int Litehtml(const std::string& markup, litehtml::css* sheet) {
  benchsupport::PhoneContainer container;
  litehtml::document::ptr doc = litehtml::document::createFromUTF8(
      markup.c_str(), &container, benchsupport::PhoneContext(benchsupport::BuiltinSheet("common.css")), sheet);
  return doc ? 1 : 0;
}
#endif

template <typename F>
double BestSeconds(int rounds, F f) {
  double best = 1e30;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string markup = PageSetMarkup(1);
  const std::string sheet = Sheet();
  Fixture f(markup, sheet);
  const int rounds = 20;
  const double ours = BestSeconds(rounds, [&] {
    f.Parse(markup);
    f.StyleOnce();
  });
  std::printf("page set (%zu bytes, %d elements) with jquery-ui.css (%zu bytes): kivo parse and style %.1f us\n",
              markup.size(), f.elements, sheet.size(), ours * 1e6);
#ifdef KIVO_HAVE_LITEHTML
  litehtml::css userStyles;
  userStyles.parse_stylesheet(sheet.c_str(), nullptr, nullptr, nullptr);
  userStyles.sort_selectors();
  const double theirs = BestSeconds(rounds, [&] { Litehtml(markup, &userStyles); });
  std::printf("litehtml document from the same markup and sheet: %.1f us, litehtml/kivo %.2f\n", theirs * 1e6,
              theirs / ours);
#else
  std::printf("litehtml not installed: no comparison\n");
#endif
  benchmark::Shutdown();
  return 0;
}
