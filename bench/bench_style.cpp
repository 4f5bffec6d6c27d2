// Style computation speed: every element of a page set styled against a
// real 37 KB sheet, with the page set repeated 1, 10 and 100 times (the time
// per element must stay flat: at 100x within 1.3 times that at 1x), and a
// page of 2,000 links under a:link, a:visited and 300 class, attribute and
// descendant rules at 1x and 10x (within 1.3 times too). The counters give
// nanoseconds per element. The layout steps that styling calls are the
// test doubles of tests/layout/support until the layout modules land.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "css_sheet.h"
#include "de_context.h"
#include "de_style.h"
#include "xml_parser.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bodies of the markup fixtures' HTML pages, joined.
std::string PageSetBody() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(KIVO_FIXTURES) + "/markup/html"))
    if (e.path().extension() == ".html") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    const std::string page = ReadFile(f);
    size_t start = page.find("<body");
    start = start == std::string::npos ? 0 : page.find('>', start) + 1;
    size_t end = page.find("</body>");
    if (end == std::string::npos) end = page.size();
    all += "<div>" + page.substr(start, end - start) + "</div>";
  }
  return all;
}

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
    XMLParseInput in{};
    in.contentType = "text/html";
    in.data = reinterpret_cast<const uint8_t*>(markup.data());
    in.length = uint32_t(markup.size());
    XMLParser* parser = nullptr;
    zdi_XMLParse(&in, &parser, &doc);
    if (parser) zdi_XMLParseEnd(parser, &doc);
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

  void Run(benchmark::State& state) {
    DeContext ctx{};
    DePageContext page{};
    RenderingInfo ri{};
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
    for (auto _ : state) {
      ri = RenderingInfo{};
      ri.areaRight = 240;
      ri.areaBottom = 320;
      ri.linkColour = ri.visitedColour = ri.activeColour = kZddColourUnset;
      ri.listDepth = -1;
      Walk(ctx, ri);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * elements);
    state.counters["ns_per_element"] = benchmark::Counter(
        double(state.iterations()) * elements, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    deCssHandlerDeinit(&ctx);
    zdi_CMemDestroy(ctx.stylePool);
  }
};

void BM_StylePageSet(benchmark::State& state) {
  const std::string body = PageSetBody();
  std::string markup = "<html><body>";
  for (int64_t i = 0; i < state.range(0); ++i) markup += body;
  markup += "</body></html>";
  Fixture f(markup, ReadFile(std::string(KIVO_FIXTURES) + "/css/corpus/jquery-ui.css"));
  f.Run(state);
}
BENCHMARK(BM_StylePageSet)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_StyleLinks(benchmark::State& state) {
  Fixture f(LinksPage(int(state.range(0))), LinksSheet());
  f.Run(state);
}
BENCHMARK(BM_StyleLinks)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
